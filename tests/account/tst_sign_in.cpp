// The sign-in flows against a real HTTP server on loopback and the real Secret Service.

#include "account_fixture.h"

#include <QCryptographicHash>

#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

using AccessMode = AccountFlows::AccessMode;

namespace {

// A body that is not a JSON object gives an empty object, so a bad request shows up as a failed
// comparison.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Everything Qt's logging sees while it is installed.
QStringList g_logLines;
// Qt may call a message handler from whichever thread logs, so the list is guarded.
QMutex g_logMutex;
// Takes the place of the previous handler and passes nothing on: while it is installed, messages
// are only collected.
void recordLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const QMutexLocker lock(&g_logMutex);
    g_logLines.append(message);
}

} // namespace

// Each test builds its own fixture, prepares server replies and stored values, then calls start()
// and drives the flows. What a call sets at once is compared directly; what depends on a reply is
// awaited with QTRY, which runs the event loop. Before the keyring is read, settleStore() is
// called, because token writes finish later.
class TestSignIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_SECRET_SERVICE(); }
    // Runs before every data row as well. The keyring is shared by all the tests, so a token left
    // by one row would otherwise be loaded by the next.
    void init() { QVERIFY(clearKeyringToken()); }

    void requestEmailCode_data();
    void requestEmailCode();
    void requestEmailCodeFailure_data();
    void requestEmailCodeFailure();
    void verifyRefusedWithoutBothFields_data();
    void verifyRefusedWithoutBothFields();
    void verifyEmailCode_data();
    void verifyEmailCode();
    void verifyFailureChangesNothing();
    void verificationCarriesTheRequestId_data();
    void verificationCarriesTheRequestId();
    void statusLineKeepsItsLanguageUntilTheNextStep();
    void verifyWithoutSessionAfterSignOutSendsNoToken();
    void openOAuth_data();
    void openOAuth();
    void openOAuthWithoutUsableURL_data();
    void openOAuthWithoutUsableURL();
    void openOAuthFailure();
    void handleAuthCallback_data();
    void handleAuthCallback();
    void exchangeRefused_data();
    void exchangeRefused();
    void callbackStateIsSingleUse();
    void callbackStateExpires_data();
    void callbackStateExpires();
    void leavingTheAccount_data();
    void leavingTheAccount();
    void secretsStayOutOfLogsAndTexts();
    void controllerGoneBeforeReply();
    void storedAccess_data();
    void storedAccess();
    void accountLine_data();
    void accountLine();
};

// An accepted address is trimmed and lower-cased before it is sent, and the check asks no more
// than that both an @ and a dot are there.
void TestSignIn::requestEmailCode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QVariant>("sent"); // invalid: nothing may be sent
    QTest::addColumn<AppLanguage>("language");

    const AppLanguage en = AppLanguage::english;
    QTest::newRow("trimmed and lower-cased") << u"  Student@Example.COM \n"_s << QVariant(u"student@example.com"_s) << en;
    QTest::newRow("in Russian") << u"Student@Example.COM"_s << QVariant(u"student@example.com"_s) << AppLanguage::russian;
    QTest::newRow("Unicode spaces trimmed") << u"\u2003\u00a0a@b.c\u2029"_s << QVariant(u"a@b.c"_s) << en;
    QTest::newRow("only @ and . passes") << u"@."_s << QVariant(u"@."_s) << en;
    // The only dot stands before the @, so the check does not look at the order of the two.
    QTest::newRow(". before @ passes") << u"first.last@host"_s << QVariant(u"first.last@host"_s) << en;
    QTest::newRow("no dot") << u"student@localhost"_s << QVariant() << en;
    QTest::newRow("no @") << u"student.example.com"_s << QVariant() << en;
    QTest::newRow("empty") << QString() << QVariant() << en;
    QTest::newRow("only spaces") << u"   "_s << QVariant() << en;
}

void TestSignIn::requestEmailCode()
{
    QFETCH(QString, typed);
    QFETCH(QVariant, sent);
    QFETCH(AppLanguage, language);

    AccountFixture f;
    // Stored before start(), so the run begins in this language and the request has to carry it.
    f.preferences->setValue(PreferenceKey::language, rawValue(language));
    f.start();
    f.flows->setEmailText(typed);
    f.flows->requestEmailCode();
    if (!sent.isValid()) {
        QCOMPARE(f.flows->statusText(), f.t("invalid_email"));
        // A request sent by mistake would need the event loop to reach the server, so the loop
        // gets 100 ms before the list is checked.
        QTest::qWait(100);
        QVERIFY(f.server.requests.isEmpty());
        return;
    }
    // No event loop has run since the call, so the reply cannot have been handled yet and the
    // intermediate text is certain to be seen.
    QCOMPARE(f.flows->statusText(), f.t("sending_code"));
    QTRY_COMPARE(f.flows->statusText(), f.t("code_sent"));
    QCOMPARE(f.server.requests.size(), 1);
    QCOMPARE(f.server.requests.first().path(), QByteArray("/api/auth/email/start"));
    QCOMPARE(bodyOf(f.server.requests.first()),
             QJsonObject({{u"email"_s, sent.toString()}, {u"language"_s, rawValue(language)}}));
    // Asking for a code signs nobody in, and the field keeps what was typed.
    QCOMPARE(f.flows->accessMode(), AccessMode::none);
    QCOMPARE(f.flows->emailText(), typed);
    QVERIFY(!f.preferences->contains(PreferenceKey::signedInEmail));
}

// `message` is what follows the app's own text and a colon. With an empty body nothing follows,
// but the colon and the space stay.
void TestSignIn::requestEmailCodeFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    QTest::newRow("500 with an empty body") << 500 << QByteArray() << QString();
    QTest::newRow("429 with a text body") << 429 << QByteArray("Too many codes, wait a minute.") << u"Too many codes, wait a minute."_s;
    // Success needs a JSON object as well as status 200: an array is reported in the app's own
    // words, not with the body.
    QTest::newRow("200 with an array") << 200 << QByteArray("[]") << u"Invalid backend JSON."_s;
}

void TestSignIn::requestEmailCodeFailure()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    AccountFixture f;
    f.server.reply("/api/auth/email/start", status, body, "text/plain");
    f.start();
    f.flows->setEmailText(u"ana@example.com"_s);
    f.flows->requestEmailCode();
    QTRY_COMPARE(f.flows->statusText(), f.t("backend_unavailable") + u": "_s + message);
    // A failed request is told in the status line only; the event list gets no row.
    QVERIFY(f.controller->events()->rows().isEmpty());
}

// In each row one field is usable and the other empty or blank, so each field's check is tested
// alone. The blank ones hold a tab or U+3000, which trimming has to remove.
void TestSignIn::verifyRefusedWithoutBothFields_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("code");

    QTest::newRow("empty code") << u"ana@example.com"_s << QString();
    QTest::newRow("blank code") << u"ana@example.com"_s << u" \t "_s;
    QTest::newRow("empty e-mail") << QString() << u"123456"_s;
    QTest::newRow("blank e-mail") << u"\u3000"_s << u"123456"_s;
}

// The refusal is immediate. The 100 ms wait then lets a request that slipped through reach the
// server.
void TestSignIn::verifyRefusedWithoutBothFields()
{
    QFETCH(QString, email);
    QFETCH(QString, code);

    AccountFixture f;
    f.start();
    f.flows->setEmailText(email);
    f.flows->setCodeText(code);
    f.flows->verifyEmailCode();
    QCOMPARE(f.flows->statusText(), f.t("enter_email_code"));
    QTest::qWait(100);
    QVERIFY(f.server.requests.isEmpty());
}

// A null `storedBefore` leaves the keyring empty, and a null `storedAfter` expects it empty. The
// rows separate two results of a verification: the user is signed in on each 200 reply here, but
// the stored token changes only when the reply carries a session text.
void TestSignIn::verifyEmailCode_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QVariant>("storedBefore"); // invalid: no token
    QTest::addColumn<QVariant>("storedAfter");
    QTest::addColumn<QString>("sentEmail");
    QTest::addColumn<QString>("sentCode");

    // The address is trimmed and lower-cased, but the code is only trimmed: " 12aB34 " goes out as
    // 12aB34 with its capital kept.
    QTest::newRow("session stored") << u" Ana@Example.COM "_s << u" 12aB34 "_s << QByteArray(R"({"session":"sess-1"})")
                                    << QVariant() << QVariant(u"sess-1"_s) << u"ana@example.com"_s << u"12aB34"_s;
    QTest::newRow("session replaces an old one") << u"ana@example.com"_s << u"1"_s << QByteArray(R"({"session":"sess-2"})")
                                                 << QVariant(u"old"_s) << QVariant(u"sess-2"_s) << u"ana@example.com"_s << u"1"_s;
    QTest::newRow("no session keeps the old token") << u"ana@example.com"_s << u"1"_s << QByteArray(R"({"ok":true})")
                                                    << QVariant(u"old"_s) << QVariant(u"old"_s) << u"ana@example.com"_s << u"1"_s;
    // The number 42 is not turned into the text "42"; the reply is treated as one without a
    // session.
    QTest::newRow("numeric session is not a token") << u"ana@example.com"_s << u"1"_s << QByteArray(R"({"session":42})")
                                                    << QVariant() << QVariant() << u"ana@example.com"_s << u"1"_s;
    // "Nobody" has neither @ nor dot, so asking for a code would refuse it. Verification only
    // demands that the field is not blank and sends "nobody".
    QTest::newRow("no e-mail rule on verify") << u"Nobody"_s << u"9"_s << QByteArray(R"({"session":"sess-3"})") << QVariant()
                                              << QVariant(u"sess-3"_s) << u"nobody"_s << u"9"_s;
}

void TestSignIn::verifyEmailCode()
{
    QFETCH(QString, email);
    QFETCH(QString, code);
    QFETCH(QByteArray, reply);
    QFETCH(QVariant, storedBefore);
    QFETCH(QVariant, storedAfter);
    QFETCH(QString, sentEmail);
    QFETCH(QString, sentCode);

    AccountFixture f;
    // Put into the keyring before start(), as if an earlier run had stored it.
    if (storedBefore.isValid())
        QVERIFY(setKeyringToken(storedBefore.toString()));
    f.server.reply("/api/auth/email/verify", 200, reply);
    f.start();
    // Created after start(), so it counts only what the sign-in itself changes: one step from none
    // to account.
    QSignalSpy accessChanges(f.flows.get(), &AccountFlows::accessModeChanged);
    f.flows->setEmailText(email);
    f.flows->setCodeText(code);
    f.flows->verifyEmailCode();
    QCOMPARE(f.flows->statusText(), f.t("verifying_code"));
    QTRY_COMPARE(f.flows->statusText(), f.t("signed_in"));

    QCOMPARE(f.server.requests.size(), 1);
    // No code was asked for in this run: the request id goes empty.
    QCOMPARE(bodyOf(f.server.requests.first()), QJsonObject({{u"email"_s, sentEmail}, {u"code"_s, sentCode}, {u"request"_s, u""_s}}));
    QCOMPARE(f.flows->accessMode(), AccessMode::account);
    QCOMPARE(accessChanges.size(), 1);
    QCOMPARE(f.flows->signedInEmail(), std::optional<QString>(sentEmail));
    QCOMPARE(f.preferences->value(PreferenceKey::accessMode).toString(), u"account"_s);
    QCOMPARE(f.preferences->value(PreferenceKey::signedInEmail).toString(), sentEmail);
    QVERIFY(f.controller->events()->rows().isEmpty());
    // The status line says signed in before the keyring write is necessarily finished, so the
    // store is settled before it is read.
    QVERIFY(f.settleStore());
    // A null `storedAfter` is turned into an absent token, so "nothing stored" and "empty text
    // stored" stay different results.
    QCOMPARE(keyringToken(), storedAfter.isValid() ? std::optional<QString>(storedAfter.toString()) : std::nullopt);
    // The token belongs in the keyring alone; a copy in the preferences would be readable in a
    // plain file.
    QVERIFY(!f.preferences->contains(PreferenceKey::serverSessionToken));

    // A restart finds the account and its name.
    f.flows.reset();
    f.backend.reset();
    f.tokens.reset();
    f.controller.reset();
    // The preferences object was not reset, so this second start() has to find the mode and the
    // name that the first run stored there.
    f.start();
    QCOMPARE(f.flows->accessMode(), AccessMode::account);
    QCOMPARE(f.flows->signedInEmail(), std::optional<QString>(sentEmail));
}

// The run starts as a guest with a token in the keyring, so there is something to lose: after the
// refusal the mode, the missing name, the preference and the token must all be as they were.
void TestSignIn::verifyFailureChangesNothing()
{
    AccountFixture f;
    QVERIFY(setKeyringToken(u"kept"_s));
    f.preferences->setValue(PreferenceKey::accessMode, u"guest"_s);
    f.server.reply("/api/auth/email/verify", 400, "Wrong code.", "text/plain");
    f.start();
    f.flows->setEmailText(u"ana@example.com"_s);
    f.flows->setCodeText(u"000000"_s);
    f.flows->verifyEmailCode();
    // A refused verification is introduced with the text for a failed sign-in, while a refused
    // code request uses the one for an unreachable backend. The server's words follow in both.
    QTRY_COMPARE(f.flows->statusText(), f.t("auth_failed") + u": Wrong code."_s);
    QCOMPARE(f.flows->accessMode(), AccessMode::guest);
    QCOMPARE(f.flows->signedInEmail(), std::nullopt);
    QCOMPARE(f.preferences->value(PreferenceKey::accessMode).toString(), u"guest"_s);
    QVERIFY(!f.preferences->contains(PreferenceKey::signedInEmail));
    QVERIFY(f.settleStore());
    QCOMPARE(keyringToken(), std::optional<QString>(u"kept"_s));
    QVERIFY(f.controller->events()->rows().isEmpty());
}

// Each sign-in step writes the status line in the language of the moment; a switch leaves it as it
// is until the next step, and a failure's own words stay as the server sent them.
void TestSignIn::statusLineKeepsItsLanguageUntilTheNextStep()
{
    // The verification is made to fail so that the line holds both kinds of text: the app's own,
    // which is translated, and the server's, which is not.
    AccountFixture f;
    f.server.reply("/api/auth/email/verify", 400, "Wrong code.", "text/plain");
    f.start();
    f.controller->settings()->setLanguage(AppLanguage::russian);
    f.flows->setEmailText(u"ana@example.com"_s);
    f.flows->setCodeText(u"000000"_s);
    f.flows->verifyEmailCode();
    // Written out as a literal, so the check does not depend on which language a lookup would use
    // at this moment.
    QTRY_COMPARE(f.flows->statusText(), u"Не удалось войти: Wrong code."_s);

    f.controller->settings()->setLanguage(AppLanguage::english);
    // Compared right after the switch to English: the Russian line has to survive it unchanged.
    QCOMPARE(f.flows->statusText(), u"Не удалось войти: Wrong code."_s);
    // The next step replaces the line, now in English. Continuing as guest needs no reply, so the
    // new text is there at once.
    f.flows->continueAsGuest();
    QCOMPARE(f.flows->statusText(), L10n::t(u"guest_active", AppLanguage::english));
}

void TestSignIn::verificationCarriesTheRequestId_data()
{
    QTest::addColumn<QByteArray>("startReply");
    QTest::addColumn<QString>("verifiedAs");
    QTest::addColumn<QString>("sentRequest");

    const QString asked = u"ana@example.com"_s;
    QTest::newRow("the address asked for") << QByteArray(R"({"ok":true,"request":"req-1"})") << asked << u"req-1"_s;
    QTest::newRow("the same address typed again") << QByteArray(R"({"ok":true,"request":"req-1"})") << u" Ana@Example.com "_s
                                                  << u"req-1"_s;
    QTest::newRow("another address") << QByteArray(R"({"ok":true,"request":"req-1"})") << u"bea@example.com"_s << QString();
    // An empty id is still sent as a field, so the request has the same shape for a server that
    // gives no ids.
    QTest::newRow("a server without request ids") << QByteArray(R"({"ok":true})") << asked << QString();
}

// The code works only with the id the server gave the app's own request, so the app sends it back.
void TestSignIn::verificationCarriesTheRequestId()
{
    QFETCH(QByteArray, startReply);
    QFETCH(QString, verifiedAs);
    QFETCH(QString, sentRequest);

    AccountFixture f;
    f.server.reply("/api/auth/email/start", 200, startReply);
    f.server.reply("/api/auth/email/verify", 200, R"({"session":"sess-1"})");
    f.start();
    f.flows->setEmailText(u"ana@example.com"_s);
    f.flows->requestEmailCode();
    // The id arrives with this reply, so verifying earlier would send an empty one.
    QTRY_COMPARE(f.flows->statusText(), f.t("code_sent"));
    f.flows->setEmailText(verifiedAs);
    f.flows->setCodeText(u"123456"_s);
    f.flows->verifyEmailCode();
    QTRY_COMPARE(f.flows->statusText(), f.t("signed_in"));
    QCOMPARE(f.server.requests.size(), 2);
    QCOMPARE(bodyOf(f.server.requests.last()).value(u"request"_s), QJsonValue(sentRequest));

    // Used once: a later verification without a new code request has none.
    f.flows->setEmailText(u"ana@example.com"_s);
    // The code field was not filled again, so this also relies on a sign-in leaving it as it was.
    // In the row with another address the id was never sent, yet it is gone now: any verification
    // uses it up, even one for a different address.
    f.flows->verifyEmailCode();
    // Waits for the request and not for its outcome, since only the body matters here.
    QTRY_COMPARE(f.server.requests.size(), 3);
    QCOMPARE(bodyOf(f.server.requests.last()).value(u"request"_s), QJsonValue(QString()));
}

// After a sign-out the old token must not come back: the second verification signs in without
// giving a session, which leaves the app in account mode with no token at all.
void TestSignIn::verifyWithoutSessionAfterSignOutSendsNoToken()
{
    AccountFixture f;
    f.server.reply("/api/auth/email/verify", 200, R"({"session":"first"})");
    f.start();
    f.flows->setEmailText(u"ana@example.com"_s);
    f.flows->setCodeText(u"1"_s);
    f.flows->verifyEmailCode();
    QTRY_COMPARE(f.flows->statusText(), f.t("signed_in"));
    f.flows->signOut();

    // Replaces the earlier reply for this path; an empty object is a success without a session.
    f.server.reply("/api/auth/email/verify", 200, R"({})");
    f.flows->verifyEmailCode();
    // Signing out set the mode to none, so the change back to account marks the second reply as
    // handled.
    QTRY_COMPARE(f.flows->accessMode(), AccessMode::account);
    f.flows->requestEmailCode();
    QTRY_COMPARE(f.flows->statusText(), f.t("code_sent"));
    // Besides the sign-out that revoked the first session, nothing carried a token.
    QCOMPARE(f.server.requests.size(), 4);
    // The four requests are verification, sign-out, verification and code request. The first is
    // skipped because it was sent before there was a token. The others are told apart by path, so
    // it does not matter in which order the sign-out and the second verification arrive.
    for (const RecordedRequest &request : std::as_const(f.server.requests).mid(1)) {
        const bool revoke = request.path() == "/api/auth/signout";
        QCOMPARE(request.header("Authorization"), revoke ? std::optional<QByteArray>("Bearer first") : std::nullopt);
    }
    QVERIFY(f.settleStore());
    QCOMPARE(keyringToken(), std::nullopt);
}

// The provider is matched exactly: only "yandex" in lower case has its own endpoint, and each
// other name tried here ends at Google.
void TestSignIn::openOAuth_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QByteArray>("endpoint");

    QTest::newRow("google") << u"google"_s << QByteArray("/api/auth/google/start");
    QTest::newRow("yandex") << u"yandex"_s << QByteArray("/api/auth/yandex/start");
    QTest::newRow("Yandex capitalised goes to Google") << u"Yandex"_s << QByteArray("/api/auth/google/start");
    QTest::newRow("anything else goes to Google") << u"github"_s << QByteArray("/api/auth/google/start");
}

void TestSignIn::openOAuth()
{
    QFETCH(QString, provider);
    QFETCH(QByteArray, endpoint);

    AccountFixture f;
    // A token is stored on purpose: without one, the missing Authorization header below would
    // prove nothing.
    QVERIFY(setKeyringToken(u"never-on-a-get"_s));
    // The page has a state of its own, "echo", and is expected to open exactly as received, with
    // nothing added or replaced.
    const QByteArray page = "https://accounts.example.com/o/oauth2/auth?client_id=studymoat&state=echo";
    f.server.reply(endpoint, 200, R"({"url":")" + page + R"("})");
    f.start();
    f.flows->openOAuth(provider);
    // Checked before the event loop runs, so the text is set by the call and not by the reply.
    QCOMPARE(f.flows->statusText(), f.t("opening_browser"));
    QTRY_COMPARE(f.opened.size(), 1);
    QCOMPARE(f.opened.first(), QUrl(QString::fromLatin1(page)));
    // The status line keeps "opening" while the sign-in goes on in the browser.
    QCOMPARE(f.flows->statusText(), f.t("opening_browser"));
    QCOMPARE(f.flows->accessMode(), AccessMode::none);

    QCOMPARE(f.server.requests.size(), 1);
    const RecordedRequest &request = f.server.requests.first();
    QCOMPARE(request.method, QByteArray("GET"));
    // path() leaves out the query; the state has to be taken from the full target.
    QCOMPARE(request.path(), endpoint);
    QVERIFY(!request.header("Authorization"));
    // At least 128 random bits, URL-safe as sent.
    const QString state = QUrlQuery(QUrl(QString::fromLatin1(request.target))).queryItemValue(u"state"_s);
    // Each character of this alphabet carries 6 bits, so 22 of them hold 132 and 21 would hold
    // only 126. The alphabet needs no escaping in a query.
    QVERIFY2(QRegularExpression(u"^[A-Za-z0-9_-]{22,}$"_s).match(state).hasMatch(), qPrintable(state));
    QCOMPARE(f.flows->pendingSignInStates(), 1);

    // Each start has its own state.
    f.flows->openOAuth(provider);
    QTRY_COMPARE(f.server.requests.size(), 2);
    const QString second = QUrlQuery(QUrl(QString::fromLatin1(f.server.requests.last().target))).queryItemValue(u"state"_s);
    QVERIFY(second != state);
    // Starting again does not cancel the first attempt: both states wait, and either browser page
    // could still come back.
    QCOMPARE(f.flows->pendingSignInStates(), 2);
}

// Each reply has status 200, so only the value of `url` can cause the refusal. The fourth-last row
// fails to parse because of the space in its host.
void TestSignIn::openOAuthWithoutUsableURL_data()
{
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("no url") << QByteArray(R"({"link":"https://accounts.example.com/"})");
    QTest::newRow("url not a text") << QByteArray(R"({"url":42})");
    QTest::newRow("url not a URL") << QByteArray(R"({"url":"https://exa mple.com/"})");
    QTest::newRow("url empty") << QByteArray(R"({"url":""})");
    // This row and the next are well-formed URLs. They are refused for their scheme, since opening
    // them would let a server reply start something other than a web page.
    QTest::newRow("a local file") << QByteArray(R"({"url":"file:///etc/passwd"})");
    QTest::newRow("another application's scheme") << QByteArray(R"({"url":"ms-settings:privacy"})");
}

void TestSignIn::openOAuthWithoutUsableURL()
{
    QFETCH(QByteArray, reply);

    AccountFixture f;
    f.server.reply("/api/auth/google/start", 200, reply);
    f.start();
    f.flows->openOAuth(u"google"_s);
    // The bare text without a colon: the server reported no error, so there are no words of its
    // own to add.
    QTRY_COMPARE(f.flows->statusText(), f.t("auth_failed"));
    QVERIFY(f.opened.isEmpty());
}

// An HTTP error on the start request shows the backend text with the server's words, unlike a 200
// reply with an unusable address, which gives the plain sign-in failure.
void TestSignIn::openOAuthFailure()
{
    AccountFixture f;
    f.server.reply("/api/auth/yandex/start", 503, "Provider is down", "text/plain");
    f.start();
    f.flows->openOAuth(u"yandex"_s);
    QTRY_COMPARE(f.flows->statusText(), f.t("backend_unavailable") + u": Provider is down"_s);
    QVERIFY(f.opened.isEmpty());
}

// The link supplies the code and the state, and the exchange reply supplies the session, the
// e-mail and the provider. The account name is the e-mail if there is one, otherwise the
// capitalised provider, otherwise the name already stored.
void TestSignIn::handleAuthCallback_data()
{
    QTest::addColumn<QString>("url"); // STATE stands for the state of a sign-in started here
    QTest::addColumn<QByteArray>("exchanged"); // the server's answer to the exchange of the code
    QTest::addColumn<QVariant>("nameBefore");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QVariant>("name"); // the account name afterwards
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("event");

    const QVariant none;
    const QVariant old(u"old@example.com"_s);
    const QString link = u"studymoat://auth?code=c-1&provider=google&state=STATE"_s;
    // With both given, the e-mail names the account and the provider only appears in the event.
    // The address keeps its capitals, unlike one typed into the form.
    QTest::newRow("session, e-mail and provider")
        << link << QByteArray(R"({"session":"tok-1","email":"Ana@Example.com","provider":"google"})") << none << true
        << QVariant(u"Ana@Example.com"_s) << u"tok-1"_s << u"Signed in with Google."_s;
    QTest::newRow("provider alone names the account") << u"studymoat://auth?state=STATE&code=c-1"_s
                                                      << QByteArray(R"({"session":"tok-2","provider":"google"})") << old << true
                                                      << QVariant(u"Google"_s) << u"tok-2"_s << u"Signed in with Google."_s;
    QTest::newRow("provider capitalised") << link << QByteArray(R"({"session":"t","provider":"yANDEX"})") << none << true
                                          << QVariant(u"Yandex"_s) << u"t"_s << u"Signed in with Yandex."_s;
    // Capitalising works word by word and lowers the rest: "open id" gives "Open Id", as "yANDEX"
    // gives "Yandex".
    QTest::newRow("every word of the provider") << link << QByteArray(R"({"session":"t","provider":"open id"})") << none << true
                                                << QVariant(u"Open Id"_s) << u"t"_s << u"Signed in with Open Id."_s;
    QTest::newRow("e-mail kept as it came") << link << QByteArray(R"({"session":"t","email":" Bob@X.org"})") << none << true
                                            << QVariant(u" Bob@X.org"_s) << u"t"_s << u"Signed in with OAuth."_s;
    // An empty provider neither names the account nor the event: the stored name stays and the
    // event falls back to "OAuth".
    QTest::newRow("empty provider counts as none") << link << QByteArray(R"({"session":"t","provider":""})") << old << true << old
                                                   << u"t"_s << u"Signed in with OAuth."_s;
    QTest::newRow("session alone keeps the stored name") << link << QByteArray(R"({"session":"t"})") << old << true << old << u"t"_s
                                                         << u"Signed in with OAuth."_s;

    // A perfectly good session for the refused rows. If a refused link were exchanged after all,
    // the token "never" would turn up in the keyring.
    const QByteArray unused = R"({"session":"never"})";
    // The host is compared as written, so AUTH and Auth are refused although URL hosts normally
    // ignore case.
    QTest::newRow("host in capitals") << u"studymoat://AUTH?code=c&state=STATE"_s << unused << old << false << old << QString()
                                      << QString();
    QTest::newRow("host capitalised") << u"studymoat://Auth?code=c&state=STATE"_s << unused << old << false << old << QString()
                                      << QString();
    QTest::newRow("another host") << u"studymoat://login?code=c&state=STATE"_s << unused << old << false << old << QString() << QString();
    // Without the two slashes "auth" is the path and the host is empty.
    QTest::newRow("no host") << u"studymoat:auth?code=c&state=STATE"_s << unused << old << false << old << QString() << QString();
    QTest::newRow("no code") << u"studymoat://auth?provider=google&state=STATE"_s << unused << old << false << old << QString()
                             << QString();
    QTest::newRow("empty code") << u"studymoat://auth?code=&state=STATE"_s << unused << old << false << old << QString() << QString();
    QTest::newRow("code without a value") << u"studymoat://auth?code&state=STATE"_s << unused << old << false << old << QString()
                                          << QString();
    // A session placed in the link is not accepted; a token can only come from the exchange.
    QTest::newRow("a session instead of a code") << u"studymoat://auth?session=t&state=STATE"_s << unused << old << false << old
                                                 << QString() << QString();
    QTest::newRow("no state") << u"studymoat://auth?code=c&provider=google"_s << unused << old << false << old << QString() << QString();
    QTest::newRow("unknown state") << u"studymoat://auth?code=c&state=forged"_s << unused << old << false << old << QString()
                                   << QString();
    // "&lower" is a mark for the test, which removes it and flips the case of the real state
    // before the link is used.
    QTest::newRow("state differs in case") << u"studymoat://auth?code=c&state=STATE&lower"_s << unused << old << false << old
                                           << QString() << QString();
}

void TestSignIn::handleAuthCallback()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, exchanged);
    QFETCH(QVariant, nameBefore);
    QFETCH(bool, accepted);
    QFETCH(QVariant, name);
    QFETCH(QString, token);
    QFETCH(QString, event);

    AccountFixture f;
    // Stored before start(), so the name belongs to the run from its beginning.
    if (nameBefore.isValid())
        f.preferences->setValue(PreferenceKey::signedInEmail, nameBefore);
    f.server.reply("/api/auth/google/start", 200, R"({"url":"https://accounts.example.com/auth"})");
    f.server.reply("/api/auth/exchange", 200, exchanged);
    f.start();
    // Performs a real start, which leaves one pending state and one request on the server; the
    // later request counts include it.
    QString state = f.startBrowserSignIn();
    QVERIFY(!state.isEmpty());
    // Taken now, while the start request is still the last one; the exchange will take that place.
    const QString challenge = QUrlQuery(QUrl(QString::fromLatin1(f.server.requests.last().target))).queryItemValue(u"code_challenge"_s);
    if (url.endsWith(u"&lower"_s)) {
        // Six characters are the length of "&lower". A state already in lower case is raised, any
        // other is lowered, so that it differs from the pending one by case alone.
        url.chop(6);
        state = state.toLower() == state ? state.toUpper() : state.toLower();
    }
    url.replace(u"STATE"_s, state);
    // Placed after the start so that only the callback's own changes are counted.
    QSignalSpy accessChanges(f.flows.get(), &AccountFlows::accessModeChanged);

    f.flows->handleAuthCallback(url);
    if (!accepted) {
        // Refused on the spot, without asking the server.
        QCOMPARE(f.flows->statusText(), f.t("auth_failed"));
        // Gives a wrongly sent exchange time to arrive; the one request allowed is the start.
        QTest::qWait(50);
        QCOMPARE(f.server.requests.size(), 1);
        // The refused rows all begin with a stored name, so this shows that a bad link cannot
        // remove or replace it.
        QCOMPARE(f.flows->signedInEmail(), std::optional<QString>(name.toString()));
        QCOMPARE(f.flows->accessMode(), AccessMode::none);
        QVERIFY(accessChanges.isEmpty());
        QVERIFY(!f.preferences->contains(PreferenceKey::accessMode));
        QVERIFY(f.controller->events()->rows().isEmpty());
        QVERIFY(f.settleStore());
        QCOMPARE(keyringToken(), std::nullopt);
        return;
    }
    QTRY_COMPARE(f.flows->statusText(), f.t("signed_in"));
    // The code went back with the verifier whose challenge the start request carried, and no token.
    QCOMPARE(f.server.requests.size(), 2);
    const RecordedRequest &exchange = f.server.requests.last();
    QCOMPARE(exchange.path(), QByteArray("/api/auth/exchange"));
    QVERIFY(!exchange.header("Authorization"));
    const QJsonObject sent = QJsonDocument::fromJson(exchange.body).object();
    QCOMPARE(sent.value(u"code"_s).toString(), u"c-1"_s);
    const QByteArray verifier = sent.value(u"code_verifier"_s).toString().toLatin1();
    // 43 characters is the minimum for a PKCE verifier, and also the length of 32 bytes in
    // unpadded base64url.
    QVERIFY(verifier.size() >= 43);
    // Recomputes the S256 challenge from the verifier: SHA-256, then base64url without padding. A
    // match with the start request ties the exchange to the same sign-in attempt.
    QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)),
             challenge);

    const std::optional<QString> expectedName = name.isValid() ? std::optional<QString>(name.toString()) : std::nullopt;
    QCOMPARE(f.flows->signedInEmail(), expectedName);
    QCOMPARE(f.preferences->value(PreferenceKey::signedInEmail), name);
    QVERIFY(f.settleStore());
    QCOMPARE(f.flows->accessMode(), AccessMode::account);
    QCOMPARE(f.preferences->value(PreferenceKey::accessMode).toString(), u"account"_s);
    // The whole list is compared, so a second event for one sign-in would fail too.
    QCOMPARE(EngineFixture::eventTexts(*f.controller), QStringList{event});
    QCOMPARE(keyringToken(), std::optional<QString>(token));
    // The accepted callback used up its state.
    QCOMPARE(f.flows->pendingSignInStates(), 0);

    // The token goes with the next request.
    f.flows->setEmailText(u"a@b.c"_s);
    f.flows->requestEmailCode();
    QTRY_COMPARE(f.flows->statusText(), f.t("code_sent"));
    // For the first row the header reads "Bearer tok-1". It shows that the new token is used in
    // this run, not only stored for the next.
    QCOMPARE(f.server.requests.last().header("Authorization").value_or(QByteArray()), "Bearer " + token.toUtf8());
}

// `text` is the part after the failure message; it is empty when the server answered 200 and so
// gave no reason.
void TestSignIn::exchangeRefused_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    QTest::newRow("code refused") << 400 << QByteArray("Invalid or expired sign-in. Start it again.")
                                  << u": Invalid or expired sign-in. Start it again."_s;
    // The exchange needs a session to succeed, whereas an e-mail verification signs in without
    // one.
    QTest::newRow("no session in the answer") << 200 << QByteArray(R"({"email":"a@b.c"})") << QString();
    QTest::newRow("empty session") << 200 << QByteArray(R"({"session":""})") << QString();
}

void TestSignIn::exchangeRefused()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);

    AccountFixture f;
    f.server.reply("/api/auth/google/start", 200, R"({"url":"https://accounts.example.com/auth"})");
    // A 200 reply is sent as JSON and the refusal as plain text, so the refusal's body can be
    // shown as it is.
    f.server.reply("/api/auth/exchange", status, body, status == 200 ? "application/json" : "text/plain");
    f.start();
    const QString state = f.startBrowserSignIn();
    f.flows->handleAuthCallback(u"studymoat://auth?code=c-1&state="_s + state);
    QTRY_COMPARE(f.flows->statusText(), f.t("auth_failed") + text);
    QCOMPARE(f.flows->accessMode(), AccessMode::none);
    // A failed exchange leaves no trace: no mode, no event and no token.
    QVERIFY(f.controller->events()->rows().isEmpty());
    QVERIFY(f.settleStore());
    QCOMPARE(keyringToken(), std::nullopt);
}

void TestSignIn::callbackStateIsSingleUse()
{
    AccountFixture f;
    f.server.reply("/api/auth/google/start", 200, R"({"url":"https://accounts.example.com/auth"})");
    f.server.reply("/api/auth/exchange", 200, R"({"session":"mine","email":"me@example.com"})");
    f.start();
    const QString state = f.startBrowserSignIn();
    f.flows->handleAuthCallback(u"studymoat://auth?code=c-1&state="_s + state);
    // The first callback has to be complete here; otherwise its late result could overwrite the
    // refusal checked below.
    QTRY_COMPARE(f.flows->statusText(), f.t("signed_in"));

    // The same state again, now with someone else's code: refused, and that code is never exchanged.
    f.flows->handleAuthCallback(u"studymoat://auth?code=theirs&provider=yandex&state="_s + state);
    QCOMPARE(f.flows->statusText(), f.t("auth_failed"));
    QTest::qWait(50);
    // The start and the first exchange; a third request would mean that the second code had been
    // sent.
    QCOMPARE(f.server.requests.size(), 2);
    QCOMPARE(f.flows->signedInEmail(), std::optional<QString>(u"me@example.com"_s));
    QCOMPARE(f.preferences->value(PreferenceKey::signedInEmail).toString(), u"me@example.com"_s);
    // Still the single event of the first sign-in. It says OAuth because that reply named no
    // provider, and the "yandex" of the second link has no effect.
    QCOMPARE(EngineFixture::eventTexts(*f.controller), QStringList{u"Signed in with OAuth."_s});
    QVERIFY(f.settleStore());
    QCOMPARE(keyringToken(), std::optional<QString>(u"mine"_s));
}

// The limit itself is already too late: 599 seconds pass and 600 do not.
void TestSignIn::callbackStateExpires_data()
{
    QTest::addColumn<qint64>("elapsedSeconds");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("just within ten minutes") << qint64(599) << true;
    QTest::newRow("ten minutes") << qint64(600) << false;
    QTest::newRow("an hour") << qint64(3600) << false;
}

void TestSignIn::callbackStateExpires()
{
    QFETCH(qint64, elapsedSeconds);
    QFETCH(bool, accepted);

    AccountFixture f;
    f.server.reply("/api/auth/google/start", 200, R"({"url":"https://accounts.example.com/auth"})");
    f.server.reply("/api/auth/exchange", 200, R"({"session":"t"})");
    f.start();
    const QString state = f.startBrowserSignIn();
    // Measured on the monotonic clock: setting the wall clock back does not revive a state.
    f.clock.advance(elapsedSeconds);
    // Goes back by twice the time passed, for example 1200 seconds after 600, which puts the wall
    // clock before the start of the sign-in. An age taken from it would not be positive, and the
    // expired states would be accepted.
    f.clock.setWallClock(f.clock.now().addSecs(-2 * elapsedSeconds));
    f.flows->handleAuthCallback(u"studymoat://auth?code=c&state="_s + state);
    // One wait serves both results: a refusal is there at once, an acceptance only after the
    // exchange reply.
    QTRY_COMPARE(f.flows->statusText(), f.t(accepted ? "signed_in" : "auth_failed"));
    QCOMPARE(f.flows->accessMode(), accepted ? AccessMode::account : AccessMode::none);
    // The state is gone either way, whether it was used or had expired.
    QCOMPARE(f.flows->pendingSignInStates(), 0);
}

void TestSignIn::leavingTheAccount_data()
{
    QTest::addColumn<bool>("asGuest");

    QTest::newRow("continue as guest") << true;
    QTest::newRow("sign out") << false;
}

// The account is set up through stored values alone, as left by an earlier run. Both ways out must
// forget the name and the token and differ only in the mode and the status text.
void TestSignIn::leavingTheAccount()
{
    QFETCH(bool, asGuest);

    AccountFixture f;
    QVERIFY(setKeyringToken(u"to-forget"_s));
    f.preferences->setValue(PreferenceKey::accessMode, u"account"_s);
    f.preferences->setValue(PreferenceKey::signedInEmail, u"ana@example.com"_s);
    // A token under the preference key must go as well, not just the one in the keyring.
    f.preferences->setValue(PreferenceKey::serverSessionToken, u"legacy-left-over"_s);
    f.start();
    f.flows->setEmailText(u"ana@example.com"_s);
    f.flows->setCodeText(u"123"_s);
    const GuardController::Mode modeBefore = f.controller->session()->mode();

    if (asGuest)
        f.flows->continueAsGuest();
    else
        f.flows->signOut();

    const AccessMode expected = asGuest ? AccessMode::guest : AccessMode::none;
    // Checked before the event loop runs: leaving takes effect locally without waiting for the
    // server's answer.
    QCOMPARE(f.flows->accessMode(), expected);
    QCOMPARE(f.flows->signedInEmail(), std::nullopt);
    QCOMPARE(f.flows->statusText(), f.t(asGuest ? "guest_active" : "auth_required_body"));
    // Signing out writes "none" and does not remove the key.
    QCOMPARE(f.preferences->value(PreferenceKey::accessMode).toString(), asGuest ? u"guest"_s : u"none"_s);
    QVERIFY(!f.preferences->contains(PreferenceKey::signedInEmail));
    QVERIFY(!f.preferences->contains(PreferenceKey::serverSessionToken));
    // The form keeps its contents and the study state is untouched.
    QCOMPARE(f.flows->emailText(), u"ana@example.com"_s);
    QCOMPARE(f.flows->codeText(), u"123"_s);
    QCOMPARE(f.controller->session()->mode(), modeBefore);
    QVERIFY(f.settleStore());
    // An empty result could also mean that the keyring gave no answer. The flag rules that out, so
    // the token is known to be deleted.
    bool answered = false;
    QCOMPARE(keyringToken(&answered), std::nullopt);
    QVERIFY(answered);
    // The server is told to end the session, with the token the app no longer keeps.
    QTRY_COMPARE(f.server.requests.size(), 1);
    QCOMPARE(f.server.requests.first().path(), QByteArray("/api/auth/signout"));
    // The token has to be taken for this request before it is forgotten, since the keyring is
    // already empty when the request is checked.
    QCOMPARE(f.server.requests.first().header("Authorization").value_or(QByteArray()), QByteArray("Bearer to-forget"));

    // After a restart: the same mode, no name, and requests carry no token.
    f.flows.reset();
    f.backend.reset();
    f.tokens.reset();
    f.controller.reset();
    // The preferences and the keyring carry over, so the token would be loaded again here if
    // either place still held it.
    f.start();
    QCOMPARE(f.flows->accessMode(), expected);
    QCOMPARE(f.flows->signedInEmail(), std::nullopt);
    f.flows->setEmailText(u"ana@example.com"_s);
    f.flows->requestEmailCode();
    QTRY_COMPARE(f.flows->statusText(), f.t("code_sent"));
    QVERIFY(!f.server.requests.last().header("Authorization"));
}

// Runs both kinds of sign-in with recognisable values and then searches the log, the events, the
// status line and the files on disk for them.
void TestSignIn::secretsStayOutOfLogsAndTexts()
{
    const QString session = u"session-secret-9c1e"_s;
    const QString code = u"code-secret-4711"_s;
    AccountFixture f;
    f.server.reply("/api/auth/email/verify", 200, R"({"session":")" + session.toUtf8() + R"("})");
    f.server.reply("/api/auth/google/start", 200, R"({"url":"https://accounts.example.com/auth"})");
    f.server.reply("/api/auth/exchange", 200, R"({"session":")" + session.toUtf8() + R"(","provider":"google"})");
    f.start();

    g_logLines.clear();
    // Installed before the first secret is used; the previous handler is kept so that it can be
    // put back.
    const QtMessageHandler previous = qInstallMessageHandler(recordLog);
    f.flows->setEmailText(u"ana@example.com"_s);
    f.flows->setCodeText(code);
    f.flows->verifyEmailCode();
    QTRY_COMPARE(f.flows->statusText(), f.t("signed_in"));
    // The state counts as a secret as well: whoever knows it could complete the pending sign-in.
    const QString state = f.startBrowserSignIn();
    f.flows->handleAuthCallback(u"studymoat://auth?code="_s + code + u"&provider=google&state="_s + state);
    // The e-mail sign-in adds no event, so the first row means that the browser sign-in is
    // finished.
    QTRY_COMPARE(f.controller->events()->rows().size(), 1);
    // The same link once more, now with a used state, so that whatever the refusal writes is
    // searched too.
    f.flows->handleAuthCallback(u"studymoat://auth?code="_s + code + u"&provider=google&state="_s + state);
    // Settled while the recorder is still installed, so messages from the keyring writes are
    // caught.
    QVERIFY(f.settleStore());
    qInstallMessageHandler(previous);

    // Joins the log with what the user can see. The status line at this point is the one left by
    // the refusal.
    QStringList seen = g_logLines;
    seen += f.controller->events()->rows();
    seen += f.flows->statusText();
    for (const QString &secret : {session, code, state})
        for (const QString &line : std::as_const(seen))
            QVERIFY2(!line.contains(secret), qPrintable(line));
    // Writes pending preference changes to disk first; a value still in memory would escape the
    // file search.
    f.preferences->sync();
    QVERIFY(AccountFixture::noFileContains(f.root.path(), session));
    // The home directory is searched too, in case something was written outside the fixture's own
    // folder.
    QVERIFY(AccountFixture::noFileContains(QDir::homePath(), session));
}

void TestSignIn::controllerGoneBeforeReply()
{
    // The reply of each request arrives after the controller it was started for is gone.
    AccountFixture f;
    f.server.reply("/api/auth/email/verify", 200, R"({"session":"late"})");
    f.server.reply("/api/auth/google/start", 200, R"({"url":"https://accounts.example.com/auth"})");
    f.start();
    f.flows->setEmailText(u"ana@example.com"_s);
    f.flows->setCodeText(u"1"_s);
    // No event loop runs between these three calls and the reset below, so no reply can be handled
    // while the controller still exists.
    f.flows->requestEmailCode();
    f.flows->verifyEmailCode();
    f.flows->openOAuth(u"google"_s);
    f.controller.reset();
    // The requests still go out: losing the controller does not cancel them.
    QTRY_COMPARE(f.server.requests.size(), 3);
    // Gives the replies time to come back and run their handlers; a handler that used the
    // destroyed controller would fail here.
    QTest::qWait(200);
    // The reply held a usable address, so a browser page would have opened if it had been acted
    // on.
    QVERIFY(f.opened.isEmpty());
}

// One preference is set per row, which shows that the mode and the name are restored independently
// of each other.
void TestSignIn::storedAccess_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("access");
    QTest::addColumn<QString>("email");

    QTest::newRow("nothing stored") << QString() << QVariant() << int(AccessMode::none) << QString();
    QTest::newRow("guest") << "accessMode" << QVariant("guest") << int(AccessMode::guest) << QString();
    QTest::newRow("account") << "accessMode" << QVariant("account") << int(AccessMode::account) << QString();
    // The stored word is matched exactly; an unknown spelling falls back to no access.
    QTest::newRow("Account") << "accessMode" << QVariant("Account") << int(AccessMode::none) << QString();
    // The name comes back even though no mode is stored, and it does not imply an account.
    QTest::newRow("e-mail") << "signedInEmail" << QVariant("ann@example.org") << int(AccessMode::none) << "ann@example.org";
}

// How the app was used last time comes back from the preferences, with the sign-in screen's greeting.
void TestSignIn::storedAccess()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(int, access);
    QFETCH(QString, email);

    AccountFixture f(false);
    // An empty key stands for a first run with nothing written.
    if (!key.isEmpty())
        f.preferences->setValue(key, value);
    f.start();
    QCOMPARE(f.flows->accessMode(), AccessMode(access));
    QCOMPARE(f.flows->signedInEmail(), email.isEmpty() ? std::nullopt : std::optional<QString>(email));
    QCOMPARE(f.flows->statusText(), L10n::t(u"auth_required_body", AppLanguage::english));
    QCOMPARE(f.flows->coach()->outputText(), L10n::t(u"ai_initial", AppLanguage::english));
}

// The line shows the e-mail whenever there is one, even for a guest. Without it a guest reads
// "Guest" and the other modes "-".
void TestSignIn::accountLine_data()
{
    QTest::addColumn<int>("access");
    QTest::addColumn<QVariant>("email"); // null: none
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("announcements"); // the mode is set first, then the e-mail

    QTest::newRow("no access") << int(AccessMode::none) << QVariant() << "-" << 0;
    QTest::newRow("guest") << int(AccessMode::guest) << QVariant() << "Guest" << 1;
    // An empty e-mail counts as none, so the line falls back to the mode.
    QTest::newRow("guest, empty e-mail") << int(AccessMode::guest) << QVariant(QString()) << "Guest" << 1;
    QTest::newRow("account without e-mail") << int(AccessMode::account) << QVariant() << "-" << 0;
    QTest::newRow("account") << int(AccessMode::account) << QVariant("ann@example.org") << "ann@example.org" << 1;
    QTest::newRow("guest with e-mail") << int(AccessMode::guest) << QVariant("bob@example.org") << "bob@example.org" << 2;
}

void TestSignIn::accountLine()
{
    QFETCH(int, access);
    QFETCH(QVariant, email);
    QFETCH(QString, line);
    QFETCH(int, announcements);

    AccountFixture f(false);
    // In Qt 6 a QVariant holding a null QString is not itself null, so the empty e-mail row does
    // store a value, while the rows with a plain QVariant() store nothing.
    if (!email.isNull())
        f.preferences->setValue(PreferenceKey::signedInEmail, email);
    f.start();
    QSignalSpy changed(f.flows.get(), &AccountFlows::accountLineTextChanged);
    f.flows->setAccessMode(AccessMode(access));
    QCOMPARE(f.flows->accountLineText(), line);
    QCOMPARE(changed.count(), email.isNull() || email.toString().isEmpty() ? announcements : 0);
    f.controller->settings()->setLanguage(AppLanguage::russian);
    // The line is the same after a switch to Russian, "Guest" included.
    QCOMPARE(f.flows->accountLineText(), line);
}

QTEST_GUILESS_MAIN(TestSignIn)
#include "tst_sign_in.moc"
