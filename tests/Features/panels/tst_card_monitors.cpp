// The cards' event monitors over the simulated desktop: the list that removes them together, and
// the two monitors both cards install (Escape or a click outside closes; a click on the card or
// on the visible badge does not; the local Escape is swallowed while the panel shows).
#include "Features/Suggestions/EventMonitors.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "support/GuiTestMain.h"

using namespace dz;
using namespace Qt::Literals::StringLiterals;

namespace {

using Type = MonitoredEvent::Type;
using OptionalRect = std::optional<QRectF>;
using OptionalPoint = std::optional<QPointF>;

// The simulated display is 1920 × 1080: native y = 1080 − AppKit y.
struct CardFixture {
    // The order of the members matters: the input is built on the clock, and the monitors are
    // bound to the input as the place their tokens are removed from.
    ManualClock clock;
    SimulatedScreenGeometry screens;
    SimulatedInputMonitor input{clock};
    EventMonitors monitors = EventMonitors::removingFrom(input);
    // In AppKit coordinates, where y grows upwards: the card's 500 to 740 is native 340 to 580.
    // The badge's 480 to 506 is native 574 to 600, so the two overlap in height but not in width.
    OptionalRect panel = QRectF(100, 500, 392, 240);
    OptionalRect badge = QRectF(60, 480, 26, 26);
    // These flags and the two frames are read through callbacks when an event comes, so a test can
    // change them after install.
    bool visible = true;
    bool listening = true;
    int closes = 0;

    void install() {
        // The lambdas hold the fixture's address, so it has to stay in place while the monitors
        // are installed. Counting the closes instead of storing a flag makes a double close
        // visible.
        installCardMonitors(monitors, input, screens,
                            {.panelFrame = [this] { return panel; },
                             .badgeFrame = [this] { return badge; },
                             .isListening = [this] { return listening; },
                             .panelVisible = [this] { return visible; },
                             .close = [this] { ++closes; }});
    }
    // One event, then an Escape as a marker: once the marker's close came, the event had its turn.
    int closesFrom(const MonitoredEvent &event, OptionalPoint nativePointer) {
        // The pointer is moved before the click is posted, because the place of a click is taken
        // from the pointer. Without a point, as for keys, it stays where it was.
        if (nativePointer) {
            input.movePointer(*nativePointer);
        }
        const int before = closes;
        input.postGlobalEvent(event);
        // Posted second, so it is delivered after the event under test. The wait then ends even
        // when that event closes nothing, and a count of 0 needs no fixed pause.
        input.postGlobalEvent({Type::keyDown, escapeKeyCode});
        const bool marked = QTest::qWaitFor([&] { return closes > before; }, 2000);
        // Takes the marker's own close off again: Escape gives 2 − 0 − 1 = 1, another key gives 1
        // − 0 − 1 = 0. The −1 means the marker never closed the card, and it matches no expected
        // count. The method therefore needs listening to be true.
        return marked ? closes - before - 1 : -1;
    }
};

} // namespace

// Needed so that the table tests can hold these types as columns.
Q_DECLARE_METATYPE(OptionalRect)
Q_DECLARE_METATYPE(OptionalPoint)
Q_DECLARE_METATYPE(dz::MonitoredEvent)

class CardMonitorsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void removeAllRemovesEachOnceInOrder() {
        std::vector<InputMonitor::MonitorToken> removed;
        // Uses a remover that only notes the tokens, so the list is tested without an input
        // monitor. The tokens are plain numbers, out of sequence, to tell the order of adding from
        // a sorted one.
        EventMonitors monitors{{}, [&](InputMonitor::MonitorToken token) { removed.push_back(token); }};
        monitors.add(7);
        monitors.add(std::nullopt); // the platform returned none: nothing kept
        monitors.add(3);
        monitors.add(9);
        QCOMPARE(monitors.active, (std::vector<InputMonitor::MonitorToken>{7, 3, 9}));
        monitors.removeAll();
        QCOMPARE(removed, (std::vector<InputMonitor::MonitorToken>{7, 3, 9}));
        QVERIFY(monitors.active.empty());
        // The list was emptied by the first call, so the second finds nothing and no token is
        // removed twice.
        monitors.removeAll();
        QCOMPARE(removed.size(), 3u);
    }

    void globalMonitorCloses_data() {
        QTest::addColumn<MonitoredEvent>("event");
        QTest::addColumn<OptionalPoint>("pointer");
        QTest::addColumn<OptionalRect>("panel");
        QTest::addColumn<OptionalRect>("badge");
        QTest::addColumn<int>("closes");
        // The same frames as the fixture's defaults. The points in the rows are native: (1000,
        // 100) is AppKit y 980, outside both frames, and (200, 400) is y 680, on the card.
        const OptionalRect panel = QRectF(100, 500, 392, 240);
        const OptionalRect badge = QRectF(60, 480, 26, 26);
        QTest::addRow("Escape") << MonitoredEvent{Type::keyDown, 53} << OptionalPoint() << panel << badge << 1;
        QTest::addRow("another key") << MonitoredEvent{Type::keyDown, 36} << OptionalPoint() << panel << badge << 0;
        QTest::addRow("left click outside") << MonitoredEvent{Type::leftMouseDown, 0} << OptionalPoint(QPointF(1000, 100))
                                            << panel << badge << 1;
        QTest::addRow("right click outside") << MonitoredEvent{Type::rightMouseDown, 0} << OptionalPoint(QPointF(1000, 100))
                                             << panel << badge << 1;
        QTest::addRow("click on the card") << MonitoredEvent{Type::leftMouseDown, 0} << OptionalPoint(QPointF(200, 400))
                                           << panel << badge << 0;
        // Native y 590 is AppKit y 490, inside the badge's 480 to 506 and below the card, which
        // starts at 500. Only the badge can keep this click from closing.
        QTest::addRow("click on the visible badge") << MonitoredEvent{Type::leftMouseDown, 0}
                                                    << OptionalPoint(QPointF(70, 590)) << panel << badge << 0;
        // The same point as above, but without a badge frame there is nothing to spare the click.
        QTest::addRow("click where a hidden badge was") << MonitoredEvent{Type::leftMouseDown, 0}
                                                        << OptionalPoint(QPointF(70, 590)) << panel << OptionalRect() << 1;
        // This point lies on the card in the row above it; with no panel frame it counts as
        // outside, so a missing frame never blocks closing.
        QTest::addRow("no panel: any click is outside") << MonitoredEvent{Type::leftMouseDown, 0}
                                                        << OptionalPoint(QPointF(200, 400)) << OptionalRect() << badge << 1;
    }
    void globalMonitorCloses() {
        QFETCH(MonitoredEvent, event);
        QFETCH(OptionalPoint, pointer);
        QFETCH(OptionalRect, panel);
        QFETCH(OptionalRect, badge);
        QFETCH(int, closes);
        CardFixture card;
        card.panel = panel;
        card.badge = badge;
        card.install();
        QCOMPARE(card.closesFrom(event, pointer), closes);
    }

    void globalMonitorIgnoresWhileNotListening() {
        CardFixture card;
        card.install();
        // Switched off after install, so the monitors are still there and it is the callback that
        // makes them ignore the events.
        card.listening = false;
        card.input.postGlobalEvent({Type::keyDown, escapeKeyCode});
        card.input.postGlobalEvent({Type::leftMouseDown, 0});
        // Posted events are delivered by the next turn of the loop.
        QCoreApplication::processEvents();
        QCOMPARE(card.closes, 0);
        card.listening = true;
        // Escape works again without a new install, since closesFrom needs its marker to close.
        // The result 0 also shows that the two ignored events were not kept for later.
        QCOMPARE(card.closesFrom({Type::keyDown, 36}, std::nullopt), 0);
    }

    void localEscapeIsSwallowedWhileVisible() {
        CardFixture card;
        card.install();
        // The return value tells whether the key was swallowed. Local keys are handled within the
        // call, so the count can be read at once.
        QVERIFY(card.input.postLocalKeyDown(escapeKeyCode));
        QCOMPARE(card.closes, 1);
        QVERIFY(!card.input.postLocalKeyDown(36));
        QCOMPARE(card.closes, 1);
        // With the panel hidden, Escape has to reach whatever has the focus: it is neither
        // swallowed nor counted as a close, even though listening is still true.
        card.visible = false;
        QVERIFY(!card.input.postLocalKeyDown(escapeKeyCode));
        QCOMPARE(card.closes, 1);
    }

    void reinstallingReplacesAndRemoveAllEndsTheMonitors() {
        CardFixture card;
        card.install();
        // A second install has to remove the first pair before adding its own. Otherwise one
        // Escape would close twice and the old monitors would stay behind.
        card.install();
        QCOMPARE(card.input.globalEventMonitorCount(), 1);
        QCOMPARE(card.input.localEventMonitorCount(), 1);
        // One global and one local monitor.
        QCOMPARE(card.monitors.active.size(), 2u);
        card.monitors.removeAll();
        QCOMPARE(card.input.globalEventMonitorCount(), 0);
        QCOMPARE(card.input.localEventMonitorCount(), 0);
        card.input.postGlobalEvent({Type::keyDown, escapeKeyCode});
        // Gives the posted Escape its turn; without it the count of 0 would only mean that nothing
        // had been delivered yet.
        QCoreApplication::processEvents();
        QVERIFY(!card.input.postLocalKeyDown(escapeKeyCode));
        QCOMPARE(card.closes, 0);
    }

    void aMonitorThatFailsIsNotKept() {
        CardFixture card;
        // Set before install so that both registrations fail. No token may be stored then, since
        // removeAll would later hand it back to the input.
        card.input.setMonitorInstallFails(true);
        card.install();
        QVERIFY(card.monitors.active.empty());
    }
};

DZ_TEST_GUI_MAIN(CardMonitorsTest)

#include "tst_card_monitors.moc"
