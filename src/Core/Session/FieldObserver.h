// Decides when the main loop looks at the focused field again. Accessibility notifications of
// the watched field, another application coming to the front and a switch of virtual desktop
// become poll requests, coalesced for 15 ms so a burst (one keystroke brings a value and a
// selection change) asks once, with the burst's last trigger; a watchdog every 0.25 s asks when
// nothing else has for a while, less often the longer the user is idle. Moves and resizes of the
// field, and the start, ticks and end of scrolling, are reported so the overlays can follow.
// It never reads the field itself.
//
//   FieldObserver observer({service, log, clock, *platform.workspace, *platform.inputMonitor});
//   observer.pollRequested = [&](const QString &trigger) { coordinator.requestPoll(trigger); };
//   observer.start();
//   observer.observe(snapshot);            // after every read
//
// Contract:
// - main thread only; every wait goes through the injected clock and is cancelled by stop(),
//   by a newer request of its kind, and by the destructor;
// - spans (since the last poll request, since the last scroll tick) are measured on the clock's
//   monotonic reading, so a wall clock set back cannot stop the watchdog;
// - registration and removal of the field's notifications are jobs on the accessibility
//   executor, queued in call order and not awaited; the service must outlive those jobs;
// - every handler the observer installs holds it weakly: a late callback does nothing.
#pragma once

#include "Core/Accessibility/AccessibilityService.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Models/FieldModel.h"
#include "Platform/InputMonitor.h"
#include "Platform/Workspace.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dz {

class FieldObserver : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        AccessibilityService &accessibility;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog; // may be null: nothing is logged
        Clock &clock;                                      // the main thread's clock
        Workspace &workspace;
        InputMonitor &input;
    };

    static constexpr Duration watchdogPeriod = std::chrono::milliseconds(250);
    static constexpr Duration coalescingDelay = std::chrono::milliseconds(15);
    static constexpr Duration scrollEndDelay = std::chrono::milliseconds(100);
    static constexpr Duration scrollTickSpacing = std::chrono::milliseconds(60);
    static constexpr double watchdogBaseWithField = 1.0;
    static constexpr double watchdogBaseWithoutField = 0.75;
    static constexpr double watchdogLongestInterval = 5.0;

    explicit FieldObserver(Dependencies dependencies, QObject *parent = nullptr);
    ~FieldObserver() override;

    // Set by the owner before start().
    std::function<void(const QString &trigger)> pollRequested;
    std::function<void()> geometryChanged;
    std::function<void(bool scrolling)> scrollingChanged;
    std::function<void()> scrolled;
    // Seconds since the user's last input; the input monitor's reading unless replaced.
    std::function<double()> idleSeconds;

    // (Re)starts every source; begins with a full stop().
    void start();
    // Removes every source and releases the watched field; scrollingChanged is not called.
    void stop();
    // Watches the snapshot's field (a handle equal in all six fields changes nothing).
    void observe(const FocusedFieldSnapshot &snapshot);
    void stopObservingField();

    void handle(AccessibilityEvent event);
    void requestCoalescedPoll(const QString &trigger);
    void watchdogTick();
    void scrollDidBegin();

    // Seconds between two watchdog polls: the base (1.0 s with a field, 0.75 s without) while
    // the user was active within it, else half the idle time, at least the base and at most 5 s.
    [[nodiscard]] static double watchdogInterval(bool observingField, double idleSeconds);

    // How long the watchdog sleeps before its next tick: whole periods, until the first tick at
    // which a poll can be due while the user stays away. `endsOnInput`: the user's return may
    // make one due sooner, so the nap also ends at the first input.
    struct WatchdogNap {
        Duration length = watchdogPeriod;
        bool endsOnInput = false;
    };
    [[nodiscard]] WatchdogNap watchdogNap();

    [[nodiscard]] bool isStarted() const { return m_watchdog.has_value(); }
    [[nodiscard]] const std::optional<FieldHandle> &observedField() const { return m_observedField; }
    [[nodiscard]] bool isScrolling() const { return m_isScrolling; }
    [[nodiscard]] bool hasPendingPoll() const { return m_coalescedPoll.has_value(); }
    [[nodiscard]] bool hasScrollMonitor() const { return m_scrollMonitor.has_value(); }
    [[nodiscard]] bool isWaitingForTheUser() const { return m_userActivityMonitor.has_value(); }

private:
    void log(DiagnosticLogLevel level, const QString &name, QMap<QString, QString> metadata = {});
    static void cancel(std::optional<CancellationSource> &task);
    Duration beginNap(const WatchdogNap &nap);
    void endNap();

    AccessibilityService &m_accessibility;
    std::shared_ptr<DiagnosticLogStore> m_log;
    Clock &m_clock;
    Workspace &m_workspace;
    InputMonitor &m_input;

    // Each running wait is cancelled through its source; the destructor cancels them all.
    std::optional<CancellationSource> m_watchdog;
    std::optional<CancellationSource> m_coalescedPoll;
    std::optional<CancellationSource> m_scrollEnd;
    // The watchdog's current sleep; cut short by the user's return when it waits for it.
    std::optional<CancellationSource> m_nap;
    std::optional<InputMonitor::MonitorToken> m_userActivityMonitor;
    // What the last tick found, for the nap planned right after it (which takes it): whether
    // it asked for a poll, and the idle time if it read one (so the two ask once).
    struct TickFacts {
        bool polled = false;
        std::optional<double> idle;
    };
    std::optional<TickFacts> m_lastTick;
    // Monotonic readings; absent: never (the distant past).
    std::optional<Duration> m_lastPollRequestedAt;
    std::optional<Duration> m_lastScrollTickAt;
    std::vector<Workspace::ObserverToken> m_workspaceObservers;
    std::optional<InputMonitor::MonitorToken> m_scrollMonitor;
    std::optional<FieldHandle> m_observedField;
    bool m_isScrolling = false;
};

} // namespace dz
