// The floating panels' rules without windows: where a card panel goes beside its anchor, where
// the microphone button goes beside a field, which field a dictation stops or shows for, and the
// dictation status panel's texts, transcript tail, level bars, side and frame.
#include "Core/Overlays/DictationControl.h"
#include "Core/Overlays/DictationHUD.h"
#include "Features/Suggestions/PanelPlacement.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "support/GuiTestMain.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

using Displays = std::vector<DisplayGeometry>;
using OptionalRect = std::optional<QRectF>;
using OptionalHandle = std::optional<FieldHandle>;

// Every ordered comparison with NaN is false, so a check such as "width <= 0" lets it through. The
// rows using it, and those using infinity, make sure that such sizes and positions are turned away
// by a check of their own.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// A 1440 × 900 primary whose visible frame leaves 23 pt of menu bar at the top and 50 pt of
// dock at the bottom, and a second display to its right.
DisplayGeometry primary() { return {1, QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900), QRectF(0, 50, 1440, 827)}; }
// Starts where the primary ends, at x = 1440, and runs to 3360. Its visible frame is the whole
// display, so a result computed with the wrong display's insets shows up.
DisplayGeometry secondary() {
    return {2, QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1080)};
}

// The two handles share their process and second number and differ in element and role, so they
// stand for two fields of one application.
const FieldHandle fieldA{10, 1, 100, u"AXTextArea"_s, {}, std::nullopt};
const FieldHandle fieldB{10, 1, 200, u"AXTextField"_s, {}, std::nullopt};

} // namespace

// Qt Test stores column values as QVariant data, which needs these types to be known to the
// meta-type system. The macro specializes a Qt template, so it has to stand outside any namespace.
Q_DECLARE_METATYPE(OptionalRect)
Q_DECLARE_METATYPE(OptionalHandle)
Q_DECLARE_METATYPE(Displays)
Q_DECLARE_METATYPE(dz::LiveTranscriptionStatus)
Q_DECLARE_METATYPE(dz::DictationHUDContent::Action)

class PanelRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // In these rows y grows upwards, so "below" means a smaller y. Where a panel that is not yet
    // visible gets a frame, the side passed in is the opposite of the one expected, so a function
    // that forgot to set it would fail. Rows without a frame expect the side to come back as it
    // went in.
    void placeBesideTheAnchor_data() {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("opensAboveBefore");
        QTest::addColumn<Displays>("displays");
        QTest::addColumn<OptionalRect>("expected");
        QTest::addColumn<bool>("opensAboveAfter");
        const Displays one{primary()};
        const Displays two{primary(), secondary()};
        const QSizeF card(392, 240);
        // x = 500 - 22 = 478 and y = 600 - 6 - 240 = 354, which is above the visible frame's
        // bottom at 50, so the card fits below.
        QTest::addRow("room below: below, 6 pt under the anchor, 22 pt to its left")
            << QRectF(500, 600, 26, 26) << card << false << true << one << OptionalRect(QRectF(478, 354, 392, 240)) << false;
        // Below would need y = 100 - 6 - 240 = -146, under the visible bottom at 50. The card goes
        // above instead, at the anchor's top plus 2: 126 + 2 = 128.
        QTest::addRow("near the bottom: above, 2 pt over the anchor")
            << QRectF(500, 100, 26, 26) << card << false << false << one << OptionalRect(QRectF(478, 128, 392, 240)) << true;
        // 296 - 6 - 240 = 50, exactly the visible bottom, which still counts as room. The side is
        // chosen before the 8 pt inset is applied; the inset then lifts the card from 50 to 58.
        QTest::addRow("V.minY equal to A.minY - 6 - h still opens below (then kept 8 pt in)")
            << QRectF(500, 296, 26, 26) << card << false << true << one << OptionalRect(QRectF(478, 58, 392, 240)) << false;
        // 295 - 6 - 240 = 49 misses the bottom by one point, so the card opens above at 321 + 2 =
        // 323.
        QTest::addRow("one point lower opens above")
            << QRectF(500, 295, 26, 26) << card << false << false << one << OptionalRect(QRectF(478, 323, 392, 240)) << true;
        // The same anchor opened above when the panel was hidden. A visible panel does not change
        // sides, so the -146 is clamped to 50 + 8 = 58.
        QTest::addRow("visible below keeps its side without room, clamped into V")
            << QRectF(500, 100, 26, 26) << card << true << false << one << OptionalRect(QRectF(478, 58, 392, 240)) << false;
        // There is room below (700 - 6 - 300 = 394), yet the visible panel stays above. Its y
        // would be 726 + 2 = 728 and is clamped to 877 - 8 - 300 = 569.
        QTest::addRow("visible above keeps its side when it grew, clamped under the top")
            << QRectF(500, 700, 26, 26) << QSizeF(392, 300) << true << true << one
            << OptionalRect(QRectF(478, 569, 392, 300)) << true;
        // 1430 - 22 = 1408 would run off the screen, so x becomes 1440 - 8 - 392 = 1040.
        QTest::addRow("right edge: 8 pt from the visible frame's edge")
            << QRectF(1430, 600, 26, 26) << card << false << true << one << OptionalRect(QRectF(1040, 354, 392, 240)) << false;
        QTest::addRow("left edge: 8 pt from the visible frame's edge")
            << QRectF(0, 600, 26, 26) << card << false << true << one << OptionalRect(QRectF(8, 354, 392, 240)) << false;
        // Clamped against the second display's right edge: 3360 - 8 - 392 = 2960. The primary's
        // edge would have given 1040.
        QTest::addRow("the anchor's screen: the second display")
            << QRectF(3340, 600, 26, 26) << card << false << true << two << OptionalRect(QRectF(2960, 354, 392, 240)) << false;
        // Without a screen of its own the anchor is treated as if on the primary. There is plenty
        // of room below 5000, and the clamp then brings y down to 877 - 8 - 240 = 629.
        QTest::addRow("anchor on no screen: the main screen")
            << QRectF(5000, 5000, 26, 26) << card << false << true << two << OptionalRect(QRectF(1040, 629, 392, 240)) << false;
        QTest::addRow("no screen at all: 1440 x 900")
            << QRectF(1430, 100, 26, 26) << card << false << false << Displays{} << OptionalRect(QRectF(1040, 128, 392, 240)) << true;
        // The low bound is 8 and the high bound 300 - 8 - 392 = -100, so they cross. The high
        // bound has to be applied last to give -100; std::clamp requires its low bound not to
        // exceed the high one and cannot be used as it is.
        QTest::addRow("a screen narrower than the card: the high bound wins")
            << QRectF(100, 600, 26, 26) << card << false << true
            << Displays{{1, QRectF(0, 0, 300, 900), QRectF(0, 0, 300, 900), QRectF(0, 0, 300, 900)}}
            << OptionalRect(QRectF(-100, 354, 392, 240)) << false;
        // No frame comes back and the side stays true. This anchor has room below, so a side
        // chosen before the size check would have come back false.
        QTest::addRow("zero width leaves the panel") << QRectF(500, 600, 26, 26) << QSizeF(0, 240) << false << true << one
                                                     << OptionalRect() << true;
        QTest::addRow("negative height leaves the panel") << QRectF(500, 600, 26, 26) << QSizeF(392, -1) << false << false
                                                          << one << OptionalRect() << false;
        QTest::addRow("NaN width leaves the panel") << QRectF(500, 600, 26, 26) << QSizeF(notANumber, 240) << false << true << one
                                                    << OptionalRect() << true;
        QTest::addRow("NaN height leaves the panel") << QRectF(500, 600, 26, 26) << QSizeF(392, notANumber) << false << true << one
                                                     << OptionalRect() << true;
        // Infinity passes a test for being positive, so the size has to be checked for being
        // finite as well.
        QTest::addRow("infinite height leaves the panel") << QRectF(500, 600, 26, 26) << QSizeF(392, infinity) << false << true
                                                          << one << OptionalRect() << true;
        QTest::addRow("an anchor that is not finite leaves the panel")
            << QRectF(notANumber, 600, 26, 26) << card << false << true << one << OptionalRect() << true;
    }
    void placeBesideTheAnchor() {
        QFETCH(QRectF, anchor);
        QFETCH(QSizeF, size);
        QFETCH(bool, visible);
        QFETCH(bool, opensAboveBefore);
        QFETCH(Displays, displays);
        QFETCH(OptionalRect, expected);
        QFETCH(bool, opensAboveAfter);
        bool opensAbove = opensAboveBefore;
        // The side is passed by reference, both read and written, so this call has to come before
        // the check of opensAbove below.
        QCOMPARE(PanelPlacement::frame(anchor, size, opensAbove, visible, displays), expected);
        QCOMPARE(opensAbove, opensAboveAfter);
    }

    // The button is 26 × 26 with a gap of 6. The rows fix the order in which places are tried:
    // left, above, right, then below, each accepted if it lies within the available frame. The
    // left place may be moved down to fit, but not sideways.
    void microphonePlacement_data() {
        QTest::addColumn<QRectF>("field");
        QTest::addColumn<OptionalRect>("available");
        QTest::addColumn<QRectF>("expected");
        const OptionalRect screen = QRectF(0, 0, 1440, 900);
        QTest::addRow("left of the field, aligned with its top")
            << QRectF(300, 400, 200, 30) << screen << QRectF(268, 404, 26, 26);
        // Left would be at x = -32, off the screen. Above is 430 + 6 = 436, at the field's own x.
        QTest::addRow("flush with the left edge: above the field")
            << QRectF(0, 400, 200, 30) << screen << QRectF(0, 436, 26, 26);
        // The field's top is at 900, so above would start at 906. Right of it is x = 200 + 6 =
        // 206, with y = 900 - 26 = 874.
        QTest::addRow("left edge at the top: right of the field")
            << QRectF(0, 880, 200, 20) << screen << QRectF(206, 874, 26, 26);
        // Aligned with the field's top at 920, the button would reach 20 pt past the screen. Its x
        // of 268 is fine, so y is lowered from 894 to 900 - 26 = 874.
        QTest::addRow("sticking out at the top: the clamped left place")
            << QRectF(300, 880, 200, 40) << screen << QRectF(268, 874, 26, 26);
        // Left gives x = 20 - 32 = -12, which lowering the button cannot mend. Above would end at
        // 896 + 26 = 922, so the right side is taken: 1020 + 6 = 1026.
        QTest::addRow("clamped left place off screen, right of a field near the top")
            << QRectF(20, 870, 1000, 20) << screen << QRectF(1026, 864, 26, 26);
        // Right would end at 1426 + 26 = 1452, past 1440. Below is 870 - 6 - 26 = 838.
        QTest::addRow("no room left, above or right: below the field")
            << QRectF(20, 870, 1400, 20) << screen << QRectF(20, 838, 26, 26);
        QTest::addRow("no visible frame: the left place, even off screen")
            << QRectF(-100, 2000, 50, 20) << OptionalRect() << QRectF(-132, 1994, 26, 26);
        // Even the last resort returns a frame, so callers get a position in every case and need
        // not handle an empty result.
        QTest::addRow("nothing fits: the left place unclamped")
            << QRectF(300, 400, 200, 30) << OptionalRect(QRectF(0, 0, 10, 10)) << QRectF(268, 404, 26, 26);
    }
    void microphonePlacement() {
        QFETCH(QRectF, field);
        QFETCH(OptionalRect, available);
        QFETCH(QRectF, expected);
        QCOMPARE(DictationOverlayPlacement::frame(field, available), expected);
    }

    // Crosses five statuses with three cases of the active field: the same as the focused one,
    // another one, and none. That gives 15 rows, named after the status through the %s.
    void focusChangeAndShownStatus_data() {
        QTest::addColumn<LiveTranscriptionStatus>("status");
        QTest::addColumn<OptionalHandle>("active");
        QTest::addColumn<bool>("stops");
        QTest::addColumn<LiveTranscriptionStatus>("shown");
        using S = LiveTranscriptionStatus;
        const S failed = S::error(u"No microphone"_s);
        const struct {
            const char *name;
            S status;
        } statuses[] = {{"idle", S::idle()},
                        {"requesting", S::requesting()},
                        {"listening", S::listening()},
                        {"transcribing", S::transcribing()},
                        {"error", failed}};
        for (const auto &[name, status] : statuses) {
            // Transcribing is left out on purpose of this test: a focus change stops a run that is
            // connecting or listening, but not one that is already typing its text in.
            const bool running = status.kind == S::Kind::requesting || status.kind == S::Kind::listening;
            QTest::addRow("%s, same field", name) << status << OptionalHandle(fieldA) << false << status;
            // With another field active, listening is stopped but still reported as listening,
            // while an error is not stopped and is reported as idle. An error is thus shown at its
            // own field and not at the next one.
            QTest::addRow("%s, other field", name)
                << status << OptionalHandle(fieldB) << running << (status.kind == S::Kind::error ? S::idle() : status);
            // Without an active field there is nothing to compare with: nothing is stopped and the
            // status passes through unchanged, an error included.
            QTest::addRow("%s, no active field", name) << status << OptionalHandle() << false << status;
        }
    }
    void focusChangeAndShownStatus() {
        QFETCH(LiveTranscriptionStatus, status);
        QFETCH(OptionalHandle, active);
        QFETCH(bool, stops);
        QFETCH(LiveTranscriptionStatus, shown);
        // The active handle is the field the dictation belongs to; fieldA stands for the field
        // that has the focus now.
        QCOMPARE(DictationTargetPolicy::stopsForFocusChange(status, active, fieldA), stops);
        QVERIFY(DictationTargetPolicy::controlStatus(status, active, fieldA) == shown);
    }

    void levelMapping_data() {
        QTest::addColumn<float>("level");
        QTest::addColumn<double>("bar");
        QTest::addRow("full scale: full") << 1.0f << 1.0;
        QTest::addRow("-20 dBFS: full") << 0.1f << 1.0;
        QTest::addRow("-40 dBFS: 15/35") << 0.01f << 15.0 / 35.0;
        QTest::addRow("-60 dBFS: empty") << 0.001f << 0.0;
        // Zero has no finite logarithm and a negative level has none at all, so these inputs need
        // a defined result. Infinity gives an empty bar too, not a full one, since it is no real
        // measurement.
        QTest::addRow("silence: empty") << 0.0f << 0.0;
        QTest::addRow("negative: empty") << -0.5f << 0.0;
        QTest::addRow("NaN: empty") << std::numeric_limits<float>::quiet_NaN() << 0.0;
        QTest::addRow("infinity: empty") << std::numeric_limits<float>::infinity() << 0.0;
    }
    void levelMapping() {
        QFETCH(float, level);
        QFETCH(double, bar);
        // The tolerance is needed because 0.01f is not exactly 0.01, so the logarithm comes out
        // slightly off.
        QVERIFY2(std::abs(DictationHUDModel::mappedLevel(level) - bar) < 1e-6,
                 qPrintable(QString::number(DictationHUDModel::mappedLevel(level))));
    }

    void levelsStaySevenNewestLast() {
        DictationHUDModel model;
        QCOMPARE(model.levels(), QList<qreal>(7, 0.0));
        // Pushes nine levels, empty for even i and full for odd i. With the two further pushes
        // that makes eleven, of which the first four must drop out. The bars left are 0, 1, 0, 1,
        // 0, then the NaN's 0 and 15/35.
        for (int i = 0; i < 9; ++i) {
            model.push(i % 2 ? 0.1f : 0.0f);
        }
        model.push(std::numeric_limits<float>::quiet_NaN());
        model.push(0.01f);
        const QList<qreal> levels = model.levels();
        QCOMPARE(levels.size(), 7);
        QVERIFY(std::abs(levels.last() - 15.0 / 35.0) < 1e-6);
        QCOMPARE(levels.at(5), 0.0); // the NaN, as an empty bar
        // This is the push for i = 8. Had the NaN been skipped instead of taking a place, the full
        // bar of i = 7 would stand here.
        QCOMPARE(levels.at(4), 0.0);
        QCOMPARE(levels.at(3), 1.0);
    }

    // Lengths are counted in characters as a reader sees them, not in UTF-16 units. Text over the
    // limit keeps its last 70 characters, loses everything up to the first space among them, and
    // gets an ellipsis in front.
    void transcriptTail_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString seventy(70, u'a');
        QTest::addRow("70 characters: unchanged") << seventy << seventy;
        // This is 140 units but 70 characters; counting units would cut it in half.
        QTest::addRow("70 accented characters of two units each: unchanged")
            << u"e\u0301"_s.repeated(70) << u"e\u0301"_s.repeated(70);
        // 80 characters in all. The last 70 are the space and 69 times y, so 69 letters remain
        // after the space.
        QTest::addRow("longer, with a space: after the first space")
            << QString(10, u'x') + u' ' + QString(69, u'y') << u"…"_s + QString(69, u'y');
        // The text has 80 characters, so the last 70 start inside "three", at "ree four". Cutting
        // after the first space drops the broken word and begins with "four".
        QTest::addRow("longer, words: from the first whole word")
            << u"one two three four five six seven eight nine ten eleven twelve thirteen fourteen"_s
            << u"…four five six seven eight nine ten eleven twelve thirteen fourteen"_s;
        // The ellipsis comes on top of the limit, so the result has 71 characters.
        QTest::addRow("longer, no space: all 70") << QString(100, u'a') << u"…"_s + QString(70, u'a');
        // The thumb and its skin tone are one character made of four units. The last 70 characters
        // are the emoji and 69 letters; counting units would have kept just half of the skin
        // tone's surrogate pair.
        QTest::addRow("an emoji at the cut stays whole")
            << QString(5, u'c') + u"👍🏽"_s + QString(69, u'd') << u"…👍🏽"_s + QString(69, u'd');
        QTest::addRow("e with a combining accent at the cut stays whole")
            << QString(5, u'c') + u"e\u0301"_s + QString(69, u'd') << u"…e\u0301"_s + QString(69, u'd');
    }
    void transcriptTail() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(DictationHUDContent::tail(text, 70), expected);
    }

    void contentPerStatus_data() {
        QTest::addColumn<LiveTranscriptionStatus>("status");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<DictationHUDContent::Action>("action");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<bool>("showsTranscript");
        using S = LiveTranscriptionStatus;
        using A = DictationHUDContent::Action;
        const QString ready = u"Getting the mic ready…"_s;
        const QString allow = u"Allow the microphone if your computer asks."_s;
        // Idle gives the same content as requesting. In both the preview "x" is ignored, as there
        // is no speech yet to show.
        QTest::addRow("idle") << S::idle() << u"x"_s << ready << allow << A::busy << false << false;
        QTest::addRow("requesting") << S::requesting() << u"x"_s << ready << allow << A::busy << false << false;
        // The preview is trimmed at both ends before it is shown as the detail.
        QTest::addRow("listening with a transcript")
            << S::listening() << u"  hello there\n"_s << u"Listening"_s << u"hello there"_s << A::stop << false << true;
        // A preview that trims to nothing counts as no transcript, so the hint appears and
        // showsTranscript is false.
        QTest::addRow("listening, only spaces and newlines")
            << S::listening() << u" \n\t "_s << u"Listening"_s << u"Start talking. It’s typed in when you pause."_s
            << A::stop << false << false;
        QTest::addRow("transcribing with a transcript")
            << S::transcribing() << u"hello"_s << u"Typing it in…"_s << u"hello"_s << A::busy << false << true;
        QTest::addRow("transcribing, nothing yet")
            << S::transcribing() << QString() << u"Typing it in…"_s << u"Almost there."_s << A::busy << false << false;
        // The message keeps its tags and its trailing spaces, unlike a transcript, which is
        // trimmed. The preview "hello" is dropped in favour of the message.
        QTest::addRow("error: the message unchanged")
            << S::error(u"<b>No mic</b>  "_s) << u"hello"_s << u"Dictation stopped"_s << u"<b>No mic</b>  "_s << A::retry
            << true << false;
    }
    void contentPerStatus() {
        QFETCH(LiveTranscriptionStatus, status);
        QFETCH(QString, preview);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(DictationHUDContent::Action, action);
        QFETCH(bool, isError);
        QFETCH(bool, showsTranscript);
        const DictationHUDContent content(status, preview);
        QCOMPARE(content.title, title);
        QCOMPARE(content.detail, detail);
        QCOMPARE(content.action, action);
        QCOMPARE(content.isError, isError);
        QCOMPARE(content.showsTranscript, showsTranscript);
    }

    // A side has room if the 8 pt gap and the panel's height of 72, 80 in all, fit between the
    // field and the edge of the visible frame. Above is preferred, and is also the answer when
    // neither side fits or no screen is known.
    void statusPanelSide_data() {
        QTest::addColumn<QRectF>("field");
        QTest::addColumn<OptionalRect>("visible");
        QTest::addColumn<bool>("above");
        const OptionalRect screen = QRectF(0, 0, 1440, 900);
        QTest::addRow("room above") << QRectF(300, 400, 200, 30) << screen << true;
        // The field's top is 880 and 880 + 80 = 960 passes 900, while 850 - 80 = 770 is still on
        // the screen.
        QTest::addRow("room below only") << QRectF(300, 850, 200, 30) << screen << false;
        // 820 + 8 + 72 = 900 touches the top edge exactly, which counts as fitting.
        QTest::addRow("exactly room above") << QRectF(300, 790, 200, 30) << screen << true;
        // Above would need 60 + 80 = 140 of 100, and below would reach 40 - 80 = -40.
        QTest::addRow("no room on either side") << QRectF(300, 40, 200, 20) << OptionalRect(QRectF(0, 0, 1440, 100)) << true;
        QTest::addRow("no screen") << QRectF(300, 850, 200, 30) << OptionalRect() << true;
    }
    void statusPanelSide() {
        QFETCH(QRectF, field);
        QFETCH(OptionalRect, visible);
        QFETCH(bool, above);
        QCOMPARE(DictationHUDController::choosesAbove(field, 72, visible), above);
    }

    // The panel's 372 × 72 include a margin of 16 on each side, so the card inside is 340 × 40.
    // The gaps and the 8 pt inset are measured from the card, and the margin may reach past them.
    void statusPanelFrame_data() {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QRectF>("field");
        QTest::addColumn<bool>("above");
        QTest::addColumn<OptionalRect>("visible");
        QTest::addColumn<QRectF>("expected");
        const OptionalRect screen = QRectF(0, 0, 1440, 900);
        // The card's x is the button's 268, less the margin: 252. Its bottom is at 430 + 8 = 438,
        // so the panel starts at 438 - 16 = 422.
        QTest::addRow("above: 8 pt over the field, at the button's x, margin around")
            << QRectF(268, 404, 26, 26) << QRectF(300, 400, 200, 30) << true << screen << QRectF(252, 422, 372, 72);
        // The card's top is at 850 - 8 = 842, the panel's at 842 + 16 = 858, and so its y is 858 -
        // 72 = 786.
        QTest::addRow("below: its top 8 pt under the field")
            << QRectF(268, 854, 26, 26) << QRectF(300, 850, 200, 30) << false << screen << QRectF(252, 786, 372, 72);
        // The card's top may be at most 100 - 8 = 92. That puts its bottom at 52 and the panel's
        // at 52 - 16 = 36, instead of the 52 it would have without the clamp.
        QTest::addRow("no room: pushed back 8 pt inside the visible frame")
            << QRectF(268, 44, 26, 26) << QRectF(300, 40, 200, 20) << true << OptionalRect(QRectF(0, 0, 1440, 100))
            << QRectF(252, 36, 372, 72);
        // The card must end at 1440 - 8 = 1432, so it starts at 1092 and the panel at 1092 - 16 =
        // 1076.
        QTest::addRow("right edge: 8 pt from it")
            << QRectF(1400, 404, 26, 26) << QRectF(1410, 400, 20, 30) << true << screen << QRectF(1076, 422, 372, 72);
        QTest::addRow("no screen: not clamped")
            << QRectF(-500, 404, 26, 26) << QRectF(-470, 400, 200, 30) << true << OptionalRect() << QRectF(-516, 422, 372, 72);
    }
    void statusPanelFrame() {
        QFETCH(QRectF, anchor);
        QFETCH(QRectF, field);
        QFETCH(bool, above);
        QFETCH(OptionalRect, visible);
        QFETCH(QRectF, expected);
        QCOMPARE(DictationHUDController::panelFrame(anchor, field, QSizeF(372, 72), above, visible), expected);
    }

    // The display holding the field's centre wins, then one that the field merely touches. For
    // 1400 to 1600 the centre is 1500, on the second display although the field begins on the
    // first.
    void statusPanelScreen() {
        const Displays two{primary(), secondary()};
        QCOMPARE(DictationHUDController::availableFrame(QRectF(300, 400, 200, 30), two), OptionalRect(primary().visibleFrame));
        // The centre on the second display.
        QCOMPARE(DictationHUDController::availableFrame(QRectF(1400, 400, 200, 30), two),
                 OptionalRect(secondary().visibleFrame));
        // The centre on no display, the rectangle touching the primary.
        QCOMPARE(DictationHUDController::availableFrame(QRectF(-150, 400, 200, 30), two),
                 OptionalRect(primary().visibleFrame));
        // The field ends at x = -700 and touches no display. The result is empty, with no fallback
        // to the main screen; the side and frame rules accept such an empty value.
        QCOMPARE(DictationHUDController::availableFrame(QRectF(-900, 400, 200, 30), two), OptionalRect());
        QCOMPARE(DictationHUDController::availableFrame(QRectF(0, 0, notANumber, 1), two), OptionalRect());
    }

    // Without a window (a headless run) the controller follows the same rules.
    void statusPanelKeepsItsSideWhileVisibleOverTheSameField() {
        SimulatedScreenGeometry screens;
        screens.setDisplays({{1, QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900)}});
        // A null engine means there is no view to host, so the sizes come from the test's own
        // onSize calls.
        DictationHUDController hud({screens, nullptr});
        const QRectF field(300, 850, 200, 30);
        hud.show(LiveTranscriptionStatus::requesting(), {}, false, QRectF(268, 854, 26, 26), field, {});
        // The field's top is at 880, which leaves 20 pt above it, so the panel opens below.
        QVERIFY(!hud.opensAbove());
        QVERIFY(hud.isVisible());
        // A taller card over the same field keeps the side; the frame follows the new height.
        hud.onSize({372, 140});
        hud.show(LiveTranscriptionStatus::listening(), u"hello"_s, false, QRectF(268, 854, 26, 26), field, {});
        QVERIFY(!hud.opensAbove());
        // The card's top stays at 842 and the panel's at 858, so the taller panel grows downwards:
        // 858 - 140 = 718.
        QCOMPARE(hud.placedFrame(), OptionalRect(QRectF(252, 718, 372, 140)));
        // A report with a zero dimension changes nothing.
        hud.onSize({0, 200});
        hud.onSize({372, 0});
        hud.onSize({notANumber, 200});
        // The last valid report stands. Accepting a zero or NaN would collapse the panel or spoil
        // each frame computed from it.
        QCOMPARE(hud.viewSize(), QSizeF(372, 140));
        QCOMPARE(hud.placedFrame(), OptionalRect(QRectF(252, 718, 372, 140)));
        // Another field decides afresh; so does a new showing.
        hud.show(LiveTranscriptionStatus::listening(), {}, false, QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30), {});
        // The panel was visible and below until now, but the side is kept for the same field
        // alone. This field has room above.
        QVERIFY(hud.opensAbove());
        hud.hide();
        hud.show(LiveTranscriptionStatus::listening(), {}, false, QRectF(268, 854, 26, 26), field, {});
        // Back at the first field after hiding, the side is chosen again, and the "above" of the
        // last showing is not carried over.
        QVERIFY(!hud.opensAbove());
    }

    void levelsDroppedWhileHiddenOrNotListening() {
        SimulatedScreenGeometry screens;
        DictationHUDController hud({screens, nullptr});
        // Watching the signal shows that dropped levels do not even announce a change, which
        // comparing the bars alone would not reveal.
        QSignalSpy changes(&hud.model(), &DictationHUDModel::levelsChanged);
        hud.pushLevel(0.1f); // hidden
        hud.show(LiveTranscriptionStatus::requesting(), {}, false, QRectF(0, 0, 26, 26), QRectF(30, 0, 100, 20), {});
        hud.pushLevel(0.1f); // not listening
        QCOMPARE(changes.size(), 0);
        hud.show(LiveTranscriptionStatus::listening(), {}, false, QRectF(0, 0, 26, 26), QRectF(30, 0, 100, 20), {});
        hud.pushLevel(0.1f);
        // 0.1 is -20 dBFS, which maps to a full bar. It is the first level to arrive while the
        // panel is both visible and listening.
        QCOMPARE(hud.model().levels().last(), 1.0);
        // Hiding resets the bars; a new listening phase starts flat.
        hud.hide();
        QCOMPARE(hud.model().levels(), QList<qreal>(7, 0.0));
        // The last status shown was listening, so this push tests the hidden panel on its own:
        // being hidden is enough to drop a level.
        hud.pushLevel(0.1f);
        QCOMPARE(hud.model().levels(), QList<qreal>(7, 0.0));
        hud.show(LiveTranscriptionStatus::listening(), {}, false, QRectF(0, 0, 26, 26), QRectF(30, 0, 100, 20), {});
        // Puts a full bar in place so that the change to transcribing has something to clear.
        // Leaving the listening status resets the bars even though the panel stays visible.
        hud.pushLevel(0.1f);
        hud.show(LiveTranscriptionStatus::transcribing(), {}, false, QRectF(0, 0, 26, 26), QRectF(30, 0, 100, 20), {});
        QCOMPARE(hud.model().levels(), QList<qreal>(7, 0.0));
    }
};

DZ_TEST_GUI_MAIN(PanelRulesTest)

#include "tst_panel_rules.moc"
