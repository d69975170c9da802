// One browser sign-in at a time for the account store: a proof key, the store's start call,
// the authorization page opened only when it is https on the provider's exact host, the wait for
// the browser, the callback check, and the store's exchange. Every step is recorded in the
// store's log (subsystem "auth", with "provider", "stage" and "durationMs"); a failure of its
// own steps leaves a text in the store's message, a cancelled login clears the message.
//
//   dz::WebSignIn signIn({.session = browserSession, .clock = clock});
//   co_await signIn.signIn(dz::AuthProvider::google, store);   // never fails towards the caller
//
// The sign-in buttons own one each and stay disabled while it or the store is busy. Neither the
// verifier, the code nor the state ever reaches a log line or a message.
#pragma once

#include "DazEvizaBilling/AuthProvider.h"
#include "DazEvizaBilling/PKCE.h"
#include "DazEvizaBilling/WebSignInCallback.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticEvent.h"
#include "Platform/WebAuthenticationSession.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <optional>

namespace dz {

class SubscriptionStore;

class WebSignIn final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY activeProviderChanged)
    Q_PROPERTY(QString activeProvider READ activeProviderName NOTIFY activeProviderChanged)
public:
    struct Dependencies {
        WebAuthenticationSession &session;
        Clock &clock;
        // Absent: RAND_bytes.
        PKCE::RandomSource random{};
    };

    static inline const QString subsystem = QStringLiteral("auth");

    explicit WebSignIn(Dependencies dependencies, QObject *parent = nullptr);
    ~WebSignIn() override;

    [[nodiscard]] const std::optional<AuthProvider> &activeProvider() const { return m_activeProvider; }
    [[nodiscard]] bool busy() const { return m_activeProvider.has_value(); }
    // The stage the running sign-in has reached ("pkce" ... "exchange"); empty when none runs.
    [[nodiscard]] const QString &stage() const { return m_stage; }

    QCoro::Task<> signIn(AuthProvider provider, SubscriptionStore &store);

    // The browser's completion as one result: its error wins, else its URL, else an invalid
    // response.
    [[nodiscard]] static tl::expected<QUrl, WebSignInError>
    completionResult(const std::optional<QUrl> &url, const std::optional<WebAuthenticationSessionError> &error);
    // The callback's own keys of "web_sign_in.callback_received".
    [[nodiscard]] static DiagnosticFields callbackMetadata(const QUrl &url);

Q_SIGNALS:
    void activeProviderChanged();

private:
    [[nodiscard]] QString activeProviderName() const;
    void setActiveProvider(std::optional<AuthProvider> provider);
    void record(SubscriptionStore *store, const QString &name, DiagnosticFields own = {}) const;
    [[nodiscard]] DiagnosticFields commonMetadata() const;
    void fail(SubscriptionStore *store, const WebSignInError &error);
    QCoro::Task<tl::expected<QUrl, WebSignInError>> browse(const QUrl &url);

    WebAuthenticationSession &m_session;
    Clock &m_clock;
    PKCE::RandomSource m_random;
    std::optional<AuthProvider> m_activeProvider;
    QString m_stage;
    Duration m_startedAt{};
    CancellationSource m_lifetime;
};

} // namespace dz
