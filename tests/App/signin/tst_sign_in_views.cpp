// The sign-in views as a person meets them, offscreen over canned account answers and the test
// browser: which buttons show for the offered providers, a tap that runs a browser sign-in with
// its spinner, the disabled column while the store is busy, the store's message shown as plain
// text (markup stays text), the screen's texts, width and "sign_in_screen.shown", and the
// account-required wrapper following the account. Renders every state, light and dark, to
// build/review/signin/ for review.
#include "../../DazEvizaBilling/account/AccountTestSupport.h"
#include "support/TestFolders.h"
#include "DazEvizaBilling/AuthProvider.h"
#include "DazEvizaUI/Account/SignInButtonsModel.h"
#include "DazEvizaUI/ZuvTheme.h"
#include "Platform/Simulated/SimulatedUrlOpener.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlContext>
#include <QTimer>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Loads the real QML sign-in views over a store with prepared answers and operates them by mouse
// clicks on named items. ViewsFixture joins the store, the QML engine, the simulated browser and
// one browser sign-in session; the views reach the store as the context property testStore and the
// session through the kit's environment. A test prepares routes, shows a view, taps, and then
// turns the event loop and moves the store's clock until a condition holds. The state that the
// start routes give out is the one a returning callback has to carry.
const QString state = u"state-from-the-service-77"_s;
// The length is 43: 26 lower case letters, 10 upper case letters and 7 further characters, with an
// underscore and a hyphen among them.
const QString code43 = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-x"_s;
// Rendered as rich text, this would turn bold, load an image and show a link, so any
// interpretation of it changes what the view does.
const QString markup = uR"(<b>Sign-in failed.</b> <img src="https://example.com/x.png"> <a href="https://example.com">Retry</a>)"_s;

// Used both for the start route's answer and for the URL expected in the browser, so the two
// cannot drift apart.
QString pageFor(AuthProvider provider) {
    return u"https://%1/authorize?client=1"_s.arg(authorizationHost(provider));
}

// Member order matters here: the session is built from the browser and the kit's clock, so both
// are declared before it. The session runs on kit.clock(), while until() advances f.clock.
struct ViewsFixture {
    StoreFixture f;
    KitEngine kit;
    SimulatedUrlOpener browser;
    WebAuthenticationSession session{browser, kit.clock()};
    std::unique_ptr<ShownView> view;

    explicit ViewsFixture(const QStringList &providers = {u"apple"_s, u"google"_s}, bool withLog = true,
                          bool signedIn = false) {
        if (signedIn) {
            // The stored token and the account answer have to be in place before the refresh
            // below, which is what makes the store signed in.
            f.credentials->item = u"token-1"_s;
            f.answer(u"/v2/account"_s, accountAnswer(makeAccount()));
        }
        // The list is captured by value because the route answers requests after the constructor's
        // argument may be gone.
        f.routes.insert(u"/v2/billing/plans"_s, [providers](const HttpExchange &) { return plansAnswer(providers); });
        for (const AuthProvider provider : {AuthProvider::apple, AuthProvider::google}) {
            const QString raw = QString(rawValue(provider));
            // The raw value becomes part of the path, for example /v2/auth/apple/web/start, so
            // each provider gets its own page while both share one state.
            f.routes.insert(u"/v2/auth/%1/web/start"_s.arg(raw), [provider](const HttpExchange &) {
                return jsonAnswer(200, QJsonObject{{u"url"_s, pageFor(provider)}, {u"state"_s, state}});
            });
        }
        f.make(withLog);
        if (signedIn) {
            f.run(f.store->refresh(false));
        }
        // The plans answer carries the offered providers. Loading it to the end here means that
        // the first view shown already knows which buttons to offer.
        f.run(f.store->reloadCatalog());
        // Both must be set before show(), since the QML text refers to testStore as soon as it is
        // created.
        kit.environment().setWebAuthenticationSession(&session);
        kit.engine().rootContext()->setContextProperty(u"testStore"_s, f.store.get());
    }
    ~ViewsFixture() {
        // Cancelling first ends a waiting sign-in while the view and the store still exist. The
        // last turn of the loop lets whatever that started finish before the members go.
        session.cancel();
        view.reset();
        settle();
    }
    bool show(const QString &body, QSize size = {330, 260}) {
        // The body is wrapped in an item that fills its parent, so it can use parent.width and
        // anchors. The background colour is picked here for the current appearance, so dark mode
        // has to be set before this call.
        view = kit.show(u"Item { width: parent ? parent.width : 0; height: parent ? parent.height : 0\n"_s + body +
                            u"\n}"_s,
                        size, zuvNamedColor(ZuvColorName::cream, kit.appearance().isDark()));
        return view != nullptr;
    }
    bool showButtons(QSize size = {330, 260}) {
        return show(u"SignInButtons { objectName: \"buttons\"; x: 0; y: 16; width: parent.width; store: testStore }"_s,
                    size);
    }
    QQuickItem *find(const QString &name) const { return view->find(name); }
    SignInButtonsModel *model() const {
        // Works only when the shown view has an item named "buttons" that carries the model; the
        // plain screen views do not name one.
        return qobject_cast<SignInButtonsModel *>(find(u"buttons"_s)->property("model").value<QObject *>());
    }
    // Turns the loop and moves the store's clock until `done` holds.
    bool until(const std::function<bool()> &done) {
        // Each round jumps straight to the next deadline instead of waiting in real time: with the
        // clock at 5 s and a deadline at 8 s it advances by 3 s. After 200 rounds it gives up, and
        // the final check of the condition becomes the result.
        for (int i = 0; i < 200 && !done(); ++i) {
            settle();
            if (const auto next = f.clock.nextDeadline()) {
                f.clock.advance(*next - f.clock.monotonic());
            }
        }
        return done();
    }
    void tap(const QString &name) {
        QQuickItem *item = find(name);
        QVERIFY(item);
        // The click goes to the window at the item's centre in scene coordinates, not to the item
        // itself, so a disabled item ignores it just as it would a person's click.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view->window(), Qt::LeftButton, {}, centre.toPoint());
        settle();
    }
    // Turns the loop until what was unloaded is gone.
    static void settleDeletions() {
        // The first turn lets the view drop its items, which only schedules their deletion; the
        // second step carries it out. Without it find() could still return an item that has been
        // unloaded.
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // False both for an item that is hidden and for one that does not exist. Tests that need the
    // item to be gone check find() for null instead.
    [[nodiscard]] bool shows(const QString &name) const {
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    QString save(const QString &name, bool dark) const {
        const QString folder = dz::test::galleryFolder() + u"/../review/signin"_s;
        QDir().mkpath(folder);
        // cleanPath() folds the "..", so the pictures land beside the gallery folder and not in
        // it. Callers check the written file, as the path is returned whether or not saving
        // worked.
        const QString path = QDir::cleanPath(folder + u'/' + name + (dark ? u"-dark.png"_s : u"-light.png"_s));
        view->grab().save(path);
        return path;
    }
};

} // namespace

class SignInViewsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theGoogleButtonFollowsTheOfferedProviders_data() {
        QTest::addColumn<QStringList>("providers");
        QTest::addColumn<bool>("google");
        QTest::addRow("none: Apple alone") << QStringList{} << false;
        QTest::addRow("Apple only") << QStringList{u"apple"_s} << false;
        // Apple is expected even when the service offers Google alone: its button does not depend
        // on the list.
        QTest::addRow("Google only: both") << QStringList{u"google"_s} << true;
        QTest::addRow("both") << QStringList{u"apple"_s, u"google"_s} << true;
    }
    void theGoogleButtonFollowsTheOfferedProviders() {
        QFETCH(QStringList, providers);
        QFETCH(bool, google);
        ViewsFixture s(providers);
        QVERIFY(s.showButtons());
        QVERIFY(s.shows(u"auth.apple"_s));
        QCOMPARE(s.shows(u"auth.google"_s), google);
        if (google) {
            QVERIFY(s.find(u"auth.apple"_s)->y() < s.find(u"auth.google"_s)->y());
        }
        QVERIFY(!s.shows(u"auth.message"_s));
    }

    void aTapRunsTheBrowserSignInWithItsSpinner() {
        ViewsFixture s;
        QVERIFY(s.showButtons());
        s.tap(u"auth.apple"_s);
        // The tap only starts the work. The start request has to be answered and the page opened
        // before the session waits, so the loop must turn first.
        QVERIFY(s.until([&] { return s.session.waiting(); }));
        QCOMPARE(s.browser.opened, QList<QUrl>{QUrl(pageFor(AuthProvider::apple))});
        const auto tapped = s.f.recorder.named(u"sign_in.tapped"_s);
        QCOMPARE(tapped.size(), 1);
        QCOMPARE(tapped.first().subsystem, u"auth"_s);
        // The whole set of fields is compared, so anything logged beyond the provider fails the
        // test.
        QCOMPARE(tapped.first().metadata, (DiagnosticFields{{u"provider"_s, u"apple"_s}}));

        QCOMPARE(s.model()->activeProvider(), u"apple"_s);
        QVERIFY(s.shows(u"auth.apple.progress"_s));
        // The running button's logo is removed from the tree, not merely hidden, while the other
        // button keeps its own.
        QVERIFY(!s.find(u"auth.apple.logo"_s));
        QVERIFY(s.shows(u"auth.google.logo"_s));
        QVERIFY(!s.find(u"buttons"_s)->isEnabled());
        // A second tap while it runs starts nothing.
        s.tap(u"auth.google"_s);
        QCOMPARE(s.browser.opened.size(), 1);

        // The user closes the browser: the spinner goes, the buttons come back.
        s.session.cancel();
        // The cancellation reaches the model through the event loop, so busy() is awaited and not
        // read at once.
        QVERIFY(s.until([&] { return !s.model()->busy(); }));
        QVERIFY(s.shows(u"auth.apple.logo"_s));
        QVERIFY(s.find(u"buttons"_s)->isEnabled());
        QVERIFY(!s.shows(u"auth.message"_s));
    }

    void whileTheStoreIsBusyBothButtonsAreDisabledWithTheirIcons() {
        // Signed in, because this test keeps the store busy by deleting an account.
        ViewsFixture s({u"apple"_s, u"google"_s}, true, true);
        QVERIFY(s.showButtons());
        // The deletion's request stays open.
        auto deleting = s.f.begin(s.f.store->deleteAccount());
        QVERIFY(s.f.store->busy());
        settle();
        QVERIFY(!s.find(u"buttons"_s)->isEnabled());
        // No provider's sign-in is running, so neither logo gives way to a spinner. That tells
        // this state from the one after a tap.
        QVERIFY(s.shows(u"auth.apple.logo"_s));
        QVERIFY(s.shows(u"auth.google.logo"_s));
        s.tap(u"auth.apple"_s);
        QCOMPARE(s.browser.opened.size(), 0);
        QVERIFY(s.f.recorder.named(u"sign_in.tapped"_s).isEmpty());
    }

    void theStoresMessageIsShownAsPlainText() {
        ViewsFixture s;
        QVERIFY(s.showButtons());
        s.f.store->setMessage(markup);
        settle();
        QQuickItem *line = s.find(u"auth.message"_s);
        QVERIFY(line->isVisible());
        QCOMPARE(line->property("text").toString(), markup);
        // The text property returns its source string in any format, so comparing the text alone
        // would also pass for rendered markup. The format has to be checked as well.
        QCOMPARE(line->property("textFormat").toInt(), int(Qt::PlainText));
        s.f.store->setMessage(std::nullopt);
        settle();
        // The same item is asked again: clearing the message hides the line and does not remove
        // it.
        QVERIFY(!line->isVisible());
    }

    void withoutALogATapStillStartsTheSignIn() {
        // The store is made without a log here, so the path that records a tap has nothing to
        // write to and must not stop the sign-in.
        ViewsFixture s({u"apple"_s}, false);
        QVERIFY(s.showButtons());
        s.tap(u"auth.apple"_s);
        QVERIFY(s.until([&] { return s.session.waiting(); }));
        QCOMPARE(s.browser.opened.size(), 1);
    }

    void theScreenShowsItsTextsAndLogsTheProviders_data() {
        QTest::addColumn<QStringList>("providers");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("title");
        QTest::addRow("none, default texts") << QStringList{} << QString() << QString();
        QTest::addRow("Google only") << QStringList{u"google"_s} << u"google"_s << QString();
        // Google comes first in the answer, but "apple,google" is expected in the log: the logged
        // order does not follow the service's.
        QTest::addRow("both, own title with markup")
            << QStringList{u"google"_s, u"apple"_s} << u"apple,google"_s << u"<i>Hello</i> & welcome"_s;
    }
    void theScreenShowsItsTextsAndLogsTheProviders() {
        QFETCH(QStringList, providers);
        QFETCH(QString, logged);
        QFETCH(QString, title);
        ViewsFixture s(providers);
        // An empty title leaves both properties out of the QML, so the screen's default texts
        // apply. The title is pasted into a QML string literal and therefore must not contain a
        // double quote.
        const QString titleLine = title.isEmpty() ? QString() : u"title: \"%1\"; subtitle: \"Just one step\""_s.arg(title);
        QVERIFY(s.show(u"SignInScreen { objectName: \"screen\"; anchors.fill: parent; store: testStore; %1 }"_s.arg(titleLine),
                       {420, 760}));
        const auto shown = s.f.recorder.named(u"sign_in_screen.shown"_s);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().metadata, (DiagnosticFields{{u"providers"_s, logged}}));
        QQuickItem *titleText = s.find(u"account.signInScreen.title"_s);
        QQuickItem *subtitleText = s.find(u"account.signInScreen.subtitle"_s);
        QCOMPARE(titleText->property("text").toString(), title.isEmpty() ? u"Let’s make it official"_s : title);
        QCOMPARE(subtitleText->property("text").toString(),
                 title.isEmpty() ? u"Sign in so Zeziz remembers you on every device."_s : u"Just one step"_s);
        QCOMPARE(titleText->property("textFormat").toInt(), int(Qt::PlainText));

        // Shown again after being hidden: logged again.
        s.find(u"screen"_s)->setVisible(false);
        s.find(u"screen"_s)->setVisible(true);
        QCOMPARE(s.f.recorder.named(u"sign_in_screen.shown"_s).size(), 2);
    }

    void theScreensColumnIsAtMost420PointsAndCentred_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<qreal>("column");
        // The column is the width less 56, capped at 420: 360 gives 304, 476 gives exactly 420,
        // and 600 would give 544 but stays at 420.
        QTest::addRow("360: shrinks") << 360 << 304.0;
        QTest::addRow("420: shrinks") << 420 << 364.0;
        QTest::addRow("476: just fits") << 476 << 420.0;
        QTest::addRow("600: stays 420") << 600 << 420.0;
    }
    void theScreensColumnIsAtMost420PointsAndCentred() {
        QFETCH(int, width);
        QFETCH(qreal, column);
        ViewsFixture s;
        QVERIFY(s.show(u"SignInScreen { anchors.fill: parent; store: testStore }"_s, {width, 760}));
        QQuickItem *apple = s.find(u"auth.apple"_s);
        QCOMPARE(apple->width(), column);
        const QPointF left = apple->mapToScene(QPointF(0, 0));
        // Half of the remaining width must lie to the left: 28 at a width of 360, 90 at 600.
        QCOMPARE(left.x(), (width - column) / 2);
    }

    void theAccountRequiredViewFollowsTheAccount() {
        ViewsFixture s;
        s.f.answer(u"/v2/auth/google/web/exchange"_s, accountAnswer(makeAccount(), u"token-secret-5"_s, true));
        s.f.routes.insert(u"/v2/auth/logout"_s, [](const HttpExchange &) { return jsonAnswer(200, QJsonObject{}); });
        // The browser comes back through a later launch, as on the desktop.
        s.browser.onOpen = [&](const QUrl &) {
            // The zero timer delivers the callback on a later turn of the loop, not from inside
            // the browser's open call, when the session's start has not yet returned.
            QTimer::singleShot(0, [&] {
                s.session.deliver(QUrl(u"dazeviza-app://sign-in?state=%1&code=%2"_s.arg(state, code43)));
            });
        };
        QVERIFY(s.show(uR"(AccountRequiredView { anchors.fill: parent; store: testStore
            content: Component { Rectangle { objectName: "content"; color: "white" } } })"_s,
                       {420, 760}));
        QVERIFY(s.shows(u"account.signInScreen"_s));
        // The content must not even be created before the sign-in; being hidden would not be
        // enough.
        QVERIFY(!s.find(u"content"_s));

        s.tap(u"auth.google"_s);
        QVERIFY(s.until([&] { return s.f.store->isSignedIn(); }));
        // The sign-in screen is unloaded by deferred deletion, so the deletions have to run before
        // the test can expect find() to return null.
        s.settleDeletions();
        QVERIFY(s.shows(u"content"_s));
        QVERIFY(!s.find(u"account.signInScreen"_s));

        s.f.run(s.f.store->signOut());
        QVERIFY(!s.f.store->isSignedIn());
        s.settleDeletions();
        QVERIFY(s.shows(u"account.signInScreen"_s));
        QVERIFY(!s.find(u"content"_s));
    }

    // Every state for review; the Apple button's face is black in light and white in dark.
    void gallery_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        for (const bool dark : {false, true}) {
            // Eight states in two appearances give 16 pictures.
            for (const char *name : {"buttons-apple-alone", "buttons-both", "buttons-apple-running", "buttons-busy",
                                     "buttons-message", "screen-360", "screen-420", "screen-600"}) {
                QTest::addRow("%s-%s", name, dark ? "dark" : "light") << QString::fromLatin1(name) << dark;
            }
        }
    }
    void gallery() {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        // Only the busy state needs an account, as it is made by starting an account deletion.
        ViewsFixture s(name == u"buttons-apple-alone" ? QStringList{u"apple"_s} : QStringList{u"apple"_s, u"google"_s},
                       true, name == u"buttons-busy");
        // Has to come before show(), which picks the window's background from the appearance at
        // that moment.
        s.kit.appearance().setDark(dark);
        if (name.startsWith(u"screen-")) {
            // The width is read from the name: "screen-360" without its first 7 characters gives
            // 360.
            const int width = name.mid(7).toInt();
            QVERIFY(s.show(u"SignInScreen { anchors.fill: parent; store: testStore }"_s, {width, 760}));
        } else {
            QVERIFY(s.show(u"SignInButtons { objectName: \"buttons\"; x: 16; y: 16; width: 330; store: testStore }"_s,
                           {362, 220}));
        }
        // Holds the running account deletion until the test ends, so the store is still busy when
        // the picture is taken.
        std::optional<Running<bool>> signingOut;
        if (name == u"buttons-apple-running") {
            s.tap(u"auth.apple"_s);
            QVERIFY(s.until([&] { return s.session.waiting(); }));
        } else if (name == u"buttons-busy") {
            signingOut = s.f.begin(s.f.store->deleteAccount());
        } else if (name == u"buttons-message") {
            s.f.store->setMessage(markup);
        }
        settle();
        const QString path = s.save(name, dark);
        QVERIFY(QFileInfo(path).size() > 0);
        QQuickItem *apple = s.find(u"auth.apple"_s);
        const QPoint probe = apple->mapToScene(QPointF(14, 28)).toPoint();
        const QImage image = s.view->grab();
        const qreal ratio = s.view->window()->effectiveDevicePixelRatio();
        // Item positions are logical, while the grabbed image is in device pixels: at a ratio of 2
        // the point (30, 60) is read at pixel (60, 120).
        const QColor face = image.pixelColor(probe * ratio);
        const bool enabled = apple->isEnabled();
        // The face is checked only on an enabled button; in the running and busy states the column
        // is disabled and the picture alone is kept.
        if (enabled) {
            QVERIFY2(near(face, dark ? QColor(Qt::white) : QColor(Qt::black), 10), qPrintable(face.name()));
        }
    }
};

DZ_TEST_GUI_MAIN(SignInViewsTest)
#include "tst_sign_in_views.moc"
