#pragma once

#include "localization.h"

#include <QObject>
#include <QString>

namespace studymoat {

// Whether Studymoat starts when the user logs in. On Linux this is the user's XDG autostart entry
// (`~/.config/autostart/studymoat.desktop`), which starts it in the background: in the tray where the
// desktop has one, minimised where it has none. The entry's presence is the setting, so a user who
// removes it by hand sees the switch off.
class StartAtLogin : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool available READ isAvailable CONSTANT)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    static constexpr QLatin1StringView defaultEntryName{"studymoat.desktop"};
    // The entry a commitment keeps while it runs, whatever the user's own setting: the guard comes
    // back at the next log-in.
    static constexpr QLatin1StringView commitmentEntryName{"studymoat-commitment.desktop"};

    // `autostartFolder` empty: this platform has no such setting (the switch is not shown).
    StartAtLogin(QString autostartFolder, QString program, QObject *parent = nullptr,
                 QString entryName = QString(defaultEntryName));

    // The user's autostart folder on this platform, or empty where Studymoat offers no switch.
    static QString defaultAutostartFolder();
    // The option an autostart launch passes.
    static constexpr QLatin1StringView backgroundOption{"--background"};

    bool isAvailable() const { return !m_folder.isEmpty(); }
    bool isEnabled() const;
    void setEnabled(bool enabled);
    // Why the last change failed, or empty.
    QString errorText() const { return m_errorText; }
    // The language errorText is written in; the shell keeps it the interface's.
    AppLanguage language() const { return m_language; }
    void setLanguage(AppLanguage language);
    QString entryPath() const;
    // The text of the autostart entry for a program path.
    static QByteArray entryText(const QString &program);

signals:
    void enabledChanged();
    void errorTextChanged();

private:
    // `key` names what failed ("" for nothing); `detail` is the system's own reason.
    void setFailure(const QString &key, const QString &detail);
    void updateErrorText();

    QString m_folder;
    QString m_program;
    QString m_entryName;
    AppLanguage m_language = AppLanguage::english;
    QString m_failureKey;
    QString m_failureDetail;
    QString m_errorText;
};

} // namespace studymoat
