/*
 * Adapts a GuardController's study cards, study tasks and recent events to flat Qt item models
 * that views can bind to. A shared base holds the controller pointer and swaps it inside a model
 * reset, during which each concrete model's follow() hooks up the signals it needs. The card and
 * task models keep no rows of their own: they read the controller's list on each call and turn its
 * paired before/after signals into Qt's begin/end row calls. The event model instead holds a copy
 * of the lines and replaces it whole under a reset.
 */
#include "list_models.h"

#include <QLocale>

namespace studymoat {

ControllerListModel::ControllerListModel(QObject *parent) : QAbstractListModel(parent)
{
    // Insertions, removals and resets are the changes here that can alter the number of rows, so
    // each is passed on as countChanged. An update in place emits dataChanged and leaves the count
    // alone.
    connect(this, &QAbstractItemModel::rowsInserted, this, &ControllerListModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ControllerListModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &ControllerListModel::countChanged);
}

void ControllerListModel::setController(GuardController *controller)
{
    // Setting the same controller again does nothing, which spares the views a reset and avoids
    // connecting its signals twice.
    if (controller != m_controller)
        attach(controller);
}

// Performs the swap as one reset, so views drop their old indexes and read everything afresh. The
// new pointer is stored before follow() runs, and controllerChanged goes out only after
// endResetModel(), when the rows already match the new controller.
void ControllerListModel::attach(GuardController *controller)
{
    beginResetModel();
    // Drops every connection from the old controller to this model, including the destroyed
    // handler below; otherwise its later signals would still announce row changes here.
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = controller;
    // The handler calls attach() directly because setController(nullptr) would compare null with
    // null and return without a reset.
    if (controller) {
        // By the time this arrives the pointer is already null; the reset tells the views the rows are gone.
        connect(controller, &QObject::destroyed, this, [this] { attach(nullptr); });
    }
    follow(controller);
    endResetModel();
    emit controllerChanged();
}

// Links one controller list to the model's rows, one row per signal. The "about to" signal has to
// arrive before the list changes and its partner after, because rowCount() reads the live list and
// Qt expects the old size at begin and the new size at end.
void ControllerListModel::followList(GuardController &controller, void (GuardController::*aboutToInsert)(int),
                                     void (GuardController::*inserted)(int), void (GuardController::*updated)(int),
                                     void (GuardController::*aboutToRemove)(int), void (GuardController::*removed)(int))
{
    connect(&controller, aboutToInsert, this, [this](int row) { beginInsertRows({}, row, row); });
    // The row is ignored because the matching begin call has already recorded the range.
    connect(&controller, inserted, this, [this](int) { endInsertRows(); });
    connect(&controller, updated, this, [this](int row) {
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed);
    });
    connect(&controller, aboutToRemove, this, [this](int row) { beginRemoveRows({}, row, row); });
    connect(&controller, removed, this, [this](int) { endRemoveRows(); });
}

StudyCardListModel::StudyCardListModel(QObject *parent) : ControllerListModel(parent) {}

StudyCardListModel::StudyCardListModel(GuardController &controller, QObject *parent) : ControllerListModel(parent)
{
    // Called from this constructor's body and not handed to the base constructor: attach() calls
    // follow(), which reaches this class's override only once the base part is built.
    setController(&controller);
}

void StudyCardListModel::follow(GuardController *controller)
{
    if (!controller)
        return;
    followList(*controller, &GuardController::studyCardAboutToBeInserted, &GuardController::studyCardInserted,
               &GuardController::studyCardUpdated, &GuardController::studyCardAboutToBeRemoved, &GuardController::studyCardRemoved);
    // A language change affects only the topic label, so just that role is reported, for all rows
    // at once. With three cards the range is rows 0 to 2; with none, the check avoids asking for
    // row -1.
    connect(controller, &GuardController::languageChanged, this, [this] {
        if (const int rows = rowCount(); rows > 0)
            emit dataChanged(index(0), index(rows - 1), {TopicLabelRole});
    });
}

int StudyCardListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent means a view is asking for children of a row, and a flat list has none.
    // Having no controller counts as an empty list.
    return parent.isValid() || !controller() ? 0 : int(controller()->studyCards().size());
}

QVariant StudyCardListModel::data(const QModelIndex &index, int role) const
{
    const GuardController *source = controller();
    // checkIndex() also compares the row with rowCount(), so at() below is never given a row past
    // the end: with three cards, row 3 yields an empty QVariant.
    if (!source || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const StudyCard &card = source->studyCards().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case PromptRole: return card.prompt;
    case IdRole: return card.idText();
    case TopicRole: return card.topicText();
    case ExpectedAnswerRole: return card.expectedAnswer;
    case CorrectCountRole: return card.correctCount;
    case WrongCountRole: return card.wrongCount;
    case CardRole: return QVariant::fromValue(card);
    case TopicLabelRole: return cardTopicLabel(card, source->language());
    case CountersTextRole: return cardCountersText(card);
    }
    return {};
}

QHash<int, QByteArray> StudyCardListModel::roleNames() const
{
    // Qt::DisplayRole has no name here; code that looks up roles by name gets the same text
    // through "prompt".
    return {{IdRole, "cardId"}, {TopicRole, "topic"}, {PromptRole, "prompt"}, {ExpectedAnswerRole, "expectedAnswer"},
            {CorrectCountRole, "correctCount"}, {WrongCountRole, "wrongCount"}, {CardRole, "card"},
            {TopicLabelRole, "topicLabel"}, {CountersTextRole, "countersText"}};
}

StudyTaskListModel::StudyTaskListModel(QObject *parent) : ControllerListModel(parent) {}

StudyTaskListModel::StudyTaskListModel(GuardController &controller, QObject *parent) : ControllerListModel(parent)
{
    setController(&controller);
}

void StudyTaskListModel::follow(GuardController *controller)
{
    // Tasks need only the row signals; a null controller leaves nothing to connect, and rowCount()
    // then reports zero.
    if (controller)
        followList(*controller, &GuardController::studyTaskAboutToBeInserted, &GuardController::studyTaskInserted,
                   &GuardController::studyTaskUpdated, &GuardController::studyTaskAboutToBeRemoved, &GuardController::studyTaskRemoved);
}

int StudyTaskListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !controller() ? 0 : int(controller()->studyTasks().size());
}

QVariant StudyTaskListModel::data(const QModelIndex &index, int role) const
{
    if (!controller() || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const StudyTask &task = controller()->studyTasks().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return task.title;
    case IdRole: return task.idText();
    case CompletedRole: return task.isCompleted();
    case CreatedAtRole: return task.createdAt;
    case CompletedAtRole: return task.completedAtOrInvalid();
    case TaskRole: return QVariant::fromValue(task);
    case CompletedTimeTextRole:
        // An unfinished task gives an empty string. Otherwise the moment is converted to local
        // time first, then only its time of day is formatted, in the short form of the default
        // locale.
        return task.completedAt ? QLocale().toString(task.completedAt->toLocalTime().time(), QLocale::ShortFormat) : QString();
    }
    return {};
}

QHash<int, QByteArray> StudyTaskListModel::roleNames() const
{
    return {{IdRole, "taskId"}, {TitleRole, "title"}, {CompletedRole, "completed"}, {CreatedAtRole, "createdAt"},
            {CompletedAtRole, "completedAt"}, {TaskRole, "task"}, {CompletedTimeTextRole, "completedTimeText"}};
}

RecentEventListModel::RecentEventListModel(QObject *parent) : ControllerListModel(parent) {}

RecentEventListModel::RecentEventListModel(GuardController &controller, QObject *parent) : ControllerListModel(parent)
{
    setController(&controller);
}

// Runs inside attach()'s reset, so the lines can be replaced without a begin/end pair here. A null
// controller empties them.
void RecentEventListModel::follow(GuardController *controller)
{
    m_lines = controller ? controller->recentEvents() : QStringList();
    if (controller)
        connect(controller, &GuardController::recentEventsChanged, this, &RecentEventListModel::refresh);
}

void RecentEventListModel::refresh()
{
    // Eight lines at most: a reset is as cheap as anything finer.
    beginResetModel();
    // The copy changes only between the begin and end calls, so rowCount() and data() stay
    // consistent with what views were told, even if the controller's own list has already moved
    // on.
    m_lines = controller() ? controller()->recentEvents() : QStringList();
    endResetModel();
}

int RecentEventListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant RecentEventListModel::data(const QModelIndex &index, int role) const
{
    // No controller check is needed, since rows come from m_lines and checkIndex() bounds the row
    // by its size.
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return m_lines.at(index.row());
}

QHash<int, QByteArray> RecentEventListModel::roleNames() const
{
    return {{Qt::DisplayRole, "text"}};
}

} // namespace studymoat
