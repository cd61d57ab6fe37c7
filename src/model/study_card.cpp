#include "study_card.h"

#include "json_io.h"
#include "stored_values.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QStringTokenizer>

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <numeric>
#include <string_view>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace studymoat {

namespace {

bool isOperator(QChar c)
{
    switch (c.unicode()) {
    case u'+': case u'-': case u'*': case u'/': case u'=': case u'^': case u'(': case u')':
        return true;
    default:
        return false;
    }
}

bool isTrailingPunctuation(QChar c)
{
    switch (c.unicode()) {
    case u'.': case u';': case u':': case u'!': case u'?':
        return true;
    default:
        return false;
    }
}

// The code point at `i`, and past it.
char32_t takeCodePoint(QStringView text, qsizetype &i)
{
    const char16_t unit = text.at(i++).unicode();
    if (QChar::isHighSurrogate(unit) && i < text.size() && text.at(i).isLowSurrogate())
        return QChar::surrogateToUcs4(unit, text.at(i++).unicode());
    return unit;
}

constexpr quint64 letterMarkKey(char32_t letter, char32_t mark) { return quint64(letter) << 32 | mark; }

// The pairs of a letter and a non-spacing mark that precomposed letters are made of: "é" gives
// (e, ◌́), "ǖ" gives (u, ◌̈) and (u, ◌̄). Answers are lower-cased first, so "İ" gives (i, ◌̇) beside
// (I, ◌̇).
const QSet<quint64> &precomposedLetterMarks()
{
    static const QSet<quint64> pairs = [] {
        QSet<quint64> found;
        for (char32_t c = 0; c <= QChar::LastValidCodePoint; ++c) {
            if (c >= 0xAC00 && c <= 0xD7A3) // Hangul syllables, made of letters alone
                continue;
            if (QChar::decompositionTag(c) != QChar::Canonical || !QChar::isLetter(c))
                continue;
            const QString parts = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_D);
            qsizetype i = 0;
            const char32_t letter = takeCodePoint(parts, i);
            while (i < parts.size()) {
                const char32_t mark = takeCodePoint(parts, i);
                if (QChar::category(mark) != QChar::Mark_NonSpacing)
                    continue;
                found.insert(letterMarkKey(letter, mark));
                found.insert(letterMarkKey(QChar::toLower(letter), mark));
            }
        }
        return found;
    }();
    return pairs;
}

// The Arabic harakat and the Hebrew points and accents: written only where they help a reader, so an
// answer without them is the same word.
constexpr bool isVowelPoint(char32_t c)
{
    return (c >= 0x0591 && c <= 0x05C7) || (c >= 0x064B && c <= 0x065F) || c == 0x0670;
}

// Full-width and half-width forms become their ordinary characters. Then the canonical
// decomposition, without the accents of precomposed letters: a non-spacing mark goes only where it
// sits on a letter that some precomposed letter makes of the two ("é" typed in either form is "e").
// The Arabic and Hebrew vowel points go too. The marks a script writes its vowels or its clusters with stay ("कुल" is not "कल", "กิน" is not
// "กน", "क्ष" is not "कष"), and so does a mark on a sign that is no letter ("≠" is not "="). Other
// compatibility forms (superscripts, circled digits, ligatures, unit symbols) keep their meaning:
// "2³" is not "23".
QString foldDiacriticsAndWidth(const QString &text)
{
    QString widthFolded;
    widthFolded.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype start = i;
        const char32_t codePoint = takeCodePoint(text, i);
        const QChar::Decomposition tag = QChar::decompositionTag(codePoint);
        if (tag == QChar::Wide || tag == QChar::Narrow)
            widthFolded.append(QChar::decomposition(codePoint));
        else
            widthFolded.append(QStringView(text).sliced(start, i - start));
    }
    const QString decomposed = widthFolded.normalized(QString::NormalizationForm_D);
    const QSet<quint64> &accents = precomposedLetterMarks();
    QString folded;
    folded.reserve(decomposed.size());
    char32_t letter = 0; // the letter the marks that follow sit on, 0 after anything else
    for (qsizetype i = 0; i < decomposed.size();) {
        const qsizetype start = i;
        const char32_t codePoint = takeCodePoint(decomposed, i);
        const QChar::Category category = QChar::category(codePoint);
        if (category == QChar::Mark_NonSpacing) {
            if (letter != 0 && (accents.contains(letterMarkKey(letter, codePoint)) || isVowelPoint(codePoint)))
                continue;
        } else if (category != QChar::Mark_SpacingCombining && category != QChar::Mark_Enclosing) {
            letter = category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other ? codePoint : 0;
        }
        if (i - start == 1)
            folded.append(decomposed.at(start));
        else
            folded.append(QStringView(decomposed).sliced(start, i - start));
    }
    return folded;
}

QString normalizeText(QString text)
{
    // 1. Unicode default lower case (QString, unlike QLocale, is not tailored).
    text = std::move(text).toLower();
    // 2. ё is written е, and the Greek final sigma is the ordinary one (lower-casing "ΟΔΟΣ" gives σ
    // at the end, while a typed word ends in ς).
    text.replace(QChar(0x0451), QChar(0x0435));
    text.replace(QChar(0x03C2), QChar(0x03C3));
    // 3. Plain ASCII has nothing to fold.
    const bool plainAscii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (!plainAscii)
        text = foldDiacriticsAndWidth(text);
    // 4 and 5. Trim and join inner runs of white space with one space (QChar::isSpace).
    text = std::move(text).simplified();
    // 6. No spaces around operators. Only single spaces between other characters are left, so a
    // space goes when either neighbour is an operator; an operator with a mark on it ("≠", which is
    // "=" and a stroke) counts as one.
    qsizetype kept = 0;
    const qsizetype size = text.size();
    QChar *data = text.data();
    bool afterOperator = false;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = data[i];
        if (c == u' ' && (afterOperator || (i + 1 < size && isOperator(data[i + 1]))))
            continue;
        data[kept++] = c;
        if (c.unicode() < 0x0300 || !c.isMark()) // no mark lies below U+0300
            afterOperator = isOperator(c);
    }
    text.truncate(kept);
    // 7. No trailing run of . ; : ! ? (a space before it stays).
    qsizetype end = text.size();
    while (end > 0 && isTrailingPunctuation(text.at(end - 1)))
        --end;
    text.truncate(end);
    return text;
}

locale_t cNumericLocale()
{
    // Made once and kept for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr double numericTolerance = 0.000001;

} // namespace

QString normalizeStudyAnswer(const QString &text) { return normalizeText(text); }

std::optional<double> studyAnswerNumber(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    QByteArray bytes;
    bytes.reserve(trimmed.size());
    for (const QChar c : trimmed) {
        const char16_t u = c.unicode();
        if (u == u' ')
            continue;
        // strtod in the C locale reads ASCII only; any other character would be left over.
        if (u >= 0x80)
            return std::nullopt;
        bytes.append(u == u',' ? '.' : static_cast<char>(u));
    }
    if (bytes.isEmpty() || isCSpace(bytes.front()))
        return std::nullopt;
    const locale_t locale = cNumericLocale();
    if (locale == static_cast<locale_t>(nullptr))
        return std::nullopt;
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, locale);
    // Compared with the length, not a terminator: an embedded NUL must not end the text early.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

QStringList StudyCard::acceptedAnswers() const
{
    QStringList answers;
    for (const QStringView piece : QStringTokenizer(expectedAnswer, u'|')) {
        QString answer = normalizeText(piece.toString());
        if (!answer.isEmpty())
            answers.append(std::move(answer));
    }
    return answers;
}

bool StudyCard::accepts(const QString &answer) const
{
    const QString typed = normalizeText(answer);
    if (typed.isEmpty())
        return false;
    for (const QStringView piece : QStringTokenizer(expectedAnswer, u'|')) {
        if (normalizeText(piece.toString()) == typed)
            return true;
    }
    const std::optional<double> typedNumber = studyAnswerNumber(answer);
    if (!typedNumber)
        return false;
    for (const QStringView piece : QStringTokenizer(expectedAnswer, u'|')) {
        const std::optional<double> expected = studyAnswerNumber(piece);
        if (expected && std::fabs(*expected - *typedNumber) < numericTolerance)
            return true;
    }
    return false;
}

QString StudyCard::idText() const { return storedUuidText(id); }

QString normalizedCardTopic(const StudyCard &card)
{
    return card.topic ? normalizeText(*card.topic) : QString();
}

bool cardBelongsToTopic(const StudyCard &card, const QString &currentTopicText)
{
    const QString current = normalizeText(currentTopicText);
    return current.isEmpty() || normalizedCardTopic(card) == current;
}

namespace {

// The keys of a card and of an answer; any other is kept as it was written.
constexpr std::array<std::string_view, 10> cardKeys = {"id", "topic", "prompt", "expectedAnswer", "createdAt",
                                                        "correctCount", "wrongCount", "lastAskedAt", "lastCorrectAt", "reviews"};
constexpr std::array<std::string_view, 3> reviewKeys = {"at", "correct", "session"};

template <std::size_t size>
bool isOneOf(const std::array<std::string_view, size> &keys, const QString &name)
{
    return std::any_of(keys.cbegin(), keys.cend(), [&name](std::string_view key) {
        return name == QLatin1StringView(key.data(), qsizetype(key.size()));
    });
}

// An answer: its instant and result, and its session when it had one. Other keys only set
// `unknownKeys`; their text is taken from the file (keepUnknownMembers).
std::optional<CardReview> decodeReview(const QJsonValue &value, bool &unknownKeys)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<QDateTime> at = requiredJsonInstant(object.value(QLatin1StringView("at")));
    const QJsonValue correct = object.value(QLatin1StringView("correct"));
    const QJsonValue sessionValue = object.value(QLatin1StringView("session"));
    const std::optional<std::optional<QUuid>> session = optionalJsonUuid(sessionValue);
    if (!at || !correct.isBool() || !session)
        return std::nullopt;
    if (object.size() > (sessionValue.isUndefined() ? 2 : 3))
        unknownKeys = true;
    return CardReview{*at, correct.toBool(), *session};
}

// One pass over the object's members: a bank of many cards loads noticeably faster than with a
// lookup per key. Unknown keys only set `unknownKeys`, as in decodeReview.
std::optional<StudyCard> decodeCard(const QJsonValue &value, bool &unknownKeys)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    enum Required : unsigned {
        hasId = 1, hasPrompt = 2, hasExpectedAnswer = 4, hasCreatedAt = 8, hasCorrectCount = 16, hasWrongCount = 32,
        hasAll = 63,
    };
    unsigned found = 0;
    StudyCard card;
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        const QString key = member.key();
        const QJsonValue field = member.value();
        const auto is = [&key](const char *name) { return key == QLatin1StringView(name); };
        bool ok = true;
        if (is("id")) {
            const std::optional<QUuid> id = requiredJsonUuid(field);
            ok = id.has_value();
            card.id = id.value_or(QUuid());
            found |= hasId;
        } else if (is("topic")) {
            std::optional<std::optional<QString>> topic = optionalJsonString(field);
            ok = topic.has_value();
            card.topic = std::move(topic).value_or(std::nullopt);
        } else if (is("prompt")) {
            std::optional<QString> prompt = requiredJsonString(field);
            ok = prompt.has_value();
            card.prompt = std::move(prompt).value_or(QString());
            found |= hasPrompt;
        } else if (is("expectedAnswer")) {
            std::optional<QString> answer = requiredJsonString(field);
            ok = answer.has_value();
            card.expectedAnswer = std::move(answer).value_or(QString());
            found |= hasExpectedAnswer;
        } else if (is("createdAt")) {
            const std::optional<QDateTime> createdAt = requiredJsonInstant(field);
            ok = createdAt.has_value();
            card.createdAt = createdAt.value_or(QDateTime());
            found |= hasCreatedAt;
        } else if (is("correctCount")) {
            const std::optional<qint64> count = jsonInteger(field);
            ok = count.has_value();
            card.correctCount = count.value_or(0);
            found |= hasCorrectCount;
        } else if (is("wrongCount")) {
            const std::optional<qint64> count = jsonInteger(field);
            ok = count.has_value();
            card.wrongCount = count.value_or(0);
            found |= hasWrongCount;
        } else if (is("lastAskedAt")) {
            const std::optional<std::optional<QDateTime>> instant = optionalJsonInstant(field);
            ok = instant.has_value();
            card.lastAskedAt = instant.value_or(std::nullopt);
        } else if (is("lastCorrectAt")) {
            const std::optional<std::optional<QDateTime>> instant = optionalJsonInstant(field);
            ok = instant.has_value();
            card.lastCorrectAt = instant.value_or(std::nullopt);
        } else if (is("reviews")) {
            std::optional<QList<CardReview>> reviews =
                jsonArrayOf(field, [&unknownKeys](const QJsonValue &review) { return decodeReview(review, unknownKeys); });
            ok = reviews.has_value();
            card.reviews = std::move(reviews).value_or(QList<CardReview>());
        } else {
            unknownKeys = true;
        }
        if (!ok)
            return std::nullopt;
    }
    if (found != hasAll)
        return std::nullopt;
    return card;
}

// The document holds the unknown keys' values only as Qt read them: they are kept as the file
// writes them, from its text. Where a key is repeated the document holds the last one, so the
// answers are those of the last "reviews".
void keepUnknownMembers(QByteArrayView strictText, QList<StudyCard> &cards)
{
    const QList<QByteArrayView> cardTexts = jsonElementTexts(strictText).value_or(QList<QByteArrayView>());
    for (qsizetype i = 0; i < cards.size() && i < cardTexts.size(); ++i) {
        StudyCard &card = cards[i];
        std::optional<QByteArrayView> reviewsText;
        for (const JsonMemberText &member : jsonMemberTexts(cardTexts.at(i)).value_or(QList<JsonMemberText>())) {
            if (member.name == u"reviews")
                reviewsText = member.value;
            else if (!isOneOf(cardKeys, member.name))
                card.unknownMembers.append(member.name, member.value.toByteArray());
        }
        if (!reviewsText)
            continue;
        const QList<QByteArrayView> reviewTexts = jsonElementTexts(*reviewsText).value_or(QList<QByteArrayView>());
        for (qsizetype j = 0; j < card.reviews.size() && j < reviewTexts.size(); ++j) {
            for (const JsonMemberText &member : jsonMemberTexts(reviewTexts.at(j)).value_or(QList<JsonMemberText>())) {
                if (!isOneOf(reviewKeys, member.name))
                    card.reviews[j].unknownMembers.append(member.name, member.value.toByteArray());
            }
        }
    }
}

} // namespace

namespace {

// A direct reader for the form this program writes: an array of card objects with the known keys,
// plain strings and whole numbers, in any order and spacing, and keys it does not know with any
// value. It turns the bytes into cards without the document tree in between, which makes loading a
// large bank several times faster. Its cards count only for text the strict check passes, and it
// gives up on anything else (repeated known keys, other kinds of values, unusual escapes, numbers
// near the limits of what the strict check takes, any fault); the document decoder then has the
// final word, so both always agree on what a file holds.
class CardBankReader : JsonCursor
{
public:
    using JsonCursor::JsonCursor;

    std::optional<QList<StudyCard>> read()
    {
        QList<StudyCard> cards;
        skipSpace();
        if (!take('['))
            return std::nullopt;
        skipSpace();
        if (!take(']')) {
            do {
                skipSpace();
                StudyCard card;
                if (!readCard(card))
                    return std::nullopt;
                cards.append(std::move(card));
                skipSpace();
            } while (take(','));
            if (!take(']'))
                return std::nullopt;
        }
        skipSpace();
        if (m_data != m_end)
            return std::nullopt;
        return cards;
    }

private:
    enum Key : unsigned {
        id = 1, topic = 2, prompt = 4, expectedAnswer = 8, createdAt = 16, correctCount = 32, wrongCount = 64,
        lastAskedAt = 128, lastCorrectAt = 256, reviews = 512,
        required = id | prompt | expectedAnswer | createdAt | correctCount | wrongCount,
    };
    enum ReviewKey : unsigned { reviewAt = 1, reviewCorrect = 2, reviewSession = 4, reviewRequired = reviewAt | reviewCorrect };
    // Past these the document decoder reads the bank.
    static constexpr qsizetype longestUnknownKey = 128;
    static constexpr int maxUnknownDepth = 32;

    bool takeNull()
    {
        if (m_end - m_data < 4 || std::memcmp(m_data, "null", 4) != 0)
            return false;
        m_data += 4;
        return true;
    }

    static unsigned keyOf(std::string_view name)
    {
        // The length tells every key apart; one comparison confirms it.
        const auto is = [name](std::string_view key, unsigned value) { return name == key ? value : 0u; };
        switch (name.size()) {
        case 2: return is("id", id);
        case 5: return is("topic", topic);
        case 6: return is("prompt", prompt);
        case 7: return is("reviews", reviews);
        case 9: return is("createdAt", createdAt);
        case 10: return is("wrongCount", wrongCount);
        case 11: return is("lastAskedAt", lastAskedAt);
        case 12: return is("correctCount", correctCount);
        case 13: return is("lastCorrectAt", lastCorrectAt);
        case 14: return is("expectedAnswer", expectedAnswer);
        default: return 0;
        }
    }

    bool readCard(StudyCard &card)
    {
        if (!take('{'))
            return false;
        unsigned found = 0;
        skipSpace();
        if (take('}'))
            return false; // every card has required keys
        do {
            skipSpace();
            std::string_view name;
            if (!readPlainString(name, longestUnknownKey))
                return false;
            const unsigned key = keyOf(name);
            if (found & key)
                return false;
            found |= key;
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            if (!(key == 0 ? readUnknownMember(name, card.unknownMembers) : readField(key, card)))
                return false;
            skipSpace();
        } while (take(','));
        return take('}') && (found & required) == required;
    }

    bool readField(unsigned key, StudyCard &card)
    {
        switch (key) {
        case id: {
            std::string_view text;
            std::optional<QUuid> value;
            if (!readPlainString(text, 36) || !(value = parseStoredUuid(latin1(text))))
                return false;
            card.id = *value;
            return true;
        }
        case topic:
            if (takeNull())
                return true;
            card.topic.emplace();
            return readString(*card.topic);
        case prompt:
            return readString(card.prompt);
        case expectedAnswer:
            return readString(card.expectedAnswer);
        case createdAt:
            return readInstant(card.createdAt);
        case correctCount:
            return readInteger(card.correctCount);
        case wrongCount:
            return readInteger(card.wrongCount);
        case lastAskedAt:
        case lastCorrectAt: {
            if (takeNull())
                return true;
            QDateTime instant;
            if (!readInstant(instant))
                return false;
            (key == lastAskedAt ? card.lastAskedAt : card.lastCorrectAt) = instant;
            return true;
        }
        case reviews:
            return readReviews(card.reviews);
        }
        return false;
    }

    bool readReviews(QList<CardReview> &reviews)
    {
        if (!take('['))
            return false;
        skipSpace();
        if (take(']'))
            return true;
        do {
            skipSpace();
            CardReview review;
            if (!readReview(review))
                return false;
            reviews.append(std::move(review));
            skipSpace();
        } while (take(','));
        return take(']');
    }

    bool readReview(CardReview &review)
    {
        if (!take('{'))
            return false;
        unsigned found = 0;
        do {
            skipSpace();
            std::string_view name;
            if (!readPlainString(name, longestUnknownKey))
                return false;
            const unsigned key = name == "at" ? unsigned(reviewAt) : name == "correct" ? unsigned(reviewCorrect) : name == "session" ? unsigned(reviewSession) : 0u;
            if (found & key)
                return false;
            found |= key;
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            bool ok = false;
            if (key == 0) {
                ok = readUnknownMember(name, review.unknownMembers);
            } else if (key == reviewAt) {
                ok = readInstant(review.at);
            } else if (key == reviewCorrect) {
                ok = readBool(review.correct);
            } else if (takeNull()) {
                ok = true;
            } else {
                std::string_view text;
                std::optional<QUuid> session;
                ok = readPlainString(text, 36) && (session = parseStoredUuid(latin1(text)));
                review.session = session;
            }
            if (!ok)
                return false;
            skipSpace();
        } while (take(','));
        return take('}') && (found & reviewRequired) == reviewRequired;
    }

    // The value of a key this version does not know, kept as it is written.
    bool readUnknownMember(std::string_view name, UnknownMembers &members)
    {
        const char *start = m_data;
        if (!skipValue(0))
            return false;
        members.append(QString(latin1(name)), QByteArray(start, m_data - start));
        return true;
    }

    // Any JSON value, held to the grammar as strictly as the strict check holds it (the UTF-8 is
    // left to that one). It gives up on numbers that might lie beyond the ranges the check takes and
    // on nesting deeper than a newer version's record could need.
    bool skipValue(int depth)
    {
        if (m_data == m_end)
            return false;
        switch (*m_data) {
        case '"': {
            QString ignored;
            return readString(ignored);
        }
        case '[':
        case '{': {
            const bool object = *m_data++ == '{';
            if (depth >= maxUnknownDepth)
                return false;
            skipSpace();
            if (take(object ? '}' : ']'))
                return true;
            do {
                skipSpace();
                if (object) {
                    QString name;
                    if (!readString(name))
                        return false;
                    skipSpace();
                    if (!take(':'))
                        return false;
                    skipSpace();
                }
                if (!skipValue(depth + 1))
                    return false;
                skipSpace();
            } while (take(','));
            return take(object ? '}' : ']');
        }
        case 't': return skipWord("true");
        case 'f': return skipWord("false");
        case 'n': return skipWord("null");
        default: return skipNumber();
        }
    }

    bool skipWord(std::string_view word)
    {
        if (m_end - m_data < qsizetype(word.size()) || std::memcmp(m_data, word.data(), word.size()) != 0)
            return false;
        m_data += word.size();
        return true;
    }

    // A JSON number with at most 18 digits when it is whole, else at most 40 digits and an exponent
    // of at most two digits: always within the 64-bit integers and the doubles, never rounded to zero.
    bool skipNumber()
    {
        take('-');
        const auto digits = [this] {
            qsizetype count = 0;
            while (m_data != m_end && *m_data >= '0' && *m_data <= '9') {
                ++m_data;
                ++count;
            }
            return count;
        };
        if (m_data == m_end || *m_data < '0' || *m_data > '9')
            return false;
        qsizetype count = 0;
        if (*m_data == '0') {
            ++m_data;
            count = 1;
        } else {
            count = digits();
        }
        bool whole = true;
        if (take('.')) {
            const qsizetype fraction = digits();
            if (fraction == 0)
                return false;
            count += fraction;
            whole = false;
        }
        if (m_data != m_end && (*m_data == 'e' || *m_data == 'E')) {
            ++m_data;
            if (!take('+'))
                take('-');
            const qsizetype exponent = digits();
            if (exponent == 0 || exponent > 2)
                return false;
            whole = false;
        }
        return count <= (whole ? 18 : 40);
    }

    bool readBool(bool &value)
    {
        if (m_end - m_data >= 4 && std::memcmp(m_data, "true", 4) == 0) {
            m_data += 4;
            value = true;
            return true;
        }
        if (m_end - m_data >= 5 && std::memcmp(m_data, "false", 5) == 0) {
            m_data += 5;
            value = false;
            return true;
        }
        return false;
    }

    bool readInstant(QDateTime &instant)
    {
        std::string_view text;
        if (!readPlainString(text, 25))
            return false;
        const std::optional<QDateTime> value = parseStoredInstant(latin1(text));
        if (!value)
            return false;
        instant = *value;
        return true;
    }

    // A string of at most `limit` printable ASCII characters without escapes.
    bool readPlainString(std::string_view &text, qsizetype limit)
    {
        if (!take('"'))
            return false;
        const char *start = m_data;
        while (m_data != m_end && *m_data != '"') {
            const auto c = static_cast<unsigned char>(*m_data);
            if (c < 0x20 || c >= 0x7F || c == '\\' || m_data - start >= limit)
                return false;
            ++m_data;
        }
        if (m_data == m_end)
            return false;
        text = std::string_view(start, size_t(m_data - start));
        ++m_data;
        return true;
    }

    static QLatin1StringView latin1(std::string_view text) { return QLatin1StringView(text.data(), qsizetype(text.size())); }

    // Skips whole 8-byte words that hold no quote, backslash or control character: most of a bank is
    // the text of its prompts and answers.
    void skipPlainText()
    {
        constexpr quint64 ones = 0x0101010101010101;
        constexpr quint64 highBits = 0x8080808080808080;
        const auto hasZeroByte = [](quint64 word) { return (word - ones) & ~word & highBits; };
        while (m_end - m_data >= 8) {
            quint64 word;
            std::memcpy(&word, m_data, 8);
            const quint64 special = hasZeroByte(word ^ (ones * '"')) | hasZeroByte(word ^ (ones * '\\'))
                | ((word - ones * 0x20) & ~word & highBits);
            if (special)
                return;
            m_data += 8;
        }
    }

    // QString::fromUtf8 drops a U+FEFF at the start of what it decodes, as a byte-order mark; here
    // it is a character of the text.
    static void appendUtf8(QString &out, const char *from, const char *to)
    {
        while (to - from >= 3 && std::memcmp(from, "\xEF\xBB\xBF", 3) == 0) {
            out.append(QChar(0xFEFF));
            from += 3;
        }
        out.append(QString::fromUtf8(from, to - from));
    }

    // Any JSON string (the bytes are known to be valid UTF-8) but for escaped surrogates.
    bool readString(QString &out)
    {
        if (!take('"'))
            return false;
        const char *run = m_data;
        out.clear();
        while (m_data != m_end) {
            skipPlainText();
            if (m_data == m_end)
                break;
            const auto c = static_cast<unsigned char>(*m_data);
            if (c == '"' || c == '\\') {
                appendUtf8(out, run, m_data);
                ++m_data;
                if (c == '"')
                    return true;
                if (!readEscape(out))
                    return false;
                run = m_data;
            } else if (c < 0x20) {
                return false;
            } else {
                ++m_data;
            }
        }
        return false;
    }

    bool readEscape(QString &out)
    {
        if (m_data == m_end)
            return false;
        const char c = *m_data++;
        switch (c) {
        case '"': out.append(u'"'); return true;
        case '\\': out.append(u'\\'); return true;
        case '/': out.append(u'/'); return true;
        case 'b': out.append(u'\b'); return true;
        case 'f': out.append(u'\f'); return true;
        case 'n': out.append(u'\n'); return true;
        case 'r': out.append(u'\r'); return true;
        case 't': out.append(u'\t'); return true;
        case 'u': {
            if (m_end - m_data < 4)
                return false;
            char16_t code = 0;
            for (int i = 0; i < 4; ++i) {
                const char h = *m_data++;
                int digit = -1;
                if (h >= '0' && h <= '9')
                    digit = h - '0';
                else if (h >= 'a' && h <= 'f')
                    digit = h - 'a' + 10;
                else if (h >= 'A' && h <= 'F')
                    digit = h - 'A' + 10;
                if (digit < 0)
                    return false;
                code = char16_t(code << 4 | digit);
            }
            if (QChar::isSurrogate(code))
                return false;
            out.append(QChar(code));
            return true;
        }
        default:
            return false;
        }
    }

    // A whole number written without fraction or exponent, within the signed 64-bit range.
    bool readInteger(qint64 &value)
    {
        const bool negative = take('-');
        if (m_data == m_end || *m_data < '0' || *m_data > '9')
            return false;
        const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
        quint64 magnitude = 0;
        if (*m_data == '0') {
            ++m_data;
        } else {
            while (m_data != m_end && *m_data >= '0' && *m_data <= '9') {
                const unsigned digit = unsigned(*m_data - '0');
                if (magnitude > (limit - digit) / 10)
                    return false;
                magnitude = magnitude * 10 + digit;
                ++m_data;
            }
        }
        if (m_data != m_end && (*m_data == '.' || *m_data == 'e' || *m_data == 'E' || (*m_data >= '0' && *m_data <= '9')))
            return false;
        value = negative ? qint64(0 - magnitude) : qint64(magnitude);
        return true;
    }

};

} // namespace

std::optional<QList<StudyCard>> decodeStudyCardsThroughDocument(const QByteArray &json)
{
    const std::optional<QByteArray> text = strictJsonText(json);
    if (!text)
        return std::nullopt;
    const std::optional<QJsonDocument> document = parseStrictJson(*text);
    if (!document || !document->isArray())
        return std::nullopt;
    bool unknownKeys = false;
    std::optional<QList<StudyCard>> cards =
        jsonArrayOf(QJsonValue(document->array()), [&unknownKeys](const QJsonValue &card) { return decodeCard(card, unknownKeys); });
    if (cards && unknownKeys)
        keepUnknownMembers(*text, *cards);
    return cards;
}

std::optional<QList<StudyCard>> decodeStudyCardsDirectly(const QByteArray &json)
{
    return CardBankReader(json).read();
}

std::optional<QList<StudyCard>> decodeStudyCards(const QByteArray &json)
{
    // The strict check and the reader go through the same bytes side by side, so a large bank loads
    // in the time of the slower of the two; the cards count only once the whole text has passed. A
    // small bank is checked in get(), after the reader, where a thread would cost more than it saves,
    // and so is any bank where no thread can be started.
    constexpr qsizetype besideTheReaderFrom = 256 * 1024;
    const std::launch policy = json.size() >= besideTheReaderFrom ? std::launch::async | std::launch::deferred : std::launch::deferred;
    std::future<bool> strict = std::async(policy, [&json] { return strictJsonText(json).has_value(); });
    std::optional<QList<StudyCard>> cards = CardBankReader(withoutByteOrderMark(json)).read();
    if (!strict.get())
        return std::nullopt;
    if (cards)
        return cards;
    return decodeStudyCardsThroughDocument(json);
}

QByteArray encodeStudyCards(const QList<StudyCard> &cards)
{
    JsonWriter writer;
    writer.reserve(cards.size() * 256);
    writer.beginArray();
    for (const StudyCard &card : cards) {
        writer.beginObject().key(QLatin1StringView("id")).value(storedUuidText(card.id));
        if (card.topic)
            writer.key(QLatin1StringView("topic")).value(*card.topic);
        writer.key(QLatin1StringView("prompt")).value(card.prompt)
            .key(QLatin1StringView("expectedAnswer")).value(card.expectedAnswer)
            .key(QLatin1StringView("createdAt")).value(storedInstantText(card.createdAt))
            .key(QLatin1StringView("correctCount")).value(card.correctCount)
            .key(QLatin1StringView("wrongCount")).value(card.wrongCount);
        if (card.lastAskedAt)
            writer.key(QLatin1StringView("lastAskedAt")).value(storedInstantText(*card.lastAskedAt));
        if (card.lastCorrectAt)
            writer.key(QLatin1StringView("lastCorrectAt")).value(storedInstantText(*card.lastCorrectAt));
        if (!card.reviews.isEmpty()) {
            writer.key(QLatin1StringView("reviews")).beginArray();
            for (const CardReview &review : card.reviews) {
                writer.beginObject().key(QLatin1StringView("at")).value(storedInstantText(review.at))
                    .key(QLatin1StringView("correct")).value(review.correct);
                if (review.session)
                    writer.key(QLatin1StringView("session")).value(storedUuidText(*review.session));
                writer.members(review.unknownMembers).endObject();
            }
            writer.endArray();
        }
        writer.members(card.unknownMembers).endObject();
    }
    writer.endArray();
    return writer.take();
}

qsizetype StudyCardBank::indexOf(const QUuid &id, qsizetype from) const
{
    for (qsizetype i = std::max<qsizetype>(from, 0); i < m_cards.size(); ++i) {
        if (m_cards.at(i).id == id)
            return i;
    }
    return -1;
}

const StudyCard *StudyCardBank::find(const QUuid &id) const
{
    const qsizetype index = indexOf(id);
    return index < 0 ? nullptr : &m_cards.at(index);
}

void StudyCardBank::prepend(StudyCard card)
{
    m_topics.prepend(normalizedCardTopic(card));
    m_cards.prepend(std::move(card));
    m_memories.prepend(Memory());
}

void StudyCardBank::removeAt(qsizetype index)
{
    m_cards.removeAt(index);
    m_topics.removeAt(index);
    m_memories.removeAt(index);
}

qsizetype StudyCardBank::removeAll(const QUuid &id)
{
    qsizetype kept = 0;
    const qsizetype size = m_cards.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (m_cards.at(i).id == id)
            continue;
        if (kept != i) {
            m_cards[kept] = std::move(m_cards[i]);
            m_topics[kept] = std::move(m_topics[i]);
            m_memories[kept] = std::move(m_memories[i]);
        }
        ++kept;
    }
    m_cards.resize(kept);
    m_topics.resize(kept);
    m_memories.resize(kept);
    return size - kept;
}

void StudyCardBank::replace(qsizetype index, StudyCard card)
{
    m_topics[index] = normalizedCardTopic(card);
    m_cards[index] = std::move(card);
    m_memories[index] = Memory();
}

void StudyCardBank::replaceAll(QList<StudyCard> cards)
{
    m_cards = std::move(cards);
    m_topics.clear();
    m_topics.reserve(m_cards.size());
    for (const StudyCard &card : std::as_const(m_cards))
        m_topics.append(normalizedCardTopic(card));
    m_memories.clear();
    m_memories.resize(m_cards.size());
}

StudyCardBank::Memory &StudyCardBank::memoryEntry(qsizetype index) const
{
    // The list is the bank's own: reading an entry must not copy it.
    Memory &entry = m_memories.data()[index];
    if (!entry.known) {
        for (const CardReview &review : m_cards.at(index).reviews)
            entry.memory.review(review.at, review.correct);
        if (!entry.memory.isNew()) {
            entry.first = entry.memory.firstReview().toMSecsSinceEpoch();
            entry.last = entry.memory.lastReview().toMSecsSinceEpoch();
            entry.due = entry.memory.due().toMSecsSinceEpoch();
        }
        entry.known = true;
    }
    return entry;
}

double StudyCardBank::recallAt(qsizetype index, qint64 now) const
{
    Memory &entry = memoryEntry(index);
    if (entry.first == 0)
        return 0;
    constexpr qint64 day = 24 * 60 * 60 * 1000;
    const qint64 days = now > entry.last ? (now - entry.last) / day : 0;
    if (days != entry.recallDays) {
        entry.recall = fsrs::retrievability(days, entry.memory.state()->stability);
        entry.recallDays = days;
    }
    return entry.recall;
}

void StudyCard::addReview(CardReview review)
{
    reviews.append(std::move(review));
    if (reviews.size() > maxReviews)
        reviews.remove(0, reviews.size() - maxReviews);
}

QList<StudyCard> StudyCardBank::matching(const QString &normalizedTopic) const
{
    if (normalizedTopic.isEmpty())
        return m_cards;
    QList<StudyCard> result;
    result.reserve(countMatching(normalizedTopic)); // one cheap pass spares the copies of regrowing
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        if (m_topics.at(i) == normalizedTopic)
            result.append(m_cards.at(i));
    }
    return result;
}

QList<qsizetype> StudyCardBank::matchingIndices(const QString &normalizedTopic) const
{
    QList<qsizetype> result;
    if (normalizedTopic.isEmpty()) {
        result.resize(m_cards.size());
        std::iota(result.begin(), result.end(), qsizetype(0));
        return result;
    }
    for (qsizetype i = 0; i < m_topics.size(); ++i) {
        if (m_topics.at(i) == normalizedTopic)
            result.append(i);
    }
    return result;
}

qsizetype StudyCardBank::countMatching(const QString &normalizedTopic) const
{
    if (normalizedTopic.isEmpty())
        return m_cards.size();
    return std::count(m_topics.cbegin(), m_topics.cend(), normalizedTopic);
}

std::optional<StudyCard> StudyCard::create(const QString &topic, const QString &prompt, const QString &answer,
                                           const QDateTime &now)
{
    StudyCard card;
    card.prompt = prompt.trimmed();
    card.expectedAnswer = answer.trimmed();
    if (card.prompt.isEmpty() || card.expectedAnswer.isEmpty())
        return std::nullopt;
    card.id = QUuid::createUuid();
    const QString trimmedTopic = topic.trimmed();
    if (!trimmedTopic.isEmpty())
        card.topic = trimmedTopic;
    card.createdAt = now;
    return card;
}

} // namespace studymoat
