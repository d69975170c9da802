// The error-tracking client as the reporter sees it: started once with its options, a global
// scope (tags and user), breadcrumbs, structured log lines and events, and a bounded flush.
// Every call is accepted from any thread; before start() every call is a silent no-op.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/Reporting/ErrorReport.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace dz {

struct ErrorTrackingOptions {
    QString dsn;
    bool enableLogs = true;
    bool autoSessionTracking = false;
    bool attachStacktrace = true;
    bool sendDefaultPii = false;
    bool captureFailedRequests = false;
    double sampleRate = 1.0;
    int maxBreadcrumbs = 100;
    int maxCacheItems = 1000;
    QString release;
    QString environment;
    // They change in place and never drop. Events and log lines pass theirs before they are
    // kept or sent. A breadcrumb is kept as it came and passes its hook (after its own
    // `complete`) once, when it first leaves the client: attached to an event or read back.
    // Nothing of a breadcrumb reaches a sender, the disk or a log before that.
    std::function<void(ReportBreadcrumb &)> beforeBreadcrumb;
    std::function<void(ReportEvent &)> beforeSend;
    std::function<void(ReportLogLine &)> beforeSendLog;
};

class ErrorTrackingClient {
public:
    virtual ~ErrorTrackingClient() = default;

    // Starts the client; false when it cannot run with these options (it then stays off).
    virtual bool start(const ErrorTrackingOptions &options) = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;

    virtual void setTag(const QString &key, const QString &value) = 0;
    virtual void setUser(const std::optional<ReportUser> &user) = 0;
    virtual void addBreadcrumb(ReportBreadcrumb breadcrumb) = 0;
    virtual void captureLog(ReportLogLine line) = 0;
    virtual void captureEvent(ReportEvent event, const ReportScope &scope) = 0;

    // Delivers what the client holds, waiting at most `timeout` on the client's clock.
    virtual QCoro::Task<> flush(Duration timeout) = 0;
};

} // namespace dz
