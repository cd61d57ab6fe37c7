/*
 * Forces file contents and folder entries onto the disk on Unix, opening a path just long enough
 * to sync it.
 */
#include "file_sync.h"

#include <QFile>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace studymoat {

#if defined(Q_OS_UNIX)

namespace {

bool openAndSync(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    // fsync acts on the file, not on one descriptor, so a read-only open also covers writes made
    // through earlier handles.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

bool syncFileData(int fd) { return ::fdatasync(fd) == 0; }

bool syncFile(const QString &path) { return openAndSync(path, O_RDONLY); }

bool syncFolder(const QString &folder) { return openAndSync(folder, O_RDONLY | O_DIRECTORY); }

#else

bool syncFileData(int) { return true; }

bool syncFile(const QString &) { return true; }

bool syncFolder(const QString &) { return true; }

#endif

} // namespace studymoat
