#include "commitment_seal.h"

#include "commitment_state.h"
#include "session_token_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>

namespace studymoat {

CommitmentSeal::CommitmentSeal(CommitmentState &commitment, SessionTokenStore &store, QObject *parent)
    : QObject(parent), m_commitment(commitment), m_store(store)
{
}

QString CommitmentSeal::encode(const QByteArray &key, const std::optional<QByteArray> &record)
{
    QJsonObject object{{QStringLiteral("key"), QString::fromLatin1(key.toBase64())}};
    if (record)
        object.insert(QStringLiteral("record"), QString::fromLatin1(record->toBase64()));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<CommitmentSeal::Stored> CommitmentSeal::decode(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const QJsonValue key = document.object().value(QStringLiteral("key"));
    const QJsonValue record = document.object().value(QStringLiteral("record"));
    if (!document.isObject() || !key.isString() || !(record.isUndefined() || record.isString()))
        return std::nullopt;
    Stored stored;
    stored.key = QByteArray::fromBase64(key.toString().toLatin1());
    if (stored.key.size() < keyBytes)
        return std::nullopt;
    if (record.isString())
        stored.record = QByteArray::fromBase64(record.toString().toLatin1());
    return stored;
}

QCoro::Task<> CommitmentSeal::start()
{
    QPointer<CommitmentSeal> self(this);
    const std::optional<QString> text = co_await m_store.read();
    if (!self)
        co_return;
    if (!m_store.storeAnswered()) {
        emit adopted(false);
        co_return;
    }
    if (const std::optional<Stored> stored = text ? decode(*text) : std::nullopt) {
        adopt(*stored);
        co_return;
    }
    // The first run with a store, or an item that is not ours: a new key from now on. It is made
    // when there is something to seal (a store whose keyring does not exist yet would ask the user
    // to make one at the first start otherwise); a commitment made before then is sealed as soon
    // as the store holds its key.
    if (m_commitment.isActive()) {
        co_await makeKey();
        co_return;
    }
    emit adopted(false);
    m_waitForCommitment = connect(&m_commitment, &CommitmentState::activeChanged, this, [this] {
        if (!m_commitment.isActive())
            return;
        disconnect(m_waitForCommitment);
        makeKey();
    });
}

QCoro::Task<> CommitmentSeal::makeKey()
{
    QPointer<CommitmentSeal> self(this);
    Stored fresh;
    fresh.key.resize(keyBytes);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(fresh.key.data()), keyBytes / 4);
    // Nothing is sealed with the key before the store holds it, or a run ended in between would
    // leave a record that no later run could confirm.
    const bool kept = co_await m_store.storeConfirmed(encode(fresh.key, std::nullopt));
    if (!self)
        co_return;
    if (!kept) {
        emit adopted(false);
        co_return;
    }
    adopt(fresh);
}

void CommitmentSeal::adopt(const Stored &stored)
{
    connect(&m_commitment, &CommitmentState::sealChanged, this,
            [this](const QByteArray &key, const std::optional<QByteArray> &record) { m_store.store(encode(key, record)); });
    m_commitment.adoptSeal(stored.key, stored.record);
    emit adopted(true);
}

} // namespace studymoat
