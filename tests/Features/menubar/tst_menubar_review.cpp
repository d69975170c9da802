// The menu bar window against what a user and a host run into: the nap's end and an error as
// an American locale writes them, the time each opening lasted when the wall clock moves, and
// the statistics card hosted without a Share model.
#include "support/GuiTestMain.h"
#include "support/menubar/MenuBarFixture.h"
#include "support/ui/Gallery.h"

#include "Features/Common/SeriousModeHost.h"
#include "Features/MenuBar/MenuBarViews.h"
#include "Features/Share/WrappedViewModel.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"

#include <QQmlContext>
#include <QRegularExpression>

namespace dz {

using namespace test;

class MenuBarReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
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

    // Each opening starts its own count; the wall clock set back during one is logged as it is
    // (a negative time: the log keeps what the clock said, it does not guess).
    void closedDurationPerOpening() {
        Fixture run;
        run.ready();
        run.menu->setOnScreen(true);
        run.clock.advance(10s);
        run.menu->setOnScreen(false);
        run.clock.advance(1h);
        const WallTime opened = run.clock.wallTime();
        run.menu->setOnScreen(true);
        QCOMPARE(run.menu->openedAt(), opened);
        run.clock.advance(2500ms);
        run.menu->setOnScreen(false);
        run.menu->setOnScreen(true);
        run.clock.setWallTime(opened - 1h);
        run.menu->setOnScreen(false);
        QStringList durations;
        for (const auto &event : run.recorder.named(u"menu.closed"_s)) {
            durations.append(event.metadata.value(u"durationMs"_s));
        }
        QCOMPARE(durations, (QStringList{u"10000"_s, u"2500"_s, u"-3602500"_s}));
    }

    // The recap window's content made anew for each showing (a host that drops it on close):
    // each showing is one "wrapped.viewed", a journal change while open none.
    void recapViewedPerShowing() {
        KitEngine kit;
        kit.appearance().setReduceMotion(true);
        setUpCommonEngine(kit.engine(), std::make_shared<SimulatedApplicationIcons>());
        registerMenuBarViews();
        Fixture run(std::nullopt, &kit.engine());
        WrappedViewModel recap(*run.journal, run.recorder.log, run.clock, *run.renderer, {},
                               {[] { return *Calendar::make(u"en_GB"_s, u"UTC"_s); }, [] { return QLocale(u"en_GB"_s); }});
        kit.engine().rootContext()->setContextProperty(u"recapModel"_s, &recap);
        for (int showing = 1; showing <= 2; ++showing) {
            auto view = kit.show(u"WrappedView { model: recapModel }"_s, {520, 720}, QColor(0xFFF8EF),
                                 u"import DazEviza.App"_s);
            QVERIFY(view);
            QTRY_COMPARE(run.recorder.named(u"wrapped.viewed"_s).size(), showing);
            Correction fix;
            fix.original = u"teh"_s;
            fix.replacement = u"the"_s;
            fix.category = CorrectionCategory::spelling;
            run.journal->record({fix}, u"teh cat"_s, run.clock.wallTime());
            QCOMPARE(run.recorder.named(u"wrapped.viewed"_s).size(), showing);
        }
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

};

} // namespace dz

DZ_TEST_GUI_MAIN(dz::MenuBarReviewTest)
#include "tst_menubar_review.moc"
