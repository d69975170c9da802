// The session's key event tap as the hotkey manager uses it: one tap of the platform's
// KeyTapPort that sees key-downs and modifier changes before the application in front, passes
// the system's own replays untouched, re-enables itself when the desktop disabled it, and
// replays a held key as a marked key-down and key-up.
//
//   KeyEventTap tap(port, log, [](KeyTapEventType type, const KeyTapEvent &event) { return swallow(event); });
//   if (!tap.start()) useMonitors();           // "tap.create_failed"
//   tap.arm(strokes);                          // what it must hold on a tap that holds only chosen keys
//   KeyEventTap::post(port, heldCopy);         // down and up, both with ownEventMarker
//   tap.stop();                                 // "tap.stopped" with the re-enable count
//
// Main thread. The handler runs while the key waits: it must answer quickly.
#pragma once

#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Platform/KeyTapPort.h"

#include <QList>

#include <functional>
#include <memory>

namespace dz {

class KeyEventTap {
public:
    using Handler = std::function<bool(KeyTapEventType type, const KeyTapEvent &event)>;

    // Any fixed 48-bit value: "DZKEYS" in ASCII.
    static constexpr std::int64_t ownEventMarker = 0x445A4B455953;
    static inline const QString subsystem = QStringLiteral("hotkeys");

    KeyEventTap(KeyTapPort &port, std::shared_ptr<DiagnosticLogStore> diagnosticLog, Handler handler);
    ~KeyEventTap();
    KeyEventTap(const KeyEventTap &) = delete;
    KeyEventTap &operator=(const KeyEventTap &) = delete;

    // True when a tap runs afterwards; a second call while running creates nothing.
    bool start();
    // Safe when never started.
    void stop();
    [[nodiscard]] bool isRunning() const { return bool(m_port); }
    [[nodiscard]] int reenableCount() const { return m_reenableCount; }

    // Answers the strokes that could not be armed (nothing while stopped).
    QList<KeyTapStroke> arm(const QList<KeyTapStroke> &strokes);
    // Runs on the main thread when the keyboard's map or layout changed, while running.
    std::function<void()> keyboardChanged;

    // The key typed again: a key-down and a key-up copy, both with ownEventMarker and
    // auto-repeat 0, the key and modifiers of `event`. Nothing is posted for an event that is
    // not a key event.
    static void post(KeyTapPort &port, const KeyTapEvent &event);

private:
    bool handle(const KeyTapEvent &event);
    void record(DiagnosticLogLevel level, const QString &name, const LazyDiagnosticFields &metadata = {}) const;

    KeyTapPort &m_platform;
    std::shared_ptr<DiagnosticLogStore> m_log;
    Handler m_handler;
    std::unique_ptr<KeyTapPort::Tap> m_port;
    int m_reenableCount = 0;
};

} // namespace dz
