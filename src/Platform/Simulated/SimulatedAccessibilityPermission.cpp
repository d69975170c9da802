/*
 * Counts every trust request and, unless told to hold back, grants the trust on a desktop still
 * alive.
 */
#include "Platform/Simulated/SimulatedAccessibilityPermission.h"

#include "Platform/Simulated/SimulatedDesktop.h"

namespace dz {

void SimulatedAccessibilityPermission::requestTrust() {
    ++m_requests;
    if (!grantsOnRequest) {
        return;
    }
    if (const auto desktop = m_desktop.lock()) {
        desktop->setTrusted(true);
    }
}

} // namespace dz
