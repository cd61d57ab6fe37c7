#pragma once

#include "controller_part.h"
#include "list_models.h"
#include "record_file.h"

namespace studymoat {

// The study plan: a checklist of next steps that earns a little XP and never unlocks a break.
class PlanState : public ControllerPart
{
    Q_OBJECT
    Q_PROPERTY(studymoat::StudyTaskListModel *model READ model CONSTANT)
    Q_PROPERTY(QString newStudyTaskText READ newStudyTaskText WRITE setNewStudyTaskText NOTIFY newStudyTaskTextChanged)
    Q_PROPERTY(int completedStudyTaskCount READ completedStudyTaskCount NOTIFY completedStudyTaskCountChanged STORED false)

public:
    static const QString fileName;

    explicit PlanState(GuardController &controller);

    StudyTaskListModel *model() { return &m_model; }
    const QList<StudyTask> &studyTasks() const { return m_model.rows(); }
    QList<StudyTask> completedStudyTasks() const { return studymoat::completedStudyTasks(studyTasks()); }
    int completedStudyTaskCount() const;
    QString newStudyTaskText() const { return m_newStudyTaskText; }
    void setNewStudyTaskText(const QString &text) { update(m_newStudyTaskText, text, &PlanState::newStudyTaskTextChanged); }

    Q_INVOKABLE void addStudyTask();
    Q_INVOKABLE void completeStudyTask(const QString &id);
    Q_INVOKABLE void reopenStudyTask(const QString &id);
    Q_INVOKABLE void deleteStudyTask(const QString &id);
    Q_INVOKABLE void clearCompletedTasks();
    void completeStudyTask(const StudyTask &task);
    void reopenStudyTask(const StudyTask &task);
    void deleteStudyTask(const StudyTask &task);

    // The controller's start-up and the coach's suggestions.
    void load();
    void save();
    void prepend(StudyTask task);
    // The plan as merged with the other devices' copies, stored.
    void adoptSyncedTasks(QList<StudyTask> tasks);
    RecordFile &file() { return m_file; }

signals:
    void newStudyTaskTextChanged();
    void completedStudyTaskCountChanged();

private:
    void replaceTask(qsizetype index, StudyTask task);
    // Marks the stored task done at `completedAt`, or open; false when there is no such task.
    bool setCompletion(const StudyTask &task, std::optional<QDateTime> completedAt);

    StudyTaskListModel m_model;
    RecordFile m_file;
    QString m_newStudyTaskText;
};

} // namespace studymoat
