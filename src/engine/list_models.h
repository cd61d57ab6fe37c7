#pragma once

#include "guard_controller.h"

#include <QAbstractListModel>
#include <QPointer>

namespace studymoat {

// The controller's card bank, plan and event log as list models for the views. They read the
// controller's lists in place and follow its fine-grained change signals, so a bank of tens of
// thousands of cards is never copied and a changed card redraws one row.
//
// A view may create a model first and hand it the controller later: setting another controller
// resets the model and follows the new one only.
class ControllerListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(studymoat::GuardController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    GuardController *controller() const { return m_controller; }
    void setController(GuardController *controller);
    int count() const { return rowCount(); }

signals:
    void controllerChanged();
    void countChanged();

protected:
    explicit ControllerListModel(QObject *parent);
    // Connects to a newly set controller (null when there is none) and takes up its state; runs
    // inside the model reset.
    virtual void follow(GuardController *controller) = 0;
    // Mirrors the controller's list signals as row notifications: the "about to" signal opens the
    // change while the rows are still as they were, the other one closes it.
    void followList(GuardController &controller, void (GuardController::*aboutToInsert)(int),
                    void (GuardController::*inserted)(int), void (GuardController::*updated)(int),
                    void (GuardController::*aboutToRemove)(int), void (GuardController::*removed)(int));

private:
    void attach(GuardController *controller);

    QPointer<GuardController> m_controller;
};

class StudyCardListModel : public ControllerListModel
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, TopicRole, PromptRole, ExpectedAnswerRole, CorrectCountRole, WrongCountRole,
                CardRole, TopicLabelRole, CountersTextRole };
    explicit StudyCardListModel(QObject *parent = nullptr);
    explicit StudyCardListModel(GuardController &controller, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    void follow(GuardController *controller) override;
};

class StudyTaskListModel : public ControllerListModel
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, CompletedRole, CreatedAtRole, CompletedAtRole, TaskRole,
                CompletedTimeTextRole };
    explicit StudyTaskListModel(QObject *parent = nullptr);
    explicit StudyTaskListModel(GuardController &controller, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    void follow(GuardController *controller) override;
};

// The recent-events log, newest first; each line is the role "text".
class RecentEventListModel : public ControllerListModel
{
    Q_OBJECT

public:
    explicit RecentEventListModel(QObject *parent = nullptr);
    explicit RecentEventListModel(GuardController &controller, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    void follow(GuardController *controller) override;

private:
    void refresh();

    QStringList m_lines;
};

} // namespace studymoat
