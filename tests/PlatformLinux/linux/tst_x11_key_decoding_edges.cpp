// The X11 edge of the keyboard layer fed what a hostile or confused client could hand it: events
// sent by another client, lengths that run past the bytes, keys below the first key code; and
// the modifier and key tables at the keys the shortcuts and the card use.
#include "Platform/KeyboardEvents.h"
#include "Platform/Linux/X11KeyTables.h"
#include "support/TestMain.h"

#include <QtTest>

#include <vector>

namespace dz {
namespace {

// Builds X event packets in memory, most of the refused ones with a single field spoiled, and
// checks whether the decoders accept them; then it checks the modifier and key tables in both
// directions. The packet tests look only at whether a value came back, not at its fields. The X
// server hands out extension numbers at run time, so the two constants are sample values: the
// builders or tables write them into the packets and the slots pass the same ones to the decoders.
constexpr std::uint8_t kXkbFirstEvent = 85;
constexpr std::uint8_t kXInputOpcode = 131;

using Bytes = std::vector<std::byte>;

// Writes the value in the machine's own byte order, through memcpy because an offset need not suit
// the type's alignment. The buffer must already reach offset + sizeof value; nothing here grows or
// checks it. T sets the field's width, which is why calls with a bare literal name it: a deduced
// int would overwrite four bytes.
template <typename T>
void put(Bytes &bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The top bit of the response type, 0x80, marks an event that came through SendEvent, so callers
// add it to imitate another client.
Bytes keyPress(std::uint8_t responseType, std::uint8_t keycode, std::uint16_t state) {
    Bytes bytes(32);
    put(bytes, 0, responseType);
    put(bytes, 1, keycode);
    put(bytes, 28, state);
    return bytes;
}

// Byte 9 holds the modifiers and the word at 26 the mask of what changed, so this is a well-formed
// modifier change apart from the response type the caller picks.
Bytes xkbState(std::uint8_t responseType) {
    Bytes bytes(32);
    put(bytes, 0, responseType);
    put<std::uint8_t>(bytes, 1, 2); // state notify
    put<std::uint8_t>(bytes, 9, 0x04);
    put<std::uint16_t>(bytes, 26, 0x01);
    return bytes;
}

// 32 bytes, the full sequence, then `length` words of which the caller gives `extraWords`.
Bytes rawKey(std::uint32_t length, std::uint16_t valuators, std::size_t extraWords, std::uint32_t keycode = 36) {
    // The real size follows extraWords and the declared one follows length, so the two can
    // disagree: length 64 with no extra words claims 256 further bytes in a 36-byte buffer.
    Bytes bytes(36 + extraWords * 4);
    put<std::uint8_t>(bytes, 0, 35);
    put<std::uint8_t>(bytes, 1, kXInputOpcode);
    put(bytes, 4, length);
    // Event type 13 is a raw key press.
    put<std::uint16_t>(bytes, 8, 13);
    put(bytes, 16, keycode);
    put(bytes, 22, valuators);
    return bytes;
}

} // namespace

class X11KeyDecodingEdgesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each refused row differs from the accepted first row in one respect, so a failure points to
    // the check that is missing.
    void keyEvents_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decoded");
        const auto bytesOf = [](const Bytes &bytes) {
            return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
        };
        QTest::addRow("server's press") << bytesOf(keyPress(2, 36, 0)) << true;
        QTest::addRow("press sent by a client") << bytesOf(keyPress(2 | 0x80, 36, 0)) << false;
        // X key codes start at 8, so 7 is the nearest value that must be refused.
        QTest::addRow("key code below the first key") << bytesOf(keyPress(2, 7, 0)) << false;
        QTest::addRow("31 bytes") << bytesOf(keyPress(2, 36, 0)).first(31) << false;
        QTest::addRow("a motion event") << bytesOf(keyPress(6, 36, 0)) << false;
    }
    void keyEvents() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decoded);
        QCOMPARE(x11keys::decodeKeyEvent(std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size())))).has_value(),
                 decoded);
    }

    // An XKB state change that another client sent would fake the modifiers the user holds.
    void xkbEvents_data() {
        QTest::addColumn<int>("responseType");
        QTest::addColumn<bool>("decoded");
        QTest::addRow("from the server") << int(kXkbFirstEvent) << true;
        QTest::addRow("sent by a client") << int(kXkbFirstEvent | 0x80) << false;
    }
    void xkbEvents() {
        QFETCH(int, responseType);
        QFETCH(bool, decoded);
        const Bytes bytes = xkbState(std::uint8_t(responseType));
        QCOMPARE(x11keys::decodeXkbEvent(bytes, kXkbFirstEvent).has_value(), decoded);
    }

    void rawEvents_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("valuators");
        QTest::addColumn<int>("extraWords");
        QTest::addColumn<int>("keycode");
        QTest::addColumn<bool>("decoded");
        QTest::addRow("no valuators") << 0 << 0 << 0 << 36 << true;
        // One mask word and two words of value make three, and 36 + 3 * 4 = 48 bytes are really
        // there. The mask word stays zero, so the row tests sizes only.
        QTest::addRow("one mask word and its value") << 3 << 1 << 3 << 36 << true;
        QTest::addRow("declared length runs past the bytes") << 64 << 1 << 0 << 36 << false;
        // In 32-bit arithmetic 0x7FFFFFFF * 4 + 36 wraps round to 32, which would seem to fit in
        // the 36 bytes given. The length check must not wrap.
        QTest::addRow("huge length") << int(0x7FFFFFFF) << 0 << 0 << 36 << false;
        // Declared and real length agree at one word here; it is the two mask words that would be
        // read past the end.
        QTest::addRow("mask longer than the event") << 1 << 2 << 1 << 36 << false;
        // Cut to eight bits, 300 becomes 44, a valid key code, so the range has to be checked
        // before the value is narrowed.
        QTest::addRow("key code past 255") << 0 << 0 << 0 << 300 << false;
    }
    void rawEvents() {
        QFETCH(int, length);
        QFETCH(int, valuators);
        QFETCH(int, extraWords);
        QFETCH(int, keycode);
        QFETCH(bool, decoded);
        const Bytes bytes = rawKey(std::uint32_t(length), std::uint16_t(valuators), std::size_t(extraWords),
                                   std::uint32_t(keycode));
        QCOMPARE(x11keys::decodeRawKeyEvent(bytes, kXInputOpcode).has_value(), decoded);
    }

    void modifierTable_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<quint64>("flags");
        QTest::addRow("Ctrl+Alt is the shortcuts' pair")
            << int(x11keys::controlMask | x11keys::mod1Mask) << quint64(KeyEventFlags::command | KeyEventFlags::option);
        QTest::addRow("Super+Alt is the card's pair")
            << int(x11keys::mod4Mask | x11keys::mod1Mask) << quint64(KeyEventFlags::control | KeyEventFlags::option);
        QTest::addRow("locks and Mod3/Mod5 read as nothing")
            << int(x11keys::lockMask | x11keys::mod2Mask | (1 << 5) | (1 << 7)) << quint64(0);
        QTest::addRow("button bits above the modifiers are ignored") << int(0xFF00 | x11keys::shiftMask)
                                                                     << quint64(KeyEventFlags::shift);
    }
    void modifierTable() {
        QFETCH(int, state);
        QFETCH(quint64, flags);
        // The way back cannot restore lock or button bits: 0xFF00 with Shift returns as Shift
        // alone, hence the mask on the expected side.
        QCOMPARE(x11keys::flagsFromState(std::uint32_t(state)), flags);
        // And back, on the modifiers it keeps.
        QCOMPARE(int(x11keys::stateFromFlags(flags)), state & x11keys::mappedModifiers);
    }

    // The keys of the shortcuts, the notice and the card go out and come back as themselves.
    void namedKeys_data() {
        QTest::addColumn<int>("virtualKey");
        QTest::addColumn<int>("xKey");
        QTest::addRow("Return") << 36 << 36;
        QTest::addRow("keypad Enter") << 76 << 104;
        QTest::addRow("Escape") << 53 << 9;
        QTest::addRow("BackSpace") << 51 << 22;
        QTest::addRow("Left") << 123 << 113;
        QTest::addRow("Right") << 124 << 114;
        QTest::addRow("period") << 47 << 60;
        QTest::addRow("r") << 15 << 27;
        QTest::addRow("p") << 35 << 33;
    }
    void namedKeys() {
        QFETCH(int, virtualKey);
        QFETCH(int, xKey);
        // Both directions are checked because Return and keypad Enter must stay apart: 36 pairs
        // with 36, and 76 with 104.
        QCOMPARE(x11keys::xKeyCode(std::uint16_t(virtualKey)), std::optional<std::uint8_t>(std::uint8_t(xKey)));
        QCOMPARE(x11keys::virtualKey(std::uint8_t(xKey)), std::optional<std::uint16_t>(std::uint16_t(virtualKey)));
    }
};

} // namespace dz

DZ_TEST_MAIN(dz::X11KeyDecodingEdgesTest)
#include "tst_x11_key_decoding_edges.moc"
