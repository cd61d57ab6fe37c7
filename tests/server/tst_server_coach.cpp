// The AI coach proxy against the real server and a fake OpenAI-style model on loopback.

#include "server_fixture.h"

#include <QTcpSocket>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString modelPath = u"/v1/chat/completions"_s;

QString messageText(const FakeUpstream::Request &request, int index)
{
    return request.json().value(u"messages"_s).toArray().at(index).toObject().value(u"content"_s).toString();
}

} // namespace

class TestServerCoach : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestDatabase::start(); }
    void cleanupTestCase() { TestDatabase::stop(); }
    void suggestion_data();
    void suggestion();
    void modelFailures_data();
    void modelFailures();
    void refusals_data();
    void refusals();
    void notConfigured();
    void rateLimitPerAccount();
    void clientLeavingBeforeTheModelAnswers();
};

void TestServerCoach::suggestion_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("languageName");

    QTest::newRow("English") << u"en"_s << u"English"_s;
    QTest::newRow("Russian") << u"ru"_s << u"Russian"_s;
}

void TestServerCoach::suggestion()
{
    QFETCH(QString, language);
    QFETCH(QString, languageName);

    ServerFixture f;
    // Extra keys of the model and spaces around its texts do not reach the app.
    f.upstream.reply(modelPath, 200, chatReply(R"({"message": " Keep going. ", "mood": "happy",
        "tasks": ["Read", " Solve five problems "],
        "cards": [{"topic": "", "prompt": " Q? ", "answer": "A|B", "difficulty": 3}]})"));
    QVERIFY(f.start());
    const QString session = f.signIn(u"learner@example.com"_s);
    QVERIFY(!session.isEmpty());

    const HttpReply reply = f.askCoach(session, language);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json(), QJsonDocument::fromJson(R"({"message": "Keep going.", "tasks": ["Read", "Solve five problems"],
        "cards": [{"topic": "", "prompt": "Q?", "answer": "A|B"}]})").object());

    const QList<FakeUpstream::Request> calls = f.upstream.requestsFor(modelPath);
    QCOMPARE(calls.size(), 1);
    const FakeUpstream::Request &call = calls.first();
    QCOMPARE(call.headers.value("authorization"), "Bearer " + aiKey.toUtf8());
    QCOMPARE(call.json().value(u"model"_s).toString(), u"test-model"_s);
    QCOMPARE(call.json().value(u"response_format"_s).toObject().value(u"type"_s).toString(), u"json_object"_s);
    const QString instructions = messageText(call, 0);
    QVERIFY2(instructions.contains(u"Write every text in "_s + languageName + u'.'), qPrintable(instructions));
    for (const QString &part : {u"\"message\""_s, u"\"tasks\""_s, u"exactly 5"_s, u"\"cards\""_s, u"\"topic\""_s, u"\"prompt\""_s,
                                u"\"answer\""_s, u"\"|\""_s})
        QVERIFY2(instructions.contains(part), qPrintable(part));
    const QString request = messageText(call, 1);
    QVERIFY2(request.contains(u"Calculus limits"_s) && request.contains(u"Level 2, 3 sessions this week"_s), qPrintable(request));
}

void TestServerCoach::modelFailures_data()
{
    QTest::addColumn<int>("modelStatus");
    QTest::addColumn<QByteArray>("modelReply");
    QTest::addColumn<QString>("text");

    const QString unusable = u"The AI coach gave an unusable answer. Try again."_s;
    const QString unavailable = u"The AI coach is unavailable right now. Try again later."_s;
    QTest::newRow("content is not JSON") << 200 << chatReply("Here is your plan: read more.") << unusable;
    QTest::newRow("no cards") << 200 << chatReply(R"({"message": "m", "tasks": ["t"]})") << unusable;
    QTest::newRow("a task that is no text") << 200 << chatReply(R"({"message": "m", "tasks": ["t", 2], "cards": [{"topic": "", "prompt": "p", "answer": "a"}]})")
                                            << unusable;
    QTest::newRow("a card without answer") << 200 << chatReply(R"({"message": "m", "tasks": ["t"], "cards": [{"topic": "x", "prompt": "p"}]})")
                                           << unusable;
    QTest::newRow("no choices") << 200 << QByteArray(R"({"error": "nothing"})") << unusable;
    QTest::newRow("model error") << 500 << QByteArray(R"({"error": {"message": "overloaded"}})") << unavailable;
    QTest::newRow("model rate limit") << 429 << QByteArray("{}") << unavailable;
    QTest::newRow("wrong key") << 401 << QByteArray("{}") << unavailable;
}

void TestServerCoach::modelFailures()
{
    QFETCH(int, modelStatus);
    QFETCH(QByteArray, modelReply);
    QFETCH(QString, text);

    ServerFixture f;
    f.upstream.reply(modelPath, modelStatus, modelReply);
    QVERIFY(f.start());
    const QString session = f.signIn(u"learner@example.com"_s);
    const LogCapture logs;
    const HttpReply reply = f.askCoach(session);
    QCOMPARE(reply.status, 502);
    QCOMPARE(reply.text(), text);
    QCOMPARE(f.upstream.requestsFor(modelPath).size(), 1);
    // The key never reaches a log or the console.
    const QStringList seen = logs.captured() + f.console;
    for (const QString &line : seen)
        QVERIFY2(!line.contains(aiKey), qPrintable(line));
}

void TestServerCoach::refusals_data()
{
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<qint64>("elapsedSeconds");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");

    const QByteArray body = R"({"topic": "Limits", "language": "en", "progress": "Level 1"})";
    const QString signInAgain = u"Sign in again."_s;
    const qint64 sessionLifetime = server::StudymoatServer::sessionLifetimeSeconds;
    QTest::newRow("no token") << QByteArray() << qint64(0) << body << 401 << signInAgain;
    QTest::newRow("unknown token") << QByteArray("Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA") << qint64(0) << body << 401
                                   << signInAgain;
    QTest::newRow("other scheme") << QByteArray("Basic <session>") << qint64(0) << body << 401 << signInAgain;
    // Past the idle time the session is used every 29 days on the way (see below).
    QTest::newRow("a second before expiry") << QByteArray("Bearer <session>") << sessionLifetime - 1 << body << 200 << QString();
    QTest::newRow("expired session") << QByteArray("Bearer <session>") << sessionLifetime << body << 401 << signInAgain;
    const qint64 idle = server::StudymoatServer::sessionIdleSeconds;
    QTest::newRow("a second before idle expiry") << QByteArray("Bearer <session>") << idle - 1 << body << 200 << QString();
    QTest::newRow("idle for 30 days") << QByteArray("Bearer <session>") << idle << body << 401 << signInAgain;
    QTest::newRow("scheme in other case") << QByteArray("bearer <session>") << qint64(0) << body << 200 << QString();
    QTest::newRow("no progress") << QByteArray("Bearer <session>") << qint64(0) << QByteArray(R"({"topic": "Limits", "language": "en"})")
                                 << 400 << u"Expected a JSON object with the texts \"topic\", \"language\", \"progress\"."_s;
    QTest::newRow("other language") << QByteArray("Bearer <session>") << qint64(0)
                                    << QByteArray(R"({"topic": "Limits", "language": "de", "progress": ""})") << 400
                                    << u"The language must be \"en\" or \"ru\"."_s;
    QTest::newRow("long topic") << QByteArray("Bearer <session>") << qint64(0)
                                << QByteArray(R"({"topic": ")" + QByteArray(1001, 'x') + R"(", "language": "en", "progress": ""})")
                                << 400 << u"The topic or the progress text is too long."_s;
}

void TestServerCoach::refusals()
{
    QFETCH(QByteArray, authorization);
    QFETCH(qint64, elapsedSeconds);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, text);

    ServerFixture f;
    QVERIFY(f.start());
    const QString session = f.signIn(u"learner@example.com"_s);
    QVERIFY(!session.isEmpty());
    // A session in use does not go idle: a request it authorises (refused for its empty body) keeps it.
    constexpr qint64 step = 29LL * 24 * 60 * 60;
    const bool keepUsing = elapsedSeconds > server::StudymoatServer::sessionIdleSeconds;
    for (; keepUsing && elapsedSeconds > step; elapsedSeconds -= step) {
        f.advance(step);
        QCOMPARE(f.post(u"/api/ai/suggestions"_s, {}, session).status, 400);
    }
    f.advance(elapsedSeconds);
    const HttpReply reply =
        f.send("POST", f.url(u"/api/ai/suggestions"_s), body, QByteArray(authorization).replace("<session>", session.toLatin1()));
    QCOMPARE(reply.status, status);
    if (status == 200)
        return;
    QCOMPARE(reply.text(), text);
    if (status == 401)
        QCOMPARE(reply.authenticate, QByteArray("Bearer"));
    QVERIFY(f.upstream.requestsFor(modelPath).isEmpty());
}

void TestServerCoach::notConfigured()
{
    ServerFixture f;
    f.config.aiKey.clear();
    QVERIFY(f.start());
    const HttpReply reply = f.askCoach(f.signIn(u"learner@example.com"_s));
    QCOMPARE(reply.status, 503);
    QCOMPARE(reply.text(), u"The AI coach is not configured on this server."_s);
    QVERIFY(f.upstream.requestsFor(modelPath).isEmpty());
}

void TestServerCoach::rateLimitPerAccount()
{
    ServerFixture f;
    f.config.aiRequestsPerHour = 2;
    QVERIFY(f.start());
    const QString first = f.signIn(u"first@example.com"_s);
    const QString second = f.signIn(u"second@example.com"_s);

    QCOMPARE(f.askCoach(first).status, 200);
    f.advance(60);
    QCOMPARE(f.askCoach(first).status, 200);
    const HttpReply refused = f.askCoach(first);
    QCOMPARE(refused.status, 429);
    QCOMPARE(refused.text(), u"Too many AI requests. Try again later."_s);
    QCOMPARE(f.askCoach(second).status, 200);
    QCOMPARE(f.upstream.requestsFor(modelPath).size(), 3);
    f.advance(3600 - 60);
    QCOMPARE(f.askCoach(first).status, 200);
}

void TestServerCoach::clientLeavingBeforeTheModelAnswers()
{
    ServerFixture f;
    f.upstream.hold(modelPath);
    QVERIFY(f.start());
    const QString session = f.signIn(u"learner@example.com"_s);

    QNetworkRequest request(f.url(u"/api/ai/suggestions"_s));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + session.toLatin1());
    std::unique_ptr<QNetworkReply> leaving(
        f.network.post(request, QByteArray(R"({"topic": "Limits", "language": "en", "progress": ""})")));
    QTRY_COMPARE(f.upstream.requestsFor(modelPath).size(), 1);
    leaving->abort();
    leaving.reset();
    // A full round trip later the server has seen the connection close.
    QCOMPARE(f.get(u"/api/unknown"_s).status, 404);

    // A newcomer's connection, open before the model answers.
    QTcpSocket newcomer;
    newcomer.connectToHost(QHostAddress::LocalHost, f.server->port());
    QVERIFY(newcomer.waitForConnected(5000));
    QCOMPARE(f.get(u"/api/unknown"_s).status, 404);

    // The model's late answer has nobody to go to: it reaches no other connection, and the server
    // goes on serving.
    f.upstream.release();
    QCOMPARE(f.get(u"/api/unknown"_s).status, 404);
    newcomer.write("GET /api/unknown HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray received;
    QTRY_VERIFY((received += newcomer.readAll()).contains("\r\n\r\n"));
    QVERIFY2(received.startsWith("HTTP/1.1 404 "), received.constData());
    f.upstream.reply(modelPath, 200, chatReply(modelSuggestion));
    QCOMPARE(f.askCoach(session).status, 200);
}

QTEST_GUILESS_MAIN(TestServerCoach)
#include "tst_server_coach.moc"
