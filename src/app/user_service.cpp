/*
 * Finds out whether the systemd user manager can run a given program, starts its unit through
 * systemctl, and reports readiness from the started process. canSupervise needs both a running
 * manager and a unit whose ExecStart names the program. start hands the session's variables to the
 * manager before it starts the unit, so the service sees them. notifyReady works once per process,
 * because it removes the variable it depends on.
 */
#include "user_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace studymoat::UserService {

namespace {

// What the session's programs need to reach the display, the bus and the desktop.
const QStringList sessionVariables{
    QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("XAUTHORITY"),
    QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("XDG_SESSION_TYPE"),
    QStringLiteral("XDG_SESSION_DESKTOP"), QStringLiteral("DESKTOP_SESSION"), QStringLiteral("QT_QPA_PLATFORM"),
    QStringLiteral("LANG"), QStringLiteral("LANGUAGE"), QStringLiteral("SWAYSOCK"),
};

// The order matters: unitFileFor stops at the first folder that holds the unit, so the user's own
// configuration comes before the system's folders.
QStringList unitFolders()
{
    QStringList folders;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    folders << config + QStringLiteral("/systemd/user") << QStringLiteral("/etc/systemd/user") << data + QStringLiteral("/systemd/user")
            << QStringLiteral("/usr/local/lib/systemd/user") << QStringLiteral("/usr/lib/systemd/user");
    return folders;
}

// The program of an ExecStart line and whether the service option follows it.
bool startsProgram(const QByteArray &unit, const QString &program)
{
    const QString wanted = QFileInfo(program).canonicalFilePath();
    for (const QByteArray &raw : unit.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("ExecStart="))
            continue;
        QString command = QString::fromUtf8(line.mid(int(std::strlen("ExecStart=")))).trimmed();
        // systemd allows these prefix characters before the path: "-/usr/bin/x" becomes
        // "/usr/bin/x".
        while (!command.isEmpty() && QStringLiteral("@-:+!").contains(command.front()))
            command.remove(0, 1);
        const QStringList words = QProcess::splitCommand(command);
        // The first ExecStart line decides. Canonical paths let a symbolic link match its target.
        // A missing file has an empty canonical path, so without the check on wanted two missing
        // programs would count as equal.
        return words.size() >= 2 && !wanted.isEmpty() && QFileInfo(words.first()).canonicalFilePath() == wanted
            && words.contains(QString(serviceOption));
    }
    return false;
}

} // namespace

QString unitFileFor(const QString &program)
{
    for (const QString &folder : unitFolders()) {
        QFile file(folder + u'/' + unitName);
        if (file.open(QIODevice::ReadOnly)) {
            // The first folder that has the unit is the one the manager uses.
            return startsProgram(file.read(64 * 1024), program) ? file.fileName() : QString();
        }
    }
    return {};
}

bool canSupervise(const QString &program)
{
    // The user manager keeps this socket in the runtime folder, so its presence shows that the
    // manager has been started.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/systemd/private")))
        return false;
    return !unitFileFor(program).isEmpty();
}

bool start(QString *error)
{
    // Runs one systemctl command and waits for it, blocking the caller up to the time limit.
    // Output and errors share a channel, so after a failed command the error text holds whatever
    // systemctl printed.
    const auto run = [&](const QStringList &arguments, int timeoutMs) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + arguments);
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(1000);
            if (error)
                *error = QStringLiteral("systemctl did not answer: ") + process.errorString();
            return false;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            if (error)
                *error = QString::fromLocal8Bit(process.readAll()).trimmed();
            return false;
        }
        return true;
    };
    // Only names set in this process are passed on; systemctl takes their values from the
    // environment it inherits.
    QStringList present;
    for (const QString &name : sessionVariables) {
        if (qEnvironmentVariableIsSet(name.toLatin1().constData()))
            present.append(name);
    }
    if (!present.isEmpty() && !run(QStringList{QStringLiteral("import-environment")} + present, 10'000))
        return false;
    return run({QStringLiteral("start"), QString(unitName)}, 90'000);
}

void notifyReady()
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    // Programs the guard starts are not the service.
    qunsetenv("NOTIFY_SOCKET");
    // The path must leave room for a closing zero in sun_path; an empty one means that no manager
    // is waiting for the message.
    if (path.isEmpty() || path.size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0'; // an abstract socket
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Seven bytes are sent, without the closing zero. The address length stops at the end of the
    // path, because in an abstract name further zero bytes would count as part of it.
    static constexpr char ready[] = "READY=1";
    (void)!::sendto(fd, ready, sizeof ready - 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&address),
                    socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size())));
    ::close(fd);
}

} // namespace studymoat::UserService
