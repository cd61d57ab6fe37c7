#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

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

// Statements both databases run as they are, which a dialect also puts together into a batch.
namespace statements {
inline constexpr char addCount[] = "INSERT INTO counters (kind, window_start, count) VALUES (?, ?, 1)"
                                   " ON CONFLICT (kind, window_start) DO UPDATE SET count = counters.count + 1";
inline constexpr char countSince[] = "SELECT COALESCE(SUM(count), 0) FROM counters WHERE kind = ? AND window_start > ?";
inline constexpr char addEvent[] = "INSERT INTO events (kind, subject, at) VALUES (?, ?, ?)";
inline constexpr char putEmailCode[] = "INSERT INTO email_codes (email, salt, hash, expires_at, attempts) VALUES (?, ?, ?, ?, ?)"
                                       " ON CONFLICT (email) DO UPDATE SET salt = excluded.salt, hash = excluded.hash,"
                                       " expires_at = excluded.expires_at, attempts = excluded.attempts";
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
    // The settings a connection is given whenever it is opened, again after a reconnection too.
    virtual bool setUpSession(QSqlDatabase &database) const = 0;

    // The statements that bring the tables of `version` (0: none yet, 1: the first release's) to
    // the current version, in this database's words, each run as it is.
    QStringList schemaSince(int version) const;
    // A statement of the schema, written for SQLite, in this database's words.
    virtual QString definition(const QString &statement) const = 0;

    // Starts a transaction, run as it is.
    virtual QString beginStatement() const = 0;
    // Then, in that transaction: the statements that keep every other transaction naming one of
    // `subjects` out until it ends. None where the transaction keeps all others out already.
    virtual QList<BoundStatement> locks(QStringList subjects) const = 0;

    // A code request that passed its checks; windows are the starts of counter windows.
    struct CodeRequest
    {
        QString clientCounter;
        QString mailboxKind;
        QString mailbox;
        QString email;
        QByteArray salt;
        QByteArray hash;
        qint64 expiresAt = 0;
        int attempts = 0;
        QString globalCounter;
        qint64 at = 0;
        qint64 window = 0;     // of `at`
        qint64 hourWindow = 0; // the whole server's count takes the windows after it
    };
    // The statements that record it, in order: the client's counter, the mailbox's event, the code
    // and the whole server's counter raised; the last one's value is the whole server's count.
    virtual QList<BoundStatement> recordCodeRequest(const CodeRequest &request) const = 0;

protected:
    explicit SqlDialect(QString description);

private:
    QString m_description;
};

// Logs a statement that failed by its text, never its values (addresses, hashes); gives false.
bool reportFailure(const QSqlQuery &query);

} // namespace studymoat::server
