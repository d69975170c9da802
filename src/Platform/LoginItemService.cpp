/*
 * Gives the Linux desktop a service bound to the standard autostart entry and this program's own
 * path, and the simulated backend an in-memory one.
 */
#include "Platform/LoginItemService.h"

#include "Platform/Linux/XdgAutostartLoginItemService.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"

#include <QCoreApplication>

namespace dz {

std::shared_ptr<LoginItemService> createLoginItemService(platform::Backend backend) {
    switch (backend) {
    case platform::Backend::linuxDesktop:
        // applicationFilePath() needs a living QCoreApplication, so create that first.
        return std::make_shared<XdgAutostartLoginItemService>(XdgAutostartLoginItemService::standardEntryPath(),
                                                              QCoreApplication::applicationFilePath());
    case platform::Backend::simulated:
        break;
    }
    return std::make_shared<SimulatedLoginItemService>();
}

} // namespace dz
