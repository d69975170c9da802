// test-needs: desktop
// The portal appearance on the fixture's private session bus: the appearance contract against a
// stand-in portal (answering as the older portal does, a variant inside a variant), the strict
// decoding of its answers, and light with motion on when no portal answers.
#include "Platform/Linux/PortalAppearance.h"
#include "support/TestMain.h"
#include "support/contracts/AppearanceContract.h"
#include "support/desktop/TestDesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

// The desktop portal's Settings interface, as much of it as the appearance reads.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit FakePortal(QDBusConnection bus = QDBusConnection::sessionBus()) : m_bus(bus) {
        // The object goes on the bus before the name is claimed, so a caller that sees the name
        // already finds the object behind it. If the object cannot be registered, the && stops
        // there and the name is never requested.
        m_registered = bus.registerObject(u"/org/freedesktop/portal/desktop"_s, this, QDBusConnection::ExportAllSlots) &&
                       bus.registerService(u"org.freedesktop.portal.Desktop"_s);
    }
    ~FakePortal() override {
        QDBusConnection bus = m_bus;
        // The reverse of the constructor's order: the name goes first, so it never stands without
        // an object.
        bus.unregisterService(u"org.freedesktop.portal.Desktop"_s);
        bus.unregisterObject(u"/org/freedesktop/portal/desktop"_s);
    }
    [[nodiscard]] bool registered() const { return m_registered; }

    // Sends both signals on every call, whichever value differs, and then stores the state that
    // later Read calls answer from.
    void set(bool dark, bool reduceMotion) {
        // Light is announced as 2 here but answered as 0 by Read, so both numbers that mean light
        // are used. The uint matters: the decoder refuses a signed number.
        emitChange(u"org.freedesktop.appearance"_s, u"color-scheme"_s, QVariant::fromValue(uint(dark ? 1 : 2)), m_dark != dark);
        // The setting is the opposite of the flag: reduceMotion true is sent as enable-animations
        // false.
        emitChange(u"org.gnome.desktop.interface"_s, u"enable-animations"_s, QVariant::fromValue(!reduceMotion),
                   m_reduceMotion != reduceMotion);
        m_dark = dark;
        m_reduceMotion = reduceMotion;
    }

public Q_SLOTS:
    QDBusVariant Read(const QString &nameSpace, const QString &key) {
        QVariant value;
        if (nameSpace == u"org.freedesktop.appearance" && key == u"color-scheme") {
            value = QVariant::fromValue(uint(m_dark ? 1 : 0));
        } else if (nameSpace == u"org.gnome.desktop.interface" && key == u"enable-animations") {
            value = QVariant::fromValue(!m_reduceMotion);
        }
        // The return type is one variant and the inner QDBusVariant a second: dark travels as a
        // variant holding a variant holding uint 1.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }

private:
    void emitChange(const QString &nameSpace, const QString &key, const QVariant &value, bool changed) {
        Q_UNUSED(changed);
        QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/portal/desktop"_s,
                                                         u"org.freedesktop.portal.Settings"_s, u"SettingChanged"_s);
        // Wrapped once only, unlike the answer of Read, so the appearance has to cope with both
        // depths.
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }

    QDBusConnection m_bus;
    bool m_registered = false;
    bool m_dark = false;
    bool m_reduceMotion = false;
};

class PortalAppearanceTest : public AppearanceContract {
    Q_OBJECT
public:
    // The factory captures this and fills m_portal, a member constructed only after the base
    // class, so it must not run before this constructor has finished.
    PortalAppearanceTest()
        : AppearanceContract([this] {
              // The portal comes before the appearance, so that the appearance's first reads find
              // an owner of the name.
              m_portal = std::make_unique<FakePortal>();
              auto appearance = std::make_unique<PortalAppearance>();
              settleDesktop(200); // its first reads answered and the portal's owner known to the bus connection
              // A plain pointer: the change function below may be called only while m_portal still
              // holds this portal.
              FakePortal *portal = m_portal.get();
              return AppearanceBackend{std::move(appearance), [portal](bool dark, bool reduce) {
                                           if (!portal->registered()) {
                                               // Tells the caller that no change was made, as a
                                               // portal that failed to register cannot be heard
                                               // under its name.
                                               return false;
                                           }
                                           portal->set(dark, reduce);
                                           // The signal arrives through the event loop, so time is
                                           // given for it before the caller looks at the result.
                                           settleDesktop(100);
                                           return true;
                                       }};
          }) {}

private:
    std::unique_ptr<FakePortal> m_portal;

private Q_SLOTS:
    // Qt Test runs this after each test function and data row. The factory builds a new portal
    // before its assignment destroys the old one, so one left over would still hold the path and
    // make the new registration fail.
    void cleanup() { m_portal.reset(); }

    void decoding_data() {
        QTest::addColumn<QVariant>("value");
        // An empty optional stands for a value that cannot be decoded, as distinct from false,
        // which is light.
        QTest::addColumn<std::optional<bool>>("dark");
        QTest::addRow("1 is dark") << QVariant::fromValue(uint(1)) << std::optional(true);
        QTest::addRow("0 has no preference: light") << QVariant::fromValue(uint(0)) << std::optional(false);
        QTest::addRow("2 is light") << QVariant::fromValue(uint(2)) << std::optional(false);
        QTest::addRow("unknown number is light") << QVariant::fromValue(uint(7)) << std::optional(false);
        QTest::addRow("wrapped twice") << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(1))))))
                                       << std::optional(true);
        QTest::addRow("signed number is the wrong type") << QVariant::fromValue(int(1)) << std::optional<bool>();
        QTest::addRow("text is the wrong type") << QVariant(u"dark"_s) << std::optional<bool>();
        QTest::addRow("nothing") << QVariant() << std::optional<bool>();
    }
    void decoding() {
        QFETCH(QVariant, value);
        QTEST(PortalAppearance::darkFromColorScheme(value), "dark");
    }

    void animationsDecoding() {
        QCOMPARE(PortalAppearance::reduceMotionFromEnableAnimations(QVariant(false)), std::optional(true));
        QCOMPARE(PortalAppearance::reduceMotionFromEnableAnimations(QVariant(true)), std::optional(false));
        // A uint 0 would convert to false, so this shows that the type is checked and not merely
        // converted.
        QCOMPARE(PortalAppearance::reduceMotionFromEnableAnimations(QVariant::fromValue(uint(0))), std::nullopt);
    }

    void withoutAPortalLightWithMotion() {
        m_portal.reset();
        PortalAppearance appearance;
        // Light with motion may hold from the start, so the wait gives a late failure of the reads
        // the chance to disturb it.
        settleDesktop(300);
        QVERIFY(!appearance.isDark());
        QVERIFY(!appearance.reduceMotion());
    }

    void wrongTypedChangeIsIgnored() {
        FakePortal portal;
        QVERIFY(portal.registered());
        PortalAppearance appearance;
        portal.set(true, false);
        // Dark has to be reached first: from light, an ignored change and an obeyed one would look
        // the same.
        QVERIFY(settleUntil([&] { return appearance.isDark(); }));
        QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/portal/desktop"_s,
                                                         u"org.freedesktop.portal.Settings"_s, u"SettingChanged"_s);
        signal << u"org.freedesktop.appearance"_s << u"color-scheme"_s << QVariant::fromValue(QDBusVariant(u"light"_s));
        QDBusConnection::sessionBus().send(signal);
        // Nothing is expected to change, so there is no condition to wait for, only a fixed time.
        settleDesktop(200);
        QVERIFY(appearance.isDark());
    }

    // A change the portal sends in a form we cannot read, before its answer to our first read:
    // the answer still counts (only a change we took makes an older answer stale).
    void wrongTypedChangeBeforeTheFirstAnswer() {
        // On a connection of its own, so our reads go through the bus and the change overtakes them.
        QDBusConnection own = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"portal"_s);
        FakePortal portal(own);
        QVERIFY(portal.registered());
        // Set before the appearance exists, so it can learn these values only by reading them.
        portal.set(true, true);
        settleDesktop(100);
        PortalAppearance appearance;
        for (const auto &[nameSpace, key] : {std::pair(u"org.freedesktop.appearance"_s, u"color-scheme"_s),
                                             std::pair(u"org.gnome.desktop.interface"_s, u"enable-animations"_s)}) {
            QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/portal/desktop"_s,
                                                             u"org.freedesktop.portal.Settings"_s, u"SettingChanged"_s);
            signal << nameSpace << key << QVariant::fromValue(QDBusVariant(u"garbage"_s));
            own.send(signal);
        }
        // Both values differ from the light with motion of a missing portal, and the garbage
        // carries neither, so only the answers to the reads can make this true.
        QVERIFY(settleUntil([&] { return appearance.isDark() && appearance.reduceMotion(); }));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        // A failing exit code, so a run without the desktop does not pass for a success.
        return 1;
    }
    PortalAppearanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_portal_appearance.moc"
