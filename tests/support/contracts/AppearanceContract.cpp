/*
 * Drives an appearance backend through `desktopSays` and checks both its answers and its `changed`
 * signal. Answers may arrive late, so the tests poll for them after each change.
 */
#include "support/contracts/AppearanceContract.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

namespace dz::test {

AppearanceContract::AppearanceContract(Factory factory) : m_factory(std::move(factory)) {}

void AppearanceContract::followsTheDesktop() {
    AppearanceBackend backend = m_factory();
    QVERIFY(backend.appearance);
    QVERIFY(backend.desktopSays(true, false));
    QTRY_VERIFY(backend.appearance->isDark());
    // The two flags are given opposite values and then swapped, so a backend that mixes them up
    // fails.
    QVERIFY(!backend.appearance->reduceMotion());
    QVERIFY(backend.desktopSays(false, true));
    QTRY_VERIFY(backend.appearance->reduceMotion());
    QVERIFY(!backend.appearance->isDark());
}

void AppearanceContract::changeIsToldOnce() {
    AppearanceBackend backend = m_factory();
    QVERIFY(backend.desktopSays(false, false));
    QTRY_VERIFY(!backend.appearance->isDark() && !backend.appearance->reduceMotion());
    // The spy is attached after the starting state has settled, or a late first signal would be
    // counted.
    QSignalSpy changes(backend.appearance.get(), &Appearance::changed);
    QVERIFY(backend.desktopSays(true, false));
    QTRY_COMPARE(changes.size(), 1);
    QVERIFY(backend.desktopSays(true, false)); // the same again
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(changes.size(), 1);
}

} // namespace dz::test
