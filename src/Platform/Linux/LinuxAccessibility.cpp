#include "Platform/Linux/LinuxAccessibility.h"

#include "Platform/Linux/AtspiTables.h"
#include "Platform/Linux/X11Desktop.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace dz {

namespace {

// Handles that address nothing: equal only to themselves, so identity checks stay sound.
class DisabledElementRef final : public AXElementRef {
public:
    explicit DisabledElementRef(std::int64_t identity) : m_identity(identity) {}
    [[nodiscard]] std::int64_t identity() const override { return m_identity; }
    [[nodiscard]] bool isSameElement(const AXElementRef &other) const override {
        const auto *disabled = dynamic_cast<const DisabledElementRef *>(&other);
        return disabled && disabled->m_identity == m_identity;
    }

private:
    std::int64_t m_identity;
};

} // namespace

AXElement ApiDisabledAccessibility::createSystemWide() { return AXElement(std::make_shared<DisabledElementRef>(-1)); }

AXElement ApiDisabledAccessibility::createApplication(std::int32_t processID) {
    return AXElement(std::make_shared<DisabledElementRef>(processID));
}

AXResult<std::int32_t> ApiDisabledAccessibility::processID(const AXElement &) {
    return tl::unexpected(AXError::apiDisabled);
}

namespace {

QString processFolder(std::int32_t processID) { return QStringLiteral("/proc/%1").arg(processID); }

} // namespace

std::optional<QString> LinuxRunningApplications::bundleIdentifier(std::int32_t processID) const {
    if (processID <= 0 || !QFileInfo::exists(processFolder(processID))) {
        return std::nullopt;
    }
    atspi::ApplicationFacts facts;
    QFile flatpak(processFolder(processID) + QStringLiteral("/root/.flatpak-info"));
    if (flatpak.open(QIODevice::ReadOnly)) {
        facts.flatpakInfo = flatpak.read(64 * 1024);
    }
    if (m_x11) {
        for (const std::uint32_t window : m_x11->windowsOfProcess(processID)) {
            const QString gtk = QString::fromUtf8(m_x11->property(window, "_GTK_APPLICATION_ID"));
            if (!gtk.isEmpty() && facts.gtkApplicationID.isEmpty()) {
                facts.gtkApplicationID = gtk;
            }
            if (facts.wmClass.isEmpty()) {
                facts.wmClass = m_x11->windowClass(window);
            }
        }
    }
    facts.executablePath = QFile::symLinkTarget(processFolder(processID) + QStringLiteral("/exe"));
    return atspi::applicationIdentifier(facts);
}

std::optional<QString> LinuxRunningApplications::bundleLocation(std::int32_t processID) const {
    if (processID <= 0) {
        return std::nullopt;
    }
    const QString executable = QFile::symLinkTarget(processFolder(processID) + QStringLiteral("/exe"));
    if (executable.isEmpty()) {
        return std::nullopt;
    }
    return QFileInfo(executable).absolutePath();
}

std::int32_t LinuxRunningApplications::ownProcessID() const { return static_cast<std::int32_t>(::getpid()); }

} // namespace dz
