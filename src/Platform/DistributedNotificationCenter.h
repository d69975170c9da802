// Notifications that the desktop broadcasts to every process, named as the original platform
// names them: "com.apple.accessibility.api" after the session's accessibility switch changed.
//
//   auto token = center.addObserver(DistributedNotificationCenter::accessibilityAPI, [] { scheduleRebuild(); });
//   center.removeObserver(token);
//
// Contract: add and remove on the main thread; handlers run there once per notification and
// never after their removal. A name the desktop never posts is accepted and never delivered.
#pragma once

#include <QLatin1StringView>
#include <QString>

#include <cstdint>
#include <functional>

namespace dz {

class DistributedNotificationCenter {
public:
    using ObserverToken = std::uint64_t;
    static constexpr QLatin1StringView accessibilityAPI{"com.apple.accessibility.api"};

    virtual ~DistributedNotificationCenter() = default;
    virtual ObserverToken addObserver(const QString &name, std::function<void()> handler) = 0;
    virtual void removeObserver(ObserverToken token) = 0;
};

} // namespace dz
