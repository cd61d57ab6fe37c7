// Domain rules, the allowed-site test and the periodic sweep that closes tabs of blocked sites.
#include "domain_rules.h"
#include "guard_controller.h"
#include "text_rules.h"

#include <QUrl>

namespace studymoat {

namespace {
constexpr qint64 browserSweepCadence = 5;
constexpr qsizetype domainsNamedInEvent = 4;
} // namespace

QString normalizeDomain(const QString &text)
{
    QString domain = text.toLower().trimmed();
    const QUrl url(domain, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty())
        domain = url.host();
    const qsizetype slash = domain.indexOf(u'/');
    if (slash >= 0)
        domain.truncate(slash);
    while (domain.startsWith(QLatin1StringView("www.")))
        domain.remove(0, 4);
    // A fully qualified name ends in a dot ("youtube.com." is youtube.com).
    while (domain.endsWith(u'.'))
        domain.chop(1);
    // One spelling for international names: the URL parser may give either the Unicode or the
    // punycode form of a host, and a user may type either.
    const QByteArray ace = QUrl::toAce(domain);
    if (!ace.isEmpty())
        domain = QString::fromLatin1(ace).toLower();
    return domain;
}

QStringList normalizedDomains(const QStringList &entries)
{
    QStringList domains;
    domains.reserve(entries.size());
    for (const QString &entry : entries) {
        QString domain = normalizeDomain(entry);
        if (!domain.isEmpty())
            domains.append(std::move(domain));
    }
    return domains;
}

bool hostMatches(const QString &host, const QStringList &domains)
{
    const QString h = normalizeDomain(host);
    for (const QString &d : domains) {
        if (h == d || (h.size() > d.size() && h.endsWith(d) && h.at(h.size() - d.size() - 1) == u'.'))
            return true;
    }
    return false;
}

bool GuardController::isAllowedStudyURL(const QUrl &url) const
{
    const QString host = url.host();
    return !host.isEmpty() && hostMatches(host, m_allowedStudyDomainEntries);
}

void GuardController::checkBrowsersIfNeeded(const QList<RunningApplication> &browsers)
{
    if (++m_browserTick < browserSweepCadence)
        return;
    m_browserTick = 0;

    QStringList closedHosts;
    for (const RunningApplication &browser : browsers) {
        QList<BrowserTab> blockedTabs;
        const QList<BrowserTab> tabs = m_services.browsers->allTabs(browser);
        for (const BrowserTab &tab : tabs) {
            const QString host = tab.url.host();
            if (!host.isEmpty() && hostMatches(host, m_blockedDomainEntries))
                blockedTabs.append(tab);
        }
        if (blockedTabs.isEmpty())
            continue;
        m_services.browsers->closeTabs(blockedTabs, browser);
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
    addEvent(QStringLiteral("Closed ") + QString::number(count) + QStringLiteral(" blocked browser tab")
             + (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(": ") + domains.join(QStringLiteral(", ")) + u'.');
}

void GuardController::updateBrowserConnections(const QList<RunningApplication> &browsers)
{
    QStringList connected;
    QStringList unconnected;
    for (const RunningApplication &browser : browsers)
        (m_services.browsers->isConnected(browser) ? connected : unconnected).append(displayName(browser));
    connected = removingDuplicates(connected);
    // A name with one connected window (another profile, say) shows as connected.
    unconnected = removingDuplicates(unconnected);
    unconnected.removeIf([&](const QString &name) { return connected.contains(name); });
    update(m_connectedBrowserNames, connected, &GuardController::browserConnectionsChanged);
    update(m_unconnectedBrowserNames, unconnected, &GuardController::browserConnectionsChanged);
}

QString GuardController::browserConnectionText() const
{
    const QString separator = QStringLiteral(", ");
    QStringList parts;
    if (m_connectedBrowserNames.isEmpty() && m_unconnectedBrowserNames.isEmpty())
        return choose(QStringLiteral("No browser is running."), QStringLiteral("Браузер не запущен."));
    if (!m_connectedBrowserNames.isEmpty())
        parts.append(choose(QStringLiteral("Connected browsers: "), QStringLiteral("Подключённые браузеры: "))
                     + m_connectedBrowserNames.join(separator) + u'.');
    if (!m_unconnectedBrowserNames.isEmpty())
        parts.append(choose(QStringLiteral("Not connected: "), QStringLiteral("Не подключены: "))
                     + m_unconnectedBrowserNames.join(separator)
                     + choose(QStringLiteral(". Turn on the Studymoat extension there so its tabs are checked."),
                              QStringLiteral(". Включи там расширение Studymoat, чтобы проверять вкладки.")));
    return parts.join(u' ');
}

} // namespace studymoat
