#pragma once

#include "controller_part.h"
#include "guard_config.h"
#include "record_file.h"

namespace studymoat {

// The guard's settings as the editor shows them (a text draft per setting until Save), Pro mode
// and the interface language.
class SettingsState : public ControllerPart
{
    Q_OBJECT
    Q_PROPERTY(QString studyMinutesText READ studyMinutesText WRITE setStudyMinutesText NOTIFY studyMinutesTextChanged)
    Q_PROPERTY(QString breakMinutesText READ breakMinutesText WRITE setBreakMinutesText NOTIFY breakMinutesTextChanged)
    Q_PROPERTY(QString maxIdleSecondsText READ maxIdleSecondsText WRITE setMaxIdleSecondsText NOTIFY maxIdleSecondsTextChanged)
    Q_PROPERTY(QString requiredProofsText READ requiredProofsText WRITE setRequiredProofsText NOTIFY requiredProofsTextChanged)
    Q_PROPERTY(QString blockedAppsText READ blockedAppsText WRITE setBlockedAppsText NOTIFY blockedAppsTextChanged)
    Q_PROPERTY(QString blockedDomainsText READ blockedDomainsText WRITE setBlockedDomainsText NOTIFY blockedDomainsTextChanged)
    Q_PROPERTY(QString allowedStudyDomainsText READ allowedStudyDomainsText WRITE setAllowedStudyDomainsText NOTIFY allowedStudyDomainsTextChanged)
    Q_PROPERTY(QString allowedStudyAppsText READ allowedStudyAppsText WRITE setAllowedStudyAppsText NOTIFY allowedStudyAppsTextChanged)
    // The card order chosen in the editor, as stored: "spacedRepetition" or "fewestCorrectFirst".
    Q_PROPERTY(QString cardOrderChoice READ cardOrderChoice WRITE setCardOrderChoice NOTIFY cardOrderChoiceChanged)
    Q_PROPERTY(studymoat::AppLanguage language READ language NOTIFY languageChanged)
    Q_PROPERTY(bool proModeEnabled READ proModeEnabled NOTIFY proModeEnabledChanged)

public:
    static const QString fileName;

    explicit SettingsState(GuardController &controller);

    const GuardConfig &config() const { return m_config; }
    QString studyMinutesText() const { return m_studyMinutesText; }
    QString breakMinutesText() const { return m_breakMinutesText; }
    QString maxIdleSecondsText() const { return m_maxIdleSecondsText; }
    QString requiredProofsText() const { return m_requiredProofsText; }
    QString blockedAppsText() const { return m_blockedAppsText; }
    QString blockedDomainsText() const { return m_blockedDomainsText; }
    QString allowedStudyDomainsText() const { return m_allowedStudyDomainsText; }
    QString allowedStudyAppsText() const { return m_allowedStudyAppsText; }
    QString cardOrderChoice() const { return m_cardOrderChoice; }
    AppLanguage language() const { return m_language; }
    bool proModeEnabled() const { return m_proModeEnabled; }

    void setStudyMinutesText(const QString &text) { update(m_studyMinutesText, text, &SettingsState::studyMinutesTextChanged); }
    void setBreakMinutesText(const QString &text) { update(m_breakMinutesText, text, &SettingsState::breakMinutesTextChanged); }
    void setMaxIdleSecondsText(const QString &text) { update(m_maxIdleSecondsText, text, &SettingsState::maxIdleSecondsTextChanged); }
    void setRequiredProofsText(const QString &text) { update(m_requiredProofsText, text, &SettingsState::requiredProofsTextChanged); }
    void setBlockedAppsText(const QString &text) { update(m_blockedAppsText, text, &SettingsState::blockedAppsTextChanged); }
    void setBlockedDomainsText(const QString &text) { update(m_blockedDomainsText, text, &SettingsState::blockedDomainsTextChanged); }
    void setAllowedStudyDomainsText(const QString &text) { update(m_allowedStudyDomainsText, text, &SettingsState::allowedStudyDomainsTextChanged); }
    void setAllowedStudyAppsText(const QString &text) { update(m_allowedStudyAppsText, text, &SettingsState::allowedStudyAppsTextChanged); }
    void setCardOrderChoice(const QString &choice) { update(m_cardOrderChoice, choice, &SettingsState::cardOrderChoiceChanged); }

    // Why the settings could not be written; empty once saved.
    Q_INVOKABLE QString saveSettings();
    Q_INVOKABLE void resetDefaultSettings();
    Q_INVOKABLE void mergeDefaultBlocklists();
    Q_INVOKABLE void setProModeEnabled(bool enabled);
    Q_INVOKABLE void setLanguage(studymoat::AppLanguage language);

    // A number draft of the editor read as an integer, or `current` when it is not one.
    static qint64 parseNumberDraft(const QString &draft, qint64 current);

    // The controller's start-up: the stored settings with newer built-in lists merged in, the
    // preferences, and the drafts.
    void load();
    void syncDraftsFromConfig();
    QString saveConfig();
    // Settings merged with the other devices' copies: stored, with the form showing them.
    void adoptSyncedConfig(GuardConfig config);
    RecordFile &file() { return m_file; }

signals:
    void studyMinutesTextChanged();
    void breakMinutesTextChanged();
    void maxIdleSecondsTextChanged();
    void requiredProofsTextChanged();
    void blockedAppsTextChanged();
    void blockedDomainsTextChanged();
    void allowedStudyDomainsTextChanged();
    void allowedStudyAppsTextChanged();
    void cardOrderChoiceChanged();
    void languageChanged();
    void proModeEnabledChanged();

private:
    // Every change of the settings goes through here, so what the tick matches against follows them.
    void setConfig(GuardConfig config);

    RecordFile m_file;
    GuardConfig m_config;
    QString m_studyMinutesText;
    QString m_breakMinutesText;
    QString m_maxIdleSecondsText;
    QString m_requiredProofsText;
    QString m_blockedAppsText;
    QString m_blockedDomainsText;
    QString m_allowedStudyDomainsText;
    QString m_allowedStudyAppsText;
    QString m_cardOrderChoice;
    AppLanguage m_language = AppLanguage::english;
    bool m_proModeEnabled = false;
};

} // namespace studymoat
