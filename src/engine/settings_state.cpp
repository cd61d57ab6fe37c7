// Editing the settings through their text drafts, and the two preference switches.
#include "settings_state.h"

#include "guard_controller.h"
#include "stored_values.h"
#include "text_rules.h"

#include <QSettings>

namespace studymoat {

const QString SettingsState::fileName = QStringLiteral("config.json");

SettingsState::SettingsState(GuardController &controller)
    : ControllerPart(controller), m_file(controller.services().storageFolder, fileName)
{
}

void SettingsState::load()
{
    setConfig(loadRecord(m_file, GuardConfig::decode).value_or(GuardConfig::defaults()));
    if (m_config.blocklistPresetVersion < GuardConfig::defaults().blocklistPresetVersion) {
        setConfig(m_config.mergingDefaultBlocklists());
        saveConfig();
    }
    if (std::optional<GuardConfig> adopted = m_config.adoptingBuiltInStudyApps(currentDesktopPlatform())) {
        setConfig(*adopted);
        saveConfig();
    }
    const QSettings &preferences = m_controller.preferences();
    m_language = appLanguageFromRawValue(preferences.value(PreferenceKey::language).toString()).value_or(AppLanguage::english);
    m_proModeEnabled = preferenceFlag(preferences.value(PreferenceKey::proModeEnabled));
}

void SettingsState::setConfig(GuardConfig config)
{
    if (m_config == config)
        return;
    m_config = std::move(config);
    settle().stateChanged();
    m_controller.enforcement().adopt(m_config);
}

QString SettingsState::saveConfig()
{
    return m_controller.saveRecord(m_file, m_config.encode(), QStringLiteral("Could not save settings: "));
}

void SettingsState::adoptSyncedConfig(GuardConfig config)
{
    const auto batch = this->batch();
    setConfig(std::move(config));
    saveConfig();
    syncDraftsFromConfig();
    m_controller.resetCountdownIfIdle();
}

void SettingsState::syncDraftsFromConfig()
{
    setStudyMinutesText(QString::number(m_config.studyMinutes));
    setBreakMinutesText(QString::number(m_config.breakMinutes));
    setMaxIdleSecondsText(QString::number(m_config.maxIdleSeconds));
    setRequiredProofsText(QString::number(m_config.requiredProofsToUnlock));
    setBlockedAppsText(m_config.blockedApps.join(u'\n'));
    setBlockedDomainsText(m_config.blockedDomains.join(u'\n'));
    setAllowedStudyDomainsText(m_config.allowedStudyDomains.join(u'\n'));
    setAllowedStudyAppsText(m_config.allowedStudyApps.join(u'\n'));
    setCardOrderChoice(rawValue(m_config.cardOrder));
}

// A draft is a decimal integer: an optional sign, ASCII digits and nothing else, within 64 bits.
// Anything else, and an empty draft, keeps the current value.
qint64 SettingsState::parseNumberDraft(const QString &draft, qint64 current)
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

QString SettingsState::saveSettings()
{
    const auto batch = this->batch();
    GuardConfig edited = m_config;
    edited.studyMinutes = std::clamp<qint64>(parseNumberDraft(m_studyMinutesText, m_config.studyMinutes), 1, 240);
    edited.breakMinutes = std::clamp<qint64>(parseNumberDraft(m_breakMinutesText, m_config.breakMinutes), 1, 240);
    edited.maxIdleSeconds = std::clamp<qint64>(parseNumberDraft(m_maxIdleSecondsText, m_config.maxIdleSeconds), 15, 3600);
    edited.requiredProofsToUnlock = std::clamp<qint64>(parseNumberDraft(m_requiredProofsText, m_config.requiredProofsToUnlock), 0, 20);
    edited.blockedApps = parseEditorLines(m_blockedAppsText);
    edited.blockedDomains = parseEditorLines(m_blockedDomainsText);
    edited.allowedStudyDomains = parseEditorLines(m_allowedStudyDomainsText);
    edited.allowedStudyApps = parseEditorLines(m_allowedStudyAppsText);
    edited.cardOrder = cardOrderFromRawValue(m_cardOrderChoice).value_or(m_config.cardOrder);
    // During a commitment only what blocks at least as much is kept; the drafts stay for later.
    if (CommitmentState::loosens(m_config, edited) && m_controller.commitment()->refuses(QStringLiteral("Saving settings")))
        return m_controller.commitment()->refusalText();
    setConfig(std::move(edited));
    const QString error = saveConfig();
    syncDraftsFromConfig();
    // A failed write has already logged its reason; it must not also claim success.
    if (error.isEmpty())
        m_controller.addEvent(QStringLiteral("Settings saved."));
    m_controller.resetCountdownIfIdle();
    return error;
}

void SettingsState::resetDefaultSettings()
{
    const auto batch = this->batch();
    GuardConfig defaults = GuardConfig::defaults();
    // What a newer version stored beside the settings is not a setting of this one: it stays.
    defaults.unknownMembers = m_config.unknownMembers;
    if (CommitmentState::loosens(m_config, defaults) && m_controller.commitment()->refuses(QStringLiteral("Restoring default settings")))
        return;
    setConfig(std::move(defaults));
    saveConfig();
    syncDraftsFromConfig();
    m_controller.addEvent(QStringLiteral("Default settings restored."));
    m_controller.resetCountdownIfIdle();
}

void SettingsState::mergeDefaultBlocklists()
{
    const auto batch = this->batch();
    setConfig(m_config.mergingDefaultBlocklists());
    saveConfig();
    syncDraftsFromConfig();
    m_controller.addEvent(QStringLiteral("Expanded default blocklists merged."));
}

void SettingsState::setProModeEnabled(bool enabled)
{
    update(m_proModeEnabled, enabled, &SettingsState::proModeEnabledChanged);
    m_controller.preferences().setValue(PreferenceKey::proModeEnabled, enabled);
    m_controller.addEvent(enabled ? QStringLiteral("Pro mode enabled.") : QStringLiteral("Pro mode disabled."));
}

void SettingsState::setLanguage(AppLanguage language)
{
    const auto batch = this->batch();
    update(m_language, language, &SettingsState::languageChanged);
    m_controller.preferences().setValue(PreferenceKey::language, rawValue(language));
    m_controller.refreshLocalizedRuntimeText();
}

} // namespace studymoat
