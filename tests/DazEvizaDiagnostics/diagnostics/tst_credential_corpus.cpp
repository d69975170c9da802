// Recall and false positives of credential removal, measured on a corpus: fake but real-looking
// secrets of every kind in the contexts where they turn up (configuration line, code, shell
// command, log line, JSON, URL, diff), through every channel that can carry them out of the
// process (the log's message, metadata and content in both privacy modes, the tracker's free
// text); and thousands of ordinary English sentences that must stay as they are. Prints a
// report per kind and asserts the goals: at least 95% of the secrets removed whole in every
// channel, at most 1% of the sentences changed. The same goals hold on text the rules were not
// written against: secrets in the formats their providers document, in other contexts
// (corpus/documented-secrets.jsonl), and documentation prose (the OpenSSH and curl manuals).
#include "DazEvizaDiagnostics/CredentialDetector.h"
#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <cstdio>
#include <functional>

using namespace dz;

namespace {

// A secret inside its context; `secret` is what must vanish (a key block's body may hold
// several lines, each checked on its own).
struct SecretCase {
    QString kind;
    QString context;
    QString text;
    QString secret;
};

// Deterministic fake values: the same corpus on every run.
class FakeSource {
public:
    explicit FakeSource(quint32 seed) : m_state(seed * 2654435761u + 1) {}

    QString draw(QStringView alphabet, int length) {
        QString result;
        for (int i = 0; i < length; ++i) {
            result.append(alphabet[static_cast<qsizetype>(next() % static_cast<quint32>(alphabet.size()))]);
        }
        return result;
    }

private:
    quint32 next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    quint32 m_state;
};

constexpr QStringView alnum = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr QStringView base64url = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr QStringView base64 = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr QStringView upperDigits = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr QStringView hex = u"0123456789abcdef";
constexpr QStringView digits = u"0123456789";
constexpr QStringView passwordCharacters = u"ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!#%*+-_.~";

// Where a bare token turns up, under a name that says nothing about credentials (a named
// one would be found by its name, not its shape).
const QStringList tokenContexts = {
    QStringLiteral("  deploy_with: {S}"),                                                   // config line
    QStringLiteral("client = Client(\"{S}\", timeout=30)"),                                 // code
    QStringLiteral("$ DEPLOY_WITH={S} ./scripts/release.sh --dry-run"),                     // shell command
    QStringLiteral("2026-12-16T07:10:19.512Z WARN upload: upstream refused {S} (401)"),     // log line
    QStringLiteral("{\"user\":\"ann\",\"deploy_with\":\"{S}\",\"retries\":3}"),             // JSON
    QStringLiteral("https://hooks.example.com/v1/run/{S}/status"),                          // URL
    QStringLiteral("@@ -3,7 +3,7 @@\n-    deploy_with = \"\"\n+    deploy_with = \"{S}\""), // diff
};

QList<SecretCase> tokenCases(const QString &kind, const std::function<QString(FakeSource &)> &make, int count) {
    QList<SecretCase> cases;
    FakeSource source(static_cast<quint32>(qHash(kind)));
    for (int i = 0; i < count; ++i) {
        const QString secret = make(source);
        const QString context = tokenContexts[i % tokenContexts.size()];
        cases.append({kind, context, QString(context).replace(QStringLiteral("{S}"), secret), secret});
    }
    return cases;
}

// Contexts that name the secret; "{N}" is the name, "{S}" the value.
QList<SecretCase> namedCases(const QString &kind, const QStringList &templates, const QStringList &names,
                             const std::function<QString(FakeSource &)> &make) {
    QList<SecretCase> cases;
    FakeSource source(static_cast<quint32>(qHash(kind)));
    int n = 0;
    for (const QString &pattern : templates) {
        const QString name = names[n++ % names.size()];
        const QString secret = make(source);
        QString text = pattern;
        text.replace(QStringLiteral("{N}"), name).replace(QStringLiteral("{S}"), secret);
        cases.append({kind, pattern, text, secret});
    }
    return cases;
}

QString password(FakeSource &source) { return source.draw(passwordCharacters, 14); }

QString pemBody(FakeSource &source, int lines) {
    QStringList body;
    for (int i = 0; i < lines; ++i) {
        body.append(source.draw(base64, 64));
    }
    body.append(source.draw(base64, 24) + QStringLiteral("=="));
    return body.join(QLatin1Char('\n'));
}

QList<SecretCase> corpus() {
    QList<SecretCase> all;
    const auto draw = [](QString prefix, QStringView alphabet, int length) {
        return [prefix, alphabet, length](FakeSource &s) -> QString { return prefix + s.draw(alphabet, length); };
    };
    all += tokenCases(QStringLiteral("aws-access-key-id"),
                      [](FakeSource &s) -> QString {
                          return (s.draw(u"KS", 1) == u"K" ? QStringLiteral("AKIA") : QStringLiteral("ASIA")) + s.draw(upperDigits, 16);
                      },
                      14);
    all += tokenCases(QStringLiteral("github-token"),
                      [](FakeSource &s) -> QString {
                          switch (s.draw(u"0123", 1)[0].unicode()) {
                          case u'0': return QStringLiteral("ghp_") + s.draw(alnum, 36);
                          case u'1': return QStringLiteral("gho_") + s.draw(alnum, 36);
                          case u'2': return QStringLiteral("ghs_") + s.draw(alnum, 36);
                          default:
                              return QStringLiteral("github_pat_") + s.draw(alnum, 22) + u'_' + s.draw(alnum, 59);
                          }
                      },
                      14);
    all += tokenCases(QStringLiteral("gitlab-token"), draw(QStringLiteral("glpat-"), base64url, 20), 14);
    all += tokenCases(QStringLiteral("slack-token"),
                      [](FakeSource &s) -> QString {
                          return QStringLiteral("xox") + s.draw(u"bpar", 1) + u'-' + s.draw(digits, 11) + u'-' +
                              s.draw(digits, 13) + u'-' + s.draw(alnum, 24);
                      },
                      14);
    all += tokenCases(QStringLiteral("google-api-key"), draw(QStringLiteral("AIza"), base64url, 35), 14);
    all += tokenCases(QStringLiteral("stripe-key"),
                      [](FakeSource &s) -> QString {
                          return s.draw(u"srp", 1) + QStringLiteral("k_live_51") + s.draw(alnum, 30 + s.draw(digits, 1).toInt() * 6);
                      },
                      14);
    all += tokenCases(QStringLiteral("provider-key"),
                      [](FakeSource &s) -> QString {
                          switch (s.draw(u"012", 1)[0].unicode()) {
                          case u'0': return QStringLiteral("sk-proj-") + s.draw(base64url, 120) + s.draw(digits, 2);
                          case u'1': return QStringLiteral("sk-ant-api03-") + s.draw(base64url, 93) + u"AA";
                          default: return QStringLiteral("sk-") + s.draw(alnum, 46) + s.draw(digits, 2);
                          }
                      },
                      14);
    all += tokenCases(QStringLiteral("sendgrid-key"),
                      [](FakeSource &s) -> QString {
                          return QStringLiteral("SG.") + s.draw(base64url, 22) + u'.' + s.draw(base64url, 43);
                      },
                      14);
    all += tokenCases(QStringLiteral("twilio-key"),
                      [](FakeSource &s) -> QString { return (s.draw(u"SA", 1) == u"S" ? QStringLiteral("SK") : QStringLiteral("AC")) + s.draw(hex, 32); },
                      14);
    all += tokenCases(QStringLiteral("npm-token"), draw(QStringLiteral("npm_"), alnum, 36), 14);
    all += tokenCases(QStringLiteral("pypi-token"), draw(QStringLiteral("pypi-AgEIcHlwaS5vcmc"), base64url, 70), 14);
    all += tokenCases(QStringLiteral("discord-bot-token"),
                      [](FakeSource &s) -> QString {
                          return s.draw(u"MNO", 1) + s.draw(alnum, 23) + u'.' + s.draw(base64url, 6) + u'.' +
                              s.draw(base64url, 36) + s.draw(digits, 2);
                      },
                      14);
    all += tokenCases(QStringLiteral("telegram-bot-token"),
                      [](FakeSource &s) -> QString {
                          return s.draw(u"123456789", 1) + s.draw(digits, 9) + u":AA" + s.draw(base64url, 33);
                      },
                      14);
    all += tokenCases(QStringLiteral("jwt"),
                      [](FakeSource &s) -> QString {
                          return QStringLiteral("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJ") + s.draw(base64url, 60) +
                              u'.' + s.draw(base64url, 43);
                      },
                      14);

    // Passwords in URLs of every scheme: the whole user-info goes.
    {
        const QStringList schemes = {QStringLiteral("https"), QStringLiteral("postgresql"), QStringLiteral("redis"),
                                     QStringLiteral("mongodb+srv"), QStringLiteral("ftp"), QStringLiteral("amqp"),
                                     QStringLiteral("mysql")};
        const QStringList templates = {
            QStringLiteral("DATABASE_URL: {U}"),
            QStringLiteral("engine = create_engine(\"{U}\")"),
            QStringLiteral("$ psql {U} -c 'select 1'"),
            QStringLiteral("07:10:19 INFO connecting to {U} (attempt 2)"),
            QStringLiteral("{\"broker\": \"{U}\", \"pool\": 4}"),
            QStringLiteral("see {U}"),
            QStringLiteral("-  url = \"\"\n+  url = \"{U}\""),
        };
        FakeSource source(7);
        for (int i = 0; i < 14; ++i) {
            const QString scheme = schemes[i % schemes.size()];
            const QString secret = source.draw(u"abcdefghijklmnopqrstuvwxyz", 5) + u':' + password(source);
            const QString url = scheme + QStringLiteral("://") + secret + QStringLiteral("@db") +
                QString::number(i) + QStringLiteral(".example.net:5432/app");
            const QString context = templates[i % templates.size()];
            all.append({QStringLiteral("url-password"), context, QString(context).replace(QStringLiteral("{U}"), url),
                        secret});
        }
    }

    // Private-key blocks, also JSON-escaped.
    {
        FakeSource source(11);
        const QStringList armours = {QStringLiteral("RSA PRIVATE KEY"), QStringLiteral("PRIVATE KEY"),
                                     QStringLiteral("EC PRIVATE KEY"), QStringLiteral("OPENSSH PRIVATE KEY"),
                                     QStringLiteral("PGP PRIVATE KEY BLOCK"), QStringLiteral("ENCRYPTED PRIVATE KEY")};
        for (int i = 0; i < 12; ++i) {
            const QString armour = armours[i % armours.size()];
            const QString body = pemBody(source, 3 + i % 4);
            const QString block = QStringLiteral("-----BEGIN ") + armour + QStringLiteral("-----\n") + body +
                QStringLiteral("\n-----END ") + armour + QStringLiteral("-----");
            QString text;
            switch (i % 4) {
            case 0: text = QStringLiteral("tls:\n  key: |\n") + block + QStringLiteral("\n  cert: server.pem"); break;
            case 1: text = QStringLiteral("{\"type\": \"service_account\", \"private_key\": \"") +
                        QString(block).replace(QLatin1Char('\n'), QLatin1String("\\n")) +
                        QStringLiteral("\\n\", \"client_email\": \"svc@example.iam\"}");
                break;
            case 2: text = QStringLiteral("+") + QString(block).replace(QLatin1Char('\n'), QLatin1String("\n+")); break;
            default: text = QStringLiteral("loaded key:\n") + block; break;
            }
            all.append({QStringLiteral("private-key-block"), QStringLiteral("block %1").arg(i % 4), text, body});
        }
    }

    // Key-value lines under names that say "secret" in many ways.
    all += namedCases(
        QStringLiteral("key-value"),
        {QStringLiteral("aws_secret_access_key = {S}"), QStringLiteral("export AWS_SECRET_ACCESS_KEY={S}"),
         QStringLiteral("  secret_access_key: \"{S}\""), QStringLiteral("db_passwd={S}"),
         QStringLiteral("DB_PASSWORD='{S}'"), QStringLiteral("  private_key: {S}"),
         QStringLiteral("if apikey == \"{S}\" {"), QStringLiteral("const clientSecret = \"{S}\";"),
         QStringLiteral("{\"client_secret\": \"{S}\", \"grant_type\": \"client_credentials\"}"),
         QStringLiteral("+    password: {S}"), QStringLiteral("settings.SECRET_KEY = '{S}'"),
         QStringLiteral("07:10:19 DEBUG auth: sending api_key={S} to gateway"),
         QStringLiteral("  \"access_token\": \"{S}\","), QStringLiteral("spring.datasource.password={S}"),
         QStringLiteral("MYSQL_ROOT_PASSWORD: {S}"), QStringLiteral("encryption_key => \"{S}\""),
         QStringLiteral("session_key := \"{S}\""), QStringLiteral("<add key=\"x\" password=\"{S}\" />")},
        {QStringLiteral("unused")}, [](FakeSource &s) -> QString { return password(s) + s.draw(digits, 2); });
    all += namedCases(QStringLiteral("quoted-value-with-spaces"),
                      {QStringLiteral("password = \"{S}\""), QStringLiteral("{\"secret\": \"{S}\"}"),
                       QStringLiteral("token: '{S}'"), QStringLiteral("passphrase = \"{S}\""),
                       QStringLiteral("  api_key: \"{S}\"")},
                      {QStringLiteral("unused")}, [](FakeSource &s) -> QString {
                          return s.draw(u"abcdefghij", 5) + QStringLiteral(" horse ") + s.draw(u"klmnopqrst", 6) +
                              QStringLiteral(" staple");
                      });
    all += namedCases(QStringLiteral("command-line-flag"),
                      {QStringLiteral("$ mysql --user=root --password {S} app"),
                       QStringLiteral("docker login --password={S} registry.example.com"),
                       QStringLiteral("$ ./cli deploy --token \"{S}\" --region eu"),
                       QStringLiteral("aws configure set --secret-key {S}"),
                       QStringLiteral("07:10:19 INFO ran: vault login --api-key={S}")},
                      {QStringLiteral("unused")}, [](FakeSource &s) -> QString { return password(s) + s.draw(digits, 2); });
    all += namedCases(QStringLiteral("header-line"),
                      {QStringLiteral("Cookie: sessionid={S}; csrftoken=x1"),
                       QStringLiteral("< Set-Cookie: sid={S}; Path=/; HttpOnly"),
                       QStringLiteral("curl -H 'Authorization: Basic {S}' https://api.example.com/v1/me"),
                       QStringLiteral("Proxy-Authorization: Basic {S}"),
                       QStringLiteral("request headers: Authorization: Bearer {S}"),
                       QStringLiteral("{\"headers\": \"Cookie: session={S}\\r\\nAccept: */*\"}"),
                       QStringLiteral("X-Api-Key: {S}")},
                      {QStringLiteral("unused")}, [](FakeSource &s) -> QString { return s.draw(base64, 28) + u'='; });
    all += namedCases(QStringLiteral("url-query-secret"),
                      {QStringLiteral("GET https://bucket.s3.amazonaws.com/a.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature={S} 200"),
                       QStringLiteral("fetching https://maps.example.com/api/geo?address=Berlin&key={S}"),
                       QStringLiteral("https://store.example.blob.core.windows.net/c/f?sv=2024-05-04&sig={S}"),
                       QStringLiteral("redirect to https://app.example.com/cb?access_token={S}&state=xyz"),
                       QStringLiteral("login.php?user=ann&pwd={S}")},
                      {QStringLiteral("unused")}, [](FakeSource &s) -> QString { return s.draw(alnum, 40) + s.draw(digits, 3); });
    all += namedCases(QStringLiteral("bearer-token"),
                      {QStringLiteral("retrying with Bearer {S} after 401"), QStringLiteral("auth=Bearer {S}"),
                       QStringLiteral("token bearer {S} was rejected")},
                      {QStringLiteral("unused")}, [](FakeSource &s) -> QString { return s.draw(base64url, 40) + s.draw(digits, 2); });
    return all;
}

// Removed whole: no piece of six characters (or the whole, if shorter) of any line of the
// secret is left in the output.
bool removedWhole(const QString &output, const QString &secret) {
    for (const QString &line : secret.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype window = std::min<qsizetype>(6, line.size());
        for (qsizetype i = 0; i + window <= line.size(); ++i) {
            if (output.contains(QStringView(line).mid(i, window))) {
                return false;
            }
        }
    }
    return true;
}

struct Channel {
    const char *name;
    std::function<QString(const QString &)> carry;
};

// Every way a text leaves: the log store applies exactly these rules to what it is given
// (outside full fidelity it drops the message and the content, so only metadata carries text).
const QList<Channel> &channels() {
    static const QList<Channel> list = {
        {"log message, full fidelity",
         [](const QString &text) { return DiagnosticPrivacy::fullFidelityValue(text, QStringLiteral("message")); }},
        {"log metadata, full fidelity",
         [](const QString &text) { return DiagnosticPrivacy::fullFidelityValue(text, QStringLiteral("detail")); }},
        {"log metadata, normal",
         [](const QString &text) { return DiagnosticPrivacy::redact(text, QStringLiteral("detail")); }},
        {"log content, full fidelity",
         [](const QString &text) { return DiagnosticPrivacy::fullFidelityValue(text, QStringLiteral("documentText")); }},
        {"tracker free text", [](const QString &text) { return GlitchTipReporter::sanitizeText(text); }},
        {"tracker, log line forwarded",
         [](const QString &text) {
             return GlitchTipReporter::sanitizeText(DiagnosticPrivacy::fullFidelityValue(text, QStringLiteral("message")));
         }},
    };
    return list;
}

QStringList proseSentences(const QString &name) {
    QFile file(QDir(QStringLiteral(DZ_TEST_SOURCE_DIR)).filePath(QStringLiteral("corpus/") + name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The held-out secrets: one JSON object a line with "kind", "text" and "secret".
QList<SecretCase> documentedSecrets() {
    QFile file(QDir(QStringLiteral(DZ_TEST_SOURCE_DIR)).filePath(QStringLiteral("corpus/documented-secrets.jsonl")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<SecretCase> cases;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (!entry.isEmpty()) {
            cases.append({entry.value(QStringLiteral("kind")).toString(), entry.value(QStringLiteral("text")).toString(),
                          entry.value(QStringLiteral("text")).toString(), entry.value(QStringLiteral("secret")).toString()});
        }
    }
    return cases;
}

// The share of secrets removed whole (percent) in each channel, overall and per kind.
struct Removal {
    QList<double> perChannel;
    QMap<QString, QList<double>> perKind;
};

// Removal per channel and per kind, printed with the first misses.
Removal measureRemoval(const QList<SecretCase> &cases) {
    QMap<QString, QList<int>> removedPerKind;
    QMap<QString, int> casesPerKind;
    QList<int> removedPerChannel(channels().size(), 0);
    QStringList misses;
    for (const SecretCase &entry : cases) {
        ++casesPerKind[entry.kind];
        auto &counts = removedPerKind[entry.kind];
        counts.resize(channels().size());
        for (qsizetype c = 0; c < channels().size(); ++c) {
            const QString output = channels()[c].carry(entry.text);
            if (removedWhole(output, entry.secret)) {
                ++counts[c];
                ++removedPerChannel[c];
            } else if (misses.size() < 60) {
                misses.append(QStringLiteral("  [%1] %2 <- %3").arg(QString::fromLatin1(channels()[c].name), output,
                                                                   entry.context));
            }
        }
    }
    Removal removal;
    for (auto it = removedPerKind.cbegin(); it != removedPerKind.cend(); ++it) {
        QString row = QStringLiteral("  %1").arg(it.key(), -28);
        QList<double> &shares = removal.perKind[it.key()];
        for (const int removed : it.value()) {
            shares.append(100.0 * removed / casesPerKind[it.key()]);
            row += QStringLiteral(" %1%").arg(shares.last(), 6, 'f', 1);
        }
        std::printf("%s\n", qPrintable(row));
    }
    std::printf("  channels:\n");
    for (qsizetype c = 0; c < channels().size(); ++c) {
        removal.perChannel.append(100.0 * removedPerChannel[c] / std::max<qsizetype>(1, cases.size()));
        std::printf("  %-30s %6.1f%%\n", channels()[c].name, removal.perChannel.last());
    }
    for (const QString &miss : misses) {
        std::printf("%s\n", qPrintable(miss));
    }
    return removal;
}

} // namespace

class CredentialCorpusTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secretsAreRemovedWholeInEveryChannel() {
        const QList<SecretCase> cases = corpus();
        QVERIFY(cases.size() > 200);
        std::printf("\nsecrets removed whole, per kind (of %lld cases in %lld channels)\n",
                    static_cast<long long>(cases.size()), static_cast<long long>(channels().size()));
        const Removal removal = measureRemoval(cases);
        for (qsizetype c = 0; c < channels().size(); ++c) {
            QVERIFY2(removal.perChannel[c] >= 95.0, channels()[c].name);
        }
        // Every kind too, so a rule that stops working cannot hide behind the others.
        for (auto it = removal.perKind.cbegin(); it != removal.perKind.cend(); ++it) {
            for (const double share : it.value()) {
                QVERIFY2(share >= 95.0, qPrintable(it.key()));
            }
        }
    }

    // Values too short or too plain for any pattern skip the scrub: the same result as the whole
    // scrub for every text of the corpus, every piece of up to nine units cut from the texts
    // with a secret (the shortest matches live there), and hostile values at the edges.
    void theShortcutGivesTheWholeScrubsResult() {
        QStringList texts = {
            QStringLiteral("3"), QStringLiteral("12.5"), QStringLiteral("check finished"), QString(),
            QStringLiteral("?key=x"), QStringLiteral("&sig=1"), QStringLiteral("a://b@"), QStringLiteral("pwd='x'"),
            QStringLiteral("token:x"), QStringLiteral("12345"), QStringLiteral("1:2:3"), QStringLiteral("-----"),
            QStringLiteral("3.14159 + 2,718 = 5.86 (100%)"), QString(QLatin1Char(0x5C)),
            // Digits around a colon: a bot token has no letter in it.
            QStringLiteral("123456789:") + QString(QLatin1Char('7')).repeated(35),
            // Case-insensitive matching reads U+017F as "s" and U+212A as "k": no ASCII letter.
            QString::fromUtf16(u"\u017F\u212A-12345678"), QString::fromUtf16(u"x \u017F\u212A_98765432 y"),
            QString::fromUtf16(u"\u0661\u0662\u0663"), QString::fromUtf16(u"\U0001F600\U0001F600\U0001F600")};
        for (const SecretCase &entry : corpus()) {
            texts.append(entry.text);
            texts.append(entry.secret);
            for (qsizetype length = 1; length <= 9; ++length) {
                for (qsizetype i = 0; i + length <= entry.text.size(); ++i) {
                    texts.append(entry.text.mid(i, length));
                }
            }
        }
        for (const char *name : {"prose-kjv.txt", "prose-modern.txt"}) {
            texts.append(proseSentences(QString::fromLatin1(name)));
        }
        qsizetype changed = 0;
        for (const QString &text : texts) {
            const QString whole = DiagnosticPrivacy::scrubInlineCredentialsInFull(text);
            changed += whole != text;
            QCOMPARE(DiagnosticPrivacy::scrubInlineCredentials(text), whole);
        }
        QVERIFY(changed > 100); // the corpus does reach the patterns
    }

    // The tracker also drops every URL's query by design; that counts as a change here too.
    void proseStaysAsItIs() {
        QList<QPair<QString, QStringList>> files;
        qsizetype total = 0;
        for (const char *name : {"prose-kjv.txt", "prose-modern.txt"}) {
            const QStringList sentences = proseSentences(QString::fromLatin1(name));
            QVERIFY2(sentences.size() > 100, name);
            files.append({QString::fromLatin1(name), sentences});
            total += sentences.size();
        }
        std::printf("\nprose sentences changed, of %lld (public-domain narrative prose; modern prose full of "
                    "credential words)\n",
                    static_cast<long long>(total));
        for (const Channel &channel : channels()) {
            int changed = 0;
            QString perFile;
            for (const auto &[name, sentences] : files) {
                int changedHere = 0;
                for (const QString &sentence : sentences) {
                    const QString output = channel.carry(sentence);
                    if (output != sentence) {
                        ++changedHere;
                        std::printf("    [%s] %s\n      -> %s\n", channel.name, qPrintable(sentence), qPrintable(output));
                    }
                }
                perFile += QStringLiteral("  %1: %2/%3").arg(name).arg(changedHere).arg(sentences.size());
                changed += changedHere;
            }
            std::printf("  %-30s %6.2f%%%s\n", channel.name, 100.0 * changed / total, qPrintable(perFile));
            QVERIFY2(changed * 100 <= total, channel.name);
        }
    }

    // Secrets in their providers' documented formats, in contexts the rules were not written
    // against (corpus/documented-secrets.jsonl): at least 95% removed whole in every channel.
    void documentedSecretsAreRemovedWhole() {
        const QList<SecretCase> cases = documentedSecrets();
        QVERIFY(cases.size() > 500);
        std::printf("\ndocumented secrets removed whole, per kind (of %lld cases)\n", static_cast<long long>(cases.size()));
        const Removal removal = measureRemoval(cases);
        for (qsizetype c = 0; c < channels().size(); ++c) {
            QVERIFY2(removal.perChannel[c] >= 95.0, channels()[c].name);
        }
    }

    // The manuals of OpenSSH and curl: prose about keys, tokens and passwords, with option
    // names, examples and URLs. At most 1% of its lines changed in any channel; the tracker's
    // dropping of URL queries (by design, not a credential) is left out of its count.
    void documentationProseStaysAsItIs() {
        const QStringList lines = proseSentences(QStringLiteral("prose-documentation.txt"));
        QVERIFY(lines.size() > 1000);
        std::printf("\ndocumentation lines changed, of %lld\n", static_cast<long long>(lines.size()));
        for (const Channel &channel : channels()) {
            int changed = 0;
            for (const QString &line : lines) {
                const QString output = channel.carry(line);
                if (output != line && output.contains(CredentialDetector::marker)) {
                    ++changed;
                    std::printf("    [%s] %s\n      -> %s\n", channel.name, qPrintable(line), qPrintable(output));
                }
            }
            std::printf("  %-30s %6.2f%%\n", channel.name, 100.0 * changed / lines.size());
            QVERIFY2(changed * 100 <= lines.size(), channel.name);
        }
    }
};

DZ_TEST_MAIN(CredentialCorpusTest)
#include "tst_credential_corpus.moc"
