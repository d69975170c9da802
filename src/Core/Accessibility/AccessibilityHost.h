// Whether an application is a Chromium-family browser or an Electron application: both keep
// their web content's accessibility tree switched off until a client turns a switch on, so the
// system turns that switch on before it reads their fields.
//
//   FileSystemFolderProbe probe;
//   AccessibilityHost host = detectAccessibilityHost(u"com.example.chat"_s, u"/opt/Chat"_s, probe);
//   std::optional<QString> attribute = activationAttribute(host);   // "AXManualAccessibility"
//
// Detection decides by names only and opens nothing: the bundle identifier first (a fixed set
// of browsers), then what lies in the application's installed folder (the folder of its
// executable on Linux): "resources/app.asar" or a "resources/app" folder is an Electron
// application; "v8_context_snapshot.bin" or "chrome_100_percent.pak" is Chromium's runtime; a
// folder that is missing or cannot be listed counts as empty, so the worst answer is `native`.
// Pure apart from the probe; any thread.
#pragma once

#include "DazEvizaCore/Generated/JsonCodec.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace dz {

enum class AccessibilityHost { native, chromium, electron };

template <>
struct StringEnum<AccessibilityHost> {
    static constexpr std::array<EnumCase<AccessibilityHost>, 3> cases{{
        {AccessibilityHost::native, QLatin1StringView("native")},
        {AccessibilityHost::chromium, QLatin1StringView("chromium")},
        {AccessibilityHost::electron, QLatin1StringView("electron")},
    }};
    static constexpr std::optional<AccessibilityHost> fallback = std::nullopt;
};

// The switch a host keeps off until asked: "AXEnhancedUserInterface" for Chromium,
// "AXManualAccessibility" for Electron, none for a native application.
[[nodiscard]] std::optional<QString> activationAttribute(AccessibilityHost host);

// What host detection may ask of the file system: names and kinds of entries, nothing inside
// them. Tests inject their own; the application uses FileSystemFolderProbe.
class FolderProbe {
public:
    virtual ~FolderProbe() = default;
    // The names of the folder's entries; empty when it is missing or cannot be listed.
    [[nodiscard]] virtual QStringList entryNames(const QString &folder) const = 0;
    // Whether an entry (file, folder or anything else) exists at the path.
    [[nodiscard]] virtual bool exists(const QString &path) const = 0;
    [[nodiscard]] virtual bool isFolder(const QString &path) const = 0;
};

// The local file system, read through QDir and QFileInfo.
class FileSystemFolderProbe final : public FolderProbe {
public:
    [[nodiscard]] QStringList entryNames(const QString &folder) const override;
    [[nodiscard]] bool exists(const QString &path) const override;
    [[nodiscard]] bool isFolder(const QString &path) const override;
};

// The host of the application with this bundle identifier, installed in `bundleLocation`
// (absent when the desktop does not know where it lies).
[[nodiscard]] AccessibilityHost detectAccessibilityHost(const QString &bundleIdentifier,
                                                        const std::optional<QString> &bundleLocation,
                                                        const FolderProbe &probe);

} // namespace dz
