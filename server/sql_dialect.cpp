#include "sql_dialect.h"

#include "credentials.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstring>
#include <iterator>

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

    bool setUpSession(QSqlDatabase &database) const override
    {
        // WAL with normal syncing stays consistent after a crash and does not wait for the disk on
        // every write; other processes on the file wait for its write lock rather than fail at once.
        // A setting that does not take is logged and leaves SQLite's default, which works as well.
        QSqlQuery setting(database);
        for (const char *statement : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON",
                                      "PRAGMA busy_timeout = 5000"})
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
        // The database is this transaction's alone already; the statements run one by one.
        return {
            {statements::addCount, {request.clientCounter, request.window}},
            {statements::addEvent, {request.mailboxKind, request.mailbox, request.at}},
            {statements::putEmailCode, {request.email, request.salt, request.hash, request.expiresAt, request.attempts}},
            {statements::addCount, {request.globalCounter, request.window}},
            {statements::countSince, {request.globalCounter, request.hourWindow}},
        };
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

    QString beginStatement() const override { return QStringLiteral("BEGIN"); }

    // A transaction-scoped advisory lock per subject.
    QList<BoundStatement> locks(QStringList subjects) const override
    {
        // One order for everyone, so two transactions never wait for each other's second lock.
        std::sort(subjects.begin(), subjects.end());
        subjects.erase(std::unique(subjects.begin(), subjects.end()), subjects.end());
        QVariantList locks;
        for (const QString &subject : std::as_const(subjects)) {
            const QByteArray digest = credentials::sha256(QStringLiteral("studymoat-server lock ") + subject);
            qint64 lock = 0;
            std::memcpy(&lock, digest.constData(), sizeof lock);
            locks.append(lock);
        }
        // Up to three locks in one round trip: a select list is evaluated from left to right, so the
        // order above holds.
        constexpr const char *lockStatements[] = {
            "SELECT pg_advisory_xact_lock(?)",
            "SELECT pg_advisory_xact_lock(?), pg_advisory_xact_lock(?)",
            "SELECT pg_advisory_xact_lock(?), pg_advisory_xact_lock(?), pg_advisory_xact_lock(?)",
        };
        constexpr qsizetype mostAtOnce = std::size(lockStatements);
        QList<BoundStatement> batches;
        for (qsizetype first = 0; first < locks.size(); first += mostAtOnce) {
            const QVariantList some = locks.mid(first, mostAtOnce);
            batches.append({lockStatements[some.size() - 1], some});
        }
        return batches;
    }

    QList<BoundStatement> recordCodeRequest(const CodeRequest &request) const override
    {
        // One round trip instead of five, so the shared counter's row stays locked from here to the
        // commit only. The statement's reads do not see its own writes, so the current window's
        // count is the one its increment returns (taken on the latest row, after any other
        // process's commit), added to the earlier windows.
        return {{"WITH by_client AS (INSERT INTO counters (kind, window_start, count) VALUES (?, ?, 1)"
                 "  ON CONFLICT (kind, window_start) DO UPDATE SET count = counters.count + 1 RETURNING count),"
                 " event AS (INSERT INTO events (kind, subject, at) VALUES (?, ?, ?) RETURNING at),"
                 " code AS (INSERT INTO email_codes (email, salt, hash, expires_at, attempts) VALUES (?, ?, ?, ?, ?)"
                 "  ON CONFLICT (email) DO UPDATE SET salt = excluded.salt, hash = excluded.hash,"
                 "  expires_at = excluded.expires_at, attempts = excluded.attempts RETURNING attempts),"
                 " whole AS (INSERT INTO counters (kind, window_start, count) VALUES (?, ?, 1)"
                 "  ON CONFLICT (kind, window_start) DO UPDATE SET count = counters.count + 1 RETURNING count)"
                 " SELECT (SELECT count FROM whole)"
                 " + (SELECT COALESCE(SUM(count), 0) FROM counters WHERE kind = ? AND window_start > ? AND window_start <> ?)",
                 {request.clientCounter, request.window, request.mailboxKind, request.mailbox, request.at, request.email,
                  request.salt, request.hash, request.expiresAt, request.attempts, request.globalCounter, request.window,
                  request.globalCounter, request.hourWindow, request.window}}};
    }

private:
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

QStringList SqlDialect::schemaSince(int version) const
{
    QStringList statements;
    if (version < 1)
        for (const char *statement : firstSchema)
            statements.append(definition(QString::fromLatin1(statement)));
    if (version < 2)
        for (const char *statement : secondSchema)
            statements.append(definition(QString::fromLatin1(statement)));
    return statements;
}

bool reportFailure(const QSqlQuery &query)
{
    qWarning("studymoat-server: database statement failed: %s (%s)", qPrintable(query.lastError().text()),
             qPrintable(query.lastQuery()));
    return false;
}

} // namespace studymoat::server
