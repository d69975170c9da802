// Which desktop the platform layer talks to: the in-memory simulated desktop (tests, the
// headless demo) or the real Linux desktop (AT-SPI2, X11). Chosen once, at start.
#pragma once

#include <QString>

#include <optional>

namespace dz::platform {

enum class Backend { simulated, linuxDesktop };

QString backendName(Backend backend);
std::optional<Backend> backendFromName(const QString &name);

// DAZEVIZA_PLATFORM ("simulated" or "linux") when set and known, else simulated. Logs the
// choice and why; an unknown value is reported and ignored.
Backend chooseBackend();

} // namespace dz::platform
