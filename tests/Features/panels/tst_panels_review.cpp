// A second look at the floating panels, written from their rules: the card placement and the
// microphone placement at their edges (numbers no screen holds, the equality of the side rule,
// the side kept while visible), the press that must always run the latest handler and survive
// closing its own window, the status panel's levels and transcript under hostile input, and the
// card monitors when their own handlers tear them down.
#include "Core/Overlays/DictationControl.h"
#include "Core/Overlays/DictationHUD.h"
#include "Core/Overlays/OverlayCoordinator.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "Features/Suggestions/EventMonitors.h"
#include "Features/Suggestions/PanelPlacement.h"
#include "Features/Suggestions/SuggestionPanel.h"
#include "Platform/Simulated/SimulatedAppearance.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"
#include "support/ui/Gallery.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace dz;
using namespace Qt::StringLiterals;

using OptionalRect = std::optional<QRectF>;
using Displays = std::vector<DisplayGeometry>;
Q_DECLARE_METATYPE(OptionalRect)
Q_DECLARE_METATYPE(Displays)

namespace {

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_ = std::numeric_limits<double>::infinity();

DisplayGeometry screen(double x, double y, double w, double h, QRectF visible = {}) {
    return DisplayGeometry{1, QRectF(x, y, w, h), QRectF(x, y, w, h), visible.isNull() ? QRectF(x, y, w, h) : visible};
}

const Displays mainOnly{screen(0, 0, 1440, 900)};

FieldHandle field(std::int64_t element) { return FieldHandle{42, 7, element, u"AXTextArea"_s, {}, {}}; }

// The coordinator over one 1440 × 900 display, with the status panel's view made by the kit.
struct Coordinating {
    test::KitEngine kit;
    SimulatedScreenGeometry screens;
    SimulatedInputMonitor input{kit.clock()};
    SimulatedAppearance appearance;
    test::LogRecorder log{kit.clock()};
    std::unique_ptr<OverlayCoordinator> overlay;

    Coordinating() {
        screens.setDisplays({SimulatedScreenGeometry::display(1, 0, 0, 1440, 900, 900)});
        overlay = std::make_unique<OverlayCoordinator>(OverlayCoordinator::Dependencies{
            screens, input, &appearance, kit.clock(), log.log, nullptr, &kit.engine()});
    }
};

// An owner of card monitors that a handler may destroy.
struct Card {
    EventMonitors monitors;
    int closes = 0;
};

} // namespace

class PanelsReviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- card placement ------------------------------------------------------------------------

    void cardPlacement_data() {
        QTest::addColumn<Displays>("displays");
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("aboveBefore");
        QTest::addColumn<OptionalRect>("expected");
        QTest::addColumn<bool>("aboveAfter");
        const QSizeF card(392, 200);
        QTest::newRow("room below: below, 6 under, 22 left")
            << mainOnly << QRectF(300, 600, 20, 20) << card << false << true << OptionalRect(QRectF(278, 394, 392, 200))
            << false;
        QTest::newRow("near the bottom: above, 2 over")
            << mainOnly << QRectF(300, 50, 20, 20) << card << false << false << OptionalRect(QRectF(278, 72, 392, 200))
            << true;
        // V.minY == A.minY - 6 - h: still below (then the 8-pt margin lifts it).
        QTest::newRow("equality opens below")
            << mainOnly << QRectF(300, 206, 20, 20) << card << false << true << OptionalRect(QRectF(278, 8, 392, 200))
            << false;
        QTest::newRow("one below the equality opens above")
            << mainOnly << QRectF(300, 205.5, 20, 20) << card << false << false
            << OptionalRect(QRectF(278, 227.5, 392, 200)) << true;
        QTest::newRow("visible keeps below though no room, clamped")
            << mainOnly << QRectF(300, 50, 20, 20) << card << true << false << OptionalRect(QRectF(278, 8, 392, 200))
            << false;
        QTest::newRow("visible keeps above though no room, clamped")
            << mainOnly << QRectF(300, 850, 20, 20) << card << true << true
            << OptionalRect(QRectF(278, 900 - 200 - 8, 392, 200)) << true;
        QTest::newRow("right edge: 8 from the visible edge")
            << mainOnly << QRectF(1430, 600, 10, 10) << card << false << true
            << OptionalRect(QRectF(1440 - 392 - 8, 394, 392, 200)) << false;
        QTest::newRow("left edge: 8 from the visible edge")
            << mainOnly << QRectF(0, 600, 10, 10) << card << false << true << OptionalRect(QRectF(8, 394, 392, 200))
            << false;
        // A visible frame without the panel at the bottom (y 60 up) moves the side rule too.
        QTest::newRow("visible frame, not the frame")
            << Displays{screen(0, 0, 1440, 900, QRectF(0, 60, 1440, 815))} << QRectF(300, 260, 20, 20) << card << false
            << true << OptionalRect(QRectF(278, 282, 392, 200)) << true;
        QTest::newRow("anchor on no screen: the main one")
            << Displays{screen(0, 0, 1440, 900), screen(1440, 0, 1000, 800)} << QRectF(9000, 9000, 20, 20) << card
            << false << true << OptionalRect(QRectF(1440 - 392 - 8, 900 - 200 - 8, 392, 200)) << false;
        // The centre on the second display's minimum edge belongs to it (half-open frames).
        QTest::newRow("centre on the shared edge: the second screen")
            << Displays{screen(0, 0, 1440, 900), screen(1440, 0, 1000, 800)} << QRectF(1430, 400, 20, 20) << card
            << false << true << OptionalRect(QRectF(1448, 194, 392, 200)) << false;
        QTest::newRow("no screen at all: 1440 x 900")
            << Displays{} << QRectF(300, 600, 20, 20) << card << false << true << OptionalRect(QRectF(278, 394, 392, 200))
            << false;
        QTest::newRow("screen narrower than the card: the high bound wins")
            << Displays{screen(0, 0, 300, 900)} << QRectF(100, 600, 20, 20) << card << false << true
            << OptionalRect(QRectF(300 - 392 - 8, 394, 392, 200)) << false;
        for (const auto &[name, size] : std::initializer_list<std::pair<const char *, QSizeF>>{
                 {"zero width", QSizeF(0, 200)},
                 {"zero height", QSizeF(392, 0)},
                 {"negative", QSizeF(-392, -200)},
                 {"NaN width", QSizeF(nan_, 200)},
                 {"NaN height", QSizeF(392, nan_)},
                 {"infinite height", QSizeF(392, inf_)},
                 {"infinite width", QSizeF(inf_, 200)}}) {
            QTest::newRow(name) << mainOnly << QRectF(300, 50, 20, 20) << size << false << false << OptionalRect()
                                << false;
        }
        QTest::newRow("NaN anchor") << mainOnly << QRectF(nan_, 50, 20, 20) << card << false << false
                                    << OptionalRect() << false;
        QTest::newRow("infinite anchor") << mainOnly << QRectF(300, -inf_, 20, 20) << card << false << false
                                         << OptionalRect() << false;
    }

    void cardPlacement() {
        QFETCH(Displays, displays);
        QFETCH(QRectF, anchor);
        QFETCH(QSizeF, size);
        QFETCH(bool, visible);
        QFETCH(bool, aboveBefore);
        QFETCH(OptionalRect, expected);
        QFETCH(bool, aboveAfter);
        bool opensAbove = aboveBefore;
        QCOMPARE(PanelPlacement::frame(anchor, size, opensAbove, visible, displays), expected);
        QCOMPARE(opensAbove, aboveAfter);
    }

    // The applied form: a refused size leaves the window where it was; a good one moves it.
    void placeAppliesOrLeavesTheWindow() {
        SimulatedScreenGeometry screens;
        screens.setDisplays({SimulatedScreenGeometry::display(1, 0, 0, 1440, 900, 900)});
        SuggestionPanel panel(screens);
        bool above = true;
        place(panel, QRectF(300, 600, 20, 20), QSizeF(392, 200), above, screens);
        QCOMPARE(panel.appKitFrame(), QRectF(278, 394, 392, 200));
        QVERIFY(!above);
        for (const QSizeF bad : {QSizeF(nan_, 100), QSizeF(0, 100), QSizeF(100, -1), QSizeF(inf_, inf_)}) {
            place(panel, QRectF(300, 50, 20, 20), bad, above, screens);
            QCOMPARE(panel.appKitFrame(), QRectF(278, 394, 392, 200));
            QVERIFY(!above);
        }
    }

    // ---- microphone placement and rules -----------------------------------------------------------

    void microphonePlacement_data() {
        QTest::addColumn<QRectF>("fieldFrame");
        QTest::addColumn<OptionalRect>("available");
        QTest::addColumn<QRectF>("expected");
        const OptionalRect screenV(QRectF(0, 0, 1440, 900));
        QTest::newRow("left, top aligned") << QRectF(300, 400, 200, 30) << screenV << QRectF(268, 404, 26, 26);
        QTest::newRow("flush left: above") << QRectF(0, 400, 200, 30) << screenV << QRectF(0, 436, 26, 26);
        QTest::newRow("flush left at the top: right") << QRectF(0, 870, 200, 30) << screenV << QRectF(206, 874, 26, 26);
        QTest::newRow("flush left, top and right full: below")
            << QRectF(0, 870, 1440, 30) << screenV << QRectF(0, 838, 26, 26);
        // The left place sticks out at the top: clamped down, still beside the field.
        QTest::newRow("top clamp") << QRectF(300, 890, 200, 30) << screenV << QRectF(268, 874, 26, 26);
        QTest::newRow("no visible frame: left, even off screen")
            << QRectF(-100, 2000, 50, 30) << OptionalRect() << QRectF(-132, 2004, 26, 26);
        QTest::newRow("nothing fits: left, unclamped")
            << QRectF(0, 0, 20, 20) << OptionalRect(QRectF(0, 0, 20, 20)) << QRectF(-32, -6, 26, 26);
        // The left place touching the frame's edges exactly is inside it.
        QTest::newRow("left place on the edges") << QRectF(32, 0, 100, 26) << OptionalRect(QRectF(0, 0, 200, 26))
                                                 << QRectF(0, 0, 26, 26);
    }

    void microphonePlacement() {
        QFETCH(QRectF, fieldFrame);
        QFETCH(OptionalRect, available);
        QFETCH(QRectF, expected);
        QCOMPARE(DictationOverlayPlacement::frame(fieldFrame, available), expected);
    }

    void targetPolicy() {
        const FieldHandle a = field(1);
        const FieldHandle b = field(2);
        struct Row {
            const char *name;
            LiveTranscriptionStatus status;
            std::optional<FieldHandle> active;
            bool stops;
            LiveTranscriptionStatus shown;
        };
        const auto error = LiveTranscriptionStatus::error(u"No mic"_s);
        const Row rows[] = {
            {"requesting elsewhere stops", LiveTranscriptionStatus::requesting(), a, true,
             LiveTranscriptionStatus::requesting()},
            {"listening elsewhere stops", LiveTranscriptionStatus::listening(), a, true,
             LiveTranscriptionStatus::listening()},
            {"transcribing elsewhere goes on", LiveTranscriptionStatus::transcribing(), a, false,
             LiveTranscriptionStatus::transcribing()},
            {"listening here goes on", LiveTranscriptionStatus::listening(), b, false,
             LiveTranscriptionStatus::listening()},
            {"listening without a field goes on", LiveTranscriptionStatus::listening(), std::nullopt, false,
             LiveTranscriptionStatus::listening()},
            {"an error of another field: the microphone here", error, a, false, LiveTranscriptionStatus::idle()},
            {"an error of this field: the error", error, b, false, error},
            {"an error without a field: the error", error, std::nullopt, false, error},
            {"idle", LiveTranscriptionStatus::idle(), a, false, LiveTranscriptionStatus::idle()},
        };
        for (const Row &row : rows) {
            QVERIFY2(DictationTargetPolicy::stopsForFocusChange(row.status, row.active, b) == row.stops, row.name);
            QVERIFY2(DictationTargetPolicy::controlStatus(row.status, row.active, b) == row.shown, row.name);
        }
    }

    // ---- the press ---------------------------------------------------------------------------------

    // The microphone and the status panel both run the handler of the latest show; after a hide
    // neither runs anything.
    void pressRunsTheLatestHandler() {
        Coordinating c;
        int first = 0;
        int second = 0;
        const QRectF button(268, 404, 26, 26);
        const QRectF fieldFrame(300, 400, 200, 30);
        c.overlay->showDictationControl(button, fieldFrame, LiveTranscriptionStatus::idle(), {}, [&] { ++first; });
        DictationBadgeButton *microphone = c.overlay->dictationPanel();
        QVERIFY(microphone);
        c.overlay->showDictationControl(button, fieldFrame, LiveTranscriptionStatus::idle(), {}, [&] { ++second; });
        QCOMPARE(c.overlay->dictationPanel(), microphone); // moved in place, not remade
        QTest::mousePress(microphone, Qt::LeftButton, {}, QPoint(13, 13));
        QCOMPARE(first, 0);
        QCOMPARE(second, 1);
        // The panel's action for a listening run, then a newer handler for the same panel.
        c.overlay->showDictationControl(button, fieldFrame, LiveTranscriptionStatus::listening(), {}, [&] { ++first; });
        QVERIFY(!c.overlay->dictationPanel());
        c.overlay->showDictationControl(button, fieldFrame, LiveTranscriptionStatus::listening(), u"hi"_s,
                                        [&] { second += 10; });
        c.overlay->dictationHUD().model().performAction();
        QCOMPARE(first, 0);
        QCOMPARE(second, 11);
        c.overlay->hideDictationControl();
        c.overlay->dictationHUD().model().performAction();
        c.overlay->dictationPressed();
        QCOMPARE(second, 11);
        QVERIFY(!c.overlay->dictationHUD().isVisible());
    }

    // A press whose handler hides the control (which lets the microphone window go) or even
    // destroys the coordinator: the window is not freed under its own press (ASan watches).
    void pressThatTearsDown() {
        for (const bool destroyCoordinator : {false, true}) {
            Coordinating c;
            int presses = 0;
            c.overlay->showDictationControl(QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30),
                                            LiveTranscriptionStatus::idle(), {}, [&] {
                                                ++presses;
                                                if (destroyCoordinator) {
                                                    c.overlay.reset();
                                                } else {
                                                    c.overlay->hideDictationControl();
                                                }
                                            });
            QPointer<DictationBadgeButton> microphone = c.overlay->dictationPanel();
            QTest::mousePress(microphone.data(), Qt::LeftButton, {}, QPoint(13, 13));
            QCOMPARE(presses, 1);
            QVERIFY(!microphone || !microphone->isVisible());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(!microphone);
        }
    }

    // A right press or a second show while a press is under way does not run a handler twice.
    void rightPressDoesNothing() {
        Coordinating c;
        int presses = 0;
        c.overlay->showDictationControl(QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30),
                                        LiveTranscriptionStatus::idle(), {}, [&] { ++presses; });
        QTest::mousePress(c.overlay->dictationPanel(), Qt::RightButton, {}, QPoint(13, 13));
        QCOMPARE(presses, 0);
    }

    // ---- the status panel ---------------------------------------------------------------------------

    void levelMapping_data() {
        QTest::addColumn<float>("level");
        QTest::addColumn<double>("bar");
        QTest::newRow("1.0 full") << 1.0f << 1.0;
        QTest::newRow("0.1 (-20 dBFS) full") << 0.1f << 1.0;
        QTest::newRow("0.01 (-40 dBFS)") << 0.01f << 15.0 / 35.0;
        QTest::newRow("0.001 (-60 dBFS) empty") << 0.001f << 0.0;
        QTest::newRow("0 empty") << 0.0f << 0.0;
        QTest::newRow("negative empty") << -0.5f << 0.0;
        QTest::newRow("NaN empty") << std::numeric_limits<float>::quiet_NaN() << 0.0;
        QTest::newRow("+inf empty") << std::numeric_limits<float>::infinity() << 0.0;
        QTest::newRow("-inf empty") << -std::numeric_limits<float>::infinity() << 0.0;
        QTest::newRow("huge is full") << std::numeric_limits<float>::max() << 1.0;
        QTest::newRow("denormal empty") << std::numeric_limits<float>::denorm_min() << 0.0;
    }

    void levelMapping() {
        QFETCH(float, level);
        QFETCH(double, bar);
        const double mapped = DictationHUDModel::mappedLevel(level);
        QVERIFY2(std::abs(mapped - bar) < 1e-4, qPrintable(QString::number(mapped)));
    }

    // Seven bars, newest last, whatever arrives; nothing while hidden or not listening.
    void levelsOnlyWhileShownAndListening() {
        SimulatedScreenGeometry screens;
        DictationHUDController hud({screens, nullptr});
        const auto levels = [&] { return hud.model().levels(); };
        hud.pushLevel(1.0f); // hidden
        QCOMPARE(levels(), QList<qreal>(7, 0.0));
        hud.show(LiveTranscriptionStatus::requesting(), {}, false, QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30),
                 {});
        hud.pushLevel(1.0f); // not listening
        QCOMPARE(levels(), QList<qreal>(7, 0.0));
        hud.show(LiveTranscriptionStatus::listening(), {}, false, QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30),
                 {});
        for (const float level : {1.0f, std::numeric_limits<float>::quiet_NaN(), 0.01f}) {
            hud.pushLevel(level);
        }
        QCOMPARE(levels().size(), 7);
        QCOMPARE(levels().at(4), 1.0);
        QCOMPARE(levels().at(5), 0.0);
        QVERIFY(std::abs(levels().at(6) - 15.0 / 35.0) < 1e-4);
        for (int i = 0; i < 20; ++i) {
            hud.pushLevel(0.1f);
        }
        QCOMPARE(levels(), QList<qreal>(7, 1.0));
        hud.hide();
        QCOMPARE(levels(), QList<qreal>(7, 0.0));
        hud.pushLevel(1.0f);
        QCOMPARE(levels(), QList<qreal>(7, 0.0));
    }

    void tail_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString a69(69, u'a');
        const QString a70(70, u'a');
        const QString thumb = u"\U0001F44D\U0001F3FD"_s;                      // one character, four units
        const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // one character
        const QString eAcute = u"e\u0301"_s;                                  // one character
        QTest::newRow("exactly 70: unchanged") << a70 << a70;
        QTest::newRow("71 without a space: the last 70") << u"b"_s + a70 << u"…"_s + a70;
        QTest::newRow("71 with a space: from after it") << u"bb "_s + QString(68, u'a') << u"…"_s + QString(68, u'a');
        QTest::newRow("a space only before the cut: all 70") << u"x "_s + a70 << u"…"_s + a70;
        QTest::newRow("70 with an emoji: unchanged") << a69 + thumb << a69 + thumb;
        QTest::newRow("an emoji cut off whole") << thumb + a70 << u"…"_s + a70;
        QTest::newRow("an emoji at the cut kept whole") << u"b"_s + thumb + a69 << u"…"_s + thumb + a69;
        QTest::newRow("a family at the cut kept whole") << u"b"_s + family + a69 << u"…"_s + family + a69;
        QTest::newRow("e and its accent at the cut kept together") << u"b"_s + eAcute + a69 << u"…"_s + eAcute + a69;
        QTest::newRow("e and its accent cut off together") << eAcute + a70 << u"…"_s + a70;
        QTest::newRow("empty") << QString() << QString();
    }

    void tail() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(DictationHUDContent::tail(text, 70), expected);
    }

    // Lone surrogates are still text: no crash, and no half of a pair comes back alone.
    void tailOfBrokenText() {
        // Lows before highs: no two of them make a pair.
        const QString text = QString(40, QChar(0xDC00)) + QString(40, QChar(0xD800));
        const QString shortened = DictationHUDContent::tail(text, 70);
        QVERIFY(shortened.startsWith(u"…"_s));
        QVERIFY(shortened.size() <= 71);
        const QString pair = u"a\U0001F600"_s.repeated(40); // 80 characters, 120 units
        const QString tailed = DictationHUDContent::tail(pair, 70);
        QVERIFY(!tailed.back().isHighSurrogate());
        QVERIFY(!tailed.at(1).isLowSurrogate());
    }

    void content() {
        const DictationHUDContent spaces(LiveTranscriptionStatus::listening(), u"  \n\t "_s);
        QCOMPARE(spaces.detail, u"Start talking. It’s typed in when you pause."_s);
        QVERIFY(!spaces.showsTranscript);
        const DictationHUDContent said(LiveTranscriptionStatus::transcribing(), u"  hello \n"_s);
        QCOMPARE(said.detail, u"hello"_s);
        QVERIFY(said.showsTranscript);
        QCOMPARE(said.action, DictationHUDContent::Action::busy);
        const DictationHUDContent failed(LiveTranscriptionStatus::error(u" <b>x</b> "_s), u"words"_s);
        QCOMPARE(failed.detail, u" <b>x</b> "_s); // the message as it came
        QVERIFY(failed.isError);
        QVERIFY(!failed.showsTranscript);
        QCOMPARE(failed.action, DictationHUDContent::Action::retry);
    }

    // The user's speech and an outside message are drawn as the characters they are.
    void transcriptIsPlainText() {
        Coordinating c;
        DictationHUDController &hud = c.overlay->dictationHUD();
        for (const QString &said : {u"<b>x</b>"_s, u"<img src=\"file:///etc/passwd\">"_s, u"&lt;i&gt;"_s}) {
            c.overlay->showDictationControl(QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30),
                                            LiveTranscriptionStatus::listening(), said, [] {});
            QVERIFY(hud.panel());
            auto *detail = hud.panel()->contentItem()->findChild<QQuickItem *>(u"dictationHUD.detail"_s);
            QVERIFY(detail);
            QCOMPARE(detail->property("text").toString(), said);
            QCOMPARE(detail->property("textFormat").toInt(), 0); // Text.PlainText
            // Plain text lays out the markup's own characters: more than the word "x" would.
            QVERIFY(detail->property("contentWidth").toDouble() > 20);
        }
    }

    // The panel's own button, clicked: the handler turns the panel into the microphone (the
    // panel is ordered out under its own click), then the microphone's press brings a new panel.
    void panelButtonThatHidesItsPanel() {
        Coordinating c;
        const QRectF button(268, 404, 26, 26);
        const QRectF fieldFrame(300, 400, 200, 30);
        int presses = 0;
        std::function<void()> press = [&] {
            ++presses;
            c.overlay->showDictationControl(button, fieldFrame,
                                            presses == 1 ? LiveTranscriptionStatus::idle()
                                                         : LiveTranscriptionStatus::listening(),
                                            {}, press);
        };
        c.overlay->showDictationControl(button, fieldFrame, LiveTranscriptionStatus::error(u"No mic"_s), {}, press);
        SuggestionPanel *panel = c.overlay->dictationHUD().panel();
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        auto *action = panel->contentItem()->findChild<QQuickItem *>(u"dictationHUD.action"_s);
        QVERIFY(action && action->isVisible());
        const QPointF centre = action->mapToScene(QPointF(action->width() / 2, action->height() / 2));
        QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QCOMPARE(presses, 1);
        QVERIFY(!panel->isVisible());
        QVERIFY(c.overlay->dictationPanel());
        QTest::mousePress(c.overlay->dictationPanel(), Qt::LeftButton, {}, QPoint(13, 13));
        QCOMPARE(presses, 2);
        QVERIFY(!c.overlay->dictationPanel());
        QCOMPARE(c.overlay->dictationHUD().panel(), panel);
        QVERIFY(panel->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A level moves the bars it has: the seven bars stay the same items (so each one's height
    // eases from where it was), and the newest bar is the last one.
    void barsEaseRatherThanBeingRemade() {
        Coordinating c;
        c.overlay->showDictationControl(QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30),
                                        LiveTranscriptionStatus::listening(), {}, [] {});
        SuggestionPanel *panel = c.overlay->dictationHUD().panel();
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        auto *bars = panel->contentItem()->findChild<QQuickItem *>(u"dictationHUD.bars"_s);
        QVERIFY(bars);
        const auto items = [&] {
            QList<QQuickItem *> list;
            for (QQuickItem *child : bars->childItems()) {
                if (qstrcmp(child->metaObject()->className(), "QQuickRepeater") != 0) {
                    list.append(child);
                }
            }
            return list;
        };
        const QList<QQuickItem *> before = items();
        QCOMPARE(before.size(), 7);
        QList<QPointer<QQuickItem>> held;
        for (QQuickItem *item : before) {
            held.append(item);
        }
        c.overlay->dictationHUD().pushLevel(1.0f);
        QCoreApplication::processEvents();
        for (const QPointer<QQuickItem> &item : held) {
            QVERIFY(item);
        }
        QCOMPARE(items(), before);
        QCOMPARE(before.last()->property("level").toDouble(), 1.0);
        QCOMPARE(before.first()->property("level").toDouble(), 0.0);
    }

    void hudSide_data() {
        QTest::addColumn<QRectF>("fieldFrame");
        QTest::addColumn<OptionalRect>("visible");
        QTest::addColumn<bool>("above");
        const OptionalRect v(QRectF(0, 0, 1440, 900));
        QTest::newRow("room above") << QRectF(300, 400, 200, 30) << v << true;
        QTest::newRow("room below only") << QRectF(300, 850, 200, 30) << v << false;
        QTest::newRow("room on neither: above") << QRectF(300, 0, 200, 900) << v << true;
        QTest::newRow("exactly room above") << QRectF(300, 790, 200, 30) << v << true;
        QTest::newRow("no screen: above") << QRectF(300, 850, 200, 30) << OptionalRect() << true;
    }

    void hudSide() {
        QFETCH(QRectF, fieldFrame);
        QFETCH(OptionalRect, visible);
        QFETCH(bool, above);
        QCOMPARE(DictationHUDController::choosesAbove(fieldFrame, 72, visible), above);
    }

    // Visible over the same field the side stays, whatever the card's size does; a new field
    // frame chooses again; a size with a 0, NaN or infinite side changes nothing.
    void hudSideKeptAndSizes() {
        SimulatedScreenGeometry screens;
        screens.setDisplays({SimulatedScreenGeometry::display(1, 0, 0, 1440, 900, 900)});
        DictationHUDController hud({screens, nullptr});
        const QRectF fieldFrame(300, 700, 200, 30);
        hud.show(LiveTranscriptionStatus::requesting(), {}, false, QRectF(268, 704, 26, 26), fieldFrame, {});
        QVERIFY(hud.opensAbove()); // 730 + 8 + 72 fits under 900
        hud.onSize(QSizeF(372, 200));
        hud.show(LiveTranscriptionStatus::listening(), {}, false, QRectF(268, 704, 26, 26), fieldFrame, {});
        QVERIFY(hud.opensAbove()); // no longer fits above, but it is visible over the same field
        const std::optional<QRectF> placed = hud.placedFrame();
        for (const QSizeF bad : {QSizeF(0, 100), QSizeF(372, 0), QSizeF(nan_, 100), QSizeF(372, inf_)}) {
            hud.onSize(bad);
            QCOMPARE(hud.viewSize(), QSizeF(372, 200));
            QCOMPARE(hud.placedFrame(), placed);
        }
        hud.show(LiveTranscriptionStatus::listening(), {}, false, QRectF(268, 704, 26, 26), QRectF(300, 701, 200, 30),
                 {});
        QVERIFY(!hud.opensAbove()); // a new frame: 200 high does not fit above, fits below
        hud.hide();
        hud.show(LiveTranscriptionStatus::listening(), {}, false, QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30),
                 {});
        QVERIFY(hud.opensAbove());
    }

    // ---- monitors -----------------------------------------------------------------------------------

    void removeAllOnceInOrder() {
        std::vector<InputMonitor::MonitorToken> removed;
        EventMonitors monitors{{}, [&](InputMonitor::MonitorToken token) { removed.push_back(token); }};
        monitors.add(3);
        monitors.add(std::nullopt);
        monitors.add(1);
        monitors.add(2);
        QCOMPARE(monitors.active.size(), 3u);
        monitors.removeAll();
        QCOMPARE(removed, (std::vector<InputMonitor::MonitorToken>{3, 1, 2}));
        QVERIFY(monitors.active.empty());
        monitors.removeAll();
        QCOMPARE(removed.size(), 3u);
        // A removal that comes back into removeAll does not remove anything twice.
        removed.clear();
        monitors.add(5);
        monitors.add(6);
        monitors.remove = [&](InputMonitor::MonitorToken token) {
            removed.push_back(token);
            monitors.removeAll();
        };
        monitors.removeAll();
        QCOMPARE(removed, (std::vector<InputMonitor::MonitorToken>{5, 6}));
    }

    void cardMonitors() {
        ManualClock clock;
        SimulatedScreenGeometry screens;
        screens.setDisplays({SimulatedScreenGeometry::display(1, 0, 0, 1440, 900, 900)});
        SimulatedInputMonitor input(clock);
        bool visible = true;
        int closes = 0;
        EventMonitors monitors = EventMonitors::removingFrom(input);
        const auto install = [&] {
            installCardMonitors(monitors, input, screens,
                                {.panelFrame = [&] { return visible ? OptionalRect(QRectF(100, 500, 392, 200)) : OptionalRect(); },
                                 .badgeFrame = [] { return OptionalRect(QRectF(600, 600, 20, 20)); },
                                 .isListening = {},
                                 .panelVisible = [&] { return visible; },
                                 .close = [&] { ++closes; }});
        };
        install();
        install(); // the second install replaces the first
        QCOMPARE(input.globalEventMonitorCount(), 1);
        QCOMPARE(input.localEventMonitorCount(), 1);
        const auto click = [&](QPointF native) {
            input.movePointer(native);
            input.postGlobalEvent({MonitoredEvent::Type::leftMouseDown, 0});
            QCoreApplication::processEvents();
        };
        struct Row {
            const char *name;
            QPointF nativePointer; // y down, primary 900 high
            int closes;
        };
        const Row rows[] = {
            {"on the card", QPointF(200, 900 - 600), 0},
            {"on the badge", QPointF(610, 900 - 610), 0},
            {"outside", QPointF(1000, 100), 1},
        };
        for (const Row &row : rows) {
            closes = 0;
            click(row.nativePointer);
            QVERIFY2(closes == row.closes, row.name);
        }
        closes = 0;
        input.postGlobalEvent({MonitoredEvent::Type::keyDown, 0}); // "a"
        input.postGlobalEvent({MonitoredEvent::Type::keyDown, escapeKeyCode});
        QCoreApplication::processEvents();
        QCOMPARE(closes, 1);
        closes = 0;
        QVERIFY(input.postLocalKeyDown(escapeKeyCode));
        QVERIFY(!input.postLocalKeyDown(36)); // Return passes on
        QCOMPARE(closes, 1);
        visible = false;
        QVERIFY(!input.postLocalKeyDown(escapeKeyCode));
        monitors.removeAll();
        monitors.removeAll();
        QCOMPARE(input.globalEventMonitorCount(), 0);
        QCOMPARE(input.localEventMonitorCount(), 0);
        input.postGlobalEvent({MonitoredEvent::Type::keyDown, escapeKeyCode});
        QCoreApplication::processEvents();
        QCOMPARE(closes, 1);
    }

    // A card whose list was made plainly (no removal given) still removes what it installed:
    // dropping the tokens would leave every key of the desktop reported.
    void plainListStillRemoves() {
        ManualClock clock;
        SimulatedScreenGeometry screens;
        SimulatedInputMonitor input(clock);
        EventMonitors monitors;
        installCardMonitors(monitors, input, screens, {});
        QCOMPARE(input.globalEventMonitorCount(), 1);
        monitors.removeAll();
        QCOMPARE(input.globalEventMonitorCount(), 0);
        QCOMPARE(input.localEventMonitorCount(), 0);
    }

    // A close that removes the monitors and destroys their owner, from the global and from the
    // local handler, with a second card's monitor queued behind it (ASan watches).
    void handlersThatDestroyTheirOwner() {
        ManualClock clock;
        SimulatedScreenGeometry screens;
        SimulatedInputMonitor input(clock);
        for (const bool local : {false, true}) {
            auto card = std::make_unique<Card>();
            card->monitors = EventMonitors::removingFrom(input);
            auto other = std::make_unique<Card>();
            other->monitors = EventMonitors::removingFrom(input);
            CardMonitorRules rules{.panelFrame = {}, .badgeFrame = {}, .isListening = {},
                                   .panelVisible = [] { return true; }, .close = [&] {
                                       card->monitors.removeAll();
                                       other->monitors.removeAll(); // the second card goes too
                                       card.reset();
                                   }};
            installCardMonitors(card->monitors, input, screens, rules);
            installCardMonitors(other->monitors, input, screens,
                                {.panelFrame = {}, .badgeFrame = {}, .isListening = {},
                                 .panelVisible = [] { return true; }, .close = [&] { ++other->closes; }});
            if (local) {
                QVERIFY(input.postLocalKeyDown(escapeKeyCode));
            } else {
                input.postGlobalEvent({MonitoredEvent::Type::keyDown, escapeKeyCode});
                QCoreApplication::processEvents();
            }
            QVERIFY(!card);
            QCOMPARE(other->closes, 0);
            QCOMPARE(input.globalEventMonitorCount(), 0);
            QCOMPARE(input.localEventMonitorCount(), 0);
        }
    }
};

DZ_TEST_GUI_MAIN(PanelsReviewTest)
#include "tst_panels_review.moc"
