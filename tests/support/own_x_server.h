#pragma once

// An X server of a test's own (Xvfb), without a window manager: nothing covers or moves its
// windows, and no other test's windows are on it. Ended with the object.

#include <QProcess>
#include <QString>

namespace studymoat::testing {

class OwnXServer
{
public:
    OwnXServer() = default;
    ~OwnXServer()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(10000);
        }
    }
    OwnXServer(const OwnXServer &) = delete;
    OwnXServer &operator=(const OwnXServer &) = delete;

    // Starts it with one screen of that size; its display (":N"), or empty when it did not start.
    // Xvfb picks a free display itself and writes its number once it accepts connections.
    QString start(const QString &screenSize = QStringLiteral("1600x1000x24"))
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                               screenSize, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                               // Without it the server starts afresh when its last client leaves, and
                               // a client connecting just then can wait for it for ever.
                               QStringLiteral("-noreset")});
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start();
        if (!m_server.waitForStarted())
            return {};
        QByteArray number;
        while (!number.endsWith('\n') && m_server.state() == QProcess::Running) {
            m_server.waitForReadyRead(1000);
            number += m_server.readAllStandardOutput();
        }
        if (number.trimmed().isEmpty())
            return {};
        return u':' + QString::fromLatin1(number.trimmed());
    }

private:
    QProcess m_server;
};

} // namespace studymoat::testing
