#include "sway_ipc.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>

#include <cstring>
#include <limits>

namespace studymoat {

namespace {

constexpr char magic[] = "i3-ipc";
constexpr qsizetype magicLength = 6;
constexpr qsizetype headerLength = magicLength + 8;
constexpr quint32 getTree = 4;

bool readExactly(QLocalSocket &socket, char *into, qint64 length, const QDeadlineTimer &deadline)
{
    qint64 done = 0;
    while (done < length) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return false;
        const qint64 read = socket.read(into + done, length - done);
        if (read < 0)
            return false;
        done += read;
        if (done < length && deadline.hasExpired())
            return false;
    }
    return true;
}

// Depth-first through "nodes" and "floating_nodes"; the tree of a desktop is shallow, but a bound
// keeps a malformed reply from running deep.
const QJsonObject *findFocused(const QJsonObject &node, int depth, QJsonObject *holder)
{
    if (depth > 64)
        return nullptr;
    if (node.value(QLatin1String("focused")).toBool() && (node.contains(QLatin1String("app_id")) || node.contains(QLatin1String("window_properties")))) {
        *holder = node;
        return holder;
    }
    for (const char *key : {"nodes", "floating_nodes"}) {
        const QJsonArray children = node.value(QLatin1String(key)).toArray();
        for (const QJsonValue &child : children) {
            if (const QJsonObject *found = findFocused(child.toObject(), depth + 1, holder))
                return found;
        }
    }
    return nullptr;
}

} // namespace

SwayIpc::SwayIpc(QString socketPath)
    : m_socketPath(std::move(socketPath))
{
}

std::optional<QByteArray> SwayIpc::request(quint32 type, const QByteArray &payload)
{
    if (m_socketPath.isEmpty())
        return std::nullopt;
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMilliseconds))
        return std::nullopt;
    const QDeadlineTimer deadline(timeoutMilliseconds);
    // Lengths and types are in the machine's own byte order.
    QByteArray message(magic, magicLength);
    const quint32 length = quint32(payload.size());
    message.append(reinterpret_cast<const char *>(&length), 4);
    message.append(reinterpret_cast<const char *>(&type), 4);
    message.append(payload);
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMilliseconds))
        return std::nullopt;
    char header[headerLength];
    if (!readExactly(socket, header, headerLength, deadline) || std::memcmp(header, magic, magicLength) != 0)
        return std::nullopt;
    quint32 replyLength = 0;
    quint32 replyType = 0;
    std::memcpy(&replyLength, header + magicLength, 4);
    std::memcpy(&replyType, header + magicLength + 4, 4);
    if (replyType != type || qint64(replyLength) > replyLimit)
        return std::nullopt;
    QByteArray reply(qsizetype(replyLength), Qt::Uninitialized);
    if (!readExactly(socket, reply.data(), reply.size(), deadline))
        return std::nullopt;
    return reply;
}

std::optional<SwayIpc::Window> SwayIpc::focusedWindowOf(const QJsonObject &tree)
{
    QJsonObject holder;
    const QJsonObject *node = findFocused(tree, 0, &holder);
    if (!node)
        return std::nullopt;
    Window window;
    const double pid = node->value(QLatin1String("pid")).toDouble(0);
    if (pid >= 1 && pid <= double(std::numeric_limits<qint32>::max()) && pid == double(qint32(pid)))
        window.pid = qint32(pid);
    window.appId = node->value(QLatin1String("app_id")).toString();
    window.windowClass = node->value(QLatin1String("window_properties")).toObject().value(QLatin1String("class")).toString();
    return window;
}

std::optional<SwayIpc::Window> SwayIpc::focusedWindow()
{
    const std::optional<QByteArray> reply = request(getTree, QByteArray());
    if (!reply)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*reply, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return focusedWindowOf(document.object());
}

} // namespace studymoat
