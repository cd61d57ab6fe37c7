/*
 * Gives C++ types of the studymoat namespace their names in QML through empty wrapper structs that
 * hold no data and are not meant to be instantiated. A wrapper ties the real type, given by
 * QML_FOREIGN, to the name views use for it. Object types that C++ creates and hands out are
 * marked uncreatable: views can name them and use what they expose, but a document that tries to
 * create one gets the quoted message as its error. Cards, tasks and progress are registered as
 * value types instead, and the class at the end passes on the language enumeration.
 */
#pragma once

// The engine's and the account's types as the interface sees them. They are registered here, not in
// their own libraries, so the engine stays free of QML.

#include "account_flows.h"
#include "coach_flow.h"
#include "guard_controller.h"
#include "list_models.h"
#include "study_history_model.h"
#include "localization.h"
#include "study_card.h"
#include "study_task.h"
#include "user_progress.h"

#include <QtQml/qqml.h>

namespace studymoat::qml {

struct ForeignGuardController
{
    // Q_GADGET makes moc process the struct and the registration macros in it; without it the type
    // would not be registered.
    Q_GADGET
    QML_FOREIGN(studymoat::GuardController)
    QML_NAMED_ELEMENT(GuardController)
    QML_UNCREATABLE("The shell creates the one controller.")
};

// The state objects need registrations of their own although views reach them through the
// controller: an enumeration value such as SessionState.Mode.studying resolves only when
// SessionState is a known type name.
struct ForeignSessionState
{
    Q_GADGET
    QML_FOREIGN(studymoat::SessionState)
    QML_NAMED_ELEMENT(SessionState)
    QML_UNCREATABLE("A part of the one controller.")
};

struct ForeignCardsState
{
    Q_GADGET
    QML_FOREIGN(studymoat::CardsState)
    QML_NAMED_ELEMENT(CardsState)
    QML_UNCREATABLE("A part of the one controller.")
};

struct ForeignPlanState
{
    Q_GADGET
    QML_FOREIGN(studymoat::PlanState)
    QML_NAMED_ELEMENT(PlanState)
    QML_UNCREATABLE("A part of the one controller.")
};

struct ForeignProgressState
{
    Q_GADGET
    QML_FOREIGN(studymoat::ProgressState)
    QML_NAMED_ELEMENT(ProgressState)
    QML_UNCREATABLE("A part of the one controller.")
};

struct ForeignSettingsState
{
    Q_GADGET
    QML_FOREIGN(studymoat::SettingsState)
    QML_NAMED_ELEMENT(SettingsState)
    QML_UNCREATABLE("A part of the one controller.")
};

struct ForeignCommitmentState
{
    Q_GADGET
    QML_FOREIGN(studymoat::CommitmentState)
    QML_NAMED_ELEMENT(CommitmentState)
    QML_UNCREATABLE("A part of the one controller.")
};

struct ForeignBrowsersState
{
    Q_GADGET
    QML_FOREIGN(studymoat::BrowsersState)
    QML_NAMED_ELEMENT(BrowsersState)
    QML_UNCREATABLE("A part of the one controller.")
};

struct ForeignAccountFlows
{
    Q_GADGET
    QML_FOREIGN(studymoat::AccountFlows)
    QML_NAMED_ELEMENT(AccountFlows)
    QML_UNCREATABLE("The shell creates the account flows.")
};

struct ForeignCoachFlow
{
    Q_GADGET
    QML_FOREIGN(studymoat::CoachFlow)
    QML_NAMED_ELEMENT(CoachFlow)
    QML_UNCREATABLE("A part of the account flows.")
};

struct ForeignSyncFlow
{
    Q_GADGET
    QML_FOREIGN(studymoat::SyncFlow)
    QML_NAMED_ELEMENT(SyncFlow)
    QML_UNCREATABLE("A part of the account flows.")
};

struct ForeignStudyCardListModel
{
    Q_GADGET
    QML_FOREIGN(studymoat::StudyCardListModel)
    QML_NAMED_ELEMENT(StudyCardListModel)
    QML_UNCREATABLE("The controller keeps its lists.")
};

struct ForeignStudyTaskListModel
{
    Q_GADGET
    QML_FOREIGN(studymoat::StudyTaskListModel)
    QML_NAMED_ELEMENT(StudyTaskListModel)
    QML_UNCREATABLE("The controller keeps its lists.")
};

struct ForeignRecentEventListModel
{
    Q_GADGET
    QML_FOREIGN(studymoat::RecentEventListModel)
    QML_NAMED_ELEMENT(RecentEventListModel)
    QML_UNCREATABLE("The controller keeps its lists.")
};

// Left creatable, unlike the models the controller keeps: a view can declare a StudyHistoryModel
// of its own, and the class needs a default constructor for that.
struct ForeignStudyHistoryModel
{
    Q_GADGET
    QML_FOREIGN(studymoat::StudyHistoryModel)
    QML_NAMED_ELEMENT(StudyHistoryModel)
};

struct ForeignActivityHistoryModel
{
    Q_GADGET
    QML_FOREIGN(studymoat::ActivityHistoryModel)
    QML_NAMED_ELEMENT(ActivityHistoryModel)
    QML_UNCREATABLE("The controller keeps the one activity history.")
};

struct ForeignNotices
{
    Q_GADGET
    QML_FOREIGN(studymoat::Notices)
    QML_NAMED_ELEMENT(Notices)
    QML_UNCREATABLE("The controller keeps the notices.")
};

// Value types are copied rather than shared as objects, and QML expects their names to start with
// a lower-case letter, unlike the object types above.
struct ForeignStudyCard
{
    Q_GADGET
    QML_FOREIGN(studymoat::StudyCard)
    QML_VALUE_TYPE(studyCard)
};

struct ForeignStudyTask
{
    Q_GADGET
    QML_FOREIGN(studymoat::StudyTask)
    QML_VALUE_TYPE(studyTask)
};

struct ForeignUserProgress
{
    Q_GADGET
    QML_FOREIGN(studymoat::UserProgress)
    QML_VALUE_TYPE(userProgress)
};

// The interface languages as QML sees them (AppLanguage.Value.english, AppLanguage.Value.russian); the
// values are those of studymoat::AppLanguage, which controller properties and operations carry.
// Views always name enumeration values with their enumeration (SessionState.Mode.studying): Qt 6.4
// resolves the short form in some binding contexts only.
class LanguageValues : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AppLanguage)
    QML_UNCREATABLE("Only the values are used.")

public:
    // The casts take the numbers from the engine's enumeration, so reordering it there cannot make
    // the two disagree. A language added there still needs a line here before views can name it.
    enum class Value { english = int(studymoat::AppLanguage::english), russian = int(studymoat::AppLanguage::russian) };
    Q_ENUM(Value)
};

} // namespace studymoat::qml
