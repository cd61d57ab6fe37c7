#include "connection_guard.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace studymoat::server {

namespace {

// A short reply written straight to a socket the HTTP server never sees or has to give up on.
void refuse(QTcpSocket *socket, const QByteArray &status, const QByteArray &text,
            const QByteArray &contentType = QByteArrayLiteral("text/plain; charset=utf-8"), bool hangUp = true)
{
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + contentType + "\r\nContent-Length: "
                  + QByteArray::number(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
    if (hangUp)
        socket->disconnectFromHost();
}

// Enough of a request's start to find the end of its headers and its protocol version.
constexpr qsizetype headerScanLimit = 16 * 1024;

} // namespace

// What the guard knows of one connection; a child of its socket, so it goes with it.
class ConnectionGuard::Connection final : public QObject
{
public:
    // `discarding`: refused, the rest of the request is read and dropped.
    enum class Phase { idle, headers, body, handling, discarding };

    Connection(QTcpSocket *socket, ConnectionGuard *guard)
        : QObject(socket)
        , socket(socket)
        , guard(guard)
        , settings(guard->m_settings)
    {
        socket->setProperty(property, QVariant::fromValue<QObject *>(this));
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [this] { timedOut(); });
        // Connected before the HTTP server's own handler, so this runs first on every read.
        connect(socket, &QTcpSocket::readyRead, this, [this] { received(); });
        timer.start(settings.headerTimeout);
    }

    static constexpr const char property[] = "studymoatConnection";
    // Sockets the HTTP server takes from elsewhere have none.
    static Connection *of(QTcpSocket *socket)
    {
        return socket ? static_cast<Connection *>(socket->property(property).value<QObject *>()) : nullptr;
    }

    void received()
    {
        const qint64 available = socket->bytesAvailable();
        if (phase == Phase::discarding) {
            bytes += socket->read(available).size();
            if (bytes >= requestEnd)
                socket->disconnectFromHost();
            return;
        }
        bytes += available;
        if (phase == Phase::idle) {
            phase = Phase::headers;
            head.clear();
            headStart = bytes - available;
            requestEnd = -1;
            announced = -1;
            larger = nullptr;
            timer.start(settings.headerTimeout);
        }
        // Bytes past the end of the request: the client sends the next one before this one's reply
        // (pipelining), which the HTTP parser would never answer. The connection closes after this
        // reply instead, and the client sends the rest again on a new one.
        if (requestEnd >= 0 && bytes > requestEnd)
            pipelined = true;
        if (phase == Phase::headers)
            scanHeaders(available);
        // Until its headers are in, a request has the cap of every path.
        const qint64 cap = larger ? larger->maximumBytes : settings.maximumRequestBytes;
        if ((bytes > cap || announced > cap) && socket->state() == QAbstractSocket::ConnectedState)
            tooLarge();
    }

    void scanHeaders(qint64 available)
    {
        head += socket->peek(std::min<qint64>(available, headerScanLimit));
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QByteArray headers = head.left(end + 2);
            const QByteArray requestLine = headers.left(headers.indexOf("\r\n"));
            http10 = requestLine.endsWith(" HTTP/1.0");
            const QByteArray target = requestLine.split(' ').value(1);
            const QByteArray path = target.indexOf('?') < 0 ? target : target.left(target.indexOf('?'));
            for (const Settings::LargerRequests &entry : settings.larger)
                if (entry.path == path)
                    larger = &entry;
            requestEnd = headStart + end + 4 + bodyLength(headers);
            if (!headers.toLower().contains("\ntransfer-encoding:"))
                announced = requestEnd - headStart;
            pipelined = pipelined || bytes > requestEnd;
            phase = Phase::body;
            head.clear();
            timer.start(settings.bodyTimeout);
        } else if (head.size() > headerScanLimit) {
            headStart += head.size() - 3;
            head = head.right(3);
        }
    }

    void tooLarge()
    {
        timer.stop();
        const QByteArray status = "413 Payload Too Large";
        // Only a request still arriving: bytes beyond one being handled are cut off as before.
        const bool drain = phase == Phase::body && announced >= 0 && requestEnd - bytes <= settings.drainBytes;
        if (larger)
            refuse(socket, status, larger->refusal, larger->contentType, !drain);
        else
            refuse(socket, status, "The request is too large.", QByteArrayLiteral("text/plain; charset=utf-8"), !drain);
        if (!drain)
            return;
        // What has come of it is dropped before the HTTP parser sees it; so is the rest as it comes,
        // for as long as a body may take.
        phase = Phase::discarding;
        socket->read(socket->bytesAvailable());
        if (bytes >= requestEnd)
            return socket->disconnectFromHost();
        timer.start(settings.bodyTimeout);
    }

    // The length of the body the headers announce; a body of unknown length (chunked) counts as
    // one that never ends, so whatever follows it is not taken for a second request.
    static qint64 bodyLength(const QByteArray &headers)
    {
        qint64 length = 0;
        for (const QByteArray &line : headers.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "content-length")
                length = line.mid(colon + 1).trimmed().toLongLong();
            else if (name == "transfer-encoding")
                return std::numeric_limits<qint64>::max() / 2;
        }
        return std::max<qint64>(0, length);
    }

    void timedOut()
    {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (phase == Phase::idle || phase == Phase::discarding)
            socket->disconnectFromHost();
        else if (phase != Phase::handling)
            refuse(socket, "408 Request Timeout", "The request took too long.");
    }

    QTcpSocket *socket;
    QPointer<ConnectionGuard> guard;
    const Settings &settings;
    QTimer timer;
    // A new connection waits for its first request as long as for the rest of its headers.
    Phase phase = Phase::idle;
    QByteArray head;
    qint64 headStart = 0; // where `head` starts among the request's bytes
    qint64 bytes = 0;     // received since the last reply
    qint64 requestEnd = -1;
    qint64 announced = -1; // the request's length as its headers give it; -1: not known
    const Settings::LargerRequests *larger = nullptr; // the path's own cap, if it has one
    bool http10 = false;
    bool closeRequested = false;
    bool pipelined = false;
};

ConnectionGuard::ConnectionGuard(Settings settings, QObject *parent)
    : QTcpServer(parent)
    , m_settings(std::move(settings))
{
}

void ConnectionGuard::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Replies leave in more than one write; none of them may wait for the client's delayed ACK.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // An address mapped into IPv6 is the IPv4 client it stands for.
    QHostAddress peer = socket->peerAddress();
    bool isIPv4 = false;
    if (const quint32 ipv4 = peer.toIPv4Address(&isIPv4); isIPv4)
        peer = QHostAddress(ipv4);
    const bool counted = !m_settings.exempt.contains(peer);
    ++m_open;
    connect(socket, &QObject::destroyed, this, [this, peer, counted] { connectionGone(peer, counted); });
    if (m_shuttingDown || (counted && m_perClient.value(peer) >= m_settings.perClient)) {
        if (counted)
            ++m_perClient[peer];
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        refuse(socket, "503 Service Unavailable", "Too many connections from this address.");
        return;
    }
    if (counted)
        ++m_perClient[peer];
    new Connection(socket, this);
    addPendingConnection(socket);
}

void ConnectionGuard::connectionGone(const QHostAddress &peer, bool counted)
{
    if (counted) {
        auto found = m_perClient.find(peer);
        if (found != m_perClient.end() && --found.value() <= 0)
            m_perClient.erase(found);
    }
    if (--m_open == 0 && m_shuttingDown)
        emit allClosed();
}

void ConnectionGuard::requestArrived(QTcpSocket *socket, bool close)
{
    if (Connection *connection = Connection::of(socket)) {
        connection->phase = Connection::Phase::handling;
        connection->timer.stop();
        connection->closeRequested = close;
    }
}

bool ConnectionGuard::closesAfterReply(QTcpSocket *socket)
{
    const Connection *connection = Connection::of(socket);
    return connection
        && (connection->closeRequested || connection->http10 || connection->pipelined || !connection->guard
            || connection->guard->m_shuttingDown);
}

void ConnectionGuard::replied(QTcpSocket *socket)
{
    Connection *connection = Connection::of(socket);
    if (!connection || socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (closesAfterReply(socket)) {
        connection->timer.stop();
        socket->disconnectFromHost();
        return;
    }
    connection->bytes = 0;
    connection->http10 = false;
    connection->closeRequested = false;
    // A request already under way (pipelined) keeps its own time-out.
    if (connection->phase == Connection::Phase::handling) {
        connection->phase = Connection::Phase::idle;
        connection->timer.start(connection->settings.idleTimeout);
    }
}

void ConnectionGuard::shutDown()
{
    m_shuttingDown = true;
    close();
    const QList<QTcpSocket *> sockets = findChildren<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly);
    for (QTcpSocket *socket : sockets) {
        const Connection *connection = Connection::of(socket);
        if (!connection || connection->phase == Connection::Phase::idle)
            socket->disconnectFromHost();
    }
    if (m_open == 0)
        emit allClosed();
}

} // namespace studymoat::server
