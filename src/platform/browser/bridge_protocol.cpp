#include "bridge_protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace studymoat::bridge {

QString privateRuntimeFolder()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime) + QStringLiteral("/studymoat");
    // Named after the user id (USER may be unset). Another user may have made it first: then it is
    // refused, never used.
    return QStringLiteral("/tmp/studymoat-%1").arg(::geteuid());
}

QString socketPath()
{
    return privateRuntimeFolder() + QStringLiteral("/browsers.sock");
}

bool preparePrivateFolder(const QString &folder, QString *error)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Opened without following a link, so a folder swapped for a link to somewhere else is refused.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("%1 is not a folder: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    if (!ok)
        *error = QStringLiteral("%1 belongs to another user").arg(folder);
    else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        *error = QStringLiteral("cannot make %1 private").arg(folder);
        ok = false;
    }
    ::close(fd);
    return ok;
}

std::optional<uid_t> peerUser(int socketDescriptor)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

QByteArray frame(const QByteArray &payload)
{
    const quint32 length = quint32(payload.size());
    QByteArray bytes(reinterpret_cast<const char *>(&length), sizeof length);
    bytes += payload;
    return bytes;
}

QList<QByteArray> FrameReader::feed(const char *data, qsizetype size)
{
    QList<QByteArray> frames;
    while (size > 0) {
        if (m_remaining == 0 && !m_skipping) {
            const qsizetype take = std::min<qsizetype>(4 - m_header.size(), size);
            m_header.append(data, take);
            data += take;
            size -= take;
            if (m_header.size() < 4)
                break;
            quint32 length = 0;
            std::memcpy(&length, m_header.constData(), sizeof length);
            m_header.clear();
            m_remaining = length;
            m_skipping = qint64(length) > m_limit;
            if (m_skipping)
                ++m_skipped;
            else
                m_payload.reserve(qsizetype(length));
            if (length == 0) {
                frames.append(QByteArray());
                continue;
            }
        }
        const qsizetype take = qsizetype(std::min<qint64>(m_remaining, size));
        if (!m_skipping)
            m_payload.append(data, take);
        data += take;
        size -= take;
        m_remaining -= take;
        if (m_remaining == 0) {
            if (!m_skipping)
                frames.append(std::exchange(m_payload, QByteArray()));
            m_skipping = false;
        }
    }
    return frames;
}

QList<QByteArray> LineReader::feed(const QByteArray &data)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype end = data.indexOf('\n', start);
        const qsizetype stop = end < 0 ? data.size() : end;
        if (!m_skipping) {
            if (m_line.size() + (stop - start) > m_limit) {
                m_skipping = true;
                ++m_skipped;
                m_line.clear();
                m_line.squeeze();
            } else {
                m_line.append(data.constData() + start, stop - start);
            }
        }
        if (end < 0)
            break;
        if (!m_skipping)
            lines.append(std::exchange(m_line, QByteArray()));
        m_skipping = false;
        start = end + 1;
    }
    return lines;
}

} // namespace studymoat::bridge
