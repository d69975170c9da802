// Serious mode from the preferences through SeriousModeHost: every hosted kit view follows the
// setting at once, views outside any host are playful, and the host's own scope is the nearest.
#include "Core/Persistence/PreferencesStore.h"
#include "Features/Common/SeriousModeHost.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

// One test drives the host from QML and looks at the icons, the other uses the C++ object alone
// and covers the lifetime of the store.
class SeriousModeHostTest : public QObject {
    Q_OBJECT
private:
    // Declared first because members are initialised in this order, and the desktop behind the
    // login item service is built with the clock.
    ManualClock clock;
    // Lives as long as the test object, which Qt Test uses for all test functions, so stored
    // settings can carry over. The first test switches serious mode off again at its end; the
    // second leaves it on.
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<SimulatedLoginItemService> service =
        std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock));

    std::unique_ptr<PreferencesStore> preferences() {
        PreferencesStore::Context context;
        context.calendar = [] { return *Calendar::make(u"en_US"_s, u"UTC"_s); };
        context.locale = [] { return QLocale(u"en_US"_s); };
        return std::make_unique<PreferencesStore>(defaults, LoginItem::main(service), clock, context);
    }

private Q_SLOTS:
    void hostedIconsFollowThePreference() {
        // Declared before the engine and the view, so the store is destroyed after the host that
        // uses it.
        auto store = preferences();
        KitEngine kit;
        setUpCommonEngine(kit.engine(), std::make_shared<SimulatedApplicationIcons>());
        // Icon "b" sits one item deeper than "a", to show that the setting passes through plain
        // items. "outside" is a sibling of the host and not within it.
        auto view = kit.show(uR"(Item {
            width: 300; height: 120
            property alias host: host
            SeriousModeHost { id: host; objectName: "host"; anchors.fill: parent
                Row { CuteIcon { objectName: "a"; name: "CuteDone"; size: 40 }
                      Item { CuteIcon { objectName: "b"; name: "CuteFixes"; size: 40 } } } }
            CuteIcon { objectName: "outside"; name: "CuteDone"; size: 40; y: 60 }
        })"_s, {300, 120}, QColor(0xFFF8EF), u"import DazEviza.App"_s);
        QVERIFY(view);
        view->find(u"host"_s)->setProperty("preferences", QVariant::fromValue(store.get()));
        // The dot is shown only in serious mode, so its visibility tells which mode an icon is in.
        auto dotOf = [&](const QString &name) { return view->find(name)->findChild<QQuickItem *>(u"cute.dot"_s)->isVisible(); };
        QVERIFY(!dotOf(u"a"_s) && !dotOf(u"b"_s) && !dotOf(u"outside"_s));
        store->setSeriousMode(true);
        // Read right after the setter with no events run in between, so the change has to arrive
        // synchronously.
        QVERIFY(dotOf(u"a"_s) && dotOf(u"b"_s));
        QVERIFY(!dotOf(u"outside"_s)); // outside every host: playful
        saveGallery(u"uikit"_s, u"serious-host"_s, u"serious"_s, view->grab());
        store->setSeriousMode(false);
        QVERIFY(!dotOf(u"a"_s) && !dotOf(u"b"_s));
    }

    void hostStartsFromTheStoredSetting() {
        auto store = preferences();
        store->setSeriousMode(true);
        SeriousModeHost host;
        // Without preferences the host is playful, even though the store already says serious.
        QVERIFY(!host.serious());
        host.setPreferences(store.get());
        QVERIFY(host.serious());
        // The host still has this store set when it is destroyed, so it must notice the loss by
        // itself and not read the old object.
        store.reset(); // the store goes first: the host falls back to playful
        QVERIFY(!host.serious());
        host.setPreferences(nullptr);
        QVERIFY(!host.serious());
    }
};

DZ_TEST_GUI_MAIN(SeriousModeHostTest)
#include "tst_serious_mode_host.moc"
