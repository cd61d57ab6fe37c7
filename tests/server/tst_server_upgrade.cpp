// Upgrading databases written by earlier servers (the committed copies in fixtures/): everyone
// stays signed in, the secrets become keyed hashes, addresses take their canonical form, a browser
// sign-in under way still finishes, codes asked for before codes had request ids are void, the
// key's fingerprint is recorded and another key is refused, and a failed upgrade leaves the file as
// it was.

#include "server_fixture.h"

#include "credentials.h"

#include <QSqlDatabase>
#include <QUrlQuery>
#include <QSqlQuery>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString fixtures = QStringLiteral(STUDYMOAT_SERVER_FIXTURES);

// Secrets and the time the fixture of `version` was made with.
QJsonObject fixtureFacts(int version = 1)
{
    QFile file(fixtures + u"/server-v%1.json"_s.arg(version));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// A copy of the earlier database where the fixture's server keeps it, and its clock a minute on.
// The second version's hashes are keyed: its key comes along.
bool useEarlierDatabase(ServerFixture &f, int version = 1)
{
    QDir().mkpath(QFileInfo(f.config.databasePath).absolutePath());
    if (!QFile::copy(fixtures + u"/server-v%1.sqlite"_s.arg(version), f.config.databasePath))
        return false;
    QFile(f.config.databasePath).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (version >= 2) {
        QFile key(fixtures + u"/server-v%1.key"_s.arg(version));
        if (!key.open(QIODevice::ReadOnly))
            return false;
        f.config.key = QByteArray::fromBase64(key.readAll().trimmed(), QByteArray::Base64UrlEncoding);
    }
    f.now = QDateTime::fromSecsSinceEpoch(fixtureFacts(version).value(u"createdAt"_s).toInteger() + 60, Qt::UTC);
    return true;
}

// The rows of one column, read directly.
QList<QVariant> column(const QString &path, const QString &statement)
{
    QList<QVariant> values;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"inspection"_s);
        database.setDatabaseName(path);
        if (database.open()) {
            QSqlQuery query(statement, database);
            while (query.next())
                values.append(query.value(0));
        }
    }
    QSqlDatabase::removeDatabase(u"inspection"_s);
    return values;
}

bool execute(const QString &path, const QString &statement)
{
    bool done = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"change"_s);
        database.setDatabaseName(path);
        done = database.open() && QSqlQuery(database).exec(statement);
    }
    QSqlDatabase::removeDatabase(u"change"_s);
    return done;
}

} // namespace

class TestServerUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void earlierDatabaseKeepsEveryone();
    void secondVersionIsUpgraded();
    void failedUpgradeChangesNothing();
    void newerDatabaseIsRefused();
    void sweepRunsInBatches();
    void keyFileMustBePrivate();
};

void TestServerUpgrade::earlierDatabaseKeepsEveryone()
{
    const QJsonObject facts = fixtureFacts();
    QVERIFY(!facts.isEmpty());
    ServerFixture f;
    QVERIFY(useEarlierDatabase(f));
    QVERIFY(f.start());
    const QString path = f.config.databasePath;
    QCOMPARE(column(path, u"SELECT version FROM schema_version"_s), QList<QVariant>{4});

    // Both sessions still work, the one of the international address too.
    const QString session = facts.value(u"session"_s).toString();
    const QString idnSession = facts.value(u"idnSession"_s).toString();
    QCOMPARE(f.askCoach(session).status, 200);
    QCOMPARE(f.askCoach(idnSession).status, 200);
    // Stored as keyed hashes of what was there; the plain SHA-256 of a token is gone.
    QFile keyFile(QFileInfo(path).absolutePath() + u"/server.key"_s);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray key = QByteArray::fromBase64(keyFile.readAll().trimmed(), QByteArray::Base64UrlEncoding);
    const QList<QVariant> hashes = column(path, u"SELECT token_hash FROM sessions"_s);
    QVERIFY(hashes.contains(server::credentials::hmacSha256(key, server::credentials::sha256(session))));
    QVERIFY(!hashes.contains(server::credentials::sha256(session)));
    QCOMPARE(column(path, u"SELECT email FROM accounts ORDER BY id"_s),
             (QList<QVariant>{u"kept.session@example.com"_s, u"reader@xn--bcher-kva.example"_s}));

    // The code that was waiting belongs to no request: it is void. A new one signs in, into the same
    // account as before for a known address.
    const QJsonObject pending = facts.value(u"pendingCode"_s).toObject();
    QCOMPARE(f.verify(pending.value(u"email"_s).toString(), pending.value(u"code"_s).toString()).status, 400);
    QCOMPARE(column(path, u"SELECT COUNT(*) FROM email_requests"_s), QList<QVariant>{0});
    QCOMPARE(f.requestCode(u"reader@bücher.example"_s).status, 200);
    QCOMPARE(f.verify(u"reader@bücher.example"_s, f.printedCode(u"reader@xn--bcher-kva.example"_s)).status, 200);
    QCOMPARE(column(path, u"SELECT COUNT(*) FROM accounts"_s), QList<QVariant>{2});
    // A browser sign-in of the earlier kind cannot finish: its app never sent a PKCE challenge.
    QCOMPARE(column(path, u"SELECT COUNT(*) FROM pending_sign_ins"_s), QList<QVariant>{0});

    // Starting again changes nothing more.
    f.server.reset();
    QVERIFY(f.start());
    QCOMPARE(column(path, u"SELECT version FROM schema_version"_s), QList<QVariant>{4});
    QCOMPARE(f.askCoach(session).status, 200);
}

// The database of the previous release: keyed hashes already, codes per mailbox, failures per
// mailbox, and an app's state kept as it came.
void TestServerUpgrade::secondVersionIsUpgraded()
{
    const QJsonObject facts = fixtureFacts(2);
    QVERIFY(!facts.isEmpty());
    ServerFixture f;
    QVERIFY(useEarlierDatabase(f, 2));
    f.upstream.reply(u"/google/token"_s, 200, R"({"access_token": "access-1", "token_type": "Bearer"})");
    f.upstream.reply(u"/google/userinfo"_s, 200, R"({"sub": "1", "email": "browser@example.com", "email_verified": true})");
    QVERIFY(f.start());
    const QString path = f.config.databasePath;
    QCOMPARE(column(path, u"SELECT version FROM schema_version"_s), QList<QVariant>{4});
    QCOMPARE(column(path, u"SELECT fingerprint FROM server_key"_s), QList<QVariant>{server::ServerStore::keyFingerprint(f.config.key)});
    for (const QString &gone : {u"email_codes"_s, u"mailbox_failures"_s})
        QVERIFY2(column(path, u"SELECT name FROM sqlite_master WHERE name = '%1'"_s.arg(gone)).isEmpty(), qPrintable(gone));

    QCOMPARE(f.askCoach(facts.value(u"session"_s).toString()).status, 200);
    QCOMPARE(f.askCoach(facts.value(u"idnSession"_s).toString()).status, 200);
    // The pending code is void; the mailbox that had failed starts without them.
    const QJsonObject pending = facts.value(u"pendingCode"_s).toObject();
    QCOMPARE(f.verify(pending.value(u"email"_s).toString(), pending.value(u"code"_s).toString()).status, 400);
    QVERIFY(!f.signIn(facts.value(u"failedMailbox"_s).toString()).isEmpty());

    // The browser sign-in under way keeps the app's state, which is no longer stored as it came.
    const QString appState = facts.value(u"appState"_s).toString();
    QCOMPARE(column(path, u"SELECT COUNT(*) FROM pending_sign_ins"_s), QList<QVariant>{1});
    QVERIFY(!column(path, u"SELECT app_state FROM pending_sign_ins"_s).contains(appState));
    const HttpReply back = f.get(u"/api/auth/google/callback?code=provider-code&state="_s + facts.value(u"providerState"_s).toString());
    QCOMPARE(back.status, 302);
    const QUrlQuery link(QUrl(QString::fromUtf8(back.location)));
    QCOMPARE(link.queryItemValue(u"state"_s, QUrl::FullyDecoded), appState);
    const HttpReply exchanged = f.post(u"/api/auth/exchange"_s, {{u"code"_s, link.queryItemValue(u"code"_s, QUrl::FullyDecoded)},
                                                                 {u"code_verifier"_s, facts.value(u"codeVerifier"_s).toString()}});
    QCOMPARE(exchanged.status, 200);
    QCOMPARE(exchanged.json().value(u"email"_s).toString(), u"browser@example.com"_s);

    // A process with another key is refused, and changes nothing.
    f.server.reset();
    const QByteArray key = f.config.key;
    f.config.key = QByteArray(32, 'k');
    {
        const LogCapture logs;
        QVERIFY(!f.start());
        const QString said = logs.captured().join(u'\n');
        QVERIFY2(said.contains(u"The server key (fingerprint %1) is not the key of the SQLite database"_s.arg(
                     QString::fromLatin1(server::ServerStore::keyFingerprint(f.config.key).left(4).toHex()))),
                 qPrintable(said));
        QVERIFY2(said.contains(QString::fromLatin1(server::ServerStore::keyFingerprint(key).left(4).toHex())), qPrintable(said));
    }
    QCOMPARE(column(path, u"SELECT fingerprint FROM server_key"_s), QList<QVariant>{server::ServerStore::keyFingerprint(key)});
    f.config.key = key;
    QVERIFY(f.start());
    QCOMPARE(f.askCoach(facts.value(u"session"_s).toString()).status, 200);
}

void TestServerUpgrade::failedUpgradeChangesNothing()
{
    ServerFixture f;
    QVERIFY(useEarlierDatabase(f));
    const QString path = f.config.databasePath;
    // A table in the way of the upgrade's last steps.
    QVERIFY(execute(path, u"CREATE TABLE mailbox_failures (x INTEGER)"_s));
    const QList<QVariant> before = column(path, u"SELECT token_hash FROM sessions ORDER BY token_hash"_s);
    QVERIFY(!f.start());
    QCOMPARE(column(path, u"SELECT token_hash FROM sessions ORDER BY token_hash"_s), before);
    QCOMPARE(column(path, u"SELECT COUNT(*) FROM pending_sign_ins"_s), QList<QVariant>{1});
    QVERIFY(column(path, u"SELECT name FROM sqlite_master WHERE name = 'schema_version'"_s).isEmpty());
    QVERIFY(column(path, u"SELECT name FROM sqlite_master WHERE name = 'exchange_codes'"_s).isEmpty());
}

void TestServerUpgrade::newerDatabaseIsRefused()
{
    ServerFixture f;
    QVERIFY(f.start());
    f.server.reset();
    QVERIFY(execute(f.config.databasePath, u"UPDATE schema_version SET version = %1"_s.arg(server::ServerStore::schemaVersion + 1)));
    QVERIFY(!f.start());
    QVERIFY(!f.server->port());
}

void TestServerUpgrade::sweepRunsInBatches()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString session = f.signIn(u"keeper@example.com"_s);
    // Far more expired sessions and old events than one batch removes.
    const int rows = 3 * server::ServerStore::sweepBatch + 7;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"fill"_s);
        database.setDatabaseName(f.config.databasePath);
        QVERIFY(database.open());
        QVERIFY(database.transaction());
        QSqlQuery insert(database);
        QVERIFY(insert.prepare(u"INSERT INTO sessions (token_hash, account_id, created_at, expires_at, last_used_at)"
                               " VALUES (?, 1, 0, 1, 0)"_s));
        QSqlQuery event(database);
        QVERIFY(event.prepare(u"INSERT INTO events (kind, subject, at) VALUES ('email code', 'x', ?)"_s));
        for (int i = 0; i < rows; ++i) {
            insert.addBindValue(QByteArray::number(i));
            QVERIFY(insert.exec());
            event.addBindValue(i);
            QVERIFY(event.exec());
        }
        QVERIFY(database.commit());
    }
    QSqlDatabase::removeDatabase(u"fill"_s);

    // One batch at once, the rest in later turns of the event loop, serving requests in between.
    f.server->removeExpired();
    QVERIFY(f.server->isSweeping());
    const int left = column(f.config.databasePath, u"SELECT COUNT(*) FROM sessions"_s).value(0).toInt();
    QVERIFY2(left > 1 && left < rows + 1, qPrintable(QString::number(left)));
    QTRY_VERIFY(!f.server->isSweeping());
    QCOMPARE(column(f.config.databasePath, u"SELECT COUNT(*) FROM sessions"_s), QList<QVariant>{1});
    QCOMPARE(column(f.config.databasePath, u"SELECT COUNT(*) FROM events WHERE subject = 'x'"_s), QList<QVariant>{0});
    QCOMPARE(f.askCoach(session).status, 200);
}

void TestServerUpgrade::keyFileMustBePrivate()
{
    ServerFixture f;
    QVERIFY(f.start());
    const QString session = f.signIn(u"keeper@example.com"_s);
    f.server.reset();
    QFile key(QFileInfo(f.config.databasePath).absolutePath() + u"/server.key"_s);
    QVERIFY(key.setPermissions(key.permissions() | QFile::ReadOther));
    QVERIFY(!f.start());
    QVERIFY(key.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(f.start());
    QCOMPARE(f.askCoach(session).status, 200);
    // The same key given in the configuration works as well; another one does not start.
    f.server.reset();
    QVERIFY(key.open(QIODevice::ReadOnly));
    f.config.key = QByteArray::fromBase64(key.readAll().trimmed(), QByteArray::Base64UrlEncoding);
    f.config.keyFile = f.root.filePath(u"nowhere/server.key"_s);
    QVERIFY(f.start());
    QCOMPARE(f.askCoach(session).status, 200);
    f.server.reset();
    f.config.key = QByteArray(32, 'k');
    QVERIFY(!f.start());
}

QTEST_GUILESS_MAIN(TestServerUpgrade)
#include "tst_server_upgrade.moc"
