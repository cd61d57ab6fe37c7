// Desktop entries: parsing, Exec lines and the index that names processes, over the fixture folders
// (XDG_DATA_HOME and XDG_DATA_DIRS point at tests/platform/linux/fixtures).
#include "desktop_entries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace studymoat::linuxdesktop;

class TestDesktopEntries : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_bin; // programs the fixture entries launch, found on the search path below
    QString m_searchPath;

    void makeProgram(const QString &name)
    {
        QFile file(m_bin.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_bin.isValid());
        for (const char *name : {"studymoat-fixture-app", "studymoat quoted app", "studymoat-env-app", "studymoat-vendor-tool"})
            makeProgram(QString::fromLatin1(name));
        m_searchPath = m_bin.path() + QStringLiteral(":/usr/bin:/bin");
    }

    void splitsExecLines_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("plain") << "foo --bar baz" << QStringList{"foo", "--bar", "baz"};
        QTest::newRow("field codes alone vanish") << "foo %U --x %f" << QStringList{"foo", "--x"};
        QTest::newRow("embedded field code") << "foo --file=%f" << QStringList{"foo", "--file="};
        QTest::newRow("percent sign") << "foo 100%%" << QStringList{"foo", "100%"};
        QTest::newRow("quoted program with spaces") << "\"/opt/My App/app\" \"%u\"" << QStringList{"/opt/My App/app"};
        QTest::newRow("escapes inside quotes") << "\"a \\\"b\\\" \\`c\\` \\$d \\\\e\"" << QStringList{"a \"b\" `c` $d \\e"};
        QTest::newRow("extra blanks") << "  foo \t bar  " << QStringList{"foo", "bar"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void splitsExecLines()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, arguments);
        const std::optional<QStringList> split = splitExec(exec);
        QVERIFY(split);
        QCOMPARE(*split, arguments);
    }

    void rejectsMalformedExecLines()
    {
        QVERIFY(!splitExec(QStringLiteral("\"/opt/app --flag")));
        QVERIFY(!splitExec(QStringLiteral("foo \\")));
    }

    void findsWhatALauncherRuns_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("flatpakId");
        QTest::addColumn<QString>("flatpakCommand");
        QTest::addColumn<int>("argumentCount");
        QTest::newRow("plain") << "telegram-desktop -- %u" << "telegram-desktop" << "" << "" << "" << 1;
        QTest::newRow("env") << "env GDK_BACKEND=x11 -u X LANG=C /opt/app/run --x %F" << "/opt/app/run" << "" << "" << "" << 1;
        QTest::newRow("flatpak run")
            << "/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=telegram-desktop --file-forwarding org.telegram.desktop -- @@u %u @@"
            << "/usr/bin/flatpak" << "" << "org.telegram.desktop" << "telegram-desktop" << 1;
        QTest::newRow("sh -c exec") << "sh -c \"exec studymoat-shell-app --profile 'a b'\"" << "studymoat-shell-app" << "" << "" << "" << 2;
        QTest::newRow("interpreter with script") << "python3 -u /opt/tool/tool.py %F" << "python3" << "/opt/tool/tool.py" << "" << "" << 1;
        QTest::newRow("interpreter with module") << "python3 -m tool" << "python3" << "" << "" << "" << 2;
    }
    void findsWhatALauncherRuns()
    {
        QFETCH(QString, exec);
        const std::optional<QStringList> arguments = splitExec(exec);
        QVERIFY(arguments);
        const LaunchTarget target = launchTarget(*arguments);
        QTEST(target.program, "program");
        QTEST(target.script, "script");
        QTEST(target.flatpakId, "flatpakId");
        QTEST(target.flatpakCommand, "flatpakCommand");
        QTEST(target.argumentCount, "argumentCount");
    }

    void readsOnlyTheDesktopEntryGroup()
    {
        const QByteArray text = "# comment\n"
                                "[Desktop Entry]\r\n"
                                "Type = Application\n"
                                "Name=Main\\sName\n"
                                "Name[ru]=Главное\n"
                                "NoDisplay=true\n"
                                "Exec=\"/opt/back\\\\\\\\slash/app\"\n"
                                "[Desktop Action other]\n"
                                "Name=Action Name\n"
                                "Exec=other\n";
        const std::optional<DesktopEntry> entry = parseDesktopEntry(text);
        QVERIFY(entry);
        QCOMPARE(entry->name, QStringLiteral("Main Name"));
        QVERIFY(entry->isApplication);
        QVERIFY(entry->noDisplay);
        QVERIFY(!entry->hidden);
        QCOMPARE(splitExec(entry->exec).value_or(QStringList()), QStringList{QStringLiteral("/opt/back\\slash/app")});
        QVERIFY(!parseDesktopEntry("[Other Group]\nName=x\n"));
    }

    void defaultFoldersFollowTheDataDirectories()
    {
        const QString fixtures = QStringLiteral(FIXTURES_DIR);
        const QStringList folders = DesktopEntryIndex::defaultFolders();
        QVERIFY(folders.size() >= 3);
        QCOMPARE(folders.at(0), fixtures + QStringLiteral("/home/applications"));
        QCOMPARE(folders.at(1), fixtures + QStringLiteral("/share/applications"));
        QCOMPARE(folders.at(2), fixtures + QStringLiteral("/exports/applications"));
        QVERIFY(folders.contains(QDir::homePath() + QStringLiteral("/.local/share/flatpak/exports/share/applications")));
        QVERIFY(folders.contains(QStringLiteral("/var/lib/flatpak/exports/share/applications")));
        QVERIFY(folders.contains(QStringLiteral("/var/lib/snapd/desktop/applications")));
    }

    void indexesTheFixtureEntries()
    {
        DesktopEntryIndex index(DesktopEntryIndex::defaultFolders(), m_searchPath);
        QVERIFY(index.refreshIfChanged());
        QVERIFY(!index.refreshIfChanged());

        // The user's folder shadows the system's, a hidden entry hides its id everywhere, links are no apps.
        const DesktopEntry *app = index.entryById(u"org.studymoat.FixtureApp");
        QVERIFY(app);
        QCOMPARE(app->name, QStringLiteral("Fixture App"));
        QVERIFY(app->filePath.endsWith(u"/home/applications/org.studymoat.FixtureApp.desktop"));
        QVERIFY(!index.entryById(u"hidden-tool"));
        QVERIFY(!index.entryByProgramName(u"studymoat-hidden-tool"));
        QVERIFY(!index.entryById(u"not-an-app"));
        QVERIFY(index.entryById(u"vendor-tool")); // vendor/tool.desktop

        const auto idOf = [](const DesktopEntry *entry) { return entry ? entry->id : QStringLiteral("(none)"); };
        // Found on the search path, as written and canonical.
        QCOMPARE(idOf(index.entryByExecutable(m_bin.filePath(QStringLiteral("studymoat-fixture-app")))), QStringLiteral("org.studymoat.FixtureApp"));
        QCOMPARE(idOf(index.entryByExecutable(m_bin.filePath(QStringLiteral("studymoat quoted app")))), QStringLiteral("quoted"));
        QCOMPARE(idOf(index.entryByExecutable(m_bin.filePath(QStringLiteral("studymoat-env-app")))), QStringLiteral("env-wrapped"));
        QCOMPARE(idOf(index.entryByProgramName(u"studymoat-shell-app")), QStringLiteral("shell-wrapped"));
        QCOMPARE(idOf(index.entryByExecutable(QStringLiteral("/opt/studymoat-fixtures/script-app.py"))), QStringLiteral("script-app"));
        QVERIFY(!index.entryByProgramName(u"python3")); // an interpreter names no application
        QVERIFY(!index.entryByProgramName(u"sh"));
        // A visible launcher wins over a hidden URL handler of the same program, whatever the order.
        QCOMPARE(idOf(index.entryByProgramName(u"studymoat-vendor-tool")), QStringLiteral("vendor-tool"));
        QCOMPARE(idOf(index.entryByExecutable(m_bin.filePath(QStringLiteral("studymoat-vendor-tool")))), QStringLiteral("vendor-tool"));
        // Window classes ignore case; Flatpak ids and commands map to their export.
        QCOMPARE(idOf(index.entryByWindowClass(u"fixtureapp")), QStringLiteral("org.studymoat.FixtureApp"));
        QCOMPARE(idOf(index.entryByFlatpakId(u"org.example.Tool")), QStringLiteral("org.example.Tool"));
        QCOMPARE(idOf(index.entryByProgramName(u"example-tool")), QStringLiteral("org.example.Tool"));
        QVERIFY(!index.entryByProgramName(u"flatpak"));
        QCOMPARE(idOf(index.entryByIdName(u"fixtureapp")), QStringLiteral("org.studymoat.FixtureApp"));
        QCOMPARE(idOf(index.entryByFile(QStringLiteral("/elsewhere/launched-by-file.desktop"))), QStringLiteral("launched-by-file"));
    }

    void privateFoldersAreTheApplicationsOwn()
    {
        DesktopEntryIndex index({}, QStringLiteral("/usr/bin:/home/student/bin"));
        QVERIFY(index.isSharedFolder(QStringLiteral("/usr/bin")));
        QVERIFY(index.isSharedFolder(QStringLiteral("/home/student/bin")));
        QVERIFY(index.isSharedFolder(QStringLiteral("/usr/lib/x86_64-linux-gnu")));
        QVERIFY(index.isSharedFolder(QStringLiteral("/opt")));
        QVERIFY(!index.isSharedFolder(QStringLiteral("/opt/google/chrome")));
        QVERIFY(!index.isSharedFolder(QStringLiteral("/usr/lib/chromium")));
    }

    void rebuildsWhenAFolderChanges()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        const QString folder = data.filePath(QStringLiteral("applications"));
        DesktopEntryIndex index({folder}, m_searchPath);
        QVERIFY(index.refreshIfChanged());
        QVERIFY(index.entries().isEmpty());

        // The folder appears, then gains an entry in a new subfolder, then loses it.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(index.refreshIfChanged());
        QVERIFY(!index.refreshIfChanged());
        QThread::msleep(20); // directory times move with the kernel's coarse clock
        QVERIFY(QDir(folder).mkdir(QStringLiteral("sub")));
        QVERIFY(index.refreshIfChanged());
        QThread::msleep(20);
        QFile file(folder + QStringLiteral("/sub/new.desktop"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=New\nExec=studymoat-new-app\n");
        file.close();
        QVERIFY(index.refreshIfChanged());
        QVERIFY(index.entryById(u"sub-new"));
        QCOMPARE(index.entryByProgramName(u"studymoat-new-app")->name, QStringLiteral("New"));
        QThread::msleep(20);
        QVERIFY(file.remove());
        QVERIFY(index.refreshIfChanged());
        QVERIFY(!index.entryById(u"sub-new"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntries)
#include "tst_desktop_entries.moc"
