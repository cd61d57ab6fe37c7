// The coach's reply: read from the bytes, and from the object the backend client parsed.
#include "ai_coach_service.h"
#include "fuzz_checks.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace studymoat;
using namespace studymoat::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QByteArray bytes = bytesOf(data, size);
    const auto decodeBytes = [](const QByteArray &b) { return AIStudySuggestion::decode(b); };
    const auto suggestion = checkRecord(bytes, decodeBytes, [](const AIStudySuggestion &s) { return s.encode(); });
    if (const std::optional<QJsonDocument> document = parseStoredJson(bytes); document && document->isObject())
        require(AIStudySuggestion::decode(document->object()) == suggestion, "the two ways of reading a reply disagree");
    return 0;
}
