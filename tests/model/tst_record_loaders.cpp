#include "study_card.h"
#include "study_task.h"

#include <QRandomGenerator>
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
            if (i == 2)
                card.lastAskedAt = card.lastCorrectAt = card.createdAt;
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
        QCOMPARE(decodeStudyCards(bytes), decodeStudyCardsThroughDocument(bytes));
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
};

QTEST_GUILESS_MAIN(RecordLoadersTest)
#include "tst_record_loaders.moc"
