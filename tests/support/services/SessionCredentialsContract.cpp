/*
 * Holds SessionCredentialStore to one set of expectations over whatever SecretStore the factory
 * supplies. Each test takes a store from the factory, clears it, plants raw items where the case
 * needs them, then drives the credential store through short text steps. Answers and log records
 * are compared as text, and the raw items are read past the credential store, which shows what a
 * migration or removal really left behind. A failed check returns from the test before its closing
 * clear, so the clear at the start is the one that the tests rely on.
 */
#include "support/services/SessionCredentialsContract.h"

#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace dz::test {

namespace {
using Bytes = std::optional<QByteArray>;

// Planting, looking up and deleting all build their key here, so they name the same item for a
// given service and account.
SecretItemQuery itemQuery(const QString &service, const QString &account = SessionCredentialStore::sessionAccount()) {
    return SecretItemQuery{service, account, SessionCredentialStore::accessGroup()};
}

// Only a missing item becomes an empty optional. Any other failure comes back as marker text, so a
// comparison fails with the status visible and cannot pass for "nothing stored".
Bytes stored(SecretStore &store, const QString &service, const QString &account = SessionCredentialStore::sessionAccount()) {
    const SecretCopyResult found = run(store.copyMatching(itemQuery(service, account)));
    if (found.status == SecretStatus::itemNotFound) {
        return std::nullopt;
    }
    if (found.status != SecretStatus::success) {
        return QByteArray("<status ") + QByteArray::number(found.status) + '>';
    }
    return found.data.value_or(QByteArray("<no data>"));
}

// An empty optional plants nothing, while an empty byte array plants an item with empty data. The
// item must not exist yet, because the add has to report success. A failure here returns only from
// this helper: the test is marked failed but its caller runs on.
void put(SecretStore &store, const QString &service, const Bytes &bytes) {
    if (!bytes) {
        return;
    }
    SecretItemAttributes attributes;
    attributes.data = *bytes;
    QCOMPARE(run(store.add(itemQuery(service), attributes)), SecretStatus::success);
}

// Every kind other than invalidEncoding is shown with its status number.
QString describe(const SessionCredentialError &error) {
    return error.kind == SessionCredentialError::Kind::invalidEncoding
               ? QStringLiteral("error:invalidEncoding")
               : QStringLiteral("error:keychain(%1)").arg(error.status);
}

// One step of a case and what it answered, as text.
QString perform(SessionCredentialStore &credentials, const QString &step) {
    // The result has three outcomes: an error, no item, or a text. An empty stored text therefore
    // answers "value:" and not "nothing".
    if (step == u"token") {
        const auto token = run(credentials.token());
        if (!token) {
            return describe(token.error());
        }
        return *token ? QStringLiteral("value:") + **token : QStringLiteral("nothing");
    }
    if (step.startsWith(u"save:")) {
        // Drops the five characters of "save:", so "save:b" saves "b" and a bare "save:" saves the
        // empty string.
        const auto saved = run(credentials.save(step.mid(5)));
        return saved ? QStringLiteral("ok") : describe(saved.error());
    }
    if (step == u"remove") {
        const auto removed = run(credentials.remove());
        return removed ? QStringLiteral("ok") : describe(removed.error());
    }
    // Aborts the run, so a misspelt step in a row cannot go unnoticed.
    qFatal("unknown step");
}

// "name" or "name{key=value,...}" without "keychainAccount", which every record must carry.
QStringList describeRecords(const QList<DiagnosticEvent> &events, const QString &account) {
    QStringList lines;
    for (const auto &event : events) {
        if (event.subsystem != u"auth") {
            continue;
        }
        // The Qt Test macros leave with a plain return, which a function returning a list does not
        // allow, hence the lambda. After a failed check the test is marked failed and the loop
        // still describes the record.
        [&] {
            QCOMPARE(event.level, DiagnosticLogLevel::info);
            QVERIFY(!event.message);
            QVERIFY(!event.sessionID && !event.requestID);
            QVERIFY(event.content.isEmpty());
            QCOMPARE(event.metadata.value(QStringLiteral("keychainAccount")), account);
        }();
        DiagnosticFields metadata = event.metadata;
        metadata.remove(QStringLiteral("keychainAccount"));
        QStringList pairs;
        // An insert record becomes "session.saved{mode=insert}". The expected records carry at
        // most one pair, so the order of the fields does not matter to them.
        for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
            pairs << it.key() + u'=' + it.value();
        }
        lines << (pairs.isEmpty() ? event.name : event.name + u'{' + pairs.join(u',') + u'}');
    }
    return lines;
}
} // namespace

SessionCredentialsContract::SessionCredentialsContract(Factory factory) : m_factory(std::move(factory)) {}

// Covers both services with both accounts, four items in all. An item that was not there counts as
// cleared, so this also works on a fresh store.
void SessionCredentialsContract::clear(SecretStore &store) {
    for (const QString &service : {SessionCredentialStore::legacyService(), SessionCredentialStore::currentService()}) {
        for (const QString &account :
             {SessionCredentialStore::sessionAccount(), SessionCredentialStore::subscriberAccount()}) {
            const SecretStatusCode status = run(store.deleteItem(itemQuery(service, account)));
            QVERIFY2(status == SecretStatus::success || status == SecretStatus::itemNotFound,
                     qPrintable(QString::number(status)));
        }
    }
}

// Each row gives the items before, the steps, one answer per step, the log records in order and
// the items after. In the item columns an empty optional means that the item is absent.
void SessionCredentialsContract::edgeCases_data() {
    QTest::addColumn<Bytes>("legacy");      // the item under the legacy service before the steps
    QTest::addColumn<Bytes>("current");     // and under the current service
    QTest::addColumn<QStringList>("steps"); // "token", "save:<text>", "remove"
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<Bytes>("legacyAfter");
    QTest::addColumn<Bytes>("currentAfter");

    const Bytes none;
    const QString migrated = QStringLiteral("session.legacy_migrated");
    const QString duplicateRemoved = QStringLiteral("session.legacy_duplicate_removed");
    const QString updated = QStringLiteral("session.saved{mode=update}");
    const QString inserted = QStringLiteral("session.saved{mode=insert}");
    const QString removed = QStringLiteral("session.removed");
    // Reads up to the first NUL, so a row cannot plant bytes that contain one.
    auto bytes = [](const char *text) { return Bytes(QByteArray(text)); };
    const QStringList nothing;

    QTest::addRow("nothing stored: token answers nothing and records nothing")
        << none << none << QStringList{u"token"_s} << QStringList{u"nothing"_s} << nothing << none << none;
    // Removal is recorded even when there was nothing to delete, unlike the read in the row above.
    QTest::addRow("nothing stored: remove succeeds")
        << none << none << QStringList{u"remove"_s} << QStringList{u"ok"_s} << QStringList{removed} << none << none;
    // The token is read twice but only one record is expected: the second read finds the current
    // item and moves nothing.
    QTest::addRow("legacy only: token moves it over, then reads it directly")
        << bytes("legacy-token") << none << QStringList{u"token"_s, u"token"_s}
        << QStringList{u"value:legacy-token"_s, u"value:legacy-token"_s} << QStringList{migrated} << none
        << bytes("legacy-token");
    // Reading does not tidy up: with a current item present, the legacy one stays until a save or
    // a remove.
    QTest::addRow("both: token answers the current one and leaves the legacy one")
        << bytes("old") << bytes("current-token") << QStringList{u"token"_s} << QStringList{u"value:current-token"_s}
        << nothing << bytes("old") << bytes("current-token");
    QTest::addRow("both: save deletes the legacy item, then updates")
        << bytes("old") << bytes("current-token") << QStringList{u"save:new-token"_s, u"token"_s}
        << QStringList{u"ok"_s, u"value:new-token"_s} << QStringList{duplicateRemoved, updated} << none << bytes("new-token");
    // The old text becomes the current item first, so the save that follows finds an item and is
    // recorded as an update, not an insert.
    QTest::addRow("legacy only: save moves it over, then updates")
        << bytes("old") << none << QStringList{u"save:new-token"_s} << QStringList{u"ok"_s}
        << QStringList{migrated, updated} << none << bytes("new-token");
    QTest::addRow("first save ever inserts")
        << none << none << QStringList{u"save:first"_s, u"token"_s} << QStringList{u"ok"_s, u"value:first"_s}
        << QStringList{inserted} << none << bytes("first");
    QTest::addRow("current only: save updates")
        << none << bytes("a") << QStringList{u"save:b"_s} << QStringList{u"ok"_s} << QStringList{updated} << none << bytes("b");
    // The bytes FF and FE occur nowhere in UTF-8. The failed read must leave the item as it was,
    // so the same bytes are expected afterwards.
    QTest::addRow("stored bytes that are not UTF-8 fail to read and stay")
        << none << bytes("ab\xff\xfe") << QStringList{u"token"_s} << QStringList{u"error:invalidEncoding"_s}
        << QStringList{u"session.read_failed{reason=invalid_encoding}"_s} << none << bytes("ab\xff\xfe");
    // ED A0 80 follows the three-byte pattern and would give U+D800, half of a surrogate pair,
    // which UTF-8 does not allow.
    QTest::addRow("an encoded surrogate is not UTF-8")
        << none << bytes("\xed\xa0\x80") << QStringList{u"token"_s} << QStringList{u"error:invalidEncoding"_s}
        << QStringList{u"session.read_failed{reason=invalid_encoding}"_s} << none << bytes("\xed\xa0\x80");
    // C0 AF spells U+002F, the slash, in two bytes where one is enough; a lenient decoder would
    // accept it.
    QTest::addRow("an overlong form is not UTF-8")
        << none << bytes("\xc0\xaf") << QStringList{u"token"_s} << QStringList{u"error:invalidEncoding"_s}
        << QStringList{u"session.read_failed{reason=invalid_encoding}"_s} << none << bytes("\xc0\xaf");
    // Saving must not depend on decoding the old item: only the update is recorded, with no failed
    // read.
    QTest::addRow("the next save overwrites bytes that are not UTF-8")
        << none << bytes("\xff") << QStringList{u"save:fresh"_s, u"token"_s} << QStringList{u"ok"_s, u"value:fresh"_s}
        << QStringList{updated} << none << bytes("fresh");
    // Guards the difference between an item with empty data and no item at all.
    QTest::addRow("an empty string reads back empty, not as nothing")
        << none << none << QStringList{u"save:"_s, u"token"_s} << QStringList{u"ok"_s, u"value:"_s} << QStringList{inserted} << none
        << Bytes(QByteArray(""));
    // The characters take 1, 2, 1, 3 and 4 bytes, so the stored item is 11 bytes long and every
    // UTF-8 length is covered.
    QTest::addRow("text beyond ASCII travels as UTF-8")
        << none << none << QStringList{QStringLiteral("save:t\u00f6k\u20ac\U0001F600"), u"token"_s}
        << QStringList{u"ok"_s, QStringLiteral("value:t\u00f6k\u20ac\U0001F600")} << QStringList{inserted} << none
        << bytes("t\xc3\xb6k\xe2\x82\xac\xf0\x9f\x98\x80");
    // EF BB BF is U+FEFF. A decoder that strips it would answer "value:tok" and so change the
    // token.
    QTest::addRow("a leading byte-order mark is kept")
        << none << bytes("\xef\xbb\xbftok") << QStringList{u"token"_s} << QStringList{QStringLiteral("value:\ufefftok")}
        << nothing << none << bytes("\xef\xbb\xbftok");
    // Two items go but a single record is expected.
    QTest::addRow("remove deletes both items")
        << bytes("old") << bytes("current-token") << QStringList{u"remove"_s, u"token"_s} << QStringList{u"ok"_s, u"nothing"_s}
        << QStringList{removed} << none << none;
}

void SessionCredentialsContract::edgeCases() {
    QFETCH(Bytes, legacy);
    QFETCH(Bytes, current);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, records);
    QFETCH(Bytes, legacyAfter);
    QFETCH(Bytes, currentAfter);

    // The factory is called for each data row, and the clear below covers a factory whose stores
    // share their contents.
    const auto store = m_factory();
    clear(*store);
    put(*store, SessionCredentialStore::legacyService(), legacy);
    put(*store, SessionCredentialStore::currentService(), current);

    LogRecorder recorder;
    SessionCredentialStore credentials(SessionCredentialStore::sessionAccount(), store, recorder.log);
    QStringList answered;
    for (const QString &step : steps) {
        answered << perform(credentials, step);
    }
    // Compared only after all the steps have run, so a mismatch concerns the whole sequence and
    // later steps are not cut short.
    QCOMPARE(answered, answers);
    QCOMPARE(describeRecords(recorder.events(), SessionCredentialStore::sessionAccount()), records);
    QCOMPARE(stored(*store, SessionCredentialStore::legacyService()), legacyAfter);
    QCOMPARE(stored(*store, SessionCredentialStore::currentService()), currentAfter);
    clear(*store);
}

// Goes through migration, update and removal without a log, to show that storage does not depend
// on having one.
void SessionCredentialsContract::storeWithoutLogDoesTheSameAndRecordsNothing() {
    const auto store = m_factory();
    clear(*store);
    put(*store, SessionCredentialStore::legacyService(), QByteArray("old"));
    LogRecorder recorder; // a log that exists but is not given to the store
    SessionCredentialStore credentials(SessionCredentialStore::sessionAccount(), store);
    QVERIFY(!credentials.diagnosticLog());
    // This read also moves the legacy item over, so the save after it updates the current one.
    QCOMPARE(perform(credentials, QStringLiteral("token")), QStringLiteral("value:old"));
    QCOMPARE(perform(credentials, QStringLiteral("save:new")), QStringLiteral("ok"));
    QCOMPARE(stored(*store, SessionCredentialStore::currentService()), Bytes(QByteArray("new")));
    QCOMPARE(stored(*store, SessionCredentialStore::legacyService()), Bytes());
    QCOMPARE(perform(credentials, QStringLiteral("remove")), QStringLiteral("ok"));
    QCOMPARE(stored(*store, SessionCredentialStore::currentService()), Bytes());
    // Would fail if the credential store found a log by some way other than its constructor.
    QVERIFY(recorder.events().isEmpty());
    clear(*store);
}

// Both accounts live in one store under the same service, so only the account name keeps them
// apart.
void SessionCredentialsContract::accountsAreSeparateItems() {
    const auto store = m_factory();
    clear(*store);
    SessionCredentialStore session(SessionCredentialStore::sessionAccount(), store);
    SessionCredentialStore subscriber(SessionCredentialStore::subscriberAccount(), store);
    QCOMPARE(perform(session, QStringLiteral("save:bearer")), QStringLiteral("ok"));
    // JSON serves as a reminder that the saved text is opaque: it must come back character for
    // character.
    QCOMPARE(perform(subscriber, QStringLiteral("save:{\"id\":1}")), QStringLiteral("ok"));
    QCOMPARE(perform(session, QStringLiteral("token")), QStringLiteral("value:bearer"));
    QCOMPARE(perform(subscriber, QStringLiteral("token")), QStringLiteral("value:{\"id\":1}"));
    QCOMPARE(perform(subscriber, QStringLiteral("remove")), QStringLiteral("ok"));
    QCOMPARE(perform(subscriber, QStringLiteral("token")), QStringLiteral("nothing"));
    // Removing the subscriber's item must leave the session's item alone.
    QCOMPARE(perform(session, QStringLiteral("token")), QStringLiteral("value:bearer"));

    // A copy of a store is the same store: it names the same item.
    SessionCredentialStore copy = session;
    QCOMPARE(perform(copy, QStringLiteral("token")), QStringLiteral("value:bearer"));
    clear(*store);
}

// Takes the secret through migration, update, duplicate removal and deletion, then searches both
// the events and the written log for it.
void SessionCredentialsContract::recordsHoldNoSecret() {
    const auto store = m_factory();
    clear(*store);
    const QString secret = QStringLiteral("s3cr3t-b34r3r-t0k3n");
    // The legacy text contains the same secret, so one search catches a leak of either value.
    put(*store, SessionCredentialStore::legacyService(), QByteArray("legacy-") + secret.toUtf8());
    LogRecorder recorder;
    SessionCredentialStore credentials(SessionCredentialStore::sessionAccount(), store, recorder.log);
    QCOMPARE(perform(credentials, QStringLiteral("save:") + secret), QStringLiteral("ok"));
    QCOMPARE(perform(credentials, QStringLiteral("token")), QStringLiteral("value:") + secret);
    // The first save moved the legacy item away, so it can be planted again; the next save then
    // meets both items and takes the duplicate path.
    put(*store, SessionCredentialStore::legacyService(), QByteArray("legacy-") + secret.toUtf8());
    // In a UTF-16 literal \xff is the letter U+00FF and not a broken byte, so this is valid text
    // and the save succeeds.
    QCOMPARE(perform(credentials, QStringLiteral("save:\xff") + secret), QStringLiteral("ok"));
    QCOMPARE(perform(credentials, QStringLiteral("remove")), QStringLiteral("ok"));

    const auto events = recorder.events();
    // The first save gives a migration and an update, the second a duplicate removal and an
    // update, and the remove gives one more: five. Without this check an empty list would pass the
    // loop below.
    QVERIFY(events.size() >= 5);
    for (const auto &event : events) {
        const QByteArray line = event.jsonLine();
        QVERIFY2(!line.contains(secret.toUtf8()), line.constData());
    }
    // Checks the log's written form too, since a secret could appear there without showing in the
    // events' own lines.
    const QByteArray written = recorder.writtenBytes();
    QVERIFY(written.contains("session.legacy_duplicate_removed")); // the files were read
    QVERIFY(!written.contains(secret.toUtf8()));
    clear(*store);
}

} // namespace dz::test
