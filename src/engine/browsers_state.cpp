// Which browsers are connected, and the periodic sweep that closes tabs of blocked sites.
#include "browsers_state.h"

#include "domain_rules.h"
#include "guard_controller.h"
#include "text_rules.h"

#include <QUrl>

namespace studymoat {

namespace {
constexpr qsizetype domainsNamedInEvent = 4;
} // namespace

BrowsersState::BrowsersState(GuardController &controller) : ControllerPart(controller) {}

void BrowsersState::sweepIfDue(const QList<RunningApplication> &browsers)
{
    if (++m_browserTick < sweepCadence)
        return;
    m_browserTick = 0;

    BrowserInspector &inspector = *m_controller.services().browsers;
    const QStringList &blockedDomains = m_controller.enforcement().blockedDomains();
    QStringList closedHosts;
    for (const RunningApplication &browser : browsers) {
        QList<BrowserTab> blockedTabs;
        const QList<BrowserTab> tabs = inspector.allTabs(browser);
        for (const BrowserTab &tab : tabs) {
            const QString host = tab.url.host();
            if (!host.isEmpty() && hostMatches(host, blockedDomains))
                blockedTabs.append(tab);
        }
        if (blockedTabs.isEmpty())
            continue;
        inspector.closeTabs(blockedTabs, browser);
        for (const BrowserTab &tab : std::as_const(blockedTabs))
            closedHosts.append(tab.url.host());
    }
    if (closedHosts.isEmpty())
        return;

    QStringList domains;
    for (const QString &host : std::as_const(closedHosts))
        domains.append(QUrl::fromAce(normalizeDomain(host).toLatin1()));
    domains = removingDuplicates(domains).mid(0, domainsNamedInEvent);
    const qsizetype count = closedHosts.size();
    m_controller.addEvent(QStringLiteral("Closed ") + QString::number(count) + QStringLiteral(" blocked browser tab")
                          + (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(": ") + domains.join(QStringLiteral(", "))
                          + u'.');
}

void BrowsersState::follow(const QList<RunningApplication> &browsers)
{
    BrowserInspector &inspector = *m_controller.services().browsers;
    QStringList connected;
    QStringList unconnected;
    for (const RunningApplication &browser : browsers)
        (inspector.isConnected(browser) ? connected : unconnected).append(Enforcement::displayName(browser, language()));
    connected = removingDuplicates(connected);
    // A name with one connected window (another profile, say) shows as connected.
    unconnected = removingDuplicates(unconnected);
    unconnected.removeIf([&](const QString &name) { return connected.contains(name); });
    update(m_connectedBrowserNames, connected, &BrowsersState::browserConnectionsChanged);
    update(m_unconnectedBrowserNames, unconnected, &BrowsersState::browserConnectionsChanged);
}

QString BrowsersState::browserConnectionText() const
{
    const QString separator = QStringLiteral(", ");
    if (m_connectedBrowserNames.isEmpty() && m_unconnectedBrowserNames.isEmpty())
        return t(u"no_browser_running");
    QStringList parts;
    if (!m_connectedBrowserNames.isEmpty())
        parts.append(L10n::format(u"browsers_connected", language(), {m_connectedBrowserNames.join(separator)}));
    if (!m_unconnectedBrowserNames.isEmpty())
        parts.append(L10n::format(u"browsers_unconnected", language(), {m_unconnectedBrowserNames.join(separator)}));
    return parts.join(u' ');
}

} // namespace studymoat
