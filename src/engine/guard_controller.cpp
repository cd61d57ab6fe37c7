#include "guard_controller.h"

#include "duration_format.h"
#include "stored_values.h"

#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <future>
#include <system_error>

namespace studymoat {

qint64 boundedMinutesToSeconds(qint64 minutes)
{
    return std::clamp<qint64>(minutes, 0, longestStoredMinutes) * 60;
}

qint64 storedDayValue(const QSettings &preferences, QLatin1StringView prefix, const QString &dayKey)
{
    bool ok = false;
    const qint64 value = preferences.value(prefix + dayKey).toLongLong(&ok);
    return ok ? value : 0;
}

namespace {

StoredStudyCards readStudyCards(RecordFile &file)
{
    StoredStudyCards stored;
    stored.cards = loadRecord(file, decodeStudyCards);
    stored.unreadable = file.isUnreadableOnDisk();
    return stored;
}

} // namespace

GuardController::GuardController(const GuardServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_enforcement(*this)
    , m_notices(std::make_unique<Notices>())
    , m_activityHistory(std::make_unique<ActivityHistoryModel>(services.storageFolder, *services.clock, m_flush,
                                                               xpEventText(1, focusMinuteReason())))
    , m_events(std::make_unique<RecentEventListModel>())
    , m_settings(std::make_unique<SettingsState>(*this))
    , m_session(std::make_unique<SessionState>(*this))
    , m_progress(std::make_unique<ProgressState>(*this))
    , m_cards(std::make_unique<CardsState>(*this))
    , m_plan(std::make_unique<PlanState>(*this))
    , m_browsers(std::make_unique<BrowsersState>(*this))
    , m_commitment(std::make_unique<CommitmentState>(*this))
{
    Q_ASSERT(m_services.clock && m_services.applications && m_services.idle && m_services.browsers
             && m_services.preferences);

    const SettleStep::Batch starting(m_settle); // nothing is announced while the controller is being built

    m_todayStatsFlush = m_flush.addTarget([this] { writeTodayStats(); });

    // 1. Construction values.
    m_timeFormat = mediumTimeFormat(QLocale());
    m_currentDayKey = dayKey(m_services.clock->now());
    RecordFile::removeLeftoverTemporaries(m_services.storageFolder,
                                          {SettingsState::fileName, PlanState::fileName, CardsState::fileName,
                                           ProgressState::fileName, ActivityHistoryModel::fileName,
                                           CommitmentState::fileName});

    // 2-7. Settings with newer built-in block lists merged in, then the preferences.
    m_settings->load();

    m_notices->setLanguage(language());
    m_activityHistory->setLanguage(language());
    connect(m_settings.get(), &SettingsState::languageChanged, this, [this] {
        m_notices->setLanguage(language());
        m_cards->model()->setLanguage(language());
        m_activityHistory->setLanguage(language());
    });
    // The cards' due days are counted from today.
    connect(this, &GuardController::dayChanged, m_cards->model(), [this] { m_cards->model()->dayChanged(); });
    connect(m_activityHistory.get(), &ActivityHistoryModel::writeFailed, m_notices.get(), [this](const QString &error) {
        m_notices->add(Notices::Kind::saveFailed, ActivityHistoryModel::fileName, error);
    });

    // 8. Texts in the loaded language.
    m_session->setActiveAppName(L10n::t(u"unknown", language()));
    m_session->setStatusMessage(L10n::t(u"ready_status", language()));
    m_cards->setQuizFeedback(L10n::t(u"quiz_initial", language()));

    // 9-11. Plan, card bank, progress; 12. the first quiz card.
    m_plan->load();
    StoredStudyCards stored;
    if (m_services.studyCardsReadAhead.valid()) {
        stored = m_services.studyCardsReadAhead.get();
        m_services.studyCardsReadAhead = {};
    } else {
        stored = readStudyCards(m_cards->file());
    }
    m_cards->load(stored);
    m_progress->load();
    m_cards->selectNextStudyCard(false);

    // 13-15. Drafts, today's statistics, the countdown.
    m_settings->syncDraftsFromConfig();
    loadTodayStats();
    m_session->setStudyRemaining(boundedMinutesToSeconds(m_settings->config().studyMinutes));

    for (QObject *part : std::initializer_list<QObject *>{m_session.get(), m_cards.get(), m_plan.get(), m_progress.get(),
                                                           m_settings.get(), m_browsers.get(), m_commitment.get()})
        m_settle.watch(part);
    m_settle.takeCurrentValues();

    // 16. A commitment made earlier goes on where it was.
    m_commitment->load();

    // 17. The one-second timer; it dies with the controller, so it never ticks a destroyed one.
    m_timer.setInterval(1000);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &GuardController::tick);
    if (m_services.startTimer)
        m_timer.start();
}

GuardController::~GuardController()
{
    flushPendingWrites();
}

void GuardController::flushPendingWrites()
{
    m_flush.flush();
}

QString GuardController::defaultStorageFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Studymoat");
}

std::shared_future<StoredStudyCards> GuardController::readStudyCardsAhead(const QString &storageFolder)
{
    try {
        return std::async(std::launch::async, [storageFolder] {
            RecordFile file(storageFolder, CardsState::fileName);
            return readStudyCards(file);
        }).share();
    } catch (const std::system_error &) {
        return {};
    }
}

QString GuardController::rawValue(Mode mode)
{
    switch (mode) {
    case Mode::ready: return QStringLiteral("Ready");
    case Mode::locked: return QStringLiteral("Locked");
    case Mode::studying: return QStringLiteral("Studying");
    case Mode::breakTime: return QStringLiteral("Break");
    }
    return {};
}

QString GuardController::xpEventText(qint64 amount, const QString &reason)
{
    return u'+' + QString::number(amount) + QStringLiteral(" XP. ") + reason;
}

// ---- Saving and events ----------------------------------------------------------------------

QString GuardController::saveRecord(RecordFile &file, const QByteArray &bytes, const QString &failurePrefix, Durability durability)
{
    const RecordFile::WriteResult result = file.write(bytes, m_services.clock->now(), durability);
    if (!result.keptAsideAs.isEmpty()) {
        addEvent(QStringLiteral("Kept unreadable %1 as %2.").arg(file.fileName(), result.keptAsideAs));
        m_notices->add(Notices::Kind::keptAside, file.fileName(), result.keptAsideAs);
    }
    if (!result.ok()) {
        addEvent(failurePrefix + result.error);
        m_notices->add(Notices::Kind::saveFailed, file.fileName(), result.error);
    }
    if (result.ok())
        emit recordSaved();
    return result.error;
}

void GuardController::addEvent(const QString &text)
{
    const QTime time = m_services.clock->now().toLocalTime().time();
    m_events->add(QLocale().toString(time, m_timeFormat) + u' ' + text);
    m_activityHistory->record({wholeSecondInstant(m_services.clock->now()), m_currentSessionID, text});
}

// ---- Mode commands --------------------------------------------------------------------------

void GuardController::clearSession(FocusCredit focus)
{
    m_currentSessionID.reset();
    m_cards->clearProofs();
    if (focus == FocusCredit::reset)
        m_focusSecondsSinceXPAward = 0;
}

void GuardController::startStudy()
{
    const SettleStep::Batch batch(m_settle);
    if (!m_session->canStartStudy()) {
        const QString readiness = m_session->startReadinessText();
        m_session->setStatusMessage(readiness);
        addEvent(QStringLiteral("Study start blocked: ") + readiness);
        return;
    }
    m_session->setStudyRemaining(std::max(boundedMinutesToSeconds(m_settings->config().studyMinutes), shortestPeriodSeconds));
    m_session->setBreakRemaining(0);
    clearSession();
    m_currentSessionID = QUuid::createUuid();
    m_session->setMode(Mode::studying);
    if (!m_cards->hasActiveStudyCard())
        m_cards->selectNextStudyCard(false);
    addEvent(QStringLiteral("Study session started."));
    m_session->setStatusMessage(m_session->studyStartMessage());
    tick();
}

void GuardController::resetCountdownIfIdle()
{
    const Mode mode = m_session->mode();
    if (mode == Mode::ready || mode == Mode::locked)
        m_session->setStudyRemaining(boundedMinutesToSeconds(m_settings->config().studyMinutes));
}

void GuardController::leaveSession(Mode mode, const QString &event, QStringView statusKey)
{
    const SettleStep::Batch batch(m_settle);
    m_session->setMode(mode);
    m_session->setStudyRemaining(boundedMinutesToSeconds(m_settings->config().studyMinutes));
    m_session->setBreakRemaining(0);
    clearSession();
    addEvent(event);
    m_session->setStatusMessage(L10n::t(statusKey, language()));
    tick();
}

void GuardController::lockNow()
{
    leaveSession(Mode::locked, QStringLiteral("Locked manually."), u"locked_status");
}

void GuardController::stopGuard()
{
    if (m_commitment->refuses(QStringLiteral("Stop Guard")))
        return;
    leaveSession(Mode::ready, QStringLiteral("Guard stopped. Blocking is off."), u"ready_status");
}

void GuardController::unlockManualBreak(qint64 minutes)
{
    const SettleStep::Batch batch(m_settle);
    if (m_commitment->refuses(QStringLiteral("Manual break")))
        return;
    m_session->setMode(Mode::breakTime);
    m_session->setBreakRemaining(std::max(boundedMinutesToSeconds(minutes), shortestPeriodSeconds));
    m_session->setStudyRemaining(boundedMinutesToSeconds(m_settings->config().studyMinutes));
    clearSession();
    addEvent(QStringLiteral("Manual break started."));
    m_session->setStatusMessage(L10n::t(u"manual_break_status", language()));
}

void GuardController::refreshLocalizedRuntimeText()
{
    const SettleStep::Batch batch(m_settle);
    const AppLanguage now = language();
    if (L10n::isTextOf(u"unknown", m_session->activeAppName()))
        m_session->setActiveAppName(L10n::t(u"unknown", now));
    m_session->setDesktopNotice(m_services.applications->frontmostNotice(now));
    switch (m_session->mode()) {
    case Mode::ready: m_session->setStatusMessage(L10n::t(u"ready_status", now)); break;
    case Mode::locked: m_session->setStatusMessage(L10n::t(u"locked_status", now)); break;
    case Mode::studying: m_session->setStatusMessage(m_session->studyStartMessage()); break;
    case Mode::breakTime: m_session->setStatusMessage(L10n::t(u"manual_break_status", now)); break;
    }
    m_cards->setQuizFeedback(L10n::t(u"quiz_initial", now));
}

void GuardController::applyAISuggestion(const AIStudySuggestion &suggestion, const QString &sourceLabel)
{
    const SettleStep::Batch batch(m_settle);
    const QDateTime now = m_services.clock->now();
    for (auto title = suggestion.tasks.crbegin(); title != suggestion.tasks.crend(); ++title) {
        if (std::optional<StudyTask> task = StudyTask::create(*title, now))
            m_plan->prepend(std::move(*task));
    }
    for (auto suggested = suggestion.cards.crbegin(); suggested != suggestion.cards.crend(); ++suggested) {
        if (std::optional<StudyCard> card = m_cards->newStudyCard(suggested->topic, suggested->prompt, suggested->answer))
            m_cards->prepend(std::move(*card));
    }
    m_plan->save();
    m_cards->save();
    m_cards->selectNextStudyCard(false);
    addEvent(sourceLabel + QStringLiteral(" added ") + QString::number(suggestion.tasks.size()) + QStringLiteral(" tasks and ")
             + QString::number(suggestion.cards.size()) + QStringLiteral(" cards."));
}

} // namespace studymoat
