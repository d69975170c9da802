// The Secret Service store through qtkeychain: the secret store contract against GNOME Keyring
// on a private session bus (skipped when it cannot start), and the mapping of qtkeychain's
// errors to statuses. Prints how long the real calls took.
#include "Platform/Linux/SecretServiceSecretStore.h"
#include "support/SecretServiceSession.h"
#include "support/TestMain.h"
#include "support/contracts/SecretStoreContract.h"

#include <qt6keychain/keychain.h>

#include <QDirIterator>

using namespace dz;

class SecretServiceStoreTest : public test::SecretStoreContract {
    Q_OBJECT
public:
    SecretServiceStoreTest() : SecretStoreContract([this] { return m_timed; }) {}

private Q_SLOTS:
    void initTestCase() {
        if (!m_session.start()) {
            QSKIP(qPrintable(m_session.failure()));
        }
        m_timed = std::make_shared<test::TimedSecretStore>(std::make_shared<SecretServiceSecretStore>(m_clock));
    }

    void cleanupTestCase() {
        if (m_timed) {
            qInfo().noquote() << "Secret Service: session start" << m_session.startMs() << "ms;" << m_timed->summary();
        }
    }

    void statusOfKeychainErrors_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::addRow("no error") << int(QKeychain::NoError) << 0;
        QTest::addRow("entry not found") << int(QKeychain::EntryNotFound) << -25300;
        QTest::addRow("could not delete") << int(QKeychain::CouldNotDeleteEntry) << 2;
        QTest::addRow("denied by the user") << int(QKeychain::AccessDeniedByUser) << 3;
        QTest::addRow("access denied") << int(QKeychain::AccessDenied) << 4;
        QTest::addRow("no backend") << int(QKeychain::NoBackendAvailable) << 5;
        QTest::addRow("other") << int(QKeychain::OtherError) << 7;
    }
    void statusOfKeychainErrors() {
        QFETCH(int, error);
        QFETCH(int, status);
        QCOMPARE(SecretServiceSecretStore::statusOf(error), status);
    }

    // The plain-file fallback stays off: a secret written is in no file under HOME (the
    // keyring's own file is encrypted).
    void nothingFallsBackToAFile() {
        QVERIFY(m_timed);
        const SecretItemQuery query{QStringLiteral("com.example.file-check"), QStringLiteral("session"), QString()};
        SecretItemAttributes attributes;
        attributes.data = QByteArray("file-check-secret");
        QCOMPARE(test::run(m_timed->add(query, attributes)), SecretStatus::success);
        QDirIterator files(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly)) {
                QVERIFY2(!file.readAll().contains("file-check-secret"), qPrintable(file.fileName()));
            }
        }
        QCOMPARE(test::run(m_timed->deleteItem(query)), SecretStatus::success);
    }

private:
    ManualClock m_clock; // nothing here waits near the bound
    test::SecretServiceSession m_session;
    std::shared_ptr<test::TimedSecretStore> m_timed;
};

DZ_TEST_MAIN(SecretServiceStoreTest)
#include "tst_secret_service_store.moc"
