// Where a floating card goes beside its anchor (the badge, or the field): below the anchor when
// a card of that height fits under it on the anchor's screen, else above, kept 8 pt inside the
// screen's visible frame. All rectangles are AppKit screen rectangles (origin at the primary
// display's bottom left, y up), as ScreenGeometry reports the displays' frames.
//
//   bool opensAbove = true;                          // the owner's memory of the side
//   if (auto frame = dz::PanelPlacement::frame(badge, {392, 240}, opensAbove, panel.isVisible(),
//                                               screens.displays()))
//       panel.setAppKitFrame(*frame);
//   dz::place(panel, badge, {392, 240}, opensAbove, screens);   // the same, applied
//
// Contract: the side is chosen afresh only while the panel is hidden; a visible panel keeps the
// side it opened on and is only clamped. A size that is not finite or not above 0 in either
// dimension (and an anchor that is not finite) answers nothing: the panel stays as it is and
// `opensAbove` keeps its value. Pure; main thread for place().
#pragma once

#include "Platform/ScreenGeometry.h"

#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace dz {

class SuggestionPanel;

namespace PanelPlacement {

// The visible frame the card is kept in: that of the first display whose frame holds the
// anchor's centre (half-open), else the main (primary, first) display's, else 1440 × 900.
[[nodiscard]] QRectF visibleFrame(const QRectF &anchor, const std::vector<DisplayGeometry> &displays);

[[nodiscard]] std::optional<QRectF> frame(const QRectF &anchor, QSizeF size, bool &opensAbove, bool panelVisible,
                                          const std::vector<DisplayGeometry> &displays);

} // namespace PanelPlacement

// Moves and sizes the panel to PanelPlacement::frame() with the screens as they are now; a
// refused size leaves it alone.
void place(SuggestionPanel &panel, const QRectF &near, QSizeF size, bool &opensAbove, const ScreenGeometry &screens);

} // namespace dz
