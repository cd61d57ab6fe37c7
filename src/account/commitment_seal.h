#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>

#include <optional>

namespace studymoat {

class CommitmentState;
class SessionTokenStore;

// Keeps the key that seals the commitment record, and the last record sealed with it, in the
// credential store, out of reach of anyone who edits the storage folder. A store that does not answer
// leaves the record unsealed for this run.
class CommitmentSeal : public QObject
{
    Q_OBJECT

public:
    static constexpr QLatin1StringView itemName{"commitmentSeal"};
    static constexpr int keyBytes = 32;

    CommitmentSeal(CommitmentState &commitment, SessionTokenStore &store, QObject *parent = nullptr);

    // Reads the store and hands what it holds to the commitment, which from then on keeps the store
    // up to date; with nothing stored, a key is made at the first commitment. Done once per run.
    QCoro::Task<> start();

    // The stored form of a key and a record, and back.
    static QString encode(const QByteArray &key, const std::optional<QByteArray> &record);
    struct Stored
    {
        QByteArray key;
        std::optional<QByteArray> record;
    };
    static std::optional<Stored> decode(const QString &text);

signals:
    // The commitment has what the store held (for tests and the start's order).
    void adopted(bool sealed);

private:
    QCoro::Task<> makeKey();
    void adopt(const Stored &stored);

    CommitmentState &m_commitment;
    SessionTokenStore &m_store;
    QMetaObject::Connection m_waitForCommitment;
};

} // namespace studymoat
