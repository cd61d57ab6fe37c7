// Browser sign-in with Google and Yandex against the real server and a fake provider on loopback:
// the provider's page, the callback that trades the code, and the redirect into the app.

#include "server_fixture.h"

#include "credentials.h"

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString appState = u"app-state_0123456789abcdefABCDEF"_s;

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
    const HttpReply started = f.get(u"/api/auth/%1/start?state=%2"_s.arg(provider, state));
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
    void signInRedirectsIntoTheApp_data();
    void signInRedirectsIntoTheApp();
    void startNeedsAWellFormedState_data();
    void startNeedsAWellFormedState();
    void callbackRefusals_data();
    void callbackRefusals();
    void providerFailures_data();
    void providerFailures();
    void providerNotConfigured_data();
    void providerNotConfigured();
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

    const HttpReply back = callback(f, page);
    QCOMPARE(back.status, 302);
    const QUrl location(QString::fromUtf8(back.location), QUrl::StrictMode);
    QCOMPARE(location.scheme(), u"studymoat"_s);
    QCOMPARE(location.host(), u"auth"_s);
    QVERIFY2(back.location.contains("&email=person%40example.com&provider=" + provider.toLatin1() + "&state=" + appState.toLatin1()),
             back.location.constData());
    const QUrlQuery items(location);
    const QString session = items.queryItemValue(u"session"_s, QUrl::FullyDecoded);
    QVERIFY(server::credentials::isBase64UrlText(session, 43, 43));
    QCOMPARE(items.queryItemValue(u"email"_s, QUrl::FullyDecoded), u"person@example.com"_s);
    QCOMPARE(items.queryItemValue(u"provider"_s), provider);
    QCOMPARE(items.queryItemValue(u"state"_s), appState);
    QVERIFY(back.contentType.startsWith("text/html"));
    QVERIFY(back.text().contains(u"href=\""_s + QString::fromUtf8(back.location).toHtmlEscaped() + u'"'));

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
    const QList<FakeUpstream::Request> infos = f.upstream.requestsFor(userInfoPath);
    QCOMPARE(infos.size(), 1);
    QCOMPARE(infos.first().headers.value("authorization"), userInfoAuthorization);

    // A working session.
    QCOMPARE(f.askCoach(session).status, 200);

    // The state was for one callback only.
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
        const HttpReply reply = f.get(u"/api/auth/%1/start"_s.arg(provider) + query);
        QCOMPARE(reply.status, status);
        if (status == 400)
            QCOMPARE(reply.text(), u"The sign-in request needs a valid \"state\"."_s);
        else
            QVERIFY(reply.json().value(u"url"_s).toString().startsWith(f.upstream.url(u'/' + provider).toString()));
    }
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
    const HttpReply reply = f.get(u"/api/auth/%1/start?state=%2"_s.arg(provider, appState));
    QCOMPARE(reply.status, 503);
    QCOMPARE(reply.text(), text);
}

QTEST_GUILESS_MAIN(TestServerSignIn)
#include "tst_server_sign_in.moc"
