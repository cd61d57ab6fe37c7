// Texts the views and the status item derive from the controller's state.
#include "guard_controller.h"

namespace studymoat {

namespace {
QString plural(qint64 count) { return count == 1 ? QString() : QStringLiteral("s"); }
} // namespace

QString GuardController::studyStartMessage() const
{
    const qint64 required = m_config.requiredProofsToUnlock;
    if (required != 0) {
        const QString count = QString::number(required);
        return choose(QStringLiteral("Study timer is running. Solve ") + count + QStringLiteral(" unique card") + plural(required)
                          + QStringLiteral(" to unlock a break."),
                      QStringLiteral("Учебный таймер идёт. Реши уникальных карточек: ") + count + QStringLiteral(", чтобы открыть отдых."));
    }
    return choose(QStringLiteral("Study timer is running. Proofs are disabled; the timer alone unlocks a break."),
                  QStringLiteral("Учебный таймер идёт. Пруфы выключены; отдых откроет только таймер."));
}

QString GuardController::startReadinessText() const
{
    if (m_mode == Mode::studying)
        return t(u"study_already_running");
    if (m_mode == Mode::breakTime)
        return t(u"break_active_ready");
    const qint64 required = m_config.requiredProofsToUnlock;
    if (required == 0)
        return choose(QStringLiteral("Ready. Proof is off, so the timer alone unlocks a break."),
                      QStringLiteral("Готово. Пруф выключен, отдых откроет только таймер."));
    const qint64 matching = matchingCardCount();
    if (matching >= required) {
        const QString count = QString::number(matching);
        return choose(QStringLiteral("Ready. ") + count + QStringLiteral(" matching card") + plural(matching) + QStringLiteral(" available."),
                      QStringLiteral("Готово. Подходящих карточек: ") + count + u'.');
    }
    const qint64 missing = required - matching;
    const QString count = QString::number(missing);
    return choose(QStringLiteral("Need ") + count + QStringLiteral(" more matching card") + plural(missing)
                      + QStringLiteral(", or set card proofs to 0."),
                  QStringLiteral("Не хватает карточек: ") + count + QStringLiteral(". Или поставь пруфы 0."));
}

QString GuardController::proofProgressText() const
{
    const qint64 required = m_config.requiredProofsToUnlock;
    if (required == 0)
        return t(u"off");
    return QString::number(m_currentSessionCardProofCount) + u'/' + QString::number(required);
}

qint64 GuardController::matchingCardCount() const
{
    return 0;
}

} // namespace studymoat
