#include "stored_values.h"
#include "study_card.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include <clocale>
#include <cstdlib>
#include <cstring>

using namespace studymoat;
using namespace Qt::Literals::StringLiterals;

namespace {

StudyCard card(const QString &expectedAnswer, std::optional<QString> topic = std::nullopt)
{
    StudyCard result;
    result.id = QUuid::createUuid();
    result.topic = std::move(topic);
    result.prompt = QStringLiteral("Question?");
    result.expectedAnswer = expectedAnswer;
    result.createdAt = QDateTime::currentDateTimeUtc();
    return result;
}

// Sets the process locale for one scope; a locale that cannot be set fails the test.
class ScopedLocale
{
public:
    explicit ScopedLocale(const QByteArray &name) : m_previous(std::setlocale(LC_ALL, nullptr))
    {
        m_ok = std::setlocale(LC_ALL, name.constData()) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, m_previous.constData()); }
    bool ok() const { return m_ok; }

private:
    QByteArray m_previous;
    bool m_ok = false;
};

const QByteArray russianLocale = "ru_RU.UTF-8";

} // namespace

class StudyCardTest : public QObject
{
    Q_OBJECT

private slots:
    void normalization_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalized");

        QTest::newRow("capitals and blanks") << "  The  MITOCHONDRIA.  " << "the mitochondria";
        QTest::newRow("Cyrillic capitals") << QStringLiteral(u"ПРИВЕТ Мир") << QStringLiteral(u"привет мир");
        QTest::newRow("ё") << QStringLiteral(u"ёлка") << QStringLiteral(u"елка");
        QTest::newRow("Ё") << QStringLiteral(u"Ёж") << QStringLiteral(u"еж");
        QTest::newRow("precomposed accent") << QStringLiteral(u"Café") << "cafe";
        QTest::newRow("combining accent") << QStringLiteral(u"cafe\u0301") << "cafe";
        QTest::newRow("several marks") << QStringLiteral(u"naïve Ångström") << "naive angstrom";
        QTest::newRow("not tailored to a locale") << QStringLiteral(u"İSTANBUL") << "istanbul";
        QTest::newRow("full-width letters and digits") << QStringLiteral(u"ＡＢＣ１２３") << "abc123";
        QTest::newRow("half-width katakana") << QStringLiteral(u"ｶﾀ") << QStringLiteral(u"カタ");
        QTest::newRow("mark outside the BMP") << QStringLiteral(u"\U0001109A \U00011099\U000110BA")
                                              << QStringLiteral(u"\U00011099 \U00011099");
        QTest::newRow("mark that makes no letter kept") << QStringLiteral(u"a\U0001D167b") << QStringLiteral(u"a\U0001D167b");
        QTest::newRow("vowel sign kept") << QStringLiteral(u"कुल") << QStringLiteral(u"कुल");
        QTest::newRow("character outside the BMP kept") << QStringLiteral(u"a \U0001F600") << QStringLiteral(u"a \U0001F600");
        QTest::newRow("inner runs of white space")
            << QStringLiteral(u"a \u2028\u00A0 b\t\nc\u0085d\u3000e\u2029f") << "a b c d e f";
        QTest::newRow("blanks only") << QStringLiteral(u" \t\u00A0\u2028 ") << "";
        QTest::newRow("spaces around operators") << "x + 1 = 2" << "x+1=2";
        QTest::newRow("every operator") << "( a - b ) ^ 2 * c / d" << "(a-b)^2*c/d";
        QTest::newRow("runs around operators") << QStringLiteral(u"x \u00A0+\t\t1") << "x+1";
        QTest::newRow("full-width operator") << QStringLiteral(u"x ＋ 1") << "x+1";
        QTest::newRow("other signs keep spaces") << "a < b , c" << "a < b , c";
        QTest::newRow("trailing punctuation") << "done?!..;:" << "done";
        QTest::newRow("blank before punctuation kept") << "word ." << "word ";
        QTest::newRow("blank kept after operator rule") << "x = 5 ." << "x=5 ";
        QTest::newRow("inner punctuation kept") << "e.g. this!" << "e.g. this";
        QTest::newRow("punctuation only") << " ...?! " << "";
        QTest::newRow("other trailing signs kept") << "list," << "list,";
    }

    void normalization()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalized);
        QCOMPARE(normalizeStudyAnswer(text), normalized);
    }

    void acceptedAnswers_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("accepted");

        QTest::newRow("one") << " Slope. " << QStringList{"slope"};
        QTest::newRow("alternatives") << "Derivative|SLOPE" << QStringList{"derivative", "slope"};
        QTest::newRow("empty pieces") << "|derivative||slope|" << QStringList{"derivative", "slope"};
        QTest::newRow("blank and punctuation pieces") << " | ... |x" << QStringList{"x"};
        QTest::newRow("duplicates stay") << "a|A|a." << QStringList{"a", "a", "a"};
        QTest::newRow("nothing") << "" << QStringList{};
    }

    void acceptedAnswers()
    {
        QFETCH(QString, expected);
        QFETCH(QStringList, accepted);
        QCOMPARE(card(expected).acceptedAnswers(), accepted);
    }

    void accepts_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("correct");

        QTest::newRow("capitals, blanks, full stop") << "The mitochondria" << "  THE   Mitochondria.  " << true;
        QTest::newRow("ё against е") << QStringLiteral(u"ёлка") << QStringLiteral(u"елка") << true;
        QTest::newRow("е against ё") << QStringLiteral(u"Елка") << QStringLiteral(u"ЁЛКА") << true;
        QTest::newRow("no accent against accent") << QStringLiteral(u"café") << "cafe" << true;
        QTest::newRow("accent against none") << "cafe" << QStringLiteral(u"CAFÉ") << true;
        QTest::newRow("spaced equation") << "x+1=2" << "x + 1 = 2" << true;
        QTest::newRow("against spaced equation") << "x + 1 = 2" << "x+1=2" << true;
        QTest::newRow("word, blank, full stop") << "word" << "word ." << false;
        QTest::newRow("number, blank, full stop") << "5" << "5 ." << true;
        QTest::newRow("alternative Slope") << "derivative|slope" << "Slope" << true;
        QTest::newRow("alternative DERIVATIVE") << "derivative|slope" << "DERIVATIVE" << true;
        QTest::newRow("not an alternative") << "derivative|slope" << "tangent" << false;
        QTest::newRow("empty alternatives ignored") << "|derivative||slope|" << "slope" << true;
        QTest::newRow("blank answer") << "anything" << "   " << false;
        QTest::newRow("punctuation answer against punctuation") << "?!" << "..." << false;
        QTest::newRow("empty against empty") << "" << "" << false;
        QTest::newRow("empty alternative not matched") << "a||b" << " " << false;
        QTest::newRow("different word") << "cell" << "nucleus" << false;
        QTest::newRow("prefix is not enough") << "photosynthesis" << "photo" << false;
        // Width and accents fold; other compatibility forms keep their meaning.
        QTest::newRow("full-width against plain") << QStringLiteral(u"ＡＢＣ") << "abc" << true;
        QTest::newRow("superscript is not a digit") << QStringLiteral(u"2³") << "23" << false;
        QTest::newRow("superscript itself") << QStringLiteral(u"x²") << QStringLiteral(u"X²") << true;
        QTest::newRow("squared is not x2") << QStringLiteral(u"x²") << "x2" << false;
        QTest::newRow("subscript is not a digit") << QStringLiteral(u"H₂O") << "h2o" << false;
        QTest::newRow("circled digit is not a digit") << QStringLiteral(u"①") << "1" << false;
        QTest::newRow("roman numeral is not letters") << QStringLiteral(u"Ⅻ") << "xii" << false;
        QTest::newRow("roman numeral in either case") << QStringLiteral(u"Ⅻ") << QStringLiteral(u"ⅻ") << true;
        QTest::newRow("ligature is not letters") << QStringLiteral(u"ﬁ") << "fi" << false;
        QTest::newRow("unit symbol is not letters") << QStringLiteral(u"5 ㎏") << "5 kg" << false;
        QTest::newRow("final sigma against capitals") << QStringLiteral(u"ΟΔΟΣ") << QStringLiteral(u"οδος") << true;
        QTest::newRow("capitals against final sigma") << QStringLiteral(u"οδος") << QStringLiteral(u"ΟΔΟΣ") << true;
        QTest::newRow("accented Greek") << QStringLiteral(u"Λόγος") << QStringLiteral(u"λογοσ") << true;
        // Only the accents of letters fold: a missing vowel sign, virama or tone mark is a wrong
        // answer, and a mark on a sign keeps its meaning.
        QTest::newRow("Hindi vowel sign missing") << QStringLiteral(u"कुल") << QStringLiteral(u"कल") << false;
        QTest::newRow("Thai vowel sign missing") << QStringLiteral(u"กิน") << QStringLiteral(u"กน") << false;
        QTest::newRow("Devanagari virama missing") << QStringLiteral(u"क्ष") << QStringLiteral(u"कष") << false;
        QTest::newRow("Thai tone mark missing") << QStringLiteral(u"ไม่") << QStringLiteral(u"ไม") << false;
        QTest::newRow("Hindi with its signs") << QStringLiteral(u"क्षमा") << QStringLiteral(u"क्षमा") << true;
        // Arabic and Hebrew write their vowel points only where they help, like accents.
        QTest::newRow("Arabic without its vowel points") << QStringLiteral(u"كَتَبَ") << QStringLiteral(u"كتب") << true;
        QTest::newRow("Hebrew without its points") << QStringLiteral(u"שָׁלוֹם") << QStringLiteral(u"שלום") << true;
        QTest::newRow("Arabic with another letter") << QStringLiteral(u"كَتَبَ") << QStringLiteral(u"كتم") << false;
        QTest::newRow("not equal is not equal") << QStringLiteral(u"x ≠ 1") << "x = 1" << false;
        QTest::newRow("not an element") << QStringLiteral(u"x ∉ A") << QStringLiteral(u"x ∈ A") << false;
        QTest::newRow("not equal itself") << QStringLiteral(u"x ≠ 1") << QStringLiteral(u"x=\u03381") << true;
        QTest::newRow("two accents no letter holds") << QStringLiteral(u"o\u0323\u0300") << "o" << true;
        QTest::newRow("nukta letter against its parts") << QStringLiteral(u"\u0958") << QStringLiteral(u"\u0915\u093C") << true;
        QTest::newRow("hamza on alif") << QStringLiteral(u"أ") << QStringLiteral(u"ا") << true;
    }

    void accepts()
    {
        QFETCH(QString, expected);
        QFETCH(QString, answer);
        QFETCH(bool, correct);
        QCOMPARE(card(expected).accepts(answer), correct);
    }

    // The numeric reading, under the C locale and under one whose decimal separator is a comma.
    void numericReading_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("correct");

        const struct
        {
            const char *name;
            const char16_t *expected;
            const char16_t *answer;
            bool correct;
        } rows[] = {
            {"comma decimal", u"3.14", u"3,14", true},
            {"comma decimal expected", u"3,14", u"3.14", true},
            {"inner spaces", u"1000", u"1 000", true},
            {"inner spaces expected", u"1 000 000", u"1000000", true},
            {"blanks around", u"42.0", u"\u00A0 42\t", true},
            {"a fraction is not a number", u"0.5", u"1/2", false},
            {"nor the other way", u"1/2", u"0.5", false},
            {"tolerance just inside", u"0.3333334", u"0.3333333", true},
            {"tolerance well outside", u"0.334", u"0.333", false},
            {"difference just below 0.000001", u"0", u"0.00000099", true},
            {"difference of 0.000001 is too much", u"0", u"0.000001", false},
            {"negative", u"-2.5", u"-2,5", true},
            {"exponent", u"1000", u"1e3", true},
            {"hexadecimal as strtod reads it", u"16", u"0x10", true},
            {"number among words", u"ten|10", u"10.0", true},
            {"words skipped", u"ten|twelve", u"10", false},
            {"trailing text", u"5", u"5 apples", false},
            {"no-break space inside", u"1000", u"1\u00A0000", false},
            {"two commas", u"1.2", u"1,,2", false},
            {"digits of another script", u"5", u"\u0665", false},
            {"nan never matches", u"nan", u"nan(1)", false},
        };
        for (const QByteArray &locale : {QByteArray("C"), russianLocale}) {
            for (const auto &row : rows) {
                QTest::addRow("%s, %s", locale.constData(), row.name)
                    << locale << QString::fromUtf16(row.expected) << QString::fromUtf16(row.answer) << row.correct;
            }
        }
    }

    void numericReading()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, expected);
        QFETCH(QString, answer);
        QFETCH(bool, correct);
        const ScopedLocale scoped(locale);
        QVERIFY2(scoped.ok(), "the locale could not be set (Debian: locales-all)");
        if (locale == russianLocale) {
            // The locale must really change strtod, or this row would prove nothing.
            QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
            QCOMPARE(std::strtod("3,25", nullptr), 3.25);
        }
        QCOMPARE(card(expected).accepts(answer), correct);
    }

    void numberParse()
    {
        const ScopedLocale scoped(russianLocale);
        QVERIFY2(scoped.ok(), "the locale could not be set (Debian: locales-all)");
        QCOMPARE(studyAnswerNumber(u" 3,5 "), std::optional<double>(3.5));
        QCOMPARE(studyAnswerNumber(u"1 234.5"), std::optional<double>(1234.5));
        QCOMPARE(studyAnswerNumber(u"+7"), std::optional<double>(7.0));
        QCOMPARE(studyAnswerNumber(u""), std::nullopt);
        QCOMPARE(studyAnswerNumber(u"   "), std::nullopt);
        QCOMPARE(studyAnswerNumber(u"."), std::nullopt);
        QCOMPARE(studyAnswerNumber(u"1 2"), std::optional<double>(12.0));
        QCOMPARE(studyAnswerNumber(QStringView(u"5\0" "6", 3)), std::nullopt); // an embedded NUL
    }

    void topicRule_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("hasTopic");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("belongs");

        QTest::newRow("blank selects untopical") << "   " << false << "" << true;
        QTest::newRow("blank selects any") << QStringLiteral(u"\u00A0") << true << "Geometry" << true;
        QTest::newRow("empty selects any") << "" << true << "" << true;
        QTest::newRow("same") << "Algebra" << true << "Algebra" << true;
        QTest::newRow("lower case") << "Algebra" << true << "algebra" << true;
        QTest::newRow("upper case") << "Algebra" << true << "ALGEBRA" << true;
        QTest::newRow("exclamation mark") << "Algebra" << true << "Algebra!" << true;
        QTest::newRow("padded current") << "  algebra.  " << true << "Algebra" << true;
        QTest::newRow("without a topic") << "Algebra" << false << "" << false;
        QTest::newRow("empty topic") << "Algebra" << true << "" << false;
        QTest::newRow("longer topic") << "Algebra" << true << "Linear algebra" << false;
        QTest::newRow("shorter topic") << "Linear algebra" << true << "Algebra" << false;
        QTest::newRow("ё and inner spaces") << QStringLiteral(u"Счёт  дробей") << true << QStringLiteral(u"счет дробей")
                                            << true;
        QTest::newRow("accents") << QStringLiteral(u"Théorie") << true << "theorie" << true;
    }

    void topicRule()
    {
        QFETCH(QString, current);
        QFETCH(bool, hasTopic);
        QFETCH(QString, topic);
        QFETCH(bool, belongs);
        const StudyCard filed = card("x", hasTopic ? std::optional<QString>(topic) : std::nullopt);
        QCOMPARE(cardBelongsToTopic(filed, current), belongs);

        const StudyCardBank bank(QList<StudyCard>{card("y", QStringLiteral("Elsewhere")), filed});
        const QString normalizedCurrent = normalizeStudyAnswer(current);
        QCOMPARE(bank.belongsToTopic(1, normalizedCurrent), belongs);
        const QList<qsizetype> expectedIndices =
            normalizedCurrent.isEmpty() ? QList<qsizetype>{0, 1} : (belongs ? QList<qsizetype>{1} : QList<qsizetype>{});
        QCOMPARE(bank.matchingIndices(normalizedCurrent), expectedIndices);
        QCOMPARE(bank.countMatching(normalizedCurrent), expectedIndices.size());
        QList<StudyCard> expectedCards;
        for (const qsizetype index : expectedIndices)
            expectedCards.append(bank.at(index));
        QCOMPARE(bank.matching(normalizedCurrent), expectedCards);
    }

    // The cached topics follow every change of the bank.
    void bankKeepsTopicsInStep()
    {
        const auto verifyCache = [](const StudyCardBank &bank) {
            for (qsizetype i = 0; i < bank.size(); ++i) {
                if (bank.normalizedTopicAt(i) != normalizedCardTopic(bank.at(i)))
                    return false;
            }
            return true;
        };
        const QString algebra = normalizeStudyAnswer(QStringLiteral("Algebra"));
        StudyCardBank bank;
        QCOMPARE(bank.countMatching(algebra), 0);
        QVERIFY(bank.matching(QString()).isEmpty());

        const StudyCard a = card("1", QStringLiteral("ALGEBRA"));
        const StudyCard b = card("2", QStringLiteral("Geometry"));
        const StudyCard c = card("3");
        bank.replaceAll({a, b, c});
        QVERIFY(verifyCache(bank));
        QCOMPARE(bank.matchingIndices(algebra), (QList<qsizetype>{0}));

        StudyCard newest = card("4", QStringLiteral(" algebra! "));
        bank.prepend(newest);
        QVERIFY(verifyCache(bank));
        QCOMPARE(bank.at(0), newest);
        QCOMPARE(bank.matchingIndices(algebra), (QList<qsizetype>{0, 1}));

        // Refiled under another topic, and counters changed, in place.
        StudyCard refiled = bank.at(2);
        refiled.topic = QStringLiteral("algebra");
        refiled.correctCount = 3;
        bank.replace(2, refiled);
        QVERIFY(verifyCache(bank));
        QCOMPARE(bank.at(2), refiled);
        QCOMPARE(bank.matchingIndices(algebra), (QList<qsizetype>{0, 1, 2}));

        // A card that no longer has a topic leaves the topic.
        StudyCard untopical = bank.at(1);
        untopical.topic.reset();
        bank.replace(1, untopical);
        QVERIFY(verifyCache(bank));
        QCOMPARE(bank.matchingIndices(algebra), (QList<qsizetype>{0, 2}));

        // A file may hold one id twice; removing takes every copy.
        bank.prepend(c);
        QCOMPARE(bank.indexOf(c.id), 0);
        QCOMPARE(bank.indexOf(c.id, 1), 4);
        QCOMPARE(bank.removeAll(c.id), 2);
        QVERIFY(verifyCache(bank));
        QCOMPARE(bank.size(), 3);
        QCOMPARE(bank.indexOf(c.id), -1);
        QCOMPARE(bank.find(c.id), nullptr);
        QCOMPARE(bank.removeAll(c.id), 0);
        QCOMPARE(bank.matchingIndices(algebra), (QList<qsizetype>{0, 2}));
        QCOMPARE(bank.find(newest.id), &bank.cards().at(0));

        bank.removeAt(0);
        QVERIFY(verifyCache(bank));
        QCOMPARE(bank.matchingIndices(algebra), (QList<qsizetype>{1}));
        QCOMPARE(bank.matching(algebra), (QList<StudyCard>{refiled}));
        QCOMPARE(bank.matching(QString()), bank.cards());

        bank.replaceAll({});
        QVERIFY(bank.isEmpty());
        QCOMPARE(bank.countMatching(QString()), 0);
    }

    void savedAndReadBack()
    {
        const QDateTime second = QDateTime(QDate(2025, 1, 31), QTime(18, 5, 9), Qt::UTC);
        StudyCard full;
        full.id = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
        full.topic = QStringLiteral(u"Химия \"органика\"\n");
        full.prompt = QStringLiteral(u"What is H₂O?\t\\");
        full.expectedAnswer = QStringLiteral("water|H2O");
        full.createdAt = second.addMSecs(250);
        full.correctCount = std::numeric_limits<qint64>::max();
        full.wrongCount = std::numeric_limits<qint64>::min();
        full.lastAskedAt = QDateTime(QDate(2025, 2, 1), QTime(9, 0, 0, 999), QTimeZone(3 * 3600));
        full.lastCorrectAt = second.addMSecs(1);
        StudyCard bare = card("5");
        bare.createdAt = second.addMSecs(900); // created in the same second as `full`

        const QByteArray bytes = encodeStudyCards({full, bare});
        QVERIFY(bytes.startsWith(
            "[{\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"topic\":\"Химия \\\"органика\\\"\\n\","
            "\"prompt\":\"What is H₂O?\\t\\\\\",\"expectedAnswer\":\"water|H2O\",\"createdAt\":\"2025-01-31T18:05:09Z\","
            "\"correctCount\":9223372036854775807,\"wrongCount\":-9223372036854775808,"
            "\"lastAskedAt\":\"2025-02-01T06:00:00Z\",\"lastCorrectAt\":\"2025-01-31T18:05:09Z\"},"));
        const QJsonObject bareObject = QJsonDocument::fromJson(bytes).array().at(1).toObject();
        QCOMPARE(bareObject.keys(),
                 (QStringList{"correctCount", "createdAt", "expectedAnswer", "id", "prompt", "wrongCount"}));

        const std::optional<QList<StudyCard>> back = decodeStudyCards(bytes);
        QVERIFY(back);
        QCOMPARE(back->size(), 2);
        StudyCard fullCut = full;
        fullCut.createdAt = wholeSecondInstant(full.createdAt);
        fullCut.lastAskedAt = wholeSecondInstant(*full.lastAskedAt);
        fullCut.lastCorrectAt = wholeSecondInstant(*full.lastCorrectAt);
        StudyCard bareCut = bare;
        bareCut.createdAt = wholeSecondInstant(bare.createdAt);
        QCOMPARE(back->at(0), fullCut);
        QCOMPARE(back->at(1), bareCut);
        QCOMPARE(back->at(0).createdAt, back->at(1).createdAt);
        QVERIFY(full != fullCut); // the cut is real, so the comparison above means something
        QCOMPARE(encodeStudyCards(*back), bytes);
        QCOMPARE(encodeStudyCards({}), QByteArray("[]"));
        QCOMPARE(decodeStudyCards("[]"), std::optional<QList<StudyCard>>(QList<StudyCard>{}));
    }

    void readsTheOtherForms()
    {
        const QByteArray bytes = R"([
            {"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "prompt": "p", "expectedAnswer": "a",
             "createdAt": "2025-01-31T21:05:09+03:00", "correctCount": 2, "wrongCount": 1.0,
             "topic": null, "lastAskedAt": null, "lastCorrectAt": "2025-01-31T18:05:10Z",
             "difficulty": "hard", "tags": [1, {"x": null}]},
            {"id": "1F8FAD5B-D9CB-469F-A165-70867728950E", "prompt": "", "expectedAnswer": "",
             "createdAt": "2025-01-31T18:05:09Z", "correctCount": 0, "wrongCount": 0, "topic": ""}
        ])";
        const std::optional<QList<StudyCard>> cards = decodeStudyCards(bytes);
        QVERIFY(cards);
        QCOMPARE(cards->size(), 2);
        const StudyCard &first = cards->at(0);
        QCOMPARE(first.id, QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")));
        QCOMPARE(first.topic, std::nullopt);
        QCOMPARE(first.createdAt, QDateTime(QDate(2025, 1, 31), QTime(18, 5, 9), Qt::UTC));
        QCOMPARE(first.correctCount, 2);
        QCOMPARE(first.wrongCount, 1);
        QCOMPARE(first.lastAskedAt, std::nullopt);
        QCOMPARE(first.lastCorrectAt, std::optional<QDateTime>(QDateTime(QDate(2025, 1, 31), QTime(18, 5, 10), Qt::UTC)));
        // Cards from the file are not validated again: empty texts and an empty topic stay.
        QCOMPARE(cards->at(1).topic, std::optional<QString>(QString()));
        QCOMPARE(cards->at(1).prompt, QString());
    }

    // Every answer goes with the card: its instant, result and session, oldest first, the newest 200
    // kept; a bank written before the log reads with none.
    void reviewLog()
    {
        const QDateTime start(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
        const QUuid session = QUuid::fromString(QStringLiteral("1f8fad5b-d9cb-469f-a165-70867728950e"));
        StudyCard answered = card("a");
        answered.createdAt = start;
        StudyCard fresh = card("b");
        fresh.createdAt = start;
        for (int i = 0; i < StudyCard::maxReviews + 5; ++i)
            answered.addReview({start.addSecs(i * 60), i % 3 != 0, i % 2 ? std::optional(session) : std::nullopt});
        QCOMPARE(answered.reviews.size(), StudyCard::maxReviews);
        QCOMPARE(answered.reviews.first().at, start.addSecs(5 * 60));
        QCOMPARE(answered.reviews.last().at, start.addSecs((StudyCard::maxReviews + 4) * 60));

        const QByteArray bytes = encodeStudyCards({answered, fresh});
        const QJsonArray stored = QJsonDocument::fromJson(bytes).array();
        QCOMPARE(stored.at(0).toObject().value(u"reviews").toArray().first().toObject(),
                 QJsonObject({{u"at"_s, u"2026-03-01T09:05:00Z"_s}, {u"correct"_s, true}, {u"session"_s, storedUuidText(session)}}));
        QCOMPARE(stored.at(0).toObject().value(u"reviews").toArray().at(1).toObject().keys(), (QStringList{"at", "correct"}));
        QVERIFY(!stored.at(1).toObject().contains(u"reviews"));
        QCOMPARE(decodeStudyCards(bytes), std::optional<QList<StudyCard>>({answered, fresh}));
        QCOMPARE(decodeStudyCardsDirectly(bytes), decodeStudyCardsThroughDocument(bytes));
        QVERIFY(decodeStudyCardsDirectly(bytes)); // the fast reader reads the log itself

        // What another writer may put there reads the same, and what cannot be an answer fails the bank.
        const QByteArray head = R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","prompt":"p","expectedAnswer":"a",)"
                                R"("createdAt":"2025-01-31T18:05:09Z","correctCount":0,"wrongCount":0,"reviews":)";
        const std::optional<QList<StudyCard>> spaced =
            decodeStudyCards(head + R"([ { "session" : null , "correct" : false, "at" : "2025-01-31T21:05:09+03:00" } ]}])");
        QVERIFY(spaced);
        QCOMPARE(spaced->first().reviews, (QList<CardReview>{{QDateTime(QDate(2025, 1, 31), QTime(18, 5, 9), Qt::UTC), false, std::nullopt}}));
        QCOMPARE(decodeStudyCards(head + "[]}]")->first().reviews, QList<CardReview>{});
        for (const char *bad : {R"([{"correct":true}])", R"([{"at":"2025-01-31T18:05:09Z","correct":1}])",
                                R"([{"at":"2025-01-31T18:05:09Z","correct":true,"session":"x"}])", R"({"at":"x"})", "null"})
            QVERIFY2(!decodeStudyCards(head + bad + "}]"), bad);
    }

    void oneBadCardFailsTheBank()
    {
        const QByteArray good = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","prompt":"p","expectedAnswer":"a",)"
                                R"("createdAt":"2025-01-31T18:05:09Z","correctCount":0,"wrongCount":0})";
        QVERIFY(decodeStudyCards("[" + good + "," + good + "]"));
        QByteArray withoutPrompt = good;
        withoutPrompt.replace("\"prompt\":\"p\",", "");
        QVERIFY(!decodeStudyCards("[" + good + "," + withoutPrompt + "]"));
    }

    void gadgetProperties()
    {
        StudyCard filed = card("Derivative|slope", QStringLiteral("Calculus"));
        filed.lastCorrectAt = QDateTime(QDate(2025, 1, 31), QTime(18, 5, 9), Qt::UTC);
        const QMetaObject &meta = StudyCard::staticMetaObject;
        const auto read = [&](const char *name) { return meta.property(meta.indexOfProperty(name)).readOnGadget(&filed); };
        QCOMPARE(read("id").toString(), filed.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(read("topic").toString(), QStringLiteral("Calculus"));
        QCOMPARE(read("hasTopic").toBool(), true);
        QCOMPARE(read("acceptedAnswers").toStringList(), (QStringList{"derivative", "slope"}));
        QCOMPARE(read("lastAskedAt").toDateTime(), QDateTime());
        QCOMPARE(read("lastCorrectAt").toDateTime(), *filed.lastCorrectAt);
        filed.topic.reset();
        QCOMPARE(read("topic").toString(), QString());
        QCOMPARE(read("hasTopic").toBool(), false);
    }
};

QTEST_GUILESS_MAIN(StudyCardTest)
#include "tst_study_card.moc"
