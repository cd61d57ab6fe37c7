#pragma once

// The real server on a loopback port with a temporary database and a clock the test moves, a fake
// sign-in provider and AI model on another loopback port, and an HTTP client to talk to both.

#include "credentials.h"
#include "postgres_cluster.h"
#include "server_config.h"
#include "studymoat_server.h"

#include <QEventLoop>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>
#include <utility>
#include <vector>

namespace studymoat::testing {

// A provider and a model in one: records every request and answers each path with a canned reply.
class FakeUpstream
{
public:
    struct Request
    {
        QHttpServerRequest::Method method = QHttpServerRequest::Method::Unknown;
        QString path;
        QUrlQuery query;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QUrlQuery form() const { return QUrlQuery(QString::fromUtf8(body)); }
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    FakeUpstream()
    {
        m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            Request recorded;
            recorded.method = request.method();
            recorded.path = request.url().path();
            recorded.query = request.query();
            const auto headers = request.headers();
            for (const auto &[name, value] : headers)
                recorded.headers.insert(name.toLower(), value);
            recorded.body = request.body();
            requests.append(recorded);
            if (m_holding.contains(recorded.path))
                m_held.emplace_back(recorded.path, std::move(responder));
            else
                answer(recorded.path, responder);
        });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool isListening() const { return m_port != 0; }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)); }
    void reply(const QString &path, int status, const QByteArray &body) { m_replies.insert(path, {status, body}); }
    // Requests for `path` wait for release() before they are answered.
    void hold(const QString &path) { m_holding.insert(path); }
    void release()
    {
        m_holding.clear();
        for (auto &[path, responder] : m_held)
            answer(path, responder);
        m_held.clear();
    }

    QList<Request> requestsFor(const QString &path) const
    {
        QList<Request> found;
        for (const Request &request : requests)
            if (request.path == path)
                found.append(request);
        return found;
    }

    QList<Request> requests;

private:
    void answer(const QString &path, QHttpServerResponder &responder) const
    {
        const auto [status, body] = m_replies.value(path, {404, QByteArrayLiteral("{}")});
        responder.write(body, QByteArrayLiteral("application/json"), QHttpServerResponder::StatusCode(status));
    }

    QHttpServer m_server;
    quint16 m_port = 0;
    QHash<QString, QPair<int, QByteArray>> m_replies;
    QSet<QString> m_holding;
    std::vector<std::pair<QString, QHttpServerResponder>> m_held;
};

// A chat-completions reply whose message is `content`.
inline QByteArray chatReply(const QByteArray &content)
{
    QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), QString::fromUtf8(content)}};
    QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("message"), message}, {QStringLiteral("finish_reason"), QStringLiteral("stop")}};
    return QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

inline const QByteArray modelSuggestion = R"json({
    "message": "Start with the definitions, then practise.",
    "tasks": ["Read the chapter on limits", "Summarise the key definitions", "Solve five limit problems",
              "Check your mistakes", "Make cards for weak points"],
    "cards": [
        {"topic": "Limits", "prompt": "What is a limit?", "answer": "the value a function approaches"},
        {"topic": "Limits", "prompt": "lim sin(x)/x as x -> 0?", "answer": "1|one"},
        {"topic": "Derivatives", "prompt": "Derivative of x^2?", "answer": "2x"},
        {"topic": "Derivatives", "prompt": "Derivative of a constant?", "answer": "0|zero"},
        {"topic": "Continuity", "prompt": "When is f continuous at a?", "answer": "when lim f(x) = f(a)"}
    ]
})json";

struct HttpReply
{
    int status = 0; // 0: no HTTP reply (refused, timed out)
    QByteArray body;
    QByteArray contentType;
    QByteArray location;
    QByteArray authenticate;

    QString text() const { return QString::fromUtf8(body); }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One request through `network`, waited for on the event loop.
inline HttpReply httpRequest(QNetworkAccessManager &network, const QByteArray &method, const QUrl &target,
                             const QByteArray &body = {}, const QByteArray &authorization = {},
                             const QByteArray &forwardedFor = {})
{
    QNetworkRequest request(target);
    if (!forwardedFor.isEmpty())
        request.setRawHeader(QByteArrayLiteral("X-Forwarded-For"), forwardedFor);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!authorization.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), authorization);
    // A redirect is the answer under test, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
    HttpReply answer;
    // Woken by the reply itself: polling would add its interval to each of the many requests.
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15'000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished())
        return answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.contentType = reply->rawHeader(QByteArrayLiteral("Content-Type"));
    answer.location = reply->rawHeader(QByteArrayLiteral("Location"));
    answer.authenticate = reply->rawHeader(QByteArrayLiteral("WWW-Authenticate"));
    return answer;
}

// A connection of its own from a chosen loopback address, for what an HTTP client library would not
// do: stop half-way through a request, stay idle, speak HTTP/1.0.
inline std::unique_ptr<QTcpSocket> rawConnection(const QString &from, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(from), 0))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(10'000))
        return nullptr;
    return socket;
}

// Everything the server sent until it closed the connection, or until `milliseconds` passed.
inline QByteArray readUntilClosed(QTcpSocket &socket, int milliseconds = 15'000)
{
    QByteArray received;
    [[maybe_unused]] const bool settled = QTest::qWaitFor([&] {
        received += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, milliseconds);
    return received + socket.readAll();
}

// One whole reply (headers and a Content-Length body) on a connection that stays open.
inline QByteArray readReply(QTcpSocket &socket)
{
    QByteArray received;
    [[maybe_unused]] const bool settled = QTest::qWaitFor([&] {
        received += socket.readAll();
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QRegularExpression length(QStringLiteral("(?i)\r\ncontent-length: *(\\d+)"));
        const QRegularExpressionMatch match = length.match(QString::fromLatin1(received.left(end)));
        return !match.hasMatch() || received.size() >= end + 4 + match.captured(1).toLongLong();
    }, 15'000);
    return received;
}

// Everything Qt's logging sees while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        const QMutexLocker lock(&mutex());
        lines().clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            const QMutexLocker lock(&mutex());
            lines().append(message);
        });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    QStringList captured() const
    {
        const QMutexLocker lock(&mutex());
        return lines();
    }

private:
    static QMutex &mutex()
    {
        static QMutex instance;
        return instance;
    }
    static QStringList &lines()
    {
        static QStringList instance;
        return instance;
    }
    QtMessageHandler m_previous = nullptr;
};

inline const QString aiKey = QStringLiteral("sk-test-ai-key-0123456789");

// The database the fixtures' servers keep their data in, one kind for the whole run, chosen by
// STUDYMOAT_TEST_DATABASE: unset or "sqlite", a file in each fixture's folder; "postgresql", a new
// database per fixture, all on one private cluster that the test case starts in initTestCase() and
// stops in cleanupTestCase().
class TestDatabase
{
public:
    static bool onPostgres() { return qEnvironmentVariable("STUDYMOAT_TEST_DATABASE") == u"postgresql"; }

    // Fails the test case when its fixtures cannot use the database chosen.
    static void start()
    {
        const QString chosen = qEnvironmentVariable("STUDYMOAT_TEST_DATABASE");
        QVERIFY2(chosen.isEmpty() || chosen == u"sqlite" || onPostgres(),
                 qPrintable(QStringLiteral("STUDYMOAT_TEST_DATABASE must be sqlite or postgresql, not ") + chosen));
        if (!onPostgres())
            return;
        QVERIFY2(::geteuid() == 0, "PostgreSQL runs as another user here: run the tests through scripts/test-session.sh");
        cluster() = std::make_unique<PostgresCluster>();
        const QString problem = cluster()->start();
        if (!problem.isEmpty())
            cluster().reset();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    static void stop() { cluster().reset(); }

    // The running cluster of this run; null on SQLite, or before start().
    static std::unique_ptr<PostgresCluster> &cluster()
    {
        static std::unique_ptr<PostgresCluster> instance;
        return instance;
    }
};

struct ServerFixture
{
    QTemporaryDir root;
    QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC);
    QStringList console;
    FakeUpstream upstream;
    server::ServerConfig config;
    std::unique_ptr<server::StudymoatServer> server;
    QNetworkAccessManager network;
    // With the trusted proxy below: the client address the next requests come from.
    QByteArray forwardedFor;

    ServerFixture()
    {
        // The built-in defaults, then everything pointed at this machine.
        config = server::ServerConfig::fromSettings(nullptr, QProcessEnvironment());
        config.listenAddress = QHostAddress(QHostAddress::LocalHost);
        config.port = 0;
        config.metricsPort = 0;
        config.dev = true;
        config.securityLogPath = root.filePath(QStringLiteral("security.log"));
        // This machine is the reverse proxy, so a test can speak for many clients.
        config.trustedProxies = {QHostAddress(QHostAddress::LocalHost)};
        // The server's key file goes beside it, on PostgreSQL as well.
        config.databasePath = root.filePath(QStringLiteral("data/server.sqlite"));
        if (TestDatabase::onPostgres())
            useNewPostgresDatabase();
        for (server::ProviderConfig *provider : {&config.google, &config.yandex}) {
            provider->clientId = provider->name + QStringLiteral("-client");
            provider->clientSecret = provider->name + QStringLiteral("-client-secret-4711");
            provider->authorizeURL = upstream.url(u'/' + provider->name + QStringLiteral("/authorize"));
            provider->tokenURL = upstream.url(u'/' + provider->name + QStringLiteral("/token"));
        }
        config.google.userInfoURL = upstream.url(QStringLiteral("/google/userinfo"));
        config.yandex.userInfoURL = upstream.url(QStringLiteral("/yandex/info"));
        config.aiURL = upstream.url(QStringLiteral("/v1/chat/completions"));
        config.aiModel = QStringLiteral("test-model");
        config.aiKey = aiKey;
        upstream.reply(QStringLiteral("/v1/chat/completions"), 200, chatReply(modelSuggestion));
    }

    // Starts the server with the configuration as the test left it.
    bool start()
    {
        if (!databaseProblem.isEmpty()) {
            qWarning("could not start: %s", qPrintable(databaseProblem));
            return false;
        }
        server = std::make_unique<server::StudymoatServer>(
            config, [this] { return now; }, [this](const QString &line) { console.append(line); });
        QString error;
        if (!upstream.isListening() || !server->start(&error)) {
            qWarning("could not start: %s", qPrintable(error));
            return false;
        }
        return true;
    }

    void advance(qint64 seconds) { now = now.addSecs(seconds); }

    QUrl url(const QString &pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server->port()).arg(pathAndQuery));
    }

    HttpReply send(const QByteArray &method, const QUrl &target, const QByteArray &body = {},
                   const QByteArray &authorization = {})
    {
        return httpRequest(network, method, target, body, authorization, forwardedFor);
    }

    HttpReply get(const QString &pathAndQuery) { return send(QByteArrayLiteral("GET"), url(pathAndQuery)); }
    // What the scraper reads, on the server's port for it.
    HttpReply metrics()
    {
        return httpRequest(network, "GET", QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(server->metricsPort())));
    }
    HttpReply post(const QString &path, const QJsonObject &body, const QString &session = {})
    {
        return send(QByteArrayLiteral("POST"), url(path), QJsonDocument(body).toJson(QJsonDocument::Compact),
                    session.isEmpty() ? QByteArray() : QByteArrayLiteral("Bearer ") + session.toUtf8());
    }

    // Keeps the request id of the reply, as the app does, for verify() of the same mailbox.
    HttpReply requestCode(const QString &email)
    {
        const HttpReply reply = post(QStringLiteral("/api/auth/email/start"), {{QStringLiteral("email"), email}});
        if (reply.status == 200)
            requests.insert(server::credentials::canonicalMailbox(email), reply.json().value(QStringLiteral("request")).toString());
        return reply;
    }
    // With the request id of the mailbox's latest code request.
    HttpReply verify(const QString &email, const QString &code)
    {
        return verify(email, code, requests.value(server::credentials::canonicalMailbox(email), QStringLiteral("none")));
    }
    HttpReply verify(const QString &email, const QString &code, const QString &request)
    {
        return post(QStringLiteral("/api/auth/email/verify"),
                    {{QStringLiteral("email"), email}, {QStringLiteral("code"), code}, {QStringLiteral("request"), request}});
    }
    // The request id of each mailbox's latest code request, by canonical address.
    QHash<QString, QString> requests;
    HttpReply askCoach(const QString &session, const QString &language = QStringLiteral("en"))
    {
        return post(QStringLiteral("/api/ai/suggestions"),
                    {{QStringLiteral("topic"), QStringLiteral("Calculus limits")},
                     {QStringLiteral("language"), language},
                     {QStringLiteral("progress"), QStringLiteral("Level 2, 3 sessions this week")}},
                    session);
    }

    // The code the console showed last for `email`, empty when none.
    QString printedCode(const QString &email) const
    {
        const QRegularExpression line(QStringLiteral("^Verification code for %1: (\\d{6})$").arg(QRegularExpression::escape(email)));
        for (qsizetype i = console.size() - 1; i >= 0; --i)
            if (const QRegularExpressionMatch match = line.match(console[i]); match.hasMatch())
                return match.captured(1);
        return {};
    }

    // The security log's lines so far.
    QList<QJsonObject> securityLog() const
    {
        QFile file(config.securityLogPath);
        QList<QJsonObject> lines;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    lines.append(QJsonDocument::fromJson(line).object());
        return lines;
    }

    // Every row `statement` gives in the server's database, read directly; empty when it fails.
    QList<QVariantList> rows(const QString &statement) const
    {
        const QString name = QStringLiteral("fixture-inspection");
        const PostgresCluster *cluster = TestDatabase::cluster().get();
        if (config.postgres && !cluster) {
            qWarning("%s: the database is not on the run's cluster", qPrintable(statement));
            return {};
        }
        QList<QVariantList> found;
        {
            QSqlDatabase database;
            if (config.postgres) {
                database = cluster->connect(name, config.postgres->name);
            } else {
                database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                database.setDatabaseName(config.databasePath);
                database.open();
            }
            QSqlQuery query(database);
            if (!query.exec(statement))
                qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
            while (query.next()) {
                QVariantList row;
                for (int i = 0; i < query.record().count(); ++i)
                    row.append(query.value(i));
                found.append(row);
            }
        }
        QSqlDatabase::removeDatabase(name);
        return found;
    }

    // Signs in by e-mail code; gives the session token, empty on any failure.
    QString signIn(const QString &email)
    {
        if (requestCode(email).status != 200)
            return {};
        const HttpReply verified = verify(email, printedCode(email));
        return verified.status == 200 ? verified.json().value(QStringLiteral("session")).toString() : QString();
    }

    // Set when the fixture's database could not be made; start() fails with it.
    QString databaseProblem;

private:
    void useNewPostgresDatabase()
    {
        PostgresCluster *cluster = TestDatabase::cluster().get();
        if (!cluster) {
            databaseProblem = QStringLiteral("no PostgreSQL cluster: the test case starts it with TestDatabase::start()");
            return;
        }
        static int made = 0;
        const QString name = QStringLiteral("fixture_%1").arg(++made);
        if (!cluster->createDatabase(name)) {
            databaseProblem = QStringLiteral("cannot create the database ") + name;
            return;
        }
        config.postgres = cluster->config(name);
    }
};

} // namespace studymoat::testing
