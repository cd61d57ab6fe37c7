// Scale-out on PostgreSQL: a private PostgreSQL 15 cluster, two server executables on one database
// behind the shipped nginx site with TLS, and the app's own client through it. A code asked for at
// one process is verified at the other, a browser sign-in started at one finishes at the other, a
// limit is counted across both while requests race to them, both start at once on an empty
// database and upgrade it once, a third with another key refuses to start, they outlive a restart of
// the database, and databases of earlier versions are upgraded on PostgreSQL as well. Two processes on one SQLite file share their
// limits too.

#include "app_sign_in.h"
#include "nginx_fixture.h"
#include "postgres_cluster.h"
#include "server_fixture.h"
#include "server_process.h"

#include "credentials.h"

#include <QSettings>
#include <QElapsedTimer>
#include <QSqlRecord>

#include <unistd.h>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString fixtures = QStringLiteral(STUDYMOAT_SERVER_FIXTURES);
constexpr int codesPerClient = 5;
constexpr int codesPerNetwork = 12;

QJsonObject fixtureFacts(int version)
{
    QFile file(fixtures + u"/server-v%1.json"_s.arg(version));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The first column of every row `statement` gives in `database` of the cluster.
QList<QVariant> column(const PostgresCluster &cluster, const QString &database, const QString &statement)
{
    QList<QVariant> values;
    {
        QSqlDatabase connection = cluster.connect(u"inspection"_s, database);
        QSqlQuery query(connection);
        if (query.exec(statement))
            while (query.next())
                values.append(query.value(0));
        else
            qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase(u"inspection"_s);
    return values;
}

// The earlier server's committed SQLite database, tables and rows, in a PostgreSQL database: what
// that server would have made there, its definitions translated by the store's dialect.
QString copyEarlierDatabase(const PostgresCluster &cluster, const QString &database, int version)
{
    QString problem;
    {
        QSqlDatabase source = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"earlier"_s);
        source.setDatabaseName(fixtures + u"/server-v%1.sqlite"_s.arg(version));
        source.setConnectOptions(u"QSQLITE_OPEN_READONLY"_s);
        QSqlDatabase target = cluster.connect(u"copy"_s, database);
        const std::unique_ptr<const server::SqlDialect> postgres = server::SqlDialect::make({}, cluster.config(database));
        QSqlQuery schema(source);
        if (!source.open() || !schema.exec(u"SELECT name, sql, type FROM sqlite_master WHERE sql IS NOT NULL ORDER BY type DESC, rowid"_s))
            problem = u"cannot read the fixture"_s;
        while (problem.isEmpty() && schema.next()) {
            QSqlQuery create(target);
            if (!create.exec(postgres->definition(schema.value(1).toString())))
                problem = create.lastError().text();
            if (schema.value(2).toString() != u"table")
                continue;
            const QString table = schema.value(0).toString();
            QSqlQuery rows(source);
            rows.exec(u"SELECT * FROM "_s + table);
            while (problem.isEmpty() && rows.next()) {
                QStringList names;
                QStringList marks;
                for (int i = 0; i < rows.record().count(); ++i) {
                    names.append(rows.record().fieldName(i));
                    marks.append(u"?"_s);
                }
                QSqlQuery insert(target);
                insert.prepare(u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(table, names.join(u", "_s), marks.join(u", "_s)));
                for (int i = 0; i < names.size(); ++i)
                    insert.addBindValue(rows.value(i));
                if (!insert.exec())
                    problem = insert.lastError().text();
            }
        }
        // Rows copied with their numbers leave the identity behind them.
        QSqlQuery identity(target);
        if (problem.isEmpty()
            && !identity.exec(u"SELECT setval(pg_get_serial_sequence('accounts', 'id'), (SELECT MAX(id) FROM accounts))"_s))
            problem = identity.lastError().text();
        target.close();
    }
    QSqlDatabase::removeDatabase(u"earlier"_s);
    QSqlDatabase::removeDatabase(u"copy"_s);
    return problem;
}

QByteArray codeRequest(const QString &email)
{
    return QJsonDocument(QJsonObject{{u"email"_s, email}}).toJson(QJsonDocument::Compact);
}

// Code requests a server process has answered, by status, from its own /metrics.
QMap<int, int> codeRequestsAnswered(QNetworkAccessManager &network, const ChildProcess &server)
{
    QMap<int, int> answered;
    static const QRegularExpression line(uR"re(^studymoat_requests_total\{route="/api/auth/email/start",status="(\d+)"\} (\d+)$)re"_s,
                                         QRegularExpression::MultilineOption);
    const QString metrics = httpRequest(network, "GET", QUrl(server.find(u"^Metrics: (http://\\S+)$"_s))).text();
    for (QRegularExpressionMatchIterator it = line.globalMatch(metrics); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        answered[match.captured(1).toInt()] += match.captured(2).toInt();
    }
    return answered;
}

// Sends a code request for a mailbox of its own with each of `requests` at once; the statuses of
// the replies, counted.
QMap<int, int> codeRequestsAtOnce(QNetworkAccessManager &network, QList<QNetworkRequest> requests, const QString &prefix)
{
    std::vector<std::unique_ptr<QNetworkReply>> replies;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        requests[i].setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        replies.emplace_back(network.post(requests[i], codeRequest(u"%1-%2@example.com"_s.arg(prefix).arg(i))));
    }
    const bool finished = QTest::qWaitFor(
        [&] { return std::all_of(replies.begin(), replies.end(), [](const auto &reply) { return reply->isFinished(); }); }, 60'000);
    QMap<int, int> statuses;
    for (const auto &reply : replies)
        ++statuses[finished ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0];
    return statuses;
}

} // namespace

class TestServerPostgres : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        REQUIRE_SECRET_SERVICE();
        QVERIFY2(::geteuid() == 0, "PostgreSQL runs as another user here: run the tests through scripts/test-session.sh");
        const QString problem = m_cluster.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    void cleanupTestCase() { m_cluster.stop(); }

    void twoProcessesBehindNginxServeOneUserBase();
    void earlierDatabaseIsUpgradedOnPostgres_data();
    void earlierDatabaseIsUpgradedOnPostgres();
    void wrongPasswordStopsTheServerWithoutShowingIt();
    void twoProcessesShareOneSqliteFile();
    void restartUnderLoadFailsOnlyWhileTheDatabaseIsDown();

private:
    PostgresCluster m_cluster;
};

void TestServerPostgres::twoProcessesBehindNginxServeOneUserBase()
{
    QVERIFY(m_cluster.createDatabase(u"scale"_s));
    QVERIFY(clearKeyringToken());
    AccountFixture f(false);
    QDir folder(f.root.path());
    QString log;
    const QList<QSslCertificate> authorities = makeCertificates(folder, &log);
    QVERIFY2(authorities.size() == 1, qPrintable(log));

    // A browser sign-in provider on loopback that accepts every code.
    FakeUpstream provider;
    provider.reply(u"/google/token"_s, 200, R"({"access_token": "access-1", "token_type": "Bearer"})");
    provider.reply(u"/google/userinfo"_s, 200, R"({"sub": "1", "email": "Browser@Example.com", "email_verified": true})");
    QVERIFY(provider.isListening());

    // One settings file for both: the database, one key file in the state folder, nginx trusted.
    const QString settingsFile = folder.filePath(u"server.conf"_s);
    const QString keyFile = folder.filePath(u"state/server.key"_s);
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(u"server/trustedProxies"_s, u"127.0.0.1"_s);
        settings.setValue(u"server/dev"_s, true);
        settings.setValue(u"server/keyFile"_s, keyFile);
        settings.setValue(u"limits/codesPerClientPerHour"_s, codesPerClient);
        settings.setValue(u"limits/codesPerNetworkPerHour"_s, codesPerNetwork);
        const server::PostgresConfig database = m_cluster.config(u"scale"_s);
        settings.setValue(u"google/clientId"_s, u"google-client"_s);
        settings.setValue(u"google/clientSecret"_s, u"google-client-secret"_s);
        settings.setValue(u"google/authorizeUrl"_s, provider.url(u"/google/authorize"_s).toString());
        settings.setValue(u"google/tokenUrl"_s, provider.url(u"/google/token"_s).toString());
        settings.setValue(u"google/userInfoUrl"_s, provider.url(u"/google/userinfo"_s).toString());
        settings.setValue(u"database/driver"_s, u"postgresql"_s);
        settings.setValue(u"database/host"_s, database.host);
        settings.setValue(u"database/port"_s, database.port);
        settings.setValue(u"database/name"_s, database.name);
        settings.setValue(u"database/user"_s, database.user);
        settings.setValue(u"database/passwordFile"_s, database.passwordFile);
    }
    // Both start at the same moment on the empty database: one makes the tables and the key.
    ChildProcess servers[2];
    for (int i = 0; i < 2; ++i) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"STUDYMOAT_SERVER_KEY"_s);
        servers[i].start(QStringLiteral(STUDYMOAT_SERVER),
                         withFreeMetricsPort({u"--config"_s, settingsFile, u"--listen"_s, u"127.0.0.1:0"_s, u"--database"_s,
                                              folder.filePath(u"state/unused.sqlite"_s)}),
                         environment);
    }
    QStringList bases;
    QList<quint16> ports;
    const QString listening = u"listening on (http://127\\.0\\.0\\.1:\\d+) "_s;
    for (ChildProcess &server : servers) {
        QVERIFY(QTest::qWaitFor([&] { return !server.find(listening).isEmpty() || server.hasExited(); }, 30'000));
        QVERIFY2(!server.find(listening).isEmpty(), qPrintable(server.lines.join(u'\n')));
        bases.append(server.find(listening));
        ports.append(QUrl(bases.last()).port());
    }
    QCOMPARE(column(m_cluster, u"scale"_s, u"SELECT version FROM schema_version"_s), QList<QVariant>{4});
    QTRY_VERIFY(servers[1].lines.contains(u"Database: PostgreSQL database scale on 127.0.0.1"_s));
    QVERIFY(!QFileInfo::exists(folder.filePath(u"state/unused.sqlite"_s)));
    QCOMPARE(QFile::permissions(keyFile) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());
    // A third process with a key of its own would reject what the others hashed: it does not start.
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"STUDYMOAT_SERVER_KEY"_s, QString::fromLatin1(QByteArray(32, 'o').toBase64(QByteArray::Base64UrlEncoding)));
        ChildProcess stranger;
        stranger.start(QStringLiteral(STUDYMOAT_SERVER), {u"--config"_s, settingsFile, u"--listen"_s, u"127.0.0.1:0"_s}, environment, true);
        QVERIFY(QTest::qWaitFor([&] { return stranger.hasExited(); }, 30'000));
        QCOMPARE(stranger.exitCode(), 1);
        const QString said = stranger.lines.join(u'\n');
        QVERIFY2(said.contains(u"is not the key of the PostgreSQL database scale on 127.0.0.1"_s), qPrintable(said));
        QVERIFY2(said.contains(u"must use the same key"_s), qPrintable(said));
    }

    Nginx nginx;
    const QString problem = nginx.start(folder, ports);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QString base = u"https://localhost:%1"_s.arg(nginx.httpsPort);

    // The app signs in through nginx, which hands its two requests to the two processes in turn.
    const TrustedAuthorities trusted(authorities);
    f.preferences->setValue(PreferenceKey::backendBaseURL, base + u"/api"_s);
    f.start();
    const QString signedIn =
        appSignsInWithPrintedCode(f, {&servers[0], &servers[1]}, u"learner@example.com"_s, u"learner@example.com"_s);
    QVERIFY2(signedIn.isEmpty(), qPrintable(signedIn));
    const std::optional<QString> token = keyringToken();
    QVERIFY(token && token->size() == 43);

    // Directly: the code one process printed is verified at the other, once only, and the session
    // it gives ends at both with a sign-out at the first.
    QNetworkAccessManager network;
    const auto signInAcross = [&](const QString &mailbox, int asked, int verifying) {
        const QByteArray client = "198.51.100.7";
        const HttpReply asking = httpRequest(network, "POST", QUrl(bases[asked] + u"/api/auth/email/start"_s), codeRequest(mailbox), {}, client);
        if (asking.status != 200)
            return u"no code"_s;
        const QString line = u"^Verification code for %1: (\\d{6})$"_s.arg(QRegularExpression::escape(mailbox));
        // The console line may arrive after the reply.
        const bool printed = QTest::qWaitFor([&] { return !servers[asked].find(line).isEmpty(); }, 15'000);
        const QString code = servers[asked].find(line);
        if (!printed || !servers[verifying].find(line).isEmpty())
            return u"the code was not printed by the process asked"_s;
        const QByteArray body = QJsonDocument(QJsonObject{{u"email"_s, mailbox}, {u"code"_s, code},
                                                          {u"request"_s, asking.json().value(u"request"_s)}}).toJson();
        const HttpReply verified = httpRequest(network, "POST", QUrl(bases[verifying] + u"/api/auth/email/verify"_s), body, {}, client);
        if (verified.status != 200)
            return u"verified with %1"_s.arg(verified.status);
        if (httpRequest(network, "POST", QUrl(bases[asked] + u"/api/auth/email/verify"_s), body, {}, client).status != 400)
            return u"the code worked twice"_s;
        const QByteArray bearer = "Bearer " + verified.json().value(u"session"_s).toString().toUtf8();
        if (httpRequest(network, "POST", QUrl(bases[asked] + u"/api/auth/signout"_s), "{}", bearer).status != 200
            || httpRequest(network, "POST", QUrl(bases[verifying] + u"/api/auth/signout"_s), "{}", bearer).status != 401)
            return u"the session did not end at both"_s;
        return QString();
    };
    const QString across = signInAcross(u"both@example.com"_s, 0, 1);
    QVERIFY2(across.isEmpty(), qPrintable(across));
    // Wrong guesses at both processes count for the request across them: after the fifth even the
    // right code is refused.
    {
        const QString mailbox = u"guessed@example.com"_s;
        const QByteArray client = "198.51.100.8";
        const HttpReply asking = httpRequest(network, "POST", QUrl(bases[0] + u"/api/auth/email/start"_s), codeRequest(mailbox), {}, client);
        QCOMPARE(asking.status, 200);
        const QString line = u"^Verification code for %1: (\\d{6})$"_s.arg(QRegularExpression::escape(mailbox));
        QVERIFY(QTest::qWaitFor([&] { return !servers[0].find(line).isEmpty(); }, 15'000));
        const QString code = servers[0].find(line);
        const QString wrong = code == u"000000"_s ? u"111111"_s : u"000000"_s;
        const auto verify = [&](int at, const QString &guess) {
            const QByteArray body = QJsonDocument(QJsonObject{{u"email"_s, mailbox}, {u"code"_s, guess},
                                                              {u"request"_s, asking.json().value(u"request"_s)}}).toJson();
            return httpRequest(network, "POST", QUrl(bases[at] + u"/api/auth/email/verify"_s), body, {}, client).status;
        };
        for (int attempt = 0; attempt < server::StudymoatServer::codeAttempts; ++attempt)
            QCOMPARE(verify(attempt % 2, wrong), 400);
        QCOMPARE(verify(1, code), 400);
        QCOMPARE(column(m_cluster, u"scale"_s, u"SELECT attempts FROM email_requests WHERE email = 'guessed@example.com'"_s),
                 QList<QVariant>{server::StudymoatServer::codeAttempts});
    }
    // The app's session, made through nginx, is known to both (the coach is not configured: 503, not 401).
    const QByteArray coachRequest = R"({"topic":"Limits","language":"en","progress":"none"})";
    for (const QString &at : bases)
        QCOMPARE(httpRequest(network, "POST", QUrl(at + u"/api/ai/suggestions"_s), coachRequest, "Bearer " + token->toUtf8()).status,
                 503);

    // The app's account syncs at both at once: 20 pushes, half at each process, each with a card of
    // its own and the same counter; every change gets its own number of one sequence, and a batch
    // sent again to the other process is answered as the first time.
    {
        const QByteArray bearer = "Bearer " + token->toUtf8();
        const QString hlcBase = u"%1"_s.arg(QDateTime::currentMSecsSinceEpoch(), 13, 10, QLatin1Char('0'));
        const auto pushBody = [&](int i) {
            const QString hlc = hlcBase + u"-%1-device-postgres"_s.arg(i, 6, 10, QLatin1Char('0'));
            const QJsonArray changes{
                QJsonObject{{u"kind"_s, u"card"_s}, {u"id"_s, u"card-%1"_s.arg(i)}, {u"field"_s, u"front"_s}, {u"value"_s, i}, {u"hlc"_s, hlc}},
                QJsonObject{{u"kind"_s, u"counter"_s}, {u"id"_s, u"xp"_s}, {u"field"_s, u"device-postgres"_s}, {u"value"_s, i}, {u"hlc"_s, hlc}}};
            return QJsonDocument(QJsonObject{{u"device"_s, u"device-postgres"_s}, {u"batch"_s, u"postgres-batch-%1-000000"_s.arg(i)},
                                             {u"changes"_s, changes}})
                .toJson(QJsonDocument::Compact);
        };
        constexpr int pushes = 20;
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        for (int i = 0; i < pushes; ++i) {
            QNetworkRequest request(QUrl(bases[i % 2] + u"/api/sync/push"_s));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            request.setRawHeader("Authorization", bearer);
            replies.emplace_back(network.post(request, pushBody(i)));
        }
        QVERIFY(QTest::qWaitFor([&] { return std::all_of(replies.begin(), replies.end(), [](const auto &r) { return r->isFinished(); }); },
                                60'000));
        QByteArray firstReply;
        for (const auto &reply : replies) {
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            const QByteArray body = reply->readAll();
            firstReply = firstReply.isEmpty() ? body : firstReply;
        }
        const HttpReply again = httpRequest(network, "POST", QUrl(bases[1] + u"/api/sync/push"_s), pushBody(0), bearer);
        QCOMPARE(again.body, firstReply);
        const HttpReply pulled = httpRequest(network, "GET", QUrl(bases[1] + u"/api/sync/pull"_s), {}, bearer);
        QCOMPARE(pulled.status, 200);
        QSet<qint64> numbers;
        int cards = 0;
        for (const QJsonValue &row : pulled.json().value(u"changes"_s).toArray()) {
            numbers.insert(row.toObject().value(u"seq"_s).toInteger());
            cards += row.toObject().value(u"kind"_s).toString() == u"card"_s ? 1 : 0;
            if (row.toObject().value(u"kind"_s).toString() == u"counter"_s)
                QCOMPARE(row.toObject().value(u"value"_s).toInt(), pushes - 1);
        }
        QCOMPARE(cards, pushes);
        QCOMPARE(numbers.size(), pushes + 1);
        // Every push numbered its changes after the ones before it, whichever process took it.
        const qint64 cursor = pulled.json().value(u"cursor"_s).toString().toLongLong();
        QVERIFY2(cursor >= pushes + 1 && cursor <= 2 * pushes, qPrintable(QString::number(cursor)));
        QCOMPARE(*std::max_element(numbers.cbegin(), numbers.cend()), cursor);

        // Through nginx a push may carry its 4 MiB; past that the answer is the same JSON error,
        // from the server a little over, from nginx far over.
        const auto bigPush = [&](int i, qsizetype bytes) {
            const QString hlc = hlcBase + u"-%1-device-postgres"_s.arg(100 + i, 6, 10, QLatin1Char('0'));
            QJsonArray changes;
            for (qsizetype sent = 0; sent < bytes; sent += 16'000)
                changes.append(QJsonObject{{u"kind"_s, u"card"_s}, {u"id"_s, u"big-%1-%2"_s.arg(i).arg(changes.size())},
                                           {u"field"_s, u"note"_s}, {u"value"_s, QString(16'000 - 2, u'n')}, {u"hlc"_s, hlc}});
            const QByteArray body = QJsonDocument(QJsonObject{{u"device"_s, u"device-postgres"_s},
                                                              {u"batch"_s, u"postgres-big-%1-000000"_s.arg(i)}, {u"changes"_s, changes}})
                                        .toJson(QJsonDocument::Compact);
            return httpRequest(network, "POST", QUrl(base + u"/api/sync/push"_s), body, bearer);
        };
        const HttpReply fits = bigPush(1, qsizetype(3.8 * 1024 * 1024));
        QVERIFY2(fits.status == 200, fits.body.left(300).constData());
        for (const qsizetype bytes : {qsizetype(4.5 * 1024 * 1024), qsizetype(6 * 1024 * 1024)}) {
            const HttpReply refused = bigPush(2, bytes);
            QCOMPARE(refused.status, 413);
            QCOMPARE(refused.json().value(u"error"_s).toString(), u"batch_too_large"_s);
        }
    }

    // Many code requests from one client at once through nginx, so both processes check the
    // client's limit at the same moment: exactly the limit's worth get a code, wherever they land.
    const QMap<int, int> before[2] = {codeRequestsAnswered(network, servers[0]), codeRequestsAnswered(network, servers[1])};
    // nginx names the app's client 127.0.0.1, which has asked for one code; the direct request was another client's.
    const int alreadyUsed = 1;
    constexpr int burst = 40;
    QList<QNetworkRequest> throughNginx;
    for (int i = 0; i < burst; ++i)
        throughNginx.append(QNetworkRequest(QUrl(base + u"/api/auth/email/start"_s)));
    const QMap<int, int> statuses = codeRequestsAtOnce(network, throughNginx, u"burst"_s);
    QCOMPARE(statuses.value(200), codesPerClient - alreadyUsed);
    QCOMPARE(statuses.value(429), burst - (codesPerClient - alreadyUsed));
    const QMap<int, int> after[2] = {codeRequestsAnswered(network, servers[0]), codeRequestsAnswered(network, servers[1])};
    for (int i = 0; i < 2; ++i) {
        const int served = after[i].value(200) + after[i].value(429) - before[i].value(200) - before[i].value(429);
        QVERIFY2(served > 0, qPrintable(u"process %1 served none of the burst"_s.arg(i)));
    }

    // The database restarts under the running servers: each connects again by itself.
    const QString restarted = m_cluster.restart();
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    for (const QString &at : bases)
        QTRY_VERIFY_WITH_TIMEOUT(httpRequest(network, "GET", QUrl(at + u"/healthz"_s)).text() == u"ok"_s, 30'000);
    const QString afterRestart = signInAcross(u"again@example.com"_s, 1, 0);
    QVERIFY2(afterRestart.isEmpty(), qPrintable(afterRestart));

    // A browser sign-in started at one process comes back to the other, and its one-time code is
    // exchanged at the first, once.
    const QString verifier = u"app-verifier_0123456789abcdefghijklmnopqrstuvwxyz"_s;
    const HttpReply started = httpRequest(network, "GET", QUrl(bases[0] + u"/api/auth/google/start?state=app-state_0123456789abcdef"
                                                                          "&code_challenge="_s
                                                               + server::credentials::pkceChallenge(verifier) + u"&code_challenge_method=S256"_s));
    QCOMPARE(started.status, 200);
    const QString providerState = QUrlQuery(QUrl(started.json().value(u"url"_s).toString())).queryItemValue(u"state"_s);
    QVERIFY(!providerState.isEmpty());
    const QUrl back(bases[1] + u"/api/auth/google/callback?code=provider-code&state="_s + providerState);
    const HttpReply redirected = httpRequest(network, "GET", back);
    QCOMPARE(redirected.status, 302);
    const QString oneTime = QUrlQuery(QUrl(QString::fromUtf8(redirected.location))).queryItemValue(u"code"_s, QUrl::FullyDecoded);
    QVERIFY(!oneTime.isEmpty());
    const QByteArray exchange = QJsonDocument(QJsonObject{{u"code"_s, oneTime}, {u"code_verifier"_s, verifier}}).toJson();
    const HttpReply exchanged = httpRequest(network, "POST", QUrl(bases[0] + u"/api/auth/exchange"_s), exchange);
    QCOMPARE(exchanged.status, 200);
    QCOMPARE(exchanged.json().value(u"email"_s).toString(), u"browser@example.com"_s);
    QCOMPARE(httpRequest(network, "POST", QUrl(bases[1] + u"/api/auth/exchange"_s), exchange).status, 400);
    QCOMPARE(httpRequest(network, "GET", back).status, 400);

    // The same for a network's limit: many addresses of one /24 at once, half at each process.
    QList<QNetworkRequest> direct;
    for (int i = 0; i < burst; ++i) {
        direct.append(QNetworkRequest(QUrl(bases[i % 2] + u"/api/auth/email/start"_s)));
        direct.last().setRawHeader("X-Forwarded-For", "203.0.113." + QByteArray::number(i + 1));
    }
    const QMap<int, int> network24 = codeRequestsAtOnce(network, direct, u"network"_s);
    QCOMPARE(network24.value(200), codesPerNetwork);
    QCOMPARE(network24.value(429), burst - codesPerNetwork);
}

void TestServerPostgres::earlierDatabaseIsUpgradedOnPostgres_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("first release") << 1;
    QTest::newRow("second version") << 2;
}

void TestServerPostgres::earlierDatabaseIsUpgradedOnPostgres()
{
    QFETCH(int, version);
    const QJsonObject facts = fixtureFacts(version);
    QVERIFY(!facts.isEmpty());
    const QString database = u"earlier_%1"_s.arg(version);
    QVERIFY(m_cluster.createDatabase(database));
    const QString copied = copyEarlierDatabase(m_cluster, database, version);
    QVERIFY2(copied.isEmpty(), qPrintable(copied));

    ServerFixture f;
    f.config.postgres = m_cluster.config(database);
    // The second version's hashes are keyed already: its key comes along.
    if (version == 2) {
        QFile key(fixtures + u"/server-v2.key"_s);
        QVERIFY(key.open(QIODevice::ReadOnly));
        f.config.key = QByteArray::fromBase64(key.readAll().trimmed(), QByteArray::Base64UrlEncoding);
        f.upstream.reply(u"/google/token"_s, 200, R"({"access_token": "access-1", "token_type": "Bearer"})");
        f.upstream.reply(u"/google/userinfo"_s, 200, R"({"sub": "1", "email": "browser@example.com", "email_verified": true})");
    }
    f.now = QDateTime::fromSecsSinceEpoch(facts.value(u"createdAt"_s).toInteger() + 60, Qt::UTC);
    QVERIFY(f.start());
    QCOMPARE(column(m_cluster, database, u"SELECT version FROM schema_version"_s), QList<QVariant>{4});

    // Sessions survive as keyed hashes, addresses take their canonical form.
    const QString session = facts.value(u"session"_s).toString();
    QCOMPARE(f.askCoach(session).status, 200);
    QCOMPARE(f.askCoach(facts.value(u"idnSession"_s).toString()).status, 200);
    QByteArray key = f.config.key;
    if (key.isEmpty()) {
        QFile keyFile(QFileInfo(f.config.databasePath).absolutePath() + u"/server.key"_s);
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        key = QByteArray::fromBase64(keyFile.readAll().trimmed(), QByteArray::Base64UrlEncoding);
    }
    const QList<QVariant> hashes = column(m_cluster, database, u"SELECT token_hash FROM sessions"_s);
    QVERIFY(hashes.contains(server::credentials::hmacSha256(key, server::credentials::sha256(session))));
    QVERIFY(!hashes.contains(server::credentials::sha256(session)));
    QCOMPARE(column(m_cluster, database, u"SELECT email FROM accounts ORDER BY id"_s),
             (QList<QVariant>{u"kept.session@example.com"_s, u"reader@xn--bcher-kva.example"_s}));
    QCOMPARE(column(m_cluster, database, u"SELECT fingerprint FROM server_key"_s), QList<QVariant>{server::ServerStore::keyFingerprint(key)});
    // The pending code belongs to no request: void.
    const QJsonObject pending = facts.value(u"pendingCode"_s).toObject();
    QCOMPARE(f.verify(pending.value(u"email"_s).toString(), pending.value(u"code"_s).toString()).status, 400);
    // New accounts are numbered after the copied ones.
    QVERIFY(!f.signIn(u"newcomer@example.com"_s).isEmpty());
    QCOMPARE(column(m_cluster, database, u"SELECT COUNT(*) FROM accounts"_s).value(0).toInt(), 3);
    // The browser sign-in under way still hands the app its own state back.
    if (version == 2) {
        const HttpReply back = f.get(u"/api/auth/google/callback?code=provider-code&state="_s + facts.value(u"providerState"_s).toString());
        QCOMPARE(back.status, 302);
        QCOMPARE(QUrlQuery(QUrl(QString::fromUtf8(back.location))).queryItemValue(u"state"_s, QUrl::FullyDecoded),
                 facts.value(u"appState"_s).toString());
    }

    // Starting again changes nothing more.
    f.server.reset();
    QVERIFY(f.start());
    QCOMPARE(column(m_cluster, database, u"SELECT version FROM schema_version"_s), QList<QVariant>{4});
    QCOMPARE(f.askCoach(session).status, 200);
}

void TestServerPostgres::wrongPasswordStopsTheServerWithoutShowingIt()
{
    QTemporaryDir folder;
    const QString wrong = u"not-the-password-4711"_s;
    const QString passwordFile = folder.filePath(u"password"_s);
    {
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly, QFile::ReadOwner | QFile::WriteOwner));
        file.write(wrong.toUtf8() + '\n');
    }
    const QString settingsFile = folder.filePath(u"server.conf"_s);
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(u"database/driver"_s, u"postgresql"_s);
        settings.setValue(u"database/host"_s, u"127.0.0.1"_s);
        settings.setValue(u"database/port"_s, m_cluster.port);
        settings.setValue(u"database/name"_s, u"scale"_s);
        settings.setValue(u"database/user"_s, PostgresCluster::role);
        settings.setValue(u"database/passwordFile"_s, passwordFile);
    }
    ChildProcess server;
    server.start(QStringLiteral(STUDYMOAT_SERVER), {u"--config"_s, settingsFile, u"--listen"_s, u"127.0.0.1:0"_s},
                 QProcessEnvironment::systemEnvironment(), true);
    QVERIFY(QTest::qWaitFor([&] { return server.hasExited(); }, 30'000));
    QCOMPARE(server.exitCode(), 1);
    const QString output = server.lines.join(u'\n');
    QVERIFY2(output.contains(u"Cannot open the PostgreSQL database scale on 127.0.0.1: "_s), qPrintable(output));
    QVERIFY2(!output.contains(wrong), qPrintable(output));
    QVERIFY(!m_cluster.log().contains(wrong));

    // A password file others may read is refused before it is used.
    QVERIFY(QFile::setPermissions(passwordFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    ChildProcess careless;
    careless.start(QStringLiteral(STUDYMOAT_SERVER), {u"--config"_s, settingsFile, u"--listen"_s, u"127.0.0.1:0"_s},
                   QProcessEnvironment::systemEnvironment(), true);
    QVERIFY(QTest::qWaitFor([&] { return careless.hasExited(); }, 30'000));
    QVERIFY2(careless.lines.join(u'\n').contains(u"must not be readable by others"_s), qPrintable(careless.lines.join(u'\n')));
}

// One machine may also run several processes on one SQLite file: each check and its write hold the
// file's write lock, so a limit counts across them as well.
void TestServerPostgres::twoProcessesShareOneSqliteFile()
{
    QTemporaryDir folder;
    const QString settingsFile = folder.filePath(u"server.conf"_s);
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(u"server/trustedProxies"_s, u"127.0.0.1"_s);
        settings.setValue(u"server/dev"_s, true);
        settings.setValue(u"server/database"_s, folder.filePath(u"state/server.sqlite"_s));
        settings.setValue(u"limits/codesPerClientPerHour"_s, codesPerClient);
    }
    ChildProcess servers[2];
    QStringList bases;
    for (ChildProcess &server : servers) {
        bases.append(startServer(server, QStringLiteral(STUDYMOAT_SERVER), {u"--config"_s, settingsFile, u"--listen"_s, u"127.0.0.1:0"_s}));
        QVERIFY2(!bases.last().isEmpty(), qPrintable(server.lines.join(u'\n')));
    }
    QNetworkAccessManager network;
    QList<QNetworkRequest> requests;
    for (int i = 0; i < 40; ++i) {
        requests.append(QNetworkRequest(QUrl(bases[i % 2] + u"/api/auth/email/start"_s)));
        requests.last().setRawHeader("X-Forwarded-For", "198.51.100.9");
    }
    const QMap<int, int> statuses = codeRequestsAtOnce(network, requests, u"shared-file"_s);
    QCOMPARE(statuses.value(200), codesPerClient);
    QCOMPARE(statuses.value(429), 40 - codesPerClient);
}

// Clients that each keep one request in flight against the server, round after round through every
// kind of route that uses the database, recording when each was sent and whether it was answered as
// it should be.
class LoadClients
{
public:
    struct Answer
    {
        qint64 sentAt = 0; // on `clock`
        qint64 answeredAt = 0;
        QString what;
        int status = 0;
        bool expected = false;
    };

    LoadClients(ServerFixture &f, int clients, QString session)
        : m_f(f)
        , m_session(std::move(session))
    {
        static int made = 0;
        m_tag = ++made;
        m_clock.start();
        for (int client = 0; client < clients; ++client)
            sendNext(client, 0);
    }
    ~LoadClients() { m_stopped = true; }

    void stop() { m_stopped = true; }
    bool idle() const { return m_inFlight == 0; }
    qint64 elapsed() const { return m_clock.elapsed(); }
    const QList<Answer> &answers() const { return m_answers; }

private:
    void sendNext(int client, int round)
    {
        if (m_stopped)
            return;
        const QString mailbox = u"load-%1-%2-%3@example.com"_s.arg(m_tag).arg(client).arg(round);
        const QString challenge = server::credentials::pkceChallenge(QString(43, u'v'));
        struct Step
        {
            QString what;
            QByteArray method;
            QString path;
            QJsonObject body;
            int expected;
        };
        const Step steps[] = {
            {u"code request"_s, "POST", u"/api/auth/email/start"_s, {{u"email"_s, mailbox}}, 200},
            {u"health"_s, "GET", u"/healthz"_s, {}, 200},
            {u"coach"_s, "POST", u"/api/ai/suggestions"_s,
             {{u"topic"_s, u"Limits"_s}, {u"language"_s, u"en"_s}, {u"progress"_s, u"none"_s}}, 200},
            {u"wrong code"_s, "POST", u"/api/auth/email/verify"_s, {{u"email"_s, mailbox}, {u"code"_s, u"000000"_s}}, 400},
            {u"browser sign-in"_s, "GET",
             u"/api/auth/google/start?state=%1&code_challenge=%2&code_challenge_method=S256"_s.arg(QString(20, u'S'), challenge), {},
             200},
        };
        const Step &step = steps[round % std::size(steps)];
        QNetworkRequest request(m_f.url(step.path));
        request.setRawHeader("X-Forwarded-For", "198.51.100." + QByteArray::number(client + 1));
        if (step.method == "POST") {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            request.setRawHeader("Authorization", "Bearer " + m_session.toUtf8());
        }
        const qint64 sentAt = m_clock.elapsed();
        QNetworkReply *reply = m_f.network.sendCustomRequest(request, step.method,
                                                             step.method == "POST" ? QJsonDocument(step.body).toJson() : QByteArray());
        ++m_inFlight;
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, client, round, sentAt, what = step.what,
                                                                  expected = step.expected] {
            reply->deleteLater();
            --m_inFlight;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            m_answers.append({sentAt, m_clock.elapsed(), what, status, status == expected});
            sendNext(client, round + 1);
        });
    }

    ServerFixture &m_f;
    QString m_session;
    QElapsedTimer m_clock;
    QList<Answer> m_answers;
    int m_tag = 0;
    int m_inFlight = 0;
    bool m_stopped = false;
};

// The database restarts while clients keep the server busy: requests fail while it is down, and
// none sent once it is back, beyond the one that finds each connection of the server gone.
void TestServerPostgres::restartUnderLoadFailsOnlyWhileTheDatabaseIsDown()
{
    QVERIFY(m_cluster.createDatabase(u"restarted"_s));
    ServerFixture f;
    f.config.postgres = m_cluster.config(u"restarted"_s);
    f.config.limits.codesPerClientPerHour = 100'000;
    f.config.limits.codesPerHour = 100'000;
    f.config.limits.pendingSignInsPerClient = 100'000;
    f.config.aiRequestsPerHour = 100'000;
    QVERIFY(f.start());
    const QString session = f.signIn(u"load@example.com"_s);
    QVERIFY(!session.isEmpty());

    constexpr int clients = 4;
    LoadClients load(f, clients, session);
    QVERIFY(QTest::qWaitFor([&] { return load.answers().size() >= 40; }, 30'000));
    const qint64 restarting = load.elapsed();
    const QString restarted = m_cluster.restart();
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    const qint64 up = load.elapsed();
    const auto sentAfterUp = [&] {
        return std::count_if(load.answers().cbegin(), load.answers().cend(), [up](const LoadClients::Answer &a) { return a.sentAt >= up; });
    };
    QVERIFY(QTest::qWaitFor([&] { return sentAfterUp() >= 200; }, 60'000));
    load.stop();
    QVERIFY(QTest::qWaitFor([&] { return load.idle(); }, 30'000));

    QStringList failedBefore;
    QStringList failedAfterUp;
    qint64 lastFailure = -1;
    for (const LoadClients::Answer &answer : load.answers()) {
        if (answer.expected)
            continue;
        const QString line = u"%1 at %2 ms: %3"_s.arg(answer.what).arg(answer.sentAt).arg(answer.status);
        if (answer.answeredAt < restarting)
            failedBefore.append(line);
        else if (answer.sentAt >= up)
            failedAfterUp.append(line);
        lastFailure = std::max(lastFailure, answer.sentAt);
    }
    QVERIFY2(failedBefore.isEmpty(), qPrintable(failedBefore.join(u'\n')));
    qInfo("restart took %lld ms; the last failed request was sent %lld ms after the database was back",
          up - restarting, lastFailure - up);
    QVERIFY2(failedAfterUp.isEmpty(), qPrintable(failedAfterUp.join(u'\n')));

    // A restart while nothing happens: the first request of each kind finds the connection gone, and
    // is answered all the same.
    const QString again = m_cluster.restart();
    QVERIFY2(again.isEmpty(), qPrintable(again));
    LoadClients one(f, 1, session);
    QVERIFY(QTest::qWaitFor([&] { return one.answers().size() >= 5; }, 30'000));
    one.stop();
    QVERIFY(QTest::qWaitFor([&] { return one.idle(); }, 30'000));
    for (const LoadClients::Answer &answer : one.answers())
        QVERIFY2(answer.expected, qPrintable(u"%1: %2"_s.arg(answer.what).arg(answer.status)));
}

QTEST_GUILESS_MAIN(TestServerPostgres)
#include "tst_server_postgres.moc"
