// The commitment's seal in the real Secret Service of the test session: no key is written before
// there is a commitment to seal, the first commitment makes one and is sealed with it, and a later
// run adopts the stored key.

#include "account_fixture.h"
#include "commitment_record.h"
#include "commitment_seal.h"
#include "commitment_state.h"

#include <QSignalSpy>
#include <QTest>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

// Puts the job on the seal's item. The service name is shared with the session token, so the key
// alone decides which item is touched, and it must be set before start().
QKeychain::Job *forSeal(QKeychain::Job *job)
{
    job->setKey(QString(CommitmentSeal::itemName));
    return job;
}

// What the store holds under the seal's name; `present` tells an absent item from a failure.
std::optional<CommitmentSeal::Stored> storedSeal(bool *present)
{
    // The job is kept alive past its finished signal, since error() and textData() are read after
    // the loop ends. That is why auto-delete goes off and the delete is done by hand.
    auto *job = new QKeychain::ReadPasswordJob(QString(SessionTokenStore::serviceName));
    job->setAutoDelete(false);
    forSeal(job);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    *present = job->error() == QKeychain::NoError;
    const std::optional<CommitmentSeal::Stored> stored = *present ? CommitmentSeal::decode(job->textData()) : std::nullopt;
    delete job;
    return stored;
}

// Writes the item or, with `remove`, deletes it; the text is then ignored. Deleting an item that
// is not there counts as done, so init() succeeds on a store that was empty already.
bool writeSeal(const QString &text, bool remove = false)
{
    // One branch is cast to the base class because the two job types are siblings and the
    // conditional needs a common pointer type.
    QKeychain::Job *job = remove ? static_cast<QKeychain::Job *>(new QKeychain::DeletePasswordJob(QString(SessionTokenStore::serviceName)))
                                 : new QKeychain::WritePasswordJob(QString(SessionTokenStore::serviceName));
    job->setAutoDelete(false);
    forSeal(job);
    if (auto *write = qobject_cast<QKeychain::WritePasswordJob *>(job))
        write->setTextData(text);
    // The signal is connected before start(), so an early finish is not missed, and the ten-second
    // timer bounds the wait.
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    const bool done = job->error() == QKeychain::NoError || (remove && job->error() == QKeychain::EntryNotFound);
    delete job;
    return done;
}

} // namespace

class TestCommitmentSeal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_SECRET_SERVICE(); }
    // The store outlives each fixture, so the item is removed both before and after a test; a
    // leftover key would turn the first-commitment case into the stored-key case.
    void init() { QVERIFY(writeSeal(QString(), true)); }
    void cleanup() { QVERIFY(writeSeal(QString(), true)); }

    void theFirstCommitmentMakesTheKey()
    {
        AccountFixture f;
        f.start();
        SessionTokenStore store(*f.preferences, {QString(CommitmentSeal::itemName), QString()});
        CommitmentSeal seal(*f.controller->commitment(), store);
        QSignalSpy adopted(&seal, &CommitmentSeal::adopted);
        seal.start();
        QTRY_COMPARE_WITH_TIMEOUT(adopted.size(), 1, 15'000);
        // The first announcement carries false: the store was looked at and held no key.
        QCOMPARE(adopted.at(0).at(0).toBool(), false);
        bool present = true;
        // An empty result alone could also mean text that does not decode, so `present` is checked
        // separately.
        QVERIFY(!storedSeal(&present));
        QVERIFY2(!present, "a key was written before there was anything to seal");

        f.controller->commitment()->commit(30);
        QVERIFY(f.controller->commitment()->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(adopted.size(), 2, 15'000);
        QCOMPARE(adopted.at(1).at(0).toBool(), true);
        std::optional<CommitmentSeal::Stored> stored;
        // The assignment inside the condition reads the store again on each try. A key without a
        // record is a valid item, so the wait asks for the record too.
        QTRY_VERIFY_WITH_TIMEOUT((stored = storedSeal(&present)) && stored->record, 15'000);
        QCOMPARE(stored->key.size(), CommitmentSeal::keyBytes);
        const DecodedCommitment onDisk = decodeCommitment(f.readFile(CommitmentState::fileName), stored->key);
        QVERIFY(onDisk.record);
        QVERIFY(onDisk.sealed);
        QVERIFY(decodeCommitment(*stored->record, stored->key).sealed);
    }

    void aStoredKeyIsAdoptedAtOnce()
    {
        // A fixed key known to the test: the file can only be checked as sealed with it if the
        // seal took this one and made no other.
        const QByteArray key(CommitmentSeal::keyBytes, 'k');
        QVERIFY(writeSeal(CommitmentSeal::encode(key, std::nullopt)));
        AccountFixture f;
        f.start();
        SessionTokenStore store(*f.preferences, {QString(CommitmentSeal::itemName), QString()});
        CommitmentSeal seal(*f.controller->commitment(), store);
        QSignalSpy adopted(&seal, &CommitmentSeal::adopted);
        seal.start();
        QTRY_COMPARE_WITH_TIMEOUT(adopted.size(), 1, 15'000);
        QCOMPARE(adopted.at(0).at(0).toBool(), true);
        f.controller->commitment()->commit(30);
        // Read without waiting, so the commitment file has to be on disk, sealed, when commit()
        // returns.
        QVERIFY(decodeCommitment(f.readFile(CommitmentState::fileName), key).sealed);
        QTRY_COMPARE_WITH_TIMEOUT(store.unfinishedJobs(), 0, 15'000);
    }
};

QTEST_GUILESS_MAIN(TestCommitmentSeal)
#include "tst_commitment_seal.moc"
