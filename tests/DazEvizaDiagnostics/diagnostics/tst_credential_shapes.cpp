// Credentials in shapes taken from the formats' own documentation (kubeconfig, Docker's and
// npm's configuration, .netrc, Maven's settings, curl's and PuTTY's formats, ...), written here
// apart from any table the rules were tuned on: in the log's line and in the error tracker's
// free text, each secret is gone whole. Ordinary prose around the same words stays untouched,
// and a text built to make the matcher backtrack is still redacted in one piece.
#include "DazEvizaDiagnostics/CredentialDetector.h"
#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;

class CredentialShapesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secretIsGoneWhole_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        QTest::addRow("kubeconfig client key")
            << u"users:\n- name: admin\n  user:\n    client-key-data: "
               u"LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQpNSUlFcEFJQkFBS0NBUUVBdjVx\n"_s
            << u"LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQpNSUlFcEFJQkFBS0NBUUVBdjVx"_s;
        QTest::addRow("Docker's stored registry login")
            << uR"({"auths":{"https://index.docker.io/v1/":{"auth":"ZGV2dXNlcjpTM2NyZXQhUGFzc3dvcmQ="}}})"_s
            << u"ZGV2dXNlcjpTM2NyZXQhUGFzc3dvcmQ="_s;
        QTest::addRow("npm's basic login") << u"//registry.example.com/:_auth=ZGV2dXNlcjpTM2NyZXQhUGFzc3dvcmQ=\n"_s
                                           << u"ZGV2dXNlcjpTM2NyZXQhUGFzc3dvcmQ="_s;
        QTest::addRow("a .netrc line") << u"machine api.example.com login bob password Tr0ub4dor-horse\n"_s
                                       << u"Tr0ub4dor-horse"_s;
        QTest::addRow("Maven's server password") << u"<server><id>repo</id><password>Xq7!vT2#pLm9</password></server>"_s
                                                 << u"Xq7!vT2#pLm9"_s;
        QTest::addRow("curl's user option") << u"curl -u bob:Xq7vT2pLm9wz https://api.example.com/v1"_s
                                            << u"Xq7vT2pLm9wz"_s;
        QTest::addRow("curl's long user option") << u"curl --user 'bob:Xq7vT2pLm9wz' https://api.example.com"_s
                                                 << u"Xq7vT2pLm9wz"_s;
        QTest::addRow("an Azure storage connection string")
            << u"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50u"
               u"SRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==;EndpointSuffix=core.windows.net"_s
            << u"Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=="_s;
        QTest::addRow("a JWT in a URL's path")
            << u"GET https://example.com/reset/eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
               u"dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U HTTP/1.1"_s
            << u"dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U"_s;
        QTest::addRow("a Java property") << u"spring.datasource.password=Xq7!vT2#pLm9\n"_s << u"Xq7!vT2#pLm9"_s;
        QTest::addRow("an environment export of a secret access key")
            << u"export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"_s
            << u"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"_s;
        QTest::addRow("a key block cut after two lines")
            << u"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
               u"QyNTUxOQAAACBf"_s
            << u"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW"_s;
    }
    void secretIsGoneWhole() {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        const QString logged = dz::DiagnosticPrivacy::scrubInlineCredentials(text);
        QVERIFY2(!logged.contains(secret), qPrintable(logged));
        QVERIFY2(logged.contains(dz::CredentialDetector::marker), qPrintable(logged));
        const QString tracked = dz::GlitchTipReporter::sanitizeText(text);
        QVERIFY2(!tracked.contains(secret), qPrintable(tracked));
        // Not even a part of the secret is left next to the marker.
        QVERIFY2(!logged.contains(secret.left(8)) && !logged.contains(secret.right(8)), qPrintable(logged));
        // A second pass finds nothing more.
        QCOMPARE(dz::DiagnosticPrivacy::scrubInlineCredentials(logged), logged);
    }

    void proseStaysAsItIs_data() {
        QTest::addColumn<QString>("text");
        QTest::addRow("a count of tokens") << u"The token count is 42, well under the limit."_s;
        QTest::addRow("salt at the table") << u"Pass the salt, please: the soup needs it."_s;
        QTest::addRow("a flag named in a sentence") << u"Use the --password flag to be asked for a password."_s;
        QTest::addRow("a secret in a story") << u"The secret: patience, and a little luck."_s;
        QTest::addRow("keys of the keyboard") << u"Keys: press Ctrl+C to copy and Ctrl+V to paste."_s;
        QTest::addRow("database keys") << u"The primary key: user_id; the foreign key: order_id."_s;
        QTest::addRow("a commit") << u"Commit 3f786850e387550fdab836ed7e6dc881de23001b fixed the key handling."_s;
        QTest::addRow("an image digest")
            << u"Pull sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 to get it."_s;
        QTest::addRow("netrc words without values") << u"Set the machine and the login in the window."_s;
        QTest::addRow("curl's option described") << u"curl -u takes a user name and asks for the password."_s;
        QTest::addRow("a password manager") << u"Password managers keep your secrets safe."_s;
        QTest::addRow("a signature line") << u"Signature: John Smith, Head of Sales"_s;
        QTest::addRow("a rotation policy") << u"API key rotation happens every 90 days."_s;
        QTest::addRow("a cache header") << u"Cache-Control: max-age=3600, must-revalidate"_s;
        QTest::addRow("a monkey and a turkey") << u"The monkey: a clever animal. The turkey: dinner."_s;
        QTest::addRow("XML about passwords") << u"The <password> element holds the server's password."_s;
        QTest::addRow("a login object in code") << u"self._auth = credentials"_s;
        QTest::addRow("a user and group id") << u"docker run -u 1000:1000 image"_s;
    }
    void proseStaysAsItIs() {
        QFETCH(QString, text);
        QCOMPARE(dz::DiagnosticPrivacy::scrubInlineCredentials(text), text);
        QCOMPARE(dz::GlitchTipReporter::sanitizeText(text), text);
    }

    // Texts that make a pattern run over the same long stretch from every trigger in it: the
    // answer is still whole and the secret after them is still found.
    void longTriggerRunsStillRedact_data() {
        QTest::addColumn<QString>("filler");
        QTest::addRow("a run of key") << u"key"_s.repeated(20000);
        QTest::addRow("a run of token_") << u"token_"_s.repeated(10000);
        QTest::addRow("a run of pass.") << u"pass."_s.repeated(12000);
        QTest::addRow("a run of -----END") << u"-----END "_s.repeated(6000);
        QTest::addRow("a long word without a trigger") << u"Ab"_s.repeated(30000);
    }
    void longTriggerRunsStillRedact() {
        QFETCH(QString, filler);
        const QString secret = u"ghp_abcdefghijklmnopqrstuvwxyz0123456789"_s;
        const QString text = filler + u" then api_key=\""_s + secret + u"\""_s;
        QVERIFY(!dz::DiagnosticPrivacy::scrubInlineCredentials(text).contains(secret));
        QVERIFY(!dz::GlitchTipReporter::sanitizeText(text).contains(secret));
    }
};

DZ_TEST_MAIN(CredentialShapesTest)
#include "tst_credential_shapes.moc"
