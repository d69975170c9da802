// The menu bar window's and the share cards' views for QML, under "DazEviza.App": MenuBarView,
// MenuBarHeader, PowerSwitch, StatsCard and WeekCard with their models, and ShareButton,
// ShareCard, WrappedView and WrappedWeekCard with theirs.
//
//   dz::setUpCommonEngine(engine, icons);
//   dz::registerOnboardingViews();           // the Accessibility gate of the permission mode
//   dz::registerMenuBarViews();
//   // QML: MenuBarView { model: menuModel; gateModel: menuGate }
#pragma once

namespace dz {

// Registers the types once per process; call after setUpCommonEngine.
void registerMenuBarViews();

} // namespace dz
