// The two questions asked right before a send key is held: is the guarded field still the
// focused element of the whole desktop, and is an input method composing.
//
//   bool focused = SendGuardFocusProbe::isFocused(*platform.focusedElementProbe, field, pid);   // at most 50 ms
//   bool composing = SendGuardFocusProbe::isComposingInputSource(*platform.inputMethodState);
//
// Main thread: the one read of other applications' elements that does not go through the
// accessibility executor, bounded by 50 ms.
#pragma once

#include "Platform/FocusedElementProbe.h"
#include "Platform/InputMethodState.h"

#include <cstdint>

namespace dz {

struct SendGuardFocusProbe {
    SendGuardFocusProbe() = delete;

    [[nodiscard]] static bool isFocused(FocusedElementProbe &probe, const AXElement &element, std::int32_t processID) {
        return probe.isFocused(element, processID);
    }
    [[nodiscard]] static bool isComposingInputSource(InputMethodState &inputMethod) {
        return inputMethod.isComposingInputSource();
    }
};

} // namespace dz
