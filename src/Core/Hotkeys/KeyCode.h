// Which key to press for a shortcut named by its character: the key that types "v" is the
// paste shortcut's key on every layout that has one.
//
//   const std::uint16_t paste = KeyCode::commandKey(u'v', std::nullopt, false, layout).value_or(9);
//
// Main thread (the layout is read there).
#pragma once

#include "Platform/KeyboardLayout.h"

#include <QChar>
#include <QString>

#include <cstdint>
#include <optional>

namespace dz {

struct KeyCode {
    // The virtual key code that types `character` on `inputSource` (nothing: the current layout)
    // with or without Shift; nothing when no key does or no layout can be read.
    [[nodiscard]] static std::optional<std::uint16_t> commandKey(QChar character,
                                                                 const std::optional<QString> &inputSource, bool shift,
                                                                 const KeyboardLayout &layout) {
        return layout.keyCode(character, inputSource, shift);
    }
};

} // namespace dz
