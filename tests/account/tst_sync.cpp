// The sync client against a real HTTP server on loopback that answers as the sync protocol says:
// what goes out and in what order, a server that fails or hangs, a clock far ahead, a cursor from
// the future, and the first sign-in on a machine with records of its own.
#include "account_fixture.h"
#include "stored_values.h"
#include "sync_flow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::StringLiterals;

namespace {

QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

QByteArray pullReply(const QJsonArray &changes, const QString &cursor, bool more = false)
{
    return QJsonDocument(QJsonObject{{u"changes"_s, changes}, {u"cursor"_s, cursor}, {u"more"_s, more}}).toJson();
}

QByteArray pushReply(const QString &cursor, const QJsonArray &rejected = {})
{
    return QJsonDocument(QJsonObject{{u"applied"_s, 1}, {u"cursor"_s, cursor}, {u"rejected"_s, rejected}}).toJson();
}

QJsonObject remote(const QString &kind, const QString &id, const QString &field, const QJsonValue &value, qint64 seq)
{
    return QJsonObject{{u"kind"_s, kind}, {u"id"_s, id}, {u"field"_s, field}, {u"value"_s, value},
                       {u"hlc"_s, u"1773000000000-000000-bbbbbbbb-remote"_s}, {u"seq"_s, seq}};
}

// The changes of every push, in order.
QList<QJsonObject> pushedChanges(const LoopbackHttpServer &server)
{
    QList<QJsonObject> changes;
    for (const RecordedRequest &request : server.requestsFor("/api/sync/push"))
        for (const QJsonValue &change : bodyOf(request).value(u"changes"_s).toArray())
            changes.append(change.toObject());
    return changes;
}

struct SyncFixture : AccountFixture
{
    std::unique_ptr<SyncFlow> sync;

    SyncFixture()
    {
        server.reply("/api/sync/pull", 200, pullReply({}, u"0"_s));
        server.reply("/api/sync/push", 200, pushReply(u"3"_s));
        start();
        tokens->store(u"token-1"_s);
        settleStore();
        sync = std::make_unique<SyncFlow>(*controller, *backend);
        sync->setRequestTimeout(std::chrono::milliseconds(800));
    }
    ~SyncFixture() { sync.reset(); }

    // Waits for the sync under way (or the next one) to end; gives whether it worked.
    bool waitForSync()
    {
        QSignalSpy finished(sync.get(), &SyncFlow::finished);
        if (!QTest::qWaitFor([&] { return !finished.isEmpty(); }, 20'000))
            return false;
        return finished.first().first().toBool();
    }

    void addCard(const QString &prompt)
    {
        controller->cards()->setNewCardPromptText(prompt);
        controller->cards()->setNewCardAnswerText(u"answer"_s);
        controller->cards()->addStudyCard();
    }
};

} // namespace

class SyncTest : public QObject
{
    Q_OBJECT

private slots:
    void pushesThenPulls()
    {
        SyncFixture f;
        f.sync->signedIn(u"a@example.org"_s);
        QVERIFY(f.waitForSync());
        // A new account here: its records come first, then this machine's go out, then the pull.
        QStringList order;
        for (const RecordedRequest &request : f.server.requests)
            order.append(QString::fromLatin1(request.method + ' ' + request.path()));
        QCOMPARE(order, QStringList({u"GET /api/sync/pull"_s, u"POST /api/sync/push"_s, u"GET /api/sync/pull"_s}));
        for (const RecordedRequest &request : f.server.requests)
            QCOMPARE(request.header("authorization").value_or(QByteArray()), QByteArray("Bearer token-1"));
        const QJsonObject push = bodyOf(f.server.requestsFor("/api/sync/push").first());
        QCOMPARE(push.value(u"device"_s).toString(), f.sync->journal().device());
        QVERIFY(QRegularExpression(u"^[A-Za-z0-9-]{16,64}$"_s).match(push.value(u"batch"_s).toString()).hasMatch());
        // The pull goes on from the last pull's cursor: the push's could skip another device's rows.
        QVERIFY(f.server.requestsFor("/api/sync/pull").last().target.contains("since=0"));
        QVERIFY(!f.sync->lastSyncText().isEmpty());
        QVERIFY(f.sync->errorText().isEmpty());

        // A card added later goes out with its fields and counts, and nothing already sent again.
        const qsizetype before = pushedChanges(f.server).size();
        f.addCard(u"2+2"_s);
        f.sync->syncNow();
        QVERIFY(f.waitForSync());
        const QList<QJsonObject> sent = pushedChanges(f.server).mid(before);
        const QString id = storedUuidText(f.controller->cards()->bank().at(0).id);
        QStringList fields;
        for (const QJsonObject &change : sent) {
            QVERIFY(change.value(u"id"_s).toString().contains(id));
            fields.append(change.value(u"kind"_s).toString() + u'/' + change.value(u"field"_s).toString());
        }
        fields.sort();
        QCOMPARE(fields, QStringList({u"card/answer"_s, u"card/createdAt"_s, u"card/lastAskedAt"_s, u"card/lastCorrectAt"_s,
                                      u"card/prompt"_s, u"card/topic"_s}));
        QVERIFY(f.sync->journal().unsent().isEmpty());
    }

    // A server that fails, hangs or is not there: the sync ends within its time-out, says so in
    // words, and keeps the changes; they go out under the same batch id once the server is back.
    void serverTrouble_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("words");
        QTest::newRow("500") << u"500"_s << u"HTTP 500"_s;
        QTest::newRow("hangs") << u"hang"_s << u"Could not reach"_s;
        QTest::newRow("account full") << u"507"_s << u"full"_s;
    }
    void serverTrouble()
    {
        QFETCH(QString, trouble);
        QFETCH(QString, words);
        SyncFixture f;
        f.sync->signedIn(u"a@example.org"_s);
        QVERIFY(f.waitForSync());
        f.addCard(u"kept"_s);
        LoopbackHttpServer &server = f.server;
        if (trouble == u"hang")
            server.hang("/api/sync/push");
        else if (trouble == u"500")
            server.replyInTurn("/api/sync/push", {CannedReply{500, "oops", "text/plain"}});
        else
            server.replyInTurn("/api/sync/push", {CannedReply{507, R"({"error":"account_full","message":"Account is full"})"}});
        f.sync->syncNow();
        QVERIFY(!f.waitForSync());
        QVERIFY2(f.sync->errorText().contains(words), qPrintable(f.sync->errorText()));
        QVERIFY(f.sync->journal().unsent().size() >= 5);
        const QString batch = bodyOf(server.requestsFor("/api/sync/push").last()).value(u"batch"_s).toString();

        // The next app start finds them in the journal; the server is back.
        f.sync.reset();
        LoopbackHttpServer healthy;
        healthy.reply("/api/sync/pull", 200, pullReply({}, u"4"_s));
        healthy.reply("/api/sync/push", 200, pushReply(u"4"_s));
        f.preferences->setValue(PreferenceKey::backendBaseURL, healthy.baseURL());
        f.sync = std::make_unique<SyncFlow>(*f.controller, *f.backend);
        f.sync->signedIn(u"a@example.org"_s);
        QVERIFY(f.waitForSync());
        QCOMPARE(bodyOf(healthy.requestsFor("/api/sync/push").first()).value(u"batch"_s).toString(), batch);
        QVERIFY(f.sync->journal().unsent().isEmpty());
        QVERIFY(f.sync->errorText().isEmpty());
    }

    // A clock ten years ahead: the server refuses the stamps, the app stamps them again from the
    // server's time and sends them once more.
    void clockAheadIsStampedAgain()
    {
        SyncFixture f;
        const QDateTime serverNow(QDate(2026, 3, 14), QTime(6, 30, 0), QTimeZone::utc());
        f.clock.setWallClock(serverNow.addYears(10));
        f.sync->signedIn(u"a@example.org"_s);
        QVERIFY(f.waitForSync());
        // Edited before this computer knew the server's time; the refusal's reply tells it.
        f.addCard(u"ahead"_s);
        f.server.dateHeader = QLocale::c().toString(serverNow, u"ddd, dd MMM yyyy HH:mm:ss 'GMT'"_s).toLatin1();
        QJsonArray rejected;
        for (int i = 0; i < 6; ++i)
            rejected.append(QJsonObject{{u"index"_s, i}, {u"error"_s, u"clock_ahead"_s}});
        f.server.replyInTurn("/api/sync/push", {CannedReply{200, pushReply(u"5"_s, rejected)}});
        const qsizetype before = pushedChanges(f.server).size();
        f.sync->syncNow();
        QVERIFY(f.waitForSync());
        const QList<QJsonObject> sent = pushedChanges(f.server).mid(before);
        QCOMPARE(sent.size(), 12);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(sent[i + 6].value(u"field"_s), sent[i].value(u"field"_s));
            const qint64 wall = sync::Stamp::parse(sent[i + 6].value(u"hlc"_s).toString())->wall;
            QVERIFY(std::abs(wall - serverNow.toMSecsSinceEpoch()) < 60'000);
            QVERIFY(sync::Stamp::parse(sent[i].value(u"hlc"_s).toString())->wall > serverNow.addYears(9).toMSecsSinceEpoch());
        }
        QVERIFY(f.sync->journal().unsent().isEmpty());
        // The records here carry the new stamps, so a newer edit elsewhere can still win.
        const QString id = storedUuidText(f.controller->cards()->bank().at(0).id);
        QString restamped;
        for (int i = 6; i < 12; ++i)
            if (sent[i].value(u"field"_s) == u"prompt"_s)
                restamped = sent[i].value(u"hlc"_s).toString();
        QCOMPARE(f.sync->journal().records().find(u"card", id)->value(u"prompt"_s).hlc, restamped);
    }

    // A cursor the server no longer knows: everything is pulled again from 0, and what arrives
    // lands in the app's records, counts added to this machine's.
    void cursorAheadPullsFromStart()
    {
        SyncFixture f;
        f.server.reply("/api/sync/pull", 200, pullReply({}, u"50"_s));
        f.server.reply("/api/sync/push", 200, pushReply(u"50"_s));
        f.sync->signedIn(u"a@example.org"_s);
        QVERIFY(f.waitForSync());
        UserProgress progress = f.controller->progress()->userProgress();
        progress.totalXP = 30;
        f.controller->progress()->setUserProgress(progress);
        f.controller->progress()->save();

        const QString card = u"0F8A1B9C-1111-4222-8333-944455556666"_s;
        const QJsonArray everything{remote(u"card"_s, card, u"prompt"_s, u"from the laptop"_s, 1),
                                    remote(u"card"_s, card, u"answer"_s, u"yes"_s, 2),
                                    remote(u"card"_s, card, u"createdAt"_s, u"2026-03-10T08:00:00Z"_s, 3),
                                    remote(u"counter"_s, u"xp"_s, u"bbbbbbbb-remote"_s, 12, 4),
                                    remote(u"counter"_s, u"card:"_s + card + u":right"_s, u"bbbbbbbb-remote"_s, 2, 5)};
        f.server.replyInTurn("/api/sync/pull", {CannedReply{409, R"({"error":"cursor_ahead","message":"ahead"})"},
                                                CannedReply{200, pullReply(everything, u"5"_s)}});
        const qsizetype before = f.server.requestsFor("/api/sync/pull").size();
        f.sync->syncNow();
        QVERIFY(f.waitForSync());
        const QList<RecordedRequest> pulls = f.server.requestsFor("/api/sync/pull").mid(before);
        QVERIFY(pulls.size() >= 2);
        QVERIFY(pulls[0].target.contains("since=50"));
        QVERIFY(pulls[1].target.contains("since=0"));
        QCOMPARE(f.sync->journal().cursor(), u"5"_s);
        const StudyCard *arrived = f.controller->cards()->bank().find(*parseStoredUuid(card));
        QVERIFY(arrived);
        QCOMPARE(arrived->prompt, u"from the laptop"_s);
        QCOMPARE(arrived->correctCount, 2);
        QCOMPARE(f.controller->progress()->userProgress().totalXP, 42);
        // This machine's own 30 went out as its share.
        bool sharePushed = false;
        for (const QJsonObject &change : pushedChanges(f.server))
            sharePushed = sharePushed || (change.value(u"id"_s) == u"xp"_s && change.value(u"value"_s).toInteger() == 30);
        QVERIFY(sharePushed);
    }

    // Signed out keeping the records and back in to the same account: what changed meanwhile is
    // merged once, nothing counted twice and nothing deleted.
    void signingBackInMergesWithoutCountingTwice()
    {
        SyncFixture f;
        f.sync->signedIn(u"a@example.org"_s);
        QVERIFY(f.waitForSync());
        f.addCard(u"kept"_s);
        const QUuid card = f.controller->cards()->bank().at(0).id;
        f.controller->progress()->awardXP(30, u"test"_s);
        f.sync->syncNow();
        QVERIFY(f.waitForSync());

        // The server holds this computer's 30 from now on, whatever the pull asks for.
        f.server.reply("/api/sync/pull", 200,
                       pullReply({remote(u"counter"_s, u"xp"_s, f.sync->journal().device(), 30, 3)}, u"3"_s));
        f.sync->signedOut(true);
        f.controller->progress()->awardXP(5, u"test"_s);
        f.controller->cards()->deleteStudyCard(storedUuidText(card));
        const qsizetype before = pushedChanges(f.server).size();
        f.sync->signedIn(u"a@example.org"_s);
        QVERIFY(f.sync->joinChoicePending());
        f.sync->mergeLocalRecords();
        QVERIFY(f.waitForSync());
        QStringList sent;
        for (const QJsonObject &change : pushedChanges(f.server).mid(before))
            sent.append(change.value(u"id"_s).toString() + u' ' + change.value(u"field"_s).toString() + u' '
                        + QString::fromUtf8(QJsonDocument(QJsonArray{change.value(u"value"_s)}).toJson(QJsonDocument::Compact)));
        QCOMPARE(sent, QStringList{u"xp "_s + f.sync->journal().device() + u" [35]"_s});
        QCOMPARE(f.controller->progress()->userProgress().totalXP, 35);
        QVERIFY(f.controller->cards()->bank().find(card));
    }

    // The first sign-in on a machine with records of its own waits for the student's choice; either
    // way nothing is lost.
    void firstSignInAsksAboutLocalRecords_data()
    {
        QTest::addColumn<bool>("merge");
        QTest::newRow("merge") << true;
        QTest::newRow("start from the account") << false;
    }
    void firstSignInAsksAboutLocalRecords()
    {
        QFETCH(bool, merge);
        SyncFixture f;
        f.addCard(u"guest card"_s);
        const QString local = storedUuidText(f.controller->cards()->bank().at(0).id);
        const QString card = u"0F8A1B9C-1111-4222-8333-944455556666"_s;
        f.server.reply("/api/sync/pull", 200,
                       pullReply({remote(u"card"_s, card, u"prompt"_s, u"account card"_s, 1), remote(u"card"_s, card, u"answer"_s, u"a"_s, 2),
                                  remote(u"card"_s, card, u"createdAt"_s, u"2026-03-10T08:00:00Z"_s, 3)},
                                 u"3"_s));
        f.sync->signedIn(u"a@example.org"_s);
        QVERIFY(f.sync->joinChoicePending());
        QTest::qWait(50);
        QVERIFY(f.server.requests.isEmpty());
        if (merge)
            f.sync->mergeLocalRecords();
        else
            f.sync->startFromAccount();
        QVERIFY(f.waitForSync());
        QVERIFY(!f.sync->joinChoicePending());
        const StudyCardBank &bank = f.controller->cards()->bank();
        QVERIFY(bank.find(*parseStoredUuid(card)));
        QCOMPARE(bool(bank.find(*parseStoredUuid(local))), merge);
        bool localSent = false;
        for (const QJsonObject &change : pushedChanges(f.server))
            localSent = localSent || change.value(u"id"_s).toString() == local;
        QCOMPARE(localSent, merge);
        if (!merge) {
            // The machine's own records were copied aside first.
            const QStringList copies = QDir(f.storageFolder).entryList({u"guest-copy-*"_s}, QDir::Dirs);
            QCOMPARE(copies.size(), 1);
            QFile copied(QDir(f.storageFolder).filePath(copies.first() + u"/study-cards.json"_s));
            QVERIFY(copied.open(QIODevice::ReadOnly));
            QVERIFY(copied.readAll().contains("guest card"));
        }
        // Signed in again later, the same account is not asked about again.
        f.sync->signedOut(true);
        QVERIFY(!f.sync->joinChoicePending());
    }
};

QTEST_MAIN(SyncTest)
#include "tst_sync.moc"
