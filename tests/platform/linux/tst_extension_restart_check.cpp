// Whether a browser that is not connected only needs a restart, told from real processes (a copy of
// the test child under the browser's program name plays the browser) and real files: the
// installed extension, and for Firefox the profile it holds locked and the extensions.json Firefox
// writes there.
#include "extension_restart_check.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace studymoat;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray extensionsList(bool active, bool userDisabled)
{
    return "{\"schemaVersion\":36,\"addons\":[{\"id\":\"other@example.org\",\"active\":true},{\"id\":\"tabs@studymoat.app\",\"active\":"
        + QByteArray(active ? "true" : "false") + ",\"userDisabled\":" + QByteArray(userDisabled ? "true" : "false") + "}]}";
}

} // namespace

class ExtensionRestartCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void tellsABrowserThatNeedsARestart_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("installedBeforeStart");
        // For Firefox: what its profile's extensions.json says, and whether this run wrote it.
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<bool>("listWrittenByThisRun");
        QTest::addColumn<bool>("restart");

        const QByteArray active = extensionsList(true, false);
        QTest::newRow("chromium started before installing") << "chromium" << false << QByteArray() << false << true;
        QTest::newRow("chromium started after installing") << "chromium" << true << QByteArray() << false << false;
        QTest::newRow("firefox started before installing") << "firefox-esr" << false << QByteArray() << false << true;
        QTest::newRow("firefox: the start that registered it") << "firefox-esr" << true << active << true << true;
        QTest::newRow("firefox: registered by an earlier start") << "firefox-esr" << true << active << false << false;
        QTest::newRow("firefox: turned off by the user") << "firefox-esr" << true << extensionsList(true, true) << true << false;
        QTest::newRow("firefox: not active") << "firefox-esr" << true << extensionsList(false, false) << true << false;
        QTest::newRow("firefox: not listed") << "firefox" << true << QByteArray("{\"addons\":[]}") << true << false;
        QTest::newRow("firefox: a list that is no JSON") << "firefox-esr" << true << QByteArray("{\"addons\":[") << true << false;
        QTest::newRow("another browser") << "brave" << false << QByteArray() << false << false;
    }

    void tellsABrowserThatNeedsARestart()
    {
        QFETCH(QString, program);
        QFETCH(bool, installedBeforeStart);
        QFETCH(QByteArray, list);
        QFETCH(bool, listWrittenByThisRun);

        QTemporaryDir root;
        const QString browser = root.filePath(QStringLiteral("lib/") + program);
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("lib"))));
        QVERIFY(QFile::copy(QStringLiteral(LINUX_TEST_CHILD), browser));
        const QString profile = root.filePath(QStringLiteral("profile"));
        QVERIFY(QDir().mkpath(profile));
        const QString extension = root.filePath(QStringLiteral("extensions/tabs@studymoat.app"));
        QVERIFY(QDir().mkpath(extension));
        const auto install = [&] { return writeFile(extension + QStringLiteral("/manifest.json"), "{}"); };
        const QString listPath = profile + QStringLiteral("/extensions.json");

        // What happened before the browser started. The start time counts in clock ticks (10 ms):
        // the browser starts well after what came before it.
        if (installedBeforeStart)
            QVERIFY(install());
        if (!list.isEmpty() && !listWrittenByThisRun)
            QVERIFY(writeFile(listPath, list));
        QTest::qWait(50);

        // Firefox holds its profile's lock file open while it runs.
        QProcess process;
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec 9>\"$1/.parentlock\"; exec \"$2\""),
                                                  QStringLiteral("sh"), profile, browser});
        QVERIFY(process.waitForStarted());
        QVERIFY(process.waitForReadyRead(5000)); // "ready": it runs the browser's program now
        const auto cleanup = qScopeGuard([&] {
            process.kill();
            process.waitForFinished(5000);
        });
        QTest::qWait(50);
        if (!installedBeforeStart)
            QVERIFY(install());
        if (!list.isEmpty() && listWrittenByThisRun)
            QVERIFY(writeFile(listPath, list));

        RunningApplication application;
        application.processIdentifier = qint32(process.processId());
        application.localizedName = program;
        application.bundlePath = QFileInfo(browser).canonicalFilePath();
        ExtensionRestartCheck check({extension, extension});
        QTEST(check.needsRestart(application), "restart");
        // The same again from what was kept of the first look.
        QTEST(check.needsRestart(application), "restart");
    }

    void nothingIsInstalled()
    {
        ExtensionRestartCheck check({QString(), QStringLiteral("/nonexistent/tabs@studymoat.app")});
        RunningApplication application;
        application.processIdentifier = qint32(QCoreApplication::applicationPid());
        for (const QString &path : {QStringLiteral("/usr/lib/chromium/chromium"), QStringLiteral("/usr/lib/firefox-esr/firefox-esr")}) {
            application.bundlePath = path;
            QVERIFY(!check.needsRestart(application));
        }
    }
};

QTEST_GUILESS_MAIN(ExtensionRestartCheckTest)
#include "tst_extension_restart_check.moc"
