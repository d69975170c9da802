// What every appearance backend must do, as one test class that takes a backend factory: it
// answers what the desktop says, tells of a change once, and stays quiet when nothing changed.
#pragma once

#include "Platform/Appearance.h"

#include <QObject>

#include <functional>
#include <memory>

namespace dz::test {

struct AppearanceBackend {
    std::unique_ptr<Appearance> appearance;
    // Makes the desktop say dark and reduce motion as given; returns once the backend may have
    // heard of it (false when the desktop could not be told).
    std::function<bool(bool dark, bool reduceMotion)> desktopSays;
};

class AppearanceContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<AppearanceBackend()>;
    explicit AppearanceContract(Factory factory);

private Q_SLOTS:
    void followsTheDesktop();
    void changeIsToldOnce();

private:
    Factory m_factory;
};

} // namespace dz::test
