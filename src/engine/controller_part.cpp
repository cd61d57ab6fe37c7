#include "controller_part.h"

#include "guard_controller.h"

#include <utility>

namespace studymoat {

void SettleStep::watch(QObject *part)
{
    const QMetaObject *meta = part->metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isStored() && property.hasNotifySignal())
            m_derived.append({part, property, property.read(part)});
    }
}

void SettleStep::stateChanged()
{
    m_dirty = true;
    settleIfDue();
}

void SettleStep::hold(QObject *owner, const QMetaMethod &signal)
{
    for (const Held &held : std::as_const(m_held)) {
        if (held.owner == owner && held.signal == signal)
            return;
    }
    m_held.append({owner, signal});
}

void SettleStep::setViewShown(bool shown)
{
    if (shown == m_viewShown)
        return;
    m_viewShown = shown;
    if (!shown)
        return;
    const Batch batch(*this);
    for (const Held &held : std::exchange(m_held, {}))
        held.signal.invoke(held.owner, Qt::DirectConnection);
}

void SettleStep::takeCurrentValues()
{
    for (Derived &derived : m_derived)
        derived.announced = derived.property.read(derived.owner);
    m_dirty = false;
}

void SettleStep::settleIfDue()
{
    // Nothing is compared while no window shows the values: a hidden window re-lays-out nothing.
    if (m_depth == 0 && m_dirty && m_viewShown)
        settle();
}

void SettleStep::settle()
{
    m_dirty = false;
    // Every value is compared before any is announced, and a signal shared by several values goes
    // out once.
    QList<std::pair<QObject *, QMetaMethod>> changed;
    for (Derived &derived : m_derived) {
        QVariant now = derived.property.read(derived.owner);
        if (now == derived.announced)
            continue;
        derived.announced = std::move(now);
        const std::pair<QObject *, QMetaMethod> signal{derived.owner, derived.property.notifySignal()};
        if (!changed.contains(signal))
            changed.append(signal);
    }
    for (const auto &[owner, signal] : std::as_const(changed))
        signal.invoke(owner, Qt::DirectConnection);
}

ControllerPart::ControllerPart(GuardController &controller) : QObject(&controller), m_controller(controller) {}

SettleStep &ControllerPart::settle() const
{
    return m_controller.settle();
}

AppLanguage ControllerPart::language() const
{
    return m_controller.language();
}

} // namespace studymoat
