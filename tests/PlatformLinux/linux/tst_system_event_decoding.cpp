// logind's sleep and session signals and the X screen saver's notify state, decoded strictly: a
// signal of another shape decodes to nothing (one debug line) rather than a guess.
#include "Platform/Linux/LogindSignals.h"
#include "Platform/Linux/X11ScreenSaverMonitor.h"
#include "support/TestMain.h"

#include <QtTest>

#include <xcb/screensaver.h>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

// Feeds hand-built signal arguments to the logind and screen saver decoders and compares what
// comes back with the expected result. Each slot has a partner ending in _data that fills a table,
// and Qt Test runs the slot once per row, with columns fetched by name. The metatype declaration
// lets a SessionChange travel through such a column. A refused signal appears as an empty optional
// for sleep, a default SessionChange for session properties, and -1 for the screen saver.
Q_DECLARE_METATYPE(dz::logind::SessionChange)

namespace {
const QString kSession = u"org.freedesktop.login1.Session"_s;
}

class SystemEventDecodingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prepareForSleep_data() {
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<std::optional<bool>>("decoded");
        QTest::addRow("going to sleep") << QVariantList{true} << std::optional<bool>(true);
        QTest::addRow("woke") << QVariantList{false} << std::optional<bool>(false);
        // Only a single real Boolean counts. The text "true" and the number 1 would both turn into
        // true through QVariant's own conversion, so the decoder has to look at the stored type
        // before it reads the value.
        QTest::addRow("no argument") << QVariantList{} << std::optional<bool>();
        QTest::addRow("two arguments") << QVariantList{true, false} << std::optional<bool>();
        QTest::addRow("a text") << QVariantList{u"true"_s} << std::optional<bool>();
        QTest::addRow("a number") << QVariantList{1} << std::optional<bool>();
    }
    void prepareForSleep() {
        QFETCH(QVariantList, arguments);
        QFETCH(std::optional<bool>, decoded);
        QCOMPARE(logind::decodePrepareForSleep(arguments), decoded);
    }

    void sessionProperties_data() {
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QVariantMap>("changed");
        QTest::addColumn<QStringList>("invalidated");
        QTest::addColumn<logind::SessionChange>("decoded");
        QTest::addRow("locked") << kSession << QVariantMap{{u"LockedHint"_s, true}} << QStringList{}
                                << logind::SessionChange{.active = std::nullopt, .lockedHint = true};
        QTest::addRow("unlocked and active")
            << kSession << QVariantMap{{u"LockedHint"_s, false}, {u"Active"_s, true}} << QStringList{}
            << logind::SessionChange{.active = true, .lockedHint = false, .activeInvalidated = false, .lockedHintInvalidated = false};
        // An invalidated property arrives by name without its new value, so both optionals stay
        // empty and only the two flags tell that the old values no longer hold.
        QTest::addRow("invalidated") << kSession << QVariantMap{} << QStringList{u"LockedHint"_s, u"Active"_s}
                                     << logind::SessionChange{.active = std::nullopt, .lockedHint = std::nullopt, .activeInvalidated = true, .lockedHintInvalidated = true};
        // A value of the wrong type leaves no trace: neither a converted value nor an invalidated
        // flag.
        QTest::addRow("not a Boolean") << kSession << QVariantMap{{u"LockedHint"_s, u"yes"_s}, {u"Active"_s, 1}}
                                       << QStringList{} << logind::SessionChange{};
        // Both lists would count for a session, so the interface name alone must empty the result.
        QTest::addRow("another interface") << u"org.freedesktop.login1.Seat"_s
                                           << QVariantMap{{u"LockedHint"_s, true}} << QStringList{u"Active"_s}
                                           << logind::SessionChange{};
        QTest::addRow("other properties") << kSession << QVariantMap{{u"IdleHint"_s, true}} << QStringList{}
                                          << logind::SessionChange{};
    }
    void sessionProperties() {
        QFETCH(QString, interface);
        QFETCH(QVariantMap, changed);
        QFETCH(QStringList, invalidated);
        QFETCH(logind::SessionChange, decoded);
        QVERIFY(logind::decodeSessionProperties(interface, changed, invalidated) == decoded);
    }

    void screenSaverState_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("decoded"); // -1 none, 0 asleep, 1 awake
        QTest::addRow("on") << int(XCB_SCREENSAVER_STATE_ON) << 0;
        QTest::addRow("off") << int(XCB_SCREENSAVER_STATE_OFF) << 1;
        QTest::addRow("cycle") << int(XCB_SCREENSAVER_STATE_CYCLE) << -1;
        QTest::addRow("disabled") << int(XCB_SCREENSAVER_STATE_DISABLED) << -1;
        // 200 still fits in the eight bits the slot casts to, so the decoder sees 200 itself and
        // not a wrapped value.
        QTest::addRow("out of range") << 200 << -1;
    }
    void screenSaverState() {
        QFETCH(int, state);
        QFETCH(int, decoded);
        const auto change = x11screensaver::decodeState(std::uint8_t(state));
        // The enumerator's number is compared directly, so asleep must stay 0 and awake 1 for this
        // table to hold.
        QCOMPARE(change ? int(*change) : -1, decoded);
    }
};

DZ_TEST_MAIN(SystemEventDecodingTest)
#include "tst_system_event_decoding.moc"
