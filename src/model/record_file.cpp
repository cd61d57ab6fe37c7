#include "record_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace studymoat {

namespace {

// After a rename the new directory entry is durable only once the folder itself is synced.
void syncFolder(const QString &folder)
{
#if defined(Q_OS_UNIX)
    const QByteArray native = QFile::encodeName(folder);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
#else
    Q_UNUSED(folder);
#endif
}

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool syncFile(const QString &path)
{
#if defined(Q_OS_UNIX)
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
#else
    Q_UNUSED(path);
    return true;
#endif
}

// Writes bytes to a fresh temporary file beside path and renames it over path. The temporary
// name is "<name>.XXXXXX", which removeLeftoverTemporaries() knows.
QString replaceWhole(const QString &path, const QByteArray &bytes, bool durable)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return file.errorString();
    // The record keeps the permissions it had; a new one is private to the user.
    if (QFileInfo::exists(path))
        file.setPermissions(QFile::permissions(path));
    if (file.write(bytes) != bytes.size() || !file.flush())
        return file.errorString();
#if defined(Q_OS_UNIX)
    if (durable && ::fdatasync(file.handle()) != 0)
        return systemErrorText(errno);
#endif
    file.close();
    const QByteArray from = QFile::encodeName(file.fileName());
    const QByteArray to = QFile::encodeName(path);
    if (std::rename(from.constData(), to.constData()) != 0)
        return systemErrorText(errno);
    file.setAutoRemove(false);
    return {};
}

} // namespace

QString createFolder(const QString &folder)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error)
        return QString::fromLocal8Bit(error.message());
    return {};
}

RecordFile::RecordFile(QString folder, QString fileName)
    : m_folder(std::move(folder)), m_fileName(std::move(fileName))
{
}

QString RecordFile::path() const { return m_folder + u'/' + m_fileName; }

std::optional<QByteArray> RecordFile::read()
{
    QFile file(path());
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        m_unreadableOnDisk = true;
        return std::nullopt;
    }
    return file.readAll();
}

RecordFile::WriteResult RecordFile::write(const QByteArray &bytes, const QDateTime &now, Durability durability)
{
    WriteResult result;
    result.error = createFolder(m_folder);
    if (!result.ok())
        return result;

    if (m_unreadableOnDisk) {
        const QString stamp = now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        const QString base = m_fileName + QStringLiteral(".unreadable-") + stamp;
        QString asideName = base;
        for (int n = 2; QFileInfo::exists(m_folder + u'/' + asideName); ++n)
            asideName = base + u'-' + QString::number(n);
        const QByteArray from = QFile::encodeName(path());
        const QByteArray to = QFile::encodeName(m_folder + u'/' + asideName);
        if (std::rename(from.constData(), to.constData()) != 0) {
            const int error = errno;
            if (error != ENOENT) {
                // Writing now would destroy the file that could not be kept.
                result.error = systemErrorText(error);
                return result;
            }
        } else {
            result.keptAsideAs = asideName;
            syncFolder(m_folder);
        }
        m_unreadableOnDisk = false;
    }

    const bool durable = durability == Durability::durable;
    result.error = replaceWhole(path(), bytes, durable);
    if (!result.ok())
        return result;
    if (durable)
        syncFolder(m_folder);
    m_needsSync = !durable;
    return result;
}

void RecordFile::sync()
{
    if (!m_needsSync)
        return;
    syncFile(path());
    syncFolder(m_folder);
    m_needsSync = false;
}

void RecordFile::removeLeftoverTemporaries(const QString &folder, const QStringList &fileNames)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    // Temporary files are named "<name>.XXXXXX" (six letters or digits).
    QStringList patterns;
    for (const QString &name : fileNames)
        patterns.append(QRegularExpression::escape(name));
    const QRegularExpression temporary(QStringLiteral("^(?:%1)\\.[A-Za-z0-9]{6}$").arg(patterns.join(u'|')));
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        if (temporary.match(entry).hasMatch())
            dir.remove(entry);
    }
}

} // namespace studymoat
