// The software-update framework as the application sees it: a standard controller over one
// updater (automatic checks and downloads, the flag that a check may start now, a user-initiated
// check), and the delegate that the framework calls back with what it found, downloaded or why
// a run aborted. How updates are found, verified, downloaded and installed is the framework's.
//
//   auto controller = framework->makeStandardController(delegate);   // the updater not started
//   controller->updater().setAutomaticallyChecksForUpdates(true);
//   if (const auto started = controller->updater().startUpdater(); !started) log(started.error());
//
// Linux has no backend: the distribution's packages update the application, so the Linux
// bundle carries no framework and updates are off. The simulated framework is driven by tests.
// Main thread only: the framework calls its delegate on the main thread.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"

#include <QString>

#include <tl/expected.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

// An error as the framework reports it: its domain and code, its text, and the error stored
// under it (the underlying error of its user information), when there is one.
struct UpdateFrameworkError {
    QString domain;
    qint64 code = 0;
    QString localizedDescription;
    std::shared_ptr<const UpdateFrameworkError> underlying;
};

// A found update: the version shown to people and the build the feed numbers it with.
struct UpdateItem {
    QString displayVersionString;
    QString versionString;
};

// Where an update the framework hands over stands.
struct UpdateUserState {
    enum class Stage : int { notDownloaded = 0, downloaded = 1, installing = 2 };
    Stage stage = Stage::notDownloaded;
    bool userInitiated = false;
};

// What the framework asks and tells the application: the updater's delegate and its standard
// user interface's delegate in one.
class UpdateFrameworkDelegate {
public:
    virtual ~UpdateFrameworkDelegate() = default;

    // An update run ended with an error (also when nothing was wrong, such as no update found).
    virtual void updaterDidAbort(const UpdateFrameworkError &error) = 0;
    // An update was downloaded and will be installed when the application quits;
    // `immediateInstallation` installs it now and relaunches. True: the application handles the
    // waiting update itself.
    virtual bool updaterWillInstallUpdateOnQuit(const UpdateItem &item, std::function<void()> immediateInstallation) = 0;
    // Whether an update found by a scheduled check may be left to the application to announce.
    [[nodiscard]] virtual bool supportsGentleScheduledUpdateReminders() const = 0;
    // Whether the framework shows an update found by a scheduled check itself.
    virtual bool shouldHandleShowingScheduledUpdate(const UpdateItem &item, bool immediateFocus) = 0;
    // The framework will (or will not) show the update itself.
    virtual void willHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem &item,
                                         const UpdateUserState &state) = 0;
    // The user gave attention to the update.
    virtual void didReceiveUserAttention(const UpdateItem &item) = 0;
    // The update session is about to finish.
    virtual void willFinishUpdateSession() = 0;
};

// Keeps an observation alive; destroying it ends the observation.
class UpdateObservation {
public:
    virtual ~UpdateObservation() = default;
};

class UpdateUpdater {
public:
    virtual ~UpdateUpdater() = default;

    [[nodiscard]] virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool checks) = 0;
    [[nodiscard]] virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool downloads) = 0;
    // Starts the scheduled checks; an updater that failed to start stays unstarted.
    virtual tl::expected<void, UpdateFrameworkError> startUpdater() = 0;
    // When the last check ran; absent: never.
    [[nodiscard]] virtual std::optional<WallTime> lastUpdateCheckDate() const = 0;
    // Whether a check may start now.
    [[nodiscard]] virtual bool canCheckForUpdates() const = 0;
    // Delivers the flag now and at every change until the observation is destroyed.
    [[nodiscard]] virtual std::unique_ptr<UpdateObservation> observeCanCheckForUpdates(
        std::function<void(bool)> handler) = 0;
};

// The standard controller: the updater and its windows.
class UpdateController {
public:
    virtual ~UpdateController() = default;

    [[nodiscard]] virtual UpdateUpdater &updater() = 0;
    // A check the user asked for; the framework's own windows show what it finds.
    virtual void checkForUpdates() = 0;
};

class UpdateFramework {
public:
    // The framework's own errors; the network's are in urlErrorDomain.
    static inline const QString errorDomain = QStringLiteral("DZUpdateFrameworkErrorDomain");
    static inline const QString urlErrorDomain = QStringLiteral("NSURLErrorDomain");
    // The key of the application's information that holds the feed's URL.
    static inline const QString feedURLKey = QStringLiteral("DZUpdateFeedURL");

    virtual ~UpdateFramework() = default;

    // A controller whose updater is not started yet; `delegate` must outlive it.
    [[nodiscard]] virtual std::unique_ptr<UpdateController> makeStandardController(
        UpdateFrameworkDelegate &delegate) = 0;
};

} // namespace dz
