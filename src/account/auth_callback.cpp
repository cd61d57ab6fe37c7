#include "auth_callback.h"

#include <QUrl>

namespace studymoat {

namespace {

// The host of a URL text exactly as written.
std::optional<QString> rawHost(const QString &text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0 || text.mid(colon + 1, 2) != u"//")
        return std::nullopt;
    const qsizetype start = colon + 3;
    qsizetype end = start;
    while (end < text.size() && text[end] != u'/' && text[end] != u'?' && text[end] != u'#')
        ++end;
    QString authority = text.mid(start, end - start);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.mid(at + 1);
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        return close < 0 ? authority : authority.left(close + 1);
    }
    const qsizetype portColon = authority.indexOf(u':');
    return portColon < 0 ? authority : authority.left(portColon);
}

} // namespace

std::optional<QUrlQuery> authCallbackQuery(const QString &text)
{
    const std::optional<QString> host = rawHost(text);
    if (!host || *host != u"auth")
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host(QUrl::FullyDecoded) != u"auth")
        return std::nullopt;
    return QUrlQuery(url);
}

std::optional<QString> firstQueryValue(const QUrlQuery &query, const QString &name)
{
    if (!query.hasQueryItem(name))
        return std::nullopt;
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace studymoat
