// What the TLS trust says it trusts: never "0 certificates" when the file is one the system
// already trusts, and the extra CA really trusted when it is new.
#include "DazEvizaServices/Network/TlsTrust.h"
#include "support/TestMain.h"

#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>

using dz::TlsTrustResult;

// Checks how a TlsTrustResult is put into words and how one comes about. A table of hand-built
// results goes through dz::trustSummary, then a real call of dz::installTrustedCertificates reads
// a temporary PEM file named by SSL_CERT_FILE. That variable belongs to the whole process, so it
// is set just around the call. The declaration lets QTest store the struct in a table column.
Q_DECLARE_METATYPE(TlsTrustResult)

class TlsTrustTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void summary_data() {
        QTest::addColumn<TlsTrustResult>("result");
        QTest::addColumn<QString>("summary");
        QTest::addRow("no file") << TlsTrustResult{}
                                 << QStringLiteral("trusting the system's CA certificates (SSL_CERT_FILE is not set)");
        // This row and the next differ only in the last flag: true gives "not readable", false
        // with no certificates found gives "holds no PEM certificate".
        QTest::addRow("unreadable file")
            << TlsTrustResult{QStringLiteral("/x.pem"), -1, 0, 0, true}
            << QStringLiteral("trusting the system's CA certificates only: SSL_CERT_FILE is not readable: /x.pem");
        QTest::addRow("file without certificates")
            << TlsTrustResult{QStringLiteral("/x.pem"), -1, 0, 0, false}
            << QStringLiteral("trusting the system's CA certificates only: SSL_CERT_FILE holds no PEM certificate: /x.pem");
        QTest::addRow("the system's own bundle")
            << TlsTrustResult{QStringLiteral("/etc/ssl/certs/ca-certificates.crt"), 140, 140, 0, false}
            << QStringLiteral("trusting the system's 140 CA certificate(s); all 140 certificate(s) in "
                              "/etc/ssl/certs/ca-certificates.crt are among them");
        QTest::addRow("a test CA") << TlsTrustResult{QStringLiteral("/tmp/ca.pem"), 140, 1, 1, false}
                                   << QStringLiteral("trusting the system's 140 CA certificate(s) and 1 more from /tmp/ca.pem");
        // The file holds 3 certificates and 1 was added, so 3 - 1 = 2 are reported as known
        // already.
        QTest::addRow("a bundle with one new CA")
            << TlsTrustResult{QStringLiteral("/tmp/ca.pem"), 140, 3, 1, false}
            << QStringLiteral("trusting the system's 140 CA certificate(s) and 1 more from /tmp/ca.pem "
                              "(2 more of its certificate(s) were among them already)");
    }
    void summary() {
        QFETCH(TlsTrustResult, result);
        QFETCH(QString, summary);
        QCOMPARE(dz::trustSummary(result), summary);
    }

    // A file holding only what the system already trusts adds nothing and says so.
    void fileOfSystemCertificates() {
        const auto system = QSslConfiguration::systemCaCertificates();
        // first() and last() below need a non-empty list.
        if (system.isEmpty()) {
            QSKIP("this machine has no system CA certificates");
        }
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/bundle.pem");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(system.first().toPem());
        // On a machine with a single system certificate this writes the same one twice, and the
        // count of 2 is still expected.
        file.write(system.last().toPem());
        file.close();
        qputenv("SSL_CERT_FILE", QFile::encodeName(path));
        const TlsTrustResult result = dz::installTrustedCertificates();
        // Unset before the checks, because a failing QCOMPARE returns at once and would leave the
        // variable naming a deleted file.
        qunsetenv("SSL_CERT_FILE");
        QCOMPARE(result.fileCertificates, 2);
        QCOMPARE(result.addedCertificates, 0);
        QVERIFY(result.systemCertificates >= static_cast<int>(system.size()));
        QVERIFY(dz::trustSummary(result).contains(QStringLiteral("are among them")));
    }
};

DZ_TEST_MAIN(TlsTrustTest)
#include "tst_tls_trust.moc"
