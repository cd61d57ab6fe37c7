#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace studymoat {

// A step of the study plan; stored in "study-tasks.json".
struct StudyTask
{
    Q_GADGET
    Q_PROPERTY(QString id READ idText)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QDateTime createdAt MEMBER createdAt)
    Q_PROPERTY(bool isCompleted READ isCompleted)
    Q_PROPERTY(QDateTime completedAt READ completedAtOrInvalid)
    Q_PROPERTY(QString completedSessionID READ completedSessionIDText)
    Q_PROPERTY(QString sourceCardID READ sourceCardIDText)

public:
    QUuid id;
    QString title;
    QDateTime createdAt;
    std::optional<QDateTime> completedAt; // present exactly while the task is completed
    std::optional<QUuid> completedSessionID;
    std::optional<QUuid> sourceCardID;

    // A new open task: a fresh id and the trimmed title; nothing when the title is blank.
    static std::optional<StudyTask> create(const QString &title, const QDateTime &now);

    bool isCompleted() const { return completedAt.has_value(); }

    QString idText() const;
    // Views show absent values as an invalid date or an empty text.
    QDateTime completedAtOrInvalid() const { return completedAt.value_or(QDateTime()); }
    QString completedSessionIDText() const;
    QString sourceCardIDText() const;

    friend bool operator==(const StudyTask &, const StudyTask &) = default;
};

// The completed tasks, in list order.
QList<StudyTask> completedStudyTasks(const QList<StudyTask> &tasks);

// "study-tasks.json": one array of task objects. A single bad task fails the whole list.
std::optional<QList<StudyTask>> decodeStudyTasks(const QByteArray &json);
QByteArray encodeStudyTasks(const QList<StudyTask> &tasks);

} // namespace studymoat
