// The study plan: a checklist of next steps that earns a little XP and never unlocks a break.
#include "guard_controller.h"

namespace studymoat {

void GuardController::prependTask(StudyTask task)
{
    emit studyTaskAboutToBeInserted(0);
    m_studyTasks.prepend(std::move(task));
    emit studyTaskInserted(0);
    emit studyTasksChanged();
    stateChanged();
}

void GuardController::removeTaskAt(qsizetype index)
{
    emit studyTaskAboutToBeRemoved(int(index));
    m_studyTasks.removeAt(index);
    emit studyTaskRemoved(int(index));
    stateChanged();
}

qsizetype GuardController::taskIndex(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_studyTasks.size(); ++i) {
        if (m_studyTasks.at(i).id == id)
            return i;
    }
    return -1;
}

void GuardController::replaceTask(qsizetype index, StudyTask task)
{
    m_studyTasks[index] = std::move(task);
    emit studyTaskUpdated(int(index));
    emit studyTasksChanged();
    stateChanged();
}

void GuardController::addStudyTask()
{
    Batch batch(*this);
    std::optional<StudyTask> task = StudyTask::create(m_newStudyTaskText, m_services.clock->now());
    if (!task)
        return;
    prependTask(std::move(*task));
    setNewStudyTaskText(QString());
    saveStudyTasks();
    addEvent(QStringLiteral("Task added."));
}

void GuardController::completeStudyTask(const StudyTask &task)
{
    Batch batch(*this);
    const qsizetype index = taskIndex(task.id);
    if (index < 0)
        return;
    StudyTask stored = m_studyTasks.at(index);
    stored.completedAt = m_services.clock->now();
    stored.completedSessionID.reset();
    const QString title = stored.title;
    replaceTask(index, std::move(stored));
    saveStudyTasks();
    awardXP(3, QStringLiteral("Study task completed."));
    addEvent(QStringLiteral("Task completed: ") + title);
}

void GuardController::reopenStudyTask(const StudyTask &task)
{
    Batch batch(*this);
    const qsizetype index = taskIndex(task.id);
    if (index < 0)
        return;
    StudyTask stored = m_studyTasks.at(index);
    stored.completedAt.reset();
    stored.completedSessionID.reset();
    replaceTask(index, std::move(stored));
    saveStudyTasks();
    addEvent(QStringLiteral("Task reopened."));
}

void GuardController::deleteStudyTask(const StudyTask &task)
{
    Batch batch(*this);
    for (qsizetype index = m_studyTasks.size() - 1; index >= 0; --index) {
        if (m_studyTasks.at(index).id == task.id)
            removeTaskAt(index);
    }
    emit studyTasksChanged();
    saveStudyTasks();
    addEvent(QStringLiteral("Task deleted."));
}

namespace {
StudyTask taskWithId(const QString &id)
{
    StudyTask task;
    task.id = QUuid::fromString(id);
    return task;
}
} // namespace

void GuardController::completeStudyTask(const QString &id) { completeStudyTask(taskWithId(id)); }
void GuardController::reopenStudyTask(const QString &id) { reopenStudyTask(taskWithId(id)); }
void GuardController::deleteStudyTask(const QString &id) { deleteStudyTask(taskWithId(id)); }

void GuardController::clearCompletedTasks()
{
    Batch batch(*this);
    const qsizetype before = m_studyTasks.size();
    for (qsizetype index = m_studyTasks.size() - 1; index >= 0; --index) {
        if (m_studyTasks.at(index).isCompleted())
            removeTaskAt(index);
    }
    emit studyTasksChanged();
    saveStudyTasks();
    addEvent(QStringLiteral("Cleared ") + QString::number(before - m_studyTasks.size()) + QStringLiteral(" completed tasks."));
}

} // namespace studymoat
