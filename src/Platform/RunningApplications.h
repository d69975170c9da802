// What the desktop knows about running applications: the bundle identifier and bundle location
// of a process, and this process's own number (the system never reads its own fields).
//
//   QString bundle = apps.bundleIdentifier(pid).value_or(u"unknown"_s);
//
// Any thread. A process that is unknown, or has quit, answers nothing.
//
// RunningApplication is one application as the workspace names it in its notifications and as
// its frontmost application: a plain value, compared field by field, so "the same application"
// is the same process described the same way.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace dz {

struct RunningApplication {
    // The raw values the log writes: 0 an ordinary application with windows, 1 one without a
    // place in the dock or switcher, 2 one that may not be activated at all.
    enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };

    std::int32_t processIdentifier = 0;
    std::optional<QString> bundleIdentifier; // absent: the application has none
    std::optional<QString> localizedName;    // absent: the desktop gives no name
    ActivationPolicy activationPolicy = ActivationPolicy::regular;

    friend bool operator==(const RunningApplication &, const RunningApplication &) = default;
};

class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    [[nodiscard]] virtual std::optional<QString> bundleIdentifier(std::int32_t processID) const = 0;
    // A local path: the application's bundle folder (or its installed location).
    [[nodiscard]] virtual std::optional<QString> bundleLocation(std::int32_t processID) const = 0;
    [[nodiscard]] virtual std::int32_t ownProcessID() const = 0;
};

} // namespace dz
