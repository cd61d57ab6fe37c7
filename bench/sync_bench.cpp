// Sync through the real studymoat-server on loopback: the first sync of a 20,000-card bank (three
// answers each) with a year of daily statistics, then an incremental sync after one card was answered.
// Bytes sent are set against the size of the records on disk; the sync's time on the app's main
// thread (its CPU time: the HTTP work runs on Qt's network thread) against one save of the card bank.
// Then a second computer of the account answers a card, and the first one takes it in.
// Run it in a session with a Secret Service (the app keeps its token there):
//
//   scripts/test-session.sh build/bench/bin/studymoat_sync_bench

#include "backend_client.h"
#include "bench_ratio.h"
#include "engine_fixture.h"
#include "server_process.h"
#include "session_token_store.h"
#include "stored_values.h"
#include "sync_flow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>

#include <cstdio>
#include <ctime>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

QJsonObject postJson(QNetworkAccessManager &network, const QString &url, const QJsonObject &body)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    static_cast<void>(QTest::qWaitFor([&] { return reply->isFinished(); }, 15'000));
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

struct Measured
{
    qint64 sentBytes = 0;
    qint64 wallNs = 0;
    qint64 mainThreadNs = 0;
    bool ok = false;
};

Measured measureSync(SyncFlow &sync, BackendClient &backend, const std::function<void()> &start)
{
    QSignalSpy finished(&sync, &SyncFlow::finished);
    const qint64 bytesBefore = backend.sentBytes();
    QElapsedTimer wall;
    wall.start();
    const qint64 cpuBefore = threadCpuNs();
    start();
    static_cast<void>(QTest::qWaitFor([&] { return !finished.isEmpty() && !sync.busy(); }, 600'000));
    Measured measured;
    measured.mainThreadNs = threadCpuNs() - cpuBefore;
    measured.wallNs = wall.nsecsElapsed();
    measured.sentBytes = backend.sentBytes() - bytesBefore;
    measured.ok = !finished.isEmpty() && finished.last().first().toBool();
    return measured;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString serverProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/studymoat-server");
    EngineFixture fixture;

    // The server on a database of its own.
    const QString settingsFile = fixture.root.filePath(QStringLiteral("server.ini"));
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("server/dev"), true);
    }
    ChildProcess server;
    const QString base = startServer(server, serverProgram,
                                     {QStringLiteral("--dev"), QStringLiteral("--config"), settingsFile, QStringLiteral("--listen"),
                                      QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"),
                                      fixture.root.filePath(QStringLiteral("server.sqlite"))});
    if (base.isEmpty()) {
        std::fprintf(stderr, "the server did not start: %s\n", qPrintable(server.lines.join(u'\n')));
        return 1;
    }

    // Signed in by the code the server prints; the token goes where the app keeps it.
    const QString mailbox = QStringLiteral("bench@example.com");
    QNetworkAccessManager network;
    QJsonObject start;
    start.insert(QStringLiteral("email"), mailbox);
    const QJsonObject started = postJson(network, base + QStringLiteral("/api/auth/email/start"), start);
    const QString codeLine = QStringLiteral("^Verification code for bench@example\\.com: (\\d{6})$");
    static_cast<void>(QTest::qWaitFor([&] { return !server.find(codeLine).isEmpty(); }, 15'000));
    QJsonObject verify;
    verify.insert(QStringLiteral("email"), mailbox);
    verify.insert(QStringLiteral("code"), server.find(codeLine));
    verify.insert(QStringLiteral("request"), started.value(QStringLiteral("request")));
    const QString token = postJson(network, base + QStringLiteral("/api/auth/email/verify"), verify).value(QStringLiteral("session")).toString();
    if (token.isEmpty()) {
        std::fprintf(stderr, "no session\n");
        return 1;
    }
    fixture.preferences->setValue(PreferenceKey::backendBaseURL, base + QStringLiteral("/api"));
    SessionTokenStore tokens(*fixture.preferences);
    tokens.store(token);
    static_cast<void>(QTest::qWaitFor([&] { return tokens.unfinishedJobs() == 0; }, 15'000));

    // 20,000 cards with three answers each, and a year of study days.
    const QDateTime now = fixture.clock.now();
    QList<StudyCard> cards;
    for (int i = 0; i < 20'000; ++i) {
        StudyCard card = *StudyCard::create(QStringLiteral("Topic %1").arg(i % 40), QStringLiteral("Question %1").arg(i),
                                            QStringLiteral("Answer %1").arg(i), now.addDays(-400).addSecs(i));
        for (int answer = 0; answer < 3; ++answer) {
            const QDateTime at = wholeSecondInstant(now.addDays(-30 + answer * 7).addSecs(i));
            card.addReview({at, answer != 1, std::nullopt});
            (answer != 1 ? card.correctCount : card.wrongCount) += 1;
            card.lastAskedAt = at;
        }
        cards.append(std::move(card));
    }
    fixture.writeFile(CardsState::fileName, encodeStudyCards(cards));
    for (int day = 0; day < 365; ++day) {
        const QString key = now.date().addDays(-day).toString(QStringLiteral("yyyy-MM-dd"));
        fixture.preferences->setValue(PreferenceKey::studySecondsPrefix + key, 1500 + day);
        fixture.preferences->setValue(PreferenceKey::completedSessionsPrefix + key, 1 + day % 3);
    }
    fixture.preferences->sync();
    const qint64 onDisk = QFileInfo(fixture.path(CardsState::fileName)).size() + QFileInfo(fixture.preferences->fileName()).size();

    auto controller = fixture.make();
    BackendClient backend(*fixture.preferences, tokens);
    SyncFlow sync(*controller, backend);

    // The baseline: one save of the card bank, as an answer in the quiz costs.
    const auto [saveNs, unusedNs] = bestOf(3, [&] { controller->cards()->save(); return qint64(1); }, [] { return qint64(0); });
    static_cast<void>(unusedNs);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("Sync through studymoat-server on loopback (20,000 cards x 3 answers, 365 days)\n");
    std::printf("  records on disk: %lld bytes\n", static_cast<long long>(onDisk));
    // The bank is this computer's own: the first sign-in merges it into the new account.
    const Measured first = measureSync(sync, backend, [&] {
        sync.signedIn(mailbox);
        sync.mergeLocalRecords();
    });
    if (!first.ok) {
        std::fprintf(stderr, "the first sync failed: %s\n", qPrintable(sync.errorText()));
        return 1;
    }
    std::printf("  first sync: %lld bytes sent (%.2fx the records on disk), %.0f ms in all\n",
                static_cast<long long>(first.sentBytes), double(first.sentBytes) / double(onDisk), first.wallNs / 1e6);
    report("first sync, main thread", first.mainThreadNs, saveNs, 0);

    // One card answered, then the sync that follows.
    bool met = true;
    Measured best;
    for (int round = 0; round < 5; ++round) {
        fixture.clock.advance(60);
        controller->cards()->selectNextStudyCard(false);
        controller->cards()->setQuizAnswerText(controller->cards()->activeStudyCard()->expectedAnswer);
        controller->cards()->submitQuizAnswer();
        const Measured incremental = measureSync(sync, backend, [&] { sync.syncNow(); });
        if (!incremental.ok) {
            std::fprintf(stderr, "an incremental sync failed: %s\n", qPrintable(sync.errorText()));
            return 1;
        }
        if (round == 0 || incremental.mainThreadNs < best.mainThreadNs)
            best = incremental;
    }
    std::printf("  one card answered: %lld bytes sent (goal under 2,048), %.1f ms in all\n",
                static_cast<long long>(best.sentBytes), best.wallNs / 1e6);
    met = best.sentBytes < 2048 && met;
    met = report("incremental sync, main thread (goal < 5 ms)", best.mainThreadNs, saveNs, 0) && met;
    met = met && best.mainThreadNs < 5'000'000;

    // A second computer of the account answers a card; this one takes it in with its next sync.
    EngineFixture secondFixture;
    secondFixture.preferences->setValue(PreferenceKey::backendBaseURL, base + QStringLiteral("/api"));
    auto second = secondFixture.make();
    BackendClient secondBackend(*secondFixture.preferences, tokens);
    SyncFlow secondSync(*second, secondBackend);
    const Measured joined = measureSync(secondSync, secondBackend, [&] { secondSync.signedIn(mailbox); });
    if (!joined.ok || second->cards()->bank().size() != 20'000) {
        std::fprintf(stderr, "the second computer did not get the bank: %s\n", qPrintable(secondSync.errorText()));
        return 1;
    }
    std::printf("  a second computer's first sync (all pulled): %.0f ms in all, %.0f ms on its main thread\n",
                joined.wallNs / 1e6, joined.mainThreadNs / 1e6);
    Measured taken;
    for (int round = 0; round < 3; ++round) {
        secondFixture.clock.advance(60);
        second->cards()->selectNextStudyCard(false);
        second->cards()->setQuizAnswerText(QStringLiteral("wrong"));
        second->cards()->submitQuizAnswer();
        if (!measureSync(secondSync, secondBackend, [&] { secondSync.syncNow(); }).ok)
            return 1;
        const Measured incoming = measureSync(sync, backend, [&] { sync.syncNow(); });
        if (!incoming.ok)
            return 1;
        if (round == 0 || incoming.mainThreadNs < taken.mainThreadNs)
            taken = incoming;
    }
    // Not one of the goals: taking a card in saves the bank, as answering one here does.
    report("one card from the other computer, main thread", taken.mainThreadNs, saveNs, 0);
    std::printf("%s\n", met ? "goals met" : "goals NOT met");
    std::fflush(stdout);
    server.stop();
    return 0;
}
