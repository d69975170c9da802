/*
 * Checks how a key tap holds, passes and replays keys, using a harness that plays the user, the
 * permission and the application in front. A test creates a tap from the harness's port with a
 * handler, arms it with strokes, presses keys and compares what the application received. The
 * handler's true holds a key back from the application and false lets it through. A tap must be
 * armed before the keys are pressed.
 */
#include "support/contracts/KeyTapContract.h"

#include "Platform/KeyboardEvents.h"

#include <QTest>

namespace dz::test {

namespace {

constexpr std::uint16_t kA = 0;
constexpr std::uint16_t kReturn = 36;
constexpr std::uint16_t kP = 35;
// Put into `userData` of a replayed event, so that the handler can tell it from the user's own
// key.
constexpr std::int64_t kMarker = 0x445A4B455953;
const std::uint64_t kCommandOption = KeyEventFlags::command | KeyEventFlags::option;

} // namespace

KeyTapContract::KeyTapContract(Factory factory) : m_factory(std::move(factory)) {}

void KeyTapContract::anArmedStrokeIsHeldOrPassedAsTheHandlerAnswers() {
    const auto harness = m_factory();
    // Declared before the tap, whose handler refers to it, so that the tap is destroyed first.
    QList<KeyTapEvent> seen;
    auto tap = harness->port().createTap({[&](const KeyTapEvent &event) {
                                              // Other event types pass unrecorded, which keeps
                                              // `seen` a list of key-downs only.
                                              if (event.type != KeyTapEventType::keyDown) {
                                                  return false;
                                              }
                                              seen.append(event);
                                              return event.keyCode == kP; // holds ⌥⌘P, passes Return
                                          },
                                          {}});
    QVERIFY(tap);
    QVERIFY(tap->isEnabled());
    QVERIFY(tap->arm({{kReturn, 0}, {kP, kCommandOption}}).isEmpty());
    harness->pressKey(kP, kCommandOption);
    harness->pressKey(kReturn);
    harness->pressKey(kA);
    // Three keys were pressed and P was held, so Return and A are left, in the order of the
    // presses.
    QCOMPARE(harness->receivedKeys(2), (QList<std::uint16_t>{kReturn, kA}));
    // At least two and not exactly two: A is not armed, but a tap may still show it to the
    // handler.
    QVERIFY(seen.size() >= 2);
    QCOMPARE(seen[0].keyCode, kP);
    QCOMPARE(seen[0].flags, kCommandOption);
    QCOMPARE(seen[0].autorepeat, 0);
    QCOMPARE(seen[1].keyCode, kReturn);
    QCOMPARE(seen[1].flags, std::uint64_t(0));
}

void KeyTapContract::theOwnReplayReachesTheApplication() {
    const auto harness = m_factory();
    // A tap may see every key: only the user's own Return is held.
    auto tap = harness->port().createTap(
        {[](const KeyTapEvent &event) { return event.keyCode == kReturn && event.userData != kMarker; }, {}});
    QVERIFY(tap);
    QVERIFY(tap->arm({{kReturn, 0}}).isEmpty());
    harness->pressKey(kReturn); // the user's own: held
    KeyTapEvent replay{KeyTapEventType::keyDown, kReturn, 0, 0, kMarker, 0, 0};
    QVERIFY(harness->port().postEvent(replay));
    // The same event goes out a second time as the release, since a replayed stroke needs both
    // halves.
    replay.type = KeyTapEventType::keyUp;
    QVERIFY(harness->port().postEvent(replay));
    harness->pressKey(kA);
    // A is pressed last to mark the end: had the held Return got through as well, the list would
    // begin with Return twice.
    QCOMPARE(harness->receivedKeys(2), (QList<std::uint16_t>{kReturn, kA}));
}

void KeyTapContract::anInvalidatedTapDeliversNothing() {
    const auto harness = m_factory();
    int calls = 0;
    auto tap = harness->port().createTap({[&](const KeyTapEvent &event) {
                                              ++calls;
                                              return event.keyCode == kReturn;
                                          },
                                          {}});
    QVERIFY(tap);
    QVERIFY(tap->arm({{kReturn, 0}}).isEmpty());
    // The second call checks that invalidating twice does no harm.
    tap->invalidate();
    tap->invalidate();
    QVERIFY(!tap->isEnabled());
    harness->pressKey(kReturn);
    // The handler would hold Return, so its arrival shows that the tap no longer takes part.
    QCOMPARE(harness->receivedKeys(1), QList<std::uint16_t>{kReturn});
    QCOMPARE(calls, 0);
    // Destroying a tap that is already invalidated has to work as well.
    tap.reset();
}

void KeyTapContract::isRefusedWithoutThePermission() {
    const auto harness = m_factory();
    harness->setPermission(false);
    // The refusal comes from createTap itself, as a null tap. Once the permission is granted, the
    // same port has to give a tap without being made anew.
    QVERIFY(!harness->port().createTap({[](const KeyTapEvent &) { return true; }, {}}));
    harness->setPermission(true);
    QVERIFY(harness->port().createTap({[](const KeyTapEvent &) { return true; }, {}}));
}

} // namespace dz::test
