// The rewrite card's controller over the simulated desktop with the real field session
// coordinator, and the real correction client talking to the local service peer over HTTPS
// ("v2/writing", scripted per test). The network runs in real time; the card's and the client's
// waits run on the manual clock.
#pragma once

#include "Core/session/SessionTestSupport.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "Features/Rewrite/RewritePanelController.h"
#include "Platform/Simulated/SimulatedPasteboard.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "support/Peer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>

namespace dz::test {

inline const QString rewriteToken = QStringLiteral("rewrite-card-peer-token-7d1e");

// A valid answer of the service with this text.
inline QJsonObject writingAnswer(const QString &text) {
    return QJsonObject{{QStringLiteral("json"),
                        QJsonObject{{QStringLiteral("requestId"), QStringLiteral("${requestId}")},
                                    {QStringLiteral("model"), QStringLiteral("peer-model")},
                                    {QStringLiteral("snapshotHash"), QStringLiteral("${snapshotHash}")},
                                    {QStringLiteral("text"), text},
                                    {QStringLiteral("usage"), QJsonObject{}},
                                    {QStringLiteral("latencyMs"), 3}}}};
}

// The item of that objectName under `item`, through the visual tree (a Repeater's delegates
// have no QObject parent there).
inline QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item) {
        return nullptr;
    }
    if (item->objectName() == name) {
        return item;
    }
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

struct RewriteFixture {
    Peer peer;
    SessionFixture f;
    std::unique_ptr<QNetworkAccessManager> manager = makeServiceNetworkManager();
    QNetworkHttpTransport http{*manager, f.clock};
    std::unique_ptr<CorrectionAPIClient> client;
    SimulatedScreenGeometry screens;
    SimulatedPasteboard pasteboard;
    std::optional<QRectF> badge;
    std::unique_ptr<RewritePanelController> card;

    explicit RewriteFixture(Peer p, const QString &text = QStringLiteral("Helo wrld."), QQmlEngine *engine = nullptr)
        : peer(std::move(p)), f(text) {
        f.credentials->stored = std::optional<QString>(rewriteToken);
        peer.setToken(rewriteToken);
        client = std::make_unique<CorrectionAPIClient>(CorrectionAPIClient::Dependencies{
            .baseURL = peer.baseUrl(), .credentials = f.credentials, .transport = http,
            .diagnosticLog = f.recorder.log.get(), .clock = f.clock});
        FieldSessionCoordinator *coordinator = f.coordinator.get();
        CorrectionAPIClient *api = client.get();
        card = std::make_unique<RewritePanelController>(RewritePanelController::Dependencies{
            .store = *f.store,
            .preferences = *f.preferences,
            .clock = f.clock,
            .currentSession = [coordinator] { return coordinator->currentSession(); },
            .applyRewrite = [coordinator](FieldEdit edit, QString expected, std::shared_ptr<FieldSession> session) {
                return coordinator->applyRewrite(std::move(edit), std::move(expected), std::move(session));
            },
            .undoLastCorrection = [coordinator] { coordinator->undoLastCorrection(); },
            .accessibility = *f.service,
            .write = [api](WritingRequest request, double timeout, CancellationToken token) {
                return api->write(std::move(request), nullptr, timeout, std::move(token));
            },
            .pasteboard = pasteboard,
            .input = f.input,
            .screens = screens,
            .badgeFrame = [this] { return badge; },
            .diagnosticLog = f.recorder.log,
            .engine = engine,
            .locale = [] { return QLocale(QStringLiteral("en_GB")); }});
        f.runFor(std::chrono::seconds(1)); // the field's session
    }
    ~RewriteFixture() {
        card.reset();
        f.drain();
    }
    RewriteFixture(const RewriteFixture &) = delete;
    RewriteFixture &operator=(const RewriteFixture &) = delete;

    using Kind = RewritePanelController::Phase::Kind;

    // Turns the loop (the clock standing still) until `condition` holds.
    bool waitFor(const std::function<bool()> &condition) {
        return QTest::qWaitFor(
            [&] {
                f.drain();
                return condition();
            },
            20000);
    }
    bool waitForPhase(Kind kind) {
        return waitFor([&] { return card->phase().kind == kind; });
    }
    // Moves the clock a millisecond at a time (the writer waits on it) until the card shows `kind`.
    bool stepUntilPhase(Kind kind, int limitMs = 3000) {
        for (int i = 0; i < limitMs && card->phase().kind != kind; ++i) {
            f.runFor(std::chrono::milliseconds(1));
        }
        return card->phase().kind == kind;
    }
    bool script(const QJsonArray &answers) const {
        return peer.script(QStringLiteral("POST"), QStringLiteral("/v2/writing"), answers);
    }
    // The rewrite requests the peer received, decoded.
    QList<QJsonObject> requests() const {
        QList<QJsonObject> found;
        for (const auto &request : peer.journal()) {
            if (request.path == QStringLiteral("/v2/writing")) {
                found.append(QJsonDocument::fromJson(request.body).object());
            }
        }
        return found;
    }
    QList<PeerRequest> writingJournal() const {
        QList<PeerRequest> found;
        for (const auto &request : peer.journal()) {
            if (request.path == QStringLiteral("/v2/writing")) {
                found.append(request);
            }
        }
        return found;
    }
    // Opens the card on the field and waits for the choices.
    bool open() {
        card->show();
        f.drain();
        return card->phase().kind == Kind::choosing && card->isVisible();
    }
    // A rewrite of `choice` answered with `text`; true when the card shows it.
    bool resultOf(const QString &text, RewriteChoice choice = {}) {
        if (!script(QJsonArray{writingAnswer(text)})) {
            return false;
        }
        card->rewrite(choice);
        return waitForPhase(Kind::result) && card->phase().replacement == text;
    }
    // A click at this accessibility point, seen by the global monitor.
    void clickAt(QPointF axPoint) {
        f.input.movePointer(axPoint);
        f.input.postGlobalEvent(MonitoredEvent{MonitoredEvent::Type::leftMouseDown, 0});
        f.drain();
    }
    void escapeElsewhere() {
        f.input.postGlobalEvent(MonitoredEvent{MonitoredEvent::Type::keyDown, escapeKeyCode});
        f.drain();
    }
};

} // namespace dz::test
