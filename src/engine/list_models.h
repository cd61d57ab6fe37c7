#pragma once

#include "clock.h"
#include "localization.h"
#include "study_card.h"
#include "study_task.h"

#include <QAbstractListModel>
#include <QStringList>

namespace studymoat {

// A list model with its count for the views.
class CountedListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    int count() const { return rowCount(); }

signals:
    void countChanged();

protected:
    explicit CountedListModel(QObject *parent);
};

// A list model that holds its rows (a list of records, or a card bank) and tells the views of each
// change as it makes it: an added row is inserted, a changed one redrawn, a removed one taken out.
template <typename Rows>
class RecordListModel : public CountedListModel
{
public:
    using Row = std::decay_t<decltype(std::declval<const Rows &>().at(0))>;

    const Rows &rows() const { return m_rows; }
    qsizetype size() const { return m_rows.size(); }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    void prepend(Row row)
    {
        beginInsertRows({}, 0, 0);
        m_rows.prepend(std::move(row));
        endInsertRows();
    }
    void removeAt(qsizetype index)
    {
        beginRemoveRows({}, int(index), int(index));
        m_rows.removeAt(index);
        endRemoveRows();
    }
    void replace(qsizetype index, Row row)
    {
        m_rows.replace(index, std::move(row));
        const QModelIndex changed = this->index(int(index));
        emit dataChanged(changed, changed);
    }
    void replaceAll(Rows rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

protected:
    using CountedListModel::CountedListModel;
    // The rows' texts in another language.
    void redraw(const QList<int> &roles)
    {
        if (const int rows = rowCount(); rows > 0)
            emit dataChanged(index(0), index(rows - 1), roles);
    }

    Rows m_rows;
};

// The card bank, newest first. A bank of tens of thousands of cards reaches the views as rows, so
// only the ones in sight are built.
class StudyCardListModel : public RecordListModel<StudyCardBank>
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, TopicRole, PromptRole, ExpectedAnswerRole, CorrectCountRole, WrongCountRole,
                CardRole, TopicLabelRole, CountersTextRole, DueTextRole, RecallTextRole };
    explicit StudyCardListModel(QObject *parent = nullptr);

    void setLanguage(AppLanguage language);
    // The clock the rows' due days and recall are read at; they are redrawn when the day turns.
    void setClock(const Clock *clock) { m_clock = clock; }
    void dayChanged() { redraw({DueTextRole, RecallTextRole}); }

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QString dueText(int row) const;
    QString recallText(int row) const;

    AppLanguage m_language = AppLanguage::english;
    const Clock *m_clock = nullptr;
};

// The study plan in its stored order.
class StudyTaskListModel : public RecordListModel<QList<StudyTask>>
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, CompletedRole, CreatedAtRole, CompletedAtRole, TaskRole,
                CompletedTimeTextRole };
    explicit StudyTaskListModel(QObject *parent = nullptr);

    // The position of the task with `id`, or -1.
    qsizetype indexOf(const QUuid &id) const;

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The recent events, newest first, each line with its time; the role "text".
class RecentEventListModel : public RecordListModel<QStringList>
{
    Q_OBJECT
    Q_PROPERTY(QStringList lines READ rows NOTIFY linesChanged)

public:
    static constexpr int maxLines = 8;
    explicit RecentEventListModel(QObject *parent = nullptr);

    // Puts `line` on top; the oldest goes when there are more than maxLines.
    void add(const QString &line);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void linesChanged();
};

// The card's topic as the lists show it, or "no topic"; and its answer counters.
QString cardTopicLabel(const StudyCard &card, AppLanguage language);
QString cardCountersText(const StudyCard &card, AppLanguage language);

} // namespace studymoat
