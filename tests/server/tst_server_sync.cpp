// Synced study records through the real server on loopback: push, pull and account removal, with
// the merge rules, the limits and the refusals the apps rely on.

#include "server_fixture.h"

#include <QJsonArray>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A device id of 16 characters. The other one is just as long, so their stamps have the same
// length too.
const QString deviceA = u"device-aaaa-0001"_s;
const QString deviceB = u"device-bbbb-0002"_s;

// A clock stamp `offsetMs` from the fixture's time.
QString stamp(const ServerFixture &f, qint64 offsetMs, int counter = 0, const QString &device = deviceA)
{
    // Thirteen digits of milliseconds, six of counter, then the device, as in
    // 1773480600000-000000-device-aaaa-0001. The zero padding gives both numbers a fixed width, so
    // comparing two stamps as text puts them in order of time, then counter, then device.
    return u"%1-%2-%3"_s.arg(f.now.toMSecsSinceEpoch() + offsetMs, 13, 10, QLatin1Char('0')).arg(counter, 6, 10, QLatin1Char('0')).arg(device);
}

// Builds one change in the form the server expects. Tests for malformed changes start from this
// and then overwrite or remove a key.
QJsonObject change(const QString &kind, const QString &id, const QString &field, const QJsonValue &value, const QString &hlc)
{
    return {{u"kind"_s, kind}, {u"id"_s, id}, {u"field"_s, field}, {u"value"_s, value}, {u"hlc"_s, hlc}};
}

// Shared by all tests in the program, so no two calls of newBatch() give the same id. An id
// repeated for one account would be answered from memory and its changes would not be applied.
int batches = 0;
QString newBatch()
{
    // The first call gives batch-000001-0000000000, 23 characters. The zeros at the end are there
    // for length, as short ids such as b1 are refused.
    return u"batch-%1-0000000000"_s.arg(++batches, 6, 10, QLatin1Char('0'));
}

// The device names the sender of the whole push. It need not match the device inside each stamp,
// and several tests send stamps of deviceB in a push from deviceA.
QByteArray pushBody(const QJsonArray &changes, const QString &batch, const QString &device = deviceA)
{
    return QJsonDocument(QJsonObject{{u"device"_s, device}, {u"batch"_s, batch}, {u"changes"_s, changes}}).toJson(QJsonDocument::Compact);
}

// Sends the bytes as they are, so a test can push something that is not valid JSON. An empty
// session leaves the authorization out.
HttpReply pushRaw(ServerFixture &f, const QString &session, const QByteArray &body)
{
    return f.send("POST", f.url(u"/api/sync/push"_s), body, session.isEmpty() ? QByteArray() : "Bearer " + session.toUtf8());
}

// A default argument is evaluated anew at each call, so every push that names no batch gets a
// fresh id. Tests of repeated pushes pass the id themselves.
HttpReply push(ServerFixture &f, const QString &session, const QJsonArray &changes, const QString &batch = newBatch())
{
    return pushRaw(f, session, pushBody(changes, batch));
}

// The query is appended as it stands and has to bring its own question mark.
HttpReply pull(ServerFixture &f, const QString &session, const QString &query = {})
{
    return f.send("GET", f.url(u"/api/sync/pull"_s + query), {}, session.isEmpty() ? QByteArray() : "Bearer " + session.toUtf8());
}

// The account's stored records as "kind/id/field" → value, read in pages of at most 5000.
QMap<QString, QJsonValue> everything(ServerFixture &f, const QString &session)
{
    // Sorted by key, which is why tests can compare keys() with a list written in alphabetical
    // order.
    QMap<QString, QJsonValue> records;
    QString cursor = u"0"_s;
    // The bound ends the loop even if the server kept saying that there is more.
    for (int page = 0; page < 100; ++page) {
        const HttpReply reply = pull(f, session, u"?since="_s + cursor);
        // A failed pull gives an empty map and a warning in the test output, so the comparison in
        // the calling test fails and the log says why.
        if (reply.status != 200) {
            qWarning("pull: %d %s", reply.status, reply.body.constData());
            return {};
        }
        const QJsonObject body = reply.json();
        for (const QJsonValue &row : body.value(u"changes"_s).toArray()) {
            const QJsonObject object = row.toObject();
            records.insert(object.value(u"kind"_s).toString() + u'/' + object.value(u"id"_s).toString() + u'/'
                               + object.value(u"field"_s).toString(),
                           object.value(u"value"_s));
        }
        // The cursor of one page is where the next one starts. It is passed on as the text the
        // server sent.
        cursor = body.value(u"cursor"_s).toString();
        if (!body.value(u"more"_s).toBool())
            break;
    }
    return records;
}

QString errorOf(const HttpReply &reply)
{
    return reply.json().value(u"error"_s).toString();
}

} // namespace

class TestServerSync : public QObject
{
    Q_OBJECT

private slots:
    // The database is started once for the class. Some tests count rows over whole tables, so they
    // depend on a new fixture not seeing the records of an earlier one.
    void initTestCase() { TestDatabase::start(); }
    void cleanupTestCase() { TestDatabase::stop(); }
    void accountsAreIsolated();
    void mergeRules();
    void changesRejectedOneByOne_data();
    void changesRejectedOneByOne();
    void wholePushRefused_data();
    void wholePushRefused();
    void sameBatchAppliesOnce();
    void pullPagesAndCursors();
    void accountFull();
    void removingTheAccount();
    void withoutSession();
    void tombstonesAndBatchesExpire();
};

void TestServerSync::accountsAreIsolated()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString a = f.signIn(u"anna@example.com"_s);
    const QString b = f.signIn(u"boris@example.com"_s);
    QVERIFY(!a.isEmpty() && !b.isEmpty());

    // In a counter the field is the device that counts, so each device has a total of its own
    // under the same id.
    HttpReply reply = push(f, a, {change(u"card"_s, u"c1"_s, u"front"_s, u"Anna's question"_s, stamp(f, 0)),
                                  change(u"counter"_s, u"xp"_s, deviceA, 120, stamp(f, 0, 1))});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value(u"applied"_s).toInt(), 2);

    // B sees nothing of A, and its cursor is its own.
    reply = pull(f, b);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json(), QJsonDocument::fromJson(R"({"changes":[],"cursor":"0","more":false})").object());
    // Two is where A's cursor stands after its two changes. B has no changes yet, so for B that
    // cursor lies in the future.
    QCOMPARE(pull(f, b, u"?since=2"_s).status, 409);

    // B writing the same record makes B's own, even with an older clock; A's stays as it was.
    reply = push(f, b, {change(u"card"_s, u"c1"_s, u"front"_s, u"Boris's question"_s, stamp(f, -5000)),
                        change(u"counter"_s, u"xp"_s, deviceA, 7, stamp(f, -5000))});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value(u"applied"_s).toInt(), 2);
    // B's numbering starts at 1 like A's. A sequence shared by both accounts would have given 4
    // here.
    QCOMPARE(reply.json().value(u"cursor"_s).toString(), u"2"_s);
    const QMap<QString, QJsonValue> ofA = everything(f, a);
    const QMap<QString, QJsonValue> ofB = everything(f, b);
    QCOMPARE(ofA.value(u"card/c1/front"_s).toString(), u"Anna's question"_s);
    QCOMPARE(ofA.value(u"counter/xp/"_s + deviceA).toInt(), 120);
    QCOMPARE(ofB.value(u"card/c1/front"_s).toString(), u"Boris's question"_s);
    QCOMPARE(ofB.value(u"counter/xp/"_s + deviceA).toInt(), 7);
    // Each account has its two records and nothing of the other's.
    QCOMPARE(ofA.size(), 2);
    QCOMPARE(ofB.size(), 2);
}

void TestServerSync::mergeRules()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString session = f.signIn(u"merge@example.com"_s);
    QVERIFY(!session.isEmpty());

    // A member of a list setting is a field of its own, written as m: and 16 hex digits. The
    // item's text travels in the value, next to whether it is present.
    const QString member = u"m:00112233aabbccdd"_s;
    const QJsonObject review{{u"grade"_s, 3}, {u"at"_s, 1773480600}};
    // The starting state: six changes to six different records, so all of them apply and the
    // cursor comes to 6.
    HttpReply reply = push(f, session,
                           {change(u"card"_s, u"c1"_s, u"front"_s, u"v1"_s, stamp(f, 0)),
                            change(u"card"_s, u"c1"_s, u"back"_s, u"answer"_s, stamp(f, 0)),
                            change(u"counter"_s, u"xp"_s, deviceA, 100, stamp(f, 0)),
                            change(u"counter"_s, u"xp"_s, deviceB, 40, stamp(f, 0, 0, deviceB)),
                            change(u"mark"_s, u"review:c1:e1"_s, u"entry"_s, review, stamp(f, 0)),
                            change(u"settings"_s, u"blockedSites"_s, member,
                                   QJsonObject{{u"item"_s, u"example.org"_s}, {u"present"_s, true}}, stamp(f, 0))});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value(u"applied"_s).toInt(), 6);

    // Per field: a newer clock wins, an older one loses; the fields do not touch each other.
    // Counters keep the greatest total per device; a mark keeps its first writer; a list member's
    // removal wins over an older addition only.
    reply = push(f, session,
                 {change(u"card"_s, u"c1"_s, u"front"_s, u"v2"_s, stamp(f, 1000)),
                  change(u"card"_s, u"c1"_s, u"back"_s, u"stale"_s, stamp(f, -1000)),
                  change(u"counter"_s, u"xp"_s, deviceA, 90, stamp(f, 2000)),
                  change(u"counter"_s, u"xp"_s, deviceB, 55, stamp(f, 0, 1, deviceB)),
                  change(u"mark"_s, u"review:c1:e1"_s, u"entry"_s, QJsonObject{{u"grade"_s, 1}}, stamp(f, 5000)),
                  change(u"settings"_s, u"blockedSites"_s, member, QJsonObject{{u"item"_s, u"example.org"_s}, {u"present"_s, false}},
                         stamp(f, -1))});
    QCOMPARE(reply.status, 200);
    // The two are front, with its newer clock, and deviceB's counter, which grows from 40 to 55.
    // The older back loses, 90 is below 100 despite its newer clock, the mark already has a
    // writer, and the removal is one millisecond older than the addition.
    QCOMPARE(reply.json().value(u"applied"_s).toInt(), 2);
    // A change that loses the merge is not an error, so the sender is not told to correct
    // anything.
    QCOMPARE(reply.json().value(u"rejected"_s).toArray(), QJsonArray());
    // The same clock again (a replay) changes nothing either.
    reply = push(f, session,
                 {change(u"card"_s, u"c1"_s, u"front"_s, u"v2 replayed"_s, stamp(f, 1000)),
                  change(u"counter"_s, u"xp"_s, deviceA, 100, stamp(f, 3000)),
                  change(u"settings"_s, u"blockedSites"_s, member, QJsonObject{{u"item"_s, u"example.org"_s}, {u"present"_s, false}},
                         stamp(f, 10))});
    QCOMPARE(reply.status, 200);
    // Only the removal applies, now 10 ms newer than the addition. An equal clock does not win for
    // the text, and an equal total does not win for the counter.
    QCOMPARE(reply.json().value(u"applied"_s).toInt(), 1);
    // Six, two and one applied changes make 9. Changes that lost took no number.
    QCOMPARE(reply.json().value(u"cursor"_s).toString(), u"9"_s);

    const QMap<QString, QJsonValue> stored = everything(f, session);
    QCOMPARE(stored.value(u"card/c1/front"_s).toString(), u"v2"_s);
    QCOMPARE(stored.value(u"card/c1/back"_s).toString(), u"answer"_s);
    QCOMPARE(stored.value(u"counter/xp/"_s + deviceA).toInt(), 100);
    QCOMPARE(stored.value(u"counter/xp/"_s + deviceB).toInt(), 55);
    QCOMPARE(stored.value(u"mark/review:c1:e1/entry"_s).toObject(), review);
    QCOMPARE(stored.value(u"settings/blockedSites/"_s + member).toObject().value(u"present"_s).toBool(), false);
    // The removed list member still counts as a record, kept with present set to false so that
    // other devices learn of the removal.
    QCOMPARE(stored.size(), 6);

    // One field twice in a batch: each against the one before it. Values come back as they went,
    // whatever they hold.
    const QString awkward = u"\"quoted\" back\\slash {braces}, [1,2] \u043f\u0440\u0438\u0432\u0435\u0442 \U0001F600\nline\ttab \u0001"_s;
    const QJsonObject nested{{u"text"_s, awkward}, {u"list"_s, QJsonArray{awkward, 1.5, QJsonValue::Null, false}}};
    reply = push(f, session,
                 {change(u"card"_s, u"c2"_s, u"front"_s, u"draft"_s, stamp(f, 0)), change(u"card"_s, u"c2"_s, u"front"_s, awkward, stamp(f, 1)),
                  change(u"card"_s, u"c2"_s, u"back"_s, nested, stamp(f, 1)), change(u"card"_s, u"c2"_s, u"back"_s, u"older"_s, stamp(f, 0)),
                  change(u"counter"_s, u"seconds:2026-03-14"_s, deviceA, 60, stamp(f, 0)),
                  change(u"counter"_s, u"seconds:2026-03-14"_s, deviceA, 30, stamp(f, 1))});
    // Applied are the draft, the text that replaces it, the nested value and the 60. The older
    // back and the smaller total of 30 lose to what came before them in the same push, so the
    // cursor goes from 9 to 13.
    QCOMPARE(reply.json().value(u"applied"_s).toInt(), 4);
    QCOMPARE(reply.json().value(u"cursor"_s).toString(), u"13"_s);
    const QMap<QString, QJsonValue> second = everything(f, session);
    QCOMPARE(second.value(u"card/c2/front"_s).toString(), awkward);
    QCOMPARE(second.value(u"card/c2/back"_s).toObject(), nested);
    QCOMPARE(second.value(u"counter/seconds:2026-03-14/"_s + deviceA).toInt(), 60);

    // A deletion is a field like the others: newer than the card's fields, it comes back with them.
    reply = push(f, session, {change(u"card"_s, u"c1"_s, u"_deleted"_s, true, stamp(f, 4000))});
    QCOMPARE(reply.json().value(u"applied"_s).toInt(), 1);
    QCOMPARE(everything(f, session).value(u"card/c1/_deleted"_s), QJsonValue(true));
}

void TestServerSync::changesRejectedOneByOne_data()
{
    QTest::addColumn<QJsonValue>("bad");
    QTest::addColumn<QString>("error");

    const ServerFixture clock; // only its time
    // The test that uses these rows makes a fixture of its own, so the stamps depend on both
    // fixtures starting at about the same time.
    const QString now = stamp(clock, 0);
    QTest::newRow("unknown kind") << QJsonValue(change(u"streak"_s, u"s"_s, u"value"_s, 3, now)) << u"unknown_kind"_s;
    // A bare text has no kind to read, so it is reported like a kind the server does not know.
    QTest::newRow("not an object") << QJsonValue(u"card"_s) << u"unknown_kind"_s;
    QTest::newRow("empty id") << QJsonValue(change(u"card"_s, u""_s, u"front"_s, 1, now)) << u"bad_id"_s;
    QTest::newRow("id with a slash") << QJsonValue(change(u"card"_s, u"a/b"_s, u"front"_s, 1, now)) << u"bad_id"_s;
    QTest::newRow("id too long") << QJsonValue(change(u"card"_s, QString(129, u'x'), u"front"_s, 1, now)) << u"bad_id"_s;
    // The helper takes texts only, so a wrong type is put in afterwards, over the valid value.
    QJsonObject numericId = change(u"card"_s, u"c"_s, u"front"_s, 1, now);
    numericId.insert(u"id"_s, 17);
    QTest::newRow("id not a text") << QJsonValue(numericId) << u"bad_id"_s;
    QTest::newRow("field too long") << QJsonValue(change(u"card"_s, u"c"_s, QString(65, u'f'), 1, now)) << u"bad_field"_s;
    QTest::newRow("field with a space") << QJsonValue(change(u"plan"_s, u"p"_s, u"due date"_s, 1, now)) << u"bad_field"_s;
    // A counter's field must have the form of a device id, and three letters do not.
    QTest::newRow("counter field not a device") << QJsonValue(change(u"counter"_s, u"xp"_s, u"dev"_s, 1, now)) << u"bad_field"_s;
    QTest::newRow("settings field") << QJsonValue(change(u"settings"_s, u"language"_s, u"colour"_s, 1, now)) << u"bad_field"_s;
    QTest::newRow("counter as text") << QJsonValue(change(u"counter"_s, u"xp"_s, deviceA, u"12"_s, now)) << u"bad_value"_s;
    QTest::newRow("counter negative") << QJsonValue(change(u"counter"_s, u"xp"_s, deviceA, -1, now)) << u"bad_value"_s;
    QTest::newRow("counter fraction") << QJsonValue(change(u"counter"_s, u"xp"_s, deviceA, 1.5, now)) << u"bad_value"_s;
    // Above 2^53, about 9.007e15, a double no longer holds every whole number, so a total of that
    // size could not be carried exactly.
    QTest::newRow("counter past 2^53") << QJsonValue(change(u"counter"_s, u"xp"_s, deviceA, 1.8e16, now)) << u"bad_value"_s;
    QTest::newRow("mark as number") << QJsonValue(change(u"mark"_s, u"review:c:e"_s, u"entry"_s, 4, now)) << u"bad_value"_s;
    QTest::newRow("deletion not true") << QJsonValue(change(u"card"_s, u"c"_s, u"_deleted"_s, u"yes"_s, now)) << u"bad_value"_s;
    QTest::newRow("list member without item") << QJsonValue(change(u"settings"_s, u"sites"_s, u"m:0011223344556677"_s,
                                                                   QJsonObject{{u"present"_s, true}}, now))
                                              << u"bad_value"_s;
    // The text has 16,384 characters, and its two quotes as JSON make it 16,386 bytes, just over
    // the limit.
    QTest::newRow("value over 16 KiB") << QJsonValue(change(u"card"_s, u"c"_s, u"front"_s, QString(16 * 1024, u'x'), now))
                                       << u"bad_value"_s;
    // Here the key itself is missing, which is not the same as a value of null.
    QJsonObject noValue = change(u"card"_s, u"c"_s, u"front"_s, 1, now);
    noValue.remove(u"value"_s);
    QTest::newRow("no value") << QJsonValue(noValue) << u"bad_value"_s;
    // The first 20 characters are 13 digits, a hyphen and 6 digits, so the separator and the
    // device after them are cut off.
    QTest::newRow("clock without device") << QJsonValue(change(u"card"_s, u"c"_s, u"front"_s, 1, now.left(20))) << u"bad_hlc"_s;
    // Ten digits of seconds where thirteen of milliseconds are needed. Without this check such a
    // stamp would be read as a time in early 1970 and lose every merge.
    QTest::newRow("clock in seconds") << QJsonValue(change(u"card"_s, u"c"_s, u"front"_s, 1, u"1773480600-000000-"_s + deviceA))
                                      << u"bad_hlc"_s;
    QJsonObject numericClock = change(u"card"_s, u"c"_s, u"front"_s, 1, now);
    numericClock.insert(u"hlc"_s, 1773480600000.0);
    QTest::newRow("clock as number") << QJsonValue(numericClock) << u"bad_hlc"_s;
    QTest::newRow("clock 25 hours ahead") << QJsonValue(change(u"card"_s, u"c"_s, u"front"_s, 1, stamp(clock, 25 * 3600 * 1000LL)))
                                          << u"clock_ahead"_s;
    // The LL suffix matters: ten years are 315,360,000,000 ms, far more than 32 bits hold. The
    // product up to that factor still fits an int.
    QTest::newRow("clock ten years ahead") << QJsonValue(change(u"card"_s, u"c"_s, u"front"_s, 1, stamp(clock, 3650 * 86400 * 1000LL)))
                                           << u"clock_ahead"_s;
}

// Each row puts one bad change between two good ones, so the test shows that the server goes on
// after it and does not undo what came before it.
void TestServerSync::changesRejectedOneByOne()
{
    QFETCH(QJsonValue, bad);
    QFETCH(QString, error);

    ServerFixture f;
    QVERIFY(f.start());
    const QString session = f.signIn(u"checks@example.com"_s);
    QVERIFY(!session.isEmpty());
    // 23 hours ahead is still within what a clock may be off by.
    const HttpReply reply = push(f, session,
                                 {change(u"card"_s, u"c1"_s, u"front"_s, u"kept"_s, stamp(f, 0)), bad,
                                  change(u"counter"_s, u"xp"_s, deviceA, 5, stamp(f, 23 * 3600 * 1000LL))});
    QCOMPARE(reply.status, 200);
    const QJsonObject body = reply.json();
    // The index counts from zero within the pushed list, so the bad change in the middle is 1. The
    // sender can find it by that.
    QCOMPARE(body.value(u"rejected"_s).toArray(), QJsonArray({QJsonObject{{u"index"_s, 1}, {u"error"_s, error}}}));
    QCOMPARE(body.value(u"applied"_s).toInt(), 2);
    const QMap<QString, QJsonValue> stored = everything(f, session);
    // Both neighbours are stored and nothing of the bad change is.
    QCOMPARE(stored.keys(), QStringList({u"card/c1/front"_s, u"counter/xp/"_s + deviceA}));
}

void TestServerSync::wholePushRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    const ServerFixture clock;
    const QJsonObject one = change(u"card"_s, u"c1"_s, u"front"_s, u"x"_s, stamp(clock, 0));
    const QString batch = u"batch-refused-0000001"_s;
    QTest::newRow("not JSON") << QByteArray("changes=1") << 400 << u"bad_request"_s;
    // Correct but for the missing list. An absent list is a bad request and not an empty push.
    QTest::newRow("no changes") << QJsonDocument(QJsonObject{{u"device"_s, deviceA}, {u"batch"_s, batch}}).toJson() << 400
                                << u"bad_request"_s;
    QTest::newRow("changes not a list") << QJsonDocument(QJsonObject{{u"device"_s, deviceA}, {u"batch"_s, batch}, {u"changes"_s, one}})
                                               .toJson()
                                        << 400 << u"bad_request"_s;
    // The device and batch ids belong to the push as a whole, so a malformed one refuses
    // everything instead of a single change.
    QTest::newRow("short device id") << pushBody({one}, batch, u"dev"_s) << 400 << u"bad_request"_s;
    QTest::newRow("batch id with a dot") << pushBody({one}, u"batch.0000000000001"_s) << 400 << u"bad_request"_s;
    QTest::newRow("short batch id") << pushBody({one}, u"b1"_s) << 400 << u"bad_request"_s;

    // Counted before anything is looked at.
    QJsonArray over;
    // The loop runs to 5000 inclusive, which makes 5001. Each change would be valid by itself, so
    // only their number can be the reason.
    for (int i = 0; i <= 5000; ++i)
        over.append(change(u"counter"_s, u"xp"_s, deviceA, i, stamp(clock, i)));
    QTest::newRow("5001 changes") << pushBody(over, batch) << 413 << u"batch_too_large"_s;

    // 100,000 small changes, some 9 MB: refused from the request's headers, its body read and dropped.
    const QByteArray item = QJsonDocument(QJsonArray{one}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    // The body is put together by hand around one serialised change, whose array brackets were cut
    // off above. Building 100,000 JSON objects first would cost far more time and memory.
    QByteArray huge = R"({"device":")" + deviceA.toLatin1() + R"(","batch":")" + batch.toLatin1() + R"(","changes":[)";
    // Room for each item with its comma and for the two closing characters, so the buffer is not
    // copied again and again as it grows.
    huge.reserve(huge.size() + 100'000 * (item.size() + 1) + 2);
    for (int i = 0; i < 100'000; ++i)
        huge += (i ? "," : "") + item;
    huge += "]}";
    QTest::newRow("100000 changes") << huge << 413 << u"batch_too_large"_s;
    // Just past 4 MiB, which reaches the server's handler.
    QByteArray padded = pushBody({change(u"card"_s, u"c1"_s, u"front"_s, QString(4 * 1024 * 1024, u'x'), stamp(clock, 0))}, batch);
    // There is one change only, so the count is not what refuses it. Its value is also far over 16
    // KiB, yet the answer concerns the whole body and not that change.
    QTest::newRow("4 MiB and a little") << padded << 413 << u"batch_too_large"_s;
}

void TestServerSync::wholePushRefused()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);

    ServerFixture f;
    QVERIFY(f.start());
    const QString session = f.signIn(u"whole@example.com"_s);
    QVERIFY(!session.isEmpty());
    const HttpReply reply = pushRaw(f, session, body);
    QCOMPARE(reply.status, status);
    // On a mismatch the first 200 bytes of the reply are printed, since the error code alone would
    // say little.
    QVERIFY2(errorOf(reply) == error, reply.body.left(200).constData());
    QVERIFY(!reply.json().value(u"message"_s).toString().isEmpty());
    QCOMPARE(reply.contentType, "application/json");

    // Nothing of it was applied, and the connection limits are as they were: the account still syncs.
    QCOMPARE(pull(f, session).json(), QJsonDocument::fromJson(R"({"changes":[],"cursor":"0","more":false})").object());
    // Uses the session of the refused push, so the refusal did not cost the account its access
    // either.
    QCOMPARE(push(f, session, {change(u"card"_s, u"c2"_s, u"front"_s, u"y"_s, stamp(f, 0))}).status, 200);
}

void TestServerSync::sameBatchAppliesOnce()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString session = f.signIn(u"retry@example.com"_s);
    QVERIFY(!session.isEmpty());

    const QString batch = newBatch();
    // The last change has an unknown kind, so the remembered answer includes a rejection as well
    // as the two applied changes.
    const QJsonArray changes{change(u"counter"_s, u"seconds:2026-03-14"_s, deviceA, 600, stamp(f, 0)),
                             change(u"card"_s, u"c1"_s, u"front"_s, u"first"_s, stamp(f, 0)), change(u"nope"_s, u"x"_s, u"y"_s, 1, stamp(f, 0))};
    const HttpReply first = push(f, session, changes, batch);
    QCOMPARE(first.status, 200);
    QCOMPARE(first.json().value(u"applied"_s).toInt(), 2);

    // Another device changes the card meanwhile; the retry must not put the old text back.
    QCOMPARE(push(f, session, {change(u"card"_s, u"c1"_s, u"front"_s, u"second"_s, stamp(f, 10, 0, deviceB))}).status, 200);
    // A minute passes, so the retry is not answered as it was merely because it came in the same
    // instant.
    f.advance(60);
    const HttpReply again = push(f, session, changes, batch);
    QCOMPARE(again.status, 200);
    // Byte for byte the first answer, with the counts and the cursor of that time, although the
    // other device's change has since moved the account on.
    QCOMPARE(again.body, first.body);
    // Even with other contents, a batch id once applied is answered from memory.
    const HttpReply altered = push(f, session, {change(u"counter"_s, u"seconds:2026-03-14"_s, deviceA, 9999, stamp(f, 0))}, batch);
    QCOMPARE(altered.body, first.body);

    const QMap<QString, QJsonValue> stored = everything(f, session);
    QCOMPARE(stored.value(u"card/c1/front"_s).toString(), u"second"_s);
    QCOMPARE(stored.value(u"counter/seconds:2026-03-14/"_s + deviceA).toInt(), 600);
    // Two changes from the first push and one from the other device. Neither the retry nor the
    // altered push took a number.
    QCOMPARE(pull(f, session).json().value(u"cursor"_s).toString(), u"3"_s);
}

void TestServerSync::pullPagesAndCursors()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString session = f.signIn(u"pages@example.com"_s);
    QVERIFY(!session.isEmpty());
    QJsonArray changes;
    // The five tasks take the numbers 1 to 5 in this order, and the pages below return them by
    // number.
    for (int i = 1; i <= 5; ++i)
        changes.append(change(u"plan"_s, u"task-%1"_s.arg(i), u"title"_s, u"Task %1"_s.arg(i), stamp(f, i)));
    QCOMPARE(push(f, session, changes).status, 200);
    // Overwritten, task-2 moves to the end with its latest value and is there once.
    QCOMPARE(push(f, session, {change(u"plan"_s, u"task-2"_s, u"title"_s, u"Task two"_s, stamp(f, 100))}).status, 200);

    QStringList order;
    QString cursor = u"0"_s;
    QList<bool> more;
    // Goes on while the last page said there was more. The bound of ten pages ends it if that
    // never changes.
    for (int page = 0; page < 10 && (more.isEmpty() || more.last()); ++page) {
        const HttpReply reply = pull(f, session, u"?since=%1&limit=2"_s.arg(cursor));
        QCOMPARE(reply.status, 200);
        const QJsonObject body = reply.json();
        qint64 previous = cursor.toLongLong();
        for (const QJsonValue &row : body.value(u"changes"_s).toArray()) {
            const QJsonObject object = row.toObject();
            // Numbers must rise within a page and lie above the cursor that was sent. Otherwise a
            // client would get a record twice or miss one.
            QVERIFY(object.value(u"seq"_s).toInteger() > previous);
            previous = object.value(u"seq"_s).toInteger();
            order.append(object.value(u"id"_s).toString() + u'=' + object.value(u"value"_s).toString());
            // The stamp comes back in full: 13 digits, 6 digits, two hyphens and the 16 characters
            // of the device make 37.
            QCOMPARE(object.value(u"hlc"_s).toString().size(), 13 + 1 + 6 + 1 + deviceA.size());
        }
        cursor = body.value(u"cursor"_s).toString();
        more.append(body.value(u"more"_s).toBool());
    }
    QCOMPARE(order, QStringList({u"task-1=Task 1"_s, u"task-3=Task 3"_s, u"task-4=Task 4"_s, u"task-5=Task 5"_s, u"task-2=Task two"_s}));
    // Five records in pages of two come as 2, 2 and 1, and only the last page says that nothing
    // follows.
    QCOMPARE(more, QList<bool>({true, true, false}));
    // Six changes were made to five records. Task-2 gave up number 2 for number 6, so the cursor
    // can be higher than the number of records.
    QCOMPARE(cursor, u"6"_s);

    // Nothing new: the same cursor and an empty page; a cursor from the future is refused.
    QCOMPARE(pull(f, session, u"?since=6"_s).json(), QJsonDocument::fromJson(R"({"changes":[],"cursor":"6","more":false})").object());
    const HttpReply ahead = pull(f, session, u"?since=7"_s);
    QCOMPARE(ahead.status, 409);
    QCOMPARE(errorOf(ahead), u"cursor_ahead"_s);
    // Only plain digits pass: no sign, no exponent, no empty text. The last one is all digits but
    // does not fit in 64 bits.
    for (const QString &bad : {u"-1"_s, u"abc"_s, u"1e3"_s, u""_s, u"+3"_s, u"99999999999999999999"_s}) {
        const HttpReply refused = pull(f, session, u"?since="_s + bad);
        QCOMPARE(refused.status, 400);
        QCOMPARE(errorOf(refused), u"bad_cursor"_s);
    }
    // A limit above the page size is the page size; a limit of nothing is refused.
    QCOMPARE(pull(f, session, u"?limit=100000"_s).json().value(u"changes"_s).toArray().size(), 5);
    QCOMPARE(pull(f, session, u"?limit=0"_s).status, 400);

    // A page also ends before 4 MiB of values: 400 values of 16,000 bytes take two.
    for (int part = 0; part < 2; ++part) {
        // Two pushes of 200 values come to about 3.2 MB each. All 400 in one body would be over
        // the 4 MiB that a push may have. The text is two characters short of 16,000 because its
        // quotes count as well.
        QJsonArray large;
        for (int i = 0; i < 200; ++i)
            large.append(change(u"card"_s, u"big-%1-%2"_s.arg(part).arg(i), u"note"_s, QString(16'000 - 2, u'n'), stamp(f, 200)));
        QCOMPARE(push(f, session, large).json().value(u"applied"_s).toInt(), 200);
    }
    const QJsonObject firstPage = pull(f, session, u"?since=6"_s).json();
    const qsizetype firstRows = firstPage.value(u"changes"_s).toArray().size();
    // 4 MiB are 4,194,304 bytes, which hold 262 values of 16,000. The page must therefore end at
    // 262 or before, but after more than 200, so it was not cut at a push.
    QVERIFY2(firstRows > 200 && firstRows < 400 && firstRows * 16'000 <= 4 * 1024 * 1024, qPrintable(QString::number(firstRows)));
    QVERIFY(firstPage.value(u"more"_s).toBool());
    const QJsonObject secondPage = pull(f, session, u"?since="_s + firstPage.value(u"cursor"_s).toString()).json();
    // Whatever the first page left out must come on the second, with no row lost or repeated
    // between them.
    QCOMPARE(secondPage.value(u"changes"_s).toArray().size(), 400 - firstRows);
    QVERIFY(!secondPage.value(u"more"_s).toBool());
    // The cursor stood at 6 before, and the 400 new records bring it to 406.
    QCOMPARE(secondPage.value(u"cursor"_s).toString(), u"406"_s);
}

void TestServerSync::accountFull()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString session = f.signIn(u"full@example.com"_s);
    QVERIFY(!session.isEmpty());
    QCOMPARE(push(f, session, {change(u"card"_s, u"c0"_s, u"front"_s, u"x"_s, stamp(f, 0))}).status, 200);
    // Filling an account through the API takes 50 pushes; what the account is counted at is set here.
    f.rows(u"UPDATE sync_accounts SET row_count = 249999"_s);

    // With 249,999 counted, two new records would make 250,001. The push is refused as a whole:
    // the first would still have fitted, but it is not stored either.
    const HttpReply over = push(f, session,
                                {change(u"card"_s, u"c1"_s, u"front"_s, u"x"_s, stamp(f, 0)),
                                 change(u"card"_s, u"c2"_s, u"front"_s, u"x"_s, stamp(f, 0))});
    QCOMPARE(over.status, 507);
    QCOMPARE(errorOf(over), u"account_full"_s);
    QCOMPARE(everything(f, session).keys(), QStringList({u"card/c0/front"_s}));
    // Changing a record it holds, or adding the 250,000th, still goes.
    QCOMPARE(push(f, session, {change(u"card"_s, u"c0"_s, u"front"_s, u"y"_s, stamp(f, 1)), change(u"card"_s, u"c1"_s, u"front"_s, u"x"_s, stamp(f, 1))})
                 .json()
                 .value(u"applied"_s)
                 .toInt(),
             2);
    // The push before changed c0, which adds nothing, and added c1 as number 250,000. There is no
    // room for another.
    QCOMPARE(push(f, session, {change(u"card"_s, u"c3"_s, u"front"_s, u"x"_s, stamp(f, 1))}).status, 507);

    // The values' size counts too: 64 MiB together.
    f.rows(u"UPDATE sync_accounts SET row_count = 10, value_bytes = 67108000"_s);
    // 64 MiB are 67,108,864 bytes, so 864 are left. A text of 1000 does not fit, while one of 100
    // does. The row count was set low so that only the size can refuse.
    QCOMPARE(push(f, session, {change(u"card"_s, u"c1"_s, u"back"_s, QString(1000, u'b'), stamp(f, 2))}).status, 507);
    QCOMPARE(push(f, session, {change(u"card"_s, u"c1"_s, u"back"_s, QString(100, u'b'), stamp(f, 2))}).status, 200);
}

void TestServerSync::removingTheAccount()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString email = u"leaving@example.com"_s;
    const QString session = f.signIn(email);
    f.advance(31);
    const QString second = f.signIn(email);
    const QString other = f.signIn(u"staying@example.com"_s);
    QVERIFY(!session.isEmpty() && !second.isEmpty() && !other.isEmpty());
    const QString batch = newBatch();
    // Both accounts hold a card with the same id, so a removal that went by the record's id alone
    // would take the other account's card too.
    QCOMPARE(push(f, session, {change(u"card"_s, u"c1"_s, u"front"_s, u"mine"_s, stamp(f, 0))}, batch).status, 200);
    QCOMPARE(push(f, other, {change(u"card"_s, u"c1"_s, u"front"_s, u"theirs"_s, stamp(f, 0))}).status, 200);

    const HttpReply removed = f.send("DELETE", f.url(u"/api/account"_s), {}, "Bearer " + session.toUtf8());
    QCOMPARE(removed.status, 204);
    QVERIFY(removed.body.isEmpty());
    // Every session of it is gone, not only the one that asked.
    for (const QString &token : {session, second}) {
        // The second session never asked for the removal, yet it must stop working for pulls and
        // for another removal alike.
        QCOMPARE(pull(f, token).status, 401);
        QCOMPARE(f.send("DELETE", f.url(u"/api/account"_s), {}, "Bearer " + token.toUtf8()).status, 401);
    }
    QCOMPARE(f.rows(u"SELECT COUNT(*) FROM accounts WHERE email = 'leaving@example.com'"_s), QList<QVariantList>({{0}}));
    // Counts the whole table, not one account: the one record left is the other user's. The same
    // goes for the remembered batches below.
    QCOMPARE(f.rows(u"SELECT COUNT(*) FROM sync_rows"_s), QList<QVariantList>({{1}}));
    QCOMPARE(f.rows(u"SELECT COUNT(*) FROM sync_batches"_s), QList<QVariantList>({{1}}));

    // Signing in again with that address is a new, empty account, which the old batch id does not reach.
    f.advance(31);
    const QString again = f.signIn(email);
    QVERIFY(!again.isEmpty());
    QCOMPARE(pull(f, again).json(), QJsonDocument::fromJson(R"({"changes":[],"cursor":"0","more":false})").object());
    const HttpReply fresh = push(f, again, {change(u"card"_s, u"c9"_s, u"front"_s, u"new"_s, stamp(f, 0))}, batch);
    // Had the old batch id been remembered for the address, this push would have got the earlier
    // answer back and c9 would not have been stored.
    QCOMPARE(fresh.json().value(u"applied"_s).toInt(), 1);
    QCOMPARE(everything(f, other).value(u"card/c1/front"_s).toString(), u"theirs"_s);
    const QList<QJsonObject> log = f.securityLog();
    // Signing in may write entries too, so the removal is looked for anywhere in the log and not
    // at a fixed place.
    QVERIFY(std::any_of(log.cbegin(), log.cend(), [](const QJsonObject &line) { return line.value(u"event"_s).toString() == u"account-removed"_s; }));
}

void TestServerSync::withoutSession()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString session = f.signIn(u"someone@example.com"_s);
    QVERIFY(!session.isEmpty());
    // A push that would be accepted with a session, so the authorization is the only thing that
    // can refuse it.
    const QByteArray body = pushBody({change(u"card"_s, u"c1"_s, u"front"_s, u"x"_s, stamp(f, 0))}, newBatch());
    for (const QByteArray &authorization : {QByteArray(), QByteArray("Bearer not-a-session-token-at-all"), QByteArray("Basic abc")}) {
        // Each way in is tried with no authorization, with an unknown token and with another
        // scheme. All nine combinations must give the same answer, so it does not tell which of
        // these was wrong.
        for (const auto &[method, path] : {std::pair{"POST", u"/api/sync/push"_s}, {"GET", u"/api/sync/pull"_s}, {"DELETE", u"/api/account"_s}}) {
            const HttpReply reply = f.send(method, f.url(path), method == QByteArray("POST") ? body : QByteArray(), authorization);
            QCOMPARE(reply.status, 401);
            // HTTP wants a 401 to name the scheme by which the client may authenticate.
            QCOMPARE(reply.authenticate, "Bearer");
            QCOMPARE(errorOf(reply), u"unauthorized"_s);
        }
    }
    QCOMPARE(f.rows(u"SELECT COUNT(*) FROM sync_rows"_s), QList<QVariantList>({{0}}));
    QCOMPARE(pull(f, session).status, 200);
    // A wrong method is told apart, in JSON as well.
    const HttpReply wrong = f.send("GET", f.url(u"/api/account"_s), {}, "Bearer " + session.toUtf8());
    // The session is valid here, so the method alone is refused, with 405 and not 401.
    QCOMPARE(wrong.status, 405);
    QCOMPARE(errorOf(wrong), u"method_not_allowed"_s);
}

void TestServerSync::tombstonesAndBatchesExpire()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString email = u"tidy@example.com"_s;
    QString session = f.signIn(email);
    QVERIFY(!session.isEmpty());
    const QString batch = newBatch();
    // Each change is compared with the one before it in the same push, and their rising stamps let
    // all six apply. Two of them write the front of the card "back", so they leave five records.
    QCOMPARE(push(f, session,
                  {change(u"card"_s, u"gone"_s, u"front"_s, u"x"_s, stamp(f, 0)), change(u"card"_s, u"gone"_s, u"_deleted"_s, true, stamp(f, 1)),
                   change(u"card"_s, u"back"_s, u"front"_s, u"x"_s, stamp(f, 0)), change(u"card"_s, u"back"_s, u"_deleted"_s, true, stamp(f, 1)),
                   change(u"card"_s, u"back"_s, u"front"_s, u"revived"_s, stamp(f, 2)),
                   change(u"card"_s, u"kept"_s, u"front"_s, u"x"_s, stamp(f, 0))},
                  batch)
                 .json()
                 .value(u"applied"_s)
                 .toInt(),
             6);

    // After 8 days the batch id is forgotten; the tombstones are still there.
    f.advance(8 * 86400);
    // The sweep goes on after this call returns. Counting rows before isSweeping() turns false
    // could read the tables halfway through.
    f.server->removeExpired();
    QTRY_VERIFY(!f.server->isSweeping());
    QCOMPARE(f.rows(u"SELECT COUNT(*) FROM sync_batches"_s), QList<QVariantList>({{0}}));
    // Two records for the card "gone", two for "back" and one for "kept": the eight days cost the
    // account nothing but its batch id.
    QCOMPARE(everything(f, session).size(), 5);

    // After 90 days a record deleted last is gone whole; a deletion outdated by a later change goes
    // alone; the usage the limits count falls with them.
    f.advance(83 * 86400);
    f.server->removeExpired();
    QTRY_VERIFY(!f.server->isSweeping());
    // The first session was still good after 8 days; after 91 the test takes a new one for the
    // same account.
    session = f.signIn(email);
    QVERIFY(!session.isEmpty());
    // The deletion of "gone" is newer than its front, so both go. On "back" the front was written
    // after the deletion, so only the outdated deletion goes and the card stays.
    QCOMPARE(everything(f, session).keys(), QStringList({u"card/back/front"_s, u"card/kept/front"_s}));
    // Five less the three swept records. If the count stayed at 5, deleted records would go on
    // using up the account's limit.
    QCOMPARE(f.rows(u"SELECT row_count FROM sync_accounts"_s), QList<QVariantList>({{2}}));
}

// Gives this source file a main() of its own, so the sync tests are a separate program with their
// own database start and batch counter.
QTEST_GUILESS_MAIN(TestServerSync)
#include "tst_server_sync.moc"
