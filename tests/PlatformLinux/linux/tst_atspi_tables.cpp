// The pure translations of the Linux desktop backend: D-Bus errors, roles and settable
// attributes, offsets between AT-SPI units and UTF-16, event signals, key bindings, the
// application identifier rule and the key table of synthetic key presses.
#include "Platform/Linux/AtspiTables.h"
#include "Platform/Linux/X11Desktop.h"
#include "support/TestMain.h"

#include <QDBusVariant>

#include <atspi/atspi-constants.h>
#include <linux/input-event-codes.h>

using namespace dz;
using namespace dz::atspi;
using namespace Qt::Literals::StringLiterals;

// Registrations for the types used as table columns. The optional ones let a row expect "no
// answer" as a result distinct from false, zero or an empty string.
Q_DECLARE_METATYPE(dz::AXError)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<dz::atspi::TextUnit>)
Q_DECLARE_METATYPE(std::optional<dz::atspi::MenuCommandKey>)
Q_DECLARE_METATYPE(dz::atspi::ElementFacts)
Q_DECLARE_METATYPE(dz::UTF16Range)
Q_DECLARE_METATYPE(std::optional<dz::atspi::Bounds>)

namespace {
// "a😀b" (the emoji is two UTF-16 units, one code point), "e" + U+0301, CRLF.
const QString kMixed = u"a\U0001F600b e\u0301\r\nz"_s;
} // namespace

// Most slots come in pairs: the _data slot fills a table and the slot of the same name runs once
// per row. No state is kept between them. The text rows share kMixed, whose UTF-16 offsets are: a
// 0, emoji 1 and 2, b 3, space 4, e 5, combining mark 6, CR 7, LF 8, z 9. That makes 10 UTF-16
// units and 9 code points.
class AtspiTablesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The accessibility switch as a Get reply brings it: only a boolean is an answer.
    void isEnabledValue_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<std::optional<bool>>("expected");
        // Wraps a value as D-Bus delivers a property: a variant inside the reply, which Qt
        // presents as QDBusVariant rather than as the bare value.
        const auto wrapped = [](const QVariant &inner) { return QVariant::fromValue(QDBusVariant(inner)); };
        QTest::addRow("variant true") << wrapped(true) << std::optional(true);
        QTest::addRow("variant false") << wrapped(false) << std::optional(false);
        QTest::addRow("bare boolean") << QVariant(true) << std::optional(true);
        // A typed empty optional, because the value streamed into a row must have exactly the type
        // declared for its column.
        const std::optional<bool> none;
        // QVariant's own conversion would turn this string and the numbers below into true. They
        // have to give no answer, so the type must be checked before the value is taken.
        QTest::addRow("variant string true") << wrapped(u"true"_s) << none;
        QTest::addRow("variant int 1") << wrapped(1) << none;
        QTest::addRow("variant uint 1") << wrapped(1u) << none;
        // Only one layer is unwrapped; a boolean two variants deep is not accepted.
        QTest::addRow("variant in variant") << wrapped(wrapped(true)) << none;
        QTest::addRow("bare string") << QVariant(u"1"_s) << none;
        QTest::addRow("empty variant") << wrapped(QVariant()) << none;
        QTest::addRow("invalid") << QVariant() << none;
    }
    void isEnabledValue() {
        QFETCH(QVariant, value);
        QFETCH(std::optional<bool>, expected);
        QCOMPARE(atspi::isEnabledValue(value), expected);
    }

    void errors_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("parameterized");
        QTest::addColumn<AXError>("error");
        const QString bus = u"org.freedesktop.DBus.Error."_s;
        // The first two names mean that no answer came in time, which says nothing about whether
        // the element still exists. The three after them mean that the peer or object is gone, so
        // the element itself is reported invalid.
        QTest::addRow("no reply") << bus + u"NoReply" << false << AXError::cannotComplete;
        QTest::addRow("timeout") << bus + u"Timeout" << false << AXError::cannotComplete;
        QTest::addRow("service unknown") << bus + u"ServiceUnknown" << false << AXError::invalidUIElement;
        QTest::addRow("unknown object") << bus + u"UnknownObject" << false << AXError::invalidUIElement;
        QTest::addRow("disconnected") << bus + u"Disconnected" << false << AXError::invalidUIElement;
        // An absent method, interface or property means the attribute is unsupported. The flag
        // only selects which of the two unsupported errors is given: UnknownMethod with false
        // yields attributeUnsupported, with true parameterizedAttributeUnsupported.
        QTest::addRow("unknown method") << bus + u"UnknownMethod" << false << AXError::attributeUnsupported;
        QTest::addRow("unknown method, parameterized")
            << bus + u"UnknownMethod" << true << AXError::parameterizedAttributeUnsupported;
        QTest::addRow("unknown interface") << bus + u"UnknownInterface" << false << AXError::attributeUnsupported;
        QTest::addRow("unknown property, parameterized")
            << bus + u"UnknownProperty" << true << AXError::parameterizedAttributeUnsupported;
        QTest::addRow("invalid args") << bus + u"InvalidArgs" << false << AXError::illegalArgument;
        // From here on the names match no special case and end in the general failure, including
        // an empty name and one that differs only in case.
        QTest::addRow("access denied is a plain failure") << bus + u"AccessDenied" << false << AXError::failure;
        QTest::addRow("an application's own error") << u"org.gtk.GDBus.Error"_s << false << AXError::failure;
        QTest::addRow("no name at all") << QString() << false << AXError::failure;
        QTest::addRow("case matters") << bus + u"noreply" << false << AXError::failure;
    }
    void errors() {
        QFETCH(QString, name);
        QFETCH(bool, parameterized);
        QFETCH(AXError, error);
        QCOMPARE(axErrorForDBusError(name, parameterized), error);
    }

    void roles_data() {
        QTest::addColumn<ElementFacts>("facts");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("subrole");
        // The arguments follow the field order of ElementFacts: role, has text, has EditableText,
        // is editable, is multi-line. Three neighbouring flags are easy to swap without a compiler
        // error.
        auto facts = [](int role, bool text, bool editableText, bool editable, bool multiLine) {
            return ElementFacts{role, text, editableText, editable, multiLine};
        };
        // The password role has to be tested before the multi-line rule. With all flags set, the
        // rule for editable text would otherwise answer AXTextArea and the secure subrole would be
        // lost.
        QTest::addRow("password, even editable and multi-line")
            << facts(ATSPI_ROLE_PASSWORD_TEXT, true, true, true, true) << u"AXTextField"_s << u"AXSecureTextField"_s;
        // This row and the next differ only in the multi-line flag, which alone decides between
        // text area and text field.
        QTest::addRow("GTK text view") << facts(ATSPI_ROLE_TEXT, true, true, true, true) << u"AXTextArea"_s << QString();
        QTest::addRow("GTK entry") << facts(ATSPI_ROLE_TEXT, true, true, true, false) << u"AXTextField"_s << QString();
        QTest::addRow("Qt plain text edit (entry role, multi-line)")
            << facts(ATSPI_ROLE_ENTRY, true, true, true, true) << u"AXTextArea"_s << QString();
        // Being editable is enough here: the element offers no EditableText interface and its role
        // says nothing about text input, yet it counts as a text area.
        QTest::addRow("editable section of a web page, whatever its role")
            << facts(ATSPI_ROLE_SECTION, true, false, true, true) << u"AXTextArea"_s << QString();
        QTest::addRow("editable web document") << facts(ATSPI_ROLE_DOCUMENT_WEB, true, false, true, true)
                                               << u"AXTextArea"_s << QString();
        // Same role as the row before, but not editable, so the document role decides and the
        // result is a web area.
        QTest::addRow("web document") << facts(ATSPI_ROLE_DOCUMENT_WEB, true, false, false, false) << u"AXWebArea"_s
                                      << QString();
        QTest::addRow("frame") << facts(ATSPI_ROLE_FRAME, false, false, false, false) << u"AXWindow"_s << QString();
        QTest::addRow("dialog") << facts(ATSPI_ROLE_DIALOG, false, false, false, false) << u"AXWindow"_s << QString();
        QTest::addRow("window") << facts(ATSPI_ROLE_WINDOW, false, false, false, false) << u"AXWindow"_s << QString();
        QTest::addRow("label with text") << facts(ATSPI_ROLE_LABEL, true, false, false, false) << u"AXStaticText"_s
                                         << QString();
        QTest::addRow("static") << facts(ATSPI_ROLE_STATIC, true, false, false, false) << u"AXStaticText"_s << QString();
        QTest::addRow("tool bar") << facts(ATSPI_ROLE_TOOL_BAR, false, false, false, false) << u"AXToolbar"_s
                                  << QString();
        QTest::addRow("menu item") << facts(ATSPI_ROLE_MENU_ITEM, false, false, false, false) << u"AXMenuItem"_s
                                   << QString();
        QTest::addRow("push button") << facts(ATSPI_ROLE_PUSH_BUTTON, false, false, false, false) << u"AXButton"_s
                                     << QString();
        // Losing the editable flag does not turn a multi-line text into static text; it stays a
        // text area.
        QTest::addRow("read-only text view") << facts(ATSPI_ROLE_TEXT, true, true, false, true) << u"AXTextArea"_s
                                             << QString();
        // A number without a mapping gets a name of its own instead of an empty role.
        QTest::addRow("unknown role") << facts(9999, false, false, false, false) << u"AXUnknown"_s << QString();
    }
    void roles() {
        QFETCH(ElementFacts, facts);
        QFETCH(QString, role);
        QFETCH(QString, subrole);
        // Role and subrole are compared together, so a stray subrole fails a row as well. A null
        // QString equals an empty one here.
        QCOMPARE(roleNames(facts), (RoleNames{role, subrole}));
    }

    void settable_data() {
        QTest::addColumn<ElementFacts>("facts");
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<bool>("settable");
        // These facts use the same field order as above. The terminal has the same four flags as
        // the GTK text and differs only in its role, so its refusals below must come from the
        // role.
        const ElementFacts gtk{ATSPI_ROLE_TEXT, true, true, true, true};
        const ElementFacts chromium{ATSPI_ROLE_ENTRY, true, false, true, false};
        const ElementFacts readOnly{ATSPI_ROLE_TEXT, true, true, false, true};
        const ElementFacts terminal{ATSPI_ROLE_TERMINAL, true, true, true, true};
        QTest::addRow("editable: range") << gtk << u"AXSelectedTextRange"_s << true;
        QTest::addRow("editable: value") << gtk << u"AXValue"_s << true;
        QTest::addRow("editable: selected text") << gtk << u"AXSelectedText"_s << true;
        QTest::addRow("editable: role") << gtk << u"AXRole"_s << false;
        // Selecting text does not depend on EditableText, while writing a value or replacing the
        // selection does. Hence one true and two false for the same element.
        QTest::addRow("no EditableText: range") << chromium << u"AXSelectedTextRange"_s << true;
        QTest::addRow("no EditableText: value (paste instead)") << chromium << u"AXValue"_s << false;
        QTest::addRow("no EditableText: selected text") << chromium << u"AXSelectedText"_s << false;
        // EditableText is present here but the editable flag is not, so the interface alone does
        // not make an attribute settable.
        QTest::addRow("read-only: range") << readOnly << u"AXSelectedTextRange"_s << false;
        QTest::addRow("read-only: value") << readOnly << u"AXValue"_s << false;
        QTest::addRow("terminal: range") << terminal << u"AXSelectedTextRange"_s << false;
        QTest::addRow("terminal: value") << terminal << u"AXValue"_s << false;
        // Editable and with EditableText, yet refused for both value and range: as with the
        // terminal, the role overrides the flags.
        const ElementFacts password{ATSPI_ROLE_PASSWORD_TEXT, true, true, true, false};
        QTest::addRow("password: value") << password << u"AXValue"_s << false;
        QTest::addRow("password: range") << password << u"AXSelectedTextRange"_s << false;
    }
    void settable() {
        QFETCH(ElementFacts, facts);
        QFETCH(QString, attribute);
        QFETCH(bool, settable);
        QCOMPARE(isSettable(facts, attribute), settable);
    }

    void states() {
        QVERIFY(hasState(1u << ATSPI_STATE_FOCUSED, 0, ATSPI_STATE_FOCUSED));
        QVERIFY(!hasState(1u << ATSPI_STATE_FOCUSED, 0, ATSPI_STATE_EDITABLE));
        // State 40 is bit 40 - 32 = 8 of the second word.
        QVERIFY(hasState(0, 1u << (40 - 32), 40)); // the second word holds states 32...63
        // With all bits set, only a range check can answer false for 64 and -1. Shifting a 32-bit
        // word by such an amount would be undefined behaviour.
        QVERIFY(!hasState(~0u, ~0u, 64));
        QVERIFY(!hasState(~0u, ~0u, -1));
    }

    void textUnit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<std::optional<TextUnit>>("unit");
        // The unit is found by comparing the character count an application reports with both
        // lengths of the text: 10 matches the UTF-16 length of kMixed, 9 in the next row its code
        // points.
        QTest::addRow("Qt counts the emoji twice") << kMixed << qint64(kMixed.size()) << std::optional(TextUnit::utf16);
        QTest::addRow("GTK counts it once") << kMixed << qint64(kMixed.size() - 1) << std::optional(TextUnit::codePoints);
        // Without characters outside the basic plane both lengths agree, so the choice makes no
        // difference to offsets and UTF-16 is taken.
        QTest::addRow("plain text: either, UTF-16 taken") << u"abc"_s << qint64(3) << std::optional(TextUnit::utf16);
        // The text has 1 + 1 + 2 = 4 UTF-16 units but 3 code points, so a count of 3 settles it.
        // The object placeholder is one in either unit.
        QTest::addRow("embedded object is one U+FFFC") << u"a\uFFFC\U0001F600"_s << qint64(3)
                                                       << std::optional(TextUnit::codePoints);
        // A count of 2 fits neither 10 nor 9. No unit is returned, since offsets computed with a
        // guessed unit could point at the wrong characters.
        QTest::addRow("text changed between the calls") << kMixed << qint64(2) << std::optional<TextUnit>();
        // Zero matches both lengths and resolves like plain text, so an empty field still has a
        // usable unit.
        QTest::addRow("empty") << QString() << qint64(0) << std::optional(TextUnit::utf16);
        QTest::addRow("negative count") << u"a"_s << qint64(-1) << std::optional<TextUnit>();
    }
    void textUnit() {
        QFETCH(QString, text);
        QFETCH(qint64, count);
        QFETCH(std::optional<TextUnit>, unit);
        QCOMPARE(textUnitFor(count, text), unit);
    }

    void offsets_data() {
        // The enum is stored as int and cast back in offsets().
        QTest::addColumn<int>("unit");
        QTest::addColumn<qint64>("atspi");
        QTest::addColumn<std::optional<qsizetype>>("utf16");
        const int cp = int(TextUnit::codePoints);
        const int u16 = int(TextUnit::utf16);
        QTest::addRow("code points: before the emoji") << cp << qint64(1) << std::optional<qsizetype>(1);
        // Two code points, "a" and the emoji, take 1 + 2 = 3 UTF-16 units.
        QTest::addRow("code points: after the emoji") << cp << qint64(2) << std::optional<qsizetype>(3);
        // Six code points reach past the combining mark: 1 + 2 + 1 + 1 + 1 + 1 = 7. The mark is
        // counted separately from its base letter, so offsets are not in visible characters.
        QTest::addRow("code points: combining mark counts") << cp << qint64(6) << std::optional<qsizetype>(7);
        // The end of the text is a valid offset, 9 code points to 10 units. One further is
        // refused, not clamped.
        QTest::addRow("code points: end") << cp << qint64(kMixed.size() - 1) << std::optional<qsizetype>(kMixed.size());
        QTest::addRow("code points: past the end") << cp << qint64(kMixed.size()) << std::optional<qsizetype>();
        QTest::addRow("code points: negative") << cp << qint64(-1) << std::optional<qsizetype>();
        QTest::addRow("UTF-16: same number") << u16 << qint64(3) << std::optional<qsizetype>(3);
        QTest::addRow("UTF-16: end") << u16 << qint64(kMixed.size()) << std::optional<qsizetype>(kMixed.size());
        QTest::addRow("UTF-16: past the end") << u16 << qint64(kMixed.size() + 1) << std::optional<qsizetype>();
    }
    void offsets() {
        QFETCH(int, unit);
        QFETCH(qint64, atspi);
        QFETCH(std::optional<qsizetype>, utf16);
        QCOMPARE(utf16FromUnit(kMixed, atspi, TextUnit(unit)), utf16);
        // Each offset that converts must also convert back to the number it came from. Rows that
        // expect no result have nothing to convert back.
        if (utf16) {
            QCOMPARE(unitFromUTF16(kMixed, *utf16, TextUnit(unit)), std::optional<qint64>(atspi));
        }
    }

    void offsetsBetweenHalvesRoundToWholeCharacters_data() {
        QTest::addColumn<int>("rounding");
        QTest::addColumn<std::optional<qsizetype>>("utf16");
        // Offset 2 lies between the two halves of the emoji, which occupies 1 to 3. Rounding down
        // gives 1 and rounding up gives 3, so a range rounded outwards keeps the whole character.
        QTest::addRow("a start or a caret moves before the emoji") << int(Rounding::down) << std::optional<qsizetype>(1);
        QTest::addRow("an end moves past it") << int(Rounding::up) << std::optional<qsizetype>(3);
    }
    void offsetsBetweenHalvesRoundToWholeCharacters() {
        QFETCH(int, rounding);
        QFETCH(std::optional<qsizetype>, utf16);
        // A UTF-16 application (Qt) may answer an offset inside the emoji at 1...3.
        QCOMPARE(utf16FromUnit(kMixed, 2, TextUnit::utf16, Rounding(rounding)), utf16);
    }

    void offsetsRefuseHalfAPair() {
        // In this direction there is no rounding: an offset of 2 splits the emoji and is refused
        // in both units, even in UTF-16, where the number itself would need no conversion.
        QCOMPARE(unitFromUTF16(kMixed, 2, TextUnit::codePoints), std::optional<qint64>());
        QCOMPARE(unitFromUTF16(kMixed, 2, TextUnit::utf16), std::optional<qint64>());
        // The length itself would be a valid offset; one more is refused.
        QCOMPARE(unitFromUTF16(kMixed, kMixed.size() + 1, TextUnit::utf16), std::optional<qint64>());
        QVERIFY(cutsSurrogatePair(kMixed, 2));
        QVERIFY(!cutsSurrogatePair(kMixed, 1));
        // At the start and at the end there is no unit on one side, so the check must not look at
        // a neighbour outside the string.
        QVERIFY(!cutsSurrogatePair(kMixed, 0));
        QVERIFY(!cutsSurrogatePair(kMixed, kMixed.size()));
        // A lone high surrogate at the end is a code point of its own.
        const QString lone = u"a"_s + QChar(0xD83D);
        // Two code points give two units. The search for a second half must stop at the end of the
        // string.
        QCOMPARE(utf16FromUnit(lone, 2, TextUnit::codePoints), std::optional<qsizetype>(2));
    }

    void slices_data() {
        QTest::addColumn<UTF16Range>("range");
        QTest::addColumn<std::optional<QString>>("slice");
        // The same range is put to both functions: sliceUTF16 takes exactly the units asked for,
        // while widenToCodePoints moves the edges outwards to whole code points.
        QTest::addColumn<UTF16Range>("widened");
        QTest::addRow("whole emoji") << UTF16Range{1, 2} << std::optional(u"\U0001F600"_s) << UTF16Range{1, 2};
        // One unit from offset 1 is only the high surrogate. The slice keeps it as it is, and
        // widening moves the end from 2 to 3, giving length 2.
        QTest::addRow("first half kept, as the original platform answers")
            << UTF16Range{1, 1} << std::optional(QString(QChar(0xD83D))) << UTF16Range{1, 2};
        // Units 2 and 3 are the low surrogate and "b". Widening moves the start back to 1 while
        // the end stays at 4, so the length becomes 3.
        QTest::addRow("second half") << UTF16Range{2, 2} << std::optional<QString>(QString(QChar(0xDE00)) + u"b")
                                     << UTF16Range{1, 3};
        // CR and LF are two code points, so widening has nothing to do here; it does not work on
        // visible characters.
        QTest::addRow("CRLF") << UTF16Range{7, 2} << std::optional(u"\r\n"_s) << UTF16Range{7, 2};
        // An empty range at the very end is valid and gives an empty string, which is a different
        // answer from no string.
        QTest::addRow("empty at end") << UTF16Range{qint64(kMixed.size()), 0} << std::optional(QString())
                                      << UTF16Range{qint64(kMixed.size()), 0};
        // The range would end at 18 in a text of 10 units. There is no slice, not a shortened one,
        // and widening hands the range back unchanged, as it does for the negative start below.
        QTest::addRow("past the end") << UTF16Range{8, 10} << std::optional<QString>() << UTF16Range{8, 10};
        QTest::addRow("negative") << UTF16Range{-1, 1} << std::optional<QString>() << UTF16Range{-1, 1};
    }
    void slices() {
        QFETCH(UTF16Range, range);
        QFETCH(std::optional<QString>, slice);
        QFETCH(UTF16Range, widened);
        QCOMPARE(sliceUTF16(kMixed, range), slice);
        QCOMPARE(widenToCodePoints(kMixed, range), widened);
    }

    void events_data() {
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("notifications");
        const QString object = u"org.a11y.atspi.Event.Object"_s;
        // The variant argument has to be present for an event to decode. Its content is the same
        // in these rows, so the expected results rest on the other arguments.
        const QVariant any = QVariant::fromValue(QDBusVariant(0));
        // The kind is built from three parts: the end of the interface name, the member in
        // hyphenated form and the detail string. Object, StateChanged and "focused" become
        // object:state-changed:focused.
        QTest::addRow("focus gained")
            << object << u"StateChanged"_s << u"siiva{sv}"_s << QVariantList{u"focused"_s, 1, 0, any, QVariantMap()}
            << u"object:state-changed:focused"_s << QStringList{u"AXFocusedUIElementChanged"_s};
        // The event still decodes to the same kind. It is the first number, 0 instead of 1, that
        // suppresses the notification.
        QTest::addRow("focus lost is no notification")
            << object << u"StateChanged"_s << u"siiva{sv}"_s << QVariantList{u"focused"_s, 0, 0, any, QVariantMap()}
            << u"object:state-changed:focused"_s << QStringList{};
        // The second accepted signature ends in (so) instead of a{sv}. An invalid QVariant stands
        // in the last place and the event decodes all the same.
        QTest::addRow("older (so) tail")
            << object << u"TextChanged"_s << u"siiv(so)"_s << QVariantList{u"insert"_s, 3, 1, any, QVariant()}
            << u"object:text-changed:insert"_s << QStringList{u"AXValueChanged"_s};
        // An empty detail adds no trailing colon to the kind. Caret and selection events share one
        // notification.
        QTest::addRow("caret") << object << u"TextCaretMoved"_s << u"siiva{sv}"_s
                               << QVariantList{QString(), 4, 0, any, QVariantMap()} << u"object:text-caret-moved"_s
                               << QStringList{u"AXSelectedTextChanged"_s};
        QTest::addRow("selection") << object << u"TextSelectionChanged"_s << u"siiva{sv}"_s
                                   << QVariantList{QString(), 0, 0, any, QVariantMap()}
                                   << u"object:text-selection-changed"_s << QStringList{u"AXSelectedTextChanged"_s};
        // The event alone does not tell a move from a resize, so both are named.
        // boundsNotifications(), tested further down, separates them by comparing two reports.
        QTest::addRow("bounds") << object << u"BoundsChanged"_s << u"siiva{sv}"_s
                                << QVariantList{QString(), 0, 0, any, QVariantMap()} << u"object:bounds-changed"_s
                                << QStringList{u"AXMoved"_s, u"AXResized"_s};
        // Decoding succeeds for event interfaces other than Object; the event just has no
        // notification.
        QTest::addRow("other kind") << u"org.a11y.atspi.Event.Window"_s << u"Activate"_s << u"siiva{sv}"_s
                                    << QVariantList{QString(), 0, 0, any, QVariantMap()} << u"window:activate"_s
                                    << QStringList{};
    }
    void events() {
        QFETCH(QString, interface);
        QFETCH(QString, member);
        QFETCH(QString, signature);
        QFETCH(QVariantList, args);
        QFETCH(QString, kind);
        QFETCH(QStringList, notifications);
        // The optional is checked before it is dereferenced, so a refused event fails its row
        // instead of crashing the run.
        const auto event = decodeEvent(interface, member, signature, args);
        QVERIFY(event.has_value());
        QCOMPARE(event->kind, kind);
        QCOMPARE(notificationsFor(*event), notifications);
    }

    void malformedEvents_data() {
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QVariantList>("args");
        const QString object = u"org.a11y.atspi.Event.Object"_s;
        const QVariant any = QVariant::fromValue(QDBusVariant(0));
        // The rows here deviate from a well-formed focus event in one respect each, so a row that
        // starts to decode points at the check that was lost.
        QTest::addRow("no tail") << object << u"siiv"_s << QVariantList{u"focused"_s, 1, 0, any};
        QTest::addRow("other tail") << object << u"siiva{ss}"_s << QVariantList{u"focused"_s, 1, 0, any, QVariant()};
        // The signature promises a string first but the list holds a number. A matching signature
        // therefore does not replace a check of the argument types.
        QTest::addRow("signature and arguments disagree")
            << object << u"siiva{sv}"_s << QVariantList{1, 1, 0, any, QVariantMap()};
        // A bare 0 where the signature has v: the value must arrive as a QDBusVariant.
        QTest::addRow("plain value for the variant")
            << object << u"siiva{sv}"_s << QVariantList{u"focused"_s, 1, 0, 0, QVariantMap()};
        // The length of the list has to be checked before its elements are read.
        QTest::addRow("too few arguments") << object << u"siiva{sv}"_s << QVariantList{u"focused"_s};
        QTest::addRow("not an event interface")
            << u"org.a11y.atspi.Accessible"_s << u"siiva{sv}"_s << QVariantList{u"focused"_s, 1, 0, any, QVariantMap()};
        // The prefix matches, but nothing follows it that could name the event's class.
        QTest::addRow("bare prefix") << u"org.a11y.atspi.Event."_s << u"siiva{sv}"_s
                                     << QVariantList{u"focused"_s, 1, 0, any, QVariantMap()};
    }
    void malformedEvents() {
        QFETCH(QString, interface);
        QFETCH(QString, signature);
        QFETCH(QVariantList, args);
        QVERIFY(!decodeEvent(interface, u"StateChanged"_s, signature, args).has_value());
    }

    void boundsReports_data() {
        QTest::addColumn<std::optional<Bounds>>("before");
        QTest::addColumn<std::optional<Bounds>>("now");
        QTest::addColumn<QStringList>("notifications");
        // The order is x, y, width, height.
        const Bounds field{0, 23, 640, 200};
        const QStringList both{u"AXMoved"_s, u"AXResized"_s};
        QTest::addRow("unchanged") << std::optional(field) << std::optional(field) << QStringList{};
        // Only y changes, from 23 to 0, so this is a move without a resize. The next row changes
        // only the height.
        QTest::addRow("moved") << std::optional(field) << std::optional(Bounds{0, 0, 640, 200})
                               << QStringList{u"AXMoved"_s};
        QTest::addRow("resized") << std::optional(field) << std::optional(Bounds{0, 23, 640, 240})
                                 << QStringList{u"AXResized"_s};
        QTest::addRow("both") << std::optional(field) << std::optional(Bounds{5, 23, 600, 200}) << both;
        // With one of the two reports missing there is nothing to compare, so both notifications
        // go out instead of a change being missed.
        QTest::addRow("first report") << std::optional<Bounds>() << std::optional(field) << both;
        QTest::addRow("report without bounds") << std::optional(field) << std::optional<Bounds>() << both;
    }
    void boundsReports() {
        QFETCH(std::optional<Bounds>, before);
        QFETCH(std::optional<Bounds>, now);
        QFETCH(QStringList, notifications);
        QCOMPARE(boundsNotifications(before, now), notifications);
    }

    void eventKinds() {
        // The opposite direction of notificationsFor(): which events have to be listened to for a
        // notification. The two mappings must agree, or a notification would be requested whose
        // events are never turned into it.
        QCOMPARE(eventKindsFor(u"AXFocusedUIElementChanged"), QStringList{u"object:state-changed:focused"_s});
        // The kind is given without a detail, while a decoded event carries one, as in
        // object:text-changed:insert.
        QCOMPARE(eventKindsFor(u"AXValueChanged"), QStringList{u"object:text-changed"_s});
        // Two kinds, because either a moved caret or a changed selection leads to this
        // notification.
        QCOMPARE(eventKindsFor(u"AXSelectedTextChanged"),
                 (QStringList{u"object:text-caret-moved"_s, u"object:text-selection-changed"_s}));
        QCOMPARE(eventKindsFor(u"AXMoved"), QStringList{u"object:bounds-changed"_s});
        QVERIFY(eventKindsFor(u"AXTitleChanged").isEmpty()); // notificationUnsupported
        // Each inner capital starts a new word after a hyphen.
        QCOMPARE(eventMemberKind(u"TextSelectionChanged"), u"text-selection-changed"_s);
    }

    void keyBindings_data() {
        QTest::addColumn<QString>("binding");
        QTest::addColumn<std::optional<MenuCommandKey>>("key");
        using K = MenuCommandKey;
        // The number beside the key is a modifier mask in which Control is the default and
        // therefore 0. The rows below show the rest: 1 for Shift, 2 for Alt and 8 when Control is
        // absent.
        QTest::addRow("paste") << u"<Control>v"_s << std::optional(K{u"v"_s, 0});
        // GTK joins three bindings with semicolons: the mnemonic, the path through the menus and
        // the accelerator. Only the third works without opening the menu.
        QTest::addRow("GTK triple: the accelerator wins") << u"p;<Alt>e:p;<Control>v"_s << std::optional(K{u"v"_s, 0});
        // An empty third part gives no key. Falling back to the mnemonic "p" would report a
        // shortcut that does not exist.
        QTest::addRow("GTK triple without accelerator") << u"p;<Alt>e:p;"_s << std::optional<K>();
        QTest::addRow("primary is Control") << u"<Primary>c"_s << std::optional(K{u"c"_s, 0});
        QTest::addRow("shift") << u"<Control><Shift>z"_s << std::optional(K{u"z"_s, 1});
        // Alt contributes 2 and the missing Control 8, which makes 10.
        QTest::addRow("alt without Control") << u"<Alt>x"_s << std::optional(K{u"x"_s, 2 | 8});
        // Key names for punctuation are turned into the character itself, while a name such as F5
        // in the next row is kept.
        QTest::addRow("named key") << u"<Control>comma"_s << std::optional(K{u","_s, 0});
        QTest::addRow("no modifier") << u"F5"_s << std::optional(K{u"F5"_s, 8});
        QTest::addRow("empty") << QString() << std::optional<K>();
        // Incomplete or unknown input gives no key at all. Dropping only the part that was not
        // understood would report a different shortcut.
        QTest::addRow("modifier alone") << u"<Control>"_s << std::optional<K>();
        QTest::addRow("unclosed") << u"<Control v"_s << std::optional<K>();
        QTest::addRow("unknown modifier") << u"<Bogus>v"_s << std::optional<K>();
    }
    void keyBindings() {
        QFETCH(QString, binding);
        QFETCH(std::optional<MenuCommandKey>, key);
        QCOMPARE(menuCommandKey(binding), key);
    }

    void applicationIdentifiers_data() {
        QTest::addColumn<QByteArray>("flatpak");
        QTest::addColumn<QString>("gtk");
        QTest::addColumn<QString>("wmClass");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<std::optional<QString>>("identifier");
        // The text of a Flatpak information file, an INI format in which the application's name
        // stands in the [Application] group.
        const QByteArray info = "[Application]\nname=org.gnome.TextEditor\nruntime=x\n";
        // The four sources all name something different here, so the row proves that the Flatpak
        // name takes precedence.
        QTest::addRow("Flatpak first") << info << u"org.gnome.Other"_s << u"Other"_s << u"/app/bin/te"_s
                                       << std::optional(u"org.gnome.TextEditor"_s);
        // The same key in another group is ignored. With no GTK ID and no window class either, the
        // rule falls through to the file name of the executable.
        QTest::addRow("name of another group does not count")
            << QByteArray("[Instance]\nname=nope\n") << QString() << QString() << u"/usr/bin/gedit"_s
            << std::optional(u"gedit"_s);
        // Window class and executable are filled in as well, so this row shows the GTK ID winning
        // over both.
        QTest::addRow("GTK application ID") << QByteArray() << u"org.gnome.Terminal"_s << u"Gnome-terminal"_s
                                            << u"/usr/libexec/gnome-terminal-server"_s
                                            << std::optional(u"org.gnome.Terminal"_s);
        QTest::addRow("WM_CLASS class") << QByteArray() << QString() << u"XTerm"_s << u"/usr/bin/xterm"_s
                                        << std::optional(u"XTerm"_s);
        QTest::addRow("executable name") << QByteArray() << QString() << QString() << u"/usr/bin/kate"_s
                                         << std::optional(u"kate"_s);
        // Linux appends " (deleted)" to the link of a running program whose file was replaced, for
        // example by an update. Without removing it, the identifier would change while the program
        // runs.
        QTest::addRow("replaced executable") << QByteArray() << QString() << QString() << u"/opt/x/app (deleted)"_s
                                             << std::optional(u"app"_s);
        // With no source left the result is empty, not an empty string that could be taken for an
        // identifier.
        QTest::addRow("nothing known") << QByteArray() << QString() << QString() << QString() << std::optional<QString>();
    }
    void applicationIdentifiers() {
        QFETCH(QByteArray, flatpak);
        QFETCH(QString, gtk);
        QFETCH(QString, wmClass);
        QFETCH(QString, exe);
        QFETCH(std::optional<QString>, identifier);
        // The four values are passed by position, in the order in which they take precedence.
        QCOMPARE(applicationIdentifier({flatpak, gtk, wmClass, exe}), identifier);
    }

    void terminalsAndChromium() {
        // What the rule gives each program (its GTK application ID or WM_CLASS class).
        const QStringList expected{u"org.gnome.Terminal"_s, u"konsole"_s, u"Xfce4-terminal"_s, u"XTerm"_s,
                                   u"kitty"_s, u"Alacritty"_s, u"com.gexperts.Tilix"_s, u"Terminator"_s};
        // The whole list is compared, order included, so a change to the terminals has to be made
        // here too. The spelling must be the one applicationIdentifier() yields, such as XTerm
        // from the window class.
        QCOMPARE(terminalIdentifiers(), expected);
        // Only membership is checked, so other entries can be added without touching this test.
        QVERIFY(chromiumIdentifiers().contains(u"Chromium"_s));
    }

    void keys_data() {
        QTest::addColumn<int>("virtualKey");
        QTest::addColumn<int>("evdev");
        // Zero is a valid key code, so the lookup must not treat it as "no key".
        QTest::addRow("a") << 0x00 << KEY_A;
        QTest::addRow("v") << 9 << KEY_V;
        QTest::addRow("Return") << 36 << KEY_ENTER;
        // Two different keys: code 51 erases backwards and maps to backspace, while 0x75 in the
        // next row erases forwards.
        QTest::addRow("Delete is backspace") << 51 << KEY_BACKSPACE;
        QTest::addRow("forward delete") << 0x75 << KEY_DELETE;
        QTest::addRow("6 and 5 are swapped on the original keyboard") << 0x16 << KEY_6;
        QTest::addRow("left arrow") << 0x7B << KEY_LEFT;
        // In this table -1 stands for an empty result, which keys() substitutes before comparing.
        QTest::addRow("unknown") << 0x0A << -1;
        QTest::addRow("function key without counterpart") << 0x7A << -1;
    }
    void keys() {
        QFETCH(int, virtualKey);
        QFETCH(int, evdev);
        const auto code = evdevKeyCode(std::uint16_t(virtualKey));
        QCOMPARE(code ? int(*code) : -1, evdev);
    }

    void modifiers() {
        using V = std::vector<std::uint8_t>;
        // Command is sent as the left Control key, so that a shortcut such as Command-V becomes
        // the paste shortcut of this desktop.
        QCOMPARE(evdevModifierCodes(KeyEventFlags::command), std::optional(V{KEY_LEFTCTRL}));
        // Both flags lead to the same key, and it must appear once in the list, not twice.
        QCOMPARE(evdevModifierCodes(KeyEventFlags::command | KeyEventFlags::control), std::optional(V{KEY_LEFTCTRL}));
        // The order of the list is part of the comparison: Alt comes before Shift.
        QCOMPARE(evdevModifierCodes(KeyEventFlags::option | KeyEventFlags::shift),
                 std::optional(V{KEY_LEFTALT, KEY_LEFTSHIFT}));
        // An empty list means that no modifier has to be pressed. It differs from the empty
        // optional at the end of this function, which says that the combination cannot be
        // produced.
        QCOMPARE(evdevModifierCodes(0), std::optional(V{}));
        QCOMPARE(evdevModifierCodes(0x100), std::optional(V{})); // device bits are ignored
        QCOMPARE(evdevModifierCodes(0x800000), std::optional<V>()); // a modifier this desktop lacks
    }

    void keysNeedADisplay() {
        // Nothing resolves without a connection: nothing is posted.
        XTestKeyboardEvents keyboard(nullptr);
        // The answer has to be false so that a caller does not take the key press for sent.
        QVERIFY(!keyboard.postKey(VirtualKey::v, KeyEventFlags::command));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included after its
// definition, as the next line does.
DZ_TEST_MAIN(AtspiTablesTest)
#include "tst_atspi_tables.moc"
