#pragma once

#include "localization.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace studymoat {

// One running application as the operating system reports it.
struct RunningApplication
{
    qint32 processIdentifier = 0;
    std::optional<QString> localizedName;    // the human name of the application
    std::optional<QString> bundleIdentifier; // e.g. a desktop-entry id such as "org.telegram.desktop"
    std::optional<QString> bundlePath;       // file-system path of the application (bundle or executable)
    // Tells this process apart from a later one that reuses its pid (on Linux the start time in
    // clock ticks since boot); 0 when unknown.
    quint64 startTime = 0;

    friend bool operator==(const RunningApplication &, const RunningApplication &) = default;
};

// Lists, names and ends applications. Called from the one-second tick on the main thread.
class RunningApplications
{
public:
    virtual ~RunningApplications() = default;
    // Every running application of the current user, in the order the system delivers them.
    virtual QList<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // A polite request to quit; the result is not examined.
    virtual void terminate(const RunningApplication &application) = 0;
    // Ends the application at once; the result is not examined.
    virtual void forceTerminate(const RunningApplication &application) = 0;
    virtual qint32 ownProcessIdentifier() const = 0;
    // The lower-cased entries the guard matches names against (blocked and study apps). A list that
    // caches what it read may look at processes whose names contain one of them more often.
    virtual void setWatchedNames(const QStringList &entries) { Q_UNUSED(entries); }
    // The lower-cased entries of the block list alone. A list that knows the programs the matching
    // applications run may name a process after the one whose program file it runs, whatever the
    // file is called or wherever it lies.
    virtual void setBlockedNames(const QStringList &entries) { Q_UNUSED(entries); }
    // What keeps this desktop from telling the frontmost application (a desktop extension that is
    // not active, say), in the given language, for Settings; empty when nothing does.
    virtual QString frontmostNotice(AppLanguage language) const
    {
        Q_UNUSED(language);
        return {};
    }
    // The same cause as the reason study is paused while no frontmost application is known, for
    // Focus; empty when nothing keeps it from being known.
    virtual QString frontmostPausedReason(AppLanguage language) const
    {
        Q_UNUSED(language);
        return {};
    }
};

// Whole seconds since the last user input; 0 when it cannot be read.
class IdleSource
{
public:
    virtual ~IdleSource() = default;
    virtual qint64 idleSeconds() = 0;
};

// One browser tab as the browser reported it. Where a browser hands out ids instead of positions
// (the extension bridge), windowIndex and tabIndex hold those ids.
struct BrowserTab
{
    QString appName;
    qint64 windowIndex = 0; // 1-based
    qint64 tabIndex = 0;    // 1-based
    QUrl url;

    QString id() const
    {
        return appName + u'-' + QString::number(windowIndex) + u'-' + QString::number(tabIndex) + u'-'
            + url.toString(QUrl::FullyEncoded);
    }
    friend bool operator==(const BrowserTab &, const BrowserTab &) = default;
};

// Reads and closes tabs of running browsers. The inspector alone decides which applications are
// browsers and how one is reached, so the engine never learns which kind it has.
class BrowserInspector
{
public:
    virtual ~BrowserInspector() = default;

    // Whether this application is a browser whose tabs this inspector reads.
    virtual bool isBrowser(const RunningApplication &application) = 0;
    // The browsers among the running applications, one handle per browser to address, in the order
    // of the list.
    virtual QList<RunningApplication> runningBrowsers(const QList<RunningApplication> &running) = 0;
    // Whether this browser's tabs can be reached at all right now (false: no bridge to it).
    virtual bool isConnected(const RunningApplication &browser) = 0;

    virtual std::optional<QUrl> frontTabURL(const RunningApplication &browser) = 0;
    virtual QList<BrowserTab> allTabs(const RunningApplication &browser) = 0;
    virtual void closeTabs(const QList<BrowserTab> &tabs, const RunningApplication &browser) = 0;

    // Which browser's settings the texts that say what to turn on point to.
    enum class Family { other, chromium, firefox };
    virtual Family family(const RunningApplication &browser)
    {
        Q_UNUSED(browser);
        return Family::other;
    }
    // A connected browser whose window in front is none the bridge can see (an incognito or private
    // window the extension may not enter, a guest window): its tab is unreadable. False while the
    // front window is seen, and for a browser that is not connected at all.
    virtual bool frontWindowHidden(const RunningApplication &browser)
    {
        Q_UNUSED(browser);
        return false;
    }
    // Whether the bridge of a connected browser sees its private windows.
    virtual bool seesPrivateWindows(const RunningApplication &browser)
    {
        Q_UNUSED(browser);
        return true;
    }
    // A browser that is not connected although the extension is installed for it: it starts the
    // extension only from its next start.
    virtual bool needsRestart(const RunningApplication &browser)
    {
        Q_UNUSED(browser);
        return false;
    }
};

// Stand-ins for a system that offers none of these services: nothing runs, nobody is idle, no
// browser can be read.
class NoRunningApplications final : public RunningApplications
{
public:
    QList<RunningApplication> runningApplications() override { return {}; }
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    void terminate(const RunningApplication &) override {}
    void forceTerminate(const RunningApplication &) override {}
    qint32 ownProcessIdentifier() const override;
};

class NoIdleSource final : public IdleSource
{
public:
    qint64 idleSeconds() override { return 0; }
};

class NoBrowserInspector final : public BrowserInspector
{
public:
    bool isBrowser(const RunningApplication &) override { return false; }
    QList<RunningApplication> runningBrowsers(const QList<RunningApplication> &) override { return {}; }
    bool isConnected(const RunningApplication &) override { return false; }
    std::optional<QUrl> frontTabURL(const RunningApplication &) override { return std::nullopt; }
    QList<BrowserTab> allTabs(const RunningApplication &) override { return {}; }
    void closeTabs(const QList<BrowserTab> &, const RunningApplication &) override {}
};

} // namespace studymoat
