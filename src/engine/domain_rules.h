#pragma once

#include <QString>
#include <QStringList>

namespace studymoat {

// The domain a block-list or study-list entry (or a tab's host) stands for: lower case, trimmed, the
// host of a full address, the part before the first "/", without leading "www." prefixes and the
// trailing dot of a fully qualified name, international names in their punycode form. May be empty.
QString normalizeDomain(const QString &text);

// The entries of a domain list normalized, without those that normalize to nothing.
QStringList normalizedDomains(const QStringList &entries);

// Whether a host is one of the domains or a subdomain of one; `domains` come from normalizedDomains.
bool hostMatches(const QString &host, const QStringList &domains);

// The entries of an application list as they are matched: lower-cased, trimmed, blank ones dropped.
QStringList matchEntries(const QStringList &entries);

} // namespace studymoat
