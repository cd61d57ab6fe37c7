// Sign-in by e-mail code against the real server: codes printed on the console of a loopback
// server or handed to a real mail program, each bound to the request that asked for it, their
// limits, and what the database keeps of them.

#include "server_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QDeadlineTimer>
#include <QTcpSocket>

#include "credentials.h"

#include <algorithm>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString invalidCode = u"Invalid or expired code."_s;

QString otherCode(const QString &code)
{
    return u"%1"_s.arg((code.toInt() + 1) % 1'000'000, 6, 10, QLatin1Char('0'));
}

} // namespace

class TestServerEmail : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestDatabase::start(); }
    void cleanupTestCase() { TestDatabase::stop(); }
    void codeSignsInOnce();
    void verification_data();
    void verification();
    void eachCodeWorksWithItsOwnRequest();
    void rateLimit();
    void refusedBodies_data();
    void refusedBodies();
    void endlessUploadIsCutOff();
    void mailCommandDelivers();
    void failedMailIsReported();
    void storesOnlyHashesAndForgetsExpired();
};

void TestServerEmail::codeSignsInOnce()
{
    ServerFixture f;
    QVERIFY(f.start());

    const HttpReply started = f.requestCode(u"  Student@Example.COM "_s);
    QCOMPARE(started.status, 200);
    QCOMPARE(started.json().value(u"ok"_s), QJsonValue(true));
    QCOMPARE(f.console.size(), 1);
    QVERIFY2(QRegularExpression(u"^Verification code for student@example\\.com: \\d{6}$"_s).match(f.console.first()).hasMatch(),
             qPrintable(f.console.first()));

    const QString code = f.printedCode(u"student@example.com"_s);
    const HttpReply verified = f.verify(u" STUDENT@example.com"_s, u" "_s + code + u" "_s);
    QCOMPARE(verified.status, 200);
    QCOMPARE(verified.json().value(u"email"_s).toString(), u"student@example.com"_s);
    const QString session = verified.json().value(u"session"_s).toString();
    QVERIFY2(server::credentials::isBase64UrlText(session, 43, 43), qPrintable(session));

    // The token is a working session; the code is used up.
    QCOMPARE(f.askCoach(session).status, 200);
    const HttpReply again = f.verify(u"student@example.com"_s, code);
    QCOMPARE(again.status, 400);
    QCOMPARE(again.text(), invalidCode);
    QVERIFY(again.contentType.startsWith("text/plain"));

    // Signing in again gives a new session.
    f.advance(30);
    const QString second = f.signIn(u"student@example.com"_s);
    QVERIFY(!second.isEmpty() && second != session);
}

void TestServerEmail::verification_data()
{
    QTest::addColumn<int>("wrongAttempts");
    QTest::addColumn<int>("elapsedSeconds");
    QTest::addColumn<QString>("verifyAs");
    QTest::addColumn<bool>("signsIn");

    const QString owner = u"owner@example.com"_s;
    QTest::newRow("right away") << 0 << 0 << owner << true;
    QTest::newRow("after four wrong codes") << 4 << 0 << owner << true;
    QTest::newRow("after five wrong codes") << 5 << 0 << owner << false;
    QTest::newRow("a second before expiry") << 0 << 599 << owner << true;
    QTest::newRow("at ten minutes") << 0 << 600 << owner << false;
    QTest::newRow("for another address") << 0 << 0 << u"other@example.com"_s << false;
}

void TestServerEmail::verification()
{
    QFETCH(int, wrongAttempts);
    QFETCH(int, elapsedSeconds);
    QFETCH(QString, verifyAs);
    QFETCH(bool, signsIn);

    ServerFixture f;
    QVERIFY(f.start());
    QCOMPARE(f.requestCode(u"owner@example.com"_s).status, 200);
    QCOMPARE(f.requestCode(u"other@example.com"_s).status, 200);
    const QString code = f.printedCode(u"owner@example.com"_s);
    QVERIFY(!code.isEmpty());

    for (int i = 0; i < wrongAttempts; ++i) {
        const HttpReply wrong = f.verify(u"owner@example.com"_s, otherCode(code));
        QCOMPARE(wrong.status, 400);
        QCOMPARE(wrong.text(), invalidCode);
    }
    f.advance(elapsedSeconds);
    const HttpReply verified = f.verify(verifyAs, code);
    QCOMPARE(verified.status, signsIn ? 200 : 400);
    if (signsIn)
        QCOMPARE(verified.json().value(u"email"_s).toString(), verifyAs);
    else
        QCOMPARE(verified.text(), invalidCode);
}

// A code works only with the id of the request that asked for it, so a second request for the
// same mailbox (by a stranger, say) leaves the first one's code working.
void TestServerEmail::eachCodeWorksWithItsOwnRequest()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString owner = u"owner@example.com"_s;
    f.forwardedFor = "192.0.2.10";
    QCOMPARE(f.requestCode(owner).status, 200);
    const QString firstCode = f.printedCode(owner);
    const QString firstRequest = f.requests.value(owner);
    f.forwardedFor = "203.0.113.66";
    QCOMPARE(f.requestCode(owner).status, 200);
    const QString secondCode = f.printedCode(owner);
    const QString secondRequest = f.requests.value(owner);
    QVERIFY(server::credentials::isBase64UrlText(firstRequest, 54, 54));
    QVERIFY(firstRequest != secondRequest);
    if (firstCode == secondCode)
        QSKIP("both random codes came out the same");

    QCOMPARE(f.verify(owner, firstCode, secondRequest).status, 400);
    QCOMPARE(f.verify(owner, secondCode, firstRequest).status, 400);
    // Another address's request does not take this mailbox's code either.
    QCOMPARE(f.requestCode(u"other@example.com"_s).status, 200);
    QCOMPARE(f.verify(owner, firstCode, f.requests.value(u"other@example.com"_s)).status, 400);
    f.forwardedFor = "192.0.2.10";
    QCOMPARE(f.verify(owner, firstCode, firstRequest).status, 200);
    QCOMPARE(f.verify(owner, firstCode, firstRequest).status, 400);
    QCOMPARE(f.verify(owner, secondCode, secondRequest).status, 200);
}

// Codes for one mailbox from one network: one in 30 seconds and three an hour; another network
// asks for its own.
void TestServerEmail::rateLimit()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString address = u"busy@example.com"_s;
    const QString tooMany = u"Too many codes requested for this address. Try again later."_s;
    f.forwardedFor = "198.51.100.7";

    QCOMPARE(f.requestCode(address).status, 200);
    HttpReply refused = f.requestCode(address);
    QCOMPARE(refused.status, 429);
    QCOMPARE(refused.text(), tooMany);
    f.advance(29);
    QCOMPARE(f.requestCode(address).status, 429);
    QCOMPARE(f.requestCode(u"calm@example.com"_s).status, 200);
    // Another address of the same /24 is the same network.
    f.forwardedFor = "198.51.100.200";
    QCOMPARE(f.requestCode(address).status, 429);
    // Another network is not held back by this one.
    f.forwardedFor = "203.0.113.9";
    QCOMPARE(f.requestCode(address).status, 200);

    f.forwardedFor = "198.51.100.7";
    f.advance(1);
    QCOMPARE(f.requestCode(address).status, 200);
    f.advance(30);
    QCOMPARE(f.requestCode(address).status, 200);
    f.advance(30);
    refused = f.requestCode(address);
    QCOMPARE(refused.status, 429);
    QCOMPARE(refused.text(), tooMany);
    // The fourth waits until the first is an hour old; a sweep meanwhile keeps what still counts.
    f.now = f.now.addSecs(3600 - 90 - 1);
    f.server->removeExpired();
    QCOMPARE(f.requestCode(address).status, 429);
    f.advance(1);
    f.server->removeExpired();
    QCOMPARE(f.requestCode(address).status, 200);
    // Refused requests made no code.
    const auto codesFor = [&f](const QString &email) {
        return std::count_if(f.console.cbegin(), f.console.cend(),
                             [&email](const QString &line) { return line.startsWith(u"Verification code for "_s + email + u':'); });
    };
    QCOMPARE(codesFor(address), 5);
}

void TestServerEmail::refusedBodies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");

    const QString start = u"/api/auth/email/start"_s;
    const QString verify = u"/api/auth/email/verify"_s;
    const QString needsEmail = u"Expected a JSON object with the texts \"email\"."_s;
    const QString needsBoth = u"Expected a JSON object with the texts \"email\", \"code\"."_s;
    QTest::newRow("not JSON") << start << QByteArray("email=a@example.com") << 400 << needsEmail;
    QTest::newRow("an array") << start << QByteArray(R"(["a@example.com"])") << 400 << needsEmail;
    QTest::newRow("no email") << start << QByteArray(R"({"mail":"a@example.com"})") << 400 << needsEmail;
    QTest::newRow("email not a text") << start << QByteArray(R"({"email":42})") << 400 << needsEmail;
    QTest::newRow("implausible address") << start << QByteArray(R"({"email":"a@b"})") << 400 << u"Enter a valid e-mail address."_s;
    QTest::newRow("header injection") << start << QByteArray(R"({"email":"a@example.com\nBcc: b@example.com"})") << 400
                                      << u"Enter a valid e-mail address."_s;
    QTest::newRow("verify without code") << verify << QByteArray(R"({"email":"a@example.com"})") << 400 << needsBoth;
    QTest::newRow("code not a text") << verify << QByteArray(R"({"email":"a@example.com","code":123456})") << 400 << needsBoth;
    QTest::newRow("verify without a code sent") << verify
                                                << QByteArray(R"({"email":"a@example.com","code":"123456","request":"not-one"})") << 400
                                                << invalidCode;
    QTest::newRow("an app from before request ids") << verify << QByteArray(R"({"email":"a@example.com","code":"123456"})") << 400
                                                    << u"This version of Studymoat cannot sign in with an e-mail code any more. "
                                                       "Update Studymoat, then ask for a new code."_s;
    QTest::newRow("request not a text") << verify << QByteArray(R"({"email":"a@example.com","code":"123456","request":7})") << 400
                                        << u"This version of Studymoat cannot sign in with an e-mail code any more. "
                                           "Update Studymoat, then ask for a new code."_s;
    QTest::newRow("body over 64 KiB") << start << QByteArray(R"({"email":")" + QByteArray(64 * 1024, 'a') + R"(@example.com"})")
                                      << 413 << u"The request is too large."_s;
    QTest::newRow("unknown path") << u"/api/auth/email/begin"_s << QByteArray(R"({"email":"a@example.com"})") << 404
                                  << u"Not found."_s;
    QTest::newRow("path outside /api") << u"/auth/email/start"_s << QByteArray(R"({"email":"a@example.com"})") << 404
                                       << u"Not found."_s;
}

void TestServerEmail::refusedBodies()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, text);

    ServerFixture f;
    QVERIFY(f.start());
    const HttpReply reply = f.send("POST", f.url(path), body);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.text(), text);
    QVERIFY(f.console.isEmpty());
    // A wrong method on a known path is told apart from an unknown path.
    const HttpReply wrongMethod = f.get(u"/api/auth/email/start"_s);
    QCOMPARE(wrongMethod.status, 405);
    QCOMPARE(wrongMethod.text(), u"Method not allowed."_s);
}

void TestServerEmail::endlessUploadIsCutOff()
{
    ServerFixture f;
    QVERIFY(f.start());

    // A client announcing a 64 MiB body and sending it as fast as the server takes it.
    constexpr qint64 announced = 64LL * 1024 * 1024;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, f.server->port());
    QVERIFY(client.waitForConnected(5000));
    client.write("POST /api/auth/email/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                 + QByteArray::number(announced) + "\r\n\r\n");
    const QByteArray chunk(64 * 1024, 'x');
    qint64 sent = 0;
    QByteArray received;
    const QDeadlineTimer deadline(30'000);
    while (client.state() == QAbstractSocket::ConnectedState && sent < announced && !deadline.hasExpired()) {
        if (client.bytesToWrite() < 4 * chunk.size()) {
            client.write(chunk);
            sent += chunk.size();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        received += client.readAll();
    }
    QTRY_VERIFY(client.state() == QAbstractSocket::UnconnectedState || deadline.hasExpired());
    received += client.readAll();

    // The server hung up long before the body was complete, with a 413 if the client still read it.
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QVERIFY2(sent < announced / 2, qPrintable(QString::number(sent)));
    QVERIFY2(received.isEmpty() || received.startsWith("HTTP/1.1 413 "), received.left(64).constData());
    QCOMPARE(f.requestCode(u"next@example.com"_s).status, 200);
}

void TestServerEmail::mailCommandDelivers()
{
    ServerFixture f;
    const QString mailFile = f.root.filePath(u"mail.txt"_s);
    const QString tee = QStandardPaths::findExecutable(u"tee"_s);
    QVERIFY(!tee.isEmpty());
    // Split once, as the settings file gives it; a space inside a quoted argument stays in it.
    f.config.mailCommand = QProcess::splitCommand(u"%1 \"%2\""_s.arg(tee, mailFile));
    f.config.mailFrom = u"codes@studymoat.example"_s;
    QVERIFY(f.start());
    QCOMPARE(f.server->delivery(), server::CodeDelivery::mailCommand);

    QCOMPARE(f.requestCode(u"reader@bücher.example"_s).status, 200);
    QVERIFY(f.console.isEmpty());
    QFile mail(mailFile);
    QVERIFY(mail.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(mail.readAll());
    QVERIFY2(text.startsWith(u"From: codes@studymoat.example\r\nTo: reader@xn--bcher-kva.example\r\n"_s), qPrintable(text));
    const QRegularExpressionMatch code = QRegularExpression(u"verification code is (\\d{6})\\."_s).match(text);
    QVERIFY(code.hasMatch());
    QCOMPARE(f.verify(u"reader@bücher.example"_s, code.captured(1)).status, 200);
}

void TestServerEmail::failedMailIsReported()
{
    ServerFixture f;
    const QString program = QStandardPaths::findExecutable(u"false"_s);
    QVERIFY(!program.isEmpty());
    f.config.mailCommand = {program};
    QVERIFY(f.start());
    const HttpReply reply = f.requestCode(u"reader@example.com"_s);
    QCOMPARE(reply.status, 502);
    QCOMPARE(reply.text(), u"The verification e-mail could not be sent. Try again later."_s);
}

void TestServerEmail::storesOnlyHashesAndForgetsExpired()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString session = f.signIn(u"keeper@example.com"_s);
    QVERIFY(!session.isEmpty());
    QCOMPARE(f.requestCode(u"pending@example.com"_s).status, 200);
    const QString code = f.printedCode(u"pending@example.com"_s);
    const QString challenge = server::credentials::pkceChallenge(QString(43, u'v'));
    QCOMPARE(f.get(u"/api/auth/google/start?state=%1&code_challenge=%2&code_challenge_method=S256"_s.arg(QString(20, u'S'), challenge))
                 .status,
             200);

    // Everything the database keeps: the token only as its keyed hash, no code, and nothing a copy
    // of the database alone could check a guess against. SQLite's files are read whole, its journal
    // included, and only their owner may read them; PostgreSQL's files are its cluster's, so there
    // every text and byte string of every table is read instead.
    const QStringList tables{u"email_requests"_s, u"sessions"_s, u"pending_sign_ins"_s, u"events"_s,
                             u"exchange_codes"_s, u"counters"_s, u"accounts"_s, u"server_key"_s};
    QByteArray stored;
    if (f.config.postgres) {
        for (const QString &table : tables)
            for (const QVariantList &row : f.rows(u"SELECT * FROM "_s + table))
                for (const QVariant &value : row)
                    if (value.typeId() == QMetaType::QByteArray || value.typeId() == QMetaType::QString)
                        stored += value.toByteArray() + '\n';
    } else {
        QDirIterator files(QFileInfo(f.config.databasePath).absolutePath(), QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
            stored += file.readAll();
        }
    }
    QFile keyFile(QFileInfo(f.config.databasePath).absolutePath() + u"/server.key"_s);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    QCOMPARE(keyFile.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    const QByteArray key = QByteArray::fromBase64(keyFile.readAll().trimmed(), QByteArray::Base64UrlEncoding);
    QCOMPARE(key.size(), 32);
    QVERIFY(stored.contains(server::credentials::hmacSha256(key, server::credentials::sha256(session))));
    QVERIFY(!stored.contains(server::credentials::sha256(session)));
    QVERIFY(!stored.contains(session.toLatin1()));
    QVERIFY(!stored.contains(code.toLatin1()));
    QVERIFY(stored.contains("keeper@example.com"));
    // Nor the request's secret, nor the app's state of the browser sign-in.
    const std::optional<server::credentials::RequestId> request =
        server::credentials::parseRequestId(f.requests.value(u"pending@example.com"_s));
    QVERIFY(request);
    QVERIFY(!stored.contains(request->secret));
    QVERIFY(!stored.contains(server::credentials::sha256(request->secret)));
    QVERIFY(!stored.contains(QString(20, u'S').toLatin1()));

    // Past every lifetime the clean-up leaves only the account.
    f.advance(server::StudymoatServer::sessionLifetimeSeconds);
    QCOMPARE(f.askCoach(session).status, 401);
    f.server->removeExpired();
    for (const QString &table : tables) {
        const QList<QVariantList> count = f.rows(u"SELECT COUNT(*) FROM "_s + table);
        QVERIFY2(count.size() == 1, qPrintable(table));
        QCOMPARE(count.first().value(0).toInt(), table == u"accounts" || table == u"server_key" ? 1 : 0);
    }
}

QTEST_GUILESS_MAIN(TestServerEmail)
#include "tst_server_email.moc"
