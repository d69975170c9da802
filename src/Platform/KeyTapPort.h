// The session's key event tap: the one route on which the system sees a key-down before the
// application in front does and may hold it back, in the original platform's vocabulary (event
// types 10, 11, 12, virtual key codes, modifier flag bits, the auto-repeat field and the
// event-source user-data field that marks the system's own replays).
//
//   auto tap = port.createTap({.event = [](const KeyTapEvent &event) { return event.keyCode == 36; },
//                              .keyboardChanged = [] { rearm(); }});
//   if (!tap) return;                           // refused: no permission, no keyboard access
//   tap->arm({{36, 0}});                        // the strokes that may be held (see below)
//   port.postEvent(replay);                     // a key typed again, carrying the own marker
//
// Contract, for every backend:
// - createTap answers nothing when the desktop refuses a tap (the accessibility permission is
//   off, the display has no keyboard access); a created tap is enabled and delivers until it is
//   invalidated or destroyed, and never afterwards;
// - `event` runs on the main thread (the thread that created the tap) once per key-down and
//   modifier change the tap sees; true holds the key back from the application, false lets it
//   pass. A flagsChanged answer is ignored: modifier changes are never held. The tap-disabled
//   types reach the same handler as notices; their answer is ignored too;
// - a tap sees at least the armed strokes (arm); a backend may see every key-down (the original
//   platform's tap does), so the handler must answer any stroke. arm answers the strokes that
//   could not be armed (another client of the desktop holds them); they reach the application
//   unseen;
// - while the handler has not answered, the key waits; a backend that cannot let it wait longer
//   passes it itself and delivers tapDisabledByTimeout afterwards, carrying that key (its key
//   code and native fields; all 0 where the backend cannot say which key it passed);
// - postEvent types a key-down or key-up at the level of the input devices, so it reaches the
//   application in front as a user's key would, and an event carrying `userData` reaches every
//   tap with that value; false when it could not be posted;
// - keyboardChanged runs on the main thread after the keyboard's map or layout changed.
#pragma once

#include <QHashFunctions>
#include <QList>

#include <cstdint>
#include <functional>
#include <memory>

namespace dz {

enum class KeyTapEventType : std::uint32_t {
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

struct KeyTapEvent {
    KeyTapEventType type = KeyTapEventType::keyDown;
    std::uint16_t keyCode = 0; // virtual key code
    std::uint64_t flags = 0;   // KeyEventFlags bits
    std::int64_t autorepeat = 0; // not 0 for a key that repeats because it is held
    std::int64_t userData = 0;   // the event source's user data: the system's own marker on replays
    // The backend's own description of the key, so that a replay types exactly what came (the
    // X key code and state on X11); 0 where the backend needs none.
    std::uint32_t nativeKeyCode = 0;
    std::uint32_t nativeState = 0;

    friend bool operator==(const KeyTapEvent &, const KeyTapEvent &) = default;
};

// One key with modifier flags, as the tap arms it.
struct KeyTapStroke {
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;

    friend bool operator==(const KeyTapStroke &, const KeyTapStroke &) = default;
    friend size_t qHash(const KeyTapStroke &stroke, size_t seed = 0) noexcept {
        QtPrivate::QHashCombine combine;
        seed = combine(seed, stroke.keyCode);
        return combine(seed, stroke.flags);
    }
};

class KeyTapPort {
public:
    struct Callbacks {
        std::function<bool(const KeyTapEvent &)> event;
        std::function<void()> keyboardChanged;
    };

    // One installed tap.
    class Tap {
    public:
        virtual ~Tap() = default;
        virtual void setEnabled(bool enabled) = 0;
        [[nodiscard]] virtual bool isEnabled() const = 0;
        // Nothing is delivered afterwards; a held key is let go. Safe to call twice.
        virtual void invalidate() = 0;
        // Replaces the armed strokes; answers those that could not be armed.
        virtual QList<KeyTapStroke> arm(const QList<KeyTapStroke> &strokes) = 0;
    };

    virtual ~KeyTapPort() = default;
    [[nodiscard]] virtual std::unique_ptr<Tap> createTap(Callbacks callbacks) = 0;
    virtual bool postEvent(const KeyTapEvent &event) = 0;
};

// For a desktop whose keyboard cannot be tapped: every tap is refused, nothing is posted.
class UnavailableKeyTapPort final : public KeyTapPort {
public:
    std::unique_ptr<Tap> createTap(Callbacks) override { return nullptr; }
    bool postEvent(const KeyTapEvent &) override { return false; }
};

} // namespace dz
