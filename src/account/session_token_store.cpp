#include "session_token_store.h"

#include "guard_controller.h"

#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <coroutine>
#include <memory>

namespace studymoat {

struct SessionTokenStore::JobOutcome
{
    QKeychain::Error error = QKeychain::NoError;
    QString text;
    bool timedOut = false;

    bool succeeded() const { return !timedOut && error == QKeychain::NoError; }
    // The store answered and holds no usable token.
    bool holdsNone() const
    {
        return !timedOut && (error == QKeychain::EntryNotFound || (error == QKeychain::NoError && text.isEmpty()));
    }
};

// Waits for one job: its result, or its time-out, whichever comes first. The coroutine resumes from
// the event loop, never from inside the library's callback.
class SessionTokenStore::JobAwaiter
{
public:
    JobAwaiter(QKeychain::Job *job, std::chrono::milliseconds timeout)
        : m_state(std::make_unique<State>())
    {
        m_state->job = job;
        m_state->timeout = timeout;
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        State *state = m_state.get();
        state->awaiting = awaiting;
        state->timer.setSingleShot(true);
        QObject::connect(&state->timer, &QTimer::timeout, &state->timer, [state] {
            JobOutcome outcome;
            outcome.error = QKeychain::OtherError;
            outcome.timedOut = true;
            state->settle(std::move(outcome));
        });
        state->finished = QObject::connect(state->job, &QKeychain::Job::finished, &state->timer,
                                           [state](QKeychain::Job *job) {
                                               JobOutcome outcome;
                                               outcome.error = job->error();
                                               if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
                                                   outcome.text = read->textData();
                                               state->settle(std::move(outcome));
                                           });
        state->timer.start(state->timeout);
        state->job->start();
    }

    JobOutcome await_resume() { return std::move(m_state->outcome); }

private:
    struct State
    {
        QKeychain::Job *job = nullptr;
        std::chrono::milliseconds timeout{};
        QTimer timer;
        QMetaObject::Connection finished;
        std::coroutine_handle<> awaiting;
        JobOutcome outcome;
        bool settled = false;

        void settle(JobOutcome result)
        {
            if (settled)
                return;
            settled = true;
            outcome = std::move(result);
            timer.stop();
            QObject::disconnect(finished);
            QMetaObject::invokeMethod(&timer, [handle = awaiting] { handle.resume(); }, Qt::QueuedConnection);
        }
    };
    std::unique_ptr<State> m_state;
};

SessionTokenStore::Item SessionTokenStore::sessionToken()
{
    return {QString(itemName), QString(PreferenceKey::serverSessionToken)};
}

SessionTokenStore::SessionTokenStore(QSettings &preferences, std::chrono::milliseconds jobTimeout, QObject *parent)
    : SessionTokenStore(preferences, sessionToken(), jobTimeout, parent)
{
}

SessionTokenStore::SessionTokenStore(QSettings &preferences, Item item, std::chrono::milliseconds jobTimeout, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_item(std::move(item))
    , m_jobTimeout(jobTimeout)
{
}

QString SessionTokenStore::legacyValue() const
{
    return m_item.legacyPreference.isEmpty() ? QString() : m_preferences.value(m_item.legacyPreference).toString();
}

// An empty key would name every preference.
void SessionTokenStore::removeLegacy()
{
    if (!m_item.legacyPreference.isEmpty())
        m_preferences.remove(m_item.legacyPreference);
}

// Counts one read, write or removal from its start to the end of its follow-up work.
class SessionTokenStore::Operation
{
public:
    explicit Operation(SessionTokenStore &store) : m_store(&store) { ++store.m_operations; }
    ~Operation()
    {
        if (m_store)
            m_store->operationFinished();
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

private:
    QPointer<SessionTokenStore> m_store;
};

void SessionTokenStore::operationFinished()
{
    --m_operations;
    if (unfinishedJobs() == 0)
        emit jobsFinished();
}

QCoro::Task<SessionTokenStore::JobOutcome> SessionTokenStore::run(QKeychain::Job *job)
{
    // The library runs its jobs one at a time in the order they were started, so a write and a
    // later removal reach the store in that order. A job deletes itself once it has finished; one
    // given up after its time-out may still be referred to by the store's library, so it is left
    // alive until then.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(m_item.name);
    const QPointer<QKeychain::Job> started(job);
    QPointer<SessionTokenStore> self(this);
    JobOutcome outcome = co_await JobAwaiter(job, m_jobTimeout);
    if (self && outcome.timedOut && started) {
        ++m_abandonedJobs;
        connect(started.data(), &QObject::destroyed, this, [this] {
            --m_abandonedJobs;
            if (unfinishedJobs() == 0)
                emit jobsFinished();
        });
    }
    co_return outcome;
}

QCoro::Task<std::optional<QString>> SessionTokenStore::read()
{
    // Copies, spelled out: g++ 12 moves from a member named in co_return.
    if (m_known)
        co_return std::optional<QString>(m_token);

    QPointer<SessionTokenStore> self(this);
    const Operation operation(*this);
    const quint64 generation = m_generation;
    const JobOutcome outcome = co_await run(new QKeychain::ReadPasswordJob(QString(serviceName)));
    if (!self)
        co_return std::nullopt;
    // The first answer counts; a sign-in or sign-out while the store was being asked decides
    // what the token is.
    if (!m_known && generation == m_generation)
        adoptRead(outcome);
    co_return std::optional<QString>(m_token);
}

void SessionTokenStore::adoptRead(const JobOutcome &outcome)
{
    m_known = true;
    m_storeAnswered = outcome.succeeded() || outcome.holdsNone();
    if (outcome.succeeded() && !outcome.text.isEmpty()) {
        m_token = outcome.text;
        return;
    }
    const QString legacy = legacyValue();
    if (legacy.isEmpty()) {
        m_token.reset();
        return;
    }
    // An earlier installation kept the token in the preferences. It moves into the store; if the
    // store cannot take it, it is used for this run only, like any token that cannot be stored,
    // and leaves the preferences all the same.
    m_token = legacy;
    if (outcome.holdsNone()) {
        persist(legacy, true);
    } else {
        removeLegacy();
        reportFailure();
    }
}

void SessionTokenStore::store(const QString &token)
{
    if (token.isEmpty()) {
        remove();
        return;
    }
    m_token = token;
    m_known = true;
    ++m_generation;
    // A new token makes one an earlier installation left in the preferences obsolete.
    removeLegacy();
    persist(token, false);
}

QCoro::Task<bool> SessionTokenStore::storeConfirmed(QString token)
{
    if (token.isEmpty())
        co_return false;
    m_token = token;
    m_known = true;
    ++m_generation;
    removeLegacy();
    co_return co_await persist(std::move(token), false);
}

void SessionTokenStore::remove()
{
    m_token.reset();
    m_known = true;
    ++m_generation;
    removeLegacy();
    erase();
}

QCoro::Task<std::optional<QString>> SessionTokenStore::take()
{
    if (m_known) {
        const std::optional<QString> token = m_token;
        remove();
        co_return token;
    }
    // From here on this run has no token, whatever the store answers.
    const QString legacy = legacyValue();
    m_token.reset();
    m_known = true;
    ++m_generation;
    removeLegacy();
    QPointer<SessionTokenStore> self(this);
    const Operation operation(*this);
    const JobOutcome outcome = co_await run(new QKeychain::ReadPasswordJob(QString(serviceName)));
    if (!self)
        co_return std::nullopt;
    // Started while this read still counts as unfinished, so nobody sees the store settled in between.
    erase();
    if (outcome.succeeded() && !outcome.text.isEmpty())
        co_return std::optional<QString>(outcome.text);
    co_return legacy.isEmpty() ? std::nullopt : std::optional<QString>(legacy);
}

QCoro::Task<bool> SessionTokenStore::persist(QString token, bool removeLegacyAfterwards)
{
    QPointer<SessionTokenStore> self(this);
    const Operation operation(*this);
    auto *job = new QKeychain::WritePasswordJob(QString(serviceName));
    job->setTextData(token);
    const JobOutcome outcome = co_await run(job);
    if (!self)
        co_return false;
    if (removeLegacyAfterwards)
        removeLegacy();
    if (!outcome.succeeded())
        reportFailure();
    co_return outcome.succeeded();
}

QCoro::Task<> SessionTokenStore::erase()
{
    // Deleting an item that is not there succeeds; a store that cannot be reached holds nothing
    // this run could still remove.
    const Operation operation(*this);
    co_await run(new QKeychain::DeletePasswordJob(QString(serviceName)));
}

void SessionTokenStore::reportFailure()
{
    if (m_reportedFailure)
        return;
    m_reportedFailure = true;
    emit secureStorageFailed();
}

} // namespace studymoat
