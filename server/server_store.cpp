#include "server_store.h"

#include "credentials.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace studymoat::server {

bool backUpDatabase(const QString &source, const QString &destination, QString *error)
{
    const QFileInfo target(destination);
    if (target.exists() || target.isSymLink()) {
        *error = QStringLiteral("The backup file %1 exists already.").arg(destination);
        return false;
    }
    if (!QFileInfo(source).isFile()) {
        *error = QStringLiteral("There is no database at %1.").arg(source);
        return false;
    }
    if (!QDir().mkpath(target.absolutePath())) {
        *error = QStringLiteral("Cannot create the folder %1.").arg(target.absolutePath());
        return false;
    }
    // Written under a name of its own first, so a backup cut short never looks finished.
    const QString partial = target.absoluteFilePath() + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        // SQLite fills an empty file it is given; creating it here keeps it private from the start.
        QFile created(partial);
        if (!created.open(QIODevice::NewOnly | QIODevice::WriteOnly, QFile::ReadOwner | QFile::WriteOwner)) {
            *error = QStringLiteral("Cannot create the backup file %1.").arg(destination);
            return false;
        }
    }
    const QString connection = QStringLiteral("studymoat-backup-") + QUuid::createUuid().toString(QUuid::Id128);
    bool copied = false;
    QString failure;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(source);
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        if (database.open()) {
            QSqlQuery query(database);
            // The target is a bound value, never part of the statement's text.
            copied = query.prepare(QStringLiteral("VACUUM INTO ?"));
            query.addBindValue(partial);
            copied = copied && query.exec();
            if (!copied)
                failure = query.lastError().text();
        } else {
            failure = database.lastError().text();
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (copied) {
        {
            QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            check.setDatabaseName(partial);
            check.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            QSqlQuery query(check);
            copied = check.open() && query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next()
                && query.value(0).toString() == u"ok";
            if (!copied)
                failure = QStringLiteral("the copy failed its integrity check");
            check.close();
        }
        QSqlDatabase::removeDatabase(connection);
    }
    if (!copied || !QFile::rename(partial, destination)) {
        QFile::remove(partial);
        *error = QStringLiteral("Cannot back up %1 to %2: %3")
                     .arg(source, destination, failure.isEmpty() ? QStringLiteral("the copy could not take its name") : failure);
        return false;
    }
    return true;
}

ServerStore::ServerStore(QString path, std::optional<PostgresConfig> postgres)
    : m_dialect(SqlDialect::make(std::move(path), std::move(postgres)))
    , m_connection(QStringLiteral("studymoat-server-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

ServerStore::~ServerStore()
{
    m_prepared.clear();
    if (!QSqlDatabase::contains(m_connection))
        return;
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

void ServerStore::recoverConnection()
{
    if (!m_suspect)
        return;
    m_suspect = false;
    QSqlDatabase database = QSqlDatabase::database(m_connection, false);
    QSqlQuery probe(database);
    if (probe.exec(QStringLiteral("SELECT 1")))
        return;
    // The database restarted or the network dropped the connection: a new one, with new statements.
    m_prepared.clear();
    database.close();
    if (!database.open() || !m_dialect->setUpSession(database)) {
        qWarning("studymoat-server: cannot reconnect to the %s: %s", qPrintable(description()), qPrintable(database.lastError().text()));
        m_suspect = true;
        return;
    }
    qWarning("studymoat-server: reconnected to the %s", qPrintable(description()));
}

std::optional<int> ServerStore::versionThere() const
{
    const QStringList tables = QSqlDatabase::database(m_connection, false).tables();
    if (tables.contains(QStringLiteral("schema_version"))) {
        const std::optional<QVariant> stored = firstValue("SELECT MAX(version) FROM schema_version");
        return stored ? std::optional<int>(stored->toInt()) : std::nullopt;
    }
    // Made before the version had a table of its own.
    return tables.contains(QStringLiteral("accounts")) ? 1 : 0;
}

bool ServerStore::open(const QByteArray &key, qint64 now, QString *error)
{
    if (!m_dialect->connect(m_connection, error))
        return false;
    // The version is read again under the lock: a process that waited finds the upgrade done.
    // All of the upgrade or none of it: a failure leaves the database as the older server left it.
    std::optional<int> version;
    const bool done = serialized({QStringLiteral("schema upgrade")}, [&] {
        version = versionThere();
        if (!version || *version > schemaVersion)
            return false;
        return *version == schemaVersion || upgrade(*version, key, now);
    });
    if (done)
        return true;
    if (!version)
        *error = QStringLiteral("Cannot read the %1.").arg(description());
    else if (*version > schemaVersion)
        *error = QStringLiteral("The %1 was made by a newer server.").arg(description());
    else
        *error = QStringLiteral("Cannot upgrade the %1.").arg(description());
    return false;
}

bool ServerStore::upgrade(int from, const QByteArray &key, qint64 now)
{
    for (const QString &statement : m_dialect->schemaSince(from))
        if (!runAsIs(statement))
            return false;
    if (!exec("INSERT INTO schema_version (version) VALUES (?)", {schemaVersion}))
        return false;
    // Nobody is signed out by the upgrade, however long ago they last came.
    if (!exec("UPDATE sessions SET last_used_at = ?", {now}))
        return false;

    // The stored hashes become keyed hashes of themselves, which is what the server computes now.
    struct Rehash
    {
        const char *select;
        const char *update;
    };
    for (const Rehash &table : {Rehash{"SELECT token_hash FROM sessions", "UPDATE sessions SET token_hash = ? WHERE token_hash = ?"},
                                Rehash{"SELECT hash FROM email_codes", "UPDATE email_codes SET hash = ? WHERE hash = ?"}}) {
        const Statement select = query(table.select);
        if (!run(*select))
            return false;
        QList<QByteArray> hashes;
        while (select->next())
            hashes.append(select->value(0).toByteArray());
        for (const QByteArray &hash : std::as_const(hashes))
            if (!exec(table.update, {credentials::hmacSha256(key, hash), hash}))
                return false;
    }

    // Addresses take their canonical form; two spellings of one mailbox become one account.
    const Statement accounts = query("SELECT id, email FROM accounts ORDER BY id");
    if (!run(*accounts))
        return false;
    QList<std::pair<qint64, QString>> rows;
    while (accounts->next())
        rows.append({accounts->value(0).toLongLong(), accounts->value(1).toString()});
    for (const auto &[id, email] : std::as_const(rows)) {
        const QString canonical = credentials::canonicalMailbox(email);
        if (canonical == email)
            continue;
        const std::optional<QVariant> existing = firstValue("SELECT id FROM accounts WHERE email = ?", {canonical});
        if (existing) {
            if (!exec("UPDATE sessions SET account_id = ? WHERE account_id = ?", {existing->toLongLong(), id})
                || !exec("DELETE FROM accounts WHERE id = ?", {id}))
                return false;
        } else if (!exec("UPDATE accounts SET email = ? WHERE id = ?", {canonical, id})) {
            return false;
        }
    }
    const Statement codes = query("SELECT email FROM email_codes");
    if (!run(*codes))
        return false;
    QStringList codeAddresses;
    while (codes->next())
        codeAddresses.append(codes->value(0).toString());
    for (const QString &email : std::as_const(codeAddresses)) {
        const QString canonical = credentials::canonicalMailbox(email);
        if (canonical == email)
            continue;
        const std::optional<QVariant> taken = firstValue("SELECT COUNT(*) FROM email_codes WHERE email = ?", {canonical});
        if (!taken)
            return false;
        const bool done = taken->toInt() > 0 ? exec("DELETE FROM email_codes WHERE email = ?", {email})
                                             : exec("UPDATE email_codes SET email = ? WHERE email = ?", {canonical, email});
        if (!done)
            return false;
    }
    return true;
}

int ServerStore::storedVersion() const
{
    const std::optional<QVariant> version = firstValue("SELECT MAX(version) FROM schema_version");
    return version ? version->toInt() : 0;
}

bool ServerStore::isHealthy() const
{
    return firstValue("SELECT 1").has_value();
}

ServerStore::Statement::Statement(QSqlQuery *query, std::unique_ptr<QSqlQuery> owned)
    : m_query(query)
    , m_owned(std::move(owned))
{
}

ServerStore::Statement::~Statement()
{
    if (m_query)
        m_query->finish();
}

ServerStore::Statement ServerStore::query(const char *statement, const QVariantList &values) const
{
    // Preparing once saves PostgreSQL two round trips per statement (PREPARE and DEALLOCATE).
    auto found = m_prepared.find(statement);
    std::unique_ptr<QSqlQuery> owned;
    QSqlQuery *query = found != m_prepared.end() ? found->second.get() : nullptr;
    if (!query) {
        owned = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection, false));
        if (owned->prepare(QString::fromLatin1(statement)))
            query = m_prepared.emplace(statement, std::move(owned)).first->second.get();
        else
            query = owned.get();
    }
    for (qsizetype i = 0; i < values.size(); ++i)
        query->bindValue(int(i), values[i]);
    return Statement(query, std::move(owned));
}

bool ServerStore::exec(const char *statement, const QVariantList &values) const
{
    const Statement statementQuery = query(statement, values);
    return run(*statementQuery);
}

std::optional<QVariant> ServerStore::firstValue(const char *statement, const QVariantList &values) const
{
    const Statement select = query(statement, values);
    if (!run(*select) || !select->next())
        return std::nullopt;
    return select->value(0);
}

int ServerStore::changed(const char *statement, const QVariantList &values) const
{
    const Statement statementQuery = query(statement, values);
    return run(*statementQuery) ? statementQuery->numRowsAffected() : -1;
}

bool ServerStore::run(QSqlQuery &query) const
{
    return query.exec() || failed(query);
}

bool ServerStore::runAsIs(const QString &statement) const
{
    // PostgreSQL prepares queries and changes of rows only.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    return query.exec(statement) || failed(query);
}

bool ServerStore::failed(const QSqlQuery &query) const
{
    // Perhaps the connection is gone; recoverConnection() finds out before the next request.
    m_suspect = true;
    return reportFailure(query);
}

bool ServerStore::serialized(QStringList subjects, const std::function<bool()> &work)
{
    if (!runAsIs(m_dialect->beginStatement()))
        return false;
    bool locked = true;
    for (const BoundStatement &lock : m_dialect->locks(std::move(subjects)))
        locked = locked && exec(lock.text, lock.values);
    // The driver's commit, which tells a PostgreSQL transaction that failed and was rolled back.
    QSqlDatabase database = QSqlDatabase::database(m_connection, false);
    if (locked && work()) {
        if (database.commit())
            return true;
        qWarning("studymoat-server: database commit failed: %s", qPrintable(database.lastError().text()));
    }
    database.rollback();
    return false;
}

std::optional<int> ServerStore::countEvents(const QString &kind, const QString &subject, qint64 since, int atMost)
{
    const std::optional<QVariant> count = firstValue(
        "SELECT COUNT(*) FROM (SELECT 1 FROM events WHERE kind = ? AND subject = ? AND at > ? LIMIT ?) AS recent",
        {kind, subject, since, atMost});
    return count ? std::optional<int>(count->toInt()) : std::nullopt;
}

bool ServerStore::addEvent(const QString &kind, const QString &subject, qint64 at)
{
    return exec(statements::addEvent, {kind, subject, at});
}

std::optional<int> ServerStore::countSince(const QString &kind, qint64 since)
{
    const std::optional<QVariant> count =
        firstValue(statements::countSince, {kind, since - since % counterWindowSeconds});
    return count ? std::optional<int>(count->toInt()) : std::nullopt;
}

bool ServerStore::addCount(const QString &kind, qint64 at)
{
    return exec(statements::addCount, {kind, at - at % counterWindowSeconds});
}

std::optional<ServerStore::CodeRequestCounts> ServerStore::codeRequestCounts(const QString &clientCounter, const QString &mailboxKind,
                                                                             const QString &mailbox, qint64 recentSince,
                                                                             qint64 hourSince, int perHour)
{
    // Each part reads no more rows than its limit, as countSince() and countEvents() do.
    const Statement select = query(
        "SELECT (SELECT COALESCE(SUM(count), 0) FROM counters WHERE kind = ? AND window_start > ?),"
        " (SELECT COUNT(*) FROM (SELECT 1 FROM events WHERE kind = ? AND subject = ? AND at > ? LIMIT 1) AS recent),"
        " (SELECT COUNT(*) FROM (SELECT 1 FROM events WHERE kind = ? AND subject = ? AND at > ? LIMIT ?) AS last_hour),"
        " (SELECT COALESCE(MAX(locked_until), 0) FROM mailbox_failures WHERE mailbox = ?)",
        {clientCounter, hourSince - hourSince % counterWindowSeconds, mailboxKind, mailbox, recentSince, mailboxKind, mailbox,
         hourSince, perHour, mailbox});
    if (!run(*select) || !select->next())
        return std::nullopt;
    return CodeRequestCounts{select->value(0).toInt(), select->value(1).toInt(), select->value(2).toInt(), select->value(3).toLongLong()};
}

std::optional<int> ServerStore::recordCodeRequest(const QString &clientCounter, const QString &mailboxKind, const QString &mailbox,
                                                  const QString &email, const EmailCode &code, const QString &globalCounter,
                                                  qint64 at, qint64 hourSince)
{
    const QList<BoundStatement> steps = m_dialect->recordCodeRequest(
        {clientCounter, mailboxKind, mailbox, email, code.salt, code.hash, code.expiresAt, code.attempts, globalCounter, at,
         at - at % counterWindowSeconds, hourSince - hourSince % counterWindowSeconds});
    for (qsizetype i = 0; i + 1 < steps.size(); ++i)
        if (!exec(steps[i].text, steps[i].values))
            return std::nullopt;
    const std::optional<QVariant> total = firstValue(steps.last().text, steps.last().values);
    return total ? std::optional<int>(total->toInt()) : std::nullopt;
}

bool ServerStore::putEmailCode(const QString &email, const EmailCode &code)
{
    return exec(statements::putEmailCode, {email, code.salt, code.hash, code.expiresAt, code.attempts});
}

std::optional<ServerStore::VerifyState> ServerStore::verifyState(const QString &guessCounter, qint64 hourSince,
                                                                 const QString &mailbox, const QString &email)
{
    const Statement select = query(
        "SELECT (SELECT COALESCE(SUM(count), 0) FROM counters WHERE kind = ? AND window_start > ?),"
        " failure.failures, failure.last_failure_at, failure.locked_until, code.salt, code.hash, code.expires_at, code.attempts"
        " FROM (SELECT 1 AS one) AS one"
        " LEFT JOIN mailbox_failures AS failure ON failure.mailbox = ?"
        " LEFT JOIN email_codes AS code ON code.email = ?",
        {guessCounter, hourSince - hourSince % counterWindowSeconds, mailbox, email});
    if (!run(*select) || !select->next())
        return std::nullopt;
    VerifyState state;
    state.guesses = select->value(0).toInt();
    if (!select->isNull(1))
        state.failures = Failures{select->value(1).toInt(), select->value(2).toLongLong(), select->value(3).toLongLong()};
    if (!select->isNull(4))
        state.code = EmailCode{select->value(4).toByteArray(), select->value(5).toByteArray(), select->value(6).toLongLong(),
                               select->value(7).toInt()};
    return state;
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
    if (!exec("INSERT INTO accounts (email, created_at) VALUES (?, ?) ON CONFLICT (email) DO NOTHING", {email, now}))
        return std::nullopt;
    const std::optional<QVariant> id = firstValue("SELECT id FROM accounts WHERE email = ?", {email});
    return id ? std::optional<qint64>(id->toLongLong()) : std::nullopt;
}

bool ServerStore::setFailures(const QString &mailbox, const Failures &failures)
{
    return exec("INSERT INTO mailbox_failures (mailbox, failures, last_failure_at, locked_until) VALUES (?, ?, ?, ?)"
                " ON CONFLICT (mailbox) DO UPDATE SET failures = excluded.failures,"
                " last_failure_at = excluded.last_failure_at, locked_until = excluded.locked_until",
                {mailbox, failures.count, failures.lastAt, failures.lockedUntil});
}

bool ServerStore::clearFailures(const QString &mailbox)
{
    return exec("DELETE FROM mailbox_failures WHERE mailbox = ?", {mailbox});
}

bool ServerStore::addSession(const QByteArray &tokenHash, qint64 account, qint64 createdAt, qint64 expiresAt)
{
    return exec("INSERT INTO sessions (token_hash, account_id, created_at, expires_at, last_used_at) VALUES (?, ?, ?, ?, ?)",
                {tokenHash, account, createdAt, expiresAt, createdAt});
}

std::optional<qint64> ServerStore::sessionAccount(const QByteArray &tokenHash, qint64 now, qint64 idleSince, bool *failed)
{
    qint64 account = 0;
    qint64 lastUsed = 0;
    {
        const Statement select = query(
            "SELECT account_id, last_used_at FROM sessions WHERE token_hash = ? AND expires_at > ? AND last_used_at > ?",
            {tokenHash, now, idleSince});
        *failed = !run(*select);
        if (*failed || !select->next())
            return std::nullopt;
        account = select->value(0).toLongLong();
        lastUsed = select->value(1).toLongLong();
    }
    // Written at most once an hour, so a busy session does not write on every request.
    constexpr qint64 useResolution = 60 * 60;
    if (lastUsed <= now - useResolution)
        exec("UPDATE sessions SET last_used_at = ? WHERE token_hash = ?", {now, tokenHash});
    return account;
}

bool ServerStore::removeSession(const QByteArray &tokenHash)
{
    return changed("DELETE FROM sessions WHERE token_hash = ?", {tokenHash}) > 0;
}

std::optional<ServerStore::PendingCounts> ServerStore::countPendingSignIns(const QString &client, qint64 now)
{
    const Statement select = query("SELECT (SELECT COUNT(*) FROM pending_sign_ins WHERE expires_at > ?),"
                                   " (SELECT COUNT(*) FROM pending_sign_ins WHERE client = ? AND expires_at > ?)",
                                   {now, client, now});
    if (!run(*select) || !select->next())
        return std::nullopt;
    return PendingCounts{select->value(0).toInt(), select->value(1).toInt()};
}

bool ServerStore::addPendingSignIn(const QByteArray &stateHash, const PendingSignIn &signIn, const QString &client,
                                   qint64 expiresAt)
{
    return exec("INSERT INTO pending_sign_ins (state_hash, provider, app_state, code_challenge, client, expires_at)"
                " VALUES (?, ?, ?, ?, ?, ?)",
                {stateHash, signIn.provider, signIn.appState, signIn.codeChallenge, client, expiresAt});
}

std::optional<ServerStore::PendingSignIn> ServerStore::takePendingSignIn(const QByteArray &stateHash, qint64 now, bool *failed)
{
    // One statement removes and reads the row, so of two processes taking it at once only one gets it.
    const Statement taken = query("DELETE FROM pending_sign_ins WHERE state_hash = ? RETURNING provider, app_state, code_challenge, expires_at",
                            {stateHash});
    *failed = !run(*taken);
    if (*failed || !taken->next())
        return std::nullopt;
    const PendingSignIn signIn{taken->value(0).toString(), taken->value(1).toString(), taken->value(2).toString()};
    const bool expired = taken->value(3).toLongLong() <= now;
    if (expired)
        return std::nullopt;
    return signIn;
}

bool ServerStore::addExchange(const QByteArray &codeHash, const Exchange &exchange)
{
    return exec("INSERT INTO exchange_codes (code_hash, account_id, email, provider, code_challenge, expires_at)"
                " VALUES (?, ?, ?, ?, ?, ?)",
                {codeHash, exchange.account, exchange.email, exchange.provider, exchange.codeChallenge, exchange.expiresAt});
}

std::optional<ServerStore::Exchange> ServerStore::takeExchange(const QByteArray &codeHash, bool *failed)
{
    // Only the statement that removed the row hands it out, so two racing exchanges cannot both win.
    const Statement taken = query("DELETE FROM exchange_codes WHERE code_hash = ?"
                            " RETURNING account_id, email, provider, code_challenge, expires_at",
                            {codeHash});
    *failed = !run(*taken);
    if (*failed || !taken->next())
        return std::nullopt;
    const Exchange exchange{taken->value(0).toLongLong(), taken->value(1).toString(), taken->value(2).toString(),
                            taken->value(3).toString(), taken->value(4).toLongLong()};
    return exchange;
}

bool ServerStore::removeExpiredBatch(qint64 now, qint64 eventsBefore, qint64 idleBefore, qint64 failuresBefore, bool *failed)
{
    // Each statement removes at most one batch through its index; an event time removed takes every
    // event of that second with it, which is as old.
    const std::pair<const char *, QVariantList> sweeps[] = {
        {"DELETE FROM email_codes WHERE email IN (SELECT email FROM email_codes WHERE expires_at <= ? LIMIT ?)", {now}},
        {"DELETE FROM sessions WHERE token_hash IN (SELECT token_hash FROM sessions WHERE expires_at <= ? LIMIT ?)", {now}},
        {"DELETE FROM sessions WHERE token_hash IN (SELECT token_hash FROM sessions WHERE last_used_at <= ? LIMIT ?)", {idleBefore}},
        {"DELETE FROM pending_sign_ins WHERE state_hash IN (SELECT state_hash FROM pending_sign_ins WHERE expires_at <= ? LIMIT ?)",
         {now}},
        {"DELETE FROM exchange_codes WHERE code_hash IN (SELECT code_hash FROM exchange_codes WHERE expires_at <= ? LIMIT ?)", {now}},
        {"DELETE FROM mailbox_failures WHERE mailbox IN (SELECT mailbox FROM mailbox_failures"
         " WHERE last_failure_at <= ? AND locked_until <= ? LIMIT ?)",
         {failuresBefore, now}},
        {"DELETE FROM events WHERE at IN (SELECT at FROM events WHERE at <= ? ORDER BY at LIMIT ?)", {eventsBefore}},
        {"DELETE FROM counters WHERE window_start IN"
         " (SELECT window_start FROM counters WHERE window_start <= ? ORDER BY window_start LIMIT ?)",
         {eventsBefore - counterWindowSeconds}},
    };
    bool more = false;
    *failed = false;
    for (const auto &[statement, values] : sweeps) {
        const int removed = changed(statement, QVariantList(values) << sweepBatch);
        *failed = *failed || removed < 0;
        more = more || removed >= sweepBatch;
    }
    return more;
}

} // namespace studymoat::server
