// The account block of the Settings window over canned account answers: the signed-out and
// signed-in forms, the deletion confirmation, what each action logs (always `action`, and the
// store's message as full-fidelity content), busy disabling the button row only, and the
// sign-out and deletion tasks outliving the window that started them.
#include "DazEvizaUI/ZuvTheme.h"
#include "Features/Settings/AccountSectionModel.h"
#include "support/GuiTestMain.h"
#include "support/settings/SettingsFixture.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString deletePath = u"/v2/account/delete"_s;
const QString logoutPath = u"/v2/auth/logout"_s;

// Each "account.action" as "action" or "action signedIn=value".
QStringList actions(LogRecorder &recorder) {
    // Turns the events into lines so that a test can compare order, number and content in one go.
    // An event with the wrong subsystem or level, or with a message, gets an extra mark and so
    // fails any such comparison.
    QStringList result;
    for (const auto &event : recorder.named(u"account.action"_s)) {
        // A missing action is spelled out instead of left empty, so the failed comparison says
        // what was absent.
        QString line = event.metadata.value(u"action"_s, u"<no action>"_s);
        if (event.metadata.contains(u"signedIn"_s)) {
            line += u" signedIn="_s + event.metadata.value(u"signedIn"_s);
        }
        if (event.subsystem != u"settings"_s || event.level != DiagnosticLogLevel::info || event.message) {
            line += u" <wrong event>"_s;
        }
        result.append(line);
    }
    return result;
}

// Turns the loop, moving virtual time to each next sleeper, until `done` holds.
bool driveUntil(ManualClock &clock, const std::function<bool()> &done) {
    // The limit keeps a condition that never holds from hanging the test. When nothing sleeps, a
    // round merely turns the loop, and the result is the condition's last value, for the caller to
    // verify.
    for (int i = 0; i < 1000 && !done(); ++i) {
        dz::test::settle();
        if (done()) {
            break;
        }
        if (const auto next = clock.nextDeadline()) {
            // Jumps exactly to the next deadline: with the clock at 2 s and a sleeper due at 5 s
            // it advances by 3 s. Sleepers due later are left for later rounds, which keeps their
            // order.
            clock.advance(*next - clock.monotonic());
        }
    }
    return done();
}

} // namespace

class AccountSectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signedOutShowsTheSignInButtonsAndNoMessageLine() {
        SettingsFixture f;
        f.makeAccount(std::nullopt);
        // The same store message has two possible places. Signed out it belongs to the sign-in
        // form as auth.message, and the account block's own line must stay hidden so that it is
        // not shown twice.
        f.account.store->setMessage(u"Sign-in was cancelled."_s);
        f.open();
        QVERIFY(f.shown(u"account.invite"_s));
        QVERIFY(f.shown(u"auth.apple"_s));
        QVERIFY(!f.shown(u"account.identity"_s));
        QVERIFY(!f.shown(u"account.buttons"_s));
        QVERIFY(!f.shown(u"account.message"_s));
        QCOMPARE(f.text(u"auth.message"_s), u"Sign-in was cancelled."_s);
    }

    void identity_data() {
        QTest::addColumn<std::optional<QString>>("email");
        QTest::addColumn<bool>("apple");
        QTest::addColumn<std::optional<bool>>("google");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("provider");
        // Without an address the title falls back to "Signed in".
        QTest::addRow("no email") << std::optional<QString>{} << true << std::optional<bool>{} << u"Signed in"_s
                                  << u"Signed in with Apple"_s;
        // Apple wins when both providers are set. Google is named in the one row where it is true
        // and Apple is false; with Google absent, the row below falls back to Apple.
        QTest::addRow("both providers") << std::optional(u"a@example.com"_s) << true << std::optional(true)
                                        << u"a@example.com"_s << u"Signed in with Apple"_s;
        // The address contains markup and is expected back letter for letter, which goes with the
        // plain text format checked in identity().
        QTest::addRow("apple false, google absent") << std::optional(u"<b>b</b>@example.com"_s) << false
                                                    << std::optional<bool>{} << u"<b>b</b>@example.com"_s
                                                    << u"Signed in with Apple"_s;
        QTest::addRow("google") << std::optional(u"g@example.com"_s) << false << std::optional(true) << u"g@example.com"_s
                                << u"Signed in with Google"_s;
    }
    void identity() {
        QFETCH(std::optional<QString>, email);
        QFETCH(bool, apple);
        QFETCH(std::optional<bool>, google);
        SettingsFixture f;
        f.makeAccount(makeAccount(firstAccountID, email, apple, google));
        f.open();
        QVERIFY(f.shown(u"account.identity"_s));
        QVERIFY(!f.shown(u"account.invite"_s));
        // QTEST compares with the column of the given name, so title and provider need no QFETCH.
        QTEST(f.text(u"account.title"_s), "title");
        QTEST(f.text(u"account.provider"_s), "provider");
        QCOMPARE(f.find(u"account.title"_s)->property("textFormat").toInt(), int(Qt::PlainText));
    }

    // "Delete account…" and "Keep my account" log and send nothing.
    void confirmationOpensAndCloses() {
        // The fixture starts signed in unless makeAccount() says otherwise; the last check of this
        // test relies on it too.
        SettingsFixture f;
        f.open();
        QVERIFY(!f.shown(u"settings.deletionConfirmation"_s));
        QVERIFY(f.click(u"settings.deleteAccount"_s));
        QVERIFY(f.shown(u"settings.deletionConfirmation"_s));
        QVERIFY(f.click(u"settings.keepAccount"_s));
        QVERIFY(!f.shown(u"settings.deletionConfirmation"_s));
        QCOMPARE(actions(f.account.recorder), (QStringList{u"delete_account.requested"_s, u"delete_account.kept"_s}));
        QVERIFY(f.account.sent(deletePath).isEmpty());
        QVERIFY(f.account.store->isSignedIn());
    }

    void deleteForever_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("signedIn");
        QTest::addColumn<QString>("message");
        // In the first row the server's answer has no text, so the expected message is the store's
        // own. In the second the text comes from the server's error envelope.
        QTest::addRow("deleted: signed out") << 200 << u"false"_s << u"Your account has been deleted."_s;
        QTest::addRow("refused: message line") << 500 << u"true"_s << u"<b>Deletion</b> failed, try later."_s;
    }
    void deleteForever() {
        QFETCH(int, status);
        QFETCH(QString, signedIn);
        QFETCH(QString, message);
        SettingsFixture f;
        f.open();
        // The answer has to be in place before the confirming click, which sends the request.
        f.account.answer(deletePath, status == 200 ? jsonAnswer(200, QJsonObject{{u"success"_s, true}})
                                                   : envelopeAnswer(status, message));
        QVERIFY(f.click(u"settings.deleteAccount"_s));
        QVERIFY(f.click(u"settings.confirmDelete"_s));
        f.settle();
        QCOMPARE(f.account.sent(deletePath).size(), 1);
        QCOMPARE(actions(f.account.recorder), (QStringList{u"delete_account.requested"_s, u"delete_account.confirmed"_s,
                                                           u"delete_account.finished signedIn="_s + signedIn}));
        QVERIFY(!f.shown(u"settings.deletionConfirmation"_s));
        // Only a refused deletion leaves the user signed in. Then the identity stays and the
        // message line appears; after a successful one the invitation takes their place and the
        // line goes with the signed-in form.
        const bool stays = signedIn == u"true";
        QCOMPARE(f.shown(u"account.identity"_s), stays);
        QCOMPARE(f.shown(u"account.invite"_s), !stays);
        QCOMPARE(f.shown(u"account.message"_s), stays);
        if (stays) {
            QCOMPARE(f.text(u"account.message"_s), message);
            QCOMPARE(f.find(u"account.message"_s)->property("color").value<QColor>(), zuvNamedColor(ZuvColorName::cherry, false));
        }
        // The closing event carries the store's message as its content.
        const auto finished = f.account.recorder.named(u"account.action"_s).last();
        // Compared with the store instead of the column, so the log must hold what the store ended
        // up with, markup included.
        QCOMPARE(finished.content.value(u"message"_s), f.account.store->message().value_or(QString()));
    }

    // While a sign-out runs the button row is disabled; the confirmation panel is not.
    void busyDisablesTheRowOnly() {
        SettingsFixture f;
        f.open();
        f.account.routes.insert(logoutPath, [](const HttpExchange &) { return jsonAnswer(200, QJsonObject{{u"revoked"_s, true}}); });
        // The confirmation is opened first, because the button that opens it is disabled once the
        // sign-out runs.
        QVERIFY(f.click(u"settings.deleteAccount"_s));
        // Holds back the removal of the stored credentials. The sign-out cannot finish without it,
        // so the store stays busy for as long as the checks below need.
        f.account.credentials->holding = {u"remove"_s};
        QVERIFY(f.click(u"settings.signOut"_s));
        QVERIFY(f.account.store->busy());
        QVERIFY(!f.find(u"account.buttons"_s)->isEnabled());
        QVERIFY(!f.find(u"settings.signOut"_s)->isEnabled());
        QVERIFY(!f.find(u"settings.deleteAccount"_s)->isEnabled());
        QVERIFY(f.find(u"settings.confirmDelete"_s)->isEnabled());
        QVERIFY(f.find(u"settings.keepAccount"_s)->isEnabled());
        // A click on the disabled row does nothing.
        f.click(u"settings.signOut"_s);

        // The hold is lifted before the waiting call is released, so that any further removal
        // passes straight through.
        f.account.credentials->holding.clear();
        f.account.credentials->releaseNewestFirst();
        QVERIFY(driveUntil(f.account.clock, [&] { return !f.account.store->busy(); }));
        f.settle();
        QVERIFY(!f.account.store->isSignedIn());
        // Signing out with the confirmation still open logs no delete_account.kept: that event
        // belongs to the button, not to the panel going away.
        QCOMPARE(actions(f.account.recorder),
                 (QStringList{u"delete_account.requested"_s, u"sign_out"_s, u"sign_out.finished signedIn=false"_s}));
        QVERIFY(f.shown(u"account.invite"_s));
        QVERIFY(!f.shown(u"account.message"_s));
    }

    void recordKeepsTheCallersAction() {
        ManualClock clock;
        LogRecorder recorder{clock};
        // The caller already supplies an action, so the "sign_out" argument must not overwrite it.
        // The second call supplies none and gets the argument filled in.
        AccountSectionModel::record(recorder.log.get(), nullptr, u"sign_out"_s, {{u"action"_s, u"custom"_s}, {u"k"_s, u"v"_s}});
        AccountSectionModel::record(recorder.log.get(), nullptr, u"sign_out"_s);
        const auto events = recorder.named(u"account.action"_s);
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].metadata, (DiagnosticFields{{u"action"_s, u"custom"_s}, {u"k"_s, u"v"_s}}));
        QCOMPARE(events[1].metadata, (DiagnosticFields{{u"action"_s, u"sign_out"_s}}));
        // Without a store the message is still logged, as an empty string, so the field is present
        // whatever the state.
        QCOMPARE(events[1].content, (DiagnosticFields{{u"message"_s, u""_s}}));
    }

    // Closing the window does not cancel a deletion in flight: the task holds the store and the
    // log, writes its closing event, and leaves the gone section alone.
    void closingTheWindowDuringASlowDeletion() {
        SettingsFixture f;
        f.open();
        // The answer arrives after 5 s of virtual time, which leaves room to close the window
        // while the request is out.
        f.account.answer(deletePath, jsonAnswer(200, QJsonObject{{u"success"_s, true}}, 5s));
        QVERIFY(f.click(u"settings.deleteAccount"_s));
        QVERIFY(f.click(u"settings.confirmDelete"_s));
        // Checked before the window goes, so that what follows concerns a deletion already sent
        // and not one that never started.
        QCOMPARE(f.account.sent(deletePath).size(), 1);
        QVERIFY(f.account.store->busy());
        f.window->controller().close();
        // Closing alone could leave the section alive; destroying the window makes sure that the
        // task finishes without it.
        f.window.reset();
        // Covers the delay of the answer exactly. driveUntil() then sees to whatever the store
        // still has to wait for before it stops being busy.
        f.account.clock.advance(5s);
        dz::test::settle();
        QVERIFY(driveUntil(f.account.clock, [&] { return !f.account.store->busy(); }));
        dz::test::settle();
        QVERIFY(!f.account.store->isSignedIn());
        // The finished event is there although the section that logged the first two is gone, so
        // the task itself must keep what it needs to write it.
        QCOMPARE(actions(f.account.recorder), (QStringList{u"delete_account.requested"_s, u"delete_account.confirmed"_s,
                                                           u"delete_account.finished signedIn=false"_s}));
    }

    void closingTheWindowDuringASignOut() {
        SettingsFixture f;
        f.open();
        f.account.routes.insert(logoutPath, [](const HttpExchange &) { return jsonAnswer(200, QJsonObject{{u"revoked"_s, true}}); });
        f.account.credentials->holding = {u"remove"_s};
        QVERIFY(f.click(u"settings.signOut"_s));
        // Here the window is destroyed without being closed first, while the removal of the
        // credentials is still held. The sign-out must finish once that is released, and log its
        // result.
        f.window.reset();
        f.account.credentials->holding.clear();
        f.account.credentials->releaseNewestFirst();
        QVERIFY(driveUntil(f.account.clock, [&] { return !f.account.store->busy(); }));
        dz::test::settle();
        QCOMPARE(actions(f.account.recorder), (QStringList{u"sign_out"_s, u"sign_out.finished signedIn=false"_s}));
    }
};

DZ_TEST_GUI_MAIN(AccountSectionTest)
#include "tst_account_section.moc"
