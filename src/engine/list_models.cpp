#include "list_models.h"

namespace studymoat {

void ControllerListModel::followList(GuardController &controller, void (GuardController::*aboutToInsert)(int),
                                     void (GuardController::*inserted)(int), void (GuardController::*updated)(int),
                                     void (GuardController::*aboutToRemove)(int), void (GuardController::*removed)(int))
{
    connect(&controller, aboutToInsert, this, [this](int row) { beginInsertRows({}, row, row); });
    connect(&controller, inserted, this, [this](int) { endInsertRows(); });
    connect(&controller, updated, this, [this](int row) {
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed);
    });
    connect(&controller, aboutToRemove, this, [this](int row) { beginRemoveRows({}, row, row); });
    connect(&controller, removed, this, [this](int) { endRemoveRows(); });
}

StudyCardListModel::StudyCardListModel(GuardController &controller, QObject *parent)
    : ControllerListModel(parent), m_controller(&controller)
{
    followList(controller, &GuardController::studyCardAboutToBeInserted, &GuardController::studyCardInserted,
               &GuardController::studyCardUpdated, &GuardController::studyCardAboutToBeRemoved, &GuardController::studyCardRemoved);
}

int StudyCardListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_controller ? 0 : int(m_controller->studyCards().size());
}

QVariant StudyCardListModel::data(const QModelIndex &index, int role) const
{
    if (!m_controller || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const StudyCard &card = m_controller->studyCards().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case PromptRole: return card.prompt;
    case IdRole: return card.idText();
    case TopicRole: return card.topicText();
    case ExpectedAnswerRole: return card.expectedAnswer;
    case CorrectCountRole: return card.correctCount;
    case WrongCountRole: return card.wrongCount;
    case CardRole: return QVariant::fromValue(card);
    }
    return {};
}

QHash<int, QByteArray> StudyCardListModel::roleNames() const
{
    return {{IdRole, "cardId"}, {TopicRole, "topic"}, {PromptRole, "prompt"}, {ExpectedAnswerRole, "expectedAnswer"},
            {CorrectCountRole, "correctCount"}, {WrongCountRole, "wrongCount"}, {CardRole, "card"}};
}

StudyTaskListModel::StudyTaskListModel(GuardController &controller, QObject *parent)
    : ControllerListModel(parent), m_controller(&controller)
{
    followList(controller, &GuardController::studyTaskAboutToBeInserted, &GuardController::studyTaskInserted,
               &GuardController::studyTaskUpdated, &GuardController::studyTaskAboutToBeRemoved, &GuardController::studyTaskRemoved);
}

int StudyTaskListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_controller ? 0 : int(m_controller->studyTasks().size());
}

QVariant StudyTaskListModel::data(const QModelIndex &index, int role) const
{
    if (!m_controller || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const StudyTask &task = m_controller->studyTasks().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return task.title;
    case IdRole: return task.idText();
    case CompletedRole: return task.isCompleted();
    case CreatedAtRole: return task.createdAt;
    case CompletedAtRole: return task.completedAtOrInvalid();
    case TaskRole: return QVariant::fromValue(task);
    }
    return {};
}

QHash<int, QByteArray> StudyTaskListModel::roleNames() const
{
    return {{IdRole, "taskId"}, {TitleRole, "title"}, {CompletedRole, "completed"}, {CreatedAtRole, "createdAt"},
            {CompletedAtRole, "completedAt"}, {TaskRole, "task"}};
}

RecentEventListModel::RecentEventListModel(GuardController &controller, QObject *parent)
    : QAbstractListModel(parent), m_controller(&controller), m_lines(controller.recentEvents())
{
    connect(&controller, &GuardController::recentEventsChanged, this, &RecentEventListModel::refresh);
}

void RecentEventListModel::refresh()
{
    // Eight lines at most: a reset is as cheap as anything finer.
    beginResetModel();
    m_lines = m_controller ? m_controller->recentEvents() : QStringList();
    endResetModel();
}

int RecentEventListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant RecentEventListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return m_lines.at(index.row());
}

} // namespace studymoat
