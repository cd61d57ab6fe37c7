#include "extension_bridge_inspector.h"

#include "json_io.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSet>

#include <unistd.h>

namespace studymoat {

struct ExtensionBridgeInspector::Connection
{
    QLocalSocket *socket = nullptr;
    bridge::LineReader lines{bridge::largestLine};
    qint64 browserPid = 0; // 0 until the host has said which browser it serves
    QTimer helloTimer;
    std::optional<Snapshot> snapshot;
};

namespace {

QString nameOf(const RunningApplication &application)
{
    return application.localizedName.value_or(application.bundleIdentifier.value_or(QString()));
}

// Processes of one application share its desktop entry (or, without one, its name).
QString applicationKey(const RunningApplication &application)
{
    return application.bundleIdentifier.value_or(application.localizedName.value_or(QString()));
}

std::optional<qint64> optionalId(const QJsonValue &value, bool *ok)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    const std::optional<qint64> id = jsonInteger(value);
    *ok = *ok && id.has_value();
    return id;
}

} // namespace

ExtensionBridgeInspector::ExtensionBridgeInspector(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    connect(&m_server, &QLocalServer::newConnection, this, &ExtensionBridgeInspector::accept);
}

ExtensionBridgeInspector::~ExtensionBridgeInspector()
{
    for (const auto &connection : m_connections)
        connection->socket->disconnect(this);
    m_server.close();
}

bool ExtensionBridgeInspector::listen()
{
    const QString folder = QFileInfo(m_options.socketPath).path();
    if (!bridge::preparePrivateFolder(folder, &m_error))
        return false;
    if (QFileInfo::exists(m_options.socketPath)) {
        QLocalSocket probe;
        probe.connectToServer(m_options.socketPath);
        if (probe.waitForConnected(500)) {
            m_error = QStringLiteral("another Studymoat already listens on %1").arg(m_options.socketPath);
            return false;
        }
        QLocalServer::removeServer(m_options.socketPath);
    }
    if (!m_server.listen(m_options.socketPath)) {
        m_error = m_server.errorString();
        return false;
    }
    // The folder keeps others out already; the socket says the same.
    QFile::setPermissions(m_options.socketPath, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

void ExtensionBridgeInspector::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        const std::optional<uid_t> peer = bridge::peerUser(int(socket->socketDescriptor()));
        if (!peer || *peer != ::geteuid()) {
            socket->abort();
            socket->deleteLater();
            emit connectionDropped(QStringLiteral("a process of another user"));
            continue;
        }
        auto connection = std::make_unique<Connection>();
        Connection *raw = connection.get();
        raw->socket = socket;
        raw->helloTimer.setSingleShot(true);
        connect(&raw->helloTimer, &QTimer::timeout, this, [this, raw] { drop(raw, QStringLiteral("no greeting")); });
        raw->helloTimer.start(m_options.helloTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, raw] { read(raw); });
        connect(socket, &QLocalSocket::disconnected, this, [this, raw] { drop(raw, QStringLiteral("closed")); });
        m_connections.push_back(std::move(connection));
        if (socket->bytesAvailable() > 0)
            read(raw);
    }
}

void ExtensionBridgeInspector::read(Connection *connection)
{
    const QList<QByteArray> lines = connection->lines.feed(connection->socket->readAll());
    if (connection->lines.skippedLines() > 0) {
        drop(connection, QStringLiteral("a message larger than a browser may send"));
        return;
    }
    for (const QByteArray &line : lines) {
        if (!handle(connection, line))
            return;
    }
}

bool ExtensionBridgeInspector::handle(Connection *connection, const QByteArray &line)
{
    const std::optional<QJsonDocument> document = parseStoredJson(line);
    if (!document || !document->isObject()) {
        drop(connection, QStringLiteral("not JSON"));
        return false;
    }
    const QJsonObject message = document->object();
    const QString event = message.value(u"event").toString();
    if (event == u"host") {
        if (connection->browserPid != 0)
            return true;
        const std::optional<qint64> pid = jsonInteger(message.value(u"browserPid"));
        if (!pid || *pid <= 1 || *pid > std::numeric_limits<qint32>::max()) {
            drop(connection, QStringLiteral("no browser pid"));
            return false;
        }
        connection->helloTimer.stop();
        // The newest host of a browser wins: the extension reconnected while the old one lingered.
        for (const auto &other : m_connections) {
            if (other.get() != connection && other->browserPid == *pid) {
                drop(other.get(), QStringLiteral("replaced by a newer host of the same browser"));
                break;
            }
        }
        connection->browserPid = *pid;
        emit browserConnected(*pid);
        return true;
    }
    if (event == u"tabs" && connection->browserPid != 0) {
        std::optional<Snapshot> snapshot = parseSnapshot(message.value(u"tabs").toObject(), m_options.largestTabCount);
        // A list of another shape is not taken; the last good one stays.
        if (snapshot && message.value(u"tabs").isObject()) {
            connection->snapshot = std::move(snapshot);
            emit snapshotChanged(connection->browserPid);
        }
    }
    // Replies and anything else: the next pushed list tells what happened.
    return true;
}

void ExtensionBridgeInspector::drop(Connection *connection, const QString &reason)
{
    const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                    [connection](const auto &owned) { return owned.get() == connection; });
    if (found == m_connections.end())
        return;
    std::unique_ptr<Connection> owned = std::move(*found);
    m_connections.erase(found);
    owned->socket->disconnect(this);
    owned->socket->abort();
    owned->socket->deleteLater();
    emit connectionDropped(reason);
}

std::optional<ExtensionBridgeInspector::Snapshot> ExtensionBridgeInspector::parseSnapshot(const QJsonObject &tabs,
                                                                                        qsizetype largestTabCount)
{
    bool ok = true;
    Snapshot snapshot;
    snapshot.focusedWindow = optionalId(tabs.value(u"focusedWindow"), &ok);
    snapshot.lastFocusedWindow = optionalId(tabs.value(u"lastFocusedWindow"), &ok);
    const QJsonValue windows = tabs.value(u"windows");
    if (!ok || !windows.isArray())
        return std::nullopt;
    qsizetype tabCount = 0;
    for (const QJsonValue &windowValue : windows.toArray()) {
        const QJsonObject object = windowValue.toObject();
        const std::optional<qint64> id = jsonInteger(object.value(u"id"));
        const QJsonValue tabList = object.value(u"tabs");
        if (!windowValue.isObject() || !id || !tabList.isArray())
            return std::nullopt;
        Window window;
        window.id = *id;
        window.focused = object.value(u"focused").toBool();
        window.incognito = object.value(u"incognito").toBool();
        for (const QJsonValue &tabValue : tabList.toArray()) {
            const QJsonObject tabObject = tabValue.toObject();
            const std::optional<qint64> tabId = jsonInteger(tabObject.value(u"id"));
            if (!tabValue.isObject() || !tabId)
                return std::nullopt;
            if (tabCount == largestTabCount)
                continue;
            ++tabCount;
            // A text that is no URL gives an empty one: never closed, and unreadable in front.
            const QUrl url(tabObject.value(u"url").toString(), QUrl::StrictMode);
            window.tabs.append(Tab{*tabId, tabObject.value(u"active").toBool(), url.isValid() ? url : QUrl()});
        }
        snapshot.windows.append(std::move(window));
    }
    return snapshot;
}

ExtensionBridgeInspector::Connection *ExtensionBridgeInspector::connectionFor(const RunningApplication &application) const
{
    if (application.processIdentifier <= 0)
        return nullptr;
    for (const auto &connection : m_connections) {
        if (connection->browserPid == application.processIdentifier)
            return connection.get();
    }
    return nullptr;
}

bool ExtensionBridgeInspector::isBrowser(const RunningApplication &application)
{
    return connectionFor(application)
        || (m_options.isBrowserApplication && m_options.isBrowserApplication(application));
}

QList<RunningApplication> ExtensionBridgeInspector::runningBrowsers(const QList<RunningApplication> &running)
{
    // Every connected browser process counts on its own (two profiles are two browsers); of a
    // browser with no connected process, its first process stands for it.
    QSet<QString> connectedApplications;
    for (const RunningApplication &application : running) {
        if (connectionFor(application))
            connectedApplications.insert(applicationKey(application));
    }
    QList<RunningApplication> browsers;
    QSet<QString> unconnectedSeen;
    for (const RunningApplication &application : running) {
        if (connectionFor(application)) {
            browsers.append(application);
            continue;
        }
        if (!isBrowser(application))
            continue;
        const QString key = applicationKey(application);
        if (connectedApplications.contains(key) || unconnectedSeen.contains(key))
            continue;
        unconnectedSeen.insert(key);
        browsers.append(application);
    }
    return browsers;
}

bool ExtensionBridgeInspector::isConnected(const RunningApplication &browser)
{
    return connectionFor(browser) != nullptr;
}

std::optional<QUrl> ExtensionBridgeInspector::frontTabURL(const RunningApplication &browser)
{
    const Connection *connection = connectionFor(browser);
    if (!connection || !connection->snapshot)
        return std::nullopt;
    const Snapshot &snapshot = *connection->snapshot;
    const Window *front = nullptr;
    for (const std::optional<qint64> &wanted : {snapshot.focusedWindow, snapshot.lastFocusedWindow}) {
        for (const Window &window : snapshot.windows) {
            if (!front && wanted && window.id == *wanted)
                front = &window;
        }
    }
    for (const Window &window : snapshot.windows) {
        if (!front && window.focused)
            front = &window;
    }
    if (!front)
        return std::nullopt;
    for (const Tab &tab : front->tabs) {
        if (tab.active)
            return tab.url.isEmpty() ? std::nullopt : std::optional<QUrl>(tab.url);
    }
    return std::nullopt;
}

QList<BrowserTab> ExtensionBridgeInspector::allTabs(const RunningApplication &browser)
{
    const Connection *connection = connectionFor(browser);
    if (!connection || !connection->snapshot)
        return {};
    const QString name = nameOf(browser);
    QList<BrowserTab> tabs;
    for (const Window &window : connection->snapshot->windows) {
        for (const Tab &tab : window.tabs)
            tabs.append(BrowserTab{name, window.id, tab.id, tab.url});
    }
    return tabs;
}

void ExtensionBridgeInspector::closeTabs(const QList<BrowserTab> &tabs, const RunningApplication &browser)
{
    Connection *connection = connectionFor(browser);
    if (!connection)
        return;
    const QString name = nameOf(browser);
    QJsonArray ids;
    for (const BrowserTab &tab : tabs) {
        if (tab.appName == name)
            ids.append(tab.tabIndex);
    }
    if (ids.isEmpty())
        return;
    const QJsonObject request{{QStringLiteral("id"), m_nextRequest++}, {QStringLiteral("op"), QStringLiteral("close")},
                              {QStringLiteral("tabIds"), ids}};
    connection->socket->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
}

QList<qint64> ExtensionBridgeInspector::connectedBrowserPids() const
{
    QList<qint64> pids;
    for (const auto &connection : m_connections) {
        if (connection->browserPid != 0)
            pids.append(connection->browserPid);
    }
    return pids;
}

std::optional<ExtensionBridgeInspector::Snapshot> ExtensionBridgeInspector::snapshot(qint64 browserPid) const
{
    for (const auto &connection : m_connections) {
        if (connection->browserPid == browserPid)
            return connection->snapshot;
    }
    return std::nullopt;
}

} // namespace studymoat
