#pragma once

#include <QByteArray>
#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QStringList>

class QLocalSocket;

namespace studymoat {

// One running Studymoat per user. A later launch (the desktop starts one for every studymoat:// link it
// opens) hands its URLs to the running instance over a local socket that only this user can open, and
// exits. The running instance hears "received" with the URLs in the order they were given; an empty
// list means a plain launch, which brings the window forward.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // The socket lives in the user's private runtime folder where there is one.
    static QString defaultName();

    explicit SingleInstance(QString name, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when a running instance took the URLs; this process should then exit.
    bool forwardToRunning(const QStringList &urls, int timeoutMilliseconds = 1000);
    // Starts answering later launches; false (with the reason in errorString) when it cannot.
    bool listen();
    QString errorString() const { return m_server.errorString(); }
    QString serverPath() const { return m_server.fullServerName(); }

    // A sender may hand over this much at most; a link that opens a sign-in callback is far shorter.
    static constexpr qsizetype maximumMessageBytes = 256 * 1024;

signals:
    void received(const QStringList &urls);

private:
    void acceptConnections();
    void finish(QLocalSocket *socket);

    QString m_name;
    QLocalServer m_server;
    QHash<QLocalSocket *, QByteArray> m_pending;
};

} // namespace studymoat
