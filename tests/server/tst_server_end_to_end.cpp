// The app's own client against the real server executable: an e-mail sign-in with the code the
// server prints, the token in the real Secret Service, the AI coach through the server's proxy to a
// fake model on loopback, and a browser sign-in whose link back the app accepts.

#include "app_sign_in.h"
#include "server_fixture.h"
#include "server_process.h"

#include <QSettings>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

using AccessMode = AccountFlows::AccessMode;


class TestServerEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_SECRET_SERVICE(); }
    void appSignsInAndGetsSuggestions();
};

void TestServerEndToEnd::appSignsInAndGetsSuggestions()
{
    QVERIFY(clearKeyringToken());
    FakeUpstream model; // and the sign-in provider
    QVERIFY(model.isListening());
    model.reply(u"/v1/chat/completions"_s, 200, chatReply(modelSuggestion));
    model.reply(u"/token"_s, 200, R"({"access_token": "access-1"})");
    model.reply(u"/info"_s, 200, R"({"default_email": "Reader@Example.com"})");

    AccountFixture f(false);
    const QString settingsFile = f.root.filePath(u"server.ini"_s);
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(u"ai/url"_s, model.url(u"/v1/chat/completions"_s).toString());
        settings.setValue(u"ai/model"_s, u"end-to-end-model"_s);
        settings.setValue(u"yandex/clientId"_s, u"yandex-client"_s);
        settings.setValue(u"yandex/authorizeUrl"_s, model.url(u"/authorize"_s).toString());
        settings.setValue(u"yandex/tokenUrl"_s, model.url(u"/token"_s).toString());
        settings.setValue(u"yandex/userInfoUrl"_s, model.url(u"/info?format=json"_s).toString());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"STUDYMOAT_AI_KEY"_s, aiKey);
    environment.insert(u"STUDYMOAT_YANDEX_CLIENT_SECRET"_s, u"yandex-secret"_s);
    ChildProcess server;
    const QString base = startServer(server, QStringLiteral(STUDYMOAT_SERVER),
                                     {u"--dev"_s, u"--config"_s, settingsFile, u"--listen"_s, u"127.0.0.1:0"_s, u"--database"_s,
                                      f.root.filePath(u"server/studymoat.sqlite"_s)},
                                     environment);
    QVERIFY2(!base.isEmpty(), qPrintable(server.lines.join(u'\n')));
    // The server tells how codes go out after the line that says it listens: it may come a read later.
    QTRY_VERIFY_WITH_TIMEOUT(server.lines.contains(u"E-mail codes: printed here (--dev, local development only)"_s), 5000);

    f.preferences->setValue(PreferenceKey::backendBaseURL, base + u"/api"_s);
    f.start();

    const QString signedIn = appSignsInWithPrintedCode(f, server, u"  Learner@Example.com "_s, u"learner@example.com"_s);
    QVERIFY2(signedIn.isEmpty(), qPrintable(signedIn));
    const std::optional<QString> token = keyringToken();
    QVERIFY(token && token->size() == 43);

    f.flows->coach()->setPrompt(u"Calculus limits"_s);
    f.flows->coach()->generateAIPlanAndCards();
    QTRY_VERIFY_WITH_TIMEOUT(!f.flows->coach()->isRunning(), 15'000);
    QVERIFY2(f.flows->coach()->outputText().startsWith(f.t("ai_source") + u": Start with the definitions, then practise."_s),
             qPrintable(f.flows->coach()->outputText()));

    const QJsonObject suggestion = QJsonDocument::fromJson(modelSuggestion).object();
    const QJsonArray tasks = suggestion.value(u"tasks"_s).toArray();
    const QJsonArray cards = suggestion.value(u"cards"_s).toArray();
    QVERIFY(f.controller->plan()->studyTasks().size() >= 5 && f.controller->cards()->bank().cards().size() >= 5);
    for (qsizetype i = 0; i < 5; ++i) {
        QCOMPARE(f.controller->plan()->studyTasks().at(i).title, tasks.at(i).toString());
        const StudyCard &card = f.controller->cards()->bank().cards().at(i);
        QCOMPARE(card.prompt, cards.at(i).toObject().value(u"prompt"_s).toString());
        QCOMPARE(card.expectedAnswer, cards.at(i).toObject().value(u"answer"_s).toString());
        QCOMPARE(card.topic, std::optional<QString>(cards.at(i).toObject().value(u"topic"_s).toString()));
    }

    // The app's token reached the server, the server's key the model.
    const QList<FakeUpstream::Request> calls = model.requestsFor(u"/v1/chat/completions"_s);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().headers.value("authorization"), "Bearer " + aiKey.toUtf8());
    QCOMPARE(calls.first().json().value(u"model"_s).toString(), u"end-to-end-model"_s);

    // The browser sign-in: the user signs in at the provider, whose page sends the browser to the
    // server's callback, which sends it into the app with the app's own state.
    f.flows->signOut();
    f.flows->openOAuth(u"yandex"_s);
    QTRY_COMPARE_WITH_TIMEOUT(f.opened.size(), 1, 15'000);
    const QUrlQuery page(f.opened.first());
    QUrl callback(page.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
    callback.setQuery(u"code=provider-code&state="_s + page.queryItemValue(u"state"_s));
    QNetworkAccessManager browser;
    const HttpReply redirected = httpRequest(browser, "GET", callback);
    QCOMPARE(redirected.status, 302);
    f.flows->handleAuthCallback(QString::fromUtf8(redirected.location));
    QTRY_COMPARE_WITH_TIMEOUT(f.flows->accessMode(), AccessMode::account, 15'000);
    QCOMPARE(f.flows->signedInEmail(), std::optional<QString>(u"reader@example.com"_s));
    QCOMPARE(EngineFixture::eventTexts(*f.controller).value(0), u"Signed in with Yandex."_s);
    QVERIFY(f.settleStore());
    const std::optional<QString> browserToken = keyringToken();
    QVERIFY(browserToken && browserToken->size() == 43 && *browserToken != *token);
    QCOMPARE(model.requestsFor(u"/token"_s).value(0).form().queryItemValue(u"client_secret"_s), u"yandex-secret"_s);

    // Signing out ends the session on the server too: it no longer opens the coach.
    f.flows->signOut();
    const QUrl coach(base + u"/api/ai/suggestions"_s);
    QTRY_COMPARE_WITH_TIMEOUT(httpRequest(browser, "POST", coach, R"({"topic":"","language":"en","progress":""})",
                                          "Bearer " + browserToken->toUtf8())
                                  .status,
                              401, 15'000);
    QCOMPARE(httpRequest(browser, "GET", QUrl(base + u"/healthz"_s)).text(), u"ok"_s);

    // SIGTERM: the server finishes and exits cleanly.
    server.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(server.hasExited(), 15'000);
    QCOMPARE(server.exitCode(), 0);
    QVERIFY(server.lines.contains(u"studymoat-server stopped"_s));

    const QString output = server.lines.join(u'\n');
    for (const QString &secret : {*token, *browserToken, aiKey, u"yandex-secret"_s})
        QVERIFY(!output.contains(secret));
}

QTEST_GUILESS_MAIN(TestServerEndToEnd)
#include "tst_server_end_to_end.moc"
