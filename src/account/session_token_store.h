#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QSettings;
namespace QKeychain {
class Job;
}

namespace studymoat {

// The session token in the operating system's secure credential store (the Secret Service on
// Linux, the login keychain on macOS).
//
// The token is a credential: it is never written anywhere else. When the store cannot be used (no
// Secret Service, a locked keyring, access refused, no answer in time) the token lives in memory for
// this run only and secureStorageFailed() is emitted, once per run.
//
// Every store job has its own time-out: a locked keyring with a display open can leave a job waiting
// for an unlock prompt forever. A job that times out counts as the store being unavailable; it is
// left to finish on its own, never destroyed while the store's library still refers to it.
//
// The same store keeps the app's other secrets, each under an item name of its own.
class SessionTokenStore : public QObject
{
    Q_OBJECT

public:
    static constexpr QLatin1StringView serviceName{"Studymoat"};
    static constexpr QLatin1StringView itemName{"serverSessionToken"};
    // Long enough to type a password into an unlock prompt.
    static constexpr std::chrono::milliseconds defaultJobTimeout{20'000};

    // Which secret: its item in the store, and the preference an earlier installation kept it in
    // (empty when there never was one).
    struct Item
    {
        QString name;
        QString legacyPreference;
    };
    static Item sessionToken();

    explicit SessionTokenStore(QSettings &preferences, std::chrono::milliseconds jobTimeout = defaultJobTimeout,
                               QObject *parent = nullptr);
    SessionTokenStore(QSettings &preferences, Item item, std::chrono::milliseconds jobTimeout = defaultJobTimeout,
                      QObject *parent = nullptr);

    // The stored token, or nothing when there is none (an empty token counts as none). The store is
    // asked once per run; a token left in the legacy preference by an earlier installation is moved
    // into the store then and the preference removed.
    QCoro::Task<std::optional<QString>> read();

    // Replaces the token at once for this run and writes it to the store in the background. An empty
    // token removes it.
    void store(const QString &token);
    // The same, finished: true once the store holds the token.
    QCoro::Task<bool> storeConfirmed(QString token);

    // Forgets the token: in memory, in the store and in the legacy preference.
    void remove();
    // Forgets it the same way, at once for this run, and gives back what it was (asking the store
    // first when this run has not read it yet), so the caller can still revoke it on the server.
    QCoro::Task<std::optional<QString>> take();

    // Whether the store answered the last read (with the item or with none); false before a read.
    bool storeAnswered() const { return m_storeAnswered; }

    // Reads, writes and removals not yet finished (each ends at the latest with its time-out).
    int pendingOperations() const { return m_operations; }
    // Those, and jobs given up after their time-out that are still waiting for an answer.
    int unfinishedJobs() const { return m_operations + m_abandonedJobs; }

signals:
    // A token could not be stored securely and is kept for this run only. Emitted once per run.
    void secureStorageFailed();
    // The last unfinished store job has finished.
    void jobsFinished();

private:
    struct JobOutcome;
    class JobAwaiter;
    class Operation;
    QCoro::Task<JobOutcome> run(QKeychain::Job *job);
    void operationFinished();

    QCoro::Task<bool> persist(QString token, bool removeLegacyAfterwards);
    QCoro::Task<> erase();
    void adoptRead(const JobOutcome &outcome);
    void reportFailure();

    QString legacyValue() const;
    void removeLegacy();

    QSettings &m_preferences;
    Item m_item;
    std::chrono::milliseconds m_jobTimeout;
    std::optional<QString> m_token;
    bool m_known = false;   // m_token holds what this run knows; the store need not be asked again
    quint64 m_generation = 0; // bumped by every store() and remove(), so a late read cannot undo them
    bool m_reportedFailure = false;
    bool m_storeAnswered = false;
    int m_operations = 0;
    int m_abandonedJobs = 0;
};

} // namespace studymoat
