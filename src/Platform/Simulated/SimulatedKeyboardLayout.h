// The simulated desktop's keyboard layouts: "com.apple.keylayout.US" (the ANSI keys, the
// current one at start) and "com.apple.keylayout.Russian", whose letter keys type Cyrillic, so
// no key types "v". Tests switch the current layout, or make layouts unreadable.
//
//   SimulatedKeyboardLayout layouts;
//   layouts.keyCode(u'v', std::nullopt, false);                 // 9
//   layouts.setCurrent(SimulatedKeyboardLayout::russian);
//   layouts.keyCode(u'v', std::nullopt, false);                 // nothing
//
// Any thread.
#pragma once

#include "Platform/KeyboardLayout.h"

#include <QLatin1StringView>

#include <atomic>
#include <mutex>

namespace dz {

class SimulatedKeyboardLayout final : public KeyboardLayout {
public:
    static constexpr QLatin1StringView us{"com.apple.keylayout.US"};
    static constexpr QLatin1StringView russian{"com.apple.keylayout.Russian"};

    [[nodiscard]] std::optional<std::uint16_t> keyCode(QChar character, const std::optional<QString> &inputSource,
                                                       bool shift) const override;

    // One of the two layouts above.
    void setCurrent(QLatin1StringView inputSource);
    // No layout can be read (every lookup answers nothing).
    void setUnreadable(bool unreadable);

private:
    mutable std::mutex m_mutex;
    QString m_current{us};
    bool m_unreadable = false;
};

} // namespace dz
