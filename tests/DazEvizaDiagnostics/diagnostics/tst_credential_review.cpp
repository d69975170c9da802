// Secrets as they appear in what users paste and what the application logs: URLs, JSON,
// header lines, environment and configuration lines, shell commands. Each one must be gone,
// whole, from the log line in both modes and from the error tracker's free text, and a second
// pass must change nothing. Long texts around a secret must not make the rules give up.
#include "DazEvizaDiagnostics/CredentialDetector.h"
#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include "support/TestMain.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

struct Channel {
    const char *name;
    QString (*apply)(const QString &);
};

QString fullFidelity(const QString &text) { return dz::DiagnosticPrivacy::fullFidelityValue(text, u"message"_s); }
QString normalMode(const QString &text) { return dz::DiagnosticPrivacy::redact(text, u"detail"_s); }
QString tracker(const QString &text) { return dz::GlitchTipReporter::sanitizeText(text); }
QString detector(const QString &text) { return dz::CredentialDetector::redact(text); }

const Channel channels[] = {
    {"log, full fidelity", fullFidelity},
    {"log, normal mode", normalMode},
    {"tracker", tracker},
    {"detector", detector},
};

// The secret's pieces that must not survive (a value with spaces is checked word by word).
void checkGone(const QString &text, const QStringList &secrets) {
    for (const Channel &channel : channels) {
        const QString once = channel.apply(text);
        for (const QString &secret : secrets) {
            QVERIFY2(!once.contains(secret),
                     qPrintable(u"%1: \"%2\" survives in: %3"_s.arg(QLatin1String(channel.name), secret, once.left(400))));
        }
        QCOMPARE(channel.apply(once), once);
    }
}

} // namespace

class CredentialReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void realisticSecretsAreGone_data();
    void realisticSecretsAreGone();
    void secretsInLongTextsAreGone_data();
    void secretsInLongTextsAreGone();
    void proseStays_data();
    void proseStays();
};

void CredentialReviewTest::realisticSecretsAreGone_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("secrets");

    // URLs.
    QTest::newRow("https user-info") << u"GET https://deploy:Xy7pQ2rT9w@git.example.com/repo.git failed"_s
                                     << QStringList{u"Xy7pQ2rT9w"_s};
    QTest::newRow("postgres URL in an env line")
        << u"DATABASE_URL=postgresql://app:pg_S3cret!pw@db.internal:5432/prod"_s << QStringList{u"pg_S3cret!pw"_s};
    QTest::newRow("user-info with an @ in the password")
        << u"redis://:p@ssw0rd-42@cache.local:6379/0"_s << QStringList{u"ssw0rd-42"_s};
    QTest::newRow("token in a query")
        << u"fetch https://api.example.com/v2/items?limit=20&access_token=ya29a0AfH6SMBx3kq8vZ&page=2"_s
        << QStringList{u"ya29a0AfH6SMBx3kq8vZ"_s};
    QTest::newRow("signed URL")
        << u"https://bucket.s3.amazonaws.com/f.pdf?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=8d4e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a"_s
        << QStringList{u"8d4e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a"_s};
    QTest::newRow("git remote with an installation token")
        << u"git clone https://x-access-token:ghs_16C7e42F292c6912E7710c838347Ae178B4a@github.com/o/r.git"_s
        << QStringList{u"ghs_16C7e42F292c6912E7710c838347Ae178B4a"_s};

    // JSON.
    QTest::newRow("JSON password") << u"{\"user\":\"bob\",\"password\":\"hunter2 is mine\"}"_s
                                   << QStringList{u"hunter2"_s, u"is mine"_s};
    QTest::newRow("JSON Authorization header, Basic")
        << u"{\"headers\": {\"Authorization\": \"Basic YWxhZGRpbjpvcGVuc2VzYW1l\"}}"_s
        << QStringList{u"YWxhZGRpbjpvcGVuc2VzYW1l"_s};
    QTest::newRow("JSON Authorization header, Bearer")
        << u"{\"Authorization\": \"Bearer 8f3a9c2b7d1e4f6a0b5c9d8e7f6a5b4c\"}"_s
        << QStringList{u"8f3a9c2b7d1e4f6a0b5c9d8e7f6a5b4c"_s};
    QTest::newRow("JSON client secret") << u"{\"client_id\":\"abc\",\"client_secret\":\"GOCSPX-4kq8vZ2mN7xR1tY\"}"_s
                                        << QStringList{u"GOCSPX-4kq8vZ2mN7xR1tY"_s};
    QTest::newRow("JSON-escaped private key")
        << u"{\"private_key\": \"-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\\nBKcwggSjAgEAAoIBAQC7\\n-----END PRIVATE KEY-----\\n\"}"_s
        << QStringList{u"MIIEvQIBADANBgkqhkiG9w0BAQEFAASC"_s, u"BKcwggSjAgEAAoIBAQC7"_s};
    QTest::newRow("JSON refresh token") << u"{\"refresh_token\": \"1//0gLq8vZ2mN7xR1tYkq8vZ2mN7x\"}"_s
                                        << QStringList{u"1//0gLq8vZ2mN7xR1tYkq8vZ2mN7x"_s};

    // Header lines.
    QTest::newRow("Authorization Basic line") << u"Authorization: Basic dXNlcjpwYXNzd29yZA=="_s
                                              << QStringList{u"dXNlcjpwYXNzd29yZA=="_s};
    QTest::newRow("cookie line") << u"Cookie: sessionid=9a8b7c6d5e4f; csrftoken=Zx81Kq0pLm"_s
                                 << QStringList{u"9a8b7c6d5e4f"_s, u"Zx81Kq0pLm"_s};
    QTest::newRow("curl header") << u"curl -H 'X-Api-Key: 3f9c2a7b1e8d4c6f' https://api.example.com"_s
                                 << QStringList{u"3f9c2a7b1e8d4c6f"_s};
    QTest::newRow("vault header") << u"curl -H \"X-Vault-Token: hvs.CAESIJ8kq8vZ2mN7xR1tY\" http://vault:8200"_s
                                  << QStringList{u"hvs.CAESIJ8kq8vZ2mN7xR1tY"_s};

    // Environment and configuration lines.
    QTest::newRow("aws secret env line")
        << u"export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"_s
        << QStringList{u"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"_s};
    QTest::newRow("provider key env line") << u"OPENAI_API_KEY=sk-proj-4kq8vZ2mN7xR1tYb3J9aQ0wE"_s
                                           << QStringList{u"4kq8vZ2mN7xR1tYb3J9aQ0wE"_s};
    QTest::newRow("db password env line") << u"PGPASSWORD=Tr0ub4dor3"_s << QStringList{u"Tr0ub4dor3"_s};
    QTest::newRow("yaml quoted passphrase") << u"smtp:\n  password: \"correct horse battery staple\"\n"_s
                                            << QStringList{u"correct"_s, u"staple"_s};
    QTest::newRow("ini secret") << u"[auth]\nclient_secret = 8d9f0a1b2c3d4e5f\n"_s << QStringList{u"8d9f0a1b2c3d4e5f"_s};
    QTest::newRow("log line with a token")
        << u"2026-12-16 10:00:01 INFO retrying with token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc123def456"_s
        << QStringList{u"eyJhbGciOiJIUzI1NiJ9"_s, u"abc123def456"_s};

    // Shell commands and code.
    QTest::newRow("flag with a value") << u"mysqladmin --user=root --password=Sup3rS3cret status"_s
                                       << QStringList{u"Sup3rS3cret"_s};
    QTest::newRow("code assignment") << u"client = Client(api_key=\"AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStUvW\")"_s
                                     << QStringList{u"AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStUvW"_s};
    QTest::newRow("slack token in a diff") << u"+SLACK_BOT=xoxb-123456789012-1234567890123-AbCdEfGhIjKl"_s
                                           << QStringList{u"1234567890123-AbCdEfGhIjKl"_s};
    // Header lines written as JSON or as a dictionary in code.
    QTest::newRow("dictionary Authorization header, Basic")
        << u"headers={'Authorization': 'Basic YWxhZGRpbjpvcGVuc2VzYW1l'}"_s << QStringList{u"YWxhZGRpbjpvcGVuc2VzYW1l"_s};
    QTest::newRow("JSON cookie header") << u"{\"Cookie\": \"sessionid=9a8b7c6d5e4f\"}"_s << QStringList{u"9a8b7c6d5e4f"_s};
    QTest::newRow("JSON api key header") << u"{\"x-api-key\": \"3f9c2a7b1e8d4c6f\"}"_s << QStringList{u"3f9c2a7b1e8d4c6f"_s};
    // A scheme word the tracker's own pattern takes for the value, the token after it.
    QTest::newRow("Authorization Token line")
        << u"authorization: token 9944b09199c62bcf9418ad846dd0e4bbdfc6ee4b"_s
        << QStringList{u"9944b09199c62bcf9418ad846dd0e4bbdfc6ee4b"_s};
    QTest::newRow("header line in a log line")
        << u"request failed: headers: Authorization: Bearer abc.def.ghi123456 X-Trace: 1"_s
        << QStringList{u"abc.def.ghi123456"_s};
    // A password under the short name.
    QTest::newRow("SMTP_PASS env line") << u"SMTP_PASS=Tr0ub4dor3x"_s << QStringList{u"Tr0ub4dor3x"_s};
    QTest::newRow("JSON pass") << u"{\"user\": \"bob\", \"pass\": \"Tr0ub4dor3x\"}"_s << QStringList{u"Tr0ub4dor3x"_s};
    QTest::newRow("yaml pass") << u"redis:\n  pass: 9f8e7d6c5b4a\n"_s << QStringList{u"9f8e7d6c5b4a"_s};
    QTest::newRow("query password") << u"jdbc:mysql://db:3306/app?user=root&password=S3cretPass9"_s << QStringList{u"S3cretPass9"_s};
    QTest::newRow("key block on one line")
        << u"key=-----BEGIN EC PRIVATE KEY-----MHcCAQEEIBkq8vZ2mN7x-----END EC PRIVATE KEY-----"_s
        << QStringList{u"MHcCAQEEIBkq8vZ2mN7x"_s};
}

void CredentialReviewTest::realisticSecretsAreGone() {
    QFETCH(QString, text);
    QFETCH(QStringList, secrets);
    checkGone(text, secrets);
}

void CredentialReviewTest::secretsInLongTextsAreGone_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("secrets");
    const QString prose = u"Some ordinary words of a long document. "_s.repeated(6000); // 240k units
    const QString key = u"-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA1b2c3d4e5f6\n"_s;
    QTest::newRow("key block cut before its end, then a long text") << key + prose << QStringList{u"MIIEowIBAAKCAQEA1b2c3d4e5f6"_s};
    QTest::newRow("key block, then a long text")
        << key + u"-----END RSA PRIVATE KEY-----\n"_s + prose << QStringList{u"MIIEowIBAAKCAQEA1b2c3d4e5f6"_s};
    QTest::newRow("long text, then a URL with a password")
        << prose + u"https://u:Xy7pQ2rT9w@h.example/"_s << QStringList{u"Xy7pQ2rT9w"_s};
    QTest::newRow("long header line")
        << u"Cookie: session=Zx81Kq0pLm9a8b7c6d5e4f; "_s + u"pref=a; "_s.repeated(30000) << QStringList{u"Zx81Kq0pLm9a8b7c6d5e4f"_s};
}

void CredentialReviewTest::secretsInLongTextsAreGone() {
    QFETCH(QString, text);
    QFETCH(QStringList, secrets);
    // The normal mode keeps only the first 1024 characters; the others keep the whole text.
    for (const Channel &channel : channels) {
        const QString once = channel.apply(text);
        for (const QString &secret : secrets) {
            QVERIFY2(!once.contains(secret), qPrintable(u"%1: \"%2\" survives"_s.arg(QLatin1String(channel.name), secret)));
        }
    }
}

void CredentialReviewTest::proseStays_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("bearer") << u"She was the bearer of bad news."_s;
    QTest::newRow("password advice") << u"The password is case-sensitive, so check Caps Lock."_s;
    QTest::newRow("basic") << u"For a basic example, see the second chapter."_s;
    QTest::newRow("hyphenated word") << u"The risk-assessment took a week."_s;
    QTest::newRow("counter") << u"task_queue_depth=12 tokens=340"_s;
    QTest::newRow("secret in prose") << u"The secret: patience and practice."_s;
    QTest::newRow("key of a song") << u"Play it in the key of C: it is easier."_s;
    QTest::newRow("pass in words") << u"bypass=on compass: north-east passage=12345678 Pass: quickly"_s;
    QTest::newRow("authorization in prose") << u"The authorization: pending review by the board."_s;
    QTest::newRow("quoted cookie") << u"She said \"cookie\": \"chocolate chip\" twice."_s;
}

void CredentialReviewTest::proseStays() {
    QFETCH(QString, text);
    QCOMPARE(fullFidelity(text), text);
    QCOMPARE(tracker(text), text);
}

DZ_TEST_MAIN(CredentialReviewTest)
#include "tst_credential_review.moc"
