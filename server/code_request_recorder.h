#pragma once

#include "server_config.h"
#include "sql_dialect.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <functional>
#include <optional>
#include <vector>

namespace studymoat::server {

// Checks and records e-mail code requests on a thread and a database connection of its own, all
// the requests waiting in one transaction, so that the checks and writes never hold up the thread
// that serves HTTP: while one transaction runs, the next requests gather for the one after it.
class CodeRequestRecorder final : public QThread
{
public:
    // One code request: filled in by the server, decided and recorded here.
    struct Request
    {
        quint64 ticket = 0; // the server's name for it
        QString clientCounter;
        QString networkCounter;
        QString mailbox; // keyed hash of its limit key
        QString network; // keyed hash of its network
        QString email;
        QByteArray secretHash;
        QByteArray codeHash;
        qint64 at = 0;

        qint64 row = 0;       // its row, once recorded
        QString limit;        // the limit that refused it; empty when it was recorded
    };
    struct Batch
    {
        std::vector<Request> requests;
        bool recorded = false; // false: the database failed, nothing of the batch is kept
        int lastHour = 0;      // the whole server's code requests of the hour, these included
    };
    // Called on the thread of `context` with each batch once it is decided.
    using Done = std::function<void(Batch)>;

    static constexpr QLatin1StringView allCounter{"code request"};
    static constexpr int mostPerTransaction = 256;

    CodeRequestRecorder(QString path, std::optional<PostgresConfig> postgres, ServerLimits limits, QObject *context, Done done);
    ~CodeRequestRecorder() override;

    // Starts the thread and opens its connection; false with the reason otherwise.
    bool open(const QByteArray &key, qint64 now, QString *error);
    // Thread-safe; the answer comes through `done`.
    void submit(Request request);

protected:
    void run() override;

private:
    // In one transaction; false when the database failed.
    bool decide(class ServerStore &store, Batch &batch) const;

    const QString m_path;
    const std::optional<PostgresConfig> m_postgres;
    const ServerLimits m_limits;
    QObject *const m_context; // outlives the thread: its owner ends the thread first
    Done m_done;

    QByteArray m_key;
    qint64 m_openedAt = 0;
    QSemaphore m_opened;
    QString m_openError;
    bool m_openSucceeded = false;

    QMutex m_mutex;
    QWaitCondition m_wake;
    std::vector<Request> m_waiting;
    bool m_stopping = false;
};

} // namespace studymoat::server
