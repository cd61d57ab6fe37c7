#include "user_progress.h"

#include "duration_format.h"
#include "json_io.h"

#include <QJsonObject>

namespace studymoat {

namespace {

struct TitleStep
{
    qint64 fromXP;
    const char16_t *key;
    const char *symbol;
};

// Ascending thresholds; the first row also covers negative totals.
constexpr TitleStep titleSteps[] = {
    {std::numeric_limits<qint64>::min(), u"title_prep_rookie", "figure.walk"},
    {200, u"title_focus_scout", "bolt.fill"},
    {500, u"title_exam_runner", "flame.fill"},
    {900, u"title_deep_work_adept", "brain.head.profile"},
    {1400, u"title_knowledge_knight", "shield.lefthalf.filled"},
    {2400, u"title_exam_guardian", "crown.fill"},
};

const TitleStep &stepFor(qint64 xp)
{
    const TitleStep *found = &titleSteps[0];
    for (const TitleStep &step : titleSteps) {
        if (xp >= step.fromXP)
            found = &step;
    }
    return *found;
}

} // namespace

QString UserProgress::titleFor(qint64 xp, AppLanguage language)
{
    return L10n::t(stepFor(xp).key, language);
}

QString UserProgress::avatarSymbol() const { return QString::fromLatin1(stepFor(totalXP).symbol); }

std::optional<UserProgress> UserProgress::decode(const QByteArray &json)
{
    const std::optional<QJsonDocument> document = parseStoredJson(json);
    if (!document || !document->isObject())
        return std::nullopt;
    const QJsonObject object = document->object();
    UserProgress progress;
    const struct
    {
        const char *key;
        qint64 *target;
    } counters[] = {
        {"totalXP", &progress.totalXP},
        {"totalFocusSeconds", &progress.totalFocusSeconds},
        {"totalCompletedSessions", &progress.totalCompletedSessions},
        {"totalCardProofs", &progress.totalCardProofs},
        {"currentStreak", &progress.currentStreak},
        {"longestStreak", &progress.longestStreak},
    };
    for (const auto &counter : counters) {
        const std::optional<qint64> value = jsonInteger(object.value(QLatin1StringView(counter.key)));
        if (!value)
            return std::nullopt;
        *counter.target = *value;
    }
    const QJsonValue lastDay = object.value(QLatin1StringView("lastCompletedStudyDay"));
    if (lastDay.isString())
        progress.lastCompletedStudyDay = lastDay.toString();
    else if (!lastDay.isUndefined() && !lastDay.isNull())
        return std::nullopt;
    std::optional<QStringList> titles = jsonStringList(object.value(QLatin1StringView("earnedTitles")));
    if (!titles)
        return std::nullopt;
    progress.earnedTitles = std::move(*titles);
    return progress;
}

QByteArray UserProgress::encode() const
{
    JsonWriter writer;
    writer.beginObject()
        .key(QLatin1StringView("totalXP")).value(totalXP)
        .key(QLatin1StringView("totalFocusSeconds")).value(totalFocusSeconds)
        .key(QLatin1StringView("totalCompletedSessions")).value(totalCompletedSessions)
        .key(QLatin1StringView("totalCardProofs")).value(totalCardProofs)
        .key(QLatin1StringView("currentStreak")).value(currentStreak)
        .key(QLatin1StringView("longestStreak")).value(longestStreak);
    if (lastCompletedStudyDay)
        writer.key(QLatin1StringView("lastCompletedStudyDay")).value(QStringView(*lastCompletedStudyDay));
    writer.key(QLatin1StringView("earnedTitles")).value(earnedTitles).endObject();
    return writer.take();
}

QString levelText(const UserProgress &progress, AppLanguage language)
{
    return L10n::format(u"level_number", language, {QString::number(progress.level())});
}

QString xpText(const UserProgress &progress, AppLanguage language)
{
    return L10n::format(u"xp_within_level", language, {QString::number(progress.xpWithinLevel())});
}

QString streakText(const UserProgress &progress, AppLanguage language)
{
    return L10n::plural(u"streak_days", language, progress.currentStreak);
}

QString characterTitleText(const UserProgress &progress, AppLanguage language)
{
    return UserProgress::titleFor(progress.totalXP, language);
}

QString progressSummaryText(const UserProgress &progress, AppLanguage language)
{
    return L10n::format(u"progress_summary", language,
                        {levelText(progress, language), characterTitleText(progress, language), QString::number(progress.totalXP),
                         streakText(progress, language), formatDuration(progress.totalFocusSeconds),
                         QString::number(progress.totalCardProofs)});
}

} // namespace studymoat
