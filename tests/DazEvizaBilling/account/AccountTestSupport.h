// Shared by the account tests: a token store whose calls can be held and released in any
// order, canned answers of the account service routed by path, and a store fixture on a
// ManualClock with a real log.
#pragma once

#include "DazEvizaBilling/SubscriptionStore.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaServices/services/ServiceTestSupport.h"
#include "support/LogRecorder.h"
#include "support/Peer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>
#include <memory>

namespace dz::test {

// A token store over one item, whose calls can be held: a held call waits until the test
// releases it. A read answers what the item held when it was asked; a write changes the item
// when it is released.
class GatedCredentials final : public SessionCredentials {
public:
    struct Call {
        QString operation; // "token", "save", "remove"
        std::optional<QString> value;
        OneShot<bool> release;
        bool done = false;
    };

    std::optional<QString> item;
    // The next calls of these operations wait to be released.
    QSet<QString> holding;
    // Answered instead of the operation's own outcome, per operation.
    QHash<QString, SessionCredentialError> failing;
    QList<std::shared_ptr<Call>> calls;

    QCoro::Task<SessionCredentialResult<std::optional<QString>>> token() override {
        auto call = enter(QStringLiteral("token"), item);
        if (holding.contains(call->operation)) {
            co_await call->release;
        }
        call->done = true;
        if (failing.contains(call->operation)) {
            co_return tl::unexpected(failing.value(call->operation));
        }
        co_return call->value;
    }
    QCoro::Task<SessionCredentialResult<void>> save(QString token) override {
        auto call = enter(QStringLiteral("save"), token);
        if (holding.contains(call->operation)) {
            co_await call->release;
        }
        call->done = true;
        if (failing.contains(call->operation)) {
            co_return tl::unexpected(failing.value(call->operation));
        }
        item = call->value;
        co_return SessionCredentialResult<void>();
    }
    QCoro::Task<SessionCredentialResult<void>> remove() override {
        auto call = enter(QStringLiteral("remove"), std::nullopt);
        if (holding.contains(call->operation)) {
            co_await call->release;
        }
        call->done = true;
        if (failing.contains(call->operation)) {
            co_return tl::unexpected(failing.value(call->operation));
        }
        item.reset();
        co_return SessionCredentialResult<void>();
    }

    [[nodiscard]] QList<std::shared_ptr<Call>> waiting() const {
        QList<std::shared_ptr<Call>> open;
        for (const auto &call : calls) {
            if (!call->done && !call->release.isCompleted()) {
                open.append(call);
            }
        }
        return open;
    }
    // Releases the waiting calls, the newest first: calls that were allowed to overlap then
    // finish out of order.
    void releaseNewestFirst() {
        auto open = waiting();
        std::reverse(open.begin(), open.end());
        for (const auto &call : open) {
            call->release.complete(true);
        }
    }
    [[nodiscard]] QStringList operations() const {
        QStringList names;
        for (const auto &call : calls) {
            names.append(call->operation);
        }
        return names;
    }

private:
    std::shared_ptr<Call> enter(const QString &operation, std::optional<QString> value) {
        auto call = std::make_shared<Call>();
        call->operation = operation;
        call->value = std::move(value);
        calls.append(call);
        return call;
    }
};

inline const QUuid firstAccountID = QUuid(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
inline const QUuid secondAccountID = QUuid(QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"));

inline SubscriberAccount makeAccount(const QUuid &id = firstAccountID,
                                     std::optional<QString> email = QStringLiteral("reader@example.com"),
                                     bool appleLinked = true, std::optional<bool> googleLinked = std::nullopt) {
    return SubscriberAccount{id, std::move(email), appleLinked, googleLinked};
}

inline QByteArray jsonBytes(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

inline QJsonObject accountJson(const SubscriberAccount &account) {
    return QJsonDocument::fromJson(*account.encode()).object();
}

inline CannedAnswer jsonAnswer(qint64 status, const QJsonObject &body, Duration latency = {}) {
    return CannedAnswer{httpAnswer(status, jsonBytes(body)), latency};
}

inline CannedAnswer accountAnswer(const SubscriberAccount &account, std::optional<QString> token = std::nullopt,
                                  std::optional<bool> created = std::nullopt) {
    QJsonObject body{{QStringLiteral("account"), accountJson(account)}};
    if (token) {
        body.insert(QStringLiteral("token"), *token);
    }
    if (created) {
        body.insert(QStringLiteral("created"), *created);
    }
    return jsonAnswer(200, body);
}

inline CannedAnswer envelopeAnswer(qint64 status, const QString &message) {
    return jsonAnswer(status, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), message}}}});
}

inline CannedAnswer plansAnswer(const QStringList &providers = {QStringLiteral("apple"), QStringLiteral("google")}) {
    return jsonAnswer(200, QJsonObject{{QStringLiteral("webSignInAvailable"), true},
                                       {QStringLiteral("webSignInProviders"), QJsonArray::fromStringList(providers)}});
}

inline CannedAnswer offline() {
    return CannedAnswer{HttpTransportFailure{-1009, QStringLiteral("QNetworkReply::TemporaryNetworkFailureError"), {}}};
}

inline CannedAnswer heldAnswer() {
    CannedAnswer answer;
    answer.held = true;
    return answer;
}

// The base URL of a listener of the peer that belongs to `peer`'s tenant alone, whatever the
// path: the account client replaces the base URL's path, which drops the tenant's prefix.
inline std::optional<QUrl> tenantPortURL(const Peer &peer) {
    const auto answer = peer.post(QStringLiteral("tenant"), QJsonObject{{QStringLiteral("port"), true}});
    const int port = answer ? answer->value(QStringLiteral("port")).toInt() : 0;
    if (port <= 0) {
        return std::nullopt;
    }
    return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(port));
}

// Turns the event loop (the network works in real time) until `running` is done.
inline bool finishInRealTime(const Running<bool> &running, int milliseconds = 30000) {
    return QTest::qWaitFor([&] { return running.done(); }, milliseconds);
}

// A store over canned answers routed by path, with a token store and a snapshot store that
// tests hold and release, on a ManualClock with a real log.
struct StoreFixture {
    using Route = std::function<CannedAnswer(const HttpExchange &)>;

    ManualClock clock;
    LogRecorder recorder{clock};
    std::shared_ptr<CannedTransport> transport = std::make_shared<CannedTransport>(clock);
    std::shared_ptr<GatedCredentials> credentials = std::make_shared<GatedCredentials>();
    std::shared_ptr<GatedCredentials> cache = std::make_shared<GatedCredentials>();
    // Answers by path; a path without a route (and with nothing queued) is held.
    QHash<QString, std::deque<CannedAnswer>> queued;
    QHash<QString, Route> routes;
    QList<SubscriptionEvent> events;
    int changedCalls = 0;
    std::unique_ptr<SubscriptionStore> store;

    StoreFixture() {
        transport->answerFor = [this](const HttpExchange &exchange) {
            const QString path = exchange.request.url().path();
            auto found = queued.find(path);
            if (found != queued.end() && !found->empty()) {
                CannedAnswer answer = std::move(found->front());
                found->pop_front();
                return answer;
            }
            if (routes.contains(path)) {
                return routes.value(path)(exchange);
            }
            return heldAnswer();
        };
        routes.insert(QStringLiteral("/v2/billing/plans"), [](const HttpExchange &) { return plansAnswer(); });
    }
    // Destroying the store cancels what it still waits for; a held answer hands its Cancelled
    // back through the event loop, so the loop turns once more before the fixture goes, or the
    // frames of those requests would never finish.
    ~StoreFixture() {
        store.reset();
        settle();
    }
    StoreFixture(const StoreFixture &) = delete;
    StoreFixture &operator=(const StoreFixture &) = delete;

    void make(bool withLog = true, AccountReporting reporting = {}) {
        auto api = std::make_shared<SubscriptionAPI>(SubscriptionAPI::Dependencies{
            .baseURL = QUrl(QStringLiteral("https://account.example/t/x/")),
            .credentials = credentials,
            .clock = clock,
            .diagnosticLog = withLog ? recorder.log : nullptr,
            .reporting = reporting,
            .transport = transport});
        store = std::make_unique<SubscriptionStore>(SubscriptionStore::Dependencies{
            .secretStore = nullptr,
            .clock = clock,
            .diagnosticLog = withLog ? recorder.log : nullptr,
            .reporting = reporting,
            .api = api,
            .credentials = credentials,
            .accountCache = cache});
        store->changed = [this] { ++changedCalls; };
        store->onEvent = [this](const SubscriptionEvent &event) { events.append(event); };
        settle();
    }

    void answer(const QString &path, CannedAnswer answer) { queued[path].push_back(std::move(answer)); }

    // Runs `task` to its end, moving virtual time when nothing else moves.
    void run(QCoro::Task<> task) {
        drive(clock, finished(std::move(task)));
        settle();
    }
    // Starts `task`; done() tells when it has ended.
    Running<bool> begin(QCoro::Task<> task) {
        auto running = start(finished(std::move(task)));
        settle();
        return running;
    }
    static QCoro::Task<bool> finished(QCoro::Task<> task) {
        co_await std::move(task);
        co_return true;
    }
    QCoro::Task<> refresh(bool reconcile = false) { return store->refresh(reconcile); }

    // Requests sent to `path`, in order.
    [[nodiscard]] QList<HttpExchange> sent(const QString &path) const {
        QList<HttpExchange> found;
        for (const auto &record : transport->sent) {
            if (record->exchange.request.url().path() == path) {
                found.append(record->exchange);
            }
        }
        return found;
    }
    // The held exchanges still waiting, answered now with `outcome`.
    void releaseHeld(const QString &path, HttpOutcome outcome) {
        for (const auto &record : transport->sent) {
            if (record->exchange.request.url().path() == path && !record->release.isCompleted()) {
                record->release.complete(outcome);
            }
        }
        settle();
    }
    [[nodiscard]] QStringList names() {
        QStringList all;
        for (const auto &event : recorder.events()) {
            all.append(event.name);
        }
        return all;
    }
};

} // namespace dz::test
