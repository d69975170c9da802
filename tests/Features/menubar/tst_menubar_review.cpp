// The menu bar window's rules against the situations a user runs into: the mode each
// combination of trust, setup, account and nap gives, the nap's end as each locale writes it,
// the time a window stayed open when the wall clock moves, and the rewrite entry's wait
// outliving the window.
#include "support/GuiTestMain.h"
#include "support/menubar/MenuBarFixture.h"
#include "support/ui/Gallery.h"

#include "Features/Common/SeriousModeHost.h"
#include "Features/MenuBar/MenuBarViews.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"

#include <QQmlContext>
#include <QRegularExpression>

namespace dz {

using namespace test;

class MenuBarReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void modes_data() {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("pauseMinutes"); // 0 none, -1 open-ended, else the end from now
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("pose");
        QTest::newRow("untrusted beats a nap") << false << false << false << -1 << u"permission"_s
                                               << u"I can’t see your typing yet 🥺"_s << u"oops"_s;
        QTest::newRow("setup beats signed out") << true << false << false << 0 << u"setup"_s
                                                << u"Psst… finish setting me up!"_s << u"wave"_s;
        QTest::newRow("signed out while napping") << true << true << false << 30 << u"signIn"_s
                                                  << u"Sign in and I’ll check every app for free."_s << u"heart"_s;
        QTest::newRow("open-ended nap") << true << true << true << -1 << u"napping"_s << u"Zzz… napping"_s
                                        << u"sleep"_s;
        QTest::newRow("nap till 15:30") << true << true << true << 330 << u"napping"_s << u"Zzz… back at 15:30"_s
                                        << u"sleep"_s;
        QTest::newRow("nap that ended") << true << true << true << -5 << u"active"_s << QString() << QString();
    }
    void modes() {
        QFETCH(bool, trusted);
        QFETCH(bool, onboarded);
        QFETCH(bool, signedIn);
        QFETCH(int, pauseMinutes);
        QFETCH(QString, mode);
        QFETCH(QString, line);
        QFETCH(QString, pose);
        Fixture run;
        run.trusted = trusted;
        run.signedIn = signedIn;
        run.preferences->setOnboardingCompleted(onboarded);
        if (pauseMinutes == -1) {
            run.store->pause();
        } else if (pauseMinutes < -1) {
            // Set while it lay ahead, then the clock passed it.
            run.store->pause(std::chrono::minutes(1));
            run.clock.advance(std::chrono::minutes(-pauseMinutes));
        } else if (pauseMinutes > 0) {
            run.store->pause(std::chrono::minutes(pauseMinutes));
        }
        QCOMPARE(run.menu->modeName(), mode);
        if (!line.isEmpty()) {
            QCOMPARE(run.menu->line(), line);
            QCOMPARE(run.menu->poseName(), pose);
        }
        QCOMPARE(run.menu->showsCards(), mode != u"permission"_s);
        if (mode != u"active"_s) {
            QCOMPARE(run.menu->chubbiness(), 0.0);
        }
    }

    // ICU 72 writes a narrow no-break space before "PM".
    void napEndInAmericanEnglish() {
        Fixture run;
        run.ready();
        MenuBarContext context;
        context.store = run.store.get();
        context.preferences = run.preferences.get();
        context.applications = run.monitor.get();
        context.journal = run.journal.get();
        context.isSignedIn = [] { return true; };
        context.isTrusted = [] { return true; };
        context.clock = &run.clock;
        context.calendar = [] { return *Calendar::make(u"en_US"_s, u"UTC"_s); };
        context.locale = [] { return QLocale(u"en_US"_s); };
        MenuBarModel menu(context);
        run.store->setPauseUntil(at(u"2026-01-14T15:30:00Z"_s));
        QCOMPARE(menu.line(), u"Zzz… back at 3:30\u202FPM"_s);
        run.store->setState(AssistantState::error(u"<b>boom</b>"_s));
        run.store->setPauseUntil(std::nullopt);
        QCOMPARE(menu.line(), u"Oops, my ink spilled. Retrying…"_s);
        QCOMPARE(menu.poseName(), u"oops"_s);
        QCOMPARE(menu.chubbiness(), 0.0);
    }

    // Open for 1.5 s of monotonic and wall time alike, then a second opening during which the
    // user sets the wall clock back by an hour.
    void closedDuration() {
        Fixture run;
        run.ready();
        run.menu->setOnScreen(true);
        run.clock.advance(1500ms);
        run.menu->setOnScreen(false);
        const auto closed = run.recorder.named(u"menu.closed"_s);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.first().metadata.value(u"durationMs"_s), u"1500"_s);
        QCOMPARE(closed.first().metadata.value(u"mode"_s), u"active"_s);
        const WallTime opened = run.clock.wallTime();
        run.menu->setOnScreen(true);
        QCOMPARE(run.menu->openedAt(), opened);
        run.clock.setWallTime(opened - std::chrono::hours(1));
        run.menu->setOnScreen(false);
        QCOMPARE(run.recorder.named(u"menu.closed"_s).size(), 2);
        QVERIFY(!run.recorder.named(u"menu.closed"_s).last().metadata.value(u"durationMs"_s).isEmpty());
    }

    // Each control logs its click before its action lands; the caller's "item" and "mode" win.
    void clicksComeFirst() {
        Fixture run(kNameless);
        run.ready();
        run.preferences->setOnboardingCompleted(true);
        run.menu->setAppChecking(false);
        const auto clicks = run.recorder.named(u"item.clicked"_s);
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(clicks.first().metadata.value(u"item"_s), u"app_toggle"_s);
        QCOMPARE(clicks.first().metadata.value(u"enabled"_s), u"false"_s);
        QCOMPARE(clicks.first().metadata.value(u"bundleIdentifier"_s), u"org.example.nameless"_s);
        QCOMPARE(run.menu->appTitle(), u"Zeziz in this app"_s);
        QCOMPARE(run.menu->appSubtitle(), u"Off here"_s);
        run.menu->recordClick(u"x"_s, {{u"item"_s, u"mine"_s}, {u"mode"_s, u"theirs"_s}});
        const auto last = run.recorder.named(u"item.clicked"_s).last();
        QCOMPARE(last.metadata.value(u"item"_s), u"mine"_s);
        QCOMPARE(last.metadata.value(u"mode"_s), u"theirs"_s);
        run.menu->quit();
        QStringList tail = run.names().mid(run.names().size() - 2);
        QCOMPARE(tail, (QStringList{u"item.clicked"_s, u"lifecycle.quit_requested"_s}));
        QCOMPARE(run.shell->calls, QStringList{u"quit"_s});
    }

    // The panel opens 0.15 s after the entry's press also when the window and its model are
    // gone by then; not a moment before.
    void rewriteOutlivesTheWindow() {
        Fixture run;
        run.ready();
        QSignalSpy hides(run.menu.get(), &MenuBarModel::hideRequested);
        run.menu->rewrite();
        QCOMPARE(hides.size(), 1);
        run.menu.reset();
        run.clock.advance(149ms);
        QCoreApplication::processEvents();
        QVERIFY(run.shell->calls.isEmpty());
        run.clock.advance(1ms);
        QTRY_COMPARE(run.shell->calls, QStringList{u"rewrite"_s});
    }

    // The press is logged before the store's own event; a timed nap's end shows in the line
    // and the switch wakes it at once, clearing the end.
    void napAndWake() {
        Fixture run;
        run.ready();
        PowerSwitchModel *power = run.menu->power();
        power->napOneHour();
        QStringList names = run.names();
        const auto press = names.indexOf(u"item.clicked"_s);
        QVERIFY(press >= 0);
        QVERIFY(press < names.indexOf(u"checking.paused"_s));
        QCOMPARE(run.recorder.named(u"item.clicked"_s).last().metadata.value(u"item"_s), u"nap_1_hour"_s);
        QCOMPARE(run.menu->line(), u"Zzz… back at 11:00"_s);
        QVERIFY(!power->isOn());
        power->press();
        QCOMPARE(run.recorder.named(u"item.clicked"_s).last().metadata.value(u"item"_s), u"power_on"_s);
        names = run.names();
        QVERIFY(names.lastIndexOf(u"item.clicked"_s) < names.lastIndexOf(u"checking.resumed"_s));
        QVERIFY(!run.store->pauseUntil());
        QCOMPARE(run.menu->modeName(), u"active"_s);
    }

    // A host that hands in no Share model (the context's default) gets a card without the
    // button, and no script error on each redraw.
    void statsCardWithoutShare() {
        KitEngine kit;
        kit.appearance().setReduceMotion(true);
        setUpCommonEngine(kit.engine(), std::make_shared<SimulatedApplicationIcons>());
        registerMenuBarViews();
        Fixture run(kNotes);
        run.ready();
        QVERIFY(!run.menu->statsShare());
        QTest::failOnWarning(QRegularExpression(u"TypeError|Cannot read|null"_s));
        kit.engine().rootContext()->setContextProperty(u"menuModel"_s, run.menu.get());
        auto view = kit.show(u"StatsCard { model: menuModel; width: 308 }"_s, {308, 140}, QColor(0xFFF8EF),
                             u"import DazEviza.App"_s);
        QVERIFY(view);
        FixStats stats;
        stats.week = 3;
        run.preferences->setFixStats(stats);
        QCoreApplication::processEvents();
        const auto buttons = view->root()->findChildren<QQuickItem *>();
        for (QQuickItem *item : buttons) {
            if (item->property("systemImage").toString() == u"square.and.arrow.up"_s) {
                QVERIFY(!item->isVisible());
            }
        }
    }

    // A seven-digit count keeps the locale's grouping; a streak chip from one day.
    void counters() {
        Fixture run;
        run.ready();
        FixStats stats;
        stats.total = 1234567;
        run.preferences->setFixStats(stats);
        QCOMPARE(run.menu->statsNumber(), u"1,234,567"_s);
        QCOMPARE(run.menu->statsCaption(), u"typos squashed so far"_s);
        QCOMPARE(run.menu->weekLine(), u"Zeziz Wrapped fills up as you write."_s);
    }
};

} // namespace dz

DZ_TEST_GUI_MAIN(dz::MenuBarReviewTest)
#include "tst_menubar_review.moc"
