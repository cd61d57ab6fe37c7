// The deployment as shipped: the real nginx with the site file from server/deploy in front of the
// real server executable, TLS from a throwaway certificate authority, the app's own client signing
// in over https, the client addresses nginx forwards, and an online backup of the live database.

#include "app_sign_in.h"
#include "nginx_fixture.h"
#include "server_fixture.h"
#include "server_process.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <unistd.h>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;


namespace {

const QString serverKey = u"dGVzdC1rZXktb2YtdGhlLWRlcGxveS10ZXN0LTAxMjM0NTY3ODk"_s;

QByteArray codeRequest(const QString &email)
{
    return QJsonDocument(QJsonObject{{u"email"_s, email}}).toJson(QJsonDocument::Compact);
}

} // namespace

class TestServerTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        REQUIRE_SECRET_SERVICE();
        QVERIFY2(::geteuid() == 0, "nginx runs as root here: run the tests through scripts/test-session.sh");
    }
    void appSignsInThroughNginxAndTheDatabaseIsBackedUp();
};

void TestServerTls::appSignsInThroughNginxAndTheDatabaseIsBackedUp()
{
    QVERIFY(clearKeyringToken());
    AccountFixture f(false);
    QDir folder(f.root.path());
    QString log;
    const QList<QSslCertificate> authorities = makeCertificates(folder, &log);
    QVERIFY2(authorities.size() == 1, qPrintable(log));

    // The settings nginx's site file asks for: the server on loopback, nginx its trusted proxy.
    const quint16 upstreamPort = freePort();
    const QString settingsFile = folder.filePath(u"server.conf"_s);
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(u"server/listen"_s, u"127.0.0.1:%1"_s.arg(upstreamPort));
        settings.setValue(u"server/trustedProxies"_s, u"127.0.0.1"_s);
        settings.setValue(u"server/dev"_s, true);
        settings.setValue(u"limits/codesPerClientPerHour"_s, 1);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"STUDYMOAT_SERVER_KEY"_s, serverKey);
    const QString database = folder.filePath(u"state/server.sqlite"_s);
    ChildProcess server;
    const QString direct = startServer(server, QStringLiteral(STUDYMOAT_SERVER),
                                       {u"--config"_s, settingsFile, u"--database"_s, database}, environment);
    QVERIFY2(!direct.isEmpty(), qPrintable(server.lines.join(u'\n')));

    Nginx nginx;
    const QString problem = nginx.start(folder, {upstreamPort});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QString base = u"https://localhost:%1"_s.arg(nginx.httpsPort);

    // The app trusts the test's authority the way a system trusts its own; its URL is plain https.
    const TrustedAuthorities trusted(authorities);
    f.preferences->setValue(PreferenceKey::backendBaseURL, base + u"/api"_s);
    f.start();
    const QString signedIn = appSignsInWithPrintedCode(f, server, u"learner@example.com"_s, u"learner@example.com"_s);
    QVERIFY2(signedIn.isEmpty(), qPrintable(signedIn));
    const std::optional<QString> token = keyringToken();
    QVERIFY(token && token->size() == 43);

    // The limits see the client nginx names, not nginx: 127.0.0.1 used up its one code an hour,
    // 127.0.0.2 has its own; and every reply carries HSTS.
    const QByteArray other = httpsRequest(u"127.0.0.2"_s, nginx.httpsPort, authorities, "POST", "/api/auth/email/start",
                                          codeRequest(u"other@example.com"_s));
    QVERIFY2(other.startsWith("HTTP/1.1 200 "), other.constData());
    QVERIFY2(other.contains("\r\nStrict-Transport-Security: max-age=63072000; includeSubDomains\r\n"), other.constData());
    const QByteArray again = httpsRequest(u"127.0.0.1"_s, nginx.httpsPort, authorities, "POST", "/api/auth/email/start",
                                          codeRequest(u"third@example.com"_s));
    QVERIFY2(again.startsWith("HTTP/1.1 429 "), again.constData());
    QVERIFY2(again.contains("Strict-Transport-Security:"), again.constData());
    // A client writing its own X-Forwarded-For is not believed: nginx replaces it.
    QNetworkAccessManager network;
    const HttpReply spoofed = httpRequest(network, "POST", QUrl(base + u"/api/auth/email/start"_s),
                                          codeRequest(u"fourth@example.com"_s), {}, "203.0.113.9");
    QCOMPARE(spoofed.status, 429);
    QCOMPARE(httpRequest(network, "GET", QUrl(base + u"/healthz"_s)).text(), u"ok"_s);

    // Plain http only redirects to https; the server itself is not reachable except through nginx's paths.
    const HttpReply plain = httpRequest(network, "GET", QUrl(u"http://127.0.0.1:%1/api/auth/email/start"_s.arg(nginx.httpPort)));
    QCOMPARE(plain.status, 301);
    QVERIFY2(plain.location.startsWith("https://"), plain.location.constData());
    QCOMPARE(httpRequest(network, "GET", QUrl(base + u"/elsewhere"_s)).status, 404);

    // The backup while the server runs: the session just written may still sit in the write-ahead
    // log, which a copy of the database file alone would miss.
    const QString backup = folder.filePath(u"backups/server-copy.sqlite"_s);
    const ToolResult backedUp = runTool(QStringLiteral(STUDYMOAT_SERVER), {u"--database"_s, database, u"--backup"_s, backup});
    QVERIFY2(backedUp.exitCode == 0, backedUp.output.constData());
    QCOMPARE(QFile::permissions(backup) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    const ToolResult overwrite = runTool(QStringLiteral(STUDYMOAT_SERVER), {u"--database"_s, database, u"--backup"_s, backup});
    QCOMPARE(overwrite.exitCode, 1);
    QVERIFY2(overwrite.output.contains("exists already"), overwrite.output.constData());
    QCOMPARE(QDir(folder.filePath(u"backups"_s)).entryList(QDir::Files), QStringList{u"server-copy.sqlite"_s});

    // A server on the copy, with the same key, knows the app's session.
    ChildProcess restored;
    const QString restoredBase = startServer(restored, QStringLiteral(STUDYMOAT_SERVER),
                                             {u"--listen"_s, u"127.0.0.1:0"_s, u"--database"_s, backup}, environment);
    QVERIFY2(!restoredBase.isEmpty(), qPrintable(restored.lines.join(u'\n')));
    const HttpReply signedOut = httpRequest(network, "POST", QUrl(restoredBase + u"/api/auth/signout"_s), "{}",
                                            "Bearer " + token->toUtf8());
    QCOMPARE(signedOut.status, 200);
    QCOMPARE(httpRequest(network, "POST", QUrl(restoredBase + u"/api/auth/signout"_s), "{}", "Bearer " + token->toUtf8()).status,
             401);
    // The original is a database of its own: there the session is still open.
    QCOMPARE(httpRequest(network, "POST", QUrl(base + u"/api/auth/signout"_s), "{}", "Bearer " + token->toUtf8()).status, 200);
}

QTEST_GUILESS_MAIN(TestServerTls)
#include "tst_server_tls.moc"
