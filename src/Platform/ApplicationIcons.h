// Where another application's icon is, by the identifier the accessibility layer gives that
// application (a desktop-file id, a StartupWMClass or a Flatpak id). The answer names the icon;
// the view loads it at the size it draws.
//
//   if (auto icon = icons.iconFor(u"org.gnome.gedit"_s)) show(*icon);
//   else showDashedSymbol();
//
// The Linux backend keeps an index of the desktop entries under the XDG data folders, built off
// the main thread and rebuilt when those folders change, so a lookup never touches the disk.
// The simulated backend answers what a test registers. Main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace dz {

struct ApplicationIcon {
    enum class Kind { themeName, filePath };
    Kind kind = Kind::themeName;
    // An icon-theme name ("org.gnome.gedit") or an absolute file path.
    QString value;

    bool operator==(const ApplicationIcon &) const = default;
};

class ApplicationIcons : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ApplicationIcons() override = default;

    // The icon of the application with this identifier; nothing for an unknown application or
    // one whose entry names no icon.
    [[nodiscard]] virtual std::optional<ApplicationIcon> iconFor(const QString &bundleIdentifier) const = 0;

Q_SIGNALS:
    // The set of known applications changed (an index was rebuilt); views look again.
    void changed();
};

} // namespace dz
