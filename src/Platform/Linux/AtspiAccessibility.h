// Other applications' elements on the real desktop: the Accessibility API spoken over AT-SPI2
// on private connections to the accessibility bus: QtDBus's for the events, one of libdbus on
// which each blocking call is made by the calling thread itself (DirectBusConnection.h).
//
//   auto ax = AtspiAccessibility::create(X11Desktop::connect());
//   if (!ax->isProcessTrusted()) return;                  // bus missing or switched off
//   AXElement app = ax->createApplication(pid);
//   auto value = ax->copyAttributeValue(field, u"AXValue"_s);   // UTF-16, whatever the toolkit counts
//
// Contract (beyond AccessibilityAPI's):
// - trusted = the accessibility bus answers and org.a11y.Status.IsEnabled is true; IsEnabled is
//   read once at creation and then kept current through the launcher's PropertiesChanged, so
//   the trust check is a plain read that never waits; without DISPLAY (a Wayland session) or
//   without the bus every call answers apiDisabled;
// - an element is (unique bus name, object path); its identity a fixed-seed hash of both, the
//   application element of a process the registry root's child of that process;
// - every D-Bus call of one operation shares the element's time-out as one deadline and gets
//   the time left (at least 1 ms) as its own; a spent deadline answers cannotComplete unmade;
// - a budgeted read (the caller set the element's time-out to the time left of its budget, so
//   every read of that budget ends at one deadline) asks each question once: a Get... call's
//   answer stands for the rest of that read, until any call that is not a Get... (a write);
// - between two focus events (gained or lost, of any object) the focused object keeps its
//   handle, and a handle the window it lies in; roles, states, text and frames are asked at
//   every read;
// - offsets are converted to UTF-16 per call (the application counts code points or UTF-16
//   units; the text read in the call decides), a write cutting a surrogate pair answers
//   illegalArgument;
// - the selected text is written by InsertText at the selection's end, then DeleteText of the
//   old range, then the caret after the new text: a failed insert loses nothing;
// - a password field's text is never asked for (noValue);
// - focus events are tracked from construction; observers receive their notifications on the
//   main thread (the thread that created the backend), while attached; the bus sends the other
//   events only of the objects registered for them (of every object of an application
//   registered as a whole);
// - "AXMoved" and "AXResized" follow the bounds a toolkit reports: a report of the bounds it
//   reported last is neither (GTK reports them at every keystroke); window moves come from X11.
//
// Create on the main thread; every call afterwards may come from any thread.
#pragma once

#include "Platform/AccessibilityAPI.h"

#include <chrono>
#include <functional>
#include <memory>

namespace dz {

class X11Desktop;
class X11Session;

class AtspiAccessibility : public AccessibilityAPI {
public:
    // Never fails: a backend without a bus answers apiDisabled and logs why once.
    static std::shared_ptr<AtspiAccessibility> create(std::shared_ptr<X11Desktop> x11);

    // Sees every D-Bus method the backend calls ("org.a11y.atspi.Text.GetText"), on the calling
    // thread, before the call: for tests that prove a call was never made. Set before use.
    using CallRecorder = std::function<void(const QString &method)>;
    void setCallRecorder(CallRecorder recorder) {
        if (!recorder) {
            setCallTracer({});
            return;
        }
        setCallTracer([recorder = std::move(recorder)](const QString &method, const QString &, const QVariantList &) {
            recorder(method);
        });
    }
    // The same with the object's path and the call's arguments.
    using CallTracer = std::function<void(const QString &method, const QString &path, const QVariantList &arguments)>;
    virtual void setCallTracer(CallTracer tracer) = 0;

    // Moves and resizes of the active X window reach the observers of its process as "AXMoved"
    // and "AXResized" of the elements they registered them for (toolkits rarely report their
    // fields' bounds changing when only the window moves). Main thread.
    virtual void followWindowGeometry(X11Session &session) = 0;

    // Whether `element` of process `processID` is the focused element as this backend tracks
    // it: the object that last reported focus (or the text field it is a text-less part of), of
    // that process, and still answering within `budget`. Unlike "AXFocusedUIElement" this
    // looks past a keyboard grab, which takes a toolkit's focus away for the grab's length
    // without moving it; whether the application still has the keyboard is the caller's to
    // ask. Any thread.
    [[nodiscard]] virtual bool isTrackedFocus(const AXElement &element, std::int32_t processID,
                                              std::chrono::milliseconds budget) = 0;
};

} // namespace dz
