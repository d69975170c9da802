/*
 * Checks a secret store's add, copy, update and delete, mostly by the status each returns and by
 * reading the item back afterwards. The helpers build queries and attributes and turn a lookup
 * into bytes that can be compared directly. Each store call goes through `run`, which yields its
 * result before the next step starts. Tests use service names of their own and delete the items
 * they leave, so they do not meet each other's items even where a store outlives the test.
 */
#include "support/contracts/SecretStoreContract.h"

#include "support/TestMain.h"

#include <QTest>
#include <QUuid>

namespace dz::test {

namespace {
// The third value is the same in every query, so items here differ by service and account alone.
SecretItemQuery itemQuery(const QString &service, const QString &account = QStringLiteral("session")) {
    return SecretItemQuery{service, account, QStringLiteral("TEAMID0001.com.example.shared")};
}

// Sets the data and leaves the other attributes as they are by default.
SecretItemAttributes withData(const QByteArray &data) {
    SecretItemAttributes attributes;
    attributes.data = data;
    return attributes;
}

// Turns a failed lookup into readable bytes, so that a failing comparison shows the status: a
// status of 5 would read "<status 5>".
QByteArray readBack(SecretStore &store, const SecretItemQuery &query) {
    const SecretCopyResult found = run(store.copyMatching(query));
    if (found.status != SecretStatus::success) {
        return QByteArray("<status ") + QByteArray::number(found.status) + '>';
    }
    // A success without data stays distinct from a success with empty data, which gives an empty
    // array.
    return found.data.value_or(QByteArray("<no data>"));
}
} // namespace

SecretStoreContract::SecretStoreContract(Factory factory) : m_factory(std::move(factory)) {}

// The counter keeps names apart within one test object, and eight characters of a new UUID keep
// them apart between runs. A first name looks like "com.example.contract.1.3f2a9c04".
QString SecretStoreContract::freshService() {
    return QStringLiteral("com.example.contract.%1.%2")
        .arg(++m_services)
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
}

void SecretStoreContract::missingItemIsNotFound() {
    const auto store = m_factory();
    const SecretItemQuery query = itemQuery(freshService());
    const SecretCopyResult found = run(store->copyMatching(query));
    QCOMPARE(found.status, SecretStatus::itemNotFound);
    // A lookup that finds nothing must not carry data either.
    QVERIFY(!found.data);
    QCOMPARE(run(store->update(query, withData("x"))), SecretStatus::itemNotFound);
    QCOMPARE(run(store->deleteItem(query)), SecretStatus::itemNotFound);
    QCOMPARE(run(store->copyMatching(query)).status, SecretStatus::itemNotFound); // the update made nothing
}

void SecretStoreContract::itemLifecycle() {
    const auto store = m_factory();
    const SecretItemQuery query = itemQuery(freshService());
    QCOMPARE(run(store->add(query, withData("first"))), SecretStatus::success);
    QCOMPARE(readBack(*store, query), QByteArray("first"));
    // Adding never overwrites; replacing the data takes an update.
    QCOMPARE(run(store->add(query, withData("second"))), SecretStatus::duplicateItem);
    QCOMPARE(readBack(*store, query), QByteArray("first")); // the refused add changed nothing

    QCOMPARE(run(store->update(query, withData("second"))), SecretStatus::success);
    QCOMPARE(readBack(*store, query), QByteArray("second"));
    // `data` is left unset here, which is different from setting it to empty bytes.
    SecretItemAttributes labelOnly;
    labelOnly.label = QStringLiteral("label");
    labelOnly.accessible = SecretAccessibility::afterFirstUnlockThisDeviceOnly;
    QCOMPARE(run(store->update(query, labelOnly)), SecretStatus::success);
    QCOMPARE(readBack(*store, query), QByteArray("second")); // data not named is kept

    QCOMPARE(run(store->deleteItem(query)), SecretStatus::success);
    QCOMPARE(run(store->copyMatching(query)).status, SecretStatus::itemNotFound);
    // A second delete reports the missing item instead of succeeding quietly.
    QCOMPARE(run(store->deleteItem(query)), SecretStatus::itemNotFound);
}

void SecretStoreContract::bytesReadBackExactly_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addRow("ASCII token") << QByteArray("eyJhbGciOi.abc-_~");
    // Empty data is a value of its own: the item has to exist and read back as nothing, not as
    // "<no data>".
    QTest::addRow("empty") << QByteArray("");
    QTest::addRow("UTF-8 beyond ASCII") << QByteArray("t\xc3\xb6k\xe2\x82\xac\xf0\x9f\x98\x80");
    // These bytes cannot pass through a text conversion unharmed, so a backend that stores strings
    // has to encode them.
    QTest::addRow("not UTF-8") << QByteArray("\xff\xfe\x80\xc0\xaf");
    // The length is given because the constructor would otherwise stop at the first NUL; the one
    // at the end has to survive too.
    QTest::addRow("NUL inside") << QByteArray("a\0b\0", 4);
    // Must come back as these eight characters and not decoded, even from a backend that uses
    // base64 inside.
    QTest::addRow("text that looks like base64") << QByteArray("aGVsbG8=");
    // A function called on the spot builds the 256 bytes from 0 to 255.
    QTest::addRow("every byte value") << [] {
        QByteArray all;
        for (int i = 0; i < 256; ++i) {
            all.append(char(i));
        }
        return all;
    }();
    // The wrapping adds 9 bytes before and 2 after, so 8203 bytes are stored.
    QTest::addRow("a JSON snapshot of 8 KiB") << ("{\"name\":\"" + QByteArray(8192, 'n') + "\"}");
}

void SecretStoreContract::bytesReadBackExactly() {
    QFETCH(QByteArray, bytes);
    const auto store = m_factory();
    const SecretItemQuery query = itemQuery(freshService());
    QCOMPARE(run(store->add(query, withData(bytes))), SecretStatus::success);
    QCOMPARE(readBack(*store, query), bytes);
    // Adds one byte to each value, so update is held to the same exactness as add; the empty row
    // grows from 0 bytes to 1.
    QCOMPARE(run(store->update(query, withData(bytes + "!"))), SecretStatus::success);
    QCOMPARE(readBack(*store, query), bytes + "!");
    QCOMPARE(run(store->deleteItem(query)), SecretStatus::success);
}

// Two items share a service and two share an account, so a store that ignores either part of the
// key mixes them up or reports a duplicate.
void SecretStoreContract::itemsAreKeyedByServiceAndAccount() {
    const auto store = m_factory();
    const QString one = freshService();
    const QString two = freshService();
    QCOMPARE(run(store->add(itemQuery(one, QStringLiteral("session")), withData("1s"))), SecretStatus::success);
    QCOMPARE(run(store->add(itemQuery(one, QStringLiteral("subscriber")), withData("1u"))), SecretStatus::success);
    QCOMPARE(run(store->add(itemQuery(two, QStringLiteral("session")), withData("2s"))), SecretStatus::success);
    QCOMPARE(readBack(*store, itemQuery(one, QStringLiteral("session"))), QByteArray("1s"));
    QCOMPARE(readBack(*store, itemQuery(one, QStringLiteral("subscriber"))), QByteArray("1u"));
    QCOMPARE(readBack(*store, itemQuery(two, QStringLiteral("session"))), QByteArray("2s"));
    QCOMPARE(run(store->deleteItem(itemQuery(one, QStringLiteral("session")))), SecretStatus::success);
    // Deleting one item must spare both the one with the same service and the one with the same
    // account.
    QCOMPARE(readBack(*store, itemQuery(one, QStringLiteral("subscriber"))), QByteArray("1u"));
    QCOMPARE(readBack(*store, itemQuery(two, QStringLiteral("session"))), QByteArray("2s"));
    QCOMPARE(run(store->deleteItem(itemQuery(one, QStringLiteral("subscriber")))), SecretStatus::success);
    QCOMPARE(run(store->deleteItem(itemQuery(two, QStringLiteral("session")))), SecretStatus::success);
}

void SecretStoreContract::updateMovesTheItemToAnotherService() {
    const auto store = m_factory();
    const SecretItemQuery legacy = itemQuery(freshService());
    const SecretItemQuery current = itemQuery(freshService());
    // The explicit length keeps the NUL in second place: two bytes and the five letters of "moved"
    // make 7.
    const QByteArray bytes("\xff\x00moved", 7);
    QCOMPARE(run(store->add(legacy, withData(bytes))), SecretStatus::success);
    // Only the service and the label are named, so the store has to carry the bytes across itself.
    // The account stays the same, which is why `current` finds the item afterwards.
    SecretItemAttributes move;
    move.service = current.service;
    move.label = current.service;
    QCOMPARE(run(store->update(legacy, move)), SecretStatus::success);
    // The item is moved and not copied, so nothing may remain under the old service.
    QCOMPARE(run(store->copyMatching(legacy)).status, SecretStatus::itemNotFound);
    QCOMPARE(readBack(*store, current), bytes);
    QCOMPARE(run(store->deleteItem(current)), SecretStatus::success);
}

void SecretStoreContract::moveOntoAnExistingItemIsADuplicate() {
    const auto store = m_factory();
    const SecretItemQuery legacy = itemQuery(freshService());
    const SecretItemQuery current = itemQuery(freshService());
    QCOMPARE(run(store->add(legacy, withData("old"))), SecretStatus::success);
    QCOMPARE(run(store->add(current, withData("new"))), SecretStatus::success);
    SecretItemAttributes move;
    move.service = current.service;
    // The target key is taken, so the move is refused as a whole: neither item may be lost or
    // changed, as the two lookups below confirm.
    QCOMPARE(run(store->update(legacy, move)), SecretStatus::duplicateItem);
    QCOMPARE(readBack(*store, legacy), QByteArray("old"));
    QCOMPARE(readBack(*store, current), QByteArray("new"));
    QCOMPARE(run(store->deleteItem(legacy)), SecretStatus::success);
    QCOMPARE(run(store->deleteItem(current)), SecretStatus::success);
}

} // namespace dz::test
