#include "extension_restart_check.h"

#include "json_io.h"
#include "proc_files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace studymoat {

namespace {

constexpr qint64 nanosecondsPerSecond = 1'000'000'000;

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * nanosecondsPerSecond + time.tv_nsec;
}

// When a process started, on the wall clock: /proc counts clock ticks since boot on the boot-time
// clock, and the two clocks now tell when the machine booted.
std::optional<qint64> startedAt(const RunningApplication &browser)
{
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const std::optional<quint64> ticks =
        browser.startTime != 0 ? std::optional<quint64>(browser.startTime) : linuxproc::startTimeOf(browser.processIdentifier);
    timespec wall{};
    timespec boot{};
    if (!ticks || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return std::nullopt;
    const qint64 bootedAt = nanoseconds(wall) - nanoseconds(boot);
    return bootedAt + qint64(*ticks) * (nanosecondsPerSecond / ticksPerSecond);
}

// When a file got its present contents (its change time: a package manager or a copy sets the
// modification time from the archive, never this one), or its modification, in nanoseconds.
std::optional<qint64> changedAt(const QString &path, bool modification = false)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return nanoseconds(modification ? info.st_mtim : info.st_ctim);
}

QString baseName(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

bool ExtensionRestartCheck::listsActiveExtension(const QByteArray &extensionsJson, const QString &extensionId)
{
    const std::optional<QJsonDocument> document = parseStoredJson(extensionsJson);
    if (!document || !document->isObject())
        return false;
    for (const QJsonValue &value : document->object().value(u"addons").toArray()) {
        const QJsonObject addon = value.toObject();
        if (addon.value(u"id").toString() == extensionId)
            return addon.value(u"active").toBool() && !addon.value(u"userDisabled").toBool();
    }
    return false;
}

QString ExtensionRestartCheck::profileOf(const RunningApplication &browser)
{
    const qint32 pid = browser.processIdentifier;
    const std::optional<quint64> startTime = linuxproc::startTimeOf(pid);
    if (!startTime)
        return {};
    Profile &profile = m_profiles[pid];
    if (profile.startTime == *startTime)
        return profile.folder;
    profile = Profile{*startTime, QString()};
    // Firefox holds its profile's lock file open for as long as it runs.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds + u'/' + fd);
        if (target.endsWith(u"/.parentlock")) {
            profile.folder = target.chopped(12);
            break;
        }
    }
    if (m_profiles.size() > 64)
        m_profiles.removeIf([&](const auto &entry) { return entry.key() != pid; });
    return profile.folder;
}

bool ExtensionRestartCheck::needsRestart(const RunningApplication &browser)
{
    const QString program = baseName(browser.bundlePath.value_or(QString()));
    const bool firefox = program.startsWith(u"firefox");
    const QString &extension = firefox ? m_installed.firefoxExtension : m_installed.chromiumExtension;
    if ((!firefox && program != u"chromium") || extension.isEmpty())
        return false;
    const std::optional<qint64> installed = changedAt(extension + QStringLiteral("/manifest.json"));
    const std::optional<qint64> started = startedAt(browser);
    if (!installed || !started)
        return false;
    if (*started < *installed)
        return true;
    if (!firefox)
        return false;

    // Started after installing: the first such run only registers the extension in the profile.
    const QString profile = profileOf(browser);
    if (profile.isEmpty())
        return false;
    const QString listPath = profile + QStringLiteral("/extensions.json");
    const std::optional<qint64> written = changedAt(listPath, true);
    if (!written || *written < *started)
        return false; // a list of an earlier run: that one registered it, and this one runs it
    ExtensionsList &list = m_lists[listPath];
    if (list.modifiedNanoseconds != *written) {
        QFile file(listPath);
        list.modifiedNanoseconds = *written;
        list.listsExtension = file.open(QIODevice::ReadOnly) && listsActiveExtension(file.read(16 << 20), baseName(extension));
    }
    return list.listsExtension;
}

} // namespace studymoat
