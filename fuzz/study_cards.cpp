// The card bank: the direct reader against the document decoder behind the strict check.
#include "fuzz_checks.h"
#include "study_card.h"

using namespace studymoat;
using namespace studymoat::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QByteArray bytes = bytesOf(data, size);
    const auto cards = checkRecord(bytes, decodeStudyCards, encodeStudyCards);
    require(cards == decodeStudyCardsThroughDocument(bytes), "the direct reader and the document decoder disagree");
    // On its own the direct reader leaves only the UTF-8 check to the strict one.
    if (bytes.isValidUtf8()) {
        const auto direct = decodeStudyCardsDirectly(bytes);
        require(!direct || strictJsonText(bytes).has_value(), "the direct reader read text that is not strict JSON");
        require(!direct || direct == cards, "the direct reader read other cards than the document holds");
    }
    return 0;
}
