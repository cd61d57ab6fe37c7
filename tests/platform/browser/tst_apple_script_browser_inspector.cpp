#include "apple_script_browser_inspector.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

using namespace studymoat;
using namespace std::chrono_literals;

namespace {

// A stand-in for the script runner: a shell script that records the arguments it was given (NUL
// separated) and one line per call, then runs the body the test chose. "$dir/out" holds the bytes
// the test gave as output.
class FakeRunner
{
public:
    explicit FakeRunner(const QByteArray &body, const QByteArray &output = {})
    {
        QVERIFY(m_dir.isValid());
        QFile out(filePath(QStringLiteral("out")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(output), output.size());
        out.close();
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n"
                   "dir=$(dirname \"$0\")\n"
                   "printf '%s\\0' \"$@\" > \"$dir/args\"\n"
                   "echo call >> \"$dir/calls\"\n"
                   + body + '\n');
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Prints the given output exactly and exits with this status.
    static QByteArray printing(int status = 0) { return "cat \"$dir/out\"\nexit " + QByteArray::number(status); }

    QString path() const { return filePath(QStringLiteral("runner")); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    QStringList lastArguments() const
    {
        QFile file(filePath(QStringLiteral("args")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList args = QString::fromUtf8(file.readAll()).split(QChar(0));
        args.removeLast(); // after the last NUL
        return args;
    }

    int calls() const
    {
        QFile file(filePath(QStringLiteral("calls")));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return static_cast<int>(file.readAll().count('\n'));
    }

private:
    QTemporaryDir m_dir;
};

QString lines(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list.join(u'\n');
}

BrowserTab tab(const char *app, qint64 window, qint64 index, const char *url = "https://example.com/")
{
    return BrowserTab{QString::fromUtf8(app), window, index, QUrl(QString::fromUtf8(url))};
}

} // namespace

Q_DECLARE_METATYPE(QList<BrowserTab>)

class TestAppleScriptBrowserInspector : public QObject
{
    Q_OBJECT

private slots:
    void scriptsAreSentExactly_data();
    void scriptsAreSentExactly();
    void closeTabsOrdersFromTheBackAndKeepsOneBrowser();
    void closeTabsWithNothingLeftStartsNothing_data();
    void closeTabsWithNothingLeftStartsNothing();
    void allTabsParsesRows_data();
    void allTabsParsesRows();
    void frontTabURL_data();
    void frontTabURL();
    void tabIdentity();
    void failuresGiveNothing_data();
    void failuresGiveNothing();
    void outputIsUntrimmedAndStderrIgnored();
    void defaultRunnerMissingGivesNothing();
    void floodedPipesDoNotHang();
    void hungRunnerIsKilledAfterTimeout();
};

void TestAppleScriptBrowserInspector::scriptsAreSentExactly_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("browser");
    QTest::addColumn<QString>("expected");

    QTest::newRow("front tab of Safari") << "front" << "Safari"
                                         << lines({"tell application \"Safari\"",
                                                   "    if (count of windows) is 0 then return \"\"",
                                                   "    return URL of current tab of front window", "end tell"});
    const char *generic[] = {"    if (count of windows) is 0 then return \"\"",
                             "    return URL of active tab of front window", "end tell"};
    QTest::newRow("front tab of safari in lower case")
        << "front" << "safari" << lines({"tell application \"safari\"", generic[0], generic[1], generic[2]});
    QTest::newRow("front tab of Google Chrome")
        << "front" << "Google Chrome"
        << lines({"tell application \"Google Chrome\"", generic[0], generic[1], generic[2]});
    QTest::newRow("all tabs of Arc")
        << "all" << "Arc"
        << lines({"tell application \"Arc\"",
                  "    set rows to {}",
                  "    repeat with w from 1 to count of windows",
                  "        repeat with t from 1 to count of tabs of window w",
                  "            try",
                  "                set tabURL to URL of tab t of window w",
                  "                if tabURL is not \"\" then",
                  "                    set end of rows to ((w as text) & \"\t\" & (t as text) & \"\t\" & tabURL)",
                  "                end if",
                  "            end try",
                  "        end repeat",
                  "    end repeat",
                  "    set AppleScript's text item delimiters to linefeed",
                  "    return rows as text",
                  "end tell"});
}

void TestAppleScriptBrowserInspector::scriptsAreSentExactly()
{
    QFETCH(QString, operation);
    QFETCH(QString, browser);
    QFETCH(QString, expected);

    const QString script = operation == u"front" ? AppleScriptBrowserInspector::frontTabScript(browser)
                                                 : AppleScriptBrowserInspector::allTabsScript(browser);
    QCOMPARE(script, expected);

    // The same text reaches the runner as the second of exactly two arguments.
    FakeRunner runner("exit 0");
    AppleScriptBrowserInspector inspector(runner.path());
    if (operation == u"front")
        inspector.frontTabURL(browser);
    else
        inspector.allTabs(browser);
    QCOMPARE(runner.calls(), 1);
    QCOMPARE(runner.lastArguments(), (QStringList{QStringLiteral("-e"), expected}));
}

void TestAppleScriptBrowserInspector::closeTabsOrdersFromTheBackAndKeepsOneBrowser()
{
    const QString expected = lines({"tell application \"Google Chrome\"",
                                    "    try", "        close tab 1 of window 2", "    end try",
                                    "    try", "        close tab 5 of window 1", "    end try",
                                    "    try", "        close tab 2 of window 1", "    end try",
                                    "end tell"});
    const QList<BrowserTab> ordered = {tab("Google Chrome", 2, 1), tab("Google Chrome", 1, 5), tab("Google Chrome", 1, 2)};
    QCOMPARE(AppleScriptBrowserInspector::closeTabsScript(ordered, QStringLiteral("Google Chrome")), expected);

    // Its output and status are of no interest: a failing runner changes nothing.
    FakeRunner runner("echo whatever; exit 3");
    AppleScriptBrowserInspector inspector(runner.path());
    inspector.closeTabs({tab("Google Chrome", 1, 2), tab("Safari", 3, 9), tab("Google Chrome", 2, 1),
                         tab("google chrome", 4, 4), tab("Google Chrome", 1, 5)},
                        QStringLiteral("Google Chrome"));
    QCOMPARE(runner.calls(), 1);
    QCOMPARE(runner.lastArguments(), (QStringList{QStringLiteral("-e"), expected}));
}

void TestAppleScriptBrowserInspector::closeTabsWithNothingLeftStartsNothing_data()
{
    QTest::addColumn<QList<BrowserTab>>("tabs");
    QTest::newRow("no tabs") << QList<BrowserTab>{};
    QTest::newRow("only other browsers") << QList<BrowserTab>{tab("Safari", 1, 1), tab("arc", 1, 2), tab("Arc ", 2, 1)};
}

void TestAppleScriptBrowserInspector::closeTabsWithNothingLeftStartsNothing()
{
    QFETCH(QList<BrowserTab>, tabs);
    FakeRunner runner("exit 0");
    AppleScriptBrowserInspector inspector(runner.path());
    inspector.closeTabs(tabs, QStringLiteral("Arc"));
    QCOMPARE(runner.calls(), 0);
}

void TestAppleScriptBrowserInspector::allTabsParsesRows_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QList<BrowserTab>>("expected");

    QTest::newRow("no window") << QByteArray("") << QList<BrowserTab>{};
    QTest::newRow("only a line feed") << QByteArray("\n") << QList<BrowserTab>{};
    QTest::newRow("rows in the order given, empty piece after the last line feed")
        << QByteArray("2\t1\thttps://b.example/x?y=1\n1\t3\thttps://a.example/\n1\t1\tabout:blank\n")
        << QList<BrowserTab>{tab("Opera", 2, 1, "https://b.example/x?y=1"), tab("Opera", 1, 3, "https://a.example/"),
                             tab("Opera", 1, 1, "about:blank")};
    QTest::newRow("bad rows are skipped, good ones kept")
        << QByteArray("1\thttps://two.example/\n"              // two fields
                      "1\t2\thttps://four.example/\textra\n"   // four fields
                      "one\t2\thttps://window.example/\n"      // window not a number
                      "1\t2x\thttps://tab.example/\n"          // tab not a number
                      " 1\t2\thttps://space.example/\n"        // white space is not a digit
                      "1\t\thttps://empty.example/\n"          // empty number
                      "1\t2\tnot a url\n"                      // third field is not a URL
                      "1\t2\t\n"                               // empty third field
                      "1\t2\thttps://bad.example/%zz\n"        // broken percent escape
                      "99999999999999999999\t1\thttps://big.example/\n" // beyond 64 bits
                      "3\t4\thttps://good.example/page\n"
                      "\n"
                      "5\t6\thttps://last.example/")
        << QList<BrowserTab>{tab("Opera", 3, 4, "https://good.example/page"), tab("Opera", 5, 6, "https://last.example/")};
    QTest::newRow("every line break separates rows")
        << QByteArray("1\t1\thttps://a.example/\r\n1\t2\thttps://b.example/\r1\t3\thttps://c.example/\xE2\x80\xA8"
                      "1\t4\thttps://d.example/")
        << QList<BrowserTab>{tab("Opera", 1, 1, "https://a.example/"), tab("Opera", 1, 2, "https://b.example/"),
                             tab("Opera", 1, 3, "https://c.example/"), tab("Opera", 1, 4, "https://d.example/")};
}

void TestAppleScriptBrowserInspector::allTabsParsesRows()
{
    QFETCH(QByteArray, output);
    QFETCH(QList<BrowserTab>, expected);
    FakeRunner runner(FakeRunner::printing(), output);
    AppleScriptBrowserInspector inspector(runner.path());
    QCOMPARE(inspector.allTabs(QStringLiteral("Opera")), expected);
    QCOMPARE(runner.calls(), 1);
}

void TestAppleScriptBrowserInspector::frontTabURL_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("expected"); // empty: absent

    QTest::newRow("address with line feed") << QByteArray("https://docs.example/guide?a=1#s\n")
                                            << "https://docs.example/guide?a=1#s";
    QTest::newRow("white space around") << QByteArray(" \t https://a.example/ \r\n\n") << "https://a.example/";
    QTest::newRow("no window") << QByteArray("\n") << QString();
    QTest::newRow("nothing at all") << QByteArray("") << QString();
    QTest::newRow("not a URL") << QByteArray("missing value here\n") << QString();
}

void TestAppleScriptBrowserInspector::frontTabURL()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, expected);
    FakeRunner runner(FakeRunner::printing(), output);
    AppleScriptBrowserInspector inspector(runner.path());
    const std::optional<QUrl> url = inspector.frontTabURL(QStringLiteral("Brave Browser"));
    if (expected.isEmpty()) {
        QVERIFY(!url);
    } else {
        QVERIFY(url);
        QCOMPARE(url->toString(QUrl::FullyEncoded), expected);
    }
}

void TestAppleScriptBrowserInspector::tabIdentity()
{
    FakeRunner runner(FakeRunner::printing(), "2\t3\thttps://www.example.com/a/b?q=1#top\n");
    AppleScriptBrowserInspector inspector(runner.path());
    const QList<BrowserTab> tabs = inspector.allTabs(QStringLiteral("Arc"));
    QCOMPARE(tabs.size(), 1);
    QCOMPARE(tabs.first().id(), QStringLiteral("Arc-2-3-https://www.example.com/a/b?q=1#top"));
}

void TestAppleScriptBrowserInspector::failuresGiveNothing_data()
{
    QTest::addColumn<QByteArray>("body"); // empty: no runner at that path at all
    QTest::addColumn<bool>("executable");

    const QByteArray row = "printf '1\\t1\\thttps://a.example/\\n'\n";
    QTest::newRow("runner missing") << QByteArray() << true;
    QTest::newRow("runner not executable") << row << false;
    QTest::newRow("non-zero exit") << row + "exit 1" << true;
    QTest::newRow("killed by a signal") << row + "kill -KILL $$" << true;
    QTest::newRow("invalid UTF-8") << QByteArray("printf '1\\t1\\thttps://a.example/\\377\\n'") << true;
    QTest::newRow("truncated UTF-8 sequence") << QByteArray("printf 'https://a.example/\\342\\202'") << true;
}

void TestAppleScriptBrowserInspector::failuresGiveNothing()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, executable);

    FakeRunner runner(body);
    QString path = runner.path();
    if (body.isEmpty())
        path = runner.filePath(QStringLiteral("no-such-runner"));
    if (!executable)
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));

    AppleScriptBrowserInspector inspector(path);
    QVERIFY(!inspector.runAppleScript(QStringLiteral("return 1")));
    QVERIFY(!inspector.frontTabURL(QStringLiteral("Safari")));
    QVERIFY(inspector.allTabs(QStringLiteral("Chromium")).isEmpty());
    inspector.closeTabs({tab("Chromium", 1, 1)}, QStringLiteral("Chromium"));
    if (executable && !body.isEmpty())
        QCOMPARE(runner.calls(), 4);
}

void TestAppleScriptBrowserInspector::outputIsUntrimmedAndStderrIgnored()
{
    FakeRunner runner("printf 'noise on stderr\\n' >&2\nprintf '  text with spaces \\n\\n'");
    AppleScriptBrowserInspector inspector(runner.path());
    QCOMPARE(inspector.runAppleScript(QStringLiteral("return 1")), QStringLiteral("  text with spaces \n\n"));
}

void TestAppleScriptBrowserInspector::defaultRunnerMissingGivesNothing()
{
    AppleScriptBrowserInspector inspector;
    QCOMPARE(inspector.runnerPath(), QStringLiteral("/usr/bin/osascript"));
    if (QFile::exists(inspector.runnerPath()))
        QSKIP("this machine has the script runner");
    QVERIFY(!inspector.frontTabURL(QStringLiteral("Safari")));
    QVERIFY(inspector.allTabs(QStringLiteral("Safari")).isEmpty());
    inspector.closeTabs({tab("Safari", 1, 1)}, QStringLiteral("Safari"));
}

void TestAppleScriptBrowserInspector::floodedPipesDoNotHang()
{
    // Far more than a pipe holds on either channel: a parent that reads only one of them, or reads
    // stdout only after the child exits, would leave the child blocked on a full pipe.
    FakeRunner runner("head -c 8000000 /dev/zero >&2\n"
                      "seq 1 50000 | sed 's|.*|1\\t&\\thttps://a.example/&|'\n"
                      "head -c 8000000 /dev/zero >&2");
    AppleScriptBrowserInspector inspector(runner.path());
    const QList<BrowserTab> tabs = inspector.allTabs(QStringLiteral("Chromium"));
    QCOMPARE(tabs.size(), 50000);
    QCOMPARE(tabs.last(), tab("Chromium", 1, 50000, "https://a.example/50000"));
}

void TestAppleScriptBrowserInspector::hungRunnerIsKilledAfterTimeout()
{
    FakeRunner hung("echo $$ > \"$dir/pid\"\nprintf '1\\t1\\thttps://a.example/\\n'\nexec sleep 60");
    AppleScriptBrowserInspector inspector(hung.path(), 300ms);
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(inspector.allTabs(QStringLiteral("Safari")).isEmpty());
    QVERIFY2(elapsed.elapsed() < 30000, "the run was not cut short");

    QFile pidFile(hung.filePath(QStringLiteral("pid")));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    bool ok = false;
    const pid_t pid = static_cast<pid_t>(pidFile.readAll().trimmed().toInt(&ok));
    QVERIFY(ok && pid > 0);
    // Killed and reaped: the pid no longer names a process (not even a zombie of ours).
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(errno, ESRCH);
}

QTEST_GUILESS_MAIN(TestAppleScriptBrowserInspector)
#include "tst_apple_script_browser_inspector.moc"
