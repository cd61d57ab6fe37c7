/*
 * Turns login start on and off by creating or deleting one desktop entry. No flag is cached: the
 * state is read from the disk on each query, and setEnabled compares against it before it touches
 * anything. Both outcomes of a change go through setFailure, which stores the message's parts and
 * has updateErrorText build the text, as a change of language does too.
 */
#include "start_at_login.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace studymoat {

namespace {

// A desktop-entry Exec argument: quoted, with the characters quoting reserves escaped, then written as a
// desktop-entry string (whose own escaping doubles every backslash) with percent signs doubled.
QString quotedExecArgument(const QString &argument)
{
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted.append(u'"');
    for (const QChar c : argument) {
        // The two escaping layers add up: a dollar sign in the path ends up behind two
        // backslashes, and a backslash in it becomes four, two from this loop and two more from
        // the doubling below.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted.append(u'\\');
        quoted.append(c);
    }
    quoted.append(u'"');
    // Must follow the loop, so that the backslashes added there are doubled as well.
    return quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'%', QStringLiteral("%%"));
}

} // namespace

StartAtLogin::StartAtLogin(QString autostartFolder, QString program, QObject *parent, QString entryName)
    : QObject(parent)
    , m_folder(std::move(autostartFolder))
    , m_program(std::move(program))
    , m_entryName(std::move(entryName))
{
}

QString StartAtLogin::defaultAutostartFolder()
{
#if defined(Q_OS_LINUX)
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
#else
    return QString(); // macOS: a login item through the service management framework, planned
#endif
}

QString StartAtLogin::entryPath() const { return m_folder.isEmpty() ? QString() : m_folder + u'/' + m_entryName; }

bool StartAtLogin::isEnabled() const { return isAvailable() && QFile::exists(entryPath()); }

QByteArray StartAtLogin::entryText(const QString &program)
{
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Studymoat\n"
                             "Comment=Start the study guard in the background\n")
        + "Exec=" + quotedExecArgument(program).toUtf8() + ' ' + QByteArray(backgroundOption.data(), backgroundOption.size()) + '\n'
        + QByteArrayLiteral("Icon=studymoat\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n");
}

void StartAtLogin::setEnabled(bool enabled)
{
    // An entry that already exists is left as it is, whatever its text.
    if (!isAvailable() || enabled == isEnabled())
        return;
    if (enabled) {
        QSaveFile file(entryPath());
        // The folder has to exist before the open, since QSaveFile writes a temporary file beside
        // the target. Nothing appears at the entry's path until commit succeeds, so a failed write
        // leaves isEnabled false.
        if (!QDir().mkpath(m_folder) || !file.open(QIODevice::WriteOnly) || file.write(entryText(m_program)) < 0
            || !file.commit()) {
            setFailure(QStringLiteral("start_at_login_not_written"), file.errorString());
            return;
        }
    } else {
        QFile file(entryPath());
        if (!file.remove()) {
            setFailure(QStringLiteral("start_at_login_not_removed"), file.errorString());
            return;
        }
    }
    // Cleared before the signal, so a listener to enabledChanged already reads an empty errorText.
    setFailure(QString(), QString());
    emit enabledChanged();
}

void StartAtLogin::setLanguage(AppLanguage language)
{
    if (language == m_language)
        return;
    m_language = language;
    updateErrorText();
}

void StartAtLogin::setFailure(const QString &key, const QString &detail)
{
    m_failureKey = key;
    m_failureDetail = detail;
    updateErrorText();
}

void StartAtLogin::updateErrorText()
{
    // Kept as its parts, so the text is written anew in the language of the moment.
    const QString text = m_failureKey.isEmpty() ? QString() : L10n::format(m_failureKey, m_language, {entryPath(), m_failureDetail});
    // With no failure stored the text stays empty in every language, so a language change then
    // signals nothing.
    if (text == m_errorText)
        return;
    m_errorText = text;
    emit errorTextChanged();
}

} // namespace studymoat
