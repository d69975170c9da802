// The pure rules of the Linux clipboard, keyboard layout and session events: which selection
// targets are contents and how an item is offered, the keeper's input read strictly, which key
// types a character on real layouts, which raw pointer events are wheel turns, when the
// active window's process counts as activated and which process that leaves, and what the
// managed windows say about applications launched, terminated, hidden and unhidden.
#include "Platform/Linux/X11Selection.h"
#include "Platform/Pasteboard.h"
#include "Platform/Linux/X11Session.h"
#include "Platform/Linux/XkbKeyboardLayout.h"
#include "support/TestMain.h"

#include <cstring>
#include <span>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

// Feeds hand-written targets, events, window lists and reply bytes to the clipboard, keyboard and
// session functions and compares what comes back. A slot ending in _data builds a table, and Qt
// Test runs the slot of the same name once per row, fetching the columns by name. The other slots
// are plain sequences, and in the one on activation each call depends on the calls before it.
// Types used as columns have to be declared as metatypes here, at global scope, before a table
// names them.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<std::uint16_t>)
Q_DECLARE_METATYPE(dz::x11::RawPointerEvent)
Q_DECLARE_METATYPE(QList<int>)
using ApplicationEvents = std::vector<dz::x11::ApplicationEvent>;
// Maps a window's id to its process, whether it is hidden, and its class name. Two such maps,
// before and after, are the whole input of the application events.
Q_DECLARE_METATYPE(dz::x11::ClientWindows)
Q_DECLARE_METATYPE(ApplicationEvents)

namespace {
// The concealed marker makes an offer carry the KDE hint as well, while the transient marker alone
// does not. The rows of offeredTargets show both cases.
const QString plain = QString(Pasteboard::plainTextType);
const QString transient = u"org.nspasteboard.TransientType"_s;
const QString concealed = u"org.nspasteboard.ConcealedType"_s;
const QString hint = u"x-kde-passwordManagerHint"_s;
} // namespace

class X11TablesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An empty type stands for a protocol target, one that asks about the selection and is never
    // stored as content.
    void clipboardTargets_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<std::optional<QString>>("type");
        QTest::addRow("plain text") << QByteArray("UTF8_STRING") << std::optional(plain);
        QTest::addRow("another text alias kept") << QByteArray("text/plain") << std::optional(u"text/plain"_s);
        QTest::addRow("an image kept") << QByteArray("image/png") << std::optional(u"image/png"_s);
        QTest::addRow("marker kept") << transient.toUtf8() << std::optional(transient);
        // The row title is formatted printf-style, so each target gets a title of its own and a
        // failure tells which one broke.
        for (const char *target : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"}) {
            QTest::addRow("%s is the protocol", target) << QByteArray(target) << std::optional<QString>();
        }
    }
    void clipboardTargets() {
        QFETCH(QByteArray, target);
        QFETCH(std::optional<QString>, type);
        // Being a protocol target and having no type must be the same thing, so one column settles
        // both.
        QCOMPARE(x11selection::isProtocolTarget(target), !type.has_value());
        if (type) {
            // The mapping has to work both ways. UTF8_STRING becomes the plain text type and that
            // type becomes UTF8_STRING again; a name that changed on the way would be offered
            // under a target its owner never had.
            QCOMPARE(x11selection::pasteboardType(target), *type);
            QCOMPARE(x11selection::targetName(*type), target);
        }
    }

    // The expected lists are in offer order, which does not follow the order the item is written
    // in: the concealed marker is given last in the first row and offered first.
    void offeredTargets_data() {
        QTest::addColumn<PasteboardItem>("item");
        QTest::addColumn<QByteArrayList>("targets");
        QTest::addRow("a replacement: text aliases and the password hint")
            << PasteboardItem{{plain, "their"}, {transient, {}}, {concealed, {}}}
            << QByteArrayList{"org.nspasteboard.ConcealedType", "org.nspasteboard.TransientType", "UTF8_STRING",
                              "text/plain;charset=utf-8", "text/plain", "TEXT", "STRING", "x-kde-passwordManagerHint"};
        // The bytes are é (U+00E9), which Latin-1 has, and € (U+20AC), which it lacks. One such
        // character is enough to drop STRING, while the UTF-8 targets and TEXT stay.
        QTest::addRow("text beyond Latin-1 is no STRING")
            << PasteboardItem{{plain, "caf\xC3\xA9 \xE2\x82\xAC"}}
            << QByteArrayList{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT"};
        // The item already has text/plain beside the plain type, so it counts as a copy with its
        // own list and gets no further aliases. It has no concealed marker, so no hint is added
        // either.
        QTest::addRow("a copy put back: only its own targets")
            << PasteboardItem{{plain, "mine"}, {u"text/plain"_s, "mine"}, {u"image/png"_s, "\x89PNG"}, {transient, {}}}
            << QByteArrayList{"image/png", "org.nspasteboard.TransientType", "UTF8_STRING", "text/plain"};
        // The item is concealed and brings its own hint, so the name must appear once and not a
        // second time from the marker.
        QTest::addRow("a hint of its own is kept") << PasteboardItem{{concealed, {}}, {hint, "other"}}
                                                 << QByteArrayList{"org.nspasteboard.ConcealedType", hint.toUtf8()};
    }
    void offeredTargets() {
        QFETCH(PasteboardItem, item);
        QFETCH(QByteArrayList, targets);
        QByteArrayList offered;
        for (const auto &target : x11selection::offerFor(item)) {
            offered.append(target.name);
        }
        QCOMPARE(offered, targets);
        // Reading the offer back must give the same text, whichever aliases were added. For an
        // item without plain text both sides are empty.
        QCOMPARE(x11selection::itemFor(x11selection::offerFor(item)).value(plain), item.value(plain));
    }

    // A copy read and written back is served as its owner served it: type and format included.
    void aCopyWrittenBackKeepsItsWireForm() {
        // A target is its name, property type, format in bits and bytes. The first has a type that
        // differs from its name, and the last has 32-bit items, two of them in its 8 bytes.
        // Neither could be rebuilt from the name and the bytes alone.
        const x11selection::Offer read{{"TEXT", "UTF8_STRING", 8, "mine"},
                                       {"x-special/gnome-copied-files", "x-special/gnome-copied-files", 8, "copy\nfile:///a"},
                                       {"_NET_WM_ICON", "CARDINAL", 32, QByteArray(8, '\1')}};
        const PasteboardItem item = x11selection::itemFor(read);
        // The earlier read restores type and format, but the order comes from the names by byte
        // value: T (0x54), then _ (0x5F), then x (0x78). That is why the third target moves before
        // the second.
        QCOMPARE(x11selection::offerFor(item, read), (x11selection::Offer{read[0], read[2], read[1]}));
        // Bytes that changed since are offered as plain bytes of their own name.
        PasteboardItem changed = item;
        // The insert replaces the value under TEXT, so it no longer matches the bytes in the read,
        // and the type UTF8_STRING recorded there must not be reused.
        changed.insert(u"TEXT"_s, "other");
        QCOMPARE(x11selection::offerFor(changed, read)[0], (x11selection::Target{"TEXT", "TEXT", 8, "other"}));
    }

    // Encodes an offer with one refused number and decodes it, then damages the input in one way
    // at a time. Each damaged form must give nothing at all, not a part of the offer.
    void keeperInputIsReadStrictly() {
        const x11selection::Offer offer{{"UTF8_STRING", "UTF8_STRING", 8, "mine"}, {"_X", "CARDINAL", 32, QByteArray(4, '\0')}};
        const QByteArray input = x11selection::encodeKeeperInput(offer, {4242});
        const auto decoded = x11selection::decodeKeeperInput(input);
        QVERIFY(decoded);
        QCOMPARE(decoded->offer, offer);
        QCOMPARE(decoded->refused, std::vector<std::int32_t>{4242});
        // One byte too many, then one too few: the input has to end exactly where its last field
        // does.
        QVERIFY(!x11selection::decodeKeeperInput(QByteArray(input + "x")));
        QVERIFY(!x11selection::decodeKeeperInput(input.chopped(1)));
        // The replacement header is eight bytes long, as is the part cut off by mid(8), so
        // everything after it keeps its place and only the header can be the cause of the refusal.
        QVERIFY(!x11selection::decodeKeeperInput(QByteArray(QByteArray("DZKEEP2\n") + input.mid(8))));
        // A 32-bit target whose bytes are not whole items.
        QVERIFY(!x11selection::decodeKeeperInput(
            x11selection::encodeKeeperInput({{"_X", "CARDINAL", 32, QByteArray(3, '\0')}}, {})));
        // The same offer was accepted above, so the 0 in the refused list is what fails the whole
        // input.
        QVERIFY(!x11selection::decodeKeeperInput(x11selection::encodeKeeperInput(offer, {0})));
    }

    void selectionTimesWrap() {
        QVERIFY(x11selection::isEarlier(1, 2));
        QVERIFY(!x11selection::isEarlier(2, 2));
        // The unsigned difference 5 - 0xfffffff0 wraps to 21, so the first time is 21 ticks before
        // the second. A plain comparison would say the opposite.
        QVERIFY(x11selection::isEarlier(0xfffffff0u, 5)); // across the wrap of the 32-bit clock
        QVERIFY(!x11selection::isEarlier(5, 0xfffffff0u));
        // A pair is two 4-byte atoms, 8 bytes. Twelve bytes are one pair and a half and give
        // nothing, where sixteen give two pairs.
        QVERIFY(!x11selection::atomPairs(QByteArray(12, '\0')));
        QCOMPARE(x11selection::atomPairs(QByteArray(16, '\0'))->size(), std::size_t(2));
    }

    void keyThatTypesACharacter_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("character");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<std::optional<std::uint16_t>>("key");
        using Key = std::optional<std::uint16_t>;
        // The expected code names the key by its position, so 9 is the V key of the US layout
        // whatever the tested layout prints on it.
        QTest::addRow("us v") << u"us"_s << u"v"_s << false << Key(9);
        QTest::addRow("us V with Shift") << u"us"_s << u"V"_s << true << Key(9);
        // Shift has to match exactly. A key that types the character only on the other level is no
        // answer, in this row or the next.
        QTest::addRow("us V needs Shift") << u"us"_s << u"V"_s << false << Key();
        QTest::addRow("us v not with Shift") << u"us"_s << u"v"_s << true << Key();
        QTest::addRow("us 1") << u"us"_s << u"1"_s << false << Key(0x12);
        QTest::addRow("us !") << u"us"_s << u"!"_s << true << Key(0x12);
        QTest::addRow("German z on the Y key") << u"de"_s << u"z"_s << false << Key(0x10);
        QTest::addRow("French a on the Q key") << u"fr"_s << u"a"_s << false << Key(0x0C);
        QTest::addRow("French v stays") << u"fr"_s << u"v"_s << false << Key(9);
        QTest::addRow("Russian has no v") << u"ru"_s << u"v"_s << false << Key();
        QTest::addRow("Russian \u043C on the V key") << u"ru"_s << u"\u043C"_s << false << Key(9);
        QTest::addRow("no key for a control character") << u"us"_s << u"\u0007"_s << false << Key();
    }
    void keyThatTypesACharacter() {
        QFETCH(QString, layout);
        QFETCH(QString, character);
        QFETCH(bool, shift);
        QFETCH(std::optional<std::uint16_t>, key);
        // Only the first UTF-16 unit is used, so a character beyond U+FFFF, which takes two,
        // cannot be put in this table.
        QCOMPARE(xkb::keyCodeInNamedLayout(layout, char32_t(character.at(0).unicode()), shift), key);
    }

    void virtualKeyCodes() {
        // The argument is the Linux input code, which is 8 less than the X key code of the same
        // key.
        QCOMPARE(xkb::virtualKeyCode(47), std::optional<std::uint16_t>(9)); // KEY_V
        QCOMPARE(xkb::virtualKeyCode(14), std::optional<std::uint16_t>(51)); // KEY_BACKSPACE: Delete
        QCOMPARE(xkb::virtualKeyCode(240), std::optional<std::uint16_t>());  // no original key
    }

    void wheelEvents_data() {
        QTest::addColumn<x11::RawPointerEvent>("event");
        QTest::addColumn<bool>("wheel");
        // These are XInput2's numbers for a raw button press and raw motion, and the bit that
        // marks an event the server made from another one.
        constexpr std::uint16_t press = 15;
        constexpr std::uint16_t motion = 17;
        constexpr std::uint32_t emulated = 1u << 16;
        // Device 7 scrolls on valuators 2 and 3 (bits 0x4, 0x8) and on valuator 40 (word 1, bit 8).
        QTest::addRow("button 4") << x11::RawPointerEvent{press, 4, 7, 0, {}} << true;
        QTest::addRow("button 7") << x11::RawPointerEvent{press, 7, 7, 0, {}} << true;
        // The mask 0x3 is valuators 0 and 1, the pointer's own axes, which are not in the scroll
        // set.
        QTest::addRow("button 1") << x11::RawPointerEvent{press, 1, 7, 0, {0x3}} << false;
        QTest::addRow("button 8") << x11::RawPointerEvent{press, 8, 7, 0, {}} << false;
        // Smooth scrolling also arrives as motion, so counting the button made from it would count
        // one turn twice. The row "smooth made from a button" is the reverse case.
        QTest::addRow("button 5 made from smooth scrolling") << x11::RawPointerEvent{press, 5, 7, emulated, {}} << false;
        QTest::addRow("smooth vertical") << x11::RawPointerEvent{motion, 0, 7, 0, {0x8}} << true;
        QTest::addRow("smooth, high valuator") << x11::RawPointerEvent{motion, 0, 7, 0, {0, 0x100}} << true;
        QTest::addRow("pointer motion") << x11::RawPointerEvent{motion, 0, 7, 0, {0x3}} << false;
        QTest::addRow("scroll axis of another device") << x11::RawPointerEvent{motion, 0, 9, 0, {0x8}} << false;
        QTest::addRow("smooth made from a button") << x11::RawPointerEvent{motion, 0, 7, emulated, {0x8}} << false;
        QTest::addRow("no valuators") << x11::RawPointerEvent{motion, 0, 7, 0, {}} << false;
        // Type 16 is the raw button release. The press of button 4 has already counted, so its
        // release must not.
        QTest::addRow("another raw event") << x11::RawPointerEvent{16, 4, 7, 0, {}} << false;
    }
    void wheelEvents() {
        QFETCH(x11::RawPointerEvent, event);
        QFETCH(bool, wheel);
        const QHash<std::uint16_t, QSet<std::uint16_t>> scroll{{7, {2, 3, 40}}};
        // For device 9 the hash has no entry and value() returns an empty set, so no valuator of
        // that device can count as scrolling.
        QCOMPARE(x11::isScrollWheelEvent(event, scroll.value(event.sourceID)), wheel);
    }

    // The order of the calls is the test: each update is judged against the process the earlier
    // ones left.
    void activationIsAChangeOfProcess() {
        x11::ActiveProcess active;
        QVERIFY(active.update(100));                // the first application
        QCOMPARE(active.deactivated(), std::nullopt); // left nobody
        QVERIFY(!active.update(100));               // another window of it
        QVERIFY(active.update(200));                // another application
        QCOMPARE(active.deactivated(), std::optional(100));
        // Having no active window must not erase 200. If it did, the next update would report the
        // same application as activated again.
        QVERIFY(!active.update(std::nullopt));      // no window: nobody
        QVERIFY(!active.update(200));               // focus moved within the same application
        QCOMPARE(active.deactivated(), std::optional(100)); // still the last activation's
        QVERIFY(active.update(100));                // the first one again
        QCOMPARE(active.deactivated(), std::optional(200));
    }

    // The two maps are successive readings. A process found only in the later one is launched, one
    // found only in the earlier one is terminated, and one is hidden when each of its windows is
    // hidden.
    void applicationsFromTheManagedWindows_data() {
        using N = Workspace::Notification;
        QTest::addColumn<x11::ClientWindows>("before");
        QTest::addColumn<x11::ClientWindows>("after");
        QTest::addColumn<ApplicationEvents>("events");
        const x11::ClientWindow editor{100, false, u"Gedit"_s};
        const x11::ClientWindow editorHidden{100, true, u"Gedit"_s};
        const x11::ClientWindow browser{200, false, u"Firefox"_s};
        QTest::addRow("nothing changed") << x11::ClientWindows{{10, editor}} << x11::ClientWindows{{10, editor}}
                                         << ApplicationEvents{};
        QTest::addRow("first window: launched")
            << x11::ClientWindows{} << x11::ClientWindows{{10, editor}}
            << ApplicationEvents{{N::applicationLaunched, 100, u"Gedit"_s}};
        QTest::addRow("second window of a running process")
            << x11::ClientWindows{{10, editor}} << x11::ClientWindows{{10, editor}, {11, editor}} << ApplicationEvents{};
        QTest::addRow("one of two windows goes")
            << x11::ClientWindows{{10, editor}, {11, editor}} << x11::ClientWindows{{11, editor}} << ApplicationEvents{};
        QTest::addRow("last window goes: terminated, named as it was")
            << x11::ClientWindows{{10, editor}} << x11::ClientWindows{}
            << ApplicationEvents{{N::applicationTerminated, 100, u"Gedit"_s}};
        // The launch has to come first, so that a listener knows the application before it hears
        // that it is hidden.
        QTest::addRow("launched iconified: launched, then hidden")
            << x11::ClientWindows{} << x11::ClientWindows{{10, editorHidden}}
            << ApplicationEvents{{N::applicationLaunched, 100, u"Gedit"_s}, {N::applicationHidden, 100, u"Gedit"_s}};
        QTest::addRow("last visible window iconified: hidden")
            << x11::ClientWindows{{10, editorHidden}, {11, editor}} << x11::ClientWindows{{10, editorHidden}, {11, editorHidden}}
            << ApplicationEvents{{N::applicationHidden, 100, u"Gedit"_s}};
        QTest::addRow("one of two iconified: still shown")
            << x11::ClientWindows{{10, editor}, {11, editor}} << x11::ClientWindows{{10, editorHidden}, {11, editor}}
            << ApplicationEvents{};
        QTest::addRow("one shown again: unhidden")
            << x11::ClientWindows{{10, editorHidden}, {11, editorHidden}} << x11::ClientWindows{{10, editor}, {11, editorHidden}}
            << ApplicationEvents{{N::applicationUnhidden, 100, u"Gedit"_s}};
        QTest::addRow("a new visible window of a hidden application: unhidden")
            << x11::ClientWindows{{10, editorHidden}} << x11::ClientWindows{{10, editorHidden}, {12, editor}}
            << ApplicationEvents{{N::applicationUnhidden, 100, u"Gedit"_s}};
        // Window 10 does not change here. The application becomes hidden because the one window
        // that was showing is gone, so the state has to be worked out from the whole set of
        // windows.
        QTest::addRow("the visible window of a half-hidden application goes: hidden")
            << x11::ClientWindows{{10, editorHidden}, {11, editor}} << x11::ClientWindows{{10, editorHidden}}
            << ApplicationEvents{{N::applicationHidden, 100, u"Gedit"_s}};
        QTest::addRow("a hidden application's last window goes: terminated only")
            << x11::ClientWindows{{10, editorHidden}} << x11::ClientWindows{}
            << ApplicationEvents{{N::applicationTerminated, 100, u"Gedit"_s}};
        // Events go by process ID, not by kind or window: 200 launches before 300 terminates.
        QTest::addRow("two processes in one reading, ascending")
            << x11::ClientWindows{{10, x11::ClientWindow{300, false, u"Term"_s}}} << x11::ClientWindows{{20, browser}}
            << ApplicationEvents{{N::applicationLaunched, 200, u"Firefox"_s}, {N::applicationTerminated, 300, u"Term"_s}};
        QTest::addRow("named by its first window that has a class")
            << x11::ClientWindows{} << x11::ClientWindows{{10, x11::ClientWindow{200, false, {}}}, {11, browser}}
            << ApplicationEvents{{N::applicationLaunched, 200, u"Firefox"_s}};
        // A missing class does not hold the event back; the name is just empty.
        QTest::addRow("without any class: unnamed")
            << x11::ClientWindows{} << x11::ClientWindows{{10, x11::ClientWindow{200, false, {}}}}
            << ApplicationEvents{{N::applicationLaunched, 200, QString()}};
    }
    void applicationsFromTheManagedWindows() {
        QFETCH(x11::ClientWindows, before);
        QFETCH(x11::ClientWindows, after);
        QFETCH(ApplicationEvents, events);
        const auto found = x11::applicationEvents(before, after);
        QStringList seen;
        for (const auto &event : found) {
            seen.append(QString::number(int(event.notification)) + u' ' + QString::number(event.processID) + u' ' + event.name);
        }
        // The joined list serves only as the failure message, showing which events came instead.
        QVERIFY2(found == events, qPrintable(seen.join(u", "_s)));
    }

    // Builds the list by hand, so that it can be cut or falsified at a chosen byte.
    void idleTimeCounterFromTheCounterList() {
        // Two counters as an X server lists them: the names' lengths differ in their padding.
        auto entry = [](std::uint32_t counter, const QByteArray &name) {
            // The fixed part is 14 bytes: counter at 0, resolution at 4, name length at 12. The
            // name follows directly.
            QByteArray bytes(14, '\0');
            std::memcpy(bytes.data(), &counter, 4);
            bytes[8] = 4; // resolution
            const auto length = std::uint16_t(name.size());
            std::memcpy(bytes.data() + 12, &length, 2);
            bytes += name;
            // Each entry is padded to a multiple of 4. IDLETIME gives 14 + 8 = 22 and 2 bytes of
            // padding; SERVERTIME gives 24, and the outer remainder turns 4 into 0.
            bytes += QByteArray((4 - bytes.size() % 4) % 4, '\x5d'); // padding holds anything
            return bytes;
        };
        const QByteArray list = entry(1302, "DEVICEIDLETIME 7") + entry(62, "IDLETIME") + entry(61, "SERVERTIME");
        auto read = [](const QByteArray &bytes, std::uint32_t count) {
            return x11::idleTimeCounter(std::as_bytes(std::span(bytes.constData(), std::size_t(bytes.size()))), count);
        };
        // The first entry ends in a similar name but must be passed over, so the answer is 62 and
        // not 1302.
        QCOMPARE(read(list, 3), std::optional<std::uint32_t>(62));
        QCOMPARE(read(entry(61, "SERVERTIME") + entry(7, "IDLETIMEX"), 2), std::nullopt); // names match whole
        QCOMPARE(read(list, 1), std::nullopt);                                            // the count bounds it
        // The first entry takes 32 bytes. The cuts leave nothing, part of its header, part of its
        // padding, part of the second header, and the second name one byte short.
        for (const int cut : {0, 10, 31, 40, 53}) {                                    // cut short: nothing
            QCOMPARE(read(list.left(cut), 3), std::nullopt);
        }
        QCOMPARE(read(list.left(54), 3), std::optional<std::uint32_t>(62)); // its name ends at 54, before the padding
        QByteArray lying = entry(62, "IDLETIME");
        // The length now claims at least 255 bytes where 10 remain, so trusting it would read past
        // the end of the buffer.
        lying[12] = char(0xff); // a name longer than the reply
        QCOMPARE(read(lying, 1), std::nullopt);
    }
};

DZ_TEST_MAIN(X11TablesTest)
#include "tst_x11_tables.moc"
