#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace studymoat {

// One JSON record file in the storage folder. Reading never changes the file. Writing replaces it
// whole or not at all: the bytes go to a temporary file that is renamed over the old one. A durable
// write also syncs the file and the folder so the new content survives a power cut; a deferred one
// leaves that to a later sync() (see FlushScheduler), so it costs no wait for the disk.
//
// A file that existed but failed to decode is never destroyed silently: the first write after
// markUnreadable() first moves it aside as "<name>.unreadable-<yyyyMMdd-HHmmss>". A record that is a
// symbolic link stays one: the file it points to is moved aside in its own folder, and the new one
// takes its place.
class RecordFile
{
public:
    RecordFile(QString folder, QString fileName);

    const QString &folder() const { return m_folder; }
    const QString &fileName() const { return m_fileName; }
    QString path() const;

    // The whole file, or nothing when it is missing. A file that exists but cannot be read counts
    // as unreadable at once.
    std::optional<QByteArray> read();

    // The caller could not decode what read() returned.
    void markUnreadable() { m_unreadableOnDisk = true; }
    bool isUnreadableOnDisk() const { return m_unreadableOnDisk; }

    struct WriteResult
    {
        QString error;       // empty on success: the platform's description otherwise
        QString keptAsideAs; // the name the unreadable file was moved to, when that happened now (its
                             // whole path when it is in another folder than the record)
        bool ok() const { return error.isEmpty(); }
    };
    enum class Durability { durable, deferred };
    // Creates the folder with its parents, keeps an unreadable file aside, writes atomically.
    // `now` names the kept file.
    WriteResult write(const QByteArray &bytes, const QDateTime &now, Durability durability = Durability::durable);

    // Makes the last deferred write durable; nothing to do after a durable one.
    void sync();
    bool needsSync() const { return m_needsSync; }

    // Removes temporary files that an interrupted save of one of these names left in the folder.
    static void removeLeftoverTemporaries(const QString &folder, const QStringList &fileNames);

private:
    QString m_folder;
    QString m_fileName;
    bool m_unreadableOnDisk = false;
    bool m_needsSync = false;
};

// Creates a folder and its missing parents; an existing folder is fine. Returns the error text.
QString createFolder(const QString &folder);

} // namespace studymoat
