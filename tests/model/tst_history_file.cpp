#include "file_contents.h"
#include "history_file.h"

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

const QDateTime start(QDate(2026, 3, 14), QTime(6, 30, 0), Qt::UTC);
const QUuid session = QUuid::fromString(QStringLiteral("{6f1c2a54-6a44-4d3e-9c36-0f1a2b3c4d5e}"));

HistoryEntry entry(int n, std::optional<QUuid> in = std::nullopt)
{
    return {start.addSecs(n), in, QStringLiteral("Event %1").arg(n)};
}

// Every entry of the file, newest first, read in pages of `pageSize`.
QList<HistoryEntry> readEverything(const HistoryFile &file, qsizetype pageSize)
{
    QList<HistoryEntry> all;
    qint64 end = file.sizeOnDisk();
    while (end > 0) {
        const HistoryFile::Page page = file.readBefore(end, pageSize);
        if (!page.error.isEmpty() || page.nextEnd >= end)
            break;
        all.append(page.entries);
        end = page.nextEnd;
    }
    return all;
}

} // namespace

class HistoryFileTest : public QObject
{
    Q_OBJECT

private slots:
    void linesRoundTrip_data()
    {
        QTest::addColumn<HistoryEntry>("entry");
        QTest::newRow("outside a session") << HistoryEntry{start, std::nullopt, QStringLiteral("Locked manually.")};
        QTest::newRow("in a session") << HistoryEntry{start, session, QStringLiteral("+1 XP. Focused for one minute.")};
        QTest::newRow("tabs, breaks, backslashes")
            << HistoryEntry{start, session, QStringLiteral("Could not save: a\tb\nc\r\\d \\t")};
        QTest::newRow("non-Latin text") << HistoryEntry{start, std::nullopt, QStringLiteral(u"Закрыл «Игра» 🎮")};
        QTest::newRow("empty text") << HistoryEntry{start, std::nullopt, QString()};
    }

    void linesRoundTrip()
    {
        QFETCH(HistoryEntry, entry);
        const QByteArray line = HistoryFile::encode(entry);
        QVERIFY(!line.contains('\n'));
        QCOMPARE(line.count('\t'), 2);
        QCOMPARE(HistoryFile::decode(line), std::optional<HistoryEntry>(entry));
    }

    void damagedLinesAreRejected_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one field") << QByteArray("2026-03-14T06:30:00Z");
        QTest::newRow("two fields") << QByteArray("2026-03-14T06:30:00Z\t-");
        QTest::newRow("a fourth field") << QByteArray("2026-03-14T06:30:00Z\t-\ta\tb");
        QTest::newRow("bad instant") << QByteArray("2026-03-14 06:30:00\t-\ttext");
        QTest::newRow("fractional seconds") << QByteArray("2026-03-14T06:30:00.5Z\t-\ttext");
        QTest::newRow("bad session") << QByteArray("2026-03-14T06:30:00Z\tsession\ttext");
        QTest::newRow("empty session") << QByteArray("2026-03-14T06:30:00Z\t\ttext");
        QTest::newRow("unknown escape") << QByteArray("2026-03-14T06:30:00Z\t-\ta\\qb");
        QTest::newRow("lone backslash at the end") << QByteArray("2026-03-14T06:30:00Z\t-\tab\\");
        QTest::newRow("invalid UTF-8") << QByteArray("2026-03-14T06:30:00Z\t-\tab\xff\xfe");
    }

    void damagedLinesAreRejected()
    {
        QFETCH(QByteArray, line);
        QCOMPARE(HistoryFile::decode(line), std::nullopt);
    }

    // Nothing reaches the disk before a flush; one flush writes every queued line, and the file
    // reads back newest first through pages of any size, across the reader's chunks.
    void appendsWaitForTheFlushAndPageBackNewestFirst()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("data/Studymoat"));
        HistoryFile file(folder, QStringLiteral("history.log"), 10000);
        QList<HistoryEntry> written;
        for (int n = 0; n < 1200; ++n) {
            written.append(HistoryEntry{start.addSecs(n), n % 3 ? std::optional<QUuid>(session) : std::nullopt,
                                        QStringLiteral("Event %1 ").arg(n) + QString(n % 50, u'x')});
            file.append(written.last());
        }
        QCOMPARE(file.pendingCount(), 1200);
        QVERIFY(!QFile::exists(file.path()));

        QVERIFY(file.flush(start).ok());
        QCOMPARE(file.pendingCount(), 0);
        QVERIFY(file.sizeOnDisk() > 3 * 16 * 1024);
        std::reverse(written.begin(), written.end());
        QCOMPARE(readEverything(file, 7), written);
        QCOMPARE(readEverything(file, 5000), written);

        // A second flush appends after the first.
        file.append(entry(5000));
        QVERIFY(file.flush(start).ok());
        const HistoryFile::Page newest = file.readBefore(file.sizeOnDisk(), 2);
        QCOMPARE(newest.entries, (QList<HistoryEntry>{entry(5000), written.first()}));
        QVERIFY(newest.nextEnd > 0);
    }

    // An interrupted write leaves a fragment after the last newline: reading skips it, and the
    // next flush cuts it off, so no part of a line ever shows. Damaged lines are skipped too.
    void fragmentsAndDamagedLinesAreSkipped()
    {
        QTemporaryDir root;
        HistoryFile file(root.path(), QStringLiteral("history.log"), 10000);
        writeAll(file.path(), HistoryFile::encode(entry(1)) + "\nnot a line\n" + HistoryFile::encode(entry(2)) + "\n"
                                  + HistoryFile::encode(entry(3)).left(25));
        QCOMPARE(readEverything(file, 10), (QList<HistoryEntry>{entry(2), entry(1)}));

        file.append(entry(4));
        QVERIFY(file.flush(start).ok());
        QCOMPARE(readEverything(file, 10), (QList<HistoryEntry>{entry(4), entry(2), entry(1)}));
        QCOMPARE(readAll(file.path()), HistoryFile::encode(entry(1)) + "\nnot a line\n" + HistoryFile::encode(entry(2)) + "\n"
                                           + HistoryFile::encode(entry(4)) + "\n");

        // A file of one fragment only holds nothing.
        writeAll(file.path(), "2026-03-14T06:3");
        QCOMPARE(readEverything(file, 10), QList<HistoryEntry>());
        QCOMPARE(file.readBefore(file.sizeOnDisk(), 10).nextEnd, 0);
    }

    // Past a tenth over the cap the file is replaced by its newest lines, atomically: no
    // temporary file stays behind, and the lines kept are whole.
    void theFileIsTrimmedToItsNewestLines()
    {
        QTemporaryDir root;
        HistoryFile first(root.path(), QStringLiteral("history.log"), 10);
        for (int n = 0; n < 6; ++n)
            first.append(entry(n));
        QVERIFY(first.flush(start).ok());
        for (int n = 6; n < 11; ++n)
            first.append(entry(n));
        HistoryFile::FlushResult result = first.flush(start);
        QVERIFY(result.ok());
        QVERIFY(!result.trimmed); // 11 lines: within the margin
        first.append(entry(11));
        result = first.flush(start);
        QVERIFY(result.ok());
        QVERIFY(result.trimmed);
        QList<HistoryEntry> expected;
        for (int n = 11; n >= 2; --n)
            expected.append(entry(n));
        QCOMPARE(readEverything(first, 100), expected);
        QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"history.log"});

        // Another run counts the lines already there before it adds its own.
        HistoryFile second(root.path(), QStringLiteral("history.log"), 10);
        second.append(entry(12));
        QVERIFY(!second.flush(start).trimmed);
        second.append(entry(13));
        QVERIFY(second.flush(start).trimmed);
        QCOMPARE(readEverything(second, 100).size(), 10);
        QCOMPARE(readEverything(second, 100).first(), entry(13));

        // Lines far longer than the chunks the file is counted and trimmed in.
        QList<HistoryEntry> longLines;
        QByteArray stored;
        for (int n = 0; n < 40; ++n) {
            longLines.prepend(HistoryEntry{start.addSecs(n), session, QString(9000 + n * 311, QChar(u'a' + n % 26))});
            stored += HistoryFile::encode(longLines.first()) + '\n';
        }
        writeAll(root.filePath(QStringLiteral("long.log")), stored + "2026-03-14T0"); // and a fragment
        HistoryFile third(root.path(), QStringLiteral("long.log"), 20);
        third.append(entry(99));
        const HistoryFile::FlushResult trimmed = third.flush(start);
        QVERIFY(trimmed.ok());
        QVERIFY(trimmed.trimmed);
        longLines.prepend(entry(99));
        QCOMPARE(readEverything(third, 7), longLines.first(20));
        QVERIFY(readAll(third.path()).startsWith(HistoryFile::encode(longLines.at(19)) + '\n'));
    }

    // A deferred flush puts the lines in the file at once without syncing them and leaves the trim
    // to the next durable flush, which syncs even when nothing new is queued.
    void aDeferredFlushLeavesSyncAndTrimToADurableOne()
    {
        QTemporaryDir root;
        HistoryFile file(root.path(), QStringLiteral("history.log"), 10);
        QVERIFY(!file.needsSync());
        for (int n = 0; n < 12; ++n) {
            file.append(entry(n));
            const HistoryFile::FlushResult result = file.flush(start, HistoryFile::Durability::deferred);
            QVERIFY(result.ok());
            QVERIFY(!result.trimmed);
        }
        QCOMPARE(file.pendingCount(), 0);
        QVERIFY(file.needsSync());
        QCOMPARE(readEverything(file, 100).size(), 12);

        const HistoryFile::FlushResult durable = file.flush(start);
        QVERIFY(durable.ok());
        QVERIFY(durable.trimmed);
        QVERIFY(!file.needsSync());
        QCOMPARE(readEverything(file, 100).first(), entry(11));
        QCOMPARE(readEverything(file, 100).size(), 10);
    }

    // A writer killed at any moment, in an append or in a trim, leaves whole lines and at most a
    // fragment after the last of them, which the next run cuts off.
    void killedWriterLeavesWholeLines()
    {
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("history.log"));
        for (int round = 0; round < 12; ++round) {
            QProcess writer;
            writer.start(QStringLiteral(HISTORY_FILE_WRITER), {root.path(), QStringLiteral("history.log")});
            QVERIFY2(writer.waitForReadyRead(20000), "the writer never reported its first flush");
            QThread::usleep(QRandomGenerator::global()->bounded(40000));
            writer.kill();
            QVERIFY(writer.waitForFinished(20000));

            const QByteArray stored = readAll(path);
            const qsizetype whole = stored.lastIndexOf('\n') + 1;
            QVERIFY(whole > 0);
            const QList<QByteArray> lines = stored.first(whole - 1).split('\n');
            for (const QByteArray &line : lines)
                QVERIFY2(HistoryFile::decode(line), line.left(60).constData());
            HistoryFile file(root.path(), QStringLiteral("history.log"), 10000);
            QCOMPARE(readEverything(file, 1000).size(), lines.size());

            file.append(entry(round));
            QVERIFY(file.flush(start).ok());
            QCOMPARE(readAll(path), stored.first(whole) + HistoryFile::encode(entry(round)) + '\n');
        }
        QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // A folder that cannot be made fails the flush and keeps the queue, bounded by the cap.
    void aFailedFlushKeepsTheNewestLinesQueued()
    {
        QTemporaryDir root;
        writeAll(root.filePath(QStringLiteral("blocker")), "x");
        HistoryFile file(root.filePath(QStringLiteral("blocker/Studymoat")), QStringLiteral("history.log"), 3);
        for (int n = 0; n < 5; ++n)
            file.append(entry(n));
        const HistoryFile::FlushResult result = file.flush(start);
        QVERIFY(!result.ok());
        QCOMPARE(file.pendingCount(), 3);
        QCOMPARE(file.sizeOnDisk(), 0);
    }
};

QTEST_GUILESS_MAIN(HistoryFileTest)

#include "tst_history_file.moc"
