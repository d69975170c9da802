// The X11 edge of the keyboard layer: the modifier table, the key codes of the original virtual
// keys, the lock variants of a grab, and the strict decoders of key, XKB and raw XInput2 events.
#include "Platform/KeyboardEvents.h"
#include "Platform/Linux/X11KeyTables.h"
#include "support/TestMain.h"

#include <cstring>
#include <vector>

using namespace dz;

// Checks the key and modifier tables over whole ranges as well as at chosen keys, and the event
// decoders field by field. Small builders lay out packets in zeroed buffers at fixed offsets, and
// the slots pass these to the decoders and compare the fields or expect a refusal. The table slots
// go from one numbering to the other and back, so a one-sided change to either table shows up. The
// metatype declaration is for the optional key code column.
Q_DECLARE_METATYPE(std::optional<std::uint16_t>)

namespace {

// The bytes start as zero, so a field that a builder leaves alone reads as 0.
std::vector<std::byte> bytes(std::size_t size) { return std::vector<std::byte>(size); }

// Callers spell out T so that a literal is written at the field's width instead of as an int. The
// field must lie inside the buffer, since the size is not checked.
template <typename T>
void put(std::vector<std::byte> &buffer, std::size_t offset, T value) {
    std::memcpy(buffer.data() + offset, &value, sizeof value);
}

// The time 4242 and the root window 0x1E3 are recognisable values, so a decoder that reads the
// wrong offset fails the comparison.
std::vector<std::byte> keyEvent(std::uint8_t type, std::uint8_t keycode, std::uint16_t state) {
    auto event = bytes(32);
    put<std::uint8_t>(event, 0, type);
    put<std::uint8_t>(event, 1, keycode);
    put<std::uint32_t>(event, 4, 4242);
    put<std::uint32_t>(event, 8, 0x1E3);
    put<std::uint16_t>(event, 28, state);
    return event;
}

// The buffer grows with the declared length, so that length is always true here: 2 words give 36 +
// 8 = 44 bytes. Only the valuator count, which is the number of mask words, can contradict it.
// Device 3 and source 11 differ so that swapping them is noticed.
std::vector<std::byte> rawKey(std::uint8_t opcode, std::uint16_t eventType, std::uint32_t keycode, std::uint32_t length,
                              std::uint16_t valuators) {
    auto event = bytes(36 + length * 4);
    put<std::uint8_t>(event, 0, 35);
    put<std::uint8_t>(event, 1, opcode);
    put<std::uint32_t>(event, 4, length);
    put<std::uint16_t>(event, 8, eventType);
    put<std::uint16_t>(event, 10, 3);
    put<std::uint32_t>(event, 12, 99);
    put<std::uint32_t>(event, 16, keycode);
    put<std::uint16_t>(event, 20, 11);
    put<std::uint16_t>(event, 22, valuators);
    return event;
}

} // namespace

class X11KeyTablesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void modifierTable_data() {
        QTest::addColumn<std::uint32_t>("state");
        QTest::addColumn<std::uint64_t>("flags");
        QTest::addRow("Control is Command") << std::uint32_t(x11keys::controlMask) << std::uint64_t(KeyEventFlags::command);
        QTest::addRow("Alt is Option") << std::uint32_t(x11keys::mod1Mask) << std::uint64_t(KeyEventFlags::option);
        QTest::addRow("Super is Control") << std::uint32_t(x11keys::mod4Mask) << std::uint64_t(KeyEventFlags::control);
        QTest::addRow("Shift is Shift") << std::uint32_t(x11keys::shiftMask) << std::uint64_t(KeyEventFlags::shift);
        QTest::addRow("Lock, NumLock, Mod3 and Mod5 are ignored") << std::uint32_t(0x02 | 0x10 | 0x20 | 0x80) << std::uint64_t(0);
        // 0x04 is Control, 0x08 is Alt and 0x10 is NumLock; the last must vanish, or a shortcut
        // would stop matching while NumLock is on.
        QTest::addRow("Ctrl+Alt with NumLock on") << std::uint32_t(0x04 | 0x08 | 0x10)
                                                  << std::uint64_t(KeyEventFlags::command | KeyEventFlags::option);
        QTest::addRow("pointer buttons are not modifiers") << std::uint32_t(0x100 | 0x400) << std::uint64_t(0);
    }
    void modifierTable() {
        QFETCH(std::uint32_t, state);
        QFETCH(std::uint64_t, flags);
        QCOMPARE(x11keys::flagsFromState(state), flags);
    }

    // Goes through all 256 values of the modifier byte. For 0x1C the flags are Command and Option,
    // which give back 0x0C, the same as 0x1C with the unmapped NumLock bit masked away.
    void modifierTableRoundTrips() {
        for (std::uint32_t state = 0; state < 0x100; ++state) {
            QCOMPARE(x11keys::stateFromFlags(x11keys::flagsFromState(state)), std::uint16_t(state & x11keys::mappedModifiers));
        }
        // Flag bits without an X counterpart are dropped, so only Control remains.
        QCOMPARE(x11keys::stateFromFlags(KeyEventFlags::command | 0x10000 | 0xFF), x11keys::controlMask);
    }

    void keyCodes_data() {
        QTest::addColumn<std::uint16_t>("virtualKey");
        QTest::addColumn<std::optional<std::uint16_t>>("xKeyCode");
        // Widens the expected code to 16 bits, so that the column uses the optional type
        // registered at the top although xKeyCode returns eight bits.
        const auto x = [](int code) { return std::optional<std::uint16_t>(std::uint16_t(code)); };
        QTest::addRow("Return") << std::uint16_t(36) << x(36);
        QTest::addRow("keypad Enter") << std::uint16_t(76) << x(104);
        QTest::addRow("period") << std::uint16_t(47) << x(60);
        QTest::addRow("R") << std::uint16_t(15) << x(27);
        QTest::addRow("P") << std::uint16_t(35) << x(33);
        QTest::addRow("Escape") << std::uint16_t(53) << x(9);
        QTest::addRow("BackSpace (Delete)") << std::uint16_t(51) << x(22);
        QTest::addRow("Left") << std::uint16_t(123) << x(113);
        QTest::addRow("Right") << std::uint16_t(124) << x(114);
        QTest::addRow("a key without a counterpart") << std::uint16_t(0x7F) << std::optional<std::uint16_t>();
    }
    void keyCodes() {
        QFETCH(std::uint16_t, virtualKey);
        QFETCH(std::optional<std::uint16_t>, xKeyCode);
        const auto code = x11keys::xKeyCode(virtualKey);
        // A failed QCOMPARE leaves the slot, so beyond this line a code that is present guarantees
        // an expected value to dereference.
        QCOMPARE(code.has_value(), xKeyCode.has_value());
        if (code) {
            QCOMPARE(std::uint16_t(*code), *xKeyCode);
            QCOMPARE(x11keys::virtualKey(*code), std::optional(virtualKey));
        }
    }

    // Starting from the X side also proves that no two X codes share a virtual key: the second of
    // such a pair would come back as the first. Codes without a virtual key are skipped.
    void keyCodesRoundTrip() {
        for (int code = 0; code < 256; ++code) {
            if (const auto key = x11keys::virtualKey(std::uint8_t(code))) {
                QCOMPARE(x11keys::xKeyCode(*key), std::optional(std::uint8_t(code)));
            }
        }
        // 7 lies below the first X key code, 8, so it must have no entry.
        QVERIFY(!x11keys::virtualKey(7));
    }

    // An X grab matches the modifier state exactly, so a stroke needs one grab for each
    // combination of the locks. From 0x0C, Control with Alt, come the plain state, CapsLock added
    // (0x02), NumLock added (0x10) and both (0x12). The order is part of the check.
    void lockVariants() {
        const auto variants = x11keys::lockVariants(x11keys::controlMask | x11keys::mod1Mask, x11keys::mod2Mask);
        QCOMPARE(variants[0], std::uint16_t(0x0C));
        QCOMPARE(variants[1], std::uint16_t(0x0E));
        QCOMPARE(variants[2], std::uint16_t(0x1C));
        QCOMPARE(variants[3], std::uint16_t(0x1E));
    }

    void decodesKeyEvents() {
        // State 0x14 is Control with NumLock, and it must come back unfiltered: dropping the locks
        // is left to flagsFromState.
        const auto press = x11keys::decodeKeyEvent(keyEvent(2, 36, 0x14));
        QVERIFY(press);
        QVERIFY(press->press);
        QCOMPARE(press->keycode, std::uint8_t(36));
        QCOMPARE(press->state, std::uint16_t(0x14));
        QCOMPARE(press->time, 4242u);
        QCOMPARE(press->root, 0x1E3u);
        const auto release = x11keys::decodeKeyEvent(keyEvent(3, 9, 0));
        QVERIFY(release && !release->press);
    }

    // Covers a cut packet, a sender other than the server, another event type, a key code below 8
    // and no bytes at all, each of which must give an empty result.
    void refusesMalformedKeyEvents_data() {
        QTest::addColumn<QByteArray>("event");
        const auto array = [](const std::vector<std::byte> &event) {
            return QByteArray(reinterpret_cast<const char *>(event.data()), qsizetype(event.size()));
        };
        QTest::addRow("short") << array(keyEvent(2, 36, 0)).first(31);
        QTest::addRow("sent by a client") << array(keyEvent(2 | 0x80, 36, 0));
        QTest::addRow("a button press") << array(keyEvent(4, 36, 0));
        QTest::addRow("no key") << array(keyEvent(2, 3, 0));
        QTest::addRow("empty") << QByteArray();
    }
    void refusesMalformedKeyEvents() {
        QFETCH(QByteArray, event);
        QVERIFY(!x11keys::decodeKeyEvent(std::as_bytes(std::span(event.constData(), std::size_t(event.size())))));
    }

    // One buffer is altered step by step, so each check depends on the writes before it and the
    // order matters.
    void decodesXkbEvents() {
        constexpr std::uint8_t first = 85;
        auto state = bytes(32);
        put<std::uint8_t>(state, 0, first);
        put<std::uint8_t>(state, 1, 2);
        put<std::uint8_t>(state, 9, 0x0C);
        put<std::uint8_t>(state, 13, 1);
        // The two bits report a modifier change and a group change together, so both flags are
        // expected below.
        put<std::uint16_t>(state, 26, 0x02 | 0x20);
        const auto decoded = x11keys::decodeXkbEvent(state, first);
        QVERIFY(decoded);
        QCOMPARE(decoded->kind, x11keys::XkbEvent::Kind::state);
        QCOMPARE(decoded->mods, std::uint8_t(0x0C));
        QCOMPARE(decoded->group, std::uint8_t(1));
        QVERIFY(decoded->modifiersChanged && decoded->groupChanged);

        // This overwrites the whole change mask. The event is still decoded, but without a
        // modifier change.
        put<std::uint16_t>(state, 26, 0x2000); // pointer buttons only
        QVERIFY(!x11keys::decodeXkbEvent(state, first)->modifiersChanged);
        // Byte 1 selects the kind of XKB event: 2 is state, 1 is map and 0 is a new keyboard.
        put<std::uint8_t>(state, 1, 1);
        QCOMPARE(x11keys::decodeXkbEvent(state, first)->kind, x11keys::XkbEvent::Kind::map);
        put<std::uint8_t>(state, 1, 0);
        QCOMPARE(x11keys::decodeXkbEvent(state, first)->kind, x11keys::XkbEvent::Kind::newKeyboard);
        // The packet still carries 85 in byte 0, so a decoder told that XKB events start at 86
        // must leave it alone.
        QVERIFY(!x11keys::decodeXkbEvent(state, first + 1));
        QVERIFY(!x11keys::decodeXkbEvent(std::span(state).first(31), first));
    }

    void decodesRawKeyEvents() {
        constexpr std::uint8_t opcode = 131;
        // Two words follow the header and the mask takes one, so the event is consistent and must
        // be accepted.
        const auto press = x11keys::decodeRawKeyEvent(rawKey(opcode, 13, 38, 2, 1), opcode);
        QVERIFY(press);
        QVERIFY(press->press);
        QCOMPARE(press->keycode, 38u);
        QCOMPARE(press->deviceID, std::uint16_t(3));
        QCOMPARE(press->sourceID, std::uint16_t(11));
        QVERIFY(!x11keys::decodeRawKeyEvent(rawKey(opcode, 14, 38, 0, 0), opcode)->press);
        QVERIFY(!x11keys::decodeRawKeyEvent(rawKey(opcode, 13, 38, 1, 2), opcode));  // mask longer than the event
        QVERIFY(!x11keys::decodeRawKeyEvent(rawKey(opcode, 15, 38, 0, 0), opcode));  // a raw button press
        // Other extensions use the same generic event type 35, so an opcode that does not match
        // must lead to a refusal.
        QVERIFY(!x11keys::decodeRawKeyEvent(rawKey(opcode, 13, 38, 0, 0), opcode + 1));
        QVERIFY(!x11keys::decodeRawKeyEvent(rawKey(opcode, 13, 300, 0, 0), opcode)); // no X key code
        // Kept in a variable because the span only borrows the bytes. The cut at 20 comes just
        // after the key code, so a decoder that checked no further than that field would accept
        // it.
        const auto whole = rawKey(opcode, 13, 38, 0, 0);
        QVERIFY(!x11keys::decodeRawKeyEvent(std::span(whole).first(20), opcode));
    }
};

DZ_TEST_MAIN(X11KeyTablesTest)

#include "tst_x11_key_tables.moc"
