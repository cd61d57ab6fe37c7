#include "single_instance.h"

#include "bridge_protocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace studymoat {

namespace {

constexpr int connectRetryMilliseconds = 25;

// A message is one line per URL, then an empty line. A line that starts with a tab carries a field
// of the launch instead (no URL starts with one): "\tNAME=VALUE".
constexpr char fieldMark = '\t';

QByteArray field(const char *name, const QByteArray &value)
{
    return LaunchActivation::isUsable(value) ? fieldMark + QByteArray(name) + '=' + value + '\n' : QByteArray();
}

bool isOwnUser(const QLocalSocket &socket)
{
    const std::optional<uid_t> peer = bridge::peerUser(int(socket.socketDescriptor()));
    return peer && *peer == ::geteuid();
}

} // namespace

QString SingleInstance::defaultName()
{
    return bridge::privateRuntimeFolder() + QStringLiteral("/instance.socket");
}

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent), m_name(std::move(name))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    if (m_lock >= 0)
        ::close(m_lock);
}

SingleInstance::Lock SingleInstance::takeLock(bool keep)
{
    if (m_lock >= 0)
        return Lock::taken;
    if (!bridge::preparePrivateFolder(QFileInfo(m_name).path(), &m_error))
        return Lock::failed;
    const QByteArray path = QFile::encodeName(m_name + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || !S_ISREG(info.st_mode)) {
        m_error = QStringLiteral("%1.lock cannot be used").arg(m_name);
        if (fd >= 0)
            ::close(fd);
        return Lock::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Lock::heldByAnother;
        m_error = QStringLiteral("%1.lock cannot be locked").arg(m_name);
        return Lock::failed;
    }
    if (!keep) {
        ::close(fd); // only looked whether anyone holds it
        return Lock::taken;
    }
    // The lock goes with this process, never to a program it starts.
    m_lock = fd;
    return Lock::taken;
}

bool SingleInstance::forwardToRunning(const QStringList &urls, const LaunchActivation &activation, int timeoutMilliseconds)
{
    if (m_lock >= 0 || takeLock(false) != Lock::heldByAnother)
        return false;
    QByteArray message = field(LaunchActivation::activationTokenVariable, activation.activationToken)
        + field(LaunchActivation::startupIdVariable, activation.startupId);
    for (const QString &url : urls) {
        // A line break would split one URL into two; such a text is no URL anyway, nor is one that
        // starts with a tab.
        if (url.isEmpty() || url.contains(u'\n') || url.contains(u'\r') || url.startsWith(QLatin1Char(fieldMark)))
            continue;
        message += url.toUtf8() + '\n';
    }
    message += '\n'; // the end of the message

    // The instance may have taken the lock a moment ago and not listen yet.
    QElapsedTimer elapsed;
    elapsed.start();
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(m_name);
        if (socket.waitForConnected(int(std::max<qint64>(timeoutMilliseconds - elapsed.elapsed(), 0))))
            break;
        socket.abort();
        if (elapsed.elapsed() >= timeoutMilliseconds)
            return false;
        QThread::msleep(connectRetryMilliseconds);
    }
    // Whoever listens there must be this user: a link can carry a sign-in.
    if (!isOwnUser(socket)) {
        socket.abort();
        return false;
    }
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
    switch (takeLock(true)) {
    case Lock::taken:
        break;
    case Lock::heldByAnother:
        m_anotherRuns = true;
        m_error = QStringLiteral("another Studymoat is running");
        return false;
    case Lock::failed:
        return false;
    }
    m_error.clear();
    // Whoever holds the lock is the one instance: a socket there is left by one that crashed.
    QLocalServer::removeServer(m_name);
    return m_server.listen(m_name);
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        if (!isOwnUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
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
    LaunchActivation activation;
    for (const QByteArray &line : message.split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.front() != fieldMark) {
            urls.append(QString::fromUtf8(line));
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        const QByteArrayView name = QByteArrayView(line).sliced(1, std::max<qsizetype>(equals - 1, 0));
        const QByteArray value = equals > 0 ? line.mid(equals + 1) : QByteArray();
        if (!LaunchActivation::isUsable(value))
            continue;
        if (name == LaunchActivation::activationTokenVariable)
            activation.activationToken = value;
        else if (name == LaunchActivation::startupIdVariable)
            activation.startupId = value;
    }
    socket->disconnectFromServer();
    emit received(urls, activation);
}

} // namespace studymoat
