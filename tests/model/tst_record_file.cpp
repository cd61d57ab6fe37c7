#include "file_contents.h"
#include "record_file.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

const QDateTime stamp(QDate(2026, 12, 18), QTime(9, 15, 0));

} // namespace

class RecordFileTest : public QObject
{
    Q_OBJECT

private slots:
    void writeCreatesTheFolderAndLeavesNothingElse()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("a/b/Studymoat"));
        RecordFile file(folder, QStringLiteral("config.json"));
        QCOMPARE(file.read(), std::nullopt);
        QVERIFY(file.write("{\"x\":1}", stamp).ok());
        QCOMPARE(readAll(file.path()), QByteArray("{\"x\":1}"));
        QVERIFY(file.write("{}", stamp).ok());
        QCOMPARE(file.read(), std::optional<QByteArray>("{}"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
    }

    // A deferred write replaces the content at once and is owed a sync; a durable one settles it.
    void deferredWritesWaitForASync()
    {
        QTemporaryDir root;
        RecordFile file(root.path(), QStringLiteral("progress.json"));
        QVERIFY(file.write("{\"a\":1}", stamp, RecordFile::Durability::deferred).ok());
        QCOMPARE(readAll(file.path()), QByteArray("{\"a\":1}"));
        QVERIFY(file.needsSync());
        file.sync();
        QVERIFY(!file.needsSync());
        QVERIFY(file.write("{\"a\":2}", stamp, RecordFile::Durability::deferred).ok());
        QVERIFY(file.write("{\"a\":3}", stamp).ok());
        QVERIFY(!file.needsSync());
        QCOMPARE(readAll(file.path()), QByteArray("{\"a\":3}"));
        // The record keeps the permissions it was given.
        QVERIFY(QFile::setPermissions(file.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(file.write("{}", stamp, RecordFile::Durability::deferred).ok());
        QCOMPARE(QFile::permissions(file.path()), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"progress.json"});
    }

    void writeThroughARegularFileFails()
    {
        QTemporaryDir root;
        writeAll(root.filePath(QStringLiteral("blocker")), "not a folder");
        RecordFile file(root.filePath(QStringLiteral("blocker/Studymoat")), QStringLiteral("progress.json"));
        const RecordFile::WriteResult result = file.write("{}", stamp);
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(QStringLiteral("Not a directory")), qPrintable(result.error));
        QCOMPARE(readAll(root.filePath(QStringLiteral("blocker"))), QByteArray("not a folder"));
    }

    void unreadableFileIsKeptAsideBeforeTheFirstReplacement()
    {
        QTemporaryDir root;
        const QString folder = root.path();
        writeAll(root.filePath(QStringLiteral("study-cards.json")), "[{broken");
        writeAll(root.filePath(QStringLiteral("study-cards.json.unreadable-20261218-091500")), "older");
        RecordFile file(folder, QStringLiteral("study-cards.json"));
        QCOMPARE(file.read(), std::optional<QByteArray>("[{broken"));
        file.markUnreadable();

        const RecordFile::WriteResult first = file.write("[]", stamp);
        QVERIFY(first.ok());
        QCOMPARE(first.keptAsideAs, QStringLiteral("study-cards.json.unreadable-20261218-091500-2"));
        QCOMPARE(readAll(root.filePath(first.keptAsideAs)), QByteArray("[{broken"));
        QCOMPARE(readAll(root.filePath(QStringLiteral("study-cards.json.unreadable-20261218-091500"))), QByteArray("older"));
        QCOMPARE(readAll(file.path()), QByteArray("[]"));

        const RecordFile::WriteResult second = file.write("[1]", stamp);
        QVERIFY(second.ok());
        QVERIFY(second.keptAsideAs.isEmpty());
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
    }

    void unreadableFileThatVanishedIsNoError()
    {
        QTemporaryDir root;
        RecordFile file(root.path(), QStringLiteral("progress.json"));
        file.markUnreadable();
        const RecordFile::WriteResult result = file.write("{}", stamp);
        QVERIFY(result.ok());
        QVERIFY(result.keptAsideAs.isEmpty());
    }

    // Start-up removes what an interrupted save of a record left, and nothing a person may have made.
    void leftoverTemporaries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        const QString hex = QStringLiteral("0123456789abcdef");
        QTest::newRow("own temporary") << "config.json.studymoat-save-" + hex + ".tmp" << true;
        QTest::newRow("own temporary of another record") << "progress.json.studymoat-save-ffffffffffffffff.tmp" << true;
        QTest::newRow("backup") << "study-cards.json.backup" << false;
        QTest::newRow("before") << "config.json.before" << false;
        QTest::newRow("six letters or digits") << "config.json.Ab12Cd" << false;
        QTest::newRow("kept aside") << "config.json.unreadable-20261218-091500" << false;
        QTest::newRow("record of another program") << "notes.json.studymoat-save-" + hex + ".tmp" << false;
        QTest::newRow("upper-case digits") << "config.json.studymoat-save-0123456789ABCDEF.tmp" << false;
        QTest::newRow("fifteen digits") << "config.json.studymoat-save-" + hex.chopped(1) + ".tmp" << false;
        QTest::newRow("without the ending") << "config.json.studymoat-save-" + hex << false;
        QTest::newRow("more after it") << "config.json.studymoat-save-" + hex + ".tmp.old" << false;
        QTest::newRow("hidden file") << ".config.json" << false;
    }

    void leftoverTemporaries()
    {
        QFETCH(QString, name);
        QFETCH(bool, removed);
        QTemporaryDir root;
        writeAll(root.filePath(QStringLiteral("config.json")), "{}");
        writeAll(root.filePath(name), "mine");
        RecordFile::removeLeftoverTemporaries(root.path(), {"config.json", "progress.json", "study-cards.json"});
        QCOMPARE(readAll(root.filePath(QStringLiteral("config.json"))), QByteArray("{}"));
        QCOMPARE(QFileInfo::exists(root.filePath(name)), !removed);
        if (!removed)
            QCOMPARE(readAll(root.filePath(name)), QByteArray("mine"));
    }

    // A save keeps the replaced file's permissions, and a record that is a symbolic link (into a
    // synced folder, say) is replaced where it points, so the link stays.
    void writeKeepsPermissionsAndLinks()
    {
        QTemporaryDir root;
        const QString elsewhere = root.filePath(QStringLiteral("synced/cards.json"));
        QDir().mkpath(root.filePath(QStringLiteral("synced")));
        writeAll(elsewhere, "[]");
        QVERIFY(QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QFile::link(elsewhere, root.filePath(QStringLiteral("study-cards.json"))));

        RecordFile file(root.path(), QStringLiteral("study-cards.json"));
        QVERIFY(file.write("[1]", stamp).ok());
        QVERIFY(QFileInfo(file.path()).isSymLink());
        QCOMPARE(readAll(elsewhere), QByteArray("[1]"));
        QCOMPARE(QFile::permissions(elsewhere), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"study-cards.json"});
        QCOMPARE(QDir(root.filePath(QStringLiteral("synced"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"cards.json"});
    }

    // An unreadable record that is a link keeps its link: what it points to is kept aside in its own
    // folder, and the link leads to the new file.
    void unreadableLinkedRecordKeepsItsLink_data()
    {
        QTest::addColumn<QString>("linkTarget"); // what data/study-cards.json points to; %1 is the root
        QTest::addColumn<QString>("secondLink"); // what links/cards.json points to, when it is there
        QTest::newRow("absolute link") << "%1/synced/cards.json" << "";
        QTest::newRow("relative link") << "../synced/cards.json" << "";
        QTest::newRow("link to a link") << "%1/links/cards.json" << "../synced/cards.json";
    }

    void unreadableLinkedRecordKeepsItsLink()
    {
        QFETCH(QString, linkTarget);
        QFETCH(QString, secondLink);
        QTemporaryDir root;
        const QString data = root.filePath(QStringLiteral("data"));
        const QString synced = root.filePath(QStringLiteral("synced"));
        QVERIFY(QDir().mkpath(data) && QDir().mkpath(synced) && QDir().mkpath(root.filePath(QStringLiteral("links"))));
        writeAll(synced + QStringLiteral("/cards.json"), "[{broken");
        if (!secondLink.isEmpty())
            QVERIFY(QFile::link(secondLink, root.filePath(QStringLiteral("links/cards.json"))));
        const QString record = data + QStringLiteral("/study-cards.json");
        QVERIFY(QFile::link(linkTarget.contains(u'%') ? linkTarget.arg(root.path()) : linkTarget, record));

        RecordFile file(data, QStringLiteral("study-cards.json"));
        QCOMPARE(file.read(), std::optional<QByteArray>("[{broken"));
        file.markUnreadable();
        const RecordFile::WriteResult result = file.write("[]", stamp);
        QVERIFY2(result.ok(), qPrintable(result.error));
        const QString aside = synced + QStringLiteral("/cards.json.unreadable-20261218-091500");
        QCOMPARE(result.keptAsideAs, aside);
        QCOMPARE(readAll(aside), QByteArray("[{broken"));
        QVERIFY(QFileInfo(record).isSymLink());
        QCOMPARE(QFileInfo(record).canonicalFilePath(), QFileInfo(synced + QStringLiteral("/cards.json")).canonicalFilePath());
        QCOMPARE(readAll(record), QByteArray("[]"));
        QCOMPARE(QDir(data).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"study-cards.json"});
    }

    // A link that leads to something other than a file is moved aside itself: what it points to is
    // left as it is.
    void unreadableLinkToAFolderLeavesTheFolder()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("somewhere"));
        QVERIFY(QDir().mkpath(folder));
        writeAll(folder + QStringLiteral("/notes.txt"), "mine");
        QVERIFY(QFile::link(folder, root.filePath(QStringLiteral("config.json"))));
        RecordFile file(root.path(), QStringLiteral("config.json"));
        file.markUnreadable();
        const RecordFile::WriteResult result = file.write("{}", stamp);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.keptAsideAs, QStringLiteral("config.json.unreadable-20261218-091500"));
        QVERIFY(QFileInfo(root.filePath(result.keptAsideAs)).isSymLink());
        QCOMPARE(readAll(folder + QStringLiteral("/notes.txt")), QByteArray("mine"));
        QVERIFY(!QFileInfo(file.path()).isSymLink());
        QCOMPARE(readAll(file.path()), QByteArray("{}"));
    }

    // A process killed at any moment of a save leaves the old content or the new one, never a mix,
    // whether the save waits for the disk or not.
    void killedWriterNeverLeavesAPartialFile_data()
    {
        QTest::addColumn<QStringList>("mode");
        QTest::newRow("durable") << QStringList();
        QTest::newRow("deferred") << QStringList{QStringLiteral("deferred")};
    }

    void killedWriterNeverLeavesAPartialFile()
    {
        QFETCH(QStringList, mode);
        QTemporaryDir root;
        const QByteArray contentA = QByteArray(256 * 1024, 'A') + '\n';
        const QByteArray contentB = QByteArray(96 * 1024, 'B') + '\n';
        const QString path = root.filePath(QStringLiteral("progress.json"));
        int sawA = 0;
        int sawB = 0;
        for (int run = 0; run < 60; ++run) {
            QProcess writer;
            writer.start(QStringLiteral(RECORD_FILE_WRITER), QStringList{root.path(), QStringLiteral("progress.json")} + mode);
            QVERIFY2(writer.waitForReadyRead(20000), "the writer never reported its first save");
            QThread::usleep(QRandomGenerator::global()->bounded(30000));
            writer.kill();
            QVERIFY(writer.waitForFinished(20000));
            const QByteArray content = readAll(path);
            QVERIFY2(content == contentA || content == contentB,
                     qPrintable(QStringLiteral("run %1: %2 bytes").arg(run).arg(content.size())));
            (content == contentA ? sawA : sawB)++;
        }
        qInfo("old/new content seen: %d A, %d B", sawA, sawB);
        RecordFile::removeLeftoverTemporaries(root.path(), {QStringLiteral("progress.json")});
        QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"progress.json"});
    }
};

QTEST_GUILESS_MAIN(RecordFileTest)
#include "tst_record_file.moc"
