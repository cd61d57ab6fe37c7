// The study plan.
#include "fuzz_checks.h"
#include "study_task.h"

using namespace studymoat;
using namespace studymoat::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    checkRecord(bytesOf(data, size), decodeStudyTasks, encodeStudyTasks);
    return 0;
}
