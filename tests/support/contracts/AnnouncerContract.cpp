/*
 * Checks that an announcer hands its lines on intact and may be destroyed while some are still
 * under way. Each test asks the stored factory for its own subject and speaks through `announcer`;
 * the ordering test then polls `heard` until the lines match or five seconds pass.
 */
#include "support/contracts/AnnouncerContract.h"

#include <QCoreApplication>
#include <QTest>

namespace dz::test {

AnnouncerContract::AnnouncerContract(Factory factory) : m_factory(std::move(factory)) {}

void AnnouncerContract::linesReachTheListenerInOrderAndUnchanged() {
    auto subject = m_factory();
    const QStringList lines{QStringLiteral("Zeziz found 2 typos"), QStringLiteral("Fixed 1 typo"),
                            QStringLiteral("Zeziz couldn\u2019t confirm the edit."),
                            QStringLiteral("e\u0301 \U0001F600 \u05E9\u05DC\u05D5\u05DD")};
    for (const QString &line : lines) {
        subject.announcer->announce(line); // returns without the event loop turning
    }
    // The whole list is compared, so a repeated, missing or reordered line fails too.
    QTRY_COMPARE_WITH_TIMEOUT(subject.heard(), lines, 5000);
}

void AnnouncerContract::anAnnouncerMayGoRightAfterAnnouncing() {
    auto subject = m_factory();
    for (int i = 0; i < 20; ++i) {
        subject.announcer->announce(QStringLiteral("Fixed %1 typos").arg(i + 2));
    }
    subject.announcer.reset(); // lines still on their way are spoken or dropped, never touched later
    // Gives callbacks still queued a turn here, so one that touches the destroyed announcer can
    // show up in this test.
    QCoreApplication::processEvents();
}

} // namespace dz::test
