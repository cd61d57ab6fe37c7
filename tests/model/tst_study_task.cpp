#include "stored_values.h"
#include "study_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace studymoat;

namespace {

StudyTask task(const QString &title, const QDateTime &createdAt)
{
    StudyTask result;
    result.id = QUuid::createUuid();
    result.title = title;
    result.createdAt = createdAt;
    return result;
}

} // namespace

class StudyTaskTest : public QObject
{
    Q_OBJECT

private slots:
    void savedAndReadBack()
    {
        const QDateTime second(QDate(2025, 3, 1), QTime(7, 30, 0), Qt::UTC);
        StudyTask linked = task(QStringLiteral(u"Реши 5 задач \"быстро\""), second.addMSecs(999));
        linked.id = QUuid::fromString(QStringLiteral("a1b2c3d4-0000-4000-8000-00000000000f"));
        linked.completedAt = second.addSecs(3600).addMSecs(10);
        linked.completedSessionID = QUuid::fromString(QStringLiteral("b1b2c3d4-0000-4000-8000-00000000000f"));
        linked.sourceCardID = QUuid::fromString(QStringLiteral("c1b2c3d4-0000-4000-8000-00000000000f"));
        const StudyTask open = task(QStringLiteral("Open the book"), second.addMSecs(1));

        const QByteArray bytes = encodeStudyTasks({linked, open});
        QVERIFY(bytes.startsWith(
            "[{\"id\":\"A1B2C3D4-0000-4000-8000-00000000000F\",\"title\":\"Реши 5 задач \\\"быстро\\\"\","
            "\"createdAt\":\"2025-03-01T07:30:00Z\",\"completedAt\":\"2025-03-01T08:30:00Z\","
            "\"completedSessionID\":\"B1B2C3D4-0000-4000-8000-00000000000F\","
            "\"sourceCardID\":\"C1B2C3D4-0000-4000-8000-00000000000F\"},"));
        QCOMPARE(QJsonDocument::fromJson(bytes).array().at(1).toObject().keys(),
                 (QStringList{"createdAt", "id", "title"}));

        const std::optional<QList<StudyTask>> back = decodeStudyTasks(bytes);
        QVERIFY(back);
        StudyTask linkedCut = linked;
        linkedCut.createdAt = second;
        linkedCut.completedAt = second.addSecs(3600);
        StudyTask openCut = open;
        openCut.createdAt = second;
        QCOMPARE(*back, (QList<StudyTask>{linkedCut, openCut}));
        QVERIFY(back->at(0).isCompleted());
        QVERIFY(!back->at(1).isCompleted());
        QCOMPARE(encodeStudyTasks(*back), bytes);
    }

    void readsTheOtherForms()
    {
        const QByteArray bytes = R"([
            {"id": "a1b2c3d4-0000-4000-8000-00000000000f", "title": "t", "createdAt": "2025-03-01T10:30:00+03:00",
             "completedAt": null, "completedSessionID": null, "sourceCardID": "c1b2c3d4-0000-4000-8000-00000000000f",
             "priority": 3},
            {"id": "B1B2C3D4-0000-4000-8000-00000000000F", "title": "", "createdAt": "2025-03-01T07:30:00Z"}
        ])";
        const std::optional<QList<StudyTask>> tasks = decodeStudyTasks(bytes);
        QVERIFY(tasks);
        QCOMPARE(tasks->size(), 2);
        QCOMPARE(tasks->at(0).createdAt, QDateTime(QDate(2025, 3, 1), QTime(7, 30, 0), Qt::UTC));
        QCOMPARE(tasks->at(0).completedAt, std::nullopt);
        QCOMPARE(tasks->at(0).completedSessionID, std::nullopt);
        QCOMPARE(tasks->at(0).sourceCardIDText(), QStringLiteral("C1B2C3D4-0000-4000-8000-00000000000F"));
        QCOMPARE(tasks->at(1).title, QString());
    }

    void oneBadTaskFailsTheList()
    {
        const QByteArray good = R"({"id":"A1B2C3D4-0000-4000-8000-00000000000F","title":"t","createdAt":"2025-03-01T07:30:00Z"})";
        QVERIFY(decodeStudyTasks("[" + good + "," + good + "]"));
        QByteArray withoutTitle = good;
        withoutTitle.replace("\"title\":\"t\",", "");
        QVERIFY(!decodeStudyTasks("[" + good + "," + withoutTitle + "]"));
        QByteArray badLink = good;
        badLink.replace("}", ",\"sourceCardID\":\"{C1B2C3D4-0000-4000-8000-00000000000F}\"}");
        QVERIFY(!decodeStudyTasks("[" + badLink + "]"));
    }

    void completedTasksInListOrder()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<StudyTask> tasks{task("a", now), task("b", now), task("c", now), task("d", now)};
        tasks[1].completedAt = now;
        tasks[3].completedAt = now.addSecs(-60);
        QCOMPARE(completedStudyTasks(tasks), (QList<StudyTask>{tasks[1], tasks[3]}));
        QVERIFY(completedStudyTasks({task("open", now)}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(StudyTaskTest)
#include "tst_study_task.moc"
