// The onboarding and permission views as pictures for review (build/gallery/onboarding/): the
// gate missing and granted, the permission page waiting and granted, a sky and a cream page for
// each step with its dots, and the dark appearance with the bubble kept light on the sky. Each
// picture also checks what it must show.
#include "Features/Common/SeriousModeHost.h"
#include "Features/Onboarding/AccessibilityGateModel.h"
#include "Features/Onboarding/OnboardingViews.h"
#include "Features/Onboarding/PermissionPageModel.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"
#include "support/onboarding/RecordingShell.h"
#include "support/ui/Gallery.h"

#include <QAccessible>
#include <QQmlContext>
#include <QSignalSpy>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Items a Repeater made are in the visual tree only, not among the object children.
QQuickItem *findItem(QQuickItem *item, const QString &objectName) {
    // The root itself can match, and a null item comes straight back, so callers only need to test
    // the result. The search goes depth first and stops at the first match.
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

} // namespace

// Every picture test follows the same order: appearance, then model and context property, then
// show(), the checks, and the grab. Models are locals declared before the view, so the view is
// destroyed first and its bindings never outlive the model they read.
class OnboardingGalleryTest : public QObject {
    Q_OBJECT
private:
    // Made in init() and dropped in cleanup(), so each data row has its own QML engine and no
    // context property carries over from the row before.
    std::unique_ptr<KitEngine> kit;

    // Needs init() to have made the kit. The caller owns the view and must let it go before
    // cleanup() destroys the engine, which a local in the test function does by itself.
    std::unique_ptr<ShownView> show(const QString &body, QSize size) {
        return kit->show(body, size, QColor(0xFFF8EF), u"import DazEviza.App"_s);
    }

private Q_SLOTS:
    void init() {
        kit = std::make_unique<KitEngine>();
        setUpCommonEngine(kit->engine(), std::make_shared<SimulatedApplicationIcons>());
        registerOnboardingViews();
    }
    // Qt Test calls this after the test function has returned, also when a check failed, so the
    // views are already gone when the engine goes.
    void cleanup() { kit.reset(); }

    // The row's tag becomes the picture's name, so tags must stay unique within the test.
    void gate_data() {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("dark");
        QTest::addRow("missing") << false << false;
        QTest::addRow("granted") << true << false;
        QTest::addRow("missing-dark") << false << true;
    }
    void gate() {
        QFETCH(bool, granted);
        QFETCH(bool, dark);
        kit->appearance().setDark(dark);
        // Pictures of the settled states: the entrance runs in no time.
        kit->appearance().setReduceMotion(true);
        LogRecorder recorder{kit->clock()};
        RecordingShell shell;
        // The monitor asks this lambda instead of the desktop, so the row alone decides whether
        // permission is there. The value is captured by copy.
        AccessibilityGateModel model(shell, recorder.log, u"settings"_s,
                                     std::make_unique<PermissionMonitor>(kit->clock(), [granted] { return granted; }));
        // Must come before show(): the QML below looks up gateModel by name while it is being
        // created. The context does not own the model.
        kit->engine().rootContext()->setContextProperty(u"gateModel"_s, &model);
        // The card is inset by 16 on all sides: 420 - 2 * 16 = 388 wide and 300 - 2 * 16 = 268
        // high.
        auto view = show(uR"(Rectangle { width: 420; height: 300; color: Zuv.cream
            ZuvCard { x: 16; y: 16; width: 388; height: 268
                AccessibilityGate { model: gateModel; width: parent.width } } })"_s, {420, 300});
        QVERIFY(view);
        // Both parts are looked up in every row, so both must exist in either state and differ
        // only in visibility. isVisible() also counts hidden parents.
        QCOMPARE(view->find(u"accessibilityGate.granted"_s)->isVisible(), granted);
        QCOMPARE(view->find(u"accessibilityGate.missing"_s)->isVisible(), !granted);
        saveGallery(u"onboarding"_s, u"gate"_s, QString::fromUtf8(QTest::currentDataTag()), view->grab());
    }

    void permissionPage_data() {
        QTest::addColumn<bool>("granted");
        QTest::addRow("waiting") << false;
        QTest::addRow("granted") << true;
    }
    void permissionPage() {
        QFETCH(bool, granted);
        LogRecorder recorder{kit->clock()};
        RecordingShell shell;
        PermissionPageModel model(shell, recorder.log);
        // Set before the page is created, so its first bindings already see the row's state.
        model.setGranted(granted);
        kit->engine().rootContext()->setContextProperty(u"pageModel"_s, &model);
        auto view = show(u"PermissionPage { model: pageModel; width: 780; height: 580 }"_s, {780, 580});
        QVERIFY(view);
        // The Linux form: steps 1 and 2, no list, no file manager, no settings failure.
        QVERIFY(view->find(u"onboarding.openSettings"_s));
        QVERIFY(view->find(u"onboarding.permissionSwitch"_s));
        QCOMPARE(view->find(u"onboarding.permissionSwitch"_s)->property("isOn").toBool(), granted);
        QCOMPARE(view->find(u"onboarding.permissionContinue"_s)->isVisible(), granted);
        QCOMPARE(view->find(u"onboarding.permissionWaiting"_s)->isVisible(), !granted);
        QCOMPARE(view->find(u"onboarding.title"_s)->property("text").toString(),
                 granted ? u"You let me in!"_s : u"Let Zeziz in"_s);
        QCOMPARE(view->find(u"bubble.text"_s)->property("text").toString(), granted ? u"I’m in! 🎉"_s : u"Knock knock!"_s);
        QVERIFY(!view->find(u"onboarding.title"_s)->property("truncated").toBool());

        // "Open" is the click that asks; "Continue" moves on.
        QSignalSpy nexts(&model, &PermissionPageModel::next);
        // The spy above is in place before any click, so it counts only what the clicks cause.
        // This button is clicked in both rows: a page that already has permission must still send
        // the request.
        QQuickItem *open = view->find(u"onboarding.openSettings"_s);
        // mouseClick takes window coordinates, hence mapToScene. The point is halfway across the
        // button and 18 below its top edge.
        QTest::mouseClick(view->window(), Qt::LeftButton, {}, open->mapToScene(QPointF(open->width() / 2, 18)).toPoint());
        QCOMPARE(shell.requests.last(), (QPair<QString, bool>{u"onboarding"_s, true}));
        // "Continue" is hidden while waiting, as checked above, so only the granted row can click
        // it.
        if (granted) {
            QQuickItem *next = view->find(u"onboarding.permissionContinue"_s);
            QTest::mouseClick(view->window(), Qt::LeftButton, {}, next->mapToScene(QPointF(next->width() / 2, 18)).toPoint());
            QCOMPARE(nexts.size(), 1);
        }
        // Grabbed after the clicks, so the picture shows the page as they left it.
        saveGallery(u"onboarding"_s, u"permission-page"_s, QString::fromUtf8(QTest::currentDataTag()), view->grab());
    }

    void pages_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("backdrop");
        QTest::addColumn<bool>("dark");
        // The rows come from the list of steps, so a step added there gets its sky and cream
        // pictures without a change here. The dark rows are written out for one step only.
        for (const QString &step : OnboardingSteps::allCases()) {
            QTest::addRow("%s-sky", qPrintable(step)) << step << u"sky"_s << false;
            QTest::addRow("%s-cream", qPrintable(step)) << step << u"cream"_s << false;
        }
        QTest::addRow("signIn-sky-dark") << u"signIn"_s << u"sky"_s << true;
        QTest::addRow("signIn-cream-dark") << u"signIn"_s << u"cream"_s << true;
    }
    void pages() {
        QFETCH(QString, step);
        QFETCH(QString, backdrop);
        QFETCH(bool, dark);
        kit->appearance().setDark(dark);
        const bool sky = backdrop == u"sky";
        // The same sample content serves each step; only the dots depend on it. The three
        // arguments are filled in together: %1 is the backdrop, %2 is sky as a QML boolean, used
        // three times, and %3 is the step. The root's picked property records what onSelect
        // reports, so the test can read it after a click.
        auto view = show(uR"(Item { width: 780; height: 580
            property string picked
            OnboardingPage { anchors.fill: parent; backdrop: "%1"
                visual: ZezizStage { pose: "wave"; bubble: "Hi! I’m Zeziz."; size: 230; tilt: -4; onSky: %2 }
                OnboardingTitle { title: "Meet Zeziz"; onDark: %2
                    subtitle: "Your typo-snacking sidekick. A long subtitle that wraps onto a further line and pushes the controls below it down, never cut." }
                ChunkyButton { text: "Continue"; fullWidth: false }
            }
            OnboardingProgress { objectName: "progress"; anchors.horizontalCenter: parent.horizontalCenter; y: 540
                step: "%3"; onDark: %2; onSelect: (s) => parent.picked = s }
        })"_s.arg(backdrop, sky ? u"true"_s : u"false"_s, step), {780, 580});
        QVERIFY(view);
        QVERIFY(!view->find(u"onboarding.subtitle"_s)->property("truncated").toBool());
        // Gives the check above its meaning: a subtitle that fitted on one line would show nothing
        // about wrapping.
        QVERIFY(view->find(u"onboarding.subtitle"_s)->property("lineCount").toInt() >= 2);

        // One wide dot, the current one; every dot offers its step, the current one too.
        const QStringList steps = OnboardingSteps::allCases();
        for (int i = 0; i < steps.size(); ++i) {
            // The dots are found through the visual tree by step name; the view's own find() is
            // not used for them.
            QQuickItem *dot = findItem(view->root(), u"onboarding.step."_s + steps[i]);
            QVERIFY(dot);
            // With the second step current, the first dot is 9 wide, the second 26 and any later
            // one 9 again. The height stays 9 for all.
            QCOMPARE(dot->width(), steps[i] == step ? 26.0 : 9.0);
            QCOMPARE(dot->height(), 9.0);
            // The accessibility cache owns this interface, so it must not be deleted here.
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(dot);
            QVERIFY(iface);
            // The spoken number counts from one: index 0 is "Step 1".
            QCOMPARE(iface->text(QAccessible::Name), u"Step %1"_s.arg(i + 1));
        }
        QQuickItem *current = findItem(view->root(), u"onboarding.step."_s + step);
        // The point (4, 4) lies inside a dot of either width, as both are 9 high.
        QTest::mouseClick(view->window(), Qt::LeftButton, {}, current->mapToScene(QPointF(4, 4)).toPoint());
        QCOMPARE(view->root()->property("picked").toString(), step);

        // On the sky the bubble stays light; on cream it follows the appearance.
        const QColor face = view->find(u"bubble.face"_s)->property("color").value<QColor>();
        // For signIn-sky-dark, dark && !sky is false, so the light card colour is expected. For
        // signIn-cream-dark it is true and the dark one is expected.
        QCOMPARE(face, zuvNamedColor(ZuvColorName::card, dark && !sky));
        saveGallery(u"onboarding"_s, u"page"_s, QString::fromUtf8(QTest::currentDataTag()), view->grab());
    }

    // Compares two stages that differ only in the bubble text; no picture is saved.
    void stageWithoutABubbleIsTheMascotAlone() {
        auto with = show(uR"(ZezizStage { pose: "wave"; bubble: "Hi"; size: 200 })"_s, {400, 400});
        auto without = show(uR"(ZezizStage { pose: "wave"; size: 200 })"_s, {400, 400});
        QVERIFY(with && without);
        QCOMPARE(without->root()->height(), 200.0);
        // The bubble has to add more than 4 to the stage's height of 200, so a tiny difference
        // does not pass.
        QVERIFY(with->root()->height() > 200.0 + 4);
        // The bubble item exists even without text and is merely hidden, so find() is expected to
        // return it.
        QVERIFY(!without->find(u"stage.bubble"_s)->isVisible());
    }
};

DZ_TEST_GUI_MAIN(OnboardingGalleryTest)
#include "tst_onboarding_gallery.moc"
