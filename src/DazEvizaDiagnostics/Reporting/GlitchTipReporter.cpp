/*
 * Decides whether error reporting runs and turns each capture into records for the client. start
 * picks and parses a DSN, hands the options to the client and sets the global tags; until it has
 * succeeded, capture and flush return at once. capture merges runtime attributes, the caller's
 * attributes and an identity into one scrubbed map that its records share, and captureFailure goes
 * through it. Installation identifier and runtime attributes are made once on first use, while
 * identify replaces the identity under its own lock. A generation counter lets a later visibility
 * change void a resume that is still waiting.
 */
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include "BuildInfo.h"
#include "DazEvizaDiagnostics/Reporting/EnvelopeClient.h"
#include "DazEvizaCore/Files/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSysInfo>

namespace dz {

// The unified-log stand-in: the subsystem and category the reporter's own messages go under.
Q_LOGGING_CATEGORY(lcReporter, "com.tessavornick.DazEviza.Diagnostics")

namespace {

const QString unknownText = QStringLiteral("unknown");

// Upper case without braces is the one spelling for identifiers made here, so a launch reads the
// same in tags, attributes and request headers and can be matched as text.
QString canonical(const QUuid &uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

// Keeps the fraction: 1500 ms after the epoch gives 1.5.
double secondsSince1970(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// A capture's attribute as a log-line attribute; maps and mixed arrays travel as JSON text.
ReportAttribute logAttribute(const QJsonValue &value) {
    ReportAttribute attribute;
    // Values the attribute type can hold directly keep their type; only the rest fall through to
    // the text forms below.
    if (reportAttributeFromJson(value, attribute)) {
        return attribute;
    }
    if (value.isObject()) {
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    if (value.isArray()) {
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    // The key stays on the log line with an empty text when no form fits the value.
    return QString();
}

// A capture's name and attributes as every record of it carries them: scrubbed, over the
// runtime attributes, with the identity and the time added after scrubbing.
struct ScrubbedCapture {
    QString title;
    QJsonObject map;
};

ScrubbedCapture scrubCapture(const QJsonObject &runtime, const QString &name, const QJsonObject &attributes,
                             const GlitchTipReporterIdentity &who, WallTime timestamp) {
    ScrubbedCapture result;
    const QJsonValue scrubbedName = GlitchTipReporter::sanitize(name);
    result.title = scrubbedName.isString() ? scrubbedName.toString() : name;

    // The capture's attributes go in last and win on equal keys. A diagnostic event brings its own
    // launch.id, app.version and app.build, and these must not be replaced by the values of the
    // running process.
    QJsonObject merged = runtime;
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        merged.insert(it.key(), it.value());
    }
    const QJsonValue scrubbed = GlitchTipReporter::sanitize(merged);
    result.map = scrubbed.isObject() ? scrubbed.toObject() : QJsonObject();
    // These three go in after the scrub, so it cannot alter them, and after the merge, so an
    // attribute of the same name cannot displace them.
    result.map.insert(QStringLiteral("diagnostic.user_id"), who.userID);
    result.map.insert(QStringLiteral("account.state"), who.accountState);
    result.map.insert(QStringLiteral("event.timestamp"), secondsSince1970(timestamp));
    return result;
}

} // namespace

// ---------------------------------------------------------------- environment and DSN

GlitchTipEnvironment GlitchTipEnvironment::fromProcess() {
    GlitchTipEnvironment environment;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const auto &key : system.keys()) {
        environment.environment.insert(key, system.value(key));
    }
    // Without an application object the argument list stays empty and start cannot see
    // "--ui-testing", so the application must exist before this is called.
    if (QCoreApplication::instance()) {
        environment.arguments = QCoreApplication::arguments();
    }
    const QString dsn = QString::fromUtf8(build::glitchTipDSN);
    // An empty build value leaves the DSN unset instead of storing an empty text.
    if (!dsn.isEmpty()) {
        environment.configuredDSN = dsn;
    }
    environment.shortVersion = QString::fromUtf8(build::version);
    environment.bundleVersion = QString::fromUtf8(build::buildNumber);
    environment.bundleIdentifier = QString::fromUtf8(build::bundleIdentifier);
    environment.osVersion = QSysInfo::prettyProductName();
    environment.processID = QCoreApplication::applicationPid();
    return environment;
}

std::optional<GlitchTipDsn> GlitchTipDsn::parse(const QString &text) {
    // Strict mode rejects malformed text, where the tolerant mode would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) {
        return std::nullopt;
    }
    // QUrl folds the scheme to lower case; the check is on the text as written.
    if (url.scheme() != QLatin1String("https") || !text.startsWith(QLatin1String("https:"))) {
        return std::nullopt;
    }
    if (url.host().isEmpty()) {
        return std::nullopt;
    }
    if (url.userName().isEmpty()) {
        return std::nullopt;
    }
    // The last path component as a file URL names it: trailing slashes do not count.
    QStringList components = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty()) {
        return std::nullopt;
    }
    // Takes the project off the list, so what remains is the prefix. A path of /errors/42/ splits
    // into "errors" and "42", and leaves "errors" for the endpoint.
    const QString last = components.takeLast();
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(last).hasMatch()) {
        return std::nullopt;
    }
    bool fits = false;
    const qint64 projectID = last.toLongLong(&fits);
    // The pattern allows digits of any length, so the range is checked here: 9223372036854775808
    // is one too large for 64 bits and is refused.
    if (!fits) {
        return std::nullopt;
    }
    GlitchTipDsn dsn;
    dsn.text = text;
    dsn.publicKey = url.userName();
    dsn.projectID = projectID;
    // Built from nothing rather than copied from the DSN, so the public key and any query stay out
    // of the endpoint.
    QUrl endpoint;
    endpoint.setScheme(QStringLiteral("https"));
    endpoint.setHost(url.host());
    // QUrl reports a missing port as -1, and setting -1 leaves the port out again.
    endpoint.setPort(url.port());
    QString path = QStringLiteral("/");
    for (const auto &component : components) {
        path += component + QLatin1Char('/');
    }
    // The path is written from the parsed number, not its text: /errors/042 ends as
    // /errors/api/42/envelope/.
    path += QStringLiteral("api/") + QString::number(projectID) + QStringLiteral("/envelope/");
    endpoint.setPath(path);
    dsn.envelopeEndpoint = endpoint;
    return dsn;
}

// ---------------------------------------------------------------- the reporter

GlitchTipReporter::GlitchTipReporter(GlitchTipEnvironment environment, ErrorTrackingClient &client,
                                     Clock &clock, std::function<QString()> installationID)
    : m_environment(std::move(environment)), m_client(client), m_clock(clock),
      m_launchID(QUuid::createUuid()), m_resolveInstallationID(std::move(installationID)) {}

// Cancelling wakes each resumeAfterSettling that is still waiting; it then sees its token
// cancelled and leaves without touching the reporter.
GlitchTipReporter::~GlitchTipReporter() {
    m_lifetime.cancel();
}

QString GlitchTipReporter::unavailableMessage() {
    return QStringLiteral("GlitchTip delivery unavailable: configure DAZEVIZA_GLITCHTIP_DSN");
}

QString GlitchTipReporter::bundleValue(const std::optional<QString> &value) const {
    return value ? *value : unknownText;
}

// Version 1.4 with build 27 ends in "@1.4+27"; a part that is not set reads "unknown".
QString GlitchTipReporter::releaseName(const GlitchTipEnvironment &environment) {
    return QStringLiteral("DazEviza@") + environment.shortVersion.value_or(unknownText) +
           QLatin1Char('+') + environment.bundleVersion.value_or(unknownText);
}

void GlitchTipReporter::configureCapture(ErrorTrackingOptions &options) {
    options.captureFailedRequests = false;
}

void GlitchTipReporter::start(const QString &component) {
    // Held to the end, so that of two concurrent calls the second finds the client running and
    // returns. Nothing called on this object below takes this lock again.
    std::lock_guard lock(m_startLock);
    if (m_environment.environment.contains(QStringLiteral("XCTestConfigurationFilePath"))) {
        return;
    }
    if (m_environment.arguments.contains(QStringLiteral("--ui-testing"))) {
        return;
    }
    if (m_client.isRunning()) {
        return;
    }
    // A variable that exists wins even when it is empty. An empty one then fails to parse, which
    // turns reporting off in a build that has a DSN configured.
    const auto variable = m_environment.environment.constFind(QStringLiteral("DAZEVIZA_GLITCHTIP_DSN"));
    const QString text = variable != m_environment.environment.cend()
                             ? variable.value()
                             : m_environment.configuredDSN.value_or(QString());
    const auto dsn = GlitchTipDsn::parse(text);
    if (!dsn) {
        qCCritical(lcReporter).noquote() << unavailableMessage();
        return;
    }

    ErrorTrackingOptions options;
    options.dsn = dsn->text;
    options.enableLogs = true;
    options.autoSessionTracking = false;
    options.sampleRate = 1.0;
    options.maxBreadcrumbs = 100;
    options.maxCacheItems = 1000;
    options.sendDefaultPii = false;
    options.attachStacktrace = true;
    // Both calls change the options in place, so they must come before the client is started with
    // them.
    configureCapture(options);
    configureSanitizers(options);
    options.release = releaseName(m_environment);
    options.environment = QStringLiteral("production");
    // On failure the client stays off and no state is kept here, so a later start may try again.
    if (!m_client.start(options)) {
        qCCritical(lcReporter).noquote() << unavailableMessage();
        return;
    }

    // Tags, identity and first capture must follow the successful start, because the client
    // ignores calls made before it.
    m_client.setTag(QStringLiteral("component"), component);
    m_client.setTag(QStringLiteral("bundle_id"), bundleValue(m_environment.bundleIdentifier));
    m_client.setTag(QStringLiteral("launch.id"), canonical(m_launchID));
    m_client.setTag(QStringLiteral("installation.id"), installationID());
    // Resets the identity to the installation with state "unknown", also when an account was
    // identified earlier. An account must therefore be identified after start to be kept.
    identify(std::nullopt, false);
    capture(ReportLevel::info, QStringLiteral("diagnostics"), QStringLiteral("diagnostics.started"),
            m_clock.wallTime(),
            QJsonObject{{QStringLiteral("component"), component},
                        {QStringLiteral("logs.enabled"), true},
                        {QStringLiteral("errors.sample_rate"), qint64(1)}});
}

bool GlitchTipReporter::isEnabled() const {
    return m_client.isRunning();
}

QCoro::Task<> GlitchTipReporter::flush() {
    if (!m_client.isRunning()) {
        co_return;
    }
    co_await m_client.flush(std::chrono::milliseconds(flushTimeoutMs));
}

std::optional<QCoro::Task<>> GlitchTipReporter::sceneVisibilityChanged(bool isBackground, Duration settle,
                                                                       const std::function<void()> &pause,
                                                                       std::function<void()> resume) {
    qint64 generation = 0;
    {
        std::lock_guard lock(m_visibilityLock);
        // Counts changes in both directions. If a return to the foreground takes 5 and waits, and
        // a move to the background then takes 6, the waiting resume finds 6 instead of 5 and is
        // dropped.
        generation = ++m_visibilityGeneration;
    }
    // Unlocked, so that a callback may report a change itself without deadlocking.
    if (isBackground) {
        pause();
        return std::nullopt;
    }
    return resumeAfterSettling(generation, settle, std::move(resume));
}

QCoro::Task<> GlitchTipReporter::resumeAfterSettling(qint64 generation, Duration settle,
                                                     std::function<void()> resume) {
    // The token is copied into the coroutine before the first suspension, so it can still be asked
    // after the reporter is gone. Generation and callback are taken by value for the same reason:
    // they must outlast the caller.
    const CancellationToken alive = m_lifetime.token();
    auto waiting = m_clock.sleep(settle, alive);
    co_await waiting;
    // Cancelled only by the destructor: the reporter is gone and nothing of it may be touched.
    if (alive.isCancelled()) {
        co_return;
    }
    bool current = false;
    {
        std::lock_guard lock(m_visibilityLock);
        current = m_visibilityGeneration == generation;
    }
    if (current) {
        resume();
    }
}

QString GlitchTipReporter::resolveInstallationID(UserDefaults *shared, UserDefaults &local) {
    const QString key = installationIDKey();
    // Yields the stored text only if it is a string in UUID form. Anything else counts as missing,
    // so a damaged value is replaced below rather than passed on.
    auto counting = [&key](const UserDefaults &defaults) -> std::optional<QString> {
        const auto value = defaults.object(key);
        if (!value || value->type() != DefaultsValue::Type::string) {
            return std::nullopt;
        }
        const QString text = *value->toString();
        static const QRegularExpression uuid(QStringLiteral(
            "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
        if (!uuid.match(text).hasMatch()) {
            return std::nullopt;
        }
        return text;
    };
    if (shared) {
        if (const auto sharedValue = counting(*shared)) {
            // Writes only on a difference. The texts are compared exactly, so the same UUID in
            // another case is rewritten as the shared defaults spell it.
            if (counting(local) != sharedValue) {
                local.set(key, *sharedValue);
            }
            return *sharedValue;
        }
    }
    // Reached when the shared defaults are absent or hold no usable value. An existing local
    // identifier is kept and seeds the shared defaults; a new one is made only when both lack it.
    const QString identifier = counting(local).value_or(canonical(QUuid::createUuid()));
    local.set(key, identifier);
    if (shared) {
        shared->set(key, identifier);
    }
    return identifier;
}

QString GlitchTipReporter::installationID() const {
    // Concurrent first callers wait here for one result. The text is not written again afterwards,
    // so it is read without a lock.
    std::call_once(m_installationOnce, [this] {
        m_installationID = m_resolveInstallationID ? m_resolveInstallationID() : QString();
        // With no resolver, or one that returns nothing, a random identifier serves for the life
        // of this reporter and is not stored.
        if (m_installationID.isEmpty()) {
            m_installationID = canonical(QUuid::createUuid());
        }
    });
    return m_installationID;
}

GlitchTipReporter::Identity GlitchTipReporter::identity() const {
    // Fetched before the lock is taken, so the resolver's own code does not run while the identity
    // is locked.
    const QString installation = installationID();
    std::lock_guard lock(m_identityLock);
    if (!m_identity) {
        m_identity = Identity{installation, QStringLiteral("unknown")};
    }
    return *m_identity;
}

void GlitchTipReporter::identify(const std::optional<QUuid> &accountID, bool statusKnown) {
    Identity identity;
    // An account gives its identifier and "signed_in". Without one the installation stands in as
    // the user, "signed_out" if the status is known and "unknown" if it is not.
    identity.userID = accountID ? canonical(*accountID) : installationID();
    identity.accountState = accountID     ? QStringLiteral("signed_in")
                            : statusKnown ? QStringLiteral("signed_out")
                                          : QStringLiteral("unknown");
    {
        std::lock_guard lock(m_identityLock);
        m_identity = identity;
    }
    // The identity is stored even while the client is off; only the client's global scope depends
    // on it running.
    if (m_client.isRunning()) {
        m_client.setUser(ReportUser{identity.userID});
        m_client.setTag(QStringLiteral("account.state"), identity.accountState);
    }
}

QJsonObject GlitchTipReporter::runtimeAttributes() const {
    // Fixed for the process: made once, then every capture shares the one copy.
    std::call_once(m_runtimeAttributesOnce, [this] {
        m_runtimeAttributes = QJsonObject{
            {QStringLiteral("installation.id"), installationID()},
            {QStringLiteral("launch.id"), canonical(m_launchID)},
            {QStringLiteral("app.version"), bundleValue(m_environment.shortVersion)},
            {QStringLiteral("app.build"), bundleValue(m_environment.bundleVersion)},
            {QStringLiteral("bundle.id"), bundleValue(m_environment.bundleIdentifier)},
            {QStringLiteral("os.version"), m_environment.osVersion},
            {QStringLiteral("process.id"), m_environment.processID},
        };
    });
    return m_runtimeAttributes;
}

const QStringList &GlitchTipReporter::promotedTagKeys() {
    // The "metadata." keys match the prefix that GlitchTipDiagnostics::attributes puts before an
    // event's metadata.
    static const QStringList keys{QStringLiteral("request.id"),
                                  QStringLiteral("session.id"),
                                  QStringLiteral("launch.id"),
                                  QStringLiteral("metadata.bundleIdentifier"),
                                  QStringLiteral("metadata.reason"),
                                  QStringLiteral("metadata.statusCode")};
    return keys;
}

void GlitchTipReporter::capture(ReportLevel level, const QString &subsystem, const QString &name,
                                WallTime timestamp, const QJsonObject &attributes,
                                const std::optional<QStringList> &fingerprint,
                                const std::optional<Identity> &givenIdentity) {
    if (!m_client.isRunning()) {
        return;
    }
    // A given identity is the one the event was stamped with, so a report that arrives after an
    // account change still names the earlier user.
    const Identity who = givenIdentity ? *givenIdentity : identity();
    ReportBreadcrumb breadcrumb;
    breadcrumb.level = level;
    breadcrumb.category = subsystem;
    breadcrumb.timestamp = timestamp;
    if (level == ReportLevel::debug) {
        // Only a breadcrumb, a dozen of them per keystroke, and most are pushed out before any
        // event carries them: the client scrubs one when an event first takes it, exactly as
        // it would have been scrubbed here.
        breadcrumb.complete = [runtime = runtimeAttributes(), name, attributes, who,
                               timestamp](ReportBreadcrumb &finished) {
            // Works only on copies taken at capture time and not on the reporter, so a later
            // identify does not change the result and the breadcrumb may outlive the reporter.
            ScrubbedCapture scrubbed = scrubCapture(runtime, name, attributes, who, timestamp);
            finished.message = std::move(scrubbed.title);
            finished.data = std::move(scrubbed.map);
        };
        m_client.addBreadcrumb(std::move(breadcrumb));
        return;
    }
    // Scrubbed once; the breadcrumb, the log line and the event below all take this same title and
    // map.
    const auto [title, map] = scrubCapture(runtimeAttributes(), name, attributes, who, timestamp);
    breadcrumb.message = title;
    breadcrumb.data = map;
    m_client.addBreadcrumb(std::move(breadcrumb));

    ReportLogLine line;
    // Fatal is lowered to error for the log line only; the breadcrumb and the event keep it.
    line.level = level == ReportLevel::fatal ? ReportLevel::error : level;
    line.timestamp = timestamp;
    line.body = title;
    for (auto it = map.begin(); it != map.end(); ++it) {
        line.attributes.insert(it.key(), logAttribute(it.value()));
    }
    m_client.captureLog(line);
    // Info ends here with a breadcrumb and a log line, and its fingerprint goes unused. Warning,
    // error and fatal go on to an event.
    if (level == ReportLevel::info) {
        return;
    }

    ReportEvent event;
    event.eventID = QUuid::createUuid();
    event.level = level;
    event.message = ReportMessage{title, std::nullopt, std::nullopt};
    event.timestamp = timestamp;
    event.logger = subsystem;
    if (fingerprint) {
        QStringList elements;
        for (const auto &element : *fingerprint) {
            const QJsonValue value = sanitize(element);
            // A part that is no longer a string after scrubbing becomes empty instead of being
            // skipped, so the number and order of the parts stay the same.
            elements.append(value.isString() ? value.toString() : QString());
        }
        event.fingerprint = elements;
    } else {
        event.fingerprint = QStringList{subsystem, title};
    }
    QMap<QString, QString> tags{{QStringLiteral("subsystem"), subsystem}};
    for (const auto &key : promotedTagKeys()) {
        const QJsonValue value = map.value(key);
        // Tags are text, so a promoted key that is missing or holds a number gets no tag; a number
        // is still found in the extra map.
        if (value.isString()) {
            tags.insert(key, value.toString());
        }
    }
    event.tags = tags;
    event.extra = map;
    // Sent along with this event, so its user and state are those of this capture even when the
    // client's global scope has moved on.
    ReportScope scope;
    scope.user = ReportUser{who.userID};
    scope.tags.insert(QStringLiteral("account.state"), who.accountState);
    m_client.captureEvent(event, scope);
}

QMap<QString, QString> GlitchTipReporter::errorAttributes(const ReportedError &error) {
    // Codes are written as decimal text because the values of the map are strings.
    QMap<QString, QString> attributes{{QStringLiteral("error.type"), error.type},
                                      {QStringLiteral("error.domain"), error.domain},
                                      {QStringLiteral("error.code"), QString::number(error.code)},
                                      {QStringLiteral("error.message"), error.message}};
    if (error.codingPath) {
        attributes.insert(QStringLiteral("error.coding_path"), *error.codingPath);
    }
    if (error.underlying) {
        attributes.insert(QStringLiteral("error.cause.domain"), error.underlying->domain);
        attributes.insert(QStringLiteral("error.cause.code"), QString::number(error.underlying->code));
        attributes.insert(QStringLiteral("error.cause.message"), error.underlying->message);
    }
    return attributes;
}

void GlitchTipReporter::captureFailure(const ReportedError &error, const QString &subsystem,
                                       const QString &operation, const QJsonObject &attributes) {
    const bool cancelled = error.isCancellation;
    QJsonObject merged = attributes;
    const auto extra = errorAttributes(error);
    // Inserted over the caller's attributes, so on an equal key the details of the error win.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        merged.insert(it.key(), it.value());
    }
    // The message is in the attributes but not in the fingerprint, so failures that differ only in
    // wording stay in one group. A cancellation goes out as info and so makes no event.
    capture(cancelled ? ReportLevel::info : ReportLevel::error, subsystem,
            operation + (cancelled ? QStringLiteral(".cancelled") : QStringLiteral(".failed")),
            m_clock.wallTime(), merged,
            QStringList{subsystem, operation, error.domain, QString::number(error.code)});
}

// Does not ask whether the client runs, so requests carry these headers with reporting off too.
// Build values that are not set are sent as "unknown".
QMap<QByteArray, QByteArray> GlitchTipReporter::correlationHeaders(const QUuid &requestID) const {
    return {
        {QByteArrayLiteral("X-Request-ID"), canonical(requestID).toUtf8()},
        {QByteArrayLiteral("X-DazEviza-Launch-ID"), canonical(m_launchID).toUtf8()},
        {QByteArrayLiteral("X-DazEviza-Installation-ID"), installationID().toUtf8()},
        {QByteArrayLiteral("X-DazEviza-Client"), bundleValue(m_environment.bundleIdentifier).toUtf8()},
        {QByteArrayLiteral("X-DazEviza-Version"), bundleValue(m_environment.shortVersion).toUtf8()},
        {QByteArrayLiteral("X-DazEviza-Build"), bundleValue(m_environment.bundleVersion).toUtf8()},
    };
}

} // namespace dz
