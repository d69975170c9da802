/*
 * Evaluates a damped spring in closed form and fits it to an easing curve's 0..1 progress.
 * springSettleSeconds ties the two halves together: springDurationMilliseconds reports it as the
 * animation's length, and curveOf multiplies progress by it before calling springPosition. An
 * animation therefore follows the real spring only when its curve and duration come from the same
 * kind. A new kind needs a case both in zuvSpring and in springCurve.
 */
#include "DazEvizaUI/ZuvMotion.h"

#include <cmath>
#include <numbers>

namespace dz {

namespace {

constexpr double settleTolerance = 0.001;

// The exact ends matter: at the settle time the spring may still be up to 0.001 off its target, so
// returning 1 there lets the animation land on its final value.
template <ZuvSpringKind Kind>
qreal curveOf(qreal progress) {
    if (progress <= 0) {
        return 0;
    }
    if (progress >= 1) {
        return 1;
    }
    const ZuvSpring spring = zuvSpring(Kind);
    return springPosition(spring, progress * springSettleSeconds(spring));
}

} // namespace

ZuvSpring zuvSpring(ZuvSpringKind kind) {
    switch (kind) {
    case ZuvSpringKind::snappy: return ZuvMotion::snappy;
    case ZuvSpringKind::spring: return ZuvMotion::spring;
    case ZuvSpringKind::buttonPress: return {0.18, 0.6};
    case ZuvSpringKind::squishIn: return {0.18, 0.5};
    case ZuvSpringKind::squishOut: return {0.35, 0.45};
    }
    return ZuvMotion::spring;
}

double springPosition(const ZuvSpring &spring, double seconds) {
    if (seconds <= 0) {
        return 0;
    }
    const double omega = 2 * std::numbers::pi / spring.response;
    const double zeta = spring.dampingFraction;
    // This branch also keeps a damping fraction of 1 away from the formula below, where `damped`
    // would be 0 and is divided by.
    if (zeta >= 1) {
        // Critically damped (the kit has no overdamped spring; treat it alike).
        return 1 - std::exp(-omega * seconds) * (1 + omega * seconds);
    }
    const double decay = zeta * omega;
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-decay * seconds) * (std::cos(damped * seconds) + decay / damped * std::sin(damped * seconds));
}

double springSettleSeconds(const ZuvSpring &spring) {
    const double omega = 2 * std::numbers::pi / spring.response;
    const double zeta = spring.dampingFraction;
    if (zeta >= 1) {
        // (1 + ωt)e^(−ωt) falls below the tolerance: step until it does.
        double t = 0;
        // Has no closed solution for t, so the result is the first whole step of 1 ms within the
        // tolerance.
        while ((1 + omega * t) * std::exp(-omega * t) > settleTolerance) {
            t += 0.001;
        }
        return t;
    }
    // The deviation's envelope is e^(−ζωt)/√(1−ζ²).
    const double amplitude = 1 / std::sqrt(1 - zeta * zeta);
    // Solves envelope = tolerance for t. For snappy (0.28, 0.7), ζω is about 15.71 and the
    // amplitude about 1.40, so t = ln(1400) / 15.71, about 0.461 s or 461 ms.
    return std::log(amplitude / settleTolerance) / (zeta * omega);
}

int springDurationMilliseconds(ZuvSpringKind kind) {
    return static_cast<int>(std::lround(springSettleSeconds(zuvSpring(kind)) * 1000));
}

QEasingCurve springCurve(ZuvSpringKind kind) {
    // A value without a case leaves Qt's default linear curve, while zuvSpring falls back to
    // ZuvMotion::spring.
    QEasingCurve curve;
    switch (kind) {
    case ZuvSpringKind::snappy: curve.setCustomType(&curveOf<ZuvSpringKind::snappy>); break;
    case ZuvSpringKind::spring: curve.setCustomType(&curveOf<ZuvSpringKind::spring>); break;
    case ZuvSpringKind::buttonPress: curve.setCustomType(&curveOf<ZuvSpringKind::buttonPress>); break;
    case ZuvSpringKind::squishIn: curve.setCustomType(&curveOf<ZuvSpringKind::squishIn>); break;
    case ZuvSpringKind::squishOut: curve.setCustomType(&curveOf<ZuvSpringKind::squishOut>); break;
    }
    return curve;
}

} // namespace dz
