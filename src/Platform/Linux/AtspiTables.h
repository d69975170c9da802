// The pure translations between AT-SPI2 (as it arrives over D-Bus) and the Accessibility
// vocabulary the system speaks: error names to AXError codes, AT-SPI roles and states to
// "AXRole"/"AXSubrole" and settable attributes, text offsets between AT-SPI's units and UTF-16,
// event signals to notifications, key-binding strings to menu command keys, and the rule that
// names an application. No call to any bus happens here, so everything is table-tested and
// fuzzed.
//
//   AXError e = atspi::axErrorForDBusError(u"org.freedesktop.DBus.Error.NoReply", false); // cannotComplete
//   auto unit = atspi::textUnitFor(count, text);   // per call: utf16 (Qt) or codePoints (GTK, Chromium)
//   auto event = atspi::decodeEvent(member, signature, args);   // nullopt for a malformed signal
//
// Contract: every function is total over its input (malformed input answers nothing or
// failure, never a crash) and thread-safe.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"
#include "Platform/AXError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <optional>

namespace dz::atspi {

// --- errors -----------------------------------------------------------------------------------

// A D-Bus error name as QDBusError::name() gives it. `parameterized` says whether the call read
// a parameterized attribute (its unsupported form differs).
[[nodiscard]] AXError axErrorForDBusError(QStringView errorName, bool parameterized);

// --- the accessibility switch ------------------------------------------------------------------

// org.a11y.Status.IsEnabled as a Properties.Get reply argument carries it (a variant holding a
// boolean, or the boolean itself): nothing for any other type, so that a reply of the wrong
// type never reads as the switch turned on.
[[nodiscard]] std::optional<bool> isEnabledValue(const QVariant &value);

// --- roles, states, settable attributes ---------------------------------------------------------

// The AT-SPI facts of one element that decide its Accessibility role.
struct ElementFacts {
    int role = 0;                 // AtspiRole number
    bool hasText = false;         // implements org.a11y.atspi.Text
    bool hasEditableText = false; // implements org.a11y.atspi.EditableText
    bool editable = false;        // STATE_EDITABLE
    bool multiLine = false;       // STATE_MULTI_LINE
};

struct RoleNames {
    QString role;    // "AXTextArea", ...; "AXUnknown" when no rule matches
    QString subrole; // empty when none
    friend bool operator==(const RoleNames &, const RoleNames &) = default;
};

[[nodiscard]] RoleNames roleNames(const ElementFacts &facts);
[[nodiscard]] bool isPasswordRole(int role);
// Whether the attribute can be set on such an element: the selected range with Text and
// EDITABLE; the value and the selected text with EditableText and EDITABLE; nothing of role
// TERMINAL or PASSWORD_TEXT (its text is never read, so never verified). Chromium and Electron fields have no EditableText, so they are written by paste.
[[nodiscard]] bool isSettable(const ElementFacts &facts, QStringView attribute);

// The two 32-bit words of GetState as a set test.
[[nodiscard]] bool hasState(std::uint32_t low, std::uint32_t high, int state);

// --- text offsets ------------------------------------------------------------------------------

// What AT-SPI offsets count in this application: UTF-16 units (Qt) or code points (GTK,
// Chromium; an embedded object is one U+FFFC, a code point like any other).
enum class TextUnit { utf16, codePoints };

// Compares CharacterCount with the text read in the same call; nothing when neither matches
// (the text changed between the two calls, or the application counts some other way).
[[nodiscard]] std::optional<TextUnit> textUnitFor(qint64 characterCount, QStringView text);

// Which way an AT-SPI offset between the two halves of a surrogate pair moves: to the start of
// that character (a range's start, a caret) or past its end (a range's end).
enum class Rounding { down, up };

// AT-SPI offset -> UTF-16 offset in `text`, always on a whole character (an offset of a UTF-16
// application between the halves of a pair moves as `rounding` says); nothing when outside
// 0...end.
[[nodiscard]] std::optional<qsizetype> utf16FromUnit(QStringView text, qint64 offset, TextUnit unit,
                                                     Rounding rounding = Rounding::down);
// UTF-16 offset -> AT-SPI offset; nothing when outside the text or between the halves of a
// surrogate pair.
[[nodiscard]] std::optional<qint64> unitFromUTF16(QStringView text, qsizetype offset, TextUnit unit);

// The part of `text` at a UTF-16 range; a range that cuts a surrogate pair keeps the half, as
// the original platform answers. Nothing when the range lies outside the text.
[[nodiscard]] std::optional<QString> sliceUTF16(QStringView text, UTF16Range range);

// A UTF-16 range widened to whole code points (what a code-point application can be asked for).
[[nodiscard]] UTF16Range widenToCodePoints(QStringView text, UTF16Range range);

// Whether a UTF-16 offset lies between the two halves of a surrogate pair.
[[nodiscard]] bool cutsSurrogatePair(QStringView text, qsizetype offset);

// --- events ------------------------------------------------------------------------------------

// One org.a11y.atspi.Event.* signal, decoded: kind "object:state-changed:focused" and so on.
struct Event {
    QString kind;   // lower-case "<interface>:<member>[:<detail>]"
    QString detail; // the first argument
    qint32 detail1 = 0;
    qint32 detail2 = 0;
    friend bool operator==(const Event &, const Event &) = default;
};

// `interface` "org.a11y.atspi.Event.Object", `member` "StateChanged", `signature` the
// message's, `args` its arguments as QtDBus gives them. Reads (s, i, i, v) and then a{sv} or
// the older (so); anything else answers nothing.
[[nodiscard]] std::optional<Event> decodeEvent(QStringView interface, QStringView member, QStringView signature,
                                               const QVariantList &args);

// The member name in the kind string AT-SPI registers: "StateChanged" -> "state-changed".
[[nodiscard]] QString eventMemberKind(QStringView member);

// The Accessibility notification an event stands for; empty for events the system ignores.
// focused (gained) -> "AXFocusedUIElementChanged"; text-changed -> "AXValueChanged";
// caret-moved, selection-changed -> "AXSelectedTextChanged"; bounds-changed -> "AXMoved" and
// "AXResized" (boundsNotifications tells which, where the event carries the bounds).
[[nodiscard]] QStringList notificationsFor(const Event &event);

// The bounds (x, y, width, height) a bounds-changed event reports, in the toolkit's own frame.
struct Bounds {
    qint32 x = 0;
    qint32 y = 0;
    qint32 width = 0;
    qint32 height = 0;
    friend bool operator==(const Bounds &, const Bounds &) = default;
};

// What a bounds-changed event reporting `now` says of an element that last reported `before`:
// "AXMoved" when the position differs, "AXResized" when the size does, nothing when both stand
// (toolkits report their unchanged bounds at every relayout, a keystroke's among them); both
// when either is unknown.
[[nodiscard]] QStringList boundsNotifications(const std::optional<Bounds> &before, const std::optional<Bounds> &now);

// The AT-SPI event kinds to register for a notification; empty when it has no counterpart.
[[nodiscard]] QStringList eventKindsFor(QStringView notification);

// --- key bindings ------------------------------------------------------------------------------

// A menu item's command key as the original platform reports it: the character and the
// modifier mask of "AXMenuItemCmdModifiers" (0 = Command alone; 1 shift, 2 option, 4 control,
// 8 no Command).
struct MenuCommandKey {
    QString character;
    int modifiers = 0;
    friend bool operator==(const MenuCommandKey &, const MenuCommandKey &) = default;
};

// One GetKeyBinding answer: "<Control>v", "<Control><Shift>z", "a;<Alt>a;<Control>a" (mnemonic,
// full path, accelerator: the last part wins). Control is the platform's Command. Nothing when
// there is no accelerator.
[[nodiscard]] std::optional<MenuCommandKey> menuCommandKey(QStringView binding);

// --- applications ------------------------------------------------------------------------------

struct ApplicationFacts {
    QByteArray flatpakInfo;  // /proc/<pid>/root/.flatpak-info, empty when none
    QString gtkApplicationID; // _GTK_APPLICATION_ID of one of its windows
    QString wmClass;          // the class half of WM_CLASS
    QString executablePath;   // the target of /proc/<pid>/exe
};

// Flatpak ID, else _GTK_APPLICATION_ID, else the WM_CLASS class, else the executable's name.
[[nodiscard]] std::optional<QString> applicationIdentifier(const ApplicationFacts &facts);
// The "name" of the [Application] group of a .flatpak-info file.
[[nodiscard]] std::optional<QString> flatpakApplicationID(const QByteArray &info);

// The identifiers the rule gives the common terminals and Chromium (checked once per program).
[[nodiscard]] const QStringList &terminalIdentifiers();
[[nodiscard]] const QStringList &chromiumIdentifiers();

} // namespace dz::atspi
