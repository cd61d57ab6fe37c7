// The backend client against a real HTTP server on loopback and the real Secret Service.

#include "account_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

BackendResult<QJsonObject> wait(QCoro::Task<BackendResult<QJsonObject>> task)
{
    std::optional<BackendResult<QJsonObject>> result;
    QCoro::waitFor([&]() -> QCoro::Task<> { result.emplace(co_await task); }());
    return *result;
}

QJsonObject emailBody()
{
    QJsonObject body;
    body.insert(QStringLiteral("email"), QStringLiteral("student@example.com"));
    return body;
}

} // namespace

class TestBackendClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_SECRET_SERVICE(); }
    void init() { QVERIFY(clearKeyringToken()); }

    void backendURL_data();
    void backendURL();
    void insecureBaseSendsNothing();
    void authorizationHeader_data();
    void authorizationHeader();
    void requestBody();
    void legacyTokenMovesIntoStore();
    void failures_data();
    void failures();
    void refusedConnection();
    void httpDate_data();
    void httpDate();
    void serverTimeIsReported();
};

void TestBackendClient::httpDate_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QDateTime>("instant"); // invalid: none
    QTest::newRow("IMF-fixdate") << QByteArray("Mon, 04 Jan 2027 17:00:09 GMT") << QDateTime(QDate(2027, 1, 4), QTime(17, 0, 9), QTimeZone::utc());
    QTest::newRow("spaces around") << QByteArray("  Sun, 06 Nov 1994 08:49:37 GMT ")
                                   << QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc());
    QTest::newRow("no header") << QByteArray() << QDateTime();
    QTest::newRow("another zone") << QByteArray("Mon, 04 Jan 2027 17:00:09 +0300") << QDateTime();
    QTest::newRow("obsolete form") << QByteArray("Monday, 04-Jan-27 17:00:09 GMT") << QDateTime();
    QTest::newRow("no such day") << QByteArray("Mon, 32 Jan 2027 17:00:09 GMT") << QDateTime();
    QTest::newRow("garbage") << QByteArray("soon") << QDateTime();
}

void TestBackendClient::httpDate()
{
    QFETCH(QByteArray, header);
    QFETCH(QDateTime, instant);
    QCOMPARE(BackendClient::httpDate(header).value_or(QDateTime()), instant);
}

// A reply's Date header is the server's time, which the commitment trusts over this machine's clock.
void TestBackendClient::serverTimeIsReported()
{
    AccountFixture f;
    f.server.dateHeader = "Mon, 04 Jan 2027 17:00:09 GMT";
    f.server.reply("/api/auth/email/start", 400, R"({"error":"no"})");
    f.start();
    QSignalSpy seen(f.backend.get(), &BackendClient::serverTimeSeen);
    QVERIFY(!wait(f.backend->postBackendJSON(QStringLiteral("/auth/email/start"), emailBody())).succeeded());
    QCOMPARE(seen.count(), 1);
    QCOMPARE(seen.first().first().toDateTime(), QDateTime(QDate(2027, 1, 4), QTime(17, 0, 9), QTimeZone::utc()));
}

void TestBackendClient::backendURL_data()
{
    QTest::addColumn<QVariant>("base"); // an invalid QVariant: no preference
    QTest::addColumn<QString>("expected"); // the URL, or the failure message
    QTest::addColumn<int>("failureCode");

    const QString insecure(BackendClient::insecureURLMessage);
    const QString invalid(BackendClient::invalidURLMessage);
    QTest::newRow("no preference") << QVariant() << BackendClient::defaultBaseURL() + u"/auth/email/start"_s << 0;
    QTest::newRow("https base") << QVariant(u"https://api.example.org/api"_s) << u"https://api.example.org/api/auth/email/start"_s << 0;
    QTest::newRow("trailing slash doubles") << QVariant(u"https://api.example.org/api/"_s)
                                            << u"https://api.example.org/api//auth/email/start"_s << 0;
    QTest::newRow("https with port") << QVariant(u"https://api.example.org:8443/v2/api"_s)
                                     << u"https://api.example.org:8443/v2/api/auth/email/start"_s << 0;
    QTest::newRow("http to 127.0.0.1") << QVariant(u"http://127.0.0.1:8080/api"_s) << u"http://127.0.0.1:8080/api/auth/email/start"_s << 0;
    QTest::newRow("http to 127.x.y.z") << QVariant(u"http://127.31.4.1/api"_s) << u"http://127.31.4.1/api/auth/email/start"_s << 0;
    QTest::newRow("http to ::1") << QVariant(u"http://[::1]:8080/api"_s) << u"http://[::1]:8080/api/auth/email/start"_s << 0;
    QTest::newRow("http to localhost") << QVariant(u"http://localhost:8080/api"_s) << u"http://localhost:8080/api/auth/email/start"_s << 0;
    QTest::newRow("http to LocalHost") << QVariant(u"http://LocalHost/api"_s) << u"http://localhost/api/auth/email/start"_s << 0;

    QTest::newRow("http to another host") << QVariant(u"http://api.example.org/api"_s) << insecure << int(BackendFailure::insecureURL);
    QTest::newRow("http to 0.0.0.0") << QVariant(u"http://0.0.0.0:8080/api"_s) << insecure << int(BackendFailure::insecureURL);
    QTest::newRow("loopback look-alike name") << QVariant(u"http://127.0.0.1.example.org/api"_s) << insecure
                                              << int(BackendFailure::insecureURL);
    QTest::newRow("localhost subdomain") << QVariant(u"http://localhost.example.org/api"_s) << insecure << int(BackendFailure::insecureURL);
    QTest::newRow("loopback as user name") << QVariant(u"http://127.0.0.1@example.org/api"_s) << insecure
                                           << int(BackendFailure::insecureURL);
    QTest::newRow("ftp to loopback") << QVariant(u"ftp://127.0.0.1/api"_s) << insecure << int(BackendFailure::insecureURL);
    QTest::newRow("file") << QVariant(u"file:///tmp/api"_s) << insecure << int(BackendFailure::insecureURL);

    QTest::newRow("empty") << QVariant(QString()) << invalid << int(BackendFailure::invalidURL);
    QTest::newRow("no scheme") << QVariant(u"api.example.org/api"_s) << invalid << int(BackendFailure::invalidURL);
    QTest::newRow("space in host") << QVariant(u"https://api.exa mple.org/api"_s) << invalid << int(BackendFailure::invalidURL);
    QTest::newRow("https without host") << QVariant(u"https:///api"_s) << invalid << int(BackendFailure::invalidURL);
}

void TestBackendClient::backendURL()
{
    QFETCH(QVariant, base);
    QFETCH(QString, expected);
    QFETCH(int, failureCode);

    AccountFixture f(false);
    if (base.isValid())
        f.preferences->setValue(PreferenceKey::backendBaseURL, base);
    f.start();
    const BackendResult<QUrl> url = f.backend->backendURL(QStringLiteral("/auth/email/start"));
    if (failureCode == 0) {
        QVERIFY(url.succeeded());
        QCOMPARE(url.value().toString(QUrl::FullyEncoded), expected);
    } else {
        QVERIFY(!url.succeeded());
        QCOMPARE(url.failure().domain, QString(BackendFailure::clientDomain));
        QCOMPARE(url.failure().code, failureCode);
        QCOMPARE(url.failure().message, expected);
    }
    // The program only reads the preference.
    QCOMPARE(f.preferences->value(PreferenceKey::backendBaseURL), base);
}

void TestBackendClient::insecureBaseSendsNothing()
{
    // 0.0.0.0 reaches this machine, yet it is not a loopback address: nothing may go there in the clear.
    AccountFixture f(false);
    f.preferences->setValue(PreferenceKey::backendBaseURL, QStringLiteral("http://0.0.0.0:%1/api").arg(f.server.port()));
    QVERIFY(setKeyringToken(QStringLiteral("secret-token")));
    f.start();

    const BackendResult<QJsonObject> post = wait(f.backend->postBackendJSON(QStringLiteral("/auth/email/start"), emailBody()));
    QVERIFY(!post.succeeded());
    QCOMPARE(post.failure().message, QString(BackendClient::insecureURLMessage));
    const BackendResult<QJsonObject> get = wait(f.backend->getBackendJSON(QStringLiteral("/auth/google/start")));
    QVERIFY(!get.succeeded());
    QCOMPARE(get.failure().code, int(BackendFailure::insecureURL));
    QTest::qWait(100);
    QVERIFY(f.server.requests.isEmpty());
}

void TestBackendClient::authorizationHeader_data()
{
    QTest::addColumn<QVariant>("keyring"); // invalid: no item
    QTest::addColumn<QVariant>("legacy");  // invalid: no legacy preference
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariant>("expected"); // invalid: no header

    const QVariant none;
    QTest::newRow("post with a stored token") << QVariant(u"tok-A.1"_s) << none << u"POST"_s << u"/auth/email/start"_s
                                              << QVariant(u"Bearer tok-A.1"_s);
    QTest::newRow("post without a token") << none << none << u"POST"_s << u"/auth/email/verify"_s << none;
    QTest::newRow("post with an empty token") << QVariant(QString()) << none << u"POST"_s << u"/ai/suggestions"_s << none;
    QTest::newRow("post with an empty legacy token") << none << QVariant(QString()) << u"POST"_s << u"/auth/email/start"_s << none;
    QTest::newRow("google start with a stored token") << QVariant(u"tok-B"_s) << none << u"GET"_s << u"/auth/google/start"_s << none;
    QTest::newRow("yandex start with a stored token") << QVariant(u"tok-C"_s) << none << u"GET"_s << u"/auth/yandex/start"_s << none;
}

void TestBackendClient::authorizationHeader()
{
    QFETCH(QVariant, keyring);
    QFETCH(QVariant, legacy);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QVariant, expected);

    AccountFixture f;
    if (keyring.isValid())
        QVERIFY(setKeyringToken(keyring.toString()));
    if (legacy.isValid())
        f.preferences->setValue(PreferenceKey::serverSessionToken, legacy);
    f.start();

    const BackendResult<QJsonObject> result = method == u"GET" ? wait(f.backend->getBackendJSON(path))
                                                                : wait(f.backend->postBackendJSON(path, emailBody()));
    QVERIFY(result.succeeded());
    QCOMPARE(f.server.requests.size(), 1);
    const RecordedRequest &request = f.server.requests.first();
    QCOMPARE(request.method, method.toLatin1());
    QCOMPARE(request.path(), ("/api" + path).toLatin1());
    const std::optional<QByteArray> header = request.header("Authorization");
    QCOMPARE(header.has_value(), expected.isValid());
    if (header)
        QCOMPARE(*header, expected.toString().toUtf8());
    if (method == u"GET") {
        QVERIFY(request.body.isEmpty());
        QVERIFY(!request.header("Content-Type"));
    }
}

void TestBackendClient::requestBody()
{
    AccountFixture f;
    f.start();
    QJsonObject body;
    body.insert(QStringLiteral("email"), QStringLiteral("ana@example.com"));
    body.insert(QStringLiteral("code"), QStringLiteral(" 12 34 "));
    QVERIFY(wait(f.backend->postBackendJSON(QStringLiteral("/auth/email/verify"), body)).succeeded());

    const RecordedRequest &request = f.server.requests.first();
    QCOMPARE(request.header("Content-Type").value_or(QByteArray()), QByteArray("application/json"));
    QVERIFY(!request.body.contains('\n'));
    QVERIFY(!request.body.contains(": "));
    QCOMPARE(QJsonDocument::fromJson(request.body).object(), body);
}

void TestBackendClient::legacyTokenMovesIntoStore()
{
    const QString token = QStringLiteral("legacy-token-7f3a");
    AccountFixture f;
    f.preferences->setValue(PreferenceKey::serverSessionToken, token);
    f.start();

    QVERIFY(wait(f.backend->postBackendJSON(QStringLiteral("/auth/email/start"), emailBody())).succeeded());
    QCOMPARE(f.server.requests.last().header("Authorization").value_or(QByteArray()), "Bearer " + token.toUtf8());
    QVERIFY(f.settleStore());
    QVERIFY(!f.preferences->contains(PreferenceKey::serverSessionToken));
    bool answered = false;
    QCOMPARE(keyringToken(&answered), std::optional<QString>(token));
    QVERIFY(answered);

    // The next request still carries it, and a new run finds it in the store alone.
    QVERIFY(wait(f.backend->postBackendJSON(QStringLiteral("/auth/email/start"), emailBody())).succeeded());
    QCOMPARE(f.server.requests.last().header("Authorization").value_or(QByteArray()), "Bearer " + token.toUtf8());
    SessionTokenStore nextRun(*f.preferences);
    std::optional<QString> read;
    QCoro::waitFor([&]() -> QCoro::Task<> { read = co_await nextRun.read(); }());
    QCOMPARE(read, std::optional<QString>(token));

    f.preferences->sync();
    QVERIFY(AccountFixture::noFileContains(f.root.path(), token));
    QVERIFY(AccountFixture::noFileContains(QDir::homePath(), token));
}

void TestBackendClient::failures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QString client(BackendFailure::clientDomain);
    auto parserError = [](const QByteArray &bytes) {
        QJsonParseError error;
        QJsonDocument::fromJson(bytes, &error);
        return error;
    };
    const QString parser(BackendFailure::jsonDomain);
    QTest::newRow("400 with a text body") << 400 << QByteArray("Wrong or expired code.") << client << 1 << u"Wrong or expired code."_s;
    QTest::newRow("400 with a JSON body is shown as it is") << 400 << QByteArray(R"({"error":"bad"})") << client << 1
                                                            << uR"({"error":"bad"})"_s;
    QTest::newRow("500 with an empty body") << 500 << QByteArray() << client << 1 << QString();
    QTest::newRow("500 with a body that is not UTF-8") << 500 << QByteArray("\xff\xfe oops") << client << 1 << u"Backend error"_s;
    QTest::newRow("redirect is not followed") << 302 << QByteArray("moved") << client << 1 << u"moved"_s;
    QTest::newRow("200 with an array") << 200 << QByteArray("[1,2]") << client << 2 << u"Invalid backend JSON."_s;
    // Qt's parser takes these and alters them; the reply is refused, not read altered.
    for (const QByteArray &bytes : {QByteArray(R"({"message":"C:\Games"})"), QByteArray("{\"message\":\"a\x01z\"}"),
                                    QByteArray(R"({"tokens":.2})"), QByteArray(R"({"message":"\ud800"})")})
        QTest::addRow("200 with loose JSON [%s]", bytes.constData()) << 200 << bytes << client << 2 << u"Invalid backend JSON."_s;
    // The JSON parser's own failures are handed on: an empty body and a bare string are not JSON here.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("\"ok\""), QByteArray("{\"a\":")}) {
        const QJsonParseError error = parserError(bytes);
        QVERIFY(error.error != QJsonParseError::NoError);
        QTest::addRow("200 with body [%s]", bytes.constData()) << 200 << bytes << parser << int(error.error) << error.errorString();
    }
    QTest::newRow("201 with an object") << 201 << QByteArray(R"({"a":"b"})") << QString() << 0 << QString();
}

void TestBackendClient::failures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, domain);
    QFETCH(int, code);
    QFETCH(QString, message);

    AccountFixture f;
    f.server.reply("/api/auth/email/verify", status, body, "text/plain; charset=utf-8");
    f.server.reply("/api/auth/google/start", status, body, "text/plain; charset=utf-8");
    f.start();

    const QList<BackendResult<QJsonObject>> results{
        wait(f.backend->postBackendJSON(QStringLiteral("/auth/email/verify"), emailBody())),
        wait(f.backend->getBackendJSON(QStringLiteral("/auth/google/start"))),
    };
    QCOMPARE(f.server.requests.size(), 2);
    for (const BackendResult<QJsonObject> &result : results) {
        if (code == 0) {
            QVERIFY(result.succeeded());
            QCOMPARE(result.value().value(QStringLiteral("a")).toString(), QStringLiteral("b"));
            continue;
        }
        QVERIFY(!result.succeeded());
        QCOMPARE(result.failure().domain, domain);
        QCOMPARE(result.failure().code, code);
        QCOMPARE(result.failure().message, message);
    }
}

void TestBackendClient::refusedConnection()
{
    AccountFixture f(false);
    f.preferences->setValue(PreferenceKey::backendBaseURL,
                            QStringLiteral("http://127.0.0.1:%1/api").arg(LoopbackHttpServer::closedPort()));
    f.start();
    const BackendResult<QJsonObject> post = wait(f.backend->postBackendJSON(QStringLiteral("/auth/email/start"), emailBody()));
    const BackendResult<QJsonObject> get = wait(f.backend->getBackendJSON(QStringLiteral("/auth/google/start?state=abc")));
    for (const BackendResult<QJsonObject> &result : {post, get}) {
        QVERIFY(!result.succeeded());
        QCOMPARE(result.failure().domain, QString(BackendFailure::networkDomain));
        QCOMPARE(result.failure().code, int(QNetworkReply::ConnectionRefusedError));
        QVERIFY2(!result.failure().message.isEmpty(), "the HTTP client's own message is handed on");
        QVERIFY(!result.failure().message.contains(u"state=abc"));
    }
}

QTEST_GUILESS_MAIN(TestBackendClient)
#include "tst_backend_client.moc"
