// Editing the settings through their text drafts, and the two preference switches.
#include "guard_controller.h"
#include "text_rules.h"

#include <QSettings>

namespace studymoat {

namespace {

// A draft is a decimal integer: an optional sign, ASCII digits and nothing else, within 64 bits.
// Anything else, and an empty draft, keeps the current value.
qint64 parseNumberDraft(const QString &draft, qint64 current)
{
    const QString text = draft.trimmed();
    if (text.isEmpty())
        return current;
    qsizetype i = 0;
    const bool negative = text.at(0) == u'-';
    if (text.at(0) == u'+' || negative)
        ++i;
    if (i == text.size())
        return current;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return current;
        const int digit = c - u'0';
        // Accumulate toward the sign so the most negative value fits too.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, negative ? -digit : digit, &value))
            return current;
    }
    return value;
}

} // namespace

qint64 GuardController::parseNumberDraft(const QString &draft, qint64 current)
{
    return studymoat::parseNumberDraft(draft, current);
}

QString GuardController::saveSettings()
{
    Batch batch(*this);
    GuardConfig edited = m_config;
    edited.studyMinutes = std::clamp<qint64>(parseNumberDraft(m_studyMinutesText, m_config.studyMinutes), 1, 240);
    edited.breakMinutes = std::clamp<qint64>(parseNumberDraft(m_breakMinutesText, m_config.breakMinutes), 1, 240);
    edited.maxIdleSeconds = std::clamp<qint64>(parseNumberDraft(m_maxIdleSecondsText, m_config.maxIdleSeconds), 15, 3600);
    edited.requiredProofsToUnlock = std::clamp<qint64>(parseNumberDraft(m_requiredProofsText, m_config.requiredProofsToUnlock), 0, 20);
    edited.blockedApps = parseEditorLines(m_blockedAppsText);
    edited.blockedDomains = parseEditorLines(m_blockedDomainsText);
    edited.allowedStudyDomains = parseEditorLines(m_allowedStudyDomainsText);
    edited.allowedStudyApps = parseEditorLines(m_allowedStudyAppsText);
    setConfig(std::move(edited));
    const QString error = saveConfig();
    syncDraftsFromConfig();
    // A failed write has already logged its reason; it must not also claim success.
    if (error.isEmpty())
        addEvent(QStringLiteral("Settings saved."));
    resetCountdownIfIdle();
    return error;
}

void GuardController::resetDefaultSettings()
{
    Batch batch(*this);
    setConfig(GuardConfig::defaults());
    saveConfig();
    syncDraftsFromConfig();
    addEvent(QStringLiteral("Default settings restored."));
    resetCountdownIfIdle();
}

void GuardController::mergeDefaultBlocklists()
{
    Batch batch(*this);
    setConfig(m_config.mergingDefaultBlocklists());
    saveConfig();
    syncDraftsFromConfig();
    addEvent(QStringLiteral("Expanded default blocklists merged."));
}

void GuardController::setProModeEnabled(bool enabled)
{
    update(m_proModeEnabled, enabled, &GuardController::proModeEnabledChanged);
    m_services.preferences->setValue(PreferenceKey::proModeEnabled, enabled);
    addEvent(enabled ? QStringLiteral("Pro mode enabled.") : QStringLiteral("Pro mode disabled."));
}

void GuardController::setLanguage(AppLanguage language)
{
    Batch batch(*this);
    update(m_language, language, &GuardController::languageChanged);
    m_services.preferences->setValue(PreferenceKey::language, studymoat::rawValue(language));
    refreshLocalizedRuntimeText();
}

} // namespace studymoat
