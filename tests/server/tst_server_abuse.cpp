// The server tried as an attacker would, on loopback: asking for codes for someone else's mailbox
// and guessing at them from one address, a /24 or a /64, asking for codes from one client, one
// network or hundreds of networks, spelling one mailbox many ways, flooding the mail program or
// making it slow for one network, replaying revoked sessions, and an upstream that answers far too
// much. Clients behind the trusted proxy (this machine) are told apart by X-Forwarded-For; the clock
// is the fixture's.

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
    void strangerCannotKeepTheOwnerOut_data();
    void strangerCannotKeepTheOwnerOut();
    void attemptsAreCountedPerRequest();
    void wrongGuessesAreLimitedPerClientAndNetwork();
    void codeRequestsAreLimitedPerClientAndNetwork();
    void floodFromManyNetworksLeavesRoomForNewUsers();
    void serverLimitCountsTheWholeHour();
    void mailboxCeilingHoldsAcrossNetworksAndTags();
    void mailboxAliasesShareOneKey_data();
    void mailboxAliasesShareOneKey();
    void mailDeliveryIsBoundedAndQueued();
    void slowMailForOneNetworkDoesNotDelayAnother();
    void revokedSessionsStayRevoked();
    void oversizedUpstreamReplyIsCutOff();
    void metricsCountRepliesAndLimits();
};

void TestServerAbuse::strangerCannotKeepTheOwnerOut_data()
{
    QTest::addColumn<QList<QByteArray>>("attackers");

    QTest::newRow("one address") << QList<QByteArray>{"203.0.113.66"};
    QList<QByteArray> sameNetwork;
    QList<QByteArray> sameSlash64;
    for (int i = 1; i <= 200; ++i) {
        sameNetwork.append("203.0.113." + QByteArray::number(i));
        sameSlash64.append("2001:db8:0:1::" + QByteArray::number(i, 16));
    }
    QTest::newRow("200 addresses of one /24") << sameNetwork;
    QTest::newRow("200 addresses of one /64") << sameSlash64;
}

// A stranger asks for codes for the victim's mailbox, as many as the limits let through, and
// guesses with every request they hold and with requests they make up. The victim, on another
// network, asks for a code and signs in with it at once.
void TestServerAbuse::strangerCannotKeepTheOwnerOut()
{
    QFETCH(QList<QByteArray>, attackers);

    ServerFixture f;
    QVERIFY(f.start());
    const QString victim = u"victim@example.com"_s;
    int granted = 0;
    QStringList stolen; // request ids of the stranger's own requests
    for (const QByteArray &attacker : attackers) {
        f.forwardedFor = attacker;
        for (const QString &spelling : {victim, u"Victim+x@Example.com"_s}) {
            if (f.requestCode(spelling).status == 200) {
                ++granted;
                stolen.append(f.requests.value(server::credentials::canonicalMailbox(spelling)));
            }
        }
        f.advance(1);
    }
    QVERIFY(granted >= 1);
    QVERIFY2(granted <= f.config.limits.codesPerMailboxPerNetworkPerHour, qPrintable(QString::number(granted)));
    // Every request the stranger holds, and made-up ones, until the limits stop the guessing.
    int guesses = 0;
    bool stopped = false;
    const QStringList held = QStringList(stolen) << server::credentials::requestIdText({1, QByteArray(32, 'x')});
    for (qsizetype i = 0; i < attackers.size() && !stopped; ++i) {
        f.forwardedFor = attackers[i];
        for (const QString &request : held) {
            for (int attempt = 0; attempt < server::StudymoatServer::codeAttempts + 1 && !stopped; ++attempt) {
                const int status = f.verify(victim, u"%1"_s.arg(guesses, 6, 10, QLatin1Char('0')), request).status;
                QVERIFY2(status == 400 || status == 429, qPrintable(QString::number(status)));
                guesses += status == 400;
                stopped = status == 429;
            }
        }
    }
    QVERIFY2(guesses <= f.config.limits.guessesPerNetworkPerHour, qPrintable(QString::number(guesses)));

    // The owner, elsewhere, at the same moment.
    f.forwardedFor = "192.0.2.10";
    const HttpReply asked = f.requestCode(victim);
    QVERIFY2(asked.status == 200, qPrintable(asked.text()));
    const HttpReply signedIn = f.verify(victim, f.printedCode(victim));
    QVERIFY2(signedIn.status == 200, qPrintable(signedIn.text()));
    QCOMPARE(signedIn.json().value(u"email"_s).toString(), victim);
    verifyLogHidesSecrets(f, {victim, u"203.0.113."_s, u"2001:db8"_s});
}

// A code takes five attempts with its own request, then the request is void; other requests for the
// mailbox keep theirs.
void TestServerAbuse::attemptsAreCountedPerRequest()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString owner = u"owner@example.com"_s;
    f.forwardedFor = "198.51.100.7";
    QCOMPARE(f.requestCode(owner).status, 200);
    const QString code = f.printedCode(owner);
    const QString request = f.requests.value(owner);
    f.forwardedFor = "192.0.2.10";
    QCOMPARE(f.requestCode(owner).status, 200);
    const QString otherCode_ = f.printedCode(owner);
    const QString otherRequest = f.requests.value(owner);

    f.forwardedFor = "198.51.100.7";
    for (int attempt = 0; attempt < server::StudymoatServer::codeAttempts; ++attempt)
        QCOMPARE(f.verify(owner, otherCode(code), request).text(), invalidCode);
    const HttpReply spent = f.verify(owner, code, request);
    QCOMPARE(spent.status, 400);
    QCOMPARE(spent.text(), invalidCode);
    // No wait and no lock for the mailbox: the other request still signs in, at once.
    f.forwardedFor = "192.0.2.10";
    QCOMPARE(f.verify(owner, otherCode_, otherRequest).status, 200);
    QCOMPARE(f.rows(u"SELECT COUNT(*) FROM email_requests"_s).value(0).value(0).toInt(), 2);
}

void TestServerAbuse::wrongGuessesAreLimitedPerClientAndNetwork()
{
    ServerFixture f;
    f.config.limits.guessesPerClientPerHour = 6;
    f.config.limits.guessesPerNetworkPerHour = 10;
    QVERIFY(f.start());
    f.forwardedFor = "192.0.2.10";
    QCOMPARE(f.requestCode(u"victim@example.com"_s).status, 200);
    const QString code = f.printedCode(u"victim@example.com"_s);

    // One stranger runs out of guesses, then their network does, whichever address they use.
    f.forwardedFor = "203.0.113.66";
    for (int guess = 0; guess < 6; ++guess)
        QCOMPARE(f.verify(u"other%1@example.com"_s.arg(guess), u"123456"_s).status, 400);
    HttpReply refused = f.verify(u"victim@example.com"_s, otherCode(code));
    QCOMPARE(refused.status, 429);
    QCOMPARE(refused.text(), tooManyAttempts);
    f.forwardedFor = "203.0.113.67";
    for (int guess = 0; guess < 4; ++guess)
        QCOMPARE(f.verify(u"more%1@example.com"_s.arg(guess), u"123456"_s).status, 400);
    QCOMPARE(f.verify(u"victim@example.com"_s, otherCode(code)).status, 429);

    // The victim, from their own network, still signs in; the stranger may guess again an hour later.
    f.forwardedFor = "192.0.2.10";
    QCOMPARE(f.verify(u"victim@example.com"_s, code).status, 200);
    f.advance(3600);
    f.forwardedFor = "203.0.113.66";
    QCOMPARE(f.verify(u"victim@example.com"_s, code).status, 400);
    QVERIFY(events(f).contains(u"limit"_s));
}

void TestServerAbuse::codeRequestsAreLimitedPerClientAndNetwork()
{
    ServerFixture f;
    f.config.limits.codesPerClientPerHour = 5;
    f.config.limits.codesPerNetworkPerHour = 8;
    QVERIFY(f.start());

    f.forwardedFor = "198.51.100.1";
    for (int i = 0; i < 5; ++i)
        QCOMPARE(f.requestCode(u"a%1@example.com"_s.arg(i)).status, 200);
    const HttpReply perClient = f.requestCode(u"a5@example.com"_s);
    QCOMPARE(perClient.status, 429);
    QCOMPARE(perClient.text(), u"Too many requests from this address. Try again later."_s);

    // Other addresses of the network share what is left of its limit.
    for (int i = 0; i < 3; ++i) {
        f.forwardedFor = "198.51.100." + QByteArray::number(10 + i);
        QCOMPARE(f.requestCode(u"b%1@example.com"_s.arg(i)).status, 200);
    }
    f.forwardedFor = "198.51.100.20";
    const HttpReply perNetwork = f.requestCode(u"c@example.com"_s);
    QCOMPARE(perNetwork.status, 429);
    QCOMPARE(perNetwork.text(), u"Too many requests from this network. Try again later."_s);
    f.forwardedFor = "198.51.101.20";
    QCOMPARE(f.requestCode(u"c@example.com"_s).status, 200);
    QCOMPARE(f.console.size(), 9);

    // The limits live in the database: a restarted server (or a second one) keeps them.
    f.server.reset();
    QVERIFY(f.start());
    f.forwardedFor = "198.51.100.20";
    QCOMPARE(f.requestCode(u"d@example.com"_s).status, 429);
    f.advance(3600);
    QCOMPARE(f.requestCode(u"d@example.com"_s).status, 200);
    QVERIFY(events(f).contains(u"limit"_s));
}

// Past the whole server's hourly count nobody is refused for it: each address and network gets a
// small share, so a flood from 200 networks leaves a code for someone new.
void TestServerAbuse::floodFromManyNetworksLeavesRoomForNewUsers()
{
    ServerFixture f;
    f.config.limits.codesPerHour = 100;
    f.config.limits.codesPerNetworkPerHourUnderLoad = 2;
    QVERIFY(f.start());
    constexpr int networks = 200;
    QMap<int, int> statuses;
    for (int round = 0; round < 3; ++round) {
        for (int n = 0; n < networks; ++n) {
            f.forwardedFor = "10." + QByteArray::number(n) + ".0.1";
            ++statuses[f.requestCode(u"flood-%1-%2@example.com"_s.arg(n).arg(round)).status];
        }
    }
    QVERIFY(f.server->isUnderLoad());
    QCOMPARE(statuses.value(200), 2 * networks);
    QCOMPARE(statuses.value(429), networks);
    QCOMPARE(events(f).count(u"alarm"_s), 1);
    QVERIFY(f.metrics().text().split(u'\n').contains(u"studymoat_code_requests_under_load 1"_s));

    f.forwardedFor = "192.0.2.10";
    QVERIFY(!f.signIn(u"newcomer@example.com"_s).isEmpty());
}

// The whole server's count is kept per minute: the requests of every earlier minute of the hour
// count, and each leaves the count once it is an hour old.
void TestServerAbuse::serverLimitCountsTheWholeHour()
{
    ServerFixture f;
    f.config.limits.codesPerHour = 3;
    f.config.limits.codesPerNetworkPerHourUnderLoad = 1;
    QVERIFY(f.start());
    const QDateTime first = f.now; // on the start of a minute
    int requests = 0;
    const auto request = [&] {
        ++requests;
        return f.requestCode(u"hour%1@example.com"_s.arg(requests)).status;
    };
    f.forwardedFor = "198.51.100.1";
    for (int minute = 0; minute < 3; ++minute) {
        QVERIFY(!f.server->isUnderLoad());
        QCOMPARE(request(), 200);
        f.advance(61);
    }
    QVERIFY(f.server->isUnderLoad());
    QCOMPARE(request(), 429);
    f.now = first.addSecs(3599);
    QCOMPARE(request(), 429);
    f.advance(1);
    // The first minute's request has left the count: no longer under load, until this one.
    QCOMPARE(request(), 200);
    QVERIFY(f.server->isUnderLoad());
    QCOMPARE(request(), 429);
}

// However many networks ask, a mailbox gets at most its hourly ceiling of codes, "+tag" spellings
// included; each mail goes to the address as given.
void TestServerAbuse::mailboxCeilingHoldsAcrossNetworksAndTags()
{
    ServerFixture f;
    QVERIFY(f.start());
    const int ceiling = f.config.limits.codesPerMailboxPerHour;
    int granted = 0;
    for (int n = 0; n < 2 * ceiling; ++n) {
        f.forwardedFor = "10." + QByteArray::number(n) + ".0.1";
        const HttpReply reply = f.requestCode(u"reader+%1@example.com"_s.arg(n));
        granted += reply.status == 200;
        if (reply.status != 200)
            QCOMPARE(reply.text(), tooManyCodes);
    }
    QCOMPARE(granted, ceiling);
    QVERIFY(!f.printedCode(u"reader+0@example.com"_s).isEmpty());
    QVERIFY(f.printedCode(u"reader@example.com"_s).isEmpty());
    f.advance(3600);
    QVERIFY(!f.signIn(u"reader@example.com"_s).isEmpty());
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

// The mail program hangs for one network's recipients (a mail server slow for them, or a flood):
// that network gets its share of the running mails and of the queue, and another network's code
// goes out while all of its mails still wait.
void TestServerAbuse::slowMailForOneNetworkDoesNotDelayAnother()
{
    ServerFixture f;
    const QString shell = QStandardPaths::findExecutable(u"sh"_s);
    QVERIFY(!shell.isEmpty());
    f.config.mailCommand = {shell, u"-c"_s, u"message=$(cat); case \"$message\" in *'To: slow'*) exec sleep 60;; esac"_s};
    f.config.limits.mailConcurrency = 4;
    f.config.limits.mailQueue = 20;
    QVERIFY(f.start());
    const auto post = [&f](const QByteArray &client, const QString &email) {
        QNetworkRequest request(f.url(u"/api/auth/email/start"_s));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("X-Forwarded-For", client);
        return std::unique_ptr<QNetworkReply>(
            f.network.post(request, QJsonDocument(QJsonObject{{u"email"_s, email}}).toJson(QJsonDocument::Compact)));
    };
    const auto status = [](const std::unique_ptr<QNetworkReply> &reply) {
        return reply->isFinished() ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    };
    std::vector<std::unique_ptr<QNetworkReply>> flood;
    for (int i = 0; i < 10; ++i)
        flood.push_back(post("198.51.100." + QByteArray::number(i + 1), u"slow%1@example.com"_s.arg(i)));
    const int share = 1 + f.config.limits.mailQueue / 10; // one running, the rest waiting
    const auto refusedAtOnce = [&] {
        return std::count_if(flood.cbegin(), flood.cend(), [&](const auto &reply) { return status(reply) == 503; });
    };
    QTRY_COMPARE_WITH_TIMEOUT(refusedAtOnce(), qsizetype(flood.size()) - share, 15'000);
    QCOMPARE(f.server->mailsRunning(), 1);

    const std::unique_ptr<QNetworkReply> other = post("203.0.113.5", u"fast@example.com"_s);
    QTRY_VERIFY_WITH_TIMEOUT(other->isFinished(), 15'000);
    QCOMPARE(status(other), 200);
    // All the while the flood's mails were running or waiting.
    QCOMPARE(refusedAtOnce(), qsizetype(flood.size()) - share);
    for (const auto &reply : flood)
        QVERIFY(status(reply) == 0 || status(reply) == 503);
    const std::unique_ptr<QNetworkReply> third = post("192.0.2.10", u"also.fast@example.com"_s);
    QTRY_VERIFY_WITH_TIMEOUT(third->isFinished(), 15'000);
    QCOMPARE(status(third), 200);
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

// What an operator's scraper reads, on a port of its own: replies by route and status (unknown paths
// under one label), limit hits by limit, and gauges the server keeps as it goes, so a scrape asks
// the database nothing.
void TestServerAbuse::metricsCountRepliesAndLimits()
{
    ServerFixture f;
    f.config.limits.codesPerClientPerHour = 1;
    QVERIFY(f.start());
    QVERIFY(f.server->metricsPort() != 0 && f.server->metricsPort() != f.server->port());
    f.forwardedFor = "198.51.100.7";
    QCOMPARE(f.requestCode(u"first@example.com"_s).status, 200);
    QCOMPARE(f.requestCode(u"second@example.com"_s).status, 429);
    QCOMPARE(f.get(u"/no/such/path"_s).status, 404);
    QCOMPARE(f.get(u"/another\"path"_s).status, 404);
    QCOMPARE(f.get(u"/healthz"_s).status, 200);
    // Where the requests come in there is no /metrics.
    QCOMPARE(f.get(u"/metrics"_s).status, 404);

    const HttpReply first = f.metrics();
    QCOMPARE(first.status, 200);
    QVERIFY2(first.contentType.startsWith("text/plain; version=0.0.4"), first.contentType.constData());
    const QStringList lines = first.text().split(u'\n');
    for (const QString &expected : {u"studymoat_requests_total{route=\"/api/auth/email/start\",status=\"200\"} 1"_s,
                                    u"studymoat_requests_total{route=\"/api/auth/email/start\",status=\"429\"} 1"_s,
                                    u"studymoat_requests_total{route=\"other\",status=\"404\"} 3"_s,
                                    u"studymoat_requests_total{route=\"/healthz\",status=\"200\"} 1"_s,
                                    u"studymoat_limit_hits_total{limit=\"code request by client\"} 1"_s,
                                    u"studymoat_mail_queue_length 0"_s, u"studymoat_database_up 1"_s,
                                    u"studymoat_code_requests_under_load 0"_s, u"# TYPE studymoat_requests_total counter"_s})
        QVERIFY2(lines.contains(expected), qPrintable(expected + u"\n--- in ---\n"_s + first.text()));
    // No line but comments and samples, and the path a stranger asked for appears nowhere.
    for (const QString &line : lines)
        QVERIFY2(line.isEmpty() || line.startsWith(u"# "_s) || line.startsWith(u"studymoat_"_s), qPrintable(line));
    QVERIFY(!first.text().contains(u"another"_s));

    // The scrape itself is counted once it is answered, and ran no statement.
    const auto statements = [](const HttpReply &reply) {
        const QRegularExpressionMatch match =
            QRegularExpression(u"(?m)^studymoat_database_statements_total (\\d+)$"_s).match(reply.text());
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    };
    const HttpReply second = f.metrics();
    QVERIFY(second.text().split(u'\n').contains(u"studymoat_requests_total{route=\"/metrics\",status=\"200\"} 1"_s));
    QVERIFY(statements(first) > 0);
    QCOMPARE(statements(second), statements(first));
}

QTEST_GUILESS_MAIN(TestServerAbuse)
#include "tst_server_abuse.moc"
