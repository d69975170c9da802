// Application icons from the XDG desktop entries: every "applications/" folder under
// $XDG_DATA_HOME and $XDG_DATA_DIRS is scanned on a serial executor into an index by
// desktop-file id ("org.gnome.gedit" for applications/org.gnome.gedit.desktop, "kde-kate" for
// applications/kde/kate.desktop), StartupWMClass and X-Flatpak, the names the accessibility
// layer identifies applications by. An earlier folder wins, as XDG says. The index is rebuilt
// when a folder changes; a lookup only reads the index (exact name, then case-insensitive).
//
// Desktop entries are outside input: each is read through the shared file helpers with a size
// cap, only its [Desktop Entry] group's Icon, StartupWMClass and X-Flatpak are used, and an
// entry that is not UTF-8, has no such group, or is hidden is skipped.
#pragma once

#include "Platform/ApplicationIcons.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QStringList>

#include <memory>

namespace dz {

class SerialExecutor;

// What one desktop entry gives the index.
struct DesktopEntryIcon {
    QString icon;
    QString startupWMClass;
    QString flatpakID;
};

// The index itself, built by a pure scan (kept apart so tests and the benchmark can use it).
struct ApplicationIconIndex {
    QHash<QString, ApplicationIcon> exact;
    QHash<QString, ApplicationIcon> folded;

    [[nodiscard]] std::optional<ApplicationIcon> find(const QString &identifier) const;
    // Scans `dataFolders` (each holding an "applications" folder), earlier first.
    static ApplicationIconIndex scan(const QStringList &dataFolders);
};

// Decodes one desktop entry; nothing for a malformed or hidden one, or one without an icon.
std::optional<DesktopEntryIcon> parseDesktopEntry(const QByteArray &bytes);

class XdgApplicationIcons final : public ApplicationIcons {
    Q_OBJECT
public:
    // The largest desktop entry read; real ones are a few KiB.
    static constexpr qint64 maximumEntryBytes = 256 * 1024;

    // Starts the first scan at once; lookups answer nothing until it has finished.
    explicit XdgApplicationIcons(QStringList dataFolders = standardDataFolders(), QObject *parent = nullptr);
    ~XdgApplicationIcons() override;

    [[nodiscard]] std::optional<ApplicationIcon> iconFor(const QString &bundleIdentifier) const override;
    [[nodiscard]] bool isReady() const { return m_ready; }

    // $XDG_DATA_HOME (default ~/.local/share), then $XDG_DATA_DIRS (default /usr/local/share,
    // /usr/share).
    static QStringList standardDataFolders();

private:
    void rebuild();
    void watch(const QStringList &folders);
    static QStringList foldersToWatch(const QStringList &dataFolders);

    QStringList m_dataFolders;
    std::unique_ptr<SerialExecutor> m_executor;
    QFileSystemWatcher m_watcher;
    ApplicationIconIndex m_index;
    quint64 m_generation = 0;
    bool m_ready = false;
};

} // namespace dz
