// What the field writer needs of Accessibility to change another application's text: three
// typed reads, the two setters, the focus check, and the paste for fields whose selected text
// cannot be set. The accessibility service is the one implementation; tests of the writer may
// bring their own.
//
//   // on the AXActor:
//   if (editing.copyRange(field, u"AXSelectedTextRange"_s) != expected) return;   // not the text verified
//   if (editing.setSelectedText(fix, field)) return;
//   // on the main thread, when the setter is missing or ignored:
//   co_await editing.prepareToPaste();
//   auto lease = co_await editing.paste(fix, compatibility.pasteDelivery, field,
//                                       PasteCheck{fieldText, selection, original, false});
//   if (!lease) ... lease.error() tells why nothing was pasted ...
//   ... watch the field's value on the AXActor ...
//   if (lease && unchanged) fetch = co_await editing.awaitPasteFetch(*lease);   // a slow host?
//   if (lease) co_await editing.finishPaste(*lease);
//
// Contract:
// - the six synchronous operations run on the AXActor; reads give nothing on any failure and
//   never raise; setters answer whether the application accepted the write;
// - prepareToPaste, paste and finishPaste are started on the main thread; they do their
//   Accessibility steps as AXActor jobs and their clipboard and keyboard-layout steps on the
//   main thread;
// - paste answers a lease when it dispatched the paste (or, for an empty text, deleted a
//   selection that was read as non-empty); when it answers nothing, the clipboard is as the
//   user left it. finishPaste gives the clipboard back if it is still this paste's to give;
// - a paste with a PasteCheck runs the check in the same AXActor job that presses the key, so
//   nothing the user does between the check and the press can move what the paste replaces;
// - a paste presses nothing while the user holds a key (modifiers are shared with the user's
//   keyboard, so a held key would become a shortcut): it waits between jobs, at most
//   keyReleaseWait, and is not dispatched (keyHeld) when a key is still held then.
#pragma once

#include "Core/Accessibility/TemporaryPasteboard.h"
#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "Models/FieldModel.h"
#include "Platform/AXElement.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <tl/expected.hpp>

#include <chrono>
#include <optional>

namespace dz {

// What the field must show for a paste to go ahead, checked right before the key press.
struct PasteCheck {
    // The whole field text ("AXValue"; an unreadable value with "AXNumberOfCharacters" 0 is the
    // empty text), compared unit by unit.
    QString from;
    // The selection ("AXSelectedTextRange"); one that cannot be read passes.
    UTF16Range range;
    // The selected text ("AXSelectedText"), compared unit by unit; not read when empty (an
    // insertion), and one that cannot be read passes.
    QString original;
    // When false, a selected text with a line break does not pass.
    bool allowsLineBreaks = false;
    // The one who asked went away (cancelled): nothing is pressed any more for it, also after a
    // wait for a held key.
    CancellationToken requester = {};
};

// Why a paste was not dispatched; the clipboard is then as the user left it.
enum class PasteFailure {
    unavailable,        // no paste could be made: no clipboard, no process, the key or menu item failed
    keyHeld,            // the user held a key until the wait ran out
    fieldNotFocused,    // the element was not the focused element at the press
    sourceChanged,      // the check: the field's text is unreadable or not `from`
    rangeNotSelectable, // the check: another selection, or it no longer holds the original
};

// The case name, as logged.
[[nodiscard]] QString diagnosticName(PasteFailure failure);

// Whether the host took the contents of a dispatched paste, where the clipboard can tell.
enum class PasteFetch {
    untracked,   // the clipboard cannot tell (or nothing of the paste is on it any more)
    fetched,     // taken before the question was asked
    fetchedLate, // taken while the question waited
    missed,      // not taken within the wait: the key may still be queued in the host
};

class FieldTextEditing {
public:
    virtual ~FieldTextEditing() = default;

    // MARK: on the AXActor

    [[nodiscard]] virtual std::optional<QString> copyString(const AXElement &element, const QString &attribute) = 0;
    [[nodiscard]] virtual std::optional<UTF16Range> copyRange(const AXElement &element, const QString &attribute) = 0;
    [[nodiscard]] virtual std::optional<qint64> copyInt(const AXElement &element, const QString &attribute) = 0;
    virtual bool setSelectedRange(UTF16Range range, const AXElement &element) = 0;
    virtual bool setSelectedText(const QString &text, const AXElement &element) = 0;
    // Whether `element` is the focused element of the desktop.
    [[nodiscard]] virtual bool isFocused(const AXElement &element) = 0;

    // MARK: started on the main thread

    // Waits until consecutive pastes are far enough apart; whether it had to wait.
    virtual QCoro::Task<bool> prepareToPaste() = 0;
    virtual QCoro::Task<std::optional<PasteboardLease>> paste(QString text, PasteDelivery delivery,
                                                              AXElement element) = 0;
    // The same, with the step's check run in the job that presses the key.
    virtual QCoro::Task<tl::expected<PasteboardLease, PasteFailure>>
    paste(QString text, PasteDelivery delivery, AXElement element, PasteCheck check) = 0;
    // Whether the host has taken the replacement of `lease`; when it has not yet, waits for it
    // until a bound after the key (a slow host takes its time), never past the lease's finish.
    virtual QCoro::Task<PasteFetch> awaitPasteFetch(PasteboardLease lease) = 0;
    // Gives the user's clipboard back, once the host has taken the replacement or the same
    // bound after the key has passed.
    virtual QCoro::Task<> finishPaste(PasteboardLease lease) = 0;
    // Cancelled when this editor goes: a paste that outlives it must not call it any more.
    [[nodiscard]] virtual CancellationToken lifetimeToken() const = 0;
};

} // namespace dz
