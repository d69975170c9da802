// How the simulated desktop's hosts take writes, and the user it can play between the system's
// calls: setters that land part of their text, late or in NFC, web offsets without line feeds,
// held keys that a posted modifier turns into shortcuts, and the hook before each call.
#include "Platform/Simulated/SimulatedDesktop.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace dz;

// Works a simulated text field from two sides: through the accessibility and keyboard interfaces,
// as a program writing into it does, and through the desktop's own calls that play the user. Scene
// sets up one focused field for a test, and the tests compare the text and selection the desktop
// holds with what the interfaces answer. The order of steps matters in several of them, since
// reads make late text appear and the call record is checked by position. The metatype
// declarations let the two structs travel as columns of the data tables.
Q_DECLARE_METATYPE(dz::SimulatedDesktop::WriteQuirks)
Q_DECLARE_METATYPE(dz::UTF16Range)

namespace {

// A desktop with one application, one window and one focused text field. The text and selection
// are the test's own; omitsLineFeeds makes the field count its offsets as web content does.
struct Scene {
    explicit Scene(const QString &text, UTF16Range selection, bool omitsLineFeeds = false) {
        const AXElement app = desktop.addApplication({.processID = 501, .bundleIdentifier = u"com.example.notes"_s,
                                                     .bundleLocation = {}, .title = u"Notes"_s});
        const AXElement window = desktop.addWindow(app, u"Note"_s, QRectF(100, 50, 800, 600));
        SimulatedDesktop::TextField setup;
        setup.value = text;
        setup.selection = selection;
        setup.offsetsOmitLineFeeds = omitsLineFeeds;
        field = desktop.addTextField(window, setup);
        desktop.setFocusedElement(field);
        // Clearing the record last keeps the setup out of it, so that calls().first() is the first
        // call the test itself makes.
        desktop.clearCalls();
    }
    AccessibilityAPI &ax() { return desktop.accessibility(); }
    AXError setSelectedText(const QString &text) {
        return ax().setAttributeValue(field, u"AXSelectedText"_s, AXValue::string(text));
    }
    // The answer is dereferenced at once, so this is for fields whose AXValue can be read. A value
    // that is not plain text shows as "?" in the comparison.
    QString readValue() { return ax().copyAttributeValue(field, u"AXValue"_s)->plainText().value_or(u"?"_s); }

    SimulatedDesktop desktop;
    AXElement field;
};

} // namespace

class SimulatedWritingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void setterQuirks_data() {
        QTest::addColumn<SimulatedDesktop::WriteQuirks>("quirks");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("after");
        QTest::addRow("none") << SimulatedDesktop::WriteQuirks{} << u"the"_s << u"Buy the milk"_s;
        // The selected "teh" goes away whole, but only the first unit of "the" takes its place.
        QTest::addRow("part of the text") << SimulatedDesktop::WriteQuirks{.landsUnits = 1} << u"the"_s << u"Buy t milk"_s;
        // With no unit landing, the write is a plain deletion, and the spaces on both sides of the
        // word end up next to each other.
        QTest::addRow("deletes without inserting") << SimulatedDesktop::WriteQuirks{.landsUnits = 0} << u"the"_s << u"Buy  milk"_s;
        // The replacement has five units, an "e" followed by a combining accent; the host stores
        // four, with the single character U+00E9.
        QTest::addRow("to NFC") << SimulatedDesktop::WriteQuirks{.normalizesToNFC = true} << QStringLiteral(u"cafe\u0301")
                                << QStringLiteral(u"Buy caf\u00e9 milk");
    }
    // Replaces the three units at 4, "teh", under each quirk.
    void setterQuirks() {
        QFETCH(SimulatedDesktop::WriteQuirks, quirks);
        QFETCH(QString, replacement);
        QFETCH(QString, after);
        Scene scene(u"Buy teh milk"_s, {4, 3});
        scene.desktop.setWriteQuirks(scene.field, quirks);
        // The setter answers success in each row, even where part of the text or none of it lands.
        // A caller can tell the difference only by looking at the text afterwards.
        QCOMPARE(scene.setSelectedText(replacement), AXError::success);
        QCOMPARE(scene.desktop.text(scene.field), after);
    }

    // The quirk belongs to the field and not to the setter: text that arrives by the paste
    // shortcut is composed in the same way.
    void pasteIntoAnNFCHost() {
        Scene scene(u"Buy teh milk"_s, {4, 3});
        scene.desktop.setWriteQuirks(scene.field, {.normalizesToNFC = true});
        // The desktop asks this function for the pasted text, so the test needs no real clipboard.
        scene.desktop.setPasteSource([] { return std::optional<QString>(QStringLiteral(u"cafe\u0301")); });
        QVERIFY(scene.desktop.keyboard().postKey(VirtualKey::v, KeyEventFlags::command));
        QCOMPARE(scene.desktop.text(scene.field), QStringLiteral(u"Buy caf\u00e9 milk"));
    }

    void lateSetterTextAppearsAfterItsReads() {
        Scene scene(u"Buy teh milk"_s, {4, 3});
        // The first two reads of the value still meet the old text, and the third meets the new
        // one.
        scene.desktop.setWriteQuirks(scene.field, {.appearsAfterReads = 2});
        QCOMPARE(scene.setSelectedText(u"the"_s), AXError::success);
        // The user moves the caret meanwhile; the text still lands where it was selected.
        scene.desktop.userSelect(scene.field, {0, 0});
        QCOMPARE(scene.readValue(), u"Buy teh milk"_s);
        QCOMPARE(scene.readValue(), u"Buy teh milk"_s);
        QCOMPARE(scene.readValue(), u"Buy the milk"_s);
        // The text landed at 4 to 7, behind the caret the user had put at 0, so the caret stays
        // where it was.
        QCOMPARE(scene.desktop.selection(scene.field), (UTF16Range{0, 0}));
        // The call record shows what each read met.
        QCOMPARE(scene.desktop.calls().first().fieldValue, std::optional<QString>(u"Buy teh milk"_s));
        // The first entry is the setter call, which met the old text; the last is the third read,
        // which met the new one.
        QCOMPARE(scene.desktop.calls().last().fieldValue, std::optional<QString>(u"Buy the milk"_s));
    }

    void webOffsetsOmitLineFeeds_data() {
        QTest::addColumn<UTF16Range>("set");
        QTest::addColumn<QString>("selectedText");
        QTest::addColumn<UTF16Range>("valueSelection");
        // "ab\n\ncd\nef": element offsets a0 b1 c2 d3 e4 f5.
        QTest::addRow("word after two line feeds") << UTF16Range{2, 2} << u"cd"_s << UTF16Range{4, 2};
        // In the value the characters sit at a0 b1 c4 d5 e7 f8, with line feeds at 2, 3 and 6. Two
        // element units from "d" therefore cover three value units, 5 to 8, because the line feed
        // between "d" and "e" lies inside.
        QTest::addRow("across a line feed") << UTF16Range{3, 2} << u"d\ne"_s << UTF16Range{5, 3};
        // Element offset 4 could mean value offset 6, before the line feed, or 7, after it. The
        // field takes the start of the next line.
        QTest::addRow("caret at a line start") << UTF16Range{4, 0} << u""_s << UTF16Range{7, 0};
        // The end of this range is element offset 2, which as a caret would belong to "cd". As the
        // end of a selection it stays right after "b" and takes in no line feeds.
        QTest::addRow("first line") << UTF16Range{0, 2} << u"ab"_s << UTF16Range{0, 2};
    }
    // Sets a range in element offsets, then checks it in value offsets on the desktop and in
    // element offsets through the interface.
    void webOffsetsOmitLineFeeds() {
        QFETCH(UTF16Range, set);
        QFETCH(QString, selectedText);
        QFETCH(UTF16Range, valueSelection);
        Scene scene(u"ab\n\ncd\nef"_s, {0, 0}, true);
        QCOMPARE(scene.ax().setAttributeValue(scene.field, u"AXSelectedTextRange"_s, AXValue::range(set)), AXError::success);
        QCOMPARE(scene.desktop.selection(scene.field), valueSelection);
        // Reading back gives the very range that was set, so the conversion loses nothing in
        // either direction for these rows.
        QCOMPARE(scene.ax().copyAttributeValue(scene.field, u"AXSelectedTextRange"_s)->rangeValue(), std::optional(set));
        // Only the offsets leave line feeds out. The selected text, like the whole value below,
        // still has them.
        QCOMPARE(scene.ax().copyAttributeValue(scene.field, u"AXSelectedText"_s)->plainText(), std::optional(selectedText));
        QCOMPARE(scene.readValue(), u"ab\n\ncd\nef"_s);
        // Past the element's own length (six units) is refused.
        QCOMPARE(scene.ax().setAttributeValue(scene.field, u"AXSelectedTextRange"_s, AXValue::range({5, 2})),
                 AXError::illegalArgument);
    }

    // Holds one key down while others are posted, first without a modifier and then with command,
    // and looks at which posted key made a shortcut of the held one.
    void heldKeysBecomeShortcuts() {
        Scene scene(u"ab"_s, {2, 0});
        KeyboardEvents &keyboard = scene.desktop.keyboard();
        QVERIFY(!keyboard.isAnyKeyHeld());
        scene.desktop.holdKey(6); // "z"
        QVERIFY(keyboard.isAnyKeyHeld());
        QVERIFY(keyboard.postKey(VirtualKey::deleteKey, 0)); // no modifier: nothing collides
        QVERIFY(scene.desktop.keysTurnedIntoShortcuts().isEmpty());
        QVERIFY(keyboard.postKey(VirtualKey::v, KeyEventFlags::command));
        QCOMPARE(scene.desktop.keysTurnedIntoShortcuts(), (QList<SimulatedKeyEvent>{{6, KeyEventFlags::command, true}}));
        // The value is the one at the moment of the collision: the delete key had already taken
        // the "b" from "ab".
        QCOMPARE(scene.desktop.keysTurnedIntoShortcuts().first().focusedValue, std::optional<QString>(u"a"_s));
        scene.desktop.releaseKey(6);
        QVERIFY(!keyboard.isAnyKeyHeld());
        QVERIFY(scene.desktop.heldKeys().isEmpty());
    }

    void hookActsBeforeEachCall() {
        Scene scene(u"Buy teh milk"_s, {4, 3});
        QStringList seen;
        // The hook captures locals by reference, so it must not be called once they are gone; the
        // test takes it out again before it ends.
        scene.desktop.setBeforeCallHook([&](const SimulatedPendingCall &call) {
            seen << call.label;
            if (call.label == u"set:AXSelectedText"_s) {
                // The user types at the end just before the write, and the hook's own reads do
                // not call it again.
                scene.desktop.userSelect(scene.field, {12, 0});
                scene.desktop.userType(scene.field, u"!"_s);
                (void)scene.readValue();
            }
        });
        QCOMPARE(scene.readValue(), u"Buy teh milk"_s);
        QCOMPARE(scene.setSelectedText(u"the"_s), AXError::success);
        QVERIFY(scene.desktop.keyboard().postKey(VirtualKey::returnKey, 0));
        // Only the three calls made from outside the hook are listed: its own read is missing, and
        // so are the user's selecting and typing.
        QCOMPARE(seen, (QStringList{u"AXValue"_s, u"set:AXSelectedText"_s, u"key:36"_s}));
        // The setter met the text the user had just changed, and replaced the new selection.
        const QList<SimulatedCall> calls = scene.desktop.calls();
        // Entry 0 is the read before the write and entry 1 the read made inside the hook. That
        // read is recorded although it did not call the hook, and it comes ahead of the setter
        // that was waiting.
        QCOMPARE(calls.at(2).label, u"set:AXSelectedText"_s);
        QCOMPARE(calls.at(2).fieldValue, std::optional<QString>(u"Buy teh milk!"_s));
        QCOMPARE(scene.desktop.text(scene.field), u"Buy teh milk!the\n"_s);
        // A posted key records the value it met, so the line feed that the return key adds is not
        // in it yet.
        QCOMPARE(scene.desktop.postedKeys().first().focusedValue, std::optional<QString>(u"Buy teh milk!the"_s));
        scene.desktop.setBeforeCallHook({});
        QCOMPARE(scene.readValue(), u"Buy teh milk!the\n"_s);
        // The read just above still works without a hook and adds no fourth label.
        QCOMPARE(seen.size(), 3);
    }
};

DZ_TEST_MAIN(SimulatedWritingTest)
#include "tst_simulated_writing.moc"
