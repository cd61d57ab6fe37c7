// Which syncs the record and history saves ask of the system, in which order, and what a refused
// one makes of the save. The disk's answer belongs to the system, so fsync and fdatasync are
// taken over here: calls on files below the test's folder are noted (and one kind can be made to
// fail) before they go on to the system.
#include "file_contents.h"
#include "history_file.h"
#include "record_file.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include <dlfcn.h>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

QString watchedRoot;   // calls on this folder and below are noted
QStringList syncCalls; // "fdatasync data/cards.json.studymoat-save-*.tmp", "fsync data", …
QString refusedCall;   // this kind fails with EIO; empty: none

int passOn(const char *kind, int fd)
{
    using Sync = int (*)(int);
    const auto next = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, kind));
    if (!next)
        qFatal("the system's %s is out of reach", kind);
    return next(fd);
}

int noted(const char *kind, int fd)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    const QString path = error ? QString() : QFile::decodeName(target.c_str());
    if (watchedRoot.isEmpty() || !path.startsWith(watchedRoot + u'/'))
        return passOn(kind, fd);
    static const QRegularExpression temporary(QStringLiteral("studymoat-save-[0-9a-f]{16}\\.tmp$"));
    QString shown = path.mid(watchedRoot.size() + 1);
    shown.replace(temporary, QStringLiteral("studymoat-save-*.tmp"));
    syncCalls.append(QString::fromLatin1(kind) + u' ' + shown);
    if (refusedCall == QLatin1StringView(kind)) {
        errno = EIO;
        return -1;
    }
    return passOn(kind, fd);
}

const QDateTime now(QDate(2026, 5, 2), QTime(20, 0, 0), Qt::UTC);

HistoryEntry entry(int n) { return {now.addSecs(n), std::nullopt, QStringLiteral("Event %1").arg(n)}; }

// One save in the folder "data" below the root; returns the error it reported.
using Save = std::function<QString(const QString &root)>;

QString writeThenSync(RecordFile file, RecordFile::Durability durability)
{
    const QString error = file.write("{}", now, durability).error;
    file.sync();
    return error;
}

} // namespace

extern "C" int fsync(int fd) { return noted("fsync", fd); }
extern "C" int fdatasync(int fd) { return noted("fdatasync", fd); }

Q_DECLARE_METATYPE(Save)

class SaveDurabilityTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        syncCalls.clear();
        refusedCall.clear();
    }
    void cleanup() { watchedRoot.clear(); }

    void syncsOfEachSave_data()
    {
        QTest::addColumn<Save>("save");
        QTest::addColumn<QStringList>("calls");

        const auto record = [](const QString &root) { return RecordFile(root + QStringLiteral("/data"), QStringLiteral("cards.json")); };
        const QStringList durableWrite{"fdatasync data/cards.json.studymoat-save-*.tmp", "fsync data"};

        // The data before the rename, the folder after it.
        QTest::newRow("durable write") << Save([=](const QString &root) { return record(root).write("{}", now).error; })
                                       << durableWrite;
        QTest::newRow("deferred write") << Save([=](const QString &root) {
            return record(root).write("{}", now, RecordFile::Durability::deferred).error;
        }) << QStringList();
        // The deferred write's data and its directory entry, both by then in place.
        QTest::newRow("deferred write, then sync") << Save([=](const QString &root) {
            return writeThenSync(record(root), RecordFile::Durability::deferred);
        }) << QStringList{"fsync data/cards.json", "fsync data"};
        QTest::newRow("sync after a durable write") << Save([=](const QString &root) {
            return writeThenSync(record(root), RecordFile::Durability::durable);
        }) << durableWrite;
        // The file kept aside is renamed away for good before the new one takes its place.
        QTest::newRow("durable write over an unreadable record") << Save([=](const QString &root) {
            QDir().mkpath(root + QStringLiteral("/data"));
            writeAll(root + QStringLiteral("/data/cards.json"), "[{broken");
            RecordFile file = record(root);
            file.markUnreadable();
            return file.write("{}", now).error;
        }) << QStringList{"fsync data", "fdatasync data/cards.json.studymoat-save-*.tmp", "fsync data"};
        // A record that is a link is saved where it points, and that folder is the one synced.
        const auto linked = [=](const QString &root) {
            QDir().mkpath(root + QStringLiteral("/data"));
            QDir().mkpath(root + QStringLiteral("/elsewhere"));
            QFile::link(QStringLiteral("../elsewhere/cards.json"), root + QStringLiteral("/data/cards.json"));
            return record(root);
        };
        QTest::newRow("durable write through a link") << Save([=](const QString &root) { return linked(root).write("{}", now).error; })
                                                      << QStringList{"fdatasync elsewhere/cards.json.studymoat-save-*.tmp", "fsync elsewhere"};
        QTest::newRow("deferred write through a link, then sync") << Save([=](const QString &root) {
            return writeThenSync(linked(root), RecordFile::Durability::deferred);
        }) << QStringList{"fsync elsewhere/cards.json", "fsync elsewhere"};

        // Appends need their data only: the file's name is there since its first line.
        const auto history = [](const QString &root, qsizetype maxLines = 100) {
            return HistoryFile(root + QStringLiteral("/data"), QStringLiteral("history.log"), maxLines);
        };
        QTest::newRow("durable flush") << Save([=](const QString &root) {
            HistoryFile file = history(root);
            file.append(entry(1));
            return file.flush(now).error;
        }) << QStringList{"fdatasync data/history.log"};
        QTest::newRow("deferred flush") << Save([=](const QString &root) {
            HistoryFile file = history(root);
            file.append(entry(1));
            return file.flush(now, HistoryFile::Durability::deferred).error;
        }) << QStringList();
        QTest::newRow("durable flush of nothing but a deferred one") << Save([=](const QString &root) {
            HistoryFile file = history(root);
            file.append(entry(1));
            const QString error = file.flush(now, HistoryFile::Durability::deferred).error;
            return error + file.flush(now).error;
        }) << QStringList{"fdatasync data/history.log"};
        QTest::newRow("durable flush of nothing") << Save([=](const QString &root) { return history(root).flush(now).error; })
                                                  << QStringList();
        // Past the trim threshold the appended lines are synced, then replaced like a record.
        QTest::newRow("durable flush that trims") << Save([=](const QString &root) {
            HistoryFile file = history(root, 10);
            for (int n = 0; n < 12; ++n) {
                file.append(entry(n));
                if (n == 9)
                    file.flush(now, HistoryFile::Durability::deferred);
            }
            return file.flush(now).error;
        }) << QStringList{"fdatasync data/history.log", "fdatasync data/history.log.studymoat-save-*.tmp", "fsync data"};
    }

    void syncsOfEachSave()
    {
        QFETCH(Save, save);
        QFETCH(QStringList, calls);
        QTemporaryDir root;
        watchedRoot = QDir(root.path()).canonicalPath();
        QCOMPARE(save(watchedRoot), QString());
        QCOMPARE(syncCalls, calls);
    }

    // Only a durable write's data sync decides the save; the other syncs are attempts, and the
    // save stands whatever they answer.
    void refusedSyncs_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<Save>("save");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("content"); // of data/cards.json, or of data/history.log

        const QString ioError = QString::fromLocal8Bit(std::strerror(EIO));
        const auto overOldRecord = [](const QString &root) {
            QDir().mkpath(root + QStringLiteral("/data"));
            writeAll(root + QStringLiteral("/data/cards.json"), "old");
            return RecordFile(root + QStringLiteral("/data"), QStringLiteral("cards.json"));
        };
        QTest::newRow("durable write, data") << QStringLiteral("fdatasync")
                                             << Save([=](const QString &root) { return overOldRecord(root).write("new", now).error; })
                                             << ioError << QByteArray("old");
        QTest::newRow("durable write, folder") << QStringLiteral("fsync")
                                               << Save([=](const QString &root) { return overOldRecord(root).write("new", now).error; })
                                               << QString() << QByteArray("new");
        QTest::newRow("sync of a deferred write") << QStringLiteral("fsync") << Save([=](const QString &root) {
            RecordFile file = overOldRecord(root);
            const QString error = file.write("new", now, RecordFile::Durability::deferred).error;
            file.sync();
            return file.needsSync() ? QStringLiteral("still owed a sync") : error;
        }) << QString() << QByteArray("new");
        QTest::newRow("durable flush") << QStringLiteral("fdatasync") << Save([=](const QString &root) {
            HistoryFile file(root + QStringLiteral("/data"), QStringLiteral("history.log"), 100);
            file.append(entry(1));
            const QString error = file.flush(now).error;
            return file.needsSync() ? QStringLiteral("still owed a sync") : error;
        }) << QString() << HistoryFile::encode(entry(1)) + '\n';
    }

    void refusedSyncs()
    {
        QFETCH(QString, refused);
        QFETCH(Save, save);
        QFETCH(QString, error);
        QFETCH(QByteArray, content);
        QTemporaryDir root;
        watchedRoot = QDir(root.path()).canonicalPath();
        refusedCall = refused;
        QCOMPARE(save(watchedRoot), error);
        refusedCall.clear();
        QVERIFY(!syncCalls.isEmpty());
        const QStringList left = QDir(watchedRoot + QStringLiteral("/data")).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left.size(), 1);
        QCOMPARE(readAll(watchedRoot + QStringLiteral("/data/") + left.first()), content);
    }
};

QTEST_GUILESS_MAIN(SaveDurabilityTest)
#include "tst_save_durability.moc"
