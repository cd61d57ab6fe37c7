// The server tried as an attacker would, on loopback: guessing codes across many codes, asking for
// codes from one client or from many, spelling one mailbox many ways, flooding the mail program,
// replaying revoked sessions, and an upstream that answers far too much. Clients behind the trusted
// proxy (this machine) are told apart by X-Forwarded-For; the clock is the fixture's.

#include "server_fixture.h"

#include "credentials.h"

#include <QStandardPaths>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString invalidCode = u"Invalid or expired code."_s;
const QString tooManyAttempts = u"Too many attempts. Try again later."_s;
const QString tooManyCodes = u"Too many codes requested for this address. Try again later."_s;

QString otherCode(const QString &code)
{
    return u"%1"_s.arg((code.toInt() + 1) % 1'000'000, 6, 10, QLatin1Char('0'));
}

// Nothing in the security log names a client, a mailbox, a code or a token in the clear.
void verifyLogHidesSecrets(const ServerFixture &f, const QStringList &secrets)
{
    QFile file(f.config.securityLogPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (const QString &secret : secrets)
        QVERIFY2(!text.contains(secret), qPrintable(secret));
}

QStringList events(const ServerFixture &f)
{
    QStringList names;
    for (const QJsonObject &line : f.securityLog())
        names.append(line.value(u"event"_s).toString());
    return names;
}

} // namespace

class TestServerAbuse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestDatabase::start(); }
    void cleanupTestCase() { TestDatabase::stop(); }
    void guessingAcrossCodesHitsTheCap();
    void backOffGrowsWithFailures();
    void wrongGuessesAreLimitedPerClient();
    void codeRequestsAreLimitedPerClientAndOverall();
    void serverLimitCountsTheWholeHour();
    void mailboxAliasesShareOneKey_data();
    void mailboxAliasesShareOneKey();
    void mailDeliveryIsBoundedAndQueued();
    void revokedSessionsStayRevoked();
    void oversizedUpstreamReplyIsCutOff();
    void metricsCountRepliesAndLimits();
};

void TestServerAbuse::guessingAcrossCodesHitsTheCap()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString victim = u"victim@example.com"_s;

    // Each new code used to start the count again. Now 100 wrong guesses in a row, over many codes,
    // from many clients, lock the mailbox.
    const int cap = f.config.limits.maximumFailures;
    QString code;
    for (int failure = 1; failure <= cap; ++failure) {
        f.forwardedFor = "198.51.100." + QByteArray::number(failure % 200 + 1);
        f.advance(f.config.limits.maximumBackOffSeconds + 1); // past every wait, and past the code's life
        QCOMPARE(f.requestCode(victim).status, 200);
        code = f.printedCode(victim);
        const HttpReply wrong = f.verify(victim, otherCode(code));
        QCOMPARE(wrong.status, 400);
        QCOMPARE(wrong.text(), invalidCode);
    }
    // The right code of that last round is refused, and no new code is sent during the cool-down.
    f.advance(f.config.limits.maximumBackOffSeconds + 1);
    const HttpReply locked = f.verify(victim, code);
    QCOMPARE(locked.status, 429);
    QCOMPARE(locked.text(), tooManyAttempts);
    QCOMPARE(f.requestCode(victim).status, 429);
    // Another mailbox is not affected.
    QVERIFY(!f.signIn(u"bystander@example.com"_s).isEmpty());

    // After the hour a fresh code signs in, and the count starts again.
    f.advance(f.config.limits.lockSeconds);
    const HttpReply fresh = f.requestCode(victim);
    QVERIFY2(fresh.status == 200, qPrintable(fresh.text()));
    const HttpReply signedIn = f.verify(victim, f.printedCode(victim));
    QVERIFY2(signedIn.status == 200, qPrintable(signedIn.text()));
    const QString session = signedIn.json().value(u"session"_s).toString();
    QVERIFY(!session.isEmpty());
    QCOMPARE(f.verify(victim, u"000000"_s).status, 400); // no code: counts for the client only

    const QStringList seen = events(f);
    QCOMPARE(seen.count(u"lock"_s), 1);
    QVERIFY(seen.count(u"failure"_s) >= cap);
    QCOMPARE(seen.count(u"sign-in"_s), 2);
    verifyLogHidesSecrets(f, {victim, code, session, u"198.51.100."_s, u"127.0.0.1"_s});
}

void TestServerAbuse::backOffGrowsWithFailures()
{
    ServerFixture f;
    f.config.limits.failuresBeforeBackOff = 2;
    QVERIFY(f.start());
    const QString owner = u"owner@example.com"_s;
    QCOMPARE(f.requestCode(owner).status, 200);
    const QString code = f.printedCode(owner);

    QCOMPARE(f.verify(owner, otherCode(code)).status, 400);
    QCOMPARE(f.verify(owner, otherCode(code)).status, 400);
    // Two failures: the next attempt waits a second, after the third two seconds.
    QCOMPARE(f.verify(owner, code).status, 429);
    f.advance(1);
    QCOMPARE(f.verify(owner, otherCode(code)).status, 400);
    f.advance(1);
    const HttpReply waiting = f.verify(owner, code);
    QCOMPARE(waiting.status, 429);
    QCOMPARE(waiting.text(), tooManyAttempts);
    f.advance(1);
    // A right code ends the run, even one entered after failures.
    QCOMPARE(f.verify(owner, code).status, 200);
    f.advance(30);
    QCOMPARE(f.requestCode(owner).status, 200);
    QCOMPARE(f.verify(owner, otherCode(f.printedCode(owner))).status, 400);
    QCOMPARE(f.verify(owner, otherCode(f.printedCode(owner))).status, 400);
}

void TestServerAbuse::wrongGuessesAreLimitedPerClient()
{
    ServerFixture f;
    QVERIFY(f.start());
    QCOMPARE(f.requestCode(u"victim@example.com"_s).status, 200);
    const QString code = f.printedCode(u"victim@example.com"_s);

    // One stranger's guesses run out long before the victim's mailbox would lock.
    f.forwardedFor = "203.0.113.66";
    const int perClient = f.config.limits.guessesPerClientPerHour;
    for (int guess = 0; guess < perClient; ++guess)
        QCOMPARE(f.verify(u"other%1@example.com"_s.arg(guess), u"123456"_s).status, 400);
    const HttpReply refused = f.verify(u"victim@example.com"_s, otherCode(code));
    QCOMPARE(refused.status, 429);
    QCOMPARE(refused.text(), tooManyAttempts);

    // The victim, from their own address, still signs in.
    f.forwardedFor = "192.0.2.10";
    QCOMPARE(f.verify(u"victim@example.com"_s, code).status, 200);
    // The stranger may guess again an hour later.
    f.advance(3600);
    f.forwardedFor = "203.0.113.66";
    QCOMPARE(f.verify(u"victim@example.com"_s, code).status, 400);
}

void TestServerAbuse::codeRequestsAreLimitedPerClientAndOverall()
{
    ServerFixture f;
    f.config.limits.codesPerClientPerHour = 5;
    f.config.limits.codesPerHour = 8;
    QVERIFY(f.start());

    f.forwardedFor = "198.51.100.1";
    for (int i = 0; i < 5; ++i)
        QCOMPARE(f.requestCode(u"a%1@example.com"_s.arg(i)).status, 200);
    const HttpReply perClient = f.requestCode(u"a5@example.com"_s);
    QCOMPARE(perClient.status, 429);
    QCOMPARE(perClient.text(), u"Too many requests from this address. Try again later."_s);

    // Others go on until the server's own hourly limit.
    for (int i = 0; i < 3; ++i) {
        f.forwardedFor = "198.51.100." + QByteArray::number(10 + i);
        QCOMPARE(f.requestCode(u"b%1@example.com"_s.arg(i)).status, 200);
    }
    f.forwardedFor = "198.51.100.20";
    const HttpReply overall = f.requestCode(u"c@example.com"_s);
    QCOMPARE(overall.status, 429);
    QCOMPARE(overall.text(), u"The server is busy. Try again later."_s);
    QCOMPARE(f.console.size(), 8);

    // The limits live in the database: a restarted server (or a second one) keeps them.
    f.server.reset();
    QVERIFY(f.start());
    QCOMPARE(f.requestCode(u"c@example.com"_s).status, 429);
    f.advance(3600);
    QCOMPARE(f.requestCode(u"c@example.com"_s).status, 200);
    QVERIFY(events(f).contains(u"limit"_s));
}

// The whole server's count is kept per minute: the requests of every earlier minute of the hour
// count, and each leaves the count once it is an hour old.
void TestServerAbuse::serverLimitCountsTheWholeHour()
{
    ServerFixture f;
    f.config.limits.codesPerHour = 3;
    QVERIFY(f.start());
    const QDateTime first = f.now; // on the start of a minute
    int requests = 0;
    const auto request = [&] {
        ++requests;
        f.forwardedFor = "198.51.100." + QByteArray::number(requests);
        return f.requestCode(u"hour%1@example.com"_s.arg(requests)).status;
    };
    for (int minute = 0; minute < 3; ++minute) {
        QCOMPARE(request(), 200);
        f.advance(61);
    }
    QCOMPARE(request(), 429);
    f.now = first.addSecs(3599);
    QCOMPARE(request(), 429);
    f.advance(1);
    QCOMPARE(request(), 200);
    // That one took the first minute's place.
    QCOMPARE(request(), 429);
}

void TestServerAbuse::mailboxAliasesShareOneKey_data()
{
    QTest::addColumn<QString>("alias");

    QTest::newRow("soft hyphen") << u"rea\u00ADder@bücher.example"_s;
    QTest::newRow("IDNA spelling") << u"reader@xn--bcher-kva.example"_s;
    QTest::newRow("case") << u"READER@Bücher.Example"_s;
    QTest::newRow("zero-width space") << u"reader\u200B@bücher.example"_s;
}

void TestServerAbuse::mailboxAliasesShareOneKey()
{
    QFETCH(QString, alias);

    ServerFixture f;
    QVERIFY(f.start());
    QCOMPARE(f.requestCode(u"reader@bücher.example"_s).status, 200);
    // The console shows the address mail would go to.
    QCOMPARE(f.console.size(), 1);
    const QString code = f.printedCode(u"reader@xn--bcher-kva.example"_s);
    QVERIFY(!code.isEmpty());

    // Another spelling of the same inbox is the same mailbox: limited, and its code works for it.
    const HttpReply again = f.requestCode(alias);
    QCOMPARE(again.status, 429);
    QCOMPARE(again.text(), tooManyCodes);
    const HttpReply verified = f.verify(alias, code);
    QCOMPARE(verified.status, 200);
    QCOMPARE(verified.json().value(u"email"_s).toString(), u"reader@xn--bcher-kva.example"_s);
    // And it is one account.
    f.advance(30);
    QCOMPARE(f.requestCode(alias).status, 200);
    QCOMPARE(f.verify(u"reader@bücher.example"_s, f.printedCode(u"reader@xn--bcher-kva.example"_s)).json().value(u"email"_s),
             verified.json().value(u"email"_s));
}

void TestServerAbuse::mailDeliveryIsBoundedAndQueued()
{
    ServerFixture f;
    const QString sleep = QStandardPaths::findExecutable(u"sleep"_s);
    QVERIFY(!sleep.isEmpty());
    // A mail program that does not finish while the test runs.
    f.config.mailCommand = {sleep, u"60"_s};
    f.config.limits.mailConcurrency = 1;
    f.config.limits.mailQueue = 1;
    f.config.limits.mailQueueTimeout = std::chrono::milliseconds(300);
    QVERIFY(f.start());

    const auto post = [&f](const QString &email) {
        QNetworkRequest request(f.url(u"/api/auth/email/start"_s));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        return std::unique_ptr<QNetworkReply>(
            f.network.post(request, QJsonDocument(QJsonObject{{u"email"_s, email}}).toJson(QJsonDocument::Compact)));
    };
    const auto status = [](const std::unique_ptr<QNetworkReply> &reply) {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    const std::unique_ptr<QNetworkReply> running = post(u"first@example.com"_s);
    QTRY_COMPARE(f.server->mailsRunning(), 1);
    const std::unique_ptr<QNetworkReply> queued = post(u"second@example.com"_s);
    QTest::qWait(20);
    const std::unique_ptr<QNetworkReply> refused = post(u"third@example.com"_s);

    // The queue is full: refused at once. The queued mail gives up after its time-out.
    QTRY_VERIFY_WITH_TIMEOUT(refused->isFinished(), 15'000);
    QCOMPARE(status(refused), 503);
    QCOMPARE(refused->readAll(), QByteArray("The server is busy. Try again later."));
    QTRY_VERIFY_WITH_TIMEOUT(queued->isFinished(), 15'000);
    QCOMPARE(status(queued), 502);
    QVERIFY(!running->isFinished());
    QCOMPARE(f.server->mailsRunning(), 1);
    // Codes that never went out do not work.
    QCOMPARE(f.verify(u"second@example.com"_s, u"000000"_s).status, 400);
}

void TestServerAbuse::revokedSessionsStayRevoked()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString session = f.signIn(u"leaver@example.com"_s);
    const QString other = f.signIn(u"stayer@example.com"_s);
    QVERIFY(!session.isEmpty() && !other.isEmpty());

    const HttpReply signedOut = f.post(u"/api/auth/signout"_s, {}, session);
    QCOMPARE(signedOut.status, 200);
    for (const QString &path : {u"/api/ai/suggestions"_s, u"/api/auth/signout"_s}) {
        const HttpReply replayed = f.post(path, {}, session);
        QCOMPARE(replayed.status, 401);
        QCOMPARE(replayed.authenticate, QByteArray("Bearer"));
    }
    QCOMPARE(f.askCoach(other).status, 200);
    QCOMPARE(f.post(u"/api/auth/signout"_s, {}).status, 401);
    QVERIFY(events(f).contains(u"revoke"_s));
    verifyLogHidesSecrets(f, {session, other});
}

void TestServerAbuse::oversizedUpstreamReplyIsCutOff()
{
    ServerFixture f;
    // A 3 MiB answer: over the cap, however the model sends it.
    f.upstream.reply(u"/v1/chat/completions"_s, 200, chatReply(QByteArray(3 * 1024 * 1024, 'x')));
    QVERIFY(f.start());
    const QString session = f.signIn(u"learner@example.com"_s);
    const LogCapture logs;
    const HttpReply reply = f.askCoach(session);
    QCOMPARE(reply.status, 502);
    QCOMPARE(reply.text(), u"The AI coach is unavailable right now. Try again later."_s);
    QVERIFY(logs.captured().join(u'\n').contains(u"larger than 1048576 bytes"_s));
    // A reply within the cap still works.
    f.upstream.reply(u"/v1/chat/completions"_s, 200, chatReply(modelSuggestion));
    f.advance(1);
    QCOMPARE(f.askCoach(session).status, 200);
}

// What an operator's scraper reads: replies by route and status (unknown paths under one label),
// limit hits by limit, and the gauges.
void TestServerAbuse::metricsCountRepliesAndLimits()
{
    ServerFixture f;
    f.config.limits.codesPerClientPerHour = 1;
    QVERIFY(f.start());
    f.forwardedFor = "198.51.100.7";
    QCOMPARE(f.requestCode(u"first@example.com"_s).status, 200);
    QCOMPARE(f.requestCode(u"second@example.com"_s).status, 429);
    QCOMPARE(f.get(u"/no/such/path"_s).status, 404);
    QCOMPARE(f.get(u"/another\"path"_s).status, 404);
    QCOMPARE(f.get(u"/healthz"_s).status, 200);

    const HttpReply first = f.get(u"/metrics"_s);
    QCOMPARE(first.status, 200);
    QVERIFY2(first.contentType.startsWith("text/plain; version=0.0.4"), first.contentType.constData());
    const QStringList lines = first.text().split(u'\n');
    for (const QString &expected : {u"studymoat_requests_total{route=\"/api/auth/email/start\",status=\"200\"} 1"_s,
                                    u"studymoat_requests_total{route=\"/api/auth/email/start\",status=\"429\"} 1"_s,
                                    u"studymoat_requests_total{route=\"other\",status=\"404\"} 2"_s,
                                    u"studymoat_requests_total{route=\"/healthz\",status=\"200\"} 1"_s,
                                    u"studymoat_limit_hits_total{limit=\"code request by client\"} 1"_s,
                                    u"studymoat_mail_queue_length 0"_s, u"studymoat_database_up 1"_s,
                                    u"# TYPE studymoat_requests_total counter"_s})
        QVERIFY2(lines.contains(expected), qPrintable(expected + u"\n--- in ---\n"_s + first.text()));
    const QRegularExpression latency(u"^studymoat_database_latency_seconds (\\d+(\\.\\d+)?(e-\\d+)?)$"_s);
    QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return latency.match(line).hasMatch(); }),
             qPrintable(first.text()));
    // No line but comments and samples, and the path a stranger asked for appears nowhere.
    for (const QString &line : lines)
        QVERIFY2(line.isEmpty() || line.startsWith(u"# "_s) || line.startsWith(u"studymoat_"_s), qPrintable(line));
    QVERIFY(!first.text().contains(u"another"_s));

    // The scrape itself is counted once it is answered.
    QVERIFY(f.get(u"/metrics"_s).text().split(u'\n').contains(u"studymoat_requests_total{route=\"/metrics\",status=\"200\"} 1"_s));
}

QTEST_GUILESS_MAIN(TestServerAbuse)
#include "tst_server_abuse.moc"
