// Which desktop the platform layer talks to: the in-memory simulated desktop (tests, the
// headless demo) or the real Linux desktop (AT-SPI2, X11). Chosen once, at start.
#pragma once

#include <QString>

#include <optional>

namespace dz::platform {

enum class Backend { simulated, linuxDesktop };

QString backendName(Backend backend);
std::optional<Backend> backendFromName(const QString &name);

struct BackendChoice {
    Backend backend = Backend::simulated;
    QString reason; // why, for the log: "from DAZEVIZA_PLATFORM", "an X11 display is there", ...
};

// The decision itself: `requested` (DAZEVIZA_PLATFORM, absent when unset) when set and known;
// else the real desktop when an X11 display is named (`display`, the value of DISPLAY) and the
// run is not the demo, which plays on the simulated desktop unless told otherwise; else the
// simulated desktop. An unknown or empty request counts as none.
BackendChoice chooseBackend(const std::optional<QString> &requested, const QString &display, bool demo);

// The same for this process's environment; logs the choice and why, and warns about an
// unknown DAZEVIZA_PLATFORM.
Backend chooseBackend(bool demo = false);

} // namespace dz::platform
