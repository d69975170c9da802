// What the windows read of the updater and ask of it. Linux builds set no update feed (packages
// update the application), so the product has no controller; the app shell's updater implements
// this, tests hand in their own.
//
//   if (updater.downloadedVersion()) updater.update(u"settings"_s);   // installs and relaunches
//
// Main thread only; `changed` follows every published value.
#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace dz {

class AppUpdater : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A downloaded update waiting to be installed.
    [[nodiscard]] virtual std::optional<QString> downloadedVersion() const = 0;
    // An update found and waiting for the user.
    [[nodiscard]] virtual std::optional<QString> pendingVersion() const = 0;
    // Whether the update framework can start a check now.
    [[nodiscard]] virtual bool canCheckForUpdates() const = 0;
    // Whether updates are configured at all (a controller exists).
    [[nodiscard]] virtual bool hasController() const = 0;
    // Installs a downloaded update, else starts a user-initiated check; without a controller
    // nothing.
    virtual void update(const QString &source) = 0;
    // Without a controller nothing; otherwise a user-initiated check.
    virtual void checkForUpdates(const QString &source) = 0;

Q_SIGNALS:
    void changed();
};

} // namespace dz
