#include "record_file.h"

#include "file_sync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace studymoat {

namespace {

// Spare room a read leaves behind a file's bytes; at least what the JSON check reads past the end.
constexpr qsizetype readPadding = 64;

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A save writes "<name>.studymoat-save-<16 hex digits>.tmp" beside the record and renames it over
// the record. Nobody names a file so, which lets start-up remove what an interrupted save left.
const QString temporaryInfix = QStringLiteral(".studymoat-save-");
const QString temporarySuffix = QStringLiteral(".tmp");

// The file a save replaces: where a symbolic link in the record's place points, so the link stays.
QString saveTarget(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

// Writes `bytes` to a new temporary file beside `path` and renames it over `path`; a durable write
// first syncs the file and afterwards the folder. The error text, or nothing on success. A failure
// removes the temporary file again.
QString replaceAtomically(const QString &path, const QByteArray &bytes, bool durable)
{
    const QString target = saveTarget(path);
    const QByteArray nativeTarget = QFile::encodeName(target);
    QByteArray nativeTemporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        const QString suffix = QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QChar(u'0'));
        nativeTemporary = QFile::encodeName(target + temporaryInfix + suffix + temporarySuffix);
        // A new record is private to the user; a replacement keeps the permissions it had.
        fd = ::open(nativeTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return systemErrorText(errno);
    }
    if (fd < 0)
        return systemErrorText(EEXIST);
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(nativeTemporary.constData());
        return systemErrorText(error);
    };
    // The replacement keeps the permissions of the file it replaces.
    struct stat existing;
    if (::stat(nativeTarget.constData(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0)
        return fail(errno);
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        data += written;
        left -= written;
    }
    if (durable && !syncFileData(fd))
        return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(nativeTemporary.constData());
        return systemErrorText(error);
    }
    if (::rename(nativeTemporary.constData(), nativeTarget.constData()) != 0) {
        const int error = errno;
        ::unlink(nativeTemporary.constData());
        return systemErrorText(error);
    }
    // After a rename the new directory entry is durable only once the folder itself is synced.
    if (durable)
        syncFolder(QFileInfo(target).absolutePath());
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
    // Room behind the bytes spares the JSON check a copy of a large file (strictJsonText).
    const qint64 expected = file.size();
    QByteArray bytes;
    bytes.reserve(expected + readPadding);
    bytes.resize(expected);
    const qint64 got = file.read(bytes.data(), expected);
    if (got < 0) {
        m_unreadableOnDisk = true;
        return std::nullopt;
    }
    bytes.resize(got);
    if (!file.atEnd()) // it grew meanwhile, or reports no size at all
        bytes.append(file.readAll());
    return bytes;
}

RecordFile::WriteResult RecordFile::write(const QByteArray &bytes, const QDateTime &now, Durability durability)
{
    WriteResult result;
    result.error = createFolder(m_folder);
    if (!result.ok())
        return result;

    if (m_unreadableOnDisk) {
        // A record that is a link keeps its link: the file it points to is moved aside beside
        // itself, and the save below puts the new one in its place. Only a regular file is moved
        // so; anything else a link may lead to (a folder, say) stays where it is, and the link goes.
        const QString target = saveTarget(path());
        const QFileInfo targetInfo(target);
        const bool throughLink = target != path() && targetInfo.isFile();
        const QString from = throughLink ? target : path();
        const QString asideFolder = throughLink ? targetInfo.absolutePath() : m_folder;
        const QString stamp = now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        const QString base = (throughLink ? targetInfo.fileName() : m_fileName) + QStringLiteral(".unreadable-") + stamp;
        QString asideName = base;
        for (int n = 2; QFileInfo::exists(asideFolder + u'/' + asideName); ++n)
            asideName = base + u'-' + QString::number(n);
        const QString aside = asideFolder + u'/' + asideName;
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(aside).constData()) != 0) {
            const int error = errno;
            if (error != ENOENT) {
                // Writing now would destroy the file that could not be kept.
                result.error = systemErrorText(error);
                return result;
            }
        } else {
            // Named as the record's folder sees it; a file kept in another folder by its whole path.
            result.keptAsideAs = QFileInfo(asideFolder) == QFileInfo(m_folder) ? asideName : QDir::cleanPath(aside);
            syncFolder(asideFolder);
        }
        m_unreadableOnDisk = false;
    }

    const bool durable = durability == Durability::durable;
    result.error = replaceAtomically(path(), bytes, durable);
    if (!result.ok())
        return result;
    m_needsSync = !durable;
    return result;
}

void RecordFile::sync()
{
    if (!m_needsSync)
        return;
    const QString target = saveTarget(path());
    syncFile(target);
    syncFolder(QFileInfo(target).absolutePath());
    m_needsSync = false;
}

void RecordFile::removeLeftoverTemporaries(const QString &folder, const QStringList &fileNames)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    // Only the exact form of the names this program gives its temporaries: a person's own
    // "config.json.backup" or "study-cards.json.old" next to a record is never touched.
    QStringList patterns;
    for (const QString &name : fileNames)
        patterns.append(QRegularExpression::escape(name));
    const QRegularExpression temporary(QStringLiteral("^(?:%1)%2[0-9a-f]{16}%3$")
                                           .arg(patterns.join(u'|'), QRegularExpression::escape(temporaryInfix),
                                                QRegularExpression::escape(temporarySuffix)));
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        if (temporary.match(entry).hasMatch())
            dir.remove(entry);
    }
}

} // namespace studymoat
