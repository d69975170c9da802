// What the desktop knows about running applications: the bundle identifier and bundle location
// of a process, and this process's own number (the system never reads its own fields).
//
//   QString bundle = apps.bundleIdentifier(pid).value_or(u"unknown"_s);
//
// Any thread. A process that is unknown, or has quit, answers nothing.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace dz {

class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    [[nodiscard]] virtual std::optional<QString> bundleIdentifier(std::int32_t processID) const = 0;
    // A local path: the application's bundle folder (or its installed location).
    [[nodiscard]] virtual std::optional<QString> bundleLocation(std::int32_t processID) const = 0;
    [[nodiscard]] virtual std::int32_t ownProcessID() const = 0;
};

} // namespace dz
