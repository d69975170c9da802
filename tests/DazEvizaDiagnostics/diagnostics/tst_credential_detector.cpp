// The credential detector on its own: what each rule removes and what it keeps, prose it must
// leave alone, and that a second pass changes nothing. The corpus test measures it at scale.
#include "DazEvizaDiagnostics/CredentialDetector.h"
#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"
#include "support/TestMain.h"

using namespace dz;

class CredentialDetectorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void removesTheSecretKeepsItsContext_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addRow("password in a URL")
            << QStringLiteral("open https://bob:secret@db.example/x now")
            << QStringLiteral("open https://[REDACTED]@db.example/x now");
        QTest::addRow("user-info of any scheme, up to the last @")
            << QStringLiteral("mongodb+srv://app:p@ss@cluster0.example.net/db")
            << QStringLiteral("mongodb+srv://[REDACTED]@cluster0.example.net/db");
        QTest::addRow("user name alone") << QStringLiteral("git clone ssh://git@host.example/r.git")
                                         << QStringLiteral("git clone ssh://[REDACTED]@host.example/r.git");
        QTest::addRow("URL without user-info unchanged") << QStringLiteral("mail ann@example.com via https://example.com/a@b")
                                                         << QStringLiteral("mail ann@example.com via https://example.com/a@b");
        QTest::addRow("AWS key id") << QStringLiteral("id AKIAIOSFODNN7EXAMPLE used")
                                    << QStringLiteral("id [REDACTED] used");
        QTest::addRow("GitHub token") << QStringLiteral("ghp_0123456789abcdefghijABCDEFGHIJ012345")
                                      << QStringLiteral("[REDACTED]");
        QTest::addRow("provider key in free text") << QStringLiteral("key sk-proj-Ab12Cd34Ef56Gh78Ij90Kl12Mn34 leaked")
                                                   << QStringLiteral("key [REDACTED] leaked");
        QTest::addRow("JWT") << QStringLiteral("t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJlX2hlcmU")
                             << QStringLiteral("t=[REDACTED]");
        QTest::addRow("cookie header keeps its name") << QStringLiteral("Cookie: sessionid=a8F3kd92; theme=dark")
                                                      << QStringLiteral("Cookie: [REDACTED]");
        QTest::addRow("header ends at the quote of a shell argument")
            << QStringLiteral("curl -H 'Authorization: Basic dXNlcjpwYXNz' https://h.example/")
            << QStringLiteral("curl -H 'Authorization: [REDACTED]' https://h.example/");
        QTest::addRow("header ends at a JSON-escaped line break")
            << QStringLiteral(R"({"h": "Cookie: s=Zx81kQ\r\nAccept: */*"})")
            << QStringLiteral(R"({"h": "Cookie: [REDACTED]\r\nAccept: */*"})");
        QTest::addRow("quoted value taken whole, quotes kept")
            << QStringLiteral("db_passwd = \"first second words\" # note")
            << QStringLiteral("db_passwd = \"[REDACTED]\" # note");
        QTest::addRow("name with a prefix") << QStringLiteral("aws_secret_access_key=wJalrXUtnFEMI/K7MDENG/bPxRfiCY")
                                            << QStringLiteral("aws_secret_access_key=[REDACTED]");
        QTest::addRow("comparison in code") << QStringLiteral("if apikey == \"k3y-value\" {")
                                            << QStringLiteral("if apikey == \"[REDACTED]\" {");
        QTest::addRow("command-line flag") << QStringLiteral("mysql --password hunter22 app")
                                           << QStringLiteral("mysql --password [REDACTED] app");
        QTest::addRow("query parameter keeps its name")
            << QStringLiteral("GET /a?X-Amz-Signature=9f2c1e&x=1") << QStringLiteral("GET /a?X-Amz-Signature=[REDACTED]&x=1");
        QTest::addRow("key block keeps its armour")
            << QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nAbCd==\n-----END RSA PRIVATE KEY-----\nok")
            << QStringLiteral("-----BEGIN RSA PRIVATE KEY-----[REDACTED]-----END RSA PRIVATE KEY-----\nok");
        QTest::addRow("cut key block removed to the end")
            << QStringLiteral("-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADAN") << QStringLiteral("-----BEGIN PRIVATE KEY-----[REDACTED]");
    }
    void removesTheSecretKeepsItsContext() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(CredentialDetector::redact(text), expected);
    }

    void leavesProseAndCountersAlone_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("scrubbersToo"); // false: the log's or tracker's own pattern takes it
        for (const char *text :
             {"She was the bearer of bad news.", "The risk-assessment is due.", "task_queue_depth=12",
              "The password is case-sensitive, so check Caps Lock.", "For a basic example, see below.",
              "max_tokens=1024 and token_count: 77", "Top secret: the plan is on the fridge.",
              "The secretary: Jane Doe.", "Cookie: a small sweet biscuit.", "secret_mode = on",
              "secret_version = 20261"}) {
            QTest::addRow("%s", text) << QString::fromUtf8(text) << true;
        }
        for (const char *text : {"password: ${DB_PASSWORD}", "token = null", "Authorization: the act of allowing."}) {
            QTest::addRow("%s", text) << QString::fromUtf8(text) << false;
        }
    }
    void leavesProseAndCountersAlone() {
        QFETCH(QString, text);
        QFETCH(bool, scrubbersToo);
        QCOMPARE(CredentialDetector::redact(text), text);
        if (scrubbersToo) {
            QCOMPARE(DiagnosticPrivacy::fullFidelityValue(text, QStringLiteral("message")), text);
            QCOMPARE(GlitchTipReporter::sanitizeText(text), text);
        }
    }

    // A second pass finds nothing new, in the detector and in both scrubbers that run it.
    void redactingTwiceChangesNothing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret"); // must be gone after the first pass
        QTest::addRow("mixed") << QStringLiteral(
            "password: hunter22 Bearer abc.DEF-123 https://u:p@h.example/?token=x&sig=abc123 "
            "Cookie: a=b\nsecret_key = \"x y\" ghp_0123456789abcdefghijABCDEFGHIJ012345 --token 'q w'")
                               << QStringLiteral("ghp_0123");
        QTest::addRow("key block in JSON")
            << QStringLiteral(R"({"private_key": "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n"})")
            << QStringLiteral("MIIE");
        QTest::addRow("yaml key block")
            << QStringLiteral("private_key: -----BEGIN EC PRIVATE KEY-----\nMHcC\n-----END EC PRIVATE KEY-----")
            << QStringLiteral("MHcC");
        // Found by the fuzzer: a refused match ("Basic  Basic") once hid the credential after it.
        QTest::addRow("refused match before a credential")
            << QStringLiteral("'Authorization: Basic  Basic dXNlcjpwYXNz\" x") << QStringLiteral("dXNlcjpwYXNz");
        // Found by the fuzzer: a second pass read "==[REDACTED]" as "=" and a value.
        QTest::addRow("run of separators") << QStringLiteral("aws_secret_=====access_key=x1y2z3") << QStringLiteral("x1y2z3");
    }
    void redactingTwiceChangesNothing() {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        const QString once = CredentialDetector::redact(text);
        QCOMPARE(CredentialDetector::redact(once), once);
        const QString logged = DiagnosticPrivacy::fullFidelityValue(text, QStringLiteral("message"));
        QCOMPARE(DiagnosticPrivacy::fullFidelityValue(logged, QStringLiteral("message")), logged);
        const QString tracked = GlitchTipReporter::sanitizeText(text);
        QCOMPARE(GlitchTipReporter::sanitizeText(tracked), tracked);
        QVERIFY2(!logged.contains(secret), qPrintable(logged));
        QVERIFY2(!tracked.contains(secret), qPrintable(tracked));
    }
};

DZ_TEST_MAIN(CredentialDetectorTest)
#include "tst_credential_detector.moc"
