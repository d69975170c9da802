// An update framework in memory: tests make it find, download and abort updates, move the
// can-check flag and fail the start, and read what the application asked of it (the automatic
// settings, the start, user checks, immediate installs).
//
//   auto framework = std::make_shared<dz::SimulatedUpdateFramework>();
//   ... the application makes its controller ...
//   framework->controller()->download({u"2.1"_s, u"210"_s});   // the delegate gets the install action
//   QCOMPARE(framework->controller()->installs(), 0);
#pragma once

#include "Platform/UpdateFramework.h"

#include <QList>

#include <map>

namespace dz {

class SimulatedUpdateController final : public UpdateController, private UpdateUpdater {
public:
    SimulatedUpdateController(UpdateFrameworkDelegate &delegate, std::optional<UpdateFrameworkError> startError,
                              std::optional<WallTime> lastCheck);
    ~SimulatedUpdateController() override;

    UpdateUpdater &updater() override { return *this; }
    void checkForUpdates() override { ++m_userChecks; }

    // ---- the updater
    [[nodiscard]] bool automaticallyChecksForUpdates() const override { return m_automaticChecks; }
    void setAutomaticallyChecksForUpdates(bool checks) override { m_automaticChecks = checks; }
    [[nodiscard]] bool automaticallyDownloadsUpdates() const override { return m_automaticDownloads; }
    void setAutomaticallyDownloadsUpdates(bool downloads) override { m_automaticDownloads = downloads; }
    tl::expected<void, UpdateFrameworkError> startUpdater() override;
    [[nodiscard]] std::optional<WallTime> lastUpdateCheckDate() const override { return m_lastCheck; }
    [[nodiscard]] bool canCheckForUpdates() const override { return m_canCheck; }
    [[nodiscard]] std::unique_ptr<UpdateObservation> observeCanCheckForUpdates(
        std::function<void(bool)> handler) override;

    // ---- what a test makes the framework do
    void setCanCheckForUpdates(bool canCheck);
    // A download finished: hands the delegate an action that counts an immediate install;
    // returns the delegate's answer.
    bool download(const UpdateItem &item);
    // A scheduled check found `item`: asks whether the framework shows it itself (always when
    // the delegate supports no gentle reminders) and tells the delegate; returns that answer.
    bool findScheduled(const UpdateItem &item, bool immediateFocus, UpdateUserState::Stage stage);
    void abort(const UpdateFrameworkError &error) { m_delegate.updaterDidAbort(error); }
    void giveUserAttention(const UpdateItem &item) { m_delegate.didReceiveUserAttention(item); }
    void finishSession() { m_delegate.willFinishUpdateSession(); }

    // ---- what the application asked
    [[nodiscard]] int startAttempts() const { return m_startAttempts; }
    [[nodiscard]] bool isStarted() const { return m_started; }
    [[nodiscard]] int userChecks() const { return m_userChecks; }
    // Immediate installs run, with the build each one installed.
    [[nodiscard]] const QList<QString> &installs() const { return m_installs; }

private:
    friend class SimulatedUpdateFramework;
    class Observation;

    UpdateFrameworkDelegate &m_delegate;
    std::optional<UpdateFrameworkError> m_startError;
    std::optional<WallTime> m_lastCheck;
    bool m_automaticChecks = false;
    bool m_automaticDownloads = false;
    bool m_canCheck = false;
    bool m_started = false;
    int m_startAttempts = 0;
    int m_userChecks = 0;
    QList<QString> m_installs;
    int m_nextObserver = 0;
    std::map<int, std::function<void(bool)>> m_observers;
    // What the install actions handed out hold: they do nothing once the controller is gone.
    std::shared_ptr<SimulatedUpdateController *> m_guard;
};

class SimulatedUpdateFramework final : public UpdateFramework {
public:
    // What the next controller's start answers (absent: it starts).
    std::optional<UpdateFrameworkError> startError;
    // The last check the next controller reports.
    std::optional<WallTime> lastCheck;

    std::unique_ptr<UpdateController> makeStandardController(UpdateFrameworkDelegate &delegate) override;

    // How many controllers were made, and the latest while it lives.
    [[nodiscard]] int controllersMade() const { return m_made; }
    [[nodiscard]] SimulatedUpdateController *controller() const;

private:
    int m_made = 0;
    std::weak_ptr<SimulatedUpdateController *> m_latest;
};

} // namespace dz
