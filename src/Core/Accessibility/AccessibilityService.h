// The one object through which the system reads, watches, measures and writes the focused
// text field of other applications. Every operation runs on the AXActor and every call to
// another application goes through one gate, pollingRequest(), which gives the call what is
// left of the current read budget as its messaging time-out, skips calls once the budget is
// spent, and hands every call (made or skipped) to the per-read call tally and the host
// tracking that recognises unresponsive applications.
//
//   // on the AXActor:
//   service.pollingBudget = service.makePollingBudget();   // a read installs its budget
//   service.startTally();
//   auto text = service.copyString(field, u"AXValue"_s);   // nullopt on any failure
//   auto tally = service.takeTally();                       // its metadata goes into the read's event
//   service.pollingBudget.reset();
//
// Contract:
// - construction makes no call to another process (setting the system-wide element's 1.0 s
//   time-out is local);
// - the typed reads give nothing, false or an empty list on any failure and never raise; the
//   error reaches only the tally and the log ("accessibility" events "ax_call.failed",
//   "ax_call.slow", "host.unresponsive", "host.responsive");
// - without a log the service works but tallies and logs nothing;
// - time (budget deadlines, call durations) is read from the injected uptime clock.
#pragma once

#include "Core/Accessibility/AXActor.h"
#include "Core/Accessibility/AXObservationBox.h"
#include "Core/Accessibility/AccessibilityActivation.h"
#include "Core/Accessibility/AccessibilityHost.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "Core/Accessibility/AXGeometry.h"
#include "Core/Accessibility/GeometryDiagnostics.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Health/DiagnosticRepeatFilter.h"
#include "Models/FieldModel.h"
#include "Platform/AccessibilityAPI.h"
#include "Platform/KeyboardEvents.h"
#include "Platform/RunningApplications.h"

#include <QMap>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace dz {

// The time budget of one read, shared by the read in progress and the service so both see
// `timedOut` change. Spent when timed out or when the clock reads at or past the deadline.
class AccessibilityPollingBudget {
public:
    AccessibilityPollingBudget(Duration duration, const Clock &clock)
        : m_clock(clock), deadline(clock.monotonic() + duration) {}

    [[nodiscard]] bool isSpent() const { return timedOut || m_clock.monotonic() >= deadline; }
    [[nodiscard]] Duration timeLeft() const { return deadline - m_clock.monotonic(); }

private:
    const Clock &m_clock;

public:
    const Duration deadline;
    // Set when a call under the budget answered cannotComplete; never cleared.
    bool timedOut = false;
};

class AccessibilityService {
public:
    struct Dependencies {
        AXActor &actor;
        AccessibilityAPI &accessibility;
        RunningApplications &runningApplications;
        KeyboardEvents &keyboard;
        // Monotonic uptime: budgets and call durations. The system's clock in the application, the
        // simulated desktop's virtual uptime in tests.
        const Clock &uptime;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog; // may be null
        // The opt-in geometry lines of the reads and measurements; null: none are written.
        std::shared_ptr<GeometryDiagnostics> geometryDiagnostics = {};
    };

    // One field of one process; the cache key of the read's caches.
    struct CapabilityCacheKey {
        std::int32_t processID = 0;
        std::int64_t elementIdentity = 0;
        friend bool operator==(const CapabilityCacheKey &, const CapabilityCacheKey &) = default;
    };

    // The Accessibility calls of one read.
    struct AXCallTally {
        std::uint64_t startedAt = 0; // uptime in nanoseconds
        qint64 callCount = 0;
        qint64 skippedCount = 0;
        qint64 failureCount = 0;
        qint64 missingCount = 0;
        std::uint64_t totalNanoseconds = 0;
        std::uint64_t slowestNanoseconds = 0;
        QString slowestAttribute;
        QStringList failures; // the first 48, "label=errorName"

        static constexpr qsizetype maximumFailures = 48;

        // "durationMs" (since startedAt, at `nowNanoseconds`), "axCallCount", "axSkippedCount",
        // "axFailureCount", "axMissingCount", "axTotalMs", "axSlowestMs", "axSlowestAttribute",
        // "axFailures".
        [[nodiscard]] QMap<QString, QString> metadata(std::uint64_t nowNanoseconds) const;
    };

    static constexpr Duration defaultBudget = std::chrono::milliseconds(500);
    static constexpr float systemWideTimeout = 1.0f;
    static constexpr std::uint64_t slowCallNanoseconds = 50'000'000;

    explicit AccessibilityService(Dependencies dependencies);
    // Ends a running observation (its box inactive, its context given back on the main thread).
    ~AccessibilityService();
    AccessibilityService(const AccessibilityService &) = delete;
    AccessibilityService &operator=(const AccessibilityService &) = delete;

    // MARK: the gate and the reads (on the AXActor)

    // The budget of the read in progress; null outside a read.
    std::shared_ptr<AccessibilityPollingBudget> pollingBudget;
    // The factory a read uses for its budget: 0.5 s on the uptime clock.
    std::function<std::shared_ptr<AccessibilityPollingBudget>()> makePollingBudget;

    // Runs `call` (which makes one Accessibility call on `element` and answers its AXError) under
    // the current budget and tallies it as `label`; answers cannotComplete without calling when
    // the budget is spent.
    template <typename Call>
    AXError pollingRequest(const AXElement &element, const QString &label, Call &&call);

    [[nodiscard]] std::optional<AXElement> copyElement(const AXElement &element, const QString &attribute);
    [[nodiscard]] std::optional<bool> copyBool(const AXElement &element, const QString &attribute);
    [[nodiscard]] std::optional<QString> copyString(const AXElement &element, const QString &attribute);
    [[nodiscard]] std::optional<UTF16Range> copyRange(const AXElement &element, const QString &attribute);
    [[nodiscard]] std::optional<qint64> copyInt(const AXElement &element, const QString &attribute);
    // The raw value of one attribute through the gate (nothing on failure).
    [[nodiscard]] std::optional<AXValue> copyValue(const AXElement &element, const QString &attribute);
    [[nodiscard]] bool isSettable(const AXElement &element, const QString &attribute);
    [[nodiscard]] QStringList parameterizedAttributes(const AXElement &element);
    // "AXStringForRange", falling back to the range of "AXValue" (nothing when the range lies
    // outside it or splits a composed character).
    [[nodiscard]] std::optional<QString> textForRange(UTF16Range range, const AXElement &element);
    bool setSelectedRange(UTF16Range range, const AXElement &element);
    bool setSelectedText(const QString &text, const AXElement &element);

    // MARK: tally and hosts (on the AXActor)

    // Starts a new tally, replacing any left over (only when a log is attached).
    void startTally();
    [[nodiscard]] bool isTallying() const { return m_tally.has_value(); }
    // Ends the tally and gives it to the caller.
    std::optional<AXCallTally> takeTally();
    [[nodiscard]] std::uint64_t uptimeNanoseconds() const;
    [[nodiscard]] const QSet<std::int32_t> &unresponsiveProcessIDs() const { return m_unresponsiveProcessIDs; }

    // MARK: diagnostic helpers (on the AXActor)

    [[nodiscard]] static QString axErrorName(AXError error);
    [[nodiscard]] static QString axErrorName(std::int32_t code);
    // Whole tenths of a millisecond, truncated: 52,345,678 ns gives "52.3".
    [[nodiscard]] static QString durationMs(std::uint64_t nanoseconds);
    [[nodiscard]] static std::optional<QString> diagnosticDescription(const AXValue &value);
    [[nodiscard]] std::optional<QString> diagnosticURL(const AXElement &element);
    [[nodiscard]] QMap<QString, QString> diagnosticAttributes(const AXElement &element);
    [[nodiscard]] QStringList copyStringValues(const AXElement &element, const QStringList &attributes);
    // The element's "AXPosition" and "AXSize" as one rectangle, as reported.
    [[nodiscard]] std::optional<QRectF> frame(const AXElement &element);
    // Where a field inside web content is actually visible: the intersection of the web areas
    // above it (never the field itself), up to its window. Nothing for a native application.
    [[nodiscard]] std::optional<QRectF> visibleContainerFrame(const AXElement &element,
                                                              const AppCompatibility &compatibility);
    // A key press for paste delivery (no marker on the events).
    bool postKey(std::uint16_t virtualKeyCode, std::uint64_t flags);

    // MARK: notifications of the observed field (on the AXActor)

    // Watches one field: its application's focus changes and the field's value, selection, moves
    // and resizes, delivered to `handler` on the main thread. The field already observed keeps
    // its registration and handler; any other replaces it. A failed observer creation leaves the
    // service observing nothing ("observer.create_failed"), so the next call tries again.
    void startObserving(std::int32_t processID, const AXElement &element, AXObservationBox::Handler handler);
    // Ends the current observation; nothing observed: nothing happens.
    void stopObserving();
    [[nodiscard]] bool isObserving() const { return bool(m_observer); }
    // The observer's callback (main thread): hands the notification to the box of the context.
    static void accessibilityObserverCallback(const AXElement &element, const QString &notification, void *context);

    [[nodiscard]] AXActor &actor() { return m_actor; }
    // MARK: activation of other applications' accessibility (on the AXActor)

    // The throttle of activation requests, per process.
    AccessibilityActivationPolicy accessibilityActivation;
    // The switches this service turned on; the composition root takes them all at quit.
    [[nodiscard]] const std::shared_ptr<AccessibilityActivationLedger> &activationLedger() const {
        return m_activationLedger;
    }
    // What a read does first for the application it reads (process `processID`, application
    // element `application`), before it asks that application for anything: switches off the
    // Chromium switches left on in other applications (unless the system reads its own window),
    // then, when the application's host (asked of `host` only now) or its own rules call for
    // switches and the 3 s throttle allows, reads them and sets the first that can be set unless
    // one already reads true. Reads and sets go through the gate under the read's budget; an
    // attempt logs "activation.requested".
    void requestActivation(std::int32_t processID, const QString &bundleIdentifier, const AXElement &application,
                           const std::function<AccessibilityHost()> &host);

    [[nodiscard]] const AXElement &systemWide() const { return m_systemWide; }
    [[nodiscard]] AccessibilityAPI &accessibility() { return m_ax; }
    [[nodiscard]] RunningApplications &runningApplications() { return m_applications; }
    [[nodiscard]] const std::shared_ptr<DiagnosticLogStore> &diagnosticLog() const { return m_log; }

private:
    struct GateStart {
        bool skipped = false;
        bool budgeted = false;
        std::uint64_t startNanoseconds = 0;
        float restoreTimeout = 0;
    };
    GateStart beginGate(const AXElement &element);
    void endGate(const AXElement &element, const QString &label, const GateStart &start, AXError result);
    void recordCall(const AXElement &element, const QString &label, AXError result, bool skipped,
                    std::uint64_t nanoseconds);
    void logCallEvent(const QString &name, DiagnosticLogLevel level, QMap<QString, QString> metadata);

    AXActor &m_actor;
    AccessibilityAPI &m_ax;
    RunningApplications &m_applications;
    KeyboardEvents &m_keyboard;
    const Clock &m_uptime;
    std::shared_ptr<DiagnosticLogStore> m_log;
    AXElement m_systemWide;
    std::optional<AXCallTally> m_tally;
    QSet<std::int32_t> m_unresponsiveProcessIDs;

    // The observation of the current field: all set while observing, all empty otherwise.
    std::shared_ptr<AXObserver> m_observer;
    std::shared_ptr<AXObservationBox> m_observationBox;
    void *m_observationContext = nullptr;
    std::optional<std::int32_t> m_observedProcessID;
    std::optional<std::int64_t> m_observedElementIdentity;
    std::shared_ptr<GeometryDiagnostics> m_geometryDiagnostics;
    std::shared_ptr<AccessibilityActivationLedger> m_activationLedger =
        std::make_shared<AccessibilityActivationLedger>();
};

inline size_t qHash(const AccessibilityService::CapabilityCacheKey &key, size_t seed = 0) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, key.processID);
    return combine(seed, key.elementIdentity);
}

template <typename Call>
AXError AccessibilityService::pollingRequest(const AXElement &element, const QString &label, Call &&call) {
    m_actor.assertIsolated();
    const GateStart start = beginGate(element);
    AXError result = AXError::cannotComplete;
    if (!start.skipped) {
        result = call();
    }
    endGate(element, label, start, result);
    return result;
}

} // namespace dz
