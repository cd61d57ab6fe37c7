#include "guard_controller.h"

#include "domain_rules.h"
#include "stored_values.h"
#include "text_rules.h"

#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <future>
#include <system_error>
#include <utility>

namespace studymoat {

namespace {

const QString configFileName = QStringLiteral("config.json");
const QString studyTasksFileName = QStringLiteral("study-tasks.json");
const QString studyCardsFileName = QStringLiteral("study-cards.json");
const QString progressFileName = QStringLiteral("progress.json");

} // namespace

qint64 boundedMinutesToSeconds(qint64 minutes)
{
    return std::clamp<qint64>(minutes, 0, longestStoredMinutes) * 60;
}

GuardController::GuardController(const GuardServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_configFile(services.storageFolder, configFileName)
    , m_tasksFile(services.storageFolder, studyTasksFileName)
    , m_cardsFile(services.storageFolder, studyCardsFileName)
    , m_progressFile(services.storageFolder, progressFileName)
    , m_activityHistory(services.storageFolder, *services.clock, m_flush, xpEventText(1, focusMinuteReason()))
{
    Q_ASSERT(m_services.clock && m_services.applications && m_services.idle && m_services.browsers
             && m_services.preferences);

    ++m_batchDepth; // nothing is announced while the controller is being built

    m_progressFlush = m_flush.addTarget([this] { m_progressFile.sync(); });
    m_todayStatsFlush = m_flush.addTarget([this] { writeTodayStats(); });

    // 1. Construction values.
    m_timeFormat = mediumTimeFormat(QLocale());
    m_currentDayKey = dayKey(m_services.clock->now());
    RecordFile::removeLeftoverTemporaries(m_services.storageFolder,
                                          {configFileName, studyTasksFileName, studyCardsFileName, progressFileName,
                                           ActivityHistoryModel::fileName});

    // 2-3. Settings, then the merge of newer built-in block lists.
    loadConfig();
    migrateBlocklistsIfNeeded();
    adoptPlatformStudyAppsIfNeeded();

    // 4-7. Preferences.
    loadPreferences();

    m_notices.setLanguage(m_language);
    connect(this, &GuardController::languageChanged, &m_notices, [this] { m_notices.setLanguage(m_language); });
    connect(&m_activityHistory, &ActivityHistoryModel::writeFailed, &m_notices, [this](const QString &error) {
        m_notices.add(Notices::Kind::saveFailed, ActivityHistoryModel::fileName, error);
    });

    // 8. Texts in the loaded language.
    m_authStatusText = t(u"auth_required_body");
    m_activeAppName = t(u"unknown");
    m_statusMessage = t(u"ready_status");
    m_quizFeedback = t(u"quiz_initial");
    m_aiOutputText = t(u"ai_initial");

    // 9-11. Plan, card bank, progress; 12. the first quiz card.
    loadStudyTasks();
    loadStudyCards();
    loadUserProgress();
    selectNextStudyCard(false);

    // 13-15. Drafts, today's statistics, the countdown.
    syncDraftsFromConfig();
    loadTodayStats();
    m_studyRemaining = boundedMinutesToSeconds(m_config.studyMinutes);

    --m_batchDepth;
    m_derived = computeDerived();
    m_derivedDirty = false;

    // 16. The one-second timer; it dies with the controller, so it never ticks a destroyed one.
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

QString GuardController::studyTasksURL() const { return m_tasksFile.path(); }
QString GuardController::studyCardsURL() const { return m_cardsFile.path(); }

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

QString GuardController::rawValue(AccessMode mode)
{
    switch (mode) {
    case AccessMode::none: return QStringLiteral("none");
    case AccessMode::guest: return QStringLiteral("guest");
    case AccessMode::account: return QStringLiteral("account");
    }
    return {};
}

qint64 storedDayValue(const QSettings &preferences, QLatin1StringView prefix, const QString &dayKey)
{
    bool ok = false;
    const qint64 value = preferences.value(prefix + dayKey).toLongLong(&ok);
    return ok ? value : 0;
}

QString GuardController::xpEventText(qint64 amount, const QString &reason)
{
    return u'+' + QString::number(amount) + QStringLiteral(" XP. ") + reason;
}

QString GuardController::dayKey(const QDateTime &instant)
{
    return instant.toLocalTime().date().toString(Qt::ISODate);
}

QString GuardController::mediumTimeFormat(const QLocale &locale)
{
    // Qt has no medium style: take the long one and drop its time-zone field ("t"), with the blank
    // that separates it, leaving quoted literal text alone.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            result.append(c);
            continue;
        }
        if (!quoted && c == u't') {
            while (i + 1 < format.size() && format.at(i + 1) == u't')
                ++i;
            if (!result.isEmpty() && result.back().isSpace())
                result.chop(1);
            else if (i + 1 < format.size() && format.at(i + 1).isSpace())
                ++i;
            continue;
        }
        result.append(c);
    }
    return result.trimmed();
}

QString GuardController::choose(const QString &english, const QString &russian) const
{
    return studymoat::choose(m_language, english, russian);
}

// ---- Start-up -------------------------------------------------------------------------------

void GuardController::setConfig(GuardConfig config)
{
    if (m_config == config)
        return;
    m_config = std::move(config);
    stateChanged();
    m_blockedAppEntries = matchEntries(m_config.blockedApps);
    m_allowedAppEntries = matchEntries(m_config.allowedStudyApps);
    if (m_services.applications)
        m_services.applications->setWatchedNames(m_blockedAppEntries + m_allowedAppEntries);
    m_blockedDomainEntries = normalizedDomains(m_config.blockedDomains);
    m_allowedStudyDomainEntries = normalizedDomains(m_config.allowedStudyDomains);
}

namespace {

// A stored record, or nothing when its file is missing or does not decode; a file that exists and
// does not decode is marked so that its first replacement keeps it aside.
template <typename Decode>
auto loadRecord(RecordFile &file, Decode decode) -> decltype(decode(QByteArray()))
{
    const std::optional<QByteArray> bytes = file.read();
    if (!bytes)
        return std::nullopt;
    auto stored = decode(*bytes);
    if (!stored)
        file.markUnreadable();
    return stored;
}

StoredStudyCards readStudyCards(RecordFile &file)
{
    StoredStudyCards stored;
    stored.cards = loadRecord(file, decodeStudyCards);
    stored.unreadable = file.isUnreadableOnDisk();
    return stored;
}

} // namespace

std::shared_future<StoredStudyCards> GuardController::readStudyCardsAhead(const QString &storageFolder)
{
    try {
        return std::async(std::launch::async, [storageFolder] {
            RecordFile file(storageFolder, studyCardsFileName);
            return readStudyCards(file);
        }).share();
    } catch (const std::system_error &) {
        return {};
    }
}

void GuardController::loadConfig()
{
    setConfig(loadRecord(m_configFile, GuardConfig::decode).value_or(GuardConfig::defaults()));
}

void GuardController::migrateBlocklistsIfNeeded()
{
    if (m_config.blocklistPresetVersion >= GuardConfig::defaults().blocklistPresetVersion)
        return;
    setConfig(m_config.mergingDefaultBlocklists());
    saveConfig();
}

void GuardController::adoptPlatformStudyAppsIfNeeded()
{
    std::optional<GuardConfig> adopted = m_config.adoptingBuiltInStudyApps(currentDesktopPlatform());
    if (!adopted)
        return;
    setConfig(*adopted);
    saveConfig();
}

void GuardController::loadPreferences()
{
    QSettings &preferences = *m_services.preferences;
    m_language = appLanguageFromRawValue(preferences.value(PreferenceKey::language).toString())
                     .value_or(AppLanguage::english);
    m_proModeEnabled = preferenceFlag(preferences.value(PreferenceKey::proModeEnabled));
    const QString access = preferences.value(PreferenceKey::accessMode).toString();
    m_accessMode = access == u"guest" ? AccessMode::guest : access == u"account" ? AccessMode::account : AccessMode::none;
    const QVariant email = preferences.value(PreferenceKey::signedInEmail);
    if (email.isValid() && !email.isNull())
        m_signedInEmail = email.toString();
}

void GuardController::loadUserProgress()
{
    m_userProgress = loadRecord(m_progressFile, UserProgress::decode).value_or(UserProgress::empty());
}

void GuardController::loadStudyTasks()
{
    m_studyTasks = loadRecord(m_tasksFile, decodeStudyTasks).value_or(QList<StudyTask>());
}

void GuardController::loadStudyCards()
{
    StoredStudyCards stored;
    if (m_services.studyCardsReadAhead.valid()) {
        stored = m_services.studyCardsReadAhead.get();
        m_services.studyCardsReadAhead = {};
        if (stored.unreadable)
            m_cardsFile.markUnreadable();
    } else {
        stored = readStudyCards(m_cardsFile);
    }
    m_studyCards.replaceAll(std::move(stored.cards).value_or(QList<StudyCard>()));
    m_matchingCardCount.reset();
}

void GuardController::syncDraftsFromConfig()
{
    setStudyMinutesText(QString::number(m_config.studyMinutes));
    setBreakMinutesText(QString::number(m_config.breakMinutes));
    setMaxIdleSecondsText(QString::number(m_config.maxIdleSeconds));
    setRequiredProofsText(QString::number(m_config.requiredProofsToUnlock));
    setBlockedAppsText(m_config.blockedApps.join(u'\n'));
    setBlockedDomainsText(m_config.blockedDomains.join(u'\n'));
    setAllowedStudyDomainsText(m_config.allowedStudyDomains.join(u'\n'));
    setAllowedStudyAppsText(m_config.allowedStudyApps.join(u'\n'));
}

// ---- Saving ---------------------------------------------------------------------------------

QString GuardController::saveRecord(RecordFile &file, const QByteArray &bytes, const QString &failurePrefix,
                                    Durability durability)
{
    const RecordFile::WriteResult result = file.write(bytes, m_services.clock->now(), durability);
    if (!result.keptAsideAs.isEmpty()) {
        addEvent(QStringLiteral("Kept unreadable %1 as %2.").arg(file.fileName(), result.keptAsideAs));
        m_notices.add(Notices::Kind::keptAside, file.fileName(), result.keptAsideAs);
    }
    if (!result.ok()) {
        addEvent(failurePrefix + result.error);
        m_notices.add(Notices::Kind::saveFailed, file.fileName(), result.error);
    }
    return result.error;
}

QString GuardController::saveConfig()
{
    return saveRecord(m_configFile, m_config.encode(), QStringLiteral("Could not save settings: "));
}

void GuardController::saveStudyCards()
{
    saveRecord(m_cardsFile, encodeStudyCards(m_studyCards.cards()), QStringLiteral("Could not save cards: "));
}

void GuardController::saveStudyTasks()
{
    saveRecord(m_tasksFile, encodeStudyTasks(m_studyTasks), QStringLiteral("Could not save tasks: "));
}

void GuardController::saveUserProgress(Durability durability)
{
    saveRecord(m_progressFile, m_userProgress.encode(), QStringLiteral("Could not save progress: "), durability);
    if (durability == Durability::deferred)
        m_flush.defer(m_progressFlush, m_services.clock->monotonicMilliseconds());
}

// ---- Events ---------------------------------------------------------------------------------

void GuardController::addEvent(const QString &text)
{
    const QTime time = m_services.clock->now().toLocalTime().time();
    m_recentEvents.prepend(QLocale().toString(time, m_timeFormat) + u' ' + text);
    m_activityHistory.record({wholeSecondInstant(m_services.clock->now()), m_currentSessionID, text});
    while (m_recentEvents.size() > maxRecentEvents)
        m_recentEvents.removeLast();
    emit recentEventsChanged();
}

// ---- Mode commands --------------------------------------------------------------------------

bool GuardController::canStartStudy() const
{
    if (m_mode == Mode::studying)
        return false;
    if (m_config.requiredProofsToUnlock == 0)
        return true;
    return matchingCardCount() >= m_config.requiredProofsToUnlock;
}

void GuardController::clearSession(FocusCredit focus)
{
    m_currentSessionID.reset();
    m_currentSessionProofCardIDs.clear();
    setCurrentSessionCardProofCount(0);
    if (focus == FocusCredit::reset)
        m_focusSecondsSinceXPAward = 0;
}

void GuardController::startStudy()
{
    Batch batch(*this);
    if (!canStartStudy()) {
        const QString readiness = startReadinessText();
        setStatusMessage(readiness);
        addEvent(QStringLiteral("Study start blocked: ") + readiness);
        return;
    }
    setStudyRemaining(std::max(boundedMinutesToSeconds(m_config.studyMinutes), shortestPeriodSeconds));
    setBreakRemaining(0);
    clearSession();
    m_currentSessionID = QUuid::createUuid();
    setMode(Mode::studying);
    if (!m_activeStudyCard)
        selectNextStudyCard(false);
    addEvent(QStringLiteral("Study session started."));
    setStatusMessage(studyStartMessage());
    tick();
}

void GuardController::resetCountdownIfIdle()
{
    if (m_mode == Mode::ready || m_mode == Mode::locked)
        setStudyRemaining(boundedMinutesToSeconds(m_config.studyMinutes));
}

void GuardController::resetSessionCountdown()
{
    setStudyRemaining(boundedMinutesToSeconds(m_config.studyMinutes));
    setBreakRemaining(0);
    clearSession();
}

void GuardController::lockNow()
{
    Batch batch(*this);
    setMode(Mode::locked);
    resetSessionCountdown();
    addEvent(QStringLiteral("Locked manually."));
    setStatusMessage(t(u"locked_status"));
    tick();
}

void GuardController::stopGuard()
{
    Batch batch(*this);
    setMode(Mode::ready);
    resetSessionCountdown();
    addEvent(QStringLiteral("Guard stopped. Blocking is off."));
    setStatusMessage(t(u"ready_status"));
    tick();
}

void GuardController::unlockManualBreak(qint64 minutes)
{
    Batch batch(*this);
    setMode(Mode::breakTime);
    setBreakRemaining(std::max(boundedMinutesToSeconds(minutes), shortestPeriodSeconds));
    setStudyRemaining(boundedMinutesToSeconds(m_config.studyMinutes));
    clearSession();
    addEvent(QStringLiteral("Manual break started."));
    setStatusMessage(t(u"manual_break_status"));
}

// ---- Change announcements -----------------------------------------------------------------

void GuardController::stateChanged()
{
    m_derivedDirty = true;
    announceIfSettled();
}

void GuardController::announceIfSettled()
{
    if (m_batchDepth == 0 && m_derivedDirty && m_viewShown)
        announceDerivedChanges();
}

bool GuardController::holdWhileUnseen(void (GuardController::*changed)())
{
    static constexpr std::array perSecond{&GuardController::studyRemainingChanged, &GuardController::breakRemainingChanged,
                                          &GuardController::todayStudySecondsChanged, &GuardController::userProgressChanged,
                                          &GuardController::idleSecondsChanged};
    if (std::find(perSecond.begin(), perSecond.end(), changed) == perSecond.end())
        return false;
    if (!m_heldAnnouncements.contains(changed))
        m_heldAnnouncements.append(changed);
    return true;
}

void GuardController::setViewShown(bool shown)
{
    if (shown == m_viewShown)
        return;
    m_viewShown = shown;
    if (!shown)
        return;
    Batch batch(*this);
    for (const auto changed : std::exchange(m_heldAnnouncements, {}))
        (this->*changed)();
}

GuardController::Derived GuardController::computeDerived() const
{
    Derived d;
    d.canStartStudy = canStartStudy();
    d.primaryTimerTitle = primaryTimerTitle();
    d.primaryTimerText = primaryTimerText();
    d.sessionProgress = sessionProgress();
    d.focusSubtitle = focusSubtitle();
    d.startReadinessText = startReadinessText();
    d.studyStartMessage = studyStartMessage();
    d.proofPolicyText = proofPolicyText();
    d.proofProgressText = proofProgressText();
    d.blockedAppSummaryText = blockedAppSummaryText();
    d.activeTopicDisplay = activeTopicDisplay();
    d.levelText = levelText();
    d.xpText = xpText();
    d.streakText = streakText();
    d.characterTitleText = characterTitleText();
    d.progressSummaryText = progressSummaryText();
    d.topicCardCount = topicCardCount();
    d.startReadinessIsWarning = startReadinessIsWarning();
    d.requiredProofsToUnlock = requiredProofsToUnlock();
    d.cardProofDescription = cardProofDescription();
    d.cardBankSubtitle = cardBankSubtitle();
    d.accountLineText = accountLineText();
    d.modeDisplayName = modeDisplayName();
    d.levelProgress = levelProgress();
    d.totalFocusText = totalFocusText();
    d.todayStudyText = todayStudyText();
    d.activeCardTopicText = activeCardTopicText();
    d.activeCardCountersText = activeCardCountersText();
    d.idleText = idleText();
    d.browserConnectionText = browserConnectionText();
    d.completedStudyTaskCount = completedStudyTaskCount();
    return d;
}

void GuardController::announceDerivedChanges()
{
    m_derivedDirty = false;
    const Derived now = computeDerived();
    Derived before = std::exchange(m_derived, now);
    const auto announce = [this](const auto &old, const auto &fresh, void (GuardController::*changed)()) {
        if (old != fresh)
            (this->*changed)();
    };
    announce(before.canStartStudy, now.canStartStudy, &GuardController::canStartStudyChanged);
    announce(before.primaryTimerTitle, now.primaryTimerTitle, &GuardController::primaryTimerTitleChanged);
    announce(before.primaryTimerText, now.primaryTimerText, &GuardController::primaryTimerTextChanged);
    announce(before.sessionProgress, now.sessionProgress, &GuardController::sessionProgressChanged);
    announce(before.focusSubtitle, now.focusSubtitle, &GuardController::focusSubtitleChanged);
    announce(before.startReadinessText, now.startReadinessText, &GuardController::startReadinessTextChanged);
    announce(before.studyStartMessage, now.studyStartMessage, &GuardController::studyStartMessageChanged);
    announce(before.proofPolicyText, now.proofPolicyText, &GuardController::proofPolicyTextChanged);
    announce(before.proofProgressText, now.proofProgressText, &GuardController::proofProgressTextChanged);
    announce(before.blockedAppSummaryText, now.blockedAppSummaryText, &GuardController::blockedAppSummaryTextChanged);
    announce(before.activeTopicDisplay, now.activeTopicDisplay, &GuardController::activeTopicDisplayChanged);
    announce(before.levelText, now.levelText, &GuardController::levelTextChanged);
    announce(before.xpText, now.xpText, &GuardController::xpTextChanged);
    announce(before.streakText, now.streakText, &GuardController::streakTextChanged);
    announce(before.characterTitleText, now.characterTitleText, &GuardController::characterTitleTextChanged);
    announce(before.progressSummaryText, now.progressSummaryText, &GuardController::progressSummaryTextChanged);
    announce(before.topicCardCount, now.topicCardCount, &GuardController::topicCardCountChanged);
    announce(before.startReadinessIsWarning, now.startReadinessIsWarning, &GuardController::startReadinessIsWarningChanged);
    announce(before.requiredProofsToUnlock, now.requiredProofsToUnlock, &GuardController::requiredProofsToUnlockChanged);
    announce(before.cardProofDescription, now.cardProofDescription, &GuardController::cardProofDescriptionChanged);
    announce(before.cardBankSubtitle, now.cardBankSubtitle, &GuardController::cardBankSubtitleChanged);
    announce(before.accountLineText, now.accountLineText, &GuardController::accountLineTextChanged);
    announce(before.modeDisplayName, now.modeDisplayName, &GuardController::modeDisplayNameChanged);
    announce(before.levelProgress, now.levelProgress, &GuardController::levelProgressChanged);
    announce(before.totalFocusText, now.totalFocusText, &GuardController::totalFocusTextChanged);
    announce(before.todayStudyText, now.todayStudyText, &GuardController::todayStudyTextChanged);
    announce(before.activeCardTopicText, now.activeCardTopicText, &GuardController::activeCardTopicTextChanged);
    announce(before.activeCardCountersText, now.activeCardCountersText, &GuardController::activeCardCountersTextChanged);
    announce(before.idleText, now.idleText, &GuardController::idleTextChanged);
    announce(before.browserConnectionText, now.browserConnectionText, &GuardController::browserConnectionTextChanged);
    announce(before.completedStudyTaskCount, now.completedStudyTaskCount, &GuardController::completedStudyTaskCountChanged);
}

// ---- Setters --------------------------------------------------------------------------------

void GuardController::setMode(Mode mode)
{
    if (update(m_mode, mode, &GuardController::modeChanged))
        flushPendingWrites();
}
void GuardController::setStudyRemaining(qint64 seconds) { update(m_studyRemaining, seconds, &GuardController::studyRemainingChanged); }
void GuardController::setBreakRemaining(qint64 seconds) { update(m_breakRemaining, seconds, &GuardController::breakRemainingChanged); }
void GuardController::setStatusMessage(const QString &text) { update(m_statusMessage, text, &GuardController::statusMessageChanged); }
void GuardController::setCurrentSessionCardProofCount(qint64 count) { update(m_currentSessionCardProofCount, count, &GuardController::currentSessionCardProofCountChanged); }
void GuardController::setQuizFeedback(const QString &text) { update(m_quizFeedback, text, &GuardController::quizFeedbackChanged); }
void GuardController::setQuizRevealedAnswer(const std::optional<QString> &answer) { update(m_quizRevealedAnswer, answer, &GuardController::quizRevealedAnswerChanged); }

void GuardController::setUserProgress(const UserProgress &progress)
{
    update(m_userProgress, progress, &GuardController::userProgressChanged);
}

void GuardController::setAccessMode(AccessMode mode)
{
    // Signing in, out or as a guest: what was counted so far is kept before anything else happens.
    if (update(m_accessMode, mode, &GuardController::accessModeChanged))
        flushPendingWrites();
}
void GuardController::setSignedInEmail(const std::optional<QString> &email) { update(m_signedInEmail, email, &GuardController::signedInEmailChanged); }
void GuardController::setAuthStatus(const QString &key, const std::optional<QString> &failure)
{
    update(m_authStatusText, failure ? L10n::withMessage(key, m_language, *failure) : t(key),
           &GuardController::authStatusTextChanged);
}
void GuardController::setAICoachRunning(bool running) { update(m_isAICoachRunning, running, &GuardController::isAICoachRunningChanged); }
void GuardController::setAiOutputText(const QString &text) { update(m_aiOutputText, text, &GuardController::aiOutputTextChanged); }

void GuardController::setNewStudyTaskText(const QString &text) { update(m_newStudyTaskText, text, &GuardController::newStudyTaskTextChanged); }
void GuardController::setCurrentStudyTopicText(const QString &text)
{
    if (text == m_currentStudyTopicText)
        return;
    m_normalizedStudyTopic = normalizeStudyAnswer(text);
    m_matchingCardCount.reset();
    update(m_currentStudyTopicText, text, &GuardController::currentStudyTopicTextChanged);
}
void GuardController::setNewCardTopicText(const QString &text) { update(m_newCardTopicText, text, &GuardController::newCardTopicTextChanged); }
void GuardController::setNewCardPromptText(const QString &text) { update(m_newCardPromptText, text, &GuardController::newCardPromptTextChanged); }
void GuardController::setNewCardAnswerText(const QString &text) { update(m_newCardAnswerText, text, &GuardController::newCardAnswerTextChanged); }
void GuardController::setQuizAnswerText(const QString &text) { update(m_quizAnswerText, text, &GuardController::quizAnswerTextChanged); }
void GuardController::setAiPromptText(const QString &text) { update(m_aiPromptText, text, &GuardController::aiPromptTextChanged); }
void GuardController::setStudyMinutesText(const QString &text) { update(m_studyMinutesText, text, &GuardController::studyMinutesTextChanged); }
void GuardController::setBreakMinutesText(const QString &text) { update(m_breakMinutesText, text, &GuardController::breakMinutesTextChanged); }
void GuardController::setMaxIdleSecondsText(const QString &text) { update(m_maxIdleSecondsText, text, &GuardController::maxIdleSecondsTextChanged); }
void GuardController::setRequiredProofsText(const QString &text) { update(m_requiredProofsText, text, &GuardController::requiredProofsTextChanged); }
void GuardController::setBlockedAppsText(const QString &text) { update(m_blockedAppsText, text, &GuardController::blockedAppsTextChanged); }
void GuardController::setBlockedDomainsText(const QString &text) { update(m_blockedDomainsText, text, &GuardController::blockedDomainsTextChanged); }
void GuardController::setAllowedStudyDomainsText(const QString &text) { update(m_allowedStudyDomainsText, text, &GuardController::allowedStudyDomainsTextChanged); }
void GuardController::setAllowedStudyAppsText(const QString &text) { update(m_allowedStudyAppsText, text, &GuardController::allowedStudyAppsTextChanged); }
void GuardController::setAuthEmailText(const QString &text) { update(m_authEmailText, text, &GuardController::authEmailTextChanged); }
void GuardController::setAuthCodeText(const QString &text) { update(m_authCodeText, text, &GuardController::authCodeTextChanged); }

} // namespace studymoat
