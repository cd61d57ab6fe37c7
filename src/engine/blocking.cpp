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

QList<RunningApplication> GuardController::findBlockedRunningApps(const QList<RunningApplication> &running) const
{
    const qint32 ownPid = m_services.applications->ownProcessIdentifier();
    QList<RunningApplication> blocked;
    for (const RunningApplication &application : running) {
        if (application.processIdentifier != ownPid && isBlockedApp(application))
            blocked.append(application);
    }
    return blocked;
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
