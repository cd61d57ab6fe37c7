#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <optional>

// The small pieces every credential the server handles is made of: random values, their hashes, and
// the checks of the texts clients send.
namespace studymoat::server::credentials {

// `byteCount` bytes from the system's cryptographic generator, as unpadded base64url text.
QString randomToken(int byteCount = 32);
QByteArray randomBytes(int byteCount);
// A verification code: six decimal digits, leading zeros kept.
QString randomCode();

QByteArray sha256(const QByteArray &bytes);
QByteArray sha256(const QString &text);
// The keyed hash every stored secret is kept as, so a copy of the database alone reveals nothing.
QByteArray hmacSha256(const QByteArray &key, const QByteArray &message);
// The same for one key and many messages: the key's pads are hashed once, not for each message.
class Hmac
{
public:
    explicit Hmac(const QByteArray &key);
    ~Hmac();
    Hmac(const Hmac &) = delete;
    Hmac &operator=(const Hmac &) = delete;
    QByteArray operator()(const QByteArray &message) const;

private:
    struct Contexts;
    Contexts *m_contexts;
};
// The RFC 7636 S256 challenge of a PKCE verifier: base64url(SHA-256(verifier)), unpadded.
QString pkceChallenge(const QString &verifier);
// Compares in time that depends only on the length, so a near miss tells an attacker nothing.
bool constantTimeEquals(const QByteArray &left, const QByteArray &right);

// Only letters, digits, '-' and '_', between `minimum` and `maximum` characters.
bool isBase64UrlText(const QString &text, qsizetype minimum, qsizetype maximum);

// Trimmed and lower-cased, the same normalisation the app applies before sending.
QString normalizedEmail(const QString &text);
// The one spelling of a mailbox: NFKC, without default-ignorable characters (a soft hyphen, a
// zero-width space), lower-cased, the domain in its ASCII (IDNA) form. It is the account's key and
// the address mail goes to, so aliases of one inbox share every limit.
QString canonicalMailbox(const QString &text);
// One '@' between a local part of printable ASCII without quoting or separators and a host name of
// at least two labels (international names in their ASCII form). No white space or control
// character anywhere, so an address is always safe in a mail header.
bool isPlausibleEmail(const QString &address);
// The address with its domain in ASCII (punycode) form, for the mail header.
QString asciiEmail(const QString &address);
// What the limits of a mailbox count by: the canonical address case-folded, a "+tag" of its local
// part left out, since those are spellings of one inbox at most providers.
QString mailboxLimitKey(const QString &canonical);

// The network an address is in as the limits see it: its /24 for IPv4, its /56 for IPv6 (what one
// household or one provider's customer is given), as "198.51.100.0/24" or "2001:db8:1:200::/56".
QString networkOf(const QHostAddress &address);

// The request id handed out with a code: a public part that names the stored row, and a secret
// only the requester holds. As text, 54 base64url characters.
struct RequestId
{
    qint64 row = 0;
    QByteArray secret; // 32 bytes
};
QString requestIdText(const RequestId &id);
std::optional<RequestId> parseRequestId(const QString &text);

// A text sealed for storage: XOR with a keystream that HMAC-SHA-256 derives from `key` and `nonce`
// (a value used for one text only), so the stored form alone tells nothing about it. Opening is
// the same operation.
QByteArray sealed(const QByteArray &key, const QByteArray &nonce, const QByteArray &text);
// The same for a text kept in a text column, as base64url; opened, nothing when it is not one.
QString sealedText(const QByteArray &key, const QByteArray &nonce, const QString &text);
std::optional<QString> openedText(const QByteArray &key, const QByteArray &nonce, const QString &stored);

} // namespace studymoat::server::credentials
