#include "commitment_record.h"

#include "json_io.h"
#include "stored_values.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

namespace studymoat {

namespace {

QByteArray body(const CommitmentRecord &record)
{
    JsonWriter writer;
    QStringList cards;
    for (const QUuid &card : record.earlyCards)
        cards.append(storedUuidText(card));
    writer.beginObject()
        .key(QLatin1StringView("id")).value(storedUuidText(record.id))
        .key(QLatin1StringView("kind")).value(record.kind == CommitmentRecord::Kind::lock ? QStringLiteral("lock") : QStringLiteral("study"))
        .key(QLatin1StringView("startedAt")).value(storedInstantText(record.startedAt))
        .key(QLatin1StringView("endsAt")).value(storedInstantText(record.endsAt))
        .key(QLatin1StringView("bootId")).value(record.bootId)
        .key(QLatin1StringView("bootEnd")).value(record.bootEnd)
        .key(QLatin1StringView("earlyCardsNeeded")).value(record.earlyCardsNeeded)
        .key(QLatin1StringView("earlyCards")).value(cards)
        .endObject();
    return writer.take();
}

QByteArray macOf(const QByteArray &bytes, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash(bytes, key, QCryptographicHash::Sha256).toBase64();
}

// Comparing every byte whatever the first difference, so the time taken says nothing of the MAC.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

} // namespace

QByteArray CommitmentRecord::encode(const QByteArray &key) const
{
    QByteArray bytes = body(*this);
    if (!key.isEmpty()) {
        bytes.chop(1);
        bytes += ",\"mac\":\"" + macOf(body(*this), key) + "\"}";
    }
    return bytes;
}

DecodedCommitment decodeCommitment(const QByteArray &json, const QByteArray &key)
{
    DecodedCommitment decoded;
    const std::optional<QJsonDocument> document = parseStoredJson(json);
    if (!document || !document->isObject())
        return decoded;
    const QJsonObject object = document->object();
    CommitmentRecord record;
    const std::optional<QUuid> id = requiredJsonUuid(object.value(QLatin1StringView("id")));
    const QString kind = object.value(QLatin1StringView("kind")).toString();
    const std::optional<QDateTime> startedAt = requiredJsonInstant(object.value(QLatin1StringView("startedAt")));
    const std::optional<QDateTime> endsAt = requiredJsonInstant(object.value(QLatin1StringView("endsAt")));
    const std::optional<QString> bootId = requiredJsonString(object.value(QLatin1StringView("bootId")));
    const std::optional<qint64> bootEnd = jsonInteger(object.value(QLatin1StringView("bootEnd")));
    const std::optional<qint64> needed = jsonInteger(object.value(QLatin1StringView("earlyCardsNeeded")));
    const std::optional<QStringList> cards = jsonStringList(object.value(QLatin1StringView("earlyCards")));
    if (!id || (kind != u"study" && kind != u"lock") || !startedAt || !endsAt || !bootId || !bootEnd || !needed || !cards
        || *endsAt < *startedAt || *needed < 0)
        return decoded;
    record.id = *id;
    record.kind = kind == u"lock" ? CommitmentRecord::Kind::lock : CommitmentRecord::Kind::study;
    record.startedAt = *startedAt;
    // A record can promise no more than the longest commitment.
    record.endsAt = std::min(*endsAt, startedAt->addSecs(CommitmentRecord::longestSeconds));
    record.bootId = *bootId;
    record.bootEnd = *bootEnd;
    record.earlyCardsNeeded = *needed;
    for (const QString &card : *cards) {
        const std::optional<QUuid> cardId = parseStoredUuid(QStringView(card));
        if (!cardId)
            return decoded;
        record.earlyCards.append(*cardId);
    }
    const QJsonValue mac = object.value(QLatin1StringView("mac"));
    decoded.sealed = !key.isEmpty() && mac.isString() && record.endsAt == *endsAt
        && sameBytes(mac.toString().toLatin1(), macOf(body(record), key));
    decoded.record = std::move(record);
    return decoded;
}

} // namespace studymoat
