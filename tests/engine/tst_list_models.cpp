#include "engine_fixture.h"
#include "list_models.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

QStringList column(const QAbstractItemModel &model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row, 0), role).toString());
    return values;
}

} // namespace

class ListModelsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void cardModelFollowsTheBank()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({*StudyCard::create(QString(), QStringLiteral("old"), QStringLiteral("1"), fixture.clock.now())}));
        auto controller = fixture.make();
        StudyCardListModel model(*controller);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(column(model, StudyCardListModel::PromptRole), QStringList{"old"});

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        controller->setNewCardPromptText(QStringLiteral("new"));
        controller->setNewCardAnswerText(QStringLiteral("2"));
        controller->addStudyCard();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(column(model, StudyCardListModel::PromptRole), (QStringList{"new", "old"}));

        // Answering touches one row.
        controller->selectNextStudyCard(false);
        const QString active = controller->activeStudyCard()->prompt;
        controller->setQuizAnswerText(QStringLiteral("wrong"));
        controller->submitQuizAnswer();
        QCOMPARE(changed.count(), 1);
        const int row = column(model, StudyCardListModel::PromptRole).indexOf(active);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), row);
        QCOMPARE(model.data(model.index(row, 0), StudyCardListModel::WrongCountRole).toLongLong(), 1);

        controller->applyAISuggestion(AIStudySuggestion::fallback(QStringLiteral("Optics"), AppLanguage::english), QStringLiteral("AI"));
        QCOMPARE(model.rowCount(), 7);
        QCOMPARE(model.data(model.index(0, 0), StudyCardListModel::TopicRole).toString(), QStringLiteral("Optics"));
        QCOMPARE(column(model, StudyCardListModel::IdRole).first(), controller->studyCards().at(0).idText());

        controller->deleteStudyCard(controller->studyCards().at(3).idText());
        QCOMPARE(model.rowCount(), 6);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model.roleNames().value(StudyCardListModel::PromptRole), QByteArray("prompt"));
    }

    void taskModelFollowsThePlan()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        StudyTaskListModel model(*controller);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const QString &title : QStringList{"one", "two", "three"}) {
            controller->setNewStudyTaskText(title);
            controller->addStudyTask();
        }
        QCOMPARE(column(model, StudyTaskListModel::TitleRole), (QStringList{"three", "two", "one"}));
        controller->completeStudyTask(controller->studyTasks().at(0).idText());
        controller->completeStudyTask(controller->studyTasks().at(2).idText());
        QCOMPARE(model.data(model.index(0, 0), StudyTaskListModel::CompletedRole).toBool(), true);
        QCOMPARE(model.data(model.index(1, 0), StudyTaskListModel::CompletedRole).toBool(), false);
        controller->clearCompletedTasks();
        QCOMPARE(column(model, StudyTaskListModel::TitleRole), QStringList{"two"});
        controller->deleteStudyTask(controller->studyTasks().at(0).idText());
        QCOMPARE(model.rowCount(), 0);
    }

    void eventModelFollowsTheLog()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        RecentEventListModel model(*controller);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int n = 1; n <= 10; ++n)
            controller->addEvent(QStringLiteral("Event %1").arg(n));
        QCOMPARE(model.rowCount(), 8);
        QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), controller->recentEvents().first());
    }
};

QTEST_GUILESS_MAIN(ListModelsTest)
#include "tst_list_models.moc"
