#include "code_request_recorder.h"

#include "server_store.h"

#include <QMutexLocker>
#include <QRandomGenerator>

#include <algorithm>

namespace studymoat::server {

namespace {

constexpr qint64 hourSeconds = 60 * 60;

} // namespace

CodeRequestRecorder::CodeRequestRecorder(QString path, std::optional<PostgresConfig> postgres, ServerLimits limits, QObject *context,
                                         Done done)
    : m_path(std::move(path))
    , m_postgres(std::move(postgres))
    , m_limits(std::move(limits))
    , m_context(context)
    , m_done(std::move(done))
{
}

CodeRequestRecorder::~CodeRequestRecorder()
{
    {
        const QMutexLocker lock(&m_mutex);
        m_stopping = true;
    }
    m_wake.wakeAll();
    wait();
}

bool CodeRequestRecorder::open(const QByteArray &key, qint64 now, QString *error)
{
    m_key = key;
    m_openedAt = now;
    start();
    m_opened.acquire();
    if (!m_openSucceeded) {
        *error = m_openError;
        wait();
    }
    return m_openSucceeded;
}

void CodeRequestRecorder::submit(Request request)
{
    {
        const QMutexLocker lock(&m_mutex);
        m_waiting.push_back(std::move(request));
    }
    m_wake.wakeOne();
}

void CodeRequestRecorder::run()
{
    // The connection is this thread's own, made, used and closed here.
    ServerStore store(m_path, m_postgres);
    m_openSucceeded = store.open(m_key, m_openedAt, &m_openError);
    m_opened.release();
    if (!m_openSucceeded)
        return;
    for (;;) {
        Batch batch;
        {
            QMutexLocker lock(&m_mutex);
            while (m_waiting.empty() && !m_stopping)
                m_wake.wait(&m_mutex);
            if (m_waiting.empty())
                return;
            const auto taken = m_waiting.begin() + std::min<qsizetype>(qsizetype(m_waiting.size()), mostPerTransaction);
            batch.requests.assign(std::make_move_iterator(m_waiting.begin()), std::make_move_iterator(taken));
            m_waiting.erase(m_waiting.begin(), taken);
        }
        store.recoverConnection();
        batch.recorded = store.serialized(
            [&] {
                // The subjects whose checks and writes no other process may run beside these.
                QStringList subjects;
                for (const Request &request : batch.requests)
                    subjects << request.clientCounter << request.networkCounter << QStringLiteral("mailbox ") + request.mailbox;
                return subjects;
            }(),
            [&] { return decide(store, batch); });
        QMetaObject::invokeMethod(
            m_context, [done = m_done, batch = std::move(batch)]() mutable { done(std::move(batch)); }, Qt::QueuedConnection);
    }
}

bool CodeRequestRecorder::decide(ServerStore &store, Batch &batch) const
{
    const ServerLimits &limits = m_limits;
    const QString allCounterName(allCounter);
    int accepted = 0;
    // The whole server's count as the batch starts; its own requests are added as they pass. Its row
    // is raised only at the end, so other processes' batches can run meanwhile.
    const std::optional<int> before = store.countSince(allCounterName, batch.requests.front().at - hourSeconds);
    if (!before)
        return false;
    batch.lastHour = *before;
    for (Request &request : batch.requests) {
        // Run again from the start when the transaction is.
        request.limit.clear();
        request.row = 0;
        const qint64 at = request.at;
        const std::optional<ServerStore::CodeRequestCounts> counts =
            store.codeRequestCounts({request.clientCounter, request.networkCounter, request.mailbox, request.network}, at - hourSeconds,
                                    limits.codesPerMailboxPerHour, limits.codesPerMailboxPerNetworkPerHour);
        if (!counts)
            return false;
        // Past the whole server's hourly count every address and network gets a small share only, so
        // a flood from many of them cannot use up what the others need.
        const bool underLoad = batch.lastHour >= limits.codesPerHour;
        const int perClient = underLoad ? std::min(limits.codesPerClientPerHour, limits.codesPerNetworkPerHourUnderLoad)
                                        : limits.codesPerClientPerHour;
        const int perNetwork = underLoad ? std::min(limits.codesPerNetworkPerHour, limits.codesPerNetworkPerHourUnderLoad)
                                         : limits.codesPerNetworkPerHour;
        if (counts->byClient >= perClient)
            request.limit = QStringLiteral("code request by client");
        else if (counts->byNetwork >= perNetwork)
            request.limit = QStringLiteral("code request by network");
        else if (counts->latestFromNetwork > at - limits.codeIntervalSeconds
                 || counts->forMailboxFromNetwork >= limits.codesPerMailboxPerNetworkPerHour)
            request.limit = QStringLiteral("email code");
        else if (counts->forMailbox >= limits.codesPerMailboxPerHour)
            request.limit = QStringLiteral("email codes of a mailbox");
        if (!request.limit.isEmpty())
            continue;
        // The row number is the time in its upper bits, so that new rows go to the end of the table;
        // its lower bits are random, drawn again when they are taken.
        std::optional<bool> stored = false;
        for (int attempt = 0; attempt < 4 && stored == std::optional<bool>(false); ++attempt) {
            request.row = ServerStore::requestRow(at, QRandomGenerator::system()->generate());
            stored = store.recordCodeRequest({request.row, request.secretHash, request.codeHash, request.email, request.mailbox,
                                              request.network, at, request.clientCounter, request.networkCounter,
                                              ServerStore::windowOf(at)});
        }
        if (!stored || !*stored)
            return false;
        ++accepted;
        ++batch.lastHour;
    }
    // The whole server's count goes up once for all of them, as the last step: its row is held by
    // this transaction from here to the commit only.
    return accepted == 0 || store.raiseCounter(allCounterName, batch.requests.front().at, accepted);
}

} // namespace studymoat::server
