// The sign-in options: which providers the service offers for browser sign-in.
#include "DazEvizaBilling/SubscriptionStore.h"

#include "DazEvizaCore/Concurrency/EitherCancellation.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include <QJsonObject>

namespace dz {

namespace {

// Asks the service which providers it offers for browser sign-in and stores that set together with
// the time it was loaded. loadCatalog joins its callers onto one shared fetch, and fetchCatalog
// makes the request and settles both values. A failure that is not the end of the store empties
// the set and drops the time; loadAccount loads the catalog again whenever that time is missing or
// catalogLifetime old.
const QString subscription = QStringLiteral("subscription");

QJsonObject jsonAttributes(const QMap<QString, QString> &attributes) {
    QJsonObject object;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    return object;
}

} // namespace

QCoro::Task<> SubscriptionStore::reloadCatalog() { co_await loadCatalog(); }

QCoro::Task<> SubscriptionStore::loadCatalog() {
    const CancellationToken alive = m_lifetime.token();
    // One load in flight, whoever asks while it runs waits for the same one.
    if (!m_catalogLoad.isValid() || m_catalogLoad.isFinished()) {
        m_catalogLoad = SharedTask<bool>::start([this](CancellationToken token) { return fetchCatalog(std::move(token)); });
    }
    // The local copy keeps this caller on the load it joined, even if m_catalogLoad is replaced by
    // a later one during the wait.
    const SharedTask<bool> load = m_catalogLoad;
    co_await load.result();
    if (alive.isCancelled()) {
        co_return;
    }
}

QCoro::Task<bool> SubscriptionStore::fetchCatalog(CancellationToken token) {
    const CancellationToken alive = m_lifetime.token();
    const std::shared_ptr<SubscriptionAPI> api = m_api;
    // The request is cancelled either by the end of the store's lifetime or through the token of
    // the shared task.
    const EitherCancellation cancellation(alive, token);
    auto answer = co_await api->request<SignInOptions>(QStringLiteral("/v2/billing/plans"), QStringLiteral("GET"),
                                                        std::nullopt, false, std::nullopt, cancellation.token());
    // The token is a local of this coroutine, so it can be checked before any member is touched
    // after the wait.
    if (alive.isCancelled()) {
        co_return false;
    }
    if (answer) {
        const QSet<AuthProvider> providers = answer->providers();
        setWebSignInProviders(providers);
        record(DiagnosticLogLevel::debug, subscription, QStringLiteral("plans.loaded"), [&] {
            QStringList names;
            for (const AuthProvider provider : providers) {
                names.append(QString(rawValue(provider)));
            }
            // QSet iterates in no fixed order; sorting gives the same set the same log text.
            names.sort();
            return DiagnosticFields{{QStringLiteral("webSignInProviders"), names.join(QLatin1Char(','))}};
        });
        setCatalogLoadedAt(m_clock.wallTime());
        co_return true;
    }

    const AccountError &error = answer.error();
    // A cancelled request is not reported, but it still falls through to the reset below.
    if (!isCancellation(error)) {
        const bool offline = SubscriptionAPI::isConnectivityFailure(error, true);
        const ReportedError reported = reportedError(error);
        // With a diagnostic log the failure goes through record; the reporting hooks serve only
        // when there is none.
        if (m_diagnosticLog) {
            record(
                offline ? DiagnosticLogLevel::info : DiagnosticLogLevel::error, subscription, QStringLiteral("plans.load"),
                [reported] { return GlitchTipReporter::errorAttributes(reported); },
                [&] { return DiagnosticFields{{QStringLiteral("errorDescription"), errorDescription(error)}}; });
        } else if (offline && m_reporting.capture) {
            m_reporting.capture(ReportLevel::warning, subscription, QStringLiteral("plans.load.offline"),
                                m_clock.wallTime(), jsonAttributes(GlitchTipReporter::errorAttributes(reported)),
                                std::nullopt);
        } else if (!offline && m_reporting.captureFailure) {
            m_reporting.captureFailure(reported, subscription, QStringLiteral("plans.load"), {});
        }
    }
    // Only Apple is offered again, and the next account load asks anew.
    setWebSignInProviders({});
    setCatalogLoadedAt(std::nullopt);
    co_return false;
}

} // namespace dz
