/*
 * Plays a scripted user against the simulated desktop and prints what the runtime does in answer.
 * stage() prepares a focused note, play() runs steps(), dictate() and chat() in that order as long
 * as each completes, and then quits in an orderly way. Two streams feed the transcript meanwhile:
 * log events reach observe() through the tee, store changes come through the connections of
 * observeStore(). The steps are coroutines that act and then poll for the effect with waitUntil().
 * m_interrupt ends the road early but still quits properly; m_lifetime tells a suspended step that
 * the scenario itself is gone.
 */
#include "App/Demo/DemoScenario.h"

#include "Platform/Simulated/SimulatedMicrophone.h"

#include "App/Demo/CheckTranscript.h"
#include "App/OrderlyQuit.h"
#include "App/RuntimeMenuBarShell.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Share/ShareCard.h"
#include "Core/Session/FieldObserver.h"
#include "Core/Overlays/OverlayWindows.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedKeyboardInput.h"
#include "Core/Hotkeys/KeyRouter.h"
#include "DazEvizaBilling/WebSignIn.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>

#include <memory>

namespace dz {

namespace {

QString plural(qsizetype count, const QString &one, const QString &many) {
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

// "key=value" for each of `keys` the event carries, in order; an empty value shows as "".
QString fields(const DiagnosticEvent &event, const QStringList &keys) {
    QStringList pairs;
    for (const QString &key : keys) {
        if (const auto found = event.metadata.constFind(key); found != event.metadata.cend()) {
            pairs.append(key + QLatin1Char('=') + (found->isEmpty() ? QStringLiteral("\"\"") : *found));
        }
    }
    return pairs.join(QLatin1Char(' '));
}

// The transcript's line for a log event of the road; nothing for the events it leaves out.
std::optional<QString> describeEvent(const DiagnosticEvent &event) {
    const auto value = [&](const QString &key) { return event.metadata.value(key); };
    const QString &name = event.name;
    // Events are matched by literal name, so renaming one where it is logged drops its line here
    // without an error. ai.analysis_started is also counted by dictate() and timed by timing().
    if (name == QLatin1String("lifecycle.started")) {
        // What the launch could use of the desktop, as the log took it first.
        QStringList permissions;
        for (auto it = event.metadata.cbegin(); it != event.metadata.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("permission."))) {
                permissions.append(it.key());
            }
        }
        return name + QStringLiteral(": ") + fields(event, permissions);
    }
    if (name == QLatin1String("lifecycle.stopping")) {
        return name + QStringLiteral(": ") +
               fields(event, {QStringLiteral("dictationActive"), QStringLiteral("openWindows")});
    }
    if (name == QLatin1String("lifecycle.quit_requested") || name == QLatin1String("lifecycle.will_terminate") ||
        name == QLatin1String("lifecycle.stopped")) {
        return name;
    }
    if (name == QLatin1String("lifecycle.launch_completed")) {
        return name + QStringLiteral(": ") + value(QStringLiteral("assistantState"));
    }
    if (name == QLatin1String("access.changed")) {
        return name + QStringLiteral(": ") + value(QStringLiteral("accessState"));
    }
    if (name == QLatin1String("monitoring.started")) {
        return QStringLiteral("monitoring started");
    }
    if (name == QLatin1String("ai.analysis_started")) {
        return QStringLiteral("check sent: ") + value(QStringLiteral("targetUTF16Count")) + QStringLiteral(" units");
    }
    if (name == QLatin1String("ai.analysis_completed")) {
        return QStringLiteral("check answered: ") + value(QStringLiteral("correctionCount")) +
               QStringLiteral(" corrections");
    }
    if (name == QLatin1String("suggestions.opened_automatically")) {
        return QStringLiteral("review card opened automatically");
    }
    if (name == QLatin1String("suggestions.opened")) {
        return QStringLiteral("review card opened on request (") + value(QStringLiteral("correctionCount")) +
               QStringLiteral(" corrections)");
    }
    if (name == QLatin1String("key_command.performed")) {
        return QStringLiteral("key command: ") + value(QStringLiteral("command"));
    }
    if (name == QLatin1String("send.held")) {
        const int issues = value(QStringLiteral("issueCount")).toInt();
        return QStringLiteral("send held: ") + plural(issues, QStringLiteral("typo"), QStringLiteral("typos"));
    }
    if (name == QLatin1String("correction.apply_requested")) {
        return QStringLiteral("fix requested");
    }
    if (name == QLatin1String("writer.started")) {
        return QStringLiteral("writer started");
    }
    if (name == QLatin1String("writer.finished")) {
        const QString outcome = value(QStringLiteral("outcome"));
        return outcome.isEmpty() ? QStringLiteral("writer finished") : QStringLiteral("writer finished: ") + outcome;
    }
    if (name == QLatin1String("correction.apply_succeeded")) {
        return QStringLiteral("fix confirmed by the field");
    }
    if (name == QLatin1String("undo.recorded")) {
        return QStringLiteral("undo recorded");
    }
    if (name == QLatin1String("correction.undo_finished")) {
        return QStringLiteral("undo finished, restored: ") + value(QStringLiteral("restored"));
    }
    if (name == QLatin1String("reminders.scheduled")) {
        const QString count = value(QStringLiteral("count"));
        const QString ids = value(QStringLiteral("ids"));
        return name + QLatin1Char(' ') + (ids.isEmpty() ? value(QStringLiteral("group")) : ids) +
               QStringLiteral(" count ") + count;
    }
    // Stands after the named events, so a named one logged as a warning keeps its own wording and
    // is printed once. The comparison relies on the levels being ordered by severity.
    if (event.level >= DiagnosticLogLevel::warning) {
        return QStringLiteral("%1 %2/%3").arg(rawValue(event.level), event.subsystem, name);
    }
    return std::nullopt;
}

} // namespace

DemoScenario::DemoScenario(AppRuntime &runtime, SimulatedDesktop &desktop, DiagnosticEventTee &tee, Print print,
                           QObject *parent)
    : QObject(parent), m_runtime(runtime), m_desktop(desktop), m_tee(tee), m_print(std::move(print)) {
    m_startedAt = m_runtime.clock().monotonic();
    // The receiver captures this, which is why the destructor takes it out before anything else.
    m_tee.setReceiver([this](const DiagnosticEvent &event) { observe(event); });
    observeStore();
}

DemoScenario::~DemoScenario() {
    m_tee.setReceiver({});
    // The lifetime goes first: should cancelling the interrupt wake a sleeping step, that step
    // already finds alive cancelled.
    m_lifetime.cancel();
    m_interrupt.cancel();
}

// Nothing is torn down here. The sleeps take this token and waitUntil() checks it, so the step in
// progress answers Kind::interrupted through its missed() helper, and play() then quits the
// runtime.
void DemoScenario::interrupt() { m_interrupt.cancel(); }

QString DemoScenario::fieldText() const { return m_field ? m_desktop.text(m_field) : QString(); }

void DemoScenario::say(const QString &text) {
    const double seconds = std::chrono::duration<double>(m_runtime.clock().monotonic() - m_startedAt).count();
    // Only the stamp goes through asprintf, 3.456 s giving "+3.46 s "; the text is appended
    // untouched, so a percent sign typed into a field cannot act as a format.
    m_print(QString::asprintf("+%.2f s ", seconds) + text);
}

void DemoScenario::observe(const DiagnosticEvent &event) {
    ++m_eventCounts[event.name];
    observeDictation(event);
    if (event.name == QLatin1String("ai.analysis_completed") && event.sessionID) {
        m_checkedSessions.insert(*event.sessionID);
    }
    // Asked for each event, also for those without a line, because timing() keeps state:
    // ai.analysis_scheduled adds no text but must leave its debounce for the ai.analysis_started
    // that follows.
    const QString timed = timing(event);
    // The first health record only: a long run would repeat it every minute.
    if (event.name == QLatin1String("runtime.health") && m_eventCounts.value(event.name) == 1) {
        say(event.name + QStringLiteral(": ") +
            fields(event, {QStringLiteral("accountPresent"), QStringLiteral("accessibilityTrusted"),
                           QStringLiteral("persistedEventCount"), QStringLiteral("droppedEventCount"),
                           QStringLiteral("writeFailureCount"), QStringLiteral("screenLocked")}));
    }
    if (const auto line = describeEvent(event)) {
        say(*line + timed);
    }
    // Emitted last, so a listener finds the counts, the dictation state and the transcript already
    // up to date with this event.
    Q_EMIT observed(event);
}

// The client's own share of a check's time: from the last keystroke to the check leaving (the
// debounce beside it, so what is ours shows), and from the answer to the corrections in the
// store. Times are the log's stamps and the store's changes on one clock; a clock set back
// between them leaves the figure out rather than print a negative one.
QString DemoScenario::timing(const DiagnosticEvent &event) {
    const auto milliseconds = [](Duration elapsed) {
        return QString::number(std::chrono::duration<double, std::milli>(elapsed).count(), 'f', 1);
    };
    const QString ticket = event.metadata.value(QStringLiteral("checkTicket"));
    if (event.name == QLatin1String("ai.analysis_scheduled")) {
        // Every keystroke schedules anew; only the last one's check starts.
        m_debounceByTicket.clear();
        // Keyed by ticket, so a check that starts under another ticket takes an empty string, and
        // its figure leaves the debounce out.
        m_debounceByTicket.insert(ticket, event.metadata.value(QStringLiteral("delayMs")));
        return {};
    }
    if (event.name == QLatin1String("ai.analysis_started")) {
        const QString debounce = m_debounceByTicket.take(ticket);
        // Only the first check after typing is timed from a keystroke; the checks after it (the
        // fix's, a retry's) waited on something else.
        const std::optional<WallTime> keystrokeAt = std::exchange(m_lastKeystrokeAt, std::nullopt);
        if (!keystrokeAt || event.timestamp < *keystrokeAt) {
            return {};
        }
        // With the last key at 10.000 s and the check leaving at 10.650 s this reads ", 650.0 ms
        // after the last keystroke".
        QString text = QStringLiteral(", ") + milliseconds(event.timestamp - *keystrokeAt) +
                       QStringLiteral(" ms after the last keystroke");
        // What the pipeline waits on purpose: the observer's coalescing of a keystroke's
        // notifications, then the debounce; the rest is the client's own work.
        const auto coalescing = std::chrono::duration_cast<std::chrono::milliseconds>(FieldObserver::coalescingDelay);
        text += QStringLiteral(" (coalescing %1 ms").arg(coalescing.count());
        if (!debounce.isEmpty()) {
            text += QStringLiteral(", debounce ") + debounce + QStringLiteral(" ms");
        }
        text += QLatin1Char(')');
        return text;
    }
    if (event.name == QLatin1String("ai.analysis_completed")) {
        // The changes are in the order they came, so the first one at or after the answer is taken
        // as the one it brought. With none found, as when the answer changed nothing in the store,
        // the line stays without a figure.
        for (const WallTime changedAt : std::as_const(m_correctionChanges)) {
            if (changedAt >= event.timestamp) {
                return QStringLiteral(", in the app state ") + milliseconds(changedAt - event.timestamp) +
                       QStringLiteral(" ms later");
            }
        }
    }
    return {};
}

void DemoScenario::observeStore() {
    AppStore &store = m_runtime.store();
    connect(&store, &AppStore::stateChanged, this, [this, &store] {
        const AssistantState &state = store.state();
        QString text = state.diagnosticName();
        if (!state.message().isEmpty()) {
            text += QStringLiteral(" (") + state.message() + QLatin1Char(')');
        }
        // The message is part of the comparison, so the same state with a new message is printed
        // again, while a signal that changes neither is not.
        if (m_lastState != text) {
            m_lastState = text;
            say(QStringLiteral("state: ") + text);
        }
    });
    connect(&store, &AppStore::correctionsChanged, this, [this, &store] {
        // The log's events reach the transcript a turn of the loop later than the change.
        m_correctionChanges.append(m_runtime.clock().wallTime());
        if (m_correctionChanges.size() > 16) {
            m_correctionChanges.removeFirst();
        }
        const auto &corrections = store.corrections();
        const QString text = corrections.isEmpty()
                                 ? QStringLiteral("no corrections")
                                 : plural(corrections.size(), QStringLiteral("correction"), QStringLiteral("corrections")) +
                                       QStringLiteral(": ") + describeCorrections(corrections);
        // An empty list before any other is remembered but not said, and a repeated list is said
        // once: empty, two, the same two, empty prints "2 corrections: …" and then "no
        // corrections".
        if (m_lastCorrections != text && !(corrections.isEmpty() && !m_lastCorrections)) {
            say(text);
        }
        m_lastCorrections = text;
    });
    connect(&store, &AppStore::canUndoCorrectionChanged, this, [this, &store] {
        const bool canUndo = store.canUndoCorrection();
        if (m_lastCanUndo != canUndo) {
            m_lastCanUndo = canUndo;
            say(canUndo ? QStringLiteral("undo available") : QStringLiteral("undo no longer available"));
        }
    });
    connect(&store, &AppStore::lastEditMessageChanged, this, [this, &store] {
        // Counted even when the message is empty: rewriteRoad() waits for this number to rise to
        // learn that its undo was answered.
        ++m_editMessages;
        if (!store.lastEditMessage().isEmpty()) {
            say(store.lastEditMessage());
        }
    });
}

QCoro::Task<> DemoScenario::stage(QString token) {
    const CancellationToken alive = m_lifetime.token();
    // Set, like everything else in stage(), before play() starts the runtime, so that the start
    // finds a stored token and the focused note in place.
    m_runtime.preferences().setOnboardingCompleted(true);
    if (!token.isEmpty()) {
        SessionCredentialStore credentials(SessionCredentialStore::sessionAccount(), m_runtime.platform().secretStore);
        // The save suspends, so the scenario may be gone when it returns; alive is a copy in the
        // coroutine's frame and can be asked without it.
        const auto saved = co_await credentials.save(std::move(token));
        if (alive.isCancelled()) {
            co_return;
        }
        if (!saved) {
            say(QStringLiteral("the session token could not be stored"));
        }
    }
    const AXElement application = m_desktop.addApplication({.processID = applicationProcessID,
                                                             .bundleIdentifier = applicationBundleIdentifier,
                                                             .bundleLocation = QStringLiteral("/usr/share/applications/notes"),
                                                             .title = applicationTitle});
    const AXElement window = m_desktop.addWindow(application, QStringLiteral("Untitled"), QRectF(80, 80, 900, 640));
    SimulatedDesktop::TextField note;
    note.role = QStringLiteral("AXTextArea"); // multi-line
    note.frame = QRectF(100, 120, 860, 560);
    m_field = m_desktop.addTextField(window, note);
    m_window = window;
    // The focus is set before the application comes to the front, so whatever reacts to the
    // activation finds the field already focused.
    m_desktop.setFocusedElement(m_field);
    m_runtime.platform().workspace->activateApplication(applicationProcessID);
}

// Polls, so a step can wait on any mix of state. The condition is tested before the deadline and
// the interrupt: one that already holds succeeds even then, and one that comes true during the
// last sleep still counts. A false answer does not say why, so callers ask the tokens. Both
// parameters are taken by value because the coroutine's frame has to keep them across its
// suspensions.
QCoro::Task<bool> DemoScenario::waitUntil(std::function<bool()> condition, CancellationToken alive) {
    const CancellationToken interrupted = m_interrupt.token();
    Clock &clock = m_runtime.clock();
    const Duration deadline = clock.monotonic() + m_stepLimit;
    while (!condition()) {
        if (clock.monotonic() >= deadline || interrupted.isCancelled()) {
            co_return false;
        }
        co_await clock.sleep(waitInterval, interrupted);
        // The condition may refer to a scenario destroyed during the sleep, so alive is checked
        // before the loop evaluates it again.
        if (alive.isCancelled()) {
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<DemoScenario::Outcome> DemoScenario::play() {
    const CancellationToken alive = m_lifetime.token();
    // A scenario plays once, since it ends by stopping its runtime; a second call answers with the
    // step "play" and does nothing else.
    if (std::exchange(m_played, true)) {
        co_return Outcome{Outcome::Kind::stepMissed, QStringLiteral("play"), QStringLiteral("played already")};
    }
    m_startedAt = m_runtime.clock().monotonic();
    Outcome outcome = co_await steps(alive);
    if (alive.isCancelled()) {
        co_return outcome;
    }
    // The later parts lean on what steps() left behind, the started runtime and the loaded
    // account. A missed step or an interrupt skips them and goes straight to quitting.
    if (outcome.kind == Outcome::Kind::completed) {
        outcome = co_await dictate(alive);
        if (alive.isCancelled()) {
            co_return outcome;
        }
    }
    if (outcome.kind == Outcome::Kind::completed) {
        outcome = co_await chat(alive);
        if (alive.isCancelled()) {
            co_return outcome;
        }
    }
    // The road ends as the user ends it: Quit in the menu bar window (a termination signal takes
    // the signal's own path), which stops the runtime and only then leaves.
    OneShot<bool> left;
    m_quit = std::make_unique<OrderlyQuit>(m_runtime, [left]() mutable { left.complete(true); });
    if (outcome.kind == Outcome::Kind::interrupted) {
        m_quit->request();
    } else {
        MenuBarModel menu(menuBarContext(m_runtime, std::make_shared<RuntimeMenuBarShell>(m_runtime, *m_quit)));
        menu.quit();
    }
    co_await left;
    if (alive.isCancelled()) {
        co_return outcome;
    }
    // stop() flushed the log: every event it kept is in the tee's queue.
    m_tee.deliverPending();
    // By now the lines of the stop itself are printed, ahead of the log path and the result that
    // DemoRun adds.
    co_return outcome;
}

// The main road in order: start, sign-in, account, typing, overlays, review card, rewrite. A wait
// that fails returns missed() at once, so the outcome names the first step that did not happen;
// the badge and the hover are the exception and only lose their lines.
QCoro::Task<DemoScenario::Outcome> DemoScenario::steps(CancellationToken alive) {
    const CancellationToken interrupted = m_interrupt.token();
    AppStore &store = m_runtime.store();
    FieldSessionCoordinator &coordinator = m_runtime.coordinator();
    // What a missed step answers: interrupted, or the step named.
    const auto missed = [&](const QString &step, const QString &detail = {}) {
        // An interrupt also makes waitUntil() answer false, so the token is asked first; otherwise
        // a stop on request would be reported as a failed step.
        return interrupted.isCancelled() ? Outcome{Outcome::Kind::interrupted, step, {}}
                                         : Outcome{Outcome::Kind::stepMissed, step, detail};
    };

    m_runtime.start();
    if (!coordinator.isRunning()) {
        co_return missed(QStringLiteral("start"), QStringLiteral("the coordinator did not start"));
    }

    SubscriptionStore &account = m_runtime.subscription();
    // The user signs in in the browser, as the sign-in buttons start it.
    if (m_signIn) {
        const AuthProvider provider = *m_signIn;
        WebSignIn web({.session = m_runtime.webAuthenticationSession(), .clock = m_runtime.clock()});
        const auto signedIn = std::make_shared<bool>(false);
        // The lambda captures nothing and gets what it needs as parameters: a coroutine keeps its
        // parameters in its frame, whereas captures would die with this temporary lambda at the
        // end of the statement. Running beside the road, with a shared flag to report its end,
        // puts the sign-in under the step limit and the interrupt of waitUntil().
        [[maybe_unused]] auto signingIn = [](WebSignIn &runner, AuthProvider chosen, SubscriptionStore &store,
                                             std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await runner.signIn(chosen, store);
            *done = true;
        }(web, provider, account, signedIn);
        if (!co_await waitUntil([&] { return *signedIn; }, alive)) {
            co_return missed(QStringLiteral("sign-in"));
        }
        // The flag only says that signIn() returned; whether it succeeded is asked of the account,
        // whose message becomes the detail.
        if (!account.isSignedIn()) {
            co_return missed(QStringLiteral("sign-in"), account.message().value_or(QString()));
        }
        say(QStringLiteral("sign-in: %1 signed in").arg(QString(rawValue(provider))));
    }

    // The account behind the token is loaded before the first check: a refresh of its own (after
    // a sign-in), or joining the one the housekeeping loop's first pass started, which returns at
    // once while that one runs.
    const auto refreshed = std::make_shared<bool>(false);
    [[maybe_unused]] auto refreshing = [](SubscriptionStore &store, std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await store.refresh(false);
        *done = true;
    }(account, refreshed);
    // Both halves are needed: a refresh() that only joined a running one returns early, and the
    // access state read below could still be the old one.
    if (!co_await waitUntil([&] { return *refreshed && !account.refreshing(); }, alive)) {
        co_return missed(QStringLiteral("account"));
    }
    say(QStringLiteral("account: ") + QString(rawValue(account.accessState())));
    // Checked here so that missing access is reported as such, with the account's message, and not
    // as corrections that did not come.
    if (account.accessState() != SubscriptionAccessState::available) {
        co_return missed(QStringLiteral("account"), account.message().value_or(QString()));
    }

    // The user types, one character at a time (a surrogate pair is one keystroke).
    for (qsizetype at = 0; at < sentence.size();) {
        // A pair at index 5 is typed as mid(5, 2) and the loop goes on at 7; a lone high surrogate
        // at the very end counts as one unit.
        const qsizetype length = sentence.at(at).isHighSurrogate() && at + 1 < sentence.size() ? 2 : 1;
        m_desktop.userType(m_field, sentence.mid(at, length));
        // Overwritten with each character, so after the loop it holds the last one. It is wall
        // time because timing() compares it with the log's time stamps.
        m_lastKeystrokeAt = m_runtime.clock().wallTime();
        at += length;
        co_await m_runtime.clock().sleep(keystrokeInterval, interrupted);
        if (alive.isCancelled()) {
            co_return Outcome{Outcome::Kind::interrupted, QStringLiteral("typing"), {}};
        }
        if (interrupted.isCancelled()) {
            co_return missed(QStringLiteral("typing"));
        }
    }
    say(QStringLiteral("typed: ") + fieldText());

    // Any correction ends this wait, but the card steps further down need at least two: one is
    // fixed by key after stepping to the second, the rest by Fix all.
    if (!co_await waitUntil([&] { return !store.corrections().isEmpty(); }, alive)) {
        co_return missed(QStringLiteral("corrections"));
    }

    // What the overlays show: the badge and its underlines; then the pointer rests on the first
    // flagged word until its bubble shows and the word is selected.
    OverlayCoordinator &overlay = m_runtime.overlay();
    const auto badgeShowsFixes = [&] {
        return overlay.badgePanel() && overlay.badgePanel()->isVisible() && overlay.badgeStatus() &&
               overlay.badgeStatus()->kind == OverlayBadgeStatus::Kind::fixes;
    };
    // A badge that does not show does not end the road: its line and the hover are left out, and
    // the review card is tried all the same.
    if (co_await waitUntil(badgeShowsFixes, alive)) {
        const QRectF badge = overlay.badgePanel()->appKitFrame();
        say(QStringLiteral("badge %1 at {%2,%3,%4,%5}, %6 underlines")
                .arg(overlay.badgeStatus()->signature())
                .arg(badge.x())
                .arg(badge.y())
                .arg(badge.width())
                .arg(badge.height())
                .arg(overlay.underlinePanels().size()));
        const Correction first = store.corrections().front();
        const auto target = overlay.hoverPreview().targets().constFind(first.id);
        const std::shared_ptr<SimulatedInputMonitor> pointer = m_runtime.platform().simulatedInput;
        if (pointer && target != overlay.hoverPreview().targets().cend()) {
            // The simulated displays are unscaled: native y is the flip of the AppKit y.
            const QPointF centre = target->frame.center();
            // With a display 1080 high and a centre at AppKit y 700, counted from the bottom, the
            // pointer goes to native y 380, counted from the top.
            pointer->movePointer(
                QPointF(centre.x(), m_runtime.platform().screenGeometry->primaryDisplayHeight() - centre.y()));
            const auto hovered = [&] {
                // A showing bubble alone could belong to another correction; the selected id ties
                // it to the word under the pointer.
                const std::optional<Correction> selected = store.selectedCorrection();
                return overlay.hoverPreview().isShowing() && selected && selected->id == first.id;
            };
            if (co_await waitUntil(hovered, alive)) {
                say(QStringLiteral("hover ") + first.original + QStringLiteral(" → ") + first.replacement +
                    QStringLiteral(", selected"));
            }
        }
    }

    // The review card by its shortcut, before it would open by itself: the card's keys step to
    // the second correction and fix it; Fix all on the card takes the rest.
    if (!co_await openCardByShortcut(alive)) {
        co_return missed(QStringLiteral("review card"), QStringLiteral("the shortcut did not open it"));
    }
    watchCard();
    // The card counts from 1, so 2 is the second correction, one step right of the first.
    if (!co_await pressCardKey(VirtualKey::rightArrow, QStringLiteral("Right"), 2, alive)) {
        co_return missed(QStringLiteral("next correction"));
    }
    const QString beforeKeyFix = fieldText();
    // Taken before the key is pressed, like the text above: with three corrections the wait looks
    // for exactly two left, and a later reading could already include the fix.
    const qsizetype remaining = store.corrections().size() - 1;
    pressKeys(VirtualKey::returnKey, KeyModifiers::control() | KeyModifiers::option(), QStringLiteral("Return"));
    // The card waits for the check of the new text, then reviews what is left in the same card.
    const auto reviewingTheRest = [&] {
        // A changed text alone is too early, since the store may still hold the old list. One
        // correction fewer, no write in progress, a pressable Fix all and no outcome on show
        // together mean that the card has moved on to the rest.
        return !store.applicationInProgress() && fieldText() != beforeKeyFix &&
               store.corrections().size() == remaining && cardControl(QStringLiteral("suggestion.fixAll")) != nullptr &&
               !m_runtime.suggestions().outcome();
    };
    if (!co_await waitUntil(reviewingTheRest, alive)) {
        co_return missed(QStringLiteral("fix by key"), m_runtime.suggestions().outcome()
                                                           ? m_runtime.suggestions().outcome()->message
                                                           : QString());
    }
    say(QStringLiteral("fixed by key, read back: ") + fieldText());
    sayReview();
    say(QStringLiteral("card: Fix all (%1)").arg(store.corrections().size()));
    if (!pressCardControl(QStringLiteral("suggestion.fixAll"))) {
        co_return missed(QStringLiteral("fix"), QStringLiteral("Fix all could not be pressed"));
    }
    // The card waits for the check of the fixed text before it shows its result.
    SuggestionPanelController &card = m_runtime.suggestions();
    // Kind::applying is an outcome too, but not a final one, so it does not end the wait. A
    // failure does, and is told apart below.
    const auto resulted = [&] {
        const auto &outcome = card.outcome();
        return outcome && outcome->kind != SuggestionPanelController::Outcome::Kind::applying;
    };
    if (!co_await waitUntil(resulted, alive)) {
        co_return missed(QStringLiteral("fix"));
    }
    if (card.outcome()->kind == SuggestionPanelController::Outcome::Kind::failed) {
        say(QStringLiteral("fix failed: ") + card.outcome()->message);
        co_return missed(QStringLiteral("fix"), card.outcome()->message);
    }
    say(QStringLiteral("fix applied (%1), read back: %2").arg(card.outcome()->count).arg(fieldText()));

    // The card closes by itself a moment after its result; the badge is clear again.
    if (!co_await waitUntil([&] { return !m_runtime.isReviewVisible(); }, alive)) {
        co_return missed(QStringLiteral("review card"), QStringLiteral("the card stayed open"));
    }
    sayMenuAndShareCard();
    if (std::optional<Outcome> rewriteMissed = co_await rewriteRoad(alive)) {
        co_return *rewriteMissed;
    }
    co_return Outcome{};
}

QString DemoScenario::keyName(KeyStroke stroke, const QString &key) {
    // The keys as a Linux keyboard labels them: Command is Ctrl, Option Alt, Control Super.
    QStringList names;
    // The names come in a fixed order, however the modifiers were combined: Command and Option
    // with "." give "Ctrl+Alt+.", Control and Option with Right give "Super+Alt+Right".
    if (stroke.modifiers.contains(KeyModifiers::control())) {
        names.append(QStringLiteral("Super"));
    }
    if (stroke.modifiers.contains(KeyModifiers::command())) {
        names.append(QStringLiteral("Ctrl"));
    }
    if (stroke.modifiers.contains(KeyModifiers::option())) {
        names.append(QStringLiteral("Alt"));
    }
    if (stroke.modifiers.contains(KeyModifiers::shift())) {
        names.append(QStringLiteral("Shift"));
    }
    names.append(key);
    return names.join(QLatin1Char('+'));
}

// `key` is the name for the transcript alone; what is pressed is keyCode with the modifiers. True
// means that the key was handed to the simulated keyboard, not that anything reacted, so callers
// wait for the effect themselves.
bool DemoScenario::pressKeys(std::uint16_t keyCode, KeyModifiers modifiers, const QString &key) {
    SimulatedKeyboardInput *keyboard = m_runtime.platform().simulatedKeyboard.get();
    if (!keyboard) {
        return false;
    }
    say(QStringLiteral("keys: ") + keyName({keyCode, modifiers}, key));
    keyboard->pressKey(keyCode, modifiers.eventFlags());
    return true;
}

void DemoScenario::sayReview() {
    const QVariantMap review = m_runtime.suggestions().reviewValue();
    if (review.isEmpty()) {
        return;
    }
    // The two texts go in with one arg() call, which fills both places in a single pass; chained
    // calls would take a "%4" inside the original for the next place.
    say(QStringLiteral("card: %1 of %2, %3 → %4")
            .arg(review.value(QStringLiteral("index")).toLongLong())
            .arg(review.value(QStringLiteral("count")).toLongLong())
            .arg(review.value(QStringLiteral("original")).toString(), review.value(QStringLiteral("replacement")).toString()));
}

// Goes through the keyboard, so the card opens only if the shortcut is seen and routed. The key
// code is looked up in the current layout, because "." need not sit on the same key in each.
QCoro::Task<bool> DemoScenario::openCardByShortcut(CancellationToken alive) {
    // The review shortcut of the simulated keyboard's layout ("." with Command and Option).
    const KeyStroke review = ShortcutKeys::currentLayout(*m_runtime.platform().keyboardLayout).review;
    if (!pressKeys(review.keyCode, review.modifiers, QStringLiteral("."))) {
        co_return false;
    }
    const bool opened = co_await waitUntil(
        [&] { return cardControl(QStringLiteral("suggestion.fixAll")) != nullptr && !m_runtime.suggestions().reviewValue().isEmpty(); },
        alive);
    if (alive.isCancelled() || !opened) {
        co_return false;
    }
    sayReview();
    co_return true;
}

// `index` is the position the card has to reach, counted from 1. It must differ from the one on
// show, or the wait is over before the key has acted. A card without a review reads as 0 and
// matches no position.
QCoro::Task<bool> DemoScenario::pressCardKey(std::uint16_t keyCode, QString key, qint64 index, CancellationToken alive) {
    if (!pressKeys(keyCode, KeyModifiers::control() | KeyModifiers::option(), key)) {
        co_return false;
    }
    const bool stepped = co_await waitUntil(
        [&] { return m_runtime.suggestions().reviewValue().value(QStringLiteral("index")).toLongLong() == index; }, alive);
    if (alive.isCancelled() || !stepped) {
        co_return false;
    }
    sayReview();
    co_return true;
}

// Finds a control by its object name anywhere below the card's content and hands it out only if it
// is visible and enabled; a closed card, a missing control and a disabled one all give null. The
// pointer belongs to the QML scene, so use it at once and do not keep it across a wait.
QQuickItem *DemoScenario::cardControl(const QString &name) const {
    if (!m_runtime.isReviewVisible()) {
        return nullptr;
    }
    SuggestionPanel *panel = m_runtime.suggestions().panel();
    QQuickItem *item = panel ? panel->contentItem()->findChild<QQuickItem *>(name) : nullptr;
    return item && item->isVisible() && item->isEnabled() ? item : nullptr;
}

// Sends a mouse press and release through the card's window, so Qt Quick's own hit testing picks
// the receiver. True says that the events were sent, not that the control acted on them.
bool DemoScenario::pressCardControl(const QString &name) {
    QQuickItem *item = cardControl(name);
    if (!item) {
        return false;
    }
    QQuickWindow *window = item->window();
    // A control 120 by 32 is pressed at its own (60, 16), mapped to the scene. The window receives
    // the events, so scene coordinates serve as both the local and the scene position.
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = window->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    // On release the button that caused the event no longer counts as held, hence NoButton.
    // sendEvent() is synchronous, so the press is fully handled by now; the item itself is not
    // used again, as the press may have changed the card.
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
    return true;
}

void DemoScenario::watchCard() {
    if (m_watchingCard) {
        return;
    }
    m_watchingCard = true;
    // The view's bindings follow the signal before any connection of ours runs.
    connect(&m_runtime.suggestions(), &SuggestionPanelController::outcomeChanged, this, [this] {
        // Looked up anew for each outcome, since the panel and its title may not exist yet or may
        // have been replaced.
        SuggestionPanel *panel = m_runtime.suggestions().panel();
        QQuickItem *title =
            panel ? panel->contentItem()->findChild<QQuickItem *>(QStringLiteral("suggestion.outcome.title")) : nullptr;
        if (!title || !title->isVisible()) {
            return;
        }
        const QString text = title->property("text").toString();
        if (text != m_lastCardTitle) {
            m_lastCardTitle = text;
            say(QStringLiteral("card: ") + text);
        }
    });
}

// Opens the rewrite card from the badge, has the text improved, applies the result and undoes it.
// An empty optional means that the field came back to its former text; a value is the outcome that
// ends the road.
QCoro::Task<std::optional<DemoScenario::Outcome>> DemoScenario::rewriteRoad(CancellationToken alive) {
    const CancellationToken interrupted = m_interrupt.token();
    AppStore &store = m_runtime.store();
    FieldSessionCoordinator &coordinator = m_runtime.coordinator();
    const auto missed = [&](const QString &step, const QString &detail = {}) {
        return interrupted.isCancelled() ? Outcome{Outcome::Kind::interrupted, step, {}}
                                         : Outcome{Outcome::Kind::stepMissed, step, detail};
    };
    using Kind = RewritePanelController::Phase::Kind;
    // The field's session is back and nothing is being written.
    if (!co_await waitUntil([&] { return coordinator.currentSession() && !store.applicationInProgress(); }, alive)) {
        co_return missed(QStringLiteral("rewrite card"), QStringLiteral("no field session"));
    }
    const QString before = fieldText();
    m_runtime.badgePressed(OverlayBadgePress::rewrite);
    RewritePanelController &card = m_runtime.rewrite();
    // Kind::message ends the wait as well, so a card that stops with a message does not use up the
    // step limit; that is why each wait is followed by a second look at the kind. `wanted` is
    // captured by value because the parameter is gone when waitUntil() calls the inner function.
    const auto settled = [&](Kind wanted) {
        return [&card, wanted] { return card.phase().kind == wanted || card.phase().kind == Kind::message; };
    };
    // The card shows once the field was read (its phase before that is the last opening's).
    const auto opened = [&card] {
        return card.isVisible() && (card.target() || card.phase().kind == Kind::message);
    };
    if (!co_await waitUntil(opened, alive) || card.phase().kind != Kind::choosing) {
        co_return missed(QStringLiteral("rewrite card"), card.phase().title);
    }
    say(QStringLiteral("rewrite card: choosing (%1)")
            .arg(card.usesSelection() ? QStringLiteral("Selected text") : QStringLiteral("Whole text")));
    card.rewriteAction(QStringLiteral("improve"));
    if (!co_await waitUntil(settled(Kind::result), alive) || card.phase().kind != Kind::result) {
        co_return missed(QStringLiteral("rewrite"), card.phase().title + QLatin1Char(' ') + card.phase().detail);
    }
    say(QStringLiteral("rewrite: result"));
    card.replaceFromCard();
    if (!co_await waitUntil(settled(Kind::applied), alive) || card.phase().kind != Kind::applied) {
        co_return missed(QStringLiteral("rewrite applied"), card.phase().detail);
    }
    say(QStringLiteral("rewrite applied, read back: ") + fieldText());
    // Undo on the card: the coordinator takes the rewrite back, the card closes at once.
    const int messagesBeforeUndo = m_editMessages;
    // The count was taken first, so a message that comes straight from this call is noticed too.
    card.undoFromCard();
    if (!co_await waitUntil([&] { return m_editMessages > messagesBeforeUndo && !store.applicationInProgress(); },
                            alive)) {
        co_return missed(QStringLiteral("rewrite undo"));
    }
    say(QStringLiteral("field: ") + fieldText());
    // The message says that the undo was answered; the comparison shows that the field holds the
    // old text again.
    if (fieldText() != before) {
        co_return missed(QStringLiteral("rewrite undo"), QStringLiteral("the field did not come back"));
    }
    co_return std::nullopt;
}

void DemoScenario::sayMenuAndShareCard() {
    // The menu bar window's model over this run, as the tray's popup would show it.
    MenuBarModel menu(menuBarContext(m_runtime, nullptr));
    say(QStringLiteral("menu: ") + menu.line());
    say(QStringLiteral("stats: %1 %2").arg(menu.statsNumber(), menu.statsCaption()));
    // The statistics card drawn offscreen into the private share folder.
    ZuvEnvironment environment(m_runtime.platform().appearance.get(), m_runtime.clock());
    // Declared after the environment whose address it is given, so the engine is destroyed first.
    QQmlEngine engine;
    setUpZuvEngine(engine, &environment);
    const ShareCardRenderer renderer(engine);
    const ShareCardContent content = ShareCardContent::stats(menu.stats());
    if (const auto file = renderer.renderPNG(content)) {
        say(QStringLiteral("share card: %1, %2×%3")
                .arg(*file)
                .arg(ShareCard::size.width() * ShareCard::scale)
                .arg(ShareCard::size.height() * ShareCard::scale));
    } else {
        say(QStringLiteral("share card: not drawn"));
    }
}

// Follows the transcription's status in the log once dictate() has added its field; changes before
// that are ignored. Called from observe(), it sets the flag that dictate() waits for.
void DemoScenario::observeDictation(const DiagnosticEvent &event) {
    if (!m_dictationField || event.subsystem != QLatin1String("transcription") ||
        event.name != QLatin1String("status.changed")) {
        return;
    }
    const QString next = event.metadata.value(QStringLiteral("nextStatus"));
    // An error ends the dictation as idle does, so dictate() goes on instead of waiting out the
    // limit, and the status line tells the two apart. The field's text is said ahead of that line.
    if (next == QLatin1String("idle") || next == QLatin1String("error")) {
        say(QStringLiteral("dictated field: ") + m_desktop.text(m_dictationField));
        m_dictationEnded = true;
    }
    say(QStringLiteral("dictation: ") + next);
}

// Moves the focus to an empty second field, starts dictation with the button beside it and reports
// whether the spoken text was sent for a check. It needs the window from stage() and the runtime
// that steps() started.
QCoro::Task<DemoScenario::Outcome> DemoScenario::dictate(CancellationToken alive) {
    const CancellationToken interrupted = m_interrupt.token();
    const auto missed = [&](const QString &step) {
        return interrupted.isCancelled() ? Outcome{Outcome::Kind::interrupted, step, {}}
                                         : Outcome{Outcome::Kind::stepMissed, step, {}};
    };
    SimulatedDesktop::TextField line;
    line.role = QStringLiteral("AXTextField");
    line.frame = QRectF(100, 686, 600, 24);
    m_dictationField = m_desktop.addTextField(m_window, line);
    m_desktop.setFocusedElement(m_dictationField);
    say(QStringLiteral("an empty second field is focused"));
    DictationController &control = m_runtime.dictationControl();
    const qint64 fieldIdentity = m_dictationField.identity();
    const bool shown = co_await waitUntil(
        [&] {
            // The button may still belong to the note's session, so the presented session has to
            // carry the new field's identity before the button is pressed.
            return control.isControlShown() && control.presentedSession &&
                   control.presentedSession->fieldHandle.elementIdentity == fieldIdentity;
        },
        alive);
    if (alive.isCancelled() || !shown) {
        co_return missed(QStringLiteral("the microphone button beside the empty field"));
    }
    // What the microphone hears: a voice's stand-in, then the room's silence.
    if (auto *microphone = dynamic_cast<SimulatedMicrophone *>(m_runtime.platform().microphone.get())) {
        // Set before the button is pressed, so the sound is there when recording starts; with
        // another kind of microphone nothing is played.
        microphone->play(SimulatedMicrophone::tone(std::chrono::milliseconds(1500), 0.2));
    }
    control.controlActivated();
    if (!co_await waitUntil([&] { return m_dictationEnded; }, alive)) {
        co_return missed(QStringLiteral("dictation"));
    }
    // The coordinator polls on; the dictated text stays unchecked.
    const int checksBefore = m_eventCounts.value(QStringLiteral("ai.analysis_started"));
    // Two seconds leave room for a check to start. An interrupt only shortens the sleep, and the
    // typing loop of chat() then answers it.
    co_await m_runtime.clock().sleep(std::chrono::seconds(2), interrupted);
    if (alive.isCancelled()) {
        co_return missed(QStringLiteral("dictation"));
    }
    // flush() brings the log's waiting events to the tee, and deliverPending() takes them on to
    // observe(), which counts them; without both, a check that had just started could be missing
    // from the comparison.
    m_runtime.diagnosticLog()->flush();
    m_tee.deliverPending();
    const bool checked = m_eventCounts.value(QStringLiteral("ai.analysis_started")) > checksBefore;
    say(QStringLiteral("dictated text checked: ") + (checked ? QStringLiteral("yes") : QStringLiteral("no")));
    co_return Outcome{};
}

// Plays the send guard in a second application: a Return with a typo open has to be held, and the
// same key with Command has to get through afterwards. What counts is the application's side, the
// text its line held whenever a Return arrived there.
QCoro::Task<DemoScenario::Outcome> DemoScenario::chat(CancellationToken alive) {
    const CancellationToken interrupted = m_interrupt.token();
    const auto missed = [&](const QString &step, const QString &detail = {}) {
        return interrupted.isCancelled() ? Outcome{Outcome::Kind::interrupted, step, {}}
                                         : Outcome{Outcome::Kind::stepMissed, step, detail};
    };
    SimulatedKeyboardInput *keyboard = m_runtime.platform().simulatedKeyboard.get();
    if (!keyboard) {
        co_return missed(QStringLiteral("chat"), QStringLiteral("no simulated keyboard"));
    }
    AppStore &store = m_runtime.store();
    m_runtime.preferences().setSendGuardEnabled(true);
    say(QStringLiteral("send guard: on"));
    const AXElement application = m_desktop.addApplication({.processID = chatProcessID,
                                                             .bundleIdentifier = chatBundleIdentifier,
                                                             .bundleLocation = QStringLiteral("/usr/share/applications/chat"),
                                                             .title = chatTitle});
    const AXElement window = m_desktop.addWindow(application, QStringLiteral("General"), QRectF(120, 100, 700, 560));
    SimulatedDesktop::TextField message;
    message.role = QStringLiteral("AXTextArea");
    message.frame = QRectF(140, 600, 660, 40);
    const AXElement field = m_desktop.addTextField(window, message);
    m_desktop.setFocusedElement(field);
    m_runtime.platform().workspace->activateApplication(chatProcessID);
    keyboard->clearReceivedKeys();
    say(chatTitle + QStringLiteral(" in front, its message line focused"));

    // One UTF-16 unit per keystroke, unlike the typing in steps(), so chatMessage must not contain
    // surrogate pairs. These keystrokes are not stamped for timing() either.
    for (qsizetype at = 0; at < chatMessage.size(); ++at) {
        m_desktop.userType(field, chatMessage.mid(at, 1));
        co_await m_runtime.clock().sleep(keystrokeInterval, interrupted);
        if (alive.isCancelled()) {
            co_return Outcome{Outcome::Kind::interrupted, QStringLiteral("chat typing"), {}};
        }
        if (interrupted.isCancelled()) {
            co_return missed(QStringLiteral("chat typing"));
        }
    }
    say(QStringLiteral("chat typed: ") + m_desktop.text(field));
    const auto checkedHere = [&] {
        // The store's list is not tied to an application, so the current session must belong to
        // the chat before the corrections count as its own.
        const std::shared_ptr<FieldSession> &session = m_runtime.coordinator().currentSession();
        return session && session->processID == chatProcessID && !store.corrections().isEmpty() &&
               !store.applicationInProgress();
    };
    if (!co_await waitUntil(checkedHere, alive)) {
        co_return missed(QStringLiteral("chat check"));
    }
    // Return sends in this application: the guard holds it while a typo is open. The application
    // notes what its line held as each Return reached it.
    const auto sentTexts = std::make_shared<QStringList>();
    // The keyboard keeps this callback, so it owns what it uses: the desktop and the list are
    // shared pointers held by value. The text is read as the Return arrives, so later changes to
    // the line do not alter the record.
    keyboard->setReceiver([desktop = m_runtime.platform().simulatedDesktop, sentTexts,
                           field](const SimulatedKeyboardInput::ReceivedKey &key) {
        if (desktop && key.processID == chatProcessID && KeyRouter::isReturn(key.event.keyCode)) {
            sentTexts->append(desktop->text(field));
        }
    });
    // Takes the callback out again however the coroutine is left, by a co_return below or when its
    // frame is destroyed.
    struct ReceiverReset {
        SimulatedKeyboardInput *keyboard;
        ~ReceiverReset() { keyboard->setReceiver({}); }
    } receiverReset{keyboard};
    // If the guard lets this Return through, sentTexts is no longer empty, and a missed step says
    // so in its detail.
    pressKeys(VirtualKey::returnKey, {}, QStringLiteral("Return"));
    SuggestionPanelController &card = m_runtime.suggestions();
    if (!co_await waitUntil([&] { return card.isPeekVisible(); }, alive)) {
        co_return missed(QStringLiteral("send guard"), sentTexts->isEmpty() ? QString() : QStringLiteral("Return was sent"));
    }
    say(QStringLiteral("card: ") + SendGuardPolicy::peekMessage(int(card.prompt()->issueCount)));
    pressKeys(VirtualKey::returnKey, KeyModifiers::command(), QStringLiteral("Return"));
    if (!co_await waitUntil([&] { return !sentTexts->isEmpty(); }, alive)) {
        co_return missed(QStringLiteral("fix and send"));
    }
    // The card closes a moment after the send; a second Return would show by then.
    if (!co_await waitUntil([&] { return !card.isVisible(); }, alive)) {
        co_return missed(QStringLiteral("fix and send"), QStringLiteral("the card stayed open"));
    }
    // One entry is one send; a doubled Return would show as two texts joined by " | ", and a typo
    // left unfixed would be visible in the text.
    say(QStringLiteral("chat received %1 after: %2")
            .arg(plural(sentTexts->size(), QStringLiteral("Return"), QStringLiteral("Returns")),
                 sentTexts->join(QStringLiteral(" | "))));
    co_return Outcome{};
}

} // namespace dz
