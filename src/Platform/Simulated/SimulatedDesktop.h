// The in-memory desktop that every simulated backend of one run shares: a backend is a view of
// this one desktop, so what one backend changes the others see. It holds the session's login
// item, and applications with windows, menus and element trees, text fields that behave like
// real ones, a keyboard, focus, the Accessibility trust switch, injected faults and virtual
// latency. Tests and the headless demo script it from C++ through this one header; the system
// under test reaches it only through the platform interfaces (accessibility(),
// runningApplications(), keyboard(), the login item service).
//
//   SimulatedDesktop desktop(clock);
//   AXElement app = desktop.addApplication({.processID = 501, .bundleIdentifier = u"com.example.notes"_s});
//   AXElement window = desktop.addWindow(app, u"Draft"_s, QRectF(100, 100, 800, 600));
//   AXElement field = desktop.addTextField(window, {.value = u"Helo world"_s, .frame = QRectF(120, 140, 400, 200)});
//   desktop.setFocusedElement(field);
//   desktop.addFault(field, u"AXValue"_s, SimulatedFault::latency(std::chrono::milliseconds(80)));
//
// Faithful where the system relies on it:
// - a text field answers "AXValue", "AXSelectedTextRange", "AXSelectedText",
//   "AXNumberOfCharacters", "AXVisibleCharacterRange", and the parameterized "AXStringForRange"
//   and "AXBoundsForRange" from a fixed layout (one cell per composed character, "\n" starts a
//   line, an empty range is a zero-width caret), reported in screen, window-local or
//   element-relative space as the field is scripted;
// - setting "AXSelectedText" replaces the selection, puts the caret after the new text and posts
//   "AXValueChanged" then "AXSelectedTextChanged"; a posted Delete removes the selection or the
//   composed character before the caret; a posted command-V pastes from the paste source;
// - secure fields ("AXSecureTextField" subrole, "AXProtectedContent") keep their value to
//   themselves (noValue);
// - elements of an application that quit answer invalidUIElement;
// - every call takes its virtual latency from the faults, times out after the element's messaging
//   time-out (0 = the system-wide element's, 6 s until set) with cannotComplete, and is recorded.
//
// Time: `clock` is the run's main-thread clock (ManualClock in tests), which must outlive the
// desktop; Accessibility calls, made on the accessibility executor, run on their own
// thread-safe virtual uptime (uptime()), which the service's budget and tally read.
//
// Thread safety: every member may be called from any thread; observer callbacks and the
// notifications they carry arrive on the main thread, in the order they were posted.
#pragma once

#include "Platform/AccessibilityAPI.h"
#include "Platform/KeyboardEvents.h"
#include "Platform/LoginItemService.h"
#include "Platform/RunningApplications.h"
#include "Platform/Simulated/SimulatedUptime.h"

#include <QList>
#include <QMap>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

// A scripted misbehaviour of one call. Faults add up: a latency and an error on the same label
// make the call slow and then fail.
struct SimulatedFault {
    enum class Kind { error, latency, hang, ignoredWrite };
    Kind kind = Kind::error;
    AXError error = AXError::failure;
    int remaining = -1; // calls left before the fault wears off; -1: always
    Duration latency{};

    static SimulatedFault errorOnce(AXError error) { return {Kind::error, error, 1, {}}; }
    static SimulatedFault errorTimes(AXError error, int times) { return {Kind::error, error, times, {}}; }
    static SimulatedFault errorAlways(AXError error) { return {Kind::error, error, -1, {}}; }
    static SimulatedFault latencyOf(Duration latency) { return {Kind::latency, AXError::success, -1, latency}; }
    // The call never answers: it takes its whole time-out and ends in cannotComplete.
    static SimulatedFault hang() { return {Kind::hang, AXError::cannotComplete, -1, {}}; }
    // A write (set or action) answers success and changes nothing.
    static SimulatedFault ignoredWrite() { return {Kind::ignoredWrite, AXError::success, -1, {}}; }
};

// One call the system made, in the order made.
struct SimulatedCall {
    QString label;               // "AXValue", "settable:AXValue", "set:AXSelectedText", "action:AXPress",
                                 // "attributeNames", "multiple:3", "parameterizedAttributeNames",
                                 // "AXBoundsForRange", "timeout", "observe:AXValueChanged", ...
    std::int64_t elementIdentity = 0;
    std::int32_t processID = 0;  // 0 for the system-wide element
    AXError result = AXError::success;
    float timeout = 0;           // seconds the call was allowed
    Duration elapsed{};          // virtual time it took
    std::optional<AXValue> argument; // the value written, or the parameter passed
    std::optional<QString> fieldValue = {}; // a text element's value when the call began
};

struct SimulatedNotification {
    std::int32_t processID = 0;
    std::int64_t elementIdentity = 0;
    QString name;
};

struct SimulatedKeyEvent {
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    bool keyDown = true;
    // The focused field's text when the event was posted; not compared.
    std::optional<QString> focusedValue = {};
    friend bool operator==(const SimulatedKeyEvent &a, const SimulatedKeyEvent &b) {
        return a.keyCode == b.keyCode && a.flags == b.flags && a.keyDown == b.keyDown;
    }
};

// A call the system is about to make, as a hook that plays the user sees it.
struct SimulatedPendingCall {
    QString label;                   // as in SimulatedCall; "key:<code>" for a posted key
    std::int64_t elementIdentity = 0; // 0 for a posted key
};

class SimulatedDesktop {
public:
    struct Application {
        std::int32_t processID = 0;
        QString bundleIdentifier;
        QString bundleLocation; // e.g. "/Applications/Notes.app"
        QString title;
    };

    enum class BoundsSpace { screen, windowLocal, elementRelative };

    struct TextLayout {
        double cellWidth = 8;
        double lineHeight = 16;
        QPointF inset{4, 2}; // from the field's origin to the first cell
        BoundsSpace space = BoundsSpace::screen;
    };

    struct TextField {
        QString role = QStringLiteral("AXTextArea");
        QString subrole;
        QString value;
        UTF16Range selection{};
        std::optional<UTF16Range> visibleRange; // absent: the whole text
        std::optional<QRectF> frame;
        bool isProtected = false;               // "AXProtectedContent"
        bool valueSettable = true;
        bool selectedRangeSettable = true;
        bool selectedTextSettable = true;
        bool supportsStringForRange = true;
        bool supportsBoundsForRange = true;
        // A web text area whose selection ranges count every unit but U+000A: reading and
        // setting "AXSelectedTextRange" use those offsets, "AXValue" keeps its line feeds.
        bool offsetsOmitLineFeeds = false;
        // A host that reports its placeholder as "AXValue" while the field holds no text; the
        // first text written replaces it.
        std::optional<QString> placeholderAsValue;
        TextLayout layout;
        QMap<QString, AXValue> attributes;      // identifier, title, placeholder, DOM hints, ...
    };

    struct MenuItem {
        QString title;
        QString commandCharacter;               // "AXMenuItemCmdChar", e.g. "V"
        std::int64_t commandModifiers = 0;      // "AXMenuItemCmdModifiers"
        bool enabled = true;
        std::function<void()> onPress;          // runs on the calling thread, outside the desktop's lock
    };

    enum class KeyEventFault { none, source, keyDown, keyUp };

    // How a field's host takes what is written into it. A host that ignores the selected-text
    // setter is the fault SimulatedFault::ignoredWrite() on "set:AXSelectedText".
    struct WriteQuirks {
        // The setter lands only the first this many units of its text (0: the selection is
        // removed and nothing is inserted).
        std::optional<qsizetype> landsUnits = {};
        // The setter answers at once, but its text stands in the field only after this many
        // later "AXValue" reads of the field (it replaces the range selected at the call).
        int appearsAfterReads = 0;
        // What the setter or a paste writes is stored in Unicode NFC.
        bool normalizesToNFC = false;
    };

    explicit SimulatedDesktop(Clock &clock, std::shared_ptr<SimulatedUptime> uptime = {});
    // With a private ManualClock, for tests that need no main-thread time.
    SimulatedDesktop();
    ~SimulatedDesktop();
    SimulatedDesktop(const SimulatedDesktop &) = delete;
    SimulatedDesktop &operator=(const SimulatedDesktop &) = delete;

    [[nodiscard]] Clock &clock() const { return *m_clock; }

    // MARK: the session's login item

    [[nodiscard]] LoginItemStatus loginItemStatus() const;
    void setLoginItemStatus(LoginItemStatus status);

    // MARK: the backends

    [[nodiscard]] AccessibilityAPI &accessibility();
    [[nodiscard]] RunningApplications &runningApplications();
    [[nodiscard]] KeyboardEvents &keyboard();
    [[nodiscard]] std::shared_ptr<AccessibilityAPI> sharedAccessibility();
    [[nodiscard]] std::shared_ptr<RunningApplications> sharedRunningApplications();
    [[nodiscard]] std::shared_ptr<KeyboardEvents> sharedKeyboard();
    [[nodiscard]] SimulatedUptime &uptime();
    [[nodiscard]] std::shared_ptr<SimulatedUptime> sharedUptime();

    // MARK: applications, windows, elements

    AXElement addApplication(const Application &application);
    // The frontmost application (the system-wide "AXFocusedApplication").
    void setFrontmost(std::int32_t processID);
    // The application scripted for the process, running or quit; absent for one never added.
    [[nodiscard]] std::optional<Application> application(std::int32_t processID) const;
    // Whether the process is an application of the desktop that has not quit.
    [[nodiscard]] bool isRunning(std::int32_t processID) const;
    // Every element of the application answers invalidUIElement from now on.
    void quitApplication(std::int32_t processID);
    AXElement addWindow(const AXElement &application, const QString &title, const QRectF &frame);
    // Any element: a group, a web area ("AXWebArea"), static text, a button... `frame` gives it
    // "AXPosition" and "AXSize".
    AXElement addElement(const AXElement &parent, const QString &role, QMap<QString, AXValue> attributes = {},
                         std::optional<QRectF> frame = std::nullopt);
    AXElement addTextField(const AXElement &parent, const TextField &field);
    AXElement addMenuBar(const AXElement &application);
    AXElement addMenu(const AXElement &menuBar, const QString &title);
    AXElement addMenuItem(const AXElement &menu, const MenuItem &item);

    // A stored attribute; AXValue() (kind none) makes it answer noValue.
    void setAttribute(const AXElement &element, const QString &attribute, const AXValue &value);
    void removeAttribute(const AXElement &element, const QString &attribute);
    void setSettable(const AXElement &element, const QString &attribute, bool settable);
    void setFrame(const AXElement &element, const std::optional<QRectF> &frame);
    void setParameterizedAttributes(const AXElement &element, const QStringList &names);
    // Focus within the element's application, which also becomes frontmost; posts
    // "AXFocusedUIElementChanged" on the application element.
    void setFocusedElement(const AXElement &element);
    void setTrusted(bool trusted);
    void setOwnProcessID(std::int32_t processID);

    // MARK: the user at the keyboard (each posts the notifications the field would)

    void userEdit(const AXElement &field, const QString &text, UTF16Range selection);
    void userSelect(const AXElement &field, UTF16Range selection);
    [[nodiscard]] QString text(const AXElement &field) const;
    [[nodiscard]] UTF16Range selection(const AXElement &field) const;
    // What a command-V in a focused field inserts; absent: the paste does nothing.
    void setPasteSource(std::function<std::optional<QString>()> source);
    // Typing: the text replaces the selection and the caret follows it.
    void userType(const AXElement &field, const QString &text);
    // A key the user holds down until released; a posted key event with modifiers meanwhile
    // turns it into a shortcut (see keysTurnedIntoShortcuts).
    void holdKey(std::uint16_t keyCode);
    void releaseKey(std::uint16_t keyCode);
    [[nodiscard]] QList<std::uint16_t> heldKeys() const;
    // The held keys that a posted key event with modifiers met: each a keystroke of the user
    // that became a shortcut instead of text, with the posted event's flags.
    [[nodiscard]] QList<SimulatedKeyEvent> keysTurnedIntoShortcuts() const;

    // MARK: a simulated user between the system's calls

    // Called before every recorded call and every posted key, on the calling thread and outside
    // the desktop's lock, so it may script the desktop (type, select, hold a key, copy); the
    // calls the system makes from inside the hook do not call it again. Empty: none.
    void setBeforeCallHook(std::function<void(const SimulatedPendingCall &)> hook);

    // MARK: faults

    // A fault for calls with this label on this element; an empty element means every element.
    void addFault(const AXElement &element, const QString &label, const SimulatedFault &fault);
    void clearFaults();
    // Every call on the application's elements hangs until its time-out (a busy main thread).
    void setUnresponsive(std::int32_t processID, bool unresponsive);
    void setKeyEventFault(KeyEventFault fault);
    void setWriteQuirks(const AXElement &field, const WriteQuirks &quirks);

    // MARK: what happened

    [[nodiscard]] QList<SimulatedCall> calls() const;
    void clearCalls();
    [[nodiscard]] QList<SimulatedNotification> postedNotifications() const;
    [[nodiscard]] QList<SimulatedKeyEvent> postedKeys() const;
    // The time-out last set on the element (0 = default).
    [[nodiscard]] float messagingTimeout(const AXElement &element) const;
    // The element's own node, for tests that build handles twice.
    [[nodiscard]] AXElement freshHandle(const AXElement &element) const;

    struct State;

private:
    std::unique_ptr<ManualClock> m_ownClock;
    Clock *m_clock = nullptr;
    std::shared_ptr<State> m_state;
};

} // namespace dz
