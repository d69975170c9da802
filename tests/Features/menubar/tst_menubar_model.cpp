// The menu bar window's rules over the real stores on virtual time: the mode, status line, pose
// and header plumpness for each state; the per-application row; the update row; the counters of
// the two cards; the log's opened, closed and click events in their order; the power switch and
// its chips; and the rewrite entry's short wait that outlives the window.
#include "App/AppStore.h"
#include "App/ApplicationMonitor.h"
#include "Core/Persistence/FixJournalStore.h"
#include "Features/MenuBar/MenuBarModel.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"
#include "support/menubar/MenuBarFixture.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;


// Each slot builds its own Fixture, so stores, clock and recorded log start afresh and no slot
// relies on another having run. A test changes the stores or calls the model as the window would,
// then reads the model's texts, the recorded events and the calls noted by the fixture's shell or
// updater. Time moves only through the fixture's clock, which is why exact times and durations can
// be compared.
class MenuBarModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs modes() once for each row here, matching the two by the _data suffix. The rows
    // are ordered by precedence: permission, setup, sign-in, nap, and only then the assistant's
    // state. A new mode needs a row that also sets the conditions it should beat.
    void modes_data() {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("pause");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("pose");
        QTest::addColumn<double>("chubbiness");
        const int idle = int(AssistantState::Kind::idle);
        // All three conditions fail at once here, so the row proves the order: setup and sign-in
        // would apply too, yet permission is the one reported.
        QTest::addRow("permission beats everything")
            << false << false << false << u"none"_s << idle << u"permission"_s << u"I can’t see your typing yet 🥺"_s
            << u"oops"_s << 0.0;
        QTest::addRow("setup") << true << false << true << u"none"_s << idle << u"setup"_s
                               << u"Psst… finish setting me up!"_s << u"wave"_s << 0.0;
        // The pause is open as well, so this row shows that being signed out wins over napping.
        QTest::addRow("signed out") << true << true << false << u"open"_s << idle << u"signIn"_s
                                    << u"Sign in and I’ll check every app for free."_s << u"heart"_s << 0.0;
        QTest::addRow("napping without end") << true << true << true << u"open"_s << idle << u"napping"_s
                                             << u"Zzz… napping"_s << u"sleep"_s << 0.0;
        QTest::addRow("napping till 15:30") << true << true << true << u"timed"_s << idle << u"napping"_s
                                            << u"Zzz… back at 15:30"_s << u"sleep"_s << 0.0;
        // The pause runs out an hour before the model is read, so it must count as no pause. This
        // is also the one row that reaches the active mode while idle, where the week's 3 fixes
        // give the line its number and the plumpness 3 / 60 = 0.05.
        QTest::addRow("a pause end in the past") << true << true << true << u"past"_s << idle << u"active"_s
                                                 << u"3 typos snacked this week."_s << u"thumbs"_s << 3.0 / 60;
        QTest::addRow("analysing") << true << true << true << u"none"_s << int(AssistantState::Kind::analyzingAI)
                                   << u"active"_s << u"Sniffing out typos…"_s << u"think"_s << 0.0;
        QTest::addRow("presenting") << true << true << true << u"none"_s
                                    << int(AssistantState::Kind::presentingCorrections) << u"active"_s
                                    << u"Found some! Check the card by your text."_s << u"bug"_s << 0.0;
        QTest::addRow("applying") << true << true << true << u"none"_s << int(AssistantState::Kind::applyingCorrection)
                                  << u"active"_s << u"Squashing… ✨"_s << u"celebrate"_s << 0.0;
        QTest::addRow("error") << true << true << true << u"none"_s << int(AssistantState::Kind::error) << u"active"_s
                               << u"Oops, my ink spilled. Retrying…"_s << u"oops"_s << 0.0;
    }
    void modes() {
        QFETCH(bool, trusted);
        QFETCH(bool, onboarded);
        QFETCH(bool, signedIn);
        QFETCH(QString, pause);
        QFETCH(int, state);
        Fixture f;
        f.trusted = trusted;
        f.signedIn = signedIn;
        f.preferences->setOnboardingCompleted(onboarded);
        // Every row gets the same 3 fixes this week, so the rows expecting 0.0 show that plumpness
        // is held back by the mode or state and not by a lack of fixes.
        f.preferences->setFixStats({10, 3, weekStart(f.clock.wallTime())});
        const auto kind = AssistantState::Kind(state);
        // The error state is built with a message, unlike the other kinds. The row expects the
        // fixed line about spilled ink, so the message text must not reach the window.
        f.store->setState(kind == AssistantState::Kind::error ? AssistantState::error(u"any message"_s) : AssistantState(kind));
        if (pause == u"open") {
            f.store->pause();
        } else if (pause == u"timed") {
            // The row's 15:30 is the fixture's starting time of 10:00 plus these 5 h 30 min;
            // changing the starting time changes the expected text.
            f.store->pause(5h + 30min);
        } else if (pause == u"past") {
            // Pausing for 1 h and then advancing 2 h leaves the end one hour in the past, without
            // anything calling resume.
            f.store->pause(1h);
            f.clock.advance(2h);
        }
        QTEST(f.menu->modeName(), "mode");
        QTEST(f.menu->line(), "line");
        QTEST(f.menu->poseName(), "pose");
        QTEST(f.menu->chubbiness(), "chubbiness");
        // The cards and the update row show in every mode but the permission's.
        f.updater.pending = u"2.1"_s;
        // The permission row is the only untrusted one, so the trusted column serves as the
        // expected value for both checks.
        QCOMPARE(f.menu->showsCards(), trusted);
        QCOMPARE(f.menu->showsUpdate(), trusted);
    }

    void perApplicationRow() {
        Fixture none;
        QVERIFY(!none.menu->showsAppRow());

        Fixture notes(kNotes);
        notes.ready();
        QVERIFY(notes.menu->showsAppRow());
        QCOMPARE(notes.menu->appTitle(), u"Zeziz in Notes"_s);
        QCOMPARE(notes.menu->appSubtitle(), u"On here"_s);
        // The click is logged before the preference changes.
        QList<QStringList> seen;
        // The slot runs inside the store's signal, so it copies the event names as they stand at
        // the moment of the change. Reading the log after the call could not tell which came
        // first.
        connect(notes.preferences.get(), &PreferencesStore::applicationPreferencesChanged, this,
                [&] { seen.append(notes.names()); });
        notes.menu->setAppChecking(false);
        // One toggle must signal exactly once. The check also guards the seen[0] below, since a
        // failed QCOMPARE leaves the method.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].value(seen[0].size() - 1), u"item.clicked"_s);
        const auto click = notes.recorder.named(u"item.clicked"_s).last();
        QCOMPARE(click.metadata.value(u"item"_s), u"app_toggle"_s);
        // The logged value is the one being switched to, not the one before the click.
        QCOMPARE(click.metadata.value(u"enabled"_s), u"false"_s);
        QCOMPARE(click.metadata.value(u"bundleIdentifier"_s), u"com.example.notes"_s);
        QCOMPARE(click.metadata.value(u"mode"_s), u"active"_s);
        QCOMPARE(notes.menu->appSubtitle(), u"Off here"_s);
        QVERIFY(!notes.preferences->isCheckingEnabled(u"com.example.notes"_s));

        // An application without a display name gets the general title, while its stored
        // preference falls back to the bundle identifier so that the entry still has a name.
        Fixture nameless(kNameless);
        QCOMPARE(nameless.menu->appTitle(), u"Zeziz in this app"_s);
        nameless.menu->setAppChecking(false);
        QCOMPARE(nameless.preferences->applicationPreferences().value(0).displayName, u"org.example.nameless"_s);
    }

    void updateRow() {
        Fixture f;
        f.ready();
        QVERIFY(!f.menu->showsUpdate());
        f.updater.pending = u"2.1"_s;
        QCOMPARE(f.menu->updateVersion(), u"2.1"_s);
        QCOMPARE(f.menu->updateActionTitle(), u"Update"_s);
        // The pending version stays at 2.1 on purpose: once a download exists, its version and the
        // restart title take precedence over the pending one.
        f.updater.downloaded = u"2.2"_s;
        QCOMPARE(f.menu->updateVersion(), u"2.2"_s);
        QCOMPARE(f.menu->updateActionTitle(), u"Restart"_s);
        f.menu->update();
        const auto click = f.recorder.named(u"item.clicked"_s).last();
        QCOMPARE(click.metadata.value(u"downloaded"_s), u"true"_s);
        QCOMPARE(click.metadata.value(u"version"_s), u"2.2"_s);
        QCOMPARE(f.updater.updates, QStringList{u"menu_bar"_s});
    }

    void cards() {
        Fixture f;
        f.ready();
        // With no fixes this week and no week start, the card falls back to the total of 12 and
        // its own caption.
        f.preferences->setFixStats({12, 0, std::nullopt});
        QCOMPARE(f.menu->statsNumber(), u"12"_s);
        QCOMPARE(f.menu->statsCaption(), u"typos squashed so far"_s);
        // Now the week's count is shown in place of the total of 5000, with a thousands separator.
        f.preferences->setFixStats({5000, 1234, weekStart(f.clock.wallTime())});
        QCOMPARE(f.menu->statsNumber(), u"1,234"_s);
        // The streak and the week line are drawn from the journal, not from these counters, so
        // 1,234 fixes still give a streak of 0 until something is recorded.
        QCOMPARE(f.menu->streakDays(), 0);
        QCOMPARE(f.menu->weekLine(), u"Zeziz Wrapped fills up as you write."_s);

        Correction fix;
        fix.original = u"teh"_s;
        fix.replacement = u"the"_s;
        fix.category = CorrectionCategory::spelling;
        // No event loop runs between the record and the check, so the model has to emit its change
        // during the record call itself. More than one signal is accepted.
        QSignalSpy redraws(f.menu.get(), &MenuBarModel::changed);
        f.journal->record({fix}, u"teh cat"_s, f.clock.wallTime());
        QVERIFY(redraws.size() >= 1);
        QCOMPARE(f.menu->streakDays(), 1);
        QCOMPARE(f.menu->streakText(), u"1-day streak"_s);
        QCOMPARE(f.menu->weekLine(), u"You typed “teh” once"_s);
    }

    void openedAndClosed() {
        Fixture f(kNotes);
        f.ready();
        f.menu->setOnScreen(true);
        const auto opened = f.recorder.named(u"menu.opened"_s);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].subsystem, u"menu_bar"_s);
        // The whole map is compared, so adding a field to the event fails here until it is listed.
        // The state is still launching while the mode is active, as the two are separate values.
        QCOMPARE(opened[0].metadata,
                 (DiagnosticFields{{u"mode"_s, u"active"_s},
                                   {u"assistantState"_s, u"launching"_s},
                                   {u"paused"_s, u"false"_s},
                                   {u"frontApplication"_s, u"com.example.notes"_s},
                                   {u"weekFixes"_s, u"0"_s},
                                   {u"streakDays"_s, u"0"_s}}));
        // The duration comes from the virtual clock between opening and closing, so it is exactly
        // 1500 and independent of how fast the test runs.
        f.clock.advance(1500ms);
        f.menu->setOnScreen(false);
        const auto closed = f.recorder.named(u"menu.closed"_s);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed[0].metadata.value(u"durationMs"_s), u"1500"_s);
        QCOMPARE(closed[0].metadata.value(u"mode"_s), u"active"_s);

        // With no application in front, the field is still written, as the word none.
        Fixture alone;
        alone.menu->setOnScreen(true);
        QCOMPARE(alone.recorder.named(u"menu.opened"_s).value(0).metadata.value(u"frontApplication"_s), u"none"_s);
    }

    void callerMetadataWins() {
        Fixture f;
        // The item name and the mode are both overridden by the caller's map, and comparing the
        // full map shows that nothing else is added beside them.
        f.menu->recordClick(u"thing"_s, {{u"item"_s, u"mine"_s}, {u"mode"_s, u"custom"_s}, {u"extra"_s, u"1"_s}});
        QCOMPARE(f.recorder.named(u"item.clicked"_s).value(0).metadata,
                 (DiagnosticFields{{u"item"_s, u"mine"_s}, {u"mode"_s, u"custom"_s}, {u"extra"_s, u"1"_s}}));
    }

    // The call column is the text the fixture's shell notes for the action. Sign in and settings
    // end in the same call, so only the logged item tells them apart.
    void actions_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("call");
        QTest::addRow("finish setup") << u"primary"_s << false << u"primary_action"_s << u"onboarding:saved"_s;
        QTest::addRow("sign in") << u"primary"_s << true << u"primary_action"_s << u"present:1"_s;
        QTest::addRow("week card") << u"week"_s << true << u"week"_s << u"present:2"_s;
        QTest::addRow("settings") << u"settings"_s << true << u"settings"_s << u"present:1"_s;
        QTest::addRow("quit") << u"quit"_s << true << u"quit"_s << u"quit"_s;
    }
    // Each click is in the log before its action runs.
    void actions() {
        QFETCH(QString, control);
        QFETCH(bool, onboarded);
        Fixture f;
        f.trusted = true;
        f.preferences->setOnboardingCompleted(onboarded);
        // Drops whatever was noted during setup, so that the first entry below belongs to the
        // action under test.
        f.shell->calls.clear();
        auto *shell = f.shell.get();
        QSignalSpy hides(f.menu.get(), &MenuBarModel::hideRequested);
        const auto act = [&] {
            if (control == u"primary") {
                f.menu->primaryAction();
            } else if (control == u"week") {
                f.menu->openWeek();
            } else if (control == u"settings") {
                f.menu->openSettings();
            } else {
                f.menu->quit();
            }
        };
        act();
        QTEST(shell->calls.value(0), "call");
        const QStringList names = f.names();
        QFETCH(QString, item);
        QCOMPARE(f.recorder.named(u"item.clicked"_s).value(0).metadata.value(u"item"_s), item);
        if (control == u"primary") {
            QCOMPARE(f.recorder.named(u"item.clicked"_s).value(0).metadata.value(u"title"_s),
                     onboarded ? u"Sign in to wake Zeziz"_s : u"Finish setting me up"_s);
        }
        if (control == u"quit") {
            // Taking the names from the click to the end of the log checks both the order and that
            // nothing else is logged after the quit request.
            QCOMPARE(names.mid(names.indexOf(u"item.clicked"_s)),
                     (QStringList{u"item.clicked"_s, u"lifecycle.quit_requested"_s}));
            QCOMPARE(f.recorder.named(u"lifecycle.quit_requested"_s).value(0).subsystem, u"app"_s);
            // The window goes before the stop.
            QCOMPARE(hides.size(), 1);
        }
    }

    // The window goes first; the panel follows 0.15 s later on the clock, also when the window's
    // model is gone by then.
    void rewriteWaitsAndOutlivesTheWindow() {
        Fixture f;
        f.ready();
        QSignalSpy hides(f.menu.get(), &MenuBarModel::hideRequested);
        f.menu->rewrite();
        QCOMPARE(hides.size(), 1);
        QCOMPARE(f.recorder.named(u"item.clicked"_s).value(0).metadata.value(u"item"_s), u"rewrite"_s);
        // Destroying the model while the wait is pending shows that the delayed call depends on
        // neither the model nor its lifetime.
        f.menu.reset();
        // 149 ms and then 1 ms test both sides of the limit: nothing at 149, the call at exactly
        // 150.
        f.clock.advance(149ms);
        QVERIFY(f.shell->calls.isEmpty());
        f.clock.advance(1ms);
        QCOMPARE(f.shell->calls, QStringList{u"rewrite"_s});
    }

    void powerSwitch() {
        Fixture f;
        f.ready();
        // The switch is reached through the menu's model, so the reference is good only while that
        // model lives; this test never resets it.
        PowerSwitchModel &power = *f.menu->power();
        QVERIFY(power.isOn());
        QCOMPARE(power.title(), u"Zeziz is on"_s);
        QCOMPARE(power.subtitle(), u"Fixing typos in every app"_s);
        power.napOneHour();
        QVERIFY(!power.isOn());
        QCOMPARE(f.store->pauseUntil(), f.clock.wallTime() + 1h);
        QCOMPARE(power.title(), u"Zeziz is napping"_s);
        QCOMPARE(power.subtitle(), u"Tap to wake him up"_s);
        QCOMPARE(f.menu->line(), u"Zzz… back at 11:00"_s);
        power.press();
        QVERIFY(power.isOn());
        // Waking clears the end time as well, so no old end is left behind for the next pause.
        QVERIFY(!f.store->pauseUntil());
        power.press();
        // Switching off by a press pauses without an end, so the line names no time, unlike the
        // one-hour nap above.
        QCOMPARE(f.menu->line(), u"Zzz… napping"_s);
        power.press();
        power.napTillTomorrow();
        // The nap ends at the coming midnight, not a fixed span after the press. The press before
        // it wakes him first, which is why the order below holds another power_on and resume.
        QCOMPARE(f.store->pauseUntil(), at(u"2026-01-15T00:00:00Z"_s));
        // Each press is logged before the store's own event.
        QStringList order;
        for (const auto &event : f.recorder.events()) {
            if (event.name == u"item.clicked") {
                order.append(event.metadata.value(u"item"_s));
            } else if (event.name.startsWith(u"checking.paused") || event.name == u"checking.resumed") {
                order.append(event.name);
            }
        }
        // Five presses give five pairs, each a click followed by the store's event. The filter
        // takes in every click and pause or resume event, so a doubled or swapped one would break
        // the comparison.
        QCOMPARE(order, (QStringList{u"nap_1_hour"_s, u"checking.paused"_s, u"power_on"_s, u"checking.resumed"_s,
                                     u"power_off"_s, u"checking.paused"_s, u"power_on"_s, u"checking.resumed"_s,
                                     u"nap_till_tomorrow"_s, u"checking.paused"_s}));
    }
};

// As the class with Q_OBJECT sits in a .cpp file, the moc output included below has to follow it;
// without that include its meta-object code would be missing at link time.
DZ_TEST_GUI_MAIN(MenuBarModelTest)
#include "tst_menubar_model.moc"
