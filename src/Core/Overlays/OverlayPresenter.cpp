#include "Core/Overlays/OverlayPresenter.h"

namespace dz {

OverlayPresenter::~OverlayPresenter() = default;

} // namespace dz
