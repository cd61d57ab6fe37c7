#include "sync_flow.h"

#include "backend_client.h"
#include "guard_controller.h"
#include "localization.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>

namespace studymoat {

namespace {

using namespace sync;

const QLatin1StringView lastSyncedKey("lastSyncedAt");

QString latin1(const char *text)
{
    return QString::fromLatin1(text);
}

bool isCursorText(const QString &text)
{
    if (text.isEmpty() || text.size() > 19)
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The error code of an answer of the server, from its body.
QString errorCode(const BackendFailure &failure)
{
    const QJsonDocument body = QJsonDocument::fromJson(failure.message.toUtf8());
    return body.object().value(QLatin1StringView("error")).toString();
}

} // namespace

SyncFlow::SyncFlow(GuardController &controller, BackendClient &backend, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_backend(backend)
    , m_journal(controller.services().storageFolder)
{
    m_periodic.setInterval(interval);
    connect(&m_periodic, &QTimer::timeout, this, &SyncFlow::syncNow);
    m_afterEdit.setSingleShot(true);
    m_afterEdit.setInterval(editDelay);
    connect(&m_afterEdit, &QTimer::timeout, this, &SyncFlow::syncNow);
    // An edit waits for the next ones: a sync follows 10 s after the last of them.
    connect(&controller, &GuardController::recordSaved, this, [this] {
        if (m_signedIn && !m_applying)
            m_afterEdit.start();
    });
    connect(&backend, &BackendClient::serverTimeSeen, this, [this](const QDateTime &serverNow) {
        if (!m_signedIn)
            return;
        const qint64 offset = serverNow.toMSecsSinceEpoch() - m_controller.clock().now().toMSecsSinceEpoch();
        // The Date header has whole seconds: a smaller difference is its rounding.
        if (std::abs(offset - m_journal.serverOffset()) > 2000)
            m_journal.setServerOffset(std::abs(offset) > 2000 ? offset : 0);
    });
    connect(controller.settings(), &SettingsState::languageChanged, this, [this] {
        emit lastSyncTextChanged();
        emit errorTextChanged();
    });
    const QDateTime stored = controller.preferences().value(lastSyncedKey).toDateTime();
    if (stored.isValid())
        m_lastSyncedAt = stored;
}

SyncFlow::~SyncFlow() = default;

QString SyncFlow::lastSyncText() const
{
    const AppLanguage language = m_controller.language();
    if (!m_signedIn)
        return m_joinChoicePending ? L10n::t(u"sync_waiting_for_choice", language) : QString();
    if (!m_lastSyncedAt)
        return L10n::t(u"sync_never", language);
    const QDateTime at = m_lastSyncedAt->toLocalTime();
    const QDateTime now = m_controller.clock().now().toLocalTime();
    const QString time = QLocale().toString(at.time(), QLocale::ShortFormat);
    if (at.date() == now.date())
        return L10n::format(u"sync_last_today", language, {time});
    return L10n::format(u"sync_last_on", language, {QLocale().toString(at.date(), QLocale::ShortFormat), time});
}

qint64 SyncFlow::correctedWall() const
{
    return m_controller.clock().now().toMSecsSinceEpoch() + m_journal.serverOffset();
}

bool SyncFlow::settingsSync() const
{
    // During a commitment the guard settings neither go out nor come in: another computer must not
    // loosen them. They meet again when it is over.
    return !m_controller.commitment()->isActive();
}

void SyncFlow::setError(const QString &text)
{
    assignAndAnnounce(this, m_errorText, text, &SyncFlow::errorTextChanged);
}

void SyncFlow::setErrorFrom(const BackendFailure &failure)
{
    const AppLanguage language = m_controller.language();
    const QString code = errorCode(failure);
    if (failure.httpStatus == 0)
        setError(L10n::format(u"sync_error_unreachable", language, {failure.message}));
    else if (failure.httpStatus == 401)
        setError(L10n::t(u"sync_error_session", language));
    else if (code == u"account_full")
        setError(L10n::t(u"sync_error_full", language));
    else if (failure.httpStatus >= 500)
        setError(L10n::format(u"sync_error_server", language, {QString::number(failure.httpStatus)}));
    else
        setError(L10n::format(u"sync_error_refused", language,
                              {code.isEmpty() ? QString::number(failure.httpStatus) : code}));
}

void SyncFlow::setRunning(bool running)
{
    if (assignAndAnnounce(this, m_running, running, &SyncFlow::busyChanged))
        emit lastSyncTextChanged();
}

// ---- Signing in and out ---------------------------------------------------------------------------

void SyncFlow::signedIn(const QString &account)
{
    if (const QString error = m_journal.load(); !error.isEmpty())
        setError(error);
    const bool known = !m_journal.account().isEmpty() && m_journal.account() == account;
    if (known && !m_journal.isDetached()) {
        start(account);
        return;
    }
    m_reattach = known;
    if (sync::hasLocalRecords(m_controller)) {
        m_pendingAccount = account;
        assignAndAnnounce(this, m_joinChoicePending, true, &SyncFlow::joinChoicePendingChanged);
        emit lastSyncTextChanged();
        return;
    }
    m_pendingAccount = account;
    // Nothing here of its own: the account's records as they were kept are written back first.
    if (m_reattach)
        m_journal.requestWriteback();
    mergeLocalRecords();
}

void SyncFlow::resume(const QString &account)
{
    signedIn(account);
}

void SyncFlow::mergeLocalRecords()
{
    if (m_pendingAccount.isEmpty())
        return;
    if (m_reattach) {
        // What changed here since the sign-out becomes this computer's edits to the account.
        m_reattach = false;
        m_rejoinCapture = true;
        if (const QString error = m_journal.setAccount(m_pendingAccount); !error.isEmpty()) {
            setError(error);
            return;
        }
        assignAndAnnounce(this, m_joinChoicePending, false, &SyncFlow::joinChoicePendingChanged);
        start(m_pendingAccount);
        return;
    }
    // The account is taken on only when the join is done: a kill before that asks again.
    if (const QString error = m_journal.reset(QString()); !error.isEmpty()) {
        setError(error);
        return;
    }
    m_joining = true;
    assignAndAnnounce(this, m_joinChoicePending, false, &SyncFlow::joinChoicePendingChanged);
    start(m_pendingAccount);
}

void SyncFlow::startFromAccount()
{
    if (m_pendingAccount.isEmpty())
        return;
    // Nothing is dropped: this machine's records are copied aside before they are emptied.
    m_applying = true;
    const QString copy = sync::setLocalRecordsAside(m_controller);
    m_applying = false;
    if (copy.isEmpty()) {
        setError(L10n::t(u"sync_error_copy", m_controller.language()));
        return;
    }
    m_controller.addEvent(QStringLiteral("This computer's own records were kept in %1.").arg(copy));
    // Taken up again, the account's records as they were at the sign-out are written back whole.
    if (m_reattach && !m_journal.requestWriteback().isEmpty())
        m_reattach = false;
    mergeLocalRecords();
}

void SyncFlow::start(const QString &account)
{
    m_pendingAccount = account;
    m_signedIn = true;
    m_captured.reset();
    // Stamps go on from the latest one this device made.
    m_clock = HybridClock(m_journal.device());
    for (const Fields &fields : m_journal.records().records())
        for (const Entry &entry : fields)
            m_clock.observe(entry.hlc, correctedWall());
    writeBackIfPending();
    m_periodic.start();
    emit lastSyncTextChanged();
    syncNow();
}

void SyncFlow::stop()
{
    m_signedIn = false;
    m_joining = false;
    m_captured.reset();
    m_periodic.stop();
    m_afterEdit.stop();
    assignAndAnnounce(this, m_joinChoicePending, false, &SyncFlow::joinChoicePendingChanged);
    setError(QString());
    emit lastSyncTextChanged();
}

void SyncFlow::signedOut(bool keepLocalCopy)
{
    const bool wasSignedIn = m_signedIn;
    stop();
    m_pendingAccount.clear();
    if (!wasSignedIn)
        return;
    // Either way this machine's copy stops being the account's: what changes from now on is not
    // synced, and the next sign-in asks again.
    if (keepLocalCopy)
        m_journal.detach();
    else
        m_journal.erase();
    if (!keepLocalCopy) {
        m_applying = true;
        sync::clearLocalRecords(m_controller);
        m_applying = false;
    }
}

// ---- One sync ------------------------------------------------------------------------------------

void SyncFlow::syncNow()
{
    if (!m_signedIn)
        return;
    if (m_running) {
        m_again = true;
        return;
    }
    run();
}

QCoro::Task<> SyncFlow::run()
{
    QPointer<SyncFlow> self(this);
    setRunning(true);
    bool succeeded = false;
    do {
        m_again = false;
        m_afterEdit.stop();
        succeeded = co_await syncOnce();
        if (!self)
            co_return;
    } while (m_again && m_signedIn);
    setRunning(false);
    emit finished(succeeded);
}

bool SyncFlow::capture(CaptureMode mode)
{
    const bool withSettings = settingsSync();
    // Only an edit capture may go by what changed since the last one: the others compare everything.
    const CaptureBase *base = mode == CaptureMode::edits && m_captured ? &*m_captured : nullptr;
    LocalRecords local = collectLocal(m_controller, withSettings, base);
    const QList<Change> changes = localChanges(local, m_journal.records(), m_clock, correctedWall(), mode);
    if (const QString error = m_journal.appendLocal(changes); !error.isEmpty()) {
        setError(error);
        m_captured.reset();
        return false;
    }
    if (!withSettings)
        local.seen.config.reset();
    m_captured = std::move(local.seen);
    return true;
}

void SyncFlow::writeBackIfPending()
{
    if (!m_journal.writebackPending())
        return;
    m_applying = true;
    // A few records from elsewhere are written one by one; many, or unknown ones, all together.
    const std::optional<QSet<QString>> &touched = m_journal.touchedRecords();
    const bool few = touched && touched->size() <= 500 && m_captured;
    sync::writeBack(m_controller, m_journal.records(), settingsSync(), few ? &*touched : nullptr);
    m_applying = false;
    m_journal.markWrittenBack();
    // Written back whole: what the app holds now is the synced records (the settings only when
    // they were written too).
    m_captured = currentBase(m_controller);
    if (!settingsSync())
        m_captured->config.reset();
}

void SyncFlow::applyArrived(const QList<Change> &arrived, const QString &cursor)
{
    if (const QString error = m_journal.appendRemote(arrived, cursor); !error.isEmpty())
        setError(error);
}

QCoro::Task<bool> SyncFlow::syncOnce()
{
    QPointer<SyncFlow> self(this);
    const QString account = m_pendingAccount;
    if (m_joining) {
        // The account's records first, then this machine's joined to them.
        QList<Change> arrived;
        QString cursor;
        const Outcome outcome = co_await pull(arrived, cursor);
        if (!self || !m_signedIn)
            co_return false;
        if (outcome != Outcome::done)
            co_return false;
        applyArrived(arrived, cursor);
        if (!capture(CaptureMode::join))
            co_return false;
        if (const QString error = m_journal.setAccount(account); !error.isEmpty()) {
            setError(error);
            co_return false;
        }
        m_joining = false;
        m_journal.checkpoint(correctedWall());
        writeBackIfPending();
    } else if (!capture(m_rejoinCapture ? CaptureMode::rejoin : CaptureMode::edits)) {
        co_return false;
    } else if (m_rejoinCapture) {
        // What was removed here while signed out comes back: merging never deletes.
        m_rejoinCapture = false;
        m_journal.requestWriteback();
        writeBackIfPending();
    }

    for (int round = 0; round < 2; ++round) {
        if (!co_await push() || !self || !m_signedIn)
            co_return false;
        QList<Change> arrived;
        QString cursor;
        Outcome outcome = co_await pull(arrived, cursor);
        if (!self || !m_signedIn)
            co_return false;
        if (outcome == Outcome::cursorAhead) {
            // The server's records were reset, or this is another server: everything again.
            m_journal.setCursor(QStringLiteral("0"));
            arrived.clear();
            outcome = co_await pull(arrived, cursor);
            if (!self || !m_signedIn)
                co_return false;
        }
        if (outcome != Outcome::done)
            co_return false;
        if (!capture(CaptureMode::edits))
            co_return false;
        applyArrived(arrived, cursor);
        writeBackIfPending();
        if (m_journal.unsent().isEmpty())
            break;
    }
    if (m_journal.journalLines() > 2000)
        m_journal.checkpoint(correctedWall());
    m_lastSyncedAt = m_controller.clock().now();
    m_controller.preferences().setValue(lastSyncedKey, *m_lastSyncedAt);
    setError(QString());
    emit lastSyncTextChanged();
    co_return true;
}

QCoro::Task<bool> SyncFlow::push()
{
    QPointer<SyncFlow> self(this);
    int restampRounds = 0;
    while (!m_journal.unsent().isEmpty()) {
        if (!m_journal.batch()) {
            // As many changes as fit the server's limits, with room to spare.
            qsizetype count = 0;
            qsizetype bytes = 0;
            for (const SyncJournal::Pending &pending : m_journal.unsent()) {
                bytes += QJsonDocument(changeToJson(pending.change).toObject()).toJson(QJsonDocument::Compact).size() + 1;
                if (count == largestBatch || (count > 0 && bytes > largestBatchBytes))
                    break;
                ++count;
            }
            if (const QString error = m_journal.beginBatch(count); !error.isEmpty()) {
                setError(error);
                co_return false;
            }
        }
        const SyncJournal::Batch batch = *m_journal.batch();
        const QList<Change> changes = m_journal.batchChanges();
        QJsonArray list;
        for (const Change &change : changes)
            list.append(changeToJson(change));
        QJsonObject body;
        body.insert(latin1("device"), m_journal.device());
        body.insert(latin1("batch"), batch.id);
        body.insert(latin1("changes"), list);
        const BackendResult<QJsonObject> reply = co_await m_backend.authorizedJSON(
            QByteArray("POST"), latin1("/sync/push"), QJsonDocument(body).toJson(QJsonDocument::Compact),
            m_requestTimeout);
        if (!self)
            co_return false;
        if (!reply.succeeded()) {
            // The batch stays as it is: sent again, under its id, it is applied once.
            setErrorFrom(reply.failure());
            co_return false;
        }
        QList<Change> restamp;
        qsizetype refused = 0;
        for (const QJsonValue &value : reply.value().value(QLatin1StringView("rejected")).toArray()) {
            const qsizetype index = value.toObject().value(QLatin1StringView("index")).toInt(-1);
            if (index < 0 || index >= changes.size())
                continue;
            if (value.toObject().value(QLatin1StringView("error")).toString() == u"clock_ahead")
                restamp.append(changes.at(index));
            else
                ++refused;
        }
        if (const QString error = m_journal.acknowledge(batch.id); !error.isEmpty()) {
            setError(error);
            co_return false;
        }
        if (refused > 0)
            m_controller.addEvent(QStringLiteral("The sync server refused %1 change(s); they were left out.").arg(refused));
        if (!restamp.isEmpty()) {
            // This computer's clock ran ahead of the server's: its changes get stamps from the
            // corrected clock (the offset came with this very reply) and go out again.
            if (++restampRounds > 2) {
                setError(L10n::t(u"sync_error_clock", m_controller.language()));
                co_return false;
            }
            m_clock.rewind(correctedWall());
            for (Change change : std::as_const(restamp)) {
                change.hlc = m_clock.stamp(correctedWall());
                if (const QString error = m_journal.restamp(change); !error.isEmpty()) {
                    setError(error);
                    co_return false;
                }
            }
        }
    }
    co_return true;
}

QCoro::Task<SyncFlow::Outcome> SyncFlow::pull(QList<Change> &arrived, QString &cursor)
{
    QPointer<SyncFlow> self(this);
    cursor = m_journal.cursor();
    for (int page = 0; page < 10'000; ++page) {
        const BackendResult<QJsonObject> reply = co_await m_backend.authorizedJSON(
            QByteArray("GET"), latin1("/sync/pull?since=") + cursor + latin1("&limit=5000"), QByteArray(),
            m_requestTimeout);
        if (!self)
            co_return Outcome::failed;
        if (!reply.succeeded()) {
            if (reply.failure().httpStatus == 409 && errorCode(reply.failure()) == u"cursor_ahead")
                co_return Outcome::cursorAhead;
            setErrorFrom(reply.failure());
            co_return Outcome::failed;
        }
        const QJsonObject answer = reply.value();
        const QString next = answer.value(QLatin1StringView("cursor")).toString();
        if (!isCursorText(next)) {
            setError(L10n::format(u"sync_error_refused", m_controller.language(), {latin1("bad_cursor")}));
            co_return Outcome::failed;
        }
        for (const QJsonValue &value : answer.value(QLatin1StringView("changes")).toArray()) {
            // A malformed change is another program's fault: it is left out, the rest is taken.
            if (const std::optional<Change> change = changeFromJson(value)) {
                arrived.append(*change);
                m_clock.observe(change->hlc, correctedWall());
            }
        }
        cursor = next;
        if (!answer.value(QLatin1StringView("more")).toBool())
            co_return Outcome::done;
    }
    co_return Outcome::done;
}

bool SyncFlow::finishBeforeQuit(std::chrono::milliseconds limit)
{
    if (!m_signedIn)
        return true;
    QEventLoop loop;
    const QMetaObject::Connection done = connect(this, &SyncFlow::finished, &loop, [&] {
        if (!m_running)
            loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    syncNow();
    if (m_running)
        loop.exec();
    disconnect(done);
    return !m_running;
}

} // namespace studymoat
