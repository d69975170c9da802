// The one facade through which the system talks to the error tracker (GlitchTip): the start
// decision and the client's options, the launch and installation identifiers, the identity
// stamped on every report, captures and failure captures, request correlation, and the
// scrubbing every report passes.
//
// Error reporting is off unless a well-formed DSN is configured, and off under tests; every
// operation is a silent no-op while the client is not running, so callers never check first.
// The composition root builds the one reporter of the process (src/App/ErrorReporting.h) and
// passes it on; tests build their own with an injected environment, client and clock.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Models/ReportedError.h"
#include "DazEvizaDiagnostics/DiagnosticEvent.h"
#include "DazEvizaDiagnostics/Reporting/ErrorReport.h"
#include "DazEvizaDiagnostics/Reporting/ErrorTrackingClient.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace dz {

class UserDefaults;

// What the reporter reads of its process and build. `configuredDSN` and `appGroup` stand in
// for the application's property-list keys "DazEvizaGlitchTipDSN" and "DazEvizaAppGroup".
struct GlitchTipEnvironment {
    QHash<QString, QString> environment; // the variables that exist, empty ones included
    QStringList arguments;
    std::optional<QString> configuredDSN;
    std::optional<QString> appGroup;
    std::optional<QString> shortVersion;
    std::optional<QString> bundleVersion;
    std::optional<QString> bundleIdentifier;
    QString osVersion;
    qint64 processID = 0;

    // This process: its environment and arguments, the build's version, build number and
    // identifier, the DSN the build was configured with (if any).
    static GlitchTipEnvironment fromProcess();
};

// A GlitchTip DSN taken apart: https://PUBLIC_KEY@HOST[:PORT]/[PREFIX/]PROJECT_ID
struct GlitchTipDsn {
    QString text;
    QString publicKey;
    qint64 projectID = 0;
    QUrl envelopeEndpoint; // https://HOST[:PORT]/[PREFIX/]api/PROJECT_ID/envelope/

    // Accepted only with the scheme "https" (exactly), a host, a non-empty public key and a
    // decimal project identifier that fits in 64 bits as the last path component.
    static std::optional<GlitchTipDsn> parse(const QString &text);
};

class GlitchTipReporter {
public:
    // {userID, accountState}: stamped on every diagnostic event.
    using Identity = GlitchTipReporterIdentity;

    // The key under which both defaults keep the installation identifier.
    static QString installationIDKey() { return QStringLiteral("diagnostics.installationID"); }
    // Reads or makes the installation identifier: the shared defaults' value wins and is
    // copied into the local ones; else the local value, else a new UUID, written to both.
    // A stored value counts only as UUID text (any case) and is used exactly as stored.
    static QString resolveInstallationID(UserDefaults *shared, UserDefaults &local);

    // `installationID` is called once, on first use (see resolveInstallationID).
    GlitchTipReporter(GlitchTipEnvironment environment, ErrorTrackingClient &client, Clock &clock,
                      std::function<QString()> installationID);
    ~GlitchTipReporter();
    GlitchTipReporter(const GlitchTipReporter &) = delete;
    GlitchTipReporter &operator=(const GlitchTipReporter &) = delete;

    // ---- start and configuration
    void start(const QString &component);
    [[nodiscard]] bool isEnabled() const;
    // Waits until the client has delivered what it holds, at most 2 s on the clock.
    QCoro::Task<> flush();
    static void configureCapture(ErrorTrackingOptions &options);
    // Coalesces scene visibility changes: going to the background pauses at once; coming
    // back resumes after `settle`, unless another change came in meanwhile. The callbacks run
    // outside the reporter's lock; a resume still waiting when the reporter goes away never runs.
    std::optional<QCoro::Task<>> sceneVisibilityChanged(bool isBackground, Duration settle,
                                                        const std::function<void()> &pause,
                                                        std::function<void()> resume);
    [[nodiscard]] static QString unavailableMessage();
    [[nodiscard]] static QString releaseName(const GlitchTipEnvironment &environment);

    // ---- identifiers, identity, capture, correlation
    [[nodiscard]] QUuid launchID() const { return m_launchID; }
    [[nodiscard]] QString installationID() const;
    [[nodiscard]] Identity identity() const;
    void identify(const std::optional<QUuid> &accountID, bool statusKnown);
    [[nodiscard]] QJsonObject runtimeAttributes() const;
    void capture(ReportLevel level, const QString &subsystem, const QString &name, WallTime timestamp,
                 const QJsonObject &attributes, const std::optional<QStringList> &fingerprint = std::nullopt,
                 const std::optional<Identity> &identity = std::nullopt);
    // The one entry for caught errors: pass `reportedError(error)` of the typed error. A
    // cancellation goes in as "<operation>.cancelled" at info level, anything else as
    // "<operation>.failed" at error level, grouped by subsystem, operation, domain and code.
    void captureFailure(const ReportedError &error, const QString &subsystem, const QString &operation,
                        const QJsonObject &attributes = {});
    // "error.type", "error.domain", "error.code", "error.message", and where present
    // "error.coding_path" and "error.cause.*". The retry advice is not an attribute.
    static QMap<QString, QString> errorAttributes(const ReportedError &error);
    // The headers that tie a request to this launch and installation, by header name; the
    // service clients set them on every request.
    [[nodiscard]] QMap<QByteArray, QByteArray> correlationHeaders(const QUuid &requestID) const;

    // Tag keys promoted from a capture's attributes, in order.
    static const QStringList &promotedTagKeys();

    // ---- scrubbing (pure)
    static constexpr int maximumScrubDepth = 12;
    // The scrubbed form of `value` stored under `key` (empty for none) at nesting `depth`.
    static QJsonValue sanitize(const QJsonValue &value, const QString &key = {}, int depth = 0);
    static bool isSensitiveKey(const QString &key);
    static QString sanitizeText(const QString &text);
    static ReportBreadcrumb &sanitizeBreadcrumb(ReportBreadcrumb &breadcrumb);
    static ReportEvent &sanitizeEvent(ReportEvent &event);
    static ReportLogLine &sanitizeLogLine(ReportLogLine &line);
    static void configureSanitizers(ErrorTrackingOptions &options);

    static constexpr int flushTimeoutMs = 2000;

private:
    [[nodiscard]] QString bundleValue(const std::optional<QString> &value) const;
    QCoro::Task<> resumeAfterSettling(qint64 generation, Duration settle, std::function<void()> resume);
    static bool isSensitiveKeyUncached(const QString &key);

    GlitchTipEnvironment m_environment;
    ErrorTrackingClient &m_client;
    Clock &m_clock;
    const QUuid m_launchID;
    std::function<QString()> m_resolveInstallationID;
    mutable std::once_flag m_installationOnce;
    mutable QString m_installationID;
    std::mutex m_startLock;
    mutable std::mutex m_identityLock;
    mutable std::optional<Identity> m_identity; // made from the installation id on first read
    mutable std::once_flag m_runtimeAttributesOnce;
    mutable QJsonObject m_runtimeAttributes;
    std::mutex m_visibilityLock;
    qint64 m_visibilityGeneration = 0;
    CancellationSource m_lifetime; // cancelled by the destructor: ends every wait it started
};

} // namespace dz
