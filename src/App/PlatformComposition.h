// Builds the one PlatformServices bundle of a run. The composition root chooses the backend
// once (platform::chooseBackend() logs the choice) and hands the bundle on:
//
//   dz::Clock &clock = dz::SystemClock::shared();
//   const dz::PlatformServices platform = dz::makePlatform(dz::platform::chooseBackend(), clock);
//
// The simulated bundle's backends all view one SimulatedDesktop (returned in the bundle); the
// Linux bundle talks to the user's session through the files and buses of the real desktop.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/PlatformServices.h"

#include <QString>
#include <QStringList>

namespace dz {

// Where the Linux backends keep their state; standard() is the user's own session.
struct LinuxPlatformLocations {
    QString autostartEntry;        // the login item's XDG autostart entry
    QString executable;            // the program the login item starts
    QStringList launchEnvironment; // what the login item starts it with ("NAME=value")
    QString userDefaultsFile;      // the standard user defaults
    QString notificationStore;     // the pending notifications the desktop cannot keep

    // $XDG_CONFIG_HOME/autostart/dazeviza.desktop, this program on the real desktop
    // (DAZEVIZA_PLATFORM=linux, so that the login start is what the user started whatever the
    // session names), $XDG_CONFIG_HOME/DazEviza/defaults.json,
    // $XDG_DATA_HOME/DazEviza/notifications.json. Needs the application object.
    static LinuxPlatformLocations standard();
};

// `clock` drives the simulated desktop's virtual time and bounds the real desktop's waits; it
// must outlive the bundle.
PlatformServices makeSimulatedPlatform(Clock &clock);
PlatformServices makeLinuxPlatform(Clock &clock,
                                   const LinuxPlatformLocations &locations = LinuxPlatformLocations::standard());
PlatformServices makePlatform(platform::Backend backend, Clock &clock);

} // namespace dz
