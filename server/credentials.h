#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace studymoat::server::credentials
