#pragma once

// A small real HTTP/1.1 server on 127.0.0.1 that records every request it receives and answers each
// path with a canned reply.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <optional>

namespace studymoat::testing {

struct RecordedRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
    std::optional<QByteArray> header(const QByteArray &name) const
    {
        const auto found = headers.constFind(name.toLower());
        return found == headers.constEnd() ? std::nullopt : std::optional<QByteArray>(*found);
    }
};

struct CannedReply
{
    int status = 200;
    QByteArray body = "{}";
    QByteArray contentType = "application/json";
};

class LoopbackHttpServer
{
public:
    LoopbackHttpServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
        m_listening = m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool isListening() const { return m_listening; }
    quint16 port() const { return m_server.serverPort(); }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(port()); }

    // Answers requests for `path` (without the query) with this reply; anything else gets "{}".
    void reply(const QByteArray &path, int status, const QByteArray &body, const QByteArray &contentType = "application/json")
    {
        m_replies.insert(path, CannedReply{status, body, contentType});
    }

    // Answers the next requests for `path` with these replies in turn, then as before.
    void replyInTurn(const QByteArray &path, QList<CannedReply> replies) { m_queued.insert(path, std::move(replies)); }
    // Requests for `path` are read and never answered (a server that hangs).
    void hang(const QByteArray &path) { m_hanging.insert(path, true); }

    QList<RecordedRequest> requests;
    // A Date header for every reply, as servers send one; none when empty.
    QByteArray dateHeader;

    QList<RecordedRequest> requestsFor(const QByteArray &path) const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : requests)
            if (request.path() == path)
                found.append(request);
        return found;
    }

    // A port on this machine where nothing listens: connecting to it is refused.
    static quint16 closedPort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

private:
    void accept(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            RecordedRequest request;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < headEnd + 4 + length)
                return;
            request.body = buffer->mid(headEnd + 4, length);
            buffer->clear();
            requests.append(request);
            if (m_hanging.value(request.path()))
                return;
            QList<CannedReply> &queued = m_queued[request.path()];
            const CannedReply canned = queued.isEmpty() ? m_replies.value(request.path(), CannedReply{}) : queued.takeFirst();

            QByteArray response = "HTTP/1.1 " + QByteArray::number(canned.status) + ' ' + reason(canned.status) + "\r\n";
            response += "Content-Type: " + canned.contentType + "\r\n";
            response += "Content-Length: " + QByteArray::number(canned.body.size()) + "\r\n";
            if (!dateHeader.isEmpty())
                response += "Date: " + dateHeader + "\r\n";
            response += "Connection: close\r\n\r\n";
            response += canned.body;
            socket->write(response);
            socket->disconnectFromHost();
        });
    }

    static QByteArray reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 409: return "Conflict";
        case 500: return "Internal Server Error";
        default: return "Status";
        }
    }

    QTcpServer m_server;
    bool m_listening = false;
    QHash<QByteArray, CannedReply> m_replies;
    QHash<QByteArray, QList<CannedReply>> m_queued;
    QHash<QByteArray, bool> m_hanging;
};

} // namespace studymoat::testing
