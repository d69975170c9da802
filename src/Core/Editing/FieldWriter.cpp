// The writer's entry point: the guards that refuse a write before anything is touched, the
// order of the edits, the per-edit loop, the caret put back, and the trail in the log.
#include "Core/Editing/FieldWriter.h"

#include "Core/Accessibility/AXActor.h"
#include "Core/Editing/FieldWriterText.h"
#include "DazEvizaCore/Text/ListSafeEditPolicy.h"

#include <algorithm>
#include <future>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

using fieldwriter::boolText;
using fieldwriter::deliveryName;
using fieldwriter::rangeText;
using fieldwriter::sameUnits;

QString engineName(TextEngine engine) { return engine == TextEngine::web ? u"web"_s : u"native"_s; }
const QChar unitSeparator(0x1F);

} // namespace

QString FieldWriteOutcome::diagnosticName() const {
    switch (kind) {
    case Kind::applied:
        return u"applied"_s;
    case Kind::notApplied:
        return u"notApplied."_s + rawValue(failure);
    case Kind::failedAfterMutation:
        return u"failedAfterMutation."_s + rawValue(failure);
    }
    return {};
}

// Of the four kinds just `unchanged` names a failure here; run gives `unexpected` and `unsettled`
// a fixed one of its own.
QString FieldWriter::StepOutcome::diagnosticName() const {
    switch (kind) {
    case Kind::applied:
        return u"applied"_s;
    case Kind::unchanged:
        return u"unchanged."_s + rawValue(failure);
    case Kind::unexpected:
        return u"unexpected"_s;
    case Kind::unsettled:
        return u"unsettled"_s;
    }
    return {};
}

// Keeps the arguments of one write together in apply's coroutine frame; run takes it by reference
// and apply awaits run, so it outlives every suspension in there.
struct FieldWriter::Write {
    std::vector<FieldEdit> edits;
    QString expectedText;
    // Stands in for the computed text of the last step, when given.
    std::optional<QString> expectedResult;
    FieldWriteTarget target;
    // Turns on the list check in the guards and withdraws the permission for line breaks that
    // select and replace are passed.
    bool keepsLineStructure = false;
    CancellationToken cancellation;
    WriteTrace trace;
};

FieldWriter::FieldWriter(Dependencies dependencies)
    : m_editor(dependencies.editor),
      m_actor(dependencies.actor),
      m_clock(dependencies.clock),
      m_log(std::move(dependencies.diagnosticLog)),
      m_pollInterval(dependencies.pollInterval),
      m_directTimeout(dependencies.directTimeout),
      m_pasteTimeout(dependencies.pasteTimeout),
      m_selectionTimeout(dependencies.selectionTimeout),
      m_requiredStableReads(dependencies.requiredStableReads) {}

FieldWriter::~FieldWriter() {
    // Cancelled before any waiter is woken: a coroutine resumed from here checks its own token and
    // leaves without touching the members.
    m_lifetime.cancel();
    for (auto &turn : m_waiting) {
        turn.complete(false);
    }
    // A job already queued may still reach this object: let the queue drain past it first.
    if (!m_actor.isCurrent()) {
        // Waiting on the actor itself would block the very queue it waits for, hence the check.
        // Either closure given to post completes the promise, and shared ownership keeps the
        // promise alive for the closures.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        m_actor.executor().post([done] { done->set_value(); }, [done] { done->set_value(); });
        finished.wait();
    }
}

// MARK: one write at a time

QCoro::Task<bool> FieldWriter::takeTurn() {
    // Returns true once the caller may write and false when the writer is being destroyed. Waiters
    // are served in the order they came.
    if (!m_writing) {
        m_writing = true;
        co_return true;
    }
    OneShot<bool> turn;
    m_waiting.push_back(turn);
    co_return co_await turn;
}

// With someone waiting, m_writing stays true while the turn is handed over, so a new caller cannot
// slip in between.
void FieldWriter::passTurn() {
    if (m_waiting.empty()) {
        m_writing = false;
        return;
    }
    // Taken off the queue before it is completed, because completing may resume the waiter at
    // once.
    OneShot<bool> next = m_waiting.front();
    m_waiting.pop_front();
    next.complete(true);
}

// MARK: apply

QCoro::Task<FieldWriteOutcome> FieldWriter::apply(std::vector<FieldEdit> edits, QString expectedText,
                                                  std::optional<QString> expectedResult, FieldWriteTarget target,
                                                  std::optional<QUuid> sessionID, bool keepsLineStructure,
                                                  CancellationToken cancellation) {
    // Fetched before the first suspension: after one, the writer may be gone and m_lifetime with
    // it, while this token can still be asked.
    const CancellationToken alive = m_lifetime.token();
    if (!co_await takeTurn() || alive.isCancelled()) {
        co_return FieldWriteOutcome::notApplied(FieldWriteFailure::cancelled);
    }
    Write write{std::move(edits), std::move(expectedText), std::move(expectedResult), std::move(target),
                keepsLineStructure, std::move(cancellation), {}};
    // Built after the move because the host comes from write.target. The clock starts once the
    // turn has come, so logged times leave out the wait for other writes.
    write.trace = WriteTrace{QUuid::createUuid(), sessionID, write.target.compatibility.bundleIdentifier,
                             m_clock.continuous()};
    const FieldWriteOutcome outcome = co_await run(write);
    // A destroyed writer has no turn to pass; its destructor has already answered the waiters.
    if (!alive.isCancelled()) {
        passTurn();
    }
    co_return outcome;
}

// Checks the field in one actor job, then writes the edits from the end of the text to its start,
// each against the text confirmed by the one before. Leaving the loop goes through finish, which
// puts the caret back and logs the result, unless the writer itself is gone.
QCoro::Task<FieldWriteOutcome> FieldWriter::run(Write &write) {
    const CancellationToken alive = m_lifetime.token();
    const WriteTrace &trace = write.trace;
    const FieldWriteTarget &target = write.target;
    const bool allowsLineBreaks = !write.keepsLineStructure;
    // The writer went away in the middle: nothing more is touched or recorded.
    bool mayHaveWritten = false;
    // An empty `applied` does not prove an untouched field: the first replace may have written
    // before the writer went away, so mayHaveWritten is asked as well.
    auto gone = [&mayHaveWritten](const std::vector<AppliedSelection> &applied) {
        return applied.empty() && !mayHaveWritten ? FieldWriteOutcome::notApplied(FieldWriteFailure::cancelled)
                               : FieldWriteOutcome::failedAfterMutation(FieldWriteFailure::cancelled);
    };

    // The guards, the caret and the first event: one stretch without a wait.
    struct Start {
        std::optional<FieldWriteOutcome> rejected;
        std::vector<FieldEdit> edits;
        std::optional<UTF16Range> caret;
    };
    // The job gets copies of what it reads, so nothing it uses depends on this frame while it runs
    // on the actor.
    auto guards = [this, edits = write.edits, expectedText = write.expectedText,
                   hasExpectedResult = write.expectedResult.has_value(), target,
                   keepsLineStructure = write.keepsLineStructure, trace]() -> Start {
        Start start;
        const bool ignoring = hostsIgnoringSelectedText.contains(trace.host);
        recordStep(
            u"writer.started"_s, trace, DiagnosticLogLevel::info,
            [&] {
                QStringList ranges;
                for (const FieldEdit &edit : edits) {
                    ranges.append(rangeText(edit.range));
                }
                return DiagnosticFields{
                    {u"editCount"_s, QString::number(edits.size())},
                    {u"engine"_s, engineName(target.compatibility.engine)},
                    {u"capabilities"_s, target.capabilities.diagnosticName()},
                    {u"pasteDelivery"_s, deliveryName(target.compatibility.pasteDelivery)},
                    {u"reviewOnly"_s, boolText(target.compatibility.isReviewOnly)},
                    {u"hostIgnoresSelectedText"_s, boolText(ignoring)},
                    {u"expectedUTF16Count"_s, QString::number(expectedText.size())},
                    {u"hasExpectedResult"_s, boolText(hasExpectedResult)},
                    {u"ranges"_s, ranges.join(u',')},
                };
            },
            [&] { return editContent(edits, expectedText); });
        // The cheap refusals come first: this one needs no call into the field, and the text is
        // read only once the element is known to have focus.
        if (target.compatibility.isReviewOnly) {
            start.rejected = rejected(FieldWriteFailure::reviewOnly, trace);
            return start;
        }
        if (!m_editor.isFocused(target.element)) {
            start.rejected = rejected(FieldWriteFailure::fieldNotFocused, trace);
            return start;
        }
        const std::optional<QString> current = readText(target.element);
        if (!current || !sameUnits(*current, expectedText)) {
            start.rejected = rejected(
                FieldWriteFailure::sourceChanged, trace,
                DiagnosticFields{{u"currentAvailable"_s, boolText(current.has_value())},
                                 {u"currentUTF16Count"_s, QString::number(current ? current->size() : 0)}},
                DiagnosticFields{{u"currentText"_s, current.value_or(QString())}, {u"expectedText"_s, expectedText}});
            return start;
        }
        if (edits.empty() || !FieldEdit::applying(edits, expectedText)) {
            start.rejected = rejected(FieldWriteFailure::invalidEdits, trace);
            return start;
        }
        // An edit that changes nothing is not written; a write with nothing left to change is
        // refused rather than reported as applied.
        for (const FieldEdit &edit : edits) {
            if (!sameUnits(edit.original, edit.replacement)) {
                start.edits.push_back(edit);
            }
        }
        if (start.edits.empty()) {
            start.rejected = rejected(FieldWriteFailure::invalidEdits, trace,
                                      DiagnosticFields{{u"detail"_s, u"noChange"_s}});
            return start;
        }
        if (keepsLineStructure) {
            // The markers are worked out once for the whole text. All edits are checked, also
            // those dropped above for changing nothing.
            const auto markers = ListSafeEditPolicy::listMarkerRanges(expectedText);
            for (const FieldEdit &edit : edits) {
                if (!ListSafeEditPolicy::isSafeEdit(edit.original, edit.replacement, edit.range, expectedText,
                                                    markers)) {
                    start.rejected = rejected(FieldWriteFailure::crossesListStructure, trace);
                    return start;
                }
            }
        }
        // Read last and from the unchanged text, so later mapping starts from the right
        // coordinates. A caret that cannot be read does not stop the write; finish merely skips
        // putting it back.
        start.caret = m_editor.copyRange(target.element, u"AXSelectedTextRange"_s);
        return start;
    };
    auto started = co_await onActor(std::move(guards));
    if (alive.isCancelled()) {
        co_return gone({});
    }
    if (!started) {
        // The actor went away before the guards ran: nothing was touched.
        co_return FieldWriteOutcome::notApplied(FieldWriteFailure::fieldNotFocused);
    }
    if (started->rejected) {
        co_return *started->rejected;
    }

    // Highest location first. Edits at one location are written last-listed first: each lands
    // in front of the ones written before it, so together they read in the caller's order (the
    // text the edits predict), and a replacement listed after an insertion still finds its
    // original where it was planned.
    std::vector<FieldEdit> ordered = std::move(started->edits);
    // For A and B at 5 and C at 9, reversing gives C, B, A and the stable sort keeps B ahead of A.
    // Working from the end leaves the ranges still to come untouched by earlier changes of length.
    std::reverse(ordered.begin(), ordered.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const FieldEdit &a, const FieldEdit &b) {
        return a.range.location > b.range.location;
    });
    const std::optional<UTF16Range> caret = started->caret;
    // The text the field was last confirmed to hold. Predictions, rereads and the caret check all
    // compare with it, so it moves on only after a step is applied.
    QString running = write.expectedText;
    std::vector<AppliedSelection> applied;
    // For stops where the current step left the text alone: the outcome depends on whether an
    // earlier edit went through.
    auto early = [&applied](FieldWriteFailure failure) {
        return applied.empty() ? FieldWriteOutcome::notApplied(failure)
                               : FieldWriteOutcome::failedAfterMutation(failure);
    };

    for (std::size_t index = 0; index < ordered.size(); ++index) {
        const FieldEdit &edit = ordered[index];
        // Asked before each edit. Edits already written stay in the field, so cancelling after the
        // first reports a failure after mutation.
        if (write.cancellation.isCancelled()) {
            co_return co_await finish(early(FieldWriteFailure::cancelled), applied, caret, target.element, running,
                                      trace);
        }
        std::optional<QString> stepExpected = replacingUTF16(running, edit.range, edit.replacement);
        if (!stepExpected) {
            co_return co_await finish(FieldWriteOutcome::failedAfterMutation(FieldWriteFailure::invalidEdits), applied,
                                      caret, target.element, running, trace);
        }
        // The last step in writing order is the edit with the lowest location; it is held against
        // the caller's own result, where one was given, rather than the computed one.
        if (index + 1 == ordered.size() && write.expectedResult) {
            stepExpected = *write.expectedResult;
        }

        const bool waited = co_await m_editor.prepareToPaste();
        if (alive.isCancelled()) {
            co_return gone(applied);
        }
        // A wait gives the user time to type, so the text is read again before anything is
        // selected.
        if (waited) {
            auto reread = [this, element = target.element] { return readText(element); };
            const auto current = co_await onActor(std::move(reread));
            if (alive.isCancelled()) {
                co_return gone(applied);
            }
            if (!current || !*current || !sameUnits(**current, running)) {
                recordStep(u"writer.write_skipped"_s, trace, DiagnosticLogLevel::debug,
                           DiagnosticFields{{u"reason"_s, u"sourceChanged"_s}});
                // No caret is passed because its mapping holds for `running`, which the field was
                // not seen to show.
                co_return co_await finish(early(FieldWriteFailure::sourceChanged), applied, std::nullopt,
                                          target.element, running, trace);
            }
        }

        bool textChanged = false;
        // The range that comes back, not the planned one, goes to replace and into the caret
        // mapping; textChanged tells why it may be missing.
        const std::optional<UTF16Range> selected =
            co_await select(edit, running, target, allowsLineBreaks, trace, write.cancellation, textChanged);
        if (alive.isCancelled()) {
            co_return gone(applied);
        }
        if (!selected) {
            // Asked only to choose the reason. Cancellation outranks lost focus, which outranks a
            // changed text; a range that cannot be selected is what remains.
            auto focusCheck = [this, element = target.element] { return m_editor.isFocused(element); };
            const auto focused = co_await onActor(std::move(focusCheck));
            if (alive.isCancelled()) {
                co_return gone(applied);
            }
            const bool stillFocused = focused && *focused;
            // A selection refused because the user changed the text is a changed text, not a
            // range that cannot be selected.
            // A search the caller cancelled ends with nothing too: that is the cancellation.
            const FieldWriteFailure failure = write.cancellation.isCancelled() ? FieldWriteFailure::cancelled
                                              : !stillFocused                  ? FieldWriteFailure::fieldNotFocused
                                              : textChanged                    ? FieldWriteFailure::sourceChanged
                                                                               : FieldWriteFailure::rangeNotSelectable;
            // The search may have moved the selection even though this edit was not written, so
            // the caret is still handed over.
            co_return co_await finish(early(failure), applied, caret, target.element, running, trace);
        }

        // From here on the step may have written: losing the writer now leaves an unknown field.
        mayHaveWritten = true;
        const StepOutcome step = co_await replace(*selected, edit.original, edit.replacement, running, *stepExpected,
                                                  target, allowsLineBreaks, trace, write.cancellation);
        if (alive.isCancelled()) {
            co_return gone(applied);
        }
        switch (step.kind) {
        case StepOutcome::Kind::applied: {
            const std::int64_t delta = std::int64_t(edit.replacement.size()) - edit.range.length;
            recordStep(
                u"writer.edit_applied"_s, trace, DiagnosticLogLevel::debug,
                [&] {
                    return DiagnosticFields{
                        {u"index"_s, QString::number(index)},
                        {u"range"_s, rangeText(edit.range)},
                        {u"selection"_s, rangeText(*selected)},
                        {u"transport"_s, step.transport},
                        {u"delta"_s, QString::number(delta)},
                        {u"matchesPlan"_s, boolText(sameUnits(step.text, *stepExpected))},
                    };
                },
                [&] {
                    // The location is still right in the new text, since only what lies behind it
                    // moved; the length is now that of the replacement.
                    auto content = FieldDiagnosticContext::surroundings(
                        {edit.range.location, std::int64_t(edit.replacement.size())}, step.text);
                    content.insert(u"original"_s, edit.original);
                    content.insert(u"replacement"_s, edit.replacement);
                    return content;
                });
            applied.push_back({selected->location, selected->length, delta, step.transport});
            // Taken from the field, not from the plan: an applied step may differ from
            // stepExpected, as matchesPlan logs, and the next step must start from what is really
            // there.
            running = step.text;
            break;
        }
        case StepOutcome::Kind::unchanged:
            // The field still holds `running`, so the caret can be mapped over the edits written
            // so far.
            co_return co_await finish(early(step.failure), applied, caret, target.element, running, trace);
        case StepOutcome::Kind::unexpected:
            // A text nobody predicted leaves no place to map the caret to, so none is passed.
            co_return co_await finish(FieldWriteOutcome::failedAfterMutation(FieldWriteFailure::unexpectedResult),
                                      applied, std::nullopt, target.element, running, trace);
        case StepOutcome::Kind::unsettled:
            // The paste may still land: the field is not known to be as it was.
            co_return co_await finish(FieldWriteOutcome::failedAfterMutation(FieldWriteFailure::writeIgnored),
                                      applied, std::nullopt, target.element, running, trace);
        }
    }
    co_return co_await finish(FieldWriteOutcome::applied(running), applied, caret, target.element, running, trace);
}

// MARK: finishing

QCoro::Task<FieldWriteOutcome> FieldWriter::finish(FieldWriteOutcome outcome,
                                                   const std::vector<AppliedSelection> &applied,
                                                   std::optional<UTF16Range> caret, const AXElement &element,
                                                   const QString &confirmedText, const WriteTrace &trace) {
    // Whatever happens to the caret, the outcome handed in is returned as it came; a caret that
    // stays put is just logged.
    const CancellationToken alive = m_lifetime.token();
    if (!caret) {
        recordStep(u"writer.caret_not_restored"_s, trace, DiagnosticLogLevel::debug,
                   DiagnosticFields{{u"reason"_s, u"noCaret"_s}});
        record(outcome, applied, trace);
        co_return outcome;
    }
    const UTF16Range target = FieldWriter::caret(*caret, applied);
    struct Look {
        bool focused = false;
        bool unchanged = false;
        std::optional<UTF16Range> current;
    };
    // The mapped caret belongs to the text the writer confirmed: into a text the user changed
    // since, it would put the caret (or a stale selection) somewhere the user did not leave it.
    auto look = [this, element, confirmedText]() -> Look {
        // Each look depends on the one before: no text is read without focus, and no selection
        // unless the text is the confirmed one.
        Look result;
        result.focused = m_editor.isFocused(element);
        if (!result.focused) {
            return result;
        }
        const auto value = readText(element);
        result.unchanged = value && sameUnits(*value, confirmedText);
        if (result.unchanged) {
            result.current = m_editor.copyRange(element, u"AXSelectedTextRange"_s);
        }
        return result;
    };
    const auto looked = co_await onActor(std::move(look));
    if (alive.isCancelled()) {
        co_return outcome;
    }
    if (!looked || !looked->focused) {
        recordStep(u"writer.caret_not_restored"_s, trace, DiagnosticLogLevel::debug,
                   DiagnosticFields{{u"reason"_s, u"fieldNotFocused"_s}});
    } else if (!looked->unchanged) {
        recordStep(u"writer.caret_not_restored"_s, trace, DiagnosticLogLevel::debug,
                   DiagnosticFields{{u"reason"_s, u"sourceChanged"_s}});
    } else {
        // A caret already in place counts as restored without being moved. An unreadable one is
        // treated as out of place and selected anyway.
        bool moved = false;
        bool restored = true;
        if (!looked->current || *looked->current != target) {
            moved = true;
            // A cancelled write must still give the caret back, so this selection gets a token
            // nobody cancels.
            const CancellationToken uncancelled;
            restored = co_await select(target, element, confirmedText, trace, uncancelled);
            if (alive.isCancelled()) {
                co_return outcome;
            }
        }
        recordStep(u"writer.caret_restored"_s, trace, DiagnosticLogLevel::debug,
                   DiagnosticFields{{u"originalCaret"_s, rangeText(*caret)},
                                    {u"targetCaret"_s, rangeText(target)},
                                    {u"currentCaret"_s, looked->current ? rangeText(*looked->current) : u"unknown"_s},
                                    {u"moved"_s, boolText(moved)},
                                    {u"restored"_s, boolText(restored)}});
    }
    record(outcome, applied, trace);
    co_return outcome;
}

// Maps the caret from the text before the write to the text after it. Edits ending at or before it
// add their delta: with {20,0}, +2 from {10,3} and -1 from {4,2} give 21. A caret or selection an
// edit overlaps collapses behind the new text: {11,0} goes to 13 + 2 = 15, then to 14.
UTF16Range FieldWriter::caret(UTF16Range caret, const std::vector<AppliedSelection> &applied) {
    std::vector<AppliedSelection> ordered = applied;
    // Highest first matters because an overlap assigns the location rather than adding to it, and
    // would throw away deltas already counted for edits further left.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const AppliedSelection &a, const AppliedSelection &b) { return a.location > b.location; });
    const std::int64_t location = caret.location;
    const std::int64_t length = caret.length;
    std::int64_t resultLocation = location;
    std::int64_t resultLength = length;
    for (const AppliedSelection &selection : ordered) {
        const std::int64_t start = selection.location;
        const std::int64_t end = selection.location + selection.length;
        // Compared with the original caret, not the running result, since the recorded locations
        // are unshifted too: each edit was written before anything in front of it changed. An
        // insertion exactly at the caret pushes it along.
        if (location >= end) {
            resultLocation += selection.delta;
        } else if (start < location + length) {
            resultLocation = end + selection.delta;
            resultLength = 0;
        }
    }
    return {std::max<std::int64_t>(resultLocation, 0), resultLength};
}

// MARK: the log

QString FieldWriter::elapsedMs(Duration since) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.continuous() - since);
    return QString::number(elapsed.count());
}

void FieldWriter::recordStep(const QString &name, const WriteTrace &trace, DiagnosticLogLevel level,
                             LazyDiagnosticFields metadata, LazyDiagnosticFields content) const {
    // Without a log neither lazy argument is evaluated, so a costly lambda costs nothing then.
    if (!m_log) {
        return;
    }
    // Measured now and captured, so the value does not depend on when the log evaluates the
    // fields.
    const QString elapsed = elapsedMs(trace.startedAt);
    m_log->record(
        level, QString(subsystem), name, std::nullopt, trace.sessionID, trace.id,
        [metadata = std::move(metadata), host = trace.host, elapsed] {
            DiagnosticFields fields{{u"bundleIdentifier"_s, host}, {u"elapsedMs"_s, elapsed}};
            // On a clash the caller's value stays.
            fields.insert(metadata.evaluate());
            return fields;
        },
        std::move(content));
}

// Logs the refusal and returns the matching outcome, so a guard can do both in one statement. Such
// a write ends here and gets no "writer.finished" entry.
FieldWriteOutcome FieldWriter::rejected(FieldWriteFailure failure, const WriteTrace &trace,
                                        LazyDiagnosticFields metadata, LazyDiagnosticFields content) const {
    recordStep(
        u"writer.rejected"_s, trace, DiagnosticLogLevel::info,
        [metadata = std::move(metadata), failure] {
            DiagnosticFields fields = metadata.evaluate();
            // Set last, so a `reason` in the caller's fields would be replaced.
            fields.insert(u"reason"_s, QString(rawValue(failure)));
            return fields;
        },
        std::move(content));
    return FieldWriteOutcome::notApplied(failure);
}

void FieldWriter::record(const FieldWriteOutcome &outcome, const std::vector<AppliedSelection> &applied,
                         const WriteTrace &trace) const {
    if (!m_log) {
        return;
    }
    DiagnosticLogLevel level = DiagnosticLogLevel::info;
    // Success and lost focus stay at info. Any other failure is a warning when nothing was written
    // and an error once the field may have changed.
    if (outcome.kind != FieldWriteOutcome::Kind::applied && outcome.failure != FieldWriteFailure::fieldNotFocused) {
        level = outcome.kind == FieldWriteOutcome::Kind::notApplied ? DiagnosticLogLevel::warning
                                                                    : DiagnosticLogLevel::error;
    }
    QStringList transports;
    for (const AppliedSelection &selection : applied) {
        transports.append(selection.transport);
    }
    const QString duration = elapsedMs(trace.startedAt);
    // The resulting text is given only for an applied write; after a failure `textAfter` stays
    // empty.
    m_log->record(level, QString(subsystem), u"writer.finished"_s, std::nullopt, trace.sessionID, trace.id,
                  DiagnosticFields{{u"outcome"_s, outcome.diagnosticName()},
                                   {u"appliedEditCount"_s, QString::number(applied.size())},
                                   {u"transports"_s, transports.join(u',')},
                                   {u"bundleIdentifier"_s, trace.host},
                                   {u"durationMs"_s, duration}},
                  DiagnosticFields{{u"textAfter"_s, outcome.kind == FieldWriteOutcome::Kind::applied
                                                        ? outcome.text
                                                        : QString()}});
}

// The four lists run in parallel: the nth piece of each joined string belongs to the nth edit. An
// absent context adds an empty piece, which keeps them aligned.
DiagnosticFields FieldWriter::editContent(const std::vector<FieldEdit> &edits, const QString &text) {
    QStringList originals;
    QStringList replacements;
    QStringList before;
    QStringList after;
    for (const FieldEdit &edit : edits) {
        originals.append(edit.original);
        replacements.append(edit.replacement);
        const auto surroundings = FieldDiagnosticContext::surroundings(edit.range, text);
        before.append(surroundings.value(u"contextBefore"_s));
        after.append(surroundings.value(u"contextAfter"_s));
    }
    return {{u"originals"_s, originals.join(unitSeparator)},
            {u"replacements"_s, replacements.join(unitSeparator)},
            {u"contextsBefore"_s, before.join(unitSeparator)},
            {u"contextsAfter"_s, after.join(unitSeparator)}};
}

} // namespace dz
