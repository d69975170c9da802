// The session credential store over the simulated secret store: the shared suite, then what
// only injected faults show (each failing step, its record and what it leaves behind), the
// errors as the reporter sees them, and the texts of the account service's error.
#include "DazEvizaServices/Credentials/SessionCredentialStore.h"
#include "DazEvizaServices/Credentials/SubscriptionAPIError.h"
#include "Platform/Simulated/SimulatedSecretStore.h"
#include "support/LogRecorder.h"
#include "support/TestMain.h"
#include "support/services/SessionCredentialsContract.h"

using namespace dz;
using namespace Qt::StringLiterals;
using Operation = SimulatedSecretStore::Operation;

Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(dz::ReportedError)

class SimulatedSessionCredentialsTest : public test::SessionCredentialsContract {
    Q_OBJECT
public:
    SimulatedSessionCredentialsTest()
        : SessionCredentialsContract([this] { return std::make_shared<SimulatedSecretStore>(m_clock); }) {}

private:
    static SecretItemQuery itemQuery(const QString &service) {
        return {service, SessionCredentialStore::sessionAccount(), SessionCredentialStore::accessGroup()};
    }
    static void put(SimulatedSecretStore &store, const QString &service, std::optional<QByteArray> data) {
        store.putItem({itemQuery(service), service, std::nullopt, std::move(data)});
    }

private Q_SLOTS:
    // Each failing step answers the store's status, records it, and writes nothing further.
    void faults_data() {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<bool>("current");
        QTest::addColumn<Operation>("failing");
        QTest::addColumn<QString>("service"); // of the failing call; empty: any
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<int>("itemsAfter");

        QTest::addRow("read fails") << false << true << Operation::copyMatching << u""_s << u"token"_s
                                    << u"keychain(-25293)"_s << QStringList{u"session.read_failed{osStatus=-25293}"_s} << 1;
        QTest::addRow("migration fails: token") << true << false << Operation::update << u"com.tessavornick.DazEviza.account"_s << u"token"_s
                                                << u"keychain(-25293)"_s
                                                << QStringList{u"session.legacy_migration_failed{osStatus=-25293}"_s} << 1;
        QTest::addRow("migration fails: save writes nothing") << true << false << Operation::update << u"com.tessavornick.DazEviza.account"_s << u"save"_s
                                                              << u"keychain(-25293)"_s
                                                              << QStringList{u"session.legacy_migration_failed{osStatus=-25293}"_s}
                                                              << 1;
        QTest::addRow("update fails") << false << true << Operation::update << u"com.DazEviza.account"_s << u"save"_s << u"keychain(-25293)"_s
                                      << QStringList{u"session.save_failed{mode=update,osStatus=-25293}"_s} << 1;
        QTest::addRow("insert fails") << false << false << Operation::add << u""_s << u"save"_s << u"keychain(-25293)"_s
                                      << QStringList{u"session.save_failed{mode=insert,osStatus=-25293}"_s} << 0;
        QTest::addRow("legacy delete fails: remove keeps the current item")
            << true << true << Operation::deleteItem << u""_s << u"remove"_s << u"keychain(-25293)"_s
            << QStringList{u"session.remove_failed{osStatus=-25293}"_s} << 2;
        QTest::addRow("current delete fails: remove has deleted the legacy item")
            << true << true << Operation::deleteItem << u"com.DazEviza.account"_s << u"remove"_s << u"keychain(-25293)"_s
            << QStringList{u"session.remove_failed{osStatus=-25293}"_s} << 1;
        QTest::addRow("duplicate delete fails: save writes nothing")
            << true << true << Operation::deleteItem << u""_s << u"save"_s << u"keychain(-25293)"_s
            << QStringList{u"session.remove_failed{osStatus=-25293}"_s} << 2;
        QTest::addRow("a store that timed out") << false << false << Operation::copyMatching << u""_s << u"token"_s
                                                << u"keychain(-25308)"_s
                                                << QStringList{u"session.read_failed{osStatus=-25308}"_s} << 0;
    }
    void faults() {
        QFETCH(bool, legacy);
        QFETCH(bool, current);
        QFETCH(Operation, failing);
        QFETCH(QString, service);
        QFETCH(QString, step);
        QFETCH(QString, error);
        QFETCH(QStringList, records);
        QFETCH(int, itemsAfter);

        auto store = std::make_shared<SimulatedSecretStore>(m_clock);
        if (legacy) {
            put(*store, SessionCredentialStore::legacyService(), "old"_ba);
        }
        if (current) {
            put(*store, SessionCredentialStore::currentService(), "cur"_ba);
        }
        const SecretStatusCode status = error.contains(u"-25308") ? SecretStatus::interactionNotAllowed : -25293;
        const auto fault = SecretStoreFault::failing(status);
        store->setFault(failing, service.isEmpty() ? fault : fault.forService(service));

        test::LogRecorder recorder;
        SessionCredentialStore credentials(SessionCredentialStore::sessionAccount(), store, recorder.log);
        std::optional<SessionCredentialError> failure;
        if (step == u"token") {
            const auto token = test::run(credentials.token());
            QVERIFY(!token);
            failure = token.error();
        } else if (step == u"save") {
            const auto saved = test::run(credentials.save(u"new"_s));
            QVERIFY(!saved);
            failure = saved.error();
        } else {
            const auto removed = test::run(credentials.remove());
            QVERIFY(!removed);
            failure = removed.error();
        }
        QCOMPARE(failure->kind, SessionCredentialError::Kind::keychain);
        QCOMPARE(u"keychain(%1)"_s.arg(failure->status), error);

        QStringList seen;
        for (const auto &event : recorder.events()) {
            DiagnosticFields metadata = event.metadata;
            QCOMPARE(metadata.take(u"keychainAccount"_s), u"session"_s);
            QStringList pairs;
            for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
                pairs << it.key() + u'=' + it.value();
            }
            seen << event.name + u'{' + pairs.join(u',') + u'}';
        }
        QCOMPARE(seen, records);
        QCOMPARE(store->items().size(), itemsAfter);
        for (const auto &item : store->items()) {
            QCOMPARE(item.data, item.query.service == SessionCredentialStore::legacyService() ? "old"_ba : "cur"_ba);
        }
    }

    // An item found without data is as unreadable as one holding bytes that are not UTF-8.
    void itemWithoutData() {
        auto store = std::make_shared<SimulatedSecretStore>(m_clock);
        put(*store, SessionCredentialStore::currentService(), std::nullopt);
        test::LogRecorder recorder;
        SessionCredentialStore credentials(SessionCredentialStore::sessionAccount(), store, recorder.log);
        const auto token = test::run(credentials.token());
        QVERIFY(!token);
        QCOMPARE(token.error(), SessionCredentialError::invalidEncoding());
        QCOMPARE(recorder.named(u"session.read_failed"_s).size(), 1);
    }

    // What the store writes: the item the lookup names, its label, and the device-only access.
    void writtenAttributes() {
        auto store = std::make_shared<SimulatedSecretStore>(m_clock);
        put(*store, SessionCredentialStore::legacyService(), "old"_ba);
        SessionCredentialStore credentials(SessionCredentialStore::sessionAccount(), store);
        QVERIFY(test::run(credentials.save(u"tok"_s)));
        const auto items = store->items();
        QCOMPARE(items.size(), 1);
        const auto &item = items.first();
        QCOMPARE(item.query, itemQuery(SessionCredentialStore::currentService()));
        QCOMPARE(item.query.accessGroup.size(), 10 + 1 + qsizetype(sizeof("com.tessavornick.DazEviza.shared")) - 1);
        QCOMPARE(item.label, std::optional<QString>(u"com.DazEviza.account"_s));
        QCOMPARE(item.accessible, std::optional(SecretAccessibility::afterFirstUnlockThisDeviceOnly));
        QCOMPARE(item.data, std::optional("tok"_ba));
    }

    // A caller may drop the store while a call waits; the call still ends on its own copy.
    void callOutlivesItsStore() {
        auto secrets = std::make_shared<SimulatedSecretStore>(m_clock);
        secrets->setFault(Operation::copyMatching, SecretStoreFault::delayed(std::chrono::seconds(2)));
        put(*secrets, SessionCredentialStore::currentService(), "kept"_ba);
        auto credentials = std::make_unique<SessionCredentialStore>(SessionCredentialStore::sessionAccount(), secrets);
        auto task = credentials->token();
        credentials.reset();
        secrets.reset();
        m_clock.advance(std::chrono::seconds(2));
        const auto token = test::run(std::move(task));
        QVERIFY(token);
        QCOMPARE(*token, std::optional<QString>(u"kept"_s));
    }

    void reportedErrors_data() {
        QTest::addColumn<ReportedError>("reported");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("underlyingCode"); // -1: none

        const QString signIn = u"Open DazEviza and sign in to use your subscription."_s;
        const QString unreadable = u"Your sign-in could not be read or saved securely. Try signing in again."_s;
        const QString credentialDomain = u"DazEvizaServices.SessionCredentialError"_s;
        const QString subscriptionDomain = u"DazEvizaServices.SubscriptionAPIError"_s;
        QTest::addRow("keychain status") << reportedError(SessionCredentialError::keychain(-25293)) << credentialDomain
                                         << qint64(0) << unreadable << qint64(-25293);
        QTest::addRow("invalid encoding") << reportedError(SessionCredentialError::invalidEncoding()) << credentialDomain
                                          << qint64(1) << unreadable << qint64(-1);
        QTest::addRow("service answer") << reportedError(SubscriptionAPIError::service(403, u"Plan expired"_s))
                                        << subscriptionDomain << qint64(0) << u"Plan expired"_s << qint64(403);
        QTest::addRow("sign-in required") << reportedError(SubscriptionAPIError::signInRequired()) << subscriptionDomain
                                          << qint64(1) << signIn << qint64(-1);
        QTest::addRow("invalid response") << reportedError(SubscriptionAPIError::invalidResponse()) << subscriptionDomain
                                          << qint64(2) << u"DazEviza could not read the server response. Please try again."_s
                                          << qint64(-1);
    }
    void reportedErrors() {
        QFETCH(ReportedError, reported);
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        QFETCH(QString, message);
        QFETCH(qint64, underlyingCode);
        QCOMPARE(reported.domain, domain);
        QCOMPARE(reported.code, code);
        QCOMPARE(reported.message, message);
        QVERIFY(reported.type.startsWith(u"dz::"));
        QVERIFY(!reported.isCancellation);
        QCOMPARE(reported.underlying.has_value(), underlyingCode != -1);
        if (reported.underlying) {
            QCOMPARE(reported.underlying->code, underlyingCode);
        }
        const auto attributes = GlitchTipReporter::errorAttributes(reported);
        QCOMPARE(attributes.value(u"error.message"_s), message);
    }

private:
    ManualClock m_clock;
};


DZ_TEST_MAIN(SimulatedSessionCredentialsTest)
#include "tst_session_credentials.moc"
