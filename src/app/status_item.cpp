/*
 * Turns the guard's mode and its two countdowns into what the tray shows: a translated title, a
 * short icon text and a painted icon. The functions keep no state of their own, so a new title or
 * icon appears only when a caller asks again. The text from statusIconText fits statusIcon, which
 * draws it over the mode's colour at several sizes.
 */
#include "status_item.h"

#include "duration_format.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace studymoat {

QString statusItemTitle(GuardController::Mode mode, qint64 studyRemaining, qint64 breakRemaining, AppLanguage language)
{
    switch (mode) {
    case GuardController::Mode::ready:
        return L10n::t(u"status_title_ready", language);
    case GuardController::Mode::locked:
        return L10n::t(u"status_title_locked", language);
    case GuardController::Mode::studying:
        return L10n::format(u"status_title_studying", language, {formatDuration(studyRemaining)});
    case GuardController::Mode::breakTime:
        return L10n::format(u"status_title_break", language, {formatDuration(breakRemaining)});
    }
    return L10n::t(u"status_title", language);
}

namespace {

QString minutesLeft(qint64 seconds)
{
    // Rounding up keeps a running countdown from showing 0: 61 seconds give (61 + 59) / 60 = 2,
    // and 1 second gives 1. A negative value counts as 0.
    const qint64 minutes = (qMax<qint64>(seconds, 0) + 59) / 60;
    if (minutes < 100)
        return QString::number(minutes);
    // From 100 minutes on the text switches to hours, again rounded up, to stay short: 6000
    // seconds are 100 minutes, (100 + 59) / 60 = 2, shown as "2h".
    return QString::number((minutes + 59) / 60) + u'h';
}

QColor modeColor(GuardController::Mode mode)
{
    switch (mode) {
    case GuardController::Mode::locked:
        return QColor::fromRgbF(1.0f, 0.27f, 0.23f);
    case GuardController::Mode::studying:
        return QColor::fromRgbF(0.63f, 0.33f, 1.0f);
    case GuardController::Mode::breakTime:
        return QColor::fromRgbF(0.27f, 1.0f, 0.56f);
    case GuardController::Mode::ready:
        break;
    }
    return QColor::fromRgbF(0.42f, 0.44f, 0.5f);
}

QPixmap drawIcon(int size, GuardController::Mode mode, const QString &text)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(modeColor(mode));
    painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size * 0.22, size * 0.22);

    QFont font;
    font.setBold(true);
    // Text of three or more characters gets the smaller factor so that it fits the width: at size
    // 16, "25" is drawn at int(8.8) = 8 pixels and "10h" at int(6.72) = 6.
    font.setPixelSize(qMax(6, int(size * (text.size() <= 2 ? 0.55 : 0.42))));
    painter.setFont(font);
    painter.setPen(mode == GuardController::Mode::breakTime ? QColor::fromRgbF(0.01f, 0.02f, 0.02f) : Qt::white);
    painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, text);
    return pixmap;
}

} // namespace

QString statusIconText(GuardController::Mode mode, qint64 studyRemaining, qint64 breakRemaining)
{
    switch (mode) {
    case GuardController::Mode::studying:
        return minutesLeft(studyRemaining);
    case GuardController::Mode::breakTime:
        return minutesLeft(breakRemaining);
    case GuardController::Mode::ready:
    case GuardController::Mode::locked:
        break;
    }
    return QStringLiteral("SM");
}

QIcon statusIcon(GuardController::Mode mode, const QString &text)
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 44, 64})
        icon.addPixmap(drawIcon(size, mode, text));
    return icon;
}

} // namespace studymoat
