// The study plan: adding, completing, reopening and deleting its tasks.
#include "plan_state.h"

#include "guard_controller.h"

namespace studymoat {

const QString PlanState::fileName = QStringLiteral("study-tasks.json");

// The model is both a member and a child object. Members are destroyed before the QObject base
// deletes its children, so the model has already left the child list by then and isn't deleted
// twice.
PlanState::PlanState(GuardController &controller)
    : ControllerPart(controller), m_model(this), m_file(controller.services().storageFolder, fileName)
{
}

void PlanState::load()
{
    // A record that gives no value leaves an empty plan.
    m_model.replaceAll(loadRecord(m_file, decodeStudyTasks).value_or(QList<StudyTask>()));
}

void PlanState::save()
{
    m_controller.saveRecord(m_file, encodeStudyTasks(studyTasks()), QStringLiteral("Could not save tasks: "));
}

void PlanState::adoptSyncedTasks(QList<StudyTask> tasks)
{
    // The batch object lives until the function returns, so the list change, the settling and the
    // save all happen inside it.
    const auto batch = this->batch();
    m_model.replaceAll(std::move(tasks));
    settle().stateChanged();
    save();
}

int PlanState::completedStudyTaskCount() const
{
    return int(std::count_if(studyTasks().cbegin(), studyTasks().cend(), [](const StudyTask &task) { return task.isCompleted(); }));
}

// Changes the list without storing it: the caller has to call save() afterwards, as addStudyTask()
// does.
void PlanState::prepend(StudyTask task)
{
    m_model.prepend(std::move(task));
    settle().stateChanged();
}

void PlanState::replaceTask(qsizetype index, StudyTask task)
{
    m_model.replace(index, std::move(task));
    settle().stateChanged();
}

void PlanState::addStudyTask()
{
    const auto batch = this->batch();
    std::optional<StudyTask> task = StudyTask::create(m_newStudyTaskText, m_controller.clock().now());
    // With no task made, the typed text stays in its field and nothing is saved or logged.
    if (!task)
        return;
    prepend(std::move(*task));
    setNewStudyTaskText(QString());
    save();
    m_controller.addEvent(QStringLiteral("Task added."));
}

bool PlanState::setCompletion(const StudyTask &task, std::optional<QDateTime> completedAt)
{
    // Only the id of the passed task counts; its other fields may be blank, as in one built by
    // taskWithId().
    const qsizetype index = m_model.indexOf(task.id);
    if (index < 0)
        return false;
    // Edits a copy and hands it back through the model, which then tells the views; the rows
    // themselves are read-only here.
    StudyTask stored = studyTasks().at(index);
    stored.completedAt = std::move(completedAt);
    // The session link is dropped both when completing and when reopening.
    stored.completedSessionID.reset();
    replaceTask(index, std::move(stored));
    save();
    return true;
}

void PlanState::completeStudyTask(const StudyTask &task)
{
    const auto batch = this->batch();
    if (!setCompletion(task, m_controller.clock().now()))
        return;
    m_controller.progress()->awardXP(3, QStringLiteral("Study task completed."));
    // The title comes from the stored row, because the passed task may carry nothing but an id.
    m_controller.addEvent(QStringLiteral("Task completed: ") + studyTasks().at(m_model.indexOf(task.id)).title);
}

void PlanState::reopenStudyTask(const StudyTask &task)
{
    const auto batch = this->batch();
    if (setCompletion(task, std::nullopt))
        m_controller.addEvent(QStringLiteral("Task reopened."));
}

void PlanState::deleteStudyTask(const StudyTask &task)
{
    const auto batch = this->batch();
    // Runs from the end so that a removal doesn't shift the rows still to be visited. It goes on
    // after a match, so duplicates of the id go too.
    for (qsizetype index = studyTasks().size() - 1; index >= 0; --index) {
        if (studyTasks().at(index).id == task.id)
            m_model.removeAt(index);
    }
    settle().stateChanged();
    save();
    m_controller.addEvent(QStringLiteral("Task deleted."));
}

namespace {
StudyTask taskWithId(const QString &id)
{
    StudyTask task;
    // Text that is no valid UUID becomes a null id.
    task.id = QUuid::fromString(id);
    return task;
}
} // namespace

void PlanState::completeStudyTask(const QString &id) { completeStudyTask(taskWithId(id)); }
void PlanState::reopenStudyTask(const QString &id) { reopenStudyTask(taskWithId(id)); }
void PlanState::deleteStudyTask(const QString &id) { deleteStudyTask(taskWithId(id)); }

void PlanState::clearCompletedTasks()
{
    const auto batch = this->batch();
    // Taken before the loop for the event text: with 5 tasks of which 2 are completed, 3 remain
    // and the event reports 5 - 3 = 2.
    const qsizetype before = studyTasks().size();
    for (qsizetype index = studyTasks().size() - 1; index >= 0; --index) {
        if (studyTasks().at(index).isCompleted())
            m_model.removeAt(index);
    }
    settle().stateChanged();
    save();
    m_controller.addEvent(QStringLiteral("Cleared ") + QString::number(before - studyTasks().size()) + QStringLiteral(" completed tasks."));
}

} // namespace studymoat
