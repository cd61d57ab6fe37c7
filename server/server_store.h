#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

class QSqlQuery;

namespace studymoat::server {

// The server's SQLite database: accounts, pending e-mail codes, sessions, browser sign-ins in
// progress and the request log the rate limits count. Codes, session tokens and provider states
// are kept only as hashes. Times are seconds since the Unix epoch. Every statement binds its
// values; a failed statement is logged (without its values) and reported as a failure.
class ServerStore
{
public:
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
    };

    explicit ServerStore(QString path);
    ~ServerStore();
    ServerStore(const ServerStore &) = delete;
    ServerStore &operator=(const ServerStore &) = delete;

    // Creates the file (readable by its owner only) and the tables as needed.
    bool open(QString *error);

    // Rate limits: events of one kind for one subject (an address, an account).
    std::optional<int> countEvents(const QString &kind, const QString &subject, qint64 since);
    bool addEvent(const QString &kind, const QString &subject, qint64 at);

    // One code per address: a new one replaces the last.
    bool putEmailCode(const QString &email, const EmailCode &code);
    // The code for the address; nothing when there is none, or on failure (`failed` tells which).
    std::optional<EmailCode> emailCode(const QString &email, bool *failed);
    bool setEmailCodeAttempts(const QString &email, int attempts);
    bool removeEmailCode(const QString &email);
    // Only while it is still the code with this salt (a newer one stays).
    bool removeEmailCode(const QString &email, const QByteArray &salt);

    // The account of that address, created when new.
    std::optional<qint64> accountFor(const QString &email, qint64 now);

    bool addSession(const QByteArray &tokenHash, qint64 account, qint64 createdAt, qint64 expiresAt);
    // The account of an unexpired session; nothing when there is none, or on failure.
    std::optional<qint64> sessionAccount(const QByteArray &tokenHash, qint64 now, bool *failed);

    std::optional<int> countPendingSignIns(qint64 now);
    bool addPendingSignIn(const QByteArray &stateHash, const PendingSignIn &signIn, qint64 expiresAt);
    // Removes the sign-in and gives it back when it was there and had not expired.
    std::optional<PendingSignIn> takePendingSignIn(const QByteArray &stateHash, qint64 now, bool *failed);

    // Removes expired codes, sessions and sign-ins, and events older than `eventsBefore`.
    bool removeExpired(qint64 now, qint64 eventsBefore);

private:
    // A prepared statement with `values` bound in order.
    QSqlQuery query(const char *statement, const QVariantList &values = {}) const;
    bool exec(const char *statement, const QVariantList &values = {}) const;
    // The first column of the first row; nothing when there is no row, or on failure.
    std::optional<QVariant> firstValue(const char *statement, const QVariantList &values = {}) const;
    bool run(QSqlQuery &query) const;

    QString m_path;
    QString m_connection;
};

} // namespace studymoat::server
