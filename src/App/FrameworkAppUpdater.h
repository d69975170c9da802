// The application's updater over the update framework: automatic background checks and
// downloads, an update downloaded while nothing forbids a restart is installed at once (else as
// soon as `canRestart` allows it, or by the framework when the application quits), the user's
// check and install from the menu bar and Settings windows, and the reasons an update run
// aborted sorted for the log (subsystem "updates").
//
//   dz::FrameworkAppUpdater updater({.diagnosticLog = log,
//                                    .information = dz::FrameworkAppUpdater::buildInformation(),
//                                    .framework = platform.updateFramework});
//   updater.canRestart = [&] { return !transcription.status().isActive(); };
//   updater.prepareForInstall = [&] { return runtime.stop(); };
//   updater.start();
//
// Updates are configured only when the information holds a feed URL written with the scheme
// "https" exactly and a framework is there; otherwise every operation does nothing and
// `canCheckForUpdates` stays false. Linux builds set no feed and carry no framework: the
// distribution's packages update the application.
//
// Every install ends the process, so it waits for `prepareForInstall` first (the composition
// root's orderly stop, which lets a fix being written reach its end); requests that come while
// it waits install the latest action once the wait is over.
// Main thread only.
#pragma once

#include "App/AppUpdater.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Platform/UpdateFramework.h"

#include <QCoro/QCoroTask>

#include <QVariantMap>

#include <functional>
#include <memory>

namespace dz {

class FrameworkAppUpdater final : public AppUpdater, private UpdateFrameworkDelegate {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<DiagnosticLogStore> diagnosticLog;
        // The application's information; the feed is under UpdateFramework::feedURLKey.
        QVariantMap information;
        // Absent: no framework on this system, updates are off.
        std::shared_ptr<UpdateFramework> framework;
        // Brings this application to the front before the framework's windows show a check.
        std::function<void()> activate;
    };
    static inline const QString subsystem = QStringLiteral("updates");

    explicit FrameworkAppUpdater(Dependencies dependencies);
    ~FrameworkAppUpdater() override;

    // The information this build carries: the feed of DAZEVIZA_UPDATE_FEED_URL when it was set.
    [[nodiscard]] static QVariantMap buildInformation();
    // Whether `value` is a feed updates may use: text that parses as a URL with a scheme written
    // "https" exactly.
    [[nodiscard]] static bool isSecureFeed(const QVariant &value);

    [[nodiscard]] std::optional<QString> downloadedVersion() const override { return m_downloadedVersion; }
    [[nodiscard]] std::optional<QString> pendingVersion() const override { return m_pendingVersion; }
    [[nodiscard]] bool canCheckForUpdates() const override { return m_canCheckForUpdates; }
    [[nodiscard]] bool hasController() const override { return static_cast<bool>(m_controller); }
    void update(const QString &source) override;
    void checkForUpdates(const QString &source) override;

    // Turns on automatic checks and downloads and starts the framework's updater; once.
    void start();
    // Installs the downloaded update when canRestart() allows it; otherwise it stays waiting.
    void installDownloadedIfIdle();
    // Whether an install waits for prepareForInstall.
    [[nodiscard]] bool isPreparingInstall() const { return m_preparing; }

    // Asked before an automatic install; always true unless set.
    std::function<bool()> canRestart = [] { return true; };
    // Awaited before every install; none: the install runs at once.
    std::function<QCoro::Task<>()> prepareForInstall;

private:
    // ---- the framework's callbacks
    void updaterDidAbort(const UpdateFrameworkError &error) override;
    bool updaterWillInstallUpdateOnQuit(const UpdateItem &item, std::function<void()> immediateInstallation) override;
    [[nodiscard]] bool supportsGentleScheduledUpdateReminders() const override { return true; }
    bool shouldHandleShowingScheduledUpdate(const UpdateItem &item, bool immediateFocus) override;
    void willHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem &item,
                                 const UpdateUserState &state) override;
    void didReceiveUserAttention(const UpdateItem &item) override;
    void willFinishUpdateSession() override;

    void recordAbort(const UpdateFrameworkError &error);
    void record(DiagnosticLogLevel level, const QString &name, DiagnosticFields metadata,
                std::optional<QString> message = std::nullopt) const;
    void setPendingVersion(std::optional<QString> version);
    void runInstall(std::function<void()> action);
    QCoro::Task<> prepareThenInstall();

    std::unique_ptr<UpdateController> m_controller;
    std::shared_ptr<DiagnosticLogStore> m_diagnosticLog;
    std::function<void()> m_activate;
    std::unique_ptr<UpdateObservation> m_canCheckObservation;
    bool m_canCheckForUpdates = false;
    std::optional<QString> m_pendingVersion;
    std::optional<QString> m_downloadedVersion;
    std::function<void()> m_installDownloaded;
    bool m_started = false;
    bool m_preparing = false;
    // The install to run once the preparation is over (the latest asked for).
    std::function<void()> m_installAfterPreparing;
    CancellationSource m_lifetime;
};

} // namespace dz
