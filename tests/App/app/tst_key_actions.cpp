// The runtime's key commands: the routing context read fresh for each key event, what each
// routed command does, and the review card's opening by access state.
#include "App/AppRuntime.h"
#include "App/RoutingContextSignal.h"
#include "App/PlatformComposition.h"
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "support/GuiTestMain.h"
#include "support/app/OfflineRuntime.h"

#include <QSignalSpy>
#include <QtTest>

#include <mutex>

using namespace dz;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Drives an AppRuntime over a simulated platform, a manual clock and a temporary folder, and
// checks key commands by the state they leave in the store and preferences and by the diagnostic
// events they cause. The tee given to the runtime collects events in a list shared under a lock,
// and named() flushes the log before it reads that list back by event name. An account, when
// wanted, has to be in the secret store before the runtime is built. Each test builds its own
// fixture, so its event counts start afresh.
struct Fixture {
    ManualClock clock;
    QTemporaryDir folder;
    // Members are initialized in declaration order, so the clock has to stay above the platform
    // that is built on it.
    PlatformServices platform = makeSimulatedPlatform(clock);
    struct Events {
        std::mutex lock;
        QList<DiagnosticEvent> list;
    };
    std::shared_ptr<Events> events = std::make_shared<Events>();
    // Declared after the clock, folder, platform and event list, so it is destroyed before them.
    std::unique_ptr<AppRuntime> runtime;
    int settingsAsked = 0;

    explicit Fixture(bool signedIn = true) {
        if (signedIn) {
            SessionCredentialStore item(SessionCredentialStore::subscriberAccount(), platform.secretStore);
            QVERIFY(test::run(item.save(
                u"{\"account\":{\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\",\"appleLinked\":true}}"_s)));
        }
        AppRuntime::Options options = test::offlineRuntimeOptions(clock, platform, folder.path());
        // The lambda holds its own share of the list, so an event that arrives late still has
        // somewhere to go.
        options.eventTee = [events = events](const DiagnosticEvent &event) {
            std::lock_guard guard(events->lock);
            events->list.append(event);
        };
        runtime = std::make_unique<AppRuntime>(std::move(options));
        // Counts requests for the settings window instead of opening one.
        runtime->openSettingsWindow = [this] { ++settingsAsked; };
        // One pass may queue work for the next, so a fixed number of passes lets what start-up
        // posted settle before a test acts.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
    }
    ~Fixture() {
        // The runtime is still null if the QVERIFY in the constructor returned early.
        if (runtime) {
            QCoro::waitFor(runtime->stop());
        }
    }
    QList<DiagnosticEvent> named(const QString &name) {
        // Flushed before the lock is taken: the tee takes the same non-recursive mutex, so
        // flushing while holding it could deadlock.
        runtime->diagnosticLog()->flush();
        std::lock_guard guard(events->lock);
        QList<DiagnosticEvent> found;
        for (const auto &event : events->list) {
            if (event.name == name) {
                found.append(event);
            }
        }
        return found;
    }
};

// The id doubles as the original text, and the replacement adds an "s": "a" is to become "as".
Correction correction(const QString &id) {
    Correction c;
    c.id = id;
    c.original = id;
    c.replacement = id + u"s"_s;
    return c;
}

} // namespace

class KeyActionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Without a field session: no send guard, not active in a field; the pause and the tap are read.
    void contextWithoutASession() {
        Fixture f;
        // The guard is switched on and a correction is waiting, so the missing field session is
        // what keeps sendGuard false below.
        f.runtime->preferences().setSendGuardEnabled(true);
        f.runtime->store().setCorrections({correction(u"a"_s)});
        KeyRoutingContext context = f.runtime->keyRoutingContext();
        QVERIFY(!context.sendGuard);
        QVERIFY(!context.isActiveInField);
        QVERIFY(!context.isPaused);
        QVERIFY(!context.canSwallow);
        QVERIFY(!context.isCardVisible);
        QVERIFY(!context.isCardReviewing);
        QVERIFY(!context.isPeekVisible);
        QCOMPARE(context.shortcuts, ShortcutKeys{});
        f.runtime->store().pause(1h);
        f.runtime->store().setKeyTapActive(true);
        // Read again because the first context is a copy taken before the pause and the key tap
        // changed.
        context = f.runtime->keyRoutingContext();
        QVERIFY(context.isPaused);
        QVERIFY(context.canSwallow);
        QVERIFY(!context.isActiveInField);
    }

    void togglePause_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("pausedAfter");
        // Compared with the checkingPaused preference, while pausedAfter is compared with the
        // store.
        QTest::addColumn<bool>("indefinitelyAfter");
        QTest::addRow("nothing paused: an indefinite pause") << u"none"_s << true << true;
        QTest::addRow("a timed pause runs: resumes") << u"timed"_s << false << false;
        QTest::addRow("an indefinite pause: resumes") << u"indefinite"_s << false << false;
        QTest::addRow("a timed pause that ended: an indefinite pause") << u"ended"_s << true << true;
    }
    void togglePause() {
        QFETCH(QString, before);
        QFETCH(bool, pausedAfter);
        QFETCH(bool, indefinitelyAfter);
        Fixture f;
        AppStore &store = f.runtime->store();
        if (before == u"timed") {
            store.pause(1h);
        } else if (before == u"indefinite") {
            store.pause();
        } else if (before == u"ended") {
            store.pause(1h);
            // Two hours pass on a one-hour pause, so it has run out and the toggle has to start a
            // new pause rather than resume.
            f.clock.advance(2h);
        }
        f.runtime->perform(KeyCommand{KeyCommand::Kind::togglePause});
        QCOMPARE(store.isPaused(), pausedAfter);
        QCOMPARE(f.runtime->preferences().checkingPaused(), indefinitelyAfter);
        const auto performed = f.named(u"key_command.performed"_s);
        QCOMPARE(performed.size(), 1);
        QCOMPARE(performed.first().metadata.value(u"command"_s), u"togglePause"_s);
        // The event carries the state before the command: "timed" logs "true" although checking
        // has resumed by now, and "ended" logs "false" although a new pause has begun.
        QCOMPARE(performed.first().metadata.value(u"paused"_s), before == u"timed" || before == u"indefinite" ? u"true"_s : u"false"_s);
    }

    void stepping() {
        Fixture f;
        f.runtime->store().setCorrections({correction(u"a"_s), correction(u"b"_s), correction(u"c"_s)});
        f.runtime->perform(KeyCommand{KeyCommand::Kind::next});
        QCOMPARE(f.runtime->store().selectedCorrectionIndex(), 1);
        f.runtime->perform(KeyCommand{KeyCommand::Kind::previous});
        // The second step back wraps round: with three corrections the index goes 1, 0, 2.
        f.runtime->perform(KeyCommand{KeyCommand::Kind::previous});
        QCOMPARE(f.runtime->store().selectedCorrectionIndex(), 2);
        const auto performed = f.named(u"key_command.performed"_s);
        QCOMPARE(performed.size(), 3);
        QCOMPARE(performed.first().metadata.value(u"correctionCount"_s), u"3"_s);
        // Stepping moves the selection even though the card is closed.
        QCOMPARE(performed.first().metadata.value(u"cardReviewing"_s), u"false"_s);
    }

    // Fix and skip need a reviewed correction: with the card closed nothing is written or dropped.
    void fixAndSkipWithoutAReviewedCorrection() {
        Fixture f;
        f.runtime->store().setCorrections({correction(u"a"_s)});
        f.runtime->perform(KeyCommand{KeyCommand::Kind::fix});
        f.runtime->perform(KeyCommand{KeyCommand::Kind::skip});
        QCOMPARE(f.runtime->store().corrections().size(), 1);
        QVERIFY(!f.runtime->store().applicationInProgress());
        // Both commands are still logged, though neither had anything to act on.
        QCOMPARE(f.named(u"key_command.performed"_s).size(), 2);
    }

    void guardSendIsLoggedAsHeld() {
        Fixture f;
        // The store holds no corrections here, so the logged issueCount of 3 comes from the
        // command itself.
        f.runtime->perform(KeyCommand::guardSend(3));
        const auto held = f.named(u"send.held"_s);
        QCOMPARE(held.size(), 1);
        QCOMPARE(held.first().subsystem, u"send_guard"_s);
        // The whole field set is compared, so an added or missing field fails the test too.
        QCOMPARE(held.first().metadata,
                 (DiagnosticFields{{u"issueCount"_s, u"3"_s}, {u"bundleIdentifier"_s, u"unknown"_s}}));
        // A held send has an event of its own and is not counted as a performed command as well.
        QVERIFY(f.named(u"key_command.performed"_s).isEmpty());
    }

    void showSuggestionsPerAccessState_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("settings");
        // A correction is waiting, yet Settings opens: being signed out outweighs having something
        // to show.
        QTest::addRow("signed out: Settings") << false << u"corrections"_s << 1;
        QTest::addRow("signed in, an error and nothing to show: Settings") << true << u"error"_s << 1;
        QTest::addRow("signed in, nothing to show: nothing opens") << true << u"empty"_s << 0;
    }
    void showSuggestionsPerAccessState() {
        QFETCH(bool, signedIn);
        QFETCH(QString, situation);
        QFETCH(int, settings);
        Fixture f(signedIn);
        // Confirms that the runtime picked up the account, or its absence, from the secret store;
        // otherwise the rows would not test what they name.
        QCOMPARE(f.runtime->subscription().isSignedIn(), signedIn);
        if (situation == u"corrections") {
            f.runtime->store().setCorrections({correction(u"a"_s)});
        } else if (situation == u"error") {
            f.runtime->store().setState(AssistantState::error(u"x"_s));
        }
        f.runtime->showSuggestions();
        QCOMPARE(f.settingsAsked, settings);
        QVERIFY(!f.runtime->isReviewVisible());
        // The event is logged once in each row, even where nothing opens.
        const auto opened = f.named(u"suggestions.opened"_s);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().metadata.value(u"accessState"_s), QString(rawValue(f.runtime->subscription().accessState())));
        QCOMPARE(opened.first().metadata.value(u"correctionCount"_s), situation == u"corrections" ? u"1"_s : u"0"_s);
    }

    // Every input of the context reaches the hotkey manager as one signal per turn.
    void oneRoutingSignalPerTurn() {
        Fixture f;
        // Built after the fixture has settled, so changes made during start-up are not counted.
        RoutingContextSignal signal(f.runtime->store(), f.runtime->preferences(), f.runtime->applicationMonitor());
        QSignalSpy changed(&signal, &RoutingContextSignal::changed);
        f.runtime->store().setCorrections({correction(u"a"_s)});
        f.runtime->store().pause();
        // Flipped rather than set, so the value changes whatever the default is.
        f.runtime->preferences().setSendGuardEnabled(!f.runtime->preferences().sendGuardEnabled());
        f.runtime->store().setKeyTapActive(true);
        // Four inputs have changed but nothing is emitted yet: the signal waits for the event
        // loop, which merges them into one.
        QCOMPARE(changed.count(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 1);
        // A further turn without changes must not repeat the signal.
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 1);
        // A change after the emission has to schedule a new one, which brings the total to 2.
        f.runtime->store().resume();
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 2);
    }

    void automaticReviewNeedsCorrectionsAndAnAccount() {
        // Each half lacks one condition: this runtime has a correction but no account, the second
        // an account but no correction.
        Fixture out(false);
        out.runtime->store().setCorrections({correction(u"a"_s)});
        out.runtime->openReviewAutomatically();
        QVERIFY(out.named(u"suggestions.opened_automatically"_s).isEmpty());
        Fixture in(true);
        in.runtime->openReviewAutomatically();
        QVERIFY(in.named(u"suggestions.opened_automatically"_s).isEmpty());
    }
};

DZ_TEST_GUI_MAIN(KeyActionsTest)
#include "tst_key_actions.moc"
