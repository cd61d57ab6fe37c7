#pragma once

// Test doubles for what only the operating system or another program owns (running processes, the
// idle counter, browser tabs) and for time.

#include "clock.h"
#include "system_interfaces.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QTimeZone>

#include <utility>

namespace studymoat::testing {

// Time that moves only when the test says so. The wall clock and the monotonic clock can be moved
// apart, as when the user sets the system clock.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 3, 14), QTime(9, 30, 0)))
        : m_now(std::move(start))
    {
    }
    QDateTime now() const override { return m_now; }
    qint64 monotonicMilliseconds() const override { return m_monotonic; }
    qint64 bootMilliseconds() const override { return m_boot; }
    QString bootId() const override { return m_bootId; }

    void advance(qint64 seconds)
    {
        m_now = m_now.addSecs(seconds);
        m_monotonic += seconds * 1000;
        m_boot += seconds * 1000;
    }
    void setWallClock(const QDateTime &instant) { m_now = instant; }
    // The machine starts again: the boot clock begins anew under another id.
    void reboot(qint64 secondsLater)
    {
        m_now = m_now.addSecs(secondsLater);
        m_boot = 20'000;
        m_bootId = QStringLiteral("boot-%1").arg(++m_boots);
    }

private:
    QDateTime m_now;
    qint64 m_monotonic = 1'000'000;
    qint64 m_boot = 5'000'000;
    QString m_bootId = QStringLiteral("boot-0");
    int m_boots = 0;
};

class FakeApplications final : public RunningApplications
{
public:
    QList<RunningApplication> running;
    std::optional<RunningApplication> front;
    QList<qint32> terminated;
    QList<qint32> forced;
    qint32 ownPid = 4242;

    QList<RunningApplication> runningApplications() override { return running; }
    std::optional<RunningApplication> frontmostApplication() override { return front; }
    void terminate(const RunningApplication &application) override { terminated.append(application.processIdentifier); }
    void forceTerminate(const RunningApplication &application) override { forced.append(application.processIdentifier); }
    qint32 ownProcessIdentifier() const override { return ownPid; }
    QString noticeEnglish, noticeRussian;
    QString frontmostNotice(AppLanguage language) const override { return language == AppLanguage::russian ? noticeRussian : noticeEnglish; }
    QString pausedReasonEnglish, pausedReasonRussian;
    QString frontmostPausedReason(AppLanguage language) const override
    {
        return language == AppLanguage::russian ? pausedReasonRussian : pausedReasonEnglish;
    }

    static RunningApplication app(qint32 pid, const QString &name, const std::optional<QString> &bundle = std::nullopt,
                                  const std::optional<QString> &path = std::nullopt)
    {
        RunningApplication application;
        application.processIdentifier = pid;
        application.localizedName = name;
        application.bundleIdentifier = bundle;
        application.bundlePath = path;
        return application;
    }
    // The frontmost application, also listed as running.
    void bringToFront(const RunningApplication &application)
    {
        front = application;
        bool listed = false;
        for (const RunningApplication &other : std::as_const(running))
            listed = listed || other.processIdentifier == application.processIdentifier;
        if (!listed)
            running.append(application);
    }
};

class FakeIdle final : public IdleSource
{
public:
    qint64 seconds = 0;
    qint64 idleSeconds() override { return seconds; }
};

// Browsers known by name, as a scripting bridge addresses them.
class FakeBrowsers final : public BrowserInspector
{
public:
    QSet<QString> browserNames = {QStringLiteral("Safari"), QStringLiteral("Google Chrome"), QStringLiteral("Brave Browser"),
                                  QStringLiteral("Microsoft Edge"), QStringLiteral("Arc"), QStringLiteral("Chromium"),
                                  QStringLiteral("Opera")};
    QSet<QString> unconnected;
    QSet<QString> hiddenFront; // browsers whose window in front the bridge cannot see
    QHash<QString, std::optional<QUrl>> frontTabs;
    QHash<QString, QList<BrowserTab>> tabs;
    QStringList frontTabCalls;
    QStringList allTabsCalls;
    QList<std::pair<QList<BrowserTab>, QString>> closed;

    static QString nameOf(const RunningApplication &application) { return application.localizedName.value_or(QString()); }

    bool isBrowser(const RunningApplication &application) override { return browserNames.contains(nameOf(application)); }
    QList<RunningApplication> runningBrowsers(const QList<RunningApplication> &running) override
    {
        QList<RunningApplication> browsers;
        QSet<QString> seen;
        for (const RunningApplication &application : running) {
            if (isBrowser(application) && !seen.contains(nameOf(application))) {
                seen.insert(nameOf(application));
                browsers.append(application);
            }
        }
        return browsers;
    }
    bool isConnected(const RunningApplication &browser) override { return !unconnected.contains(nameOf(browser)); }
    bool frontWindowHidden(const RunningApplication &browser) override { return hiddenFront.contains(nameOf(browser)); }
    std::optional<QUrl> frontTabURL(const RunningApplication &browser) override
    {
        frontTabCalls.append(nameOf(browser));
        return frontTabs.value(nameOf(browser));
    }
    QList<BrowserTab> allTabs(const RunningApplication &browser) override
    {
        allTabsCalls.append(nameOf(browser));
        return tabs.value(nameOf(browser));
    }
    void closeTabs(const QList<BrowserTab> &closing, const RunningApplication &browser) override
    {
        closed.append({closing, nameOf(browser)});
    }
};

} // namespace studymoat::testing
