/*
 * Holds a store to one set of Qt Test cases, whichever backend the factory builds. Each case, and
 * each data row, makes its own temporary folder and store, so no key carries over. The folder is
 * declared before the store, so the case's handle on the store is released before the folder is
 * deleted. The results of set and removeObject are discarded: a case judges a write only by what
 * it then reads back.
 */
#include "support/contracts/UserDefaultsContract.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <limits>
#include <vector>

// GCC 12 under the sanitizers reports a moved-from std::variant holding a QByteArray as
// maybe uninitialized when the table of values below is built; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// QFETCH passes the value through Qt's meta-type system. The macro must stand outside the
// namespace, with the type's full name.
Q_DECLARE_METATYPE(dz::DefaultsValue)

namespace dz::test {

UserDefaultsContract::UserDefaultsContract(Factory factory) : m_factory(std::move(factory)) {}

void UserDefaultsContract::absentKeyReadsAsNothing() {
    QTemporaryDir folder;
    const auto defaults = m_factory(folder.path());
    const QString key = QStringLiteral("missing");
    QVERIFY(defaults->keys().isEmpty());
    QVERIFY(!defaults->contains(key));
    // These three getters have no empty result, so only contains tells an absent key from a stored
    // false or zero.
    QCOMPARE(defaults->boolValue(key), false);
    QCOMPARE(defaults->integer(key), qint64(0));
    QCOMPARE(defaults->doubleValue(key), 0.0);
    QVERIFY(!defaults->string(key));
    QVERIFY(!defaults->data(key));
    QVERIFY(!defaults->date(key));
}

void UserDefaultsContract::everyTypeReadsBackAsStored_data() {
    QTest::addColumn<DefaultsValue>("value");
    QTest::addRow("Boolean") << DefaultsValue(true);
    // 9223372036854775807 has no exact double, so a backend that keeps numbers as doubles fails
    // here.
    QTest::addRow("largest integer") << DefaultsValue(std::numeric_limits<qint64>::max());
    QTest::addRow("negative real") << DefaultsValue(-0.125);
    QTest::addRow("text beyond the BMP") << DefaultsValue(QStringLiteral("e\u0301 \U0001F600"));
    // The explicit length keeps all three bytes; without it the array would end at the zero, after
    // "a".
    QTest::addRow("data with a zero byte") << DefaultsValue(QByteArray("a\0b", 3));
    QTest::addRow("date to the nanosecond") << DefaultsValue(WallTime(std::chrono::nanoseconds(1'700'000'000'123'456'789)));
}

void UserDefaultsContract::everyTypeReadsBackAsStored() {
    QFETCH(DefaultsValue, value);
    QTemporaryDir folder;
    const auto defaults = m_factory(folder.path());
    const QString key = QStringLiteral("some.key");
    static_cast<void>(defaults->set(key, value));
    const auto stored = defaults->object(key);
    QVERIFY(stored);
    QCOMPARE(stored->type(), value.type());
    QVERIFY(*stored == value);
}

void UserDefaultsContract::setReplacesValueAndType() {
    QTemporaryDir folder;
    const auto defaults = m_factory(folder.path());
    static_cast<void>(defaults->set(QStringLiteral("b"), DefaultsValue(QStringLiteral("x"))));
    static_cast<void>(defaults->set(QStringLiteral("a"), DefaultsValue(true)));
    // "b" was stored first, so the expected list shows sorted keys, not insertion order.
    QCOMPARE(defaults->keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    static_cast<void>(defaults->set(QStringLiteral("b"), DefaultsValue(QByteArray("bytes"))));
    QCOMPARE(defaults->object(QStringLiteral("b")), DefaultsValue(QByteArray("bytes")));
    QVERIFY(!defaults->string(QStringLiteral("b"))); // data is not text
    static_cast<void>(defaults->removeObject(QStringLiteral("b")));
    static_cast<void>(defaults->removeObject(QStringLiteral("never there")));
    QCOMPARE(defaults->keys(), QStringList{QStringLiteral("a")});
}

void UserDefaultsContract::writersOnManyThreadsLoseNothing() {
    QTemporaryDir folder;
    const auto defaults = m_factory(folder.path());
    constexpr int threadCount = 4;
    constexpr int keysPerThread = 25;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is copied because the loop goes on changing it; the store is shared by reference and
        // outlives the threads waited for below.
        threads.emplace_back(QThread::create([&defaults, t] {
            for (int k = 0; k < keysPerThread; ++k) {
                static_cast<void>(defaults->set(QStringLiteral("t%1.k%2").arg(t).arg(k), DefaultsValue(qint64(t * 1000 + k))));
            }
        }));
        threads.back()->start();
    }
    for (auto &thread : threads) {
        QVERIFY(thread->wait(60000));
    }
    // Counted only after every thread has ended: 4 threads with 25 keys make 100. Thread 3's last
    // key, t3.k24, must hold 3024.
    QCOMPARE(defaults->keys().size(), qsizetype(threadCount * keysPerThread));
    for (int t = 0; t < threadCount; ++t) {
        for (int k = 0; k < keysPerThread; ++k) {
            QCOMPARE(defaults->integer(QStringLiteral("t%1.k%2").arg(t).arg(k)), qint64(t * 1000 + k));
        }
    }
}

} // namespace dz::test
