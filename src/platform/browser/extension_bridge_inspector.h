#pragma once

#include "bridge_protocol.h"
#include "memory_release.h"
#include "system_interfaces.h"

#include <QHash>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;

namespace studymoat {

// Tabs of browsers that run the Studymoat extension. Each browser starts a host program that
// connects to this server and pushes the browser's windows and tabs after every change; the newest
// list per connection is kept here, so reading a tab never waits for a browser. A connection belongs
// to the browser whose process id its host reported: the front application's pid picks it. One
// browser process can have several (a host per profile), and each tells only its own windows.
class ExtensionBridgeInspector final : public QObject, public BrowserInspector
{
    Q_OBJECT

public:
    struct Options
    {
        QString socketPath = bridge::socketPath();
        // Which applications are browsers, whether or not they are connected.
        std::function<bool(const RunningApplication &)> isBrowserApplication;
        // Whether a browser that is not connected runs the installed extension only from its next start.
        std::function<bool(const RunningApplication &)> needsRestart;
        // A host that has not said which browser it serves by then is dropped.
        int helloTimeoutMs = 10000;
        // Larger tab lists are cut to this many tabs.
        qsizetype largestTabCount = 20000;
    };

    struct Tab
    {
        qint64 id = 0;
        bool active = false;
        QUrl url;
    };
    struct Window
    {
        qint64 id = 0;
        bool focused = false;
        bool incognito = false;
        QList<Tab> tabs;
    };
    struct Snapshot
    {
        std::optional<qint64> focusedWindow;
        // Whether the extension may enter private windows; unknown when it does not say.
        std::optional<bool> privateWindows;
        QList<Window> windows;
        // The window with the focus, when it is among the listed ones.
        const Window *frontWindow() const;
    };

    explicit ExtensionBridgeInspector(Options options, QObject *parent = nullptr);
    ~ExtensionBridgeInspector() override;

    // Starts listening; false with errorString() when the socket cannot be made. A socket file left
    // by an app that is gone is replaced; one that still answers belongs to a running app and is not.
    bool listen();
    QString errorString() const { return m_error; }
    QString socketPath() const { return m_options.socketPath; }

    bool isBrowser(const RunningApplication &application) override;
    QList<RunningApplication> runningBrowsers(const QList<RunningApplication> &running) override;
    bool isConnected(const RunningApplication &browser) override;
    std::optional<QUrl> frontTabURL(const RunningApplication &browser) override;
    QList<BrowserTab> allTabs(const RunningApplication &browser) override;
    void closeTabs(const QList<BrowserTab> &tabs, const RunningApplication &browser) override;
    Family family(const RunningApplication &browser) override;
    bool frontWindowHidden(const RunningApplication &browser) override;
    bool seesPrivateWindows(const RunningApplication &browser) override;
    bool needsRestart(const RunningApplication &browser) override;

    // The browser pids with a connected host, and the newest list heard from one of a pid.
    QList<qint64> connectedBrowserPids() const;
    std::optional<Snapshot> snapshot(qint64 browserPid) const;
    int connectionCount() const { return int(m_connections.size()); }
    // How often the memory that long tab lists took was given back.
    int memoryReleases() const { return m_releaseAfterLargeLists.releases(); }

    // Reads one tab-list message; nothing when it is not of that shape.
    static std::optional<Snapshot> parseSnapshot(const QJsonObject &tabs, qsizetype largestTabCount);
    // The browser a host serves, from the arguments the browser started it with.
    static Family familyOf(const QStringList &hostArguments);

signals:
    void browserConnected(qint64 browserPid);
    void snapshotChanged(qint64 browserPid);
    void connectionDropped(const QString &reason);

private:
    struct Connection;

    void accept();
    void read(Connection *connection);
    bool handle(Connection *connection, const QByteArray &line);
    void drop(Connection *connection, const QString &reason);
    Connection *connectionFor(const RunningApplication &application) const;
    // The connections of the browser whose main process this is.
    QList<Connection *> connectionsOf(const RunningApplication &application) const;
    // The window in front, from whichever of the browser's connections has it; where several claim
    // one (a host that is going away still holds its last list), the newest list's.
    const Window *frontWindowOf(const RunningApplication &browser) const;

    Options m_options;
    QLocalServer m_server;
    QString m_error;
    std::vector<std::unique_ptr<Connection>> m_connections;
    qint64 m_nextRequest = 1;
    quint64 m_snapshotsTaken = 0;
    // The memory that large tab lists took is given back once they stop coming.
    ReleaseAfterBurst m_releaseAfterLargeLists{2000, this};
};

} // namespace studymoat
