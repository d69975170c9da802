// The X11 edge of the cards' monitors, as pure functions: which raw XInput2 press is a left or
// right mouse down, the virtual key code of an X key code (Escape is 53), and which raw events
// the root is asked for with which monitors installed (raw keys only while a monitor wants keys).
#include "Platform/Linux/X11Session.h"
#include "support/TestMain.h"

#include <xcb/xinput.h>

using namespace dz;

// Checks how raw button presses and X key codes become optional monitored events, and how the
// installed monitors become two XInput2 event masks. The tables give plain numbers and the
// expected result, and an empty optional means that the input is no event for a monitor. The
// button and key slots compare through one shared helper, while the mask slot compares its two
// numbers directly.
Q_DECLARE_METATYPE(std::optional<dz::MonitoredEvent>)

namespace {

// The key stays 0 for mouse events. It is compared too, so a mouse event that carried a key code
// would fail.
std::optional<MonitoredEvent> monitored(MonitoredEvent::Type type, std::uint16_t key = 0) { return MonitoredEvent{type, key}; }

// Two empty values are the same and an empty one never equals an event. Once both are known to
// agree, checking a alone is enough before either is dereferenced.
bool same(const std::optional<MonitoredEvent> &a, const std::optional<MonitoredEvent> &b) {
    return a.has_value() == b.has_value() && (!a || (a->type == b->type && a->keyCode == b->keyCode));
}

} // namespace

class X11CardMonitorsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void buttons_data() {
        QTest::addColumn<std::uint16_t>("type");
        QTest::addColumn<std::uint32_t>("button");
        QTest::addColumn<std::uint32_t>("flags");
        QTest::addColumn<std::optional<MonitoredEvent>>("expected");
        using T = MonitoredEvent::Type;
        const std::uint16_t press = XCB_INPUT_RAW_BUTTON_PRESS;
        // These are not bit shifts: each << adds the next column to the row. The value's type must
        // be exactly the column's, hence the u suffixes and the casts.
        QTest::addRow("button 1: left") << press << 1u << 0u << monitored(T::leftMouseDown);
        QTest::addRow("button 3: right") << press << 3u << 0u << monitored(T::rightMouseDown);
        // The emulated flag does not matter for a click, unlike for the wheel, where it rules the
        // event out.
        QTest::addRow("button 1 made from a touch: still left")
            << press << 1u << std::uint32_t(XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED) << monitored(T::leftMouseDown);
        QTest::addRow("button 2: none") << press << 2u << 0u << std::optional<MonitoredEvent>();
        QTest::addRow("wheel button 4: none") << press << 4u << 0u << std::optional<MonitoredEvent>();
        // The button number 1 would pass, so it is the event type that must refuse this row.
        QTest::addRow("motion: none") << std::uint16_t(XCB_INPUT_RAW_MOTION) << 1u << 0u << std::optional<MonitoredEvent>();
    }
    void buttons() {
        QFETCH(std::uint16_t, type);
        QFETCH(std::uint32_t, button);
        QFETCH(std::uint32_t, flags);
        QFETCH(std::optional<MonitoredEvent>, expected);
        // The source device is 2 in each row and there are no valuators, so only type, button and
        // flags vary.
        QVERIFY(same(x11::monitoredButtonEvent({type, button, 2, flags, {}}), expected));
    }

    void keys_data() {
        QTest::addColumn<std::uint32_t>("xKeyCode");
        QTest::addColumn<std::optional<MonitoredEvent>>("expected");
        using T = MonitoredEvent::Type;
        // An X key code is the Linux input code plus 8, so 9 is input code 1, Escape, whose
        // virtual key code is 53.
        QTest::addRow("Escape (9) is 53") << 9u << monitored(T::keyDown, 53);
        QTest::addRow("Return (36) is 36") << 36u << monitored(T::keyDown, 36);
        // Zero is a real key code here, which is why "no key" has to be an empty optional and not
        // 0.
        QTest::addRow("a (38) is 0") << 38u << monitored(T::keyDown, 0);
        QTest::addRow("below the X range: none") << 5u << std::optional<MonitoredEvent>();
        // X key codes run from 8 to 255. Cut to a byte, 300 would become 44 and pass for a real
        // key.
        QTest::addRow("beyond a byte: none") << 300u << std::optional<MonitoredEvent>();
    }
    void keys() {
        QFETCH(std::uint32_t, xKeyCode);
        QFETCH(std::optional<MonitoredEvent>, expected);
        QVERIFY(same(x11::monitoredKeyEvent(xKeyCode), expected));
    }

    void selection_data() {
        QTest::addColumn<bool>("wheel");
        QTest::addColumn<bool>("motion");
        QTest::addColumn<std::uint64_t>("global");
        QTest::addColumn<std::uint32_t>("master");
        QTest::addColumn<std::uint32_t>("all");
        const std::uint32_t button = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS;
        const std::uint32_t move = XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
        const std::uint32_t key = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS;
        // Changes in the set of devices can only be selected for all devices together in XInput2,
        // so they go in a mask apart from the raw events.
        const std::uint32_t devices = XCB_INPUT_XI_EVENT_MASK_HIERARCHY | XCB_INPUT_XI_EVENT_MASK_DEVICE_CHANGED;
        const std::uint64_t card = EventMask::leftMouseDown | EventMask::rightMouseDown | EventMask::keyDown;
        QTest::addRow("nothing installed: nothing asked") << false << false << std::uint64_t(0) << 0u << 0u;
        QTest::addRow("a card: buttons and keys, no motion") << false << false << card << (button | key) << 0u;
        QTest::addRow("clicks only: no keys") << false << false << EventMask::leftMouseDown << button << 0u;
        // The wheel needs both kinds of event, since it arrives as buttons 4 to 7 or as motion on
        // a scroll valuator.
        QTest::addRow("the wheel: buttons, motion, devices") << true << false << std::uint64_t(0) << (button | move) << devices;
        QTest::addRow("the pointer: motion, devices") << false << true << std::uint64_t(0) << move << devices;
        // The wheel and the card both want buttons. The masks are joined bit by bit, so the shared
        // bit is simply set once.
        QTest::addRow("all") << true << true << card << (button | move | key) << devices;
    }
    void selection() {
        QFETCH(bool, wheel);
        QFETCH(bool, motion);
        QFETCH(std::uint64_t, global);
        QFETCH(std::uint32_t, master);
        QFETCH(std::uint32_t, all);
        const x11::RawSelection selection = x11::rawSelection(wheel, motion, global);
        QCOMPARE(selection.masterMask, master);
        QCOMPARE(selection.allMask, all);
    }
};

DZ_TEST_MAIN(X11CardMonitorsTest)

#include "tst_x11_card_monitors.moc"
