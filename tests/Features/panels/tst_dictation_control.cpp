// The dictation control at the field on the offscreen platform: the overlay coordinator's
// microphone button and status panel, each press running the handler of the latest show, and the
// dictation controller's side of it (which field shows the control, what a press starts or
// stops, the stops when focus moves or the overlays are hidden).
#include "Core/Overlays/DictationControl.h"
#include "Core/Overlays/OverlayCoordinator.h"
#include "Core/Transcription/DictationController.h"
#include "Core/overlays/OverlayTestSupport.h"
#include "support/GuiTestMain.h"

#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

using S = LiveTranscriptionStatus;

// The same element identity goes into the snapshot and into the field handle, so two sessions
// count as the same field or as different fields by the number passed here. The text is one
// segment starting at 0, and its length is QString::size(), which already counts UTF-16 units.
std::shared_ptr<FieldSession> sessionOf(const QString &text, std::int64_t element) {
    FocusedFieldSnapshot snapshot;
    snapshot.processID = 4242;
    snapshot.bundleIdentifier = u"org.example.editor"_s;
    snapshot.role = u"AXTextArea"_s;
    snapshot.elementIdentity = element;
    snapshot.fieldHandle = {4242, 3, element, u"AXTextArea"_s, QString(), std::nullopt};
    snapshot.text = text;
    snapshot.documentUTF16Length = text.size();
    return std::make_shared<FieldSession>(snapshot, TextSegment{text, 0, {}, {}}, WallTime{});
}

// One entry for each call of the controller's action, in call order: the element identity of the
// session passed along, then the action. Tests read both the count and the position.
struct Recorded {
    QList<std::pair<std::int64_t, DictationControlAction>> actions;
};

// Joins a real controller to a real coordinator. The controller holds the coordinator as a raw
// pointer, so it is declared after it: members are destroyed in reverse order, and the pointer
// stays valid for the controller's whole life.
struct ControlFixture : OverlayFixture {
    std::unique_ptr<OverlayCoordinator> overlay = makeCoordinator();
    DictationController dictation;
    Recorded recorded;
    // Rectangles here have y growing upwards, so the field's top edge is at 400 + 30 = 430.
    const QRectF field{300, 400, 200, 30};

    ControlFixture() {
        dictation.overlay = overlay.get();
        dictation.screens = &screens;
        dictation.diagnosticLog = log.log;
        // The action just records and starts no transcription. A test therefore has to play the
        // run itself by calling dictation.update() with each status. The lambda holds the
        // fixture's address, so the fixture must stay where it was built.
        dictation.action = [this](const std::shared_ptr<FieldSession> &session, const DictationControlAction &action) {
            recorded.actions.append({session->fieldHandle.elementIdentity, action});
        };
    }
};

} // namespace

// Qt Test runs each private slot as a test. Every slot builds its own fixture, so no status,
// handler or recorded action carries over from one to the next.
class DictationControlTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pressRunsTheHandlerOfTheLatestShow() {
        OverlayFixture fixture;
        auto overlay = fixture.makeCoordinator();
        QStringList pressed;
        // The first rectangle is the button's frame, the second the field's; the callback is what
        // a press runs. The frame is passed in ready-made, so this test does not depend on the
        // placement rules.
        overlay->showDictationControl(QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30), S::idle(), {},
                                      [&] { pressed << u"first"_s; });
        DictationBadgeButton *button = overlay->dictationPanel();
        QVERIFY(button);
        QVERIFY(button->isVisible());
        QCOMPARE(button->appKitFrame(), QRectF(268, 404, 26, 26));
        QCOMPARE(button->toolTip(), u"Dictate with DazEviza"_s);
        overlay->showDictationControl(QRectF(268, 300, 26, 26), QRectF(300, 296, 200, 30), S::idle(), {},
                                      [&] { pressed << u"second"_s; });
        QCOMPARE(overlay->dictationPanel(), button); // moved in place
        QCOMPARE(button->appKitFrame(), QRectF(268, 300, 26, 26));
        // The press acts on the button going down, without a release.
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        // sendEvent delivers the event before it returns, so the handler's effect can be checked
        // on the next line. The list holds just "second": a later show replaces the earlier
        // handler and does not add to it.
        QCoreApplication::sendEvent(button, &down);
        QCOMPARE(pressed, QStringList{u"second"_s});
        QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::RightButton,
                          Qt::NoModifier);
        // The count stays at 1 because a right-button press is not a press of the control.
        QCoreApplication::sendEvent(button, &right);
        QCOMPARE(pressed.size(), 1);

        // Another status: the status panel instead of the button, its action the same handler.
        overlay->showDictationControl(QRectF(268, 300, 26, 26), QRectF(300, 296, 200, 30), S::listening(), u"hi"_s,
                                      [&] { pressed << u"third"_s; });
        QVERIFY(!overlay->dictationPanel());
        QVERIFY(overlay->dictationHUD().isVisible());
        QCOMPARE(overlay->dictationHUD().model().detail(), u"hi"_s);
        overlay->dictationHUD().model().performAction();
        QCOMPARE(pressed.last(), u"third"_s);

        // After hiding, the handler must be gone by both routes, the status panel's action and the
        // coordinator's own dictationPressed(). The list keeps its two entries, "second" and
        // "third".
        overlay->hideDictationControl();
        QVERIFY(!overlay->dictationHUD().isVisible());
        overlay->dictationHUD().model().performAction();
        overlay->dictationPressed();
        QCOMPARE(pressed.size(), 2);
    }

    // The handler hides the control while the button is still delivering its mouse event.
    // Destroying the button there would leave the event code running on a dead object, so the
    // coordinator lets go of it and hides it at once, and its deletion waits.
    void aPressThatHidesTheControlLeavesTheWindowToTheNextTurn() {
        OverlayFixture fixture;
        auto overlay = fixture.makeCoordinator();
        int presses = 0;
        overlay->showDictationControl(QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30), S::idle(), {}, [&] {
            ++presses;
            overlay->hideDictationControl();
        });
        // A QPointer turns null when its object is destroyed, which lets the test tell a hidden
        // button from a deleted one.
        QPointer<DictationBadgeButton> button = overlay->dictationPanel();
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(button, &down);
        QCOMPARE(presses, 1);
        QVERIFY(!overlay->dictationPanel());
        QVERIFY(button);
        QVERIFY(!button->isVisible());
        // A deferred deletion waits for an event loop, and none runs here. Naming the
        // DeferredDelete type delivers it now, and the QPointer turning null shows that the button
        // was really queued for deletion and not leaked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!button);
    }

    void seriousModeRedrawsTheButton() {
        OverlayFixture fixture;
        auto overlay = fixture.makeCoordinator();
        bool serious = false;
        // The callback reads the local by reference, so changing the variable is enough for the
        // next show to see the new value.
        overlay->isSerious = [&] { return serious; };
        overlay->showDictationControl(QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30), S::idle(), {}, [] {});
        // The count is compared with this starting value, since the first showing may already have
        // drawn the button some number of times.
        const int before = overlay->dictationPanel()->redrawCount();
        serious = true;
        overlay->showDictationControl(QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30), S::idle(), {}, [] {});
        QVERIFY(overlay->dictationPanel()->isSerious());
        QCOMPARE(overlay->dictationPanel()->redrawCount(), before + 1);
        // Nothing differs from the previous show, so the count stays at before + 1. Repeated shows
        // with the same mode must not cost a redraw.
        overlay->showDictationControl(QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30), S::idle(), {}, [] {});
        QCOMPARE(overlay->dictationPanel()->redrawCount(), before + 1);
        // The status panel takes it from the model.
        overlay->showDictationControl(QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30), S::requesting(), {}, [] {});
        QVERIFY(overlay->dictationHUD().model().serious());
    }

    void aStoppedCoordinatorShowsNothing() {
        OverlayFixture fixture;
        auto overlay = fixture.makeCoordinator();
        int presses = 0;
        overlay->showDictationControl(QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30), S::idle(), {}, [&] { ++presses; });
        // Stopping takes down the visible button, makes later shows do nothing and leaves no
        // handler behind. The counter is shared by both shows, so 0 at the end covers the handler
        // from before the stop as well as the one from after it.
        overlay->stop();
        QVERIFY(!overlay->dictationPanel());
        overlay->showDictationControl(QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30), S::idle(), {}, [&] { ++presses; });
        QVERIFY(!overlay->dictationPanel());
        overlay->dictationPressed();
        QCOMPARE(presses, 0);
    }

    void emptyFieldShowsTheMicrophoneAndAPressStarts() {
        ControlFixture f;
        // Spaces and a newline count as empty, so the control is offered although the text has
        // three characters.
        const auto empty = sessionOf(u"  \n"_s, 1);
        f.dictation.present(empty, f.field);
        QVERIFY(f.dictation.isControlShown());
        QVERIFY(f.overlay->dictationPanel());
        // The button is 26 wide with a gap of 6 to the field: x = 300 - 6 - 26 = 268. Its top
        // lines up with the field's top: y = 430 - 26 = 404.
        QCOMPARE(f.overlay->dictationPanel()->appKitFrame(), QRectF(268, 404, 26, 26));

        f.overlay->dictationPanel()->performConfiguredAction();
        QCOMPARE(f.recorded.actions.size(), 1);
        QCOMPARE(f.recorded.actions[0].second, DictationControlAction::start());
        // The press makes the presented session the active one. Later statuses and stops refer to
        // this session, whatever is presented by then.
        QCOMPARE(f.dictation.activeSession, empty);
        QCOMPARE(f.log.named(u"control.activated"_s).size(), 1);

        // The run's statuses reach the status panel; presses while starting or typing do nothing.
        f.dictation.update(S::requesting(), {});
        QVERIFY(f.overlay->dictationHUD().isVisible());
        f.overlay->dictationHUD().model().performAction();
        f.dictation.update(S::listening(), u"hello"_s);
        QCOMPARE(f.overlay->dictationHUD().model().title(), u"Listening"_s);
        f.overlay->dictationHUD().model().performAction();
        // Two actions, the start and this stop, also show that the press during requesting added
        // nothing; otherwise there would be three.
        QCOMPARE(f.recorded.actions.size(), 2);
        QCOMPARE(f.recorded.actions[1].second, DictationControlAction::stop(u"user_control"_s));
        f.dictation.update(S::transcribing(), u"hello"_s);
        f.overlay->dictationHUD().model().performAction();
        QCOMPARE(f.recorded.actions.size(), 2);
        // Idle ends the run: the controller releases the active session and takes the status panel
        // down.
        f.dictation.update(S::idle(), {});
        QVERIFY(!f.dictation.activeSession);
        QVERIFY(!f.overlay->dictationHUD().isVisible());
    }

    void aFieldWithTextShowsNoControl() {
        ControlFixture f;
        f.dictation.present(sessionOf(u"Hello"_s, 1), f.field);
        QVERIFY(!f.dictation.isControlShown());
        QVERIFY(!f.overlay->dictationPanel());
        // The dictation switch off: none on an empty field either.
        f.dictation.isEnabled = [] { return false; };
        // The text is empty this time, so the switch is the one thing that can keep the button
        // away.
        f.dictation.present(sessionOf(QString(), 1), f.field);
        QVERIFY(!f.overlay->dictationPanel());
    }

    void focusOnAnotherFieldStopsARunningDictation() {
        ControlFixture f;
        const auto a = sessionOf(QString(), 1);
        f.dictation.present(a, f.field);
        // Calls the controller directly in place of pressing the button; it records the start as
        // entry 0.
        f.dictation.controlActivated();
        f.dictation.update(S::listening(), {});
        const auto b = sessionOf(QString(), 2);
        f.dictation.present(b, QRectF(300, 200, 200, 30));
        QCOMPARE(f.recorded.actions.size(), 2);
        // The stop carries field A's identity, 1, although B is the field being presented. The
        // stop belongs to the session that was dictating.
        QCOMPARE(f.recorded.actions[1].first, 1);
        QCOMPARE(f.recorded.actions[1].second, DictationControlAction::stop(u"focus_changed_during_present"_s));
        // The run's panel is not shown over field B.
        QVERIFY(!f.overlay->dictationHUD().isVisible());
        QVERIFY(!f.overlay->dictationPanel());
    }

    void anErrorOfAnotherFieldShowsTheMicrophone() {
        ControlFixture f;
        const auto a = sessionOf(u"typed"_s, 1);
        // Sets the active session by hand, without a press, because field A holds text and would
        // not be offered a button to press.
        f.dictation.activeSession = a;
        f.dictation.update(S::error(u"No microphone"_s), {});
        f.dictation.present(a, f.field); // A keeps its error and its retry button, text or not
        QVERIFY(f.overlay->dictationHUD().isVisible());
        QVERIFY(f.overlay->dictationHUD().model().isError());
        // The error belongs to A, so for field B it counts as idle, and an empty field with an
        // idle status gets the microphone.
        f.dictation.present(sessionOf(QString(), 2), f.field);
        QVERIFY(!f.overlay->dictationHUD().isVisible());
        QVERIFY(f.overlay->dictationPanel());
    }

    void hidingStopsAListeningRunButNotOneThatConnects() {
        ControlFixture f;
        const auto a = sessionOf(QString(), 1);
        f.dictation.present(a, f.field);
        f.dictation.controlActivated();
        f.dictation.update(S::requesting(), {});
        // While the run is still connecting, the request to hide is logged and put off: the panel
        // stays up and the session stays presented. The same call further down, with the status at
        // listening, goes through.
        f.dictation.hide(true, u"field_offscreen"_s);
        QCOMPARE(f.log.named(u"stop.deferred_while_connecting"_s).size(), 1);
        QVERIFY(f.overlay->dictationHUD().isVisible());
        QCOMPARE(f.dictation.presentedSession, a);

        f.dictation.update(S::listening(), {});
        f.dictation.hide(true, u"field_offscreen"_s);
        QVERIFY(!f.overlay->dictationHUD().isVisible());
        QVERIFY(!f.dictation.presentedSession);
        // The reason given to hide() is passed on after the prefix "control_hidden:", so the
        // recorded stop tells what caused the hiding.
        QCOMPARE(f.recorded.actions.last().second, DictationControlAction::stop(u"control_hidden:field_offscreen"_s));
        // Nothing presented: a press does nothing.
        const int before = int(f.recorded.actions.size());
        f.dictation.controlActivated();
        QCOMPARE(f.recorded.actions.size(), before);
    }
};

DZ_TEST_GUI_MAIN(DictationControlTest)

#include "tst_dictation_control.moc"
