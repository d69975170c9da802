// A second look at the floating panels, written from their rules: placement edges the first
// tests leave out (a visible frame smaller than its display, a centre on a shared display edge,
// sizes and anchors no screen holds), a press whose handler tears down its own window or the
// coordinator, the status panel's own button closing its panel, level bars that ease rather
// than being remade, hostile levels and transcripts, and card monitors that their own handlers
// tear down or that were made without a removal.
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
        // A visible frame without the panel at the bottom (y 60 up) moves the side rule too.
        QTest::newRow("visible frame, not the frame")
            << Displays{screen(0, 0, 1440, 900, QRectF(0, 60, 1440, 815))} << QRectF(300, 260, 20, 20) << card << false
            << true << OptionalRect(QRectF(278, 282, 392, 200)) << true;
        // The centre on the second display's minimum edge belongs to it (half-open frames).
        QTest::newRow("centre on the shared edge: the second screen")
            << Displays{screen(0, 0, 1440, 900), screen(1440, 0, 1000, 800)} << QRectF(1430, 400, 20, 20) << card
            << false << true << OptionalRect(QRectF(1448, 194, 392, 200)) << false;
        for (const auto &[name, size] : std::initializer_list<std::pair<const char *, QSizeF>>{
                 {"negative both", QSizeF(-392, -200)},
                 {"infinite width", QSizeF(inf_, 200)},
                 {"NaN both", QSizeF(nan_, nan_)}}) {
            QTest::newRow(name) << mainOnly << QRectF(300, 50, 20, 20) << size << false << false << OptionalRect()
                                << false;
        }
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
        // The left place sticks out at the top: clamped down, still beside the field.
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


    // ---- the press ---------------------------------------------------------------------------------


    // A press whose handler destroys the coordinator (and with it the microphone's owner): the
    // window is not freed under its own press (ASan watches) and goes at the next turn.
    void pressThatDestroysTheCoordinator() {
        Coordinating c;
        int presses = 0;
        c.overlay->showDictationControl(QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30),
                                        LiveTranscriptionStatus::idle(), {}, [&] {
                                            ++presses;
                                            c.overlay.reset();
                                        });
        QPointer<DictationBadgeButton> microphone = c.overlay->dictationPanel();
        QTest::mousePress(microphone.data(), Qt::LeftButton, {}, QPoint(13, 13));
        QCOMPARE(presses, 1);
        QVERIFY(!c.overlay);
        QVERIFY(!microphone || !microphone->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!microphone);
    }

    // ---- the status panel ---------------------------------------------------------------------------

    void levelMapping_data() {
        QTest::addColumn<float>("level");
        QTest::addColumn<double>("bar");
        QTest::newRow("negative empty") << -0.5f << 0.0;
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


    void tail_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString a69(69, u'a');
        const QString a70(70, u'a');
        const QString thumb = u"\U0001F44D\U0001F3FD"_s;                      // one character, four units
        const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // one character
        const QString eAcute = u"e\u0301"_s;                                  // one character
        QTest::newRow("71 without a space: the last 70") << u"b"_s + a70 << u"…"_s + a70;
        QTest::newRow("71 with a space: from after it") << u"bb "_s + QString(68, u'a') << u"…"_s + QString(68, u'a');
        QTest::newRow("a space only before the cut: all 70") << u"x "_s + a70 << u"…"_s + a70;
        QTest::newRow("an emoji cut off whole") << thumb + a70 << u"…"_s + a70;
        QTest::newRow("a family at the cut kept whole") << u"b"_s + family + a69 << u"…"_s + family + a69;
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
