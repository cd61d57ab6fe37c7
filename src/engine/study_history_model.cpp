#include "study_history_model.h"

#include <QLocale>
#include <QSettings>

namespace studymoat {

namespace {

QLocale localeOf(AppLanguage language)
{
    return language == AppLanguage::russian ? QLocale(QLocale::Russian, QLocale::Russia)
                                            : QLocale(QLocale::English, QLocale::UnitedStates);
}

QString countedSessions(qint64 sessions, AppLanguage language)
{
    const QString count = QString::number(sessions);
    return choose(language, count + (sessions == 1 ? QStringLiteral(" session") : QStringLiteral(" sessions")),
                  QStringLiteral("сессий: ") + count);
}

} // namespace

StudyHistoryModel::StudyHistoryModel(QObject *parent) : ControllerListModel(parent) {}

StudyHistoryModel::StudyHistoryModel(GuardController &controller, int dayCount, QObject *parent)
    : ControllerListModel(parent), m_dayCount(std::clamp(dayCount, 1, longestRange))
{
    setController(&controller);
}

void StudyHistoryModel::setDayCount(int days)
{
    days = std::clamp(days, 1, longestRange);
    if (days == m_dayCount)
        return;
    m_dayCount = days;
    reload();
    emit dayCountChanged();
}

void StudyHistoryModel::follow(GuardController *controller)
{
    readDays();
    // The summary is in the language of the controller now followed.
    emit summaryTextChanged();
    if (!controller)
        return;
    connect(controller, &GuardController::todayStudySecondsChanged, this, &StudyHistoryModel::followToday);
    connect(controller, &GuardController::completedSessionsChanged, this, &StudyHistoryModel::followToday);
    connect(controller, &GuardController::dayChanged, this, &StudyHistoryModel::reload);
    connect(controller, &GuardController::languageChanged, this, [this] {
        if (!m_days.isEmpty())
            emit dataChanged(index(0), index(rowCount() - 1), {DayLabelRole, WeekdayLabelRole, DescriptionRole});
        emit summaryTextChanged();
    });
}

void StudyHistoryModel::readDays()
{
    m_days.clear();
    const GuardController *source = controller();
    if (source) {
        const QDate today = QDate::fromString(source->currentDayKey(), Qt::ISODate);
        const QSettings &preferences = source->preferences();
        m_days.resize(m_dayCount);
        for (int i = 0; i + 1 < m_dayCount; ++i) {
            Day &day = m_days[i];
            day.date = today.addDays(i + 1 - m_dayCount);
            const QString key = day.date.toString(Qt::ISODate);
            day.studySeconds =
                std::clamp<qint64>(storedDayValue(preferences, PreferenceKey::studySecondsPrefix, key), 0, secondsPerDay);
            day.sessions =
                std::clamp<qint64>(storedDayValue(preferences, PreferenceKey::completedSessionsPrefix, key), 0, mostSessionsPerDay);
        }
        // Today is the controller's own count, which the preferences follow.
        m_days.back() = {today, std::clamp<qint64>(source->todayStudySeconds(), 0, secondsPerDay),
                         std::clamp<qint64>(source->completedSessions(), 0, mostSessionsPerDay)};
    }
    recountTotals();
}

void StudyHistoryModel::reload()
{
    beginResetModel();
    readDays();
    endResetModel();
    emit summaryTextChanged();
}

void StudyHistoryModel::followToday()
{
    const GuardController *source = controller();
    if (!source || m_days.isEmpty())
        return;
    Day &today = m_days.back();
    const qint64 seconds = std::clamp<qint64>(source->todayStudySeconds(), 0, secondsPerDay);
    const qint64 sessions = std::clamp<qint64>(source->completedSessions(), 0, mostSessionsPerDay);
    if (seconds == today.studySeconds && sessions == today.sessions)
        return;
    today.studySeconds = seconds;
    today.sessions = sessions;
    const QModelIndex row = index(rowCount() - 1);
    emit dataChanged(row, row);
    recountTotals();
}

void StudyHistoryModel::recountTotals()
{
    qint64 maxMinutes = 0, maxSessions = 0, totalMinutes = 0, totalSessions = 0;
    for (const Day &day : std::as_const(m_days)) {
        maxMinutes = std::max(maxMinutes, day.studySeconds / 60);
        maxSessions = std::max(maxSessions, day.sessions);
        totalMinutes += day.studySeconds / 60;
        totalSessions += day.sessions;
    }
    const QString summaryBefore = summaryText();
    const bool changed = maxMinutes != m_maxStudyMinutes || maxSessions != m_maxSessions
        || totalMinutes != m_totalStudyMinutes || totalSessions != m_totalSessions;
    m_maxStudyMinutes = maxMinutes;
    m_maxSessions = maxSessions;
    m_totalStudyMinutes = totalMinutes;
    m_totalSessions = totalSessions;
    if (changed)
        emit totalsChanged();
    if (summaryText() != summaryBefore)
        emit summaryTextChanged();
}

QString StudyHistoryModel::summaryText() const
{
    const AppLanguage language = controller() ? controller()->language() : AppLanguage::english;
    const QString days = QString::number(m_dayCount);
    const QString minutes = QString::number(totalStudyMinutes());
    return choose(language, QStringLiteral("Last %1 days: %2 min studied, %3.").arg(days, minutes, countedSessions(m_totalSessions, language)),
                  QStringLiteral("За %1 дн.: учёба %2 мин, %3.").arg(days, minutes, countedSessions(m_totalSessions, language)));
}

QString StudyHistoryModel::description(const Day &day, bool today) const
{
    const AppLanguage language = controller() ? controller()->language() : AppLanguage::english;
    const QLocale locale = localeOf(language);
    const QString date = locale.toString(day.date, choose(language, QStringLiteral("dddd, MMMM d"), QStringLiteral("dddd, d MMMM")));
    const QString minutes = QString::number(day.studySeconds / 60);
    const QString sessions = countedSessions(day.sessions, language);
    if (today)
        return choose(language, QStringLiteral("Today, %1: %2 min studied, %3").arg(date, minutes, sessions),
                      QStringLiteral("Сегодня, %1: учёба %2 мин, %3").arg(date, minutes, sessions));
    return choose(language, QStringLiteral("%1: %2 min studied, %3").arg(date, minutes, sessions),
                  QStringLiteral("%1: учёба %2 мин, %3").arg(date, minutes, sessions));
}

int StudyHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_days.size());
}

QVariant StudyHistoryModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Day &day = m_days.at(index.row());
    const bool today = index.row() == rowCount() - 1;
    const AppLanguage language = controller() ? controller()->language() : AppLanguage::english;
    switch (role) {
    case DateRole: return day.date;
    case DayKeyRole: return day.date.toString(Qt::ISODate);
    case StudySecondsRole: return day.studySeconds;
    case StudyMinutesRole: return day.studySeconds / 60;
    case SessionsRole: return day.sessions;
    case IsTodayRole: return today;
    case DayLabelRole: return QString::number(day.date.day());
    case WeekdayLabelRole: return localeOf(language).dayName(day.date.dayOfWeek(), QLocale::ShortFormat);
    case Qt::DisplayRole:
    case DescriptionRole: return description(day, today);
    }
    return {};
}

QHash<int, QByteArray> StudyHistoryModel::roleNames() const
{
    return {{DateRole, "date"}, {DayKeyRole, "dayKey"}, {StudySecondsRole, "studySeconds"}, {StudyMinutesRole, "studyMinutes"},
            {SessionsRole, "sessions"}, {IsTodayRole, "isToday"}, {DayLabelRole, "dayLabel"}, {WeekdayLabelRole, "weekdayLabel"},
            {DescriptionRole, "description"}};
}

} // namespace studymoat
