/*
 * Holds the assistant's observable state: its current phase, the corrections on show with one
 * selected, and whether checking is paused. Changes go through setters that emit their signal on
 * each call, even if the value is the same. A pause has two sources, a stored flag for an
 * open-ended one and an end date for a timed one, and `isPaused` combines them on demand. Since a
 * date passes without any setter being called, a cancellable coroutine watches the clock and emits
 * `isPausedChanged` when the end is reached. Pausing, resuming and real phase changes are also
 * written to the diagnostic log.
 */
#include "App/AppStore.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace dz {

namespace {

const QString kSubsystem = u"app"_s;

QString flag(bool value) { return value ? u"true"_s : u"false"_s; }

// Dates in the records: ISO 8601 in UTC to the second; a missing one is "none".
QString dateText(const std::optional<WallTime> &date) {
    if (!date) {
        return u"none"_s;
    }
    // Rounds down to the whole second, also for dates before 1970, where plain truncation would
    // round up.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(*date).time_since_epoch().count();
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
}

} // namespace

AppStore::AppStore(PreferencesStore &preferences, std::shared_ptr<DiagnosticLogStore> diagnosticLog,
                   const Clock &clock, std::function<Calendar()> calendar, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_diagnosticLog(std::move(diagnosticLog)), m_clock(clock),
      m_calendar(std::move(calendar)) {
    // `isPaused` and the selected correction are derived values, so these connections forward the
    // changes of what they are computed from. The selected correction depends on both the list and
    // the index.
    connect(&m_preferences, &PreferencesStore::checkingPausedChanged, this, &AppStore::isPausedChanged);
    connect(this, &AppStore::correctionsChanged, this, &AppStore::selectedCorrectionChanged);
    connect(this, &AppStore::selectedCorrectionIndexChanged, this, &AppStore::selectedCorrectionChanged);
    // A timed pause survives a relaunch only while it still lies ahead; a passed end stays in
    // the settings untouched.
    if (const auto stored = m_preferences.pauseUntil(); stored && *stored > now()) {
        // Goes through the setter so that the wait for the end starts again as well.
        setPauseUntil(*stored);
    }
}

AppStore::~AppStore() {
    if (m_pauseEndWait) {
        m_pauseEndWait->cancel();
    }
}

namespace {

// The longest the wait sleeps before it reads the wall date again. Monotonic time stands still
// while the machine sleeps and a wall clock may be set ahead: a nap that ended meanwhile shows as
// ended within this much of waking, not after the rest of one long monotonic sleep.
constexpr Duration pauseEndRecheck = std::chrono::seconds(60);

// Sleeps on the monotonic clock until the wall date passes `end`; a wall clock that was set back
// meanwhile only means more sleeps.
QCoro::Task<> waitUntil(const Clock &clock, WallTime end, CancellationToken token, std::function<void()> ended) {
    // Sleeps in steps of at most a minute: an end 150 seconds away takes sleeps of 60, 60 and 30
    // seconds, with the wall date read again after each. Cancellation ends the loop without
    // calling `ended`.
    while (!token.isCancelled()) {
        const WallTime now = clock.wallTime();
        if (now >= end) {
            ended();
            co_return;
        }
        const Duration left = std::chrono::duration_cast<Duration>(end - now);
        // The cast is needed because `sleep` is not const while the store holds its clock as
        // const. The smaller of the two durations keeps the last step from overshooting the end.
        if (co_await const_cast<Clock &>(clock).sleep(std::min(left, pauseEndRecheck), token) ==
            SleepResult::cancelled) {
            co_return;
        }
    }
}

} // namespace

// Replaces any earlier wait, so at most one uncancelled wait is left and an old end date cannot
// announce itself after the pause was moved or lifted. With no end, or one already past, nothing
// is started.
void AppStore::waitForPauseEnd() {
    if (m_pauseEndWait) {
        m_pauseEndWait->cancel();
        m_pauseEndWait.reset();
    }
    if (!m_pauseUntil || *m_pauseUntil <= now()) {
        return;
    }
    m_pauseEndWait = std::make_unique<CancellationSource>();
    // The token is cancelled before the store goes, so the callback never outlives it.
    waitUntil(m_clock, *m_pauseUntil, m_pauseEndWait->token(), [this] { Q_EMIT isPausedChanged(); });
}

WallTime AppStore::now() const { return m_clock.wallTime(); }

void AppStore::log(DiagnosticLogLevel level, const QString &name, const LazyDiagnosticFields &metadata,
                   const LazyDiagnosticFields &content) const {
    // The log is optional; without one, records are dropped silently.
    if (m_diagnosticLog) {
        m_diagnosticLog->record(level, kSubsystem, name, std::nullopt, std::nullopt, std::nullopt, metadata, content);
    }
}

// The signal goes out even if the state is unchanged, but only a real change is logged. An error's
// message travels in the separate content fields, not among the metadata.
void AppStore::setState(AssistantState state) {
    const AssistantState previous = std::exchange(m_state, std::move(state));
    Q_EMIT stateChanged();
    if (previous == m_state) {
        return;
    }
    LazyDiagnosticFields content;
    if (m_state.kind() == AssistantState::Kind::error) {
        content = DiagnosticFields{{u"errorMessage"_s, m_state.message()}};
    }
    log(DiagnosticLogLevel::debug, u"assistant.state_changed"_s,
        DiagnosticFields{{u"previousState"_s, previous.diagnosticName()}, {u"nextState"_s, m_state.diagnosticName()}},
        content);
}

// Leaves the selected index alone, so for a moment it may point past a shorter list.
// `selectedCorrection` checks the range for that reason, and `showCorrections` then brings the
// index back.
void AppStore::setCorrections(QList<Correction> corrections) {
    m_corrections = std::move(corrections);
    Q_EMIT correctionsChanged();
}

void AppStore::setCorrectionApplicationUnavailableReason(std::optional<QString> reason) {
    m_correctionApplicationUnavailableReason = std::move(reason);
    Q_EMIT correctionApplicationUnavailableReasonChanged();
}

void AppStore::setLastEditMessage(QString message) {
    m_lastEditMessage = std::move(message);
    Q_EMIT lastEditMessageChanged();
}

void AppStore::setCanUndoCorrection(bool value) {
    m_canUndoCorrection = value;
    Q_EMIT canUndoCorrectionChanged();
}

void AppStore::setApplicationInProgress(bool value) {
    m_applicationInProgress = value;
    Q_EMIT applicationInProgressChanged();
}

void AppStore::setSelectedCorrectionIndex(qsizetype index) {
    m_selectedCorrectionIndex = index;
    Q_EMIT selectedCorrectionIndexChanged();
}

void AppStore::setExplanationRevealed(bool value) {
    m_explanationRevealed = value;
    Q_EMIT explanationRevealedChanged();
}

void AppStore::setKeyTapActive(bool value) {
    m_keyTapActive = value;
    Q_EMIT keyTapActiveChanged();
}

// The new end is stored and its wait started before the signals go out, so a listener that asks
// `isPaused` already gets the new answer.
void AppStore::setPauseUntil(std::optional<WallTime> end) {
    const std::optional<WallTime> previous = std::exchange(m_pauseUntil, end);
    waitForPauseEnd();
    Q_EMIT pauseUntilChanged();
    Q_EMIT isPausedChanged();
    // Setting the same end again is neither logged nor saved, though the signals above still fire.
    if (previous != end) {
        log(DiagnosticLogLevel::info, u"checking.pause_until_changed"_s,
            DiagnosticFields{{u"oldValue"_s, dateText(previous)}, {u"newValue"_s, dateText(end)}});
        m_preferences.setPauseUntil(end);
    }
    // Fired changed or not: whoever listens re-reads the pause as a whole.
    if (m_preferences.analysisConfigurationChanged) {
        m_preferences.analysisConfigurationChanged();
    }
}

// Either source is enough. The comparison is strict, so a pause is over at the exact moment of its
// end, which matches the `now >= end` test in `waitUntil`: when that wait fires, the timed part
// already reads as ended. The past date stays in `m_pauseUntil` and does no harm to this answer.
bool AppStore::isPaused() const {
    return m_preferences.checkingPaused() || (m_pauseUntil && *m_pauseUntil > now());
}

void AppStore::pause(std::optional<Duration> interval) {
    // Read before anything changes, since the log is to show the state the request found.
    const bool wasPaused = isPaused();
    log(DiagnosticLogLevel::info, u"checking.paused"_s, [&] {
        return DiagnosticFields{
            {u"mode"_s, interval ? u"interval"_s : u"indefinite"_s},
            {u"intervalSeconds"_s,
             interval ? QString::number(std::chrono::duration_cast<std::chrono::seconds>(*interval).count())
                      : u"none"_s},
            {u"wasPaused"_s, flag(wasPaused)}};
    });
    // In both branches the new kind of pause is set before the old one is cleared. The other order
    // would leave a moment in which checking counts as running, and listeners called in between
    // would see it.
    if (!interval) {
        m_preferences.setCheckingPaused(true);
        setPauseUntil(std::nullopt);
    } else {
        setPauseUntil(now() + *interval);
        m_preferences.setCheckingPaused(false);
    }
    setState(AssistantState::Kind::paused);
}

void AppStore::pauseUntilTomorrow() {
    const bool wasPaused = isPaused();
    log(DiagnosticLogLevel::info, u"checking.paused"_s,
        DiagnosticFields{{u"mode"_s, u"until_tomorrow"_s}, {u"wasPaused"_s, flag(wasPaused)}});
    // The calendar is fetched for each request instead of being kept, so a change of calendar or
    // time zone can take effect.
    const Calendar calendar = m_calendar ? m_calendar() : Calendar::current();
    const WallTime current = now();
    std::optional<WallTime> tomorrow;
    // Goes back to the start of today and then adds a calendar day: asked at 15:00, the pause ends
    // when the next day starts, 9 hours later on an ordinary day. Adding 24 hours to the start
    // would miss that point on days when the clocks change.
    if (const auto today = calendar.startOfDay(current)) {
        tomorrow = calendar.addingDays(1, *today);
    }
    // A calendar that cannot name the day still pauses for a day rather than not at all.
    setPauseUntil(tomorrow.value_or(current + std::chrono::hours(24)));
    m_preferences.setCheckingPaused(false);
    setState(AssistantState::Kind::paused);
}

void AppStore::resume() {
    const bool wasPaused = isPaused();
    // Both pause sources are copied for the log before they are cleared below. Both must be
    // cleared, as either alone would keep checking paused.
    const std::optional<WallTime> end = m_pauseUntil;
    const bool indefinitely = m_preferences.checkingPaused();
    log(DiagnosticLogLevel::info, u"checking.resumed"_s,
        DiagnosticFields{{u"wasPaused"_s, flag(wasPaused)},
                         {u"pauseUntil"_s, dateText(end)},
                         {u"pausedIndefinitely"_s, flag(indefinitely)}});
    setPauseUntil(std::nullopt);
    m_preferences.setCheckingPaused(false);
    setState(AssistantState::Kind::idle);
}

// An unknown ID leaves the selection as it was, and with duplicate IDs the first match wins.
void AppStore::select(const QString &correctionID) {
    for (qsizetype index = 0; index < m_corrections.size(); ++index) {
        if (m_corrections[index].id == correctionID) {
            setSelectedCorrectionIndex(index);
            return;
        }
    }
}

void AppStore::selectNext() {
    if (m_corrections.isEmpty()) {
        return;
    }
    // Wraps at the end: with three corrections, index 2 goes to (2 + 1) % 3 = 0. The empty list is
    // ruled out above because the remainder would divide by zero.
    setSelectedCorrectionIndex((m_selectedCorrectionIndex + 1) % m_corrections.size());
}

void AppStore::selectPrevious() {
    if (m_corrections.isEmpty()) {
        return;
    }
    // The remainder of a negative number is negative or zero in C++, so the count is added before
    // a second remainder. With three corrections, index 0 gives -1, then 2, the last one.
    const qsizetype count = m_corrections.size();
    // An index past the end (or below zero) still moves into the list.
    setSelectedCorrectionIndex(((m_selectedCorrectionIndex - 1) % count + count) % count);
}

QVariant AppStore::selectedCorrectionValue() const {
    const std::optional<Correction> selected = selectedCorrection();
    if (!selected) {
        // A null pointer value reaches QML as `null`, while an empty QVariant would arrive as
        // `undefined`.
        return QVariant::fromValue(nullptr);
    }
    return QVariantMap{
        {u"id"_s, selected->id},
        {u"original"_s, selected->original},
        {u"replacement"_s, selected->replacement},
        {u"title"_s, selected->title},
        {u"explanation"_s, selected->explanation},
        {u"category"_s, QString(rawValue(selected->category))},
        {u"severity"_s, QString(rawValue(selected->severity))},
        {u"source"_s, QString(rawValue(selected->source))},
        {u"ruleID"_s, selected->ruleID},
        {u"confidence"_s, selected->confidence},
        {u"location"_s, selected->rangeUTF16.location},
        {u"length"_s, selected->rangeUTF16.length},
    };
}

std::optional<Correction> AppStore::selectedCorrection() const {
    // The index is not kept in range by its setter, so this check guards every read of the
    // selection made through here.
    if (m_selectedCorrectionIndex < 0 || m_selectedCorrectionIndex >= m_corrections.size()) {
        return std::nullopt;
    }
    return m_corrections[m_selectedCorrectionIndex];
}

// Replaces the list and tries to keep the same correction selected by its ID, since its position
// may have changed. The old ID must be read first; after `setCorrections` the index refers to the
// new list.
void AppStore::showCorrections(QList<Correction> corrections) {
    const std::optional<QString> selectedID =
        selectedCorrection() ? std::optional<QString>(selectedCorrection()->id) : std::nullopt;
    setCorrections(std::move(corrections));
    const qsizetype count = m_corrections.size();
    // Limits the index from above only: index 4 with three corrections becomes 2, and with none it
    // becomes 0.
    const auto clamp = [&] { setSelectedCorrectionIndex(std::min(m_selectedCorrectionIndex, std::max(count - 1, qsizetype(0)))); };
    if (count == 0) {
        // With no corrections left, a reason why they cannot be applied has nothing to refer to. A
        // non-empty list keeps the reason as it is.
        setCorrectionApplicationUnavailableReason(std::nullopt);
        clamp();
    } else {
        qsizetype found = -1;
        if (selectedID) {
            for (qsizetype index = 0; index < count; ++index) {
                if (m_corrections[index].id == *selectedID) {
                    found = index;
                    break;
                }
            }
        }
        if (found >= 0) {
            setSelectedCorrectionIndex(found);
        } else {
            // The earlier selection is gone or there was none, so the index stays where it was as
            // far as the new length allows.
            clamp();
        }
    }
    // Set last, so listeners to the state change find the list and the selection already in
    // agreement.
    setState(count > 0 ? AssistantState::Kind::presentingCorrections : AssistantState::Kind::observingField);
}

} // namespace dz
