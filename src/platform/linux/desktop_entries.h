#pragma once

// Desktop entries (*.desktop files) name applications: which entry launches which executable.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

namespace studymoat::linuxdesktop {

// The keys of an entry's [Desktop Entry] group that naming needs.
struct DesktopEntry
{
    QString id; // relative path below its applications folder, "/" → "-", without ".desktop"
    QString filePath;
    QString name;
    QString exec;
    QString tryExec;
    QString startupWMClass;
    QString flatpakId; // X-Flatpak
    QStringList categories; // "WebBrowser" marks a browser
    bool isApplication = false;
    bool hidden = false;
    bool noDisplay = false;
};

// Reads the [Desktop Entry] group; nullopt when the text has no such group.
std::optional<DesktopEntry> parseDesktopEntry(const QByteArray &contents);

// Undoes the value escapes \s \n \t \r \\ of a desktop-entry string.
QString unescapeValue(QStringView value);

// Splits an Exec value into arguments: undoes the quoting and drops field codes (%u, %F, ...).
// nullopt for a malformed line (an unterminated quote, a stray backslash outside quotes).
std::optional<QStringList> splitExec(const QString &exec);

// What a launch command ends up running, with wrappers (env, flatpak run, sh -c) taken off.
struct LaunchTarget
{
    QString program;     // as written: a bare name or a path
    QString script;      // the script an interpreter runs, when the program is one
    QString flatpakId;   // for "flatpak run APP"
    QString flatpakCommand;
    int argumentCount = 0; // arguments after the program, field codes excluded
};
LaunchTarget launchTarget(const QStringList &arguments);

// Interpreters name nothing by themselves; what they run does.
bool isInterpreter(QStringView baseName);

// All desktop entries of the given folders, indexed for naming processes. Folders earlier in the
// list shadow later ones (same id). Built lazily and rebuilt when a folder changes.
class DesktopEntryIndex
{
public:
    // $XDG_DATA_HOME/applications, each $XDG_DATA_DIRS/applications, then the Flatpak and Snap exports.
    static QStringList defaultFolders();

    explicit DesktopEntryIndex(QStringList folders = defaultFolders(), QString searchPath = QString::fromLocal8Bit(qgetenv("PATH")));

    // Builds the index on first use, and again when a folder's contents changed since. Returns true
    // when the index was (re)built.
    bool refreshIfChanged();

    const QList<DesktopEntry> &entries() const { return m_entries; }
    const DesktopEntry *entryById(QStringView id) const;
    const DesktopEntry *entryByFile(const QString &path) const;
    const DesktopEntry *entryByExecutable(const QString &path) const; // resolved or canonical path
    const DesktopEntry *entryByProgramName(QStringView baseName) const; // Exec/TryExec basename
    const DesktopEntry *entryByWindowClass(QStringView windowClass) const;
    const DesktopEntry *entryByIdName(QStringView baseName) const; // an id's last dotted part
    const DesktopEntry *entryByFlatpakId(QStringView appId) const;
    // An entry whose launcher lives in this application-private folder (not a shared bin or lib).
    const DesktopEntry *entryByPrivateFolder(const QString &folder) const;
    // Folders shared by many programs (PATH, /usr/lib, ...): living there says nothing.
    bool isSharedFolder(const QString &folder) const;
    // The file an entry runs, its links resolved: the script where it runs an interpreter. Empty
    // when that is no file of its own (a Flatpak or Snap launcher) or cannot be found.
    QString programFile(const DesktopEntry &entry) const;

private:
    struct Watched
    {
        QByteArray path;
        bool exists = false;
        qint64 seconds = 0;
        qint64 nanoseconds = 0;
        ino_t inode = 0;
    };

    void rebuild();
    void add(DesktopEntry entry, int folderIndex);
    QString resolveProgram(const QString &program) const;
    static Watched watch(const QByteArray &path);

    QStringList m_folders;
    QStringList m_searchPath;
    QList<Watched> m_watched;
    bool m_built = false;

    QList<DesktopEntry> m_entries;
    QList<int> m_rank; // per entry: lower is preferred when several entries claim the same key
    QHash<QString, int> m_byId;
    QHash<QString, int> m_byFile;
    QHash<QString, int> m_byExecutable;
    QHash<QString, int> m_byProgramName;
    QHash<QString, int> m_byWindowClass;
    QHash<QString, int> m_byIdName;
    QHash<QString, int> m_byFlatpakId;
    QHash<QString, int> m_byPrivateFolder;
    QStringList m_sharedFolders;

    void claim(QHash<QString, int> &map, const QString &key, int entry);
    const DesktopEntry *lookup(const QHash<QString, int> &map, const QString &key) const;
};

} // namespace studymoat::linuxdesktop
