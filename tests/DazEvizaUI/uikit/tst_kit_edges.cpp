// Edges of the kit found in review: serious mode follows a subtree that is moved under a scope
// (or out of it) after it was made, and the mascot's reaction outlives nothing it waits for.
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaUI/Zuv.h"
#include "DazEvizaUI/ZezizReaction.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Platform/Simulated/SimulatedAppearance.h"
#include "support/GuiTestMain.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <memory>

class KitEdgesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The page is made first and put under its scope later, as a window's content is: the icons
    // deep inside it must see the scope, and leave it when the page is taken out again.
    void seriousFollowsAMovedSubtree_data() {
        QTest::addColumn<int>("depth");
        QTest::newRow("the page's own child") << 1;
        QTest::newRow("three levels down") << 3;
    }
    void seriousFollowsAMovedSubtree() {
        QFETCH(int, depth);
        dz::SimulatedAppearance appearance;
        dz::ManualClock clock;
        dz::ZuvEnvironment environment(&appearance, clock);
        QQmlEngine engine;
        dz::setUpZuvEngine(engine, &environment);
        QByteArray nested = "Item { objectName: \"icon\"; property bool quiet: Zuv.serious }";
        for (int level = 1; level < depth; ++level) {
            nested = "Item { " + nested + " }";
        }
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport DazEviza.UI\nItem { " + nested + " }", QUrl());
        std::unique_ptr<QObject> made(component.create());
        QVERIFY2(made, qPrintable(component.errorString()));
        auto *page = qobject_cast<QQuickItem *>(made.get());
        auto *icon = page->findChild<QObject *>(QStringLiteral("icon"));
        QVERIFY(icon);
        QCOMPARE(icon->property("quiet").toBool(), false);

        dz::ZuvSeriousScope scope;
        scope.setSerious(true);
        page->setParentItem(&scope);
        QCOMPARE(icon->property("quiet").toBool(), true);
        scope.setSerious(false);
        QCOMPARE(icon->property("quiet").toBool(), false);
        scope.setSerious(true);
        page->setParentItem(nullptr);
        QCOMPARE(icon->property("quiet").toBool(), false);
    }

    // A scope that goes away leaves nothing serious behind.
    void seriousEndsWithItsScope() {
        dz::SimulatedAppearance appearance;
        dz::ManualClock clock;
        dz::ZuvEnvironment environment(&appearance, clock);
        QQmlEngine engine;
        dz::setUpZuvEngine(engine, &environment);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport DazEviza.UI\nItem { Item { objectName: \"icon\"; "
                          "property bool quiet: Zuv.serious } }",
                          QUrl());
        std::unique_ptr<QObject> made(component.create());
        QVERIFY2(made, qPrintable(component.errorString()));
        auto *page = qobject_cast<QQuickItem *>(made.get());
        auto *icon = page->findChild<QObject *>(QStringLiteral("icon"));
        auto scope = std::make_unique<dz::ZuvSeriousScope>();
        scope->setSerious(true);
        page->setParentItem(scope.get());
        QCOMPARE(icon->property("quiet").toBool(), true);
        page->setParentItem(nullptr);
        scope.reset();
        QCOMPARE(icon->property("quiet").toBool(), false);
    }

    // Clicks, then the model goes while its squish and reaction timers wait; the clock runs on.
    void reactionGoesWhileItsTimersWait() {
        dz::ManualClock clock;
        auto reaction = std::make_unique<dz::ZezizReaction>(clock, [](int) { return 0; });
        reaction->setPose(QStringLiteral("wave"));
        reaction->react();
        clock.advance(std::chrono::milliseconds(50));
        reaction->react();
        QVERIFY(clock.pendingSleepers() > 0);
        reaction.reset();
        QCOMPARE(clock.pendingSleepers(), std::size_t(0));
        clock.advance(std::chrono::seconds(2));
    }
};

DZ_TEST_GUI_MAIN(KitEdgesTest)
#include "tst_kit_edges.moc"
