// The key-down monitors of an X11 session. The global monitor listens to raw XInput2 key
// presses on the root window through a connection of its own (it can never hold a key back),
// with the modifiers from XKB state events on the same connection, and hears nothing while one
// of this application's windows has the focus. The local monitor is an event filter on this
// application's windows and may consume the key.
//
//   auto monitors = X11KeyMonitors::connect();         // nullptr without X11, XInput2 or XKB
//   auto token = monitors->addGlobalKeyDownMonitor([](const KeyTapEvent &event) { ... });
//
// Raw key events are turned into the event given to the handlers and dropped: never stored or
// logged. Main thread; needs the GUI application object for the local monitor and the focus.
#pragma once

#include "Platform/KeyMonitors.h"

#include <QObject>

#include <map>
#include <memory>

struct xcb_connection_t;
class QSocketNotifier;

namespace dz {

class X11KeyMonitors final : public QObject, public KeyMonitors {
    Q_OBJECT
public:
    static std::shared_ptr<X11KeyMonitors> connect();
    ~X11KeyMonitors() override;

    std::optional<Token> addGlobalKeyDownMonitor(std::function<void(const KeyTapEvent &)> handler) override;
    std::optional<Token> addLocalKeyDownMonitor(std::function<bool(const KeyTapEvent &)> handler) override;
    void removeMonitor(Token token) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    X11KeyMonitors(xcb_connection_t *connection, std::uint32_t root, std::uint8_t xinputOpcode, std::uint8_t xkbFirstEvent);
    void readEvents();
    void selectRawKeys(bool on);

    xcb_connection_t *m_connection;
    std::uint32_t m_root;
    std::uint8_t m_xinputOpcode;
    std::uint8_t m_xkbFirstEvent;
    QSocketNotifier *m_notifier = nullptr;
    std::uint8_t m_mods = 0;
    Token m_lastToken = 0;
    std::map<Token, std::function<void(const KeyTapEvent &)>> m_global;
    std::map<Token, std::function<bool(const KeyTapEvent &)>> m_local;
    bool m_filterInstalled = false;
};

} // namespace dz
