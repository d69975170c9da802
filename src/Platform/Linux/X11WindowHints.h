// The window manager's hints of our own titled windows on X11: the Motif hints that offer move
// and close only (Qt's own hints add resize, which a fixed-size window must not offer).
//
//   if (dz::x11WindowHintsAvailable()) dz::restrictToMoveAndClose(window.winId());
//
// Set after the native window exists and before it is mapped; the window manager reads them
// when it maps the window. Nothing happens on another platform.
#pragma once

#include <QWindow>

#include <array>
#include <cstdint>

namespace dz {

// The five 32-bit words of _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
using MotifWmHints = std::array<std::uint32_t, 5>;

// Functions move and close; decorations border and title (with its close button).
[[nodiscard]] MotifWmHints moveAndCloseHints();

[[nodiscard]] bool x11WindowHintsAvailable();
void restrictToMoveAndClose(WId window);


} // namespace dz
