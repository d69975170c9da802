// A Secret Service that never answers (a wallet waiting on its unlock dialog): every call of
// the store ends after its bound of virtual time with `interactionNotAllowed`, not before, and
// a store destroyed meanwhile ends its calls at once. The silent service is this process's own
// object on a private session bus, so nothing else can answer for it.
#include "Platform/Linux/SecretServiceSecretStore.h"
#include "support/SecretServiceSession.h"
#include "support/TestMain.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <QCoro/QCoroTask>

using namespace dz;

namespace {
// Takes every call and answers none.
class SilentService final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    // Returning true tells QtDBus that the message is taken care of. With false it would send an
    // error reply itself, and the caller would end early instead of waiting.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override {
        ++calls;
        Q_UNUSED(message);
        return true;
    }
    std::atomic<int> calls = 0;
};
} // namespace

// Owns the Secret Service name on a private bus with an object that stays silent, then runs real
// store calls against it. Real events carry the requests, while the manual clock alone moves the
// bound, so ten seconds of waiting pass at once.
class SecretServiceTimeoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (!m_session.start(false)) {
            QSKIP(qPrintable(m_session.failure()));
        }
        // A connection under a name of its own, apart from the default session bus; cleanup closes
        // it by that same name.
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_session.address(), QStringLiteral("silent-secrets")));
        QVERIFY(m_bus->isConnected());
        // SubPath makes the object at the root also take calls to the paths below it, so no path
        // needs its own object.
        QVERIFY(m_bus->registerVirtualObject(QStringLiteral("/"), &m_silent, QDBusConnection::SubPath));
        // The name is claimed after the object is in place, so a call that reaches the name finds
        // the silent object.
        QVERIFY(m_bus->registerService(QStringLiteral("org.freedesktop.secrets")));
    }

    void cleanupTestCase() {
        // Empty when the session could not start and the tests were skipped.
        if (m_bus) {
            m_bus->unregisterObject(QStringLiteral("/"));
            // The copy goes before the disconnect, since a connection stays open while a
            // QDBusConnection still refers to it.
            m_bus.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("silent-secrets"));
        }
    }

    void everyCallEndsAtItsBound_data() {
        QTest::addColumn<QString>("operation");
        QTest::addRow("copy matching") << QStringLiteral("copyMatching");
        QTest::addRow("update") << QStringLiteral("update");
        QTest::addRow("add") << QStringLiteral("add");
        QTest::addRow("delete") << QStringLiteral("delete");
    }
    void everyCallEndsAtItsBound() {
        QFETCH(QString, operation);
        SecretServiceSecretStore store(m_clock);
        std::optional<SecretStatusCode> answer;
        // The coroutine keeps using the captures of this lambda after it suspends, so the lambda,
        // the store and the answer must all outlive the task; as locals declared before it, they
        // do.
        auto call = [&]() -> QCoro::Task<> {
            const SecretItemQuery query{QStringLiteral("com.example.silent"), QStringLiteral("session"), QString()};
            SecretItemAttributes attributes;
            attributes.data = QByteArray("x");
            if (operation == u"copyMatching") {
                answer = (co_await store.copyMatching(query)).status;
            } else if (operation == u"update") {
                answer = co_await store.update(query, attributes);
            } else if (operation == u"add") {
                answer = co_await store.add(query, attributes);
            } else {
                answer = co_await store.deleteItem(query);
            }
        };
        // A QCoro task starts at once and runs to its first suspension, so the request is on its
        // way before the clock moves.
        auto task = call();
        // The request reached the silent service, which holds it.
        QTRY_VERIFY_WITH_TIMEOUT(m_silent.calls > 0, 10000);
        QCoreApplication::processEvents();
        // Checks the bound from both sides: at 9.999 seconds there must be no answer, and the last
        // millisecond must bring it. Processing events in between gives a call that ended too
        // early the chance to show its answer.
        m_clock.advance(std::chrono::seconds(10) - std::chrono::milliseconds(1));
        QCoreApplication::processEvents();
        QVERIFY(!answer);
        m_clock.advance(std::chrono::milliseconds(1));
        test::run(std::move(task));
        QCOMPARE(answer, std::optional(SecretStatus::interactionNotAllowed));
    }

    // The clock is not advanced here, so the answer can't come from the time bound; it has to come
    // from the store's destruction.
    void destroyingTheStoreEndsItsCalls() {
        auto store = std::make_unique<SecretServiceSecretStore>(m_clock);
        std::optional<SecretStatusCode> answer;
        // The store comes in as a reference and is not touched again after the co_await, so the
        // coroutine can resume once the store is gone.
        auto call = [&](SecretServiceSecretStore &s) -> QCoro::Task<> {
            answer = (co_await s.copyMatching({QStringLiteral("com.example.silent"), QStringLiteral("gone"), QString()})).status;
        };
        auto task = call(*store);
        QCoreApplication::processEvents();
        store.reset();
        test::run(std::move(task));
        QCOMPARE(answer, std::optional(SecretStatus::interactionNotAllowed));
    }

private:
    ManualClock m_clock;
    test::SecretServiceSession m_session;
    SilentService m_silent;
    std::unique_ptr<QDBusConnection> m_bus;
};

DZ_TEST_MAIN(SecretServiceTimeoutTest)
#include "tst_secret_service_timeout.moc"
