// The menu bar window, its power switch and cards, the share cards and the recap window as
// pictures for review (build/gallery/menubar/ and build/gallery/share/), each also checking what
// it must show; and the controls clicked through the views reach their models.
#include "Features/Common/SeriousModeHost.h"
#include "Features/MenuBar/MenuBarViews.h"
#include "Features/Onboarding/AccessibilityGateModel.h"
#include "Features/Onboarding/OnboardingViews.h"
#include "Features/Share/WrappedViewModel.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "support/GuiTestMain.h"
#include "support/menubar/MenuBarFixture.h"
#include "support/onboarding/RecordingShell.h"
#include "support/ui/Gallery.h"

#include <QQmlContext>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Searches depth first through the visual children, starting with the item itself, and returns the
// first match. Hidden items are found too, so a result says nothing about visibility. A null start
// or no match gives null.
QQuickItem *findItem(QQuickItem *item, const QString &objectName) {
    if (!item || item->objectName() == objectName) {
        return item;
    }
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, objectName)) {
            return found;
        }
    }
    return nullptr;
}

// Sends the click to the item's centre in scene coordinates, so whatever lies on top there
// receives it. A failed QVERIFY leaves only this helper; the calling test goes on with the failure
// recorded.
void click(ShownView &view, QQuickItem *item) {
    QVERIFY(item);
    QTest::mouseClick(view.window(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

QImage top(const QImage &image, qreal height) {
    return image.copy(0, 0, image.width(), std::min<int>(image.height(), int(std::ceil(height))));
}

Correction fix(const QString &original, const QString &replacement) {
    Correction c;
    c.original = original;
    c.replacement = replacement;
    c.category = CorrectionCategory::spelling;
    return c;
}

// The facts build on each other: 2 sets the top typo and the most fixed word, 4 sets everything up
// to the languages, and 0 leaves them all unset. The streak is passed apart from them. The week is
// fixed, so the cards do not change with the day the test runs.
ZezizWrapped recap(qint64 total, int facts, qint64 streak) {
    ZezizWrapped wrapped;
    wrapped.week = {at(u"2026-01-12T00:00:00Z"_s), std::chrono::hours(24 * 7)};
    wrapped.total = total;
    wrapped.streakDays = streak;
    if (facts >= 1) {
        wrapped.topTypo = ZezizWrapped::TypoPair{u"recieve"_s, u"receive"_s, 4};
    }
    if (facts >= 2) {
        wrapped.mostFixedWord = ZezizWrapped::Tally{u"their"_s, 3};
    }
    if (facts >= 3) {
        wrapped.worstHour = 23;
    }
    if (facts >= 4) {
        wrapped.languages = {{u"en"_s, 5}, {u"de"_s, 2}};
    }
    return wrapped;
}

} // namespace

// Each slot sets up a Fixture with its models, hands these to QML as context properties, shows a
// piece of QML, checks items by object name and saves a picture. The context properties have to be
// set before the view is created, and the models are declared before the view, so they are
// destroyed after it and its bindings never point at a dead object.
class MenuBarGalleryTest : public QObject {
    Q_OBJECT
private:
    // The Fixture takes a pointer to this engine. The engine is released only in cleanup, after
    // the slot's own locals are gone.
    std::unique_ptr<KitEngine> kit;

    // Adds the app's QML import and an opaque backdrop to every view, so the bodies can name types
    // such as MenuBarView directly.
    std::unique_ptr<ShownView> show(const QString &body, QSize size) {
        return kit->show(body, size, QColor(0xFFF8EF), u"import DazEviza.App"_s);
    }

private Q_SLOTS:
    // Qt Test calls this before every data row, not once per slot, so each row gets a fresh engine
    // with no context properties left over. The engine must be set up before a slot shows its
    // first view.
    void init() {
        kit = std::make_unique<KitEngine>();
        kit->appearance().setReduceMotion(true);
        setUpCommonEngine(kit->engine(), std::make_shared<SimulatedApplicationIcons>());
        registerOnboardingViews();
        registerMenuBarViews();
    }
    void cleanup() { kit.reset(); }

    // The row name is also the input: menu() derives trust, onboarding, sign-in, pause and
    // assistant state from the string, and uses it as the picture's name.
    void menu_data() {
        QTest::addColumn<QString>("state");
        for (const char *state : {"permission", "setup", "signIn", "napping", "napping-until", "active-idle",
                                  "active-analyzingAI", "active-presentingCorrections", "active-applyingCorrection",
                                  "active-error"}) {
            QTest::addRow("%s", state) << QString::fromLatin1(state);
        }
    }
    void menu() {
        QFETCH(QString, state);
        Fixture f(kNotes, &kit->engine());
        f.trusted = state != u"permission";
        // Onboarding is unfinished in both the "permission" and the "setup" row; what tells them
        // apart is that "permission" lacks trust as well.
        f.preferences->setOnboardingCompleted(state != u"setup" && state != u"permission");
        f.signedIn = state != u"signIn";
        f.preferences->setFixStats({1234, 12, weekStart(f.clock.wallTime())});
        // The streak card needs at least one recorded fix to show, and the visibility check below
        // counts on it in every mode but "permission".
        f.journal->record({fix(u"teh"_s, u"the"_s)}, u"teh cat"_s, f.clock.wallTime());
        if (state == u"napping") {
            f.store->pause();
        } else if (state == u"napping-until") {
            // A pause with an end, unlike the open one in the branch above; both count as napping
            // but get separate pictures.
            f.store->pause(5h + 30min);
        } else if (state.startsWith(u"active-")) {
            // Drops the seven characters of "active-". A kind that matches none of the names
            // below, "idle" included, falls through to idle.
            const QString kind = state.mid(7);
            f.store->setState(kind == u"error" ? AssistantState::error(u"x"_s)
                              : kind == u"analyzingAI" ? AssistantState(AssistantState::Kind::analyzingAI)
                              : kind == u"presentingCorrections" ? AssistantState(AssistantState::Kind::presentingCorrections)
                              : kind == u"applyingCorrection" ? AssistantState(AssistantState::Kind::applyingCorrection)
                                                               : AssistantState(AssistantState::Kind::idle));
        }
        // A pending update is set in every row, so a hidden update item can only come from the
        // mode.
        f.updater.pending = u"2.1"_s;
        RecordingShell gateShell;
        // The monitor's check always answers no, so the gate cannot turn to granted while the
        // picture is taken.
        AccessibilityGateModel gate(gateShell, f.recorder.log, u"menu_bar"_s,
                                    std::make_unique<PermissionMonitor>(f.clock, [] { return false; }));
        kit->engine().rootContext()->setContextProperty(u"menuModel"_s, f.menu.get());
        kit->engine().rootContext()->setContextProperty(u"menuGate"_s, &gate);
        auto view = show(u"MenuBarView { model: menuModel; gateModel: menuGate }"_s, {340, 900});
        QVERIFY(view);
        QCOMPARE(view->root()->width(), 340.0);
        // The expectations follow the model's own mode rather than the row name, so they test that
        // the view obeys the model: power and app toggle when napping or active, one main action
        // for setup and sign-in, and only the gate for permission.
        const QString mode = f.menu->modeName();
        QCOMPARE(findItem(view->root(), u"menu.stats"_s)->isVisible(), mode != u"permission");
        QCOMPARE(findItem(view->root(), u"menu.update"_s)->isVisible(), mode != u"permission");
        QCOMPARE(findItem(view->root(), u"menu.power"_s)->isVisible(), mode == u"napping" || mode == u"active");
        QCOMPARE(findItem(view->root(), u"menu.appToggle"_s)->isVisible(), mode == u"napping" || mode == u"active");
        QCOMPARE(findItem(view->root(), u"menu.primaryAction"_s)->isVisible(), mode == u"setup" || mode == u"signIn");
        QCOMPARE(findItem(view->root(), u"accessibilityGate"_s)->isVisible(), mode == u"permission");
        QCOMPARE(findItem(view->root(), u"menu.streak"_s)->isVisible(), mode != u"permission");
        QCOMPARE(findItem(view->root(), u"bubble.text"_s)->property("text").toString(), f.menu->line());
        // Shown in a window: the model logged the opening.
        QCOMPARE(f.recorder.named(u"menu.opened"_s).size(), 1);
        // The window is 900 high while the menu takes the height it needs, so the empty part below
        // is cut off.
        saveGallery(u"menubar"_s, u"menu"_s, state, top(view->grab(), view->root()->height()));
        // Hiding the window is what counts as closing for the model; the view itself still exists
        // when the log is checked.
        view->window()->hide();
        QCOMPARE(f.recorder.named(u"menu.closed"_s).size(), 1);
    }

    // Ctrl+Q quits through the model; a service picked in our picker runs and is logged.
    void quitKeyAndPickedService() {
        Fixture f(kNotes, &kit->engine());
        f.ready();
        kit->engine().rootContext()->setContextProperty(u"menuModel"_s, f.menu.get());
        kit->engine().rootContext()->setContextProperty(u"menuGate"_s, nullptr);
        auto view = show(u"MenuBarView { model: menuModel }"_s, {340, 900});
        QVERIFY(view);
        view->window()->requestActivate();
        // Key events reach shortcuts only in an active window, so the test waits here, and again
        // after the window is reopened.
        QVERIFY(QTest::qWaitForWindowActive(view->window()));
        QTest::keyClick(view->window(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(f.shell->calls, QStringList{u"quit"_s});
        // The window goes before the stop; this shell's quit ends nothing, so it opens again.
        QVERIFY(QTest::qWaitFor([&] { return !view->window()->isVisible(); }));
        view->window()->show();
        view->window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view->window()));

        click(*view, findItem(view->root(), u"menu.share"_s));
        // The picker's items need not exist right after the click, hence the wait. The search
        // starts at the window's content item, which also covers items placed outside the view's
        // root.
        QVERIFY(QTest::qWaitFor([&] { return findItem(view->window()->contentItem(), u"share.service.0"_s) != nullptr; }));
        QQuickItem *copy = findItem(view->window()->contentItem(), u"share.service.0"_s);
        // Waits until the picker has faded in, so that the click meets an item that has settled
        // and takes input.
        QVERIFY(QTest::qWaitFor([&] { return copy->isVisible() && copy->opacity() > 0.99; }));
        click(*view, copy);
        QVERIFY(QTest::qWaitFor([&] { return !f.share->pickerOpen(); }));
        // No clipboard in this fixture: the service fails, and says so.
        const auto chosen = f.recorder.named(u"picker.service_chosen"_s);
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen[0].metadata.value(u"service"_s), u"Copy Image"_s);
        // value(0) gives an empty entry when nothing was logged, so a missing event fails the
        // comparison instead of reading past the list.
        QCOMPARE(f.recorder.named(u"share.failed"_s).value(0).metadata.value(u"service"_s), u"Copy Image"_s);
    }

    void powerSwitch_data() {
        QTest::addColumn<bool>("napping");
        QTest::addRow("on") << false;
        QTest::addRow("napping") << true;
    }
    void powerSwitch() {
        QFETCH(bool, napping);
        Fixture f(std::nullopt, &kit->engine());
        f.ready();
        if (napping) {
            f.store->pause();
        }
        // PowerSwitch needs only the power part of the menu model, so that alone is exposed.
        kit->engine().rootContext()->setContextProperty(u"power"_s, f.menu->power());
        auto view = show(u"PowerSwitch { model: power; width: 308 }"_s, {308, 130});
        QVERIFY(view);
        QCOMPARE(findItem(view->root(), u"power.title"_s)->property("text").toString(),
                 napping ? u"Zeziz is napping"_s : u"Zeziz is on"_s);
        QCOMPARE(findItem(view->root(), u"power.chips"_s)->isVisible(), !napping);
        // Taken before the click, so the picture shows the state that the row is named after.
        saveGallery(u"menubar"_s, u"power"_s, QString::fromUtf8(QTest::currentDataTag()), view->grab());
        // A click on the switch goes through the model: logged, then the store changes.
        click(*view, findItem(view->root(), u"menu.power"_s));
        // The store was paused exactly when napping was true, so one click must leave the
        // opposite.
        QCOMPARE(f.store->isPaused(), !napping);
        // The log names what the click does, not the state it found: from napping it is
        // "power_on".
        QCOMPARE(f.recorder.named(u"item.clicked"_s).value(0).metadata.value(u"item"_s),
                 napping ? u"power_on"_s : u"power_off"_s);
    }

    void cards_data() {
        QTest::addColumn<qint64>("week");
        QTest::addColumn<int>("fixes");
        QTest::addRow("empty") << qint64(0) << 0;
        QTest::addRow("streak") << qint64(1234) << 1;
    }
    void cards() {
        QFETCH(qint64, week);
        QFETCH(int, fixes);
        Fixture f(std::nullopt, &kit->engine());
        f.ready();
        // The week's start comes from the fixture's clock, so the counts belong to the week that
        // the clock is in.
        f.preferences->setFixStats({week, week, weekStart(f.clock.wallTime())});
        for (int i = 0; i < fixes; ++i) {
            f.journal->record({fix(u"recieve"_s, u"receive"_s)}, u"recieve it"_s, f.clock.wallTime());
        }
        kit->engine().rootContext()->setContextProperty(u"menuModel"_s, f.menu.get());
        auto view = show(uR"(Column { width: 308; spacing: 14
            StatsCard { width: 308; model: menuModel }
            WeekCard { width: 308; model: menuModel } })"_s, {308, 220});
        QVERIFY(view);
        // The large count also checks the grouping of thousands: 1234 must read "1,234".
        QCOMPARE(findItem(view->root(), u"menu.statsNumber"_s)->property("text").toString(), week ? u"1,234"_s : u"0"_s);
        QCOMPARE(findItem(view->root(), u"menu.streak"_s)->isVisible(), fixes > 0);
        // A single fix is worded "once" and not with a number; with no fixes the line falls back
        // to an invitation.
        QCOMPARE(findItem(view->root(), u"menu.weekLine"_s)->property("text").toString(),
                 fixes ? u"You typed “recieve” once"_s : u"Zeziz Wrapped fills up as you write."_s);
        saveGallery(u"menubar"_s, u"cards"_s, QString::fromUtf8(QTest::currentDataTag()), view->grab());

        // The week card opens the recap; Share opens our picker, and a click outside dismisses it.
        click(*view, findItem(view->root(), u"menu.week"_s));
        QCOMPARE(f.shell->calls.value(0), u"present:2"_s);
        click(*view, findItem(view->root(), u"menu.share"_s));
        QVERIFY(f.share->pickerOpen());
        QVERIFY(QTest::qWaitFor([&] { return findItem(view->window()->contentItem(), u"share.service.0"_s) != nullptr; }));
        saveGallery(u"menubar"_s, u"cards-picker"_s, QString::fromUtf8(QTest::currentDataTag()), view->grab());
        // Four points in from the left and up from the bottom of the root, a corner the picker
        // does not cover, so the click counts as outside.
        QTest::mouseClick(view->window(), Qt::LeftButton, {}, QPoint(4, int(view->root()->height()) - 4));
        QVERIFY(QTest::qWaitFor([&] { return !f.share->pickerOpen(); }));
        QCOMPARE(f.recorder.named(u"picker.dismissed"_s).size(), 1);
    }

    // The seven-digit rows test the width of the number. recap() knows no more than four facts, so
    // the row named for five passes 4 and a streak of 7.
    void shareCards_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("facts");
        QTest::addColumn<qint64>("streak");
        QTest::addRow("stats-0") << u"stats"_s << qint64(0) << 0 << qint64(0);
        QTest::addRow("stats-seven-digits") << u"stats"_s << qint64(1234567) << 0 << qint64(0);
        QTest::addRow("wrapped-0-facts") << u"wrapped"_s << qint64(3) << 0 << qint64(0);
        QTest::addRow("wrapped-1-fact") << u"wrapped"_s << qint64(1) << 1 << qint64(0);
        QTest::addRow("wrapped-5-facts-streak-7") << u"wrapped"_s << qint64(48) << 4 << qint64(7);
        QTest::addRow("wrapped-seven-digits") << u"wrapped"_s << qint64(1234567) << 4 << qint64(2);
    }
    void shareCards() {
        QFETCH(QString, kind);
        QFETCH(qint64, total);
        QFETCH(int, facts);
        QFETCH(qint64, streak);
        // The facts and the streak go unused for a stats card, which is why those rows leave them
        // at 0.
        const ShareCardContent content = kind == u"stats" ? ShareCardContent::stats({total, 0, {}})
                                                          : ShareCardContent::wrapped(recap(total, facts, streak));
        // Locale and time zone are fixed, here and in the renderer below, so that digits and week
        // text do not depend on the machine.
        const auto calendar = *Calendar::make(u"en_US"_s, u"UTC"_s);
        kit->engine().rootContext()->setContextProperty(u"cardModel"_s, ShareCard::cardModel(content, calendar, QLocale(u"en_US"_s)));
        auto view = show(u"ShareCard { card: cardModel }"_s, {540, 675});
        QVERIFY(view);
        QQuickItem *number = findItem(view->root(), u"shareCard.number"_s);
        QVERIFY(!number->property("truncated").toBool());
        // A long number may shrink to fit, but must stay whole within its item and no smaller than
        // 75 pixels. QFont::pixelSize is -1 for a font sized in points, so such a font would not
        // pass the check below.
        QVERIFY(number->property("contentWidth").toReal() <= number->width());
        QVERIFY(number->property("fontInfo").value<QFont>().pixelSize() >= 75 ||
                number->property("font").value<QFont>().pixelSize() >= 75);
        ShareCardRenderer renderer(kit->engine(), {[] { return *Calendar::make(u"en_US"_s, u"UTC"_s); },
                                                   [] { return QLocale(u"en_US"_s); }, {}});
        // The saved picture comes from the renderer that makes the shared image, not from the view
        // checked above. Its 1080 by 1350 is exactly twice the view's 540 by 675.
        const QImage image = renderer.render(content);
        QCOMPARE(image.size(), QSize(1080, 1350));
        saveGallery(u"share"_s, u"card"_s, QString::fromUtf8(QTest::currentDataTag()), image);
    }

    void recapWindow_data() {
        QTest::addColumn<int>("fixes");
        QTest::addRow("empty") << 0;
        QTest::addRow("full") << 6;
    }
    void recapWindow() {
        QFETCH(int, fixes);
        Fixture f(std::nullopt, &kit->engine());
        // One word per fix, so the row may ask for at most six. "teh" comes three times and the
        // others once, which makes it the clear top typo.
        const QStringList words{u"teh"_s, u"recieve"_s, u"teh"_s, u"adress"_s, u"teh"_s, u"wich"_s};
        for (int i = 0; i < fixes; ++i) {
            // i % 3 spreads the fixes over the current day and the two before it: 0, 1, 2, 0, 1,
            // 2.
            f.journal->record({fix(words[i], u"x"_s)}, u"the quick brown fox jumps over the lazy dog"_s, f.clock.wallTime() - std::chrono::hours(24 * (i % 3)));
        }
        // This model has its own calendar and locale, and watches the same journal that the test
        // writes to further down.
        WrappedViewModel recapModel(*f.journal, f.recorder.log, f.clock, *f.renderer, {},
                                    {[] { return *Calendar::make(u"en_GB"_s, u"UTC"_s); }, [] { return QLocale(u"en_GB"_s); }});
        kit->engine().rootContext()->setContextProperty(u"recapModel"_s, &recapModel);
        auto view = show(u"WrappedView { model: recapModel }"_s, {520, 720});
        QVERIFY(view);
        QCOMPARE(f.recorder.named(u"wrapped.viewed"_s).size(), 1);
        // Later searches start from this card, so an item of the same name elsewhere in the window
        // cannot be taken for it.
        QQuickItem *current = findItem(view->root(), u"wrapped.current"_s);
        // The share button may be absent or merely hidden when the recap is empty, so the null
        // test has to come before the visibility test.
        QCOMPARE(findItem(current, u"wrapped.share"_s) != nullptr && findItem(current, u"wrapped.share"_s)->isVisible(), fixes > 0);
        QCOMPARE(findItem(current, u"wrapped.eaten"_s)->property("text").toString(), fixes == 1 ? u"typo eaten"_s : u"typos eaten"_s);
        if (fixes == 0) {
            QCOMPARE(findItem(current, u"wrapped.empty"_s)->property("text").toString(), u"Nothing yet. Zeziz’s hungry!"_s);
        }
        saveGallery(u"share"_s, u"recap"_s, QString::fromUtf8(QTest::currentDataTag()), view->grab());
        // A fix while open updates the card at once; no second "viewed".
        f.journal->record({fix(u"wich"_s, u"which"_s)}, u"wich one"_s, f.clock.wallTime());
        // Read right after the record with no wait in between, so the model and its bindings must
        // update within the call: the empty recap shows 1, the full one 7.
        QCOMPARE(findItem(current, u"wrapped.count"_s)->property("text").toString(), QString::number(fixes + 1));
        QCOMPARE(f.recorder.named(u"wrapped.viewed"_s).size(), 1);
    }
};

DZ_TEST_GUI_MAIN(MenuBarGalleryTest)
#include "tst_menubar_gallery.moc"
