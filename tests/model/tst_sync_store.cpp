// The synced records' merge rules, the hybrid logical clock and the journal on real files.
#include "sync_store.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace studymoat::sync;

namespace {

// The two ids differ in their first character, and deviceA sorts before deviceB as text. That
// order decides between stamps with equal wall time and counter, so swapping the ids would turn
// the tie-break row in the merge table around.
const QString deviceA = QStringLiteral("aaaaaaaa-0000-0000-0000-000000000001");
const QString deviceB = QStringLiteral("bbbbbbbb-0000-0000-0000-000000000002");

// Gives the text form that changes carry: the wall time padded to 13 digits, the counter to 6,
// then the device. stamp(1'000) becomes 0000000001000-000000- followed by deviceA. The padding is
// what lets plain string comparison follow the numeric order.
QString stamp(qint64 wall, qint64 counter = 0, const QString &device = deviceA)
{
    return Stamp{wall, counter, device}.text();
}

// The braces fill Change by position, so the arguments must keep the order of its members. Several
// of them are strings, and two swapped ones would still compile.
Change change(const QString &kind, const QString &id, const QString &field, const QJsonValue &value, const QString &hlc)
{
    return {kind, id, field, value, hlc};
}

} // namespace

class SyncStoreTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row merges two changes into the same field of the same record. It names the value that
    // must remain and whether the second change had any effect.
    void mergeRules_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("first");
        QTest::addColumn<QString>("firstStamp");
        QTest::addColumn<QJsonValue>("second");
        QTest::addColumn<QString>("secondStamp");
        QTest::addColumn<QJsonValue>("kept");
        QTest::addColumn<bool>("secondChanges");

        // One millisecond separates the first two stamps. The third repeats the wall time and
        // counter of the older one, which leaves the device id as the sole difference.
        const QString older = stamp(1'700'000'000'000);
        const QString newer = stamp(1'700'000'000'001);
        const QString newerOtherDevice = stamp(1'700'000'000'000, 0, deviceB);
        QTest::newRow("field, newer wins") << "card" << "prompt" << QJsonValue("a") << older << QJsonValue("b") << newer
                                           << QJsonValue("b") << true;
        QTest::newRow("field, older loses") << "card" << "prompt" << QJsonValue("a") << newer << QJsonValue("b") << older
                                            << QJsonValue("a") << false;
        QTest::newRow("field, same wall: device breaks the tie") << "plan" << "title" << QJsonValue("a") << older
                                                                 << QJsonValue("b") << newerOtherDevice << QJsonValue("b") << true;
        // An equal stamp must count as no change, so a change delivered twice is harmless the
        // second time.
        QTest::newRow("field, the same change again") << "plan" << "title" << QJsonValue("a") << older << QJsonValue("a")
                                                      << older << QJsonValue("a") << false;
        // The field of a counter is a device id and its value is that device's own running total.
        // The merge takes the larger number, here 40 out of 40 and 25.
        QTest::newRow("counter keeps the larger share") << "counter" << deviceA << QJsonValue(40) << newer << QJsonValue(25)
                                                        << newer << QJsonValue(40) << false;
        // 41 replaces 40 although its stamp is the older one: for counters the size decides and
        // the stamp does not.
        QTest::newRow("counter grows, whatever the stamp") << "counter" << deviceA << QJsonValue(40) << newer
                                                           << QJsonValue(41) << older << QJsonValue(41) << true;
        // Both stamps are equal and the values differ, so what is already stored has to stay.
        QTest::newRow("mark keeps its first value") << "mark" << "entry" << QJsonValue("first") << newer
                                                    << QJsonValue("second") << newer << QJsonValue("first") << false;
    }
    void mergeRules()
    {
        QFETCH(QString, kind);
        QFETCH(QString, field);
        QFETCH(QJsonValue, first);
        QFETCH(QString, firstStamp);
        QFETCH(QJsonValue, second);
        QFETCH(QString, secondStamp);
        QFETCH(QJsonValue, kept);
        QFETCH(bool, secondChanges);
        RecordSet records;
        // The set is still empty here, so the first change of any kind must be reported as a
        // change.
        QVERIFY(records.merge(change(kind, QStringLiteral("r1"), field, first, firstStamp)));
        const Change next = change(kind, QStringLiteral("r1"), field, second, secondStamp);
        // Asked before the merge, because afterwards the change would already be in the set. The
        // forecast and the result of merge() must agree.
        QCOMPARE(records.wouldChange(next), secondChanges);
        QCOMPARE(records.merge(next), secondChanges);
        QCOMPARE(records.find(kind, u"r1")->value(field).value, kept);
    }

    void countersAddUpOverDevices()
    {
        RecordSet records;
        records.merge(change("counter", "xp", deviceA, 30, stamp(1)));
        records.merge(change("counter", "xp", deviceB, 12, stamp(2, 0, deviceB)));
        // A replayed push of an older total counts nothing twice.
        records.merge(change("counter", "xp", deviceB, 7, stamp(3, 0, deviceB)));
        // The total is the sum of the largest value seen from each device: 30 from deviceA plus 12
        // from deviceB. The later 7 is below 12 and is ignored despite its newer stamp. A counter
        // nobody has written reads as 0.
        QCOMPARE(records.counterTotal(u"xp"), 42);
        QCOMPARE(records.counterShare(u"xp", deviceB), 12);
        QCOMPARE(records.counterTotal(u"missing"), 0);
    }

    // A deletion is an ordinary field with a stamp of its own, weighed against the stamps of the
    // other fields. Here the prompt is written at 100 and the deletion comes at 200, so an edit at
    // 150 leaves the card deleted while one at 300 revives it.
    void tombstones()
    {
        RecordSet records;
        const QString card = QStringLiteral("C1");
        records.merge(change("card", card, "prompt", "2+2", stamp(100)));
        records.merge(change("counter", "card:C1:right", deviceA, 3, stamp(100)));
        records.merge(change("mark", "review:C1:0123456789abcdef", "entry", QJsonObject(), stamp(100)));
        // C12 begins with C1, so this record shows whether the clean-up matches the whole card id
        // between the colons or just the first letters.
        records.merge(change("mark", "review:C12:0123456789abcdef", "entry", QJsonObject(), stamp(100)));
        QVERIFY(!RecordSet::isDeleted(*records.find(u"card", card)));

        records.merge(change("card", card, QString(deletedField), true, stamp(200, 0, deviceB)));
        QVERIFY(RecordSet::isDeleted(*records.find(u"card", card)));
        // An edit made after the deletion brings the card back; one made before does not.
        Change before = change("card", card, "prompt", "3+3", stamp(150));
        records.merge(before);
        QVERIFY(RecordSet::isDeleted(*records.find(u"card", card)));
        // The revival is tried on a copy, so the original set still holds the tombstone for the
        // forgetting below.
        RecordSet revived = records;
        revived.merge(change("card", card, "prompt", "4+4", stamp(300)));
        QVERIFY(!RecordSet::isDeleted(*revived.find(u"card", card)));

        // Forgotten after 90 days with its counters and answers, and nothing of another card.
        records.dropTombstonesBefore(200);
        // The limit is exclusive: a deletion stamped 200 outlives a limit of 200 and goes with
        // 201.
        QVERIFY(records.find(u"card", card));
        records.dropTombstonesBefore(201);
        QVERIFY(!records.find(u"card", card));
        QVERIFY(!records.find(u"counter", u"card:C1:right"));
        QVERIFY(!records.find(u"mark", u"review:C1:0123456789abcdef"));
        QVERIFY(records.find(u"mark", u"review:C12:0123456789abcdef"));
    }

    // Every list member has a field of its own, and taking it out writes present as false instead
    // of erasing the field. The removal thus keeps a stamp that can be compared with an addition
    // from another device.
    void listMembersMergeAsSets()
    {
        // A removal wins only over an older addition.
        const auto member = [](bool present) {
            return QJsonObject{{QStringLiteral("item"), QStringLiteral("steam")}, {QStringLiteral("present"), present}};
        };
        RecordSet removedLater;
        removedLater.merge(change("settings", "blockedApps", "m:0011223344556677", member(true), stamp(10)));
        removedLater.merge(change("settings", "blockedApps", "m:0011223344556677", member(false), stamp(20, 0, deviceB)));
        QCOMPARE(removedLater.find(u"settings", u"blockedApps")->value("m:0011223344556677").value, QJsonValue(member(false)));
        // The removal arrives last but is stamped 20 against 30, so the addition stays. The order
        // of arrival has no say.
        RecordSet addedLater;
        addedLater.merge(change("settings", "blockedApps", "m:0011223344556677", member(true), stamp(30)));
        addedLater.merge(change("settings", "blockedApps", "m:0011223344556677", member(false), stamp(20, 0, deviceB)));
        QCOMPARE(addedLater.find(u"settings", u"blockedApps")->value("m:0011223344556677").value, QJsonValue(member(true)));
    }

    void clock()
    {
        HybridClock clock(deviceA);
        const QString first = clock.stamp(1'000);
        const QString second = clock.stamp(1'000);
        const QString third = clock.stamp(999); // the wall clock went back
        QVERIFY(first < second && second < third);
        // The clock never steps back: a reading of 999 keeps the wall part at 1'000 and raises the
        // counter instead. The three stamps therefore carry the counters 0, 1 and 2.
        QCOMPARE(Stamp::parse(third)->wall, 1'000);
        QCOMPARE(Stamp::parse(third)->counter, 2);
        QCOMPARE(first, QStringLiteral("0000000001000-000000-") + deviceA);

        // Another device's later stamp is followed; one ten years ahead of the clock is not.
        clock.observe(stamp(5'000, 7, deviceB), 1'000);
        // The local reading is still 1'000, so 5'000 can come only from the observed stamp.
        QCOMPARE(Stamp::parse(clock.stamp(1'000))->wall, 5'000);
        const qint64 now = 1'800'000'000'000;
        HybridClock corrected(deviceA);
        // Ten years are 315'360'000'000 milliseconds, too many for an int; the LL suffix makes the
        // whole product 64 bits wide.
        corrected.observe(stamp(now + 10LL * 365 * 86'400'000, 0, deviceB), now);
        QCOMPARE(Stamp::parse(corrected.stamp(now))->wall, now);
        // After the server said the stamps ran ahead, they follow the corrected clock.
        HybridClock ahead(deviceA);
        ahead.stamp(now + 10LL * 365 * 86'400'000);
        // Without the rewind the clock would hold on to the wall time ten years ahead, since a
        // lower reading alone does not pull it back.
        ahead.rewind(now);
        QCOMPARE(Stamp::parse(ahead.stamp(now))->wall, now);
    }

    // Each refused row spoils one part and leaves the others valid, so a failing row points at the
    // rule that broke.
    void wellFormed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("hlc");
        QTest::addColumn<bool>("expected");
        const QString good = stamp(1);
        QTest::newRow("card") << "card" << "C-1" << "prompt" << QJsonValue("x") << good << true;
        QTest::newRow("unknown kind") << "note" << "C-1" << "prompt" << QJsonValue("x") << good << false;
        QTest::newRow("slash in id") << "card" << "C/1" << "prompt" << QJsonValue("x") << good << false;
        QTest::newRow("id too long") << "card" << QString(129, u'a') << "prompt" << QJsonValue("x") << good << false;
        QTest::newRow("counter text") << "counter" << "xp" << deviceA << QJsonValue("5") << good << false;
        QTest::newRow("counter negative") << "counter" << "xp" << deviceA << QJsonValue(-1) << good << false;
        QTest::newRow("counter fraction") << "counter" << "xp" << deviceA << QJsonValue(1.5) << good << false;
        // 2 to the power of 54 is a whole number that a double holds exactly, so it is refused for
        // its size. Above 2 to the power of 53 a double can no longer tell all neighbouring
        // integers apart.
        QTest::newRow("counter too large") << "counter" << "xp" << deviceA << QJsonValue(double(1LL << 54)) << good << false;
        // The wall time and counter lack their zero padding, which would break the ordering of
        // stamps as text.
        QTest::newRow("short stamp") << "card" << "C-1" << "prompt" << QJsonValue("x") << "1-2-abcdefgh" << false;
        QTest::newRow("stamp with short device") << "card" << "C-1" << "prompt" << QJsonValue("x")
                                                 << "0000000000001-000000-abc" << false;
    }
    void wellFormed()
    {
        QFETCH(QString, kind);
        QFETCH(QString, id);
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        QFETCH(QString, hlc);
        QFETCH(bool, expected);
        QCOMPARE(isWellFormed({kind, id, field, value, hlc}), expected);
        // Writing to JSON does no checking, and reading back must come to the same verdict as
        // isWellFormed().
        QCOMPARE(changeFromJson(changeToJson({kind, id, field, value, hlc})).has_value(), expected);
    }

    // A kill cuts the journal's last line short: the whole lines before it are kept, the fragment
    // goes, and no change is taken twice.
    void truncatedJournal()
    {
        QTemporaryDir folder;
        {
            // The inner block destroys the journal before its file is cut, so the second one below
            // knows just what is on disk. An empty result from these calls means success.
            SyncJournal journal(folder.path());
            QVERIFY(journal.load().isEmpty());
            QVERIFY(journal.reset(QStringLiteral("a@example.org")).isEmpty());
            for (int i = 0; i < 3; ++i)
                QVERIFY(journal.appendLocal({change("card", QStringLiteral("C%1").arg(i), "prompt", "p", stamp(10 + i))}).isEmpty());
        }
        const QString path = QDir(folder.path()).filePath(QStringLiteral("sync-journal-1.log"));
        QVERIFY(QFile::exists(path));
        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadWrite));
        const QByteArray bytes = log.readAll();
        QCOMPARE(bytes.count('\n'), 3);
        // Ten bytes take the last newline and the end of the line for C2, which leaves C0 and C1
        // whole.
        QVERIFY(log.resize(bytes.size() - 10));
        log.close();

        SyncJournal journal(folder.path());
        QVERIFY(journal.load().isEmpty());
        QCOMPARE(journal.account(), QStringLiteral("a@example.org"));
        QCOMPARE(journal.unsent().size(), 2);
        QVERIFY(journal.records().find(u"card", u"C1"));
        QVERIFY(!journal.records().find(u"card", u"C2"));
        // The next line starts on a line of its own.
        QVERIFY(journal.appendLocal({change("card", "C9", "prompt", "p", stamp(20))}).isEmpty());
        SyncJournal again(folder.path());
        QVERIFY(again.load().isEmpty());
        // C0, C1 and C9. Had the fragment stayed in the file, the line for C9 would have been
        // glued to it and lost with it.
        QCOMPARE(again.unsent().size(), 3);
        QCOMPARE(again.unsent().last().change.id, QStringLiteral("C9"));
        // C1 was numbered before the cut and C9 after the reload, so numbering has to continue
        // from what was read.
        QVERIFY(again.unsent().at(1).number < again.unsent().at(2).number);
    }

    // A batch begun before a kill goes out again as it was, under its id; once acknowledged it
    // is gone for good, across checkpoints too.
    void batchesAcrossRestarts()
    {
        QTemporaryDir folder;
        QString batchId;
        {
            SyncJournal journal(folder.path());
            QVERIFY(journal.reset(QStringLiteral("a@example.org")).isEmpty());
            QVERIFY(journal.appendLocal({change("counter", "xp", deviceA, 5, stamp(1)), change("plan", "T1", "title", "read", stamp(2))}).isEmpty());
            // The limit of 1 puts the counter in the batch and leaves T1 waiting. T2 is appended
            // while the batch is out and must not slip into it.
            QVERIFY(journal.beginBatch(1).isEmpty());
            batchId = journal.batch()->id;
            QVERIFY(journal.appendLocal({change("plan", "T2", "title", "write", stamp(3))}).isEmpty());
        }
        SyncJournal journal(folder.path());
        QVERIFY(journal.load().isEmpty());
        QCOMPARE(journal.batch()->id, batchId);
        QCOMPARE(journal.batchChanges().size(), 1);
        QCOMPARE(journal.batchChanges().first().id, QStringLiteral("xp"));
        QVERIFY(journal.acknowledge(batchId).isEmpty());
        QVERIFY(journal.appendRemote({change("card", "R1", "prompt", "from b", stamp(4, 0, deviceB))}, QStringLiteral("17")).isEmpty());
        QVERIFY(journal.writebackPending());
        QVERIFY(journal.checkpoint(0).isEmpty());

        SyncJournal later(folder.path());
        QVERIFY(later.load().isEmpty());
        QVERIFY(!later.batch());
        // The acknowledged counter change is gone, while T1 and T2 still wait to be sent. The
        // change from deviceB was not made here and does not count as unsent.
        QCOMPARE(later.unsent().size(), 2);
        QCOMPARE(later.cursor(), QStringLiteral("17"));
        QVERIFY(later.writebackPending());
        // Acknowledging removes a change from the queue but not from the records, so the total
        // stays 5.
        QCOMPARE(later.records().counterTotal(u"xp"), 5);
        QVERIFY(later.markWrittenBack().isEmpty());
        // Read from disk once more, because the cleared flag has to survive a restart as well.
        SyncJournal last(folder.path());
        QVERIFY(last.load().isEmpty());
        QVERIFY(!last.writebackPending());
        QCOMPARE(last.device(), journal.device());
        QCOMPARE(QDir(folder.path()).entryList({QStringLiteral("sync-journal-*.log")}, QDir::Files).size(), 1);
    }
};

QTEST_GUILESS_MAIN(SyncStoreTest)
#include "tst_sync_store.moc"
