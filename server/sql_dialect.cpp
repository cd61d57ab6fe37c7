#include "sql_dialect.h"

#include "credentials.h"
#include "sync_protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>
#include <QUuid>
#include <QWaitCondition>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace studymoat::server {

namespace {

// The tables as the first released server made them; every later change is an upgrade below, so a
// new database and an old one end up alike.
constexpr const char *firstSchema[] = {
    "CREATE TABLE accounts ("
    " id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, created_at INTEGER NOT NULL)",
    "CREATE TABLE email_codes ("
    " email TEXT PRIMARY KEY, salt BLOB NOT NULL, hash BLOB NOT NULL, expires_at INTEGER NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE sessions ("
    " token_hash BLOB PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id),"
    " created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL)",
    "CREATE TABLE pending_sign_ins ("
    " state_hash BLOB PRIMARY KEY, provider TEXT NOT NULL, app_state TEXT NOT NULL, expires_at INTEGER NOT NULL)",
    "CREATE TABLE events ("
    " kind TEXT NOT NULL, subject TEXT NOT NULL, at INTEGER NOT NULL)",
    "CREATE INDEX events_by_subject ON events (kind, subject, at)",
    "CREATE INDEX sessions_by_expiry ON sessions (expires_at)",
};

// Version 2: keyed hashes, idle expiry, one-time exchange codes, failures per mailbox, sign-ins per
// client, and an index for every sweep.
constexpr const char *secondSchema[] = {
    "CREATE TABLE schema_version (version INTEGER NOT NULL)",
    "ALTER TABLE sessions ADD COLUMN last_used_at INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE pending_sign_ins ADD COLUMN client TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE pending_sign_ins ADD COLUMN code_challenge TEXT NOT NULL DEFAULT ''",
    "CREATE TABLE exchange_codes ("
    " code_hash BLOB PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id), email TEXT NOT NULL,"
    " provider TEXT NOT NULL, code_challenge TEXT NOT NULL, expires_at INTEGER NOT NULL)",
    "CREATE TABLE mailbox_failures ("
    " mailbox TEXT PRIMARY KEY, failures INTEGER NOT NULL, last_failure_at INTEGER NOT NULL, locked_until INTEGER NOT NULL)",
    "CREATE INDEX sessions_by_use ON sessions (last_used_at)",
    "CREATE INDEX sessions_by_account ON sessions (account_id)",
    "CREATE INDEX email_codes_by_expiry ON email_codes (expires_at)",
    "CREATE INDEX pending_sign_ins_by_expiry ON pending_sign_ins (expires_at)",
    "CREATE INDEX pending_sign_ins_by_client ON pending_sign_ins (client, expires_at)",
    "CREATE INDEX exchange_codes_by_expiry ON exchange_codes (expires_at)",
    "CREATE INDEX mailbox_failures_by_time ON mailbox_failures (last_failure_at)",
    "CREATE INDEX events_by_time ON events (at)",
    "CREATE TABLE counters ("
    " kind TEXT NOT NULL, window_start INTEGER NOT NULL, count INTEGER NOT NULL, PRIMARY KEY (kind, window_start))",
    "CREATE INDEX counters_by_time ON counters (window_start)",
    // A browser sign-in of the earlier kind cannot finish any more: its app sent no PKCE challenge.
    "DELETE FROM pending_sign_ins",
};

// Version 3: codes bound to the request that asked for them (a mailbox may have several, each with
// its own attempts), the mailbox limits counted from those requests by requesting network, no
// failure count for a mailbox as a whole, and the fingerprint of the key the secrets are hashed with.
constexpr const char *thirdSchema[] = {
    "CREATE TABLE server_key (fingerprint BLOB NOT NULL)",
    "DROP TABLE email_codes",
    "DROP TABLE mailbox_failures",
    // The row number is the request's time in its upper bits, so new rows go to the end of the table
    // and the oldest are the first rows: the sweep needs no index of its own.
    "CREATE TABLE email_requests ("
    " id INTEGER PRIMARY KEY, secret_hash BLOB NOT NULL, code_hash BLOB NOT NULL, email TEXT NOT NULL,"
    " mailbox TEXT NOT NULL, network TEXT NOT NULL, at INTEGER NOT NULL, attempts INTEGER NOT NULL)",
    "CREATE INDEX email_requests_by_mailbox ON email_requests (mailbox, network, at)",
    "DELETE FROM events WHERE kind = 'email code'",
    "DELETE FROM counters WHERE kind LIKE 'code request%' OR kind LIKE 'wrong code%'",
};

// Version 4: synced study records. A row is one field of one record of an account, with its JSON
// value, the size of that value, its hybrid logical clock and the account's sequence number of its
// last change; per account the latest sequence number and what its rows hold together; and the
// replies of the pushes of the last days, by batch id. Deletion marks older than their lifetime are
// found through an index of their own.
constexpr const char *fourthSchema[] = {
    "CREATE TABLE sync_rows ("
    " account_id INTEGER NOT NULL REFERENCES accounts(id), kind TEXT NOT NULL, record_id TEXT NOT NULL, field TEXT NOT NULL,"
    " value_json TEXT NOT NULL, value_bytes INTEGER NOT NULL, hlc TEXT NOT NULL, seq INTEGER NOT NULL,"
    " PRIMARY KEY (account_id, kind, record_id, field))",
    "CREATE UNIQUE INDEX sync_rows_by_seq ON sync_rows (account_id, seq)",
    "CREATE INDEX sync_rows_deleted ON sync_rows (hlc) WHERE field = '_deleted'",
    "CREATE TABLE sync_accounts ("
    " account_id INTEGER NOT NULL PRIMARY KEY REFERENCES accounts(id), last_seq INTEGER NOT NULL, row_count INTEGER NOT NULL,"
    " value_bytes INTEGER NOT NULL)",
    "CREATE TABLE sync_batches ("
    " account_id INTEGER NOT NULL REFERENCES accounts(id), batch_id TEXT NOT NULL, status INTEGER NOT NULL, reply TEXT NOT NULL,"
    " created_at INTEGER NOT NULL, PRIMARY KEY (account_id, batch_id))",
    "CREATE INDEX sync_batches_by_time ON sync_batches (created_at)",
};

// Checkpoints of the write-ahead log on a connection and a thread of their own, every quarter of a
// second while there is anything to write back. Passive: they never wait for, or hold up, a writer.
class SqliteCheckpointer final : public QThread
{
public:
    explicit SqliteCheckpointer(QString path)
        : m_path(std::move(path))
    {
        start(QThread::LowPriority);
    }

    ~SqliteCheckpointer() override
    {
        {
            const QMutexLocker lock(&m_mutex);
            m_stopping = true;
        }
        m_wake.wakeAll();
        wait();
    }

protected:
    void run() override
    {
        const QString name = QStringLiteral("studymoat-checkpoints-") + QUuid::createUuid().toString(QUuid::Id128);
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            database.setDatabaseName(m_path);
            if (database.open()) {
                QSqlQuery checkpoint(database);
                QMutexLocker lock(&m_mutex);
                while (!m_stopping) {
                    m_wake.wait(&m_mutex, QDeadlineTimer(interval));
                    if (m_stopping)
                        break;
                    lock.unlock();
                    // Busy (another process checkpointing) is no failure: the next round tries again.
                    checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
                    checkpoint.finish();
                    lock.relock();
                }
            } else {
                qWarning("studymoat-server: no connection for checkpoints: %s", qPrintable(database.lastError().text()));
            }
            database.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

private:
    static constexpr std::chrono::milliseconds interval{250};
    const QString m_path;
    QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_stopping = false;
};

class SqliteDialect final : public SqlDialect
{
public:
    explicit SqliteDialect(QString path)
        : SqlDialect(QStringLiteral("SQLite database ") + path)
        , m_path(std::move(path))
    {
    }

    bool connect(const QString &name, QString *error) const override
    {
        const QFileInfo file(m_path);
        if (!QDir().mkpath(file.absolutePath())) {
            *error = QStringLiteral("Cannot create the folder %1.").arg(file.absolutePath());
            return false;
        }
        // The file holds e-mail addresses: only its owner reads it, from its creation on.
        if (!file.exists()) {
            QFile created(m_path);
            if (!created.open(QIODevice::WriteOnly, QFile::ReadOwner | QFile::WriteOwner)) {
                *error = QStringLiteral("Cannot create the database file %1.").arg(m_path);
                return false;
            }
        }
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(m_path);
        if (!database.open()) {
            *error = QStringLiteral("Cannot open the database %1: %2").arg(m_path, database.lastError().text());
            return false;
        }
        return setUpSession(database);
    }

    std::unique_ptr<QObject> startMaintenance() const override { return std::make_unique<SqliteCheckpointer>(m_path); }

    bool setUpSession(QSqlDatabase &database) const override
    {
        // WAL with normal syncing stays consistent after a crash and does not wait for the disk on
        // every write; other processes on the file wait for its write lock rather than fail at once.
        // The log is written back by the checkpoint thread; a writer does so itself only when the
        // log has grown far (that thread stuck), which keeps the log's pages from piling up. Pages
        // are read from a map of the file and a cache of 16 MiB rather than with a call each.
        // A setting that does not take is logged and leaves SQLite's default, which works as well.
        QSqlQuery setting(database);
        for (const char *statement : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON",
                                      "PRAGMA busy_timeout = 5000", "PRAGMA cache_size = -16384", "PRAGMA mmap_size = 268435456",
                                      "PRAGMA wal_autocheckpoint = 50000"})
            if (!setting.exec(QString::fromLatin1(statement)))
                reportFailure(setting);
        return true;
    }

    QString definition(const QString &statement) const override { return statement; }

    // The write lock from the start: a transaction that only read first could not take it later
    // while another process writes, and would fail rather than wait. It keeps every other
    // transaction out, whatever it names.
    QString beginStatement() const override { return QStringLiteral("BEGIN IMMEDIATE"); }
    QList<BoundStatement> locks(QStringList) const override { return {}; }

    QList<BoundStatement> recordCodeRequest(const CodeRequest &request) const override
    {
        // The database is this transaction's alone already; the statements run one by one, and the
        // counters go up only when the request's row went in.
        return {
            {"INSERT INTO email_requests (id, secret_hash, code_hash, email, mailbox, network, at, attempts)"
             " VALUES (?, ?, ?, ?, ?, ?, ?, 0) ON CONFLICT (id) DO NOTHING",
             {request.row, request.secretHash, request.codeHash, request.email, request.mailbox, request.network, request.at}},
            {"INSERT INTO counters (kind, window_start, count) SELECT column1, column2, 1 FROM (VALUES (?, ?), (?, ?))"
             " WHERE changes() = 1 ON CONFLICT (kind, window_start) DO UPDATE SET count = counters.count + 1",
             {request.clientCounter, request.window, request.networkCounter, request.window}},
        };
    }

    // The rows as one JSON array of arrays, taken apart by json_each(): a statement per row would
    // cost more in the driver than in SQLite.
    BoundStatement readSyncRows(qint64 account, const QList<SyncKey> &keys) const override
    {
        QByteArray list = "[";
        for (const SyncKey &key : keys) {
            if (list.size() > 1)
                list += ',';
            list += '[' + sync::jsonString(key.kind) + ',' + sync::jsonString(key.id) + ',' + sync::jsonString(key.field) + ']';
        }
        list += ']';
        // The list drives the join: each of its keys is one look-up of the primary key.
        return BoundStatement{"SELECT r.kind, r.record_id, r.field, r.value_json, r.hlc, r.value_bytes FROM json_each(?) AS k"
                              " CROSS JOIN sync_rows r ON r.account_id = ? AND r.kind = json_extract(k.value, '$[0]')"
                              " AND r.record_id = json_extract(k.value, '$[1]') AND r.field = json_extract(k.value, '$[2]')",
                              {QString::fromUtf8(list), account}};
    }

    BoundStatement writeSyncRows(qint64 account, const QList<SyncRow> &rows) const override
    {
        QByteArray list = "[";
        for (const SyncRow &row : rows) {
            if (list.size() > 1)
                list += ',';
            list += '[' + sync::jsonString(row.kind) + ',' + sync::jsonString(row.id) + ',' + sync::jsonString(row.field) + ','
                + sync::jsonString(row.value) + ',' + QByteArray::number(row.bytes) + ',' + sync::jsonString(row.hlc) + ','
                + QByteArray::number(row.seq) + ']';
        }
        list += ']';
        // "WHERE true" tells SQLite's parser the ON CONFLICT belongs to the INSERT.
        return BoundStatement{"INSERT INTO sync_rows (account_id, kind, record_id, field, value_json, value_bytes, hlc, seq)"
                              " SELECT ?, json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]'),"
                              " json_extract(value, '$[3]'), json_extract(value, '$[4]'), json_extract(value, '$[5]'),"
                              " json_extract(value, '$[6]') FROM json_each(?) WHERE true"
                              " ON CONFLICT (account_id, kind, record_id, field) DO UPDATE SET value_json = excluded.value_json,"
                              " value_bytes = excluded.value_bytes, hlc = excluded.hlc, seq = excluded.seq",
                              {account, QString::fromUtf8(list)}};
    }

private:
    QString m_path;
};

class PostgresDialect final : public SqlDialect
{
public:
    explicit PostgresDialect(PostgresConfig config)
        : SqlDialect(!config.service.isEmpty() ? QStringLiteral("PostgreSQL database of the service ") + config.service
                     : QStringLiteral("PostgreSQL database %1 on %2")
                           .arg(config.name, config.host.isEmpty() ? QStringLiteral("the default host") : config.host))
        , m_config(std::move(config))
    {
    }

    bool connect(const QString &name, QString *error) const override
    {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
            *error = QStringLiteral("The PostgreSQL driver of Qt is not installed (Debian: libqt6sql6-psql).");
            return false;
        }
        QString password;
        if (!m_config.passwordFile.isEmpty()) {
            QFile file(m_config.passwordFile);
            if (file.permissions() & (QFile::ReadOther | QFile::WriteOther)) {
                *error = QStringLiteral("The password file %1 must not be readable by others (chmod 640 or 600).")
                             .arg(m_config.passwordFile);
                return false;
            }
            if (!file.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("Cannot read the password file %1.").arg(m_config.passwordFile);
                return false;
            }
            password = QString::fromUtf8(file.readLine()).trimmed();
        }
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        database.setHostName(m_config.host);
        if (m_config.port)
            database.setPort(m_config.port);
        database.setDatabaseName(m_config.name);
        database.setUserName(m_config.user);
        database.setPassword(password);
        // Words only (checked with the settings), so nothing can be added to the connection string.
        QStringList options{QStringLiteral("connect_timeout=10"), QStringLiteral("application_name=studymoat-server")};
        if (!m_config.service.isEmpty())
            options.append(QStringLiteral("service=") + m_config.service);
        if (!m_config.sslMode.isEmpty())
            options.append(QStringLiteral("sslmode=") + m_config.sslMode);
        database.setConnectOptions(options.join(u';'));
        if (!database.open()) {
            *error = QStringLiteral("Cannot open the %1: %2").arg(description(), database.lastError().text());
            return false;
        }
        if (!setUpSession(database)) {
            *error = QStringLiteral("Cannot set up the connection to the %1.").arg(description());
            return false;
        }
        return true;
    }

    bool setUpSession(QSqlDatabase &database) const override
    {
        // Settings of the session, which PostgreSQL does not take as prepared statements. A lock
        // held by a process that hangs fails the waiting request instead of holding every other.
        QSqlQuery settings(database);
        return settings.exec(QStringLiteral("SET lock_timeout = 10000")) && settings.exec(QStringLiteral("SET client_min_messages = warning"));
    }

    QString definition(const QString &statement) const override
    {
        if (!statement.startsWith(u"CREATE TABLE") && !statement.startsWith(u"ALTER TABLE"))
            return statement;
        QString translated = statement;
        // SQLite's INTEGER is 64 bits wide and its INTEGER PRIMARY KEY numbers new rows itself.
        translated.replace(QStringLiteral("INTEGER PRIMARY KEY"), QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
        translated.replace(QStringLiteral("INTEGER"), QStringLiteral("BIGINT"));
        translated.replace(QStringLiteral("BLOB"), QStringLiteral("BYTEA"));
        return translated;
    }

    std::unique_ptr<QObject> startMaintenance() const override { return nullptr; }

    QString beginStatement() const override { return QStringLiteral("BEGIN"); }

    // A transaction-scoped advisory lock per subject, all of them in one round trip.
    QList<BoundStatement> locks(QStringList subjects) const override
    {
        QList<qint64> locks;
        for (const QString &subject : std::as_const(subjects)) {
            const QByteArray digest = credentials::sha256(QStringLiteral("studymoat-server lock ") + subject);
            qint64 lock = 0;
            std::memcpy(&lock, digest.constData(), sizeof lock);
            locks.append(lock);
        }
        if (locks.isEmpty())
            return {};
        // One order for everyone, so two transactions never wait for each other's second lock; the
        // rows of unnest() come, and are locked, in the array's order.
        std::sort(locks.begin(), locks.end());
        locks.erase(std::unique(locks.begin(), locks.end()), locks.end());
        QStringList numbers;
        for (const qint64 lock : std::as_const(locks))
            numbers.append(QString::number(lock));
        return {{"SELECT pg_advisory_xact_lock(lock) FROM unnest(CAST(? AS BIGINT[])) AS lock",
                 {QString(u'{' + numbers.join(u',') + u'}')}}};
    }

    QList<BoundStatement> recordCodeRequest(const CodeRequest &request) const override
    {
        // One round trip: the request's row, and the two counters only when the row went in.
        return {{"WITH request AS (INSERT INTO email_requests (id, secret_hash, code_hash, email, mailbox, network, at, attempts)"
                 "  VALUES (?, ?, ?, ?, ?, ?, ?, 0) ON CONFLICT (id) DO NOTHING RETURNING id)"
                 " INSERT INTO counters (kind, window_start, count)"
                 " SELECT kind, window_start, 1 FROM (VALUES (CAST(? AS TEXT), CAST(? AS BIGINT)), (CAST(? AS TEXT), CAST(? AS BIGINT)))"
                 " AS raise (kind, window_start) WHERE EXISTS (SELECT 1 FROM request)"
                 " ON CONFLICT (kind, window_start) DO UPDATE SET count = counters.count + 1",
                 {request.row, request.secretHash, request.codeHash, request.email, request.mailbox, request.network, request.at,
                  request.clientCounter, request.window, request.networkCounter, request.window}}};
    }

    // Arrays in one round trip each, rather than a round trip per row.
    BoundStatement readSyncRows(qint64 account, const QList<SyncKey> &keys) const override
    {
        QStringList kinds, ids, fields;
        for (const SyncKey &key : keys) {
            kinds.append(key.kind);
            ids.append(key.id);
            fields.append(key.field);
        }
        return BoundStatement{"SELECT r.kind, r.record_id, r.field, r.value_json, r.hlc, r.value_bytes"
                              " FROM unnest(CAST(? AS TEXT[]), CAST(? AS TEXT[]), CAST(? AS TEXT[])) AS k (kind, record_id, field)"
                              " JOIN sync_rows r ON r.account_id = ? AND r.kind = k.kind AND r.record_id = k.record_id"
                              " AND r.field = k.field",
                              {textArray(kinds), textArray(ids), textArray(fields), account}};
    }

    BoundStatement writeSyncRows(qint64 account, const QList<SyncRow> &rows) const override
    {
        QStringList kinds, ids, fields, values, clocks, sizes, numbers;
        for (const SyncRow &row : rows) {
            kinds.append(row.kind);
            ids.append(row.id);
            fields.append(row.field);
            values.append(row.value);
            clocks.append(row.hlc);
            sizes.append(QString::number(row.bytes));
            numbers.append(QString::number(row.seq));
        }
        const auto numberArray = [](const QStringList &list) { return QString(u'{' + list.join(u',') + u'}'); };
        return BoundStatement{"INSERT INTO sync_rows (account_id, kind, record_id, field, value_json, value_bytes, hlc, seq)"
                              " SELECT CAST(? AS BIGINT), w.kind, w.record_id, w.field, w.value_json, w.value_bytes, w.hlc, w.seq"
                              " FROM unnest(CAST(? AS TEXT[]), CAST(? AS TEXT[]), CAST(? AS TEXT[]), CAST(? AS TEXT[]),"
                              " CAST(? AS BIGINT[]), CAST(? AS TEXT[]), CAST(? AS BIGINT[]))"
                              " AS w (kind, record_id, field, value_json, value_bytes, hlc, seq)"
                              " ON CONFLICT (account_id, kind, record_id, field) DO UPDATE SET value_json = excluded.value_json,"
                              " value_bytes = excluded.value_bytes, hlc = excluded.hlc, seq = excluded.seq",
                              {account, textArray(kinds), textArray(ids), textArray(fields), textArray(values), numberArray(sizes),
                               textArray(clocks), numberArray(numbers)}};
    }

private:
    // An array literal of texts: each element quoted, its quotes and backslashes escaped, so any
    // text stays one element.
    static QString textArray(const QStringList &texts)
    {
        QString literal = QStringLiteral("{");
        for (const QString &text : texts) {
            if (literal.size() > 1)
                literal += u',';
            literal += u'"';
            for (const QChar c : text) {
                if (c == u'"' || c == u'\\')
                    literal += u'\\';
                literal += c;
            }
            literal += u'"';
        }
        return literal + u'}';
    }

    PostgresConfig m_config;
};

} // namespace

std::unique_ptr<const SqlDialect> SqlDialect::make(QString path, std::optional<PostgresConfig> postgres)
{
    if (postgres)
        return std::make_unique<PostgresDialect>(std::move(*postgres));
    return std::make_unique<SqliteDialect>(std::move(path));
}

SqlDialect::SqlDialect(QString description)
    : m_description(std::move(description))
{
}

QStringList SqlDialect::schemaStep(int to) const
{
    const auto translated = [this](const auto &schema) {
        QStringList statements;
        for (const char *statement : schema)
            statements.append(definition(QString::fromLatin1(statement)));
        return statements;
    };
    switch (to) {
    case 1:
        return translated(firstSchema);
    case 2:
        return translated(secondSchema);
    case 3:
        return translated(thirdSchema);
    case 4:
        return translated(fourthSchema);
    default:
        return {};
    }
}

bool reportFailure(const QSqlQuery &query)
{
    qWarning("studymoat-server: database statement failed: %s (%s)", qPrintable(query.lastError().text()),
             qPrintable(query.lastQuery()));
    return false;
}

} // namespace studymoat::server
