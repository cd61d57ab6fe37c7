#pragma once

#include <QString>
#include <QStringList>

namespace studymoat {

// The domain a block-list or study-list entry stands for: lower case, trimmed, the host of a full
// address, the part before the first "/", without leading "www." prefixes. May be empty.
QString normalizeDomain(const QString &text);

// Whether a host is one of the listed domains or a subdomain of one; entries that normalize to
// nothing never match.
bool hostMatches(const QString &host, const QStringList &domains);

} // namespace studymoat
