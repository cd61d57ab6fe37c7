// Writes the seed corpus: files as the program itself writes them, a few hand-edited forms, and
// sign-in callbacks. Run it from the source tree when the stored forms change:
//   build/fuzz/studymoat_fuzz_seeds fuzz/corpus
#include "ai_coach_service.h"
#include "guard_config.h"
#include "study_card.h"
#include "study_task.h"
#include "user_progress.h"

#include <QDir>
#include <QFile>

#include <cstdio>

using namespace studymoat;

namespace {

bool write(const QString &folder, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(folder);
    QFile file(folder + u'/' + name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QDateTime when(QDate(2026, 3, 14), QTime(9, 30, 0), Qt::UTC);
    bool ok = true;

    QList<StudyCard> cards;
    for (int i = 0; i < 3; ++i) {
        StudyCard card;
        card.id = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-7086772895%1e}").arg(i, 2, 10, QChar(u'0')));
        if (i != 1)
            card.topic = i == 0 ? QStringLiteral(u"Алгебра") : QStringLiteral("Paths \"C:\\Games\"\t\U0001F600");
        card.prompt = QStringLiteral("What is %1 + %1?").arg(i);
        card.expectedAnswer = QStringLiteral("%1|%1.0").arg(2 * i);
        card.createdAt = when;
        card.correctCount = i;
        card.wrongCount = 9223372036854775807LL - i;
        if (i == 2)
            card.lastAskedAt = card.lastCorrectAt = when.addSecs(61);
        cards.append(card);
    }
    const QString cardFolder = root + QStringLiteral("/study_cards");
    ok &= write(cardFolder, QStringLiteral("bank"), encodeStudyCards(cards));
    ok &= write(cardFolder, QStringLiteral("empty"), encodeStudyCards({}));
    // As a newer version may write it: keys this one does not know, in a card and in an answer.
    StudyCard newer = cards.at(0);
    newer.topic = QStringLiteral(u"\uFEFFGeometry");
    newer.addReview({when, true, cards.at(1).id});
    newer.reviews.first().unknownMembers.append(QStringLiteral("grade"), "\"easy\"");
    newer.unknownMembers.append(QStringLiteral("hint"), R"({"text":"\u00e9","shown":[1.50,-2e3,null,true]})");
    ok &= write(cardFolder, QStringLiteral("newer"), encodeStudyCards({newer, cards.at(2)}));
    ok &= write(cardFolder, QStringLiteral("spaced"),
                "[ {\"prompt\" : \"p\", \"id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\", \"expectedAnswer\": \"a\\u00e9\","
                " \"createdAt\": \"2025-01-31T21:05:09+03:00\", \"wrongCount\": 0, \"correctCount\": 1.0, \"topic\": null} ]\n");

    QList<StudyTask> tasks;
    for (int i = 0; i < 2; ++i) {
        StudyTask task;
        task.id = cards.at(i).id;
        task.title = i ? QStringLiteral(u"Реши 5 задач") : QStringLiteral("Read chapter 1\n");
        task.createdAt = when;
        if (i) {
            task.completedAt = when.addSecs(3600);
            task.completedSessionID = cards.at(2).id;
            task.sourceCardID = cards.at(0).id;
        }
        tasks.append(task);
    }
    ok &= write(root + QStringLiteral("/study_tasks"), QStringLiteral("plan"), encodeStudyTasks(tasks));

    const QString configFolder = root + QStringLiteral("/guard_config");
    ok &= write(configFolder, QStringLiteral("defaults"), GuardConfig::defaults().encode());
    GuardConfig config = GuardConfig::defaults();
    config.studyMinutes = 50;
    config.maxIdleSeconds = 15;
    config.requiredProofsToUnlock = 3;
    config.allowedStudyApps = {QStringLiteral("C:\\Games"), QStringLiteral(u"Документы")};
    config.allowedStudyDomains = {QStringLiteral("xn--e1afmkfd.xn--p1ai"), QStringLiteral("example.org.")};
    ok &= write(configFolder, QStringLiteral("edited"), config.encode());
    ok &= write(configFolder, QStringLiteral("old"), "{\"studyMinutes\":25,\"blockedApps\":[\"Steam\"]}");
    ok &= write(configFolder, QStringLiteral("newer"),
                "{\"studyMinutes\":25,\"focusMusic\":{\"volume\":0.80,\"tracks\":[\"rain\"]},\"theme\":\"dusk\"}");

    UserProgress progress;
    progress.totalXP = 1234;
    progress.totalFocusSeconds = 86400;
    progress.currentStreak = 3;
    progress.longestStreak = 7;
    progress.lastCompletedStudyDay = QStringLiteral("2026-03-13");
    progress.earnedTitles = {QStringLiteral("Prep Rookie")};
    ok &= write(root + QStringLiteral("/user_progress"), QStringLiteral("progress"), progress.encode());
    ok &= write(root + QStringLiteral("/user_progress"), QStringLiteral("empty"), UserProgress::empty().encode());

    const QString coachFolder = root + QStringLiteral("/coach_reply");
    ok &= write(coachFolder, QStringLiteral("local-en"), AIStudySuggestion::fallback(QStringLiteral("Algebra"), AppLanguage::english).encode());
    ok &= write(coachFolder, QStringLiteral("local-ru"), AIStudySuggestion::fallback(QString(), AppLanguage::russian).encode());
    ok &= write(coachFolder, QStringLiteral("server"),
                R"({"message":"Keep going.","tasks":["Read"],"cards":[{"topic":"","prompt":"2+2?","answer":"4|four"}],"model":"x"})");

    const QString callbackFolder = root + QStringLiteral("/auth_callback");
    ok &= write(callbackFolder, QStringLiteral("session"),
                "studymoat://auth?session=tok-1&email=Ana%40Example.com&provider=google&state=S0mE-State_1");
    ok &= write(callbackFolder, QStringLiteral("code"), "studymoat://auth/any/path?code=a%2Bb%3D%3D&state=abc#frag");
    ok &= write(callbackFolder, QStringLiteral("userinfo"), "studymoat://user:pw@auth:8080?state=x&state=y");
    ok &= write(callbackFolder, QStringLiteral("ipv6"), "studymoat://[::1]/auth?session=t");
    return ok ? 0 : 1;
}
