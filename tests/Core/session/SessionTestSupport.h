// The field session coordinator over a simulated desktop: one editor whose text area is focused,
// the real accessibility service on its executor, the manual clock, the headless presenter, a
// recorded log, and the real analysis scheduler over a scripted transport that answers after
// virtual delays. The coordinator is built like the composition root builds it, and started.
//
//   SessionFixture f(u"Helo wrld."_s);            // started; the first poll ran
//   f.type(u"!"_s);                                // the user types; the observer asks for a poll
//   f.runFor(1s);                                  // debounce, check, answer
//   QCOMPARE(f.presenter.lastPresentation->status, OverlayBadgeStatus::fixes(2));
//
// Time moves only when a test moves it (advance, runFor); drain() lets the executor and the
// event loop finish what is already due without moving the clock. Tests reach the internals
// through Internals (a CoordinatorTestAccess); a test that needs more specialises the template
// with a tag of its own.
#pragma once

#include "App/AppStore.h"
#include "App/ApplicationMonitor.h"
#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Editing/FieldWriter.h"
#include "Core/Overlays/HeadlessOverlayPresenter.h"
#include "Core/Persistence/LoginItem.h"
#include "Core/Session/FieldSessionCoordinator.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DazEvizaServices/services/ServiceTestSupport.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/LogRecorder.h"

#include <QCoreApplication>
#include <QMap>

#include <future>
#include <memory>

namespace dz {

// The coordinator's internals as the tests see them.
template <typename Tag>
struct CoordinatorTestAccess {
    using C = FieldSessionCoordinator;
    static void requestPoll(C &c, const QString &trigger) { c.requestPoll(trigger); }
    static void scrollingChanged(C &c, bool scrolling) { c.scrollingChanged(scrolling); }
    static void refreshPresentation(C &c, bool preserveState) { c.refreshPresentation(preserveState); }
    static void cancelAndHide(C &c, const AssistantState &state) { c.cancelAndHide(state); }
    static void scheduleAnalysis(C &c, const std::shared_ptr<FieldSession> &session, Duration delay,
                                 AnalysisTrigger trigger, std::optional<double> editInterval, WallTime now) {
        c.scheduleAnalysis(session, delay, trigger, editInterval, now);
    }
    static CorrectionRequest correctionRequest(const C &c, const FieldSession &session) {
        return c.correctionRequest(session, QUuid::createUuid());
    }
    static bool hasPollTask(const C &c) { return c.m_pollTask.has_value(); }
    static const std::optional<QString> &queuedPollTrigger(const C &c) { return c.m_queuedPollTrigger; }
    static std::optional<C::TaskHandle> &manualApplicationTask(C &c) { return c.m_manualApplicationTask; }
    static std::optional<C::UndoRecord> &undoRecord(C &c) { return c.m_undoRecord; }
    static std::optional<FieldSnapshotAnalysisSuppression> &undoneSnapshot(C &c) { return c.m_undoneSnapshot; }
    static std::optional<FieldSnapshotAnalysisSuppression> &dictationAnalysisSuppression(C &c) {
        return c.m_dictationAnalysisSuppression;
    }
    static std::optional<C::PendingCheck> &pendingCheck(C &c) { return c.m_pendingCheck; }
    static QList<Correction> &dismissedCorrections(C &c) { return c.m_dismissedCorrections; }
    static std::optional<FieldHandle> &dismissalField(C &c) { return c.m_dismissalField; }
    static UserEditedTextProtection &userEditedTextProtection(C &c) { return c.m_userEditedTextProtection; }
    static std::optional<QString> &lastPresentationSignature(C &c) { return c.m_lastPresentationSignature; }
    static std::optional<WallTime> &loggedDeferralUntil(C &c) { return c.m_loggedDeferralUntil; }
    static qsizetype &announcedIssueCount(C &c) { return c.m_announcedIssueCount; }
    static QUuid &fieldSessionID(C &c) { return c.m_fieldSessionID; }
    static std::shared_ptr<FieldSession> &currentSession(C &c) { return c.m_currentSession; }
    static AnalysisScheduler &scheduler(C &c) { return *c.m_scheduler; }
    static FieldObserver &observer(C &c) { return *c.m_observer; }
    static std::function<void()> &prewarmConnection(C &c) { return c.m_prewarmConnection; }
};

} // namespace dz

namespace dz::test {

struct SessionAccess;
using Internals = CoordinatorTestAccess<SessionAccess>;

// A correction for every occurrence of a known typo in the request's text, positioned in the
// segment (the request's base is 0).
inline QList<Correction> typoCorrections(const QString &text, const QMap<QString, QString> &typos) {
    QList<Correction> found;
    for (auto it = typos.cbegin(); it != typos.cend(); ++it) {
        for (qsizetype at = text.indexOf(it.key()); at >= 0; at = text.indexOf(it.key(), at + 1)) {
            Correction correction;
            correction.rangeUTF16 = CorrectionRange{at, it.key().size()};
            correction.original = it.key();
            correction.replacement = it.value();
            correction.category = CorrectionCategory::spelling;
            correction.severity = CorrectionSeverity::high;
            correction.title = QStringLiteral("Spelling");
            correction.confidence = 0.9;
            correction.ruleID = QStringLiteral("SPELL_") + it.key().toUpper();
            correction.source = CorrectionSource::ai;
            correction.id = rangeIdentity(correction);
            found.append(correction);
        }
    }
    std::sort(found.begin(), found.end(), [](const Correction &a, const Correction &b) {
        return a.rangeUTF16.location < b.rangeUTF16.location;
    });
    return found;
}

// The correction service as the scheduler reaches it: every check is recorded and answered after
// `latency` of virtual time with `respond` (by default the typo corrections of `typos`), or, while
// `holding` is set when it arrives, only when the test answers it. A cancelled check ends with
// Cancelled at once.
class ScriptedAnalysisTransport final : public AnalysisTransport {
public:
    using Result = CorrectionClientResult<CorrectionResponse>;
    struct Call {
        CorrectionRequest request;
        bool socketFirst = false;
        Duration at{};
        bool cancelled = false;
        bool held = false;
        OneShot<Result> answer;
    };

    explicit ScriptedAnalysisTransport(ManualClock &clock) : m_clock(clock) {}

    Duration latency = std::chrono::milliseconds(200);
    bool holding = false;
    QMap<QString, QString> typos{{QStringLiteral("Helo"), QStringLiteral("Hello")},
                                 {QStringLiteral("wrld"), QStringLiteral("world")}};
    std::function<Result(const CorrectionRequest &)> respond;
    QList<std::shared_ptr<Call>> calls;

    // The answer the transport gives by default.
    [[nodiscard]] CorrectionResponse answerTo(const CorrectionRequest &request) const {
        CorrectionResponse response;
        response.requestId = request.requestId;
        response.model = QStringLiteral("scripted");
        response.snapshotHash = request.snapshotHash;
        response.corrections = typoCorrections(request.text, typos);
        response.correctedText = request.text;
        response.latencyMs = 120;
        return response;
    }
    // Answers a held check.
    void answer(qsizetype call, Result result) { calls.at(call)->answer.complete(std::move(result)); }
    void answer(qsizetype call) { answer(call, answerTo(calls.at(call)->request)); }

    [[nodiscard]] bool hasSocket() const override { return true; }
    QCoro::Task<Result> fastCorrections(CorrectionRequest request, double, CancellationToken token) override {
        return take(std::move(request), true, std::move(token));
    }
    QCoro::Task<Result> corrections(CorrectionRequest request, double, CancellationToken token) override {
        return take(std::move(request), false, std::move(token));
    }

private:
    QCoro::Task<Result> take(CorrectionRequest request, bool socketFirst, CancellationToken token) {
        auto call = std::make_shared<Call>();
        call->request = request;
        call->socketFirst = socketFirst;
        call->at = m_clock.monotonic();
        call->held = holding;
        calls.append(call);
        return reply(m_clock, call, latency, respond ? respond(request) : Result(answerTo(request)), std::move(token));
    }
    static QCoro::Task<Result> reply(ManualClock &clock, std::shared_ptr<Call> call, Duration latency, Result result,
                                     CancellationToken token) {
        const std::weak_ptr<Call> weak = call;
        CancellationRegistration registration = token.onCancel([weak] {
            if (auto c = weak.lock()) {
                c->cancelled = true;
                c->answer.complete(tl::unexpected(CorrectionClientError(Cancelled{})));
            }
        });
        if (!call->held) {
            auto sleeping = clock.sleep(latency, token);
            const SleepResult slept = co_await sleeping;
            if (slept == SleepResult::cancelled) {
                co_return tl::unexpected(CorrectionClientError(Cancelled{}));
            }
            call->answer.complete(std::move(result));
        }
        co_return co_await call->answer;
    }

    ManualClock &m_clock;
};

// A socket whose opening never completes until it is abandoned; counts the attempts.
struct HeldSocketConnector {
    std::shared_ptr<int> attempts = std::make_shared<int>(0);

    CorrectionSocketConnector connector(ManualClock &clock) const {
        return [&clock, attempts = attempts](QNetworkRequest, CancellationToken token) {
            ++*attempts;
            return open(clock, std::move(token));
        };
    }

private:
    static QCoro::Task<CorrectionClientResult<std::shared_ptr<CorrectionSocketConnection>>>
    open(ManualClock &clock, CancellationToken token) {
        auto waiting = clock.sleep(std::chrono::hours(24), token);
        co_await waiting;
        co_return tl::unexpected(CorrectionClientError(CorrectionAPIError::transport(-1001)));
    }
};

struct SessionOptions {
    bool withLog = true;
    bool start = true;
    // A web text area whose offsets leave line feeds out.
    bool offsetsOmitLineFeeds = false;
};

struct SessionFixture {
    static constexpr std::int32_t ownProcessID = 100;
    static constexpr std::int32_t editorProcessID = 501;
    inline static const QString editorBundle = QStringLiteral("com.example.editor");

    using Options = SessionOptions;

    explicit SessionFixture(const QString &text = QStringLiteral("Helo wrld."), Options options = {})
        : withLog(options.withLog) {
        desktop->setOwnProcessID(ownProcessID);
        editor = desktop->addApplication({.processID = editorProcessID,
                                          .bundleIdentifier = editorBundle,
                                          .bundleLocation = QStringLiteral("/Applications/Editor.app"),
                                          .title = QStringLiteral("Editor")});
        window = desktop->addWindow(editor, QStringLiteral("Draft"), QRectF(100, 100, 800, 600));
        SimulatedDesktop::TextField setup;
        setup.value = text;
        setup.selection = {text.size(), 0};
        setup.frame = QRectF(120, 140, 400, 200);
        setup.offsetsOmitLineFeeds = options.offsetsOmitLineFeeds;
        field = desktop->addTextField(window, setup);
        desktop->setFocusedElement(field);
        workspace.activateApplication(editorProcessID);

        const auto log = options.withLog ? recorder.log : nullptr;
        service = std::make_unique<AccessibilityService>(AccessibilityService::Dependencies{
            actor, desktop->accessibility(), desktop->runningApplications(), desktop->keyboard(), desktop->uptime(),
            log});
        writer = std::make_unique<FieldWriter>(FieldWriter::Dependencies{*service, actor, clock, log});
        PreferencesStore::Context context;
        context.locale = [] { return QLocale(QStringLiteral("en_US")); };
        preferences = std::make_unique<PreferencesStore>(
            defaults, LoginItem::main(std::make_shared<SimulatedLoginItemService>(desktop)), clock, context);
        store = std::make_unique<AppStore>(*preferences, log, clock);
        monitor = std::make_unique<ApplicationMonitor>(workspace, ownProcessID, log);
        aiConfiguration = std::make_unique<AIConfigurationStore>(
            defaults, AIConfiguration{QUrl(QStringLiteral("https://api.example.test")), 25}, clock);
        socket = std::make_shared<CorrectionSocketClient>(CorrectionSocketClient::Dependencies{
            .baseURL = QUrl(QStringLiteral("https://api.example.test/")),
            .credentials = credentials,
            .connector = socketConnector.connector(clock),
            .clock = clock,
            .diagnosticLog = log.get()});
        build();
        drain();
        if (options.start) {
            start();
        }
    }
    ~SessionFixture() {
        while (!gates.isEmpty()) {
            gates.takeFirst()->opened.set_value();
        }
        held = false;
        coordinator.reset();
        drain();
        // A prewarm still waiting on the held opening holds the socket; let the opening fail so
        // its frame ends and lets go.
        clock.advance(std::chrono::hours(25));
        drain();
        socket.reset();
        drain();
        writer.reset();
        service.reset();
    }
    SessionFixture(const SessionFixture &) = delete;
    SessionFixture &operator=(const SessionFixture &) = delete;

    // A coordinator as the composition root makes it (again, when one was destroyed).
    void build() {
        coordinator = std::make_unique<FieldSessionCoordinator>(FieldSessionCoordinator::Dependencies{
            .store = *store,
            .accessibility = *service,
            .applicationMonitor = *monitor,
            .aiConfiguration = *aiConfiguration,
            .presenter = presenter,
            .dictation = dictation,
            .writer = *writer,
            .aiTransport = *analysisTransport,
            .correctionSocket = socket,
            .segmenter = TextSegmenter{12000, 500, 2000},
            .correctionCache = cache,
            .diagnosticLog = withLog ? recorder.log : nullptr,
            .clock = clock,
            .workspace = workspace,
            .input = input});
    }
    void start() {
        coordinator->start();
        drain();
    }

    // ---- time and the loop

    // Lets the executor and the main loop finish what is due, without moving the clock. While the
    // executor is held only the main loop turns.
    void drain() {
        for (int round = 0; round < 8; ++round) {
            if (!held) {
                std::promise<void> done;
                auto future = done.get_future();
                actor.post([&done] { done.set_value(); });
                future.wait();
            }
            for (int i = 0; i < 4; ++i) {
                QCoreApplication::processEvents();
            }
        }
    }
    void advance(Duration duration) {
        clock.advance(duration);
        drain();
    }
    // Moves the clock by `duration`, stopping at every deadline on the way.
    void runFor(Duration duration) {
        const Duration end = clock.monotonic() + duration;
        // Work already queued may start waits of its own inside the span.
        drain();
        while (true) {
            const auto next = clock.nextDeadline();
            if (!next || *next > end) {
                break;
            }
            clock.advance(std::max(Duration::zero(), *next - clock.monotonic()));
            drain();
        }
        clock.advance(end - clock.monotonic());
        drain();
    }

    // ---- the accessibility executor

    // Keeps the executor busy until release(): jobs posted meanwhile wait behind this one. The
    // first hold returns once the executor has reached it.
    void hold() {
        auto gate = std::make_shared<Gate>();
        gates.append(gate);
        actor.post([reached = gate->reached, opened = gate->opened.get_future().share()]() mutable {
            reached->set_value();
            opened.wait();
        });
        held = true;
        if (gates.size() == 1) {
            gate->reached->get_future().wait(); // the executor has done everything before it
        }
    }
    // Lets the oldest hold go; with another hold behind it, returns once the executor has done
    // everything up to that one and the main loop has taken what those jobs handed back.
    void release() {
        if (!gates.isEmpty()) {
            gates.takeFirst()->opened.set_value();
        }
        held = !gates.isEmpty();
        if (held) {
            gates.first()->reached->get_future().wait();
        }
        drain();
    }
    [[nodiscard]] std::size_t queuedJobs() { return actor.executor().queuedJobs(); }

    // ---- the user

    void type(const QString &text) {
        desktop->userType(field, text);
        drain();
    }
    void setText(const QString &text) {
        desktop->userEdit(field, text, UTF16Range{text.size(), 0});
        drain();
    }
    [[nodiscard]] QString text() const { return desktop->text(field); }

    // ---- the coordinator's parts

    void poll(const QString &trigger = QStringLiteral("watchdog")) {
        Internals::requestPoll(*coordinator, trigger);
        drain();
    }
    [[nodiscard]] const std::shared_ptr<FieldSession> &session() const { return coordinator->currentSession(); }
    // The focused-field reads the coordinator made, from the desktop's call record: each read
    // asks the frontmost application for its focused element once.
    [[nodiscard]] int fieldReads() const {
        int count = 0;
        for (const auto &call : desktop->calls()) {
            count += call.label == QStringLiteral("AXFocusedUIElement") ? 1 : 0;
        }
        return count;
    }

    // ---- the log

    QList<DiagnosticEvent> events(const QString &name) { return recorder.named(name); }
    int count(const QString &name) { return int(recorder.named(name).size()); }
    QStringList names(const QString &subsystem = FieldSessionCoordinator::subsystem) {
        QStringList found;
        for (const auto &event : recorder.events()) {
            if (event.subsystem == subsystem) {
                found.append(event.name);
            }
        }
        return found;
    }

    // Members in the order they are built; the destructor takes the coordinator down first.
    const bool withLog;
    ManualClock clock;
    LogRecorder recorder{clock};
    std::shared_ptr<SimulatedDesktop> desktop = std::make_shared<SimulatedDesktop>(clock);
    AXElement editor;
    AXElement window;
    AXElement field;
    AXActor actor;
    struct Gate {
        std::promise<void> opened;
        std::shared_ptr<std::promise<void>> reached = std::make_shared<std::promise<void>>();
    };
    QList<std::shared_ptr<Gate>> gates;
    bool held = false;
    std::unique_ptr<AccessibilityService> service;
    std::unique_ptr<FieldWriter> writer;
    SimulatedWorkspace workspace{desktop};
    SimulatedInputMonitor input{clock};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<ApplicationMonitor> monitor;
    std::unique_ptr<AIConfigurationStore> aiConfiguration;
    HeadlessOverlayPresenter presenter;
    DictationController dictation;
    ScriptedAnalysisTransport transport{clock};
    // What build() hands the coordinator; a test may put the real clients in its place.
    AnalysisTransport *analysisTransport = &transport;
    HeldSocketConnector socketConnector;
    std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
    std::shared_ptr<CorrectionSocketClient> socket;
    CorrectionResultCache cache{clock};
    std::unique_ptr<FieldSessionCoordinator> coordinator;
};

} // namespace dz::test
