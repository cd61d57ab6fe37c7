#pragma once

#include <QString>
#include <QUrlQuery>

#include <optional>

namespace studymoat {

// The query of a browser sign-in callback, "studymoat://auth?...": nothing unless the text is a
// valid URL in strict mode whose host is "auth" in this very letter case. QUrl lower-cases host
// names, so the host is also read from the text as written, and both readings must agree: a text
// that one reader takes for host "auth" and the other for some other host is refused.
std::optional<QUrlQuery> authCallbackQuery(const QString &text);

// The first value of a query item, percent-decoded; nothing when the item is absent.
std::optional<QString> firstQueryValue(const QUrlQuery &query, const QString &name);

} // namespace studymoat
