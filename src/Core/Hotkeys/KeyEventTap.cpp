/*
 * Keeps at most one platform key tap and answers, for each event it delivers, whether the key is
 * held back. A filled m_port is the running state: start() fills it, stop() empties it, and arm()
 * and the re-enabling work through it. Key-downs and modifier changes go to the handler, except
 * those that post() has marked, which pass so that a replayed key is not caught a second time. A
 * tap reported as disabled is switched on again before the log and the handler run.
 */
#include "Core/Hotkeys/KeyEventTap.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

KeyEventTap::KeyEventTap(KeyTapPort &port, std::shared_ptr<DiagnosticLogStore> diagnosticLog, Handler handler)
    : m_platform(port), m_log(std::move(diagnosticLog)), m_handler(std::move(handler)) {}

KeyEventTap::~KeyEventTap() { stop(); }

bool KeyEventTap::start() {
    if (m_port) {
        return true;
    }
    // The platform delivers nothing once its tap is invalidated or destroyed, which stop() and
    // the destructor do before this object goes: `this` never outlives the tap's callbacks.
    m_port = m_platform.createTap({[this](const KeyTapEvent &event) { return handle(event); },
                                   [this] {
                                       // Read at each change, so the callback may be set or
                                       // replaced after start(); an empty one is skipped.
                                       if (keyboardChanged) {
                                           keyboardChanged();
                                       }
                                   }});
    if (!m_port) {
        record(DiagnosticLogLevel::debug, u"tap.create_failed"_s);
        return false;
    }
    record(DiagnosticLogLevel::info, u"tap.created"_s);
    return true;
}

void KeyEventTap::stop() {
    if (!m_port) {
        return;
    }
    // The count is not cleared here or in start(), so it runs on over restarts of the same object.
    record(DiagnosticLogLevel::info, u"tap.stopped"_s, {{u"reenableCount"_s, QString::number(m_reenableCount)}});
    m_port->setEnabled(false);
    m_port->invalidate();
    m_port.reset();
}

QList<KeyTapStroke> KeyEventTap::arm(const QList<KeyTapStroke> &strokes) {
    // The empty list given while stopped looks the same as full success; isRunning() tells the two
    // apart.
    return m_port ? m_port->arm(strokes) : QList<KeyTapStroke>();
}

bool KeyEventTap::handle(const KeyTapEvent &event) {
    switch (event.type) {
    case KeyTapEventType::keyDown:
    case KeyTapEventType::flagsChanged:
        if (event.userData == ownEventMarker) {
            return false; // a replay of ours
        }
        // True holds the key back; without a handler the key goes on.
        return m_handler ? m_handler(event.type, event) : false;
    case KeyTapEventType::tapDisabledByTimeout:
    case KeyTapEventType::tapDisabledByUserInput: {
        // m_port stays null until createTap() has returned, so a notice can be counted and logged
        // with no tap to enable.
        const bool hasPort = bool(m_port);
        if (m_port) {
            m_port->setEnabled(true);
        }
        ++m_reenableCount;
        record(DiagnosticLogLevel::info, u"tap.reenabled"_s,
               {{u"reason"_s, event.type == KeyTapEventType::tapDisabledByTimeout ? u"timeout"_s : u"userInput"_s},
                {u"reenableCount"_s, QString::number(m_reenableCount)},
                {u"hasPort"_s, hasPort ? u"true"_s : u"false"_s}});
        // The handler sees the timeout as an event type of its own and must tell it apart from a
        // key to judge.
        if (event.type == KeyTapEventType::tapDisabledByTimeout && m_handler) {
            m_handler(event.type, event); // which key went on unheld; the answer is ignored
        }
        return false;
    }
    case KeyTapEventType::keyUp:
        break;
    }
    return false;
}

void KeyEventTap::post(KeyTapPort &port, const KeyTapEvent &event) {
    if (event.type != KeyTapEventType::keyDown && event.type != KeyTapEventType::keyUp) {
        return;
    }
    // Either half of a key press yields the full pair, down before up, so a caller posts a held
    // key once, not once for each half.
    for (const KeyTapEventType type : {KeyTapEventType::keyDown, KeyTapEventType::keyUp}) {
        KeyTapEvent copy = event;
        copy.type = type;
        copy.userData = ownEventMarker;
        copy.autorepeat = 0;
        port.postEvent(copy);
    }
}

void KeyEventTap::record(DiagnosticLogLevel level, const QString &name, const LazyDiagnosticFields &metadata) const {
    if (m_log) {
        m_log->record(level, subsystem, name, std::nullopt, std::nullopt, std::nullopt, metadata);
    }
}

} // namespace dz
