// The kit against odd input: every field text reads back from the highlighted rich text as it
// was given (white space, line ends, surrogates, markup look-alikes); random changes give what
// the plain algorithm reckoned with wide integers gives; a confetti view that goes away
// mid-burst leaves nothing for the clock to wake, and a wall clock set back changes nothing; the
// tone pad's accessible actions work on a pad outside any window and non-finite input is
// ignored.
#include "DazEvizaUI/ZuvParticles.h"
#include "DazEvizaUI/ZuvRunText.h"
#include "DazEvizaUI/ZuvTonePad.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QAccessible>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTextDocument>

using namespace dz;
using namespace dz::test;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Every kind of line end as "\n" (CR LF is one).
QString oneLineEnd(QString text) {
    // The pair has to go first. Were the lone "\r" replaced before it, "\r\n" would turn into
    // "\n\n" and count as two line ends.
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

// What the document reads as text.
QString readBack(const QString &html) {
    QTextDocument document;
    document.setHtml(html);
    // toRawText() keeps no-break spaces, which toPlainText() would turn into ordinary ones. It
    // also leaves Qt's own paragraph and line separators in place, so these are folded to "\n"
    // here.
    return oneLineEnd(document.toRawText());
}

// The runs the plain algorithm gives, with sums in 128 bits so nothing overflows: one
// (kind, text) per run, like runs joined.
using Plain = QList<std::pair<ZuvRunKind, QString>>;

// Keeps two rules for the list: no run is empty, and no two neighbours share a kind. Both sides of
// the random comparison are built through it, so they can differ only in kinds and text, not in
// where runs were cut.
void add(Plain &out, ZuvRunKind kind, const QString &text) {
    if (text.isEmpty()) {
        return;
    }
    if (!out.isEmpty() && out.last().first == kind) {
        out.last().second += text;
        return;
    }
    out.append({kind, text});
}

// Walks the changes by location with a cursor at the end of the last accepted one. Text between
// the cursor and the next change is unchanged; a change that does not fit is dropped whole and
// leaves the cursor where it was.
Plain reference(const QString &original, QList<ZuvTextChange> changes, bool showRemovals) {
    const __int128 n = original.size();
    // The sort must be stable: two insertions at the same location come out in the order they were
    // given.
    std::stable_sort(changes.begin(), changes.end(), [](const auto &a, const auto &b) { return a.location < b.location; });
    Plain out;
    __int128 cursor = 0;
    for (const auto &c : changes) {
        const __int128 location = c.location;
        // Location and length can both be near the largest 64-bit value; their sum fits in 128
        // bits.
        const __int128 end = location + c.length;
        // As the cursor starts at 0, the first test refuses negative locations as well as
        // overlaps. In a text of 2 characters, a change at 1 with length 5 ends at 6 and is
        // skipped, not cut short.
        if (location < cursor || c.length < 0 || end > n) {
            continue;
        }
        // The casts lose nothing: past the check above, 0 <= cursor <= location <= end <= n.
        add(out, ZuvRunKind::unchanged, original.mid(qsizetype(cursor), qsizetype(location - cursor)));
        if (showRemovals && c.length > 0) {
            add(out, ZuvRunKind::removed, original.mid(qsizetype(location), qsizetype(c.length)));
            // The separator stands only between a removed text and its replacement. A pure
            // deletion or a pure insertion gets none.
            if (!c.replacement.isEmpty()) {
                add(out, ZuvRunKind::separator, u" "_s);
            }
        }
        add(out, ZuvRunKind::inserted, c.replacement);
        cursor = end;
    }
    add(out, ZuvRunKind::unchanged, original.mid(qsizetype(cursor)));
    return out;
}

Plain plain(const ZuvRuns &runs) {
    Plain out;
    for (const auto &run : runs) {
        add(out, run.kind, run.text);
    }
    return out;
}

} // namespace

// Sets the kit's results beside something that does not share its code: a QTextDocument parses the
// rich text, reference() redoes the change algorithm, and a clock moved by hand shows what is
// still waiting. The pad is driven both through its accessible interface and through direct drag
// calls, with a signal spy counting what it releases.
class HostileInputTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fieldTextReadsBackVerbatim_data() {
        QTest::addColumn<QString>("text");
        QTest::addRow("line break") << u"first line\nsecond line"_s;
        QTest::addRow("paragraphs") << u"one\n\ntwo"_s;
        QTest::addRow("tab and spaces") << u"a\tb   c "_s;
        QTest::addRow("leading spaces") << u"   indented"_s;
        QTest::addRow("entities as text") << u"&amp; &lt;b&gt; &#x41; &nbsp;"_s;
        QTest::addRow("closing markup") << u"</span></a><img src=x onerror=alert(1)>"_s;
        QTest::addRow("comment and cdata") << u"<!-- <![CDATA[ x ]]> -->"_s;
        QTest::addRow("quotes") << u"\"double\" 'single' `back`"_s;
        QTest::addRow("emoji and joiners") << u"👩‍👩‍👧 🇩🇪 e\u0301"_s;
        QTest::addRow("no-break space") << u"a\u00A0b"_s;
        QTest::addRow("lone high surrogate") << QString(QChar(0xD800)) + u"x"_s;
        QTest::addRow("lone low surrogate") << u"x"_s + QString(QChar(0xDC00));
        QTest::addRow("right-to-left override") << u"abc\u202Edef"_s;
        QTest::addRow("leading line break") << u"\nlead"_s;
        QTest::addRow("trailing line break") << u"trail\n"_s;
        // After folding this reads a, b, c, an empty line and d: "\r\r\n" is a lone return
        // followed by a pair, hence two line ends.
        QTest::addRow("carriage returns") << u"a\r\nb\rc\r\r\nd"_s;
        QTest::addRow("nul") << QString(u"a"_s) + QChar(0) + u"b"_s;
        QTest::addRow("line separator") << u"a\u2028b\u2029c"_s;
        // 20 characters repeated 5000 times make 100,000.
        QTest::addRow("huge") << QString(u"<a href=x>&amp;</a>\n"_s).repeated(5000);
    }
    void fieldTextReadsBackVerbatim() {
        QFETCH(QString, text);
        const QString original = u"["_s + text + u"]"_s;
        // The change replaces the text with itself while removals are shown, so the same
        // characters pass through a removed run and an inserted run. The brackets keep the text
        // away from both ends: "x" gives "[x x]".
        const auto runs = ZuvDiff::attributed(original, {{1, text.size(), text}}, true, {});
        QCOMPARE(readBack(zuvRunsHtml(runs, false)), oneLineEnd(zuvPlainText(runs)));
        QCOMPARE(zuvPlainText(runs), u"["_s + text + u" "_s + text + u"]"_s);
    }

    void lineEndSplitByAChangeBreaksOnce() {
        // The change swaps the "\n" for another "\n", so the runs are "a\r", "\n" and "b". The
        // pair now straddles two runs and must still give a single break.
        const auto runs = ZuvDiff::attributed(u"a\r\nb"_s, {{2, 1, u"\n"_s}}, false, {});
        QCOMPARE(runs.size(), 3);
        QCOMPARE(readBack(zuvRunsHtml(runs, false)), u"a\nb"_s);
    }

    void randomChangesFollowThePlainAlgorithm() {
        // The fixed seed makes each run repeat the same 4000 cases, so a failure can be
        // reproduced.
        QRandomGenerator random(38);
        const qint64 wild[] = {std::numeric_limits<qint64>::min(), -1, 0, 1, std::numeric_limits<qint64>::max(),
                               std::numeric_limits<qint64>::max() - 1};
        for (int round = 0; round < 4000; ++round) {
            QString original;
            const int size = random.bounded(12);
            for (int i = 0; i < size; ++i) {
                // The emoji takes two UTF-16 units and index 5 is its first half, so originals can
                // hold lone high surrogates next to the markup characters.
                original += QChar(u"ab <&😀"_s.at(random.bounded(6)));
            }
            QList<ZuvTextChange> changes;
            const int count = random.bounded(5);
            for (int i = 0; i < count; ++i) {
                // About one value in four is extreme. The others run from -2 to 13 while the text
                // has at most 11 characters, so misfits at both ends and overlaps turn up beside
                // valid changes.
                auto pick = [&] { return random.bounded(4) == 0 ? wild[random.bounded(6)] : qint64(random.bounded(-2, 14)); };
                changes.append({pick(), pick(), random.bounded(3) == 0 ? QString() : u"x<"_s.left(random.bounded(1, 3))});
            }
            const bool removals = random.bounded(2) == 1;
            const auto runs = ZuvDiff::attributed(original, changes, removals, {});
            QCOMPARE(plain(runs), reference(original, changes, removals));
        }
    }

    void confettiGoneMidBurstLeavesTheClockQuiet() {
        KitEngine kit;
        auto view = kit.show(u"ZuvConfetti { width: 100; height: 100 }"_s, {100, 100}, QColor(0xFFFFFF));
        QVERIFY(view);
        view->root()->setProperty("trigger", -1);
        auto *canvas = qobject_cast<ZuvConfettiCanvas *>(view->find(u"confetti.canvas"_s));
        QVERIFY(canvas && canvas->running());
        kit.clock().advance(300ms);
        (void)view->grab();
        view.reset();
        // Moves well past the burst's end, so a wait left behind by the destroyed view would come
        // due here rather than pass unnoticed.
        kit.clock().advance(3s);
        QCOMPARE(kit.clock().pendingSleepers(), std::size_t(0));
    }

    void wallClockSetBackLeavesTheBurstAlone() {
        ManualClock clock;
        ZuvConfettiBurst burst(clock);
        burst.fire(1, false);
        clock.advance(1s);
        // Elapsed time must come from the steady side of the clock: 400 days back on the wall
        // leave it at 1 s. The burst lasts 2.3 s, so it still runs at 2.299 s and has stopped one
        // millisecond later.
        clock.setWallTime(clock.wallTime() - std::chrono::hours(24 * 400));
        QCOMPARE(burst.elapsedSeconds(), std::optional(1.0));
        clock.advance(1299ms);
        QVERIFY(burst.running());
        clock.advance(1ms);
        QVERIFY(!burst.running());
    }

    void padActionsOutsideAWindowAndNonFiniteInput() {
        KitEngine kit;
        std::unique_ptr<QObject> pad(kit.create(u"ZuvTonePad { width: 168; height: 168; selected: ({formality: NaN, length: 0}) }"_s));
        QVERIFY(pad);
        auto *area = pad->findChild<ZuvTonePadArea *>(u"tonePad.area"_s);
        QVERIFY(area);
        QSignalSpy release(area, &ZuvTonePadArea::release);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(area);
        QVERIFY(iface && iface->actionInterface());
        QCOMPARE(iface->text(QAccessible::Value), u"Unchanged"_s);
        QCOMPARE(iface->rect(), QRect());
        QCOMPARE(iface->parent() == nullptr || iface->parent()->object() == pad.get(), true);
        iface->actionInterface()->doAction(u"Longer"_s);
        iface->actionInterface()->doAction(u"Louder"_s);
        // "Longer" releases once with a length of 0.5; "Louder" is no action of the pad and adds
        // nothing.
        QCOMPARE(release.size(), 1);
        QCOMPARE(release.at(0).at(1).toDouble(), 0.5);
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (QPointF point : {QPointF(inf, 20), QPointF(20, -inf), QPointF(nan, nan)}) {
            // A point with even one non-finite coordinate must not start a drag, and ending there
            // must not release either, so the count stays at 1.
            area->dragTo(point);
            QVERIFY(!area->isDragging());
            area->endDrag(point);
        }
        QCOMPARE(release.size(), 1);
        area->dragTo({1e300, -1e300});
        // Huge but finite points are clamped to the corner. The shown point (1, 0) is released as
        // (1, -1): the range 0 to 1 is mapped to -1 to 1.
        QCOMPARE(area->shownPoint(), QPointF(1, 0));
        area->endDrag({1e300, -1e300});
        QCOMPARE(release.size(), 2);
        QCOMPARE(release.at(1).at(0).toDouble(), 1.0);
        QCOMPARE(release.at(1).at(1).toDouble(), -1.0);
        // The id is taken while the interface lives; iface must not be used after the reset. The
        // lookup then proves that Qt's accessibility cache let go of it too.
        const auto id = QAccessible::uniqueId(iface);
        pad.reset();
        QCOMPARE(QAccessible::accessibleInterface(id), nullptr);
    }

    // Screen readers walk both ways: the pad's parent is the nearest accessible ancestor, which
    // lists the pad among its children.
    void padSitsUnderItsAccessibleAncestor() {
        KitEngine kit;
        // The Item in the middle carries no accessible properties, so the pad has to look past it
        // to reach the card.
        auto view = kit.show(u"Item { Accessible.role: Accessible.Pane; Accessible.name: 'card'; Item { ZuvTonePad { } } }"_s, {200, 200});
        QVERIFY(view);
        QAccessibleInterface *card = QAccessible::queryAccessibleInterface(view->root());
        QAccessibleInterface *pad = QAccessible::queryAccessibleInterface(view->root()->findChild<ZuvTonePadArea *>());
        QVERIFY(card && pad && pad->parent());
        QCOMPARE(pad->parent()->object(), view->root());
        QCOMPARE(card->indexOfChild(pad), 0);
        QCOMPARE(pad->childCount(), 0);
    }

    void negativeAndExtremeTriggersDraw() {
        for (qint64 trigger : {std::numeric_limits<qint64>::min(), qint64(-1), std::numeric_limits<qint64>::max()}) {
            const auto pieces = zuvConfettiPieces(trigger, 0.5, {392, 400});
            QCOMPARE(pieces.size(), 46);
        }
        QCOMPARE(zuvConfettiPieces(-1, 0.5, {1, 1}).at(3).centre,
                 zuvConfettiPieces(-1, 0.5, {1, 1}).at(3).centre);
        // The trigger seeds the pieces, so neighbouring triggers must scatter them differently,
        // while the same trigger and time repeat exactly.
        QVERIFY(zuvConfettiPieces(-1, 0.5, {1, 1}).at(3).centre != zuvConfettiPieces(-2, 0.5, {1, 1}).at(3).centre);
        // Times before the start and endless times have no pieces, and a droplet count below zero
        // gives none.
        QVERIFY(zuvConfettiPieces(0, -0.1, {1, 1}).isEmpty());
        QVERIFY(zuvConfettiPieces(0, std::numeric_limits<double>::infinity(), {1, 1}).isEmpty());
        QVERIFY(zuvDroplets({100, 100}, std::numeric_limits<int>::min()).isEmpty());
    }
};

DZ_TEST_GUI_MAIN(HostileInputTest)
#include "tst_hostile_input.moc"
