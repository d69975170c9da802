// A second reader's cases for the run controller on the simulated desktop, written from the
// rules alone: the one write goes only into the text just verified (the user typing meanwhile,
// focus on another field, a placeholder that reads like the transcript), odd Unicode reaching
// the field exactly as cleaned, stop and cancel twice, a wall clock set back, and the
// controller destroyed while each of its waits is pending.
#include "DictationTestSupport.h"
#include "support/TestMain.h"

#include <QThread>

#include <atomic>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace dz;
using dz::test::DictationFixture;
using Event = GatewayTranscriptionEvent;
using Kind = LiveTranscriptionStatus::Kind;

namespace {

const QString pasteText = u"Couldn\u2019t type here, so your words are copied. Press Ctrl+V to paste."_s;

// Holds the accessibility executor inside the first call with a given label on the field until
// released, so the main thread can act while the call is in flight.
class CallGate {
public:
    CallGate(SimulatedDesktop &desktop, const AXElement &field, QString label) : m_desktop(desktop) {
        const std::int64_t identity = field.identity();
        auto released = m_release.get_future().share();
        desktop.setBeforeCallHook([this, identity, label = std::move(label), released](const SimulatedPendingCall &call) {
            if (call.label == label && call.elementIdentity == identity && !m_reached.exchange(true)) {
                released.wait();
            }
        });
    }
    ~CallGate() {
        open();
        m_desktop.setBeforeCallHook({});
    }
    // Runs the main loop until the executor waits in the gate; false after five seconds.
    bool waitUntilReached() {
        QElapsedTimer timer;
        timer.start();
        while (!m_reached && timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::yieldCurrentThread();
        }
        return m_reached;
    }
    void open() {
        if (!m_opened) {
            m_opened = true;
            m_release.set_value();
        }
    }

private:
    SimulatedDesktop &m_desktop;
    std::promise<void> m_release;
    std::atomic<bool> m_reached{false};
    bool m_opened = false;
};

} // namespace

class RunControllerReviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A field whose placeholder reads as its value holds none of the user's text: a transcript
    // that happens to equal the placeholder is still written, not taken as already shown.
    void aTranscriptEqualToThePlaceholderIsWritten() {
        SimulatedDesktop::TextField setup;
        setup.placeholderAsValue = u"Search"_s;
        setup.attributes.insert(u"AXPlaceholderValue"_s, AXValue::string(u"Search"_s));
        DictationFixture f(setup);
        QVERIFY(f.startListening(f.session()));
        QVERIFY(f.controller->initialFieldUsesPlaceholder);
        f.controller->receive(Event::finished(u"Search"_s), f.controller->runID);
        QVERIFY(f.settle([&] { return f.hasEnded(); }));
        QCOMPARE(f.controller->status().kind, Kind::idle);
        QCOMPARE(f.text(), u"Search"_s);
        QCOMPARE(f.named(u"insertion.applied"_s).size(), 1);
        QCOMPARE(f.completions.size(), 1);
        QCOMPARE(f.completions.front().snapshotHash, sha256(u"Search"_s));
    }

    // The write goes only into the text the check verified: the user typing into the field
    // meanwhile, or focus moving to another field, leaves both fields as the user left them and
    // puts the cleaned transcript on the clipboard with the paste message.
    void theWriteGoesOnlyIntoTheVerifiedText_data() {
        QTest::addColumn<bool>("focusElsewhere");
        QTest::addRow("user typed into the field") << false;
        QTest::addRow("focus moved to another field") << true;
    }
    void theWriteGoesOnlyIntoTheVerifiedText() {
        QFETCH(bool, focusElsewhere);
        DictationFixture f;
        SimulatedDesktop::TextField notes;
        notes.value = u"notes"_s;
        notes.frame = QRectF(120, 400, 400, 40);
        const AXElement other = f.desktop.addTextField(f.window, notes);
        QVERIFY(f.startListening(f.session()));
        f.controller->receive(Event::delta(u"Hello"_s), f.controller->runID);
        f.controller->receive(Event::delta(u" there\n"_s), f.controller->runID);
        if (focusElsewhere) {
            f.desktop.setFocusedElement(other);
        } else {
            f.desktop.userType(f.field, u"x"_s);
        }
        f.controller->receive(Event::finished(std::nullopt), f.controller->runID);
        QVERIFY(f.settle([&] { return f.hasEnded(); }));
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(pasteText));
        QCOMPARE(f.text(), focusElsewhere ? u""_s : u"x"_s);
        QCOMPARE(f.desktop.text(other), u"notes"_s);
        QCOMPARE(f.pasteboard.plainText(), std::optional(u"Hello there"_s));
        QCOMPARE(f.completions.size(), 1);
        QCOMPARE(f.completions.front().kind, LiveTranscriptionCompletion::Kind::failed);
    }

    // Odd gateway texts reach the field exactly as the policy cleans them: a combining mark that
    // opens a delta, a surrogate pair split over two deltas, U+FFFC, control characters, empty
    // events, and a line break in the middle.
    void oddUnicodeIsWrittenExactlyAsCleaned() {
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        const auto id = f.controller->runID;
        for (const QString &delta : {u"Cafe"_s, u"\u0301"_s, u""_s, u" \xD83D"_s, u"\xDE00"_s, u" \ufffc\u0007"_s,
                                     u"\r\n\t"_s, u"ok."_s}) {
            f.controller->receive(Event::delta(delta), id);
        }
        // An empty partial is no utterance of the deltas: it settles them.
        f.controller->receive(Event::partial(u""_s), id);
        f.controller->receive(Event::unrecognized(u"x"_s, u"\xD800"_s), id);
        f.controller->receive(Event::finished(std::nullopt), id);
        QVERIFY(f.settle([&] { return f.hasEnded(); }));
        QCOMPARE(f.controller->status().kind, Kind::idle);
        const QString expected = u"Cafe\u0301 \U0001F600 \ufffc\u0007 ok."_s;
        QCOMPARE(f.text(), expected);
        QCOMPARE(f.completions.size(), 1);
        QCOMPARE(f.completions.front().snapshotHash, sha256(expected));
        QCOMPARE(f.pasteboard.plainText(), std::optional(DictationFixture::userCopy));
    }

    // A second stop and a second cancel change nothing and send nothing; events after the
    // cancel are dropped.
    void stopAndCancelTwice() {
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        const auto id = f.controller->runID;
        f.controller->receive(Event::delta(u"Hi"_s), id);
        f.controller->stop(u"user_control"_s);
        f.controller->stop(u"user_control"_s);
        QCOMPARE(f.controller->status().kind, Kind::transcribing);
        QCOMPARE(f.named(u"stop.requested"_s).size(), 1);
        QCOMPARE(f.named(u"stop.rejected"_s).size(), 1);
        f.controller->cancel();
        f.controller->cancel();
        QCOMPARE(f.named(u"run.cancelled"_s).size(), 1);
        QCOMPARE(f.statusNames(), (QStringList{u"requesting"_s, u"listening"_s, u"transcribing"_s, u"idle"_s}));
        f.controller->receive(Event::finished(u"Hi"_s), id);
        f.controller->receive(Event::finalText(u"Hi"_s), std::nullopt);
        QCOMPARE(f.named(u"socket.event_dropped"_s).size(), 2);
        QVERIFY(!f.settle([&] { return !f.completions.isEmpty(); }, 30s));
        QCOMPARE(f.text(), u""_s);
        QVERIFY(f.isIdle());
    }

    // The finalization wait follows the monotonic clock: the wall clock set back an hour (or
    // forward a day) neither fires it early nor holds it back.
    void theTimeOutIgnoresTheWallClock_data() {
        QTest::addColumn<int>("wallShiftMinutes");
        QTest::addRow("set back") << -60;
        QTest::addRow("set forward") << 24 * 60;
    }
    void theTimeOutIgnoresTheWallClock() {
        QFETCH(int, wallShiftMinutes);
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        f.controller->stop(u"user_control"_s);
        f.clock.setWallTime(f.clock.wallTime() + std::chrono::minutes(wallShiftMinutes));
        f.clock.advance(19'999ms);
        f.drain();
        QCOMPARE(f.controller->status().kind, Kind::transcribing);
        f.clock.advance(1ms);
        f.drain();
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(u"Transcription timed out. Try again."_s));
        QCOMPARE(f.completions.size(), 1);
    }

    // The gateway finished just inside the wait and the write is still running when the wait
    // would end: the run completes with the written text instead of failing as timed out
    // while its words land in the field.
    void aFinishJustInTimeIsNotTimedOutByItsOwnWrite() {
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        const auto id = f.controller->runID;
        f.controller->receive(Event::delta(u"Hello there"_s), id);
        f.controller->stop(u"user_control"_s);
        f.clock.advance(19'900ms);
        f.drain();
        QCOMPARE(f.controller->status().kind, Kind::transcribing);
        CallGate gate(f.desktop, f.field, u"set:AXSelectedText"_s);
        f.controller->receive(Event::finished(std::nullopt), id);
        QVERIFY(gate.waitUntilReached());
        f.clock.advance(200ms);
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        gate.open();
        QVERIFY(f.settle([&] { return f.hasEnded(); }));
        QCOMPARE(f.text(), u"Hello there"_s);
        QCOMPARE(f.controller->status().kind, Kind::idle);
        QCOMPARE(f.completions, QList{LiveTranscriptionCompletion::completed(f.session()->fieldHandle,
                                                                              sha256(u"Hello there"_s))});
        QVERIFY(f.named(u"finalization.timed_out"_s).isEmpty());
    }

    // Destroying the controller while each of its waits is pending resumes nothing into it.
    void destroyedWhileWaiting_data() {
        QTest::addColumn<QString>("pending");
        QTest::addRow("field check reading") << u"check"_s;
        QTest::addRow("start-up hanging") << u"begin"_s;
        QTest::addRow("presentation window") << u"presentation"_s;
        QTest::addRow("finalization wait") << u"finalization"_s;
        QTest::addRow("writer working") << u"write"_s;
    }
    void destroyedWhileWaiting() {
        QFETCH(QString, pending);
        DictationFixture f;
        std::optional<CallGate> gate;
        if (pending == u"check"_s) {
            gate.emplace(f.desktop, f.field, u"AXValue"_s);
            f.controller->start(f.session());
            QVERIFY(gate->waitUntilReached());
        } else if (pending == u"begin"_s) {
            f.hangOnBegin();
            f.controller->start(f.session());
            QVERIFY(f.settle([&] { return f.begins == 1; }));
        } else {
            QVERIFY(f.startListening(f.session()));
            f.controller->receive(Event::delta(u"Hello"_s), f.controller->runID);
            if (pending == u"finalization"_s) {
                f.controller->stop(u"user_control"_s);
            } else if (pending == u"write"_s) {
                gate.emplace(f.desktop, f.field, u"set:AXSelectedText"_s);
                f.controller->receive(Event::finished(std::nullopt), f.controller->runID);
                QVERIFY(gate->waitUntilReached());
            }
        }
        const qsizetype announced = f.announcements.size();
        f.controller.reset();
        if (gate) {
            gate->open();
        }
        f.clock.advance(1min);
        f.drain();
        f.clock.advance(1min);
        f.drain();
        QCOMPARE(f.announcements.size(), announced);
        QVERIFY(f.completions.isEmpty());
    }
};

DZ_TEST_MAIN(RunControllerReviewTest)
#include "tst_run_controller_review.moc"
