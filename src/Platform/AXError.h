// The result codes of every Accessibility call, with the numbers of the original API so that
// tables, logs and tests speak its language. Every backend answers in these codes; the Linux
// backend translates its own failures into them at its edge.
//
//   if (auto value = ax.copyAttributeValue(element, u"AXValue"_s); !value)
//       log(axErrorCodeText(value.error()));
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace dz {

enum class AXError : std::int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    invalidUIElementObserver = -25203,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
};

[[nodiscard]] constexpr std::int32_t axErrorCode(AXError error) { return static_cast<std::int32_t>(error); }

// Any number is representable (a backend may pass on a code outside the table); this tells
// whether it is one of the sixteen known codes.
[[nodiscard]] constexpr bool isKnownAXError(std::int32_t code) {
    return code == 0 || (code <= -25200 && code >= -25214);
}

} // namespace dz
