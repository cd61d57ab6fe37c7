#pragma once

#include "localization.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>

namespace studymoat {

// XP, focus time, sessions, proofs and the daily streak; stored as "progress.json".
struct UserProgress
{
    Q_GADGET
    Q_PROPERTY(qint64 totalXP MEMBER totalXP)
    Q_PROPERTY(qint64 totalFocusSeconds MEMBER totalFocusSeconds)
    Q_PROPERTY(qint64 totalCompletedSessions MEMBER totalCompletedSessions)
    Q_PROPERTY(qint64 totalCardProofs MEMBER totalCardProofs)
    Q_PROPERTY(qint64 currentStreak MEMBER currentStreak)
    Q_PROPERTY(qint64 longestStreak MEMBER longestStreak)
    Q_PROPERTY(qint64 level READ level)
    Q_PROPERTY(qint64 xpWithinLevel READ xpWithinLevel)
    Q_PROPERTY(QString title READ title)
    Q_PROPERTY(QString avatarSymbol READ avatarSymbol)

public:
    qint64 totalXP = 0;
    qint64 totalFocusSeconds = 0;
    qint64 totalCompletedSessions = 0;
    qint64 totalCardProofs = 0;
    qint64 currentStreak = 0;
    qint64 longestStreak = 0;
    std::optional<QString> lastCompletedStudyDay; // day key "yyyy-MM-dd"
    QStringList earnedTitles;                     // carried through the file unchanged

    static constexpr qint64 xpPerLevel = 100;

    static UserProgress empty() { return {}; }
    static std::optional<UserProgress> decode(const QByteArray &json);
    QByteArray encode() const;

    qint64 level() const { return levelFor(totalXP); }
    qint64 xpWithinLevel() const { return totalXP - xpPerLevel * (totalXP / xpPerLevel); }
    QString title() const { return titleFor(totalXP, AppLanguage::english); }
    QString avatarSymbol() const;

    static qint64 levelFor(qint64 xp) { return std::max<qint64>(0, xp / xpPerLevel) + 1; }
    static QString titleFor(qint64 xp, AppLanguage language);

    friend bool operator==(const UserProgress &, const UserProgress &) = default;
};

// Counters grow by one a second or by a few XP at a time; an edited file must not make them wrap.
inline qint64 saturatingAdd(qint64 value, qint64 amount)
{
    qint64 result = 0;
    if (__builtin_add_overflow(value, amount, &result))
        return amount > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return result;
}

// The texts of the progress views and of the coach's prompt.
QString levelText(const UserProgress &progress, AppLanguage language);
QString xpText(const UserProgress &progress, AppLanguage language);
QString streakText(const UserProgress &progress, AppLanguage language);
QString characterTitleText(const UserProgress &progress, AppLanguage language);
QString progressSummaryText(const UserProgress &progress, AppLanguage language);

} // namespace studymoat
