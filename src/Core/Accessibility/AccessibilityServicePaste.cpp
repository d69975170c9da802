// The paste of AccessibilityService: for fields whose selected text cannot be set (or whose
// host ignores the setter), the replacement goes onto the clipboard, the host is made to paste
// it, and the user's clipboard is given back afterwards. Accessibility steps run as AXActor
// jobs; the clipboard and the keyboard layout are touched on the main thread, where these
// coroutines are started.
#include "Core/Accessibility/AccessibilityService.h"

#include "Core/Hotkeys/KeyCode.h"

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
    const CancellationToken alive = m_lifetime.token();
    // Outlives the service: a paste the service's end cuts short still gives the clipboard back.
    TemporaryPasteboard *const temporary = m_temporaryPasteboard;
    const QMap<QString, QString> fixed{
        {u"delivery"_s, deliveryName(delivery)},
        {u"replacementUTF16Count"_s, QString::number(text.size())},
    };

    struct Start {
        // Set when the paste ended in this step (a failure, or the Delete key for an empty text).
        std::optional<std::optional<PasteboardLease>> finished;
        std::int32_t processID = 0;
        QMap<QString, QString> metadata;
    };
    auto begin = [this, alive, fixed, element, isDeletion = text.isEmpty()]() -> Start {
        Start start;
        if (alive.isCancelled()) {
            start.finished.emplace(); // the service is going: nothing is dispatched any more
            return start;
        }
        start.metadata = fixed;
        start.metadata.insert(u"sincePreviousPasteMs"_s, sincePreviousPasteMs());
        auto end = [&](const QString &name, const QString &outcome, std::optional<PasteboardLease> lease) {
            auto metadata = start.metadata;
            metadata.insert(u"outcome"_s, outcome);
            logPasteEvent(name, std::move(metadata));
            start.finished = lease;
            return start;
        };
        if (!isFocused(element)) {
            return end(u"paste.failed"_s, u"fieldNotFocused"_s, std::nullopt);
        }
        const auto processID = m_ax.processID(element);
        if (!processID || *processID <= 0) {
            return end(u"paste.failed"_s, u"processUnavailable"_s, std::nullopt);
        }
        start.processID = *processID;
        if (isDeletion) {
            // Delete with nothing selected would remove the character before the caret: the
            // user's text. Only a selection read as non-empty is deleted.
            const auto selection = copyRange(element, u"AXSelectedTextRange"_s);
            if (!selection || selection->length <= 0) {
                return end(u"paste.failed"_s, u"selectionEmpty"_s, std::nullopt);
            }
            if (!postKey(VirtualKey::deleteKey, 0)) {
                return end(u"paste.failed"_s, u"deleteKeyUnavailable"_s, std::nullopt);
            }
            return end(u"paste.dispatched"_s, u"deleteKeyPosted"_s, PasteboardLease{QUuid::createUuid()});
        }
        return start;
    };
    auto started = co_await m_actor.run(std::move(begin));
    if (started && started->finished) {
        co_return *started->finished; // what happened, also when the service has gone since
    }
    if (!started || alive.isCancelled()) {
        co_return std::nullopt;
    }

    // The main thread: the clipboard and the keyboard layout.
    std::optional<QUuid> id;
    QMap<QString, QString> snapshotMetadata;
    if (m_temporaryPasteboard) {
        id = m_temporaryPasteboard->replace(text);
        snapshotMetadata = m_temporaryPasteboard->lastSnapshotMetadata();
    }
    std::optional<std::uint16_t> layoutKey;
    if (m_keyboardLayout) {
        layoutKey = KeyCode::commandKey(u'v', std::nullopt, false, *m_keyboardLayout);
    }
    const std::uint16_t keyCode = layoutKey.value_or(VirtualKey::v);

    QMap<QString, QString> metadata = started->metadata;
    metadata.insert(snapshotMetadata);
    auto dispatch = [this, alive, id, metadata, keyCode, delivery, element,
                     processID = started->processID]() -> bool {
        if (alive.isCancelled()) {
            return false; // the service is going: nobody would finish this paste
        }
        auto logged = metadata;
        if (!id) {
            logged.insert(u"outcome"_s, logged.value(u"snapshotDeclined"_s) == QLatin1String("true")
                                            ? u"remoteClipboard"_s
                                            : u"pasteboardUnavailable"_s);
            logPasteEvent(u"paste.failed"_s, std::move(logged));
            return false;
        }
        const bool focused = isFocused(element);
        bool dispatched = false;
        if (focused) {
            switch (delivery) {
            case PasteDelivery::editMenu:
                dispatched = performMenuAction(processID, u"v"_s);
                break;
            case PasteDelivery::keyboardShortcut:
                dispatched = postKey(keyCode, KeyEventFlags::command);
                break;
            }
        }
        if (dispatched) {
            m_lastPasteDispatchedAt = m_uptime.monotonic();
        }
        logged.insert(u"outcome"_s, dispatched ? u"dispatched"_s : u"dispatchFailed"_s);
        logged.insert(u"processID"_s, QString::number(processID));
        logged.insert(u"focusedAtDispatch"_s, boolText(focused));
        logPasteEvent(dispatched ? u"paste.dispatched"_s : u"paste.failed"_s, std::move(logged));
        return dispatched;
    };
    const auto dispatched = co_await m_actor.run(std::move(dispatch));
    if (alive.isCancelled()) {
        // The service is gone and with it whoever would finish this paste: the replacement must
        // not stay on the clipboard in place of the user's contents. A dispatched paste still
        // answers its lease, whose finish then has nothing left to give back.
        if (!id || !temporary) {
            co_return std::nullopt;
        }
        (void)temporary->restore(*id);
        if (dispatched && *dispatched) {
            co_return PasteboardLease{*id};
        }
        co_return std::nullopt;
    }
    if (!id) {
        co_return std::nullopt;
    }
    const PasteboardLease lease{*id};
    if (!dispatched || !*dispatched) {
        co_await finishPaste(lease);
        co_return std::nullopt;
    }
    co_return lease;
}

QCoro::Task<> AccessibilityService::finishPaste(PasteboardLease lease) {
    const CancellationToken alive = m_lifetime.token();
    std::optional<bool> restored;
    if (m_temporaryPasteboard) {
        restored = m_temporaryPasteboard->restore(lease.id);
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
