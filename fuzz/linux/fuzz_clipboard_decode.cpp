// What other processes hand the clipboard: the keeper's input on its standard input, a MULTIPLE
// request's list of (target, property) pairs, and any item's targets and bytes. Decoding never
// crashes, the keeper input is taken only whole and well-formed (what it decodes encodes back to
// the same bytes), and an item offered and read back keeps every one of its types' bytes.
//
// The input: a selector byte, then the rest for the chosen decoder.
#include "Platform/Linux/X11Selection.h"

#include "../FuzzAssert.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const QByteArrayView rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0:
        if (const auto input = dz::x11selection::decodeKeeperInput(rest)) {
            FUZZ_ASSERT(dz::x11selection::encodeKeeperInput(input->offer, input->refused) == rest);
        }
        break;
    case 1:
        if (const auto pairs = dz::x11selection::atomPairs(rest)) {
            FUZZ_ASSERT(qsizetype(pairs->size()) * 8 == rest.size());
        }
        break;
    default: {
        // Pairs of (type name, bytes), split at NUL bytes.
        dz::PasteboardItem item;
        const QList<QByteArray> parts = rest.toByteArray().split('\0');
        for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
            if (!parts[i].isEmpty()) {
                item.insert(QString::fromUtf8(parts[i]), parts[i + 1]);
            }
        }
        const dz::PasteboardItem back = dz::x11selection::itemFor(dz::x11selection::offerFor(item));
        for (auto entry = item.cbegin(); entry != item.cend(); ++entry) {
            // A type named like the plain text's own target ("UTF8_STRING") is that type.
            const QByteArray target = dz::x11selection::targetName(entry.key());
            if (!dz::x11selection::isProtocolTarget(target) && dz::x11selection::pasteboardType(target) == entry.key()) {
                FUZZ_ASSERT(back.value(entry.key()) == entry.value());
            }
        }
        break;
    }
    }
    return 0;
}
