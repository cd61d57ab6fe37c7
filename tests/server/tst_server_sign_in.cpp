// Browser sign-in with Google and Yandex against the real server and a fake provider on loopback:
// the provider's page, the callback that trades the code, and the redirect into the app.

#include "server_fixture.h"

#include "credentials.h"

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString appState = u"app-state_0123456789abcdefABCDEF"_s;
// The app's PKCE verifier for the sign-ins it starts here, and the challenge it sends.
const QString appVerifier = u"app-verifier_0123456789abcdefghijklmnopqrstuvwxyz"_s;
const QString appChallenge = server::credentials::pkceChallenge(appVerifier);
const QString pkceQuery = u"&code_challenge="_s + appChallenge + u"&code_challenge_method=S256"_s;

// The provider's side of a started sign-in: its page and the state it was given.
struct ProviderPage
{
    QUrl url;
    QUrlQuery query;
    QString state() const { return query.queryItemValue(u"state"_s, QUrl::FullyDecoded); }
    QUrl redirect() const { return QUrl(query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded)); }
};

ProviderPage startSignIn(ServerFixture &f, const QString &provider, const QString &state = appState)
{
    const HttpReply started = f.get(u"/api/auth/%1/start?state=%2"_s.arg(provider, state) + pkceQuery);
    const QUrl url(started.json().value(u"url"_s).toString(), QUrl::StrictMode);
    return {url, QUrlQuery(url)};
}

// The browser coming back from the provider.
HttpReply callback(ServerFixture &f, const ProviderPage &page, const QString &extraQuery = u"code=provider-code-1"_s)
{
    QUrl target = page.redirect();
    target.setQuery(extraQuery + u"&state="_s + page.state());
    return f.send("GET", target);
}

HttpReply exchange(ServerFixture &f, const QString &code, const QString &verifier = appVerifier)
{
    return f.post(u"/api/auth/exchange"_s, {{u"code"_s, code}, {u"code_verifier"_s, verifier}});
}

QString exchangeCode(const HttpReply &redirect)
{
    return QUrlQuery(QUrl(QString::fromUtf8(redirect.location))).queryItemValue(u"code"_s, QUrl::FullyDecoded);
}

void acceptSignIns(ServerFixture &f)
{
    for (const QString &provider : {u"google"_s, u"yandex"_s})
        f.upstream.reply(u'/' + provider + u"/token"_s, 200, R"({"access_token": "access-1", "token_type": "Bearer"})");
    f.upstream.reply(u"/google/userinfo"_s, 200, R"({"sub": "1", "email": "Person@Example.com", "email_verified": true})");
    f.upstream.reply(u"/yandex/info"_s, 200, R"({"id": "1", "login": "person", "default_email": "Person@Example.com"})");
}

} // namespace

class TestServerSignIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestDatabase::start(); }
    void cleanupTestCase() { TestDatabase::stop(); }
    void signInRedirectsIntoTheApp_data();
    void signInRedirectsIntoTheApp();
    void startNeedsAWellFormedState_data();
    void startNeedsAWellFormedState();
    void startNeedsAPkceChallenge();
    void callbackRefusals_data();
    void callbackRefusals();
    void providerFailures_data();
    void providerFailures();
    void providerNotConfigured_data();
    void providerNotConfigured();
    void exchangeRefusals_data();
    void exchangeRefusals();
    void pendingSignInsAreBoundedPerClient();
};

void TestServerSignIn::signInRedirectsIntoTheApp_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("userInfoPath");
    QTest::addColumn<QByteArray>("userInfoAuthorization");

    QTest::newRow("Google") << u"google"_s << u"/google/userinfo"_s << QByteArray("Bearer access-1");
    QTest::newRow("Yandex") << u"yandex"_s << u"/yandex/info"_s << QByteArray("OAuth access-1");
}

void TestServerSignIn::signInRedirectsIntoTheApp()
{
    QFETCH(QString, provider);
    QFETCH(QString, userInfoPath);
    QFETCH(QByteArray, userInfoAuthorization);

    ServerFixture f;
    acceptSignIns(f);
    QVERIFY(f.start());

    const ProviderPage page = startSignIn(f, provider);
    QCOMPARE(page.url.adjusted(QUrl::RemoveQuery), f.upstream.url(u'/' + provider + u"/authorize"_s));
    QCOMPARE(page.query.queryItemValue(u"client_id"_s), provider + u"-client"_s);
    QCOMPARE(page.query.queryItemValue(u"response_type"_s), u"code"_s);
    QCOMPARE(page.redirect(), f.url(u"/api/auth/%1/callback"_s.arg(provider)));
    QCOMPARE(page.query.queryItemValue(u"scope"_s, QUrl::FullyDecoded), provider == u"google" ? u"openid email"_s : QString());
    // The provider gets a state of the server's own, never the app's.
    QVERIFY(server::credentials::isBase64UrlText(page.state(), 43, 43));
    QVERIFY(!page.url.toString().contains(appState));

    // The server's own request to the provider carries a PKCE challenge of its own.
    QCOMPARE(page.query.queryItemValue(u"code_challenge_method"_s), u"S256"_s);
    const QString providerChallenge = page.query.queryItemValue(u"code_challenge"_s);
    QVERIFY(server::credentials::isBase64UrlText(providerChallenge, 43, 43));
    QVERIFY(providerChallenge != appChallenge);

    // The browser comes back into the app with a one-time code, never the session.
    const HttpReply back = callback(f, page);
    QCOMPARE(back.status, 302);
    const QUrl location(QString::fromUtf8(back.location), QUrl::StrictMode);
    QCOMPARE(location.scheme(), u"studymoat"_s);
    QCOMPARE(location.host(), u"auth"_s);
    const QUrlQuery items(location);
    QCOMPARE(items.queryItems().size(), 3);
    const QString code = items.queryItemValue(u"code"_s, QUrl::FullyDecoded);
    QVERIFY(server::credentials::isBase64UrlText(code, 43, 43));
    QCOMPARE(items.queryItemValue(u"provider"_s), provider);
    QCOMPARE(items.queryItemValue(u"state"_s), appState);
    QVERIFY(back.contentType.startsWith("text/html"));
    QVERIFY(back.text().contains(u"href=\""_s + QString::fromUtf8(back.location).toHtmlEscaped() + u'"'));

    // Only the program holding the verifier turns the code into a session.
    const HttpReply exchanged = exchange(f, code);
    QCOMPARE(exchanged.status, 200);
    const QString session = exchanged.json().value(u"session"_s).toString();
    QVERIFY(server::credentials::isBase64UrlText(session, 43, 43));
    QCOMPARE(exchanged.json().value(u"email"_s).toString(), u"person@example.com"_s);
    QCOMPARE(exchanged.json().value(u"provider"_s).toString(), provider);
    QVERIFY(!back.location.contains(session.toLatin1()));

    // The code went to the token endpoint with the client's secret; the token to the user info.
    const QList<FakeUpstream::Request> exchanges = f.upstream.requestsFor(u'/' + provider + u"/token"_s);
    QCOMPARE(exchanges.size(), 1);
    const QUrlQuery form = exchanges.first().form();
    QCOMPARE(exchanges.first().method, QHttpServerRequest::Method::Post);
    QCOMPARE(form.queryItemValue(u"grant_type"_s), u"authorization_code"_s);
    QCOMPARE(form.queryItemValue(u"code"_s), u"provider-code-1"_s);
    QCOMPARE(form.queryItemValue(u"client_id"_s), provider + u"-client"_s);
    QCOMPARE(form.queryItemValue(u"client_secret"_s), provider + u"-client-secret-4711"_s);
    if (provider == u"google")
        QCOMPARE(QUrl(form.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded)), page.redirect());
    QCOMPARE(server::credentials::pkceChallenge(form.queryItemValue(u"code_verifier"_s)), providerChallenge);
    const QList<FakeUpstream::Request> infos = f.upstream.requestsFor(userInfoPath);
    QCOMPARE(infos.size(), 1);
    QCOMPARE(infos.first().headers.value("authorization"), userInfoAuthorization);

    // A working session.
    QCOMPARE(f.askCoach(session).status, 200);

    // The state was for one callback only, the code for one exchange.
    QCOMPARE(exchange(f, code).status, 400);
    QCOMPARE(callback(f, page).status, 400);
    QCOMPARE(f.upstream.requestsFor(u'/' + provider + u"/token"_s).size(), 1);
}

void TestServerSignIn::startNeedsAWellFormedState_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");

    QTest::newRow("no state") << QString() << 400;
    QTest::newRow("empty state") << u"?state="_s << 400;
    QTest::newRow("15 characters") << u"?state="_s + QString(15, u'a') << 400;
    QTest::newRow("16 characters") << u"?state="_s + QString(16, u'a') << 200;
    QTest::newRow("128 characters") << u"?state="_s + QString(128, u'-') << 200;
    QTest::newRow("129 characters") << u"?state="_s + QString(129, u'_') << 400;
    QTest::newRow("not base64url") << u"?state=abcdefghijklmnop%2B"_s << 400;
    QTest::newRow("padding") << u"?state=abcdefghijklmnop%3D"_s << 400;
    QTest::newRow("other item") << u"?session=abcdefghijklmnopqrst"_s << 400;
}

void TestServerSignIn::startNeedsAWellFormedState()
{
    QFETCH(QString, query);
    QFETCH(int, status);

    ServerFixture f;
    QVERIFY(f.start());
    for (const QString &provider : {u"google"_s, u"yandex"_s}) {
        const HttpReply reply = f.get(u"/api/auth/%1/start"_s.arg(provider) + (query.isEmpty() ? u"?x=1"_s : query) + pkceQuery);
        QCOMPARE(reply.status, status);
        if (status == 400)
            QCOMPARE(reply.text(), u"The sign-in request needs a valid \"state\"."_s);
        else
            QVERIFY(reply.json().value(u"url"_s).toString().startsWith(f.upstream.url(u'/' + provider).toString()));
    }
}

void TestServerSignIn::startNeedsAPkceChallenge()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString start = u"/api/auth/google/start?state="_s + appState;
    const QString needed = u"The sign-in request needs a \"code_challenge\" with \"code_challenge_method\" S256."_s;
    for (const QString &items : {QString(), u"&code_challenge="_s + appChallenge,
                                 u"&code_challenge="_s + appChallenge + u"&code_challenge_method=plain"_s,
                                 u"&code_challenge="_s + appChallenge.left(42) + u"&code_challenge_method=S256"_s,
                                 u"&code_challenge=%2B"_s + appChallenge.mid(1) + u"&code_challenge_method=S256"_s}) {
        const HttpReply reply = f.get(start + items);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.text(), needed);
    }
    QCOMPARE(f.get(start + pkceQuery).status, 200);
}

void TestServerSignIn::callbackRefusals_data()
{
    QTest::addColumn<QString>("callbackProvider");
    QTest::addColumn<qint64>("elapsedSeconds");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("text");

    const QString invalid = u"This sign-in link is not valid any more. Start the sign-in again in Studymoat."_s;
    const QString code = u"code=provider-code-1"_s;
    QTest::newRow("unknown state") << u"google"_s << qint64(0) << u"unknown-state-0123456789"_s << code << invalid;
    QTest::newRow("no state") << u"google"_s << qint64(0) << QString() << code << invalid;
    QTest::newRow("the app's state") << u"google"_s << qint64(0) << appState << code << invalid;
    QTest::newRow("after ten minutes") << u"google"_s << qint64(600) << u"<issued>"_s << code << invalid;
    QTest::newRow("at the other provider") << u"yandex"_s << qint64(0) << u"<issued>"_s << code << invalid;
    QTest::newRow("cancelled at the provider") << u"google"_s << qint64(0) << u"<issued>"_s << u"error=access_denied"_s
                                               << u"The sign-in was cancelled at Google. Start it again in Studymoat."_s;
    QTest::newRow("no code") << u"google"_s << qint64(0) << u"<issued>"_s << u"scope=email"_s
                             << u"Could not complete the sign-in with Google. Start it again in Studymoat."_s;
}

void TestServerSignIn::callbackRefusals()
{
    QFETCH(QString, callbackProvider);
    QFETCH(qint64, elapsedSeconds);
    QFETCH(QString, state);
    QFETCH(QString, items);
    QFETCH(QString, text);

    ServerFixture f;
    acceptSignIns(f);
    QVERIFY(f.start());
    const ProviderPage page = startSignIn(f, u"google"_s);
    QVERIFY(!page.state().isEmpty());
    f.advance(elapsedSeconds);

    QUrl target = f.url(u"/api/auth/%1/callback"_s.arg(callbackProvider));
    target.setQuery(items + u"&state="_s + QString(state).replace(u"<issued>"_s, page.state()));
    const HttpReply reply = f.send("GET", target);
    QCOMPARE(reply.status, 400);
    QVERIFY(reply.contentType.startsWith("text/html"));
    QVERIFY2(reply.text().contains(text.toHtmlEscaped()), qPrintable(reply.text()));
    QVERIFY(reply.location.isEmpty());
    QVERIFY(f.upstream.requestsFor(u"/google/token"_s).isEmpty());
    QVERIFY(f.upstream.requestsFor(u"/yandex/token"_s).isEmpty());

    // A refused callback that named the issued state used it up.
    if (state == u"<issued>") {
        const HttpReply retry = callback(f, page);
        QCOMPARE(retry.status, 400);
        QVERIFY(retry.text().contains(u"This sign-in link is not valid any more."_s));
    }
}

void TestServerSignIn::providerFailures_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    const QString failedGoogle = u"Could not complete the sign-in with Google. Start it again in Studymoat."_s;
    QTest::newRow("code refused") << u"google"_s << u"/google/token"_s << 400 << QByteArray(R"({"error": "invalid_grant"})")
                                  << failedGoogle;
    QTest::newRow("no access token") << u"google"_s << u"/google/token"_s << 200 << QByteArray(R"({"token_type": "Bearer"})")
                                     << failedGoogle;
    QTest::newRow("token endpoint redirects") << u"google"_s << u"/google/token"_s << 302 << QByteArray("{}") << failedGoogle;
    QTest::newRow("user info fails") << u"google"_s << u"/google/userinfo"_s << 500 << QByteArray("{}")
                                     << u"Google did not share a verified e-mail address."_s;
    QTest::newRow("unverified address") << u"google"_s << u"/google/userinfo"_s << 200
                                        << QByteArray(R"({"email": "person@example.com", "email_verified": false})")
                                        << u"Google did not share a verified e-mail address."_s;
    QTest::newRow("no address") << u"yandex"_s << u"/yandex/info"_s << 200 << QByteArray(R"({"login": "person"})")
                                << u"Yandex did not share a verified e-mail address."_s;
}

void TestServerSignIn::providerFailures()
{
    QFETCH(QString, provider);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);

    ServerFixture f;
    acceptSignIns(f);
    f.upstream.reply(path, status, body);
    QVERIFY(f.start());
    const LogCapture logs;
    const HttpReply reply = callback(f, startSignIn(f, provider));
    QCOMPARE(reply.status, 502);
    QVERIFY(reply.location.isEmpty());
    QVERIFY2(reply.text().contains(text), qPrintable(reply.text()));
    const QStringList seen = logs.captured() + f.console;
    QVERIFY(!seen.isEmpty());
    for (const QString &line : seen)
        QVERIFY2(!line.contains(u"client-secret"_s) && !line.contains(u"access-1"_s) && !line.contains(u"provider-code"_s),
                 qPrintable(line));
}

void TestServerSignIn::providerNotConfigured_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("text");

    QTest::newRow("Google") << u"google"_s << u"Google sign-in is not configured on this server."_s;
    QTest::newRow("Yandex") << u"yandex"_s << u"Yandex sign-in is not configured on this server."_s;
}

void TestServerSignIn::providerNotConfigured()
{
    QFETCH(QString, provider);
    QFETCH(QString, text);

    ServerFixture f;
    f.config.google.clientSecret.clear();
    f.config.yandex.clientId.clear();
    QVERIFY(f.start());
    const HttpReply reply = f.get(u"/api/auth/%1/start?state=%2"_s.arg(provider, appState) + pkceQuery);
    QCOMPARE(reply.status, 503);
    QCOMPARE(reply.text(), text);
}

void TestServerSignIn::exchangeRefusals_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("verifier");
    QTest::addColumn<qint64>("elapsedSeconds");

    QTest::newRow("wrong verifier") << u"<issued>"_s << QString(appVerifier).replace(u'a', u'b') << qint64(0);
    QTest::newRow("the challenge as verifier") << u"<issued>"_s << appChallenge << qint64(0);
    QTest::newRow("forged code") << u"forged-code-0123456789abcdefghijklmnopqrstu"_s << appVerifier << qint64(0);
    QTest::newRow("after a minute") << u"<issued>"_s << appVerifier << qint64(60);
    QTest::newRow("short verifier") << u"<issued>"_s << appVerifier.left(42) << qint64(0);
}

void TestServerSignIn::exchangeRefusals()
{
    QFETCH(QString, code);
    QFETCH(QString, verifier);
    QFETCH(qint64, elapsedSeconds);

    ServerFixture f;
    acceptSignIns(f);
    QVERIFY(f.start());
    const HttpReply back = callback(f, startSignIn(f, u"google"_s));
    QCOMPARE(back.status, 302);
    const QString issued = exchangeCode(back);
    f.advance(elapsedSeconds);
    const HttpReply refused = exchange(f, QString(code).replace(u"<issued>"_s, issued), verifier);
    QCOMPARE(refused.status, 400);
    QCOMPARE(refused.text(), u"Invalid or expired sign-in. Start it again."_s);
    QVERIFY(!refused.json().contains(u"session"_s));
    // Whatever reached the exchange with the issued code used it up, the right verifier included.
    if (code == u"<issued>" && verifier.size() >= 43)
        QCOMPARE(exchange(f, issued).status, 400);
    else if (elapsedSeconds == 0)
        QCOMPARE(exchange(f, issued).status, 200);
    QVERIFY(!f.securityLog().isEmpty());
    QCOMPARE(f.securityLog().first().value(u"event"_s).toString(), u"failure"_s);
}

void TestServerSignIn::pendingSignInsAreBoundedPerClient()
{
    ServerFixture f;
    f.config.limits.pendingSignInsPerClient = 3;
    acceptSignIns(f);
    QVERIFY(f.start());

    // One client fills its own share of the pending sign-ins, not everyone's.
    f.forwardedFor = "198.51.100.7";
    for (int i = 0; i < 3; ++i)
        QCOMPARE(f.get(u"/api/auth/google/start?state=%1"_s.arg(appState) + pkceQuery).status, 200);
    const HttpReply refused = f.get(u"/api/auth/google/start?state=%1"_s.arg(appState) + pkceQuery);
    QCOMPARE(refused.status, 429);
    QCOMPARE(refused.text(), u"Too many sign-ins are in progress. Try again later."_s);

    // A different client behind the proxy; what it claims further left does not count.
    f.forwardedFor = "198.51.100.7, 203.0.113.9";
    const ProviderPage other = startSignIn(f, u"yandex"_s);
    QVERIFY(!other.state().isEmpty());
    const HttpReply back = callback(f, other);
    QCOMPARE(back.status, 302);
    QCOMPARE(exchange(f, exchangeCode(back)).status, 200);

    // Once the first client's sign-ins have expired it may start again.
    f.forwardedFor = "198.51.100.7";
    f.advance(server::StudymoatServer::signInLifetimeSeconds);
    QCOMPARE(f.get(u"/api/auth/google/start?state=%1"_s.arg(appState) + pkceQuery).status, 200);
}

QTEST_GUILESS_MAIN(TestServerSignIn)
#include "tst_server_sign_in.moc"
