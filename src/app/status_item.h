#pragma once

#include "guard_controller.h"

#include <QIcon>
#include <QString>

namespace studymoat {

// The title of the status item for a mode: "SM Ready", "SM Locked", "SM 25:00", "SM Break 1:02:05".
// English in both interface languages.
QString statusItemTitle(GuardController::Mode mode, qint64 studyRemaining, qint64 breakRemaining, AppLanguage language);

// A tray slot is about 22 pixels square, too small for the title: the icon shows the mode's colour and,
// while a countdown runs, the whole minutes left (rounded up); the title goes into the tool tip and the
// first menu line.
QString statusIconText(GuardController::Mode mode, qint64 studyRemaining, qint64 breakRemaining);
QIcon statusIcon(GuardController::Mode mode, const QString &text);

} // namespace studymoat
