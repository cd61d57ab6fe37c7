#pragma once

#include "sql_dialect.h"
#include "sync_protocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <optional>

class QSqlQuery;

namespace studymoat::server {

// Copies the SQLite database at `source` to the new file `destination` while servers may be using
// it: one consistent snapshot taken by SQLite itself (a plain file copy of a live WAL database can
// miss committed writes or tear a page). The copy is readable by its owner only, is checked before
// it takes its name, and an existing file is never overwritten.
bool backUpDatabase(const QString &source, const QString &destination, QString *error);

// The server's database: accounts, the e-mail code requests of the last hour, sessions, browser
// sign-ins in progress, the one-time codes that hand a browser sign-in to the app, the counters
// and the request log the rate limits count, and the fingerprint of the server's key. Codes,
// request secrets, session tokens and provider states are kept only as keyed hashes. Times are
// seconds since the Unix epoch. The database is an SQLite file, or a PostgreSQL database that
// several server processes share. Every statement binds its values and is plain SQL that both run;
// what differs between the two is the store's SqlDialect. A failed statement is logged (without its
// values) and reported as a failure.
class ServerStore
{
public:
    static constexpr int schemaVersion = 4;
    // Rows an expiry sweep removes per statement, so no sweep holds the database for long.
    static constexpr int sweepBatch = 500;

    struct PendingSignIn
    {
        QString provider;
        QString appState; // as stored: sealed with the server's key (credentials::sealed)
        QString codeChallenge; // the app's PKCE S256 challenge
    };

    // A finished browser sign-in waiting for the app to collect its session.
    struct Exchange
    {
        qint64 account = 0;
        QString email;
        QString provider;
        QString codeChallenge;
        qint64 expiresAt = 0;
    };

    // The SQLite file at `path`, or the PostgreSQL database when `postgres` is given.
    explicit ServerStore(QString path, std::optional<PostgresConfig> postgres = std::nullopt);
    ~ServerStore();
    ServerStore(const ServerStore &) = delete;
    ServerStore &operator=(const ServerStore &) = delete;

    // Creates the file (readable by its owner only) and the tables as needed, and upgrades an older
    // database in one transaction: its secrets are hashed again with `key`, its addresses take their
    // canonical form, and its sessions count as used at `now`. Processes starting together against
    // one database upgrade it once: the others wait and find it done. The database keeps the
    // fingerprint of the first key it was opened with; another key is refused with a message.
    bool open(const QByteArray &key, qint64 now, QString *error);
    // What the database records of a key: a keyed hash of a fixed text, shown shortened in messages.
    static QByteArray keyFingerprint(const QByteArray &key);
    // "SQLite database FILE" or "PostgreSQL database NAME on HOST", as messages name it.
    const QString &description() const { return m_dialect->description(); }
    // The database's upkeep beside the requests (SqlDialect::startMaintenance), while it is kept.
    std::unique_ptr<QObject> startMaintenance() const { return m_dialect->startMaintenance(); }
    // The version recorded in the database; 0 before open() or on failure.
    int storedVersion() const;
    // A trivial statement succeeds.
    bool isHealthy() const;
    // What every store of this process has seen, as /metrics reports it without asking the database.
    struct Counters
    {
        std::atomic<quint64> statements{0};
        std::atomic<quint64> failures{0};
        std::atomic<quint64> reconnections{0};
        std::atomic<bool> lastSucceeded{true};
    };
    static Counters &counters();
    // After a failed statement: a new connection when the old one is gone (a PostgreSQL database
    // restarted; an SQLite file's connection stays). Only between requests, while no statement is
    // in use. A statement or transaction that finds the connection gone also reconnects and runs
    // again by itself.
    void recoverConnection();
    // Runs `work` in one transaction: all of its writes are kept when it returns true, none otherwise.
    // No other transaction naming one of `subjects` runs at the same time, in any process using the
    // database, so a check and the write that depends on it (a limit counted, a code's attempt
    // spent) are one step: the dialect's locks (SQLite: the database's write lock for the whole
    // transaction; PostgreSQL: an advisory lock per subject).
    bool serialized(QStringList subjects, const std::function<bool()> &work);

    // Rate limits: events of one kind for one subject (an account), counted up to `atMost`, so a
    // check reads no more rows than its limit.
    std::optional<int> countEvents(const QString &kind, const QString &subject, qint64 since, int atMost);
    bool addEvent(const QString &kind, const QString &subject, qint64 at);
    // A code request's row number: its time in the upper bits, `random` (31 bits) below them.
    static qint64 requestRow(qint64 at, quint32 random) { return qint64((quint64(at) << 31) | (random >> 1)); }
    // Counters are kept per minute, so an hour's count reads at most 60 rows however many requests
    // there were; a window is the start of its minute.
    static constexpr qint64 counterWindowSeconds = 60;
    static qint64 windowOf(qint64 at) { return at - at % counterWindowSeconds; }
    bool raiseCounter(const QString &kind, qint64 at, int by);
    bool raiseCounters(const QString &kind, const QString &other, qint64 at);

    // The hour's count of counter `kind`, in the windows after the one `hourSince` is in.
    std::optional<int> countSince(const QString &kind, qint64 hourSince);
    // What a code request is checked against, read in one statement: the hour's code requests of
    // its client and its network (counters), and the mailbox's requests of the hour (up to
    // `mailboxCap`), those from the network (up to `networkCap`) and the time of the network's
    // latest one for the mailbox (0: none).
    struct CodeRequestCounts
    {
        int byClient = 0;
        int byNetwork = 0;
        int forMailbox = 0;
        int forMailboxFromNetwork = 0;
        qint64 latestFromNetwork = 0;
    };
    struct CodeRequestSubjects
    {
        QString clientCounter;
        QString networkCounter;
        QString mailbox;
        QString network;
    };
    std::optional<CodeRequestCounts> codeRequestCounts(const CodeRequestSubjects &subjects, qint64 hourSince, int mailboxCap,
                                                       int networkCap);
    // Records a request that passed its checks and raises its client's and network's counters;
    // false when its row number is taken already (nothing recorded), nothing on failure.
    std::optional<bool> recordCodeRequest(const SqlDialect::CodeRequest &request);

    // One attempt at the code of request `row`: counted when the request holds `secretHash` for
    // `email`, is younger than `liveSince` and has attempts left; then its code's hash and the
    // attempts spent, this one included. Nothing when it does not qualify, or on failure.
    struct Attempt
    {
        QByteArray codeHash;
        int attempts = 0;
    };
    std::optional<Attempt> attemptCode(qint64 row, const QByteArray &secretHash, const QString &email, qint64 liveSince,
                                       int maximumAttempts, bool *failed);
    // Uses the request up: true for the one caller that did so while it still had attempts.
    std::optional<bool> spendRequest(qint64 row, int maximumAttempts);
    // A verification's wrong guesses of the hour by its client and its network, read at once.
    struct GuessCounts
    {
        int byClient = 0;
        int byNetwork = 0;
    };
    std::optional<GuessCounts> guessCounts(const QString &clientCounter, const QString &networkCounter, qint64 hourSince);

    // The account of that address, created when new.
    std::optional<qint64> accountFor(const QString &email, qint64 now);

    bool addSession(const QByteArray &tokenHash, qint64 account, qint64 createdAt, qint64 expiresAt);
    // The account of a session that has not expired and was used after `idleSince`; nothing when
    // there is none, or on failure. Marks the session as used now (at most once an hour).
    std::optional<qint64> sessionAccount(const QByteArray &tokenHash, qint64 now, qint64 idleSince, bool *failed);
    bool removeSession(const QByteArray &tokenHash);

    // Sign-ins waiting that have not expired: of the whole server and of one client, read at once.
    struct PendingCounts
    {
        int all = 0;
        int ofClient = 0;
    };
    std::optional<PendingCounts> countPendingSignIns(const QString &client, qint64 now);
    bool addPendingSignIn(const QByteArray &stateHash, const PendingSignIn &signIn, const QString &client, qint64 expiresAt);
    // Removes the sign-in and gives it back when it was there and had not expired.
    std::optional<PendingSignIn> takePendingSignIn(const QByteArray &stateHash, qint64 now, bool *failed);

    bool addExchange(const QByteArray &codeHash, const Exchange &exchange);
    // Removes the code (it works once, right or wrong) and gives it back when it was there.
    std::optional<Exchange> takeExchange(const QByteArray &codeHash, bool *failed);

    // ---- Synced study records ----
    // An account's records are rows of (kind, id, field), each with its JSON value, its clock and
    // the account's sequence number of its last change.
    struct SyncReply
    {
        int status = 200;
        QByteArray body;
    };
    struct SyncPushResult
    {
        std::optional<SyncReply> remembered; // the batch was there already: its reply, nothing applied
        bool accountFull = false;            // nothing applied
        int applied = 0;
        qint64 cursor = 0;
    };
    // Applies `changes` as one transaction and remembers `reply(applied, cursor)` for the batch id,
    // unless the batch was applied before or the account would go past its limits.
    std::optional<SyncPushResult> pushSync(qint64 account, const QString &batch, const std::vector<sync::Change> &changes,
                                           qint64 now, const std::function<QByteArray(int applied, qint64 cursor)> &reply);
    struct SyncPage
    {
        QByteArray changes; // the rows as a JSON array
        qint64 cursor = 0;
        bool more = false;
        bool ahead = false; // `since` is past the account's latest change
    };
    std::optional<SyncPage> pullSync(qint64 account, qint64 since, int limit);
    // The account with every synced row, remembered batch and session of it.
    bool removeAccount(qint64 account);
    // One batch of the tombstone purge: records deleted before `before` (seconds) go, and a deletion
    // mark older than that which a later change outdates. True while a full batch was found.
    bool purgeTombstonesBatch(qint64 before, bool *failed);

    // One batch of the sweep: expired sessions (also those idle since `idleBefore`), sign-ins and
    // exchanges, and code requests, events and counters older than `hourBefore`. True while a table
    // had a full batch, so more may remain.
    bool removeExpiredBatch(qint64 now, qint64 hourBefore, qint64 idleBefore, bool *failed);

private:
    // The version of the tables there, 1 for the first release's, 0 for none; nothing on failure.
    std::optional<int> versionThere() const;
    bool upgrade(int from, const QByteArray &key, qint64 now);
    bool upgradeToSecond(const QByteArray &key, qint64 now);
    bool upgradeToThird(const QByteArray &key);
    static QString syncSubject(qint64 account) { return QStringLiteral("sync ") + QString::number(account); }
    // A statement prepared once per connection, with `values` bound in order; its result is released
    // when it goes, so no read stays open on the connection. Run again after a reconnection, it is
    // prepared anew on the new connection.
    class Statement
    {
    public:
        Statement(const ServerStore *store, const char *text, QVariantList values);
        Statement(Statement &&) = default;
        ~Statement();
        QSqlQuery *operator->() const { return m_query; }
        QSqlQuery &operator*() const { return *m_query; }

    private:
        friend class ServerStore;
        void prepare() const;

        const ServerStore *m_store;
        const char *m_text;
        QVariantList m_values;
        mutable QSqlQuery *m_query = nullptr;
        mutable std::unique_ptr<QSqlQuery> m_owned; // a statement that could not be prepared is not kept
    };
    Statement query(const char *statement, const QVariantList &values = {}) const;
    bool exec(const char *statement, const QVariantList &values = {}) const;
    // Runs the statement and gives the number of rows it changed, -1 on failure.
    int changed(const char *statement, const QVariantList &values = {}) const;
    // The first column of the first row; nothing when there is no row, or on failure.
    std::optional<QVariant> firstValue(const char *statement, const QVariantList &values = {}) const;
    // Outside a transaction a statement that fails because the connection is gone runs once more
    // on a new one.
    bool run(const Statement &statement) const;
    // A statement that is not prepared (a table definition, a transaction's start), run as it is.
    bool runAsIs(const QString &statement) const;
    // Logs the failure and has recoverConnection() check the connection; gives false.
    bool failed(const QSqlQuery &query) const;
    // After a failure: true when the connection was gone and a new one is open now.
    bool reconnectIfGone() const;

    std::unique_ptr<const SqlDialect> m_dialect;
    QString m_connection;
    // By the statement's text, which is always a literal of this file or of the dialect's.
    mutable std::unordered_map<const char *, std::unique_ptr<QSqlQuery>> m_prepared;
    mutable quint64 m_preparedGeneration = 0; // raised whenever they are thrown away
    mutable bool m_suspect = false; // a statement failed since the connection was last checked
    mutable bool m_failedInTransaction = false;
    mutable bool m_inTransaction = false;
};

} // namespace studymoat::server
