#pragma once

#include "controller_part.h"
#include "system_interfaces.h"

#include <QStringList>

namespace studymoat {

// The running browsers, by whether the guard can read their tabs, and the sweep that closes the
// tabs of blocked sites.
class BrowsersState : public ControllerPart
{
    Q_OBJECT
    Q_PROPERTY(QStringList connectedBrowserNames READ connectedBrowserNames NOTIFY browserConnectionsChanged)
    Q_PROPERTY(QStringList unconnectedBrowserNames READ unconnectedBrowserNames NOTIFY browserConnectionsChanged)
    Q_PROPERTY(QString browserConnectionText READ browserConnectionText NOTIFY browserConnectionTextChanged STORED false)

public:
    // Every so many ticks of blocking, the tabs of every browser are checked.
    static constexpr qint64 sweepCadence = 5;

    explicit BrowsersState(GuardController &controller);

    QStringList connectedBrowserNames() const { return m_connectedBrowserNames; }
    QStringList unconnectedBrowserNames() const { return m_unconnectedBrowserNames; }
    QString browserConnectionText() const;
    qint64 browserTick() const { return m_browserTick; }

    // Both are given the running browsers, which the tick asks the inspector for once.
    void follow(const QList<RunningApplication> &browsers);
    void sweepIfDue(const QList<RunningApplication> &browsers);

signals:
    void browserConnectionsChanged();
    void browserConnectionTextChanged();

private:
    QStringList m_connectedBrowserNames;
    QStringList m_unconnectedBrowserNames;
    // Of those: the ones that connect only once restarted, and the connected ones whose private
    // windows go unchecked, by where the switch for that is.
    QStringList m_restartBrowserNames;
    QStringList m_incognitoUncheckedNames; // Chromium and its kin
    QStringList m_privateUncheckedFirefoxNames;
    QStringList m_privateUncheckedNames;
    qint64 m_browserTick = 0;
};

} // namespace studymoat
