// X events as the key tap and the key monitors read them, and the modifier table. Whatever
// arrives, decoding never reads past the bytes, never crashes, and answers only events with a
// key the tables know; the modifier table maps into the four modifiers and back.
//
// The input is read as: a selector byte (which decoder), the extension's event or opcode byte,
// then the event's bytes.
#include "Platform/KeyboardEvents.h"
#include "Platform/Linux/X11KeyTables.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

#define FUZZ_ASSERT(condition)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "invariant failed: %s (line %d)\n", #condition, __LINE__);       \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

constexpr std::uint64_t kModifierFlags =
    dz::KeyEventFlags::shift | dz::KeyEventFlags::control | dz::KeyEventFlags::option | dz::KeyEventFlags::command;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace dz::x11keys;
    if (size < 2) {
        return 0;
    }
    const std::uint8_t selector = data[0];
    const std::uint8_t extension = data[1];
    // A copy of exactly the rest, so a read past it is caught.
    const std::vector<std::byte> event(reinterpret_cast<const std::byte *>(data + 2),
                                       reinterpret_cast<const std::byte *>(data + size));
    const std::span<const std::byte> bytes(event);
    switch (selector % 4) {
    case 0:
        if (const auto key = decodeKeyEvent(bytes)) {
            FUZZ_ASSERT(bytes.size() >= 32 && key->keycode >= 8);
            FUZZ_ASSERT((flagsFromState(key->state) & ~kModifierFlags) == 0);
            FUZZ_ASSERT(stateFromFlags(flagsFromState(key->state)) == (key->state & mappedModifiers));
            if (const auto virtualCode = virtualKey(key->keycode)) {
                FUZZ_ASSERT(xKeyCode(*virtualCode) == key->keycode);
            }
        }
        break;
    case 1:
        if (const auto xkb = decodeXkbEvent(bytes, extension)) {
            FUZZ_ASSERT(bytes.size() >= 32 && extension != 0);
            FUZZ_ASSERT(xkb->kind == XkbEvent::Kind::state || (!xkb->modifiersChanged && !xkb->groupChanged));
        }
        break;
    case 2:
        if (const auto raw = decodeRawKeyEvent(bytes, extension)) {
            FUZZ_ASSERT(bytes.size() >= 32 && raw->keycode >= 8 && raw->keycode <= 0xFF);
        }
        break;
    default: {
        // The tables over every value the input names.
        for (std::size_t i = 2; i + 1 < size; i += 2) {
            const std::uint16_t value = std::uint16_t(data[i] | (data[i + 1] << 8));
            if (const auto code = xKeyCode(value)) {
                FUZZ_ASSERT(virtualKey(*code) == value);
            }
            const std::uint64_t flags = std::uint64_t(value) << 8;
            FUZZ_ASSERT(flagsFromState(stateFromFlags(flags)) == (flags & kModifierFlags));
            for (const std::uint16_t variant : lockVariants(value, std::uint16_t(1u << (data[i] % 8)))) {
                FUZZ_ASSERT((variant & value) == value);
            }
        }
        break;
    }
    }
    return 0;
}
