#include "credentials.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QUrl>

#include <limits>
#include <memory>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace studymoat::server::credentials {

QByteArray randomBytes(int byteCount)
{
    QList<quint32> words((byteCount + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), byteCount);
}

QString randomToken(int byteCount)
{
    return QString::fromLatin1(randomBytes(byteCount).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomCode()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1'000'000), 6, 10, QLatin1Char('0'));
}

namespace {

// Looked up once: a lookup by name on every use costs more than the hash of a short text.
const EVP_MD *sha256Algorithm()
{
    static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> algorithm(EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free);
    if (!algorithm)
        qFatal("studymoat-server: OpenSSL has no SHA-256");
    return algorithm.get();
}

// One context per thread, used again for every hash there.
EVP_MD_CTX *threadContext()
{
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return context.get();
}

} // namespace

QByteArray sha256(const QByteArray &bytes)
{
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    EVP_MD_CTX *context = threadContext();
    if (EVP_DigestInit_ex(context, sha256Algorithm(), nullptr) != 1 || EVP_DigestUpdate(context, bytes.constData(), size_t(bytes.size())) != 1
        || EVP_DigestFinal_ex(context, reinterpret_cast<unsigned char *>(digest.data()), nullptr) != 1)
        qFatal("studymoat-server: SHA-256 failed");
    return digest;
}

QByteArray sha256(const QString &text)
{
    return sha256(text.toUtf8());
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    return Hmac(key)(message);
}

struct Hmac::Contexts
{
    EVP_MD_CTX *inner = EVP_MD_CTX_new();
    EVP_MD_CTX *outer = EVP_MD_CTX_new();
    EVP_MD_CTX *work = EVP_MD_CTX_new();
};

Hmac::Hmac(const QByteArray &key)
    : m_contexts(new Contexts)
{
    // RFC 2104: the key, hashed first when longer than a block, padded and mixed into each pad.
    constexpr int block = SHA256_CBLOCK;
    QByteArray padded = key.size() > block ? sha256(key) : key;
    padded.resize(block, '\0');
    QByteArray innerPad(block, Qt::Uninitialized);
    QByteArray outerPad(block, Qt::Uninitialized);
    for (int i = 0; i < block; ++i) {
        innerPad[i] = char(padded[i] ^ 0x36);
        outerPad[i] = char(padded[i] ^ 0x5c);
    }
    if (EVP_DigestInit_ex(m_contexts->inner, sha256Algorithm(), nullptr) != 1
        || EVP_DigestUpdate(m_contexts->inner, innerPad.constData(), block) != 1
        || EVP_DigestInit_ex(m_contexts->outer, sha256Algorithm(), nullptr) != 1
        || EVP_DigestUpdate(m_contexts->outer, outerPad.constData(), block) != 1)
        qFatal("studymoat-server: HMAC-SHA-256 cannot be set up");
}

Hmac::~Hmac()
{
    EVP_MD_CTX_free(m_contexts->inner);
    EVP_MD_CTX_free(m_contexts->outer);
    EVP_MD_CTX_free(m_contexts->work);
    delete m_contexts;
}

QByteArray Hmac::operator()(const QByteArray &message) const
{
    unsigned char innerDigest[SHA256_DIGEST_LENGTH];
    QByteArray mac(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    if (EVP_MD_CTX_copy_ex(m_contexts->work, m_contexts->inner) != 1
        || EVP_DigestUpdate(m_contexts->work, message.constData(), size_t(message.size())) != 1
        || EVP_DigestFinal_ex(m_contexts->work, innerDigest, nullptr) != 1
        || EVP_MD_CTX_copy_ex(m_contexts->work, m_contexts->outer) != 1
        || EVP_DigestUpdate(m_contexts->work, innerDigest, sizeof innerDigest) != 1
        || EVP_DigestFinal_ex(m_contexts->work, reinterpret_cast<unsigned char *>(mac.data()), nullptr) != 1)
        qFatal("studymoat-server: HMAC-SHA-256 failed");
    return mac;
}

QString pkceChallenge(const QString &verifier)
{
    return QString::fromLatin1(
        sha256(verifier.toLatin1()).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool constantTimeEquals(const QByteArray &left, const QByteArray &right)
{
    if (left.size() != right.size())
        return false;
    volatile unsigned char difference = 0;
    for (qsizetype i = 0; i < left.size(); ++i)
        difference = difference | (static_cast<unsigned char>(left[i]) ^ static_cast<unsigned char>(right[i]));
    return difference == 0;
}

bool isBase64UrlText(const QString &text, qsizetype minimum, qsizetype maximum)
{
    if (text.size() < minimum || text.size() > maximum)
        return false;
    for (const QChar character : text) {
        const char16_t c = character.unicode();
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

QString normalizedEmail(const QString &text)
{
    return text.trimmed().toLower();
}

namespace {

// Unicode's Default_Ignorable_Code_Point: invisible, so two spellings that differ only in them
// look like one address.
bool isDefaultIgnorable(char32_t c)
{
    return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x115F && c <= 0x1160) || (c >= 0x17B4 && c <= 0x17B5)
        || (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0
        || (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A)
        || (c >= 0xE0000 && c <= 0xE0FFF);
}

bool isPlausibleLocalPart(QStringView local)
{
    if (local.isEmpty() || local.size() > 64 || local.startsWith(u'.') || local.endsWith(u'.') || local.contains(u".."))
        return false;
    static constexpr QStringView forbidden = u"\"(),:;<>@[\\]";
    for (const QChar character : local) {
        const char16_t c = character.unicode();
        if (c <= 0x20 || c >= 0x7f || forbidden.contains(character))
            return false;
    }
    return true;
}

bool isPlausibleHostName(const QString &ascii)
{
    if (ascii.isEmpty() || ascii.size() > 253)
        return false;
    const QStringList labels = ascii.split(u'.');
    if (labels.size() < 2)
        return false;
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar character : label) {
            const char16_t c = character.unicode();
            if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'))
                return false;
        }
    }
    // A top-level label of digits only is an IP address, not a mail domain.
    bool digitsOnly = true;
    for (const QChar character : labels.last())
        digitsOnly = digitsOnly && character.isDigit();
    return !digitsOnly;
}

QString asciiDomain(const QString &domain)
{
    return QString::fromLatin1(QUrl::toAce(domain)).toLower();
}

} // namespace

QString canonicalMailbox(const QString &text)
{
    QList<uint> kept;
    for (const uint c : text.normalized(QString::NormalizationForm_KC).toUcs4())
        if (!isDefaultIgnorable(c))
            kept.append(c);
    const QString address = QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size()).trimmed().toLower();
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0)
        return address;
    const QString domain = asciiDomain(address.mid(at + 1));
    // A domain IDNA refuses stays as it is, and the plausibility check refuses the address.
    return domain.isEmpty() ? address : address.left(at + 1) + domain;
}

bool isPlausibleEmail(const QString &address)
{
    if (address.size() > 254)
        return false;
    const qsizetype at = address.indexOf(u'@');
    if (at <= 0 || at != address.lastIndexOf(u'@'))
        return false;
    const QString domain = address.mid(at + 1);
    for (const QChar character : domain)
        if (character.isSpace() || character.category() == QChar::Other_Control)
            return false;
    return isPlausibleLocalPart(QStringView(address).left(at)) && isPlausibleHostName(asciiDomain(domain));
}

QString asciiEmail(const QString &address)
{
    const qsizetype at = address.indexOf(u'@');
    return address.left(at + 1) + asciiDomain(address.mid(at + 1));
}

QString mailboxLimitKey(const QString &canonical)
{
    const QString folded = canonical.toCaseFolded();
    const qsizetype at = folded.lastIndexOf(u'@');
    const qsizetype plus = folded.indexOf(u'+');
    // "+tag" only: a local part that starts with "+" keeps it.
    if (at < 0 || plus <= 0 || plus > at)
        return folded;
    return folded.left(plus) + folded.mid(at);
}

QString networkOf(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4 & 0xffffff00U).toString() + QStringLiteral("/24");
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 7; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/56");
}

QString requestIdText(const RequestId &id)
{
    QByteArray bytes(8, Qt::Uninitialized);
    for (int i = 0; i < 8; ++i)
        bytes[i] = char(quint64(id.row) >> (56 - 8 * i));
    return QString::fromLatin1((bytes + id.secret).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<RequestId> parseRequestId(const QString &text)
{
    if (!isBase64UrlText(text, 54, 54))
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding);
    if (bytes.size() != 40)
        return std::nullopt;
    quint64 row = 0;
    for (int i = 0; i < 8; ++i)
        row = (row << 8) | quint8(bytes[i]);
    if (row > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return RequestId{qint64(row), bytes.mid(8)};
}

QByteArray sealed(const QByteArray &key, const QByteArray &nonce, const QByteArray &text)
{
    QByteArray stream;
    for (quint32 block = 0; stream.size() < text.size(); ++block)
        stream += hmacSha256(key, "seal:" + QByteArray::number(block) + ':' + nonce);
    QByteArray result = text;
    for (qsizetype i = 0; i < result.size(); ++i)
        result[i] = char(result[i] ^ stream[i]);
    return result;
}

QString sealedText(const QByteArray &key, const QByteArray &nonce, const QString &text)
{
    return QString::fromLatin1(
        sealed(key, nonce, text.toUtf8()).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> openedText(const QByteArray &key, const QByteArray &nonce, const QString &stored)
{
    const auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return QString::fromUtf8(sealed(key, nonce, *decoded));
}

} // namespace studymoat::server::credentials
