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
    // Whether the second now counts as study, and if not, why.
    std::pair<bool, QString> validateStudyMoment(const std::optional<RunningApplication> &front);
    bool isAllowedStudyURL(const QUrl &url) const;

    // An application's name as the views show it.
    static QString displayName(const RunningApplication &application, AppLanguage language);

private:
    bool isBlockedApp(const RunningApplication &application, AppLanguage language) const;
    bool isAllowedStudyApp(const QString &name) const;
    // Studymoat's own window is always a study app: answering cards is study.
    bool isOwnApplication(const RunningApplication &application) const;

    GuardController &m_controller;
    QStringList m_blockedAppEntries;         // lower-cased, trimmed, non-empty
    QStringList m_allowedAppEntries;         // lower-cased, trimmed, non-empty
    QStringList m_blockedDomainEntries;      // normalized, non-empty
    QStringList m_allowedStudyDomainEntries; // normalized, non-empty
    // When a quit request (or the last forced close) went to each blocked process: milliseconds on
    // the monotonic clock, so setting the system clock cannot shorten or stretch the grace period.
    QHash<qint32, qint64> m_terminateFirstSeenByPID;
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
