// The keyboard layouts of the session: which key types a character. Shortcuts are named by the
// character they type ("v" for paste), and the key that types it moves with the layout, so the
// system asks the layout before it posts a shortcut.
//
//   std::optional<std::uint16_t> key = layout.keyCode(u'v', std::nullopt, false);   // 9 on ANSI
//
// Contract: main thread. keyCode answers the virtual key code (the original platform's numbers,
// 9 = "v" on ANSI) that types the character on the named input source (nothing: the current
// layout), with or without Shift held; nothing when no key of that layout types it, when the
// input source is unknown, or when no layout can be read.
#pragma once

#include <QChar>
#include <QString>

#include <cstdint>
#include <optional>

namespace dz {

class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;
    [[nodiscard]] virtual std::optional<std::uint16_t> keyCode(QChar character, const std::optional<QString> &inputSource,
                                                               bool shift) const = 0;
};

// For a desktop whose layouts the system cannot read: no key types anything.
class UnavailableKeyboardLayout final : public KeyboardLayout {
public:
    [[nodiscard]] std::optional<std::uint16_t> keyCode(QChar, const std::optional<QString> &, bool) const override {
        return std::nullopt;
    }
};

} // namespace dz
