// The Settings window hosted by a test, as the app shell will host it: a signed-in or signed-out
// account store over canned answers, preferences over memory defaults and the simulated login
// item, the app store, a recording shell, a fake updater and the trust check, all on the
// account fixture's ManualClock; the window's content found by objectName and clicked.
#pragma once

#include "../../DazEvizaBilling/account/AccountTestSupport.h"
#include "App/AppStore.h"
#include "App/AppUpdater.h"
#include "Core/Persistence/PreferencesStore.h"
#include "Features/Common/SeriousModeHost.h"
#include "Features/Onboarding/OnboardingViews.h"
#include "Features/Settings/SettingsWindow.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "support/onboarding/RecordingShell.h"
#include "support/ui/Gallery.h"

#include <QQuickWindow>

namespace dz::test {

// Stands in for the real updater. Tests set the state it reports, and requests for an update or a
// check are only written to `calls`, so nothing is downloaded.
class FakeUpdater final : public AppUpdater {
public:
    std::optional<QString> downloaded;
    std::optional<QString> pending;
    bool canCheck = true;
    bool controller = true;
    // Requests in the order they came, each with its source after a colon: `update` with source
    // "menu" appends "update:menu".
    QStringList calls;

    [[nodiscard]] std::optional<QString> downloadedVersion() const override { return downloaded; }
    [[nodiscard]] std::optional<QString> pendingVersion() const override { return pending; }
    [[nodiscard]] bool canCheckForUpdates() const override { return canCheck; }
    [[nodiscard]] bool hasController() const override { return controller; }
    void update(const QString &source) override { calls.append(u"update:" + source); }
    void checkForUpdates(const QString &source) override { calls.append(u"check:" + source); }
    // Writes the four values before it emits `changed`, so a slot that reads the getters sees them
    // all new. Assigning the fields directly changes the state without a signal.
    void set(std::optional<QString> d, std::optional<QString> p, bool can = true, bool hasController = true) {
        downloaded = std::move(d);
        pending = std::move(p);
        canCheck = can;
        controller = hasController;
        Q_EMIT changed();
    }
};

struct SettingsFixture {
    // Has to stay above `loginItems`, whose initialiser already reads `account.clock`; members are
    // initialised in the order they are declared.
    StoreFixture account;
    KitEngine kit;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<SimulatedLoginItemService> loginItems =
        std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(account.clock));
    // Declared before `appStore`, which is built on `*preferences`, so that the app store is
    // destroyed first.
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<AppStore> appStore;
    RecordingShell shell;
    FakeUpdater updater;
    // What the gate's own monitor reads.
    bool granted = false;
    std::unique_ptr<SettingsWindow> window;

    // Does the set-up that needs no account: the engine and the view registrations are ready
    // before a window can be made. The account store and the window come later, from `makeAccount`
    // and `open`, so a test can change answers or preferences in between.
    SettingsFixture() {
        kit.appearance().setReduceMotion(true);
        setUpCommonEngine(kit.engine(), std::make_shared<SimulatedApplicationIcons>());
        registerOnboardingViews();
        registerSettingsViews();
        PreferencesStore::Context context;
        // A fixed calendar and locale keep dates and formats the same whatever the machine is set
        // to.
        context.calendar = [] { return *Calendar::make(QStringLiteral("en_US"), QStringLiteral("UTC")); };
        context.locale = [] { return QLocale(QStringLiteral("en_US")); };
        preferences = std::make_unique<PreferencesStore>(defaults, LoginItem::main(loginItems), account.clock, context);
        preferences->setDiagnosticLog(account.recorder.log);
        appStore = std::make_unique<AppStore>(*preferences, account.recorder.log, account.clock);
    }
    // The window goes while the rest of the fixture still stands, because its dependencies hold a
    // pointer to `updater` and a closure over `this`.
    ~SettingsFixture() { window.reset(); }
    SettingsFixture(const SettingsFixture &) = delete;
    SettingsFixture &operator=(const SettingsFixture &) = delete;

    // The account store, signed in with `signedInAs` when given, else signed out.
    void makeAccount(std::optional<SubscriberAccount> signedInAs) {
        if (signedInAs) {
            // The stored token and the canned account answer must be in place before the store is
            // made and refreshed, since the refresh below relies on them. Signed out, neither is
            // set and the refresh is skipped; the catalogue loads in both cases.
            account.credentials->item = QStringLiteral("token-1");
            account.answer(QStringLiteral("/v2/account"), accountAnswer(*signedInAs));
        }
        account.make();
        if (signedInAs) {
            account.run(account.store->refresh(false));
        }
        account.run(account.store->reloadCatalog());
    }

    // Opens the window (no account made yet: a signed-in one).
    SettingsWindow &open(bool trusted = true, bool withUpdater = false,
                         std::optional<QString> version = QStringLiteral("1.4.2")) {
        // A test that wants the signed-out window calls `makeAccount(std::nullopt)` first; an
        // account store that already exists is kept.
        if (!account.store) {
            makeAccount(dz::test::makeAccount());
        }
        // On a second `open` the new window is built before the assignment destroys the old one,
        // so references to the earlier window are no longer valid.
        window = std::make_unique<SettingsWindow>(kit.engine(), dependencies(trusted, withUpdater, std::move(version)));
        window->controller().show();
        QQuickWindow *w = window->controller().window();
        w->requestActivate();
        // A window that is not exposed in time gives only a warning, and the test goes on.
        if (!QTest::qWaitForWindowExposed(w)) {
            qWarning("the Settings window was not exposed");
        }
        settle();
        return *window;
    }

    SettingsModel::Dependencies dependencies(bool trusted, bool withUpdater, std::optional<QString> version) {
        // Repeated from `open` because a test may call this directly, and `*account.store` below
        // needs a store.
        if (!account.store) {
            makeAccount(dz::test::makeAccount());
        }
        // The monitor's closure reads `granted` each time it is asked, so a test can flip the flag
        // while the window is open. Without the updater flag the pointer is null.
        return SettingsModel::Dependencies{
                              .shell = shell,
                              .preferences = *preferences,
                              .store = *appStore,
                              .subscription = *account.store,
                              .diagnosticLog = account.recorder.log,
                              .updater = withUpdater ? &updater : nullptr,
                              .trusted = trusted,
                              .makePermissionMonitor =
                                  [this] { return std::make_unique<PermissionMonitor>(account.clock, [this] { return granted; }); },
                              .shortVersion = std::move(version)};
    }

    // Lets the event loop turn and the window polish its items (a grab polishes and draws).
    void settle() {
        dz::test::settle();
        if (window && window->controller().window()->isVisible()) {
            (void)window->controller().window()->grabWindow();
        }
        // The second turn handles events that the polish and the drawing have posted.
        dz::test::settle();
    }

    // Needs an open window. Returns the first match, hidden or not, or null.
    [[nodiscard]] QQuickItem *find(const QString &name) const {
        return findIn(window->controller().contentItem(), name);
    }
    // Searches depth first along the visual children rather than the QObject children, starting
    // with the item itself. A null item is returned as it is, which also ends the search.
    static QQuickItem *findIn(QQuickItem *item, const QString &name) {
        if (!item || item->objectName() == name) {
            return item;
        }
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = findIn(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    [[nodiscard]] QList<QQuickItem *> findAll(const QString &name) const {
        QList<QQuickItem *> found;
        collect(window->controller().contentItem(), name, found);
        return found;
    }
    // Unlike `findIn`, it goes on below a match and keeps only visible items, so repeated rows
    // with one name are all collected.
    static void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found) {
        if (!item) {
            return;
        }
        if (item->objectName() == name && item->isVisible()) {
            found.append(item);
        }
        for (QQuickItem *child : item->childItems()) {
            collect(child, name, found);
        }
    }
    // Whether the item and all its ancestors are visible.
    [[nodiscard]] bool shown(const QString &name) const {
        // Only the first match counts: if two items share the name and the first is hidden, the
        // answer is false.
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    [[nodiscard]] QString text(const QString &name) const {
        QQuickItem *item = find(name);
        // The placeholder makes a failed comparison name the item that was not there. An item
        // without a `text` property gives an empty string.
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }

    // Scrolls the item into view and clicks its centre.
    bool click(const QString &name) {
        QQuickItem *item = find(name);
        if (!item || !item->isVisible()) {
            qWarning("nothing to click: %s", qPrintable(name));
            return false;
        }
        return clickItem(item);
    }
    bool clickItem(QQuickItem *item) {
        // Scrolling comes first because the centre is mapped to window coordinates, which change
        // with the scroll position. An item of 100 by 40 is clicked at its own (50, 20).
        scrollTo(item);
        QQuickWindow *w = window->controller().window();
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(w, Qt::LeftButton, {}, centre);
        settle();
        return true;
    }
    void scrollTo(QQuickItem *item) {
        QQuickItem *scroll = find(QStringLiteral("settings.scroll"));
        auto *flickable = scroll;
        QQuickItem *contentItem = flickable->property("contentItem").value<QQuickItem *>();
        // Measured against the flickable's content, so the value does not depend on the current
        // scroll position.
        const qreal top = item->mapToItem(contentItem, QPointF(0, 0)).y();
        // Never below zero, because `std::clamp` needs its upper bound to be no less than the
        // lower one; a page shorter than the view stays at 0.
        const qreal maxY = std::max(0.0, flickable->property("contentHeight").toReal() - flickable->height());
        // Puts the item's middle at the middle of the view, as far as the page allows. With top
        // 900, item height 40 and view height 600 this gives 620; if the content is 1000 high, the
        // limit is 400 and the result is 400.
        const qreal y = std::clamp(top - flickable->height() / 2 + item->height() / 2, 0.0, maxY);
        flickable->setProperty("contentY", y);
        settle();
    }

    // The page rendered, the whole scroll height as one picture.
    QImage grabPage() {
        QQuickItem *scroll = find(QStringLiteral("settings.scroll"));
        // Earlier clicks leave the page where `scrollTo` put it, so the picture starts from the
        // top each time.
        scroll->setProperty("contentY", 0);
        settle();
        return window->controller().window()->grabWindow();
    }
};

} // namespace dz::test
