/*
 * Reads the desktop's focused element afresh on each call and compares it with the caller's
 * element and process.
 */
#include "Platform/FocusedElementProbe.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

bool AccessibilityFocusedElementProbe::isFocused(const AXElement &element, std::int32_t processID) {
    if (element.isEmpty() || !m_accessibility) {
        return false;
    }
    AccessibilityAPI &accessibility = *m_accessibility;
    const AXElement systemWide = accessibility.createSystemWide();
    accessibility.setMessagingTimeout(systemWide, timeout);
    bool focused = false;
    if (const auto value = accessibility.copyAttributeValue(systemWide, u"AXFocusedUIElement"_s)) {
        if (const AXElement *current = value->elementValue()) {
            const auto pid = accessibility.processID(*current);
            // The pid is tested first because an unreadable one must not be dereferenced.
            focused = pid && *pid == processID && *current == element;
        }
    }
    // Failed reads reach this too: nothing returns early once the time-out is lowered.
    accessibility.setMessagingTimeout(systemWide, restoredTimeout);
    return focused;
}

} // namespace dz
