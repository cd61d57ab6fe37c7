#pragma once

#include "guard_controller.h"

#include <QAbstractListModel>
#include <QPointer>

namespace studymoat {

// The controller's card bank, plan and event log as list models for the views. They read the
// controller's lists in place and follow its fine-grained change signals, so a bank of tens of
// thousands of cards is never copied and a changed card redraws one row.
class ControllerListModel : public QAbstractListModel
{
    Q_OBJECT

protected:
    using QAbstractListModel::QAbstractListModel;
    // Mirrors the controller's list signals as row notifications: the "about to" signal opens the
    // change while the rows are still as they were, the other one closes it.
    void followList(GuardController &controller, void (GuardController::*aboutToInsert)(int),
                    void (GuardController::*inserted)(int), void (GuardController::*updated)(int),
                    void (GuardController::*aboutToRemove)(int), void (GuardController::*removed)(int));
};

class StudyCardListModel : public ControllerListModel
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, TopicRole, PromptRole, ExpectedAnswerRole, CorrectCountRole, WrongCountRole,
                CardRole };
    explicit StudyCardListModel(GuardController &controller, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QPointer<GuardController> m_controller;
};

class StudyTaskListModel : public ControllerListModel
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, CompletedRole, CreatedAtRole, CompletedAtRole, TaskRole };
    explicit StudyTaskListModel(GuardController &controller, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QPointer<GuardController> m_controller;
};

// The recent-events log, newest first.
class RecentEventListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit RecentEventListModel(GuardController &controller, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    void refresh();

    QPointer<GuardController> m_controller;
    QStringList m_lines;
};

} // namespace studymoat
