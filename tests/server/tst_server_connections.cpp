// Connections against the real server on loopback: requests that never finish their headers or
// body, idle keep-alive connections, many connections from one address, clients that ask for the
// connection to end, and clients that send the next request before the reply (pipelining). Clients bind their own loopback addresses (127.0.0.2 and up). The time-outs are
// short here; every wait for them is generous.

#include "server_fixture.h"

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

class TestServerConnections : public QObject
{
    Q_OBJECT

private slots:
    void slowRequestsTimeOut_data();
    void slowRequestsTimeOut();
    void connectionsPerClientAreCapped();
    void closingIsHonoured_data();
    void closingIsHonoured();
    void pipelinedRequestsCloseAfterTheFirstReply();
    void shutDownFinishesOpenReplies();
};

namespace {

void shorten(ServerFixture &f)
{
    f.config.limits.headerTimeout = std::chrono::milliseconds(300);
    f.config.limits.bodyTimeout = std::chrono::milliseconds(300);
    f.config.limits.idleTimeout = std::chrono::milliseconds(300);
}

} // namespace

void TestServerConnections::slowRequestsTimeOut_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer"); // the start of what comes back before the server hangs up

    QTest::newRow("nothing at all") << QByteArray() << QByteArray();
    QTest::newRow("unfinished headers") << QByteArray("POST /api/auth/email/start HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                                        << QByteArray("HTTP/1.1 408 ");
    QTest::newRow("unfinished body")
        << QByteArray("POST /api/auth/email/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"email\":")
        << QByteArray("HTTP/1.1 408 ");
    QTest::newRow("idle after a reply") << QByteArray("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                        << QByteArray("HTTP/1.1 200 ");
}

void TestServerConnections::slowRequestsTimeOut()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);

    ServerFixture f;
    shorten(f);
    QVERIFY(f.start());
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 3; ++i) {
        slow.push_back(rawConnection(u"127.0.0.%1"_s.arg(2 + i), f.server->port()));
        QVERIFY(slow.back());
        slow.back()->write(sent);
    }
    // Served clients are not held up meanwhile.
    QCOMPARE(f.get(u"/healthz"_s).status, 200);
    for (const std::unique_ptr<QTcpSocket> &socket : slow) {
        const QByteArray received = readUntilClosed(*socket);
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        QVERIFY2(received.startsWith(answer), received.left(64).constData());
    }
    QCOMPARE(f.get(u"/healthz"_s).status, 200);
}

void TestServerConnections::connectionsPerClientAreCapped()
{
    ServerFixture f;
    f.config.limits.maximumConnectionsPerClient = 4;
    QVERIFY(f.start());

    // One address holds its share of idle connections; the next is refused, other clients are served.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(rawConnection(u"127.0.0.2"_s, f.server->port()));
        QVERIFY(held.back());
    }
    QTRY_COMPARE(f.server->openConnections(), 4);
    const std::unique_ptr<QTcpSocket> refused = rawConnection(u"127.0.0.2"_s, f.server->port());
    QVERIFY(refused);
    QVERIFY(readUntilClosed(*refused).startsWith("HTTP/1.1 503 "));
    const std::unique_ptr<QTcpSocket> other = rawConnection(u"127.0.0.3"_s, f.server->port());
    QVERIFY(other);
    other->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(readReply(*other).startsWith("HTTP/1.1 200 "));
    QCOMPARE(f.get(u"/healthz"_s).status, 200);

    // A connection that ends frees its place.
    held.front()->disconnectFromHost();
    QTRY_COMPARE(f.server->openConnections(), 5);
    const std::unique_ptr<QTcpSocket> again = rawConnection(u"127.0.0.2"_s, f.server->port());
    QVERIFY(again);
    again->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(readReply(*again).startsWith("HTTP/1.1 200 "));
}

void TestServerConnections::closingIsHonoured_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("closes");

    QTest::newRow("HTTP/1.1") << QByteArray("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << false;
    QTest::newRow("Connection: close") << QByteArray("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                                       << true;
    QTest::newRow("connection: Close") << QByteArray("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nconnection: Close\r\n\r\n")
                                       << true;
    QTest::newRow("HTTP/1.0") << QByteArray("GET /healthz HTTP/1.0\r\n\r\n") << true;
}

void TestServerConnections::closingIsHonoured()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, closes);

    ServerFixture f;
    QVERIFY(f.start());
    const std::unique_ptr<QTcpSocket> client = rawConnection(u"127.0.0.2"_s, f.server->port());
    QVERIFY(client);
    client->write(request);
    if (closes) {
        const QByteArray received = readUntilClosed(*client);
        QCOMPARE(client->state(), QAbstractSocket::UnconnectedState);
        QVERIFY2(received.contains("\r\nConnection: close\r\n"), received.constData());
        return;
    }
    QVERIFY(readReply(*client).startsWith("HTTP/1.1 200 "));
    // Kept open for the next request.
    client->write(request);
    QVERIFY(readReply(*client).startsWith("HTTP/1.1 200 "));
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
}

// The second request on a connection sent before the first one's reply is never answered: the
// first reply says the connection closes, and it does, so the client sends the second again on a new
// one. Requests one after the other keep the connection.
void TestServerConnections::pipelinedRequestsCloseAfterTheFirstReply()
{
    ServerFixture f;
    f.upstream.hold(u"/v1/chat/completions"_s);
    QVERIFY(f.start());
    const QString session = f.signIn(u"learner@example.com"_s);
    const QByteArray health = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QByteArray body = R"({"email":"pipelined@example.com"})";
    const QByteArray post = "POST /api/auth/email/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const auto oneReplyThenClosed = [](const QByteArray &received) {
        return received.count("HTTP/1.1 ") == 1 && received.contains("\r\nConnection: close\r\n");
    };

    // Both in one write, a body first.
    const std::unique_ptr<QTcpSocket> together = rawConnection(u"127.0.0.2"_s, f.server->port());
    QVERIFY(together);
    together->write(post + health);
    QByteArray received = readUntilClosed(*together);
    QVERIFY2(oneReplyThenClosed(received) && received.startsWith("HTTP/1.1 200 "), received.constData());

    // The second while the first waits for the model.
    const std::unique_ptr<QTcpSocket> meanwhile = rawConnection(u"127.0.0.3"_s, f.server->port());
    QVERIFY(meanwhile);
    const QByteArray coach = R"({"topic":"Limits","language":"en","progress":""})";
    meanwhile->write("POST /api/ai/suggestions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer "
                     + session.toLatin1() + "\r\nContent-Length: " + QByteArray::number(coach.size()) + "\r\n\r\n" + coach);
    QTRY_COMPARE(f.upstream.requestsFor(u"/v1/chat/completions"_s).size(), 1);
    meanwhile->write(health);
    QVERIFY(meanwhile->waitForBytesWritten(5000));
    QTest::qWait(50);
    f.upstream.release();
    received = readUntilClosed(*meanwhile);
    QVERIFY2(oneReplyThenClosed(received) && received.startsWith("HTTP/1.1 200 "), received.constData());

    // One after the other: the connection stays.
    const std::unique_ptr<QTcpSocket> inTurn = rawConnection(u"127.0.0.4"_s, f.server->port());
    QVERIFY(inTurn);
    for (int i = 0; i < 3; ++i) {
        inTurn->write(health);
        QVERIFY(readReply(*inTurn).startsWith("HTTP/1.1 200 "));
    }
    QCOMPARE(inTurn->state(), QAbstractSocket::ConnectedState);
}

void TestServerConnections::shutDownFinishesOpenReplies()
{
    ServerFixture f;
    f.upstream.hold(u"/v1/chat/completions"_s);
    QVERIFY(f.start());
    const QString session = f.signIn(u"learner@example.com"_s);
    const std::unique_ptr<QTcpSocket> idle = rawConnection(u"127.0.0.2"_s, f.server->port());
    QVERIFY(idle);

    // A request waiting for the model when the server is told to stop.
    QNetworkRequest request(f.url(u"/api/ai/suggestions"_s));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + session.toLatin1());
    const std::unique_ptr<QNetworkReply> waiting(
        f.network.post(request, R"({"topic":"Limits","language":"en","progress":""})"));
    QTRY_COMPARE(f.upstream.requestsFor(u"/v1/chat/completions"_s).size(), 1);
    bool stopped = false;
    f.server->shutDown(std::chrono::seconds(30), [&stopped] { stopped = true; });

    // No new connections; the idle one closes; the busy one gets its answer, then everything is done.
    QCOMPARE(readUntilClosed(*idle), QByteArray());
    QVERIFY(!rawConnection(u"127.0.0.3"_s, f.server->port()) || f.server->port() == 0);
    QVERIFY(!stopped);
    f.upstream.release();
    QTRY_VERIFY_WITH_TIMEOUT(waiting->isFinished(), 15'000);
    QCOMPARE(waiting->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 15'000);
}

QTEST_GUILESS_MAIN(TestServerConnections)
#include "tst_server_connections.moc"
