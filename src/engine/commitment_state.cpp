// The commitment: blocking kept on until a chosen time, across restarts and clock changes.
#include "commitment_state.h"

#include "domain_rules.h"
#include "duration_format.h"
#include "guard_controller.h"
#include "stored_values.h"

#include <QFile>
#include <QSettings>

#include <algorithm>

namespace studymoat {

// Holds at most one commitment record in force and works out on demand how long it still runs. A
// record comes into force through start, whether newly made, read back by load or restored by
// adoptSeal, and goes through end, which also clears its stored traces. load runs first and
// without the key; adoptSeal later compares the file with the sealed copy, and from then on each
// save and end reports the new seal. tick has to be called regularly: it ends the commitment when
// time is up, notices changes of the clock and renews the mark from which the next start measures
// an unguarded gap.
const QString CommitmentState::fileName = QStringLiteral("commitment.json");

namespace {

// The mark is renewed by tick only after this interval, so a gap found at the next start may begin
// up to about 30 s before the program really stopped.
constexpr qint64 heartbeatMilliseconds = 30'000;
constexpr QLatin1StringView seenKey = PreferenceKey::commitmentSeenAt;
constexpr QLatin1StringView unguardedPrefix = PreferenceKey::unguardedSecondsPrefix;

QString clockTime(const QDateTime &instant)
{
    return instant.toLocalTime().time().toString(QStringLiteral("HH:mm"));
}

} // namespace

CommitmentState::CommitmentState(GuardController &controller)
    : ControllerPart(controller), m_file(controller.services().storageFolder, fileName)
{
}

qint64 CommitmentState::remainingSeconds() const
{
    if (!m_record)
        return 0;
    const Clock &clock = m_controller.clock();
    const qint64 length = m_record->startedAt.secsTo(m_record->endsAt);
    qint64 remaining;
    // Adding 999 rounds a started second up, so 0 appears only once the end is reached: with
    // bootEnd at 600,000 a reading of 599,001 still gives 1, and 600,000 gives 0.
    if (!m_record->bootId.isEmpty() && m_record->bootId == clock.bootId()) {
        // In the boot it was made in, the boot clock measures it: setting the wall clock moves nothing.
        remaining = (m_record->bootEnd - clock.bootMilliseconds() + 999) / 1000;
    } else {
        // After a restart of the machine only the wall clock is left; it never lengthens the
        // commitment past its full length.
        remaining = trustedNow().secsTo(m_record->endsAt);
    }
    // A wall clock set back before the start would give more than the full length, and one past
    // the end a negative number; both are cut here. The record's end must not lie before its
    // start, or the bounds would be reversed.
    return std::clamp<qint64>(remaining, 0, length);
}

QDateTime CommitmentState::endsAt() const
{
    // Built from the remaining time and not from the stored end, so it is the time this computer's
    // clock will show when the commitment ends, even after that clock was changed. Without a
    // record the result is an invalid date.
    return m_record ? m_controller.clock().now().addSecs(remainingSeconds()) : QDateTime();
}

QString CommitmentState::statusText() const
{
    if (!m_record)
        return t(u"commitment_idle");
    // Minutes are rounded up: 61 s left reads as 2 minutes, and the last second still as 1.
    return L10n::format(u"commitment_active", language(), {clockTime(endsAt()), durationText((remainingSeconds() + 59) / 60)});
}

QString CommitmentState::durationText(int minutes) const
{
    const QString hours = QString::number(minutes / 60), rest = QString::number(minutes % 60);
    // This test has to come first, because 0 minutes would also pass the whole-hours test below.
    // 45 takes this form, 120 the hours form with 2, and 135 the last one with 2 and 15.
    if (minutes < 60)
        return L10n::format(u"duration_minutes", language(), {rest});
    if (minutes % 60 == 0)
        return L10n::format(u"duration_hours", language(), {hours});
    return L10n::format(u"duration_hours_minutes", language(), {hours, rest});
}

QString CommitmentState::earlyExitText() const
{
    if (!m_record)
        return L10n::format(u"commitment_rule", language(), {QString::number(earlyCardsAtMost)});
    // Zero needed cards means the bank was empty when the commitment was made.
    if (m_record->earlyCardsNeeded == 0)
        return t(u"commitment_no_early_way");
    return L10n::plural(u"commitment_early_progress", language(), m_record->earlyCardsNeeded,
                        {QString::number(m_record->earlyCards.size())});
}

void CommitmentState::commit(int minutes)
{
    const auto batch = this->batch();
    // A running commitment is neither replaced nor shortened by a new one; the attempt is reported
    // like any other refused action.
    if (refuses(QStringLiteral("Commitment")))
        return;
    const Clock &clock = m_controller.clock();
    const qint64 seconds = std::clamp<qint64>(minutes, shortestMinutes, CommitmentRecord::longestSeconds / 60) * 60;
    CommitmentRecord record;
    record.id = QUuid::createUuid();
    // The kind is fixed here and decides later what keepBlocking falls back to.
    record.kind = m_controller.session()->canStartStudy() || m_controller.session()->mode() == SessionState::Mode::studying
        ? CommitmentRecord::Kind::study
        : CommitmentRecord::Kind::lock;
    // Taken from the trusted time, because after a restart of the machine the stored end is
    // compared with that same time.
    record.startedAt = wholeSecondInstant(trustedNow()).toUTC();
    record.endsAt = record.startedAt.addSecs(seconds);
    record.bootId = clock.bootId();
    // The same end on the boot clock, in milliseconds: 1,500 s chosen at a reading of 100,000
    // gives 1,600,000.
    record.bootEnd = clock.bootMilliseconds() + seconds * 1000;
    // A small bank asks for no more cards than it holds, and an empty one gives 0, which closes
    // the early way. Cards added later do not change the number.
    record.earlyCardsNeeded = std::min<qint64>(earlyCardsAtMost, m_controller.cards()->bank().size());
    start(std::move(record), false);
}

void CommitmentState::start(CommitmentRecord record, bool resumed)
{
    m_record = std::move(record);
    // tick measures changes of the clock against this baseline. A record resumed in the same boot
    // with a clock already more than two minutes off is therefore reported at the first look.
    m_clockShift = 0;
    update(m_refusalText, QString(), &CommitmentState::refusalTextChanged);
    // A resumed record is written again only once it can be sealed (a record rewritten without its
    // MAC before the key came would read as changed); a restored one is written at once.
    if (!resumed || m_sealAdopted)
        save();
    // Overwrites the stored mark of the last run, so load must have read that mark before it gets
    // here.
    heartbeat();
    emit activeChanged();
    settle().stateChanged();
    m_controller.addEvent((resumed ? QStringLiteral("Commitment resumed: blocking stays on until ") : QStringLiteral("Committed: blocking stays on until "))
                          + clockTime(endsAt()) + u'.');
    keepBlocking();
}

void CommitmentState::keepBlocking()
{
    const SessionState &session = *m_controller.session();
    if (!m_record || session.mode() == SessionState::Mode::studying || session.mode() == SessionState::Mode::locked)
        return;
    // A study commitment locks too when no study session can be started, so blocking does not
    // depend on one being possible.
    if (m_record->kind == CommitmentRecord::Kind::study && session.canStartStudy())
        m_controller.startStudy();
    else
        m_controller.lockNow();
}

void CommitmentState::end(const QString &event)
{
    m_record.reset();
    // A file left behind would be read as a commitment again at the next start.
    QFile::remove(m_file.path());
    m_controller.preferences().remove(seenKey);
    // Before adoptSeal has run there is no key to report with; adoptSeal itself clears the seal
    // when it finds no record in force.
    if (m_sealAdopted)
        emit sealChanged(m_key, std::nullopt);
    emit activeChanged();
    settle().stateChanged();
    m_controller.addEvent(event);
}

void CommitmentState::save()
{
    if (!m_record)
        return;
    // The same bytes go to the file and out as the seal, so the two copies agree at the next
    // comparison.
    const QByteArray bytes = m_record->encode(m_key);
    // Durable at once: a commitment must outlive a power cut right after it was made.
    m_controller.saveRecord(m_file, bytes, QStringLiteral("Could not save the commitment: "));
    if (m_sealAdopted)
        emit sealChanged(m_key, bytes);
}

void CommitmentState::heartbeat()
{
    m_lastHeartbeat = m_controller.clock().monotonicMilliseconds();
    QSettings &preferences = m_controller.preferences();
    // With the boot clock beside the wall clock, a later start in the same boot measures the gap on
    // the clock that a change of the time does not move.
    const Clock &clock = m_controller.clock();
    // Three fields separated by spaces, in the order lastSeen splits them. An empty boot id still
    // leaves three fields, and lastSeen then falls back to the wall clock.
    preferences.setValue(seenKey, storedInstantText(clock.now()) + u' ' + clock.bootId() + u' ' + QString::number(clock.bootMilliseconds()));
    preferences.sync();
}

void CommitmentState::noteUnguarded(const QDateTime &from, const QDateTime &to, const QString &why)
{
    // Also returns when the end lies before the beginning, as after a clock set back, since the
    // difference is then negative.
    if (from.secsTo(to) <= unguardedAfterSeconds)
        return;
    // Tells adoptSeal that this absence is already counted, so a restored record does not add it a
    // second time.
    m_gapNoted = true;
    // Each local day of the gap gets its share, so the history chart marks every day it touched.
    QSettings &preferences = m_controller.preferences();
    for (QDateTime day = from; day < to;) {
        // Each step ends at the next local midnight or at the end of the gap. From 23:50 to 00:20
        // the first day gets 600 s and the second 1,200 s, added to what those days already hold.
        const QDateTime next = std::min(to, QDateTime(day.toLocalTime().date().addDays(1), QTime(0, 0)));
        const QString key = dayKey(day);
        preferences.setValue(unguardedPrefix + key, storedDayValue(preferences, unguardedPrefix, key) + day.secsTo(next));
        day = next;
    }
    preferences.sync();
    m_controller.addEvent(QStringLiteral("Unguarded from %1 to %2 during the commitment: %3").arg(clockTime(from), clockTime(to), why));
}

QDateTime CommitmentState::trustedNow() const
{
    const QDateTime now = m_controller.clock().now();
    // The offset is a stored difference, not a running clock, so a later change of the wall clock
    // shows in this result; tick relies on that to notice it.
    return m_serverOffsetMs ? now.addMSecs(*m_serverOffsetMs) : now;
}

void CommitmentState::noteServerTime(const QDateTime &serverNow)
{
    // Positive when this computer is behind: 10:00 here and 10:05 at the server gives 300,000.
    const qint64 offset = m_controller.clock().now().msecsTo(serverNow);
    // Only the first answer resets the baseline below; otherwise tick would take the jump from
    // local to server time for a change of the clock.
    const bool first = !m_serverOffsetMs;
    m_serverOffsetMs = offset;
    // Within the boot clock's reach the server changes nothing; so the check of the clock starts anew.
    if (first && m_record)
        m_clockShift = m_record->endsAt.secsTo(trustedNow().addSecs(remainingSeconds()));
    if (first && std::abs(offset) > 120'000)
        m_controller.addEvent(QStringLiteral("This computer's clock is %1 minutes off the server's; the server's time is used for the commitment.")
                                  .arg(std::abs(offset) / 60'000));
}

std::optional<QDateTime> CommitmentState::lastSeen() const
{
    const QStringList parts = m_controller.preferences().value(seenKey).toString().split(u' ');
    const std::optional<QDateTime> wall = parseStoredInstant(parts.value(0));
    if (!wall)
        return std::nullopt;
    const Clock &clock = m_controller.clock();
    bool read = false;
    const qint64 bootSeen = parts.value(2).toLongLong(&read);
    // Within one boot the elapsed boot time is subtracted from the present wall clock: a mark at
    // 50,000 read at 110,000 means 60 s ago, whatever the clock was set to meanwhile. A boot
    // reading later than the present one is not used.
    if (parts.size() == 3 && read && !parts.at(1).isEmpty() && parts.at(1) == clock.bootId() && bootSeen <= clock.bootMilliseconds())
        return clock.now().addMSecs(bootSeen - clock.bootMilliseconds());
    return wall;
}

void CommitmentState::load()
{
    // Read before start or end can overwrite or remove the mark; adoptSeal needs it later too.
    m_seenAtStart = lastSeen();
    const std::optional<QByteArray> bytes = m_file.read();
    if (!bytes)
        return;
    // The key has not arrived yet, so the MAC cannot be checked here; adoptSeal does that.
    const DecodedCommitment decoded = decodeCommitment(*bytes, {});
    if (!decoded.record) {
        // The credential store's copy, when it comes, says what it was.
        m_file.markUnreadable();
        return;
    }
    const QDateTime now = m_controller.clock().now();
    // Put in place only so that remainingSeconds can judge it; start takes it over properly below.
    m_record = decoded.record;
    const bool running = remainingSeconds() > 0;
    // If the commitment ran out meanwhile, the gap stops at its end: last seen at 14:00, ended at
    // 15:00 and started again at 16:00 counts one hour.
    if (m_seenAtStart)
        noteUnguarded(*m_seenAtStart, running ? now : std::min(decoded.record->endsAt, now), QStringLiteral("Studymoat was not running."));
    m_record.reset();
    if (running)
        start(*decoded.record, true);
    else
        end(QStringLiteral("Commitment ended while Studymoat was not running."));
}

void CommitmentState::adoptSeal(const QByteArray &key, const std::optional<QByteArray> &sealed)
{
    const auto batch = this->batch();
    // Both are set before anything below can save, so that the record is written with its MAC and
    // reported as the new seal.
    m_key = key;
    m_sealAdopted = true;
    std::optional<CommitmentRecord> kept;
    if (sealed) {
        const DecodedCommitment decoded = decodeCommitment(*sealed, key);
        // A sealed copy that does not pass the check with this key counts as none.
        if (decoded.record && decoded.sealed)
            kept = decoded.record;
    }
    // load resumed the record without rewriting it, so the file still shows the state in which it
    // was found.
    const std::optional<QByteArray> bytes = m_file.read();
    const DecodedCommitment onDisk = bytes ? decodeCommitment(*bytes, key) : DecodedCommitment{};
    const bool fileMatchesSeal = kept && onDisk.record && onDisk.sealed && onDisk.record->id == kept->id;
    if (kept && !fileMatchesSeal) {
        // The record was removed or changed while the app was not running: the sealed one holds
        // for as long as it still runs.
        std::optional<CommitmentRecord> current = std::exchange(m_record, kept);
        // The kept record is swapped in just to measure its time, then the current one is put
        // back. If it has run out, it is dropped and whatever is current gets sealed instead.
        const bool keptRuns = remainingSeconds() > 0;
        m_record = std::move(current);
        if (keptRuns) {
            const QDateTime now = m_controller.clock().now();
            // Without a mark of the last run the whole time since the commitment began counts as
            // unguarded.
            if (!m_gapNoted)
                noteUnguarded(m_seenAtStart.value_or(kept->startedAt), now, QStringLiteral("its record was removed or changed."));
            m_controller.addEvent(QStringLiteral("The commitment record was removed or changed while Studymoat was not running; "
                                                 "the commitment is restored."));
            m_record.reset();
            start(*kept, true);
            return;
        }
    } else if (m_record && bytes && !onDisk.sealed && bytes->contains("\"mac\"")) {
        // A record saved before the key came has no MAC and is not reported; this one carries a
        // MAC that fails the check.
        m_controller.addEvent(QStringLiteral("The commitment record was changed while Studymoat was not running."));
    }
    // Seal what holds now, so the next start can tell.
    if (m_record)
        save();
    else
        emit sealChanged(m_key, std::nullopt);
}

bool CommitmentState::refuses(const QString &what)
{
    // True tells the caller to drop the action; without a commitment nothing is shown or logged.
    if (!m_record)
        return false;
    const QString text = L10n::format(u"commitment_refused", language(), {clockTime(endsAt())});
    update(m_refusalText, text, &CommitmentState::refusalTextChanged);
    m_controller.session()->setStatusMessage(text);
    m_controller.addEvent(what + QStringLiteral(" refused: committed until ") + clockTime(endsAt()) + u'.');
    return true;
}

std::optional<RunningApplication> CommitmentState::browserToEnd(const Enforcement &enforcement)
{
    const std::optional<RunningApplication> browser = enforcement.unreadableFrontBrowser();
    if (!m_record || !browser || enforcement.unreadableFrontWindowMilliseconds() < hiddenWindowMilliseconds)
        return std::nullopt;
    // Remembering the process keeps the event to one per browser process, while the browser is
    // still returned on each call for the caller to act on.
    if (m_hiddenWindowBrowser != browser->processIdentifier) {
        m_hiddenWindowBrowser = browser->processIdentifier;
        m_controller.addEvent(Enforcement::displayName(*browser, AppLanguage::english)
                              + QStringLiteral(" is being ended: a window Studymoat cannot see into stayed in front for 5 s during the commitment."));
    }
    return browser;
}

bool CommitmentState::loosens(const GuardConfig &current, const GuardConfig &edited)
{
    if (edited.studyMinutes < current.studyMinutes || edited.breakMinutes > current.breakMinutes
        || edited.maxIdleSeconds > current.maxIdleSeconds || edited.requiredProofsToUnlock < current.requiredProofsToUnlock)
        return true;
    // An application entry matches every name that contains it, so a shorter entry covers a longer one.
    const auto coveredBy = [](const QString &entry, const QStringList &entries) {
        // With "game" in the list the entry "gamelauncher" is covered, but not the other way
        // round.
        return std::any_of(entries.cbegin(), entries.cend(), [&](const QString &other) { return entry.contains(other); });
    };
    // Every entry blocked now must still be covered after the edit; adding entries or shortening
    // them is allowed.
    const QStringList blockedApps = matchEntries(edited.blockedApps);
    for (const QString &entry : matchEntries(current.blockedApps)) {
        if (!coveredBy(entry, blockedApps))
            return true;
    }
    // Here the direction turns: every entry of the edited list must already be covered by the
    // present one, since an added application widens what is allowed.
    const QStringList allowedApps = matchEntries(current.allowedStudyApps);
    for (const QString &entry : matchEntries(edited.allowedStudyApps)) {
        if (!coveredBy(entry, allowedApps))
            return true;
    }
    // A domain covers its subdomains.
    const QStringList blockedDomains = normalizedDomains(edited.blockedDomains);
    // Dropping "m.example.com" while "example.com" stays blocked loosens nothing; the reverse
    // does.
    for (const QString &domain : normalizedDomains(current.blockedDomains)) {
        if (!hostMatches(domain, blockedDomains))
            return true;
    }
    const QStringList studyDomains = normalizedDomains(current.allowedStudyDomains);
    const QStringList editedStudyDomains = normalizedDomains(edited.allowedStudyDomains);
    // No site rule at all lets every site count.
    if (!studyDomains.isEmpty() && editedStudyDomains.isEmpty())
        return true;
    // With no study domains set now every site already counts, so any list can only narrow that
    // and needs no check.
    if (!studyDomains.isEmpty()) {
        for (const QString &domain : editedStudyDomains) {
            if (!hostMatches(domain, studyDomains))
                return true;
        }
    }
    return false;
}

void CommitmentState::noteAnswer(const StudyCard &card, bool correct, bool revealed)
{
    if (!m_record || !correct || revealed || m_record->earlyCardsNeeded == 0)
        return;
    // Only cards that were in the bank before the commitment, on their first answer since it began.
    if (card.createdAt >= m_record->startedAt || m_record->earlyCards.contains(card.id))
        return;
    // ...and not answered earlier in the study session that is running.
    const std::optional<QUuid> &session = m_controller.currentSessionID();
    // The answer being noted must already be in the card's reviews, so the count is 1 when it is
    // the first. A card missed at 14:05 and answered at 14:10, in a commitment begun at 14:00,
    // gives 2 and earns nothing.
    const qsizetype sinceStart = std::count_if(card.reviews.cbegin(), card.reviews.cend(), [&](const CardReview &review) {
        return review.at >= m_record->startedAt || (session && review.session == session);
    });
    if (sinceStart != 1)
        return;
    m_record->earlyCards.append(card.id);
    settle().stateChanged();
    if (m_record->earlyCards.size() >= m_record->earlyCardsNeeded) {
        // The text is complete before end clears the record it reads from. The return keeps the
        // finished record from being handled further.
        end(QStringLiteral("Commitment ended early: %1 cards answered from memory.").arg(m_record->earlyCardsNeeded));
        return;
    }
    // Stores and seals the progress, so cards already earned survive a restart.
    save();
}

void CommitmentState::tick()
{
    if (!m_record)
        return;
    if (remainingSeconds() == 0) {
        end(QStringLiteral("Commitment ended."));
        return;
    }
    const Clock &clock = m_controller.clock();
    // Only here are there two independent clocks to compare; after a restart of the machine the
    // remaining time itself comes from the wall clock.
    if (!m_record->bootId.isEmpty() && m_record->bootId == clock.bootId()) {
        // How far the wall clock has moved from the boot clock since the last look.
        const qint64 shift = m_record->endsAt.secsTo(trustedNow().addSecs(remainingSeconds()));
        // Set ten minutes forward, the clock gives a shift of 600; it is logged once, since 600
        // then becomes the baseline. Smaller shifts leave the baseline alone, so slow drift adds
        // up until it passes two minutes.
        if (std::abs(shift - m_clockShift) > 120) {
            const qint64 moved = shift - m_clockShift;
            m_clockShift = shift;
            m_controller.addEvent(QStringLiteral("The clock was set %1 minutes %2 during the commitment; it still ends after its full length.")
                                      .arg(std::abs(moved) / 60)
                                      .arg(moved > 0 ? QStringLiteral("forward") : QStringLiteral("back")));
        }
    }
    if (clock.monotonicMilliseconds() - m_lastHeartbeat >= heartbeatMilliseconds)
        heartbeat();
}

} // namespace studymoat
