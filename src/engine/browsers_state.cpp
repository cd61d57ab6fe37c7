// Which browsers are connected, and the periodic sweep that closes tabs of blocked sites.
#include "browsers_state.h"

#include "domain_rules.h"
#include "guard_controller.h"
#include "text_rules.h"

#include <QUrl>

namespace studymoat {

namespace {
// Limits the sites named in one event; the number of tabs in it still covers all that were handed
// over for closing.
constexpr qsizetype domainsNamedInEvent = 4;
} // namespace

BrowsersState::BrowsersState(GuardController &controller) : ControllerPart(controller) {}

void BrowsersState::sweepIfDue(const QList<RunningApplication> &browsers)
{
    // With a cadence of 5, four calls only count and the fifth sweeps, after which the count
    // starts again from zero.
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
            // Pages without a host, such as "about:blank", are left open.
            if (!host.isEmpty() && hostMatches(host, blockedDomains))
                blockedTabs.append(tab);
        }
        if (blockedTabs.isEmpty())
            continue;
        // The blocked tabs of one browser are handed over in a single call, after the whole list
        // has been gone through.
        inspector.closeTabs(blockedTabs, browser);
        for (const BrowserTab &tab : std::as_const(blockedTabs))
            closedHosts.append(tab.url.host());
    }
    if (closedHosts.isEmpty())
        return;

    QStringList domains;
    // Hosts are brought to one readable form, with international names decoded, before duplicates
    // are removed. Two tabs on example.com and one on example.org give "Closed 3 blocked browser
    // tabs: example.com, example.org."
    for (const QString &host : std::as_const(closedHosts))
        domains.append(QUrl::fromAce(normalizeDomain(host).toLatin1()));
    domains = removingDuplicates(domains).mid(0, domainsNamedInEvent);
    const qsizetype count = closedHosts.size();
    m_controller.addEvent(QStringLiteral("Closed ") + QString::number(count) + QStringLiteral(" blocked browser tab")
                          + (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(": ") + domains.join(QStringLiteral(", "))
                          + u'.');
}

// Sorts the running browsers by name into connected and not connected, then publishes the lists
// that browserConnectionText() turns into sentences. The lists are built anew on each call, so a
// browser that has quit drops out.
void BrowsersState::follow(const QList<RunningApplication> &browsers)
{
    BrowserInspector &inspector = *m_controller.services().browsers;
    QStringList connected;
    QStringList unconnected;
    QStringList restart;
    QStringList incognitoUnchecked;
    QStringList privateUncheckedFirefox;
    QStringList privateUnchecked;
    for (const RunningApplication &browser : browsers) {
        const QString name = Enforcement::displayName(browser, language());
        if (!inspector.isConnected(browser)) {
            (inspector.needsRestart(browser) ? restart : unconnected).append(name);
            continue;
        }
        connected.append(name);
        // Reached by connected browsers only; without a connection, private windows are not a
        // separate matter.
        if (inspector.seesPrivateWindows(browser))
            continue;
        // Kept apart by family because each gets its own sentence in the text.
        switch (inspector.family(browser)) {
        case BrowserInspector::Family::chromium: incognitoUnchecked.append(name); break;
        case BrowserInspector::Family::firefox: privateUncheckedFirefox.append(name); break;
        case BrowserInspector::Family::other: privateUnchecked.append(name); break;
        }
    }
    connected = removingDuplicates(connected);
    // A name with one connected window (another profile, say) shows as connected.
    const auto notConnected = [&](QStringList names) {
        names = removingDuplicates(names);
        names.removeIf([&](const QString &name) { return connected.contains(name); });
        return names;
    };
    // `connected` must be complete and free of duplicates by now, since the filter compares
    // against it.
    restart = notConnected(restart);
    unconnected = notConnected(unconnected);
    // A name in both lists stays only under restart, so the joined list below holds it once.
    // Unconnected A and B with restart B give A, B.
    unconnected.removeIf([&](const QString &name) { return restart.contains(name); });
    update(m_connectedBrowserNames, connected, &BrowsersState::browserConnectionsChanged);
    // The published list includes the browsers that need a restart; the text takes them out again
    // to give them their own sentence.
    update(m_unconnectedBrowserNames, unconnected + restart, &BrowsersState::browserConnectionsChanged);
    update(m_restartBrowserNames, restart, &BrowsersState::browserConnectionsChanged);
    update(m_incognitoUncheckedNames, removingDuplicates(incognitoUnchecked), &BrowsersState::browserConnectionsChanged);
    update(m_privateUncheckedFirefoxNames, removingDuplicates(privateUncheckedFirefox), &BrowsersState::browserConnectionsChanged);
    update(m_privateUncheckedNames, removingDuplicates(privateUnchecked), &BrowsersState::browserConnectionsChanged);
}

QString BrowsersState::browserConnectionText() const
{
    const QString separator = QStringLiteral(", ");
    // Two lists are enough for this test: the unchecked names also stand among the connected ones,
    // and the restart names among the unconnected.
    if (m_connectedBrowserNames.isEmpty() && m_unconnectedBrowserNames.isEmpty())
        return t(u"no_browser_running");
    QStringList parts;
    // Adds a sentence only for a list with names in it, so empty groups leave no trace in the
    // text.
    const auto say = [&](QStringView key, const QStringList &names) {
        if (!names.isEmpty())
            parts.append(L10n::format(key, language(), {names.join(separator)}));
    };
    say(u"browsers_connected", m_connectedBrowserNames);
    say(u"browsers_incognito_unchecked_chromium", m_incognitoUncheckedNames);
    say(u"browsers_private_unchecked_firefox", m_privateUncheckedFirefoxNames);
    say(u"browsers_private_unchecked", m_privateUncheckedNames);
    QStringList unconnected = m_unconnectedBrowserNames;
    unconnected.removeIf([&](const QString &name) { return m_restartBrowserNames.contains(name); });
    say(u"browsers_unconnected", unconnected);
    say(u"browsers_needs_restart", m_restartBrowserNames);
    return parts.join(u' ');
}

} // namespace studymoat
