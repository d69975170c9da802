// Writes a list of edits into another application's text field and reports exactly how far it
// got. Each edit is written from the end of the text backwards: its range is selected and
// verified, the write guard checks the field still holds the text just verified, the selection
// is replaced by the selected-text setter (or by a paste where the host lacks or ignores the
// setter), and the field is read back until the edit is confirmed. The caret is put back
// afterwards, and every step leaves an event in the diagnostic log.
//
//   FieldWriter writer(FieldWriter::Dependencies{service, actor, clock, log});
//   const FieldWriteOutcome outcome = co_await writer.apply(
//       {{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s, std::nullopt, target, sessionID,
//       /*keepsLineStructure*/ true, cancellation);
//   if (outcome.kind == FieldWriteOutcome::Kind::applied) use(outcome.text);   // the text read back
//
// Contract:
// - apply runs on the main thread; every Accessibility call runs in a job on the AXActor, and a
//   stretch without a wait between its calls (a write guard with the setter call it guards) is
//   one job; waits (polls, settle bounds, paste spacing) happen between jobs on the injected
//   clock, and no wait of a read-back ends early, cancelled or not;
// - writes run one at a time, first in first out; a write that waited checks the field as it
//   then is;
// - `notApplied` only when the writer changed nothing, `applied` only when every edit was read
//   back; anything else that changed the field is `failedAfterMutation`;
// - the user's clipboard is given back after every paste, whatever the paste's outcome;
// - a job dropped because the actor went away counts as a failed call; destroying the writer
//   cancels what it runs and waits until no queued job can reach it.
#pragma once

#include "Core/Accessibility/AXActor.h"
#include "Core/Editing/FieldTextEditing.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaCore/Editing/CorrectionUndoEdit.h"
#include "DazEvizaCore/Editing/FieldEdit.h"
#include "DazEvizaCore/Editing/FieldTextEquivalence.h"
#include "DazEvizaCore/Generated/JsonCodec.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Models/FieldModel.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace dz {

enum class FieldWriteFailure {
    reviewOnly,
    fieldNotFocused,
    sourceChanged,
    invalidEdits,
    crossesListStructure,
    rangeNotSelectable,
    writeIgnored,
    unexpectedResult,
    cancelled,
};

template <>
struct StringEnum<FieldWriteFailure> {
    static constexpr std::array<EnumCase<FieldWriteFailure>, 9> cases{{
        {FieldWriteFailure::reviewOnly, QLatin1StringView("reviewOnly")},
        {FieldWriteFailure::fieldNotFocused, QLatin1StringView("fieldNotFocused")},
        {FieldWriteFailure::sourceChanged, QLatin1StringView("sourceChanged")},
        {FieldWriteFailure::invalidEdits, QLatin1StringView("invalidEdits")},
        {FieldWriteFailure::crossesListStructure, QLatin1StringView("crossesListStructure")},
        {FieldWriteFailure::rangeNotSelectable, QLatin1StringView("rangeNotSelectable")},
        {FieldWriteFailure::writeIgnored, QLatin1StringView("writeIgnored")},
        {FieldWriteFailure::unexpectedResult, QLatin1StringView("unexpectedResult")},
        {FieldWriteFailure::cancelled, QLatin1StringView("cancelled")},
    }};
    static constexpr std::optional<FieldWriteFailure> fallback = std::nullopt;
};

// The result of one write.
struct FieldWriteOutcome {
    enum class Kind { applied, notApplied, failedAfterMutation };
    Kind kind = Kind::notApplied;
    // applied: the field's text read back after the last edit.
    QString text;
    // notApplied, failedAfterMutation: why the write stopped.
    FieldWriteFailure failure = FieldWriteFailure::invalidEdits;

    static FieldWriteOutcome applied(QString text) { return {Kind::applied, std::move(text), {}}; }
    static FieldWriteOutcome notApplied(FieldWriteFailure failure) { return {Kind::notApplied, {}, failure}; }
    static FieldWriteOutcome failedAfterMutation(FieldWriteFailure failure) {
        return {Kind::failedAfterMutation, {}, failure};
    }

    // "applied", "notApplied.<failure>" or "failedAfterMutation.<failure>".
    [[nodiscard]] QString diagnosticName() const;
    friend bool operator==(const FieldWriteOutcome &, const FieldWriteOutcome &) = default;
};

// Where a write goes.
struct FieldWriteTarget {
    AXElement element;
    AppCompatibility compatibility;
    MutationCapabilities capabilities;
};

class FieldWriter {
public:
    struct Dependencies {
        FieldTextEditing &editor;
        AXActor &actor;
        // Deadlines and waits; the main thread's clock (a ManualClock in tests).
        Clock &clock;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog; // null: nothing is recorded
        Duration pollInterval = std::chrono::milliseconds(10);
        Duration directTimeout = std::chrono::milliseconds(400);
        Duration pasteTimeout = std::chrono::milliseconds(1500);
        Duration selectionTimeout = std::chrono::milliseconds(250);
        int requiredStableReads = 2;
    };

    // Hosts remembered as ignoring the setter; the set is emptied whole when one more would
    // have to join this many.
    static constexpr qsizetype ignoringHostLimit = 64;
    // Identical reads of another text that end a read-back early.
    static constexpr int unexpectedRunLimit = 5;
    // Units of the edit's line on each side that confirm a shifted location.
    static constexpr std::int64_t contextReach = 16;
    // Locations tried for one edit in a web field.
    static constexpr std::size_t candidateLimit = 16;
    static constexpr QLatin1StringView subsystem{"correction_application"};

    // What ties the events of one write together.
    struct WriteTrace {
        QUuid id;
        std::optional<QUuid> sessionID;
        QString host;
        Duration startedAt{}; // continuous reading of the clock
    };

    // The result of one replacement step.
    struct StepOutcome {
        // unsettled: a paste whose host has not taken the contents by the end of the wait for
        // it; its key may still land, so the field cannot be called unchanged.
        enum class Kind { applied, unchanged, unexpected, unsettled };
        Kind kind = Kind::unchanged;
        QString text;      // applied: the text read back
        QString transport; // applied: "selectedText" or "paste"
        FieldWriteFailure failure = FieldWriteFailure::writeIgnored; // unchanged

        static StepOutcome applied(QString text, QString transport) {
            return {Kind::applied, std::move(text), std::move(transport), {}};
        }
        static StepOutcome unchanged(FieldWriteFailure failure) { return {Kind::unchanged, {}, {}, failure}; }
        static StepOutcome unexpected() { return {Kind::unexpected, {}, {}, {}}; }
        static StepOutcome unsettled() { return {Kind::unsettled, {}, {}, FieldWriteFailure::writeIgnored}; }
        [[nodiscard]] QString diagnosticName() const;
    };

    // One landed edit: the range actually replaced (in the text before that edit), the change
    // of length and the transport that carried it.
    struct AppliedSelection {
        std::int64_t location = 0;
        std::int64_t length = 0;
        std::int64_t delta = 0;
        QString transport;
        friend bool operator==(const AppliedSelection &, const AppliedSelection &) = default;
    };

    explicit FieldWriter(Dependencies dependencies);
    ~FieldWriter();
    FieldWriter(const FieldWriter &) = delete;
    FieldWriter &operator=(const FieldWriter &) = delete;

    // Writes `edits` (ranges in `expectedText`, in any order, not overlapping) into the target
    // field, which must hold exactly `expectedText`. The last edit is confirmed against
    // `expectedResult` when given. `keepsLineStructure` refuses edits that break lines or list
    // markers. `cancellation` is observed before each edit and before each attempt to write.
    QCoro::Task<FieldWriteOutcome> apply(std::vector<FieldEdit> edits, QString expectedText,
                                         std::optional<QString> expectedResult, FieldWriteTarget target,
                                         std::optional<QUuid> sessionID, bool keepsLineStructure,
                                         CancellationToken cancellation = {});

    // Where the caret read before a write belongs once the applied selections landed.
    [[nodiscard]] static UTF16Range caret(UTF16Range caret, const std::vector<AppliedSelection> &applied);
    // "originals", "replacements", "contextsBefore", "contextsAfter": one item per edit, joined
    // by U+001F.
    [[nodiscard]] static DiagnosticFields editContent(const std::vector<FieldEdit> &edits, const QString &text);
    // Where an observed text departs from the expected one, for the log.
    [[nodiscard]] static DiagnosticFields divergence(const QString &observed, const QString &expected,
                                                     const std::optional<UTF16Range> &caret);

    // Bundle identifiers whose setter was seen to be ignored; the AXActor's alone (tests reach
    // it in a job).
    QSet<QString> hostsIgnoringSelectedText;

    // Writes waiting for the one running (main thread).
    [[nodiscard]] std::size_t waitingWrites() const { return m_waiting.size(); }
    // AXActor jobs the writer has started so far (for the benchmark's figures).
    [[nodiscard]] std::uint64_t jobsStarted() const { return m_jobsStarted; }

private:
    struct Write;
    struct PastePlan {
        UTF16Range range;
        QString original;
        bool allowsLineBreaks = false;
    };

    QCoro::Task<FieldWriteOutcome> run(Write &write);
    QCoro::Task<FieldWriteOutcome> finish(FieldWriteOutcome outcome, const std::vector<AppliedSelection> &applied,
                                          std::optional<UTF16Range> caret, const AXElement &element,
                                          const QString &confirmedText, const WriteTrace &trace);
    QCoro::Task<std::optional<UTF16Range>> select(const FieldEdit &edit, const QString &text,
                                                  const FieldWriteTarget &target, bool allowsLineBreaks,
                                                  const WriteTrace &trace, const CancellationToken &cancellation,
                                                  bool &textChanged);
    // Sets the selection only while the field holds `fieldText` (checked in the same job), so
    // no selection is set into a text the user changed since the writer read it; `textChanged`
    // (when given) is set when that is why nothing was selected.
    QCoro::Task<bool> select(UTF16Range range, const AXElement &element, const QString &fieldText,
                             const WriteTrace &trace, const CancellationToken &cancellation,
                             bool *textChanged = nullptr);
    QCoro::Task<StepOutcome> replace(UTF16Range range, const QString &original, const QString &replacement,
                                     const QString &from, const QString &expecting, const FieldWriteTarget &target,
                                     bool allowsLineBreaks, const WriteTrace &trace,
                                     const CancellationToken &cancellation);
    // The steps of replace; `wroteBy` names the transport of the last setter call accepted or
    // paste dispatched (empty: none), so the field may hold the writer's text even where a step
    // ends unchanged.
    QCoro::Task<StepOutcome> replaceSteps(UTF16Range range, const QString &original, const QString &replacement,
                                          const QString &from, const QString &expecting,
                                          const FieldWriteTarget &target, bool allowsLineBreaks,
                                          const WriteTrace &trace, const CancellationToken &cancellation,
                                          QString &wroteBy);
    QCoro::Task<StepOutcome> paste(const QString &replacement, const PastePlan &plan, const QString &from,
                                   const QString &expecting, const FieldWriteTarget &target, const WriteTrace &trace,
                                   const CancellationToken &cancellation, QString &wroteBy);
    QCoro::Task<StepOutcome> observe(const QString &original, const QString &expected, Duration timeout,
                                     const AXElement &element, const QString &transport, const WriteTrace &trace);
    // Waits at least `duration`, whatever the caller's cancellation says; false only when the
    // writer is going away.
    QCoro::Task<bool> pause(Duration duration);

    // One job on the AXActor; its result is absent when the actor went away before running it.
    template <typename F>
    auto onActor(F fn) {
        ++m_jobsStarted;
        return m_actor.run(std::move(fn));
    }

    // MARK: on the AXActor

    // "AXValue", else the empty text when "AXNumberOfCharacters" is exactly 0, else nothing.
    std::optional<QString> readText(const AXElement &element);
    // The checks before every attempt to write: the first failure, or nothing.
    std::optional<FieldWriteFailure> writeGuard(const CancellationToken &cancellation, const AXElement &element,
                                                const QString &from, const PastePlan &plan);
    bool setSelectedText(const QString &text, const AXElement &element, const WriteTrace &trace);

    // MARK: the log (any thread)

    void recordStep(const QString &name, const WriteTrace &trace, DiagnosticLogLevel level,
                    LazyDiagnosticFields metadata = {}, LazyDiagnosticFields content = {}) const;
    FieldWriteOutcome rejected(FieldWriteFailure failure, const WriteTrace &trace,
                               LazyDiagnosticFields metadata = {}, LazyDiagnosticFields content = {}) const;
    void record(const FieldWriteOutcome &outcome, const std::vector<AppliedSelection> &applied,
                const WriteTrace &trace) const;
    [[nodiscard]] QString elapsedMs(Duration since) const;

    // One write at a time: the running write holds the turn; the others wait in order.
    QCoro::Task<bool> takeTurn();
    void passTurn();

    FieldTextEditing &m_editor;
    AXActor &m_actor;
    Clock &m_clock;
    std::shared_ptr<DiagnosticLogStore> m_log;
    const Duration m_pollInterval;
    const Duration m_directTimeout;
    const Duration m_pasteTimeout;
    const Duration m_selectionTimeout;
    const int m_requiredStableReads;

    std::uint64_t m_jobsStarted = 0; // main thread
    bool m_writing = false;
    std::deque<OneShot<bool>> m_waiting;
    CancellationSource m_lifetime;
};

} // namespace dz
