// The Settings window hosted by a test as the app shell will host it (the page on the offscreen
// platform, found by objectName and clicked): the update card and the update check, the version
// line, the send guard's subtitle following the key tap, "Open at login" with a failing login
// item, the Accessibility section decided once, the General switches, the applications with
// checking off, the dictionary with its field and chips, and the shortcuts.
#include "support/GuiTestMain.h"
#include "support/settings/SettingsFixture.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Keeps the store's order, so the comparisons below check the order of the words as well as their
// spelling.
QStringList words(const PreferencesStore &preferences) {
    QStringList result;
    for (const auto &entry : preferences.dictionary()) {
        result.append(entry.displayWord);
    }
    return result;
}

} // namespace

// Each test builds its own SettingsFixture, so no settings carry over. State the page must start
// with is set before open(). Changes made afterwards to the updater, the key tap or the store are
// followed by settle() before the page is read.
class SettingsPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowTitleAndSize() {
        SettingsFixture f;
        f.open();
        QCOMPARE(f.window->controller().window()->title(), u"DazEviza Settings"_s);
        QCOMPARE(f.window->controller().window()->size(), QSize(560, 700));
        QVERIFY(f.window->page());
        QVERIFY(f.shown(u"settings.header"_s));
    }

    // withUpdater goes to open(), the next four columns go to the fake updater, and the last two
    // are what the page must show. An empty card string means that the card is hidden.
    void updateCardAndCheck_data() {
        QTest::addColumn<bool>("withUpdater");
        QTest::addColumn<std::optional<QString>>("downloaded");
        QTest::addColumn<std::optional<QString>>("pending");
        QTest::addColumn<bool>("canCheck");
        QTest::addColumn<bool>("controller");
        QTest::addColumn<QString>("card");   // "version/action", or "" for no card
        QTest::addColumn<QString>("button"); // "enabled", "disabled" or "none"
        const std::optional<QString> none;
        QTest::addRow("no versions, no card") << true << none << none << true << true << u""_s << u"enabled"_s;
        // A downloaded version wins over a pending one, even when the pending one is newer: 2.0
        // and 2.1 give the card 2.0 with Restart.
        QTest::addRow("both: downloaded, Restart") << true << std::optional(u"2.0"_s) << std::optional(u"2.1"_s) << true
                                                   << true << u"2.0/Restart"_s << u"enabled"_s;
        QTest::addRow("pending: Update") << true << none << std::optional(u"2.1"_s) << true << true << u"2.1/Update"_s
                                         << u"enabled"_s;
        // Being unable to check keeps the button in view but disabled, while a missing controller,
        // in the next row, hides it.
        QTest::addRow("cannot check: disabled") << true << none << none << false << true << u""_s << u"disabled"_s;
        QTest::addRow("no controller: no button") << true << none << none << true << false << u""_s << u"none"_s;
        // canCheck and controller are both true here, so the missing updater alone is what hides
        // the button.
        QTest::addRow("no updater (Linux)") << false << none << none << true << true << u""_s << u"none"_s;
    }
    void updateCardAndCheck() {
        QFETCH(bool, withUpdater);
        QFETCH(std::optional<QString>, downloaded);
        QFETCH(std::optional<QString>, pending);
        QFETCH(bool, canCheck);
        QFETCH(bool, controller);
        QFETCH(QString, card);
        QFETCH(QString, button);
        SettingsFixture f;
        // Set before open(), so this test covers the page's first state;
        // updateCardFollowsTheUpdaterWhileOpen covers later changes.
        f.updater.set(downloaded, pending, canCheck, controller);
        f.open(true, withUpdater);
        QCOMPARE(f.shown(u"settings.update"_s), !card.isEmpty());
        if (!card.isEmpty()) {
            QQuickItem *shownCard = f.find(u"settings.update"_s);
            QCOMPARE(shownCard->property("version").toString() + u"/" + shownCard->property("actionTitle").toString(), card);
            QVERIFY(f.click(u"settings.update"_s));
            // Restart and Update lead to the same single call, with the window named as its
            // source. The updater is left to tell the two cases apart.
            QCOMPARE(f.updater.calls, QStringList{u"update:settings"_s});
            // Emptied so that the check button's calls below are compared without the card's.
            f.updater.calls.clear();
        }
        // Visibility is asked first, so isEnabled() is called only on a button that is there.
        const QString state = !f.shown(u"settings.checkForUpdates"_s)              ? u"none"_s
                              : f.find(u"settings.checkForUpdates"_s)->isEnabled() ? u"enabled"_s
                                                                                   : u"disabled"_s;
        QCOMPARE(state, button);
        if (button != u"none") {
            // The result of the click is not verified, because a disabled button is clicked too.
            // What counts is that it leaves the list of calls empty.
            f.click(u"settings.checkForUpdates"_s);
            QCOMPARE(f.updater.calls, button == u"enabled" ? QStringList{u"check:settings"_s} : QStringList{});
        }
    }

    // The page opens with an updater but no version, so the card can only come from the change
    // made while the window is open.
    void updateCardFollowsTheUpdaterWhileOpen() {
        SettingsFixture f;
        f.open(true, true);
        QVERIFY(!f.shown(u"settings.update"_s));
        f.updater.set(std::nullopt, u"3.0"_s);
        f.settle();
        QVERIFY(f.shown(u"settings.update"_s));
        QCOMPARE(f.find(u"settings.update"_s)->property("actionTitle").toString(), u"Update"_s);
    }

    void versionLine_data() {
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addColumn<QString>("line");
        QTest::addRow("build version") << std::optional(u"1.4.2"_s) << u"DazEviza 1.4.2"_s;
        // The version is appended after a fixed space, so without one the line ends in that space.
        // The expected text has to keep it.
        QTest::addRow("no version") << std::optional<QString>{} << u"DazEviza "_s;
    }
    void versionLine() {
        QFETCH(std::optional<QString>, version);
        SettingsFixture f;
        // The arguments are the Accessibility permission, the updater and the version. The updater
        // is off, so the version line is shown not to depend on it.
        f.open(true, false, version);
        QTEST(f.text(u"settings.version"_s), "line");
    }

    // The key tap stopping and starting changes the subtitle and the card shortcuts at once; the
    // switch keeps its value and stays usable.
    void keyTapChangesOnlyTheSubtitleAndTheCardRows() {
        SettingsFixture f;
        // Switched on beforehand, so the later check can tell a kept value from one that fell back
        // to off.
        f.preferences->setSendGuardEnabled(true);
        f.appStore->setKeyTapActive(true);
        f.open();
        QQuickItem *sendGuard = f.find(u"settings.sendGuard"_s);
        QCOMPARE(sendGuard->property("subtitle").toString(),
                 u"In Slack, Messages, Mail and ChatGPT, Zeziz shows open typos before a message goes out."_s);
        QVERIFY(!f.shown(u"settings.shortcuts.unavailable"_s));
        f.appStore->setKeyTapActive(false);
        f.settle();
        QCOMPARE(sendGuard->property("subtitle").toString(), u"Unavailable until DazEviza has Accessibility access."_s);
        QVERIFY(sendGuard->property("checked").toBool());
        // The subtitle says unavailable, yet the row must stay enabled: the setting is stored
        // apart from the key tap's state, and the user can still change it.
        QVERIFY(sendGuard->isEnabled());
        QVERIFY(f.shown(u"settings.shortcuts.unavailable"_s));
        // The click goes to the switch inside the row. With the key tap still off it has to write
        // through to the store, turning the setting from true to false.
        QVERIFY(f.clickItem(sendGuard->findChild<QQuickItem *>(u"toggle.switch"_s)));
        QVERIFY(!f.preferences->sendGuardEnabled());
        QVERIFY(!sendGuard->property("checked").toBool());
    }

    void switchesWriteTheirSettings_data() {
        QTest::addColumn<QString>("row");
        QTest::addRow("dictation") << u"settings.dictation"_s;
        QTest::addRow("serious mode") << u"settings.seriousMode"_s;
    }
    void switchesWriteTheirSettings() {
        QFETCH(QString, row);
        SettingsFixture f;
        f.open();
        // Reads the store and not the row, and reads it afresh on each call, so the test can
        // compare what was saved with what is shown.
        const auto value = [&] {
            return row == u"settings.dictation" ? f.preferences->dictationEnabled() : f.preferences->seriousMode();
        };
        // The starting value is taken from the store instead of being written here, so the test
        // holds whether a setting is on or off by default.
        const bool before = value();
        QQuickItem *toggle = f.find(row);
        QCOMPARE(toggle->property("checked").toBool(), before);
        QVERIFY(f.clickItem(toggle->findChild<QQuickItem *>(u"toggle.switch"_s)));
        QCOMPARE(value(), !before);
        // A change from elsewhere still shows: the binding came back after the click.
        if (row == u"settings.dictation") {
            f.preferences->setDictationEnabled(before);
        } else {
            f.preferences->setSeriousMode(before);
        }
        f.settle();
        // If the click had assigned checked outright, the QML binding would be gone and the row
        // would stay at the clicked value instead of following the store back.
        QCOMPARE(toggle->property("checked").toBool(), before);
    }

    // The shown column is the expected answer of both the getter and the row, since the two must
    // agree after the click.
    void openAtLogin_data() {
        QTest::addColumn<bool>("failing");
        QTest::addColumn<bool>("shown");
        QTest::addRow("registered") << false << true;
        QTest::addRow("registration fails: back off") << true << false;
    }
    void openAtLogin() {
        QFETCH(bool, failing);
        SettingsFixture f;
        // The failure has to be in place before the click, because the click is what triggers the
        // registration.
        if (failing) {
            f.loginItems->setRegisterFailure(LoginItemError{u"SMAppServiceErrorDomain"_s, 1, u"refused"_s});
        }
        f.open();
        QQuickItem *row = f.find(u"settings.launchAtLogin"_s);
        QVERIFY(!row->property("checked").toBool());
        QVERIFY(f.clickItem(row->findChild<QQuickItem *>(u"toggle.switch"_s)));
        // The choice is written whatever the login item answers.
        QVERIFY(f.defaults->contains(PreferencesStore::loginUserChoiceKey));
        QVERIFY(f.defaults->boolValue(PreferencesStore::loginUserChoiceKey));
        // The getter does not simply repeat the stored choice: in the failing case the key holds
        // true while launchAtLogin() is false, and the switch goes back to off with it.
        QTEST(f.preferences->launchAtLogin(), "shown");
        QTEST(row->property("checked").toBool(), "shown");
    }

    void writerGenderPicker() {
        SettingsFixture f;
        // Index 0 stands for no choice, stored as nullopt, and index 1 for female. Code that
        // reorders the picker's entries has to keep this mapping with the store.
        f.preferences->setWriterGender(WriterGender::female);
        f.open();
        QQuickItem *picker = f.find(u"settings.writerGender.picker"_s);
        QCOMPARE(picker->property("currentIndex").toInt(), 1);
        QCOMPARE(picker->property("currentText").toString(), u"Female"_s);
        // Set through the model and not by a click, so the picker's new text shows that it follows
        // the change from outside.
        f.window->model().setWriterGenderIndex(0);
        f.settle();
        QCOMPARE(f.preferences->writerGender(), std::nullopt);
        QCOMPARE(picker->property("currentText").toString(), u"Not set"_s);
    }

    // Decided once, when the page is made: the section shows without the permission, stays
    // after a grant (its gate turns to the confirmation) and never shows on a trusted page.
    void accessibilitySectionIsDecidedOnce() {
        SettingsFixture f;
        // The pending version is there only to bring up the update card, which the order check
        // below needs as its upper neighbour.
        f.updater.set(std::nullopt, u"2.0"_s);
        // The first argument is the permission: the page is made without it, which is what brings
        // up the section.
        f.open(false, true);
        QVERIFY(f.shown(u"settings.accessibility"_s));
        QVERIFY(f.shown(u"accessibilityGate.missing"_s));
        // y() is relative to an item's parent, so comparing these values relies on the three
        // sections sharing one parent. The expected order is card, Accessibility, account.
        const qreal card = f.find(u"settings.update"_s)->y();
        const qreal section = f.find(u"settings.accessibility"_s)->y();
        const qreal account = f.find(u"settings.account"_s)->y();
        QVERIFY(card < section && section < account);

        f.granted = true;
        // The test moves the fixture's clock instead of waiting, so the grant is picked up without
        // a real delay.
        f.account.clock.advance(1s);
        f.settle();
        QVERIFY(f.shown(u"settings.accessibility"_s));
        QVERIFY(f.shown(u"accessibilityGate.granted"_s));
        // One grant must reach the shell once and record one event, with settings as its source.
        // Repeated notices would fail here.
        QCOMPARE(f.shell.grantedCalls, 1);
        const auto changed = f.account.recorder.named(u"accessibility.gate_changed"_s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().metadata.value(u"source"_s), u"settings"_s);

        SettingsFixture trusted;
        trusted.open(true);
        QVERIFY(!trusted.shown(u"settings.accessibility"_s));
        // On a page opened with the permission the gate is not merely hidden: it cannot be found
        // at all.
        QVERIFY(!trusted.find(u"accessibilityGate"_s));
    }

    void disabledApplications() {
        SettingsFixture f;
        f.open();
        QVERIFY(f.shown(u"settings.disabledApps.empty"_s));
        QVERIFY(f.findAll(u"settings.turnBackOn"_s).isEmpty());

        f.preferences->setChecking(false, u"org.gnome.TextEditor"_s, u"Text Editor"_s);
        // Another application's name: markup stays text.
        f.preferences->setChecking(false, u"org.example.Chat"_s, u"<b>Chat</b>"_s);
        // Turning checking on for an application that was never off must add no row, so three
        // calls leave two names.
        f.preferences->setChecking(true, u"org.example.Mail"_s, u"Mail"_s);
        f.settle();
        QVERIFY(!f.shown(u"settings.disabledApps.empty"_s));
        const auto names = f.findAll(u"settings.disabledApp.name"_s);
        QCOMPARE(names.size(), 2);
        // Chat was switched off second but comes first, so the list is not in the order of the
        // calls.
        QCOMPARE(names[0]->property("text").toString(), u"<b>Chat</b>"_s);
        QCOMPARE(names[0]->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(names[1]->property("text").toString(), u"Text Editor"_s);

        // The row's object name ends with the application's identifier, so the click reaches this
        // application's button although the buttons share one name.
        QQuickItem *row = f.find(u"settings.disabledApp.org.gnome.TextEditor"_s);
        QVERIFY(f.clickItem(row->findChild<QQuickItem *>(u"settings.turnBackOn"_s)));
        QVERIFY(f.preferences->isCheckingEnabled(u"org.gnome.TextEditor"_s));
        // The row disappears with the click, so the pointer taken above must not be used from here
        // on.
        QVERIFY(!f.find(u"settings.disabledApp.org.gnome.TextEditor"_s));
        QCOMPARE(f.findAll(u"settings.disabledApp.name"_s).size(), 1);
    }

    // Return and Add run the same steps: the text as typed goes to the store, and the field is
    // always emptied.
    void dictionaryField_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("viaReturn");
        QTest::addColumn<bool>("addEnabled");
        QTest::addColumn<QStringList>("stored");
        const QStringList existing{u"Zeziz"_s};
        // Only the ends are trimmed; the inner space and the accents are stored as typed.
        QTest::addRow("surrounding spaces trimmed") << u"  Crème brûlée  "_s << true << true
                                                    << QStringList{u"Zeziz"_s, u"Crème brûlée"_s};
        QTest::addRow("Add button") << u"DazEviza"_s << false << true << QStringList{u"Zeziz"_s, u"DazEviza"_s};
        // Case and accents are ignored when looking for a duplicate, and the first spelling stays:
        // ZÉZÏZ leaves Zeziz as the one entry.
        QTest::addRow("existing in another case and accent") << u"ZÉZÏZ"_s << true << true << existing;
        QTest::addRow("spaces only") << u"   "_s << true << false << existing;
        QTest::addRow("spaces and tabs only") << u" \t "_s << false << false << existing;
        // The button and the store judge blank text differently. A lone line break leaves Add
        // enabled, unlike spaces and tabs, yet the click stores nothing.
        QTest::addRow("line break only") << u"\n"_s << false << true << existing;
    }
    void dictionaryField() {
        QFETCH(QString, typed);
        QFETCH(bool, viaReturn);
        QFETCH(bool, addEnabled);
        SettingsFixture f;
        // Gives the duplicate case a word to meet. It is also why each expected list starts with
        // Zeziz.
        f.preferences->addDictionaryWord(u"Zeziz"_s);
        f.open();
        QQuickItem *field = f.find(u"settings.dictionaryField"_s);
        f.scrollTo(field);
        // The Return key is sent to the window, which hands it to the item with focus, so the
        // field must have it first.
        field->forceActiveFocus();
        // The text is set whole and not typed, since a tab or a line break sent as a key could act
        // as a command instead of landing in the field.
        field->setProperty("text", typed);
        f.settle();
        QCOMPARE(f.find(u"settings.dictionaryAdd"_s)->isEnabled(), addEnabled);
        if (viaReturn) {
            QTest::keyClick(f.window->controller().window(), Qt::Key_Return);
        } else if (addEnabled) {
            f.click(u"settings.dictionaryAdd"_s);
        } else {
            // A disabled button cannot be clicked, so add is called directly. This shows that the
            // step itself turns away blank text and does not rely on the button for that.
            QMetaObject::invokeMethod(f.find(u"settings.dictionary"_s), "add");
        }
        f.settle();
        QTEST(words(*f.preferences), "stored");
        QCOMPARE(field->property("text").toString(), QString());
    }

    // Covers what dictionaryField skips by setting the text: focus by a click, then one key event
    // per character. The surrounding spaces are typed too and must be gone from the store and the
    // chip.
    void typingAWordAndReturn() {
        SettingsFixture f;
        f.open();
        QQuickItem *field = f.find(u"settings.dictionaryField"_s);
        f.clickItem(field);
        for (const QChar c : u" Zeziz "_s) {
            // toLatin1() gives 0 for a character outside Latin-1, so this loop suits plain words;
            // accented text beyond that range needs another way in.
            QTest::keyClick(f.window->controller().window(), c.toLatin1());
        }
        QTest::keyClick(f.window->controller().window(), Qt::Key_Return);
        f.settle();
        QCOMPARE(words(*f.preferences), QStringList{u"Zeziz"_s});
        QCOMPARE(f.findAll(u"settings.chip.word"_s).first()->property("text").toString(), u"Zeziz"_s);
    }

    void chipsRemoveByIdAndHideWhenEmpty() {
        SettingsFixture f;
        // The order matters: index 1 below means beta in the store, among the chip words and among
        // the remove buttons alike.
        for (const QString &word : {u"alpha"_s, u"<i>beta</i>"_s, u"gamma"_s}) {
            f.preferences->addDictionaryWord(word);
        }
        f.open();
        QVERIFY(f.shown(u"settings.dictionaryChips"_s));
        auto chipWords = f.findAll(u"settings.chip.word"_s);
        QCOMPARE(chipWords.size(), 3);
        QCOMPARE(chipWords[1]->property("text").toString(), u"<i>beta</i>"_s);
        QCOMPARE(chipWords[1]->property("textFormat").toInt(), int(Qt::PlainText));
        auto removes = f.findAll(u"settings.chip.remove"_s);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(removes[1]);
        QVERIFY(iface);
        // The accessible name carries the word, markup unchanged, so a screen reader can tell the
        // otherwise identical remove buttons apart.
        QCOMPARE(iface->text(QAccessible::Name), u"Remove <i>beta</i>"_s);

        // Taken before the click, because the entry is gone afterwards. The loop below then checks
        // by id, not by spelling, that the right one went.
        const QUuid betaID = f.preferences->dictionary()[1].id;
        QVERIFY(f.clickItem(removes[1]));
        QCOMPARE(words(*f.preferences), (QStringList{u"alpha"_s, u"gamma"_s}));
        for (const auto &entry : f.preferences->dictionary()) {
            QVERIFY(entry.id != betaID);
        }
        for (int i = 0; i < 2; ++i) {
            // The buttons are looked up again on each pass, since removing a word changes the
            // chips and an earlier list could hold items that no longer exist.
            QVERIFY(f.clickItem(f.findAll(u"settings.chip.remove"_s).first()));
        }
        QVERIFY(f.preferences->dictionary().isEmpty());
        QVERIFY(!f.shown(u"settings.dictionaryChips"_s));
    }

    // A pasted 10,000-character word is stored as it is and its chip stands alone on its row.
    void aHugeWordStandsAlone() {
        SettingsFixture f;
        f.preferences->addDictionaryWord(u"short"_s);
        // Placed between two short words, so the test sees the break before the huge chip as well
        // as the one after it.
        f.preferences->addDictionaryWord(QString(10000, u'x'));
        f.preferences->addDictionaryWord(u"tail"_s);
        f.open();
        QCOMPARE(f.preferences->dictionary()[1].displayWord.size(), 10000);
        QQuickItem *chips = f.find(u"settings.dictionaryChips"_s);
        QCOMPARE(chips->property("rowCount").toInt(), 3);
        const auto all = f.findAll(u"settings.chip"_s);
        // The chip is wider than the layout holding it, so it was not shrunk to fit. The x of 0
        // for it and for the next chip shows that each starts a row.
        QVERIFY(all[1]->width() > chips->width());
        QCOMPARE(all[1]->x(), 0.0);
        QCOMPARE(all[2]->x(), 0.0);
    }

    void shortcutRows_data() {
        QTest::addColumn<bool>("available");
        QTest::addRow("key tap on") << true;
        QTest::addRow("key tap off") << false;
    }
    void shortcutRows() {
        QFETCH(bool, available);
        SettingsFixture f;
        f.appStore->setKeyTapActive(available);
        f.open();
        // The three global shortcuts stay at full opacity in both cases, as they do not depend on
        // the key tap.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(f.find(u"shortcut.global.%1"_s.arg(i))->opacity(), 1.0);
        }
        for (int i = 0; i < 4; ++i) {
            // The four card shortcuts are dimmed to 0.45 and not hidden, so they can still be read
            // while the notice explains why they do not work.
            QCOMPARE(f.find(u"shortcut.card.%1"_s.arg(i))->opacity(), available ? 1.0 : 0.45);
        }
        QCOMPARE(f.shown(u"settings.shortcuts.unavailable"_s), !available);
        // The titles are checked in both cases, so a change of wording tied to the key tap would
        // fail as well.
        QCOMPARE(f.find(u"shortcut.global.0"_s)->property("title").toString(), u"Review suggestions"_s);
        QCOMPARE(f.find(u"shortcut.card.0"_s)->property("title").toString(), u"Fix"_s);
        QCOMPARE(f.find(u"shortcut.card.1"_s)->property("title").toString(), u"Skip"_s);
        QQuickItem *why = f.find(u"shortcut.card.3"_s);
        QCOMPARE(why->property("title").toString(), u"Why this fix?"_s);
        // The whole phrase is one entry, so it makes a single key cap and not one for Hold and one
        // for Alt. The accessible label has to read the same.
        QCOMPARE(why->property("keys").toStringList(), QStringList{u"Hold Alt"_s});
        QCOMPARE(why->findChild<QQuickItem *>(u"shortcut.caps"_s)->property("accessibleLabel").toString(), u"Hold Alt"_s);
    }
};

DZ_TEST_GUI_MAIN(SettingsPageTest)
#include "tst_settings_page.moc"
