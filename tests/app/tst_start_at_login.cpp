// The start-at-login switch against real files, checked with the desktop's own validator.
#include "start_at_login.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace studymoat;

// Turns the start-at-login switch on and off in temporary folders and compares three things that
// must agree: the desktop entry on disk, the state the object reports and its change signals. The
// entry is also given to desktop-file-validate, which must be installed. A folder that cannot be
// made and a missing folder cover the cases where the switch has to stay off.
class StartAtLoginTest : public QObject
{
    Q_OBJECT

private slots:
    void entryIsWrittenAndRemoved_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("installed") << "/usr/bin/studymoat";
        // Spaces, quotes, the percent sign, the dollar and the backslash have meanings of their
        // own in an entry's Exec line, so the path must be quoted and escaped to pass the
        // validator.
        QTest::newRow("a build folder with spaces and signs") << R"(/home/a b/it's "50%" $HOME\build/studymoat)";
    }

    void entryIsWrittenAndRemoved()
    {
        QFETCH(QString, program);
        QTemporaryDir home;
        // Neither "config" nor "autostart" exists yet, so switching on has to make both.
        const QString folder = home.filePath(QStringLiteral("config/autostart"));
        StartAtLogin login(folder, program);
        QVERIFY(login.isAvailable());
        QVERIFY(!login.isEnabled());
        QSignalSpy changed(&login, &StartAtLogin::enabledChanged);

        login.setEnabled(true);
        QVERIFY(login.isEnabled());
        QCOMPARE(changed.size(), 1);
        QVERIFY(login.errorText().isEmpty());
        QCOMPARE(login.entryPath(), folder + QStringLiteral("/studymoat.desktop"));
        QFile entry(login.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        QVERIFY(text.contains(" --background\n"));
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {login.entryPath()});
        QVERIFY(validate.waitForFinished(30000));
        QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());

        // The switch follows the file, so a second object sees the same state.
        QVERIFY(StartAtLogin(folder, program).isEnabled());
        // Switching on what is already on is no change, so the count stays at 1.
        login.setEnabled(true);
        QCOMPARE(changed.size(), 1);

        login.setEnabled(false);
        QVERIFY(!login.isEnabled());
        QVERIFY(!QFile::exists(login.entryPath()));
        QCOMPARE(changed.size(), 2);
    }

    void failureIsReportedAndTheSwitchStaysOff()
    {
        // A folder below a regular file can never be made, not even by root.
        QTemporaryDir home;
        QFile blocker(home.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        StartAtLogin login(blocker.fileName() + QStringLiteral("/autostart"), QStringLiteral("/usr/bin/studymoat"));
        QSignalSpy error(&login, &StartAtLogin::errorTextChanged);
        login.setEnabled(true);
        QVERIFY(!login.isEnabled());
        QCOMPARE(error.size(), 1);
        const QString english = login.errorText();
        QVERIFY2(english.startsWith(QStringLiteral("Could not write ") + login.entryPath() + QStringLiteral(": ")), qPrintable(english));
        // The reason is the system's own; the sentence around it follows the language.
        login.setLanguage(AppLanguage::russian);
        // Everything after the opening words, which is the path, the colon and the system's
        // reason, must be the same in both languages.
        QCOMPARE(login.errorText(), QStringLiteral("Не удалось записать ") + english.mid(QStringLiteral("Could not write ").size()));
        // The new language changes the text, so the signal comes again: once for the failure, once
        // for the translation.
        QCOMPARE(error.size(), 2);
    }

    void withoutAFolderThereIsNoSwitch()
    {
        StartAtLogin login(QString(), QStringLiteral("/usr/bin/studymoat"));
        QVERIFY(!login.isAvailable());
        login.setEnabled(true);
        QVERIFY(!login.isEnabled());
    }
};

QTEST_GUILESS_MAIN(StartAtLoginTest)
#include "tst_start_at_login.moc"
