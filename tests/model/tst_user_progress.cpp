#include "duration_format.h"
#include "user_progress.h"

#include <QTest>

using namespace studymoat;

class UserProgressTest : public QObject
{
    Q_OBJECT

private slots:
    void levels_data()
    {
        QTest::addColumn<qint64>("xp");
        QTest::addColumn<qint64>("level");
        QTest::addColumn<QString>("xpText");

        QTest::newRow("new") << qint64(0) << qint64(1) << "0/100 XP";
        QTest::newRow("99") << qint64(99) << qint64(1) << "99/100 XP";
        QTest::newRow("100") << qint64(100) << qint64(2) << "0/100 XP";
        QTest::newRow("237") << qint64(237) << qint64(3) << "37/100 XP";
        QTest::newRow("negative") << qint64(-150) << qint64(1) << "-50/100 XP";
    }

    void levels()
    {
        QFETCH(qint64, xp);
        QFETCH(qint64, level);
        QFETCH(QString, xpText);
        UserProgress progress;
        progress.totalXP = xp;
        QCOMPARE(progress.level(), level);
        QCOMPARE(studymoat::xpText(progress, AppLanguage::english), xpText);
        QCOMPARE(levelText(progress, AppLanguage::english), QStringLiteral("Level ") + QString::number(level));
        QCOMPARE(levelText(progress, AppLanguage::russian), QStringLiteral("Уровень ") + QString::number(level));
    }

    void titles_data()
    {
        QTest::addColumn<qint64>("xp");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        QTest::addColumn<QString>("symbol");

        QTest::newRow("negative") << qint64(-1) << "Prep Rookie" << "Новичок подготовки" << "figure.walk";
        QTest::newRow("199") << qint64(199) << "Prep Rookie" << "Новичок подготовки" << "figure.walk";
        QTest::newRow("200") << qint64(200) << "Focus Scout" << "Разведчик фокуса" << "bolt.fill";
        QTest::newRow("499") << qint64(499) << "Focus Scout" << "Разведчик фокуса" << "bolt.fill";
        QTest::newRow("500") << qint64(500) << "Exam Runner" << "Экзамен-раннер" << "flame.fill";
        QTest::newRow("900") << qint64(900) << "Deep Work Adept" << "Адепт deep work" << "brain.head.profile";
        QTest::newRow("1399") << qint64(1399) << "Deep Work Adept" << "Адепт deep work" << "brain.head.profile";
        QTest::newRow("1400") << qint64(1400) << "Knowledge Knight" << "Рыцарь знаний" << "shield.lefthalf.filled";
        QTest::newRow("2400") << qint64(2400) << "Exam Guardian" << "Страж экзамена" << "crown.fill";
        QTest::newRow("huge") << std::numeric_limits<qint64>::max() << "Exam Guardian" << "Страж экзамена" << "crown.fill";
    }

    void titles()
    {
        QFETCH(qint64, xp);
        QFETCH(QString, english);
        QFETCH(QString, russian);
        QFETCH(QString, symbol);
        UserProgress progress;
        progress.totalXP = xp;
        QCOMPARE(progress.title(), english);
        QCOMPARE(characterTitleText(progress, AppLanguage::english), english);
        QCOMPARE(characterTitleText(progress, AppLanguage::russian), russian);
        QCOMPARE(progress.avatarSymbol(), symbol);
    }

    void streakText_data()
    {
        QTest::addColumn<qint64>("streak");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        QTest::newRow("0") << qint64(0) << "0 days" << "0 дней";
        QTest::newRow("1") << qint64(1) << "1 day" << "1 день";
        QTest::newRow("2") << qint64(2) << "2 days" << "2 дня";
        QTest::newRow("5") << qint64(5) << "5 days" << "5 дней";
        QTest::newRow("11") << qint64(11) << "11 days" << "11 дней";
        QTest::newRow("21") << qint64(21) << "21 days" << "21 день";
    }

    void streakText()
    {
        QFETCH(qint64, streak);
        QFETCH(QString, english);
        QFETCH(QString, russian);
        UserProgress progress;
        progress.currentStreak = streak;
        QCOMPARE(studymoat::streakText(progress, AppLanguage::english), english);
        QCOMPARE(studymoat::streakText(progress, AppLanguage::russian), russian);
    }

    void summary()
    {
        UserProgress progress;
        QCOMPARE(progressSummaryText(progress, AppLanguage::english),
                 QStringLiteral("Level 1, Prep Rookie, 0 XP, 0 days streak, 00:00 total focus, 0 card proofs."));
        progress.totalXP = 512;
        progress.currentStreak = 1;
        progress.totalFocusSeconds = 3725;
        progress.totalCardProofs = 7;
        QCOMPARE(progressSummaryText(progress, AppLanguage::english),
                 QStringLiteral("Level 6, Exam Runner, 512 XP, 1 day streak, 1:02:05 total focus, 7 card proofs."));
        QCOMPARE(progressSummaryText(progress, AppLanguage::russian),
                 QStringLiteral("Уровень 6, Экзамен-раннер, 512 XP, стрик 1 день, всего фокуса 1:02:05, пруфов карточками 7."));
    }

    void formatDuration_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "00:00";
        QTest::newRow("59") << qint64(59) << "00:59";
        QTest::newRow("60") << qint64(60) << "01:00";
        QTest::newRow("3599") << qint64(3599) << "59:59";
        QTest::newRow("3600") << qint64(3600) << "1:00:00";
        QTest::newRow("3661") << qint64(3661) << "1:01:01";
        QTest::newRow("36000") << qint64(36000) << "10:00:00";
        QTest::newRow("-5") << qint64(-5) << "00:00";
        QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << "00:00";
    }

    void formatDuration()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(studymoat::formatDuration(seconds), text);
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");

        const QByteArray counters = "\"totalXP\":120,\"totalFocusSeconds\":7200,\"totalCompletedSessions\":3,"
                                    "\"totalCardProofs\":4,\"currentStreak\":2,\"longestStreak\":5";
        QTest::newRow("complete") << ("{" + counters + ",\"lastCompletedStudyDay\":\"2026-03-13\",\"earnedTitles\":[\"x\"]}") << true;
        QTest::newRow("no last day") << ("{" + counters + ",\"earnedTitles\":[]}") << true;
        QTest::newRow("null last day") << ("{" + counters + ",\"lastCompletedStudyDay\":null,\"earnedTitles\":[]}") << true;
        QTest::newRow("extra key") << ("{" + counters + ",\"earnedTitles\":[],\"theme\":1}") << true;
        QTest::newRow("no titles") << ("{" + counters + "}") << false;
        QTest::newRow("null titles") << ("{" + counters + ",\"earnedTitles\":null}") << false;
        QTest::newRow("counter missing") << QByteArray("{\"totalXP\":1,\"earnedTitles\":[]}") << false;
        QTest::newRow("fractional counter") << ("{\"totalXP\":1.5," + counters.mid(counters.indexOf(',') + 1) + ",\"earnedTitles\":[]}") << false;
        QTest::newRow("last day a number") << ("{" + counters + ",\"lastCompletedStudyDay\":20260313,\"earnedTitles\":[]}") << false;
        QTest::newRow("array") << QByteArray("[]") << false;
        QTest::newRow("garbage") << QByteArray("\x00\x01", 2) << false;
    }

    void decode()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const std::optional<UserProgress> progress = UserProgress::decode(json);
        QCOMPARE(progress.has_value(), decodes);
        if (decodes) {
            QCOMPARE(progress->totalXP, 120);
            QCOMPARE(progress->longestStreak, 5);
            QCOMPARE(UserProgress::decode(progress->encode()), progress);
        }
    }

    void emptyRecordIsWrittenWithAnEmptyTitleList()
    {
        QCOMPARE(UserProgress::empty().encode(),
                 QByteArray("{\"totalXP\":0,\"totalFocusSeconds\":0,\"totalCompletedSessions\":0,\"totalCardProofs\":0,"
                            "\"currentStreak\":0,\"longestStreak\":0,\"earnedTitles\":[]}"));
    }

    void countersSaturateInsteadOfWrapping()
    {
        const qint64 max = std::numeric_limits<qint64>::max();
        QCOMPARE(saturatingAdd(max - 1, 25), max);
        QCOMPARE(saturatingAdd(std::numeric_limits<qint64>::min(), -1), std::numeric_limits<qint64>::min());
        QCOMPARE(saturatingAdd(40, 25), 65);
    }
};

QTEST_GUILESS_MAIN(UserProgressTest)
#include "tst_user_progress.moc"
