#pragma once

// Test doubles for what only the operating system or another program owns (running processes, the
// idle counter, browser tabs) and for time.

#include "clock.h"
#include "system_interfaces.h"

#include <QHash>
#include <QList>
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

    void advance(qint64 seconds)
    {
        m_now = m_now.addSecs(seconds);
        m_monotonic += seconds * 1000;
    }
    void setWallClock(const QDateTime &instant) { m_now = instant; }

private:
    QDateTime m_now;
    qint64 m_monotonic = 1'000'000;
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
    QString frontmostNotice(AppLanguage language) const override { return choose(language, noticeEnglish, noticeRussian); }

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

class FakeBrowsers final : public BrowserInspector
{
public:
    QHash<QString, std::optional<QUrl>> frontTabs;
    QHash<QString, QList<BrowserTab>> tabs;
    QStringList frontTabCalls;
    QStringList allTabsCalls;
    QList<std::pair<QList<BrowserTab>, QString>> closed;

    std::optional<QUrl> frontTabURL(const QString &browser) override
    {
        frontTabCalls.append(browser);
        return frontTabs.value(browser);
    }
    QList<BrowserTab> allTabs(const QString &browser) override
    {
        allTabsCalls.append(browser);
        return tabs.value(browser);
    }
    void closeTabs(const QList<BrowserTab> &closing, const QString &browser) override
    {
        closed.append({closing, browser});
    }
};

} // namespace studymoat::testing
