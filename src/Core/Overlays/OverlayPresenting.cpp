/*
 * Anchors the interface's virtual destructor in a single translation unit.
 */
#include "Core/Overlays/OverlayPresenting.h"

namespace dz {

OverlayPresenting::~OverlayPresenting() = default;

} // namespace dz
