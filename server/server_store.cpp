#include "server_store.h"

#include "credentials.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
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
    if (m_suspect)
        reconnectIfGone();
}

bool ServerStore::reconnectIfGone() const
{
    m_suspect = false;
    QSqlDatabase database = QSqlDatabase::database(m_connection, false);
    if (database.isOpen()) {
        QSqlQuery probe(database);
        if (probe.exec(QStringLiteral("SELECT 1")))
            return false;
    }
    // The database restarted or the network dropped the connection: a new one, with new statements.
    m_prepared.clear();
    ++m_preparedGeneration;
    database.close();
    if (!database.open() || !m_dialect->setUpSession(database)) {
        qWarning("studymoat-server: cannot reconnect to the %s: %s", qPrintable(description()), qPrintable(database.lastError().text()));
        database.close();
        m_suspect = true;
        return false;
    }
    qWarning("studymoat-server: reconnected to the %s", qPrintable(description()));
    ++counters().reconnections;
    return true;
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

QByteArray ServerStore::keyFingerprint(const QByteArray &key)
{
    return credentials::hmacSha256(key, QByteArrayLiteral("studymoat-server key fingerprint"));
}

bool ServerStore::open(const QByteArray &key, qint64 now, QString *error)
{
    if (!m_dialect->connect(m_connection, error))
        return false;
    // The version is read again under the lock: a process that waited finds the upgrade done.
    // All of the upgrade or none of it: a failure leaves the database as the older server left it.
    std::optional<int> version;
    std::optional<QByteArray> otherKey;
    const QByteArray fingerprint = keyFingerprint(key);
    const bool done = serialized({QStringLiteral("schema upgrade")}, [&] {
        version = versionThere();
        if (!version || *version > schemaVersion)
            return false;
        if (*version < schemaVersion && !upgrade(*version, key, now))
            return false;
        // Processes with different keys would each reject what the others hashed, at random.
        const std::optional<QVariant> stored = firstValue("SELECT fingerprint FROM server_key");
        if (!stored)
            return exec("INSERT INTO server_key (fingerprint) VALUES (?)", {fingerprint});
        if (stored->toByteArray() != fingerprint) {
            otherKey = stored->toByteArray();
            return false;
        }
        return true;
    });
    if (done)
        return true;
    if (otherKey)
        *error = QStringLiteral("The server key (fingerprint %1) is not the key of the %2 (fingerprint %3). Every server process on "
                                "one database must use the same key: copy server.key from the first machine, or set the same "
                                "STUDYMOAT_SERVER_KEY or server/key everywhere.")
                     .arg(QString::fromLatin1(fingerprint.left(4).toHex()), description(), QString::fromLatin1(otherKey->left(4).toHex()));
    else if (!version)
        *error = QStringLiteral("Cannot read the %1.").arg(description());
    else if (*version > schemaVersion)
        *error = QStringLiteral("The %1 was made by a newer server.").arg(description());
    else
        *error = QStringLiteral("Cannot upgrade the %1.").arg(description());
    return false;
}

bool ServerStore::upgrade(int from, const QByteArray &key, qint64 now)
{
    for (int to = from + 1; to <= schemaVersion; ++to) {
        for (const QString &statement : m_dialect->schemaStep(to))
            if (!runAsIs(statement))
                return false;
        if ((to == 2 && !upgradeToSecond(key, now)) || (to == 3 && !upgradeToThird(key)))
            return false;
    }
    return exec("DELETE FROM schema_version") && exec("INSERT INTO schema_version (version) VALUES (?)", {schemaVersion});
}

bool ServerStore::upgradeToThird(const QByteArray &key)
{
    // The apps' states of the browser sign-ins under way are sealed now, as new ones are.
    const Statement select = query("SELECT state_hash, app_state FROM pending_sign_ins");
    if (!run(select))
        return false;
    QList<std::pair<QByteArray, QString>> pending;
    while (select->next())
        pending.append({select->value(0).toByteArray(), select->value(1).toString()});
    for (const auto &[stateHash, appState] : std::as_const(pending))
        if (!exec("UPDATE pending_sign_ins SET app_state = ? WHERE state_hash = ?",
                  {credentials::sealedText(key, stateHash, appState), stateHash}))
            return false;
    return true;
}

bool ServerStore::upgradeToSecond(const QByteArray &key, qint64 now)
{
    // Nobody is signed out by the upgrade, however long ago they last came.
    if (!exec("UPDATE sessions SET last_used_at = ?", {now}))
        return false;

    // The stored hashes become keyed hashes of themselves, which is what the server computes now.
    struct Rehash
    {
        const char *select;
        const char *update;
    };
    // (Pending codes are not kept: the next version binds each code to its request.)
    for (const Rehash &table : {Rehash{"SELECT token_hash FROM sessions", "UPDATE sessions SET token_hash = ? WHERE token_hash = ?"}}) {
        const Statement select = query(table.select);
        if (!run(select))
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
    if (!run(accounts))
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

ServerStore::Statement::Statement(const ServerStore *store, const char *text, QVariantList values)
    : m_store(store)
    , m_text(text)
    , m_values(std::move(values))
{
    prepare();
}

ServerStore::Statement::~Statement()
{
    if (m_query)
        m_query->finish();
}

void ServerStore::Statement::prepare() const
{
    // Preparing once saves PostgreSQL two round trips per statement (PREPARE and DEALLOCATE).
    auto &prepared = m_store->m_prepared;
    const auto found = prepared.find(m_text);
    m_owned.reset();
    m_query = found != prepared.end() ? found->second.get() : nullptr;
    if (!m_query) {
        auto made = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_store->m_connection, false));
        if (made->prepare(QString::fromLatin1(m_text))) {
            m_query = prepared.emplace(m_text, std::move(made)).first->second.get();
        } else {
            m_owned = std::move(made);
            m_query = m_owned.get();
        }
    }
    for (qsizetype i = 0; i < m_values.size(); ++i)
        m_query->bindValue(int(i), m_values[i]);
}

ServerStore::Statement ServerStore::query(const char *statement, const QVariantList &values) const
{
    return Statement(this, statement, values);
}

bool ServerStore::exec(const char *statement, const QVariantList &values) const
{
    return run(query(statement, values));
}

std::optional<QVariant> ServerStore::firstValue(const char *statement, const QVariantList &values) const
{
    const Statement select = query(statement, values);
    if (!run(select) || !select->next())
        return std::nullopt;
    return select->value(0);
}

int ServerStore::changed(const char *statement, const QVariantList &values) const
{
    const Statement statementQuery = query(statement, values);
    return run(statementQuery) ? statementQuery->numRowsAffected() : -1;
}

ServerStore::Counters &ServerStore::counters()
{
    static Counters instance;
    return instance;
}

bool ServerStore::run(const Statement &statement) const
{
    ++counters().statements;
    if (statement->exec()) {
        counters().lastSucceeded = true;
        return true;
    }
    // Within a transaction the whole transaction runs again instead (serialized()).
    const quint64 generation = m_preparedGeneration;
    const bool reconnected = !m_inTransaction && reconnectIfGone();
    // Statements prepared on the old connection are gone, this one's too.
    if (m_preparedGeneration != generation)
        statement.prepare();
    if (reconnected && statement->exec()) {
        counters().lastSucceeded = true;
        return true;
    }
    return failed(*statement);
}

bool ServerStore::runAsIs(const QString &statement) const
{
    // PostgreSQL prepares queries and changes of rows only.
    ++counters().statements;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(statement))
        return failed(query);
    counters().lastSucceeded = true;
    return true;
}

bool ServerStore::failed(const QSqlQuery &query) const
{
    // Perhaps the connection is gone; recoverConnection() finds out before the next request.
    m_suspect = true;
    m_failedInTransaction = m_failedInTransaction || m_inTransaction;
    ++counters().failures;
    counters().lastSucceeded = false;
    return reportFailure(query);
}

bool ServerStore::serialized(QStringList subjects, const std::function<bool()> &work)
{
    const QList<BoundStatement> locks = m_dialect->locks(std::move(subjects));
    // A transaction that met a connection that is gone (a database restarted since the last
    // request) runs once more on a new one: none of it was kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0 && !(m_failedInTransaction && reconnectIfGone()))
            return false;
        m_failedInTransaction = false;
        m_inTransaction = true;
        bool done = runAsIs(m_dialect->beginStatement());
        for (const BoundStatement &lock : locks)
            done = done && exec(lock.text, lock.values);
        done = done && work();
        // The driver's commit, which tells a PostgreSQL transaction that failed and was rolled back.
        QSqlDatabase database = QSqlDatabase::database(m_connection, false);
        if (done && database.commit()) {
            m_inTransaction = false;
            return true;
        }
        if (done) {
            qWarning("studymoat-server: database commit failed: %s", qPrintable(database.lastError().text()));
            m_suspect = true;
            m_failedInTransaction = true;
        }
        if (!database.rollback())
            m_suspect = true;
        m_inTransaction = false;
    }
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

bool ServerStore::raiseCounter(const QString &kind, qint64 at, int by)
{
    return exec(statements::raiseBy, {kind, windowOf(at), by});
}

bool ServerStore::raiseCounters(const QString &kind, const QString &other, qint64 at)
{
    return exec(statements::raiseTwo, {kind, windowOf(at), other, windowOf(at)});
}

std::optional<ServerStore::CodeRequestCounts> ServerStore::codeRequestCounts(const CodeRequestSubjects &subjects, qint64 hourSince,
                                                                             int mailboxCap, int networkCap)
{
    // The hour's counters take the windows after the one the hour starts in. Each part reads no
    // more rows than its limit. Each value is bound once: binding costs more than the reads here.
    const Statement select = query(
        "WITH given (client, network_counter, mailbox, network, hour_window, hour_since) AS (SELECT CAST(? AS TEXT),"
        " CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS BIGINT), CAST(? AS BIGINT))"
        " SELECT (SELECT COALESCE(SUM(count), 0) FROM counters WHERE kind = given.client AND window_start > given.hour_window),"
        " (SELECT COALESCE(SUM(count), 0) FROM counters WHERE kind = given.network_counter AND window_start > given.hour_window),"
        " (SELECT COUNT(*) FROM (SELECT 1 FROM email_requests WHERE mailbox = given.mailbox AND at > given.hour_since LIMIT ?)"
        "  AS for_mailbox),"
        " (SELECT COUNT(*) FROM (SELECT 1 FROM email_requests WHERE mailbox = given.mailbox AND network = given.network"
        "  AND at > given.hour_since LIMIT ?) AS from_network),"
        " (SELECT COALESCE(MAX(at), 0) FROM email_requests WHERE mailbox = given.mailbox AND network = given.network)"
        " FROM given",
        {subjects.clientCounter, subjects.networkCounter, subjects.mailbox, subjects.network, windowOf(hourSince), hourSince, mailboxCap,
         networkCap});
    if (!run(select) || !select->next())
        return std::nullopt;
    return CodeRequestCounts{select->value(0).toInt(), select->value(1).toInt(), select->value(2).toInt(), select->value(3).toInt(),
                             select->value(4).toLongLong()};
}

std::optional<int> ServerStore::countSince(const QString &kind, qint64 hourSince)
{
    const std::optional<QVariant> count =
        firstValue("SELECT COALESCE(SUM(count), 0) FROM counters WHERE kind = ? AND window_start > ?", {kind, windowOf(hourSince)});
    return count ? std::optional<int>(count->toInt()) : std::nullopt;
}

std::optional<bool> ServerStore::recordCodeRequest(const SqlDialect::CodeRequest &request)
{
    const QList<BoundStatement> steps = m_dialect->recordCodeRequest(request);
    for (qsizetype i = 0; i + 1 < steps.size(); ++i)
        if (!exec(steps[i].text, steps[i].values))
            return std::nullopt;
    const int raised = changed(steps.last().text, steps.last().values);
    return raised < 0 ? std::nullopt : std::optional<bool>(raised > 0);
}

std::optional<ServerStore::Attempt> ServerStore::attemptCode(qint64 row, const QByteArray &secretHash, const QString &email,
                                                             qint64 liveSince, int maximumAttempts, bool *failed)
{
    // Counting the attempt and reading the code are one statement, so two guesses at once, at two
    // processes, spend two attempts.
    const Statement attempt = query("UPDATE email_requests SET attempts = attempts + 1"
                                    " WHERE id = ? AND secret_hash = ? AND email = ? AND at > ? AND attempts < ?"
                                    " RETURNING code_hash, attempts",
                                    {row, secretHash, email, liveSince, maximumAttempts});
    *failed = !run(attempt);
    if (*failed || !attempt->next())
        return std::nullopt;
    return Attempt{attempt->value(0).toByteArray(), attempt->value(1).toInt()};
}

std::optional<bool> ServerStore::spendRequest(qint64 row, int maximumAttempts)
{
    // Past the last attempt: no further attempt qualifies, and of two callers only one changes it.
    const int changedRows = changed("UPDATE email_requests SET attempts = ? WHERE id = ? AND attempts <= ?",
                                    {maximumAttempts + 1, row, maximumAttempts});
    return changedRows < 0 ? std::nullopt : std::optional<bool>(changedRows == 1);
}

std::optional<ServerStore::GuessCounts> ServerStore::guessCounts(const QString &clientCounter, const QString &networkCounter,
                                                                 qint64 hourSince)
{
    const Statement select = query("SELECT (SELECT COALESCE(SUM(count), 0) FROM counters WHERE kind = ? AND window_start > ?),"
                                   " (SELECT COALESCE(SUM(count), 0) FROM counters WHERE kind = ? AND window_start > ?)",
                                   {clientCounter, windowOf(hourSince), networkCounter, windowOf(hourSince)});
    if (!run(select) || !select->next())
        return std::nullopt;
    return GuessCounts{select->value(0).toInt(), select->value(1).toInt()};
}

std::optional<qint64> ServerStore::accountFor(const QString &email, qint64 now)
{
    if (!exec("INSERT INTO accounts (email, created_at) VALUES (?, ?) ON CONFLICT (email) DO NOTHING", {email, now}))
        return std::nullopt;
    const std::optional<QVariant> id = firstValue("SELECT id FROM accounts WHERE email = ?", {email});
    return id ? std::optional<qint64>(id->toLongLong()) : std::nullopt;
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
        *failed = !run(select);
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
    if (!run(select) || !select->next())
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
    *failed = !run(taken);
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
    *failed = !run(taken);
    if (*failed || !taken->next())
        return std::nullopt;
    const Exchange exchange{taken->value(0).toLongLong(), taken->value(1).toString(), taken->value(2).toString(),
                            taken->value(3).toString(), taken->value(4).toLongLong()};
    return exchange;
}

bool ServerStore::removeExpiredBatch(qint64 now, qint64 hourBefore, qint64 idleBefore, bool *failed)
{
    // Each statement removes at most one batch through its index; an event time removed takes every
    // event of that second with it, which is as old.
    const std::pair<const char *, QVariantList> sweeps[] = {
        // The rows of requests made up to `hourBefore` are those below the first row number after it.
        {"DELETE FROM email_requests WHERE id IN (SELECT id FROM email_requests WHERE id < ? ORDER BY id LIMIT ?)",
         {requestRow(hourBefore + 1, 0)}},
        {"DELETE FROM sessions WHERE token_hash IN (SELECT token_hash FROM sessions WHERE expires_at <= ? LIMIT ?)", {now}},
        {"DELETE FROM sessions WHERE token_hash IN (SELECT token_hash FROM sessions WHERE last_used_at <= ? LIMIT ?)", {idleBefore}},
        {"DELETE FROM pending_sign_ins WHERE state_hash IN (SELECT state_hash FROM pending_sign_ins WHERE expires_at <= ? LIMIT ?)",
         {now}},
        {"DELETE FROM exchange_codes WHERE code_hash IN (SELECT code_hash FROM exchange_codes WHERE expires_at <= ? LIMIT ?)", {now}},
        {"DELETE FROM events WHERE at IN (SELECT at FROM events WHERE at <= ? ORDER BY at LIMIT ?)", {hourBefore}},
        {"DELETE FROM counters WHERE window_start IN"
         " (SELECT window_start FROM counters WHERE window_start <= ? ORDER BY window_start LIMIT ?)",
         {hourBefore - counterWindowSeconds}},
        {"DELETE FROM sync_batches WHERE (account_id, batch_id) IN"
         " (SELECT account_id, batch_id FROM sync_batches WHERE created_at <= ? LIMIT ?)",
         {now - sync::batchMemorySeconds}},
    };
    bool more = false;
    *failed = false;
    for (const auto &[statement, values] : sweeps) {
        const int removed = changed(statement, QVariantList(values) << sweepBatch);
        *failed = *failed || removed < 0;
        more = more || removed >= sweepBatch;
    }
    bool purgeFailed = false;
    more = purgeTombstonesBatch(now - sync::tombstoneLifetimeSeconds, &purgeFailed) || more;
    *failed = *failed || purgeFailed;
    return more;
}

// ---- Synced study records -------------------------------------------------------------------

std::optional<ServerStore::SyncPushResult> ServerStore::pushSync(qint64 account, const QString &batch,
                                                                 const std::vector<sync::Change> &changes, qint64 now,
                                                                 const std::function<QByteArray(int, qint64)> &reply)
{
    SyncPushResult result;
    const bool done = serialized({syncSubject(account)}, [&] {
        result = {};
        {
            const Statement remembered = query("SELECT status, reply FROM sync_batches WHERE account_id = ? AND batch_id = ? AND created_at > ?",
                                               {account, batch, now - sync::batchMemorySeconds});
            if (!run(remembered))
                return false;
            if (remembered->next()) {
                result.remembered = SyncReply{remembered->value(0).toInt(), remembered->value(1).toString().toUtf8()};
                return true;
            }
        }
        qint64 lastSeq = 0;
        qint64 rows = 0;
        qint64 bytes = 0;
        {
            const Statement usage = query("SELECT last_seq, row_count, value_bytes FROM sync_accounts WHERE account_id = ?", {account});
            if (!run(usage))
                return false;
            if (usage->next()) {
                lastSeq = usage->value(0).toLongLong();
                rows = usage->value(1).toLongLong();
                bytes = usage->value(2).toLongLong();
            }
        }

        // What is stored of the batch's fields, read at once.
        const auto keyOf = [](const QString &kind, const QString &id, const QString &field) {
            return kind + u'\n' + id + u'\n' + field;
        };
        QHash<QString, SqlDialect::SyncRow> stored;
        QList<SqlDialect::SyncKey> keys;
        keys.reserve(qsizetype(changes.size()));
        for (const sync::Change &change : changes)
            keys.append({change.kind, change.id, change.field});
        if (!keys.isEmpty()) {
            const BoundStatement read = m_dialect->readSyncRows(account, keys);
            const Statement select = query(read.text, read.values);
            if (!run(select))
                return false;
            while (select->next()) {
                SqlDialect::SyncRow found{select->value(0).toString(), select->value(1).toString(), select->value(2).toString(),
                                          select->value(3).toString(), select->value(4).toString(), select->value(5).toLongLong(), 0};
                stored.insert(keyOf(found.kind, found.id, found.field), std::move(found));
            }
        }

        // Each change against the field as it stands, the batch's own earlier changes included; a
        // field changed twice is written once, with its last value and number.
        QHash<QString, qsizetype> writeOf;
        QList<SqlDialect::SyncRow> writes;
        for (const sync::Change &change : changes) {
            const QString key = keyOf(change.kind, change.id, change.field);
            const auto found = stored.constFind(key);
            bool wins = found == stored.cend();
            if (!wins) {
                switch (change.merge) {
                case sync::Merge::lastWriter:
                    wins = change.hlc > found->hlc;
                    break;
                case sync::Merge::maximum:
                    wins = change.number > found->value.toDouble();
                    break;
                case sync::Merge::firstWriter:
                    wins = false;
                    break;
                }
            }
            if (!wins)
                continue;
            ++result.applied;
            rows += found == stored.cend() ? 1 : 0;
            bytes += change.value.size() - (found == stored.cend() ? 0 : found->bytes);
            SqlDialect::SyncRow written{change.kind, change.id, change.field, QString::fromUtf8(change.value), change.hlc,
                                        change.value.size(), ++lastSeq};
            stored.insert(key, written);
            const auto earlier = writeOf.constFind(key);
            if (earlier != writeOf.cend()) {
                writes[*earlier] = std::move(written);
            } else {
                writeOf.insert(key, writes.size());
                writes.append(std::move(written));
            }
        }
        if (rows > sync::maximumAccountRows || bytes > sync::maximumAccountBytes) {
            result.accountFull = true;
            return false;
        }
        if (!writes.isEmpty()) {
            const BoundStatement write = m_dialect->writeSyncRows(account, writes);
            if (!exec(write.text, write.values))
                return false;
        }
        result.cursor = lastSeq;
        return (result.applied == 0
                || exec("INSERT INTO sync_accounts (account_id, last_seq, row_count, value_bytes) VALUES (?, ?, ?, ?)"
                        " ON CONFLICT (account_id) DO UPDATE SET last_seq = excluded.last_seq, row_count = excluded.row_count,"
                        " value_bytes = excluded.value_bytes",
                        {account, lastSeq, rows, bytes}))
            && exec("INSERT INTO sync_batches (account_id, batch_id, status, reply, created_at) VALUES (?, ?, 200, ?, ?)"
                    " ON CONFLICT (account_id, batch_id) DO UPDATE SET status = excluded.status, reply = excluded.reply,"
                    " created_at = excluded.created_at",
                    {account, batch, QString::fromUtf8(reply(result.applied, lastSeq)), now});
    });
    if (!done && !result.accountFull)
        return std::nullopt;
    return result;
}

std::optional<ServerStore::SyncPage> ServerStore::pullSync(qint64 account, qint64 since, int limit)
{
    SyncPage page;
    // Read before the rows: whatever was written since then is in them with a greater number.
    qint64 lastSeq = 0;
    {
        const Statement usage = query("SELECT last_seq FROM sync_accounts WHERE account_id = ?", {account});
        if (!run(usage))
            return std::nullopt;
        if (usage->next())
            lastSeq = usage->value(0).toLongLong();
    }
    if (since > lastSeq) {
        page.ahead = true;
        page.cursor = lastSeq;
        return page;
    }
    // Where the page ends: at `limit` rows, or before its values pass the page's bytes (a row
    // larger than that comes alone), found from the rows' sizes so no more than that is read.
    qint64 until = since;
    {
        const Statement sizes = query("SELECT seq, value_bytes FROM sync_rows WHERE account_id = ? AND seq > ? ORDER BY seq LIMIT ?",
                                      {account, since, limit + 1});
        if (!run(sizes))
            return std::nullopt;
        qint64 total = 0;
        int count = 0;
        while (sizes->next()) {
            const qint64 bytes = sizes->value(1).toLongLong();
            if (count == limit || (count > 0 && total + bytes > sync::maximumPageBytes)) {
                page.more = true;
                break;
            }
            total += bytes;
            ++count;
            until = sizes->value(0).toLongLong();
        }
    }
    QByteArray &json = page.changes;
    json += '[';
    if (until > since) {
        // A row a push moved past `until` meanwhile is not here; it comes with its new number.
        const Statement select = query("SELECT kind, record_id, field, value_json, hlc, seq FROM sync_rows"
                                       " WHERE account_id = ? AND seq > ? AND seq <= ? ORDER BY seq",
                                       {account, since, until});
        if (!run(select))
            return std::nullopt;
        while (select->next()) {
            if (json.size() > 1)
                json += ',';
            json += "{\"kind\":" + sync::jsonString(select->value(0).toString()) + ",\"id\":" + sync::jsonString(select->value(1).toString())
                + ",\"field\":" + sync::jsonString(select->value(2).toString()) + ",\"value\":" + select->value(3).toString().toUtf8()
                + ",\"hlc\":" + sync::jsonString(select->value(4).toString()) + ",\"seq\":" + QByteArray::number(select->value(5).toLongLong())
                + '}';
        }
    }
    json += ']';
    page.cursor = page.more ? until : std::max(until, lastSeq);
    return page;
}

bool ServerStore::removeAccount(qint64 account)
{
    return serialized({syncSubject(account)}, [&] {
        return exec("DELETE FROM sync_rows WHERE account_id = ?", {account})
            && exec("DELETE FROM sync_batches WHERE account_id = ?", {account})
            && exec("DELETE FROM sync_accounts WHERE account_id = ?", {account})
            && exec("DELETE FROM sessions WHERE account_id = ?", {account})
            && exec("DELETE FROM exchange_codes WHERE account_id = ?", {account})
            && exec("DELETE FROM events WHERE kind = ? AND subject = ?", {QStringLiteral("ai suggestion"), QString::number(account)})
            && exec("DELETE FROM accounts WHERE id = ?", {account});
    });
}

bool ServerStore::purgeTombstonesBatch(qint64 before, bool *failed)
{
    struct Tombstone
    {
        QString kind;
        QString id;
        QString hlc;
    };
    QMap<qint64, QList<Tombstone>> byAccount;
    int found = 0;
    {
        // Through the index of deletion marks alone, the oldest first.
        const Statement select = query("SELECT account_id, kind, record_id, hlc FROM sync_rows"
                                       " WHERE field = '_deleted' AND hlc < ? ORDER BY hlc LIMIT ?",
                                       {sync::clockBefore(before * 1000), sweepBatch});
        *failed = !run(select);
        if (*failed)
            return false;
        while (select->next()) {
            byAccount[select->value(0).toLongLong()].append(
                {select->value(1).toString(), select->value(2).toString(), select->value(3).toString()});
            ++found;
        }
    }
    for (auto it = byAccount.cbegin(); it != byAccount.cend(); ++it) {
        const qint64 account = it.key();
        const bool purged = serialized({syncSubject(account)}, [&] {
            qint64 rows = 0;
            qint64 bytes = 0;
            for (const Tombstone &tombstone : it.value()) {
                // As it is now, under the account's lock: a push may have changed it meanwhile.
                bool newer = false;
                {
                    const Statement state = query(
                        "SELECT (SELECT hlc FROM sync_rows WHERE account_id = ? AND kind = ? AND record_id = ? AND field = '_deleted'),"
                        " EXISTS (SELECT 1 FROM sync_rows WHERE account_id = ? AND kind = ? AND record_id = ? AND hlc > ?)",
                        {account, tombstone.kind, tombstone.id, account, tombstone.kind, tombstone.id, tombstone.hlc});
                    if (!run(state) || !state->next())
                        return false;
                    if (state->value(0).toString() != tombstone.hlc)
                        continue;
                    newer = state->value(1).toBool();
                }
                // A record deleted last goes whole; a deletion a later change outdates goes alone.
                const Statement removed = newer
                    ? query("DELETE FROM sync_rows WHERE account_id = ? AND kind = ? AND record_id = ? AND field = '_deleted'"
                            " RETURNING value_bytes",
                            {account, tombstone.kind, tombstone.id})
                    : query("DELETE FROM sync_rows WHERE account_id = ? AND kind = ? AND record_id = ? RETURNING value_bytes",
                            {account, tombstone.kind, tombstone.id});
                if (!run(removed))
                    return false;
                while (removed->next()) {
                    ++rows;
                    bytes += removed->value(0).toLongLong();
                }
            }
            return rows == 0
                || exec("UPDATE sync_accounts SET row_count = row_count - ?, value_bytes = value_bytes - ? WHERE account_id = ?",
                        {rows, bytes, account});
        });
        *failed = *failed || !purged;
    }
    return found >= sweepBatch;
}

} // namespace studymoat::server
