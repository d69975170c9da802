// Whether the session's input method is composing, asked of Fcitx 5 ("org.fcitx.Fcitx5" on the
// session bus, "/controller", org.fcitx.Fcitx.Controller1.CurrentInputMethod) and, when Fcitx 5
// does not answer, of IBus (its own bus, named by IBUS_ADDRESS or the address file under
// $XDG_CONFIG_HOME/ibus/bus/; org.freedesktop.IBus.GlobalEngine). Both together take at most
// 50 ms. A keyboard engine ("keyboard-us", "xkb:us::eng") is the Roman mode: not composing; any
// other engine is; no input method running is not composing.
//
//   LinuxInputMethodState inputMethod(QDBusConnection::sessionBus());
//   bool composing = inputMethod.isComposingInputSource();
//
// Main thread.
#pragma once

#include "Platform/InputMethodState.h"

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace dz {

namespace inputmethod {
// Whether an engine of that name composes (absent or empty: no input method).
[[nodiscard]] bool isComposingEngine(const std::optional<QString> &engine);
// IBUS_ADDRESS from the text of an IBus address file; nothing when the text names none.
[[nodiscard]] std::optional<QString> ibusAddressFromFile(const QByteArray &text);
} // namespace inputmethod

class LinuxInputMethodState final : public InputMethodState {
public:
    static constexpr int budgetMilliseconds = 50;

    explicit LinuxInputMethodState(QDBusConnection sessionBus);
    ~LinuxInputMethodState() override;

    bool isComposingInputSource() override;

private:
    [[nodiscard]] std::optional<QString> fcitxEngine(int milliseconds) const;
    [[nodiscard]] std::optional<QString> ibusEngine(int milliseconds);
    [[nodiscard]] std::optional<QString> ibusAddress() const;

    QDBusConnection m_sessionBus;
    QString m_ibusConnectionName;
    QString m_ibusAddress;
};

} // namespace dz
