#include "browser_host.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace studymoat {

namespace {

constexpr int retryMs = 1000;
// What may wait for a slow app before the connection is dropped and started afresh.
constexpr qint64 largestBacklog = 4 * bridge::largestLine;

// What the extension may be asked to do: the tab lists it pushes by itself tell the rest.
bool isKnownOperation(const QString &op)
{
    return op == u"close";
}

void note(const char *text)
{
    // The browser keeps a host's standard error in its own log.
    std::fprintf(stderr, "studymoat-browser-host: %s\n", text);
}

} // namespace

BrowserHost::BrowserHost(QString socketPath, qint64 browserPid, QStringList arguments, QObject *parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
    , m_browserPid(browserPid)
    , m_arguments(std::move(arguments))
    , m_input(STDIN_FILENO, QSocketNotifier::Read)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryMs);
    connect(&m_retry, &QTimer::timeout, this, &BrowserHost::connectToApp);
    connect(&m_input, &QSocketNotifier::activated, this, &BrowserHost::readBrowser);
    connect(&m_app, &QLocalSocket::connected, this, &BrowserHost::appConnected);
    connect(&m_app, &QLocalSocket::readyRead, this, &BrowserHost::readApp);
    // Whatever ends a connection or an attempt, the next one follows after a pause.
    connect(&m_app, &QLocalSocket::disconnected, this, [this] {
        m_appReady = false;
        m_retry.start();
    });
    connect(&m_app, &QLocalSocket::errorOccurred, this, [this] {
        if (m_app.state() != QLocalSocket::ConnectedState) {
            m_appReady = false;
            m_retry.start();
        }
    });
}

void BrowserHost::start()
{
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    connectToApp();
}

void BrowserHost::readBrowser()
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            const qsizetype skippedBefore = m_frames.skippedFrames();
            for (const QByteArray &payload : m_frames.feed(buffer, got))
                handleFrame(payload);
            if (m_frames.skippedFrames() != skippedBefore)
                note("skipped a message from the browser that is larger than 64 MiB");
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // The browser closed our input: it is going away, and so does this host.
        m_input.setEnabled(false);
        if (m_app.state() == QLocalSocket::ConnectedState)
            m_app.waitForBytesWritten(1000);
        QCoreApplication::exit(0);
        return;
    }
}

void BrowserHost::handleFrame(const QByteArray &payload)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        note("dropped a message from the browser that is not a JSON object");
        return;
    }
    // Compact form: one object per line, whatever white space the browser used.
    QByteArray line = document.toJson(QJsonDocument::Compact);
    if (document.object().value(u"event").toString() == u"tabs")
        m_lastTabs = line;
    if (m_appReady)
        sendToApp(line);
}

void BrowserHost::connectToApp()
{
    if (m_app.state() == QLocalSocket::ConnectedState)
        return;
    m_app.abort();
    m_app.connectToServer(m_socketPath);
}

void BrowserHost::appConnected()
{
    // Only an app of this user gets the browser's tabs.
    const std::optional<uid_t> owner = bridge::peerUser(int(m_app.socketDescriptor()));
    if (!owner || *owner != ::geteuid()) {
        note("the socket belongs to another user; not connecting");
        m_app.abort();
        return;
    }
    m_appReady = true;
    QJsonObject hello{{QStringLiteral("event"), QStringLiteral("host")},
                      {QStringLiteral("browserPid"), m_browserPid},
                      {QStringLiteral("hostPid"), qint64(QCoreApplication::applicationPid())},
                      {QStringLiteral("args"), QJsonArray::fromStringList(m_arguments)}};
    sendToApp(QJsonDocument(hello).toJson(QJsonDocument::Compact));
    if (!m_lastTabs.isEmpty())
        sendToApp(m_lastTabs);
}

void BrowserHost::sendToApp(const QByteArray &line)
{
    if (m_app.bytesToWrite() > largestBacklog) {
        // The app stopped reading; start afresh and hand over the newest state then.
        note("the app does not keep up; reconnecting");
        m_app.abort();
        return;
    }
    m_app.write(line + '\n');
}

void BrowserHost::readApp()
{
    const qsizetype skippedBefore = m_lines.skippedLines();
    const QList<QByteArray> lines = m_lines.feed(m_app.readAll());
    if (m_lines.skippedLines() != skippedBefore)
        replyToApp(QJsonValue(), QStringLiteral("request too large"));
    for (const QByteArray &line : lines)
        handleAppLine(line);
}

void BrowserHost::handleAppLine(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        replyToApp(QJsonValue(), QStringLiteral("not a JSON object"));
        return;
    }
    const QJsonObject request = document.object();
    const QJsonValue id = request.value(u"id");
    if (!id.isDouble() || !isKnownOperation(request.value(u"op").toString())) {
        replyToApp(id, QStringLiteral("unknown operation"));
        return;
    }
    const QByteArray payload = document.toJson(QJsonDocument::Compact);
    if (payload.size() > bridge::largestFrameToBrowser) {
        replyToApp(id, QStringLiteral("request too large"));
        return;
    }
    if (!writeToBrowser(payload))
        QCoreApplication::exit(0);
}

void BrowserHost::replyToApp(const QJsonValue &id, const QString &error)
{
    if (!m_appReady)
        return;
    const QJsonObject reply{{QStringLiteral("id"), id.isUndefined() ? QJsonValue(QJsonValue::Null) : id}, {QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
    sendToApp(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

bool BrowserHost::writeToBrowser(const QByteArray &payload)
{
    const QByteArray bytes = bridge::frame(payload);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // the browser is gone
        written += n;
    }
    return true;
}

} // namespace studymoat
