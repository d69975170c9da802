// The service's observation of one field: registration, delivery on the main thread after the
// observer's callback, the box of each registration, and stopping.
#include "AccessibilityTestSupport.h"
#include "support/TestMain.h"

#include <QThread>

using namespace Qt::Literals::StringLiterals;
using dz::AccessibilityEvent;
using dz::AXError;
using dz::AXObservationBox;
using dz::SimulatedFault;
using dz::test::AccessibilityFixture;

// Checks how the service watches one text field and hands its changes to a handler. The service
// tests build their own fixture, start and stop observing on the actor through on(), and make the
// simulated user edit the field. What that posts waits in the main thread's queue, so drainMain()
// has to run before the handler's effects can be looked at. Log events are there as soon as on()
// returns, because on() blocks until the job is done. The box that carries events to the handler
// is also tested alone.
Q_DECLARE_METATYPE(AccessibilityEvent)

namespace {

struct Received {
    QList<AccessibilityEvent> events;
    // The handler keeps a plain pointer to this object, so a Received must neither move nor die
    // while an observation can still call it.
    AXObservationBox::Handler handler() {
        return [this](AccessibilityEvent event) {
            Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
            events.append(event);
        };
    }
};

// Lets the main thread take what the desktop and the boxes queued for it.
void drainMain() {
    // One pass is not relied on: a desktop notification handled in one pass makes the box queue
    // its own delivery, which may be left for a later pass.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

// Records on which thread it dies: the box's handler owns it.
struct DeathProbe {
    // The test copies this pointer before it lets go of the probe, so the recorded thread can
    // still be read after the probe is gone. A null value means that the probe is still alive.
    std::shared_ptr<std::atomic<QThread *>> diedOn = std::make_shared<std::atomic<QThread *>>(nullptr);
    ~DeathProbe() { *diedOn = QThread::currentThread(); }
};

} // namespace

class AccessibilityNotificationsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eventNames_data() {
        QTest::addColumn<QString>("notification");
        QTest::addColumn<AccessibilityEvent>("event");
        QTest::addRow("focus") << u"AXFocusedUIElementChanged"_s << AccessibilityEvent::focusChanged;
        QTest::addRow("value") << u"AXValueChanged"_s << AccessibilityEvent::valueChanged;
        QTest::addRow("selection") << u"AXSelectedTextChanged"_s << AccessibilityEvent::selectionChanged;
        // Moving and resizing share one event, so a handler cannot tell them apart.
        QTest::addRow("moved") << u"AXMoved"_s << AccessibilityEvent::geometryChanged;
        QTest::addRow("resized") << u"AXResized"_s << AccessibilityEvent::geometryChanged;
        QTest::addRow("unknown") << u"AXTitleChanged"_s << AccessibilityEvent::other;
        // Names are matched with case, so a differently cased name falls through to other, just as
        // an unknown one does.
        QTest::addRow("case differs") << u"axvaluechanged"_s << AccessibilityEvent::other;
    }
    void eventNames() {
        QFETCH(QString, notification);
        QFETCH(AccessibilityEvent, event);
        QCOMPARE(dz::accessibilityEvent(notification), event);
    }

    // Starting again on the field already observed changes nothing: the registration and handler
    // of the earlier call stay, and the later handler gets no events.
    void registersOnceAndDeliversAfterTheCallback() {
        AccessibilityFixture fixture;
        Received first;
        Received second;
        fixture.on([&] {
            fixture.service->startObserving(AccessibilityFixture::editorProcessID, fixture.field, first.handler());
            // A fresh handle stands for the same element, so this shows that fields are compared
            // by element and not by handle object.
            fixture.service->startObserving(AccessibilityFixture::editorProcessID, fixture.desktop.freshHandle(fixture.field),
                                            second.handler());
        });
        const auto registered = fixture.recorder.named(u"observer.registered"_s);
        QCOMPARE(registered.size(), 1);
        QCOMPARE(registered[0].metadata.value(u"notifications"_s),
                 u"AXFocusedUIElementChanged=success,AXValueChanged=success,AXSelectedTextChanged=success,"
                 u"AXMoved=success,AXResized=success"_s);
        QCOMPARE(registered[0].metadata.value(u"processID"_s), u"501"_s);
        QCOMPARE(registered[0].metadata.value(u"elementIdentity"_s), QString::number(fixture.field.identity()));

        // The text grows from 10 to 11 characters and the caret goes from 10 to 11, so one edit
        // posts two notifications, value before selection.
        fixture.desktop.userEdit(fixture.field, u"Hello world"_s, {11, 0});
        QVERIFY(first.events.isEmpty()); // never inside the posting call
        drainMain();
        QCOMPARE(first.events, (QList<AccessibilityEvent>{AccessibilityEvent::valueChanged,
                                                          AccessibilityEvent::selectionChanged}));
        QVERIFY(second.events.isEmpty());

        // Only the origin changes here, by 10 in each direction. The check asks that a geometry
        // event arrived, not how many.
        fixture.desktop.setFrame(fixture.field, QRectF(130, 150, 400, 200));
        drainMain();
        QVERIFY(first.events.contains(AccessibilityEvent::geometryChanged));
        // The Received objects are declared after the fixture and so die before it. Stopping here
        // ends the observation while they still exist.
        fixture.on([&] { fixture.service->stopObserving(); });
    }

    void anotherFieldReplacesTheObservation() {
        AccessibilityFixture fixture;
        dz::SimulatedDesktop::TextField setup;
        setup.value = u"Second"_s;
        const dz::AXElement other = fixture.desktop.addTextField(fixture.window, setup);
        Received first;
        Received second;
        fixture.on([&] {
            fixture.service->startObserving(AccessibilityFixture::editorProcessID, fixture.field, first.handler());
        });
        // Drops the log of the earlier start, so the two events counted below come from the
        // replacement alone.
        fixture.recorder.clear();
        fixture.on([&] {
            fixture.service->startObserving(AccessibilityFixture::editorProcessID, other, second.handler());
        });
        const auto events = fixture.recorder.events();
        QCOMPARE(events.size(), 2);
        // The old registration is removed before the new one is made, and the removal names the
        // old field.
        QCOMPARE(events[0].name, u"observer.removed"_s);
        QCOMPARE(events[0].metadata.value(u"elementIdentity"_s), QString::number(fixture.field.identity()));
        QCOMPARE(events[1].name, u"observer.registered"_s);

        // Both fields are edited, so silence from the first handler shows that its observation
        // ended, not that nothing was posted.
        fixture.desktop.userEdit(fixture.field, u"Old field"_s, {0, 0});
        fixture.desktop.userEdit(other, u"New field"_s, {0, 0});
        drainMain();
        QVERIFY(first.events.isEmpty());
        QCOMPARE(second.events.size(), 2);
        fixture.on([&] { fixture.service->stopObserving(); });
    }

    // The stop falls between posting and delivery. The desktop's callback runs afterwards, in
    // drainMain(), and finds the observation already ended.
    void queuedNotificationsOfAStoppedObservationAreDropped() {
        AccessibilityFixture fixture;
        Received received;
        fixture.on([&] {
            fixture.service->startObserving(AccessibilityFixture::editorProcessID, fixture.field, received.handler());
        });
        fixture.desktop.userEdit(fixture.field, u"Typed"_s, {5, 0}); // queued for the main thread
        fixture.on([&] { fixture.service->stopObserving(); });
        drainMain();
        QVERIFY(received.events.isEmpty());

        fixture.recorder.clear();
        // Stopping with nothing observed is allowed and leaves no log event.
        fixture.on([&] { fixture.service->stopObserving(); });
        QVERIFY(fixture.recorder.events().isEmpty());
        QVERIFY(!fixture.on([&] { return fixture.service->isObserving(); }));
    }

    // The active state is read when deliver() is called, not when the handler runs. The value
    // event therefore survives the deactivation that follows it, while the selection event,
    // delivered afterwards, is dropped.
    void anInactiveBoxDropsAndAnActiveOneQueues() {
        Received received;
        auto box = std::make_shared<AXObservationBox>(received.handler());
        box->deliver(u"AXValueChanged"_s);   // read active: it reaches the handler even after a stop
        box->deactivate();
        box->deliver(u"AXSelectedTextChanged"_s);
        QVERIFY(received.events.isEmpty());
        drainMain();
        QCOMPARE(received.events, QList<AccessibilityEvent>{AccessibilityEvent::valueChanged});
        QVERIFY(!box->isActive());
    }

    // The handler holds the probe, so the probe's death shows where the box lets go of its
    // handler. Stopping happens on the actor's thread, yet the last reference must be released on
    // the main thread.
    void theBoxDiesOnTheMainThread() {
        AccessibilityFixture fixture;
        auto probe = std::make_shared<DeathProbe>();
        const auto diedOn = probe->diedOn;
        fixture.on([&, handler = AXObservationBox::Handler([probe](AccessibilityEvent) { (void)probe; })]() mutable {
            fixture.service->startObserving(AccessibilityFixture::editorProcessID, fixture.field, std::move(handler));
        });
        // Without this the test's own reference would keep the probe alive and the checks below
        // would say nothing about the box.
        probe.reset();
        fixture.on([&] { fixture.service->stopObserving(); });
        QCOMPARE(diedOn->load(), nullptr); // the context's reference waits for the main thread
        drainMain();
        QCOMPARE(diedOn->load(), QThread::currentThread());
    }

    void aRefusedObserverIsTriedAgain() {
        AccessibilityFixture fixture;
        // The fault strikes once, so the first start fails and the second goes through without any
        // change to the desktop.
        fixture.desktop.addFault({}, u"createObserver"_s, SimulatedFault::errorOnce(AXError::cannotComplete));
        Received received;
        fixture.on([&] {
            fixture.service->startObserving(AccessibilityFixture::editorProcessID, fixture.field, received.handler());
        });
        const auto failed = fixture.recorder.named(u"observer.create_failed"_s);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0].metadata.value(u"axError"_s), u"cannotComplete"_s);
        // A failed start must not count as observing; otherwise the next start on the same field
        // would be taken for a repeat and ignored.
        QVERIFY(!fixture.on([&] { return fixture.service->isObserving(); }));

        fixture.on([&] {
            fixture.service->startObserving(AccessibilityFixture::editorProcessID, fixture.field, received.handler());
        });
        QCOMPARE(fixture.recorder.named(u"observer.registered"_s).size(), 1);
        fixture.on([&] { fixture.service->stopObserving(); });
    }

    void aRefusedNotificationIsReportedAndTheOthersStillCount() {
        AccessibilityFixture fixture;
        fixture.desktop.addFault(fixture.field, u"observe:AXMoved"_s,
                                 SimulatedFault::errorAlways(AXError::notificationUnsupported));
        Received received;
        fixture.on([&] {
            fixture.service->startObserving(AccessibilityFixture::editorProcessID, fixture.field, received.handler());
        });
        // value(0) yields an empty event if nothing was logged, so a missing registration fails
        // the comparison instead of reading past the list.
        QCOMPARE(fixture.recorder.named(u"observer.registered"_s).value(0).metadata.value(u"notifications"_s),
                 u"AXFocusedUIElementChanged=success,AXValueChanged=success,AXSelectedTextChanged=success,"
                 u"AXMoved=notificationUnsupported,AXResized=success"_s);
        // The text stays as it was, so a selection event alone is expected.
        fixture.desktop.userSelect(fixture.field, {0, 2});
        drainMain();
        QCOMPARE(received.events, QList<AccessibilityEvent>{AccessibilityEvent::selectionChanged});
        fixture.on([&] { fixture.service->stopObserving(); });
    }
};

DZ_TEST_MAIN(AccessibilityNotificationsTest)
#include "tst_accessibility_notifications.moc"
