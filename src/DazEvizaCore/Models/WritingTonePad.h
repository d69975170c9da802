// The rewrite tone pad: a point on a square pad (x from more casual to more formal, y from
// shorter to longer, each 0...1) maps to a WritingAdjustment whose components take one of five
// steps; the centre means no adjustment.
#pragma once

#include "DazEvizaCore/Generated/WritingRequest.h"

#include <QString>

#include <array>
#include <optional>

namespace dz {

struct WritingTonePad {
    struct Point {
        double x = 0.5;
        double y = 0.5;
        friend bool operator==(const Point &, const Point &) = default;
    };

    // -1 asks for much more casual or much shorter text, 1 for much more formal or longer.
    static constexpr std::array<double, 5> steps{-1.0, -0.5, 0.0, 0.5, 1.0};

    // The nearest step; halves round away from zero, and the result is never a negative zero.
    [[nodiscard]] static double snap(double value);
    // Absent at the centre cell.
    [[nodiscard]] static std::optional<WritingAdjustment> adjustment(double x, double y);
    [[nodiscard]] static Point position(const std::optional<WritingAdjustment> &adjustment);
};

// The short label of an adjustment on the rewrite choice, e.g. "More formal · Much shorter";
// empty when neither axis changes. Localised when read.
[[nodiscard]] QString title(const WritingAdjustment &adjustment);

} // namespace dz
