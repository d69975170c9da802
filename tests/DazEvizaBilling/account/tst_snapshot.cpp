// The account snapshot in the secret store: the three states with the calls each resolution
// makes, the launch read (shown at once, ignored when it does not read, reported when it
// fails), and the two orders the asynchronous secret store could break: a late launch read
// over a resolved account, and a removal overtaking an earlier save.
#include "AccountTestSupport.h"
#include "support/TestMain.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString accountPath = u"/v2/account"_s;
// What the cache holds when the measured refreshes begin. untracked starts with an empty cache and
// no refresh made, written starts with the first account's text already stored, and forgotten
// starts after a refresh without a token has removed the item.
enum class Start { untracked, written, forgotten };
enum class Resolution { sameAccount, otherAccount, noAccount };

} // namespace

// The macro specialises a Qt template, so it stands at global scope, outside the unnamed
// namespace. It makes the enums known as meta-types, which the data columns and QFETCH rely on.
Q_DECLARE_METATYPE(Start)
Q_DECLARE_METATYPE(Resolution)

class AccountSnapshotTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachResolutionWritesOnlyWhatChanged_data() {
        QTest::addColumn<Start>("start");
        QTest::addColumn<Resolution>("resolution");
        QTest::addColumn<int>("saves");
        QTest::addColumn<int>("removals");
        QTest::addColumn<QString>("cached"); // "first", "second" or "none"
        // The value hasForgottenCache() must have after both refreshes, not before them.
        QTest::addColumn<bool>("forgotten");
        QTest::addRow("untracked, an account: one save") << Start::untracked << Resolution::sameAccount << 1 << 0 << u"first"_s << false;
        QTest::addRow("untracked, none: one removal") << Start::untracked << Resolution::noAccount << 0 << 1 << u"none"_s << true;
        QTest::addRow("written, the same account: nothing") << Start::written << Resolution::sameAccount << 0 << 0 << u"first"_s << false;
        // A different account replaces the stored text with one save. No removal comes first, so
        // the cache is not emptied on the way.
        QTest::addRow("written, another account: one save") << Start::written << Resolution::otherAccount << 1 << 0 << u"second"_s << false;
        QTest::addRow("written, none: one removal") << Start::written << Resolution::noAccount << 0 << 1 << u"none"_s << true;
        QTest::addRow("forgotten, none: nothing") << Start::forgotten << Resolution::noAccount << 0 << 0 << u"none"_s << true;
        // The flag stays true here: the removal made while preparing the row set it, and the later
        // save of an account does not clear it.
        QTest::addRow("forgotten, an account: one save") << Start::forgotten << Resolution::sameAccount << 1 << 0 << u"first"_s << true;
    }
    void eachResolutionWritesOnlyWhatChanged() {
        QFETCH(Start, start);
        QFETCH(Resolution, resolution);
        QFETCH(int, saves);
        QFETCH(int, removals);
        QFETCH(QString, cached);
        QFETCH(bool, forgotten);
        const QString first = AccountSnapshot::text(makeAccount(firstAccountID));
        const QString second = AccountSnapshot::text(makeAccount(secondAccountID));

        StoreFixture f;
        if (start == Start::written) {
            // The item has to be in place before make(), because the launch read picks it up
            // there. Set later, the store would not know the text and would save the same account
            // again.
            f.cache->item = first;
        }
        f.make();
        if (start == Start::forgotten) {
            f.run(f.store->refresh(false)); // no token: the item goes
            QVERIFY(f.store->hasForgottenCache());
        }
        // Drops the launch read and, for forgotten, the removal made in preparation, so the counts
        // below cover the two refreshes alone. Without this the row "forgotten, none" would count
        // 1 removal instead of 0.
        f.cache->calls.clear();

        // The token decides whether there is an account at all: without one the refresh resolves
        // to none, whatever account answer is set up below.
        f.credentials->item = resolution == Resolution::noAccount ? std::nullopt : std::optional(u"token-1"_s);
        f.answer(accountPath, accountAnswer(makeAccount(resolution == Resolution::otherAccount ? secondAccountID : firstAccountID)));
        f.run(f.store->refresh(false));
        // A second, equal resolution never writes again.
        f.answer(accountPath, accountAnswer(makeAccount(resolution == Resolution::otherAccount ? secondAccountID : firstAccountID)));
        f.run(f.store->refresh(false));

        const QStringList operations = f.cache->operations();
        // The counts span both refreshes. A row expecting 1 save therefore also shows that the
        // second, equal resolution added none.
        QCOMPARE(operations.count(u"save"_s), saves);
        QCOMPARE(operations.count(u"remove"_s), removals);
        // "none" becomes a null string, the same value that value_or(QString()) gives for a
        // missing item, so one comparison serves all the rows.
        const QString expectedText = cached == u"first" ? first : cached == u"second" ? second : QString();
        QCOMPARE(f.store->cachedSnapshot().value_or(QString()), expectedText);
        QCOMPARE(f.cache->item.value_or(QString()), expectedText);
        QCOMPARE(f.store->hasForgottenCache(), forgotten);
        QVERIFY(f.store->hasResolvedInitialAccount());
    }

    void aFailedWriteIsTriedAgainByTheNextResolution() {
        StoreFixture f;
        // Failures are keyed by operation name, so only the removal fails and the launch read
        // still works. The code given here must come back as text in the logged metadata.
        f.cache->failing.insert(u"remove"_s, SessionCredentialError::keychain(-25293));
        f.make();
        f.run(f.store->refresh(false));
        // The flag may be set only once the removal has succeeded. Set too early, it would make
        // the next resolution skip the write, as in the row "forgotten, none: nothing".
        QVERIFY(!f.store->hasForgottenCache());
        const auto failures = f.recorder.named(u"account.cache_write"_s);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().level, DiagnosticLogLevel::error);
        QCOMPARE(failures.first().metadata.value(u"error.cause.code"_s), u"-25293"_s);

        f.cache->failing.clear();
        f.run(f.store->refresh(false));
        // The fake store records failed calls too: one failed removal and one retry make 2.
        QCOMPARE(f.cache->operations().count(u"remove"_s), 2);
        QVERIFY(f.store->hasForgottenCache());
    }

    void theLaunchShowsTheLastAccountAtOnce() {
        StoreFixture f;
        f.cache->item = AccountSnapshot::text(makeAccount(firstAccountID));
        f.credentials->item = u"token-1"_s;
        f.answer(accountPath, offline());
        f.make();
        // No refresh has run yet, so this account can only come from the stored text.
        QCOMPARE(f.store->account(), std::optional(makeAccount(firstAccountID)));
        QCOMPARE(f.store->accessState(), SubscriptionAccessState::available);
        // Showing a stored account is not the same as resolving it: access is already available
        // while this stays false until a refresh has decided.
        QVERIFY(!f.store->hasResolvedInitialAccount());
        const auto changed = f.recorder.named(u"account.changed"_s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().metadata.value(u"previousAccountID"_s), u"none"_s);
        QCOMPARE(changed.first().content.value(u"email"_s), u"reader@example.com"_s);

        // No network: the account stays, though unverified.
        f.run(f.store->refresh(false));
        QCOMPARE(f.store->accessState(), SubscriptionAccessState::available);
        // The failed load is remembered separately from the access state, which stays available.
        // Being offline is logged at info level, not as an error.
        QVERIFY(f.store->accountLoadFailed());
        QCOMPARE(f.recorder.named(u"account.refresh"_s).first().level, DiagnosticLogLevel::info);
    }

    void aSnapshotThatDoesNotReadIsIgnoredSilently_data() {
        QTest::addColumn<QString>("text");
        QTest::addRow("without appleLinked") << u"{\"account\":{\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\"}}"_s;
        QTest::addRow("not JSON") << u"{\"account\":"_s;
        // The reader accepts a lower-case id, although the texts the store writes carry upper-case
        // ones.
        QTest::addRow("a lower-case id reads") << u"{\"account\":{\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"appleLinked\":true}}"_s;
    }
    void aSnapshotThatDoesNotReadIsIgnoredSilently() {
        QFETCH(QString, text);
        StoreFixture f;
        f.cache->item = text;
        f.make();
        // The expectation is taken from the text itself: of the three rows only the last contains
        // this key. A new row that has the key but must fail would need a column of its own.
        const bool reads = text.contains(u"appleLinked"_s);
        QCOMPARE(f.store->isSignedIn(), reads);
        QCOMPARE(f.store->cachedSnapshot().has_value(), reads);
        QVERIFY(f.recorder.named(u"account.cache_read"_s).isEmpty());
        QCOMPARE(f.store->accessState(), reads ? SubscriptionAccessState::available : SubscriptionAccessState::checking);
    }

    void aFailedLaunchReadIsReportedAndLeavesTheStoreChecking() {
        StoreFixture f;
        f.cache->item = AccountSnapshot::text(makeAccount());
        // "token" is the name under which the fake store files its read operation. Here the read
        // itself fails, unlike a read that succeeds and returns unusable text, so one event is
        // expected.
        f.cache->failing.insert(u"token"_s, SessionCredentialError::keychain(SecretStatus::interactionNotAllowed));
        f.make();
        QVERIFY(!f.store->isSignedIn());
        QCOMPARE(f.store->accessState(), SubscriptionAccessState::checking);
        QCOMPARE(f.recorder.named(u"account.cache_read"_s).size(), 1);
    }

    void aStoreWithInjectedCredentialsAndNoCacheKeepsNoSnapshot() {
        StoreFixture f;
        // Must come before make(), so that the store is built without a cache.
        f.cache.reset();
        f.make();
        f.run(f.store->refresh(false));
        QVERIFY(f.store->hasResolvedInitialAccount());
        // The account resolves to none, but with no cache there is nothing to remove, so the flag
        // stays false.
        QVERIFY(!f.store->hasForgottenCache());
    }

    // The launch read is slow; a sign-out resolves the account first. The late read must not
    // bring the account back, and a refresh waits for it before deciding.
    void aLateLaunchReadNeverShowsAnAccountOverAResolvedOne() {
        StoreFixture f;
        f.cache->item = AccountSnapshot::text(makeAccount());
        // Reads are held from the start, so make() returns with the launch read still waiting.
        f.cache->holding = {u"token"_s};
        f.make();
        QVERIFY(!f.store->hasRestored());
        // begin() starts the refresh without waiting for its end. Waiting here would not finish,
        // since the refresh depends on the held read.
        auto refreshing = f.begin(f.store->refresh(false));
        QVERIFY(f.sent(u"/v2/billing/plans"_s).isEmpty()); // the refresh waits for the read
        // This affects later calls only; the launch read already waiting stays held until
        // releaseNewestFirst().
        f.cache->holding.clear();
        f.run(f.store->signOut());
        QVERIFY(f.store->hasResolvedInitialAccount());

        f.cache->releaseNewestFirst();
        settle();
        drive(f.clock, refreshing);
        QVERIFY(!f.store->isSignedIn());
        // Checks the whole course and not just the end state: the late account was not shown even
        // briefly.
        QVERIFY(f.recorder.named(u"account.changed"_s).isEmpty());
        QCOMPARE(f.cache->item, std::nullopt); // the sign-out's removal went through
        QCOMPARE(f.store->accessState(), SubscriptionAccessState::signInRequired);
    }

    // A sign-out right after a load: the save of the loaded account and the removal of the
    // sign-out go one after the other, whatever order the secret store would finish them in.
    void aRemovalNeverOvertakesAnEarlierSave() {
        StoreFixture f;
        f.credentials->item = u"token-1"_s;
        f.answer(accountPath, accountAnswer(makeAccount()));
        f.make();
        // Set after make(), so the launch read is already done and only the writes wait.
        f.cache->holding = {u"save"_s, u"remove"_s};
        f.run(f.store->refresh(false));
        // The account shows while its save is still held: a refresh does not wait for the cache
        // write.
        QVERIFY(f.store->isSignedIn());
        f.run(f.store->signOut());
        QVERIFY(!f.store->isSignedIn());

        // Newest first is the order that would let the removal finish before the save if both were
        // waiting together. Since they are queued, each needs a round of its own: the save is
        // freed first, which lets the removal start. The bound of 4 ends the loop should calls
        // keep appearing.
        for (int round = 0; round < 4 && !f.cache->waiting().isEmpty(); ++round) {
            f.cache->releaseNewestFirst();
            settle();
        }
        // mid(1) skips the launch read, which is the first recorded operation.
        QCOMPARE(f.cache->operations().mid(1), (QStringList{u"save"_s, u"remove"_s}));
        QCOMPARE(f.cache->item, std::nullopt);
        QCOMPARE(f.store->cachedSnapshot(), std::nullopt);
        QVERIFY(f.store->hasForgottenCache());
    }
};

DZ_TEST_MAIN(AccountSnapshotTest)
#include "tst_snapshot.moc"
