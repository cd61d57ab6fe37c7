// Synced study records through studymoat-server on loopback: a push of 5,000 new changes, a push of
// 5,000 newer values of the same fields, and a pull of the 5,000 rows, each timed through HTTP and
// against its baseline in the same run: the same rows written (one transaction, one prepared
// statement per row) or read (one statement) straight in the database, without HTTP, JSON or merge
// rules. On SQLite, and on a private PostgreSQL 15 cluster on 127.0.0.1 when run as root (the
// cluster runs as nobody, like the tests').
//
// Run (Release build):
//   cmake --build build/release --target studymoat_sync_push_bench && build/release/bin/studymoat_sync_push_bench [--rounds N]

#include "bench_ratio.h"
#include "server_fixture.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <cstdio>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// The baseline query of the pull repeats this number by hand, as LIMIT 5001 and in its row label,
// so a change here has to be made there too.
constexpr int changes = 5'000;

// Builds the JSON of one push. The card ids are the same in each round, while the value, the batch
// and the hlc change with it: for round 3, card-7 gets "What is the 7th prime? round 3".
QByteArray pushBody(const ServerFixture &f, int round)
{
    QByteArray body = R"({"device":"bench-device-01","batch":"bench-batch-)" + QByteArray::number(round).rightJustified(8, '0')
        + R"(","changes":[)";
    // One millisecond more per round, so over an unchanged f.now a later round carries the greater
    // hlc. The padding to 13 digits makes text order agree with number order. All changes of one
    // body share this value.
    const QByteArray hlc = QByteArray::number(f.now.toMSecsSinceEpoch() + round).rightJustified(13, '0') + "-000000-bench-device-01";
    for (int i = 0; i < changes; ++i) {
        if (i)
            body += ',';
        body += R"({"kind":"card","id":"card-)" + QByteArray::number(i) + R"(","field":"front","value":"What is the )"
            + QByteArray::number(i) + R"(th prime? round )" + QByteArray::number(round) + R"(","hlc":")" + hlc + R"("})";
    }
    return body + "]}";
}

// The database of the fixture's server, opened beside it.
QSqlDatabase openDatabase(const ServerFixture &f, const QString &name)
{
    if (f.config.postgres)
        return TestDatabase::cluster()->connect(name, f.config.postgres->name);
    QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
    database.setDatabaseName(f.config.databasePath);
    database.open();
    // The server has the same file open, so a statement that meets its lock waits up to 5 s
    // instead of failing at once.
    QSqlQuery(database).exec(u"PRAGMA busy_timeout = 5000"_s);
    return database;
}

// Returns false at once if the setup fails. A failed round only clears ok: the remaining rounds
// still run and print their figures.
bool run(const char *backend, int rounds)
{
    ServerFixture f;
    if (!f.start())
        return false;
    const QString session = f.signIn(u"bench@example.com"_s);
    const QByteArray bearer = "Bearer " + session.toUtf8();
    // The baseline writes rows of an account of its own.
    const QString baselineSession = f.signIn(u"baseline@example.com"_s);
    // Signing in has created the account, and its id is looked up by email because the direct
    // writes need it as a key. With a separate account they never touch the pushed rows.
    const QList<QVariantList> ids = f.rows(u"SELECT id FROM accounts WHERE email = 'baseline@example.com'"_s);
    if (session.isEmpty() || baselineSession.isEmpty() || ids.isEmpty())
        return false;
    const qint64 baselineAccount = ids.first().first().toLongLong();
    bool ok = true;
    {
        // The inner scope ends this handle, and the lambdas that refer to it, before
        // removeDatabase below; Qt warns about a connection that is removed while still in use.
        QSqlDatabase database = openDatabase(f, u"bench-baseline"_s);
        int round = 0;
        int baselineRound = 0;
        // The body is built before the timer starts and the reply is parsed after it is read, so
        // the figure covers the request and its answer only.
        const auto pushRound = [&] {
            const QByteArray body = pushBody(f, ++round);
            QElapsedTimer timer;
            timer.start();
            const HttpReply reply = f.send("POST", f.url(u"/api/sync/push"_s), body, bearer);
            const qint64 elapsed = timer.nsecsElapsed();
            // A push that applied fewer than all changes did less work than the baseline, so its
            // time would not be comparable.
            if (reply.status != 200 || reply.json().value(u"applied"_s).toInt() != changes) {
                std::fprintf(stderr, "push failed: %d %s\n", reply.status, reply.body.left(200).constData());
                ok = false;
            }
            return elapsed;
        };
        const auto writeRound = [&] {
            ++baselineRound;
            QElapsedTimer timer;
            timer.start();
            database.transaction();
            QSqlQuery upsert(database);
            // The first round inserts 5,000 rows and later ones update those same rows, so the
            // account still holds 5,000 when the pull is measured.
            upsert.prepare(u"INSERT INTO sync_rows (account_id, kind, record_id, field, value_json, value_bytes, hlc, seq)"
                           " VALUES (?, 'card', ?, 'front', ?, ?, ?, ?) ON CONFLICT (account_id, kind, record_id, field)"
                           " DO UPDATE SET value_json = excluded.value_json, value_bytes = excluded.value_bytes,"
                           " hlc = excluded.hlc, seq = excluded.seq"_s);
            for (int i = 0; i < changes; ++i) {
                const QString value = u"\"What is the %1th prime? round %2\""_s.arg(i).arg(baselineRound);
                upsert.bindValue(0, baselineAccount);
                upsert.bindValue(1, u"card-%1"_s.arg(i));
                upsert.bindValue(2, value);
                upsert.bindValue(3, value.size());
                upsert.bindValue(4, u"%1-000000-bench-device-01"_s.arg(f.now.toMSecsSinceEpoch() + baselineRound, 13, 10, QLatin1Char('0')));
                // Round 1 gets 5000 to 9999 and round 2 gets 10000 to 14999: no number repeats,
                // and all pass the seq > 0 of the read below.
                upsert.bindValue(5, qint64(baselineRound) * changes + i);
                // exec() stands first so that a row is still written after an earlier one failed.
                ok = upsert.exec() && ok;
            }
            database.commit();
            return timer.nsecsElapsed();
        };
        std::printf("%s, %d changes per push, best of %d:\n", backend, changes, rounds);
        // The first round writes new rows; the later ones newer values of the same fields.
        const qint64 firstPush = pushRound();
        const qint64 firstWrite = writeRound();
        report("push of new rows", firstPush, firstWrite, 0);
        const auto [push, write] = bestOf(rounds, pushRound, writeRound);
        report("push of newer values", push, write, 0);

        // Needs the pushes above to have run: it expects exactly their 5,000 rows back.
        const auto pullRound = [&] {
            QElapsedTimer timer;
            timer.start();
            const HttpReply reply = f.send("GET", f.url(u"/api/sync/pull?since=0"_s), {}, bearer);
            const qint64 elapsed = timer.nsecsElapsed();
            if (reply.status != 200 || reply.json().value(u"changes"_s).toArray().size() != changes)
                ok = false;
            return elapsed;
        };
        const auto readRound = [&] {
            QElapsedTimer timer;
            timer.start();
            QSqlQuery select(database);
            select.prepare(u"SELECT kind, record_id, field, value_json, hlc, seq FROM sync_rows WHERE account_id = ? AND seq > 0"
                           " ORDER BY seq LIMIT 5001"_s);
            select.bindValue(0, baselineAccount);
            select.exec();
            qint64 bytes = 0;
            while (select.next())
                bytes += select.value(3).toString().size();
            sink = sink + bytes;
            return timer.nsecsElapsed();
        };
        const auto [pull, read] = bestOf(rounds, pullRound, readRound);
        report("pull of 5000 rows", pull, read, 0);
        database.close();
    }
    QSqlDatabase::removeDatabase(u"bench-baseline"_s);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype roundsAt = arguments.indexOf(u"--rounds"_s);
    // Without a value after --rounds it is 5; 200 becomes 50, and text that is no number reads as
    // 0 and becomes 1.
    const int rounds = roundsAt >= 0 && roundsAt + 1 < arguments.size() ? std::clamp(arguments[roundsAt + 1].toInt(), 1, 50) : 5;
    bool ok = run("SQLite", rounds);
    if (::geteuid() == 0) {
        // The variable and the cluster come before the second run, whose openDatabase connects
        // through that cluster.
        qputenv("STUDYMOAT_TEST_DATABASE", "postgresql");
        TestDatabase::cluster() = std::make_unique<PostgresCluster>();
        const QString problem = TestDatabase::cluster()->start();
        if (problem.isEmpty())
            ok = run("PostgreSQL 15 on 127.0.0.1", rounds) && ok;
        else
            std::fprintf(stderr, "PostgreSQL did not start: %s\n", qPrintable(problem));
        // A cluster that did not start fails the bench, whereas skipping PostgreSQL without root
        // does not.
        ok = ok && problem.isEmpty();
        TestDatabase::stop();
    } else {
        std::printf("PostgreSQL: skipped (run as root to start a private cluster)\n");
    }
    return ok ? 0 : 1;
}
