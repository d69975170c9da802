// The simulated desktop's installed applications and their icons, as a test registers them.
#pragma once

#include "Platform/ApplicationIcons.h"

#include <QHash>

namespace dz {

class SimulatedApplicationIcons final : public ApplicationIcons {
    Q_OBJECT
public:
    using ApplicationIcons::ApplicationIcons;

    [[nodiscard]] std::optional<ApplicationIcon> iconFor(const QString &bundleIdentifier) const override;

    // Installs (or replaces) an application; an empty icon value removes it.
    void setIcon(const QString &bundleIdentifier, const ApplicationIcon &icon);

private:
    QHash<QString, ApplicationIcon> m_icons;
};

} // namespace dz
