#pragma once

#include "sql_dialect.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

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

// The server's database: accounts, pending e-mail codes, sessions, browser sign-ins in progress,
// the one-time codes that hand a browser sign-in to the app, failed verifications per mailbox and
// the request log the rate limits count. Codes, session tokens and provider states are kept only as
// keyed hashes. Times are seconds since the Unix epoch. The database is an SQLite file, or a
// PostgreSQL database that several server processes share. Every statement binds its values and is
// plain SQL that both run; what differs between the two is the store's SqlDialect. A failed
// statement is logged (without its values) and reported as a failure.
class ServerStore
{
public:
    static constexpr int schemaVersion = 2;
    // Rows an expiry sweep removes per statement, so no sweep holds the database for long.
    static constexpr int sweepBatch = 500;

    struct EmailCode
    {
        QByteArray salt;
        QByteArray hash;
        qint64 expiresAt = 0;
        int attempts = 0;
    };

    struct PendingSignIn
    {
        QString provider;
        QString appState;
        QString codeChallenge; // the app's PKCE S256 challenge
    };

    // Consecutive failed verifications of one mailbox, across codes; none recorded is a count of 0.
    struct Failures
    {
        int count = 0;
        qint64 lastAt = 0;
        qint64 lockedUntil = 0;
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
    // one database upgrade it once: the others wait and find it done.
    bool open(const QByteArray &key, qint64 now, QString *error);
    // "SQLite database FILE" or "PostgreSQL database NAME on HOST", as messages name it.
    const QString &description() const { return m_dialect->description(); }
    // The version recorded in the database; 0 before open() or on failure.
    int storedVersion() const;
    // A trivial statement succeeds.
    bool isHealthy() const;
    // After a failed statement: a new connection when the old one is gone (a PostgreSQL database
    // restarted; an SQLite file's connection stays). Only between requests, while no statement is
    // in use.
    void recoverConnection();
    // Runs `work` in one transaction: all of its writes are kept when it returns true, none otherwise.
    // No other transaction naming one of `subjects` runs at the same time, in any process using the
    // database, so a check and the write that depends on it (a limit counted, a code's attempt
    // spent) are one step: the dialect's locks (SQLite: the database's write lock for the whole
    // transaction; PostgreSQL: an advisory lock per subject).
    bool serialized(QStringList subjects, const std::function<bool()> &work);

    // Rate limits: events of one kind for one subject (a hashed address, a mailbox, an account),
    // counted up to `atMost`, so a check reads no more rows than its limit.
    std::optional<int> countEvents(const QString &kind, const QString &subject, qint64 since, int atMost);
    bool addEvent(const QString &kind, const QString &subject, qint64 at);
    // Busy counts for the whole server, kept per minute so a check reads at most an hour's 60 rows
    // however many requests there were.
    static constexpr qint64 counterWindowSeconds = 60;
    std::optional<int> countSince(const QString &kind, qint64 since);
    bool addCount(const QString &kind, qint64 at);

    // What a code request is checked against, read in one statement: the client's code requests
    // since `hourSince` (counter `clientCounter`), the mailbox's codes (events `mailboxKind`) since
    // `recentSince` (counted up to 1) and since `hourSince` (up to `perHour`), and until when the
    // mailbox is locked (0 when it is not).
    struct CodeRequestCounts
    {
        int byClient = 0;
        int recent = 0;
        int lastHour = 0;
        qint64 lockedUntil = 0;
    };
    std::optional<CodeRequestCounts> codeRequestCounts(const QString &clientCounter, const QString &mailboxKind,
                                                       const QString &mailbox, qint64 recentSince, qint64 hourSince, int perHour);
    // Records a code request that passed its checks: the client's counter, the mailbox's event and
    // the code, then raises the whole server's counter `globalCounter` and gives its count since
    // `hourSince`, this request included, in the statements the dialect makes of it (one on
    // PostgreSQL).
    std::optional<int> recordCodeRequest(const QString &clientCounter, const QString &mailboxKind, const QString &mailbox,
                                         const QString &email, const EmailCode &code, const QString &globalCounter,
                                         qint64 at, qint64 hourSince);

    // One code per mailbox: a new one replaces the last.
    bool putEmailCode(const QString &email, const EmailCode &code);
    // What a verification is checked against, read in one statement: the client's wrong codes since
    // `hourSince` (counter `guessCounter`), the mailbox's failures and the address's code, if any.
    struct VerifyState
    {
        int guesses = 0;
        Failures failures;
        std::optional<EmailCode> code;
    };
    std::optional<VerifyState> verifyState(const QString &guessCounter, qint64 hourSince, const QString &mailbox, const QString &email);
    bool setEmailCodeAttempts(const QString &email, int attempts);
    bool removeEmailCode(const QString &email);
    // Only while it is still the code with this salt (a newer one stays).
    bool removeEmailCode(const QString &email, const QByteArray &salt);

    bool setFailures(const QString &mailbox, const Failures &failures);
    bool clearFailures(const QString &mailbox);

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

    // One batch of the sweep: expired codes, sessions (also those idle since `idleBefore`), sign-ins,
    // exchanges, failure records untouched since `failuresBefore` and not locked, and events older
    // than `eventsBefore`. True while a table had a full batch, so more may remain.
    bool removeExpiredBatch(qint64 now, qint64 eventsBefore, qint64 idleBefore, qint64 failuresBefore, bool *failed);

private:
    // The version of the tables there, 1 for the first release's, 0 for none; nothing on failure.
    std::optional<int> versionThere() const;
    bool upgrade(int from, const QByteArray &key, qint64 now);
    // A statement prepared once per connection, with `values` bound in order; its result is released
    // when it goes, so no read stays open on the connection.
    class Statement
    {
    public:
        Statement(QSqlQuery *query, std::unique_ptr<QSqlQuery> owned);
        Statement(Statement &&) = default;
        ~Statement();
        QSqlQuery *operator->() const { return m_query; }
        QSqlQuery &operator*() const { return *m_query; }

    private:
        QSqlQuery *m_query;
        std::unique_ptr<QSqlQuery> m_owned; // a statement that could not be prepared is not kept
    };
    Statement query(const char *statement, const QVariantList &values = {}) const;
    bool exec(const char *statement, const QVariantList &values = {}) const;
    // Runs the statement and gives the number of rows it changed, -1 on failure.
    int changed(const char *statement, const QVariantList &values = {}) const;
    // The first column of the first row; nothing when there is no row, or on failure.
    std::optional<QVariant> firstValue(const char *statement, const QVariantList &values = {}) const;
    bool run(QSqlQuery &query) const;
    // A statement that is not prepared (a table definition, a transaction's start), run as it is.
    bool runAsIs(const QString &statement) const;
    // Logs the failure and has recoverConnection() check the connection; gives false.
    bool failed(const QSqlQuery &query) const;

    std::unique_ptr<const SqlDialect> m_dialect;
    QString m_connection;
    // By the statement's text, which is always a literal of this file or of the dialect's.
    mutable std::unordered_map<const char *, std::unique_ptr<QSqlQuery>> m_prepared;
    mutable bool m_suspect = false; // a statement failed since the connection was last checked
};

} // namespace studymoat::server
