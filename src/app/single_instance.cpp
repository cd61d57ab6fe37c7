#include "single_instance.h"

#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace studymoat {

QString SingleInstance::defaultName()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("studymoat.socket"));
    // Without a runtime folder the socket goes to the temporary folder, named after the user id (USER
    // may be unset).
    return QStringLiteral("studymoat-%1").arg(::getuid());
}

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent), m_name(std::move(name))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::forwardToRunning(const QStringList &urls, int timeoutMilliseconds)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMilliseconds))
        return false;
    QByteArray message;
    for (const QString &url : urls) {
        // A line break would split one URL into two; such a text is no URL anyway.
        if (url.isEmpty() || url.contains(u'\n') || url.contains(u'\r'))
            continue;
        message += url.toUtf8() + '\n';
    }
    message += '\n'; // the end of the message
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMilliseconds))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMilliseconds);
    return true;
}

bool SingleInstance::listen()
{
    if (m_server.listen(m_name))
        return true;
    // A socket left behind by an instance that crashed: nothing answered on it, so it can go.
    if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(m_name);
        return m_server.listen(m_name);
    }
    return false;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        m_pending.insert(socket, {});
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QByteArray &buffer = m_pending[socket];
            buffer += socket->readAll();
            if (buffer.size() > maximumMessageBytes) {
                m_pending.remove(socket);
                socket->abort();
                socket->deleteLater();
                return;
            }
            if (buffer.endsWith("\n\n") || buffer == "\n")
                finish(socket);
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // A sender that went away before ending its message handed over nothing.
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void SingleInstance::finish(QLocalSocket *socket)
{
    const QByteArray message = m_pending.take(socket);
    QStringList urls;
    for (const QByteArray &line : message.split('\n'))
        if (!line.isEmpty())
            urls.append(QString::fromUtf8(line));
    socket->disconnectFromServer();
    emit received(urls);
}

} // namespace studymoat
