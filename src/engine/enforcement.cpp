// Which running applications are blocked, how they are ended, and whether a second counts as study.
#include "enforcement.h"

#include "domain_rules.h"
#include "guard_controller.h"

namespace studymoat {

namespace {

constexpr qint64 terminationGraceMilliseconds = 5000;

bool containsAnyEntry(const QStringList &entries, std::initializer_list<QStringView> haystacks)
{
    for (const QString &needle : entries) {
        for (QStringView haystack : haystacks) {
            if (haystack.contains(needle))
                return true;
        }
    }
    return false;
}

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || a->isSharedWith(*b) || *a == *b);
}

// The same process under the same names; copies of one list share their texts, so this rarely
// compares characters.
bool sameApplication(const RunningApplication &a, const RunningApplication &b)
{
    return a.processIdentifier == b.processIdentifier && a.startTime == b.startTime && sameText(a.localizedName, b.localizedName)
        && sameText(a.bundleIdentifier, b.bundleIdentifier) && sameText(a.bundlePath, b.bundlePath);
}

} // namespace

QStringList matchEntries(const QStringList &entries)
{
    QStringList prepared;
    prepared.reserve(entries.size());
    for (const QString &entry : entries) {
        QString needle = entry.toLower().trimmed();
        if (!needle.isEmpty())
            prepared.append(std::move(needle));
    }
    return prepared;
}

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

Enforcement::Enforcement(GuardController &controller) : m_controller(controller) {}

void Enforcement::adopt(const GuardConfig &config)
{
    m_blockedAppEntries = matchEntries(config.blockedApps);
    m_allowedAppEntries = matchEntries(config.allowedStudyApps);
    if (RunningApplications *applications = m_controller.services().applications) {
        applications->setWatchedNames(m_blockedAppEntries + m_allowedAppEntries);
        applications->setBlockedNames(m_blockedAppEntries);
    }
    m_blockedDomainEntries = normalizedDomains(config.blockedDomains);
    m_allowedStudyDomainEntries = normalizedDomains(config.allowedStudyDomains);
}

QString Enforcement::displayName(const RunningApplication &application, AppLanguage language)
{
    if (application.localizedName)
        return *application.localizedName;
    if (application.bundleIdentifier)
        return *application.bundleIdentifier;
    return L10n::t(u"unknown", language);
}

bool Enforcement::isBlockedApp(const RunningApplication &application, AppLanguage language) const
{
    const QString name = displayName(application, language).toLower();
    const QString bundle = application.bundleIdentifier.value_or(QString()).toLower();
    const QString path = application.bundlePath.value_or(QString()).toLower();
    return containsAnyEntry(m_blockedAppEntries, {name, bundle, path});
}

// Most of what runs stays from one tick to the next: each application's verdict is kept until its
// pid shows another process or other names, or the entries or the language (the name of a nameless
// application) change. A list that is the very one matched last time gives the last answer.
QList<RunningApplication> Enforcement::findBlockedRunningApps(const QList<RunningApplication> &running)
{
    const AppLanguage language = m_controller.language();
    BlockMatches &matches = m_blockMatches;
    if (matches.language != language || matches.entries != m_blockedAppEntries) {
        matches = BlockMatches();
        matches.language = language;
        matches.entries = m_blockedAppEntries;
    } else if (matches.running.isSharedWith(running)) {
        return matches.blocked;
    }
    matches.running = running;
    matches.blocked.clear();
    if (m_blockedAppEntries.isEmpty())
        return {};

    const qint32 ownPid = m_controller.services().applications->ownProcessIdentifier();
    ++matches.generation;
    for (const RunningApplication &application : running) {
        if (application.processIdentifier == ownPid)
            continue;
        BlockMatches::Verdict &verdict = matches.verdicts[application.processIdentifier];
        if (verdict.generation == 0 || !sameApplication(verdict.application, application)) {
            verdict.application = application;
            verdict.blocked = isBlockedApp(application, language);
        }
        verdict.generation = matches.generation;
        if (verdict.blocked)
            matches.blocked.append(application);
    }
    // Verdicts of processes that are gone are dropped once they outnumber the listed ones.
    if (matches.verdicts.size() > 2 * running.size() + 16)
        matches.verdicts.removeIf([&](const auto &entry) { return entry.value().generation != matches.generation; });
    return matches.blocked;
}

void Enforcement::enforceAppBlocks(const QList<RunningApplication> &applications)
{
    QSet<qint32> present;
    for (const RunningApplication &application : applications)
        present.insert(application.processIdentifier);
    m_terminateFirstSeenByPID.removeIf([&](const auto &entry) { return !present.contains(entry.key()); });

    const qint64 now = m_controller.clock().monotonicMilliseconds();
    RunningApplications &running = *m_controller.services().applications;
    const AppLanguage language = m_controller.language();
    for (const RunningApplication &application : applications) {
        const auto found = m_terminateFirstSeenByPID.find(application.processIdentifier);
        if (found == m_terminateFirstSeenByPID.end()) {
            m_terminateFirstSeenByPID.insert(application.processIdentifier, now);
            running.terminate(application);
            m_controller.addEvent(QStringLiteral("Closed ") + displayName(application, language) + u'.');
        } else if (now - *found > terminationGraceMilliseconds) {
            running.forceTerminate(application);
            *found = now;
            m_controller.addEvent(QStringLiteral("Force closed ") + displayName(application, language) + u'.');
        }
    }
}

bool Enforcement::isAllowedStudyApp(const QString &name) const
{
    return containsAnyEntry(m_allowedAppEntries, {name.toLower()});
}

bool Enforcement::isOwnApplication(const RunningApplication &application) const
{
    if (application.processIdentifier > 0)
        return application.processIdentifier == m_controller.services().applications->ownProcessIdentifier();
    // Some desktops name the front window by its application id alone.
    QStringView id = application.bundleIdentifier.value_or(QString());
    if (id.endsWith(QLatin1StringView(".desktop"), Qt::CaseInsensitive))
        id.chop(8);
    return id.compare(QLatin1StringView("studymoat"), Qt::CaseInsensitive) == 0
        || id.compare(QLatin1StringView("org.studymoat.Studymoat"), Qt::CaseInsensitive) == 0;
}

std::pair<bool, QString> Enforcement::validateStudyMoment(const std::optional<RunningApplication> &front)
{
    const SessionState &session = *m_controller.session();
    const GuardConfig &config = m_controller.settings()->config();
    const AppLanguage language = m_controller.language();
    const QString activeApp = session.activeAppName();
    followFrontWindow(front);
    if (session.idleSeconds() > config.maxIdleSeconds) {
        const bool mac = currentDesktopPlatform() == DesktopPlatform::macOS;
        return {false, L10n::format(mac ? u"paused_idle_mac" : u"paused_idle", language, {QString::number(session.idleSeconds())})};
    }
    if (!session.blockedRunningAppNames().isEmpty()) {
        return {false, L10n::format(u"paused_blocked_app", language, {session.blockedRunningAppNames().join(QStringLiteral(", "))})};
    }
    if (!front) {
        // "Unknown is not in allowed study apps" would say nothing of why it is unknown.
        QString unknown = m_controller.services().applications->frontmostPausedReason(language);
        if (!unknown.isEmpty())
            return {false, unknown};
    }
    const bool ownWindow = front && isOwnApplication(*front);
    if (!ownWindow && !isAllowedStudyApp(activeApp)) {
        return {false, L10n::format(u"paused_not_study_app", language, {activeApp})};
    }
    BrowserInspector &browsers = *m_controller.services().browsers;
    // A window the extension cannot see may show any site, blocked ones too. In the tick a browser
    // comes to the front, what its extension said last may still be from before (Firefox tells
    // that it lost the focus, and tells the window it gets back a moment after the switch).
    const bool justInFront = m_followedFrontSince == m_controller.clock().monotonicMilliseconds();
    if (m_unreadableFront && !justInFront)
        return {false, hiddenWindowReason(*front, activeApp)};
    if (front && !config.allowedStudyDomains.isEmpty() && browsers.isBrowser(*front)) {
        if (!browsers.isConnected(*front)) {
            return {false, L10n::format(browsers.needsRestart(*front) ? u"paused_browser_needs_restart" : u"paused_browser_unconnected",
                                        language, {activeApp})};
        }
        const std::optional<QUrl> url = browsers.frontTabURL(*front);
        if (!url) {
            return {false, L10n::t(u"paused_tab_unreadable", language)};
        }
        if (!isAllowedStudyURL(*url)) {
            const QString site = url->host().isEmpty() ? url->toString(QUrl::FullyEncoded) : url->host();
            return {false, L10n::format(u"paused_not_study_domain", language, {site})};
        }
    }
    return {true, QString()};
}

void Enforcement::followFrontWindow(const std::optional<RunningApplication> &front)
{
    const auto sameProcess = [](const RunningApplication &a, const RunningApplication &b) {
        return a.processIdentifier == b.processIdentifier && a.startTime == b.startTime;
    };
    const qint64 now = m_controller.clock().monotonicMilliseconds();
    if (front.has_value() != m_followedFront.has_value() || (front && !sameProcess(*front, *m_followedFront))) {
        m_followedFront = front;
        m_followedFrontSince = now;
    }
    BrowserInspector &browsers = *m_controller.services().browsers;
    const bool unreadable = front && m_controller.session()->isBlockingActive() && hasSiteRules() && browsers.isBrowser(*front)
        && browsers.isConnected(*front) && browsers.frontWindowHidden(*front);
    if (!unreadable) {
        m_unreadableFront.reset();
        return;
    }
    if (!m_unreadableFront || !sameProcess(m_unreadableFront->browser, *front))
        m_unreadableFront = UnreadableFront{*front, now, now};
    m_unreadableFront->lastSeen = now;
}

QString Enforcement::hiddenWindowReason(const RunningApplication &browser, const QString &name) const
{
    BrowserInspector &browsers = *m_controller.services().browsers;
    const AppLanguage language = m_controller.language();
    if (browsers.seesPrivateWindows(browser))
        return L10n::format(u"paused_hidden_window", language, {name});
    switch (browsers.family(browser)) {
    case BrowserInspector::Family::chromium:
        return L10n::format(u"paused_incognito_window_chromium", language, {name});
    case BrowserInspector::Family::firefox:
        return L10n::format(u"paused_private_window_firefox", language, {name});
    case BrowserInspector::Family::other:
        break;
    }
    return L10n::format(u"paused_private_window", language, {name});
}

bool Enforcement::isAllowedStudyURL(const QUrl &url) const
{
    const QString host = url.host();
    return !host.isEmpty() && hostMatches(host, m_allowedStudyDomainEntries);
}

} // namespace studymoat
