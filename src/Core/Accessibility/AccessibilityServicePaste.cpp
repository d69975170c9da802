// The paste of AccessibilityService: for fields whose selected text cannot be set (or whose
// host ignores the setter), the replacement goes onto the clipboard, the host is made to paste
// it, and the user's clipboard is given back afterwards. Accessibility steps run as AXActor
// jobs; the clipboard and the keyboard layout are touched on the main thread, where these
// coroutines are started.
#include "Core/Accessibility/AccessibilityService.h"

#include "Core/Hotkeys/KeyCode.h"
#include "DazEvizaCore/Text/ListSafeEditPolicy.h"

#include <future>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

QString deliveryName(PasteDelivery delivery) {
    switch (delivery) {
    case PasteDelivery::keyboardShortcut:
        return u"keyboardShortcut"_s;
    case PasteDelivery::editMenu:
        return u"editMenu"_s;
    }
    return u"keyboardShortcut"_s;
}

QString boolText(bool value) { return value ? u"true"_s : u"false"_s; }

} // namespace

QString diagnosticName(PasteFailure failure) {
    switch (failure) {
    case PasteFailure::unavailable:
        return u"unavailable"_s;
    case PasteFailure::keyHeld:
        return u"keyHeld"_s;
    case PasteFailure::fieldNotFocused:
        return u"fieldNotFocused"_s;
    case PasteFailure::sourceChanged:
        return u"sourceChanged"_s;
    case PasteFailure::rangeNotSelectable:
        return u"rangeNotSelectable"_s;
    }
    return u"unavailable"_s;
}

AccessibilityService::~AccessibilityService() {
    m_lifetime.cancel();
    // A job already queued may still reach this object: let the queue drain past it first.
    if (!m_actor.isCurrent()) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        m_actor.executor().post([done] { done->set_value(); }, [done] { done->set_value(); });
        finished.wait();
    }
    // Ends a running observation: its box inactive, its context given back on the main thread.
    if (m_observer) {
        m_observer->detachFromMainThread();
    }
    if (m_observationBox) {
        m_observationBox->deactivate();
    }
    AXObservationBox::release(std::exchange(m_observationContext, nullptr));
    // A paste handed to a writer can no longer be finished here: the user's clipboard comes
    // back now rather than whenever the clipboard itself goes. One still being dispatched is
    // marked and restored by its own paste when it resumes: restored before that mark, the
    // host's queued key would fetch the user's contents.
    if (m_temporaryPasteboard) {
        m_temporaryPasteboard->restoreDispatched();
    }
}

bool AccessibilityService::isFocused(const AXElement &element) {
    const auto focused = copyElement(m_systemWide, u"AXFocusedUIElement"_s);
    return focused && !element.isEmpty() && *focused == element;
}

void AccessibilityService::logPasteEvent(const QString &name, QMap<QString, QString> metadata) {
    if (m_log) {
        logCallEvent(name, DiagnosticLogLevel::debug, std::move(metadata));
    }
}

QString AccessibilityService::sincePreviousPasteMs() const {
    if (!m_lastPasteDispatchedAt) {
        return u"none"_s;
    }
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(m_uptime.monotonic() -
                                                                             *m_lastPasteDispatchedAt);
    return QString::number(since.count());
}

QCoro::Task<bool> AccessibilityService::prepareToPaste() {
    const CancellationToken alive = m_lifetime.token();
    auto readWait = [this]() -> Duration {
        if (!m_lastPasteDispatchedAt) {
            return Duration::zero();
        }
        return pasteSpacing - (m_uptime.monotonic() - *m_lastPasteDispatchedAt);
    };
    const auto wait = co_await m_actor.run(std::move(readWait));
    if (!wait || alive.isCancelled() || *wait <= Duration::zero() || !m_clock) {
        co_return false;
    }
    co_await m_clock->sleep(*wait, alive);
    co_return true;
}

QCoro::Task<std::optional<PasteboardLease>> AccessibilityService::paste(QString text, PasteDelivery delivery,
                                                                        AXElement element) {
    auto pasted = co_await pasteChecked(std::move(text), delivery, std::move(element), std::nullopt);
    co_return pasted ? std::optional<PasteboardLease>(*pasted) : std::nullopt;
}

QCoro::Task<tl::expected<PasteboardLease, PasteFailure>>
AccessibilityService::paste(QString text, PasteDelivery delivery, AXElement element, PasteCheck check) {
    return pasteChecked(std::move(text), delivery, std::move(element), std::move(check));
}

std::optional<PasteFailure> AccessibilityService::failedCheck(const AXElement &element, const PasteCheck &check) {
    std::optional<QString> value = copyString(element, u"AXValue"_s);
    if (!value && copyInt(element, u"AXNumberOfCharacters"_s) == 0) {
        value = QString();
    }
    if (!value || !isUTF16Equal(QStringView(*value), check.from)) {
        return PasteFailure::sourceChanged;
    }
    if (const auto selection = copyRange(element, u"AXSelectedTextRange"_s); selection && *selection != check.range) {
        return PasteFailure::rangeNotSelectable;
    }
    if (!check.original.isEmpty()) {
        const auto selected = copyString(element, u"AXSelectedText"_s);
        if (selected && ((!check.allowsLineBreaks && ListSafeEditPolicy::containsLineBreak(*selected)) ||
                         !isUTF16Equal(QStringView(*selected), check.original))) {
            return PasteFailure::rangeNotSelectable;
        }
    }
    return std::nullopt;
}

QCoro::Task<bool> AccessibilityService::waitForReleasedKeys(Duration deadline, CancellationToken alive) {
    while (true) {
        auto look = [this] { return m_keyboard.isAnyKeyHeld(); };
        const auto held = co_await m_actor.run(std::move(look));
        if (!held || alive.isCancelled()) {
            co_return false;
        }
        if (!*held) {
            co_return true;
        }
        if (!m_clock || m_clock->monotonic() >= deadline) {
            co_return false;
        }
        co_await m_clock->sleep(std::min(keyReleasePoll, deadline - m_clock->monotonic()), alive);
        if (alive.isCancelled()) {
            co_return false; // the service is gone: its keyboard with it
        }
    }
}

QCoro::Task<tl::expected<PasteboardLease, PasteFailure>>
AccessibilityService::pasteChecked(QString text, PasteDelivery delivery, AXElement element,
                                   std::optional<PasteCheck> check) {
    using Result = tl::expected<PasteboardLease, PasteFailure>;
    const CancellationToken alive = m_lifetime.token();
    // Outlives the service: a paste the service's end cuts short still gives the clipboard back.
    TemporaryPasteboard *const temporary = m_temporaryPasteboard;
    Clock *const clock = m_clock; // read after a wait, when the service may be gone
    const QMap<QString, QString> fixed{
        {u"delivery"_s, deliveryName(delivery)},
        {u"replacementUTF16Count"_s, QString::number(text.size())},
    };
    // Every key press waits, within one bound, until the user holds no key: our modifier is
    // shared with the user's keyboard, and a key held under it becomes a shortcut.
    const Duration keysDeadline = (m_clock ? m_clock->monotonic() : Duration::zero()) + keyReleaseWait;
    auto keysHeldFailure = [this, fixed]() -> Result {
        auto logged = fixed;
        logged.insert(u"outcome"_s, u"keyHeld"_s);
        logPasteEvent(u"paste.failed"_s, std::move(logged));
        return tl::unexpected(PasteFailure::keyHeld);
    };

    struct Start {
        // Set when the paste ended in this step (a failure, or the Delete key for an empty text).
        std::optional<Result> finished;
        bool keyHeld = false;
        std::int32_t processID = 0;
        QMap<QString, QString> metadata;
    };
    std::optional<Start> started;
    while (true) {
        auto begin = [this, alive, fixed, element, check, isDeletion = text.isEmpty()]() -> Start {
            Start start;
            if (alive.isCancelled()) {
                // The service is going: nothing is dispatched any more.
                start.finished = Result(tl::unexpected(PasteFailure::unavailable));
                return start;
            }
            start.metadata = fixed;
            start.metadata.insert(u"sincePreviousPasteMs"_s, sincePreviousPasteMs());
            auto end = [&](const QString &name, const QString &outcome, Result result) {
                auto metadata = start.metadata;
                metadata.insert(u"outcome"_s, outcome);
                logPasteEvent(name, std::move(metadata));
                start.finished = std::move(result);
                return start;
            };
            if (!isFocused(element)) {
                return end(u"paste.failed"_s, u"fieldNotFocused"_s, tl::unexpected(PasteFailure::fieldNotFocused));
            }
            const auto processID = m_ax.processID(element);
            if (!processID || *processID <= 0) {
                return end(u"paste.failed"_s, u"processUnavailable"_s, tl::unexpected(PasteFailure::unavailable));
            }
            start.processID = *processID;
            if (isDeletion) {
                // The Delete key is pressed here, so this job holds the check and the key wait.
                if (check && check->requester.isCancelled()) {
                    return end(u"paste.failed"_s, u"requesterGone"_s, tl::unexpected(PasteFailure::unavailable));
                }
                if (check) {
                    if (const auto failure = failedCheck(element, *check)) {
                        return end(u"paste.failed"_s, diagnosticName(*failure), tl::unexpected(*failure));
                    }
                }
                // Delete with nothing selected would remove the character before the caret: the
                // user's text. Only a selection read as non-empty is deleted.
                const auto selection = copyRange(element, u"AXSelectedTextRange"_s);
                if (!selection || selection->length <= 0) {
                    return end(u"paste.failed"_s, u"selectionEmpty"_s, tl::unexpected(PasteFailure::unavailable));
                }
                // This is the last look before the key: a selection the user made since the
                // check would be deleted in place of the one checked.
                if (check && *selection != check->range) {
                    return end(u"paste.failed"_s, diagnosticName(PasteFailure::rangeNotSelectable),
                               tl::unexpected(PasteFailure::rangeNotSelectable));
                }
                // Looked at last, right before the press (see the paste's dispatch below).
                if (m_keyboard.isAnyKeyHeld()) {
                    start.keyHeld = true;
                    return start;
                }
                if (!postKey(VirtualKey::deleteKey, 0)) {
                    return end(u"paste.failed"_s, u"deleteKeyUnavailable"_s, tl::unexpected(PasteFailure::unavailable));
                }
                return end(u"paste.dispatched"_s, u"deleteKeyPosted"_s, PasteboardLease{QUuid::createUuid()});
            }
            // Not while a key is held: the clipboard is not touched for a paste that may not come.
            start.keyHeld = m_keyboard.isAnyKeyHeld();
            return start;
        };
        auto ran = co_await m_actor.run(std::move(begin));
        started = ran ? std::optional<Start>(std::move(*ran)) : std::nullopt;
        if (started && started->finished) {
            co_return *started->finished; // what happened, also when the service has gone since
        }
        if (!started || alive.isCancelled()) {
            co_return tl::unexpected(PasteFailure::unavailable);
        }
        if (!started->keyHeld) {
            break;
        }
        if (!co_await waitForReleasedKeys(keysDeadline, alive)) {
            if (alive.isCancelled()) {
                co_return tl::unexpected(PasteFailure::unavailable);
            }
            auto fail = keysHeldFailure;
            co_return (co_await m_actor.run(std::move(fail))).value_or(tl::unexpected(PasteFailure::keyHeld));
        }
    }
    // The main thread: the clipboard and the keyboard layout.
    std::optional<QUuid> id;
    QMap<QString, QString> snapshotMetadata;
    if (temporary) {
        id = co_await temporary->replace(text);
        snapshotMetadata = temporary->lastSnapshotMetadata();
        if (alive.isCancelled()) {
            // The service went while the clipboard was read: nothing is pressed any more.
            if (id) {
                (void)temporary->restore(*id);
            }
            co_return tl::unexpected(PasteFailure::unavailable);
        }
    }
    std::optional<std::uint16_t> layoutKey;
    if (m_keyboardLayout) {
        layoutKey = KeyCode::commandKey(u'v', std::nullopt, false, *m_keyboardLayout);
    }
    const std::uint16_t keyCode = layoutKey.value_or(VirtualKey::v);

    QMap<QString, QString> metadata = started->metadata;
    metadata.insert(snapshotMetadata);
    // Pressing the key, in the one job that also checks what the key will replace. Nothing is
    // pressed while a key is held: the job answers so, and the wait goes on between jobs.
    struct Dispatch {
        std::optional<PasteFailure> failure;
        bool keyHeld = false;
    };
    auto dispatch = [this, alive, id, metadata, keyCode, delivery, element, check,
                     processID = started->processID]() -> Dispatch {
        if (alive.isCancelled()) {
            return {PasteFailure::unavailable, false}; // the service is going: nobody would finish this paste
        }
        if (check && check->requester.isCancelled()) {
            return {PasteFailure::unavailable, false}; // whoever asked for this paste went away meanwhile
        }
        auto logged = metadata;
        if (!id) {
            logged.insert(u"outcome"_s, logged.value(u"snapshotDeclined"_s) == QLatin1String("true")
                                            ? u"remoteClipboard"_s
                                            : u"pasteboardUnavailable"_s);
            logPasteEvent(u"paste.failed"_s, std::move(logged));
            return {PasteFailure::unavailable, false};
        }
        const bool focused = isFocused(element);
        std::optional<PasteFailure> failure;
        if (!focused) {
            failure = PasteFailure::fieldNotFocused;
        } else if (check) {
            failure = failedCheck(element, *check);
        }
        // Looked at last, right before the press: a key pressed during the checks above would
        // otherwise meet our modifier.
        if (!failure && m_keyboard.isAnyKeyHeld()) {
            return {std::nullopt, true};
        }
        bool dispatched = false;
        if (!failure) {
            switch (delivery) {
            case PasteDelivery::editMenu:
                dispatched = performMenuAction(processID, u"v"_s);
                break;
            case PasteDelivery::keyboardShortcut:
                dispatched = postKey(keyCode, KeyEventFlags::command);
                break;
            }
            if (!dispatched) {
                failure = PasteFailure::unavailable;
            }
        }
        if (dispatched) {
            m_lastPasteDispatchedAt = m_uptime.monotonic();
        }
        QString outcome = u"dispatched"_s;
        if (!dispatched) {
            const bool checkFailed = failure == PasteFailure::sourceChanged || failure == PasteFailure::rangeNotSelectable;
            outcome = checkFailed ? diagnosticName(*failure) : u"dispatchFailed"_s;
        }
        logged.insert(u"outcome"_s, outcome);
        logged.insert(u"processID"_s, QString::number(processID));
        logged.insert(u"focusedAtDispatch"_s, boolText(focused));
        logPasteEvent(dispatched ? u"paste.dispatched"_s : u"paste.failed"_s, std::move(logged));
        return {failure, false};
    };
    std::optional<Dispatch> dispatched;
    while (true) {
        auto job = dispatch;
        auto ran = co_await m_actor.run(std::move(job));
        dispatched = ran ? std::optional<Dispatch>(*ran) : std::nullopt;
        if (!dispatched || alive.isCancelled() || !dispatched->keyHeld) {
            break;
        }
        if (!co_await waitForReleasedKeys(keysDeadline, alive)) {
            if (!alive.isCancelled()) {
                auto fail = keysHeldFailure;
                (void)co_await m_actor.run(std::move(fail));
                dispatched = Dispatch{PasteFailure::keyHeld, false};
            }
            break;
        }
    }
    if (!id) {
        co_return tl::unexpected(PasteFailure::unavailable);
    }
    const PasteboardLease lease{*id};
    if (dispatched && !dispatched->keyHeld && !dispatched->failure) {
        if (temporary) {
            temporary->dispatched(lease.id, started->processID, clock ? clock->monotonic() : Duration::zero());
        }
        if (alive.isCancelled() && temporary) {
            // The service is gone and with it whoever would finish this paste: the replacement
            // must not stay on the clipboard in place of the user's contents. The paste still
            // answers what happened, its lease, whose finish then has nothing left to give back.
            (void)temporary->restore(lease.id);
        }
        co_return lease;
    }
    // Nothing was pressed: the clipboard goes back at once, also when the service is ending
    // (through the pasteboard held apart, since the service may be gone by then).
    const PasteFailure failure = dispatched && dispatched->failure ? *dispatched->failure : PasteFailure::unavailable;
    if (alive.isCancelled()) {
        if (temporary) {
            (void)temporary->restore(lease.id);
        }
    } else {
        co_await finishPaste(lease);
    }
    co_return tl::unexpected(failure);
}

QCoro::Task<PasteFetch> AccessibilityService::awaitPasteFetch(PasteboardLease lease) {
    const CancellationToken alive = m_lifetime.token();
    TemporaryPasteboard *const temporary = m_temporaryPasteboard;
    Clock *const clock = m_clock;
    if (!temporary || !clock) {
        co_return PasteFetch::untracked;
    }
    switch (temporary->delivery(lease.id)) {
    case TemporaryPasteboard::Delivery::untracked:
        co_return PasteFetch::untracked;
    case TemporaryPasteboard::Delivery::fetched:
        co_return PasteFetch::fetched;
    case TemporaryPasteboard::Delivery::awaited:
        break;
    }
    while (!alive.isCancelled()) {
        const auto delivery = temporary->delivery(lease.id);
        if (delivery == TemporaryPasteboard::Delivery::fetched) {
            co_return PasteFetch::fetchedLate;
        }
        const auto at = temporary->dispatchedAt(lease.id);
        // Nothing of the paste is ours to watch any more (the user copied meanwhile): the key
        // may still land, on whatever the clipboard holds now.
        if (delivery == TemporaryPasteboard::Delivery::untracked || !at) {
            co_return PasteFetch::missed;
        }
        const Duration left = *at + pasteFetchLimit - clock->monotonic();
        if (left <= Duration::zero()) {
            break;
        }
        co_await clock->sleep(std::min(left, pasteFetchPoll), alive);
    }
    co_return PasteFetch::missed;
}

QCoro::Task<> AccessibilityService::finishPaste(PasteboardLease lease) {
    const CancellationToken alive = m_lifetime.token();
    TemporaryPasteboard *const temporary = m_temporaryPasteboard;
    Clock *const clock = m_clock;
    // The replacement stays until the host has fetched it (a slow host's paste key may still
    // be queued) or the bound after the key has passed: restored earlier, the user's own
    // contents would be what a late paste takes.
    while (temporary && clock && !alive.isCancelled() &&
           temporary->delivery(lease.id) == TemporaryPasteboard::Delivery::awaited) {
        const auto at = temporary->dispatchedAt(lease.id);
        const Duration left = at ? *at + pasteFetchLimit - clock->monotonic() : Duration::zero();
        if (left <= Duration::zero()) {
            break;
        }
        co_await clock->sleep(std::min(left, pasteFetchPoll), alive);
    }
    std::optional<bool> restored;
    if (temporary) {
        restored = temporary->restore(lease.id);
    }
    auto log = [this, restored] {
        logPasteEvent(u"paste.restored"_s,
                      {{u"clipboardHeldReplacement"_s, restored ? boolText(*restored) : u"superseded"_s}});
    };
    if (alive.isCancelled()) {
        co_return;
    }
    co_await m_actor.run(std::move(log));
}

bool AccessibilityService::performMenuAction(std::int32_t processID, const QString &commandCharacter) {
    std::optional<AXElement> item;
    if (processID > 0) {
        const AXElement application = m_ax.createApplication(processID);
        if (const auto menuBar = copyElement(application, u"AXMenuBar"_s)) {
            item = menuItem(*menuBar, commandCharacter, 4);
        }
    }
    if (!item) {
        logPasteEvent(u"menu_action.item_not_found"_s,
                      {{u"processID"_s, QString::number(processID)}, {u"commandCharacter"_s, commandCharacter}});
        return false;
    }
    const AXError result = pollingRequest(*item, u"action:AXPress"_s,
                                          [&] { return m_ax.performAction(*item, u"AXPress"_s); });
    return result == AXError::success;
}

std::optional<AXElement> AccessibilityService::menuItem(const AXElement &element, const QString &commandCharacter,
                                                        int remainingDepth) {
    if (copyString(element, u"AXRole"_s) == u"AXMenuItem"_s) {
        const auto character = copyString(element, u"AXMenuItemCmdChar"_s);
        if (character && character->toLower() == commandCharacter.toLower() &&
            copyInt(element, u"AXMenuItemCmdModifiers"_s) == 0 &&
            copyBool(element, u"AXEnabled"_s).value_or(true)) {
            return element;
        }
    }
    if (remainingDepth <= 0) {
        return std::nullopt;
    }
    const auto children = copyValue(element, u"AXChildren"_s);
    if (!children || !children->arrayValue()) {
        return std::nullopt;
    }
    for (const AXValue &child : *children->arrayValue()) {
        if (const auto *childElement = child.elementValue()) {
            if (auto found = menuItem(*childElement, commandCharacter, remainingDepth - 1)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

} // namespace dz
