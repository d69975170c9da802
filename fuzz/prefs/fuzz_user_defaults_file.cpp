// The user-defaults file is read back from disk, where anything may have been written.
// Decoding must never crash, and whatever decodes must survive a write and a read unchanged.
#include "DazEvizaCore/Files/UserDefaults.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto decoded = dz::JsonFileUserDefaults::decode(bytes);
    const auto *contents = std::get_if<dz::JsonFileUserDefaults::Contents>(&decoded);
    if (!contents) {
        return 0;
    }
    const auto again = dz::JsonFileUserDefaults::decode(dz::JsonFileUserDefaults::encode(*contents));
    const auto *reread = std::get_if<dz::JsonFileUserDefaults::Contents>(&again);
    if (!reread || reread->undecodedEntries != contents->undecodedEntries ||
        reread->values.keys().size() != contents->values.keys().size()) {
        std::abort();
    }
    for (auto it = contents->values.cbegin(); it != contents->values.cend(); ++it) {
        const auto other = reread->values.constFind(it.key());
        if (other == reread->values.cend()) {
            std::abort();
        }
        // NaN never equals itself; compare its type only.
        const bool nan = it->type() == dz::DefaultsValue::Type::real && it->toDouble() != it->toDouble();
        if (nan ? other->type() != it->type() : !(*other == *it)) {
            std::abort();
        }
    }
    return 0;
}
