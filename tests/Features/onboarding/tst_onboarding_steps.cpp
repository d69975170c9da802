// The onboarding steps: flow order, the step after each, the exact raw values and where a
// returning user resumes; a stored name that is no step leaves the preferences at "meet".
#include "Core/Persistence/PreferencesStore.h"
#include "Models/OnboardingStepRules.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "support/GuiTestMain.h"

using namespace dz;
using namespace Qt::Literals::StringLiterals;

using OptionalStep = std::optional<OnboardingStep>;
// Steps and optional steps both serve as data columns below, and QTest keeps column values as
// metatypes.
Q_DECLARE_METATYPE(dz::OnboardingStep)
Q_DECLARE_METATYPE(OptionalStep)

class OnboardingStepsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void flowOrder() {
        const auto all = allCases<OnboardingStep>();
        QCOMPARE(all.size(), 4u);
        // Checks every step against every later one, 3 + 2 + 1 = 6 pairs, and each pair in both
        // directions. Comparing neighbours alone would not show that the order holds across the
        // whole list.
        for (std::size_t i = 0; i < all.size(); ++i) {
            QCOMPARE(index(all[i]), int(i));
            QCOMPARE(QString(rawValue(all[i])), (QStringList{u"meet"_s, u"practice"_s, u"signIn"_s, u"permission"_s}[int(i)]));
            // For the last step, i + 1 equals the size and the expected value is empty: the flow
            // ends there and does not wrap around to the first page.
            QCOMPARE(next(all[i]), i + 1 < all.size() ? OptionalStep(all[i + 1]) : std::nullopt);
            QVERIFY(!(all[i] < all[i]));
            for (std::size_t j = i + 1; j < all.size(); ++j) {
                QVERIFY(all[i] < all[j] && !(all[j] < all[i]));
            }
        }
    }

    void parsing_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<OptionalStep>("step");
        QTest::addRow("meet") << u"meet"_s << OptionalStep(OnboardingStep::meet);
        QTest::addRow("practice") << u"practice"_s << OptionalStep(OnboardingStep::practice);
        QTest::addRow("signIn") << u"signIn"_s << OptionalStep(OnboardingStep::signIn);
        QTest::addRow("permission") << u"permission"_s << OptionalStep(OnboardingStep::permission);
        // From here on the rows expect an empty optional. Names are matched as they are, without
        // trimming, case folding or completing a prefix.
        QTest::addRow("lower case") << u"signin"_s << OptionalStep();
        QTest::addRow("capitalised") << u"Meet"_s << OptionalStep();
        QTest::addRow("leading space") << u" signIn"_s << OptionalStep();
        QTest::addRow("trailing space") << u"signIn "_s << OptionalStep();
        QTest::addRow("empty") << QString() << OptionalStep();
        QTest::addRow("prefix of a name") << u"perm"_s << OptionalStep();
        // The length of 7 counts two bytes that are not valid UTF-8, the four letters and the
        // closing nul, so a real name sits in the middle of the garbage.
        QTest::addRow("garbage bytes") << QString::fromUtf8("\xff\xfe" "meet\x00", 7) << OptionalStep();
    }
    void parsing() {
        QFETCH(QString, stored);
        // QTEST fetches the expected value from the named column itself, which is why there is no
        // QFETCH for it.
        QTEST(fromRawValue<OnboardingStep>(stored), "step");
    }

    // A name that is no step yields none; the store keeps its fall-back to the first page.
    void storeFallsBackToMeet() {
        // One name in the wrong case, one with a leading space, an empty one, and one with a
        // broken UTF-8 sequence. The last needs its length of 5 to carry the nul and the letters
        // after it.
        const QStringList names{u"SIGNIN"_s, u" permission"_s, QString(), QString::fromUtf8("\xc3\x28\x00zz", 5)};
        for (const QString &name : names) {
            ManualClock clock;
            auto defaults = std::make_shared<InMemoryUserDefaults>();
            // The bad name is written before the store is built, as if left by an earlier run.
            // Each name gets its own defaults, so no result can carry over to the next.
            defaults->set(PreferencesStore::onboardingStepNameKey, DefaultsValue(name));
            auto service = std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock));
            PreferencesStore store(defaults, LoginItem::main(service), clock);
            // The parser reports the unknown name as no step at all. Turning that into the first
            // page is the store's job, and this is where the two rules meet.
            QCOMPARE(store.onboardingStep(), OnboardingStep::meet);
        }
    }

    void resumedTable_data() {
        QTest::addColumn<OnboardingStep>("current");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<OptionalStep>("resumedAt");
        using S = OnboardingStep;
        // Empty means that no page is left to show, which is different from staying on the current
        // one.
        const OptionalStep done;
        // Signed out: stays, whatever the permission.
        QTest::addRow("meet, signed out") << S::meet << false << false << OptionalStep(S::meet);
        QTest::addRow("practice, signed out") << S::practice << false << false << OptionalStep(S::practice);
        QTest::addRow("signIn, signed out, granted") << S::signIn << false << true << OptionalStep(S::signIn);
        QTest::addRow("permission, signed out") << S::permission << false << true << OptionalStep(S::permission);
        // Signed in without the permission: to the permission page from everywhere.
        QTest::addRow("meet, missing") << S::meet << true << false << OptionalStep(S::permission);
        QTest::addRow("practice, missing") << S::practice << true << false << OptionalStep(S::permission);
        QTest::addRow("signIn, missing") << S::signIn << true << false << OptionalStep(S::permission);
        QTest::addRow("permission, missing") << S::permission << true << false << OptionalStep(S::permission);
        // Signed in with it: the first two pages stay, the last two are done.
        QTest::addRow("meet, granted stays") << S::meet << true << true << OptionalStep(S::meet);
        QTest::addRow("practice, granted stays") << S::practice << true << true << OptionalStep(S::practice);
        // Both remaining needs, the account and the permission, are met, so the sign-in page does
        // not lead on to the permission page but ends the flow.
        QTest::addRow("signIn, granted is done") << S::signIn << true << true << done;
        QTest::addRow("permission, granted is done") << S::permission << true << true << done;
    }
    void resumedTable() {
        QFETCH(OnboardingStep, current);
        QFETCH(bool, signedIn);
        QFETCH(bool, granted);
        // The arguments are the stored step, then the sign-in, then the permission. The last two
        // are both bool, so swapping them would compile; the rows where they differ would catch
        // it.
        QTEST(resumed(current, signedIn, granted), "resumedAt");
    }
};

// The moc output is included below because the test class is declared in this .cpp and not in a
// header.
DZ_TEST_GUI_MAIN(OnboardingStepsTest)
#include "tst_onboarding_steps.moc"
