#pragma once

#include "localization.h"

#include <QList>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QObject>
#include <QVariant>

namespace studymoat {

class GuardController;

// Assigns `value` and announces it through `changed` of `owner`, only when it is another value.
template <typename T, typename Owner>
bool assignAndAnnounce(Owner *owner, T &field, const T &value, void (Owner::*changed)())
{
    if (field == value)
        return false;
    field = value;
    (owner->*changed)();
    return true;
}

// How often a value changes: now and then, or every second while a session counts. While no window
// shows the controller's state, what changes every second is not announced: the value stays
// current for anyone who reads it, and one announcement comes when a window shows again.
enum class Pace { occasional, perSecond };

// The one step that announces what an operation changed. Values a part stores announce themselves
// as they change; the derived ones (properties declared STORED false) are compared with what was
// last announced once an operation is over, so a tick that changes nothing redraws nothing and each
// derived value announces only its own changes. Operations that change several values hold a
// Batch, so the comparison happens once, at the end.
class SettleStep
{
public:
    class Batch
    {
    public:
        explicit Batch(SettleStep &step) : m_step(step) { ++m_step.m_depth; }
        ~Batch()
        {
            --m_step.m_depth;
            m_step.settleIfDue();
        }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        SettleStep &m_step;
    };

    // Takes up the derived properties of `part`, with their values now as the ones announced.
    void watch(QObject *part);
    // Something a derived value may read has changed.
    void stateChanged();
    // Keeps a per-second announcement of `owner` for when a window shows again.
    void hold(QObject *owner, const QMetaMethod &signal);
    // Whether a window shows the controller's state. Showing one again announces what was held.
    void setViewShown(bool shown);
    bool isViewShown() const { return m_viewShown; }
    // The values now are the announced ones (at the end of the controller's construction).
    void takeCurrentValues();

private:
    struct Derived
    {
        QObject *owner;
        QMetaProperty property;
        QVariant announced;
    };
    struct Held
    {
        QObject *owner;
        QMetaMethod signal;
    };
    void settleIfDue();
    void settle();

    QList<Derived> m_derived;
    QList<Held> m_held;
    int m_depth = 0;
    bool m_dirty = false;
    bool m_viewShown = true;
};

// A part of the controller's state that the views bind to: its values, their texts and the commands
// on them. Every part belongs to the one controller and reads the others through it.
class ControllerPart : public QObject
{
    Q_OBJECT

public:
    explicit ControllerPart(GuardController &controller);

protected:
    // Assigns and announces only a real change.
    template <typename T, typename Part>
    bool update(T &field, const T &value, void (Part::*changed)(), Pace pace = Pace::occasional)
    {
        if (field == value)
            return false;
        field = value;
        if (pace == Pace::perSecond && !settle().isViewShown())
            settle().hold(this, QMetaMethod::fromSignal(changed));
        else
            (static_cast<Part *>(this)->*changed)();
        settle().stateChanged();
        return true;
    }
    SettleStep &settle() const;
    SettleStep::Batch batch() const { return SettleStep::Batch(settle()); }
    AppLanguage language() const;
    // The text of `key` in the interface language.
    QString t(QStringView key) const { return L10n::t(key, language()); }

    GuardController &m_controller;
};

} // namespace studymoat
