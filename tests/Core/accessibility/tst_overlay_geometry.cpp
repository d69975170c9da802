// The overlay measurement on the simulated desktop: the field frame and its fallback, the
// correction frames and the static-text fallback (computed once, literal, bounded), the text
// end, the log event, and the placeholder-aware text read.
#include "AccessibilityTestSupport.h"
#include "DazEvizaCore/Geometry/RectRules.h"
#include "support/TestMain.h"

#include <QMutex>

#include <utility>

using namespace Qt::Literals::StringLiterals;
using dz::AppCompatibility;
using dz::AXError;
using dz::AXValue;
using dz::Correction;
using dz::SimulatedFault;
using dz::test::AccessibilityFixture;

namespace {

// Fills in just the id, which becomes the key in correctionFrames, and the range in UTF-16 units;
// the other members keep their defaults.
Correction correction(const QString &id, qint64 location, qint64 length) {
    Correction result;
    result.id = id;
    result.rangeUTF16 = {location, length};
    return result;
}

AppCompatibility editor() { return AppCompatibility{u"com.example.editor"_s}; }

// A field that measures nothing itself but holds its text in static-text children (one cell of
// 8 x 16 points per character, like every simulated text).
struct LeafField {
    // Joins the pieces into the field's value and lays one leaf per piece side by side from x 100.
    // Character n of the text therefore starts at x 100 + 8n, which the expected frames below rely
    // on.
    explicit LeafField(AccessibilityFixture &fixture, const QStringList &pieces, int decoys = 0) {
        dz::SimulatedDesktop::TextField setup;
        setup.value = pieces.join(QString());
        // Without bounds of its own the field forces the measurement to go through the static-text
        // leaves.
        setup.supportsBoundsForRange = false;
        setup.frame = QRectF(100, 300, 600, 100);
        field = fixture.desktop.addTextField(fixture.window, setup);
        // The decoys are added before the leaves, so a walk in child order meets them first and
        // spends its element limit on them.
        for (int i = 0; i < decoys; ++i) {
            fixture.desktop.addElement(field, u"AXGroup"_s);
        }
        double x = 100;
        for (const QString &piece : pieces) {
            dz::SimulatedDesktop::TextField leaf;
            leaf.role = u"AXStaticText"_s;
            leaf.value = piece;
            leaf.frame = QRectF(x, 300, 8.0 * piece.size(), 20);
            // With no inset the text starts at the leaf's left edge, and the characters of
            // neighbouring leaves join without a gap.
            leaf.layout.inset = QPointF(0, 0);
            leaves.append(fixture.desktop.addTextField(field, leaf));
            x += 8.0 * piece.size();
        }
        text = setup.value;
    }
    dz::AXElement field;
    QList<dz::AXElement> leaves;
    QString text;
};

// Lines of the geometry category, whichever thread writes them.
QMutex g_geometryLinesMutex;
// Guarded by the mutex above, since the message handler may run on the actor's thread while the
// test reads on its own.
QStringList g_geometryLines;

// Messages of other categories are dropped and not passed on, so the handler should be installed
// only around the calls being watched.
void captureGeometryLines(QtMsgType, const QMessageLogContext &context, const QString &message) {
    // The view compares the characters of the category name; comparing the bare pointers would
    // not.
    if (QByteArrayView(context.category) == "com.tessavornick.DazEviza.Geometry") {
        const QMutexLocker locker(&g_geometryLinesMutex);
        g_geometryLines.append(message);
    }
}

// Reads and empties the list under one lock, so a line written meanwhile lands either in this
// result or in the next one. Called without using the result, it discards leftovers.
QStringList takeGeometryLines() {
    const QMutexLocker locker(&g_geometryLinesMutex);
    return std::exchange(g_geometryLines, {});
}

} // namespace

// Each test builds its own desktop and calls the service through fixture.on, which runs the lambda
// on the service's actor. The results come back by value and are compared on the test's thread.
class OverlayGeometryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aPlainField() {
        AccessibilityFixture fixture;
        const auto geometry = fixture.on([&] {
            return fixture.service->overlayGeometry(fixture.field, u"Hello wrld"_s, 0, editor(),
                                                    {correction(u"a"_s, 6, 4), correction(u"b"_s, 0, 5)});
        });
        QCOMPARE(geometry.fieldFrame, std::optional<QRectF>(QRectF(120, 140, 400, 200)));
        QVERIFY(!geometry.visibleContainerFrame);
        QCOMPARE(geometry.correctionFrames.size(), 2);
        // The field starts at x 120 and its text 4 points further in. Six characters of 8 points
        // precede "wrld", so it starts at 172 and is 4 * 8 = 32 wide.
        QCOMPARE(geometry.correctionFrames.value(u"a"_s), QRectF(120 + 4 + 6 * 8, 142, 32, 16));
        // The text end is the cell of the last character, index 9 of 10: 120 + 4 + 72 = 196, one
        // cell wide.
        QCOMPARE(geometry.textEndFrame, std::optional<QRectF>(QRectF(120 + 4 + 9 * 8, 142, 8, 16)));
        const auto measured = fixture.recorder.named(u"geometry.measured"_s);
        QCOMPARE(measured.size(), 1);
        // The field answered for its own ranges, so the leaves were not looked up; "unused" sets
        // that apart from a lookup that found 0 leaves.
        QCOMPARE(measured[0].metadata.value(u"textLeafCount"_s), u"unused"_s);
        QCOMPARE(measured[0].metadata.value(u"correctionCount"_s), u"2"_s);
        QCOMPARE(measured[0].metadata.value(u"correctionFrameCount"_s), u"2"_s);
        QCOMPARE(measured[0].metadata.value(u"fieldFrameFromElement"_s), u"true"_s);
        QCOMPARE(measured[0].metadata.value(u"bundleIdentifier"_s), u"com.example.editor"_s);
        QVERIFY(measured[0].metadata.contains(u"axCallCount"_s));
        // The measurement must leave neither a polling budget nor a running tally behind, as both
        // are state of the service that later calls would meet.
        QVERIFY(!fixture.on([&] { return fixture.service->pollingBudget || fixture.service->isTallying(); }));
    }

    void blankTextMeasuresOnlyTheField_data() {
        QTest::addColumn<QString>("text");
        QTest::addRow("empty") << QString();
        QTest::addRow("spaces and newlines") << u"  \n "_s;
    }
    // A correction is passed although the text is blank, to show that it gets no frame. The
    // field's frame does not depend on the text and is still measured.
    void blankTextMeasuresOnlyTheField() {
        QFETCH(QString, text);
        AccessibilityFixture fixture(true, text);
        const auto geometry = fixture.on([&] {
            return fixture.service->overlayGeometry(fixture.field, text, 0, editor(), {correction(u"a"_s, 0, 1)});
        });
        QVERIFY(geometry.fieldFrame);
        QVERIFY(geometry.correctionFrames.isEmpty());
        QVERIFY(!geometry.textEndFrame);
    }

    void aFieldWithoutItsOwnFrame() {
        AccessibilityFixture fixture;
        fixture.desktop.setFrame(fixture.field, std::nullopt);
        auto geometry = fixture.on([&] {
            return fixture.service->overlayGeometry(fixture.field, u"Hello wrld"_s, 0, editor(), {});
        });
        QVERIFY(geometry.fieldFrame); // the last character's bounds
        // Read before the second measurement below, so the first event in the log belongs to the
        // call with text.
        QCOMPARE(fixture.recorder.named(u"geometry.measured"_s).value(0).metadata.value(u"fieldFrameFromElement"_s),
                 u"false"_s);
        // An empty text has no last character whose bounds could stand in, so the field frame
        // stays empty.
        geometry = fixture.on([&] { return fixture.service->overlayGeometry(fixture.field, QString(), 0, editor(), {}); });
        QVERIFY(!geometry.fieldFrame);
    }

    void theTextEndFallsBackOnTheCaret() {
        AccessibilityFixture fixture;
        // The last character has no usable bounds, the empty range at the end does.
        fixture.desktop.addFault(fixture.field, u"AXBoundsForRange"_s, SimulatedFault::errorOnce(AXError::noValue));
        // No corrections are passed, so no bounds request of theirs can use up the single fault
        // meant for the last character.
        const auto geometry = fixture.on([&] {
            return fixture.service->overlayGeometry(fixture.field, u"Hello wrld"_s, 0, editor(), {});
        });
        QVERIFY(geometry.textEndFrame);
        // The zero width shows that the frame came from the empty range; a character's cell would
        // be 8 points wide.
        QCOMPARE(geometry.textEndFrame->width(), 0.0);

        AccessibilityFixture none;
        none.desktop.addFault(none.field, u"AXBoundsForRange"_s, SimulatedFault::errorAlways(AXError::noValue));
        const auto nothing = none.on([&] {
            return none.service->overlayGeometry(none.field, u"Hello wrld"_s, 0, editor(), {});
        });
        QVERIFY(!nothing.textEndFrame); // no text-marker bounds either
    }

    void correctionsThroughTheLeaves() {
        AccessibilityFixture fixture;
        LeafField leafField(fixture, {u"Hello "_s, u"wrld and "_s, u"more"_s});
        // Drops the calls made while the desktop was built, so the count of AXChildren below
        // covers the measurement alone.
        fixture.desktop.clearCalls();
        const auto geometry = fixture.on([&] {
            return fixture.service->overlayGeometry(leafField.field, leafField.text, 0, editor(),
                                                    {correction(u"inside"_s, 6, 4), correction(u"across"_s, 3, 6),
                                                     correction(u"same"_s, 0, 1), correction(u"same"_s, 15, 2)});
        });
        // "wrld" opens the second leaf, which starts at character 6: 100 + 6 * 8 = 148, and four
        // characters make 32.
        QCOMPARE(geometry.correctionFrames.value(u"inside"_s), QRectF(148, 300, 32, 16));
        // Two leaves, one union: "lo " in the first, "wrl" in the second.
        QCOMPARE(geometry.correctionFrames.value(u"across"_s), QRectF(124, 300, 48, 16));
        // Two corrections share this id and the later range {15, 2} wins. It is the start of the
        // third leaf: 100 + 15 * 8 = 220, 16 wide.
        QCOMPARE(geometry.correctionFrames.value(u"same"_s), QRectF(220, 300, 16, 16)); // the later one
        int childrenOfField = 0;
        for (const auto &call : fixture.desktop.calls()) {
            // Only requests for the field's own children count. A walk repeated per correction
            // would ask for them four times here.
            if (call.label == QLatin1String("AXChildren") && call.elementIdentity == leafField.field.identity()) {
                ++childrenOfField;
            }
        }
        QCOMPARE(childrenOfField, 1); // the leaves are computed once
        QCOMPARE(fixture.recorder.named(u"geometry.measured"_s).value(0).metadata.value(u"textLeafCount"_s), u"3"_s);
    }

    void leafFramesOutsideTheFieldDoNotCount() {
        AccessibilityFixture fixture;
        LeafField leafField(fixture, {u"Hello "_s, u"world"_s});
        // The field covers x 100 to 700 and y 300 to 400. The second leaf now lies far outside,
        // and its correction is left out of the map instead of getting a frame away from the
        // field.
        fixture.desktop.setFrame(leafField.leaves[1], QRectF(2000, 2000, 40, 20));
        const auto geometry = fixture.on([&] {
            return fixture.service->overlayGeometry(leafField.field, leafField.text, 0, editor(),
                                                    {correction(u"far"_s, 6, 5)});
        });
        QVERIFY(!geometry.correctionFrames.contains(u"far"_s));
    }

    // Every range over leaves with gaps between them (text no leaf holds), with and without a
    // visible frame that cuts some leaves off: the same union as aligning the range with every leaf.
    void leafBoundsMatchAligningWithEveryLeaf() {
        AccessibilityFixture fixture;
        LeafField leafField(fixture, {u"ab"_s, u"cde"_s, u"f"_s, u"gh"_s, u"ij"_s});
        // The leaves are found at {0, 2}, {3, 3}, {8, 1}, {10, 2} and {12, 2}. The dashes at 2, 6,
        // 7, 9 and 14 belong to no leaf, and the last two leaves adjoin without a gap.
        const QString fieldText = u"ab-cde--f-ghij-"_s;
        // The second frame ends at x 140, where the leaf "cde" ends; "gh" and "ij" start at 148
        // and 164 and lie beyond it.
        const std::optional<QRectF> visibleFrames[] = {std::nullopt, QRectF(100, 300, 40, 20)};
        // Compared on the actor; what differs is named afterwards on the test's thread.
        const QStringList differences = fixture.on([&] {
            QStringList found;
            const auto leaves = fixture.service->staticTextLeaves(leafField.field, fieldText, 100);
            // The test macros return without a value, which this lambda cannot do, so a wrong leaf
            // count is reported as a text in the list.
            if (leaves.size() != 5) {
                found.append(u"%1 leaves"_s.arg(leaves.size()));
                return found;
            }
            std::vector<dz::UTF16Range> everyLeaf;
            for (const auto &leaf : leaves) {
                everyLeaf.push_back(leaf.range);
            }
            for (const auto &visible : visibleFrames) {
                // Starts at -1 and runs one past the end, with lengths from -1, so negative and
                // overhanging ranges must agree as well.
                for (qint64 location = -1; location <= fieldText.size() + 1; ++location) {
                    for (qint64 length = -1; location + length <= fieldText.size() + 1; ++length) {
                        const dz::UTF16Range range{location, length};
                        std::optional<QRectF> expected;
                        for (const auto &[index, relative] : dz::AXTextLeafAligner::leafRanges(range, everyLeaf)) {
                            const auto rect = fixture.service->bounds(relative, leaves[std::size_t(index)].element);
                            // A leaf without bounds, or one outside the visible frame, is skipped;
                            // it does not make the whole range fail.
                            if (!rect || (visible && dz::rects::isNull(dz::rects::intersection(*rect, *visible)))) {
                                continue;
                            }
                            // The first rectangle is taken as it is. A union with a default
                            // rectangle would stretch the result to the origin.
                            expected = expected ? dz::rects::unionOf(*expected, *rect) : *rect;
                        }
                        if (fixture.service->leafBounds(range, leaves, visible) != expected) {
                            found.append(u"range {%1, %2}, visible %3"_s.arg(location).arg(length).arg(bool(visible)));
                        }
                    }
                }
            }
            return found;
        });
        QCOMPARE(differences, QStringList());
    }

    // The bounds line is made only while the switch is on, and then written.
    void boundsWriteAGeometryLineOnlyWhileSwitchedOn() {
        // Keeps a setting inherited from the environment out of the test, so the defaults set
        // below decide alone.
        qunsetenv("DAZEVIZA_GEOMETRY_DIAGNOSTICS");
        AccessibilityFixture fixture;
        auto defaults = std::make_shared<dz::InMemoryUserDefaults>();
        // The service is rebuilt around a defaults object the test keeps a share in, so the switch
        // can be turned later without making another service.
        fixture.service = std::make_unique<dz::AccessibilityService>(dz::AccessibilityService::Dependencies{
            fixture.actor, fixture.desktop.accessibility(), fixture.desktop.runningApplications(),
            fixture.desktop.keyboard(), fixture.desktop.uptime(), fixture.recorder.log,
            std::make_shared<dz::GeometryDiagnostics>(defaults)});
        const QtMessageHandler previous = qInstallMessageHandler(captureGeometryLines);
        // Throws away lines that were there before the first measurement.
        takeGeometryLines();
        const auto measure = [&] { return fixture.service->bounds({0, 5}, fixture.field); };
        QVERIFY(fixture.on(measure));
        const QStringList whileOff = takeGeometryLines();
        defaults->set(u"geometryDiagnosticsEnabled"_s, true);
        QVERIFY(fixture.on(measure));
        const QStringList whileOn = takeGeometryLines();
        // Put back before the comparisons, because a QCOMPARE that fails returns from the test at
        // once.
        qInstallMessageHandler(previous);
        QCOMPARE(whileOff, QStringList());
        QCOMPARE(whileOn.size(), 1);
        QVERIFY2(whileOn.first().startsWith(u"BOUNDS identity="_s), qPrintable(whileOn.first()));
    }

    void theLeafWalkStopsAt512Elements() {
        AccessibilityFixture fixture;
        // With 511 decoys in front, the first leaf is the 512th element and still counts; the
        // second is the 513th and is not reached.
        LeafField leafField(fixture, {u"Hello "_s, u"world"_s}, 511);
        const auto geometry = fixture.on([&] {
            return fixture.service->overlayGeometry(leafField.field, leafField.text, 0, editor(),
                                                    {correction(u"first"_s, 0, 5), correction(u"second"_s, 6, 5)});
        });
        QVERIFY(geometry.correctionFrames.contains(u"first"_s));
        QVERIFY(!geometry.correctionFrames.contains(u"second"_s));
    }

    // Each search starts where the previous match ended. The second "ab" is sought from 2 and
    // found at 3; "Ab" is sought from 5, passes "AB" at 6 and is found at 9.
    void staticTextLeavesSearchLiterallyAndForward() {
        AccessibilityFixture fixture;
        LeafField leafField(fixture, {u"ab"_s, u"ab"_s, u"Ab"_s});
        const auto leaves = fixture.on([&] {
            return fixture.service->staticTextLeaves(leafField.field, u"ab-ab-AB-Ab"_s, 100);
        });
        QCOMPARE(leaves.size(), std::size_t(3));
        QCOMPARE(leaves[0].range, (dz::UTF16Range{0, 2}));
        QCOMPARE(leaves[1].range, (dz::UTF16Range{3, 2}));
        QCOMPARE(leaves[2].range, (dz::UTF16Range{9, 2})); // not "AB": no case folding
        // With a limit of 0 no leaf is returned, even though the text contains them.
        QVERIFY(fixture.on([&] { return fixture.service->staticTextLeaves(leafField.field, u"abab"_s, 0); }).empty());
    }

    // When the caller already runs a tally, the measurement adds its calls to that one and writes
    // no event. The tally is still there for the caller to take afterwards.
    void aRunningTallyKeepsTheMeasurementQuiet() {
        AccessibilityFixture fixture;
        // Start, measurement and take share one job on the actor, so the tally covers just this
        // measurement.
        const auto tally = fixture.on([&] {
            fixture.service->startTally();
            (void)fixture.service->overlayGeometry(fixture.field, u"Hello wrld"_s, 0, editor(), {correction(u"a"_s, 0, 5)});
            return fixture.service->takeTally();
        });
        QVERIFY(tally);
        QVERIFY(tally->callCount > 0);
        QVERIFY(fixture.recorder.named(u"geometry.measured"_s).isEmpty());
    }

    void currentActualText_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::addRow("text") << u"text"_s << std::optional<QString>(u"Hello wrld"_s);
        // The value is "  Say hi " with a line break and the placeholder is "Say hi". They match
        // once the white space around the value is ignored, so the field counts as having no text.
        QTest::addRow("its placeholder, padded") << u"placeholder"_s << std::optional<QString>();
        QTest::addRow("spaces only") << u"spaces"_s << std::optional<QString>();
        QTest::addRow("no value, count 0") << u"count0"_s << std::optional<QString>();
        QTest::addRow("no value, no count") << u"noCount"_s << std::optional<QString>();
    }
    void currentActualText() {
        QFETCH(QString, setup);
        QFETCH(std::optional<QString>, expected);
        // For "noCount" the field does hold "Hello wrld", but neither its value nor its length can
        // be read, so the answer must still be nothing.
        AccessibilityFixture fixture(true, setup == u"spaces"_s        ? u"   "_s
                                           : setup == u"placeholder"_s ? u"  Say hi \n"_s
                                           : setup == u"count0"_s      ? QString()
                                                                       : u"Hello wrld"_s);
        if (setup == u"placeholder"_s) {
            fixture.desktop.setAttribute(fixture.field, u"AXPlaceholderValue"_s, AXValue::string(u"Say hi"_s));
        }
        // The fault on AXValue is permanent, so asking a second time does not help either.
        if (setup == u"count0"_s || setup == u"noCount"_s) {
            fixture.desktop.addFault(fixture.field, u"AXValue"_s, SimulatedFault::errorAlways(AXError::noValue));
        }
        if (setup == u"noCount"_s) {
            fixture.desktop.addFault(fixture.field, u"AXNumberOfCharacters"_s,
                                     SimulatedFault::errorAlways(AXError::noValue));
        }
        QCOMPARE(fixture.on([&] { return fixture.service->currentActualText(fixture.field, editor()); }), expected);
    }
};

DZ_TEST_MAIN(OverlayGeometryTest)
#include "tst_overlay_geometry.moc"
