/*
 * Looks icons up in a table keyed by bundle identifier, which tests fill.
 */
#include "Platform/Simulated/SimulatedApplicationIcons.h"

namespace dz {

std::optional<ApplicationIcon> SimulatedApplicationIcons::iconFor(const QString &bundleIdentifier) const {
    const auto found = m_icons.constFind(bundleIdentifier);
    if (found == m_icons.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

void SimulatedApplicationIcons::setIcon(const QString &bundleIdentifier, const ApplicationIcon &icon) {
    if (icon.value.isEmpty()) {
        m_icons.remove(bundleIdentifier);
    } else {
        m_icons.insert(bundleIdentifier, icon);
    }
    // Emitted for every call, also when the icon is the same or there was nothing to remove.
    Q_EMIT changed();
}

} // namespace dz
