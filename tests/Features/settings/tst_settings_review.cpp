// The Settings page tried from the outside: the chip layout's rule at its edges (exact fit, one
// point over, widths that are zero, negative or not a number, a word of 10,000 characters), the
// dictionary field's add rules through the real field and its Return key, other applications'
// names and the user's words shown as plain text, the account section's busy row against its
// always-usable confirmation, a deletion outliving the window that started it, the open-at-login
// switch flipping back on a refused registration, and what the page decides once at creation.
#include "Features/Settings/FlowLayout.h"
#include "support/GuiTestMain.h"
#include "support/settings/SettingsFixture.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString deletePath = u"/v2/account/delete"_s;

QList<QList<qsizetype>> indices(const QList<FlowLayout::Row> &rows) {
    QList<QList<qsizetype>> all;
    for (const auto &row : rows) {
        all.append(row.indices);
    }
    return all;
}

QStringList actions(LogRecorder &recorder) {
    QStringList all;
    for (const auto &event : recorder.named(u"account.action"_s)) {
        all.append(event.metadata.value(u"action"_s));
    }
    return all;
}

} // namespace

class SettingsReviewTest : public QObject {
    Q_OBJECT

    // Types `text` into the dictionary field and presses Return in it.
    static void typeAndReturn(SettingsFixture &f, const QString &text) {
        QQuickItem *field = f.find(u"settings.dictionaryField"_s);
        f.scrollTo(field);
        field->forceActiveFocus();
        field->setProperty("text", text);
        f.settle();
        QTest::keyClick(f.window->controller().window(), Qt::Key_Return);
        f.settle();
    }
    static QStringList words(const SettingsFixture &f) {
        QStringList all;
        for (const auto &entry : f.preferences->dictionary()) {
            all.append(entry.displayWord);
        }
        return all;
    }

private Q_SLOTS:
    // ---- the chip layout's rule

    void arrangeEdges_data() {
        QTest::addColumn<QList<QSizeF>>("sizes");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<QList<QList<qsizetype>>>("rows");
        const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
        const QList<QSizeF> three{{50, 20}, {60, 24}, {70, 20}};
        using Rows = QList<QList<qsizetype>>;
        QTest::newRow("exact fit takes the last item") << three << qreal(50 + 8 + 60 + 8 + 70) << Rows{{0, 1, 2}};
        QTest::newRow("one point short moves it down") << three << qreal(50 + 8 + 60 + 8 + 70 - 1) << Rows{{0, 1}, {2}};
        QTest::newRow("spacing alone does not fit") << three << qreal(50 + 8) << Rows{{0}, {1}, {2}};
        QTest::newRow("zero width: one per row") << three << qreal(0) << Rows{{0}, {1}, {2}};
        QTest::newRow("negative width: one per row") << three << qreal(-40) << Rows{{0}, {1}, {2}};
        QTest::newRow("wider than the width, alone") << QList<QSizeF>{{10, 10}, {500, 10}, {10, 10}} << qreal(100)
                                                     << Rows{{0}, {1}, {2}};
        QTest::newRow("infinite width: one row") << three << std::numeric_limits<qreal>::infinity() << Rows{{0, 1, 2}};
        QTest::newRow("no items: one empty row") << QList<QSizeF>{} << qreal(100) << Rows{{}};
        // No limit that can be compared: nothing is pushed down, as with no limit at all.
        QTest::newRow("NaN width: one row") << three << nan << Rows{{0, 1, 2}};
    }
    void arrangeEdges() {
        QFETCH(QList<QSizeF>, sizes);
        QFETCH(qreal, width);
        QFETCH(QList<QList<qsizetype>>, rows);
        QCOMPARE(indices(FlowLayout::arrange(sizes, width, 8)), rows);
    }

    void sizeGrowsByOneRowAndItsSpacing() {
        const QList<QSizeF> fit{{100, 30}, {100, 30}};
        const QList<QSizeF> wider{{100, 30}, {101, 30}};
        const QSizeF one = FlowLayout::sizeThatFits(fit, qreal(208), 8);
        const QSizeF two = FlowLayout::sizeThatFits(wider, qreal(208), 8);
        QCOMPARE(one, QSizeF(208, 30));
        QCOMPARE(two.height(), one.height() + 30 + 8);
        QCOMPARE(FlowLayout::sizeThatFits({}, std::nullopt, 8), QSizeF(0, 0));
        QCOMPARE(FlowLayout::sizeThatFits(fit, std::nullopt, 8), QSizeF(208, 30));
        // A chip wider than the proposal keeps its width in the row; the size stays the proposal.
        QCOMPARE(FlowLayout::arrange({{900, 30}}, 300, 8).first().width, 900);
        QCOMPARE(FlowLayout::sizeThatFits({{900, 30}}, qreal(300), 8), QSizeF(300, 30));
        const auto origins = FlowLayout::place(wider, QRectF(5, 7, 208, 100), 8);
        QCOMPARE(origins, (QList<QPointF>{{5, 7}, {5, 7 + 30 + 8}}));
    }

    // A child that reports a size that is not a number takes no room and does not pull every
    // later chip into its row; the layout's own width as not a number is refused by the item.
    void unmeasurableChild() {
        QQuickWindow window;
        FlowLayout flow(window.contentItem());
        flow.setWidth(100);
        QList<QQuickItem *> children;
        for (int i = 0; i < 3; ++i) {
            auto *child = new QQuickItem(&flow);
            child->setImplicitWidth(60);
            child->setImplicitHeight(20);
            children.append(child);
        }
        children[0]->setImplicitWidth(std::numeric_limits<qreal>::quiet_NaN());
        flow.setWidth(std::numeric_limits<qreal>::quiet_NaN());
        QCOMPARE(flow.width(), 100);
        window.resize(200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        (void)window.grabWindow();
        QCOMPARE(flow.rowCount(), 2);
        QCOMPARE(children[1]->position(), QPointF(8, 0));
        QCOMPARE(children[2]->position(), QPointF(0, 28));
        QCOMPARE(flow.implicitHeight(), 48);
    }

    // ---- the dictionary field

    void dictionaryField() {
        SettingsFixture f;
        f.open();
        QQuickItem *field = f.find(u"settings.dictionaryField"_s);
        QQuickItem *add = f.find(u"settings.dictionaryAdd"_s);
        QVERIFY(field && add);

        struct Case {
            const char *name;
            QString typed;
            bool addEnabled;
            QStringList after;
        };
        const QList<Case> cases{
            {"spaces and tabs only", u" \t  \t"_s, false, {}},
            {"surrounding spaces trimmed", u"  Zeziz\t "_s, true, {u"Zeziz"_s}},
            {"another case", u"ZEZIZ"_s, true, {u"Zeziz"_s}},
            {"another accent", u"Zézíz"_s, true, {u"Zeziz"_s}},
            {"line breaks only", u"\n\r\n"_s, true, {u"Zeziz"_s}},
            {"markup kept as typed", u"<b>x</b>"_s, true, {u"Zeziz"_s, u"<b>x</b>"_s}},
            {"an image tag", u"<img src=\"file:///etc/hosts\">"_s, true,
             {u"Zeziz"_s, u"<b>x</b>"_s, u"<img src=\"file:///etc/hosts\">"_s}},
        };
        for (const Case &c : cases) {
            field->setProperty("text", c.typed);
            f.settle();
            QVERIFY2(add->isEnabled() == c.addEnabled, c.name);
            typeAndReturn(f, c.typed);
            QVERIFY2(field->property("text").toString().isEmpty(), c.name);
            QVERIFY2(words(f) == c.after, c.name);
        }

        // The Add button runs the same steps as Return.
        field->setProperty("text", u" Brandly "_s);
        f.settle();
        QVERIFY(f.click(u"settings.dictionaryAdd"_s));
        QCOMPARE(words(f).last(), u"Brandly"_s);
        QVERIFY(field->property("text").toString().isEmpty());

        // Each chip shows its word as typed, never as markup, and so does its remove label.
        const auto chipWords = f.findAll(u"settings.chip.word"_s);
        QCOMPARE(chipWords.size(), 4);
        for (QQuickItem *word : chipWords) {
            QCOMPARE(word->property("textFormat").toInt(), int(Qt::PlainText));
        }
        QCOMPARE(chipWords.at(1)->property("text").toString(), u"<b>x</b>"_s);
        const auto removers = f.findAll(u"settings.chip.remove"_s);

        // Removing by id: the markup word goes, the rest stay in order.
        QVERIFY(f.clickItem(removers.at(1)));
        QCOMPARE(words(f), (QStringList{u"Zeziz"_s, u"<img src=\"file:///etc/hosts\">"_s, u"Brandly"_s}));
    }

    void longWordStandsAloneWithinAFrame() {
        SettingsFixture f;
        f.open();
        f.preferences->addDictionaryWord(u"a"_s);
        f.preferences->addDictionaryWord(QString(10000, u'w'));
        f.preferences->addDictionaryWord(u"b"_s);
        f.settle();
        QCOMPARE(f.preferences->dictionary().at(1).displayWord.size(), 10000);
        QQuickItem *flow = f.find(u"settings.dictionaryChips"_s);
        QVERIFY(flow);
        QCOMPARE(flow->property("rowCount").toInt(), 3);
        const auto chips = f.findAll(u"settings.chip"_s);
        QCOMPARE(chips.size(), 3);
        QVERIFY(chips.at(1)->width() > flow->width()); // not shrunk
        QCOMPARE(chips.at(1)->x(), 0);
        QVERIFY(chips.at(2)->y() > chips.at(1)->y());
        // The page's height follows the three rows.
        QCOMPARE(flow->height(), chips.at(0)->height() + chips.at(1)->height() + chips.at(2)->height() + 16);
    }

    // ---- other applications' names

    void applicationNamesArePlainText() {
        SettingsFixture f;
        f.preferences->setChecking(false, u"org.example.one"_s, u"<b>Bold</b> & <img src=x>"_s);
        f.preferences->setChecking(false, u"org.example.two"_s, u"Two"_s);
        f.open();
        const auto names = f.findAll(u"settings.disabledApp.name"_s);
        QCOMPARE(names.size(), 2);
        QCOMPARE(names.first()->property("text").toString(), u"<b>Bold</b> & <img src=x>"_s);
        QCOMPARE(names.first()->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(!f.shown(u"settings.disabledApps.empty"_s));
        QVERIFY(f.clickItem(f.findAll(u"settings.turnBackOn"_s).first()));
        QCOMPARE(f.findAll(u"settings.disabledApp.name"_s).size(), 1);
        QVERIFY(f.preferences->isCheckingEnabled(u"org.example.one"_s));
    }

    // ---- the account section

    void busyDisablesTheRowButNotTheConfirmation() {
        SettingsFixture f;
        f.open();
        QVERIFY(f.click(u"settings.deleteAccount"_s));
        QVERIFY(f.shown(u"settings.confirmDelete"_s));
        QVERIFY(f.click(u"settings.confirmDelete"_s)); // the deletion request is held
        QVERIFY(f.account.store->busy());
        QVERIFY(!f.find(u"settings.signOut"_s)->isEnabled());
        QVERIFY(!f.find(u"settings.deleteAccount"_s)->isEnabled());
        QVERIFY(f.find(u"settings.confirmDelete"_s)->isEnabled());
        QVERIFY(f.find(u"settings.keepAccount"_s)->isEnabled());
        QVERIFY(f.click(u"settings.keepAccount"_s));
        QCOMPARE(actions(f.account.recorder),
                 (QStringList{u"delete_account.requested"_s, u"delete_account.confirmed"_s, u"delete_account.kept"_s}));
        f.account.releaseHeld(deletePath, httpAnswer(500, jsonBytes(QJsonObject{})));
        f.settle();
        // A failure leaves the account: the row comes back, the store's text in the cherry line.
        QVERIFY(f.account.store->account().has_value());
        QVERIFY(f.find(u"settings.signOut"_s)->isEnabled());
        QVERIFY(f.shown(u"account.message"_s));
        QCOMPARE(f.text(u"account.message"_s), f.account.store->message().value_or(u"<none>"_s));
        QVERIFY(!f.text(u"account.message"_s).isEmpty());
        const auto finished = f.account.recorder.named(u"account.action"_s).last();
        QCOMPARE(finished.metadata.value(u"action"_s), u"delete_account.finished"_s);
        QCOMPARE(finished.metadata.value(u"signedIn"_s), u"true"_s);
        QCOMPARE(finished.content.value(u"message"_s), f.account.store->message().value_or(QString()));
    }

    // The window goes while the deletion waits on the service: the deletion still ends and
    // writes its closing event; nothing touches the section that is gone.
    void deletionOutlivesTheWindow() {
        SettingsFixture f;
        f.open();
        QVERIFY(f.click(u"settings.deleteAccount"_s));
        QVERIFY(f.click(u"settings.confirmDelete"_s));
        QCOMPARE(f.account.sent(deletePath).size(), 1);
        f.window->controller().window()->close();
        f.window.reset();
        f.settle();
        f.account.releaseHeld(deletePath, httpAnswer(200, jsonBytes(QJsonObject{{u"success"_s, true}})));
        f.settle();
        QVERIFY(!f.account.store->account().has_value());
        QCOMPARE(actions(f.account.recorder), (QStringList{u"delete_account.requested"_s, u"delete_account.confirmed"_s,
                                                           u"delete_account.finished"_s}));
        const auto finished = f.account.recorder.named(u"account.action"_s).last();
        QCOMPARE(finished.metadata.value(u"signedIn"_s), u"false"_s);
        // A fresh page shows the signed-out state, with no message line.
        f.open();
        QVERIFY(f.shown(u"account.signIn"_s));
        QVERIFY(!f.shown(u"account.message"_s));
        QVERIFY(!f.shown(u"settings.deletionConfirmation"_s));
    }

    void signOutOutlivesTheWindow() {
        SettingsFixture f;
        f.open();
        f.account.credentials->holding = {u"remove"_s};
        QVERIFY(f.click(u"settings.signOut"_s));
        QCOMPARE(f.account.credentials->waiting().size(), 1);
        QCOMPARE(actions(f.account.recorder), QStringList{u"sign_out"_s});
        f.window.reset();
        f.settle();
        f.account.credentials->releaseNewestFirst();
        f.settle();
        f.account.releaseHeld(u"/v2/auth/logout"_s, httpAnswer(200, jsonBytes(QJsonObject{})));
        QCOMPARE(actions(f.account.recorder), (QStringList{u"sign_out"_s, u"sign_out.finished"_s}));
        QCOMPARE(f.account.recorder.named(u"account.action"_s).last().metadata.value(u"signedIn"_s), u"false"_s);
    }

    // ---- the General switches

    void openAtLoginFlipsBackWhenRefused() {
        SettingsFixture f;
        f.loginItems->setRegisterFailure(LoginItemError{u"test"_s, 1, u"refused"_s});
        f.open();
        QQuickItem *row = f.find(u"settings.launchAtLogin"_s);
        QCOMPARE(row->property("checked").toBool(), false);
        QVERIFY(f.clickItem(SettingsFixture::findIn(row, u"toggle.switch"_s)));
        const auto choice = f.defaults->object(PreferencesStore::loginUserChoiceKey);
        QVERIFY(choice && choice->type() == DefaultsValue::Type::boolean);
        QVERIFY(f.defaults->boolValue(PreferencesStore::loginUserChoiceKey));
        QCOMPARE(f.loginItems->registerCalls(), 1);
        QCOMPARE(row->property("checked").toBool(), false);
        // Once it works, the same switch turns on and stays on.
        f.loginItems->setRegisterFailure(std::nullopt);
        QVERIFY(f.clickItem(SettingsFixture::findIn(row, u"toggle.switch"_s)));
        QCOMPARE(row->property("checked").toBool(), true);
        QVERIFY(f.preferences->launchAtLogin());
    }

    void sendGuardSubtitleFollowsTheKeyTap() {
        SettingsFixture f;
        f.appStore->setKeyTapActive(false);
        f.preferences->setSendGuardEnabled(true);
        f.open();
        QQuickItem *row = f.find(u"settings.sendGuard"_s);
        const QString off = row->property("subtitle").toString();
        QCOMPARE(off, u"Unavailable until DazEviza has Accessibility access."_s);
        QVERIFY(f.find(u"shortcut.card.0"_s)->opacity() < 0.5);
        QVERIFY(f.shown(u"settings.shortcuts.unavailable"_s));
        f.appStore->setKeyTapActive(true);
        f.settle();
        QCOMPARE(row->property("subtitle").toString(),
                 u"In Slack, Messages, Mail and ChatGPT, Zeziz shows open typos before a message goes out."_s);
        QCOMPARE(row->property("checked").toBool(), true);
        QCOMPARE(f.find(u"shortcut.card.0"_s)->opacity(), 1.0);
        QCOMPARE(f.find(u"shortcut.global.0"_s)->opacity(), 1.0);
        QVERIFY(!f.shown(u"settings.shortcuts.unavailable"_s));
        f.appStore->setKeyTapActive(false);
        f.settle();
        QCOMPARE(row->property("subtitle").toString(), off);
        QVERIFY(row->isEnabled());
        QVERIFY(f.clickItem(SettingsFixture::findIn(row, u"toggle.switch"_s)));
        QCOMPARE(f.preferences->sendGuardEnabled(), false);
        QCOMPARE(f.find(u"shortcut.global.0"_s)->opacity(), 1.0);
    }

    // ---- decided at creation

    void accessibilitySectionReadOnce() {
        SettingsFixture f;
        f.open(false);
        QVERIFY(f.shown(u"settings.accessibility"_s));
        f.granted = true;
        f.account.clock.advance(std::chrono::seconds(5));
        f.settle();
        QVERIFY(f.shown(u"settings.accessibility"_s));
        f.window.reset();
        f.open(true);
        QVERIFY(!f.shown(u"settings.accessibility"_s));
    }

    void footerAndCaps() {
        SettingsFixture f;
        f.open(true, false, QString());
        QCOMPARE(f.text(u"settings.version"_s), u"DazEviza "_s);
        QVERIFY(!f.shown(u"settings.checkForUpdates"_s));
        QVERIFY(!f.shown(u"settings.update"_s));
        f.window.reset();
        f.open(true, false, std::nullopt);
        QCOMPARE(f.text(u"settings.version"_s), u"DazEviza "_s);
        // One cap for the explanation row; the card rows as the key tap handles them here.
        const auto card = f.window->model().cardShortcuts();
        QCOMPARE(card.size(), 4);
        QCOMPARE(card.last().toMap().value(u"keys"_s).toStringList().size(), 1);
        const auto global = f.window->model().globalShortcuts();
        QCOMPARE(global.size(), 3);
        QCOMPARE(global.first().toMap().value(u"keys"_s).toStringList().last(), u"."_s);
    }
};

DZ_TEST_GUI_MAIN(SettingsReviewTest)
#include "tst_settings_review.moc"
