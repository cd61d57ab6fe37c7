#include "desktop_entries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace studymoat::linuxdesktop {

namespace {

QString baseName(QStringView path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return (slash < 0 ? path : path.mid(slash + 1)).toString();
}

QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool isTrue(const QString &value)
{
    return value == u"true" || value == u"1";
}

bool isFieldCode(QChar code)
{
    return QStringView(u"fFuUdDnNickvm").contains(code);
}

// Replaces field codes and "%%"; tells whether the argument consisted of field codes only.
QString expandFieldCodes(const QString &argument, bool *onlyFieldCodes)
{
    QString result;
    bool sawFieldCode = false;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const QChar c = argument.at(i);
        if (c == u'%' && i + 1 < argument.size()) {
            const QChar code = argument.at(i + 1);
            if (code == u'%') {
                result.append(u'%');
                ++i;
                continue;
            }
            if (isFieldCode(code)) {
                sawFieldCode = true;
                ++i;
                continue;
            }
        }
        result.append(c);
    }
    *onlyFieldCodes = sawFieldCode && result.isEmpty();
    return result;
}

// Shell words of an "sh -c" command: single and double quotes and backslashes, nothing more.
QStringList splitShellWords(const QString &command)
{
    QStringList words;
    QString current;
    bool inWord = false;
    QChar quote;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else if (c == u'\\' && quote == u'"' && i + 1 < command.size())
                current.append(command.at(++i));
            else
                current.append(c);
        } else if (c == u'\'' || c == u'"') {
            quote = c;
            inWord = true;
        } else if (c == u'\\' && i + 1 < command.size()) {
            current.append(command.at(++i));
            inWord = true;
        } else if (c.isSpace() || c == u';' || c == u'&' || c == u'|') {
            if (inWord)
                words.append(current);
            current.clear();
            inWord = false;
            if (c != u' ' && c != u'\t')
                break; // only the first command matters
        } else {
            current.append(c);
            inWord = true;
        }
    }
    if (inWord)
        words.append(current);
    return words;
}

bool isShell(QStringView name)
{
    static const QSet<QString> shells = {
        QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("dash"), QStringLiteral("zsh"),
        QStringLiteral("ksh"), QStringLiteral("mksh"), QStringLiteral("fish"), QStringLiteral("csh"),
        QStringLiteral("tcsh"),
    };
    return shells.contains(name.toString());
}

LaunchTarget launchTargetFrom(const QStringList &arguments, qsizetype start, int depth)
{
    LaunchTarget target;
    qsizetype i = start;
    while (i < arguments.size()) {
        const QString program = baseName(arguments.at(i));
        if (program == u"env") {
            ++i;
            while (i < arguments.size()) {
                const QString &argument = arguments.at(i);
                if (argument == u"-u" || argument == u"--unset" || argument == u"-C" || argument == u"--chdir")
                    i += 2;
                else if (argument.startsWith(u'-') || (argument.contains(u'=') && !argument.startsWith(u'/')))
                    ++i;
                else
                    break;
            }
            continue;
        }
        if (program == u"flatpak" && i + 1 < arguments.size() && arguments.at(i + 1) == u"run") {
            target.program = arguments.at(i);
            qsizetype j = i + 2;
            for (; j < arguments.size(); ++j) {
                const QString &argument = arguments.at(j);
                if (argument.startsWith(u"--command="))
                    target.flatpakCommand = argument.mid(10);
                else if (!argument.startsWith(u'-'))
                    break;
            }
            if (j < arguments.size())
                target.flatpakId = arguments.at(j);
            for (++j; j < arguments.size(); ++j) {
                if (!arguments.at(j).startsWith(u"@@"))
                    ++target.argumentCount;
            }
            return target;
        }
        if (isShell(program) && depth < 2) {
            const qsizetype dashC = arguments.indexOf(QStringLiteral("-c"), i + 1);
            if (dashC > 0 && dashC + 1 < arguments.size()) {
                QStringList words = splitShellWords(arguments.at(dashC + 1));
                if (!words.isEmpty() && words.first() == u"exec")
                    words.removeFirst();
                if (!words.isEmpty()) {
                    const LaunchTarget inner = launchTargetFrom(words, 0, depth + 1);
                    if (!inner.program.isEmpty())
                        return inner;
                }
            }
        }
        target.program = arguments.at(i);
        qsizetype rest = arguments.size() - i - 1;
        if (isInterpreter(program)) {
            for (qsizetype j = i + 1; j < arguments.size(); ++j) {
                const QString &argument = arguments.at(j);
                if (argument == u"-m" || argument == u"-c" || argument == u"-e")
                    break; // a module or inline code: no script file
                if (!argument.startsWith(u'-')) {
                    target.script = argument;
                    --rest;
                    break;
                }
            }
        }
        target.argumentCount = int(std::min<qsizetype>(rest, 1000));
        return target;
    }
    return target;
}

} // namespace

std::optional<DesktopEntry> parseDesktopEntry(const QByteArray &contents)
{
    const QString text = QString::fromUtf8(contents);
    DesktopEntry entry;
    bool inGroup = false;
    bool found = false;
    QString type;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (inGroup)
                break; // the entry's keys end where the next group (an action) begins
            inGroup = line == u"[Desktop Entry]";
            found = found || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QStringView key = line.left(equals).trimmed();
        const QString value = unescapeValue(line.mid(equals + 1).trimmed());
        if (key == u"Name")
            entry.name = value;
        else if (key == u"Exec")
            entry.exec = value;
        else if (key == u"TryExec")
            entry.tryExec = value;
        else if (key == u"StartupWMClass")
            entry.startupWMClass = value;
        else if (key == u"X-Flatpak")
            entry.flatpakId = value;
        else if (key == u"Categories")
            entry.categories = value.split(u';', Qt::SkipEmptyParts);
        else if (key == u"Type")
            type = value;
        else if (key == u"Hidden")
            entry.hidden = isTrue(value);
        else if (key == u"NoDisplay")
            entry.noDisplay = isTrue(value);
    }
    if (!found)
        return std::nullopt;
    entry.isApplication = type == u"Application";
    return entry;
}

QString unescapeValue(QStringView value)
{
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 == value.size()) {
            result.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': result.append(u' '); break;
        case 'n': result.append(u'\n'); break;
        case 't': result.append(u'\t'); break;
        case 'r': result.append(u'\r'); break;
        case '\\': result.append(u'\\'); break;
        default:
            // Not a value escape: it belongs to the Exec quoting, which splitExec undoes.
            result.append(c);
            result.append(next);
            break;
        }
    }
    return result;
}

std::optional<QStringList> splitExec(const QString &exec)
{
    QStringList arguments;
    QString current;
    bool inToken = false;
    bool inQuotes = false;
    const auto finish = [&] {
        bool onlyFieldCodes = false;
        QString argument = expandFieldCodes(current, &onlyFieldCodes);
        if (!onlyFieldCodes)
            arguments.append(std::move(argument));
        current.clear();
        inToken = false;
    };
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuotes) {
            if (c == u'"') {
                inQuotes = false;
            } else if (c == u'\\') {
                if (i + 1 == exec.size())
                    return std::nullopt;
                current.append(exec.at(++i));
            } else {
                current.append(c);
            }
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inToken)
                finish();
        } else if (c == u'"') {
            inQuotes = true;
            inToken = true;
        } else if (c == u'\\') {
            if (i + 1 == exec.size())
                return std::nullopt;
            current.append(exec.at(++i));
            inToken = true;
        } else {
            current.append(c);
            inToken = true;
        }
    }
    if (inQuotes)
        return std::nullopt;
    if (inToken)
        finish();
    return arguments;
}

LaunchTarget launchTarget(const QStringList &arguments)
{
    return launchTargetFrom(arguments, 0, 0);
}

bool isInterpreter(QStringView baseName)
{
    static const QSet<QString> names = {
        QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("dash"), QStringLiteral("zsh"),
        QStringLiteral("ksh"), QStringLiteral("mksh"), QStringLiteral("fish"), QStringLiteral("csh"),
        QStringLiteral("tcsh"), QStringLiteral("python"), QStringLiteral("python2"), QStringLiteral("python3"),
        QStringLiteral("perl"), QStringLiteral("ruby"), QStringLiteral("node"), QStringLiteral("nodejs"),
        QStringLiteral("lua"), QStringLiteral("luajit"), QStringLiteral("php"), QStringLiteral("java"),
        QStringLiteral("mono"), QStringLiteral("gjs"), QStringLiteral("gjs-console"), QStringLiteral("tclsh"), QStringLiteral("wish"),
    };
    if (names.contains(baseName.toString()))
        return true;
    // Versioned names: python3.11, perl5.36.0, lua5.4, ruby3.1.
    for (QStringView stem : {QStringView(u"python"), QStringView(u"perl"), QStringView(u"lua"), QStringView(u"ruby")}) {
        if (baseName.startsWith(stem) && baseName.size() > stem.size()) {
            const QStringView version = baseName.mid(stem.size());
            if (std::all_of(version.begin(), version.end(), [](QChar c) { return c.isDigit() || c == u'.'; }))
                return true;
        }
    }
    return false;
}

QStringList DesktopEntryIndex::defaultFolders()
{
    const QString home = QDir::homePath();
    QString dataHome = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (!QDir::isAbsolutePath(dataHome))
        dataHome = home + QStringLiteral("/.local/share");
    QStringList dataDirs;
    const QString dirs = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
    for (const QString &dir : dirs.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            dataDirs.append(dir);
    }
    if (dataDirs.isEmpty())
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};

    QStringList folders;
    const auto add = [&](const QString &folder) {
        const QString cleaned = QDir::cleanPath(folder);
        if (!folders.contains(cleaned))
            folders.append(cleaned);
    };
    add(dataHome + QStringLiteral("/applications"));
    for (const QString &dir : std::as_const(dataDirs))
        add(dir + QStringLiteral("/applications"));
    add(home + QStringLiteral("/.local/share/flatpak/exports/share/applications"));
    add(QStringLiteral("/var/lib/flatpak/exports/share/applications"));
    add(QStringLiteral("/var/lib/snapd/desktop/applications"));
    return folders;
}

DesktopEntryIndex::DesktopEntryIndex(QStringList folders, QString searchPath)
    : m_folders(std::move(folders))
{
    for (const QString &dir : searchPath.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            m_searchPath.append(QDir::cleanPath(dir));
    }

    static const char *const shared[] = {
        "/", "/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin", "/usr/games",
        "/usr/local/games", "/usr/libexec", "/usr/local/libexec", "/usr/lib", "/usr/lib32", "/usr/lib64",
        "/usr/libx32", "/lib", "/lib32", "/lib64", "/usr/local/lib", "/usr/share", "/usr/local/share", "/opt",
        "/snap/bin", "/app/bin", "/tmp", "/var/tmp",
    };
    for (const char *folder : shared)
        m_sharedFolders.append(QString::fromLatin1(folder));
    m_sharedFolders.append(QDir::homePath());
    for (const QString &dir : std::as_const(m_searchPath)) {
        m_sharedFolders.append(dir);
        const QString canonical = QFileInfo(dir).canonicalFilePath();
        if (!canonical.isEmpty())
            m_sharedFolders.append(canonical);
    }
}

bool DesktopEntryIndex::isSharedFolder(const QString &folder) const
{
    if (folder.count(u'/') <= 1 || m_sharedFolders.contains(folder))
        return true;
    // Multiarch library folders such as /usr/lib/x86_64-linux-gnu.
    return baseName(folder).contains(QStringLiteral("-linux-"));
}

DesktopEntryIndex::Watched DesktopEntryIndex::watch(const QByteArray &path)
{
    Watched watched;
    watched.path = path;
    struct stat info{};
    if (::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
        watched.exists = true;
        watched.seconds = info.st_mtim.tv_sec;
        watched.nanoseconds = info.st_mtim.tv_nsec;
        watched.inode = info.st_ino;
    }
    return watched;
}

bool DesktopEntryIndex::refreshIfChanged()
{
    bool changed = !m_built;
    for (qsizetype i = 0; !changed && i < m_watched.size(); ++i) {
        const Watched &old = m_watched.at(i);
        const Watched now = watch(old.path);
        changed = now.exists != old.exists || now.seconds != old.seconds || now.nanoseconds != old.nanoseconds
            || now.inode != old.inode;
    }
    if (changed)
        rebuild();
    return changed;
}

void DesktopEntryIndex::rebuild()
{
    m_built = true;
    m_watched.clear();
    m_entries.clear();
    m_rank.clear();
    m_byId.clear();
    m_byFile.clear();
    m_byExecutable.clear();
    m_byProgramName.clear();
    m_byWindowClass.clear();
    m_byIdName.clear();
    m_byFlatpakId.clear();
    m_byPrivateFolder.clear();

    QSet<QString> seenIds;
    for (int folderIndex = 0; folderIndex < m_folders.size(); ++folderIndex) {
        const QString &folder = m_folders.at(folderIndex);
        m_watched.append(watch(QFile::encodeName(folder)));
        if (!m_watched.constLast().exists)
            continue;

        QStringList subfolders;
        QDirIterator dirs(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (dirs.hasNext())
            subfolders.append(dirs.next());
        for (const QString &subfolder : std::as_const(subfolders))
            m_watched.append(watch(QFile::encodeName(subfolder)));

        QStringList files;
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        std::sort(files.begin(), files.end());

        const qsizetype prefix = folder.size() + 1;
        for (const QString &file : std::as_const(files)) {
            QString id = file.mid(prefix);
            id.chop(8); // ".desktop"
            id.replace(u'/', u'-');
            if (seenIds.contains(id))
                continue; // shadowed by an earlier folder
            QFile handle(file);
            if (!handle.open(QIODevice::ReadOnly))
                continue;
            std::optional<DesktopEntry> entry = parseDesktopEntry(handle.read(1 << 20));
            if (!entry)
                continue;
            seenIds.insert(id); // a hidden entry still hides the same id further down
            if (entry->hidden || !entry->isApplication)
                continue;
            entry->id = id;
            entry->filePath = file;
            add(std::move(*entry), folderIndex);
        }
    }
}

QString DesktopEntryIndex::resolveProgram(const QString &program) const
{
    if (program.isEmpty())
        return {};
    if (program.contains(u'/'))
        return QDir::isAbsolutePath(program) ? QDir::cleanPath(program) : QString();
    for (const QString &dir : m_searchPath) {
        const QString candidate = dir + u'/' + program;
        if (::access(QFile::encodeName(candidate).constData(), X_OK) == 0)
            return candidate;
    }
    return {};
}

void DesktopEntryIndex::claim(QHash<QString, int> &map, const QString &key, int entry)
{
    if (key.isEmpty())
        return;
    const auto found = map.constFind(key);
    if (found == map.constEnd() || m_rank.at(entry) < m_rank.at(*found))
        map.insert(key, entry);
}

const DesktopEntry *DesktopEntryIndex::lookup(const QHash<QString, int> &map, const QString &key) const
{
    const auto found = map.constFind(key);
    return found == map.constEnd() ? nullptr : &m_entries.at(*found);
}

void DesktopEntryIndex::add(DesktopEntry entry, int folderIndex)
{
    LaunchTarget target;
    if (const std::optional<QStringList> arguments = splitExec(entry.exec))
        target = launchTarget(*arguments);

    // Visible entries before hidden helpers (URL handlers and the like), plain launchers before ones
    // that open a particular document or profile, the user's folders before the system's.
    const int index = int(m_entries.size());
    m_rank.append((entry.noDisplay ? 1 << 24 : 0) + (std::min(target.argumentCount, 255) << 16) + std::min(folderIndex, 65535));
    m_entries.append(std::move(entry));
    const DesktopEntry &added = m_entries.constLast();

    m_byId.insert(added.id, index);
    m_byFile.insert(added.filePath, index);

    const auto claimExecutable = [&](const QString &program) {
        const QString resolved = resolveProgram(program);
        if (resolved.isEmpty())
            return;
        claim(m_byExecutable, resolved, index);
        // Snap launchers all point at /usr/bin/snap: only the name they are called by says which app.
        if (resolved.startsWith(u"/snap/bin/"))
            return;
        const QString canonical = QFileInfo(resolved).canonicalFilePath();
        if (canonical.isEmpty())
            return;
        claim(m_byExecutable, canonical, index);
        const QString folder = folderOf(canonical);
        if (!isSharedFolder(folder))
            claim(m_byPrivateFolder, folder, index);
    };

    if (!target.flatpakId.isEmpty()) {
        claim(m_byFlatpakId, target.flatpakId, index);
        if (!target.flatpakCommand.isEmpty())
            claim(m_byProgramName, baseName(target.flatpakCommand).toLower(), index);
    } else if (!target.program.isEmpty()) {
        const QString program = baseName(target.program);
        if (isInterpreter(program)) {
            if (!target.script.isEmpty()) {
                claimExecutable(target.script);
                claim(m_byProgramName, baseName(target.script).toLower(), index);
            }
        } else {
            claimExecutable(target.program);
            claim(m_byProgramName, program.toLower(), index);
        }
    }
    if (!added.tryExec.isEmpty() && !isInterpreter(baseName(added.tryExec))) {
        claimExecutable(added.tryExec);
        claim(m_byProgramName, baseName(added.tryExec).toLower(), index);
    }
    if (!added.flatpakId.isEmpty())
        claim(m_byFlatpakId, added.flatpakId, index);
    claim(m_byWindowClass, added.startupWMClass.toLower(), index);
    const qsizetype dot = added.id.lastIndexOf(u'.');
    claim(m_byIdName, (dot < 0 ? added.id : added.id.mid(dot + 1)).toLower(), index);
}

QString DesktopEntryIndex::programFile(const DesktopEntry &entry) const
{
    const std::optional<QStringList> arguments = splitExec(entry.exec);
    if (!arguments)
        return {};
    const LaunchTarget target = launchTarget(*arguments);
    if (!target.flatpakId.isEmpty() || target.program.isEmpty())
        return {};
    const bool interpreted = isInterpreter(baseName(target.program));
    const QString resolved = resolveProgram(interpreted ? target.script : target.program);
    // Snap launchers all point at /usr/bin/snap.
    if (resolved.isEmpty() || resolved.startsWith(u"/snap/bin/"))
        return {};
    return QFileInfo(resolved).canonicalFilePath();
}

const DesktopEntry *DesktopEntryIndex::entryById(QStringView id) const
{
    return lookup(m_byId, id.toString());
}

const DesktopEntry *DesktopEntryIndex::entryByFile(const QString &path) const
{
    if (const DesktopEntry *entry = lookup(m_byFile, path))
        return entry;
    // A launcher may name the file by another path (a symbolic link, another prefix): fall back to
    // its id, which is unique among the indexed entries.
    QString id = baseName(path);
    if (!id.endsWith(u".desktop"))
        return nullptr;
    id.chop(8);
    return lookup(m_byId, id);
}

const DesktopEntry *DesktopEntryIndex::entryByExecutable(const QString &path) const
{
    return lookup(m_byExecutable, path);
}

const DesktopEntry *DesktopEntryIndex::entryByProgramName(QStringView baseName) const
{
    return lookup(m_byProgramName, baseName.toString().toLower());
}

const DesktopEntry *DesktopEntryIndex::entryByWindowClass(QStringView windowClass) const
{
    return lookup(m_byWindowClass, windowClass.toString().toLower());
}

const DesktopEntry *DesktopEntryIndex::entryByIdName(QStringView baseName) const
{
    return lookup(m_byIdName, baseName.toString().toLower());
}

const DesktopEntry *DesktopEntryIndex::entryByFlatpakId(QStringView appId) const
{
    if (const DesktopEntry *entry = lookup(m_byFlatpakId, appId.toString()))
        return entry;
    return lookup(m_byId, appId.toString());
}

const DesktopEntry *DesktopEntryIndex::entryByPrivateFolder(const QString &folder) const
{
    return lookup(m_byPrivateFolder, folder);
}

} // namespace studymoat::linuxdesktop
