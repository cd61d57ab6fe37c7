// Two computers of one student against the real server executable (SQLite, or PostgreSQL 15 when
// STUDYMOAT_TEST_DATABASE=postgresql): each app signed in with the code the server prints, both
// offline while one adds cards and studies and the other completes tasks, answers a card and
// deletes one; back online they hold the same records, and another account sees none of them. And
// the app killed in the middle of a push, in a process of its own, loses nothing and applies
// nothing twice.

#include "app_sign_in.h"
#include "postgres_cluster.h"
#include "server_process.h"
#include "stored_values.h"
#include "sync_flow.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Sits between an app and the server: hands every request on and its answer back, keeping both;
// while `holdPushes` is set, a push reaches the server but its answer never reaches the app.
class ForwardingProxy
{
public:
    struct Exchange
    {
        QByteArray request;
        QByteArray response;
    };

    explicit ForwardingProxy(quint16 serverPort) : m_serverPort(serverPort)
    {
        QObject::connect(&m_listener, &QTcpServer::newConnection, &m_listener, [this] {
            while (QTcpSocket *client = m_listener.nextPendingConnection())
                serve(client);
        });
        m_listener.listen(QHostAddress::LocalHost, 0);
    }

    QString baseURL() const { return u"http://127.0.0.1:%1/api"_s.arg(m_listener.serverPort()); }
    bool holdPushes = false;
    QList<Exchange> pushes; // the push requests and the server's answers, held or not
    int heldPushes = 0;

private:
    // One whole HTTP message in `buffer` (head and a Content-Length body): its length, or -1.
    static qsizetype messageLength(const QByteArray &buffer)
    {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return -1;
        qsizetype length = 0;
        for (const QByteArray &line : buffer.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        return buffer.size() >= headEnd + 4 + length ? headEnd + 4 + length : -1;
    }

    void serve(QTcpSocket *client)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, buffer] {
            buffer->append(client->readAll());
            const qsizetype length = messageLength(*buffer);
            if (length < 0)
                return;
            QByteArray request = buffer->left(length);
            buffer->remove(0, length);
            // One request per connection to the server, so its answer ends where the server stops.
            const qsizetype headEnd = request.indexOf("\r\n\r\n");
            QList<QByteArray> head = request.left(headEnd).split('\n');
            head.removeIf([](const QByteArray &line) { return line.toLower().startsWith("connection:"); });
            head.append("Connection: close\r");
            const QByteArray forwarded = head.join('\n') + "\r\n\r\n" + request.mid(headEnd + 4);
            const bool push = request.startsWith("POST /api/sync/push ");
            auto upstream = new QTcpSocket(client);
            auto answer = std::make_shared<QByteArray>();
            QObject::connect(upstream, &QTcpSocket::readyRead, upstream, [this, upstream, answer, client, request, push] {
                answer->append(upstream->readAll());
                if (messageLength(*answer) < 0)
                    return;
                upstream->disconnect();
                upstream->deleteLater();
                if (push) {
                    pushes.append({request, *answer});
                    if (holdPushes) {
                        ++heldPushes;
                        return;
                    }
                }
                client->write(*answer);
            });
            upstream->connectToHost(QHostAddress::LocalHost, m_serverPort);
            upstream->write(forwarded);
        });
    }

    QTcpServer m_listener;
    quint16 m_serverPort;
};

QJsonObject bodyOf(const QByteArray &message)
{
    return QJsonDocument::fromJson(message.mid(message.indexOf("\r\n\r\n") + 4)).object();
}

// Everything a computer holds that syncs, in one text that does not depend on list order.
QString syncedRecordsText(AccountFixture &f)
{
    GuardController &controller = *f.controller;
    controller.flushPendingWrites();
    QStringList lines;
    for (const StudyCard &card : controller.cards()->bank().cards()) {
        QStringList reviews;
        for (const CardReview &review : card.reviews)
            reviews.append(storedInstantText(review.at) + (review.correct ? u"+"_s : u"-"_s));
        lines.append(u"card %1 %2 | %3 | %4 | right %5 wrong %6 | asked %7 | %8"_s.arg(
            storedUuidText(card.id), card.topicText(), card.prompt, card.expectedAnswer, QString::number(card.correctCount),
            QString::number(card.wrongCount), card.lastAskedAt ? storedInstantText(*card.lastAskedAt) : u"never"_s,
            reviews.join(u',')));
    }
    for (const StudyTask &task : controller.plan()->studyTasks())
        lines.append(u"task %1 %2 | done %3"_s.arg(storedUuidText(task.id), task.title,
                                                  task.completedAt ? storedInstantText(*task.completedAt) : u"no"_s));
    const UserProgress &progress = controller.progress()->userProgress();
    lines.append(u"progress xp %1 focus %2 sessions %3 proofs %4 streak %5"_s.arg(progress.totalXP).arg(progress.totalFocusSeconds)
                     .arg(progress.totalCompletedSessions).arg(progress.totalCardProofs).arg(progress.currentStreak));
    for (const QString &key : f.preferences->childKeys())
        // A day without a value reads as 0.
        if ((key.startsWith(PreferenceKey::studySecondsPrefix) || key.startsWith(PreferenceKey::completedSessionsPrefix))
            && f.preferences->value(key).toLongLong() != 0)
            lines.append(key + u' ' + f.preferences->value(key).toString());
    const GuardConfig &config = controller.settings()->config();
    lines.append(u"settings %1 %2 %3"_s.arg(config.studyMinutes).arg(config.blockedApps.join(u',')).arg(config.allowedStudyApps.join(u',')));
    lines.sort();
    return lines.join(u'\n');
}

// The lines of one computer's records that the other does not hold, both ways.
QString recordsDifference(const QString &one, const QString &other)
{
    const QStringList a = one.split(u'\n'), b = other.split(u'\n');
    QStringList lines;
    for (const QString &line : a)
        if (!b.contains(line))
            lines.append(u"only on one: "_s + line.left(300));
    for (const QString &line : b)
        if (!a.contains(line))
            lines.append(u"only on the other: "_s + line.left(300));
    return lines.join(u'\n');
}

#define COMPARE_RECORDS(actual, expected)                                                                              \
    do {                                                                                                               \
        const QString a = (actual), e = (expected);                                                                    \
        QVERIFY2(a == e, qPrintable(u"\n"_s + recordsDifference(a, e)));                                               \
    } while (false)

bool syncOnce(AccountFixture &f)
{
    SyncFlow *sync = f.flows->sync();
    QSignalSpy finished(sync, &SyncFlow::finished);
    sync->syncNow();
    if (!QTest::qWaitFor([&] { return !finished.isEmpty() && !sync->busy(); }, 30'000))
        return false;
    return finished.last().first().toBool();
}

// Signs the app in by the printed code and waits for the first sync that follows.
QString signInAndSync(AccountFixture &f, ChildProcess &server, const QString &mailbox)
{
    server.lines.clear(); // the code looked for is this sign-in's
    f.flows->enableSync();
    QSignalSpy finished(f.flows->sync(), &SyncFlow::finished);
    // Codes for one address are at least a second apart: a sign-in close after the last one asks again.
    QString signedIn;
    for (int attempt = 0; attempt < 20; ++attempt) {
        signedIn = appSignsInWithPrintedCode(f, server, mailbox, mailbox);
        if (!signedIn.contains(u"Too many codes"_s))
            break;
        QTest::qWait(250);
    }
    if (!signedIn.isEmpty())
        return signedIn;
    if (!QTest::qWaitFor([&] { return !finished.isEmpty() && !f.flows->sync()->busy(); }, 30'000))
        return u"no sync after sign-in"_s;
    return finished.last().first().toBool() ? QString() : u"the first sync failed: "_s + f.flows->sync()->errorText();
}

void addCard(GuardController &controller, const QString &prompt, const QString &answer)
{
    controller.cards()->setNewCardTopicText(u"Chemistry"_s);
    controller.cards()->setNewCardPromptText(prompt);
    controller.cards()->setNewCardAnswerText(answer);
    controller.cards()->addStudyCard();
}

} // namespace

class TestServerSyncApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        REQUIRE_SECRET_SERVICE();
        m_postgres = qEnvironmentVariable("STUDYMOAT_TEST_DATABASE") == u"postgresql";
        if (m_postgres) {
            QVERIFY2(::geteuid() == 0, "PostgreSQL runs as another user here: run the tests through scripts/test-session.sh");
            m_cluster = std::make_unique<PostgresCluster>();
            const QString problem = m_cluster->start();
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
    }
    void cleanupTestCase()
    {
        if (m_cluster)
            m_cluster->stop();
    }
    void twoComputersOfflineMeetAgain();
    void killedDuringAPushLosesNothing();

private:
    // The server on a database of its own; gives its base URL ("http://127.0.0.1:N").
    QString startServer(ChildProcess &server, const QTemporaryDir &folder, const QString &name)
    {
        const QString settingsFile = folder.filePath(name + u".ini"_s);
        {
            QSettings settings(settingsFile, QSettings::IniFormat);
            settings.setValue(u"server/dev"_s, true);
            // One student signs in on several computers within the test's minute.
            settings.setValue(u"limits/codeIntervalSeconds"_s, 1);
            for (const QString &limit : {u"codesPerMailboxPerNetworkPerHour"_s, u"codesPerMailboxPerHour"_s,
                                         u"codesPerClientPerHour"_s, u"codesPerNetworkPerHour"_s, u"codesPerHour"_s})
                settings.setValue(u"limits/"_s + limit, 100);
            if (m_postgres) {
                if (!m_cluster->createDatabase(name))
                    return {};
                const server::PostgresConfig database = m_cluster->config(name);
                settings.setValue(u"database/driver"_s, u"postgresql"_s);
                settings.setValue(u"database/host"_s, database.host);
                settings.setValue(u"database/port"_s, database.port);
                settings.setValue(u"database/name"_s, database.name);
                settings.setValue(u"database/user"_s, database.user);
                settings.setValue(u"database/passwordFile"_s, database.passwordFile);
            }
        }
        return studymoat::testing::startServer(server, QStringLiteral(STUDYMOAT_SERVER),
                                               {u"--dev"_s, u"--config"_s, settingsFile, u"--listen"_s, u"127.0.0.1:0"_s,
                                                u"--database"_s, folder.filePath(name + u".sqlite"_s)});
    }

    bool m_postgres = false;
    std::unique_ptr<PostgresCluster> m_cluster;
};

void TestServerSyncApp::twoComputersOfflineMeetAgain()
{
    QVERIFY(clearKeyringToken());
    QTemporaryDir folder;
    ChildProcess server;
    const QString base = startServer(server, folder, u"meet"_s);
    QVERIFY2(!base.isEmpty(), qPrintable(server.lines.join(u'\n')));
    const QString api = base + u"/api"_s;
    const QString mailbox = u"learner@example.com"_s;

    AccountFixture laptop(false), desktop(false);
    for (AccountFixture *f : {&laptop, &desktop}) {
        f->preferences->setValue(PreferenceKey::backendBaseURL, api);
        f->start();
    }
    QString step = signInAndSync(laptop, server, mailbox);
    QVERIFY2(step.isEmpty(), qPrintable(step));
    step = signInAndSync(desktop, server, mailbox);
    QVERIFY2(step.isEmpty(), qPrintable(step));

    // A shared start: two cards made on the laptop, two tasks on the desktop.
    addCard(*laptop.controller, u"Symbol of sodium"_s, u"Na"_s);
    addCard(*laptop.controller, u"Symbol of iron"_s, u"Fe"_s);
    desktop.controller->plan()->setNewStudyTaskText(u"Read chapter 3"_s);
    desktop.controller->plan()->addStudyTask();
    desktop.controller->plan()->setNewStudyTaskText(u"Balance ten equations"_s);
    desktop.controller->plan()->addStudyTask();
    QVERIFY(syncOnce(laptop));
    QVERIFY(syncOnce(desktop));
    QVERIFY(syncOnce(laptop));
    COMPARE_RECORDS(syncedRecordsText(laptop), syncedRecordsText(desktop));
    QCOMPARE(desktop.controller->cards()->bank().size(), 2);
    const qint64 xpBefore = laptop.controller->progress()->userProgress().totalXP;

    // Both offline.
    const QString nowhere = u"http://127.0.0.1:%1/api"_s.arg(LoopbackHttpServer::closedPort());
    for (AccountFixture *f : {&laptop, &desktop})
        f->preferences->setValue(PreferenceKey::backendBaseURL, nowhere);

    // The laptop adds cards and studies ten minutes.
    addCard(*laptop.controller, u"Symbol of gold"_s, u"Au"_s);
    addCard(*laptop.controller, u"Symbol of lead"_s, u"Pb"_s);
    laptop.applications.bringToFront(FakeApplications::app(7, u"Anki"_s));
    laptop.controller->startStudy();
    laptop.tickFor(*laptop.controller, 10 * 60);
    laptop.controller->stopGuard();
    const qint64 laptopGain = laptop.controller->progress()->userProgress().totalXP - xpBefore;
    QVERIFY(laptopGain >= 10);
    QVERIFY(!syncOnce(laptop));
    QVERIFY2(laptop.flows->sync()->errorText().contains(u"Could not reach"_s), qPrintable(laptop.flows->sync()->errorText()));

    // The desktop completes both tasks, answers one card and deletes the other.
    for (const StudyTask &task : QList<StudyTask>(desktop.controller->plan()->studyTasks()))
        desktop.controller->plan()->completeStudyTask(task);
    const StudyCardBank &bank = desktop.controller->cards()->bank();
    // The quiz picks the card to answer; the other one is deleted.
    desktop.clock.advance(30);
    desktop.controller->cards()->selectNextStudyCard(false);
    QVERIFY(desktop.controller->cards()->activeStudyCard());
    const StudyCard iron = *desktop.controller->cards()->activeStudyCard();
    const StudyCard sodium = bank.at(0).id == iron.id ? bank.at(1) : bank.at(0);
    desktop.controller->cards()->setQuizAnswerText(iron.expectedAnswer);
    desktop.controller->cards()->submitQuizAnswer();
    desktop.controller->cards()->deleteStudyCard(storedUuidText(sodium.id));
    const qint64 desktopGain = desktop.controller->progress()->userProgress().totalXP - xpBefore;
    QVERIFY(desktopGain > 0);
    QVERIFY(!syncOnce(desktop));

    // Both back: each syncs, and the laptop once more for what the desktop sent after it.
    for (AccountFixture *f : {&laptop, &desktop})
        f->preferences->setValue(PreferenceKey::backendBaseURL, api);
    QVERIFY(syncOnce(laptop));
    QVERIFY(syncOnce(desktop));
    QVERIFY(syncOnce(laptop));
    const QString merged = syncedRecordsText(laptop);
    COMPARE_RECORDS(merged, syncedRecordsText(desktop));
    QCOMPARE(laptop.controller->progress()->userProgress().totalXP, xpBefore + laptopGain + desktopGain);
    QCOMPARE(laptop.controller->cards()->bank().size(), 3);
    QVERIFY(!laptop.controller->cards()->bank().find(sodium.id));
    const StudyCard *answered = laptop.controller->cards()->bank().find(iron.id);
    QVERIFY(answered);
    QCOMPARE(answered->correctCount, 1);
    QCOMPARE(answered->reviews.size(), 1);
    for (const StudyTask &task : laptop.controller->plan()->studyTasks())
        QVERIFY(task.isCompleted());
    QVERIFY(laptop.flows->sync()->errorText().isEmpty());
    QVERIFY(laptop.flows->sync()->journal().unsent().isEmpty() && desktop.flows->sync()->journal().unsent().isEmpty());

    // Syncing again changes nothing: the deleted card stays deleted.
    QVERIFY(syncOnce(desktop));
    QVERIFY(syncOnce(laptop));
    COMPARE_RECORDS(syncedRecordsText(laptop), merged);
    COMPARE_RECORDS(syncedRecordsText(desktop), merged);

    // Another student sees none of it.
    AccountFixture stranger(false);
    stranger.preferences->setValue(PreferenceKey::backendBaseURL, api);
    stranger.start();
    step = signInAndSync(stranger, server, u"someone.else@example.com"_s);
    QVERIFY2(step.isEmpty(), qPrintable(step));
    QVERIFY(stranger.controller->cards()->bank().isEmpty());
    QVERIFY(stranger.controller->plan()->studyTasks().isEmpty());
    QCOMPARE(stranger.controller->progress()->userProgress().totalXP, 0);
    QVERIFY(stranger.flows->sync()->journal().records().counterTotal(u"xp") == 0);
}

void TestServerSyncApp::killedDuringAPushLosesNothing()
{
    QVERIFY(clearKeyringToken());
    QTemporaryDir folder;
    ChildProcess server;
    const QString base = startServer(server, folder, u"kill"_s);
    QVERIFY2(!base.isEmpty(), qPrintable(server.lines.join(u'\n')));
    const QString api = base + u"/api"_s;
    const QString mailbox = u"learner@example.com"_s;

    // The computer signs in and syncs once; then, with the app closed, its records change.
    auto computer = std::make_unique<AccountFixture>(false);
    computer->preferences->setValue(PreferenceKey::backendBaseURL, api);
    computer->start();
    const QString step = signInAndSync(*computer, server, mailbox);
    QVERIFY2(step.isEmpty(), qPrintable(step));
    computer->flows.reset();
    addCard(*computer->controller, u"Symbol of tin"_s, u"Sn"_s);
    addCard(*computer->controller, u"Symbol of zinc"_s, u"Zn"_s);
    computer->controller->progress()->awardXP(25, u"test"_s);
    const QString local = syncedRecordsText(*computer);
    computer->controller.reset();
    computer->preferences->sync();
    const QString data = computer->storageFolder;
    const QString preferencesFile = computer->preferences->fileName();

    // The app in a process of its own starts its push; the server takes it, and the app is killed
    // before the answer reaches it.
    ForwardingProxy proxy(QUrl(base).port());
    proxy.holdPushes = true;
    ChildProcess app;
    app.start(QStringLiteral(SYNC_PROBE), {data, preferencesFile, proxy.baseURL(), mailbox});
    QVERIFY2(QTest::qWaitFor([&] { return proxy.heldPushes == 1 || app.hasExited(); }, 30'000), qPrintable(app.lines.join(u'\n')));
    QCOMPARE(proxy.heldPushes, 1);
    app.killNow();
    QVERIFY(app.hasExited());
    const QJsonObject firstAnswer = bodyOf(proxy.pushes.first().response);
    QVERIFY(firstAnswer.value(u"applied"_s).toInt() > 0);

    // Started again, it sends the same batch: the server answers as before and applies nothing.
    proxy.holdPushes = false;
    ChildProcess again;
    again.start(QStringLiteral(SYNC_PROBE), {data, preferencesFile, proxy.baseURL(), mailbox});
    QVERIFY(QTest::qWaitFor([&] { return again.hasExited(); }, 60'000));
    QCOMPARE(again.lines, QStringList{u"synced 0"_s});
    QCOMPARE(again.exitCode(), 0);
    QVERIFY(proxy.pushes.size() >= 2);
    QCOMPARE(bodyOf(proxy.pushes.at(1).request).value(u"batch"_s), bodyOf(proxy.pushes.first().request).value(u"batch"_s));
    QCOMPARE(bodyOf(proxy.pushes.at(1).response), firstAnswer);

    // The app's records are as they were, and another computer of the account gets them once.
    computer->controller = computer->make();
    QCOMPARE(syncedRecordsText(*computer), local);
    AccountFixture other(false);
    other.preferences->setValue(PreferenceKey::backendBaseURL, api);
    other.start();
    const QString signedIn = signInAndSync(other, server, mailbox);
    QVERIFY2(signedIn.isEmpty(), qPrintable(signedIn));
    QCOMPARE(other.controller->cards()->bank().size(), 2);
    QCOMPARE(other.controller->progress()->userProgress().totalXP, computer->controller->progress()->userProgress().totalXP);
    COMPARE_RECORDS(syncedRecordsText(other), syncedRecordsText(*computer));
}

QTEST_MAIN(TestServerSyncApp)
#include "tst_server_sync_app.moc"
