#pragma once

#include <QString>

namespace studymoat {

// What makes a save survive a power cut. Elsewhere than on Unix each does nothing and succeeds.

// The data of an open file (and its size, when that changed), not its other metadata. False with
// errno set when the disk refuses.
bool syncFileData(int fd);

// A file's data and metadata, opened by path. False when it cannot be opened or synced.
bool syncFile(const QString &path);

// A folder's entries, so that a name renamed or created in it lasts.
bool syncFolder(const QString &folder);

} // namespace studymoat
