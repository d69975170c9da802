// The steps of one edit: selecting its range (with the shifted locations of web text areas),
// replacing the selection by the setter or a paste, and reading the field back until the edit
// is confirmed. Each stretch without a wait is one AXActor job; the waits between them run on
// the writer's clock.
#include "Core/Accessibility/AXActor.h"
#include "Core/Editing/FieldWriter.h"
#include "Core/Editing/FieldWriterText.h"
#include "Core/Editing/SelectionOffsetMapper.h"
#include "DazEvizaCore/Text/ListSafeEditPolicy.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

using fieldwriter::boolText;
using fieldwriter::deliveryName;
using fieldwriter::rangeText;
using fieldwriter::sameUnits;

// Fractions of a millisecond are cut off, not rounded, so a step that took 1.9 ms is logged as
// "1".
QString wholeMs(Duration duration) {
    return QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}
// These two names are more than log text: they travel in `wroteBy` and in an applied StepOutcome,
// where an empty `wroteBy` means that nothing was sent. Neither may therefore become an empty
// string.
const QString selectedTextTransport = u"selectedText"_s;
const QString pasteTransport = u"paste"_s;

// Whether a selected text holds exactly the original (and no line break unless allowed).
bool selectionHolds(const QString &selected, const QString &original, bool allowsLineBreaks) {
    // The line break test comes first and applies even when both texts are equal: with
    // `allowsLineBreaks` false, a selection "a\nb" is refused although the original is "a\nb" too.
    return (allowsLineBreaks || !ListSafeEditPolicy::containsLineBreak(selected)) && sameUnits(selected, original);
}

// Whether a text read back confirms the expected one. Where the original and the expected text
// are loosely the same (a no-break space fixed, a final line break dropped), the loose
// comparison would confirm an untouched field: only an exact read confirms then.
bool confirms(const QString &read, const QString &expected, bool exactOnly) {
    return exactOnly ? sameUnits(read, expected) : FieldTextEquivalence::matches(read, expected);
}

} // namespace

// MARK: reads and the write guard (on the AXActor)

std::optional<QString> FieldWriter::readText(const AXElement &element) {
    // A value that was read wins, even an empty one. The character count is asked only when there
    // is no value, and only an exact 0 turns that into an empty text. A missing count or a count
    // of 5 leaves the result absent, so that an unreadable field is not mistaken for an empty one.
    if (auto value = m_editor.copyString(element, u"AXValue"_s)) {
        return value;
    }
    if (m_editor.copyInt(element, u"AXNumberOfCharacters"_s) == std::optional<qint64>(0)) {
        return QString();
    }
    return std::nullopt;
}

std::optional<FieldWriteFailure> FieldWriter::writeGuard(const CancellationToken &cancellation,
                                                         const AXElement &element, const QString &from,
                                                         const PastePlan &plan) {
    // The order decides which reason is reported when several apply: a cancelled write that has
    // also lost focus reports `cancelled`. This test also needs no Accessibility call, so it costs
    // nothing to put it first.
    if (cancellation.isCancelled()) {
        return FieldWriteFailure::cancelled;
    }
    if (!m_editor.isFocused(element)) {
        return FieldWriteFailure::fieldNotFocused;
    }
    const auto text = readText(element);
    // An unreadable text counts as changed. The text is the one thing the guard insists on being
    // able to read; the selection checks below let an unreadable answer pass.
    if (!text || !sameUnits(*text, from)) {
        return FieldWriteFailure::sourceChanged;
    }
    const auto range = m_editor.copyRange(element, u"AXSelectedTextRange"_s);
    // Only a range that was read and differs stops the write. Hosts that do not report a range
    // must get through, because the edit's selection step may already have accepted an empty field
    // whose range cannot be read.
    if (range && *range != plan.range) {
        return FieldWriteFailure::rangeNotSelectable;
    }
    // An insertion has no original to compare, so its position rests on the range check above
    // alone. For other edits an unreadable selected text passes, which matches the selection step
    // accepting an unverifiable selection in native fields.
    if (!plan.original.isEmpty()) {
        const auto selected = m_editor.copyString(element, u"AXSelectedText"_s);
        if (selected && !selectionHolds(*selected, plan.original, plan.allowsLineBreaks)) {
            return FieldWriteFailure::rangeNotSelectable;
        }
    }
    return std::nullopt;
}

bool FieldWriter::setSelectedText(const QString &text, const AXElement &element, const WriteTrace &trace) {
    // Acceptance means only that the call was taken. Whether the text arrived is found out by
    // `observe`, since some hosts accept the call and change nothing.
    const bool accepted = m_editor.setSelectedText(text, element);
    recordStep(u"writer.setter_attempted"_s, trace, DiagnosticLogLevel::debug,
               DiagnosticFields{{u"accepted"_s, boolText(accepted)}});
    return accepted;
}

// MARK: waiting

QCoro::Task<bool> FieldWriter::pause(Duration duration) {
    // Only the writer's own end cuts a pause short; the caller's cancellation never does.
    const CancellationToken alive = m_lifetime.token();
    co_await m_clock.sleep(duration, alive);
    co_return !alive.isCancelled();
}

// MARK: selecting

QCoro::Task<bool> FieldWriter::select(UTF16Range range, const AXElement &element, const QString &fieldText,
                                      const WriteTrace &trace, const CancellationToken &cancellation,
                                      bool *textChanged) {
    // The token is copied into the coroutine, so it can still be asked after the writer is gone.
    // Each wait is followed by a look at it before any member is touched; a new `co_await` in
    // these methods needs the same check.
    const CancellationToken alive = m_lifetime.token();
    const Duration start = m_clock.continuous();
    // What the first job reports: `changed` means the field's text was not the expected one and no
    // selection was tried, `set` that the setter took the range, and `read` the range seen
    // straight afterwards, if it could be read.
    struct First {
        bool changed = false;
        bool set = false;
        std::optional<UTF16Range> read;
    };
    auto setAndRead = [this, range, element, fieldText]() -> First {
        First first;
        const auto value = readText(element);
        // A field that cannot be read is treated as changed, so no selection is set on the
        // strength of an unknown text.
        first.changed = !value || !sameUnits(*value, fieldText);
        if (first.changed) {
            return first;
        }
        first.set = m_editor.setSelectedRange(range, element);
        if (first.set) {
            first.read = m_editor.copyRange(element, u"AXSelectedTextRange"_s);
        }
        return first;
    };
    const auto first = co_await onActor(std::move(setAndRead));
    if (alive.isCancelled()) {
        co_return false;
    }
    auto finished = [&](const QString &outcome, int reads, const std::optional<UTF16Range> &observed) {
        recordStep(u"writer.select_range"_s, trace, DiagnosticLogLevel::debug,
                   DiagnosticFields{{u"range"_s, rangeText(range)},
                                    {u"outcome"_s, outcome},
                                    {u"reads"_s, QString::number(reads)},
                                    {u"observed"_s, observed ? rangeText(*observed) : u"unknown"_s},
                                    {u"durationMs"_s, wholeMs(m_clock.continuous() - start)}});
    };
    if (first && first->changed) {
        // The flag is only ever raised here, not lowered. A caller trying several candidates with
        // the same variable therefore still knows at the end that one of them failed because of
        // the text.
        if (textChanged) {
            *textChanged = true;
        }
        finished(u"sourceChanged"_s, 0, std::nullopt);
        co_return false;
    }
    if (!first || !first->set) {
        finished(u"setterRejected"_s, 0, std::nullopt);
        co_return false;
    }
    // The time limit starts after the setter job has returned, so time spent queueing for the
    // actor does not use it up. The logged duration counts from `start` and does include that
    // time.
    const Duration deadline = m_clock.continuous() + m_selectionTimeout;
    int reads = 1;
    std::optional<UTF16Range> observed = first->read;
    while (true) {
        // The range must match exactly, and an unreadable one does not count, so a host that
        // cannot report its range runs into the time limit. The comparison comes before the
        // deadline test so that the last read still counts: with 250 ms and a 10 ms interval,
        // reads that take no time come to 26 at most.
        if (observed == range) {
            finished(u"settled"_s, reads, observed);
            co_return true;
        }
        if (m_clock.continuous() >= deadline || cancellation.isCancelled()) {
            break;
        }
        // Unlike `pause`, this wait takes the caller's cancellation, as nothing has been written
        // yet and it may end early. One more read follows, and if that shows the range the result
        // is still true; the write guard then catches the cancellation before anything is written.
        co_await m_clock.sleep(m_pollInterval, cancellation);
        if (alive.isCancelled()) {
            co_return false;
        }
        auto readRange = [this, element] { return m_editor.copyRange(element, u"AXSelectedTextRange"_s); };
        const auto read = co_await onActor(std::move(readRange));
        if (alive.isCancelled()) {
            co_return false;
        }
        ++reads;
        // A job dropped by the actor and a range the host would not report are folded into the
        // same "unknown", and the loop goes on until the deadline.
        observed = read ? *read : std::nullopt;
    }
    finished(cancellation.isCancelled() ? u"cancelled"_s : u"timedOut"_s, reads, observed);
    co_return false;
}

// Finds where the edit really sits and leaves it selected. Each candidate location has to pass a
// focus check, then the surrounding context where there is one, then the edit's own selection and
// its text. The first to pass is returned, so the result can differ from the planned range. A
// failure at one candidate moves on to the next, and `textChanged` tells the caller if the field's
// text was the reason.
QCoro::Task<std::optional<UTF16Range>> FieldWriter::select(const FieldEdit &edit, const QString &text,
                                                           const FieldWriteTarget &target, bool allowsLineBreaks,
                                                           const WriteTrace &trace,
                                                           const CancellationToken &cancellation,
                                                           bool &textChanged) {
    const CancellationToken alive = m_lifetime.token();
    const std::int64_t planned = edit.range.location;
    const std::int64_t originalLength = edit.original.size();
    const bool web = target.compatibility.engine == TextEngine::web;

    // The candidate list: the planned location, then (in web text areas, whose offsets may leave
    // out the line feeds before the edit) the locations shifted back by those line feeds.
    std::vector<std::int64_t> candidates{planned};
    std::optional<SelectionOffsetMapper::Context> context;
    if (web) {
        // The planned location is clamped to the text before counting, since the iterator range
        // below would otherwise run outside it for a negative or too large location.
        const std::int64_t before = std::min<std::int64_t>(std::max<std::int64_t>(planned, 0), text.size());
        const std::int64_t lineFeeds = std::count(text.cbegin(), text.cbegin() + before, QChar(u'\n'));
        if (lineFeeds > 0) {
            // The largest shift comes first, after the planned location. An edit at 10 with 2 line
            // feeds before it gives 10, 8, 9. The limit counts the planned location too: an edit
            // at 50 after 20 line feeds gives 50 and then 30 to 44, 16 in all.
            for (std::int64_t shift = lineFeeds; shift >= 1 && candidates.size() < candidateLimit; --shift) {
                candidates.push_back(planned - shift);
            }
            // A shifted location could hold the same word by coincidence, so the neighbouring text
            // of the edit's line is compared as well. Without line feeds before the edit there is
            // only the planned location, and no context is taken.
            context = SelectionOffsetMapper::context(edit.range, text, contextReach);
            if (!context) {
                candidates = SelectionOffsetMapper::uncheckedOrder(std::move(candidates));
            }
        }
        // A web field holding nothing but one line feed can take an insertion on either side of
        // it. With the insertion planned at 0 the list becomes 0, 1; planned at 1 it is already 1,
        // 0 and nothing is added.
        if (edit.original.isEmpty() && text == u"\n"_s && std::find(candidates.begin(), candidates.end(), 1) ==
                                                                candidates.end()) {
            candidates.push_back(1);
        }
    }

    auto focusCheck = [this, element = target.element] { return m_editor.isFocused(element); };
    auto readSelected = [this, element = target.element] {
        return m_editor.copyString(element, u"AXSelectedText"_s);
    };

    for (std::size_t index = 0; index < candidates.size(); ++index) {
        if (cancellation.isCancelled()) {
            co_return std::nullopt;
        }
        const std::int64_t candidate = candidates[index];
        if (candidate < 0) {
            continue;
        }
        // The job is moved into the actor, so each round sends a copy and keeps the original
        // closure for the next candidate. The same goes for `contextJob` and `verifyJob`.
        auto focusJob = focusCheck;
        const auto focused = co_await onActor(std::move(focusJob));
        if (alive.isCancelled()) {
            co_return std::nullopt;
        }
        // Lost focus skips only this candidate. If the field regains focus in the meantime, a
        // later candidate can still succeed; if not, the loop runs out and the selection fails.
        if (!focused || !*focused) {
            continue;
        }
        if (context) {
            // The context is moved by the same shift as the edit. If the edit at 10 has its
            // context starting at 6, the offset is 4, and candidate 8 selects the context from 4.
            // A candidate too close to the start for its context, such as 3 with an offset of 4,
            // is ruled out.
            const std::int64_t contextStart = candidate - context->offset;
            if (contextStart < 0) {
                continue;
            }
            const bool contextSelected =
                co_await select(UTF16Range{contextStart, std::int64_t(context->text.size())}, target.element, text,
                                trace, cancellation, &textChanged);
            if (alive.isCancelled()) {
                co_return std::nullopt;
            }
            if (!contextSelected) {
                continue;
            }
            auto contextJob = readSelected;
            const auto contextRead = co_await onActor(std::move(contextJob));
            if (alive.isCancelled()) {
                co_return std::nullopt;
            }
            if (!contextRead || !*contextRead) {
                // The context cannot be read back: every candidate is tried directly instead.
                context.reset();
                candidates = SelectionOffsetMapper::uncheckedOrder(std::move(candidates));
                // The loop's increment wraps this value round to 0, so the reordered list is tried
                // from its first entry, including candidates already passed over. It cannot repeat
                // endlessly, because this branch needs a context and that has just been dropped.
                index = std::size_t(-1);
                continue;
            }
            const bool matches = selectionHolds(**contextRead, context->text, false);
            recordStep(u"writer.context_verified"_s, trace, DiagnosticLogLevel::debug,
                       DiagnosticFields{{u"candidate"_s, rangeText({candidate, originalLength})},
                                        {u"matches"_s, boolText(matches)}});
            if (!matches) {
                continue;
            }
        }
        // This replaces the context selection, if there was one, with the edit's own range. It has
        // to come last, as whatever is selected when the method returns is what the write
        // replaces.
        const bool editSelected =
            co_await select(UTF16Range{candidate, originalLength}, target.element, text, trace, cancellation,
                            &textChanged);
        if (alive.isCancelled()) {
            co_return std::nullopt;
        }
        if (!editSelected) {
            continue;
        }
        // An insertion selects nothing that could be read back and compared, so the settled empty
        // range has to be enough.
        if (edit.original.isEmpty()) {
            co_return UTF16Range{candidate, 0};
        }
        auto verifyJob = readSelected;
        const auto selected = co_await onActor(std::move(verifyJob));
        if (alive.isCancelled()) {
            co_return std::nullopt;
        }
        if (!selected || !*selected) {
            // A native field has only the planned location as candidate, so it is accepted
            // unverified, and the write guard lets the unreadable text through as well. In a web
            // field the offsets may be shifted, and accepting an unread selection could replace
            // the wrong words.
            if (!web && candidate == planned) {
                recordStep(u"writer.selection_unverifiable"_s, trace, DiagnosticLogLevel::debug,
                           DiagnosticFields{{u"candidate"_s, rangeText({planned, originalLength})}});
                co_return UTF16Range{planned, originalLength};
            }
            continue;
        }
        const bool matches = selectionHolds(**selected, edit.original, allowsLineBreaks);
        recordStep(u"writer.selection_verified"_s, trace, DiagnosticLogLevel::debug,
                   DiagnosticFields{{u"candidate"_s, rangeText({candidate, originalLength})},
                                    {u"matches"_s, boolText(matches)}},
                   DiagnosticFields{{u"selectedText"_s, **selected}, {u"original"_s, edit.original}});
        if (matches) {
            co_return UTF16Range{candidate, originalLength};
        }
    }

    // An insertion into an empty field whose selection cannot be read: the only place it can go.
    if (edit.original.isEmpty() && text.isEmpty()) {
        auto emptyField = [this, element = target.element] {
            // The range must be unreadable, not merely different: a host that reports some other
            // range has shown that the selection did not take. The write guard also passes an
            // unreadable range, so the 0:0 returned below can be written.
            return m_editor.isFocused(element) && !m_editor.copyRange(element, u"AXSelectedTextRange"_s);
        };
        const auto insertable = co_await onActor(std::move(emptyField));
        if (alive.isCancelled()) {
            co_return std::nullopt;
        }
        if (insertable && *insertable) {
            recordStep(u"writer.selection_unverifiable"_s, trace, DiagnosticLogLevel::debug,
                       DiagnosticFields{{u"candidate"_s, u"0:0"_s}, {u"reason"_s, u"emptyField"_s}});
            co_return UTF16Range{0, 0};
        }
    }
    QStringList locations;
    for (const std::int64_t candidate : candidates) {
        locations.append(QString::number(candidate));
    }
    recordStep(u"writer.selection_failed"_s, trace, DiagnosticLogLevel::info,
               DiagnosticFields{{u"range"_s, rangeText(edit.range)},
                                {u"engine"_s, web ? u"web"_s : u"native"_s},
                                {u"candidateLocations"_s, locations.join(u',')}},
               DiagnosticFields{{u"original"_s, edit.original}});
    co_return std::nullopt;
}

// MARK: replacing

QCoro::Task<FieldWriter::StepOutcome> FieldWriter::replace(UTF16Range range, const QString &original,
                                                           const QString &replacement, const QString &from,
                                                           const QString &expecting, const FieldWriteTarget &target,
                                                           bool allowsLineBreaks, const WriteTrace &trace,
                                                           const CancellationToken &cancellation) {
    const CancellationToken alive = m_lifetime.token();
    QString wroteBy;
    const StepOutcome outcome = co_await replaceSteps(range, original, replacement, from, expecting, target,
                                                      allowsLineBreaks, trace, cancellation, wroteBy);
    // `unchanged` is taken at its word only when nothing was sent. Otherwise the field is read
    // once more, as the last step may have stopped for a reason such as lost focus that says
    // nothing about the earlier write.
    if (alive.isCancelled() || wroteBy.isEmpty() || outcome.kind != StepOutcome::Kind::unchanged) {
        co_return outcome;
    }
    // A setter call or a paste went out, yet a later check stopped the step: the host may have
    // taken the write after its read-back gave up. A field that no longer holds `from` is then
    // judged like a late setter text, never reported as untouched.
    auto look = [this, element = target.element, from, expecting, trace, wroteBy,
                 exactOnly = FieldTextEquivalence::matches(from, expecting)]() -> std::optional<StepOutcome> {
        const auto text = readText(element);
        // An unreadable field gives no new verdict, and neither does one that still holds `from`;
        // in both cases the outcome of the steps stands.
        if (!text || sameUnits(*text, from)) {
            return std::nullopt;
        }
        const bool matches = confirms(*text, expecting, exactOnly);
        recordStep(u"writer.write_landed_late"_s, trace, DiagnosticLogLevel::debug,
                   DiagnosticFields{{u"matchesExpected"_s, boolText(matches)}},
                   matches ? DiagnosticFields{}
                           : DiagnosticFields{{u"observedText"_s, *text}, {u"expectedText"_s, expecting}});
        return matches ? StepOutcome::applied(*text, wroteBy) : StepOutcome::unexpected();
    };
    const auto looked = co_await onActor(std::move(look));
    if (alive.isCancelled() || !looked || !*looked) {
        co_return outcome;
    }
    co_return **looked;
}

// Tries the setter first where it is usable, then falls back to a paste, with at most one retry of
// that paste. Between two attempts the field is read again, since a host may show the first one
// late and a second would then write the edit twice. With the default times an ignored setter
// costs about 800 ms before the paste: 400 ms of read-back and 400 ms of watching.
QCoro::Task<FieldWriter::StepOutcome> FieldWriter::replaceSteps(UTF16Range range, const QString &original,
                                                                const QString &replacement, const QString &from,
                                                                const QString &expecting,
                                                                const FieldWriteTarget &target, bool allowsLineBreaks,
                                                                const WriteTrace &trace,
                                                                const CancellationToken &cancellation, QString &wroteBy) {
    const CancellationToken alive = m_lifetime.token();
    const PastePlan plan{range, original, allowsLineBreaks};
    const bool exactOnly = FieldTextEquivalence::matches(from, expecting);

    // The method, the guard and the setter call it guards: one stretch, so nothing the user does
    // can come between the check and the write.
    struct Attempt {
        std::optional<FieldWriteFailure> skipped;
        bool useSetter = false;
        bool setterAccepted = false;
    };
    auto attempt = [this, cancellation, plan, from, replacement, target, trace]() -> Attempt {
        Attempt result;
        const bool capable = target.capabilities.contains(MutationCapabilities::selectedText());
        // The set has no lock. It is read and changed only inside actor jobs, here and in
        // `afterIgnored`, and has to stay that way.
        const bool ignoring = capable && hostsIgnoringSelectedText.contains(target.compatibility.bundleIdentifier);
        recordStep(u"writer.method_chosen"_s, trace, DiagnosticLogLevel::debug,
                   DiagnosticFields{{u"method"_s, capable && !ignoring ? selectedTextTransport : pasteTransport},
                                    {u"reason"_s, !capable   ? u"noSelectedTextCapability"_s
                                                  : ignoring ? u"hostIgnoresSelectedText"_s
                                                             : u"setterAvailable"_s},
                                    {u"selection"_s, rangeText(plan.range)}});
        // The guard and the setter must remain in this one job. Split over two, the user could
        // type or move the caret between them, and the setter would replace something that was not
        // checked.
        result.skipped = writeGuard(cancellation, target.element, from, plan);
        if (result.skipped) {
            recordStep(u"writer.write_skipped"_s, trace, DiagnosticLogLevel::debug,
                       DiagnosticFields{{u"reason"_s, QString(rawValue(*result.skipped))}});
            return result;
        }
        result.useSetter = capable && !ignoring;
        if (result.useSetter) {
            result.setterAccepted = setSelectedText(replacement, target.element, trace);
        }
        return result;
    };
    const auto attempted = co_await onActor(std::move(attempt));
    if (alive.isCancelled()) {
        co_return StepOutcome::unchanged(FieldWriteFailure::cancelled);
    }
    // Noted before any read-back, because from this moment on the field may change at any time,
    // and `replace` must not report it as untouched without looking.
    if (attempted && attempted->setterAccepted) {
        wroteBy = selectedTextTransport;
    }
    if (!attempted) {
        co_return StepOutcome::unchanged(FieldWriteFailure::fieldNotFocused);
    }
    if (attempted->skipped) {
        co_return StepOutcome::unchanged(*attempted->skipped);
    }

    // A setter call that was refused goes straight on to the paste: nothing was taken, so nothing
    // can arrive late, and the host is not remembered as ignoring. Only an accepted call needs the
    // read-back and the checks in this block.
    if (attempted->useSetter && attempted->setterAccepted) {
        const StepOutcome observed =
            co_await observe(from, expecting, m_directTimeout, target.element, selectedTextTransport, trace);
        if (alive.isCancelled()) {
            co_return observed;
        }
        if (observed.kind != StepOutcome::Kind::unchanged) {
            co_return observed;
        }

        // The host took the call and showed nothing in time, but its text may still be on the
        // way: a paste now would write the edit a second time when it comes. The field is
        // watched as long again (once per host: it is remembered as ignoring the setter).
        const Duration echoDeadline = m_clock.continuous() + m_directTimeout;
        while (m_clock.continuous() < echoDeadline) {
            if (!co_await pause(m_pollInterval)) {
                co_return StepOutcome::unchanged(FieldWriteFailure::writeIgnored);
            }
            auto look = [this, element = target.element, from] {
                const auto text = readText(element);
                // Any readable text other than `from` ends the watch, matching or not. The verdict
                // is left to `afterIgnored`, which reads the field afresh.
                return text && !sameUnits(*text, from);
            };
            const auto echoed = co_await onActor(std::move(look));
            if (alive.isCancelled()) {
                co_return StepOutcome::unchanged(FieldWriteFailure::writeIgnored);
            }
            if (echoed && *echoed) {
                break;
            }
        }

        // The setter was ignored: remember the host, and look whether its text came late.
        struct AfterIgnored {
            // With `ended` set the step is over with that outcome. Without it a paste follows,
            // after selecting the range again if `reselect` is true.
            std::optional<StepOutcome> ended;
            bool reselect = false;
        };
        auto afterIgnored = [this, target, trace, from, expecting, exactOnly, range]() -> AfterIgnored {
            AfterIgnored result;
            // At the limit the whole set is dropped and the new host starts it again, so the size
            // goes from 64 to 1. A forgotten host merely goes through the slow setter attempt once
            // more.
            if (hostsIgnoringSelectedText.size() >= ignoringHostLimit) {
                hostsIgnoringSelectedText.clear();
            }
            // The host is remembered before the field is read, so even one whose text turns out to
            // have come late is written by paste from the next edit on.
            hostsIgnoringSelectedText.insert(target.compatibility.bundleIdentifier);
            recordStep(u"writer.host_ignores_selected_text"_s, trace, DiagnosticLogLevel::info,
                       DiagnosticFields{{u"ignoringHostCount"_s, QString::number(hostsIgnoringSelectedText.size())}});
            // A paste key goes to whatever has the focus, so nothing is pasted here. The outcome
            // says unchanged, but `wroteBy` is set, and `replace` still takes a last look at the
            // field.
            if (!m_editor.isFocused(target.element)) {
                recordStep(u"writer.paste_skipped"_s, trace, DiagnosticLogLevel::debug,
                           DiagnosticFields{{u"reason"_s, u"fieldNotFocused"_s}});
                result.ended = StepOutcome::unchanged(FieldWriteFailure::writeIgnored);
                return result;
            }
            const auto text = readText(target.element);
            if (text && !sameUnits(*text, from)) {
                const bool matches = confirms(*text, expecting, exactOnly);
                recordStep(u"writer.setter_landed_late"_s, trace, DiagnosticLogLevel::debug,
                           DiagnosticFields{{u"matchesExpected"_s, boolText(matches)}},
                           matches ? DiagnosticFields{}
                                   : DiagnosticFields{{u"observedText"_s, *text}, {u"expectedText"_s, expecting}});
                result.ended = matches ? StepOutcome::applied(*text, selectedTextTransport) : StepOutcome::unexpected();
                return result;
            }
            const auto selection = m_editor.copyRange(target.element, u"AXSelectedTextRange"_s);
            // An unreadable range also asks for a new selection. That can only succeed if the
            // range becomes readable, so a host that keeps it hidden gets no paste after an
            // ignored setter.
            result.reselect = !selection || *selection != range;
            return result;
        };
        const auto after = co_await onActor(std::move(afterIgnored));
        if (alive.isCancelled()) {
            co_return StepOutcome::unchanged(FieldWriteFailure::writeIgnored);
        }
        if (!after) {
            co_return StepOutcome::unchanged(FieldWriteFailure::writeIgnored);
        }
        if (after->ended) {
            co_return *after->ended;
        }
        if (after->reselect) {
            const bool reselected = co_await select(range, target.element, from, trace, cancellation);
            if (alive.isCancelled()) {
                co_return StepOutcome::unchanged(FieldWriteFailure::writeIgnored);
            }
            if (!reselected) {
                recordStep(u"writer.paste_skipped"_s, trace, DiagnosticLogLevel::debug,
                           DiagnosticFields{{u"reason"_s, u"reselectFailed"_s}});
                co_return StepOutcome::unchanged(FieldWriteFailure::writeIgnored);
            }
        }
        if (!original.isEmpty()) {
            auto drift = [this, element = target.element, original, allowsLineBreaks, trace]() -> bool {
                const auto selected = m_editor.copyString(element, u"AXSelectedText"_s);
                // The range can be right while the text in it is not, so the selected text is
                // compared too. An unreadable one is let through, as in the write guard.
                if (selected && !selectionHolds(*selected, original, allowsLineBreaks)) {
                    recordStep(u"writer.paste_skipped"_s, trace, DiagnosticLogLevel::debug,
                               DiagnosticFields{{u"reason"_s, u"selectionDrifted"_s}},
                               DiagnosticFields{{u"selectedText"_s, *selected}, {u"original"_s, original}});
                    return true;
                }
                return false;
            };
            const auto drifted = co_await onActor(std::move(drift));
            if (alive.isCancelled()) {
                co_return StepOutcome::unchanged(FieldWriteFailure::writeIgnored);
            }
            if (!drifted || *drifted) {
                co_return StepOutcome::unchanged(FieldWriteFailure::rangeNotSelectable);
            }
        }
    }

    StepOutcome outcome = co_await paste(replacement, plan, from, expecting, target, trace, cancellation, wroteBy);
    if (alive.isCancelled()) {
        co_return outcome;
    }
    // Only a `writeIgnored` step may be retried: the paste was not available, a key was held, or
    // the read-back saw nothing and the fetch result settled nothing. A guard's refusal is final,
    // and an unsettled paste may still land, so both are returned as they are.
    if (outcome.kind != StepOutcome::Kind::unchanged || outcome.failure != FieldWriteFailure::writeIgnored) {
        co_return outcome;
    }

    // Exactly one retry, and only over a field that still shows the original, selected. A field
    // that now holds another text may hold this paste, taken after the read-back gave up: that
    // is not a write that changed nothing, so it is judged like a setter's late text.
    struct Retry {
        // When neither member is set, the checks could not vouch for the field, and the outcome of
        // the first paste is returned.
        std::optional<StepOutcome> ended;
        bool again = false;
    };
    auto retryCheck = [this, element = target.element, from, expecting, exactOnly, plan, trace]() -> Retry {
        Retry result;
        if (!m_editor.isFocused(element)) {
            return result;
        }
        const auto text = readText(element);
        if (text && !sameUnits(*text, from)) {
            const bool matches = confirms(*text, expecting, exactOnly);
            recordStep(u"writer.paste_landed_late"_s, trace, DiagnosticLogLevel::debug,
                       DiagnosticFields{{u"matchesExpected"_s, boolText(matches)}},
                       matches ? DiagnosticFields{}
                               : DiagnosticFields{{u"observedText"_s, *text}, {u"expectedText"_s, expecting}});
            result.ended = matches ? StepOutcome::applied(*text, pasteTransport) : StepOutcome::unexpected();
            return result;
        }
        if (!text) {
            return result;
        }
        // This is stricter than the write guard: here an unreadable range or an unreadable
        // selected text rules the retry out. One paste may already have gone out, so a second
        // needs positive proof that the original is still there and selected.
        if (m_editor.copyRange(element, u"AXSelectedTextRange"_s) != std::optional(plan.range)) {
            return result;
        }
        if (!plan.original.isEmpty()) {
            const auto selected = m_editor.copyString(element, u"AXSelectedText"_s);
            if (!selected || !selectionHolds(*selected, plan.original, plan.allowsLineBreaks)) {
                return result;
            }
        }
        recordStep(u"writer.paste_retried"_s, trace, DiagnosticLogLevel::info,
                   DiagnosticFields{{u"selection"_s, rangeText(plan.range)}});
        result.again = true;
        return result;
    };
    const auto retry = co_await onActor(std::move(retryCheck));
    if (alive.isCancelled() || !retry) {
        co_return outcome;
    }
    if (retry->ended) {
        co_return *retry->ended;
    }
    if (!retry->again) {
        co_return outcome;
    }
    co_await m_editor.prepareToPaste();
    if (alive.isCancelled()) {
        co_return outcome;
    }
    co_return co_await paste(replacement, plan, from, expecting, target, trace, cancellation, wroteBy);
}

// Guards the field, has the editor take over the clipboard and press the key, reads the field back
// and returns the clipboard. The lease stands for the borrowed clipboard: once it is held, each
// way out must hand it to `finishPaste` exactly once, unless the editor itself has gone.
QCoro::Task<FieldWriter::StepOutcome> FieldWriter::paste(const QString &replacement, const PastePlan &plan,
                                                         const QString &from, const QString &expecting,
                                                         const FieldWriteTarget &target, const WriteTrace &trace,
                                                         const CancellationToken &cancellation, QString &wroteBy) {
    const CancellationToken alive = m_lifetime.token();
    auto guard = [this, cancellation, element = target.element, from, plan, trace] {
        const auto failure = writeGuard(cancellation, element, from, plan);
        if (failure) {
            recordStep(u"writer.paste_skipped"_s, trace, DiagnosticLogLevel::debug,
                       DiagnosticFields{{u"reason"_s, QString(rawValue(*failure))}});
        }
        return failure;
    };
    const auto guarded = co_await onActor(std::move(guard));
    // Two layers are told apart here: no outer value means the job was dropped, while an inner
    // value is the guard's reason for refusing.
    if (alive.isCancelled() || !guarded) {
        co_return StepOutcome::unchanged(FieldWriteFailure::cancelled);
    }
    if (*guarded) {
        co_return StepOutcome::unchanged(**guarded);
    }

    // The guard above ran before the clipboard was taken over on the main thread; the same
    // check runs again in the job that presses the key, so the paste replaces only what the
    // guard saw.
    // The writer's lifetime goes along: destroyed while the paste waits for a held key, the
    // writer must not have a key pressed after it is gone.
    const PasteCheck check{from, plan.range, plan.original, plan.allowsLineBreaks, alive};
    // The editor usually outlives the writer: a lease taken is given back even when the writer
    // goes away. At quit the editor can go right after it; then it is called no more (its
    // going gives the clipboard back).
    FieldTextEditing &editor = m_editor;
    // Taken before the wait, together with the local reference, because `this` may no longer exist
    // once the paste returns.
    const CancellationToken editorAlive = editor.lifetimeToken();
    const auto lease = co_await editor.paste(replacement, target.compatibility.pasteDelivery, target.element, check);
    if (alive.isCancelled()) {
        if (lease && !editorAlive.isCancelled()) {
            co_await editor.finishPaste(*lease);
        }
        co_return StepOutcome::unchanged(FieldWriteFailure::writeIgnored);
    }
    if (!lease) {
        // The first three reasons come from the check at the key press and are passed on, which
        // also rules out a retry. The other two leave this empty and become `writeIgnored`, so
        // `replaceSteps` may try once more.
        std::optional<FieldWriteFailure> failure;
        switch (lease.error()) {
        case PasteFailure::fieldNotFocused:
            failure = FieldWriteFailure::fieldNotFocused;
            break;
        case PasteFailure::sourceChanged:
            failure = FieldWriteFailure::sourceChanged;
            break;
        case PasteFailure::rangeNotSelectable:
            failure = FieldWriteFailure::rangeNotSelectable;
            break;
        case PasteFailure::unavailable:
        case PasteFailure::keyHeld:
            break;
        }
        if (failure) {
            recordStep(u"writer.paste_skipped"_s, trace, DiagnosticLogLevel::debug,
                       DiagnosticFields{{u"reason"_s, QString(rawValue(*failure))}, {u"atKeyPress"_s, u"true"_s}});
            co_return StepOutcome::unchanged(*failure);
        }
        recordStep(u"writer.paste_unavailable"_s, trace, DiagnosticLogLevel::debug,
                   DiagnosticFields{{u"delivery"_s, deliveryName(target.compatibility.pasteDelivery)},
                                    {u"pasteFailure"_s, diagnosticName(lease.error())}});
        co_return StepOutcome::unchanged(FieldWriteFailure::writeIgnored);
    }
    // Set as soon as there is a lease and before the read-back, so that a paste that shows nothing
    // is still known to have gone out.
    wroteBy = pasteTransport;
    StepOutcome observed = co_await observe(from, expecting, m_pasteTimeout, target.element, pasteTransport, trace);
    if (!alive.isCancelled() && observed.kind == StepOutcome::Kind::unchanged) {
        // Nothing showed: a slow host may not even have taken the contents yet, and its key
        // still waits. It is given until the clipboard's bound after the key; a retry now would
        // land twice, and the user's clipboard put back now would be what it pastes.
        const PasteFetch fetch = editorAlive.isCancelled() ? PasteFetch::untracked : co_await editor.awaitPasteFetch(*lease);
        if (alive.isCancelled()) {
            if (!editorAlive.isCancelled()) {
                co_await editor.finishPaste(*lease);
            }
            co_return observed;
        }
        // A host that has the contents gets a second full read-back, by default another 1500 ms.
        // If that shows nothing either, the outcome becomes unsettled instead of unchanged, which
        // is what blocks the retry. An untracked fetch matches neither branch and stays unchanged,
        // so it can be retried.
        if (fetch == PasteFetch::fetchedLate || fetch == PasteFetch::fetched) {
            if (fetch == PasteFetch::fetchedLate) {
                recordStep(u"writer.paste_fetched_late"_s, trace, DiagnosticLogLevel::info, DiagnosticFields{});
            }
            observed = co_await observe(from, expecting, m_pasteTimeout, target.element, pasteTransport, trace);
            // The host has the contents: what it does with them may still come, and a second
            // paste would then write the edit twice.
            if (!alive.isCancelled() && observed.kind == StepOutcome::Kind::unchanged) {
                recordStep(u"writer.paste_not_shown"_s, trace, DiagnosticLogLevel::info, DiagnosticFields{});
                observed = StepOutcome::unsettled();
            }
        } else if (fetch == PasteFetch::missed) {
            recordStep(u"writer.paste_not_fetched"_s, trace, DiagnosticLogLevel::info, DiagnosticFields{});
            observed = StepOutcome::unsettled();
        }
    }
    // The user's clipboard goes back whatever the read-back said, and before any retry.
    if (!editorAlive.isCancelled()) {
        // This is also reached when the writer went away during a read-back, which is why it goes
        // through the local `editor` and not through the member.
        co_await editor.finishPaste(*lease);
    }
    co_return observed;
}

// MARK: reading back

QCoro::Task<FieldWriter::StepOutcome> FieldWriter::observe(const QString &original, const QString &expected,
                                                           Duration timeout, const AXElement &element,
                                                           const QString &transport, const WriteTrace &trace) {
    const CancellationToken alive = m_lifetime.token();
    // The loop tests for the expected text before it tests for the original. Where the two match
    // loosely, an untouched field would count as confirmed there, so the exact comparison has to
    // be settled beforehand.
    const bool exactOnly = FieldTextEquivalence::matches(original, expected);
    const Duration start = m_clock.continuous();
    const Duration deadline = start + timeout;
    int reads = 0;
    int expectedRun = 0;
    int unexpectedRun = 0;
    std::optional<QString> last;
    bool lastMatched = false;
    std::optional<StepOutcome> outcome;

    auto readJob = [this, element] { return readText(element); };
    while (true) {
        auto job = readJob;
        const auto read = co_await onActor(std::move(job));
        if (alive.isCancelled()) {
            co_return StepOutcome::unchanged(FieldWriteFailure::writeIgnored);
        }
        ++reads;
        const std::optional<QString> text = read ? *read : std::nullopt;
        if (!text) {
            // An unreadable moment breaks both runs, so reads on either side of it are not counted
            // as consecutive.
            expectedRun = 0;
            unexpectedRun = 0;
            last.reset();
            lastMatched = false;
        } else if (confirms(*text, expected, exactOnly)) {
            ++expectedRun;
            unexpectedRun = 0;
            last = text;
            lastMatched = true;
            // With the default of 2, one matching read is not enough while time remains: a host
            // may show the new text for a moment and then put the old one back.
            if (expectedRun >= m_requiredStableReads) {
                outcome = StepOutcome::applied(*text, transport);
                break;
            }
        } else if (sameUnits(*text, original)) {
            expectedRun = 0;
            unexpectedRun = 0;
            last = text;
            lastMatched = false;
        } else {
            expectedRun = 0;
            // Only identical reads add up. Reads of "ab", "ab", "abc" count 1, 2, 1, so a host
            // that is still building up its text is given time, while five equal reads of a wrong
            // text end the wait early.
            unexpectedRun = last && *last == *text ? unexpectedRun + 1 : 1;
            last = text;
            lastMatched = false;
            if (unexpectedRun >= unexpectedRunLimit) {
                outcome = StepOutcome::unexpected();
                break;
            }
        }
        // Tested after the read, so there is at least one read even with a timeout of zero, and
        // the one at the deadline counts. With 400 ms and a 10 ms interval, reads that take no
        // time come to 41.
        if (m_clock.continuous() >= deadline) {
            break;
        }
        if (!co_await pause(m_pollInterval)) {
            co_return StepOutcome::unchanged(FieldWriteFailure::writeIgnored);
        }
    }
    if (!outcome) {
        // When time is up the last read decides, and a single match is then enough. Another text
        // there gives unexpected; the original or an unreadable field gives unchanged, even if
        // some other text was seen earlier on.
        if (last && lastMatched) {
            outcome = StepOutcome::applied(*last, transport);
        } else if (unexpectedRun > 0) {
            outcome = StepOutcome::unexpected();
        } else {
            outcome = StepOutcome::unchanged(FieldWriteFailure::writeIgnored);
        }
    }

    const StepOutcome result = *outcome;
    const bool applied = result.kind == StepOutcome::Kind::applied;
    DiagnosticFields metadata{{u"transport"_s, transport},
                              {u"outcome"_s, result.diagnosticName()},
                              {u"reads"_s, QString::number(reads)},
                              {u"stableExpectedReads"_s, QString::number(expectedRun)},
                              {u"stableUnexpectedReads"_s, QString::number(unexpectedRun)},
                              {u"durationMs"_s, wholeMs(m_clock.continuous() - start)}};
    DiagnosticFields content;
    if (!applied) {
        content = {{u"observedText"_s, last.value_or(QString())}, {u"expectedText"_s, expected}};
    }
    // The caret below is read for the log alone, so without a log that extra actor job is spared.
    if (!m_log) {
        co_return result;
    }
    if (!applied && last) {
        auto readCaret = [this, element] { return m_editor.copyRange(element, u"AXSelectedTextRange"_s); };
        const auto caret = co_await onActor(std::move(readCaret));
        // The result is already settled and can be returned, but `recordStep` belongs to a writer
        // that is going away, so the event is dropped.
        if (alive.isCancelled()) {
            co_return result;
        }
        const DiagnosticFields fields = divergence(*last, expected, caret ? *caret : std::nullopt);
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            // The fields of the read-back itself take precedence if `divergence` should ever use
            // the same key.
            if (!metadata.contains(it.key())) {
                metadata.insert(it.key(), it.value());
            }
        }
    }
    recordStep(u"writer.readback"_s, trace, DiagnosticLogLevel::debug, std::move(metadata), std::move(content));
    co_return result;
}

DiagnosticFields FieldWriter::divergence(const QString &observed, const QString &expected,
                                         const std::optional<UTF16Range> &caret) {
    // The common start is measured first, then the common end of what is left. For "Buy teh milk"
    // against "Buy the milk" the start is 5 units ("Buy t") and the end 5 (" milk"), which leaves
    // 2 differing units on both sides.
    const qsizetype shorter = std::min(observed.size(), expected.size());
    qsizetype prefix = 0;
    while (prefix < shorter && observed.at(prefix) == expected.at(prefix)) {
        ++prefix;
    }
    qsizetype suffix = 0;
    // The common end may not reach into the common start. For "aa" against "aaa" the start already
    // covers 2 units, so the end is 0 and the lengths are 0 and 1; without the bound the end would
    // be counted as 2 and the lengths would turn negative.
    while (suffix < shorter - prefix &&
           observed.at(observed.size() - 1 - suffix) == expected.at(expected.size() - 1 - suffix)) {
        ++suffix;
    }
    DiagnosticFields fields{
        {u"divergenceStart"_s, QString::number(prefix)},
        {u"divergenceExpectedLength"_s, QString::number(expected.size() - prefix - suffix)},
        {u"divergenceObservedLength"_s, QString::number(observed.size() - prefix - suffix)},
        {u"observedUTF16Count"_s, QString::number(observed.size())},
    };
    if (caret) {
        fields.insert(u"caretAtReadback"_s, rangeText(*caret));
        // True also when the difference starts exactly at the caret: with the caret at 5, a start
        // of 5 counts as after it and a start of 4 does not.
        fields.insert(u"divergenceAfterCaret"_s, boolText(prefix >= caret->location));
    }
    return fields;
}

} // namespace dz
