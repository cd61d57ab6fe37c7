#pragma once

#include "guard_config.h"
#include "localization.h"
#include "system_interfaces.h"

#include <QHash>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace studymoat {

class GuardController;

// What the guard enforces while blocking: which running applications are blocked and how they are
// ended, and whether a second counts as study.
class Enforcement
{
public:
    explicit Enforcement(GuardController &controller);

    // The lists prepared for matching on each tick, from the settings.
    void adopt(const GuardConfig &config);
    const QStringList &blockedDomains() const { return m_blockedDomainEntries; }

    // The running applications the block list matches, Studymoat itself never among them.
    QList<RunningApplication> findBlockedRunningApps(const QList<RunningApplication> &running);
    // Asks each blocked application to quit, and ends it when it is still there 5 s later.
    void enforceAppBlocks(const QList<RunningApplication> &applications);
    // Whether the second now counts as study, and if not, why. Follows the front window as well
    // (followFrontWindow), as a studying tick must.
    std::pair<bool, QString> validateStudyMoment(const std::optional<RunningApplication> &front);
    bool isAllowedStudyURL(const QUrl &url) const;

    // Once a tick, in every mode: whether a browser in front shows a window its bridge cannot see
    // into (an incognito window, say) while blocking is active and site rules apply, and since
    // when. Outside blocking it forgets; calling it again in the same tick changes nothing.
    void followFrontWindow(const std::optional<RunningApplication> &front);
    // How long, in milliseconds of the monotonic clock, the browser in front had shown such a window
    // without a break when the front window was last followed; 0 when it did not. Another
    // application in front in between, or another browser, starts the count again.
    qint64 unreadableFrontWindowMilliseconds() const
    {
        return m_unreadableFront ? m_unreadableFront->lastSeen - m_unreadableFront->since : 0;
    }
    // The browser that shows it.
    std::optional<RunningApplication> unreadableFrontBrowser() const
    {
        return m_unreadableFront ? std::optional<RunningApplication>(m_unreadableFront->browser) : std::nullopt;
    }

    // An application's name as the views show it.
    static QString displayName(const RunningApplication &application, AppLanguage language);

private:
    bool isBlockedApp(const RunningApplication &application, AppLanguage language) const;
    bool isAllowedStudyApp(const QString &name) const;
    // Studymoat's own window is always a study app: answering cards is study.
    bool isOwnApplication(const RunningApplication &application) const;
    // Site rules apply: some sites are blocked, or only some count as study.
    bool hasSiteRules() const { return !m_blockedDomainEntries.isEmpty() || !m_allowedStudyDomainEntries.isEmpty(); }
    // Why a second in this browser's unseen window does not count, with what to turn on.
    QString hiddenWindowReason(const RunningApplication &browser, const QString &name) const;

    GuardController &m_controller;
    QStringList m_blockedAppEntries;         // lower-cased, trimmed, non-empty
    QStringList m_allowedAppEntries;         // lower-cased, trimmed, non-empty
    QStringList m_blockedDomainEntries;      // normalized, non-empty
    QStringList m_allowedStudyDomainEntries; // normalized, non-empty
    // When a quit request (or the last forced close) went to each blocked process: milliseconds on
    // the monotonic clock, so setting the system clock cannot shorten or stretch the grace period.
    QHash<qint32, qint64> m_terminateFirstSeenByPID;
    // The browser in front with a window its bridge cannot see, on the monotonic clock.
    struct UnreadableFront
    {
        RunningApplication browser;
        qint64 since = 0;
        qint64 lastSeen = 0;
    };
    std::optional<UnreadableFront> m_unreadableFront;
    // The application in front when the front window was last followed, and since when (monotonic).
    std::optional<RunningApplication> m_followedFront;
    qint64 m_followedFrontSince = 0;
    // What the block list matched in the running applications, kept for the next tick.
    struct BlockMatches
    {
        struct Verdict
        {
            RunningApplication application;
            bool blocked = false;
            quint32 generation = 0; // of the last match that saw it; 0: not matched yet
        };
        AppLanguage language = AppLanguage::english;
        QStringList entries;
        QList<RunningApplication> running; // the list matched last
        QList<RunningApplication> blocked; // and what of it is blocked
        QHash<qint32, Verdict> verdicts;
        quint32 generation = 0;
    };
    BlockMatches m_blockMatches;
};

} // namespace studymoat
