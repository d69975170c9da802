// Whether an element is still the focused element of the whole desktop, asked on the main thread
// right before a held key is let through or typed again, so it is bounded by 50 ms.
//
//   AccessibilityFocusedElementProbe probe(ax);
//   if (probe.isFocused(field, pid)) ...
//
// The original platform's answer is the system-wide element's "AXFocusedUIElement" read with a
// 50 ms messaging time-out (AccessibilityFocusedElementProbe). A desktop where holding a key
// takes the focus away from the application for as long as the key is held (an X11 keyboard
// grab) answers from its own tracking of the focus instead.
//
// Contract: main thread; at most 50 ms; anything that cannot be read answers false.
#pragma once

#include "Platform/AccessibilityAPI.h"

#include <cstdint>
#include <memory>

namespace dz {

class FocusedElementProbe {
public:
    static constexpr float timeout = 0.05f;

    virtual ~FocusedElementProbe() = default;
    [[nodiscard]] virtual bool isFocused(const AXElement &element, std::int32_t processID) = 0;
};

class AccessibilityFocusedElementProbe final : public FocusedElementProbe {
public:
    // The system-wide element's time-out afterwards.
    static constexpr float restoredTimeout = 1.0f;

    explicit AccessibilityFocusedElementProbe(std::shared_ptr<AccessibilityAPI> accessibility)
        : m_accessibility(std::move(accessibility)) {}

    // True only when the copy succeeds, gives an element whose process is `processID`, and
    // that element is `element`.
    [[nodiscard]] bool isFocused(const AXElement &element, std::int32_t processID) override;

private:
    std::shared_ptr<AccessibilityAPI> m_accessibility;
};

} // namespace dz
