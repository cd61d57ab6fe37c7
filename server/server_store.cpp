#include "server_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace studymoat::server {

namespace {

constexpr int schemaVersion = 1;

constexpr const char *schema[] = {
    "CREATE TABLE IF NOT EXISTS accounts ("
    " id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS email_codes ("
    " email TEXT PRIMARY KEY, salt BLOB NOT NULL, hash BLOB NOT NULL, expires_at INTEGER NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS sessions ("
    " token_hash BLOB PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id),"
    " created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS pending_sign_ins ("
    " state_hash BLOB PRIMARY KEY, provider TEXT NOT NULL, app_state TEXT NOT NULL, expires_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS events ("
    " kind TEXT NOT NULL, subject TEXT NOT NULL, at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS events_by_subject ON events (kind, subject, at)",
    "CREATE INDEX IF NOT EXISTS sessions_by_expiry ON sessions (expires_at)",
};

} // namespace

ServerStore::ServerStore(QString path)
    : m_path(std::move(path))
    , m_connection(QStringLiteral("studymoat-server-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

ServerStore::~ServerStore()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

bool ServerStore::open(QString *error)
{
    const QFileInfo file(m_path);
    if (!QDir().mkpath(file.absolutePath())) {
        *error = QStringLiteral("Cannot create the folder %1.").arg(file.absolutePath());
        return false;
    }
    // The file holds e-mail addresses: only its owner reads it, from its creation on.
    if (!file.exists()) {
        QFile created(m_path);
        if (!created.open(QIODevice::WriteOnly) || !created.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
            *error = QStringLiteral("Cannot create the database file %1.").arg(m_path);
            return false;
        }
    }

    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    database.setDatabaseName(m_path);
    if (!database.open()) {
        *error = QStringLiteral("Cannot open the database %1: %2").arg(m_path, database.lastError().text());
        return false;
    }
    // WAL with normal syncing stays consistent after a crash and does not wait for the disk on every write.
    for (const char *statement : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON",
                                  "PRAGMA busy_timeout = 5000"})
        exec(statement);
    const std::optional<QVariant> version = firstValue("PRAGMA user_version");
    if (!version) {
        *error = QStringLiteral("Cannot read the database %1.").arg(m_path);
        return false;
    }
    if (version->toInt() > schemaVersion) {
        *error = QStringLiteral("The database %1 was made by a newer server.").arg(m_path);
        return false;
    }
    for (const char *statement : schema) {
        if (!exec(statement)) {
            *error = QStringLiteral("Cannot set up the database %1.").arg(m_path);
            return false;
        }
    }
    static_assert(schemaVersion == 1, "the statement below writes the schema version");
    return exec("PRAGMA user_version = 1");
}

QSqlQuery ServerStore::query(const char *statement, const QVariantList &values) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QString::fromLatin1(statement));
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query;
}

bool ServerStore::exec(const char *statement, const QVariantList &values) const
{
    QSqlQuery statementQuery = query(statement, values);
    return run(statementQuery);
}

std::optional<QVariant> ServerStore::firstValue(const char *statement, const QVariantList &values) const
{
    QSqlQuery select = query(statement, values);
    if (!run(select) || !select.next())
        return std::nullopt;
    return select.value(0);
}

bool ServerStore::run(QSqlQuery &query) const
{
    if (query.exec())
        return true;
    // The statement text only: bound values may be addresses or hashes.
    qWarning("studymoat-server: database statement failed: %s (%s)", qPrintable(query.lastError().text()),
             qPrintable(query.lastQuery()));
    return false;
}

std::optional<int> ServerStore::countEvents(const QString &kind, const QString &subject, qint64 since)
{
    const std::optional<QVariant> count =
        firstValue("SELECT COUNT(*) FROM events WHERE kind = ? AND subject = ? AND at > ?", {kind, subject, since});
    return count ? std::optional<int>(count->toInt()) : std::nullopt;
}

bool ServerStore::addEvent(const QString &kind, const QString &subject, qint64 at)
{
    return exec("INSERT INTO events (kind, subject, at) VALUES (?, ?, ?)", {kind, subject, at});
}

bool ServerStore::putEmailCode(const QString &email, const EmailCode &code)
{
    return exec("INSERT OR REPLACE INTO email_codes (email, salt, hash, expires_at, attempts) VALUES (?, ?, ?, ?, ?)",
                {email, code.salt, code.hash, code.expiresAt, code.attempts});
}

std::optional<ServerStore::EmailCode> ServerStore::emailCode(const QString &email, bool *failed)
{
    QSqlQuery select = query("SELECT salt, hash, expires_at, attempts FROM email_codes WHERE email = ?", {email});
    *failed = !run(select);
    if (*failed || !select.next())
        return std::nullopt;
    return EmailCode{select.value(0).toByteArray(), select.value(1).toByteArray(), select.value(2).toLongLong(),
                     select.value(3).toInt()};
}

bool ServerStore::setEmailCodeAttempts(const QString &email, int attempts)
{
    return exec("UPDATE email_codes SET attempts = ? WHERE email = ?", {attempts, email});
}

bool ServerStore::removeEmailCode(const QString &email)
{
    return exec("DELETE FROM email_codes WHERE email = ?", {email});
}

bool ServerStore::removeEmailCode(const QString &email, const QByteArray &salt)
{
    return exec("DELETE FROM email_codes WHERE email = ? AND salt = ?", {email, salt});
}

std::optional<qint64> ServerStore::accountFor(const QString &email, qint64 now)
{
    if (!exec("INSERT OR IGNORE INTO accounts (email, created_at) VALUES (?, ?)", {email, now}))
        return std::nullopt;
    const std::optional<QVariant> id = firstValue("SELECT id FROM accounts WHERE email = ?", {email});
    return id ? std::optional<qint64>(id->toLongLong()) : std::nullopt;
}

bool ServerStore::addSession(const QByteArray &tokenHash, qint64 account, qint64 createdAt, qint64 expiresAt)
{
    return exec("INSERT INTO sessions (token_hash, account_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
                {tokenHash, account, createdAt, expiresAt});
}

std::optional<qint64> ServerStore::sessionAccount(const QByteArray &tokenHash, qint64 now, bool *failed)
{
    QSqlQuery select = query("SELECT account_id FROM sessions WHERE token_hash = ? AND expires_at > ?", {tokenHash, now});
    *failed = !run(select);
    if (*failed || !select.next())
        return std::nullopt;
    return select.value(0).toLongLong();
}

std::optional<int> ServerStore::countPendingSignIns(qint64 now)
{
    const std::optional<QVariant> count = firstValue("SELECT COUNT(*) FROM pending_sign_ins WHERE expires_at > ?", {now});
    return count ? std::optional<int>(count->toInt()) : std::nullopt;
}

bool ServerStore::addPendingSignIn(const QByteArray &stateHash, const PendingSignIn &signIn, qint64 expiresAt)
{
    return exec("INSERT INTO pending_sign_ins (state_hash, provider, app_state, expires_at) VALUES (?, ?, ?, ?)",
                {stateHash, signIn.provider, signIn.appState, expiresAt});
}

std::optional<ServerStore::PendingSignIn> ServerStore::takePendingSignIn(const QByteArray &stateHash, qint64 now, bool *failed)
{
    QSqlQuery select = query("SELECT provider, app_state, expires_at FROM pending_sign_ins WHERE state_hash = ?", {stateHash});
    *failed = !run(select);
    if (*failed || !select.next())
        return std::nullopt;
    const PendingSignIn signIn{select.value(0).toString(), select.value(1).toString()};
    const bool expired = select.value(2).toLongLong() <= now;
    select.finish();
    *failed = !exec("DELETE FROM pending_sign_ins WHERE state_hash = ?", {stateHash});
    if (*failed || expired)
        return std::nullopt;
    return signIn;
}

bool ServerStore::removeExpired(qint64 now, qint64 eventsBefore)
{
    bool succeeded = true;
    for (const char *statement : {"DELETE FROM email_codes WHERE expires_at <= ?", "DELETE FROM sessions WHERE expires_at <= ?",
                                  "DELETE FROM pending_sign_ins WHERE expires_at <= ?"}) {
        succeeded = exec(statement, {now}) && succeeded;
    }
    return exec("DELETE FROM events WHERE at <= ?", {eventsBefore}) && succeeded;
}

} // namespace studymoat::server
