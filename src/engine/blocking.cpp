// Which running applications are blocked, how they are ended, and whether a second counts as study.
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

QString GuardController::displayName(const RunningApplication &application) const
{
    if (application.localizedName)
        return *application.localizedName;
    if (application.bundleIdentifier)
        return *application.bundleIdentifier;
    return t(u"unknown");
}

bool GuardController::isBlockedApp(const RunningApplication &application) const
{
    const QString name = displayName(application).toLower();
    const QString bundle = application.bundleIdentifier.value_or(QString()).toLower();
    const QString path = application.bundlePath.value_or(QString()).toLower();
    return containsAnyEntry(m_blockedAppEntries, {name, bundle, path});
}

namespace {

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

// Most of what runs stays from one tick to the next: each application's verdict is kept until its
// pid shows another process or other names, or the entries or the language (the name of a nameless
// application) change. A list that is the very one matched last time gives the last answer.
QList<RunningApplication> GuardController::findBlockedRunningApps(const QList<RunningApplication> &running)
{
    BlockMatches &matches = m_blockMatches;
    if (matches.language != m_language || matches.entries != m_blockedAppEntries) {
        matches = BlockMatches();
        matches.language = m_language;
        matches.entries = m_blockedAppEntries;
    } else if (matches.running.isSharedWith(running)) {
        return matches.blocked;
    }
    matches.running = running;
    matches.blocked.clear();
    if (m_blockedAppEntries.isEmpty())
        return {};

    const qint32 ownPid = m_services.applications->ownProcessIdentifier();
    ++matches.generation;
    for (const RunningApplication &application : running) {
        if (application.processIdentifier == ownPid)
            continue;
        BlockMatches::Verdict &verdict = matches.verdicts[application.processIdentifier];
        if (verdict.generation == 0 || !sameApplication(verdict.application, application)) {
            verdict.application = application;
            verdict.blocked = isBlockedApp(application);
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

void GuardController::enforceAppBlocks(const QList<RunningApplication> &applications)
{
    QSet<qint32> present;
    for (const RunningApplication &application : applications)
        present.insert(application.processIdentifier);
    m_terminateFirstSeenByPID.removeIf([&](const auto &entry) { return !present.contains(entry.key()); });

    const qint64 now = m_services.clock->monotonicMilliseconds();
    for (const RunningApplication &application : applications) {
        const auto found = m_terminateFirstSeenByPID.find(application.processIdentifier);
        if (found == m_terminateFirstSeenByPID.end()) {
            m_terminateFirstSeenByPID.insert(application.processIdentifier, now);
            m_services.applications->terminate(application);
            addEvent(QStringLiteral("Closed ") + displayName(application) + u'.');
        } else if (now - *found > terminationGraceMilliseconds) {
            m_services.applications->forceTerminate(application);
            *found = now;
            addEvent(QStringLiteral("Force closed ") + displayName(application) + u'.');
        }
    }
}

bool GuardController::isAllowedStudyApp(const QString &name) const
{
    return containsAnyEntry(m_allowedAppEntries, {name.toLower()});
}

bool GuardController::isOwnApplication(const RunningApplication &application) const
{
    if (application.processIdentifier > 0)
        return application.processIdentifier == m_services.applications->ownProcessIdentifier();
    // Some desktops name the front window by its application id alone.
    QStringView id = application.bundleIdentifier.value_or(QString());
    if (id.endsWith(QLatin1StringView(".desktop"), Qt::CaseInsensitive))
        id.chop(8);
    return id.compare(QLatin1StringView("studymoat"), Qt::CaseInsensitive) == 0
        || id.compare(QLatin1StringView("org.studymoat.Studymoat"), Qt::CaseInsensitive) == 0;
}

std::pair<bool, QString> GuardController::validateStudyMoment()
{
    if (m_idleSeconds > m_config.maxIdleSeconds) {
        const QString seconds = QString::number(m_idleSeconds);
        if (currentDesktopPlatform() == DesktopPlatform::macOS) {
            return {false, choose(QStringLiteral("Paused: Mac is idle for ") + seconds + QStringLiteral("s."),
                                  QStringLiteral("Пауза: Mac бездействует ") + seconds + QStringLiteral(" сек."))};
        }
        return {false, choose(QStringLiteral("Paused: computer is idle for ") + seconds + QStringLiteral("s."),
                              QStringLiteral("Пауза: компьютер простаивает ") + seconds + QStringLiteral(" с."))};
    }
    if (!m_blockedRunningAppNames.isEmpty()) {
        const QString names = m_blockedRunningAppNames.join(QStringLiteral(", "));
        return {false, choose(QStringLiteral("Paused: blocked app is running: ") + names + u'.',
                              QStringLiteral("Пауза: запущено блокируемое приложение: ") + names + u'.')};
    }
    const bool ownWindow = m_frontApplication && isOwnApplication(*m_frontApplication);
    if (!ownWindow && !isAllowedStudyApp(m_activeAppName)) {
        return {false, choose(QStringLiteral("Paused: ") + m_activeAppName + QStringLiteral(" is not in allowed study apps."),
                              QStringLiteral("Пауза: ") + m_activeAppName + QStringLiteral(" не входит в учебные приложения."))};
    }
    BrowserInspector &browsers = *m_services.browsers;
    if (m_frontApplication && !m_config.allowedStudyDomains.isEmpty() && browsers.isBrowser(*m_frontApplication)) {
        if (!browsers.isConnected(*m_frontApplication)) {
            return {false, choose(QStringLiteral("Paused: ") + m_activeAppName
                                      + QStringLiteral(" is not connected to Studymoat, so its tab cannot be checked. "
                                                       "Turn on the Studymoat extension in this browser."),
                                  QStringLiteral("Пауза: ") + m_activeAppName
                                      + QStringLiteral(" не подключён к Studymoat, вкладку нельзя проверить. "
                                                       "Включи расширение Studymoat в этом браузере."))};
        }
        const std::optional<QUrl> url = browsers.frontTabURL(*m_frontApplication);
        if (!url) {
            return {false, choose(QStringLiteral("Paused: could not read active browser tab."),
                                  QStringLiteral("Пауза: не удалось прочитать активную вкладку браузера."))};
        }
        if (!isAllowedStudyURL(*url)) {
            const QString site = url->host().isEmpty() ? url->toString(QUrl::FullyEncoded) : url->host();
            return {false, choose(QStringLiteral("Paused: ") + site + QStringLiteral(" is not in allowed study domains."),
                                  QStringLiteral("Пауза: ") + site + QStringLiteral(" не входит в учебные домены."))};
        }
    }
    return {true, QString()};
}

} // namespace studymoat
