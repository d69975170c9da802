// The stored settings records are read back from the user defaults, where any bytes may sit.
// Every reader must fail cleanly or give a value that writes and reads back the same.
#include "DazEvizaCore/Models/AIRequestBackoff.h"
#include "DazEvizaCore/Models/PersistedSettings.h"

#include <cstdint>
#include <cstdlib>

namespace {

template <typename T>
void roundTrip(QByteArrayView bytes) {
    const auto value = dz::json::decodeBytes<T>(bytes);
    if (!value) {
        return;
    }
    const auto written = dz::json::write(dz::json::Coding<T>::encode(*value));
    if (!written) {
        return; // a real JSON cannot hold; the stores keep the previous value then
    }
    const auto reread = dz::json::decodeBytes<T>(*written);
    if (!reread || !(*reread == *value)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    roundTrip<QList<dz::CustomDictionaryEntry>>(bytes);
    roundTrip<QList<dz::IgnoredRule>>(bytes);
    roundTrip<QList<dz::AppPreference>>(bytes);
    roundTrip<dz::FixStats>(bytes);
    roundTrip<dz::AIRequestBackoff>(bytes);
    return 0;
}
