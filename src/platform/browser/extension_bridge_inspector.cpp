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

namespace {
// A tab list this long (some thousands of tabs) leaves memory to give back once it is parsed.
constexpr qsizetype largeLineBytes = 256 * 1024;
constexpr qint64 readBufferBytes = 1 << 20;
} // namespace

struct ExtensionBridgeInspector::Connection
{
    QLocalSocket *socket = nullptr;
    bridge::LineReader lines{bridge::largestLine};
    qint64 browserPid = 0; // 0 until the host has said which browser it serves
    Family family = Family::other;
    QTimer helloTimer;
    std::optional<Snapshot> snapshot;
    quint64 snapshotOrder = 0; // which list came last, across connections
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
        // The socket takes at most this much from the system before the lines are cut from it:
        // a browser that sends faster than lists are read waits, instead of growing the buffer.
        socket->setReadBufferSize(readBufferBytes);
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
        if (line.size() >= largeLineBytes)
            m_releaseAfterLargeLists.note();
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
        // Other hosts of the same browser stay: each profile starts one of its own.
        connection->browserPid = *pid;
        QStringList arguments;
        for (const QJsonValue &argument : message.value(u"args").toArray())
            arguments.append(argument.toString());
        connection->family = familyOf(arguments);
        emit browserConnected(*pid);
        return true;
    }
    if (event == u"tabs" && connection->browserPid != 0) {
        std::optional<Snapshot> snapshot = parseSnapshot(message.value(u"tabs").toObject(), m_options.largestTabCount);
        // A list of another shape is not taken; the last good one stays.
        if (snapshot && message.value(u"tabs").isObject()) {
            connection->snapshot = std::move(snapshot);
            connection->snapshotOrder = ++m_snapshotsTaken;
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
    if (const QJsonValue privateWindows = tabs.value(u"privateWindows"); privateWindows.isBool())
        snapshot.privateWindows = privateWindows.toBool();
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

const ExtensionBridgeInspector::Window *ExtensionBridgeInspector::Snapshot::frontWindow() const
{
    // A focused window that is not listed is one the extension may not see; it is not made up for
    // by another window, even one that says it has the focus.
    if (focusedWindow) {
        for (const Window &window : windows) {
            if (window.id == *focusedWindow)
                return &window;
        }
        return nullptr;
    }
    for (const Window &window : windows) {
        if (window.focused)
            return &window;
    }
    return nullptr;
}

ExtensionBridgeInspector::Family ExtensionBridgeInspector::familyOf(const QStringList &hostArguments)
{
    // Chromium and its kin pass the extension's origin; Firefox the manifest's path and the
    // extension's id.
    if (!hostArguments.isEmpty() && hostArguments.first().startsWith(u"chrome-extension://"))
        return Family::chromium;
    if (hostArguments.size() >= 2 && hostArguments.first().endsWith(u".json"))
        return Family::firefox;
    return Family::other;
}

QList<ExtensionBridgeInspector::Connection *> ExtensionBridgeInspector::connectionsOf(const RunningApplication &application) const
{
    QList<Connection *> found;
    if (application.processIdentifier <= 0)
        return found;
    for (const auto &connection : m_connections) {
        if (connection->browserPid == application.processIdentifier)
            found.append(connection.get());
    }
    return found;
}

const ExtensionBridgeInspector::Window *ExtensionBridgeInspector::frontWindowOf(const RunningApplication &browser) const
{
    const Window *front = nullptr;
    quint64 newest = 0;
    for (const Connection *connection : connectionsOf(browser)) {
        if (!connection->snapshot || connection->snapshotOrder < newest)
            continue;
        if (const Window *window = connection->snapshot->frontWindow()) {
            front = window;
            newest = connection->snapshotOrder;
        }
    }
    return front;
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
    const Window *front = frontWindowOf(browser);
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
    const QString name = nameOf(browser);
    QList<BrowserTab> tabs;
    // A host that is going away may still list what a newer one lists too.
    QSet<qint64> listed;
    for (const Connection *connection : connectionsOf(browser)) {
        if (!connection->snapshot)
            continue;
        for (const Window &window : connection->snapshot->windows) {
            for (const Tab &tab : window.tabs) {
                if (!listed.contains(tab.id)) {
                    listed.insert(tab.id);
                    tabs.append(BrowserTab{name, window.id, tab.id, tab.url});
                }
            }
        }
    }
    return tabs;
}

void ExtensionBridgeInspector::closeTabs(const QList<BrowserTab> &tabs, const RunningApplication &browser)
{
    const QString name = nameOf(browser);
    QSet<qint64> wanted;
    for (const BrowserTab &tab : tabs) {
        if (tab.appName == name)
            wanted.insert(tab.tabIndex);
    }
    // Each host closes the tabs its own list holds.
    for (Connection *connection : connectionsOf(browser)) {
        if (!connection->snapshot)
            continue;
        QJsonArray ids;
        for (const Window &window : connection->snapshot->windows) {
            for (const Tab &tab : window.tabs) {
                if (wanted.contains(tab.id))
                    ids.append(tab.id);
            }
        }
        if (ids.isEmpty())
            continue;
        const QJsonObject request{{QStringLiteral("id"), m_nextRequest++}, {QStringLiteral("op"), QStringLiteral("close")},
                                  {QStringLiteral("tabIds"), ids}};
        connection->socket->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    }
}

BrowserInspector::Family ExtensionBridgeInspector::family(const RunningApplication &browser)
{
    const Connection *connection = connectionFor(browser);
    return connection ? connection->family : Family::other;
}

bool ExtensionBridgeInspector::frontWindowHidden(const RunningApplication &browser)
{
    // Only once every host of the browser has told its windows: one that just connected has not yet.
    const QList<Connection *> connections = connectionsOf(browser);
    if (connections.isEmpty())
        return false;
    for (const Connection *connection : connections) {
        if (!connection->snapshot)
            return false;
    }
    return frontWindowOf(browser) == nullptr;
}

bool ExtensionBridgeInspector::seesPrivateWindows(const RunningApplication &browser)
{
    for (const Connection *connection : connectionsOf(browser)) {
        if (connection->snapshot && !connection->snapshot->privateWindows.value_or(true))
            return false;
    }
    return true;
}

bool ExtensionBridgeInspector::needsRestart(const RunningApplication &browser)
{
    return !connectionFor(browser) && m_options.needsRestart && m_options.needsRestart(browser);
}

QList<qint64> ExtensionBridgeInspector::connectedBrowserPids() const
{
    QList<qint64> pids;
    for (const auto &connection : m_connections) {
        if (connection->browserPid != 0 && !pids.contains(connection->browserPid))
            pids.append(connection->browserPid);
    }
    return pids;
}

std::optional<ExtensionBridgeInspector::Snapshot> ExtensionBridgeInspector::snapshot(qint64 browserPid) const
{
    const Connection *newest = nullptr;
    for (const auto &connection : m_connections) {
        if (connection->browserPid == browserPid && connection->snapshot && (!newest || connection->snapshotOrder > newest->snapshotOrder))
            newest = connection.get();
    }
    return newest ? newest->snapshot : std::nullopt;
}

} // namespace studymoat
