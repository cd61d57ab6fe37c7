#pragma once

#include "launch_activation.h"

#include <QByteArray>
#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QStringList>

class QLocalSocket;

namespace studymoat {

// One running Studymoat per user. A later launch (the desktop starts one for every studymoat:// link it
// opens) hands its URLs to the running instance over a local socket, and exits. The running instance
// hears "received" with the URLs in the order they were given; an empty list means a plain launch,
// which brings the window forward. The launch's activation token goes along: only on its behalf may
// the running instance take the focus where the desktop guards against focus stealing.
//
// The socket and a lock file beside it live in a folder of this user's own (0700, checked): the
// instance is whoever holds the lock, so two launches at once never both become it, and a socket
// left by an instance that crashed is replaced. Each side checks that the other runs as this user.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // In Studymoat's private runtime folder.
    static QString defaultName();

    explicit SingleInstance(QString name, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when a running instance took the URLs; this process should then exit. False when none
    // runs (or the folder cannot be used). An instance that holds the lock but does not listen yet
    // is waited for, up to the time-out.
    bool forwardToRunning(const QStringList &urls, const LaunchActivation &activation = {}, int timeoutMilliseconds = 5000);
    // Takes the lock and starts answering later launches; false (with the reason in errorString)
    // when it cannot. Another launch may have taken the lock since forwardToRunning() looked:
    // then anotherInstanceRuns() is true, and that one is to be forwarded to.
    bool listen();
    bool anotherInstanceRuns() const { return m_anotherRuns; }
    QString errorString() const { return m_error.isEmpty() ? m_server.errorString() : m_error; }
    QString serverPath() const { return m_server.fullServerName(); }

    // A sender may hand over this much at most; a link that opens a sign-in callback is far shorter.
    static constexpr qsizetype maximumMessageBytes = 256 * 1024;

signals:
    void received(const QStringList &urls, const studymoat::LaunchActivation &activation);

private:
    // Takes the instance lock if nobody holds it, or only looks whether anybody does; the folder is
    // made private first.
    enum class Lock { taken, heldByAnother, failed };
    Lock takeLock(bool keep);
    void acceptConnections();
    void finish(QLocalSocket *socket);

    QString m_name;
    QLocalServer m_server;
    QHash<QLocalSocket *, QByteArray> m_pending;
    int m_lock = -1;
    bool m_anotherRuns = false;
    QString m_error;
};

} // namespace studymoat
