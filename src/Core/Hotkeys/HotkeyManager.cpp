/*
 * Turns key events into commands over one of two routes and runs each command in a later
 * event-loop turn. start() tries the tap first; when that fails it installs the monitors and a
 * retry loop that swaps them for a tap once one starts. Tap events go through handle(), monitor
 * events through route(); both ask KeyRouter for a command and pass it on to dispatch(). The
 * context callback feeds the routing and also rearm(), which tells the tap which strokes to hold.
 * m_heldSendKey survives a rebuild and links the guard's decision in handle() to a later post,
 * discard or stop().
 */
#include "Core/Hotkeys/HotkeyManager.h"

#include "Core/Hotkeys/KeyRouter.h"
#include "Core/Hotkeys/SendGuardFocusProbe.h"

#include <QCoro/QCoroTask>

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

QString boolText(bool value) { return value ? u"true"_s : u"false"_s; }

const QString kEventTap = u"eventTap"_s;
const QString kEventMonitor = u"eventMonitor"_s;

QList<KeyTapStroke> tapStrokes(const QList<KeyStroke> &strokes) {
    QList<KeyTapStroke> converted;
    converted.reserve(strokes.size());
    for (const KeyStroke &stroke : strokes) {
        converted.append(KeyTapStroke{stroke.keyCode, stroke.modifiers.eventFlags()});
    }
    return converted;
}

} // namespace

HotkeyManager::HotkeyManager(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_clock(dependencies.clock),
      m_keyTap(dependencies.keyTap),
      m_monitors(dependencies.monitors),
      m_accessibility(dependencies.accessibility),
      m_focusProbe(dependencies.focusProbe),
      m_notifications(dependencies.notifications),
      m_layout(dependencies.layout),
      m_workspace(dependencies.workspace) {}

HotkeyManager::~HotkeyManager() {
    // Quietly: the callbacks may reach a root that is already going.
    cancel(m_retryTask);
    // Both waiting coroutines keep a raw pointer to the manager; a cancelled token makes them
    // return before they use it.
    cancel(m_rebuildTask);
    if (m_accessibilityObserver) {
        m_notifications.removeObserver(*m_accessibilityObserver);
    }
    m_tap.reset();
    removeMonitors();
}

void HotkeyManager::cancel(std::optional<CancellationSource> &task) {
    if (task) {
        // Moved out first: a wait that resumes inside cancel() may look at the manager again.
        CancellationSource source = std::move(*task);
        task.reset();
        source.cancel();
    }
}

// MARK: routes

void HotkeyManager::start() {
    // A desktop may refuse the monitors too: the retry loop then stands for the routes.
    if (m_tap || m_globalMonitor || m_localMonitor || m_retryTask) {
        return;
    }
    m_retryInterval = initialRetryInterval;
    // The observer belongs to start() and stop(), not to the routes, so a rebuild it triggers
    // leaves it in place.
    observeAccessibilityChanges();
    startRoutes();
}

// With a tap running, neither monitors nor a retry loop are set up; otherwise the monitors serve
// while the loop waits for a tap to start.
void HotkeyManager::startRoutes() {
    if (startTap()) {
        record(DiagnosticLogLevel::info, subsystem, u"hotkeys.started"_s, {{u"route"_s, kEventTap}});
        return;
    }
    installMonitors();
    record(DiagnosticLogLevel::info, subsystem, u"hotkeys.started"_s,
           {{u"route"_s, kEventMonitor}, {u"accessibilityTrusted"_s, boolText(m_accessibility.isProcessTrusted())}});

    cancel(m_retryTask);
    m_retryTask.emplace();
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // while captures would die with the temporary lambda at the first suspension.
    [](HotkeyManager *self, Clock &clock, CancellationToken token) -> QCoro::Task<> {
        int attempts = 0;
        while (!token.isCancelled()) {
            auto waiting = clock.sleep(self->m_retryInterval, token);
            co_await waiting;
            if (token.isCancelled()) {
                co_return; // stopped, rebuilt or gone: touch nothing of it
            }
            ++attempts;
            // The trust check comes first, so no tap is built while the process is untrusted. A
            // failed start just leads to another wait, with the monitors still in place.
            if (self->m_accessibility.isProcessTrusted() && self->startTap()) {
                // The availability callback may have stopped the routes meanwhile.
                if (token.isCancelled()) {
                    co_return;
                }
                // The monitors go only after the tap stands, so there is no gap without a route.
                // Both run on the main thread, with no suspension between the two steps.
                self->removeMonitors();
                self->record(DiagnosticLogLevel::info, subsystem, u"hotkeys.upgraded_to_event_tap"_s,
                             {{u"attempts"_s, QString::number(attempts)}});
                // The loop drops its own source without cancelling it, since it is about to return
                // anyway.
                self->m_retryTask.reset();
                co_return;
            }
        }
    }(this, m_clock, m_retryTask->token());
}

// Builds a tap and adopts it only if it starts; on failure m_tap and the availability flag stay as
// they were. Arming comes before the availability callback, so the callback finds a tap that
// already holds its strokes.
bool HotkeyManager::startTap() {
    auto tap = std::make_unique<KeyEventTap>(m_keyTap, diagnosticLog, [this](KeyTapEventType type, const KeyTapEvent &event) {
        return handle(type, event);
    });
    tap->keyboardChanged = [this] {
        // The cached shortcuts must go before the rearm is queued, or it would arm the strokes of
        // the previous layout.
        m_layoutShortcuts.reset();
        contextChanged();
    };
    if (!tap->start()) {
        return false;
    }
    m_tap = std::move(tap);
    // A new tap has nothing armed. Were the old list kept, rearm() could find it equal to the new
    // one and return without arming anything.
    m_armed.clear();
    m_layoutShortcuts.reset();
    rearm();
    // The callback reports changes only: a second start with the flag already set stays silent.
    if (!m_isTapActive) {
        m_isTapActive = true;
        if (tapAvailabilityChanged) {
            tapAvailabilityChanged(true);
        }
    }
    return true;
}

// Takes down both routes and the retry loop but leaves the held send key, the observer and a
// pending rebuild alone; stop() handles those. The callback comes last, when nothing of the routes
// is left.
void HotkeyManager::stopRoutes() {
    cancel(m_retryTask);
    m_tap.reset();
    m_armed.clear();
    m_layoutShortcuts.reset();
    removeMonitors();
    if (m_isTapActive) {
        m_isTapActive = false;
        if (tapAvailabilityChanged) {
            tapAvailabilityChanged(false);
        }
    }
}

void HotkeyManager::rebuildRoutes() {
    record(DiagnosticLogLevel::info, subsystem, u"hotkeys.rebuilding"_s,
           {{u"tapActive"_s, boolText(m_isTapActive)},
            {u"accessibilityTrusted"_s, boolText(m_accessibility.isProcessTrusted())}});
    // Listeners hear false and then true when a tap ran before and starts again.
    stopRoutes();
    startRoutes();
}

void HotkeyManager::stop() {
    // Logged before the teardown, while the tap state and the held key can still be read.
    record(DiagnosticLogLevel::info, subsystem, u"hotkeys.stopped"_s,
           {{u"tapActive"_s, boolText(m_isTapActive)}, {u"heldSendKey"_s, boolText(m_heldSendKey.has_value())}});
    if (m_accessibilityObserver) {
        m_notifications.removeObserver(*m_accessibilityObserver);
        m_accessibilityObserver.reset();
    }
    cancel(m_rebuildTask);
    stopRoutes();
    m_heldSendKey.reset();
    // Forgotten only here, so refused strokes are logged afresh after the next start() but not
    // after each rebuild.
    m_unarmedLogged.clear();
}

void HotkeyManager::installMonitors() {
    // The monitors' callbacks check this guarded pointer, which turns null when the manager is
    // destroyed. The global callback has no answer to give; the local one returns whether a
    // command was dispatched.
    QPointer<HotkeyManager> guard(this);
    m_globalMonitor = m_monitors.addGlobalKeyDownMonitor([guard](const KeyTapEvent &event) {
        if (guard) {
            guard->route({event.keyCode, KeyModifiers::fromEventFlags(event.flags)});
        }
    });
    m_localMonitor = m_monitors.addLocalKeyDownMonitor([guard](const KeyTapEvent &event) {
        return guard && guard->route({event.keyCode, KeyModifiers::fromEventFlags(event.flags)});
    });
}

void HotkeyManager::removeMonitors() {
    if (m_globalMonitor) {
        // The member is emptied before the call, so the same token is not handed over twice.
        m_monitors.removeMonitor(*std::exchange(m_globalMonitor, std::nullopt));
    }
    if (m_localMonitor) {
        m_monitors.removeMonitor(*std::exchange(m_localMonitor, std::nullopt));
    }
}

void HotkeyManager::observeAccessibilityChanges() {
    if (m_accessibilityObserver) {
        return;
    }
    QPointer<HotkeyManager> guard(this);
    m_accessibilityObserver = m_notifications.addObserver(QString(DistributedNotificationCenter::accessibilityAPI), [guard] {
        if (guard) {
            guard->scheduleRebuild();
        }
    });
}

void HotkeyManager::scheduleRebuild() {
    // Each notification restarts the wait, so a burst leads to one rebuild: with notifications at
    // 0, 200 and 400 ms, it runs at about 900 ms.
    cancel(m_rebuildTask);
    m_rebuildTask.emplace();
    [](HotkeyManager *self, Clock &clock, CancellationToken token) -> QCoro::Task<> {
        auto waiting = clock.sleep(rebuildDelay, token);
        co_await waiting;
        if (token.isCancelled()) {
            co_return;
        }
        // Cleared before the rebuild, so that a rebuild scheduled from within it would keep its
        // own source.
        self->m_rebuildTask.reset();
        self->rebuildRoutes();
    }(this, m_clock, m_rebuildTask->token());
}

// MARK: armed strokes

void HotkeyManager::contextChanged() {
    // Without a tap there is nothing to arm, and startTap() arms a new one itself. The flag folds
    // further calls into the turn already queued.
    if (m_armScheduled || !m_tap) {
        return;
    }
    m_armScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Lowered before rearm(), so a change reported while it runs queues another turn
            // instead of getting lost.
            m_armScheduled = false;
            rearm();
        },
        Qt::QueuedConnection);
}

void HotkeyManager::rearm() {
    if (!m_tap) {
        return;
    }
    KeyRoutingContext routing = context();
    // All the shortcut strokes are needed here, whatever key comes next; contextFor() fills them
    // in only for strokes that could match.
    routing.shortcuts = layoutShortcuts();
    const QList<KeyStroke> armed = KeyRouter::armedStrokes(routing);
    // The same list in the same order leaves the tap untouched.
    if (armed == m_armed) {
        return;
    }
    // Holds the strokes asked for, including those the tap then refuses. A refused stroke is
    // therefore tried again only when the list changes or a new tap starts.
    m_armed = armed;
    for (const KeyTapStroke &refused : m_tap->arm(tapStrokes(armed))) {
        const KeyStroke stroke{refused.keyCode, KeyModifiers::fromEventFlags(refused.flags)};
        // One log entry per stroke until stop(), however often the list is armed again.
        if (m_unarmedLogged.contains(stroke)) {
            continue;
        }
        m_unarmedLogged.insert(stroke);
        record(DiagnosticLogLevel::info, subsystem, u"tap.stroke_unarmed"_s,
               {{u"keyCode"_s, QString::number(stroke.keyCode)},
                {u"modifiers"_s, QString::number(stroke.modifiers.rawValue)},
                {u"reason"_s, u"heldByAnotherClient"_s}});
    }
}

// MARK: key events

ShortcutKeys HotkeyManager::layoutShortcuts() {
    // The cache counts only while a tap runs, because its keyboardChanged callback is what clears
    // it. On the monitors' route the layout is read on each call.
    if (m_tap && m_layoutShortcuts) {
        return *m_layoutShortcuts;
    }
    const ShortcutKeys keys = ShortcutKeys::currentLayout(m_layout);
    if (m_tap) {
        m_layoutShortcuts = keys;
    }
    return keys;
}

// Builds the context for one stroke. The layout is consulted only when the stroke carries the
// option and command modifiers; any other stroke gets default shortcut keys. canSwallow is true
// for the tap and false for the monitors, which cannot hold a key back.
KeyRoutingContext HotkeyManager::contextFor(KeyStroke stroke, bool canSwallow) {
    KeyRoutingContext routing = context();
    routing.canSwallow = canSwallow;
    routing.shortcuts = stroke.modifiers.contains(ShortcutKeys::optionCommand) ? layoutShortcuts() : ShortcutKeys{};
    return routing;
}

// Decides whether the tap keeps a key from the application: true holds it, false lets it through.
// Modifier changes, time-outs and strokes without a command pass.
bool HotkeyManager::handle(KeyTapEventType type, const KeyTapEvent &event) {
    const KeyModifiers modifiers = KeyModifiers::fromEventFlags(event.flags);
    if (type == KeyTapEventType::flagsChanged) {
        if (modifiersChanged) {
            modifiersChanged(modifiers);
        }
        return false;
    }
    if (type == KeyTapEventType::tapDisabledByTimeout) {
        dropHeldKeyPassedByTimeout(event);
        return false;
    }
    if (type != KeyTapEventType::keyDown) {
        return false;
    }
    const KeyStroke stroke{event.keyCode, modifiers};
    const KeyRoutingContext routing = contextFor(stroke, true);
    const std::optional<KeyCommand> command = KeyRouter::command(stroke, routing);
    if (!command) {
        recordSendKeyPassed(stroke, routing, std::nullopt);
        return false;
    }
    const bool isRepeat = event.autorepeat != 0;
    if (command->kind == KeyCommand::Kind::guardSend) {
        // The focus is asked at the moment of the key press, and the first reason found lets the
        // key through. When the callback has no answer, the checks are skipped and the key is
        // held.
        if (const auto focus = sendGuardFocus()) {
            std::optional<QString> reason;
            if (!focus->isGuardedFieldFocused) {
                reason = u"fieldNotFocused"_s;
            } else if (focus->isComposing) {
                reason = u"composing"_s;
            } else if (focus->isCompletionOpen) {
                reason = u"completionOpen"_s;
            }
            if (reason) {
                recordSendKeyPassed(stroke, routing, reason);
                return false;
            }
        }
        // An autorepeat of the send key is held too, but it neither replaces the stored event nor
        // dispatches a second command.
        if (isRepeat) {
            record(DiagnosticLogLevel::debug, subsystem, u"key.repeat_swallowed"_s, commandMetadata(*command, stroke, kEventTap));
            return true;
        }
        // Stored before the command is queued, together with the field of this moment, which
        // postHeldSendKey() later compares with the focus.
        m_heldSendKey = HeldSendKey{event, sendGuardTarget()};
        intercept(*command, stroke, event, routing);
        return true;
    }
    // Holding down next or previous keeps stepping. For the other commands a repeat is swallowed
    // without running the command again, and the application does not see it either.
    if (isRepeat && command->kind != KeyCommand::Kind::next && command->kind != KeyCommand::Kind::previous) {
        record(DiagnosticLogLevel::debug, subsystem, u"key.repeat_swallowed"_s, commandMetadata(*command, stroke, kEventTap));
        return true;
    }
    intercept(*command, stroke, event, routing);
    return true;
}

void HotkeyManager::intercept(const KeyCommand &command, KeyStroke stroke, const KeyTapEvent &event,
                              const KeyRoutingContext &routing) {
    record(DiagnosticLogLevel::debug, subsystem, u"key.command_intercepted"_s, [&] {
        DiagnosticFields fields = commandMetadata(command, stroke, kEventTap);
        fields.insert(u"isRepeat"_s, boolText(event.autorepeat != 0));
        fields.insert(u"cardReviewing"_s, boolText(routing.isCardReviewing));
        fields.insert(u"peekVisible"_s, boolText(routing.isPeekVisible));
        return fields;
    });
    dispatch(command);
}

// The monitors' counterpart of handle(): it takes no account of autorepeat and stores no send key.
bool HotkeyManager::route(KeyStroke stroke) {
    const KeyRoutingContext routing = contextFor(stroke, false);
    const std::optional<KeyCommand> command = KeyRouter::command(stroke, routing);
    if (!command) {
        return false;
    }
    record(DiagnosticLogLevel::debug, subsystem, u"key.command_intercepted"_s, commandMetadata(*command, stroke, kEventMonitor));
    dispatch(*command);
    return true;
}

void HotkeyManager::dispatch(const KeyCommand &command) {
    // After the key's answer, never inside it: a command may open windows or wait.
    QMetaObject::invokeMethod(
        this,
        [this, command] {
            if (perform) {
                perform(command);
            }
        },
        Qt::QueuedConnection);
}

void HotkeyManager::recordSendKeyPassed(KeyStroke stroke, const KeyRoutingContext &routing,
                                        const std::optional<QString> &reason) {
    // Other strokes return here, so handle() can call this for any key that has no command.
    if (!diagnosticLog || !routing.sendGuard || !routing.sendGuard->sendKey ||
        !KeyRouter::matchesSendKey(stroke, *routing.sendGuard->sendKey)) {
        return;
    }
    const SendGuardPolicy::Input &guard = *routing.sendGuard;
    QString why;
    if (reason) {
        // Without a reason from the focus check, the cause is read from the context, and the first
        // match wins. With 2 open issues in an enabled, frontmost field and no notice showing,
        // canApply false gives "cannotApply" and true gives "notIntercepted".
        why = *reason;
    } else if (!guard.isEnabled) {
        why = u"disabled"_s;
    } else if (routing.isPeekVisible) {
        why = u"peekVisible"_s;
    } else if (!guard.isFieldFrontmost) {
        why = u"fieldNotFrontmost"_s;
    } else if (guard.openIssueCount != 0) {
        why = guard.canApply ? u"notIntercepted"_s : u"cannotApply"_s;
    } else {
        why = u"noOpenIssues"_s;
    }
    record(DiagnosticLogLevel::debug, sendGuardSubsystem, u"send.passed"_s,
           {{u"reason"_s, why},
            {u"issueCount"_s, QString::number(guard.openIssueCount)},
            {u"canApply"_s, boolText(guard.canApply)},
            {u"fieldFrontmost"_s, boolText(guard.isFieldFrontmost)},
            {u"bundleIdentifier"_s, frontmostBundleIdentifier()}});
}

// MARK: the held send key

void HotkeyManager::postHeldSendKey() {
    if (!m_heldSendKey) {
        return;
    }
    // Taken out before the focus check, so the key is used up whether it is posted or dropped, and
    // a second call does nothing.
    const HeldSendKey held = *std::exchange(m_heldSendKey, std::nullopt);
    // The user may have moved on since the key was held: typed anywhere else, the key would
    // send or run something the user never meant there.
    if (!held.target || !SendGuardFocusProbe::isFocused(m_focusProbe, held.target->element, held.target->processID)) {
        record(DiagnosticLogLevel::info, sendGuardSubsystem, u"held_key.discarded"_s,
               {{u"bundleIdentifier"_s, frontmostBundleIdentifier()}, {u"reason"_s, u"fieldNotFocused"_s}});
        return;
    }
    record(DiagnosticLogLevel::info, sendGuardSubsystem, u"held_key.posted"_s,
           {{u"bundleIdentifier"_s, frontmostBundleIdentifier()}});
    KeyEventTap::post(m_keyTap, held.event);
}

// The handler held the send key but answered after the tap's time-out, so the tap let the key
// through: the application has it already, and "send anyway" would type it a second time.
void HotkeyManager::dropHeldKeyPassedByTimeout(const KeyTapEvent &passed) {
    // Both key codes must match, so a time-out for some other key leaves the held one in place.
    // The modifiers are not compared.
    if (!m_heldSendKey || m_heldSendKey->event.keyCode != passed.keyCode ||
        m_heldSendKey->event.nativeKeyCode != passed.nativeKeyCode) {
        return;
    }
    m_heldSendKey.reset();
    record(DiagnosticLogLevel::info, sendGuardSubsystem, u"held_key.discarded"_s,
           {{u"bundleIdentifier"_s, frontmostBundleIdentifier()}, {u"reason"_s, u"passedByTimeout"_s}});
}

// Drops the key without typing it; the log entry, which carries no reason here, is written only if
// a key was held.
void HotkeyManager::discardHeldSendKey() {
    if (m_heldSendKey) {
        record(DiagnosticLogLevel::info, sendGuardSubsystem, u"held_key.discarded"_s,
               {{u"bundleIdentifier"_s, frontmostBundleIdentifier()}});
    }
    m_heldSendKey.reset();
}

// MARK: the log

QString HotkeyManager::frontmostBundleIdentifier() const {
    const auto front = m_workspace.frontmostApplication();
    // "unknown" covers both no front application and one without a bundle identifier.
    return front && front->bundleIdentifier ? *front->bundleIdentifier : u"unknown"_s;
}

DiagnosticFields HotkeyManager::commandMetadata(const KeyCommand &command, KeyStroke stroke, const QString &route) const {
    return {{u"command"_s, command.description()},
            {u"keyCode"_s, QString::number(stroke.keyCode)},
            {u"modifiers"_s, QString::number(stroke.modifiers.rawValue)},
            {u"route"_s, route},
            {u"bundleIdentifier"_s, frontmostBundleIdentifier()}};
}

void HotkeyManager::record(DiagnosticLogLevel level, const QString &subsystemName, const QString &name,
                           const LazyDiagnosticFields &metadata) const {
    // Without a log this does nothing, so callers need no check of their own.
    if (diagnosticLog) {
        diagnosticLog->record(level, subsystemName, name, std::nullopt, std::nullopt, std::nullopt, metadata);
    }
}

} // namespace dz
