// The window controller on the offscreen platform: a fixed size, move and close only, the cream
// of the appearance, centred, hidden (not destroyed) on close with onClose once per close, shown
// again after a close; and the two kinds of window flags.
#include "Features/Common/ZuvWindowController.h"
#include "DazEvizaUI/ZuvTheme.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QQmlComponent>
#include <QRegularExpression>
#include <QScreen>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

// Builds window controllers on a KitEngine from small in-memory QML pages and checks what the
// controller's window reports. Each test makes its own engine, component and controller in that
// order, so they are destroyed in reverse and the engine outlives what was built on it. The
// placement and flag rules are also called as static functions, with tables of rows and no window.
// Tests that close or click first show the window and wait for it to be exposed, because an
// unexposed window gives them nothing to act on.
class WindowControllerTest : public QObject {
    Q_OBJECT
private:
    // Returns a component without a parent, so the caller owns it; the tests put it in a
    // unique_ptr declared after the engine. The click counter sits on the root item, where a test
    // can read it through the controller's contentItem().
    static QQmlComponent *page(KitEngine &kit) {
        auto *component = new QQmlComponent(&kit.engine());
        component->setData("import QtQuick\nimport DazEviza.UI\nItem { objectName: \"page\"; property int clicks: 0\n"
                           "  ChunkyButton { objectName: \"button\"; y: 40; text: \"Go\"; onClicked: parent.clicks++ } }",
                           QUrl(u"qrc:/dz-test/Page.qml"_s));
        return component;
    }

private Q_SLOTS:
    void fixedSizeAndDecorations() {
        KitEngine kit;
        std::unique_ptr<QQmlComponent> component(page(kit));
        ZuvWindowController controller(u"Settings"_s, {420, 300}, false, *component);
        ZuvWindow *window = controller.window();
        QCOMPARE(window->title(), u"Settings"_s);
        // Equal minimum, maximum and current sizes are what make the window fixed: no resize has
        // any room left.
        QCOMPARE(window->size(), QSize(420, 300));
        QCOMPARE(window->minimumSize(), QSize(420, 300));
        QCOMPARE(window->maximumSize(), QSize(420, 300));
        const Qt::WindowFlags flags = window->flags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(controller.contentItem());
        QCOMPARE(controller.contentItem()->size(), QSizeF(420, 300));
        QCOMPARE(window->color(), zuvColor(0xFFF8EF));
    }

    void backgroundFollowsTheAppearance() {
        KitEngine kit;
        std::unique_ptr<QQmlComponent> component(page(kit));
        ZuvWindowController controller(u"Recap"_s, {200, 200}, false, *component);
        // The appearance changes after the controller is built, so a colour read only once in the
        // constructor would fail here.
        kit.appearance().setDark(true);
        QCOMPARE(controller.window()->color(), zuvColor(0x120A30));
    }

    void centredOnTheAvailableArea_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("origin");
        // Half the space left on each axis: (1920 - 420) / 2 = 750 and (1080 - 300) / 2 = 390.
        QTest::addRow("full HD") << QRect(0, 0, 1920, 1080) << QSize(420, 300) << QPoint(750, 390);
        // The area's own origin is added: 32 + (768 - 400) / 2 = 216.
        QTest::addRow("panel on top") << QRect(0, 32, 1280, 768) << QSize(400, 400) << QPoint(440, 216);
        // An odd remainder loses its half pixel: (1280 - 401) / 2 gives 439, so x is -1280 + 439 =
        // -841, and (1024 - 301) / 2 gives 361.
        QTest::addRow("second screen to the left") << QRect(-1280, 0, 1280, 1024) << QSize(401, 301) << QPoint(-841, 361);
        // A window too large for the area stays centred and overhangs equally on both sides, (300
        // - 400) / 2 = -50, instead of being clamped to the corner.
        QTest::addRow("window larger than the area") << QRect(0, 0, 300, 200) << QSize(400, 300) << QPoint(-50, -50);
    }
    void centredOnTheAvailableArea() {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        QTEST(ZuvWindowController::centredOrigin(available, size), "origin");
    }

    void madeCentredOnThePrimaryScreen() {
        KitEngine kit;
        std::unique_ptr<QQmlComponent> component(page(kit));
        ZuvWindowController controller(u"Settings"_s, {420, 300}, false, *component);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(controller.window()->position(), ZuvWindowController::centredOrigin(available, {420, 300}));
    }

    void closeHidesAndCallsOnCloseOncePerClose() {
        KitEngine kit;
        std::unique_ptr<QQmlComponent> component(page(kit));
        ZuvWindowController controller(u"Onboarding"_s, {300, 200}, false, *component);
        int closes = 0;
        controller.onClose = [&closes] { ++closes; };
        controller.show();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        // A QPointer turns null when its object is destroyed, so it shows whether closing deleted
        // the content.
        QPointer<QQuickItem> content = controller.contentItem();
        controller.close();
        QCOMPARE(closes, 1);
        QVERIFY(!controller.window()->isVisible());
        QVERIFY(content); // kept
        controller.show(); // the same window again
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        // The same item comes back, so state held in the page survives a close.
        QCOMPARE(controller.contentItem(), content.data());
        controller.close();
        QCOMPARE(closes, 2);
    }

    void closeWithoutOnCloseOnlyHides() {
        KitEngine kit;
        std::unique_ptr<QQmlComponent> component(page(kit));
        ZuvWindowController controller(u"Helper"_s, {300, 200}, true, *component);
        controller.show();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        controller.close();
        QVERIFY(!controller.window()->isVisible());
    }

    void controlsInsideTakeClicks() {
        KitEngine kit;
        std::unique_ptr<QQmlComponent> component(page(kit));
        ZuvWindowController controller(u"Settings"_s, {300, 200}, false, *component);
        controller.show();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        // The point is in window coordinates and 30 pixels below the button's top edge, which the
        // page puts at y 40.
        QTest::mouseClick(controller.window(), Qt::LeftButton, {}, QPoint(150, 70));
        QCOMPARE(controller.contentItem()->property("clicks").toInt(), 1);
    }

    void windowKinds_data() {
        QTest::addColumn<bool>("nonactivating");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("onTop");
        QTest::addColumn<bool>("takesFocus");
        QTest::addRow("titled window") << false << int(Qt::Window) << false << true;
        QTest::addRow("non-activating tool") << true << int(Qt::Tool) << true << false;
    }
    void windowKinds() {
        QFETCH(bool, nonactivating);
        const Qt::WindowFlags flags = ZuvWindowController::windowFlags(nonactivating);
        // Window kinds share bits (Qt::Tool contains the Qt::Window bit), so the whole masked
        // value is compared rather than one flag tested.
        QTEST(int(flags & Qt::WindowType_Mask), "type");
        QTEST(bool(flags & Qt::WindowStaysOnTopHint), "onTop");
        QTEST(!(flags & Qt::WindowDoesNotAcceptFocus), "takesFocus");
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
    }

    void brokenContentLeavesAnEmptyWindow() {
        KitEngine kit;
        QQmlComponent component(&kit.engine());
        // Item has no property of this name, so the component ends in an error and can create no
        // object.
        component.setData("import QtQuick\nItem { nonsense: 1 }", QUrl(u"qrc:/dz-test/Broken.qml"_s));
        // The expectation has to be set before the controller is built, since the warning comes
        // during construction; the test also fails if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"window content could not be made"_s));
        ZuvWindowController controller(u"Broken"_s, {100, 100}, false, component);
        QVERIFY(!controller.contentItem());
        QCOMPARE(controller.window()->size(), QSize(100, 100));
    }
};

DZ_TEST_GUI_MAIN(WindowControllerTest)
#include "tst_window_controller.moc"
