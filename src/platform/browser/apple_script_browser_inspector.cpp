#include "apple_script_browser_inspector.h"

#include "text_rules.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace studymoat {

namespace {

// How long one wait on the child may last before stderr is emptied again, so a child that
// floods it costs no more memory than it writes in this time.
constexpr int drainSliceMs = 100;

QString quotedApplication(const QString &browser)
{
    return QStringLiteral("tell application \"") + browser + u'"';
}

// Plain decimal only: an optional sign and ASCII digits, no white space, within 64 bits.
std::optional<qint64> parseDecimal(QStringView text)
{
    qsizetype digitsFrom = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (digitsFrom == text.size())
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QUrl> parseURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

// What a browser is called in its scripting model: the application's name, else its identifier.
QString applicationName(const RunningApplication &application)
{
    return application.localizedName.value_or(application.bundleIdentifier.value_or(QString()));
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
}

} // namespace

const QSet<QString> &AppleScriptBrowserInspector::supportedBrowsers()
{
    static const QSet<QString> names = {
        QStringLiteral("Safari"), QStringLiteral("Google Chrome"), QStringLiteral("Brave Browser"),
        QStringLiteral("Microsoft Edge"), QStringLiteral("Arc"), QStringLiteral("Chromium"), QStringLiteral("Opera"),
    };
    return names;
}

bool AppleScriptBrowserInspector::isBrowser(const RunningApplication &application)
{
    return supportedBrowsers().contains(applicationName(application));
}

QList<RunningApplication> AppleScriptBrowserInspector::runningBrowsers(const QList<RunningApplication> &running)
{
    QList<RunningApplication> browsers;
    QSet<QString> seen;
    for (const RunningApplication &application : running) {
        const QString name = applicationName(application);
        if (supportedBrowsers().contains(name) && !seen.contains(name)) {
            seen.insert(name);
            browsers.append(application);
        }
    }
    return browsers;
}

std::optional<QUrl> AppleScriptBrowserInspector::frontTabURL(const RunningApplication &browser)
{
    return frontTabURL(applicationName(browser));
}

QList<BrowserTab> AppleScriptBrowserInspector::allTabs(const RunningApplication &browser)
{
    return allTabs(applicationName(browser));
}

void AppleScriptBrowserInspector::closeTabs(const QList<BrowserTab> &tabs, const RunningApplication &browser)
{
    closeTabs(tabs, applicationName(browser));
}

AppleScriptBrowserInspector::AppleScriptBrowserInspector(QString runnerPath, std::chrono::milliseconds timeout)
    : m_runnerPath(std::move(runnerPath))
    , m_timeout(timeout)
{
}

QString AppleScriptBrowserInspector::frontTabScript(const QString &browser)
{
    // Safari calls the front tab "current tab"; the Chromium family calls it "active tab".
    const QString tab = browser == u"Safari" ? QStringLiteral("current tab") : QStringLiteral("active tab");
    return quotedApplication(browser)
        + QStringLiteral("\n"
                         "    if (count of windows) is 0 then return \"\"\n"
                         "    return URL of ")
        + tab + QStringLiteral(" of front window\nend tell");
}

QString AppleScriptBrowserInspector::allTabsScript(const QString &browser)
{
    return quotedApplication(browser)
        + QStringLiteral("\n"
                         "    set rows to {}\n"
                         "    repeat with w from 1 to count of windows\n"
                         "        repeat with t from 1 to count of tabs of window w\n"
                         "            try\n"
                         "                set tabURL to URL of tab t of window w\n"
                         "                if tabURL is not \"\" then\n"
                         "                    set end of rows to ((w as text) & \"\t\" & (t as text) & \"\t\" & tabURL)\n"
                         "                end if\n"
                         "            end try\n"
                         "        end repeat\n"
                         "    end repeat\n"
                         "    set AppleScript's text item delimiters to linefeed\n"
                         "    return rows as text\n"
                         "end tell");
}

QString AppleScriptBrowserInspector::closeTabsScript(const QList<BrowserTab> &tabs, const QString &browser)
{
    QString script = quotedApplication(browser);
    for (const BrowserTab &tab : tabs) {
        // One try block per tab, so a tab that is already gone does not stop the closes after it.
        script += QStringLiteral("\n    try\n        close tab ") + QString::number(tab.tabIndex)
            + QStringLiteral(" of window ") + QString::number(tab.windowIndex) + QStringLiteral("\n    end try");
    }
    script += QStringLiteral("\nend tell");
    return script;
}

std::optional<QString> AppleScriptBrowserInspector::runAppleScript(const QString &script) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setProgram(m_runnerPath);
    process.setArguments({QStringLiteral("-e"), script});

    const QDeadlineTimer deadline(m_timeout);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(remainingMs(deadline))) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(1000);
        }
        return std::nullopt;
    }

    // Both pipes are read while waiting; stderr is thrown away as it arrives.
    QByteArray output;
    for (;;) {
        const bool finished = process.waitForFinished(std::min(drainSliceMs, remainingMs(deadline)));
        output += process.readAllStandardOutput();
        process.readAllStandardError();
        if (finished || process.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired()) {
            process.kill();
            process.waitForFinished(1000);
            return std::nullopt;
        }
    }
    output += process.readAllStandardOutput();

    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    if (!output.isValidUtf8())
        return std::nullopt;
    return QString::fromUtf8(output);
}

std::optional<QUrl> AppleScriptBrowserInspector::frontTabURL(const QString &browser)
{
    const std::optional<QString> output = runAppleScript(frontTabScript(browser));
    if (!output)
        return std::nullopt;
    // An empty answer is a browser without windows.
    const QString text = output->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return parseURL(text);
}

QList<BrowserTab> AppleScriptBrowserInspector::allTabs(const QString &browser)
{
    const std::optional<QString> output = runAppleScript(allTabsScript(browser));
    if (!output)
        return {};

    QList<BrowserTab> tabs;
    const QString &text = *output;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isEditorLineBreak(text.at(i)))
            continue;
        const QStringList fields = text.sliced(start, i - start).split(u'\t');
        start = i + 1;
        if (fields.size() != 3)
            continue;
        const std::optional<qint64> window = parseDecimal(fields.at(0));
        const std::optional<qint64> tab = parseDecimal(fields.at(1));
        const std::optional<QUrl> url = parseURL(fields.at(2));
        if (!window || !tab || !url)
            continue;
        tabs.append(BrowserTab{browser, *window, *tab, *url});
    }
    return tabs;
}

void AppleScriptBrowserInspector::closeTabs(const QList<BrowserTab> &tabs, const QString &browser)
{
    QList<BrowserTab> chosen;
    for (const BrowserTab &tab : tabs) {
        if (tab.appName == browser)
            chosen.append(tab);
    }
    if (chosen.isEmpty())
        return;
    // From the back, so closing one tab does not renumber the tabs still to be closed.
    std::stable_sort(chosen.begin(), chosen.end(), [](const BrowserTab &a, const BrowserTab &b) {
        if (a.windowIndex != b.windowIndex)
            return a.windowIndex > b.windowIndex;
        return a.tabIndex > b.tabIndex;
    });
    runAppleScript(closeTabsScript(chosen, browser));
}

} // namespace studymoat
