// The journal file and the streak file are read from disk, where anything may have been
// written. Whatever decodes must write back and decode to the same value.
#include "DazEvizaCore/Models/FixJournal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto entries = dz::FixJournal::decode(bytes)) {
        const auto written = dz::FixJournal::encode(*entries);
        if (!written) {
            std::abort();
        }
        const auto again = dz::FixJournal::decode(*written);
        if (!again || *again != *entries) {
            std::abort();
        }
    }

    if (const auto streak = dz::FixStreak::decode(bytes)) {
        const auto written = streak->encode();
        if (!written || dz::FixStreak::decode(*written) != streak) {
            std::abort();
        }
    }
    return 0;
}
