// What the simulated desktop does beyond the accessibility contract: scripted faults and
// virtual latency, the record of calls, the text layout behind "AXBoundsForRange", keys acting
// on the focused field, secure fields, menus, trust and notifications.
#include "Platform/Simulated/SimulatedDesktop.h"
#include "DazEvizaCore/Geometry/RectRules.h"
#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace dz;

// Exercises the simulated desktop through its accessibility interface and its scripting calls.
// Most tests build a scene with one application, one window and one focused text field, act on it
// as a client or as the user, and compare the resulting text, errors, call records or
// notifications. Time is virtual, so latency and sleeps are checked without waiting. The text
// layout is checked against a separate, slower computation written here.
Q_DECLARE_METATYPE(SimulatedDesktop::BoundsSpace)

namespace {

// A ready desktop for one test: process 501 with a window and a focused text field inside it. The
// handles refer to elements of the desktop held next to them.
struct Scene {
    explicit Scene(const QString &text = u"Hello wrld"_s, SimulatedDesktop::BoundsSpace space = SimulatedDesktop::BoundsSpace::screen) {
        app = desktop.addApplication({.processID = 501, .bundleIdentifier = u"com.example.notes"_s,
                                      .bundleLocation = u"/Applications/Notes.app"_s, .title = u"Notes"_s});
        window = desktop.addWindow(app, u"Note"_s, QRectF(100, 50, 800, 600));
        SimulatedDesktop::TextField setup;
        setup.value = text;
        // An empty selection at the end of the text; for the default ten-character text the caret
        // is at 10.
        setup.selection = {text.size(), 0};
        setup.frame = QRectF(120, 90, 400, 300);
        setup.layout.space = space;
        field = desktop.addTextField(window, setup);
        desktop.setFocusedElement(field);
        // Building the scene may not show up in the record, so tests can count calls from zero.
        desktop.clearCalls();
    }
    AccessibilityAPI &ax() { return desktop.accessibility(); }
    // Asks through the accessibility interface as a client would. An empty result means either
    // that the call failed or that its value was not a rectangle.
    std::optional<QRectF> bounds(UTF16Range range) {
        auto value = ax().copyParameterizedAttributeValue(field, u"AXBoundsForRange"_s, AXValue::range(range));
        return value ? value->rectValue() : std::nullopt;
    }

    // Declared before the element handles so that it is constructed first and destroyed last.
    SimulatedDesktop desktop;
    AXElement app;
    AXElement window;
    AXElement field;
};

// Folds a result into a plain error code, so that success and failure can be compared in the same
// way.
AXError errorOf(const AXResult<AXValue> &result) { return result ? AXError::success : result.error(); }

// The layout in screen space of a field whose first cell is at (124, 92), computed by walking the
// text's composed characters from its start for every question, the plain way: what the desktop's
// bounds must equal however it finds them.
QRectF walkedBounds(const QString &text, UTF16Range range) {
    // Positions are counted in UTF-16 units but cells in composed characters, so each step goes
    // through the cluster boundaries.
    GraphemeClusters clusters(text);
    struct Place {
        qsizetype line = 0;
        qsizetype column = 0;
    };
    const auto placeOf = [&](qsizetype offset) {
        Place place;
        for (qsizetype at = 0; at < offset && at < text.size();) {
            const qsizetype next = clusters.following(at);
            // An offset inside a cluster stays at the cell where that cluster starts.
            if (next > offset) {
                break;
            }
            // Only a cluster that begins with "\n" starts a line. Any other, U+2028 included,
            // takes one cell.
            if (text.at(at) == u'\n') {
                ++place.line;
                place.column = 0;
            } else {
                ++place.column;
            }
            at = next;
        }
        return place;
    };
    const auto lineWidth = [&](qsizetype line) {
        qsizetype current = 0;
        qsizetype cells = 0;
        for (qsizetype at = 0; at < text.size(); at = clusters.following(at)) {
            if (text.at(at) == u'\n') {
                // Compares first and then increments, so the break is credited to the line it
                // ends.
                if (current++ == line) {
                    return cells;
                }
                cells = 0;
            } else if (current == line) {
                ++cells;
            }
        }
        // Reached for the last line, which has no break to end it, and for a line past the end,
        // which has no cells.
        return current == line ? cells : 0;
    };
    // Cells are 8 wide and 16 high. The first one is at the field's corner (120, 90) plus an inset
    // of (4, 2).
    const auto cell = [](qsizetype line, qsizetype column, qsizetype cells) {
        return QRectF(124 + 8.0 * double(column), 92 + 16.0 * double(line), 8.0 * double(cells), 16);
    };
    const Place start = placeOf(range.location);
    // A caret has a place but no width.
    if (range.length == 0) {
        return cell(start.line, start.column, 0);
    }
    const Place end = placeOf(range.end());
    QRectF bounds = rects::null();
    for (qsizetype line = start.line; line <= end.line; ++line) {
        // The first line begins at the range's start, the last stops at its end, and the lines
        // between count in full.
        const qsizetype from = line == start.line ? start.column : 0;
        const qsizetype to = line == end.line ? end.column : lineWidth(line);
        // Skips lines on which the range covers no cell, such as one where it takes in only the
        // break.
        if (to > from) {
            bounds = rects::unionOf(bounds, cell(line, from, to - from));
        }
    }
    return rects::isNull(bounds) ? cell(start.line, start.column, 0) : bounds;
}

} // namespace

class SimulatedDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void faultsWearOff() {
        Scene scene;
        // Two failures are queued, so the third read gets through.
        scene.desktop.addFault(scene.field, u"AXValue"_s, SimulatedFault::errorTimes(AXError::failure, 2));
        // An empty element matches whichever element is asked first. The window's read below uses
        // up the single error, so the field's read succeeds.
        scene.desktop.addFault(AXElement(), u"AXRole"_s, SimulatedFault::errorOnce(AXError::noValue));
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.field, u"AXValue"_s)), AXError::failure);
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.field, u"AXValue"_s)), AXError::failure);
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.field, u"AXValue"_s)), AXError::success);
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.window, u"AXRole"_s)), AXError::noValue); // any element
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.field, u"AXRole"_s)), AXError::success);
        scene.desktop.addFault(scene.field, u"AXTitle"_s, SimulatedFault::errorAlways(AXError::cannotComplete));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.field, u"AXTitle"_s)), AXError::cannotComplete);
        }
        scene.desktop.clearFaults();
        // With the faults gone the real answer shows: this field has no title attribute.
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.field, u"AXTitle"_s)), AXError::attributeUnsupported);
    }

    void latencyIsVirtualAndBoundedByTheTimeOut() {
        Scene scene;
        SimulatedUptime &uptime = scene.desktop.uptime();
        // This fault does not wear off; the reads below keep meeting the same 120 ms under
        // different time-outs.
        scene.desktop.addFault(scene.field, u"AXValue"_s, SimulatedFault::latencyOf(120ms));
        auto before = uptime.monotonic();
        QVERIFY(scene.ax().copyAttributeValue(scene.field, u"AXValue"_s));
        // The virtual clock itself moves by the latency, so exact comparison works and the test
        // does not wait.
        QCOMPARE(uptime.monotonic() - before, Duration(120ms));
        QCOMPARE(scene.desktop.calls().last().elapsed, Duration(120ms));
        QCOMPARE(scene.desktop.calls().last().timeout, 6.0f); // the default until someone sets one

        // Longer than the element's time-out: the call gives up after the time-out.
        scene.ax().setMessagingTimeout(scene.field, 0.1f);
        before = uptime.monotonic();
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.field, u"AXValue"_s)), AXError::cannotComplete);
        // Rounded because 0.1f is not exactly a tenth of a second. The 120 ms answer is cut off at
        // 100 ms.
        QCOMPARE(std::chrono::round<std::chrono::milliseconds>(uptime.monotonic() - before), 100ms);

        // 0 returns the element to the system-wide element's time-out.
        scene.ax().setMessagingTimeout(scene.field, 0);
        scene.ax().setMessagingTimeout(scene.ax().createSystemWide(), 0.05f);
        // The inherited 50 ms is again shorter than the 120 ms latency.
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.field, u"AXValue"_s)), AXError::cannotComplete);
        QCOMPARE(scene.desktop.calls().last().timeout, 0.05f);

        // A hang has no end of its own, so only the time-out ends the call.
        scene.desktop.addFault(scene.field, u"AXRole"_s, SimulatedFault::hang());
        // The field's own time-out wins over the 0.05 s still set on the system-wide element,
        // hence the 250 ms below.
        scene.ax().setMessagingTimeout(scene.field, 0.25f);
        before = uptime.monotonic();
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.field, u"AXRole"_s)), AXError::cannotComplete);
        QCOMPARE(std::chrono::round<std::chrono::milliseconds>(uptime.monotonic() - before), 250ms);
        // A negative time-out is refused, whereas 0 means to inherit.
        QCOMPARE(scene.ax().setMessagingTimeout(scene.field, -1), AXError::illegalArgument);
    }

    void recordOfCalls() {
        Scene scene;
        (void)scene.ax().copyAttributeValue(scene.field, u"AXValue"_s);
        (void)scene.ax().isAttributeSettable(scene.field, u"AXValue"_s);
        (void)scene.ax().setAttributeValue(scene.field, u"AXSelectedTextRange"_s, AXValue::range({0, 5}));
        (void)scene.ax().copyParameterizedAttributeNames(scene.field);
        (void)scene.ax().copyMultipleAttributeValues(scene.field, {u"AXRole"_s, u"AXValue"_s});
        (void)scene.ax().copyAttributeNames(scene.field);
        (void)scene.ax().performAction(scene.field, u"AXPress"_s);
        // Labels carry the kind of call as a prefix, while a plain read is just the attribute's
        // name. Reading several attributes at once is one record labelled with their number.
        QStringList labels;
        for (const auto &call : scene.desktop.calls()) {
            labels.append(call.label);
            QCOMPARE(call.processID, 501);
            QCOMPARE(call.elementIdentity, scene.field.identity());
        }
        QCOMPARE(labels, (QStringList{u"AXValue"_s, u"settable:AXValue"_s, u"set:AXSelectedTextRange"_s,
                                      u"parameterizedAttributeNames"_s, u"multiple:2"_s, u"attributeNames"_s,
                                      u"action:AXPress"_s}));
        // The third call is the write, and its record keeps the value that was passed.
        QCOMPARE(scene.desktop.calls().at(2).argument, AXValue::range({0, 5}));
        // A call that fails is recorded as well, together with its error.
        QCOMPARE(scene.desktop.calls().last().result, AXError::actionUnsupported);
    }

    // The same first cell in three coordinate systems. Taking the window corner (100, 50) from
    // (124, 92) gives (24, 42), and taking the field corner (120, 90) gives (4, 2).
    void boundsLayout_data() {
        QTest::addColumn<SimulatedDesktop::BoundsSpace>("space");
        QTest::addColumn<QPointF>("origin"); // of the first cell
        QTest::addRow("screen") << SimulatedDesktop::BoundsSpace::screen << QPointF(124, 92);
        QTest::addRow("window-local") << SimulatedDesktop::BoundsSpace::windowLocal << QPointF(24, 42);
        QTest::addRow("element-relative") << SimulatedDesktop::BoundsSpace::elementRelative << QPointF(4, 2);
    }
    void boundsLayout() {
        QFETCH(SimulatedDesktop::BoundsSpace, space);
        QFETCH(QPointF, origin);
        // "e\u0301" is one composed character; the emoji one more; "\n" starts line two.
        Scene scene(u"ae\u0301\U0001F600b\ncd"_s, space);
        const double x = origin.x();
        const double y = origin.y();
        // Offsets are UTF-16 units: "a" is 0, the accented letter 1 to 2, the emoji 3 to 4, "b" 5,
        // the break 6, "c" 7 and "d" 8.
        QCOMPARE(scene.bounds({0, 1}), QRectF(x, y, 8, 16));
        QCOMPARE(scene.bounds({1, 2}), QRectF(x + 8, y, 8, 16));    // one cell for the composed letter
        QCOMPARE(scene.bounds({3, 2}), QRectF(x + 16, y, 8, 16));   // one cell for the surrogate pair
        // Six units but four composed characters, so 4 times 8 is 32 wide.
        QCOMPARE(scene.bounds({0, 6}), QRectF(x, y, 32, 16));       // the whole first line
        // "b" covers x 24 to 32 on the first line and "c" covers 0 to 8 on the second, so their
        // union spans the full 32 by 32.
        QCOMPARE(scene.bounds({5, 3}), QRectF(x, y, 32, 32));       // "b\nc": both lines, united
        QCOMPARE(scene.bounds({7, 0}), QRectF(x, y + 16, 0, 16));   // caret before "c"
        QCOMPARE(scene.bounds({9, 0}), QRectF(x + 16, y + 16, 0, 16)); // caret at the end
        QCOMPARE(scene.bounds({6, 1}), QRectF(x + 32, y, 0, 16));   // only the line break
        // The text has 9 units, and this range would end at 10.
        QVERIFY(!scene.bounds({8, 2}));
        // A negative start is refused, not clamped to 0.
        QVERIFY(!scene.bounds({-1, 1}));
    }

    // Every range of texts with composed characters, emoji sequences, empty lines and breaks at
    // both ends, each asked twice and again after the text changed (to one of the same length
    // with its breaks elsewhere, and back), against the walk from the text's start.
    void boundsOfEveryRangeMatchAWalkOverTheText() {
        // The second and third texts are both 14 units long with breaks in different places, so
        // positions remembered by length alone would give wrong answers. The last text repeats the
        // first to cover the way back.
        const QList<QString> texts{
            u"ae\u0301\U0001F600b\ncd"_s,
            u"\n\nx\r\ny\u2028z\U0001F469\u200D\U0001F4BB\n"_s,
            u"\nx\r\n\ny\u2028z\U0001F469\u200D\U0001F4BBq"_s,
            u"one line, no break at all"_s,
            QString(),
            u"\U0001F1EB\U0001F1F7 \u0915\u094D\u0937 \r\n"_s,
            u"ae\u0301\U0001F600b\ncd"_s,
        };
        Scene scene(texts.first());
        for (const QString &text : texts) {
            // One scene is kept for all texts, so anything remembered from the previous text would
            // show up here.
            scene.desktop.userEdit(scene.field, text, {0, 0});
            // The second pass repeats the questions on unchanged text, which checks that asking
            // does not alter the answers.
            for (int pass = 0; pass < 2; ++pass) {
                // Includes the position after the last character, so the empty text still gets one
                // question, {0, 0}.
                for (qsizetype location = 0; location <= text.size(); ++location) {
                    for (qsizetype length = 0; location + length <= text.size(); ++length) {
                        const auto bounds = scene.bounds({location, length});
                        if (!bounds) {
                            continue; // a range that cuts a composed character is refused
                        }
                        if (*bounds != walkedBounds(text, {location, length})) {
                            QFAIL(qPrintable(u"range {%1, %2} of %3 (pass %4)"_s.arg(location).arg(length)
                                                 .arg(text.toHtmlEscaped()).arg(pass)));
                        }
                    }
                }
            }
        }
    }

    // The LL suffixes make the numbers qint64, because Qt Test requires each value to match its
    // column's type exactly.
    void deleteKeyActsOnTheFocusedField_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("location");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("after");
        QTest::addColumn<qint64>("caret");
        QTest::addRow("selection removed") << u"Hello wrld"_s << 6LL << 4LL << u"Hello "_s << 6LL;
        QTest::addRow("character before the caret") << u"Hello"_s << 5LL << 0LL << u"Hell"_s << 4LL;
        // The emoji is two UTF-16 units, so the caret goes from 4 to 2.
        QTest::addRow("a whole emoji before the caret") << u"ok\U0001F600"_s << 4LL << 0LL << u"ok"_s << 2LL;
        // The letter and its combining mark are units 3 and 4; both go, and the caret moves from 5
        // to 3.
        QTest::addRow("a letter with its mark") << u"cafe\u0301!"_s << 5LL << 0LL << u"caf!"_s << 3LL;
        QTest::addRow("nothing before the caret") << u"Hi"_s << 0LL << 0LL << u"Hi"_s << 0LL;
    }
    void deleteKeyActsOnTheFocusedField() {
        QFETCH(QString, text);
        QFETCH(qint64, location);
        QFETCH(qint64, length);
        QFETCH(QString, after);
        QFETCH(qint64, caret);
        Scene scene(text);
        // Replaces the caret the scene leaves at the end of the text.
        scene.desktop.userSelect(scene.field, {location, length});
        // Posting succeeds even when there is nothing to delete, as in the last row.
        QVERIFY(scene.desktop.keyboard().postKey(VirtualKey::deleteKey, 0));
        QCOMPARE(scene.desktop.text(scene.field), after);
        QCOMPARE(scene.desktop.selection(scene.field), (UTF16Range{caret, 0}));
    }

    void pasteAndReturnKeys() {
        Scene scene(u"Dear Bob"_s);
        // Selects "Bob", which the paste is to replace.
        scene.desktop.userSelect(scene.field, {5, 3});
        // The key is posted and reported as such, although nothing can be pasted.
        QVERIFY(scene.desktop.keyboard().postKey(VirtualKey::v, KeyEventFlags::command)); // no paste source yet
        QCOMPARE(scene.desktop.text(scene.field), u"Dear Bob"_s);
        scene.desktop.setPasteSource([] { return std::optional<QString>(u"Alice"_s); });
        QVERIFY(scene.desktop.keyboard().postKey(VirtualKey::v, KeyEventFlags::command));
        QCOMPARE(scene.desktop.text(scene.field), u"Dear Alice"_s);
        QVERIFY(scene.desktop.keyboard().postKey(VirtualKey::v, 0)); // a plain "v" pastes nothing
        QVERIFY(scene.desktop.keyboard().postKey(VirtualKey::returnKey, 0));
        // The line break lands after "Alice", so the paste left the caret behind the inserted
        // text.
        QCOMPARE(scene.desktop.text(scene.field), u"Dear Alice\n"_s);
        // Four posted keys, each a press and a release; the ones without effect on the text count
        // too.
        QCOMPARE(scene.desktop.postedKeys().size(), 8);
        // Entries 2 and 3 are the second Command-V, the press before the release.
        QCOMPARE(scene.desktop.postedKeys().at(2), (SimulatedKeyEvent{9, KeyEventFlags::command, true}));
        QCOMPARE(scene.desktop.postedKeys().at(3), (SimulatedKeyEvent{9, KeyEventFlags::command, false}));
    }

    void keyEventFaultsPostNothing() {
        // Even when only the release cannot be made, no press is left behind: a key is posted
        // whole or not at all.
        for (auto fault : {SimulatedDesktop::KeyEventFault::source, SimulatedDesktop::KeyEventFault::keyDown,
                           SimulatedDesktop::KeyEventFault::keyUp}) {
            Scene scene;
            scene.desktop.setKeyEventFault(fault);
            QVERIFY(!scene.desktop.keyboard().postKey(VirtualKey::deleteKey, 0));
            QVERIFY(scene.desktop.postedKeys().isEmpty());
            QCOMPARE(scene.desktop.text(scene.field), u"Hello wrld"_s);
        }
    }

    void secureFieldsKeepTheirValue() {
        Scene scene;
        SimulatedDesktop::TextField setup;
        setup.role = u"AXTextField"_s;
        setup.subrole = u"AXSecureTextField"_s;
        setup.value = u"hunter2"_s;
        const AXElement secure = scene.desktop.addTextField(scene.window, setup);
        // The attribute exists but yields no value, which is a different error from an unsupported
        // attribute.
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(secure, u"AXValue"_s)), AXError::noValue);
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(secure, u"AXSelectedText"_s)), AXError::noValue);
        QCOMPARE(scene.ax().copyAttributeValue(secure, u"AXSubrole"_s)->plainText(), u"AXSecureTextField"_s);
        // The length stays readable while the text does not.
        QCOMPARE(scene.ax().copyAttributeValue(secure, u"AXNumberOfCharacters"_s)->integerValue(), 7);

        // The subrole is removed so that the protected flag alone has to hide the text.
        setup.subrole.clear();
        setup.isProtected = true;
        const AXElement protectedField = scene.desktop.addTextField(scene.window, setup);
        QCOMPARE(scene.ax().copyAttributeValue(protectedField, u"AXProtectedContent"_s)->booleanValue(), true);
        // Reading a part of the text by range is refused in the same way as reading the whole.
        QCOMPARE(errorOf(scene.ax().copyParameterizedAttributeValue(protectedField, u"AXStringForRange"_s,
                                                                    AXValue::range({0, 3}))),
                 AXError::noValue);
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.field, u"AXProtectedContent"_s)),
                 AXError::attributeUnsupported);
    }

    void ignoredWriteAndUnsettableAttributes() {
        Scene scene;
        // Faults on writes use the same "set:" prefix as the call record.
        scene.desktop.addFault(scene.field, u"set:AXValue"_s, SimulatedFault::ignoredWrite());
        // Taken as a baseline, since building the scene may already have posted notifications.
        const auto posted = scene.desktop.postedNotifications().size();
        // The caller is told the write succeeded; only the text and the notification count show
        // that it did not happen.
        QCOMPARE(scene.ax().setAttributeValue(scene.field, u"AXValue"_s, AXValue::string(u"x"_s)), AXError::success);
        QCOMPARE(scene.desktop.text(scene.field), u"Hello wrld"_s);
        QCOMPARE(scene.desktop.postedNotifications().size(), posted);
        scene.desktop.setSettable(scene.field, u"AXSelectedText"_s, false);
        QCOMPARE(scene.ax().isAttributeSettable(scene.field, u"AXSelectedText"_s), false);
        QCOMPARE(scene.ax().setAttributeValue(scene.field, u"AXSelectedText"_s, AXValue::string(u"x"_s)),
                 AXError::attributeUnsupported);
        // This attribute can be set, but a string is not a range, so the value is refused rather
        // than the attribute.
        QCOMPARE(scene.ax().setAttributeValue(scene.field, u"AXSelectedTextRange"_s, AXValue::string(u"x"_s)),
                 AXError::illegalArgument);
        // An application switch that is settable sticks.
        scene.desktop.setAttribute(scene.app, u"AXManualAccessibility"_s, AXValue::boolean(false));
        scene.desktop.setSettable(scene.app, u"AXManualAccessibility"_s, true);
        QCOMPARE(scene.ax().setAttributeValue(scene.app, u"AXManualAccessibility"_s, AXValue::boolean(true)),
                 AXError::success);
        QCOMPARE(scene.ax().copyAttributeValue(scene.app, u"AXManualAccessibility"_s)->booleanValue(), true);
    }

    void menusPressTheirItem() {
        Scene scene;
        int pressed = 0;
        const AXElement bar = scene.desktop.addMenuBar(scene.app);
        const AXElement edit = scene.desktop.addMenu(bar, u"Edit"_s);
        // Both items raise the same counter, so a later count of 1 shows that neither the disabled
        // press nor the ignored one ran an action.
        const AXElement paste = scene.desktop.addMenuItem(edit, {u"Paste"_s, u"V"_s, 0, true, [&] { ++pressed; }});
        const AXElement disabled = scene.desktop.addMenuItem(edit, {u"Redo"_s, u"Z"_s, 1, false, [&] { ++pressed; }});
        QCOMPARE(scene.ax().copyAttributeValue(scene.app, u"AXMenuBar"_s)->elementValue()->identity(), bar.identity());
        QCOMPARE(scene.ax().copyAttributeValue(paste, u"AXMenuItemCmdChar"_s)->plainText(), u"V"_s);
        QCOMPARE(scene.ax().copyAttributeValue(disabled, u"AXMenuItemCmdModifiers"_s)->integerValue(), 1);
        QCOMPARE(scene.ax().copyAttributeValue(disabled, u"AXEnabled"_s)->booleanValue(), false);
        QCOMPARE(scene.ax().performAction(paste, u"AXPress"_s), AXError::success);
        QCOMPARE(pressed, 1);
        // A disabled item reports an error, unlike the ignored press below, which claims success.
        QCOMPARE(scene.ax().performAction(disabled, u"AXPress"_s), AXError::cannotComplete);
        scene.desktop.addFault(paste, u"action:AXPress"_s, SimulatedFault::ignoredWrite());
        QCOMPARE(scene.ax().performAction(paste, u"AXPress"_s), AXError::success);
        QCOMPARE(pressed, 1);
    }

    void trustAndProcesses() {
        Scene scene;
        QCOMPARE(scene.desktop.runningApplications().bundleLocation(501), u"/Applications/Notes.app"_s);
        QVERIFY(!scene.desktop.runningApplications().bundleIdentifier(999));
        scene.desktop.setOwnProcessID(4242);
        QCOMPARE(scene.desktop.runningApplications().ownProcessID(), 4242);
        // A handle can be made for a process that does not exist; the error comes only when it is
        // used.
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.ax().createApplication(999), u"AXRole"_s)),
                 AXError::invalidUIElement);
        // Handles made separately for one process compare equal.
        QVERIFY(scene.ax().createApplication(999) == scene.ax().createApplication(999));
        scene.desktop.setTrusted(false);
        QVERIFY(!scene.ax().isProcessTrusted());
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.field, u"AXValue"_s)), AXError::apiDisabled);
        // Trust takes effect on the next call, and handles made earlier work again.
        scene.desktop.setTrusted(true);
        QVERIFY(scene.ax().copyAttributeValue(scene.field, u"AXValue"_s));
        // The system-wide element belongs to no single process.
        QCOMPARE(scene.ax().processID(scene.ax().createSystemWide()).error(), AXError::illegalArgument);
        scene.desktop.quitApplication(501);
        QCOMPARE(scene.ax().processID(scene.field), 501); // the handle still knows its process
        QCOMPARE(errorOf(scene.ax().copyAttributeValue(scene.ax().createSystemWide(), u"AXFocusedApplication"_s)),
                 AXError::noValue);
    }

    void notificationsReachObserversOnTheApplication() {
        Scene scene;
        QStringList received;
        // Notes the element along with the name, to show that an observer registered on the
        // application is told which element inside it changed.
        auto observer = scene.ax().createObserver(501, [&](const AXElement &element, const QString &name, void *) {
            received.append(name + (element == scene.field ? u"@field"_s : u"@other"_s));
        });
        QVERIFY(observer);
        QCOMPARE((*observer)->addNotification(scene.app, u"AXValueChanged"_s, nullptr), AXError::success);
        QCOMPARE((*observer)->addNotification(scene.app, u"AXFocusedUIElementChanged"_s, nullptr), AXError::success);
        // Removing a notification that was not added is an error, not a silent success.
        QCOMPARE((*observer)->removeNotification(scene.app, u"AXMoved"_s), AXError::notificationNotRegistered);
        (*observer)->attachToMainThread();
        scene.desktop.userEdit(scene.field, u"Hello world"_s, {11, 0});
        SimulatedDesktop::TextField other;
        const AXElement second = scene.desktop.addTextField(scene.window, other);
        scene.desktop.setFocusedElement(second);
        QVERIFY(received.isEmpty()); // delivered on the main thread's event loop, not inline
        QCoreApplication::processEvents();
        // Both arrive in the order they happened. The new field is reported as "other" because it
        // is not the scene's own.
        QCOMPARE(received, (QStringList{u"AXValueChanged@field"_s, u"AXFocusedUIElementChanged@other"_s}));

        // Creating an observer can be made to fail like any read, with the call's label as the
        // fault's key.
        scene.desktop.addFault(AXElement(), u"createObserver"_s, SimulatedFault::errorOnce(AXError::failure));
        QCOMPARE(scene.ax().createObserver(501, [](const AXElement &, const QString &, void *) {}).error(),
                 AXError::failure);
    }

    void uptimeSleepersResumeOnTheirThread() {
        SimulatedUptime uptime;
        bool woke = false;
        // The coroutine uses the lambda's captures after it suspends, so the lambda is kept in a
        // named variable that outlives the task.
        auto sleeper = [&]() -> QCoro::Task<void> {
            co_await uptime.sleep(50ms);
            woke = true;
        };
        // A QCoro task starts running at once, so the 50 ms sleep is counted from before the first
        // advance.
        auto task = sleeper();
        uptime.advance(40ms);
        QCoreApplication::processEvents();
        QVERIFY(!woke);
        // 40 and 10 reach the 50 ms exactly, which is enough to end the sleep.
        uptime.advance(10ms);
        QVERIFY(!woke); // resumed through the sleeper's event loop
        QCoreApplication::processEvents();
        QVERIFY(woke);
        // The task has finished by now, so this returns without waiting on the virtual clock.
        QCoro::waitFor(std::move(task));
    }
};

DZ_TEST_MAIN(SimulatedDesktopTest)
#include "tst_simulated_desktop.moc"
