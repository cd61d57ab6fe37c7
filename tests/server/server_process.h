#pragma once

// Real programs as child processes for the tests that run the server executable and the daemons it
// is deployed with: the server itself with its output collected, one-shot tools, and free ports.

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpServer>
#include <QTest>

namespace studymoat::testing {

// A program that runs until the test ends it: its standard output collected line by line (standard
// error too when asked), ended with SIGTERM and, if it does not go, SIGKILL.
class ChildProcess
{
public:
    ~ChildProcess() { stop(); }

    void start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(), bool mergeErrors = false)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            m_pending += m_process.readAllStandardOutput();
            qsizetype end;
            while ((end = m_pending.indexOf('\n')) >= 0) {
                lines.append(QString::fromUtf8(m_pending.left(end)));
                m_pending.remove(0, end + 1);
            }
        });
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(mergeErrors ? QProcess::MergedChannels : QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10'000))
            m_process.kill();
        m_process.waitForFinished(5'000);
    }

    // The first captured group of the first line matching `pattern`, empty while there is none.
    QString find(const QString &pattern) const
    {
        const QRegularExpression expression(pattern);
        for (const QString &line : lines)
            if (const QRegularExpressionMatch match = expression.match(line); match.hasMatch())
                return match.captured(1);
        return {};
    }

    bool hasExited() const { return m_process.state() == QProcess::NotRunning; }
    void terminate() { m_process.terminate(); }
    // SIGKILL: the process gets no chance to finish anything.
    void killNow()
    {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }

    QStringList lines;

private:
    QProcess m_process;
    QByteArray m_pending;
};

// The server executable's arguments with its /metrics on a free port, so that servers of tests
// running at once do not meet on the default one.
inline QStringList withFreeMetricsPort(QStringList arguments)
{
    if (!arguments.contains(QStringLiteral("--metrics-listen")))
        arguments << QStringLiteral("--metrics-listen") << QStringLiteral("127.0.0.1:0");
    return arguments;
}

// The server executable started with `arguments`; gives the base URL it listens on ("http://127.0.0.1:N"),
// empty when it did not come up.
inline QString startServer(ChildProcess &server, const QString &program, const QStringList &arguments,
                           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                           bool mergeErrors = false)
{
    const QString listening = QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+) ");
    server.start(program, withFreeMetricsPort(arguments), environment, mergeErrors);
    // The line itself is the answer; a time-out leaves it empty.
    static_cast<void>(QTest::qWaitFor([&] { return !server.find(listening).isEmpty() || server.hasExited(); }, 15'000));
    return server.find(listening);
}

struct ToolResult
{
    int exitCode = -1; // -1: did not start, crashed or timed out
    QByteArray output; // standard output and error together
};

// A program run to its end.
inline ToolResult runTool(const QString &program, const QStringList &arguments, int milliseconds = 60'000,
                          const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForFinished(milliseconds)) {
        process.kill();
        process.waitForFinished(5'000);
    }
    result.output = process.readAll();
    if (process.exitStatus() == QProcess::NormalExit && process.error() == QProcess::UnknownError)
        result.exitCode = process.exitCode();
    return result;
}

// A loopback port free at the moment of asking; a daemon given it may still lose it to another
// program, so callers retry with a new one when the daemon cannot bind.
inline quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace studymoat::testing
