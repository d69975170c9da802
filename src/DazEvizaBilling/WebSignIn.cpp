/*
 * Runs a browser sign-in as one coroutine, from the proof key through the browser's callback to
 * the store's exchange. The active provider doubles as the lock that turns away a second run,
 * while the stage and start time feed the metadata of each record and so must be set before
 * recording. Failures of the steps here pass through one function that chooses the record and the
 * user's message. After each wait the coroutine first checks that this object still exists, then
 * that the store does.
 */
#include "DazEvizaBilling/WebSignIn.h"

#include "DazEvizaBilling/SubscriptionStore.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include <QJsonObject>

namespace dz {

namespace {

const QString keyProvider = QStringLiteral("provider");
const QString keyStage = QStringLiteral("stage");
const QString keyDuration = QStringLiteral("durationMs");

AccountError invalidResponse() { return AccountError(SubscriptionAPIError::invalidResponse()); }

QString description(const WebSignInError &error) {
    if (const auto *browser = std::get_if<WebAuthenticationSessionError>(&error)) {
        return browser->errorDescription();
    }
    return errorDescription(std::get<AccountError>(error));
}

// Gives a browser error the shape the log and the failure hook expect, since the account error
// conversion does not take this type.
ReportedError reportedBrowserError(const WebAuthenticationSessionError &error) {
    ReportedError reported;
    reported.type = WebAuthenticationSessionError::typeName();
    reported.domain = QStringLiteral("WebAuthenticationSession");
    reported.code = error.code;
    reported.message = error.errorDescription();
    return reported;
}

} // namespace

// Session and clock are kept by reference and must outlive this object; the destructor still uses
// the session.
WebSignIn::WebSignIn(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_session(dependencies.session), m_clock(dependencies.clock),
      m_random(std::move(dependencies.random)) {}

WebSignIn::~WebSignIn() {
    m_lifetime.cancel();
    // The browser's page stays open, but no sign-in of this object waits for it any more. The
    // session is the desktop's one: while this object is still before its browser step, the
    // session that waits is another runner's and is left alone.
    if (m_activeProvider && m_stage == QLatin1StringView("browser") && m_session.waiting()) {
        m_session.cancel();
    }
}

QString WebSignIn::activeProviderName() const {
    return m_activeProvider ? QString(rawValue(*m_activeProvider)) : QString();
}

void WebSignIn::setActiveProvider(std::optional<AuthProvider> provider) {
    if (m_activeProvider == provider) {
        return;
    }
    // Assigned before the signal, so a slot that reads busy or the provider name sees the new
    // value.
    m_activeProvider = provider;
    Q_EMIT activeProviderChanged();
}

// Reads the members at the moment of the call, so a failure is labelled with the stage it happened
// in. The duration counts from the start of the whole sign-in, not of the stage, and drops
// fractions: 1999.7 ms becomes "1999".
DiagnosticFields WebSignIn::commonMetadata() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.monotonic() - m_startedAt);
    return {{keyProvider, activeProviderName()},
            {keyStage, m_stage},
            {keyDuration, QString::number(elapsed.count())}};
}

void WebSignIn::record(SubscriptionStore *store, const QString &name, DiagnosticFields own) const {
    if (!store || !store->diagnosticLog()) {
        return;
    }
    DiagnosticFields metadata = commonMetadata();
    metadata.insert(own); // an own key would win over a common one
    store->diagnosticLog()->record(DiagnosticLogLevel::info, subsystem, name, std::nullopt, std::nullopt, std::nullopt,
                                   metadata);
}

tl::expected<QUrl, WebSignInError> WebSignIn::completionResult(const std::optional<QUrl> &url,
                                                               const std::optional<WebAuthenticationSessionError> &error) {
    if (error) {
        return tl::unexpected(WebSignInError(*error));
    }
    if (url) {
        return *url;
    }
    return tl::unexpected(WebSignInError(invalidResponse()));
}

// Describes the callback without its secrets: parameter names are listed, but the only value
// copied is that of "error". A query of state=2&code=1 gives "code,state" and a providerError of
// "none".
DiagnosticFields WebSignIn::callbackMetadata(const QUrl &url) {
    DiagnosticFields fields;
    fields.insert(QStringLiteral("scheme"), url.scheme().isEmpty() ? QStringLiteral("none") : url.scheme());
    fields.insert(QStringLiteral("host"), url.host().isEmpty() ? QStringLiteral("none") : url.host());
    QStringList names;
    QString providerError = QStringLiteral("none");
    bool errorSeen = false;
    // If the query cannot be split into items, the names stay empty and the error stays "none".
    if (const auto items = strictQueryItems(url)) {
        for (const auto &item : *items) {
            names.append(item.name);
            // The first "error" decides, even when it is empty: error=&error=denied still gives
            // "none".
            if (item.name == QLatin1StringView("error") && !errorSeen) {
                errorSeen = true;
                if (item.value && !item.value->isEmpty()) {
                    providerError = *item.value;
                }
            }
        }
    }
    names.sort();
    fields.insert(QStringLiteral("queryFields"), names.join(u','));
    fields.insert(QStringLiteral("providerError"), providerError);
    return fields;
}

// Needs the stage and provider of the running sign-in, so it must be called before end clears
// them. Without a store there is nowhere to log or show the error, and it does nothing.
void WebSignIn::fail(SubscriptionStore *store, const WebSignInError &error) {
    if (!store) {
        return;
    }
    const auto *browser = std::get_if<WebAuthenticationSessionError>(&error);
    // Closing the login is the user's choice: it is logged as info, and an earlier message is
    // cleared instead of replaced by an error text.
    if (browser && browser->code == WebAuthenticationSessionError::canceledLogin) {
        record(store, QStringLiteral("web_sign_in.cancelled"));
        store->setMessage(std::nullopt);
        return;
    }
    if (const auto *account = std::get_if<AccountError>(&error)) {
        if (std::holds_alternative<Cancelled>(*account)) {
            record(store, QStringLiteral("web_sign_in.cancelled"));
        }
        store->reportOperationFailure(*account, QStringLiteral("web_sign_in"), subsystem, commonMetadata());
    } else if (browser) {
        const ReportedError reported = reportedBrowserError(*browser);
        // Browser errors are routed here, with the same precedence as account errors: the log if
        // there is one, otherwise the failure hook.
        if (const auto &log = store->diagnosticLog()) {
            DiagnosticFields attributes = commonMetadata();
            attributes.insert(GlitchTipReporter::errorAttributes(reported));
            log->record(DiagnosticLogLevel::error, subsystem, QStringLiteral("web_sign_in"), std::nullopt, std::nullopt,
                        std::nullopt, attributes,
                        DiagnosticFields{{QStringLiteral("errorDescription"), reported.message}});
        } else if (store->reporting().captureFailure) {
            QJsonObject object;
            const DiagnosticFields metadata = commonMetadata();
            for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
                object.insert(it.key(), it.value());
            }
            store->reporting().captureFailure(reported, subsystem, QStringLiteral("web_sign_in"), object);
        }
    }
    store->setMessage(description(error));
}

QCoro::Task<> WebSignIn::signIn(AuthProvider provider, SubscriptionStore &storeReference) {
    // Becomes null if the store is destroyed during a wait, which the plain reference could not
    // show.
    QPointer<SubscriptionStore> store(&storeReference);
    const CancellationToken alive = m_lifetime.token();
    // No wait lies between this check and setting the provider, so two calls on one thread cannot
    // both get through. The second one is logged with both providers and leaves the running
    // sign-in and the store's message untouched.
    if (m_activeProvider) {
        if (const auto &log = store->diagnosticLog()) {
            log->record(DiagnosticLogLevel::info, subsystem, QStringLiteral("web_sign_in.skipped"), std::nullopt,
                        std::nullopt, std::nullopt,
                        DiagnosticFields{{keyProvider, QString(rawValue(provider))},
                                         {QStringLiteral("activeProvider"), activeProviderName()}});
        }
        co_return;
    }
    setActiveProvider(provider);
    m_startedAt = m_clock.monotonic();
    m_stage = QStringLiteral("pkce");
    record(store, QStringLiteral("web_sign_in.started"));

    // Every way out ends here: no provider, no stage.
    const auto end = [this] {
        // The stage goes first because setActiveProvider emits a signal, and its slots should find
        // both already cleared.
        m_stage.clear();
        setActiveProvider(std::nullopt);
    };

    const auto pkce = PKCE::make(m_random);
    if (!pkce) {
        fail(store, pkce.error());
        co_return end();
    }

    m_stage = QStringLiteral("start");
    // Only the challenge is sent now; the verifier waits in this coroutine's frame until the
    // exchange.
    auto start = co_await storeReference.beginWebSignIn(provider, pkce->challenge);
    // The token is cancelled only by the destructor, so this exit must not call end, which would
    // write to members of a destroyed object.
    if (alive.isCancelled()) {
        co_return;
    }
    // With the store gone there is nothing to report to, but this object still exists and must
    // stop being busy.
    if (!store) {
        co_return end();
    }
    if (!start) {
        fail(store, start.error());
        co_return end();
    }
    const bool allowed = isAllowedAuthorizationURL(start->url, provider);
    // Recorded before the decision, so a refused address can be found in the log. Host and path
    // are logged without the query, which may carry the state.
    record(store, QStringLiteral("web_sign_in.authorization_url_received"),
           {{QStringLiteral("host"), start->url.host().isEmpty() ? QStringLiteral("none") : start->url.host()},
            {QStringLiteral("path"), start->url.path()},
            {QStringLiteral("hostAllowed"), allowed ? QStringLiteral("true") : QStringLiteral("false")}});
    if (!allowed) {
        fail(store, invalidResponse());
        co_return end();
    }

    // Set before the session starts, because the destructor cancels the session only in this
    // stage.
    m_stage = QStringLiteral("browser");
    OneShot<tl::expected<QUrl, WebSignInError>> completed;
    // The callback holds its own copy of the one-shot and does not capture this object, so a late
    // completion touches neither it nor the store.
    const bool opened = m_session.start(start->url, WebSignInCallback::scheme,
                                        [completed](std::optional<QUrl> url,
                                                    std::optional<WebAuthenticationSessionError> error) mutable {
                                            completed.complete(completionResult(url, error));
                                        });
    // Returns at once, as waiting for a browser that did not open could leave the sign-in busy for
    // good.
    if (!opened) {
        record(store, QStringLiteral("web_sign_in.browser_failed_to_open"));
        fail(store, invalidResponse());
        co_return end();
    }
    record(store, QStringLiteral("web_sign_in.browser_opened"));
    auto callback = co_await completed;
    if (alive.isCancelled()) {
        co_return;
    }
    if (!store) {
        co_return end();
    }
    if (!callback) {
        fail(store, callback.error());
        co_return end();
    }

    m_stage = QStringLiteral("callback");
    // Recorded before the check, so a rejected callback still leaves its field names in the log.
    record(store, QStringLiteral("web_sign_in.callback_received"), callbackMetadata(*callback));
    const auto code = authorizationCode(*callback, start->state);
    if (!code) {
        fail(store, code.error());
        co_return end();
    }
    record(store, QStringLiteral("web_sign_in.callback_verified"));

    m_stage = QStringLiteral("exchange");
    // The exchange returns no result, so its outcome is read from the store afterwards. A
    // "finished" record can therefore carry signedIn "false".
    co_await storeReference.finishWebSignIn(provider, *code, pkce->verifier);
    if (alive.isCancelled()) {
        co_return;
    }
    if (store) {
        record(store, QStringLiteral("web_sign_in.finished"),
               {{QStringLiteral("signedIn"), store->isSignedIn() ? QStringLiteral("true") : QStringLiteral("false")}});
    }
    // Runs after the last record, which still needs the "exchange" stage and the provider.
    co_return end();
}

} // namespace dz
