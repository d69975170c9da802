/*
 * Turns edits of the practice text into delayed checks and applies the chosen findings to that
 * text. Each scheduling clears the old results and starts a task that carries a snapshot of the
 * text; the answer counts only if the text is still the same, unit for unit. A fix needs no new
 * check: the findings left over are shifted to their new positions instead. Finding ranges always
 * refer to the text they were found in, so text and findings have to be replaced together.
 */
#include "Features/Onboarding/PracticeChecker.h"

#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Models/CorrectionTextApplying.h"
#include "DazEvizaCore/Text/ListSafeEditPolicy.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <QCoreApplication>
#include <QVariantMap>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

QString flag(bool value) { return value ? u"true"_s : u"false"_s; }

// An empty text is blank too, since the loop finds nothing to reject. Line breaks are asked of the
// list policy besides isSpace(), so its notion of a break counts here as well.
bool isBlank(const QString &value) {
    for (const QChar c : value) {
        if (!c.isSpace() && !ListSafeEditPolicy::isLineBreak(c.unicode())) {
            return false;
        }
    }
    return true;
}

// Needs no checker, so run() can still log through its own copy of the log after the checker is
// gone.
void record(const std::shared_ptr<DiagnosticLogStore> &log, DiagnosticLogLevel level, const QString &name,
            const std::optional<QUuid> &requestID, DiagnosticFields metadata, DiagnosticFields content) {
    if (log) {
        log->record(level, PracticeChecker::subsystem, name, std::nullopt, std::nullopt, requestID, std::move(metadata),
                    std::move(content));
    }
}

} // namespace

QString PracticeChecker::initialText() {
    return QCoreApplication::translate("PracticeChecker", "i cant beleive its already friday 😅 lets grab lunch tomorow?");
}
QString PracticeChecker::withheldMessage() {
    return QCoreApplication::translate("PracticeChecker", "Zeziz can’t fix this without breaking your list.");
}
QString PracticeChecker::flawlessMessage() {
    return QCoreApplication::translate("PracticeChecker", "Flawless. Not a single typo.");
}

// The constructor is private, which std::make_shared cannot reach, hence the plain new. Shared
// ownership is required: scheduleCheck() hands weak_from_this() to its task, and without a shared
// owner that pointer would be empty and each answer discarded.
std::shared_ptr<PracticeChecker> PracticeChecker::make(Dependencies dependencies) {
    return std::shared_ptr<PracticeChecker>(new PracticeChecker(std::move(dependencies)));
}

// The sample text is set directly, so no signal is sent and no check starts until one is
// scheduled.
PracticeChecker::PracticeChecker(Dependencies dependencies)
    : m_dependencies(std::move(dependencies)), m_text(initialText()) {}

QCoro::Task<PracticeChecker::Result> PracticeChecker::cancelledCheck() {
    co_return co_await failedCheck(CorrectionClientError(Cancelled{}));
}

QCoro::Task<PracticeChecker::Result> PracticeChecker::failedCheck(CorrectionClientError error) {
    Result result{tl::unexpect, std::move(error)};
    co_return result;
}

// Releasing the checker leaves its task running (it holds the checker weakly).
PracticeChecker::~PracticeChecker() = default;

void PracticeChecker::record(DiagnosticLogLevel level, const QString &name, const std::optional<QUuid> &requestID,
                             DiagnosticFields metadata, DiagnosticFields content) const {
    dz::record(m_dependencies.log, level, name, requestID, std::move(metadata), std::move(content));
}

void PracticeChecker::setText(const QString &value) {
    // Equal only unit for unit: the findings' ranges count UTF-16 units, so a text that merely
    // reads the same (another normalisation) would let an old finding land on other characters.
    if (isUTF16Equal(QStringView(value), QStringView(m_text))) {
        return;
    }
    m_text = value;
    Q_EMIT textChanged();
    record(DiagnosticLogLevel::debug, u"practice.text_changed"_s, std::nullopt,
           {{u"utf16Count"_s, QString::number(m_text.size())}, {u"byFix"_s, flag(m_applying)}},
           {{u"text"_s, m_text}});
    // While apply() writes the fixed text, no check is scheduled: scheduleCheck() would start a
    // request and clear the findings, whereas apply() keeps those that remain by rebasing them.
    if (!m_applying) {
        scheduleCheck(editDelay);
    }
}

void PracticeChecker::setCorrections(QList<Correction> corrections) {
    if (corrections == m_corrections) {
        return;
    }
    m_corrections = std::move(corrections);
    Q_EMIT correctionsChanged();
}

void PracticeChecker::setChecking(bool checking) {
    if (checking != m_checking) {
        m_checking = checking;
        Q_EMIT checkingChanged();
    }
}

void PracticeChecker::setHasWithheldFixes(bool withheld) {
    if (withheld != m_hasWithheldFixes) {
        m_hasWithheldFixes = withheld;
        Q_EMIT hasWithheldFixesChanged();
    }
}

void PracticeChecker::setMessage(std::optional<QString> message) {
    if (message != m_message) {
        m_message = std::move(message);
        Q_EMIT messageChanged();
    }
}

void PracticeChecker::setFixedCount(int count) {
    if (count != m_fixedCount) {
        m_fixedCount = count;
        Q_EMIT fixedCountChanged();
    }
}

// The range is left out: a view names a finding by its id, and applyOne() looks the full
// correction up again.
QVariantList PracticeChecker::correctionItems() const {
    QVariantList items;
    for (const Correction &correction : m_corrections) {
        items.append(QVariantMap{{u"id"_s, correction.id},
                                 {u"original"_s, correction.original},
                                 {u"replacement"_s, correction.replacement},
                                 {u"category"_s, QString(rawValue(correction.category))}});
    }
    return items;
}

void PracticeChecker::cancelTask() {
    if (m_task) {
        // Moved out and cleared before the cancel, because a waiting task can resume inside
        // cancel() and must not find its old source still in the field.
        CancellationSource source = std::move(*m_task);
        m_task.reset();
        source.cancel();
    }
}

void PracticeChecker::scheduleCheckAfterMs(int milliseconds) {
    scheduleCheck(std::chrono::milliseconds(std::max(0, milliseconds)));
}

void PracticeChecker::scheduleCheck(Duration delay) {
    cancelTask();
    // Old findings go at once, not when the answer comes: their ranges belong to an earlier text,
    // and applying one during the delay could replace the wrong characters.
    setCorrections({});
    setHasWithheldFixes(false);
    setMessage(std::nullopt);
    // Such a text ends with no task, no findings and no message. The limit is inclusive: 6000
    // units are checked, 6001 are not.
    if (isBlank(m_text) || m_text.size() > maximumTextUTF16) {
        setChecking(false);
        return;
    }
    // A missing isSignedIn function counts as signed out, so the demo check is used.
    const bool demo = !(m_dependencies.isSignedIn && m_dependencies.isSignedIn());
    // Nothing of the user's own settings (dictionary, ignored rules, gender) goes with it.
    CorrectionRequest request =
        makeCorrectionRequest(QUuid::createUuid(), m_text, std::nullopt, std::nullopt, m_dependencies.locale, {}, {},
                              0, sha256(m_text), m_dependencies.explanationLanguage, std::nullopt, std::nullopt);
    // True from here on, so the page shows a check during the delay as well as during the request.
    setChecking(true);
    // The source must exist before run() is called, since the task takes its token from it. The
    // returned task object is dropped; the coroutine runs on by itself and is ended through the
    // token.
    m_task.emplace();
    [[maybe_unused]] auto task = run(TaskContext{
        .checker = weak_from_this(),
        .clock = &m_dependencies.clock,
        .delay = delay,
        .request = std::move(request),
        .demo = demo,
        .check = m_dependencies.check,
        .log = m_dependencies.log,
        .token = m_task->token(),
    });
}

// Static, with everything it needs held by value in the context, so the coroutine never touches a
// checker that has been released. The one plain pointer is the clock.
QCoro::Task<> PracticeChecker::run(TaskContext context) {
    const QUuid requestID = context.request.requestId;
    const QString requestText = context.request.text;
    if (!context.check) {
        co_return;
    }
    const SleepResult slept = co_await context.clock->sleep(context.delay, context.token);
    if (slept == SleepResult::cancelled || context.token.isCancelled()) {
        co_return;
    }
    // Durations on the continuous clock: a wall clock set back meanwhile cannot make them negative.
    const Duration start = context.clock->continuous();
    dz::record(context.log, DiagnosticLogLevel::info, u"practice.check_requested"_s, requestID,
               {{u"demo"_s, flag(context.demo)},
                {u"utf16Count"_s, QString::number(requestText.size())},
                {u"locale"_s, context.request.locale}},
               {{u"text"_s, requestText}});
    Result result = co_await context.check(context.request, context.demo, context.token);
    // Locked only after the answer, so a slow request does not keep a released checker alive.
    const auto checker = context.checker.lock();
    if (result) {
        // The ranges in the answer count units of requestText, so a text that differs by even one
        // unit makes them useless. A released checker and a cancelled token share this path and
        // the same logged reason.
        if (!checker || context.token.isCancelled() || !isUTF16Equal(QStringView(checker->m_text), QStringView(requestText))) {
            dz::record(context.log, DiagnosticLogLevel::debug, u"practice.check_discarded"_s, requestID,
                       {{u"reason"_s, u"text_changed_or_cancelled"_s}}, {});
            co_return;
        }
        const QList<Correction> kept = listSafe(result->corrections, checker->m_text);
        // Cleared before the setters emit: a handler may schedule a new check, and clearing
        // afterwards would drop that check's source and leave it beyond cancelTask().
        checker->m_task.reset();
        checker->setCorrections(kept);
        checker->setChecking(false);
        dz::record(context.log, DiagnosticLogLevel::info, u"practice.check_completed"_s, requestID,
                   {{u"demo"_s, flag(context.demo)},
                    {u"returnedCount"_s, QString::number(result->corrections.size())},
                    {u"shownCount"_s, QString::number(kept.size())},
                    {u"durationMs"_s, checker->elapsedMs(start)}},
                   {{u"text"_s, requestText}, {u"corrections"_s, describe(kept)}});
        // With 3 findings returned and 2 kept, the flag is set but no message appears. With 2
        // returned and 0 kept, the withheld message shows; with 0 returned, the flawless one.
        checker->setHasWithheldFixes(kept.size() < result->corrections.size());
        if (kept.isEmpty()) {
            checker->setMessage(checker->m_hasWithheldFixes ? withheldMessage() : flawlessMessage());
        }
        co_return;
    }
    // Unlike a discarded answer, a failure that no longer matters leaves no event, and a
    // cancellation is not shown to the user as an error.
    if (!checker || context.token.isCancelled() || std::holds_alternative<Cancelled>(result.error())) {
        co_return;
    }
    checker->m_task.reset();
    checker->setChecking(false);
    checker->setMessage(errorDescription(result.error()));
    const ReportedError reported = reportedError(result.error());
    dz::record(context.log, DiagnosticLogLevel::info, u"practice.check_failed"_s, requestID,
               {{u"demo"_s, flag(context.demo)},
                {u"errorType"_s, errorTypeName(result.error())},
                {u"errorDomain"_s, reported.domain},
                {u"errorCode"_s, QString::number(reported.code)},
                {u"durationMs"_s, checker->elapsedMs(start)}},
               {{u"text"_s, requestText}, {u"errorDescription"_s, reported.message}});
}

QList<Correction> PracticeChecker::listSafe(const QList<Correction> &corrections, const QString &text) {
    // Computed once and reused, as every finding is judged against the same unchanged text,
    // independently of the others.
    const std::vector<UTF16Range> markers = ListSafeEditPolicy::listMarkerRanges(text);
    QList<Correction> kept;
    for (const Correction &correction : corrections) {
        if (correction.source != CorrectionSource::ai) {
            continue;
        }
        const UTF16Range range{correction.rangeUTF16.location, correction.rangeUTF16.length};
        if (ListSafeEditPolicy::isSafeEdit(correction.original, correction.replacement, range, text, markers)) {
            kept.append(correction);
        }
    }
    return kept;
}

// An unknown id does nothing and logs nothing. The finding is copied into a list of its own, and
// the loop is left right after apply(), which replaces the list being walked.
void PracticeChecker::applyOne(const QString &id) {
    for (const Correction &correction : m_corrections) {
        if (correction.id == id) {
            apply({correction});
            return;
        }
    }
}

void PracticeChecker::applyAll() { apply(m_corrections); }

void PracticeChecker::recordPageEvent(const QString &name) const {
    record(DiagnosticLogLevel::info, name, std::nullopt,
           {{u"fixedCount"_s, QString::number(m_fixedCount)},
            {u"openCorrectionCount"_s, QString::number(m_corrections.size())},
            {u"checking"_s, flag(m_checking)}},
           {{u"text"_s, m_text}});
}

void PracticeChecker::apply(const QList<Correction> &selected) {
    // An empty selection and a failed replacement end alike: text, findings and count stay as they
    // were, and only the event is recorded.
    const std::optional<QString> applied =
        selected.isEmpty() ? std::nullopt : CorrectionTextApplying::replacingAll(m_text, selected);
    if (!applied) {
        record(DiagnosticLogLevel::info, u"practice.fix_not_applied"_s, std::nullopt,
               {{u"selectedCount"_s, QString::number(selected.size())}},
               {{u"text"_s, m_text}, {u"corrections"_s, describe(selected)}});
        return;
    }
    QList<Correction> remaining;
    for (const Correction &correction : m_corrections) {
        const bool chosen = std::any_of(selected.begin(), selected.end(),
                                        [&](const Correction &s) { return s.id == correction.id; });
        if (chosen) {
            continue;
        }
        if (auto moved = rebased(correction, selected)) {
            remaining.append(std::move(*moved));
        }
    }
    // Taken now because applyAll() passes m_corrections itself as `selected`, and setCorrections()
    // below replaces that list before the count is used.
    const int appliedCount = int(selected.size());
    // Fixing 3 of 3 is logged as "all", 2 of 3 as "single"; so is 1 of 1, even when it came from
    // applyAll().
    const bool all = selected.size() == m_corrections.size() && selected.size() > 1;
    // Recorded before anything changes, while m_text is still the text before the fix and
    // m_fixedCount the old count.
    record(DiagnosticLogLevel::info, u"practice.fix_applied"_s, std::nullopt,
           {{u"mode"_s, all ? u"all"_s : u"single"_s},
            {u"appliedCount"_s, QString::number(appliedCount)},
            {u"remainingCount"_s, QString::number(remaining.size())},
            {u"fixedCountAfter"_s, QString::number(m_fixedCount + appliedCount)}},
           {{u"textBefore"_s, m_text}, {u"textAfter"_s, *applied}, {u"corrections"_s, describe(selected)}});
    // A check still under way was asked about the old text. None replaces it, so the checking flag
    // has to be lowered here.
    cancelTask();
    setChecking(false);
    m_applying = true;
    setText(*applied);
    m_applying = false;
    setCorrections(std::move(remaining));
    setFixedCount(m_fixedCount + appliedCount);
}

// All ranges refer to the text before the fixes, so the order of `applied` does not matter. In "i
// cant beleive", replacing "cant" (location 2, length 4) with "can't" adds one unit, so "beleive"
// moves from 7 to 8; a fix further right adds nothing.
std::optional<Correction> PracticeChecker::rebased(const Correction &correction, const QList<Correction> &applied) {
    const qint64 location = correction.rangeUTF16.location;
    const qint64 end = location + correction.rangeUTF16.length;
    qint64 shift = 0;
    for (const Correction &a : applied) {
        const qint64 aLocation = a.rangeUTF16.location;
        const qint64 aEnd = aLocation + a.rangeUTF16.length;
        // Ranges are half-open: a non-empty fix that ends at 7 does not overlap a finding that
        // starts at 7. A finding that does overlap is dropped, because the characters it describes
        // have been rewritten.
        if (aLocation < end && location < aEnd) {
            return std::nullopt;
        }
        if (aLocation < location) {
            shift += a.replacement.size() - a.rangeUTF16.length;
        }
    }
    Correction moved = correction;
    moved.rangeUTF16.location = location + shift;
    return moved;
}

// Gives one line per finding, the original, an arrow, the replacement and the category in
// brackets; an empty list gives an empty string.
QString PracticeChecker::describe(const QList<Correction> &corrections) {
    QStringList entries;
    for (const Correction &c : corrections) {
        entries.append(c.original + u" → "_s + c.replacement + u" ["_s + QString(rawValue(c.category)) + u']');
    }
    return entries.join(u'\n');
}

// The start has to come from the same clock's continuous() reading, as it does in run(). Part
// milliseconds are cut off, so 1.9 ms reads "1"; without a start the result is "0".
QString PracticeChecker::elapsedMs(std::optional<Duration> since) const {
    if (!since) {
        return u"0"_s;
    }
    return QString::number(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_dependencies.clock.continuous() - *since).count());
}

} // namespace dz
