#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>

#include <chrono>

class QTcpSocket;

namespace studymoat::server {

// The listening socket of the server, owning every connection's life outside the HTTP parser:
// at most `perClient` connections from one address (trusted proxies exempt), a time-out for the
// headers of a request and one for its body, an idle time-out between requests, a cap on the bytes of
// one request, and closing after the reply when the client asked for it, speaks HTTP/1.0, or sent
// the next request before this one's reply (pipelining, which the HTTP parser does not answer).
// A request announcing more than its path's cap is refused as soon as its headers are in.
class ConnectionGuard final : public QTcpServer
{
    Q_OBJECT

public:
    struct Settings
    {
        qint64 maximumRequestBytes = 1024 * 1024;
        std::chrono::milliseconds headerTimeout{10'000};
        std::chrono::milliseconds bodyTimeout{30'000};
        std::chrono::milliseconds idleTimeout{15'000};
        int perClient = 16;
        QList<QHostAddress> exempt;
        // Paths that take larger requests than `maximumRequestBytes`, and their refusal past that.
        struct LargerRequests
        {
            QByteArray path;
            qint64 maximumBytes = 0;
            QByteArray contentType;
            QByteArray refusal;
        };
        QList<LargerRequests> larger;
        // A request refused as too large whose announced body ends within this many bytes is read
        // to its end and dropped, so that the client, still sending, reads the refusal rather than
        // a reset connection. Any longer one is cut off at once.
        qint64 drainBytes = 16 * 1024 * 1024;
    };

    explicit ConnectionGuard(Settings settings, QObject *parent = nullptr);

    // The request on `socket` is complete and with its handler: no read time-out while it works.
    // `close` when the request asked for the connection to end after its reply.
    static void requestArrived(QTcpSocket *socket, bool close);
    // Whether the connection ends after the reply now being written.
    static bool closesAfterReply(QTcpSocket *socket);
    // The reply is written: the connection closes or waits for the next request.
    static void replied(QTcpSocket *socket);

    int openConnections() const { return m_open; }
    // Stops taking connections; idle ones close now, busy ones after their reply. allClosed() follows.
    void shutDown();

signals:
    void allClosed();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    class Connection;
    void connectionGone(const QHostAddress &peer, bool counted);

    Settings m_settings;
    QHash<QHostAddress, int> m_perClient;
    int m_open = 0;
    bool m_shuttingDown = false;
};

} // namespace studymoat::server
