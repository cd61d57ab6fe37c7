#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

class QObject;
class QSqlDatabase;
class QSqlQuery;

namespace studymoat::server {

// Where a PostgreSQL database is and who the server is there; any field left empty is libpq's own
// default (its service file and environment included).
struct PostgresConfig
{
    QString host; // a name, an address, or the folder of a Unix socket
    quint16 port = 0;
    QString name;
    QString user;
    // A file whose first line is the password; never logged. Empty: none, or libpq's ~/.pgpass.
    QString passwordFile;
    QString service; // a service of pg_service.conf
    QString sslMode; // libpq's sslmode, e.g. verify-full
};

// A statement with its values in order. The text is always a string literal, whose address names
// the statement once it is prepared.
struct BoundStatement
{
    const char *text = nullptr;
    QVariantList values;
};

// Statements both databases run as they are.
namespace statements {
inline constexpr char addEvent[] = "INSERT INTO events (kind, subject, at) VALUES (?, ?, ?)";
// Raises two counters of one window by one each.
inline constexpr char raiseTwo[] = "INSERT INTO counters (kind, window_start, count) VALUES (?, ?, 1), (?, ?, 1)"
                                   " ON CONFLICT (kind, window_start) DO UPDATE SET count = counters.count + 1";
inline constexpr char raiseBy[] = "INSERT INTO counters (kind, window_start, count) VALUES (?, ?, ?)"
                                  " ON CONFLICT (kind, window_start) DO UPDATE SET count = counters.count + excluded.count";
} // namespace statements

// What differs between the two databases the server keeps its data in: how a connection is made
// and set up, the words of a table definition, how a transaction keeps others out, and what one of
// them can do in one round trip. ServerStore holds one and runs what it gives; every other
// statement is plain SQL that both run.
class SqlDialect
{
public:
    // PostgreSQL when `postgres` is given, otherwise the SQLite file at `path`.
    static std::unique_ptr<const SqlDialect> make(QString path, std::optional<PostgresConfig> postgres);
    virtual ~SqlDialect() = default;
    SqlDialect(const SqlDialect &) = delete;
    SqlDialect &operator=(const SqlDialect &) = delete;

    // "SQLite database FILE" or "PostgreSQL database NAME on HOST", as messages name it.
    const QString &description() const { return m_description; }

    // Adds the connection `name` and opens it, set up for the store; otherwise says why not.
    virtual bool connect(const QString &name, QString *error) const = 0;
    // What keeps the database in shape beside the requests, for as long as it lives: on SQLite a
    // thread of its own that writes the write-ahead log back into the file (with the waits for the
    // disk that takes), so that no request's transaction does. Nothing on PostgreSQL.
    virtual std::unique_ptr<QObject> startMaintenance() const = 0;
    // The settings a connection is given whenever it is opened, again after a reconnection too.
    virtual bool setUpSession(QSqlDatabase &database) const = 0;

    // The statements that bring the tables of version `to` - 1 (0: none yet, 1: the first release's)
    // to version `to`, in this database's words, each run as it is.
    QStringList schemaStep(int to) const;
    // A statement of the schema, written for SQLite, in this database's words.
    virtual QString definition(const QString &statement) const = 0;

    // Starts a transaction, run as it is.
    virtual QString beginStatement() const = 0;
    // Then, in that transaction: the statements that keep every other transaction naming one of
    // `subjects` out until it ends. None where the transaction keeps all others out already.
    virtual QList<BoundStatement> locks(QStringList subjects) const = 0;

    // A code request that passed its checks: its stored request and the counters of its client and
    // network raised in the window `window`, only when the request's row number was free.
    struct CodeRequest
    {
        qint64 row = 0;
        QByteArray secretHash;
        QByteArray codeHash;
        QString email;
        QString mailbox;
        QString network;
        qint64 at = 0;
        QString clientCounter;
        QString networkCounter;
        qint64 window = 0;
    };
    // The statements that record it, in order; the last one changes rows when it was recorded and
    // none when the row number was taken (nothing is recorded then).
    virtual QList<BoundStatement> recordCodeRequest(const CodeRequest &request) const = 0;

    // Synced rows of one account, many at a time.
    struct SyncKey
    {
        QString kind;
        QString id;
        QString field;
    };
    struct SyncRow
    {
        QString kind;
        QString id;
        QString field;
        QString value; // JSON
        QString hlc;
        qint64 bytes = 0; // of the value, as UTF-8
        qint64 seq = 0;
    };
    // One statement that gives the stored rows of `keys` (kind, record_id, field, value_json, hlc,
    // value_bytes), and one that writes `rows`, each new or over the row there: a batch costs two
    // round trips (PostgreSQL) or two passes through the driver (SQLite), not two per row.
    virtual BoundStatement readSyncRows(qint64 account, const QList<SyncKey> &keys) const = 0;
    virtual BoundStatement writeSyncRows(qint64 account, const QList<SyncRow> &rows) const = 0;

protected:
    explicit SqlDialect(QString description);

private:
    QString m_description;
};

// Logs a statement that failed by its text, never its values (addresses, hashes); gives false.
bool reportFailure(const QSqlQuery &query);

} // namespace studymoat::server
