// The kit's springs as easing curves. A spring (response, damping fraction) is the step
// response of a damped oscillator with period `response` and damping ratio `dampingFraction`;
// Qt animates with a custom QEasingCurve of it that lasts until the spring has settled within
// 0.1 % of its target, so a QML animation moves exactly as the spring would.
//
//   NumberAnimation { easing: Zuv.snappyEasing; duration: Zuv.snappyDuration }
#pragma once

#include <QEasingCurve>

#include <array>

namespace dz {

struct ZuvSpring {
    double response = 0.5;
    double dampingFraction = 1.0;
};

// Every spring the kit animates with; each has its own curve function (Qt's custom curves are
// plain function pointers).
enum class ZuvSpringKind { snappy, spring, buttonPress, squishIn, squishOut };

namespace ZuvMotion {
inline constexpr ZuvSpring snappy{0.28, 0.7};
inline constexpr ZuvSpring spring{0.4, 0.65};
} // namespace ZuvMotion

[[nodiscard]] ZuvSpring zuvSpring(ZuvSpringKind kind);

// The spring's position at `seconds` after it starts from 0 towards 1 (it may overshoot).
[[nodiscard]] double springPosition(const ZuvSpring &spring, double seconds);
// When the spring stays within 0.1 % of its target from then on.
[[nodiscard]] double springSettleSeconds(const ZuvSpring &spring);
[[nodiscard]] int springDurationMilliseconds(ZuvSpringKind kind);
// The curve over progress 0..1 of the settle time; exactly 0 at 0 and 1 at 1.
[[nodiscard]] QEasingCurve springCurve(ZuvSpringKind kind);

} // namespace dz
