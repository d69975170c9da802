// The owner of a window controller drops it from its own close handler (the app shell forgets a
// window when it closes): the handler runs to its end with everything it captured intact.
#include "Features/Common/ZuvWindowController.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QQmlComponent>

#include <memory>

using namespace Qt::Literals::StringLiterals;

class WindowControllerOwnerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ownerDropsTheControllerWhileItCloses() {
        dz::test::KitEngine kit;
        QQmlComponent page(&kit.engine());
        page.setData("import QtQuick\nRectangle { color: \"white\" }", QUrl(u"qrc:/dz-test/Page.qml"_s));
        QVERIFY(page.isReady());
        std::unique_ptr<dz::ZuvWindowController> controller =
            std::make_unique<dz::ZuvWindowController>(u"Owner"_s, QSize(200, 120), false, page);
        QStringList closed;
        // Captures that live in the handler itself, read after the controller went.
        const QString kind = u"settings"_s.repeated(8);
        const auto log = std::make_shared<QStringList>();
        controller->onClose = [&controller, &closed, kind, log] {
            controller.reset();
            log->append(kind);
            closed.append(kind);
        };
        controller->show();
        QVERIFY(QTest::qWaitForWindowExposed(controller->window()));
        controller->close();
        QVERIFY(!controller);
        QCOMPARE(closed, QStringList{kind});
        QCOMPARE(*log, QStringList{kind});
    }
};

DZ_TEST_GUI_MAIN(WindowControllerOwnerTest)
#include "tst_window_controller_owner.moc"
