// What the account code needs of the error reporter, as hooks the composition root binds to
// its GlitchTipReporter (tests record the calls): the identity stamped on every report, plain
// and failure captures for when no diagnostic log is given, and the request correlation
// headers. Every hook may be empty; an empty hook does nothing.
//
//   dz::AccountReporting reporting = dz::AccountReporting::of(reporter);
//   reporting.identify(account.id, true);
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Models/ReportedError.h"
#include "DazEvizaDiagnostics/Reporting/ErrorReport.h"

#include <QJsonObject>
#include <QNetworkRequest>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace dz {

class GlitchTipReporter;

struct AccountReporting {
    using Identify = std::function<void(const std::optional<QUuid> &accountID, bool statusKnown)>;
    using Capture = std::function<void(ReportLevel level, const QString &subsystem, const QString &name,
                                       WallTime timestamp, const QJsonObject &attributes,
                                       const std::optional<QStringList> &fingerprint)>;
    // Sets the correlation headers of a request ("X-Request-ID" and the launch's own).
    using Correlate = std::function<void(QNetworkRequest &request, const QUuid &requestID)>;

    Identify identify;
    Capture capture;
    FailureCapture captureFailure;
    Correlate correlate;

    // Runs a use of the reporter while it exists, and nothing once it is gone.
    using WithReporter = std::function<void(const std::function<void(GlitchTipReporter &)> &use)>;

    // The hooks over a reporter reached through `withReporter` (the composition root's gate).
    [[nodiscard]] static AccountReporting of(WithReporter withReporter);
    // The hooks over one reporter, which must outlive every holder of them.
    [[nodiscard]] static AccountReporting of(GlitchTipReporter &reporter);
};

} // namespace dz
