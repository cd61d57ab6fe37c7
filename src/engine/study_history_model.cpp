#include "study_history_model.h"

#include <QLocale>
#include <QSettings>

namespace studymoat {

namespace {

QString countedSessions(qint64 sessions, AppLanguage language)
{
    return L10n::plural(u"history_sessions", language, sessions);
}

} // namespace

StudyHistoryModel::StudyHistoryModel(QObject *parent) : CountedListModel(parent) {}

StudyHistoryModel::StudyHistoryModel(GuardController &controller, int dayCount, QObject *parent)
    : CountedListModel(parent), m_dayCount(std::clamp(dayCount, 1, longestRange))
{
    setController(&controller);
}

void StudyHistoryModel::setController(GuardController *controller)
{
    if (controller == m_controller)
        return;
    beginResetModel();
    if (m_controller) {
        disconnect(m_controller, nullptr, this, nullptr);
        disconnect(m_controller->session(), nullptr, this, nullptr);
        disconnect(m_controller->settings(), nullptr, this, nullptr);
    }
    m_controller = controller;
    follow(controller);
    endResetModel();
    emit controllerChanged();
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
    // By the time this arrives the pointer is already null; the reset tells the views the days are gone.
    connect(controller, &QObject::destroyed, this, [this] {
        beginResetModel();
        follow(nullptr);
        endResetModel();
        emit controllerChanged();
    });
    connect(controller->session(), &SessionState::todayStudySecondsChanged, this, &StudyHistoryModel::followToday);
    connect(controller->session(), &SessionState::completedSessionsChanged, this, &StudyHistoryModel::followToday);
    connect(controller, &GuardController::dayChanged, this, &StudyHistoryModel::reload);
    connect(controller->settings(), &SettingsState::languageChanged, this, [this] {
        if (!m_days.isEmpty())
            emit dataChanged(index(0), index(rowCount() - 1), {DayLabelRole, WeekdayLabelRole, DescriptionRole});
        emit summaryTextChanged();
    });
}

qint64 StudyHistoryModel::unguardedSecondsOf(const QSettings &preferences, const QString &dayKey)
{
    return std::clamp<qint64>(storedDayValue(preferences, PreferenceKey::unguardedSecondsPrefix, dayKey), 0, secondsPerDay);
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
            day.unguardedSeconds = unguardedSecondsOf(preferences, key);
        }
        // Today is the controller's own count, which the preferences follow.
        m_days.back() = {today, std::clamp<qint64>(source->session()->todayStudySeconds(), 0, secondsPerDay),
                         std::clamp<qint64>(source->session()->completedSessions(), 0, mostSessionsPerDay),
                         unguardedSecondsOf(preferences, source->currentDayKey())};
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
    const qint64 seconds = std::clamp<qint64>(source->session()->todayStudySeconds(), 0, secondsPerDay);
    const qint64 sessions = std::clamp<qint64>(source->session()->completedSessions(), 0, mostSessionsPerDay);
    const qint64 unguarded = unguardedSecondsOf(source->preferences(), source->currentDayKey());
    if (seconds == today.studySeconds && sessions == today.sessions && unguarded == today.unguardedSeconds)
        return;
    today.studySeconds = seconds;
    today.sessions = sessions;
    today.unguardedSeconds = unguarded;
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
    return L10n::format(u"history_summary", language,
                        {QString::number(m_dayCount), QString::number(totalStudyMinutes()), countedSessions(m_totalSessions, language)});
}

QString StudyHistoryModel::description(const Day &day, bool today) const
{
    const AppLanguage language = controller() ? controller()->language() : AppLanguage::english;
    const QLocale locale = localeOf(language);
    const QString date = locale.toString(day.date, L10n::t(u"history_date_format", language));
    const QString text = L10n::format(today ? u"history_today" : u"history_day", language,
                                      {date, QString::number(day.studySeconds / 60), countedSessions(day.sessions, language)});
    if (day.unguardedSeconds == 0)
        return text;
    return L10n::format(u"history_unguarded", language, {text, QString::number((day.unguardedSeconds + 59) / 60)});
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
    case UnguardedMinutesRole: return (day.unguardedSeconds + 59) / 60;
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
            {DescriptionRole, "description"}, {UnguardedMinutesRole, "unguardedMinutes"}};
}

} // namespace studymoat
