// The focus probe of the real desktop: the AT-SPI backend's own tracking of the focus (the
// element that last reported focus, its process, the active X window, the element still
// answering within 50 ms). The system-wide "AXFocusedUIElement" would say that nothing is
// focused while a key is held: the key tap's keyboard grab takes the toolkit's focus away for
// exactly that long.
//
//   AtspiFocusedElementProbe probe(AtspiAccessibility::create(x11));
//   bool focused = probe.isFocused(field, pid);
//
// Main thread (any thread works).
#pragma once

#include "Platform/FocusedElementProbe.h"
#include "Platform/Linux/AtspiAccessibility.h"

namespace dz {

class AtspiFocusedElementProbe final : public FocusedElementProbe {
public:
    explicit AtspiFocusedElementProbe(std::shared_ptr<AtspiAccessibility> accessibility)
        : m_accessibility(std::move(accessibility)) {}

    [[nodiscard]] bool isFocused(const AXElement &element, std::int32_t processID) override {
        return m_accessibility &&
               m_accessibility->isTrackedFocus(element, processID, std::chrono::milliseconds(int(timeout * 1000)));
    }

private:
    std::shared_ptr<AtspiAccessibility> m_accessibility;
};

} // namespace dz
