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
#include "Core/Accessibility/FieldOverlayGeometry.h"
#include "DazEvizaCore/Generated/Correction.h"
#include "Core/Accessibility/AccessibilityActivation.h"
#include "Core/Accessibility/AccessibilityHost.h"
#include "Core/Accessibility/TemporaryPasteboard.h"
#include "Core/Editing/FieldTextEditing.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "Core/Accessibility/AXGeometry.h"
#include "Core/Accessibility/GeometryDiagnostics.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Health/DiagnosticRepeatFilter.h"
#include "Models/FieldModel.h"
#include "Platform/AccessibilityAPI.h"
#include "Platform/KeyboardEvents.h"
#include "Platform/KeyboardLayout.h"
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

class AccessibilityService final : public FieldTextEditing {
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

    // What a paste needs besides the Accessibility API; all three live on the main thread and
    // must outlive the service.
    struct PasteDependencies {
        // Times the spacing wait between pastes.
        Clock &clock;
        TemporaryPasteboard &temporaryPasteboard;
        const KeyboardLayout &keyboardLayout;
    };

    // Without paste dependencies a paste finds no pasteboard ("pasteboardUnavailable").
    explicit AccessibilityService(Dependencies dependencies);
    AccessibilityService(Dependencies dependencies, PasteDependencies paste);
    // Cancels the paste coroutines, waits until no queued job can reach the service, then ends a
    // running observation (its box inactive, its context given back on the main thread).
    ~AccessibilityService() override;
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
    [[nodiscard]] std::optional<QString> copyString(const AXElement &element, const QString &attribute) override;
    [[nodiscard]] std::optional<UTF16Range> copyRange(const AXElement &element, const QString &attribute) override;
    [[nodiscard]] std::optional<qint64> copyInt(const AXElement &element, const QString &attribute) override;
    // The raw value of one attribute through the gate (nothing on failure).
    [[nodiscard]] std::optional<AXValue> copyValue(const AXElement &element, const QString &attribute);
    [[nodiscard]] bool isSettable(const AXElement &element, const QString &attribute);
    [[nodiscard]] QStringList parameterizedAttributes(const AXElement &element);
    // "AXStringForRange", falling back to the range of "AXValue" (nothing when the range lies
    // outside it or splits a composed character).
    [[nodiscard]] std::optional<QString> textForRange(UTF16Range range, const AXElement &element);
    bool setSelectedRange(UTF16Range range, const AXElement &element) override;
    bool setSelectedText(const QString &text, const AXElement &element) override;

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

    // MARK: paste (started on the main thread; Accessibility steps are AXActor jobs)

    // Consecutive dispatched pastes are at least this far apart.
    static constexpr Duration pasteSpacing = std::chrono::milliseconds(500);
    // How long a paste waits for the user to let go of every key, and how often it looks.
    static constexpr Duration keyReleaseWait = std::chrono::milliseconds(500);
    static constexpr Duration keyReleasePoll = std::chrono::milliseconds(10);
    // How long after the key a host may take to fetch a paste's contents (a slow host's queue),
    // and how often the wait looks.
    static constexpr Duration pasteFetchLimit = std::chrono::seconds(5);
    static constexpr Duration pasteFetchPoll = std::chrono::milliseconds(20);

    // Whether the desktop's focused element is `element` (on the AXActor).
    [[nodiscard]] bool isFocused(const AXElement &element) override;
    // Waits until `pasteSpacing` has passed since the last dispatched paste; whether it waited.
    QCoro::Task<bool> prepareToPaste() override;
    // Puts `text` on the clipboard and makes the focused `element`'s host paste it (command-V or
    // its Edit menu's Paste item, as `delivery` says); an empty text deletes the selection
    // instead, and only a selection read as non-empty. A lease when dispatched; otherwise
    // nothing, with the clipboard as the user left it. Cut short by the service's end, it
    // dispatches nothing more, gives the clipboard back itself (nobody can finish it) and still
    // answers a lease for a paste or deletion it had dispatched.
    QCoro::Task<std::optional<PasteboardLease>> paste(QString text, PasteDelivery delivery, AXElement element) override;
    // The same, but the key is pressed only when `check` holds in the job that presses it;
    // otherwise nothing is pressed, the clipboard is given back, and the failure says why.
    QCoro::Task<tl::expected<PasteboardLease, PasteFailure>> paste(QString text, PasteDelivery delivery,
                                                                   AXElement element, PasteCheck check) override;
    // Gives the clipboard back unless somebody changed it since, or a later paste took it over.
    QCoro::Task<PasteFetch> awaitPasteFetch(PasteboardLease lease) override;
    QCoro::Task<> finishPaste(PasteboardLease lease) override;
    [[nodiscard]] CancellationToken lifetimeToken() const override { return m_lifetime.token(); }

    // MARK: the focused-field read (on the AXActor)

    // What a read learns once per field and reuses.
    struct CachedCapabilities {
        QString bundleIdentifier;
        QString role;
        QString subrole;
        bool isProtected = false; // always false: only accepted fields are cached
        std::optional<QString> identifier;
        QStringList semanticHints;
        MutationCapabilities mutation;
        bool canSetSelectedRange = false;
        bool supportsRangeText = false;
        bool supportsRangeBounds = false;
        TextEngine engine = TextEngine::native;
    };

    // The last field the editable-field policy turned away whatever its text.
    struct RejectedField {
        CapabilityCacheKey key;
        QMap<QString, QString> failure;
        Duration rejectedAt; // continuous reading of the uptime clock
    };

    static constexpr qsizetype capabilityCacheLimit = 64;
    static constexpr qsizetype hostCacheLimit = 256;
    static constexpr qsizetype textWindowLength = 14000;
    static constexpr Duration rejectionMemory = std::chrono::seconds(3);
    static constexpr int ancestorLimit = 64;

    // One read of the focused editable field under a fresh budget, or nothing with the reason
    // left in focusedFieldFailureMetadata and recorded. Never suspends; the closing steps (budget
    // removed, an exhausted budget reported as "applicationUnresponsive", the read recorded) run
    // after every ending. A password-like field is turned away before any of its text, selection
    // or length is read, and a cached field whose subrole changed or that turned protected is
    // read again as new.
    std::optional<FocusedFieldSnapshot> focusedEditableField(std::optional<std::int32_t> frontmostProcessID,
                                                             bool includeGeometry, bool forceFullText,
                                                             bool allowsEmptyText, bool capturesAllDiagnosticAttributes);

    // The small reads a field read is made of; each call goes through the gate.
    [[nodiscard]] TextEngine textEngine(const AXElement &element);
    [[nodiscard]] QStringList fieldSemanticHints(const AXElement &element, const std::optional<QString> &identifier);
    [[nodiscard]] QStringList placeholderCandidates(const AXElement &element, const QString &bundleIdentifier,
                                                    TextEngine engine);
    [[nodiscard]] std::optional<QRectF> windowFrame(const AXElement &element);
    [[nodiscard]] std::optional<QRectF> textFrame(const QString &text, qsizetype baseUTF16Offset,
                                                  const AXElement &element);
    // The usable screen rectangle of a UTF-16 range of the element (a zero-width one only for an
    // empty range), with its geometry line.
    [[nodiscard]] std::optional<QRectF> bounds(UTF16Range range, const AXElement &element);
    // Through hostsByBundleIdentifier; detected with folderProbe on first sight.
    [[nodiscard]] AccessibilityHost accessibilityHost(const QString &bundleIdentifier,
                                                      const std::optional<QString> &bundleLocation);

    // The field's surroundings for full-fidelity logs: the empty context without captureAll.
    [[nodiscard]] FieldDiagnosticContext fieldDiagnosticContext(const AXElement &element, bool capturesAllAttributes);
    [[nodiscard]] QMap<QString, QString> focusContent(const AXElement &element, const QStringList &semanticHints,
                                                      const std::optional<FieldDiagnosticContext> &context);
    // Ends every read: takes the tally, announces a lost focus, logs "field_read.completed"
    // through the repeat filter (slow or failing reads always).
    void recordFieldRead(const std::optional<CapabilityCacheKey> &focusedKey, bool forceFullText);

    // The read's state: the AXActor's alone.
    QHash<CapabilityCacheKey, CachedCapabilities> capabilitiesByElementIdentity;
    QHash<QString, AccessibilityHost> hostsByBundleIdentifier;
    std::optional<std::pair<CapabilityCacheKey, FieldDiagnosticContext>> diagnosticContextCache;
    QMap<QString, QString> focusedFieldFailureMetadata;
    std::optional<CapabilityCacheKey> lastFocusedFieldKey;
    std::optional<RejectedField> rejectedField;
    std::optional<QString> readBundleIdentifier;
    DiagnosticRepeatFilter fieldReadFilter{300.0};
    // Host detection looks into application folders through this (replaceable in tests).
    std::shared_ptr<const FolderProbe> folderProbe = std::make_shared<FileSystemFolderProbe>();

    // MARK: overlay geometry (on the AXActor)

    // A static-text descendant of a field and where its value lies in the field's text.
    struct TextLeaf {
        AXElement element;
        UTF16Range range;
    };

    // The field's frame, its visible container, each correction's frame (by id; ranges are
    // document offsets) and the end of the text, under the running budget or one of its own.
    // Corrections without range bounds fall back on the field's static-text leaves, walked once
    // per measurement; "geometry.measured" is logged only when this measurement started the tally.
    [[nodiscard]] FieldOverlayGeometry overlayGeometry(const AXElement &element, const QString &text,
                                                       qsizetype textBaseUTF16Offset,
                                                       const AppCompatibility &compatibility,
                                                       const QList<Correction> &corrections);
    // The field's text; nothing when it is empty, white space or its placeholder.
    [[nodiscard]] std::optional<QString> currentActualText(const AXElement &element,
                                                           const AppCompatibility &compatibility);
    // Depth first, at most 512 elements, searching forward in `fieldText` until `throughUTF16`.
    [[nodiscard]] std::vector<TextLeaf> staticTextLeaves(const AXElement &element, const QString &fieldText,
                                                         qint64 throughUTF16);
    // The union of the range's parts over the leaves, keeping only parts that meet `visibleIn`.
    // `leaves` as staticTextLeaves gives them: in text order, none overlapping another.
    [[nodiscard]] std::optional<QRectF> leafBounds(UTF16Range range, const std::vector<TextLeaf> &leaves,
                                                   const std::optional<QRectF> &visibleIn);
    [[nodiscard]] std::optional<QRectF> selectedTextMarkerBounds(const AXElement &element);
    // An attribute whose value is an array of elements; empty on any failure or another value.
    [[nodiscard]] std::vector<AXElement> copyElements(const AXElement &element, const QString &attribute);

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
    void logPasteEvent(const QString &name, QMap<QString, QString> metadata);
    [[nodiscard]] QString sincePreviousPasteMs() const;
    bool performMenuAction(std::int32_t processID, const QString &commandCharacter);
    QCoro::Task<tl::expected<PasteboardLease, PasteFailure>> pasteChecked(QString text, PasteDelivery delivery,
                                                                          AXElement element,
                                                                          std::optional<PasteCheck> check);
    // On the AXActor: the failure of `check` on `element` now, if any.
    std::optional<PasteFailure> failedCheck(const AXElement &element, const PasteCheck &check);
    // Waits between jobs until no key is held, until `deadline` on the paste clock; whether
    // none is held.
    QCoro::Task<bool> waitForReleasedKeys(Duration deadline, CancellationToken alive);
    std::optional<AXElement> menuItem(const AXElement &element, const QString &commandCharacter, int remainingDepth);

    struct FieldRead;
    std::optional<FocusedFieldSnapshot> readFocusedField(FieldRead &read);
    std::optional<FocusedFieldSnapshot> rejectField(FieldRead &read);
    QMap<QString, QString> fieldMetadata(const FieldRead &read, bool accepted) const;
    void geometryLine(const QString &line);
    // Whether a geometry line would be written now: lines are built only then, since a
    // measurement asks for bounds hundreds of times with the switch off.
    [[nodiscard]] bool geometryLinesWanted() const;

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
    // Paste: the main thread's objects (null without paste dependencies), and the monotonic
    // uptime of the last dispatched paste, touched only inside AXActor jobs.
    Clock *m_clock = nullptr;
    TemporaryPasteboard *m_temporaryPasteboard = nullptr;
    const KeyboardLayout *m_keyboardLayout = nullptr;
    std::optional<Duration> m_lastPasteDispatchedAt;
    CancellationSource m_lifetime;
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
