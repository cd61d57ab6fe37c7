// The progress record.
#include "fuzz_checks.h"
#include "user_progress.h"

using namespace studymoat;
using namespace studymoat::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    checkRecord(bytesOf(data, size), UserProgress::decode, [](const UserProgress &p) { return p.encode(); });
    return 0;
}
