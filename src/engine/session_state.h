/*
 * Holds the live values of a session and offers them as properties for the views. Values come in
 * through the setters, each of which hands update() the stored member, the new value and the
 * signal to announce it with. The derived properties have no members of their own: their getters
 * compute them from the stored values, the settings and the cards. Commands travel the other way,
 * out to the controller, which decides on the mode and writes it back with setMode(). Nothing here
 * counts time or saves to disk by itself.
 */
#pragma once

#include "controller_part.h"

#include <QStringList>

namespace studymoat {

// The guard's session as the views see it: the mode, the countdowns, today's numbers, what the
// desktop shows in front, why a second counts or not, and whether a session can start. The
// commands go to the controller's mode machine.
class SessionState : public ControllerPart
{
    Q_OBJECT
    Q_PROPERTY(Mode mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(bool isBlockingActive READ isBlockingActive NOTIFY modeChanged)
    Q_PROPERTY(qint64 studyRemaining READ studyRemaining NOTIFY studyRemainingChanged)
    Q_PROPERTY(qint64 breakRemaining READ breakRemaining NOTIFY breakRemainingChanged)
    Q_PROPERTY(qint64 todayStudySeconds READ todayStudySeconds NOTIFY todayStudySecondsChanged)
    Q_PROPERTY(qint64 completedSessions READ completedSessions NOTIFY completedSessionsChanged)
    Q_PROPERTY(QString activeAppName READ activeAppName NOTIFY activeAppNameChanged)
    Q_PROPERTY(qint64 idleSeconds READ idleSeconds NOTIFY idleSecondsChanged)
    // What keeps the desktop from naming the frontmost application, or empty.
    Q_PROPERTY(QString desktopNotice READ desktopNotice NOTIFY desktopNoticeChanged)
    Q_PROPERTY(QStringList blockedRunningAppNames READ blockedRunningAppNames NOTIFY blockedRunningAppNamesChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString currentStudyTopicText READ currentStudyTopicText WRITE setCurrentStudyTopicText NOTIFY currentStudyTopicTextChanged)

    // Derived values: computed on every read; each announces a change only when its value changed.
    Q_PROPERTY(bool canStartStudy READ canStartStudy NOTIFY canStartStudyChanged STORED false)
    Q_PROPERTY(QString primaryTimerTitle READ primaryTimerTitle NOTIFY primaryTimerTitleChanged STORED false)
    Q_PROPERTY(QString primaryTimerText READ primaryTimerText NOTIFY primaryTimerTextChanged STORED false)
    Q_PROPERTY(double sessionProgress READ sessionProgress NOTIFY sessionProgressChanged STORED false)
    Q_PROPERTY(QString focusSubtitle READ focusSubtitle NOTIFY focusSubtitleChanged STORED false)
    Q_PROPERTY(QString startReadinessText READ startReadinessText NOTIFY startReadinessTextChanged STORED false)
    Q_PROPERTY(bool startReadinessIsWarning READ startReadinessIsWarning NOTIFY startReadinessIsWarningChanged STORED false)
    Q_PROPERTY(QString studyStartMessage READ studyStartMessage NOTIFY studyStartMessageChanged STORED false)
    Q_PROPERTY(QString blockedAppSummaryText READ blockedAppSummaryText NOTIFY blockedAppSummaryTextChanged STORED false)
    Q_PROPERTY(QString activeTopicDisplay READ activeTopicDisplay NOTIFY activeTopicDisplayChanged STORED false)
    Q_PROPERTY(QString modeDisplayName READ modeDisplayName NOTIFY modeDisplayNameChanged STORED false)
    Q_PROPERTY(QString todayStudyText READ todayStudyText NOTIFY todayStudyTextChanged STORED false)
    Q_PROPERTY(QString idleText READ idleText NOTIFY idleTextChanged STORED false)

public:
    // The switches over the mode in focusSubtitle() and modeDisplayName() have no default case, so
    // a new mode needs a branch in both or it yields an empty text. Elsewhere a mode that isn't
    // breakTime is treated as study time by the timer and the progress.
    enum class Mode { ready, locked, studying, breakTime };
    Q_ENUM(Mode)

    explicit SessionState(GuardController &controller);

    Mode mode() const { return m_mode; }
    // Depends on the mode alone, which is why its property shares modeChanged instead of having
    // its own signal.
    bool isBlockingActive() const { return m_mode == Mode::studying || m_mode == Mode::locked; }
    // In seconds, like the other times kept here. It is also what the main timer shows in the
    // ready and locked modes.
    qint64 studyRemaining() const { return m_studyRemaining; }
    qint64 breakRemaining() const { return m_breakRemaining; }
    qint64 todayStudySeconds() const { return m_todayStudySeconds; }
    qint64 completedSessions() const { return m_completedSessions; }
    QString activeAppName() const { return m_activeAppName; }
    qint64 idleSeconds() const { return m_idleSeconds; }
    QString desktopNotice() const { return m_desktopNotice; }
    QStringList blockedRunningAppNames() const { return m_blockedRunningAppNames; }
    QString statusMessage() const { return m_statusMessage; }
    QString currentStudyTopicText() const { return m_currentStudyTopicText; }
    // normalizeStudyAnswer of the topic: what the cards' topics are matched against.
    const QString &normalizedStudyTopic() const { return m_normalizedStudyTopic; }

    // True when no study session is running and enough cards match the topic, or no proofs are
    // required.
    bool canStartStudy() const;
    // Title and text choose by the same test, breakTime or not, so the label fits the countdown
    // next to it.
    QString primaryTimerTitle() const;
    QString primaryTimerText() const;
    // The elapsed share of the break or study time, 0 to 1. It is measured against the currently
    // configured length, not the one the session began with, so changing the setting moves it.
    double sessionProgress() const;
    // While studying this is the status message itself, so it changes with setStatusMessage().
    QString focusSubtitle() const;
    // Says why a start is or isn't possible, or how many cards are missing.
    QString startReadinessText() const;
    // Too few cards of the current topic for the required proofs: the readiness line is a warning.
    bool startReadinessIsWarning() const;
    // Names the number of proofs required, or says that the timer alone counts when that number is
    // 0.
    QString studyStartMessage() const;
    // The running blocked applications joined with commas, while the mode blocks; otherwise a text
    // saying that blocking is off.
    QString blockedAppSummaryText() const;
    // The trimmed topic, or the text for all topics when it is blank.
    QString activeTopicDisplay() const;
    QString modeDisplayName() const;
    QString todayStudyText() const;
    QString idleText() const;

    // The only way to change the topic: it renews the normalized form along with the text, and the
    // matching of cards relies on the two agreeing. Setting the same text again does nothing.
    void setCurrentStudyTopicText(const QString &text);
    // The controller's mode machine and tick set these.
    void setMode(Mode mode);
    // The setters marked perSecond carry values that can change with every tick: the countdowns,
    // today's total and the idle time. None of them checks the range; sessionProgress() does its
    // own clamping.
    void setStudyRemaining(qint64 seconds) { update(m_studyRemaining, seconds, &SessionState::studyRemainingChanged, Pace::perSecond); }
    void setBreakRemaining(qint64 seconds) { update(m_breakRemaining, seconds, &SessionState::breakRemainingChanged, Pace::perSecond); }
    void setTodayStudySeconds(qint64 seconds) { update(m_todayStudySeconds, seconds, &SessionState::todayStudySecondsChanged, Pace::perSecond); }
    void setCompletedSessions(qint64 count) { update(m_completedSessions, count, &SessionState::completedSessionsChanged); }
    void setActiveAppName(const QString &name) { update(m_activeAppName, name, &SessionState::activeAppNameChanged); }
    void setIdleSeconds(qint64 seconds) { update(m_idleSeconds, seconds, &SessionState::idleSecondsChanged, Pace::perSecond); }
    void setDesktopNotice(const QString &text) { update(m_desktopNotice, text, &SessionState::desktopNoticeChanged); }
    void setBlockedRunningAppNames(const QStringList &names) { update(m_blockedRunningAppNames, names, &SessionState::blockedRunningAppNamesChanged); }
    void setStatusMessage(const QString &text) { update(m_statusMessage, text, &SessionState::statusMessageChanged); }

    // These only forward to the controller. The mode changes when the controller calls setMode(),
    // so a caller shouldn't assume that a session has begun just because the call returned.
    Q_INVOKABLE void startStudy();
    Q_INVOKABLE void lockNow();
    Q_INVOKABLE void stopGuard();
    // The length is passed on unchecked; accepting or limiting it is up to the controller.
    Q_INVOKABLE void unlockManualBreak(qint64 minutes);

signals:
    void modeChanged();
    void studyRemainingChanged();
    void breakRemainingChanged();
    void todayStudySecondsChanged();
    void completedSessionsChanged();
    void activeAppNameChanged();
    void idleSecondsChanged();
    void desktopNoticeChanged();
    void blockedRunningAppNamesChanged();
    void statusMessageChanged();
    void currentStudyTopicTextChanged();
    // From here on the signals belong to derived values, and the setters above don't name them. A
    // new derived property needs its signal raised when one of its sources changes, and those may
    // lie outside this class, such as the required proofs or the card count.
    void canStartStudyChanged();
    void primaryTimerTitleChanged();
    void primaryTimerTextChanged();
    void sessionProgressChanged();
    void focusSubtitleChanged();
    void startReadinessTextChanged();
    void startReadinessIsWarningChanged();
    void studyStartMessageChanged();
    void blockedAppSummaryTextChanged();
    void activeTopicDisplayChanged();
    void modeDisplayNameChanged();
    void todayStudyTextChanged();
    void idleTextChanged();

private:
    // A new session state begins ready, with blocking off.
    Mode m_mode = Mode::ready;
    // Kept apart from the break's countdown, so each holds its value while the other is the one
    // displayed.
    qint64 m_studyRemaining = 0;
    qint64 m_breakRemaining = 0;
    qint64 m_todayStudySeconds = 0;
    qint64 m_completedSessions = 0;
    QString m_activeAppName;
    qint64 m_idleSeconds = 0;
    QString m_desktopNotice;
    // May still hold names when the mode no longer blocks; blockedAppSummaryText() tests the mode
    // before reading it.
    QStringList m_blockedRunningAppNames;
    QString m_statusMessage;
    // Exactly as typed, spaces included, so that an edit field bound to it isn't rewritten under
    // the user.
    QString m_currentStudyTopicText;
    // Derived from the text above and kept, so matching many cards doesn't normalize the topic
    // again for each one. Write it only in setCurrentStudyTopicText().
    QString m_normalizedStudyTopic;
};

} // namespace studymoat
