#pragma once

#include "commitment_record.h"
#include "controller_part.h"
#include "record_file.h"
#include "system_interfaces.h"

#include <optional>

namespace studymoat {

class Enforcement;
class StudyCard;
struct GuardConfig;

// A commitment: the student chooses to keep blocking on until a time (up to 12 hours). Until then the
// guard refuses what would end or loosen blocking; the one early way out is answering cards from
// memory. It is kept in its own record and resumed at start, and measured on the boot clock, so that
// neither a restart nor a change of the wall clock ends or lengthens it.
class CommitmentState : public ControllerPart
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged STORED false)
    Q_PROPERTY(QString earlyExitText READ earlyExitText NOTIFY earlyExitTextChanged STORED false)
    // Why the last command was refused; empty when none was.
    Q_PROPERTY(QString refusalText READ refusalText NOTIFY refusalTextChanged)

public:
    static const QString fileName;
    static constexpr qint64 shortestMinutes = 15;
    static constexpr qint64 earlyCardsAtMost = 10;
    // A gap longer than this between two signs of life of the guard shows as unguarded time.
    static constexpr qint64 unguardedAfterSeconds = 90;

    explicit CommitmentState(GuardController &controller);

    bool isActive() const { return m_record.has_value(); }
    const std::optional<CommitmentRecord> &record() const { return m_record; }
    // Seconds until the commitment ends; 0 when there is none.
    qint64 remainingSeconds() const;
    // When it ends on the wall clock as it reads now.
    QDateTime endsAt() const;
    QString statusText() const;
    QString earlyExitText() const;
    // "45 min", "2 h", "1 h 30 min" in the interface language.
    QString durationText(int minutes) const;
    QString refusalText() const { return m_refusalText; }

    // Starts blocking until `minutes` from now: a study session when one can start, else a lock.
    Q_INVOKABLE void commit(int minutes);

    // The commands that end or loosen blocking ask here first: true, with the refusal said, while a
    // commitment runs.
    bool refuses(const QString &what);
    // Whether `edited` blocks less than `current`: a blocked app or site no longer matched, an allowed
    // app or site that was not allowed, a site rule dropped, a longer break or idle time, a shorter
    // session, fewer proofs.
    static bool loosens(const GuardConfig &current, const GuardConfig &edited);

    // A browser window that the guard cannot see into (an incognito one, say), kept in front this
    // long during a commitment, has its browser ended like a blocked application.
    static constexpr qint64 hiddenWindowMilliseconds = 5000;
    std::optional<RunningApplication> browserToEnd(const Enforcement &enforcement);

    // A card was answered: the early way out counts cards right from memory, answered for the first
    // time since the commitment began, that were in the bank before it.
    void noteAnswer(const StudyCard &card, bool correct, bool revealed);

    // Blocking goes on in the commitment's kind: a study session when one can start, else locked.
    // Nothing changes while a session or a lock already runs.
    void keepBlocking();

    // A reply of the server said the time there: while this run has heard it, the server's time
    // stands in for the wall clock (after a reboot, and for the times a new commitment stores).
    void noteServerTime(const QDateTime &serverNow);

    // The controller's start (resuming a commitment from its record) and every tick.
    void load();
    void tick();
    // The key that seals the record, and the last record sealed with it, as the credential store keeps
    // them: a record removed or changed while the app was not running is found here and restored.
    void adoptSeal(const QByteArray &key, const std::optional<QByteArray> &sealed);

signals:
    void activeChanged();
    void statusTextChanged();
    void earlyExitTextChanged();
    void refusalTextChanged();
    // The record changed: the credential store keeps `record` (nothing: no commitment) under `key`.
    void sealChanged(const QByteArray &key, const std::optional<QByteArray> &record);

private:
    void start(CommitmentRecord record, bool resumed);
    void end(const QString &event);
    void save();
    void heartbeat();
    // When the guard was last seen running, as the wall clock reads now.
    std::optional<QDateTime> lastSeen() const;
    QDateTime trustedNow() const;
    // Time the guard did not run during a commitment, from the last sign of life to now.
    void noteUnguarded(const QDateTime &from, const QDateTime &to, const QString &why);

    RecordFile m_file;
    qint64 m_lastHeartbeat = 0; // on the monotonic clock
    std::optional<CommitmentRecord> m_record;
    QByteArray m_key;
    bool m_sealAdopted = false;
    std::optional<qint64> m_serverOffsetMs; // the server's time minus the wall clock's
    qint64 m_clockShift = 0; // seconds the wall clock was last seen off the boot clock
    // The last sign of life of an earlier run, and whether the gap since then was noted.
    std::optional<QDateTime> m_seenAtStart;
    bool m_gapNoted = false;
    QString m_refusalText;
    std::optional<qint32> m_hiddenWindowBrowser; // the process last ended for a hidden window
};

} // namespace studymoat
