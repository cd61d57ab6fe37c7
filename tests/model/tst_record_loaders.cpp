#include "ai_coach_service.h"
#include "guard_config.h"
#include "json_io.h"
#include "study_card.h"
#include "study_task.h"
#include "user_progress.h"

#include <QRandomGenerator>

#include <functional>
#include <QTest>

using namespace studymoat;

namespace {

QByteArray goodCard()
{
    return R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","topic":"t","prompt":"p","expectedAnswer":"a",)"
           R"("createdAt":"2025-01-31T18:05:09Z","correctCount":1,"wrongCount":2,)"
           R"("lastAskedAt":"2025-01-31T18:05:09Z","lastCorrectAt":"2025-01-31T18:05:09Z"})";
}

QByteArray goodTask()
{
    return R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"t","createdAt":"2025-01-31T18:05:09Z",)"
           R"("completedAt":"2025-01-31T18:05:09Z","completedSessionID":"1F8FAD5B-D9CB-469F-A165-70867728950E",)"
           R"("sourceCardID":"2F8FAD5B-D9CB-469F-A165-70867728950E"})";
}

// The record with one piece replaced, as a one-element list.
QByteArray with(QByteArray record, const QByteArray &from, const QByteArray &to)
{
    Q_ASSERT(record.contains(from));
    return "[" + record.replace(from, to) + "]";
}

struct Row
{
    QByteArray name;
    bool cards; // false: the plan
    QByteArray bytes;
};

// Damaged and hand-edited files: each must load as nothing.
QList<Row> damagedRows()
{
    QList<Row> rows;
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    for (const bool cards : {true, false}) {
        const QByteArray file = cards ? "cards: " : "tasks: ";
        const auto add = [&](const char *name, const QByteArray &bytes) { rows.append({file + name, cards, bytes}); };
        const QByteArray good = cards ? goodCard() : goodTask();
        const QByteArray list = "[" + good + "]";
        const QByteArray createdAt = "\"createdAt\":\"2025-01-31T18:05:09Z\"";
        add("empty file", QByteArray());
        add("blanks", " \n");
        add("truncated", list.chopped(3));
        add("cut after a comma", "[" + good + ",");
        add("trailing comma", "[" + good + ",]");
        add("trailing garbage", list + "x");
        add("invalid UTF-8", with(good, "\"t\"", "\"\xFF\xFE\""));
        add("overlong UTF-8", with(good, "\"t\"", "\"\xC0\xAF\""));
        add("UTF-8 surrogate", with(good, "\"t\"", "\"\xED\xA0\x80\""));
        add("object at the top", good);
        add("null at the top", "null");
        add("string element", "[\"card\"]");
        add("null element", "[" + good + ",null]");
        add("empty object", "[{}]");
        add("invalid UUID", with(good, "0F8FAD5B-D9CB", "0F8FAD5B-D9CX"));
        add("UUID in braces",
            with(good, "\"0F8FAD5B-D9CB-469F-A165-70867728950E\"", "\"{0F8FAD5B-D9CB-469F-A165-70867728950E}\""));
        add("UUID without hyphens",
            with(good, "\"0F8FAD5B-D9CB-469F-A165-70867728950E\"", "\"0F8FAD5BD9CB469FA16570867728950E\""));
        add("number for the id", with(good, "\"0F8FAD5B-D9CB-469F-A165-70867728950E\"", "7"));
        add("fractional seconds", with(good, createdAt, "\"createdAt\":\"2025-01-31T18:05:09.250Z\""));
        add("date without its time", with(good, createdAt, "\"createdAt\":\"2025-01-31\""));
        add("date as a number", with(good, createdAt, "\"createdAt\":1738346709"));
        add("null for a required date", with(good, createdAt, "\"createdAt\":null"));
        add("required date missing", with(good, createdAt + ",", ""));
        add("deep nesting", deep);
        add("deep nesting inside", with(good, "\"t\"", deep));
        if (cards) {
            add("number for the prompt", with(good, "\"prompt\":\"p\"", "\"prompt\":5"));
            add("array for the topic", with(good, "\"topic\":\"t\"", "\"topic\":[\"t\"]"));
            add("expected answer missing", with(good, "\"expectedAnswer\":\"a\",", ""));
            add("huge integer", with(good, "\"correctCount\":1", "\"correctCount\":99999999999999999999999"));
            add("just past 64 bits", with(good, "\"correctCount\":1", "\"correctCount\":9223372036854775808"));
            add("fraction for a counter", with(good, "\"wrongCount\":2", "\"wrongCount\":2.5"));
            add("string for a counter", with(good, "\"wrongCount\":2", "\"wrongCount\":\"2\""));
            add("null counter", with(good, "\"wrongCount\":2", "\"wrongCount\":null"));
            add("leading zero", with(good, "\"wrongCount\":2", "\"wrongCount\":02"));
            add("bad optional date", with(good, "\"lastAskedAt\":\"2025-01-31T18:05:09Z\"", "\"lastAskedAt\":\"yesterday\""));
            add("false for an optional date",
                with(good, "\"lastCorrectAt\":\"2025-01-31T18:05:09Z\"", "\"lastCorrectAt\":false"));
        } else {
            add("number for the title", with(good, "\"title\":\"t\"", "\"title\":5"));
            add("title missing", with(good, "\"title\":\"t\",", ""));
            add("bad session id", with(good, "1F8FAD5B-D9CB-469F-A165-70867728950E", "1F8FAD5B-D9CB-469F-A165"));
            add("number for the card link", with(good, "\"2F8FAD5B-D9CB-469F-A165-70867728950E\"", "12"));
            add("completion with offset and fraction",
                with(good, "\"completedAt\":\"2025-01-31T18:05:09Z\"", "\"completedAt\":\"2025-01-31T18:05:09.1+03:00\""));
        }
    }
    return rows;
}

// Banks in other spellings than the writer's; the direct card reader gives up on some of them.
QList<Row> unusualCardRows()
{
    const QByteArray good = goodCard();
    const auto add = [](QList<Row> &rows, const char *name, const QByteArray &bytes) { rows.append({name, true, bytes}); };
    QList<Row> rows;
    add(rows, "empty list with spaces", " [ \r\n\t] \n");
    add(rows, "spaces everywhere",
        "[ { \"prompt\" : \"p\" , \"id\" :\t\"0f8fad5b-d9cb-469f-a165-70867728950e\"\n, \"expectedAnswer\": \"a\", "
        "\"createdAt\": \"2025-01-31T21:05:09+03:00\", \"wrongCount\": 0, \"correctCount\": -0 } ]\n");
    add(rows, "escapes", with(good, "\"t\"", R"("\"\\\/\b\f\n\r\t\u00e9\u0000\u20AC")"));
    add(rows, "escaped surrogate pair", with(good, "\"t\"", R"("\ud83d\ude00")"));
    add(rows, "lone escaped surrogate", with(good, "\"t\"", R"("\ud800")"));
    add(rows, "raw multi-byte text", with(good, "\"t\"", "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""));
    add(rows, "escaped letters in a key", with(good, "\"prompt\"", R"("pr\u006fmpt")"));
    add(rows, "escaped date", with(good, "\"createdAt\":\"2025", R"("createdAt":"\u0032025)"));
    add(rows, "unknown keys", with(good, "\"topic\"", R"("tags":[1,{"a":null}],"x":true,"topic")"));
    add(rows, "unknown keys in an answer",
        with(good, "\"topic\"", R"("reviews":[{"grade":"hard","at":"2025-01-31T18:05:09Z","correct":true,"w":[0.5,-1E+2]}],"topic")"));
    add(rows, "unknown key with escapes and spaces", with(good, "\"topic\"", R"("x" : { "a\u00e9" : [ "\n" , 1e-5 ] } ,"topic")"));
    add(rows, "unknown key repeated", with(good, "\"topic\"", R"("x":1,"x":[2],"topic")"));
    add(rows, "unknown key with a long number", with(good, "\"topic\"", R"("n":1234567890123456789,"topic")"));
    add(rows, "unknown key with escapes in its name", with(good, "\"topic\"", R"("n\u00e4me":1,"topic")"));
    add(rows, "unknown key deeply nested", with(good, "\"topic\"", "\"x\":" + QByteArray(40, '[') + QByteArray(40, ']') + ",\"topic\""));
    add(rows, "raw U+FEFF starting a text", with(good, "\"t\"", "\"\xEF\xBB\xBFt\""));
    add(rows, "raw U+FEFF twice", with(good, "\"t\"", "\"\xEF\xBB\xBF\xEF\xBB\xBFt\""));
    add(rows, "raw U+FEFF after an escape", with(good, "\"t\"", "\"\\n\xEF\xBB\xBFt\""));
    add(rows, "raw U+FEFF starting a key", with(good, "\"topic\"", "\"\xEF\xBB\xBFtopic\":1,\"topic\""));
    add(rows, "repeated key, good last", with(good, "\"prompt\":\"p\"", R"("prompt":5,"prompt":"p")"));
    add(rows, "repeated key, good first", with(good, "\"prompt\":\"p\"", R"("prompt":"p","prompt":5)"));
    add(rows, "null optionals",
        with(good, "\"lastAskedAt\":\"2025-01-31T18:05:09Z\"", "\"lastAskedAt\":null,\"topic\":null"));
    add(rows, "whole double counter", with(good, "\"correctCount\":1", "\"correctCount\":1.0"));
    add(rows, "exponent counter", with(good, "\"correctCount\":1", "\"correctCount\":1e2"));
    add(rows, "lowest counter", with(good, "\"correctCount\":1", "\"correctCount\":-9223372036854775808"));
    add(rows, "highest counter", with(good, "\"correctCount\":1", "\"correctCount\":9223372036854775807"));
    add(rows, "byte order mark", "\xEF\xBB\xBF[" + good + "]");
    add(rows, "raw tab in a string", with(good, "\"t\"", "\"a\tb\""));
    // Qt's parser takes these, though JSON does not.
    add(rows, "raw control character", with(good, "\"t\"", "\"a\x01\""));
    add(rows, "unknown escape", with(good, "\"t\"", "\"\\q\""));
    // Read as a double, which rounds it to the lowest 64-bit value.
    add(rows, "just below 64 bits", with(good, "\"correctCount\":1", "\"correctCount\":-9223372036854775809"));
    add(rows, "NUL byte after the list", "[" + good + "]" + QByteArray(1, '\0'));
    add(rows, "two lists", "[][]");
    return rows;
}

// Each record in the form the program reads, with a place for a string's inner text (S) and for a
// number (N); a number in a key nobody reads must be valid JSON as well.
struct Record
{
    const char *name;
    QByteArray text;
    std::function<bool(const QByteArray &)> decodes;
};

QList<Record> records()
{
    const QByteArray card = goodCard().replace("\"topic\":\"t\"", "\"topic\":\"S\"").replace("\"correctCount\":1", "\"correctCount\":N");
    return {
        {"cards", "[" + card + "]", [](const QByteArray &b) { return decodeStudyCards(b).has_value(); }},
        {"tasks", "[" + goodTask().replace("\"title\":\"t\"", "\"title\":\"S\"").replace("{", "{\"order\":N,") + "]",
         [](const QByteArray &b) { return decodeStudyTasks(b).has_value(); }},
        {"settings", R"({"studyMinutes":N,"allowedStudyApps":["S"]})",
         [](const QByteArray &b) { return GuardConfig::decode(b).has_value(); }},
        {"progress",
         R"({"totalXP":N,"totalFocusSeconds":0,"totalCompletedSessions":0,"totalCardProofs":0,"currentStreak":0,)"
         R"("longestStreak":0,"earnedTitles":["S"]})",
         [](const QByteArray &b) { return UserProgress::decode(b).has_value(); }},
        {"coach reply", R"({"message":"S","tasks":[],"cards":[],"tokens":N})",
         [](const QByteArray &b) { return AIStudySuggestion::decode(b).has_value(); }},
    };
}

QByteArray filled(const Record &record, const QByteArray &string, const QByteArray &number)
{
    return QByteArray(record.text).replace("\"S\"", "\"" + string + "\"").replace("N", number);
}

} // namespace

// Whatever a damaged or hand-edited file holds, the card bank and the plan load as nothing (the
// caller then starts empty) and nothing crashes; and the fast card reader agrees with the document
// decoder on every input.
class RecordLoadersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The damaged rows start from these; they must load, or the rows would prove nothing.
        QVERIFY(decodeStudyCards("[" + goodCard() + "]"));
        QVERIFY(decodeStudyTasks("[" + goodTask() + "]"));
        for (const Record &record : records())
            QVERIFY2(record.decodes(filled(record, "x", "1")), record.name);
    }

    // Text that is not JSON as RFC 8259 defines it makes every record unreadable, wherever it stands;
    // Qt's parser alone would load an altered text ("C:\Games" as "C:Games").
    void strictJson_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("record");
        QTest::addColumn<bool>("decodes");
        const QList<std::pair<const char *, QByteArray>> strings = {
            {"unknown escape \\G", R"(C:\Games)"},
            {"unknown escape \\x", R"(\x41)"},
            {"escape at the end", "a\\"},
            {"short \\u escape", R"(\u12)"},
            {"raw control character", "a\x01z"},
            {"raw line break", "a\nb"},
            {"raw carriage return", "a\rb"},
            {"raw tab", "a\tb"},
            {"raw NUL", QByteArray("a\0b", 3)},
            {"lone high surrogate", R"(\ud800)"},
            {"lone low surrogate", R"(\udc00)"},
            {"high surrogate before a letter", R"(\ud800\u0041)"},
            {"reversed surrogate pair", R"(\ude00\ud83d)"},
        };
        const QList<std::pair<const char *, QByteArray>> numbers = {
            {"no digit before the point", ".2"},
            {"no digit after the point", "2."},
            {"negative without a digit after the point", "-2."},
            {"plus sign", "+2"},
            {"leading zero", "02"},
            {"hexadecimal", "0x10"},
            {"exponent without digits", "2e"},
            {"NaN", "NaN"},
            {"infinity", "Infinity"},
            {"beyond the double range", "1e400"},
        };
        const QList<Record> all = records();
        for (int r = 0; r < all.size(); ++r) {
            const Record &record = all.at(r);
            QTest::addRow("%s: valid", record.name) << filled(record, R"(C:\\Games \u00e9\ud83d\ude00)", "2") << r << true;
            QTest::addRow("%s: negative zero and exponent", record.name) << filled(record, "x", "-0") << r << true;
            for (const auto &[name, text] : strings)
                QTest::addRow("%s: %s", record.name, name) << filled(record, text, "2") << r << false;
            for (const auto &[name, text] : numbers)
                QTest::addRow("%s: %s", record.name, name) << filled(record, "x", text) << r << false;
            QTest::addRow("%s: single quotes", record.name) << QByteArray(filled(record, "x", "2")).replace('"', '\'') << r << false;
            QTest::addRow("%s: comment", record.name) << "/* mine */" + filled(record, "x", "2") << r << false;
            QTest::addRow("%s: byte-order mark", record.name) << "\xEF\xBB\xBF" + filled(record, "x", "2") << r << true;
        }
    }

    void strictJson()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, record);
        QFETCH(bool, decodes);
        QCOMPARE(records().at(record).decodes(bytes), decodes);
        QCOMPARE(strictJsonText(bytes).has_value(), decodes);
    }

    // What a strict file holds is read exactly: an escaped backslash stays one.
    void escapesAreReadExactly()
    {
        const QByteArray text = R"({"allowedStudyApps":["C:\\Games\\G\/x\u00e9\ud83d\ude00"]})";
        const std::optional<GuardConfig> config = GuardConfig::decode(text);
        QVERIFY(config);
        QCOMPARE(config->allowedStudyApps, QStringList{QStringLiteral(u"C:\\Games\\G/x\u00e9\U0001F600")});
        const std::optional<QList<StudyCard>> cards = decodeStudyCards(filled(records().first(), R"(C:\\Games)", "1"));
        QVERIFY(cards);
        QCOMPARE(cards->first().topic, std::optional<QString>(QStringLiteral("C:\\Games")));
    }

    void badInput_data()
    {
        QTest::addColumn<bool>("cards");
        QTest::addColumn<QByteArray>("bytes");
        for (const Row &row : damagedRows())
            QTest::newRow(row.name.constData()) << row.cards << row.bytes;
    }

    void badInput()
    {
        QFETCH(bool, cards);
        QFETCH(QByteArray, bytes);
        if (cards) {
            QVERIFY(!decodeStudyCards(bytes));
            QVERIFY(!decodeStudyCardsThroughDocument(bytes));
        } else {
            QVERIFY(!decodeStudyTasks(bytes));
        }
    }

    void readersAgree_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QList<StudyCard> cards;
        for (int i = 0; i < 3; ++i) {
            StudyCard card;
            card.id = QUuid::createUuid();
            if (i != 1)
                card.topic = QStringLiteral(u"Тема \"%1\"\n\u2028\U0001F600").arg(i);
            card.prompt = QStringLiteral(u"Q\t\\%1\u0001").arg(i);
            card.expectedAnswer = QStringLiteral("a|b");
            card.createdAt = QDateTime::currentDateTimeUtc();
            card.correctCount = i * 1000000007;
            card.wrongCount = -i;
            if (i == 2) {
                card.lastAskedAt = card.lastCorrectAt = card.createdAt;
                card.addReview({card.createdAt, true, QUuid::createUuid()});
                card.addReview({card.createdAt, false, std::nullopt});
            }
            cards.append(card);
        }
        QTest::newRow("written by the program") << encodeStudyCards(cards);
        for (const Row &row : damagedRows()) {
            if (row.cards)
                QTest::newRow(row.name.constData()) << row.bytes;
        }
        for (const Row &row : unusualCardRows())
            QTest::newRow(row.name.constData()) << row.bytes;
    }

    void readersAgree()
    {
        QFETCH(QByteArray, bytes);
        const std::optional<QList<StudyCard>> document = decodeStudyCardsThroughDocument(bytes);
        QCOMPARE(decodeStudyCards(bytes), document);
        // On its own the direct reader leaves the UTF-8 to the strict check.
        if (const std::optional<QList<StudyCard>> direct = decodeStudyCardsDirectly(bytes); direct && bytes.isValidUtf8())
            QCOMPARE(direct, document);
    }

    // Keys a newer version wrote stay through a save, each value exactly as it was written and in
    // its place among the others, whichever card reader reads the file.
    void unknownKeysSurviveASave_data()
    {
        QTest::addColumn<bool>("cards"); // false: the settings
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArrayList>("kept"); // as they must be written again, in this order
        QTest::addColumn<bool>("direct");         // whether the direct card reader reads the file
        const QByteArray good = goodCard();
        const QByteArray answer = R"("reviews":[{"at":"2025-01-31T18:05:09Z","grade":"hard","correct":true,"w":[0.50,1E+2,-0]}])";
        QTest::newRow("cards: scalars and containers")
            << true << with(good, "\"prompt\"", R"("score":1.50,"meta":{"z":1,"a":{"deep":[true,null,"\u00e9\/"]}},"prompt")")
            << QByteArrayList{R"("score":1.50)", R"("meta":{"z":1,"a":{"deep":[true,null,"\u00e9\/"]}})"} << true;
        QTest::newRow("cards: in an answer")
            << true << with(good, "\"prompt\"", answer + ",\"prompt\"")
            << QByteArrayList{R"("grade":"hard")", R"("w":[0.50,1E+2,-0])"} << true;
        QTest::newRow("cards: spaced and repeated")
            << true << with(good, "\"prompt\"", "\"x\" :\t[ 1 ,\n2 ] , \"x\":\"again\",\"prompt\"")
            << QByteArrayList{"\"x\":[ 1 ,\n2 ]", R"("x":"again")"} << true;
        QTest::newRow("cards: through the document")
            << true << with(good, "\"p\"", R"("\ud83d\ude00")").replace("\"prompt\"", answer + R"(,"future":{"b":[1.0],"a":"x"},"prompt")")
            << QByteArrayList{R"("grade":"hard")", R"("w":[0.50,1E+2,-0])", R"("future":{"b":[1.0],"a":"x"})"} << false;
        QTest::newRow("cards: a name with escapes")
            << true << with(good, "\"prompt\"", R"("n\u00e4me":[1],"prompt")") << QByteArrayList{"\"n\xC3\xA4me\":[1]"} << false;
        QTest::newRow("settings")
            << false << QByteArray(R"({"zeta":null,"studyMinutes":30,"future":{"b":[1.0,2e1],"a":"\u0041"},"flag" : true})")
            << QByteArrayList{R"("zeta":null)", R"("future":{"b":[1.0,2e1],"a":"\u0041"})", R"("flag":true)"} << false;
        QTest::newRow("settings: repeated")
            << false << QByteArray(R"({"x":1,"x":2})") << QByteArrayList{R"("x":1)", R"("x":2)"} << false;
    }

    void unknownKeysSurviveASave()
    {
        QFETCH(bool, cards);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArrayList, kept);
        QFETCH(bool, direct);
        QByteArray written;
        if (cards) {
            QCOMPARE(decodeStudyCardsDirectly(bytes).has_value(), direct);
            const std::optional<QList<StudyCard>> read = decodeStudyCards(bytes);
            QVERIFY(read);
            QCOMPARE(decodeStudyCardsThroughDocument(bytes), read);
            written = encodeStudyCards(*read);
            QCOMPARE(decodeStudyCards(written), read);
            QCOMPARE(decodeStudyCardsThroughDocument(written), read);
        } else {
            const std::optional<GuardConfig> read = GuardConfig::decode(bytes);
            QVERIFY(read);
            QCOMPARE(read->studyMinutes, bytes.contains("studyMinutes") ? 30 : 25);
            written = read->encode();
            QCOMPARE(GuardConfig::decode(written), read);
            // The record's own keys come first, as ever.
            QVERIFY2(written.indexOf("\"cardOrder\"") < written.indexOf(kept.first()), written.constData());
        }
        QVERIFY(strictJsonText(written));
        qsizetype from = 0;
        for (const QByteArray &member : kept) {
            const qsizetype at = written.indexOf(member, from);
            QVERIFY2(at >= 0, qPrintable(QString::fromUtf8(member + " is not in " + written)));
            from = at + member.size();
        }
    }

    // A text that starts with U+FEFF keeps it: the character is not a byte-order mark there, raw or
    // escaped, and it is written escaped, as earlier versions read it.
    void leadingU_FEFFInATextIsKept_data()
    {
        QTest::addColumn<QByteArray>("spelling");
        QTest::addColumn<QString>("text");
        QTest::newRow("raw") << QByteArray("\xEF\xBB\xBFx") << QStringLiteral(u"\uFEFFx");
        QTest::newRow("escaped") << QByteArray("\\ufeffx") << QStringLiteral(u"\uFEFFx");
        QTest::newRow("raw, alone") << QByteArray("\xEF\xBB\xBF") << QStringLiteral(u"\uFEFF");
        QTest::newRow("raw, after an escape") << QByteArray("\\t\xEF\xBB\xBFx") << QStringLiteral(u"\t\uFEFFx");
        QTest::newRow("raw, in the middle") << QByteArray("x\xEF\xBB\xBFy") << QStringLiteral(u"x\uFEFFy");
    }

    void leadingU_FEFFInATextIsKept()
    {
        QFETCH(QByteArray, spelling);
        QFETCH(QString, text);
        const QByteArray bank = with(goodCard(), "\"t\"", '"' + spelling + '"');
        const std::optional<QList<StudyCard>> cards = decodeStudyCards(bank);
        QVERIFY(cards);
        QCOMPARE(cards->first().topic, std::optional<QString>(text));
        QCOMPARE(decodeStudyCardsThroughDocument(bank), cards);
        const QByteArray writtenBank = encodeStudyCards(*cards);
        QVERIFY(!writtenBank.contains("\xEF\xBB\xBF"));
        QCOMPARE(decodeStudyCards(writtenBank), cards);
        QCOMPARE(decodeStudyCardsDirectly(writtenBank), cards);

        const std::optional<GuardConfig> config = GuardConfig::decode("{\"allowedStudyApps\":[\"" + spelling + "\"]}");
        QVERIFY(config);
        QCOMPARE(config->allowedStudyApps, QStringList{text});
        const QByteArray writtenConfig = config->encode();
        QVERIFY(writtenConfig.contains("\\ufeff"));
        QCOMPARE(GuardConfig::decode(writtenConfig), config);
    }

    // Random damage to a bank written by the program: byte changes, losses and insertions.
    void readersAgreeOnDamagedFiles()
    {
        QList<StudyCard> cards;
        for (int i = 0; i < 4; ++i) {
            StudyCard card;
            card.id = QUuid::createUuid();
            card.topic = i % 2 ? std::optional<QString>(QStringLiteral(u"Алгебра\t\"x\"")) : std::nullopt;
            card.prompt = QStringLiteral(u"Что такое %1?").arg(i);
            card.expectedAnswer = QStringLiteral("1,5|1.5");
            card.createdAt = QDateTime(QDate(2025, 1, 31), QTime(18, 5, 9), Qt::UTC);
            card.correctCount = i;
            card.lastAskedAt = card.createdAt;
            cards.append(card);
        }
        const QByteArray original = encodeStudyCards(cards);
        static const char alphabet[] = "[]{},:\"\\ 0123456789.-eE+nulltrfa\xC3\xA9\xFF";
        QRandomGenerator random(20250131);
        int agreedValid = 0;
        for (int round = 0; round < 4000; ++round) {
            QByteArray bytes = original;
            const int changes = 1 + int(random.bounded(3));
            for (int c = 0; c < changes; ++c) {
                const qsizetype at = random.bounded(bytes.size());
                const char replacement = alphabet[random.bounded(int(sizeof(alphabet) - 1))];
                switch (random.bounded(3)) {
                case 0: bytes[at] = replacement; break;
                case 1: bytes.remove(at, 1 + random.bounded(3)); break;
                default: bytes.insert(at, replacement); break;
                }
            }
            const std::optional<QList<StudyCard>> fast = decodeStudyCards(bytes);
            const std::optional<QList<StudyCard>> document = decodeStudyCardsThroughDocument(bytes);
            if (fast != document)
                QFAIL(qPrintable(QStringLiteral("the readers disagree on: ") + QString::fromUtf8(bytes)));
            agreedValid += fast.has_value();
        }
        // Some damage leaves a readable bank (a changed digit or letter), so both paths were compared.
        QVERIFY(agreedValid > 100);
    }

    // A bank large enough for the strict check to run beside the reader on another thread: its cards
    // count only when the whole text passes, also where the reader alone would take it.
    void aLargeBankCountsOnlyWhenItsWholeTextPasses()
    {
        QList<StudyCard> cards;
        for (int i = 0; i < 3000; ++i) {
            StudyCard card;
            card.id = QUuid::createUuid();
            card.prompt = QStringLiteral(u"Вопрос %1: what does this chapter say about the idea, in one sentence?").arg(i);
            card.expectedAnswer = QStringLiteral("answer %1").arg(i);
            card.createdAt = QDateTime(QDate(2025, 1, 31), QTime(18, 5, 9), Qt::UTC).addSecs(i);
            cards.append(card);
        }
        const QByteArray bytes = encodeStudyCards(cards);
        QVERIFY(bytes.size() > 256 * 1024);
        QCOMPARE(decodeStudyCards(bytes), std::optional<QList<StudyCard>>(cards));

        // A byte that is not UTF-8, in the last prompt.
        QByteArray damaged = bytes;
        const qsizetype at = damaged.lastIndexOf("chapter");
        QVERIFY(at > 0);
        damaged[at] = '\xFF';
        QVERIFY(decodeStudyCardsDirectly(damaged).has_value());
        QCOMPARE(decodeStudyCards(damaged), std::nullopt);
        QCOMPARE(decodeStudyCards("\xEF\xBB\xBF" + bytes)->size(), cards.size());
    }
};

QTEST_GUILESS_MAIN(RecordLoadersTest)
#include "tst_record_loaders.moc"
