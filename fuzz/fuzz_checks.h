#pragma once

// What every record reader promises, checked on any input the fuzzer makes up. A broken promise
// aborts with a message, which libFuzzer reports as a crash and keeps the input that caused it.

#include "json_io.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

namespace studymoat::fuzz {

inline void require(bool holds, const char *promise)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

// A record file's reader and writer: nothing is read from text that is not strict JSON, and what
// is read is written as strict JSON that reads back to the same record.
template <typename Decode, typename Encode>
auto checkRecord(const QByteArray &bytes, Decode decode, Encode encode)
{
    auto decoded = decode(bytes);
    require(!decoded || strictJsonText(bytes).has_value(), "a text that is not strict JSON was read");
    if (decoded) {
        const QByteArray written = encode(*decoded);
        require(strictJsonText(written).has_value(), "the writer wrote text that is not strict JSON");
        const auto again = decode(written);
        require(again.has_value() && *again == *decoded, "a record does not read back as it was written");
    }
    return decoded;
}

inline QByteArray bytesOf(const unsigned char *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace studymoat::fuzz
