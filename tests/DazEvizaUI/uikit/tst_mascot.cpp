// The mascot's poses and its click reaction on the injected clock.
#include "DazEvizaUI/ZezizPose.h"
#include "DazEvizaUI/ZezizReaction.h"
#include "support/GuiTestMain.h"

#include <QSignalSpy>

#include <limits>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// Checks two things: the mapping between poses and their text forms, and the model that answers a
// click on the mascot. The slots ending in _data fill a table, and the slot of the same name runs
// once per row. The model takes a clock and a function that picks a reaction, so time moves only
// when a test advances the clock and the choice is known in advance. The metatype declaration lets
// a pose travel through the table columns.
Q_DECLARE_METATYPE(dz::ZezizPose)

class MascotTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rawValuesAreExact_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<ZezizPose>>("pose");
        QTest::addRow("goldkey") << u"goldkey"_s << std::optional(ZezizPose::goldkey);
        QTest::addRow("face") << u"face"_s << std::optional(ZezizPose::face);
        QTest::addRow("one letter upper-cased") << u"goldKey"_s << std::optional<ZezizPose>();
        QTest::addRow("asset name is no raw value") << u"ZezizWave"_s << std::optional<ZezizPose>();
        QTest::addRow("empty") << QString() << std::optional<ZezizPose>();
        QTest::addRow("trailing space") << u"wave "_s << std::optional<ZezizPose>();
    }
    void rawValuesAreExact() {
        QFETCH(QString, raw);
        // QTEST looks up the "pose" column of the current row and needs the exact type, so the
        // column holds an optional and a rejected text is an empty one.
        QTEST(zezizPoseFromRawValue(raw), "pose");
    }

    void assetNamesUpperCaseOnlyTheFirstLetter() {
        QCOMPARE(zezizAssetName(ZezizPose::goldkey), u"ZezizGoldkey"_s);
        QCOMPARE(zezizAssetName(ZezizPose::wave), u"ZezizWave"_s);
        QCOMPARE(allZezizPoses.size(), 20u);
        QCOMPARE(allZezizPoses.front(), ZezizPose::wave);
        QCOMPARE(allZezizPoses.back(), ZezizPose::face);
        // The round trip catches a pose whose text is missing or shared: with a duplicate, the
        // second pose would come back as the first.
        for (const ZezizPose pose : allZezizPoses) {
            QCOMPARE(zezizPoseFromRawValue(zezizRawValue(pose)), std::optional(pose));
        }
    }

    void reactionCandidates_data() {
        QTest::addColumn<ZezizPose>("resting");
        QTest::addColumn<QList<ZezizPose>>("candidates");
        using P = ZezizPose;
        // Only the resting pose drops out and the others keep their order; sleep is not among the
        // five, so nothing is removed for it.
        QTest::addRow("wave leaves itself out") << P::wave << QList<P>{P::celebrate, P::heart, P::shades, P::thumbs};
        QTest::addRow("sleep may show all five") << P::sleep << QList<P>{P::celebrate, P::heart, P::shades, P::wave, P::thumbs};
    }
    void reactionCandidates() {
        QFETCH(ZezizPose, resting);
        QTEST(ZezizReaction::candidates(resting), "candidates");
    }

    // Whatever the random choice, the reaction is never the resting pose.
    void reactionIsNeverTheRestingPose() {
        ManualClock clock;
        for (const ZezizPose resting : zezizReactions) {
            // With the resting pose left out there are four candidates, so picks 0 to 3 reach each
            // of them and pick 4 wraps to 4 % 4 = 0.
            for (int pick = 0; pick < 5; ++pick) {
                ZezizReaction reaction(clock, [pick](int count) { return pick % count; });
                reaction.setPose(zezizRawValue(resting));
                reaction.react();
                QVERIFY(reaction.reactionPose().has_value());
                QVERIFY(*reaction.reactionPose() != resting);
            }
        }
    }

    void twoClicksOneSecondApartEndAfterTheSecond() {
        ManualClock clock;
        int picks = 0;
        // The function returns an index into the candidates. For wave these begin with celebrate
        // and heart, so the first click takes index 0 and the second index 1.
        ZezizReaction reaction(clock, [&picks](int) { return picks++ % 2; });
        reaction.setPose(u"wave"_s);
        QSignalSpy taps(&reaction, &ZezizReaction::tapsChanged);
        reaction.react();
        QCOMPARE(reaction.shownPose(), u"celebrate"_s);
        QVERIFY(reaction.squish());
        clock.advance(120ms);
        QVERIFY(!reaction.squish());
        clock.advance(880ms); // one second after the first click
        reaction.react();
        QCOMPARE(reaction.shownPose(), u"heart"_s); // each click picks again
        QCOMPARE(taps.size(), 2);
        clock.advance(300ms); // the first click's wait ends: the counter has moved on
        QCOMPARE(reaction.reaction(), u"heart"_s);
        clock.advance(999ms);
        QCOMPARE(reaction.reaction(), u"heart"_s);
        clock.advance(1ms); // 1.3 s after the second click
        // The timeline in milliseconds: clicks at 0 and 1000, the first wait over at 1300, the
        // reaction still there at 2299 and gone at 2300. An empty reaction makes the shown pose
        // fall back to the resting one.
        QCOMPARE(reaction.reaction(), QString());
        QCOMPARE(reaction.shownPose(), u"wave"_s);
        QCOMPARE(reaction.shownAssetName(), u"ZezizWave"_s);
    }

    void reducedMotionSquishesWithoutAReactionPose() {
        ManualClock clock;
        ZezizReaction reaction(clock, [](int) { return 0; });
        reaction.setPose(u"sleep"_s);
        reaction.setReduceMotion(true);
        reaction.react();
        QVERIFY(reaction.squish());
        QCOMPARE(reaction.reaction(), QString());
        // The click still counts, although no pose came of it.
        QCOMPARE(reaction.taps(), 1);
        clock.advance(120ms);
        QVERIFY(!reaction.squish());
    }

    void destroyedBeforeTheResetTouchesNothing() {
        ManualClock clock;
        {
            // The inner scope ends the model while the clock lives on, with the waits for the
            // squish (120 ms) and the reaction (1.3 s) still open.
            ZezizReaction reaction(clock, [](int) { return 0; });
            reaction.react();
        }
        clock.advance(2s); // the waits were cancelled with the model
        QCOMPARE(clock.pendingSleepers(), 0u);
    }

    void chubbinessIsClamped_data() {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("stored");
        QTest::addRow("above 1") << 1.5 << 1.0;
        QTest::addRow("below 0") << -0.2 << 0.0;
        QTest::addRow("inside") << 0.25 << 0.25;
        // NaN needs a case of its own, because every comparison with it is false and a plain clamp
        // would hand it back unchanged.
        QTest::addRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0.0;
        QTest::addRow("infinity") << std::numeric_limits<double>::infinity() << 1.0;
    }
    void chubbinessIsClamped() {
        QFETCH(double, given);
        ManualClock clock;
        ZezizReaction reaction(clock, {});
        reaction.setChubbiness(given);
        QTEST(reaction.chubbiness(), "stored");
    }

    void unknownRestingPoseRestsAsWave() {
        ManualClock clock;
        ZezizReaction reaction(clock, {});
        // A valid pose is set first, so that the result shows a real fall back to wave and not the
        // previous pose being kept.
        reaction.setPose(u"sleep"_s);
        reaction.setPose(u"Sleep"_s);
        QCOMPARE(reaction.pose(), u"wave"_s);
    }
};

// The test class is declared in this .cpp, so the moc output has to be included after it for the
// meta-object code to be built.
DZ_TEST_GUI_MAIN(MascotTest)
#include "tst_mascot.moc"
