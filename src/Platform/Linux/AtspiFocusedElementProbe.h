// The focus probe of the real desktop: the AT-SPI backend's own tracking of the focus (the
// element that last reported focus, of that process, still answering), and the X input focus
// in a window of that process, all within 50 ms. The system-wide "AXFocusedUIElement" would say
// that nothing is focused while a key is held: the key tap's keyboard grab takes the toolkit's
// focus away for exactly that long, without moving the X input focus.
//
//   AtspiFocusedElementProbe probe(AtspiAccessibility::create(x11));
//   bool focused = probe.isFocused(field, pid);
//
// Main thread (any thread works: the X connection is the probe's own).
#pragma once

#include "Platform/FocusedElementProbe.h"
#include "Platform/Linux/AtspiAccessibility.h"

#include <optional>

struct xcb_connection_t;

namespace dz {

class AtspiFocusedElementProbe final : public FocusedElementProbe {
public:
    explicit AtspiFocusedElementProbe(std::shared_ptr<AtspiAccessibility> accessibility);
    ~AtspiFocusedElementProbe() override;
    AtspiFocusedElementProbe(const AtspiFocusedElementProbe &) = delete;
    AtspiFocusedElementProbe &operator=(const AtspiFocusedElementProbe &) = delete;

    [[nodiscard]] bool isFocused(const AXElement &element, std::int32_t processID) override;
    // The process of the window that has the X input focus (the nearest window up from it that
    // names one); nothing without X11 or a focus.
    [[nodiscard]] std::optional<std::int32_t> inputFocusProcess() const;

private:
    std::shared_ptr<AtspiAccessibility> m_accessibility;
    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_pidAtom = 0;
};

} // namespace dz
