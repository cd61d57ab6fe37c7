// The browser sign-in callback: the host as written and as Qt parses it must agree.
#include "auth_callback.h"
#include "fuzz_checks.h"

#include <QUrl>

using namespace studymoat;
using namespace studymoat::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QString text = QString::fromUtf8(bytesOf(data, size));
    const std::optional<QUrlQuery> query = authCallbackQuery(text);
    if (!query)
        return 0;
    const QUrl url(text, QUrl::StrictMode);
    require(url.isValid() && url.host() == u"auth", "a callback to another host was taken");
    // The items the sign-in reads give their first value, as the full list of items has it.
    const auto items = query->queryItems(QUrl::FullyDecoded);
    for (const char *name : {"session", "code", "state", "email", "provider"}) {
        std::optional<QString> first;
        for (const auto &[key, value] : items) {
            if (key == QLatin1StringView(name)) {
                first = value;
                break;
            }
        }
        require(firstQueryValue(*query, QString::fromLatin1(name)) == first, "a query item reads other than it stands");
    }
    return 0;
}
