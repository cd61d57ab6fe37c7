#pragma once

#include "sync_records.h"
#include "sync_store.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace studymoat {

class BackendClient;
class GuardController;

// The student's records kept alike on every computer signed in to one account, offline first:
// edits go into a local journal at once and out to the server when it can be reached; what other
// devices sent comes back and merges by the rules of each record (see the README). Syncs start at
// sign-in, every 5 minutes while signed in, 10 seconds after the last edit and at quit, never from
// the one-second tick.
class SyncFlow : public QObject
{
    Q_OBJECT
    // "Synced at 14:05", "Not synced yet" or empty while not signed in.
    Q_PROPERTY(QString lastSyncText READ lastSyncText NOTIFY lastSyncTextChanged)
    // Why the last sync failed, in words; empty after one that worked.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // This machine holds records of its own and the account is new here: nothing syncs until the
    // student chooses to merge them or to start from the account's.
    Q_PROPERTY(bool joinChoicePending READ joinChoicePending NOTIFY joinChoicePendingChanged)
    Q_PROPERTY(qint64 unsentCount READ unsentCount NOTIFY busyChanged)

public:
    static constexpr std::chrono::minutes interval{5};
    static constexpr std::chrono::seconds editDelay{10};
    static constexpr std::chrono::seconds requestTimeout{20};
    static constexpr qsizetype largestBatch = 5000;
    static constexpr qsizetype largestBatchBytes = 3 * 1024 * 1024;

    SyncFlow(GuardController &controller, BackendClient &backend, QObject *parent = nullptr);
    ~SyncFlow() override;

    QString lastSyncText() const;
    QString errorText() const { return m_errorText; }
    bool busy() const { return m_running; }
    bool joinChoicePending() const { return m_joinChoicePending; }
    qint64 unsentCount() const { return m_journal.unsent().size(); }
    const std::optional<QDateTime> &lastSyncedAt() const { return m_lastSyncedAt; }
    const sync::SyncJournal &journal() const { return m_journal; }
    // How long one request may take (tests shorten it).
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

    // Signed in just now as `account` (asks about this machine's own records when the account is new
    // here), or signed in already at start.
    void signedIn(const QString &account);
    void resume(const QString &account);
    // Signed out: the synced copy stays on this machine as it is, or is removed.
    void signedOut(bool keepLocalCopy);

    // Syncs once as soon as the running one (if any) is over.
    Q_INVOKABLE void syncNow();
    // The answers to the first sign-in's question.
    Q_INVOKABLE void mergeLocalRecords();
    Q_INVOKABLE void startFromAccount();
    // A sync at quit, waited for at most `limit`: what is still unsent stays in the journal.
    bool finishBeforeQuit(std::chrono::milliseconds limit);

signals:
    void lastSyncTextChanged();
    void errorTextChanged();
    void busyChanged();
    void joinChoicePendingChanged();
    // A sync ended, well or not.
    void finished(bool succeeded);

private:
    enum class Outcome { done, failed, cursorAhead };
    QCoro::Task<> run();
    QCoro::Task<bool> syncOnce();
    QCoro::Task<bool> push();
    QCoro::Task<Outcome> pull(QList<sync::Change> &arrived, QString &cursor);
    // Local edits into the journal; false when the journal could not be written.
    bool capture(sync::CaptureMode mode);
    void applyArrived(const QList<sync::Change> &arrived, const QString &cursor);
    void writeBackIfPending();
    bool settingsSync() const;
    qint64 correctedWall() const;
    void setError(const QString &text);
    void setErrorFrom(const struct BackendFailure &failure);
    void setRunning(bool running);
    void start(const QString &account);
    void stop();

    GuardController &m_controller;
    BackendClient &m_backend;
    sync::SyncJournal m_journal;
    sync::HybridClock m_clock;
    QTimer m_periodic;
    QTimer m_afterEdit;
    bool m_signedIn = false;
    bool m_running = false;
    bool m_again = false;
    bool m_applying = false;
    // The first sync for an account on this machine joins its records rather than replacing them.
    bool m_joining = false;
    bool m_joinChoicePending = false;
    // The records here were this account's until a sign-out that kept them: the choice takes them
    // up again rather than joining them anew (which would count them twice).
    bool m_reattach = false;
    bool m_rejoinCapture = false;
    std::chrono::milliseconds m_requestTimeout = requestTimeout;
    QString m_pendingAccount;
    QString m_errorText;
    std::optional<QDateTime> m_lastSyncedAt;
    // What the last capture (or write-back) left the app holding, matching the synced records.
    std::optional<sync::CaptureBase> m_captured;
};

} // namespace studymoat
