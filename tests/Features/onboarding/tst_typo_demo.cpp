// The typo demo's loop on virtual time: the scene before the loop, the typing states, the marked
// typos, the splats, the calm loop under reduce motion and the start and stop events.
#include "Features/Onboarding/TypoDemoModel.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"

#include <QtTest>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// Runs the model on a manual clock, so a loop of several seconds takes no real time. The phases
// and counts are read straight after advance, without an event loop turn in between. A test that
// passes no recorder gives nullptr as the log, which the model has to accept.
class TypoDemoTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theFixedSceneBeforeTheLoop() {
        ManualClock clock;
        TypoDemoModel demo(clock, nullptr);
        QCOMPARE(demo.phaseName(), u"fixed"_s);
        QCOMPARE(demo.icon(), u"CuteDone"_s);
        QCOMPARE(demo.caption(), u"✨ Fixed. You didn’t lift a finger."_s);
        QVERIFY(demo.captionMint());
        // The corrected sentence comes as runs. Only the two repaired words may be marked as
        // inserted, with the font of size 19, and no removed run may remain, because the plain
        // text is compared as a finished sentence.
        const ZuvRuns runs = TypoDemoModel::corrected();
        QCOMPARE(zuvPlainText(runs), u"Can’t wait to see you tomorrow!"_s);
        int emphasised = 0;
        for (const auto &run : runs) {
            QVERIFY(run.kind != ZuvRunKind::removed);
            if (run.kind == ZuvRunKind::inserted) {
                QCOMPARE(run.font, std::optional(ZuvRunFont{19}));
                ++emphasised;
            }
        }
        QCOMPARE(emphasised, 2);
    }

    void theMarkedTyposAreExactlyTheTwo() {
        // Start and length in the sentence: "Cant" is 0 to 3 and "tomorow" starts at 21 with 7
        // letters. These offsets are fixed numbers, so an edit to the sentence has to move them
        // too.
        QCOMPARE(TypoDemoModel::highlightedTypos(),
                 (QList<ZuvTextChange>{{0, 4, QString()}, {21, 7, QString()}}));
        ManualClock clock;
        TypoDemoModel demo(clock, nullptr);
        QStringList typos;
        QString whole;
        for (const auto &piece : demo.segments()) {
            const auto map = piece.toMap();
            // Joining the pieces has to give back the whole sentence, which rules out a gap, a
            // repeat or a wrong order between marked and plain pieces.
            whole += map.value(u"text"_s).toString();
            if (map.value(u"typo"_s).toBool()) {
                typos.append(map.value(u"text"_s).toString());
            }
        }
        QCOMPARE(whole, TypoDemoModel::sentence());
        QCOMPARE(typos, (QStringList{u"Cant"_s, u"tomorow"_s}));
    }

    // One full cycle: 30 typing states of 55 ms, then 1.0, 1.1, 0.45 and 3.2 s; then typing again.
    void theLoop() {
        ManualClock clock;
        LogRecorder recorder{clock};
        TypoDemoModel demo(clock, recorder.log);
        QStringList splatsSeenIn;
        // Looks at the splats flag at the moment the phase signal arrives, so the flag must
        // already fit the new phase by then. The single entry at the end shows that it was set in
        // no other phase of the cycle.
        connect(&demo, &TypoDemoModel::phaseChanged, &demo, [&] {
            if (demo.splats()) {
                splatsSeenIn.append(demo.phaseName());
            }
        });
        // Typing starts at once with nothing typed, before the clock moves.
        demo.setRunning(true);
        QCOMPARE(demo.phaseName(), u"typing"_s);
        QCOMPARE(demo.typedText(), QString());
        QCOMPARE(demo.caption(), u"You type…"_s);
        // The first letter needs the full 55 ms: at 54 there is none, at 55 there is one.
        clock.advance(54ms);
        QCOMPARE(demo.typed(), 0);
        clock.advance(1ms);
        QCOMPARE(demo.typed(), 1);
        // One letter plus 28 more makes 29, the length of the sentence. The states run from 0 to
        // 29 letters, which gives 30.
        clock.advance(28 * 55ms);
        QCOMPARE(demo.typed(), 29);
        QCOMPARE(demo.typedText(), TypoDemoModel::sentence());
        // The complete sentence also stands for 55 ms before checking begins, so typing takes 30 ×
        // 55 = 1650 ms.
        clock.advance(55ms);
        QCOMPARE(demo.phaseName(), u"checking"_s);
        QCOMPARE(demo.icon(), u"CuteProcessing"_s);
        clock.advance(1000ms);
        QCOMPARE(demo.phaseName(), u"found"_s);
        QCOMPARE(demo.caption(), u"2 typos spotted!"_s);
        QVERIFY(!demo.splats());
        clock.advance(1100ms);
        QCOMPARE(demo.phaseName(), u"splat"_s);
        QVERIFY(demo.splats());
        clock.advance(450ms);
        QCOMPARE(demo.phaseName(), u"fixed"_s);
        QVERIFY(!demo.splats());
        // Stops one millisecond short of 3.2 s to show that the fixed scene keeps its full time
        // before the loop starts over.
        clock.advance(3199ms);
        QCOMPARE(demo.phaseName(), u"fixed"_s);
        clock.advance(1ms);
        QCOMPARE(demo.phaseName(), u"typing"_s);
        QCOMPARE(demo.typed(), 0);
        QCOMPARE(splatsSeenIn, QStringList{u"splat"_s});
        const auto started = recorder.named(u"typo_demo.started"_s);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().level, DiagnosticLogLevel::debug);
        QCOMPARE(started.first().metadata.value(u"reduceMotion"_s), u"false"_s);
    }

    // Read once at the start: switching later changes nothing of the running loop.
    void reduceMotionAlternatesFoundAndFixed() {
        ManualClock clock;
        TypoDemoModel demo(clock, nullptr);
        demo.setReduceMotion(true);
        QStringList seen;
        connect(&demo, &TypoDemoModel::phaseChanged, &demo, [&] { seen.append(demo.phaseName()); });
        demo.setRunning(true);
        // Comes after the start on purpose. If the model read the setting again in each phase,
        // typing would turn up in the list.
        demo.setReduceMotion(false);
        // found lasts 1800 ms, tested on both sides of the limit.
        clock.advance(1799ms);
        QCOMPARE(demo.phaseName(), u"found"_s);
        clock.advance(1ms);
        QCOMPARE(demo.phaseName(), u"fixed"_s);
        clock.advance(3000ms);
        // Long enough for further changes after the first four. Those four prove the order, and
        // the check below covers all that was seen.
        clock.advance(10s);
        QCOMPARE(seen.mid(0, 4), (QStringList{u"found"_s, u"fixed"_s, u"found"_s, u"fixed"_s}));
        QVERIFY(!seen.contains(u"typing"_s) && !seen.contains(u"splat"_s) && !seen.contains(u"checking"_s));
    }

    void theStopEvent_data() {
        QTest::addColumn<int>("shownMs");
        QTest::addColumn<QString>("loops");
        QTest::addRow("during the first cycle's typing") << 500 << u"0"_s;
        // A cycle takes 1650 + 1000 + 1100 + 450 + 3200 = 7400 ms, so 500 ms more is inside the
        // second typing phase with one loop completed. A change to one of the phase times has to
        // be carried over to this number.
        QTest::addRow("during the second cycle") << 7400 + 500 << u"1"_s;
    }
    void theStopEvent() {
        QFETCH(int, shownMs);
        QFETCH(QString, loops);
        ManualClock clock;
        LogRecorder recorder{clock};
        TypoDemoModel demo(clock, recorder.log);
        demo.setRunning(true);
        // A single jump may cross a whole cycle, so the clock has to wake the loop's sleeps one
        // after another within it.
        clock.advance(std::chrono::milliseconds(shownMs));
        const QString phase = demo.phaseName();
        demo.setRunning(false);
        QCOMPARE(demo.phaseName(), phase); // the phase is not touched again
        // Stopping also ends the sleep the loop was in; otherwise it would wake later and change
        // the phase.
        QCOMPARE(clock.pendingSleepers(), 0u);
        const auto stopped = recorder.named(u"typo_demo.stopped"_s);
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(stopped.first().level, DiagnosticLogLevel::info);
        QCOMPARE(stopped.first().metadata.value(u"loopsCompleted"_s), loops);
        // Measured on the injected clock, so the duration matches exactly and needs no tolerance.
        QCOMPARE(stopped.first().metadata.value(u"durationMs"_s), QString::number(shownMs));
        QCOMPARE(stopped.first().metadata.value(u"reduceMotion"_s), u"false"_s);
    }

    // A card that goes with its page records its stop; a new card starts a new loop.
    void aDestroyedCardStopsAndANewOneStartsAgain() {
        ManualClock clock;
        LogRecorder recorder{clock};
        {
            // The inner scope destroys the model while its loop sleeps. The clock and the recorder
            // lie outside it, so they are still there for the stop event and the checks after it.
            TypoDemoModel demo(clock, recorder.log);
            demo.setRunning(true);
            clock.advance(100ms);
        }
        QCOMPARE(clock.pendingSleepers(), 0u);
        TypoDemoModel again(clock, recorder.log);
        // The new model begins with the fixed scene, not in the phase the old one was in.
        QCOMPARE(again.phaseName(), u"fixed"_s);
        again.setRunning(true);
        QCOMPARE(recorder.named(u"typo_demo.started"_s).size(), 2);
        // Only the destroyed model has stopped; the new one is still running here.
        QCOMPARE(recorder.named(u"typo_demo.stopped"_s).size(), 1);
    }
};

DZ_TEST_GUI_MAIN(TypoDemoTest)
#include "tst_typo_demo.moc"
