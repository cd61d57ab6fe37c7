#pragma once

#include <QString>
#include <QStringList>

namespace studymoat {

// The guard as a service of the user's service manager (`systemd --user`), which starts it again
// when it crashes or is killed. A launch from the menu or at log-in hands over to the service where
// the user's manager has it; the service's own process is started with `serviceOption`.
namespace UserService {

inline constexpr QLatin1StringView unitName{"studymoat.service"};
inline constexpr QLatin1StringView serviceOption{"--service"};
// Exit statuses the unit knows: a quit the user chose ends the service; a quit the guard did not
// choose (a termination signal during a commitment) has it started again.
inline constexpr int quitChosen = 0;
inline constexpr int quitUnchosen = 75;

// The unit file that starts `program` with the service option, among the user's and the system's
// unit folders; empty when none does.
QString unitFileFor(const QString &program);
// Whether a user manager runs for this session and has a unit for `program`.
bool canSupervise(const QString &program);
// Hands the session's display to the manager and starts the unit, waiting until the service says
// it is ready (or the wait runs out): false when it could not be started.
bool start(QString *error = nullptr);
// Tells the manager that the service is ready to take launches; nothing outside a service.
void notifyReady();

} // namespace UserService

} // namespace studymoat
