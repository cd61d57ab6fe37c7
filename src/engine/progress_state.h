#pragma once

#include "controller_part.h"
#include "flush_scheduler.h"
#include "record_file.h"
#include "user_progress.h"

namespace studymoat {

// XP, the level, the daily streak and the character title, with their texts.
class ProgressState : public ControllerPart
{
    Q_OBJECT
    Q_PROPERTY(studymoat::UserProgress userProgress READ userProgress NOTIFY userProgressChanged)
    Q_PROPERTY(QString levelText READ levelText NOTIFY levelTextChanged STORED false)
    Q_PROPERTY(QString xpText READ xpText NOTIFY xpTextChanged STORED false)
    Q_PROPERTY(QString streakText READ streakText NOTIFY streakTextChanged STORED false)
    Q_PROPERTY(QString characterTitleText READ characterTitleText NOTIFY characterTitleTextChanged STORED false)
    Q_PROPERTY(QString progressSummaryText READ progressSummaryText NOTIFY progressSummaryTextChanged STORED false)
    // How far the XP bar is filled within the current level, 0 to 1.
    Q_PROPERTY(double levelProgress READ levelProgress NOTIFY levelProgressChanged STORED false)
    Q_PROPERTY(QString totalFocusText READ totalFocusText NOTIFY totalFocusTextChanged STORED false)
    // What the cards' memory says: how many are due today, and how well the topic's cards will be
    // recalled a week from now.
    Q_PROPERTY(QString memoryText READ memoryText NOTIFY memoryTextChanged STORED false)

public:
    static const QString fileName;
    using Durability = RecordFile::Durability;

    explicit ProgressState(GuardController &controller);

    const UserProgress &userProgress() const { return m_userProgress; }
    QString levelText() const;
    QString xpText() const;
    QString streakText() const;
    QString characterTitleText() const;
    QString progressSummaryText() const;
    double levelProgress() const;
    QString totalFocusText() const;
    QString memoryText() const;

    void setUserProgress(const UserProgress &progress) { update(m_userProgress, progress, &ProgressState::userProgressChanged, Pace::perSecond); }
    // Deferred saves reach the disk with the next flush: at most 30 s later, at a mode change, an
    // access change and when the controller goes away.
    void awardXP(qint64 amount, const QString &reason, Durability durability = Durability::durable);
    void markCompletedStudyDay();
    void load();
    void save(Durability durability = Durability::durable);
    RecordFile &file() { return m_file; }

signals:
    void userProgressChanged();
    void levelTextChanged();
    void xpTextChanged();
    void streakTextChanged();
    void characterTitleTextChanged();
    void progressSummaryTextChanged();
    void levelProgressChanged();
    void totalFocusTextChanged();
    void memoryTextChanged();

private:
    RecordFile m_file;
    FlushScheduler::Target m_flush = -1;
    UserProgress m_userProgress;
};

} // namespace studymoat
