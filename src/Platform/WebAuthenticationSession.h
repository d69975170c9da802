// The browser sign-in's session on this desktop: `start` opens the page in the default browser
// and answers whether it opened; the session then completes once, with the first callback URL
// (scheme and host "sign-in") that a later launch hands over while it waits, or with the
// cancelled-login error when `cancel()` runs or after `callbackTimeout` (nothing reports a
// closed browser tab here, so without an end a sign-in would wait for ever).
//
//   session.start(page, u"dazeviza-app"_s, [](std::optional<QUrl> url, std::optional<Error> error) { ... });
//   QObject::connect(&instance, &ApplicationInstance::openRequested, [&](auto urls) {
//       for (const QUrl &url : urls) session.deliver(url);
//   });
//
// One session at a time. A callback that arrives while none waits is logged by its query item
// names only and dropped; no URL, code or state is ever logged. A QObject of the main thread.
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"
#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/UrlOpener.h"
#include "Platform/WebAuthenticationSessionError.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

class WebAuthenticationSession final : public QObject {
    Q_OBJECT
public:
    using Error = WebAuthenticationSessionError;
    using Completion = std::function<void(std::optional<QUrl> url, std::optional<Error> error)>;

    static constexpr Duration callbackTimeout = std::chrono::minutes(10);
    static inline const QString callbackHost = QStringLiteral("sign-in");

    WebAuthenticationSession(UrlOpener &opener, Clock &clock, QObject *parent = nullptr);
    ~WebAuthenticationSession() override;

    // Opens `url`; false (and `completion` is never called) when the browser did not take it or
    // another session waits.
    bool start(const QUrl &url, const QString &callbackScheme, Completion completion);
    // Ends the waiting session as a cancelled login.
    void cancel();
    // A URL a later launch handed over: true when it completed the waiting session.
    bool deliver(const QUrl &url);
    // What a browser reports by itself (the simulated one): ends the waiting session with it.
    void complete(std::optional<QUrl> url, std::optional<Error> error);

    [[nodiscard]] bool waiting() const { return static_cast<bool>(m_completion); }

    // "code,state": the sorted names of the query items, the only part of a dropped callback
    // that is logged.
    [[nodiscard]] static QString queryNames(const QUrl &url);

private:
    QCoro::Task<> endAfterTimeout(CancellationToken token);

    UrlOpener &m_opener;
    Clock &m_clock;
    QString m_scheme;
    Completion m_completion;
    std::unique_ptr<CancellationSource> m_wait;
    CancellationSource m_lifetime;
};

} // namespace dz
