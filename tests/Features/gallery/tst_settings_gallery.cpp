// The Settings page as whole-page pictures for review (build/gallery/settings/): signed out and
// signed in (with and without an email), the deletion confirmation, a failure message, the
// permission missing, an update card, 0, 3 and 30 dictionary words, 0 and 2 applications with
// checking off, the shortcuts on and off; light, dark and serious. Each picture also checks what
// it must show.
#include "Features/Settings/AccountSectionModel.h"
#include "support/GuiTestMain.h"
#include "support/settings/SettingsFixture.h"

#include <QQmlContext>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Describes one variant of the Settings page, from which page() both builds the page and derives
// what must be visible on it. The row's values first go into preferences, store, account and
// updater, then into the model, and last into a QML view that reads model and preferences as
// context properties. The page is shown twice, once to measure its height and once at that height
// for the picture. A new field therefore needs a step in the set-up and, where it shows, a
// matching check. The defaults stand for a signed-in user with an email, a granted permission and
// active shortcuts.
struct State {
    bool signedIn = true;
    bool email = true;
    bool trusted = true;
    bool update = false;
    bool keyTap = true;
    int words = 0;
    int applications = 0;
    bool dark = false;
    bool serious = false;
    QString account{}; // "", "confirming", "failed"
};

} // namespace

// Lets the "state" column hold a State; the macro belongs at global scope, outside the namespace.
Q_DECLARE_METATYPE(State)

class SettingsGalleryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void page_data() {
        // Each row names just what differs from the defaults. Designated initialisers have to
        // follow the order in which the fields are declared, so moving a field in State can break
        // these rows.
        QTest::addColumn<State>("state");
        QTest::addRow("signed-out") << State{.signedIn = false, .trusted = false, .keyTap = false};
        QTest::addRow("signed-out-dark") << State{.signedIn = false, .trusted = false, .keyTap = false, .dark = true};
        QTest::addRow("signed-in") << State{.update = true, .words = 3, .applications = 2};
        QTest::addRow("signed-in-dark") << State{.update = true, .words = 3, .applications = 2, .dark = true};
        QTest::addRow("signed-in-no-email") << State{.email = false, .words = 30};
        QTest::addRow("signed-in-serious") << State{.words = 3, .applications = 2, .serious = true};
        QTest::addRow("confirmation") << State{.keyTap = false, .words = 3, .account = u"confirming"_s};
        QTest::addRow("confirmation-dark") << State{.keyTap = false, .dark = true, .account = u"confirming"_s};
        QTest::addRow("failure") << State{.applications = 2, .account = u"failed"_s};
    }
    void page() {
        QFETCH(State, state);
        SettingsFixture f;
        f.kit.appearance().setDark(state.dark);
        f.preferences->setSeriousMode(state.serious);
        f.appStore->setKeyTapActive(state.keyTap);
        // Signed out is passed as no account at all, which differs from an account whose email is
        // missing.
        f.makeAccount(state.signedIn ? std::optional(makeAccount(firstAccountID,
                                                                 state.email ? std::optional(u"reader@example.com"_s)
                                                                             : std::nullopt,
                                                                 false, true))
                                     : std::nullopt);
        if (state.update) {
            f.updater.set(u"1.5.0"_s, u"1.5.1"_s);
        }
        const QStringList sample{u"Zeziz"_s, u"DazEviza"_s, u"Crème brûlée"_s, u"Quicksand"_s, u"Kubernetes"_s,
                                 u"Tessellate"_s, u"naïve"_s, u"Wrocław"_s, u"GNOME"_s, u"o’clock"_s};
        for (int i = 0; i < state.words; ++i) {
            // The first ten words are used as they stand. From index 10 on the list starts over
            // with the index appended, "Zeziz10" up to "o’clock29" for 30 words, so that no word
            // repeats and the chips can be counted on to be 30 different ones.
            f.preferences->addDictionaryWord(i < sample.size() ? sample[i] : sample[i % sample.size()] + QString::number(i));
        }
        const QList<QPair<QString, QString>> apps{{u"org.gnome.TextEditor"_s, u"Text Editor"_s},
                                                  {u"org.example.Chat"_s, u"Chat"_s}};
        // The list above has two entries, so a row may ask for at most two applications.
        for (int i = 0; i < state.applications; ++i) {
            f.preferences->setChecking(false, apps[i].first, apps[i].second);
        }
        // The version given here is the one that the check on the footer expects back as "DazEviza
        // 1.4.2".
        SettingsModel model(f.dependencies(state.trusted, state.update, u"1.4.2"_s));
        if (state.account == u"confirming") {
            // Asking without confirming leaves the confirmation open for the picture.
            model.account().requestDeletion();
        } else if (state.account == u"failed") {
            // The failing answer is in place before the deletion is confirmed. After that the test
            // clock moves on by a second and pending work is settled, so the message is there
            // before the page is built.
            f.account.answer(u"/v2/account/delete"_s, envelopeAnswer(500, u"We could not delete your account. Try again later."_s));
            model.account().requestDeletion();
            model.account().confirmDeletion();
            f.account.clock.advance(std::chrono::seconds(1));
            dz::test::settle();
        }
        // Both names appear in the QML body below, so they must be set before the first show().
        f.kit.engine().rootContext()->setContextProperty(u"settingsModel"_s, &model);
        f.kit.engine().rootContext()->setContextProperty(u"settingsPreferences"_s, f.preferences.get());
        const QString body = uR"(SeriousModeHost { width: 560; height: %1; preferences: settingsPreferences
            SettingsView { anchors.fill: parent; model: settingsModel } })"_s;
        // Once at the window's size to measure the page, then as tall as the page.
        qreal height = 0;
        {
            // The block closes this first view before the second opens. If its content measures
            // 1480, the next view is 1480 tall, so the whole page fits into one picture without
            // scrolling.
            auto measured = f.kit.show(body.arg(700), {560, 700}, QColor(0xFFF8EF), u"import DazEviza.App"_s);
            QVERIFY(measured);
            height = measured->find(u"settings.scroll"_s)->property("contentHeight").toReal();
        }
        auto view = f.kit.show(body.arg(height), {560, int(height)}, QColor(0xFFF8EF), u"import DazEviza.App"_s);
        QVERIFY(view);

        auto visible = [&](const QString &name) {
            // An item that does not exist counts as not visible, so a section may be either hidden
            // or not created. It also means that an object name changed in the QML still passes
            // where false is expected; the rows expecting true catch it.
            QQuickItem *item = view->find(name);
            return item && item->isVisible();
        };
        // Each expectation is computed from the row, so both outcomes are covered: "signed-out"
        // wants the sign-in button and no identity, "signed-in" the reverse.
        QCOMPARE(visible(u"account.identity"_s), state.signedIn);
        QCOMPARE(visible(u"auth.apple"_s), !state.signedIn);
        QCOMPARE(visible(u"settings.accessibility"_s), !state.trusted);
        QCOMPARE(visible(u"settings.update"_s), state.update);
        QCOMPARE(visible(u"settings.checkForUpdates"_s), state.update);
        QCOMPARE(visible(u"settings.shortcuts.unavailable"_s), !state.keyTap);
        QCOMPARE(visible(u"settings.dictionaryChips"_s), state.words > 0);
        QCOMPARE(visible(u"settings.disabledApps.empty"_s), state.applications == 0);
        QCOMPARE(visible(u"settings.deletionConfirmation"_s), state.account == u"confirming");
        QCOMPARE(visible(u"account.message"_s), state.account == u"failed");
        if (state.signedIn) {
            // Without an email the title falls back to "Signed in".
            QCOMPARE(view->find(u"account.title"_s)->property("text").toString(),
                     state.email ? u"reader@example.com"_s : u"Signed in"_s);
        }
        QCOMPARE(view->find(u"settings.version"_s)->property("text").toString(), u"DazEviza 1.4.2"_s);
        // Nothing of the page spills past its width.
        QVERIFY(view->find(u"settings.footer"_s)->width() <= 560 - 48);
        saveGallery(u"settings"_s, u"page"_s, QString::fromUtf8(QTest::currentDataTag()), view->grab());
    }

    // The window itself at its size, as the shell shows it: the top of the page.
    void window() {
        // Uses the fixture's own window instead of a view made by the kit, so the height is not
        // fitted to the content and the picture ends where the window does.
        SettingsFixture f;
        f.open(false, false);
        saveGallery(u"settings"_s, u"window"_s, u"top"_s, f.window->controller().window()->grabWindow());
    }
};

DZ_TEST_GUI_MAIN(SettingsGalleryTest)
#include "tst_settings_gallery.moc"
