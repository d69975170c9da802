// The notification center's file of pending requests, read back at every launch: decoding never
// crashes, and what it accepts encodes to bytes that read back to the same contents.
#include "Platform/Linux/NotificationStore.h"

#include "../FuzzAssert.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto contents = dz::NotificationStoreContents::read(bytes);
    if (!contents) {
        return 0;
    }
    const auto encoded = contents->encode();
    FUZZ_ASSERT(encoded.has_value());
    const auto again = dz::NotificationStoreContents::read(*encoded);
    FUZZ_ASSERT(again.has_value() && *again == *contents);
    return 0;
}
