#include "credentials.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringList>
#include <QUrl>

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

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray sha256(const QString &text)
{
    return sha256(text.toUtf8());
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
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

} // namespace studymoat::server::credentials
