#pragma once

#include "system_interfaces.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace studymoat {

// Reads and closes browser tabs by handing AppleScript texts to a script runner child process
// ("osascript -e SCRIPT") and parsing what it prints. Every failure ends in an absent or empty
// result, so on a machine without the runner nothing is ever found.
class AppleScriptBrowserInspector final : public BrowserInspector
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout{10000};

    static QString defaultRunnerPath() { return QStringLiteral("/usr/bin/osascript"); }

    // A run that takes longer than timeout is killed and counts as failed: a runner stuck on a
    // browser that never answers must not freeze the caller for good.
    explicit AppleScriptBrowserInspector(QString runnerPath = defaultRunnerPath(),
                                         std::chrono::milliseconds timeout = defaultTimeout);

    // The only application names that are ever inspected, compared exactly. A browser is addressed
    // by its name, so several processes of one name are one browser.
    static const QSet<QString> &supportedBrowsers();

    bool isBrowser(const RunningApplication &application) override;
    QList<RunningApplication> runningBrowsers(const QList<RunningApplication> &running) override;
    // Scripting has no connection to lose: a failure shows as an unreadable tab.
    bool isConnected(const RunningApplication &) override { return true; }
    std::optional<QUrl> frontTabURL(const RunningApplication &browser) override;
    QList<BrowserTab> allTabs(const RunningApplication &browser) override;
    void closeTabs(const QList<BrowserTab> &tabs, const RunningApplication &browser) override;

    // The same, for the browser of this name.
    std::optional<QUrl> frontTabURL(const QString &browser);
    QList<BrowserTab> allTabs(const QString &browser);
    void closeTabs(const QList<BrowserTab> &tabs, const QString &browser);

    // The scripts, exactly as they are sent. The browser name goes in verbatim between quotes.
    static QString frontTabScript(const QString &browser);
    static QString allTabsScript(const QString &browser);
    // Closes the given tabs in the given order, each in its own try block.
    static QString closeTabsScript(const QList<BrowserTab> &tabs, const QString &browser);

    // Runs one script; the runner's standard output as it stands (not trimmed), or nothing when the
    // runner cannot start, fails, is killed, runs out of time or prints anything but UTF-8.
    std::optional<QString> runAppleScript(const QString &script) const;

    const QString &runnerPath() const { return m_runnerPath; }

private:
    QString m_runnerPath;
    std::chrono::milliseconds m_timeout;
};

} // namespace studymoat
