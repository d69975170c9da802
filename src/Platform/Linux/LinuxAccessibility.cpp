/*
 * Stands in for an accessibility service that is absent and works out which application a process
 * belongs to. An element handle here carries nothing but a number, and asking a handle for its
 * process fails even when that number is a process ID. bundleIdentifier gathers facts from /proc
 * and, given an X11 desktop, from the process's windows, then leaves the choice among them to
 * atspi::applicationIdentifier; bundleLocation relies on the executable link alone.
 */
#include "Platform/Linux/LinuxAccessibility.h"

#include "Platform/Linux/AtspiTables.h"
#include "Platform/Linux/X11Desktop.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dz {

namespace {

// Handles that address nothing: equal only to themselves, so identity checks stay sound.
class DisabledElementRef final : public AXElementRef {
public:
    explicit DisabledElementRef(std::int64_t identity) : m_identity(identity) {}
    [[nodiscard]] std::int64_t identity() const override { return m_identity; }
    // A handle of another class fails the cast and compares unequal. Two handles created
    // separately for process 42 are equal, because the number is compared and not the object.
    [[nodiscard]] bool isSameElement(const AXElementRef &other) const override {
        const auto *disabled = dynamic_cast<const DisabledElementRef *>(&other);
        return disabled && disabled->m_identity == m_identity;
    }

private:
    std::int64_t m_identity;
};

} // namespace

// Real process IDs are positive, so -1 keeps the system-wide handle distinct from every
// application's.
AXElement ApiDisabledAccessibility::createSystemWide() { return AXElement(std::make_shared<DisabledElementRef>(-1)); }

AXElement ApiDisabledAccessibility::createApplication(std::int32_t processID) {
    return AXElement(std::make_shared<DisabledElementRef>(processID));
}

AXResult<std::int32_t> ApiDisabledAccessibility::processID(const AXElement &) {
    return tl::unexpected(AXError::apiDisabled);
}

namespace {

QString processFolder(std::int32_t processID) { return QStringLiteral("/proc/%1").arg(processID); }

// The start of a regular file that another process controls (it lies in that process's own root
// folder): a pipe or a device there would block the open or the read for ever, so neither waits
// and anything but a regular file reads as nothing.
QByteArray readOwnedFile(const QString &path, qsizetype limit) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    QByteArray content;
    struct stat status {};
    // The type is checked on the open descriptor, not on the path, so the file that was checked is
    // the one that gets read.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // The buffer starts at the full limit and is cut to the bytes received; a longer file
        // loses its tail without notice.
        content.resize(limit);
        qsizetype filled = 0;
        while (filled < limit) {
            const ssize_t got = ::read(fd, content.data() + filled, size_t(limit - filled));
            // A signal may interrupt the read before any byte arrives; that is retried, while end
            // of file or another error keeps what was already read.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            filled += got;
        }
        content.truncate(filled);
    }
    ::close(fd);
    return content;
}

} // namespace

std::optional<QString> LinuxRunningApplications::bundleIdentifier(std::int32_t processID) const {
    if (processID <= 0 || !QFileInfo::exists(processFolder(processID))) {
        return std::nullopt;
    }
    atspi::ApplicationFacts facts;
    facts.flatpakInfo = readOwnedFile(processFolder(processID) + QStringLiteral("/root/.flatpak-info"), 64 * 1024);
    if (m_x11) {
        for (const std::uint32_t window : m_x11->windowsOfProcess(processID)) {
            const QString gtk = QString::fromUtf8(m_x11->property(window, "_GTK_APPLICATION_ID"));
            // The first window with a non-empty value decides, for this property and for the
            // window class below independently.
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
