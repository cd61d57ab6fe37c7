#pragma once

#include "bridge_protocol.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

namespace studymoat {

// The program a browser starts for the extension: frames on standard input and output on one
// side, the app's socket on the other. It waits for the app while it is not running, keeps the
// newest tab list to hand over on every (re)connection, and ends when the browser closes its input.
class BrowserHost final : public QObject
{
    Q_OBJECT

public:
    // browserPid is the browser that started this host (its parent).
    BrowserHost(QString socketPath, qint64 browserPid, QStringList arguments, QObject *parent = nullptr);
    // The socket outlives the retry timer among the members and says "disconnected" as it goes.
    ~BrowserHost() override { m_app.disconnect(this); }

    void start();

private:
    void readBrowser();
    void handleFrame(const QByteArray &payload);
    void connectToApp();
    void appConnected();
    void readApp();
    void handleAppLine(const QByteArray &line);
    void replyToApp(const QJsonValue &id, const QString &error);
    void sendToApp(const QByteArray &line);
    bool writeToBrowser(const QByteArray &payload);

    QString m_socketPath;
    qint64 m_browserPid;
    QStringList m_arguments;
    QSocketNotifier m_input;
    bridge::FrameReader m_frames{bridge::largestFrameFromBrowser};
    bridge::LineReader m_lines{bridge::largestFrameToBrowser};
    QLocalSocket m_app;
    QTimer m_retry;
    bool m_appReady = false;
    QByteArray m_lastTabs; // the newest tab list, as a line
};

} // namespace studymoat
