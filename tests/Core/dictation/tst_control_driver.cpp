// The dictation control's driver without a window: which field shows the control and with which
// status, what a press does, the stops when focus moves or the overlays are hidden, the error's
// dismissal after 8 s on the manual clock, and a hide while connecting that is carried to the
// moment the run listens.
#include "Core/Transcription/DictationController.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace dz;
using namespace dz::test;
using S = LiveTranscriptionStatus;

namespace {

// Plays short text scripts against DictationController and compares what it shows and asks for at
// the end. Each script step becomes one call on the controller, and Driver writes every requested
// action down as a string. No real run stands behind it: an action is recorded and nothing more,
// so the status changes just when a script says so, and a press alone leaves it as it was. Fields
// are told apart by their element number, which sessionOf puts into both the snapshot and its
// handle.
std::shared_ptr<FieldSession> sessionOf(const QString &text, std::int64_t element) {
    FocusedFieldSnapshot snapshot;
    snapshot.processID = 4242;
    snapshot.bundleIdentifier = u"org.example.editor"_s;
    snapshot.role = u"AXTextArea"_s;
    snapshot.elementIdentity = element;
    snapshot.fieldHandle = {4242, 3, element, u"AXTextArea"_s, QString(), std::nullopt};
    snapshot.text = text;
    // QString counts UTF-16 units, so its size is the document length in the unit this field
    // wants.
    snapshot.documentUTF16Length = text.size();
    return std::make_shared<FieldSession>(snapshot, TextSegment{text, 0, {}, {}}, WallTime{});
}

struct Driver {
    // Declared before recorder, which is built from it: members are initialised in the order of
    // their declaration.
    ManualClock clock;
    LogRecorder recorder{clock};
    DictationController dictation;
    QStringList actions; // "start:<element>" or "stop:<element>:<reason>"
    const QRectF frame{300, 400, 200, 30};

    Driver() {
        dictation.clock = &clock;
        dictation.diagnosticLog = recorder.log;
        // The lambda captures this Driver, so the object has to stay where it was built. It calls
        // nothing back on the controller.
        dictation.action = [this](const std::shared_ptr<FieldSession> &session, const DictationControlAction &action) {
            const QString element = QString::number(session->fieldHandle.elementIdentity);
            actions.append(action.kind == DictationControlAction::Kind::start
                               ? QString(u"start:"_s + element)
                               : QString(u"stop:"_s + element + u":"_s + action.reason));
        };
    }
    QString shown() const {
        return dictation.shownStatus() ? dictation.shownStatus()->diagnosticName() : u"hidden"_s;
    }
    // Moves from one timer deadline to the next instead of jumping to the end, so a timer fires at
    // its own time and one it arms can still fire within the same wait. With a dismissal due at
    // 8000 ms, a wait of 8000 reaches it, since only a deadline later than the end breaks the
    // loop; a wait of 7900 breaks out and stops short of it.
    void run(Duration duration) {
        const Duration until = clock.monotonic() + duration;
        // The cap ends the loop even if a timer keeps arming itself again without moving time
        // forward.
        for (int i = 0; i < 1000; ++i) {
            QCoreApplication::processEvents();
            const auto next = clock.nextDeadline();
            if (!next || *next > until) {
                break;
            }
            clock.advance(*next - clock.monotonic());
        }
        // Covers the rest after the last deadline. When that deadline was the end itself, the rest
        // is zero.
        clock.advance(std::max(Duration::zero(), until - clock.monotonic()));
        QCoreApplication::processEvents();
    }
};

} // namespace

class ControlDriverTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row: a script of steps, then what the control shows and what was asked of the run.
    // Steps: "present:<text>:<element>", "status:<name>", "error:<text>", "press", "hide",
    // "hide-stopping", "wait:<ms>", "off" (the dictation switch).
    void edges_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("actions");
        // The step "present::1" splits at the colons into "present", an empty text and "1": an
        // empty field with element 1.
        QTest::addRow("empty field shows the button") << QStringList{u"present::1"_s} << u"idle"_s << QStringList{};
        QTest::addRow("field with text shows nothing") << QStringList{u"present:Hello:1"_s} << u"hidden"_s
                                                       << QStringList{};
        QTest::addRow("only spaces and line breaks count as empty") << QStringList{u"present: \n :1"_s} << u"idle"_s
                                                                    << QStringList{};
        QTest::addRow("press while idle starts") << QStringList{u"present::1"_s, u"press"_s} << u"idle"_s
                                                 << QStringList{u"start:1"_s};
        QTest::addRow("press while listening stops")
            << QStringList{u"present::1"_s, u"press"_s, u"status:requesting"_s, u"status:listening"_s, u"press"_s}
            << u"listening"_s << QStringList{u"start:1"_s, u"stop:1:user_control"_s};
        QTest::addRow("press while requesting is ignored")
            << QStringList{u"present::1"_s, u"press"_s, u"status:requesting"_s, u"press"_s} << u"requesting"_s
            << QStringList{u"start:1"_s};
        QTest::addRow("press while transcribing is ignored")
            << QStringList{u"present::1"_s, u"press"_s, u"status:transcribing"_s, u"press"_s} << u"transcribing"_s
            << QStringList{u"start:1"_s};
        // B is empty and would show its button, but the run still belongs to A, so the control
        // stays hidden until the run is over. The next row carries on to that point.
        QTest::addRow("listening on A, B presented: stop, nothing on B")
            << QStringList{u"present::1"_s, u"press"_s, u"status:listening"_s, u"present::2"_s} << u"hidden"_s
            << QStringList{u"start:1"_s, u"stop:1:focus_changed_during_present"_s};
        QTest::addRow("then idle: B shows its button")
            << QStringList{u"present::1"_s, u"press"_s, u"status:listening"_s, u"present::2"_s, u"status:transcribing"_s,
                           u"status:idle"_s}
            << u"idle"_s << QStringList{u"start:1"_s, u"stop:1:focus_changed_during_present"_s};
        QTest::addRow("requesting on A, B presented: stop")
            << QStringList{u"present::1"_s, u"press"_s, u"status:requesting"_s, u"present::2"_s} << u"hidden"_s
            << QStringList{u"start:1"_s, u"stop:1:focus_changed_during_present"_s};
        // Transcribing follows the end of listening, so there is nothing left to stop; B still has
        // to wait for its button.
        QTest::addRow("transcribing on A, B presented: nothing stops")
            << QStringList{u"present::1"_s, u"press"_s, u"status:transcribing"_s, u"present::2"_s} << u"hidden"_s
            << QStringList{u"start:1"_s};
        // The quiet step swaps the presented field without going through present(), so no stop is
        // asked for there. The next update notices the mismatch and asks for the stop with its own
        // reason, and listening is not taken over: requesting stays shown.
        QTest::addRow("status update finds another field presented")
            << QStringList{u"present::1"_s, u"press"_s, u"status:requesting"_s, u"present-quiet::2"_s,
                           u"status:listening"_s}
            << u"requesting"_s << QStringList{u"start:1"_s, u"stop:1:focus_changed_during_update"_s};
        // A field with text normally shows nothing. The field whose run failed is exempt, or
        // typing would wipe the message away at once.
        QTest::addRow("failed field keeps its error even with text")
            << QStringList{u"present::1"_s, u"press"_s, u"error:Nope"_s, u"present:typed:1"_s} << u"error"_s
            << QStringList{u"start:1"_s};
        QTest::addRow("error of A shows as idle on empty B")
            << QStringList{u"present::1"_s, u"press"_s, u"error:Nope"_s, u"present::2"_s} << u"idle"_s
            << QStringList{u"start:1"_s};
        // The wait ends exactly on the deadline. What follows the error depends on the field: this
        // one has text, so it goes to hidden and not to idle.
        QTest::addRow("error dismissed after 8 s; A with text shows nothing")
            << QStringList{u"present::1"_s, u"press"_s, u"error:Nope"_s, u"present:typed:1"_s, u"wait:8000"_s}
            << u"hidden"_s << QStringList{u"start:1"_s};
        QTest::addRow("error still shown at 7.9 s")
            << QStringList{u"present::1"_s, u"press"_s, u"error:Nope"_s, u"wait:7900"_s} << u"error"_s
            << QStringList{u"start:1"_s};
        // 5000 and 3000 ms add up to the 8 s since the first report, so the error is gone; had the
        // repeat restarted the timer, it would stay until 13 s.
        QTest::addRow("the same error again does not restart the 8 s")
            << QStringList{u"present::1"_s, u"press"_s, u"error:Nope"_s, u"wait:5000"_s, u"error:Nope"_s,
                           u"wait:3000"_s}
            << u"idle"_s << QStringList{u"start:1"_s};
        // The same times as the row above, but the new message is due at 5000 + 8000 = 13000 ms,
        // so at 8000 ms it is still shown.
        QTest::addRow("a different error restarts it")
            << QStringList{u"present::1"_s, u"press"_s, u"error:Nope"_s, u"wait:5000"_s, u"error:Other"_s,
                           u"wait:3000"_s}
            << u"error"_s << QStringList{u"start:1"_s};
        // The status stays error because nothing here answers the second start with a new status.
        QTest::addRow("retry press in error starts again")
            << QStringList{u"present::1"_s, u"press"_s, u"error:Nope"_s, u"press"_s} << u"error"_s
            << QStringList{u"start:1"_s, u"start:1"_s};
        // The stop's reason is "control_hidden:" followed by the reason given to hide().
        QTest::addRow("hide while listening stops")
            << QStringList{u"present::1"_s, u"press"_s, u"status:listening"_s, u"hide-stopping"_s} << u"hidden"_s
            << QStringList{u"start:1"_s, u"stop:1:control_hidden:field_hidden"_s};
        // The switch decides what is shown, not what is stopped: a run already listening still
        // ends when focus moves.
        QTest::addRow("switch off: hidden, focus still stops")
            << QStringList{u"present::1"_s, u"press"_s, u"status:listening"_s, u"off"_s, u"present::2"_s} << u"hidden"_s
            << QStringList{u"start:1"_s, u"stop:1:focus_changed_during_present"_s};
        // The mended fault: a hide while connecting is not lost.
        QTest::addRow("hide while connecting stops once listening")
            << QStringList{u"present::1"_s, u"press"_s, u"status:requesting"_s, u"hide-stopping"_s,
                           u"status:listening"_s}
            << u"hidden"_s << QStringList{u"start:1"_s, u"stop:1:control_hidden:field_hidden"_s};
        // Presenting element 1 again drops the pending stop, though sessionOf builds a new session
        // object for it.
        QTest::addRow("hide while connecting, the field comes back: no stop")
            << QStringList{u"present::1"_s, u"press"_s, u"status:requesting"_s, u"hide-stopping"_s, u"present::1"_s,
                           u"status:listening"_s}
            << u"listening"_s << QStringList{u"start:1"_s};
        // The pending stop belongs to the run that failed. If it outlived the error, the second
        // run would be stopped the moment it listened.
        QTest::addRow("hide while connecting, the run fails: forgotten")
            << QStringList{u"present::1"_s, u"press"_s, u"status:requesting"_s, u"hide-stopping"_s, u"error:Nope"_s,
                           u"present::1"_s, u"press"_s, u"status:requesting"_s, u"status:listening"_s}
            << u"listening"_s << QStringList{u"start:1"_s, u"start:1"_s};
    }
    void edges() {
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        QFETCH(QStringList, actions);
        Driver d;
        // Events are processed in "wait" steps alone, so a row without one checks what the
        // controller does within the calls themselves.
        for (const QString &step : steps) {
            const QStringList parts = step.split(u':');
            const QString &verb = parts[0];
            if (verb == u"present"_s || verb == u"present-quiet"_s) {
                const auto session = sessionOf(parts[1], parts[2].toLongLong());
                if (verb == u"present-quiet"_s) {
                    // The presented field changes without a stop: the status then finds it.
                    d.dictation.presentedSession = session;
                } else {
                    d.dictation.present(session, d.frame);
                }
            } else if (verb == u"status"_s) {
                const QString name = parts[1];
                // Three names are matched; whatever else follows "status:" is taken as
                // transcribing.
                const S status = name == u"idle"_s         ? S::idle()
                                 : name == u"requesting"_s ? S::requesting()
                                 : name == u"listening"_s  ? S::listening()
                                                           : S::transcribing();
                d.dictation.update(status, {});
            } else if (verb == u"error"_s) {
                d.dictation.update(S::error(parts[1]), {});
            } else if (verb == u"press"_s) {
                d.dictation.controlActivated();
            } else if (verb == u"hide"_s || verb == u"hide-stopping"_s) {
                d.dictation.hide(verb == u"hide-stopping"_s, u"field_hidden"_s);
            } else if (verb == u"wait"_s) {
                d.run(std::chrono::milliseconds(parts[1].toInt()));
            } else if (verb == u"off"_s) {
                // Replaces the callback without calling the controller, so a later step has to
                // show the effect.
                d.dictation.isEnabled = [] { return false; };
            }
        }
        // Compared once, after the last step: a status shown in between goes unnoticed, while the
        // list of actions covers the whole script in order.
        QCOMPARE(d.shown(), shown);
        QCOMPARE(d.actions, actions);
    }

    void logsOfThePress() {
        Driver d;
        // Nothing has been presented yet, so this press must be ignored and logged as such; the
        // same call two lines further on starts a run.
        d.dictation.controlActivated();
        d.dictation.present(sessionOf({}, 1), d.frame);
        d.dictation.controlActivated();
        const auto ignored = d.recorder.named(u"control.activation_ignored"_s);
        QCOMPARE(ignored.size(), 1);
        QCOMPARE(ignored.first().metadata.value(u"hasSession"_s), u"false"_s);
        const auto activated = d.recorder.named(u"control.activated"_s);
        QCOMPARE(activated.first().metadata.value(u"action"_s), u"start"_s);
        QCOMPARE(activated.first().metadata.value(u"bundleIdentifier"_s), u"org.example.editor"_s);
        // The press after the presentation must not log the control as shown a second time.
        QCOMPARE(d.recorder.named(u"control.shown"_s).size(), 1);
    }

    void aDeferredStopIsLogged() {
        Driver d;
        d.dictation.present(sessionOf({}, 1), d.frame);
        d.dictation.controlActivated();
        d.dictation.update(S::requesting(), {});
        d.dictation.hide(true, u"app_switched"_s);
        const auto deferred = d.recorder.named(u"stop.deferred_while_connecting"_s);
        QCOMPARE(deferred.size(), 1);
        QCOMPARE(deferred.first().level, DiagnosticLogLevel::debug);
        QCOMPARE(deferred.first().metadata.value(u"reason"_s), u"app_switched"_s);
        // The hide keeps the session while its stop is pending, so the later stop still has a
        // field to name.
        QVERIFY(d.dictation.presentedSession);
    }
};

DZ_TEST_MAIN(ControlDriverTest)
#include "tst_control_driver.moc"
