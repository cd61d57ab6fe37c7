#pragma once

#include "guard_controller.h"
#include "list_models.h"

#include <QDate>
#include <QPointer>

namespace studymoat {

// The counted study time and the completed sessions of the last `dayCount` days, oldest first and
// today last, read from the per-day preference keys; a day without keys counts zero. Today follows
// the controller live, and a new day shifts the range.
class StudyHistoryModel : public CountedListModel
{
    Q_OBJECT
    // A view may create the model first and hand it the controller later: setting another
    // controller reads its days and follows it only.
    Q_PROPERTY(studymoat::GuardController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(int dayCount READ dayCount WRITE setDayCount NOTIFY dayCountChanged)
    Q_PROPERTY(qint64 maxStudyMinutes READ maxStudyMinutes NOTIFY totalsChanged)
    Q_PROPERTY(qint64 maxSessions READ maxSessions NOTIFY totalsChanged)
    Q_PROPERTY(qint64 totalStudyMinutes READ totalStudyMinutes NOTIFY totalsChanged)
    Q_PROPERTY(qint64 totalSessions READ totalSessions NOTIFY totalsChanged)
    // Not a counted minute and no session in the whole range.
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY totalsChanged)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY summaryTextChanged)

public:
    enum Role { DateRole = Qt::UserRole + 1, DayKeyRole, StudySecondsRole, StudyMinutesRole, SessionsRole, IsTodayRole,
                DayLabelRole, WeekdayLabelRole, DescriptionRole, UnguardedMinutesRole };
    static constexpr int longestRange = 366;
    // Stored values are bounded to what one day can hold.
    static constexpr qint64 secondsPerDay = 86400;
    static constexpr qint64 mostSessionsPerDay = 1440;

    static qint64 unguardedSecondsOf(const QSettings &preferences, const QString &dayKey);

    struct Day
    {
        QDate date;
        qint64 studySeconds = 0;
        qint64 sessions = 0;
        qint64 unguardedSeconds = 0; // during a commitment, without the guard running
    };

    explicit StudyHistoryModel(QObject *parent = nullptr);
    explicit StudyHistoryModel(GuardController &controller, int dayCount = 14, QObject *parent = nullptr);

    GuardController *controller() const { return m_controller; }
    void setController(GuardController *controller);
    int dayCount() const { return m_dayCount; }
    void setDayCount(int days);
    const QList<Day> &days() const { return m_days; }
    qint64 maxStudyMinutes() const { return m_maxStudyMinutes; }
    qint64 maxSessions() const { return m_maxSessions; }
    qint64 totalStudyMinutes() const { return m_totalStudyMinutes; }
    qint64 totalSessions() const { return m_totalSessions; }
    bool isEmpty() const { return m_totalStudyMinutes == 0 && m_totalSessions == 0; }
    QString summaryText() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void controllerChanged();
    void dayCountChanged();
    void totalsChanged();
    void summaryTextChanged();

private:
    void follow(GuardController *controller);
    void readDays();
    void reload();
    void followToday();
    void recountTotals();
    QString description(const Day &day, bool today) const;

    QPointer<GuardController> m_controller;
    int m_dayCount = 14;
    QList<Day> m_days;
    qint64 m_maxStudyMinutes = 0;
    qint64 m_maxSessions = 0;
    qint64 m_totalStudyMinutes = 0; // the sum of the days' whole minutes, as the chart shows them
    qint64 m_totalSessions = 0;
};

} // namespace studymoat
