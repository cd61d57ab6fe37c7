#include "ai_coach_service.h"

#include <QTest>

using namespace studymoat;

namespace {

AIStudySuggestion englishPack(const QString &t)
{
    return {
        "Local coach generated a simple plan for " + t + ". Sign in to use server AI suggestions.",
        {
            "Open the main theory source for " + t,
            "Write a one-page summary of the key definitions",
            "Solve 5 easy problems without looking at answers",
            "Review mistakes and write the corrected method",
            "Create 5 recall cards for weak points",
        },
        {
            {t, "What is the central definition in " + t + "?", "write your exact definition here"},
            {t, "What is the most common mistake in " + t + "?", "describe the mistake"},
            {t, "What is the first step when solving a " + t + " problem?", "write the first step"},
            {t, "What formula or rule should you remember for " + t + "?", "write the formula"},
            {t, "How do you check your answer in " + t + "?", "write the check"},
        },
    };
}

AIStudySuggestion russianPack(const QString &t)
{
    return {
        "Локальный тренер создал простой план по теме: " + t + ". Войди в аккаунт, чтобы использовать серверный ИИ.",
        {
            "Открой основной источник теории по теме " + t,
            QStringLiteral(u"Напиши краткий конспект ключевых определений на одну страницу"),
            QStringLiteral(u"Реши 5 лёгких задач без подсказок и ответов"),
            QStringLiteral(u"Разбери ошибки и запиши правильный метод решения"),
            QStringLiteral(u"Создай 5 карточек по слабым местам"),
        },
        {
            {t, "Какое главное определение нужно знать по теме " + t + "?", QStringLiteral(u"запиши точное определение")},
            {t, "Какая самая частая ошибка в теме " + t + "?", QStringLiteral(u"опиши ошибку")},
            {t, "Какой первый шаг при решении задачи по теме " + t + "?", QStringLiteral(u"запиши первый шаг")},
            {t, "Какую формулу или правило нужно помнить для темы " + t + "?",
             QStringLiteral(u"запиши формулу или правило")},
            {t, "Как проверить ответ в теме " + t + "?", QStringLiteral(u"запиши способ проверки")},
        },
    };
}

} // namespace

class AICoachServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void fallback_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<AIStudySuggestion>("pack");

        QTest::newRow("English") << "Quadratic equations" << AppLanguage::english << englishPack("Quadratic equations");
        QTest::newRow("Russian") << QStringLiteral(u"Квадратные уравнения") << AppLanguage::russian
                                 << russianPack(QStringLiteral(u"Квадратные уравнения"));
        QTest::newRow("English, empty") << "" << AppLanguage::english << englishPack("your exam topic");
        QTest::newRow("Russian, empty") << "" << AppLanguage::russian << russianPack(QStringLiteral(u"тема экзамена"));
        QTest::newRow("English, blanks") << QStringLiteral(u" \t\u00A0\u2028") << AppLanguage::english
                                         << englishPack("your exam topic");
        QTest::newRow("Russian, blanks") << "   " << AppLanguage::russian << russianPack(QStringLiteral(u"тема экзамена"));
        QTest::newRow("padded, inner spaces and case kept") << QStringLiteral(u"\n  lInear   Algebra \u3000")
                                                            << AppLanguage::english << englishPack("lInear   Algebra");
        QTest::newRow("Russian, padded") << QStringLiteral(u"  Ёмкость  ") << AppLanguage::russian
                                         << russianPack(QStringLiteral(u"Ёмкость"));
    }

    void fallback()
    {
        QFETCH(QString, topic);
        QFETCH(AppLanguage, language);
        QFETCH(AIStudySuggestion, pack);
        const AIStudySuggestion built = AIStudySuggestion::fallback(topic, language);
        QCOMPARE(built.message, pack.message);
        QCOMPARE(built.tasks, pack.tasks);
        QCOMPARE(built.cards.size(), 5);
        for (qsizetype i = 0; i < 5; ++i) {
            QCOMPARE(built.cards.at(i).topic, pack.cards.at(i).topic);
            QCOMPARE(built.cards.at(i).prompt, pack.cards.at(i).prompt);
            QCOMPARE(built.cards.at(i).answer, pack.cards.at(i).answer);
        }
        QVERIFY(built == pack);
    }

    void emptyTopicMessage()
    {
        QCOMPARE(AIStudySuggestion::fallback(QString(), AppLanguage::english).message,
                 QStringLiteral("Local coach generated a simple plan for your exam topic. Sign in to use server AI suggestions."));
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");

        const QByteArray card = R"({"topic":"t","prompt":"p","answer":"a"})";
        const auto reply = [&](const QByteArray &message, const QByteArray &tasks, const QByteArray &cards) {
            return "{\"message\":" + message + ",\"tasks\":" + tasks + ",\"cards\":" + cards + "}";
        };
        QTest::newRow("complete") << reply("\"m\"", "[\"x\",\"y\"]", "[" + card + "]") << true;
        QTest::newRow("extra key") << QByteArray(R"({"model":"gpt","message":"m","tasks":[],"cards":[],"usage":{"n":1}})")
                                   << true;
        QTest::newRow("extra card key")
            << reply("\"m\"", "[]", R"([{"topic":"t","prompt":"p","answer":"a","difficulty":null}])") << true;
        QTest::newRow("empty arrays and texts") << reply("\"\"", "[]", "[]") << true;
        QTest::newRow("empty card texts") << reply("\"m\"", "[\"\"]", R"([{"topic":"","prompt":"","answer":""}])") << true;

        QTest::newRow("cards missing") << QByteArray(R"({"message":"m","tasks":[]})") << false;
        QTest::newRow("tasks missing") << QByteArray(R"({"message":"m","cards":[]})") << false;
        QTest::newRow("message missing") << QByteArray(R"({"tasks":[],"cards":[]})") << false;
        QTest::newRow("task is a number") << reply("\"m\"", "[\"x\",3]", "[]") << false;
        QTest::newRow("task is null") << reply("\"m\"", "[null]", "[]") << false;
        QTest::newRow("tasks null") << reply("\"m\"", "null", "[]") << false;
        QTest::newRow("tasks a string") << reply("\"m\"", "\"x\"", "[]") << false;
        QTest::newRow("message null") << reply("null", "[]", "[]") << false;
        QTest::newRow("message a number") << reply("1", "[]", "[]") << false;
        QTest::newRow("cards an object") << reply("\"m\"", "[]", card) << false;
        QTest::newRow("card a string") << reply("\"m\"", "[]", "[\"card\"]") << false;
        QTest::newRow("one bad card of two")
            << reply("\"m\"", "[]", "[" + card + R"(,{"topic":"t","prompt":"p"}])") << false;
        QTest::newRow("card topic null") << reply("\"m\"", "[]", R"([{"topic":null,"prompt":"p","answer":"a"}])") << false;
        QTest::newRow("card answer a number") << reply("\"m\"", "[]", R"([{"topic":"t","prompt":"p","answer":5}])") << false;
        QTest::newRow("top-level array") << QByteArray("[" + reply("\"m\"", "[]", "[]") + "]") << false;
        QTest::newRow("truncated") << reply("\"m\"", "[]", "[]").chopped(1) << false;
        QTest::newRow("invalid UTF-8") << reply("\"m\xC3\x28\"", "[]", "[]") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const std::optional<AIStudySuggestion> suggestion = AIStudySuggestion::decode(json);
        QCOMPARE(suggestion.has_value(), decodes);
    }

    void decodedValues()
    {
        const std::optional<AIStudySuggestion> suggestion = AIStudySuggestion::decode(
            R"({"cards":[{"answer":"a1|b1","prompt":"p1","topic":""},{"topic":"T2","prompt":"p2","answer":"a2"}],)"
            "\"tasks\":[\"first\",\"  \",\"\"],\"message\":\"Hi \\\"you\\\"\",\"model\":\"x\"}");
        QVERIFY(suggestion);
        const AIStudySuggestion expected{
            QStringLiteral("Hi \"you\""),
            {"first", "  ", ""},
            {{"", "p1", "a1|b1"}, {"T2", "p2", "a2"}},
        };
        QVERIFY(*suggestion == expected);
        const std::optional<AIStudySuggestion> empty = AIStudySuggestion::decode(R"({"message":"","tasks":[],"cards":[]})");
        QVERIFY(empty);
        QVERIFY(empty->tasks.isEmpty());
        QVERIFY(empty->cards.isEmpty());
    }

    void encoding()
    {
        const AIStudySuggestion suggestion{QStringLiteral(u"Привет\n"), {"a", "b"}, {{"t", "p \"q\"", "x|y"}}};
        const QByteArray bytes = suggestion.encode();
        const QByteArray expected =
            "{\"message\":\"Привет\\n\",\"tasks\":[\"a\",\"b\"],"
            "\"cards\":[{\"topic\":\"t\",\"prompt\":\"p \\\"q\\\"\",\"answer\":\"x|y\"}]}";
        QCOMPARE(bytes, expected);
        const std::optional<AIStudySuggestion> back = AIStudySuggestion::decode(bytes);
        QVERIFY(back);
        QVERIFY(*back == suggestion);
        const AIStudySuggestion pack = AIStudySuggestion::fallback("Optics", AppLanguage::russian);
        QVERIFY(AIStudySuggestion::decode(pack.encode()) == pack);
    }
};

QTEST_GUILESS_MAIN(AICoachServiceTest)
#include "tst_ai_coach_service.moc"
