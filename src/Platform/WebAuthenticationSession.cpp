/*
 * Runs one browser sign-in at a time as a small state machine whose waiting state is the stored
 * completion handler. Starting it stores the handler and launches a timer coroutine. A delivered
 * callback, a cancel and the timeout then all end in the same completing step, which clears the
 * state before calling the handler, so whichever comes first wins.
 */
#include "Platform/WebAuthenticationSession.h"

#include <QLoggingCategory>
#include <QUrlQuery>

#include <QCoro/QCoroTask>

Q_LOGGING_CATEGORY(lcWebAuthentication, "dz.platform.web_authentication")

namespace dz {

WebAuthenticationSession::WebAuthenticationSession(UrlOpener &opener, Clock &clock, QObject *parent)
    : QObject(parent), m_opener(opener), m_clock(clock) {}

WebAuthenticationSession::~WebAuthenticationSession() {
    m_lifetime.cancel();
    if (m_wait) {
        m_wait->cancel();
    }
}

bool WebAuthenticationSession::start(const QUrl &url, const QString &callbackScheme, Completion completion) {
    // An empty handler is refused because waiting() reads the handler itself: stored empty, the
    // session would look idle.
    if (waiting() || !completion) {
        return false;
    }
    if (!m_opener.openUrl(url)) {
        return false;
    }
    // A browser stand-in may have completed already inside openUrl; it had no session to end.
    m_scheme = callbackScheme;
    m_completion = std::move(completion);
    m_wait = std::make_unique<CancellationSource>();
    endAfterTimeout(m_wait->token());
    return true;
}

QCoro::Task<> WebAuthenticationSession::endAfterTimeout(CancellationToken token) {
    // Copied before suspending, so that after destruction the resumed coroutine can tell from its
    // own tokens that no member may be touched.
    const CancellationToken alive = m_lifetime.token();
    const SleepResult result = co_await m_clock.sleep(callbackTimeout, token);
    if (result == SleepResult::cancelled || alive.isCancelled() || token.isCancelled()) {
        co_return;
    }
    qCInfo(lcWebAuthentication) << "no sign-in callback arrived in time";
    complete(std::nullopt, Error::cancelled());
}

void WebAuthenticationSession::cancel() {
    if (waiting()) {
        complete(std::nullopt, Error::cancelled());
    }
}

bool WebAuthenticationSession::deliver(const QUrl &url) {
    // QUrl keeps schemes in lower case, so the scheme given to start must be lower case to match.
    const bool callback = url.scheme() == m_scheme && !m_scheme.isEmpty() && url.host() == callbackHost;
    if (!waiting() || !callback) {
        if (url.host() == callbackHost) {
            // Quoted: the names are whoever launched us's text, and a line break would forge a line.
            qCInfo(lcWebAuthentication) << "dropped a sign-in callback that no sign-in waits for; query items:"
                                        << queryNames(url);
        }
        return false;
    }
    complete(url, std::nullopt);
    return true;
}

void WebAuthenticationSession::complete(std::optional<QUrl> url, std::optional<Error> error) {
    if (!m_completion) {
        return;
    }
    // Once: the session is over before its owner hears of it, so a second callback is dropped.
    Completion completion = std::exchange(m_completion, {});
    if (m_wait) {
        m_wait->cancel();
        m_wait.reset();
    }
    m_scheme.clear();
    // Last, with no member used afterwards: the handler may start the next session from inside
    // this call.
    completion(std::move(url), error);
}

QString WebAuthenticationSession::queryNames(const QUrl &url) {
    QStringList names;
    // Repeated names stay repeated: "b=1&a=2&a=3" gives "a,a,b".
    for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        names.append(item.first);
    }
    names.sort();
    return names.join(u',');
}

} // namespace dz
