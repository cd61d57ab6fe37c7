// The guard settings.
#include "fuzz_checks.h"
#include "guard_config.h"

using namespace studymoat;
using namespace studymoat::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const auto config = checkRecord(bytesOf(data, size), GuardConfig::decode, [](const GuardConfig &c) { return c.encode(); });
    require(!config || (config->maxIdleSeconds >= 0 && config->requiredProofsToUnlock >= 0),
            "a negative idle limit or proof count was loaded");
    return 0;
}
