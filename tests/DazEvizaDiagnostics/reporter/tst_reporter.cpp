// The reporter facade over its own client: the start decision and DSN rules, captures and
// what each level produces, failure captures, identity, request correlation, the installation
// identifier, and the forwarding of log events. Envelopes are taken from a recording sender,
// so what is checked is what would go on the wire.
#include "DazEvizaCore/Concurrency/SerialExecutor.h"
#include "DazEvizaCore/Models/FixJournal.h"
#include "DazEvizaDiagnostics/Reporting/EnvelopeClient.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipDiagnostics.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <cerrno>

using namespace dz;

namespace {

const QString validDsn = QStringLiteral("https://publickey@glitchtip.example/42");
const QString installation = QStringLiteral("11111111-2222-3333-4444-555555555555");

class RecordingSender final : public EnvelopeSender {
public:
    explicit RecordingSender(QList<Envelope> &sent) : m_sent(sent) {}
    void submit(QByteArray envelope) override {
        auto parsed = Envelope::parse(envelope);
        QVERIFY2(parsed.has_value(), "the client wrote an envelope it cannot read back");
        m_sent.append(*parsed);
    }
    QCoro::Task<> flush(Duration) override { co_return; }

private:
    QList<Envelope> &m_sent;
};

// Collects the Qt log lines of one category while alive.
class LogCapture {
public:
    LogCapture() {
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
            if (QLatin1String(context.category) == QLatin1String("com.tessavornick.DazEviza.Diagnostics")) {
                s_lines.append(text);
            }
        });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList lines() { return s_lines; }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

GlitchTipEnvironment environmentWith(std::optional<QString> variable, std::optional<QString> configured = {}) {
    GlitchTipEnvironment environment;
    if (variable) {
        environment.environment.insert(QStringLiteral("DAZEVIZA_GLITCHTIP_DSN"), *variable);
    }
    environment.configuredDSN = configured;
    environment.shortVersion = QStringLiteral("1.4");
    environment.bundleVersion = QStringLiteral("77");
    environment.bundleIdentifier = QStringLiteral("com.tessavornick.DazEviza");
    environment.osVersion = QStringLiteral("Test OS 1");
    environment.processID = 4242;
    return environment;
}

struct Harness {
    explicit Harness(GlitchTipEnvironment environment = environmentWith(validDsn))
        : client(clock, [this](const GlitchTipDsn &, const ErrorTrackingOptions &) {
              return std::make_unique<RecordingSender>(sent);
          }),
          reporter(std::move(environment), client, clock, [] { return installation; }) {}

    QList<QJsonObject> items(const QString &type) {
        dz::test::run(client.flush(std::chrono::seconds(2)));
        QList<QJsonObject> found;
        for (const auto &envelope : std::as_const(sent)) {
            for (const auto &item : envelope.items) {
                if (item.header.value(QStringLiteral("type")).toString() == type) {
                    found.append(QJsonDocument::fromJson(item.payload).object());
                }
            }
        }
        return found;
    }
    QList<QJsonObject> events() { return items(QStringLiteral("event")); }
    QList<QJsonObject> logLines() {
        QList<QJsonObject> lines;
        for (const auto &batch : items(QStringLiteral("log"))) {
            for (const auto &line : batch.value(QStringLiteral("items")).toArray()) {
                lines.append(line.toObject());
            }
        }
        return lines;
    }
    void startQuietly() {
        reporter.start(QStringLiteral("linux"));
        dz::test::run(client.flush(std::chrono::seconds(2)));
        sent.clear();
    }

    ManualClock clock;
    QList<Envelope> sent;
    EnvelopeClient client;
    GlitchTipReporter reporter;
};

QString attributeText(const QJsonObject &line, const QString &key) {
    return line.value(QStringLiteral("attributes")).toObject().value(key).toObject().value(QStringLiteral("value")).toString();
}

DiagnosticEvent diagnosticEvent(DiagnosticLogLevel level, const QString &subsystem, const QString &name,
                                DiagnosticFields metadata = {}) {
    DiagnosticEvent event;
    event.sequence = 9;
    event.timestamp = ManualClock::defaultStart();
    event.launchID = QUuid::createUuid();
    event.process = QStringLiteral("dazeviza");
    event.applicationVersion = QStringLiteral("1.4");
    event.applicationBuild = QStringLiteral("77");
    event.level = level;
    event.subsystem = subsystem;
    event.name = name;
    event.metadata = std::move(metadata);
    return event;
}

} // namespace

class ReporterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dsnRules_data() {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("endpoint");
        QTest::addRow("https, key, host, numeric id") << validDsn << true
                                                     << QStringLiteral("https://glitchtip.example/api/42/envelope/");
        QTest::addRow("port and path prefix kept")
            << QStringLiteral("https://k@127.0.0.1:8443/t/abc/7") << true
            << QStringLiteral("https://127.0.0.1:8443/t/abc/api/7/envelope/");
        QTest::addRow("signed id reads as an integer") << QStringLiteral("https://k@h.example/+5") << true
                                                       << QStringLiteral("https://h.example/api/5/envelope/");
        QTest::addRow("http") << QStringLiteral("http://k@h.example/1") << false << QString();
        QTest::addRow("scheme in capitals") << QStringLiteral("HTTPS://k@h.example/1") << false << QString();
        QTest::addRow("no key") << QStringLiteral("https://h.example/1") << false << QString();
        QTest::addRow("empty key") << QStringLiteral("https://@h.example/1") << false << QString();
        QTest::addRow("no path") << QStringLiteral("https://k@h.example") << false << QString();
        QTest::addRow("path only a slash") << QStringLiteral("https://k@h.example/") << false << QString();
        QTest::addRow("letters in the id") << QStringLiteral("https://k@h.example/12a") << false << QString();
        QTest::addRow("id beyond 64 bits") << QStringLiteral("https://k@h.example/9223372036854775808") << false
                                           << QString();
        QTest::addRow("empty") << QString() << false << QString();
        QTest::addRow("not a url") << QStringLiteral("https://k@[broken/1") << false << QString();
    }
    void dsnRules() {
        QFETCH(QString, dsn);
        QFETCH(bool, accepted);
        QFETCH(QString, endpoint);
        const auto parsed = GlitchTipDsn::parse(dsn);
        QCOMPARE(parsed.has_value(), accepted);
        if (parsed) {
            QCOMPARE(parsed->envelopeEndpoint.toString(), endpoint);
        }

        Harness harness(environmentWith(dsn));
        LogCapture log;
        harness.reporter.start(QStringLiteral("linux"));
        QCOMPARE(harness.reporter.isEnabled(), accepted);
        QCOMPARE(log.lines(), accepted ? QStringList() : QStringList{GlitchTipReporter::unavailableMessage()});
    }

    void dsnSources_data() {
        QTest::addColumn<std::optional<QString>>("variable");
        QTest::addColumn<std::optional<QString>>("configured");
        QTest::addColumn<bool>("enabled");
        QTest::addRow("configured DSN when the variable is absent") << std::optional<QString>() << std::optional(validDsn) << true;
        QTest::addRow("an empty variable still wins") << std::optional(QString()) << std::optional(validDsn) << false;
        QTest::addRow("the variable over the configuration")
            << std::optional(validDsn) << std::optional(QStringLiteral("http://bad")) << true;
        QTest::addRow("neither") << std::optional<QString>() << std::optional<QString>() << false;
    }
    void dsnSources() {
        QFETCH(std::optional<QString>, variable);
        QFETCH(std::optional<QString>, configured);
        QFETCH(bool, enabled);
        Harness harness(environmentWith(variable, configured));
        LogCapture log;
        harness.reporter.start(QStringLiteral("linux"));
        QCOMPARE(harness.reporter.isEnabled(), enabled);
    }

    void testsStayOffSilently_data() {
        QTest::addColumn<bool>("uiTesting");
        QTest::addRow("--ui-testing argument") << true;
        QTest::addRow("test configuration variable") << false;
    }
    void testsStayOffSilently() {
        QFETCH(bool, uiTesting);
        auto environment = environmentWith(validDsn);
        if (uiTesting) {
            environment.arguments = QStringList{QStringLiteral("dazeviza"), QStringLiteral("--ui-testing")};
        } else {
            environment.environment.insert(QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("/x"));
        }
        Harness harness(environment);
        LogCapture log;
        harness.reporter.start(QStringLiteral("linux"));
        QVERIFY(!harness.reporter.isEnabled());
        QVERIFY(log.lines().isEmpty());
    }

    void startConfiguresScopeAndSendsOneFirstRecord() {
        Harness harness;
        harness.reporter.start(QStringLiteral("linux"));
        harness.reporter.start(QStringLiteral("again"));
        const auto lines = harness.logLines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().value(QStringLiteral("body")).toString(), QStringLiteral("diagnostics.started"));
        QCOMPARE(attributeText(lines.first(), QStringLiteral("component")), QStringLiteral("linux"));
        const auto attributes = lines.first().value(QStringLiteral("attributes")).toObject();
        QCOMPARE(attributes.value(QStringLiteral("logs.enabled")).toObject().value(QStringLiteral("value")), QJsonValue(true));
        QCOMPARE(attributes.value(QStringLiteral("errors.sample_rate")).toObject().value(QStringLiteral("type")).toString(),
                 QStringLiteral("integer"));
        QVERIFY(harness.events().isEmpty());

        const auto tags = harness.client.tags();
        QCOMPARE(tags.value(QStringLiteral("component")), QStringLiteral("linux"));
        QCOMPARE(tags.value(QStringLiteral("bundle_id")), QStringLiteral("com.tessavornick.DazEviza"));
        QCOMPARE(tags.value(QStringLiteral("launch.id")), harness.reporter.launchID().toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(tags.value(QStringLiteral("installation.id")), installation);
        QCOMPARE(tags.value(QStringLiteral("account.state")), QStringLiteral("unknown"));
        QCOMPARE(harness.client.user(), std::optional(ReportUser{installation}));
        QCOMPARE(GlitchTipReporter::releaseName(environmentWith(validDsn)), QStringLiteral("DazEviza@1.4+77"));
    }

    void offClientIgnoresCapturesButKeepsIdentity() {
        Harness harness(environmentWith(std::nullopt));
        harness.reporter.capture(ReportLevel::error, QStringLiteral("s"), QStringLiteral("n"), harness.clock.wallTime(), {});
        QVERIFY(harness.client.breadcrumbs().isEmpty());
        QVERIFY(harness.sent.isEmpty());
        const QUuid account = QUuid::createUuid();
        harness.reporter.identify(account, true);
        QCOMPARE(harness.reporter.identity().userID, account.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(harness.reporter.identity().accountState, QStringLiteral("signed_in"));
        harness.reporter.identify(std::nullopt, true);
        QCOMPARE(harness.reporter.identity(), (GlitchTipReporter::Identity{installation, QStringLiteral("signed_out")}));
        // Flushing a client that is off returns at once, without the clock moving.
        dz::test::run(harness.reporter.flush());
    }

    void whatEachLevelProduces_data() {
        QTest::addColumn<ReportLevel>("level");
        QTest::addColumn<QString>("logLevel");
        QTest::addColumn<bool>("event");
        QTest::addRow("debug: breadcrumb only") << ReportLevel::debug << QString() << false;
        QTest::addRow("info: and a log line") << ReportLevel::info << QStringLiteral("info") << false;
        QTest::addRow("warning: and an event") << ReportLevel::warning << QStringLiteral("warn") << true;
        QTest::addRow("error") << ReportLevel::error << QStringLiteral("error") << true;
        QTest::addRow("fatal logs at error") << ReportLevel::fatal << QStringLiteral("error") << true;
    }
    void whatEachLevelProduces() {
        QFETCH(ReportLevel, level);
        QFETCH(QString, logLevel);
        QFETCH(bool, event);
        Harness harness;
        harness.startQuietly();
        const int crumbsBefore = harness.client.breadcrumbs().size();
        harness.reporter.capture(level, QStringLiteral("net"), QStringLiteral("fetch.done"), harness.clock.wallTime(), {});
        QCOMPARE(harness.client.breadcrumbs().size(), crumbsBefore + 1);
        QCOMPARE(harness.client.breadcrumbs().last().category, QStringLiteral("net"));
        const auto lines = harness.logLines();
        QCOMPARE(lines.size(), logLevel.isEmpty() ? 0 : 1);
        if (!logLevel.isEmpty()) {
            QCOMPARE(lines.first().value(QStringLiteral("level")).toString(), logLevel);
        }
        const auto events = harness.events();
        QCOMPARE(events.size(), event ? 1 : 0);
        if (event) {
            QCOMPARE(events.first().value(QStringLiteral("level")).toString(), reportLevelName(level));
        }
    }

    void captureBuildsTheEvent() {
        Harness harness;
        harness.startQuietly();
        const QUuid account = QUuid::createUuid();
        const GlitchTipReporter::Identity who{account.toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("signed_in")};
        harness.reporter.capture(ReportLevel::error, QStringLiteral("net"),
                                 QStringLiteral("GET https://api.example/x?token=abc failed"), harness.clock.wallTime(),
                                 QJsonObject{{QStringLiteral("launch.id"), QStringLiteral("CALLER")},
                                             {QStringLiteral("diagnostic.user_id"), QStringLiteral("ignored")},
                                             {QStringLiteral("metadata.statusCode"), 503},
                                             {QStringLiteral("metadata.reason"), QStringLiteral("timeout")},
                                             {QStringLiteral("authorization"), QStringLiteral("Bearer x")}},
                                 std::nullopt, who);
        const auto events = harness.events();
        QCOMPARE(events.size(), 1);
        const auto event = events.first();
        const QString title = QStringLiteral("GET https://api.example/x failed");
        QCOMPARE(event.value(QStringLiteral("message")).toObject().value(QStringLiteral("formatted")).toString(), title);
        QCOMPARE(event.value(QStringLiteral("logger")).toString(), QStringLiteral("net"));
        QCOMPARE(event.value(QStringLiteral("fingerprint")).toArray(), (QJsonArray{QStringLiteral("net"), title}));
        const auto extra = event.value(QStringLiteral("extra")).toObject();
        QCOMPARE(extra.value(QStringLiteral("launch.id")).toString(), QStringLiteral("CALLER"));
        QCOMPARE(extra.value(QStringLiteral("diagnostic.user_id")).toString(), who.userID);
        QCOMPARE(extra.value(QStringLiteral("account.state")).toString(), QStringLiteral("signed_in"));
        QCOMPARE(extra.value(QStringLiteral("authorization")).toString(), QStringLiteral("[REDACTED]"));
        QCOMPARE(extra.value(QStringLiteral("process.id")).toInteger(), 4242);
        QCOMPARE(extra.value(QStringLiteral("app.build")).toString(), QStringLiteral("77"));
        const auto tags = event.value(QStringLiteral("tags")).toObject();
        QCOMPARE(tags.value(QStringLiteral("subsystem")).toString(), QStringLiteral("net"));
        QCOMPARE(tags.value(QStringLiteral("launch.id")).toString(), QStringLiteral("CALLER"));
        QCOMPARE(tags.value(QStringLiteral("metadata.reason")).toString(), QStringLiteral("timeout"));
        QVERIFY2(!tags.contains(QStringLiteral("metadata.statusCode")), "only text values become tags");
        QCOMPARE(tags.value(QStringLiteral("account.state")).toString(), QStringLiteral("signed_in"));
        QCOMPARE(tags.value(QStringLiteral("component")).toString(), QStringLiteral("linux"));
        QCOMPARE(event.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString(), who.userID);
        QCOMPARE(event.value(QStringLiteral("release")).toString(), QStringLiteral("DazEviza@1.4+77"));
        QCOMPARE(event.value(QStringLiteral("environment")).toString(), QStringLiteral("production"));
        // The capturing thread's stack comes along, outermost frame first, without folders.
        const auto frames = event.value(QStringLiteral("threads")).toObject().value(QStringLiteral("values")).toArray()
                                .first().toObject().value(QStringLiteral("stacktrace")).toObject()
                                .value(QStringLiteral("frames")).toArray();
        QVERIFY(frames.size() > 2);
        for (const auto &frame : frames) {
            QVERIFY(!frame.toObject().value(QStringLiteral("package")).toString().contains(QLatin1Char('/')));
        }
        // The per-event user does not stay on the global scope.
        QCOMPARE(harness.client.user(), std::optional(ReportUser{installation}));
    }

    void givenFingerprints_data() {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QJsonArray>("expected");
        QTest::addRow("scrubbed element by element")
            << QStringList{QStringLiteral("a"), QStringLiteral("token=abc")}
            << QJsonArray{QStringLiteral("a"), QStringLiteral("token=[REDACTED]")};
        QTest::addRow("an empty fingerprint stays empty") << QStringList() << QJsonArray();
    }
    void givenFingerprints() {
        QFETCH(QStringList, given);
        QFETCH(QJsonArray, expected);
        Harness harness;
        harness.startQuietly();
        harness.reporter.capture(ReportLevel::warning, QStringLiteral("s"), QStringLiteral("n"), harness.clock.wallTime(),
                                 {}, given);
        QCOMPARE(harness.events().first().value(QStringLiteral("fingerprint")).toArray(), expected);
    }

    void failureCaptures_data() {
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("events");
        QTest::addRow("a cancelled request") << true << QStringLiteral("sync.cancelled") << 0;
        QTest::addRow("any other failure") << false << QStringLiteral("sync.failed") << 1;
    }
    void failureCaptures() {
        QFETCH(bool, cancelled);
        QFETCH(QString, name);
        QFETCH(int, events);
        Harness harness;
        harness.startQuietly();
        ReportedError error;
        error.type = QStringLiteral("QNetworkReply::NetworkError");
        error.domain = QStringLiteral("QNetworkReply");
        error.code = cancelled ? 5 : 3;
        error.message = QStringLiteral("failed");
        error.isCancellation = cancelled;
        harness.reporter.captureFailure(error, QStringLiteral("account"), QStringLiteral("sync"),
                                        QJsonObject{{QStringLiteral("error.code"), QStringLiteral("caller")}});
        const auto lines = harness.logLines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().value(QStringLiteral("body")).toString(), name);
        QCOMPARE(lines.first().value(QStringLiteral("level")).toString(),
                 cancelled ? QStringLiteral("info") : QStringLiteral("error"));
        const auto sent = harness.events();
        QCOMPARE(sent.size(), events);
        if (events) {
            QCOMPARE(sent.first().value(QStringLiteral("fingerprint")).toArray(),
                     (QJsonArray{QStringLiteral("account"), QStringLiteral("sync"), QStringLiteral("QNetworkReply"),
                                 QStringLiteral("3")}));
            QCOMPARE(sent.first().value(QStringLiteral("extra")).toObject().value(QStringLiteral("error.code")).toString(),
                     QStringLiteral("3"));
        }
    }

    // Typed errors go in through their reportedError: a dropped job is a cancellation, a
    // journal failure is grouped by its own domain and code and carries its cause; the retry
    // advice never becomes an attribute.
    void typedFailureCaptures_data() {
        QTest::addColumn<ReportedError>("error");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("fingerprint");
        FixJournalError journal{FixJournalError::Kind::writeJournal, SystemError::fromErrno(ENOSPC)};
        QTest::addRow("executor cancelled") << reportedError(ExecutorCancelled{}) << QStringLiteral("journal.record.cancelled")
                                            << QStringList();
        QTest::addRow("journal write failed")
            << reportedError(journal) << QStringLiteral("journal.record.failed")
            << QStringList{QStringLiteral("stats"), QStringLiteral("journal.record"),
                           QStringLiteral("DazEviza.FixJournalError"), QString::number(int(journal.kind))};
        QTest::addRow("interrupted, retry later")
            << reportedError(SystemError::fromErrno(EINTR)) << QStringLiteral("journal.record.failed")
            << QStringList{QStringLiteral("stats"), QStringLiteral("journal.record"), QStringLiteral("POSIX"),
                           QString::number(EINTR)};
    }
    void typedFailureCaptures() {
        QFETCH(ReportedError, error);
        QFETCH(QString, name);
        QFETCH(QStringList, fingerprint);
        Harness harness;
        harness.startQuietly();
        harness.reporter.captureFailure(error, QStringLiteral("stats"), QStringLiteral("journal.record"));
        const auto lines = harness.logLines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().value(QStringLiteral("body")).toString(), name);
        const auto sent = harness.events();
        QCOMPARE(sent.size(), fingerprint.isEmpty() ? 0 : 1);
        if (!fingerprint.isEmpty()) {
            QCOMPARE(sent.first().value(QStringLiteral("fingerprint")).toArray(), QJsonArray::fromStringList(fingerprint));
            const QJsonObject extra = sent.first().value(QStringLiteral("extra")).toObject();
            QCOMPARE(extra.value(QStringLiteral("error.type")).toString(), error.type);
            QCOMPARE(extra.contains(QStringLiteral("error.cause.code")), error.underlying.has_value());
            for (auto it = extra.begin(); it != extra.end(); ++it) {
                QVERIFY2(!it.key().contains(QStringLiteral("retry")), qPrintable(it.key()));
            }
        }
    }

    void errorAttributes() {
        ReportedError error;
        error.type = QStringLiteral("dz::DecodeError");
        error.domain = QStringLiteral("dz.DecodeError");
        error.code = 2;
        error.message = QStringLiteral("missing key");
        error.codingPath = QString();
        error.underlying = ReportedError::Underlying{QStringLiteral("posix"), 28, QStringLiteral("no space")};
        const auto attributes = GlitchTipReporter::errorAttributes(error);
        QCOMPARE(attributes.value(QStringLiteral("error.coding_path"), QStringLiteral("absent")), QString());
        QCOMPARE(attributes.value(QStringLiteral("error.code")), QStringLiteral("2"));
        QCOMPARE(attributes.value(QStringLiteral("error.cause.code")), QStringLiteral("28"));
        error.codingPath.reset();
        QVERIFY(!GlitchTipReporter::errorAttributes(error).contains(QStringLiteral("error.coding_path")));
    }

    void correlationHeaders() {
        Harness harness;
        const QUuid id = QUuid::createUuid();
        const auto headers = harness.reporter.correlationHeaders(id);
        QCOMPARE(headers.size(), 6);
        QCOMPARE(headers.value("X-Request-ID"), id.toString(QUuid::WithoutBraces).toUpper().toUtf8());
        QCOMPARE(headers.value("X-DazEviza-Launch-ID"),
                 harness.reporter.launchID().toString(QUuid::WithoutBraces).toUpper().toUtf8());
        QCOMPARE(headers.value("X-DazEviza-Installation-ID"), installation.toUtf8());
        QCOMPARE(headers.value("X-DazEviza-Client"), QByteArray("com.tessavornick.DazEviza"));
        QCOMPARE(headers.value("X-DazEviza-Version"), QByteArray("1.4"));
        QCOMPARE(headers.value("X-DazEviza-Build"), QByteArray("77"));

        GlitchTipEnvironment bare;
        GlitchTipReporter unknown(bare, harness.client, harness.clock, [] { return installation; });
        QCOMPARE(unknown.correlationHeaders(id).value("X-DazEviza-Version"), QByteArray("unknown"));
    }

    void installationIdentifier_data() {
        QTest::addColumn<std::optional<QString>>("shared");
        QTest::addColumn<std::optional<QString>>("local");
        QTest::addColumn<QString>("expected"); // "new" for a fresh identifier
        const QString lower = QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
        const QString other = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001");
        QTest::addRow("lower-case stored value kept as stored") << std::optional<QString>() << std::optional(lower) << lower;
        QTest::addRow("shared value wins and is copied") << std::optional(other) << std::optional(lower) << other;
        QTest::addRow("not a uuid is replaced") << std::optional<QString>() << std::optional(QStringLiteral("nope"))
                                                << QStringLiteral("new");
        QTest::addRow("nothing stored") << std::optional<QString>() << std::optional<QString>() << QStringLiteral("new");
    }
    void installationIdentifier() {
        QFETCH(std::optional<QString>, shared);
        QFETCH(std::optional<QString>, local);
        QFETCH(QString, expected);
        InMemoryUserDefaults sharedDefaults;
        InMemoryUserDefaults localDefaults;
        const QString key = GlitchTipReporter::installationIDKey();
        if (shared) {
            sharedDefaults.set(key, *shared);
        }
        if (local) {
            localDefaults.set(key, *local);
        }
        const QString resolved = GlitchTipReporter::resolveInstallationID(&sharedDefaults, localDefaults);
        if (expected == QLatin1String("new")) {
            QVERIFY(!QUuid::fromString(resolved).isNull());
            QCOMPARE(resolved, resolved.toUpper());
        } else {
            QCOMPARE(resolved, expected);
        }
        QCOMPARE(localDefaults.string(key), std::optional(resolved));
        QCOMPARE(sharedDefaults.string(key), std::optional(resolved));
        // Without shared defaults only the local ones are written.
        InMemoryUserDefaults alone;
        const QString made = GlitchTipReporter::resolveInstallationID(nullptr, alone);
        QCOMPARE(alone.string(key), std::optional(made));
    }

    void sceneVisibility() {
        Harness harness;
        int resumes = 0;
        int pauses = 0;
        const auto settle = std::chrono::seconds(1);
        auto first = harness.reporter.sceneVisibilityChanged(false, settle, [&] { ++pauses; }, [&] { ++resumes; });
        harness.clock.advance(std::chrono::milliseconds(500));
        auto second = harness.reporter.sceneVisibilityChanged(false, settle, [&] { ++pauses; }, [&] { resumes += 10; });
        harness.clock.advance(std::chrono::seconds(2));
        QCOMPARE(resumes, 10); // once, for the second

        auto third = harness.reporter.sceneVisibilityChanged(false, settle, [&] { ++pauses; }, [&] { ++resumes; });
        QVERIFY(!harness.reporter.sceneVisibilityChanged(true, settle, [&] { ++pauses; }, [&] { ++resumes; }));
        QCOMPARE(pauses, 1);
        harness.clock.advance(std::chrono::seconds(2));
        QCOMPARE(resumes, 10); // the background change cancelled the pending resume
    }

    // A resume still waiting when the reporter goes away must never run: the reporter's end
    // ends the wait, and advancing the clock afterwards touches nothing of it.
    void sceneVisibilityOutlivedByItsWait() {
        ManualClock clock;
        QList<Envelope> sent;
        EnvelopeClient client(clock, [&sent](const GlitchTipDsn &, const ErrorTrackingOptions &) {
            return std::make_unique<RecordingSender>(sent);
        });
        auto reporter = std::make_unique<GlitchTipReporter>(environmentWith(validDsn), client, clock,
                                                            [] { return installation; });
        int resumes = 0;
        auto pending = reporter->sceneVisibilityChanged(false, std::chrono::seconds(1), [] {}, [&] { ++resumes; });
        QVERIFY(pending);
        QCOMPARE(clock.pendingSleepers(), std::size_t(1));
        reporter.reset();
        QCOMPARE(clock.pendingSleepers(), std::size_t(0));
        clock.advance(std::chrono::seconds(2));
        QCOMPARE(resumes, 0);
        QVERIFY(pending->isReady());
    }

    // The callbacks run outside the reporter's lock: while one runs, another thread can report
    // a visibility change (and a callback could report one itself).
    void sceneVisibilityCallbacksRunOutsideTheLock() {
        Harness harness;
        auto &reporter = harness.reporter;
        const auto settle = std::chrono::seconds(1);
        // Joined when the test ends, after the callbacks have returned (and any lock is free).
        std::vector<std::jthread> others;
        auto changeElsewhere = [&reporter, &others, settle] {
            std::packaged_task<void()> change([&reporter, settle] {
                (void)reporter.sceneVisibilityChanged(true, settle, [] {}, [] {});
            });
            auto changed = change.get_future();
            others.emplace_back(std::move(change));
            return changed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        };
        bool pauseFreed = false;
        QVERIFY(!reporter.sceneVisibilityChanged(true, settle, [&] { pauseFreed = changeElsewhere(); }, [] {}));
        QVERIFY(pauseFreed);

        bool resumeFreed = false;
        auto pending = reporter.sceneVisibilityChanged(false, settle, [] {}, [&] { resumeFreed = changeElsewhere(); });
        harness.clock.advance(settle);
        QVERIFY(resumeFreed);
    }

    void forwardingLogEvents_data() {
        QTest::addColumn<QString>("subsystem");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("logLevel");
        QTest::addColumn<QJsonArray>("fingerprint"); // empty: no event
        const QString dropped = QStringLiteral("analysis.response_dropped");
        QTest::addRow("document change is no warning") << QStringLiteral("keyboard") << QStringLiteral("document_changed")
                                                       << QStringLiteral("info") << QJsonArray();
        QTest::addRow("another reason warns") << QStringLiteral("keyboard") << QStringLiteral("timeout")
                                              << QStringLiteral("warn")
                                              << QJsonArray{QStringLiteral("keyboard"), dropped, QStringLiteral("timeout")};
        QTest::addRow("another subsystem warns") << QStringLiteral("overlay") << QStringLiteral("document_changed")
                                                 << QStringLiteral("warn")
                                                 << QJsonArray{QStringLiteral("overlay"), dropped,
                                                               QStringLiteral("document_changed")};
        QTest::addRow("no reason: two elements") << QStringLiteral("keyboard") << QString() << QStringLiteral("warn")
                                                 << QJsonArray{QStringLiteral("keyboard"), dropped};
    }
    void forwardingLogEvents() {
        QFETCH(QString, subsystem);
        QFETCH(QString, reason);
        QFETCH(QString, logLevel);
        QFETCH(QJsonArray, fingerprint);
        Harness harness;
        harness.startQuietly();
        DiagnosticFields metadata{{QStringLiteral("statusCode"), QStringLiteral("503")}};
        if (!reason.isEmpty()) {
            metadata.insert(QStringLiteral("reason"), reason);
        }
        auto event = diagnosticEvent(DiagnosticLogLevel::warning, subsystem, QStringLiteral("analysis.response_dropped"),
                                     metadata);
        event.content = DiagnosticFields{{QStringLiteral("text"), QStringLiteral("password=hunter2")}};
        event.identity = GlitchTipReporterIdentity{QStringLiteral("ACCOUNT"), QStringLiteral("signed_in")};
        GlitchTipDiagnostics(harness.reporter).sink()(event);

        const auto lines = harness.logLines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().value(QStringLiteral("level")).toString(), logLevel);
        QCOMPARE(lines.first().value(QStringLiteral("body")).toString(),
                 subsystem + QStringLiteral(".analysis.response_dropped"));
        QCOMPARE(attributeText(lines.first(), QStringLiteral("content.text")), QStringLiteral("password=[REDACTED]"));
        QCOMPARE(attributeText(lines.first(), QStringLiteral("user.id")), QStringLiteral("ACCOUNT"));
        QCOMPARE(lines.first().value(QStringLiteral("timestamp")).toDouble(),
                 std::chrono::duration<double>(ManualClock::defaultStart().time_since_epoch()).count());
        const auto events = harness.events();
        QCOMPARE(events.size(), fingerprint.isEmpty() ? 0 : 1);
        if (!fingerprint.isEmpty()) {
            QCOMPARE(events.first().value(QStringLiteral("fingerprint")).toArray(), fingerprint);
            const auto tags = events.first().value(QStringLiteral("tags")).toObject();
            QCOMPARE(tags.value(QStringLiteral("metadata.statusCode")).toString(), QStringLiteral("503"));
            QCOMPARE(tags.value(QStringLiteral("launch.id")).toString(), canonicalUuidText(event.launchID));
            QCOMPARE(events.first().value(QStringLiteral("extra")).toObject().value(QStringLiteral("event.sequence")).toInteger(), 9);
        }
    }

    void forwardingDoesNothingWhileOff() {
        Harness harness(environmentWith(std::nullopt));
        GlitchTipDiagnostics(harness.reporter)
            .capture(diagnosticEvent(DiagnosticLogLevel::error, QStringLiteral("s"), QStringLiteral("n")));
        QVERIFY(harness.client.breadcrumbs().isEmpty());
        QVERIFY(harness.sent.isEmpty());
    }

    // The log store's own failure goes straight to the tracker with the system error's
    // attributes: a full disk is an info line, any other failure an error event.
    void storageFailureCaptures_data() {
        QTest::addColumn<bool>("outOfSpace");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("logLevel");
        QTest::addColumn<int>("events");
        QTest::addRow("disk full: info") << true << ENOSPC << QStringLiteral("info") << 0;
        QTest::addRow("read-only: error") << false << EROFS << QStringLiteral("error") << 1;
    }
    void storageFailureCaptures() {
        QFETCH(bool, outOfSpace);
        QFETCH(int, code);
        QFETCH(QString, logLevel);
        QFETCH(int, events);
        Harness harness;
        harness.startQuietly();
        const WallTime at = ManualClock::defaultStart() - std::chrono::seconds(5);
        const DiagnosticStorageFailure failure{QStringLiteral("storage.write"), outOfSpace, at,
                                               SystemError::fromErrno(code)};
        const DiagnosticReporterHooks hooks = GlitchTipDiagnostics(harness.reporter).hooks();
        hooks.captureStorageFailure(failure);
        QCOMPARE(hooks.identity(), harness.reporter.identity());
        const auto lines = harness.logLines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().value(QStringLiteral("level")).toString(), logLevel);
        QCOMPARE(lines.first().value(QStringLiteral("body")).toString(), QStringLiteral("storage.write"));
        QCOMPARE(lines.first().value(QStringLiteral("timestamp")).toDouble(),
                 std::chrono::duration<double>(at.time_since_epoch()).count());
        QCOMPARE(attributeText(lines.first(), QStringLiteral("error.domain")), QStringLiteral("POSIX"));
        QCOMPARE(attributeText(lines.first(), QStringLiteral("error.type")), QStringLiteral("dz::SystemError"));
        const auto sent = harness.events();
        QCOMPARE(sent.size(), events);
        if (events) {
            QCOMPARE(sent.first().value(QStringLiteral("fingerprint")).toArray(),
                     (QJsonArray{QStringLiteral("diagnostics"), QStringLiteral("storage.write")}));
            QCOMPARE(sent.first().value(QStringLiteral("extra")).toObject().value(QStringLiteral("error.code")).toString(),
                     QString::number(code));
        }
    }

    void breadcrumbsKeepTheLastHundred() {
        Harness harness;
        harness.startQuietly();
        for (int i = 0; i < 130; ++i) {
            harness.reporter.capture(ReportLevel::debug, QStringLiteral("s"), QString::number(i), harness.clock.wallTime(), {});
        }
        const auto crumbs = harness.client.breadcrumbs();
        QCOMPARE(crumbs.size(), 100);
        QCOMPARE(*crumbs.last().message, QStringLiteral("129"));
        harness.reporter.capture(ReportLevel::error, QStringLiteral("s"), QStringLiteral("boom"), harness.clock.wallTime(), {});
        QCOMPARE(harness.events().first().value(QStringLiteral("breadcrumbs")).toObject().value(QStringLiteral("values")).toArray().size(),
                 100);
    }

    // What an event carries of the breadcrumbs before it must not depend on when they are
    // scrubbed: each is compared with the breadcrumb as a capture made it when it scrubbed at
    // once (name and attributes over the runtime attributes, then identity and time), passed
    // through the breadcrumb hook when kept and the event hook when sent. The cases meet each
    // rule of the scrubbing, the depth limit where the two passes count depth differently, and
    // an identity that only the hooks see; levels mix kept-as-is debug and scrubbed-at-once info.
    void sentBreadcrumbsAreScrubbedAsWhenCaptured() {
        struct Capture {
            const char *why;
            QString name;
            QJsonObject attributes;
            std::optional<GlitchTipReporter::Identity> who;
        };
        QJsonValue deep(QStringLiteral("password=hunter2"));
        for (int i = 0; i < 12; ++i) {
            deep = QJsonArray{deep};
        }
        const QList<Capture> captures{
            {"plain", QStringLiteral("keyboard.field.text_changed"),
             QJsonObject{{QStringLiteral("metadata.length"), QStringLiteral("12000")},
                         {QStringLiteral("event.sequence"), qint64(7)},
                         {QStringLiteral("metadata.durationMs"), 0.42}},
             std::nullopt},
            {"credential in a value", QStringLiteral("net.retry"),
             QJsonObject{{QStringLiteral("content.text"),
                          QStringLiteral("password=hunter2 then Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjF9.c2lnbmF0dXJl")}},
             std::nullopt},
            {"sensitive keys", QStringLiteral("auth.refresh"),
             QJsonObject{{QStringLiteral("metadata.accessToken"), QStringLiteral("abc.def.ghi")},
                         {QStringLiteral("metadata.tokenCount"), QStringLiteral("512")},
                         {QStringLiteral("cookie"), QJsonObject{{QStringLiteral("a"), 1}}}},
             std::nullopt},
            {"query in the name and a value", QStringLiteral("GET https://api.example/v2/check?token=abc#frag"),
             QJsonObject{{QStringLiteral("metadata.url"), QStringLiteral("https://user:pa#ss@h.example/p?q=1")}},
             std::nullopt},
            {"nested to the depth limit", QStringLiteral("nested"), QJsonObject{{QStringLiteral("deep"), deep}},
             std::nullopt},
            {"identity seen only by the hooks", QStringLiteral("account.changed"), QJsonObject{},
             GlitchTipReporter::Identity{QStringLiteral("api_key=sk_live_0123456789abcdefABCDEF"),
                                         QStringLiteral("secret: zX9kQ2pL7mN4")}},
            {"non-ASCII", QStringLiteral("naïve.secret=Zürich-Straße-42"),
             QJsonObject{{QStringLiteral("content.text"), QStringLiteral("Grüße, token: «x9Kq2LmP7vZ3wR8t»")},
                         {QStringLiteral("metadata.näme"), QStringLiteral("ÄÖÜ password = s3cr3t")}},
             std::nullopt},
        };

        Harness harness;
        harness.startQuietly();
        QJsonArray expected;
        QList<const char *> whys;
        const auto capture = [&](ReportLevel level, const QString &category, const Capture &one) {
            const WallTime at = harness.clock.wallTime();
            harness.reporter.capture(level, category, one.name, at, one.attributes, std::nullopt, one.who);
            const GlitchTipReporter::Identity who = one.who.value_or(harness.reporter.identity());
            QJsonObject merged = harness.reporter.runtimeAttributes();
            for (auto it = one.attributes.begin(); it != one.attributes.end(); ++it) {
                merged.insert(it.key(), it.value());
            }
            QJsonObject map = GlitchTipReporter::sanitize(merged).toObject();
            map.insert(QStringLiteral("diagnostic.user_id"), who.userID);
            map.insert(QStringLiteral("account.state"), who.accountState);
            map.insert(QStringLiteral("event.timestamp"), std::chrono::duration<double>(at.time_since_epoch()).count());
            ReportBreadcrumb breadcrumb;
            breadcrumb.level = level;
            breadcrumb.category = category;
            breadcrumb.message = GlitchTipReporter::sanitize(one.name).toString();
            breadcrumb.timestamp = at;
            breadcrumb.data = map;
            GlitchTipReporter::sanitizeBreadcrumb(breadcrumb); // kept
            GlitchTipReporter::sanitizeBreadcrumb(breadcrumb); // sent
            // Through text, as the sent one came: numbers compare by their written form.
            expected.append(QJsonDocument::fromJson(QJsonDocument(breadcrumbToJson(breadcrumb)).toJson()).object());
            whys.append(one.why);
            harness.clock.advance(std::chrono::milliseconds(60));
        };
        for (int i = 0; i < 130; ++i) {
            const Capture &one = captures.at(i % captures.size());
            capture(i % 9 == 4 ? ReportLevel::info : ReportLevel::debug, QString::number(i), one);
        }
        capture(ReportLevel::error, QStringLiteral("last"), captures.at(1));

        const auto events = harness.events();
        QCOMPARE(events.size(), 1);
        const QJsonArray sent =
            events.first().value(QStringLiteral("breadcrumbs")).toObject().value(QStringLiteral("values")).toArray();
        QCOMPARE(sent.size(), 100);
        const qsizetype first = expected.size() - 100;
        for (qsizetype i = 0; i < sent.size(); ++i) {
            const QJsonObject crumb = sent.at(i).toObject();
            QVERIFY2(crumb == expected.at(first + i).toObject(),
                     qPrintable(QStringLiteral("breadcrumb %1 (%2): %3")
                                    .arg(i)
                                    .arg(QLatin1String(whys.at(first + i)),
                                         QString::fromUtf8(QJsonDocument(crumb).toJson(QJsonDocument::Compact)))));
        }
        // Plainly scrubbed, not only equal to the former form.
        const QByteArray wire = QJsonDocument(sent).toJson(QJsonDocument::Compact);
        for (const char *secret : {"hunter2", "abc.def.ghi", "sk_live_0123456789abcdefABCDEF", "token=abc", "s3cr3t"}) {
            QVERIFY2(!wire.contains(secret), secret);
        }
    }

    // The client keeps a breadcrumb as it came and finishes it (its own completion, then the
    // hook) once, when an event or a reader first takes it; one pushed out is never finished.
    void breadcrumbsAreFinishedOnceWhenTheyLeave() {
        ManualClock clock;
        QList<Envelope> sent;
        EnvelopeClient client(clock, [&sent](const GlitchTipDsn &, const ErrorTrackingOptions &) {
            return std::make_unique<RecordingSender>(sent);
        });
        std::atomic<int> completed{0};
        std::atomic<int> hooked{0};
        ErrorTrackingOptions options;
        options.dsn = validDsn;
        options.maxBreadcrumbs = 3;
        options.beforeBreadcrumb = [&hooked](ReportBreadcrumb &breadcrumb) {
            ++hooked;
            breadcrumb.message = breadcrumb.message.value_or(QString()) + QStringLiteral("+hook");
        };
        QVERIFY(client.start(options));
        for (int i = 0; i < 5; ++i) {
            ReportBreadcrumb breadcrumb;
            breadcrumb.category = QString::number(i);
            breadcrumb.complete = [&completed, i](ReportBreadcrumb &made) {
                ++completed;
                made.message = QStringLiteral("made %1").arg(i);
            };
            client.addBreadcrumb(std::move(breadcrumb));
        }
        QCOMPARE(completed.load(), 0);
        QCOMPARE(hooked.load(), 0);

        // Readers on several threads at once still finish each breadcrumb once.
        std::vector<std::future<QList<ReportBreadcrumb>>> readers;
        for (int i = 0; i < 4; ++i) {
            readers.push_back(std::async(std::launch::async, [&client] { return client.breadcrumbs(); }));
        }
        const QStringList messages{QStringLiteral("made 2+hook"), QStringLiteral("made 3+hook"),
                                   QStringLiteral("made 4+hook")};
        for (auto &reader : readers) {
            QStringList read;
            for (const auto &breadcrumb : reader.get()) {
                read.append(breadcrumb.message.value_or(QString()));
                QVERIFY(!breadcrumb.complete);
            }
            QCOMPARE(read, messages);
        }
        for (int i = 0; i < 2; ++i) {
            client.captureEvent(ReportEvent{}, ReportScope{});
        }
        QCOMPARE(completed.load(), 3);
        QCOMPARE(hooked.load(), 3);
        QCOMPARE(sent.size(), 2);
        const auto payload = QJsonDocument::fromJson(sent.last().items.first().payload).object();
        QStringList carried;
        for (const auto &value :
             payload.value(QStringLiteral("breadcrumbs")).toObject().value(QStringLiteral("values")).toArray()) {
            carried.append(value.toObject().value(QStringLiteral("message")).toString());
        }
        QCOMPARE(carried, messages);
    }

    void logLinesAreBatched() {
        Harness harness;
        harness.startQuietly();
        for (int i = 0; i < EnvelopeClient::logBatchSize + 1; ++i) {
            harness.reporter.capture(ReportLevel::info, QStringLiteral("s"), QStringLiteral("n"), harness.clock.wallTime(), {});
        }
        QCOMPARE(harness.sent.size(), 1); // a full batch goes at once
        QCoreApplication::processEvents();
        harness.clock.advance(EnvelopeClient::logBatchDelay);
        QCOMPARE(harness.sent.size(), 2); // the rest after the batch delay
        QCOMPARE(harness.logLines().size(), EnvelopeClient::logBatchSize + 1);
    }

    void envelopeFramingIsStrict_data() {
        using Kind = EnvelopeParseError::Kind;
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<std::optional<EnvelopeParseError>>("error");
        const std::optional<EnvelopeParseError> valid;
        QTest::addRow("one item with length") << QByteArray("{}\n{\"type\":\"event\",\"length\":2}\n{}\n") << valid;
        QTest::addRow("item without length ends at newline") << QByteArray("{}\n{\"type\":\"log\"}\n{}\n") << valid;
        QTest::addRow("length past the end") << QByteArray("{}\n{\"type\":\"event\",\"length\":99}\n{}\n")
                                             << std::optional(EnvelopeParseError{Kind::lengthOutOfRange, 3});
        QTest::addRow("negative length") << QByteArray("{}\n{\"type\":\"event\",\"length\":-1}\n{}\n")
                                         << std::optional(EnvelopeParseError{Kind::lengthOutOfRange, 3});
        QTest::addRow("fractional length") << QByteArray("{}\n{\"type\":\"event\",\"length\":1.5}\n{}\n")
                                           << std::optional(EnvelopeParseError{Kind::lengthOutOfRange, 3});
        QTest::addRow("payload runs into the next line") << QByteArray("{}\n{\"type\":\"event\",\"length\":1}\n{}\n")
                                                         << std::optional(EnvelopeParseError{Kind::payloadNotTerminated, 32});
        QTest::addRow("second item without type") << QByteArray("{}\n{\"type\":\"log\"}\n{}\n{\"length\":2}\n{}\n")
                                                  << std::optional(EnvelopeParseError{Kind::itemHeaderInvalid, 21});
        QTest::addRow("header not an object") << QByteArray("[]\n")
                                              << std::optional(EnvelopeParseError{Kind::headerNotObject, 0});
        QTest::addRow("empty") << QByteArray() << std::optional(EnvelopeParseError{Kind::headerNotObject, 0});
    }
    void envelopeFramingIsStrict() {
        QFETCH(QByteArray, data);
        QFETCH(std::optional<EnvelopeParseError>, error);
        const auto parsed = Envelope::parse(data);
        QCOMPARE(parsed.has_value(), !error.has_value());
        if (error) {
            QCOMPARE(parsed.error().kind, error->kind);
            QCOMPARE(parsed.error().byteOffset, error->byteOffset);
        }
    }
};

DZ_TEST_MAIN(ReporterTest)
#include "tst_reporter.moc"
