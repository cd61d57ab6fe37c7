/*
 * Presents study cards, tasks and recent events to Qt views as list models: roleNames gives the
 * names a view can bind to, and data returns one row's value for one role. The rows sit in m_rows,
 * while display texts that depend on the language or the clock are worked out on request. Such a
 * text stays old on screen until a change is announced, as setLanguage does through redraw.
 */
#include "list_models.h"

#include <QLocale>

namespace studymoat {

CountedListModel::CountedListModel(QObject *parent) : QAbstractListModel(parent)
{
    // Moving rows or changing their data leaves the number of rows alone, so these three signals
    // cover the count.
    connect(this, &QAbstractItemModel::rowsInserted, this, &CountedListModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &CountedListModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &CountedListModel::countChanged);
}

QString cardTopicLabel(const StudyCard &card, AppLanguage language)
{
    // Only an edited file can hold a topic of blanks; it reads as no topic, as one typed in the form would.
    const QString topic = card.topicText();
    // Only the test trims; a topic with some text is returned as stored, outer blanks included.
    return topic.trimmed().isEmpty() ? L10n::t(u"no_topic", language) : topic;
}

QString cardCountersText(const StudyCard &card, AppLanguage language)
{
    return L10n::format(u"card_counters", language, {QString::number(card.correctCount), QString::number(card.wrongCount)});
}

StudyCardListModel::StudyCardListModel(QObject *parent) : RecordListModel(parent) {}

void StudyCardListModel::setLanguage(AppLanguage language)
{
    if (language == m_language)
        return;
    // Stored before the redraw, because data() reads m_language when a view asks again. Only the
    // roles with translated text are listed.
    m_language = language;
    redraw({TopicLabelRole, CountersTextRole, DueTextRole, RecallTextRole});
}

QString StudyCardListModel::dueText(int row) const
{
    const fsrs::Memory &memory = m_rows.memoryAt(row);
    // Without a clock there is no today to compare with, so the card reads as new.
    if (memory.isNew() || !m_clock)
        return L10n::t(u"card_new", m_language);
    // Compares local calendar days, not instants: a card due at 18:00 today already counts as due
    // at 09:00, and one overdue since last week gets the same text.
    const QDate due = memory.due().toLocalTime().date();
    if (due <= m_clock->now().toLocalTime().date())
        return L10n::t(u"card_due_today", m_language);
    return L10n::format(u"card_due_on", m_language, {localeOf(m_language).toString(due, L10n::t(u"card_due_date_format", m_language))});
}

QString StudyCardListModel::recallText(int row) const
{
    if (m_rows.memoryAt(row).isNew() || !m_clock)
        return {};
    // The estimate is a fraction shown as a whole percentage, so 0.874 becomes 87.
    return L10n::format(u"card_recall", m_language, {QString::number(qRound(m_rows.recallAt(row, m_clock->now()) * 100))});
}

QVariant StudyCardListModel::data(const QModelIndex &index, int role) const
{
    // Turns away an invalid index, a row out of range and an index of another model before m_rows
    // is accessed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const StudyCard &card = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case PromptRole: return card.prompt;
    case IdRole: return card.idText();
    case TopicRole: return card.topicText();
    case ExpectedAnswerRole: return card.expectedAnswer;
    case CorrectCountRole: return card.correctCount;
    case WrongCountRole: return card.wrongCount;
    case CardRole: return QVariant::fromValue(card);
    case TopicLabelRole: return cardTopicLabel(card, m_language);
    case CountersTextRole: return cardCountersText(card, m_language);
    case DueTextRole: return dueText(index.row());
    case RecallTextRole: return recallText(index.row());
    }
    return {};
}

QHash<int, QByteArray> StudyCardListModel::roleNames() const
{
    // The base class's names are not merged in, so a QML delegate reaches the prompt as "prompt"
    // and not as "display".
    return {{IdRole, "cardId"}, {TopicRole, "topic"}, {PromptRole, "prompt"}, {ExpectedAnswerRole, "expectedAnswer"},
            {CorrectCountRole, "correctCount"}, {WrongCountRole, "wrongCount"}, {CardRole, "card"},
            {TopicLabelRole, "topicLabel"}, {CountersTextRole, "countersText"}, {DueTextRole, "dueText"},
            {RecallTextRole, "recallText"}};
}

StudyTaskListModel::StudyTaskListModel(QObject *parent) : RecordListModel(parent) {}

qsizetype StudyTaskListModel::indexOf(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id)
            return i;
    }
    return -1;
}

QVariant StudyTaskListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const StudyTask &task = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return task.title;
    case IdRole: return task.idText();
    case CompletedRole: return task.isCompleted();
    case CreatedAtRole: return task.createdAt;
    case CompletedAtRole: return task.completedAtOrInvalid();
    case TaskRole: return QVariant::fromValue(task);
    case CompletedTimeTextRole:
        // Formatted by the default QLocale; a task that is still open gives an empty string.
        return task.completedAt ? QLocale().toString(task.completedAt->toLocalTime().time(), QLocale::ShortFormat) : QString();
    }
    return {};
}

QHash<int, QByteArray> StudyTaskListModel::roleNames() const
{
    return {{IdRole, "taskId"}, {TitleRole, "title"}, {CompletedRole, "completed"}, {CreatedAtRole, "createdAt"},
            {CompletedAtRole, "completedAt"}, {TaskRole, "task"}, {CompletedTimeTextRole, "completedTimeText"}};
}

RecentEventListModel::RecentEventListModel(QObject *parent) : RecordListModel(parent) {}

void RecentEventListModel::add(const QString &line)
{
    prepend(line);
    // The newest line is at row 0, so the surplus is taken from the end.
    while (m_rows.size() > maxLines)
        removeAt(m_rows.size() - 1);
    // A full list has the same count before and after an add, so the count alone would not tell
    // that the lines changed.
    emit linesChanged();
}

QVariant RecentEventListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return m_rows.at(index.row());
}

QHash<int, QByteArray> RecentEventListModel::roleNames() const
{
    return {{Qt::DisplayRole, "text"}};
}

} // namespace studymoat
