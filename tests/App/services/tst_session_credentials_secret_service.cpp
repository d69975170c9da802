// The session credential store over the real desktop's secret store, as the composition root
// builds it: the credentials suite against GNOME Keyring on a private session bus (skipped when
// it cannot start). Prints how long the real calls took.
#include "App/PlatformComposition.h"
#include "support/SecretServiceSession.h"
#include "support/TestMain.h"
#include "support/services/SessionCredentialsContract.h"

using namespace dz;

class SecretServiceCredentialsTest : public test::SessionCredentialsContract {
    Q_OBJECT
public:
    SecretServiceCredentialsTest() : SessionCredentialsContract([this] { return m_timed; }) {}

private Q_SLOTS:
    void initTestCase() {
        if (!m_session.start()) {
            QSKIP(qPrintable(m_session.failure()));
        }
        m_platform = makeLinuxPlatform(m_clock);
        m_timed = std::make_shared<test::TimedSecretStore>(m_platform.secretStore);
    }

    void cleanupTestCase() {
        if (m_timed) {
            qInfo().noquote() << "Secret Service: session start" << m_session.startMs() << "ms;" << m_timed->summary();
        }
    }

private:
    ManualClock m_clock;
    test::SecretServiceSession m_session;
    PlatformServices m_platform;
    std::shared_ptr<test::TimedSecretStore> m_timed;
};

DZ_TEST_MAIN(SecretServiceCredentialsTest)
#include "tst_session_credentials_secret_service.moc"
