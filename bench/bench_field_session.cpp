// What following a field costs the main thread: the coordinator over the simulated desktop with
// a full-fidelity log (content closures run on the caller's thread) and a transport that answers
// at once. Each figure is the main thread's CPU time (CLOCK_THREAD_CPUTIME_ID) per field event,
// with the accessibility executor's CPU time beside it ("axActor_us"). Goals:
//   BM_PollOfUnchangedField                     < 50 us        (12,000 and 100,000 units), with
//                                                              the poll's records in place: "records" 0
//   BM_TypedCharacter/12000                     < 1 ms         poll, continuing start, scheduling,
//   BM_TypedCharacter/100000                    < 1.5 ms       refresh with 50 retained corrections
//   BM_Keystroke/units:12000/lines:{0,1}        p95 < 1 ms     the typed character on both threads,
//   BM_Keystroke/units:100000/lines:{0,1}       p95 < 5 ms     every keystroke timed; "growth"
//                                                              100,000 over 12,000 <= 8
//   BM_ForcedFullReRead/100000                  < 10 ms        a window grown by 1201 units
//   BM_AnswerWith100Corrections/12000           < 1 ms         the check's answer through the refresh
//   BM_RefreshTracking40Suggestions             < 200 us       a refresh of 100 corrections whose 40
//                                                              suggestions are followed already (the
//                                                              tracking alone: "tracking_us")
//   BM_HeapPerWatchedField: after 1,000 typed characters at most 4 x the window's UTF-16 bytes
//   ("perWindowBytes" <= 4) and within 5 % of the figure after 100 ("growthPercent").
//   BM_LandedFixBookkeeping/12000/{1,20}        < 2 ms         undo record with its inverses and
//   BM_LandedFixBookkeeping/100000/{1,20}       < 15 ms        the differ's log content, counters,
//                                                              journal, outcomes, dismissals
// A 100,000-unit document is read as a window of 14,000 units around the caret.
#include "BenchMain.h"
#include "App/AppStore.h"
#include "App/ApplicationMonitor.h"
#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Editing/FieldWriter.h"
#include "Core/Overlays/HeadlessOverlayPresenter.h"
#include "Core/Persistence/LoginItem.h"
#include "Core/Session/FieldSessionCoordinator.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Simulated/SimulatedWorkspace.h"

#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace dz {
template <typename Tag>
struct CoordinatorTestAccess;
struct FieldSessionBench;
// What the benchmark drives directly: a poll, and whether the work it started has ended.
template <>
struct CoordinatorTestAccess<FieldSessionBench> {
    static void requestPoll(FieldSessionCoordinator &c, const QString &trigger) { c.requestPoll(trigger); }
    static bool isPolling(const FieldSessionCoordinator &c) { return c.m_pollTask.has_value(); }
    static bool hasPendingCheck(const FieldSessionCoordinator &c) { return c.m_pendingCheck.has_value(); }
    // The benchmark drives every poll itself: no watchdog, no coalesced notifications.
    static void silenceObserver(FieldSessionCoordinator &c) { c.m_observer->stop(); }
};
struct FixBookkeepingBench;
// The bookkeeping of a landed fix, run on its own over a presented session.
template <>
struct CoordinatorTestAccess<FixBookkeepingBench> {
    static void recordLandedFix(FieldSessionCoordinator &c, const std::shared_ptr<FieldSession> &session,
                                const QList<Correction> &corrections, const std::vector<FieldEdit> &edits,
                                const QString &before, const QString &after) {
        c.recordLandedFix(session, corrections, edits, before, after);
    }
    // The session back, and the field's protection as a poll of the text before the fix left it.
    static void setCurrentSession(FieldSessionCoordinator &c, std::shared_ptr<FieldSession> session,
                                  const QString &before) {
        c.m_userEditedTextProtection = UserEditedTextProtection();
        c.m_userEditedTextProtection.observe(session->fieldHandle, before);
        c.m_currentSession = std::move(session);
    }
};
} // namespace dz

namespace {

using Access = dz::CoordinatorTestAccess<dz::FieldSessionBench>;
using Result = dz::CorrectionClientResult<dz::CorrectionResponse>;

constexpr std::int32_t kOwnProcessID = 100;
constexpr std::int32_t kEditorProcessID = 501;
// Where the user types: inside the first 7,000 units, so a long document's window stays put.
constexpr qsizetype kCaret = 3000;

// Paragraphs of ten sentences (500 units), each sentence with one typo the transport corrects.
QString document(qsizetype length) {
    const QString sentence = u"Helo there, this is a sentence of fifty units ok. "_s;
    QString paragraph = sentence.repeated(10);
    paragraph.back() = u'\n';
    QString text = paragraph.repeated(length / paragraph.size() + 1);
    text.truncate(length);
    return text;
}

double threadSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Answers every check at once with a correction for each of the first `corrections` typos.
class ImmediateTransport final : public dz::AnalysisTransport {
public:
    qsizetype correctionCount = 50;

    [[nodiscard]] bool hasSocket() const override { return false; }
    QCoro::Task<Result> fastCorrections(dz::CorrectionRequest request, double, dz::CancellationToken) override {
        co_return answer(request);
    }
    QCoro::Task<Result> corrections(dz::CorrectionRequest request, double, dz::CancellationToken) override {
        co_return answer(request);
    }

private:
    [[nodiscard]] Result answer(const dz::CorrectionRequest &request) const {
        dz::CorrectionResponse response;
        response.requestId = request.requestId;
        response.model = u"bench"_s;
        response.snapshotHash = request.snapshotHash;
        response.correctedText = request.text;
        response.latencyMs = 1;
        for (qsizetype at = request.text.indexOf(u"Helo"_s); at >= 0 && response.corrections.size() < correctionCount;
             at = request.text.indexOf(u"Helo"_s, at + 1)) {
            dz::Correction correction;
            correction.rangeUTF16 = dz::CorrectionRange{at, 4};
            correction.original = u"Helo"_s;
            correction.replacement = u"Hello"_s;
            correction.category = dz::CorrectionCategory::spelling;
            correction.severity = dz::CorrectionSeverity::high;
            correction.title = u"Spelling"_s;
            correction.confidence = 0.9;
            correction.ruleID = u"SPELL_HELO"_s;
            correction.id = dz::rangeIdentity(correction);
            response.corrections.append(correction);
        }
        return response;
    }
};

// The coordinator as the composition root builds it, over one editor with one text area.
struct Desk {
    explicit Desk(qsizetype length, bool focusField = true, const QString &text = {}) {
        dz::DiagnosticLogStore::Options options;
        options.configuration = dz::DiagnosticLogConfiguration{folder.path(), 1 << 24, 10, 1 << 28};
        options.process = u"bench"_s;
        options.fullFidelityEnabled = true;
        options.minimumLevel = dz::DiagnosticLogLevel::debug;
        options.eventSink = [recorded = recorded](const dz::DiagnosticEvent &) { ++*recorded; };
        log = std::make_shared<dz::DiagnosticLogStore>(clock, std::move(options));

        desktop->setOwnProcessID(kOwnProcessID);
        editor = desktop->addApplication({.processID = kEditorProcessID,
                                          .bundleIdentifier = u"com.example.editor"_s,
                                          .bundleLocation = u"/Applications/Editor.app"_s,
                                          .title = u"Editor"_s});
        window = desktop->addWindow(editor, u"Draft"_s, QRectF(0, 0, 1200, 900));
        dz::SimulatedDesktop::TextField setup;
        setup.value = text.isEmpty() ? document(length) : text;
        setup.selection = {std::min(kCaret, length), 0};
        setup.frame = QRectF(20, 40, 1000, 800);
        field = desktop->addTextField(window, setup);
        if (focusField) {
            desktop->setFocusedElement(field);
        } else {
            desktop->setFrontmost(kEditorProcessID);
        }
        workspace.activateApplication(kEditorProcessID);

        service = std::make_unique<dz::AccessibilityService>(dz::AccessibilityService::Dependencies{
            actor, desktop->accessibility(), desktop->runningApplications(), desktop->keyboard(), desktop->uptime(),
            log});
        writer = std::make_unique<dz::FieldWriter>(dz::FieldWriter::Dependencies{*service, actor, clock, log});
        dz::PreferencesStore::Context context;
        context.locale = [] { return QLocale(u"en_US"_s); };
        preferences = std::make_unique<dz::PreferencesStore>(
            defaults, dz::LoginItem::main(std::make_shared<dz::SimulatedLoginItemService>(desktop)), clock, context);
        store = std::make_unique<dz::AppStore>(*preferences, log, clock);
        monitor = std::make_unique<dz::ApplicationMonitor>(workspace, kOwnProcessID, log);
        aiConfiguration = std::make_unique<dz::AIConfigurationStore>(
            defaults, dz::AIConfiguration{QUrl(u"https://api.example.test"_s), 25}, clock);
        coordinator = std::make_unique<dz::FieldSessionCoordinator>(dz::FieldSessionCoordinator::Dependencies{
            .store = *store,
            .accessibility = *service,
            .applicationMonitor = *monitor,
            .aiConfiguration = *aiConfiguration,
            .presenter = presenter,
            .dictation = dictation,
            .writer = *writer,
            .aiTransport = transport,
            .correctionSocket = nullptr,
            .segmenter = dz::TextSegmenter{12000, 500, 2000},
            .correctionCache = cache,
            .diagnosticLog = log,
            .clock = clock,
            .workspace = workspace,
            .input = input});
        actorClock = onActor([] {
            clockid_t id{};
            pthread_getcpuclockid(pthread_self(), &id);
            return id;
        });
        // Wakes a waiting loop now and then, should an expected event never come.
        guard.setInterval(1000);
        guard.start();
        coordinator->start();
        waitForPoll();
        Access::silenceObserver(*coordinator);
    }
    ~Desk() {
        coordinator.reset();
        drain();
        writer.reset();
        service.reset();
    }

    template <typename F>
    auto onActor(F fn) -> std::invoke_result_t<F> {
        std::promise<std::invoke_result_t<F>> promise;
        auto future = promise.get_future();
        actor.post([&] { promise.set_value(fn()); });
        return future.get();
    }
    void drain() {
        onActor([] { return 0; });
        QCoreApplication::processEvents();
    }
    // Blocks without spinning until the running poll (and the start it awaits) has ended.
    void waitForPoll() {
        while (Access::isPolling(*coordinator)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    void poll(const QString &trigger = u"accessibility_valueChanged"_s) {
        Access::requestPoll(*coordinator, trigger);
        waitForPoll();
    }
    // Lets the scheduled check run: its debounce fires, the transport answers, the live text is
    // read and the answer is presented.
    void runCheck() {
        clock.advance(1s);
        while (Access::hasPendingCheck(*coordinator)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    // The desktop's call record keeps the field's text with every call, and the headless presenter
// every presentation: both emptied as the user types.
    void type(const QString &text) {
        desktop->clearCalls();
        presenter.clearEvents(); // the headless presenter's record of every presentation
        desktop->userType(field, text);
    }

    QTemporaryDir folder;
    dz::ManualClock clock;
    // Events the log wrote, counted on its writer thread.
    std::shared_ptr<std::atomic<std::uint64_t>> recorded = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<dz::DiagnosticLogStore> log;
    std::shared_ptr<dz::SimulatedDesktop> desktop = std::make_shared<dz::SimulatedDesktop>(clock);
    dz::AXElement editor;
    dz::AXElement window;
    dz::AXElement field;
    dz::AXActor actor;
    clockid_t actorClock{};
    std::unique_ptr<dz::AccessibilityService> service;
    std::unique_ptr<dz::FieldWriter> writer;
    dz::SimulatedWorkspace workspace{desktop};
    dz::SimulatedInputMonitor input{clock};
    std::shared_ptr<dz::InMemoryUserDefaults> defaults = std::make_shared<dz::InMemoryUserDefaults>();
    std::unique_ptr<dz::PreferencesStore> preferences;
    std::unique_ptr<dz::AppStore> store;
    std::unique_ptr<dz::ApplicationMonitor> monitor;
    std::unique_ptr<dz::AIConfigurationStore> aiConfiguration;
    dz::HeadlessOverlayPresenter presenter;
    dz::DictationController dictation;
    ImmediateTransport transport;
    dz::CorrectionResultCache cache{clock};
    std::unique_ptr<dz::FieldSessionCoordinator> coordinator;
    QTimer guard;
};

// Main-thread and executor CPU time of `work`, reported as the iteration's time and "axActor_us".
struct CpuMeter {
    explicit CpuMeter(Desk &desk) : desk(desk) {}
    template <typename F>
    void measure(benchmark::State &state, F &&work) {
        const double main0 = threadSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double actor0 = threadSeconds(desk.actorClock);
        work();
        const double actor1 = threadSeconds(desk.actorClock);
        const double main1 = threadSeconds(CLOCK_THREAD_CPUTIME_ID);
        state.SetIterationTime(main1 - main0);
        actorSeconds += actor1 - actor0;
    }
    void report(benchmark::State &state) const {
        state.counters["axActor_us"] = benchmark::Counter(actorSeconds * 1e6, benchmark::Counter::kAvgIterations);
        state.counters["retained"] =
            desk.coordinator->currentSession() ? double(desk.coordinator->currentSession()->mergedCorrections.size()) : 0;
    }
    Desk &desk;
    double actorSeconds = 0;
};

void sizes(benchmark::internal::Benchmark *benchmark) {
    benchmark->Arg(12'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

void BM_PollOfUnchangedField(benchmark::State &state) {
    Desk desk(state.range(0));
    CpuMeter meter(desk);
    // The first re-read decides to reuse the session, which the decision record notes once;
    // every later pass over the unchanged field writes nothing.
    desk.poll(u"watchdog"_s);
    desk.log->flush();
    const std::uint64_t recordedBefore = *desk.recorded;
    for (auto _ : state) {
        meter.measure(state, [&] { desk.poll(u"watchdog"_s); });
        desk.desktop->clearCalls();
        desk.presenter.clearEvents();
    }
    meter.report(state);
    desk.log->flush();
    state.counters["records"] = double(*desk.recorded - recordedBefore);
}
BENCHMARK(BM_PollOfUnchangedField)->Apply(sizes);

void BM_TypedCharacter(benchmark::State &state) {
    Desk desk(state.range(0));
    desk.runCheck(); // 50 corrections found, carried by every later start
    CpuMeter meter(desk);
    for (auto _ : state) {
        desk.type(u"x"_s);
        meter.measure(state, [&] { desk.poll(); });
    }
    meter.report(state);
}
BENCHMARK(BM_TypedCharacter)->Apply(sizes);

// The same keystroke as the user feels it: main thread and accessibility executor together,
// every keystroke timed, p50 and p95 printed. Two shapes of text: one paragraph without a line
// break, and 200 lines. "growth" is this p95 over the 12,000-unit p95 of the same shape (run
// first). Goals: p95 <= 1 ms at 12,000, <= 5 ms at 100,000, growth <= 8.
QString keystrokeText(qsizetype length, bool lines) {
    const QString sentence = u"Helo there, this is a sentence of fifty units ok. "_s;
    QString text = sentence.repeated(length / sentence.size() + 1);
    text.truncate(length);
    if (lines) {
        const qsizetype lineLength = std::max<qsizetype>(2, length / 200);
        for (qsizetype at = lineLength - 1; at < text.size(); at += lineLength) {
            text[at] = u'\n';
        }
    }
    return text;
}

void BM_Keystroke(benchmark::State &state) {
    static std::map<std::int64_t, double> p95At12k;
    const qsizetype length = state.range(0);
    const bool lines = state.range(1) != 0;
    Desk desk(length, true, keystrokeText(length, lines));
    desk.runCheck(); // the corrections a real text carries into every later keystroke
    std::vector<double> samples;
    for (auto _ : state) {
        desk.type(u"x"_s);
        const double main0 = threadSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double actor0 = threadSeconds(desk.actorClock);
        desk.poll();
        const double seconds = threadSeconds(CLOCK_THREAD_CPUTIME_ID) - main0 + threadSeconds(desk.actorClock) - actor0;
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
    }
    std::sort(samples.begin(), samples.end());
    const auto percentile = [&](double p) {
        return samples.empty() ? 0.0 : samples[std::min(samples.size() - 1, std::size_t(p * double(samples.size())))];
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p95_us"] = percentile(0.95);
    if (length == 12'000) {
        p95At12k[state.range(1)] = percentile(0.95);
    } else if (const auto reference = p95At12k.find(state.range(1)); reference != p95At12k.end() && reference->second > 0) {
        state.counters["growth"] = percentile(0.95) / reference->second;
    }
}
BENCHMARK(BM_Keystroke)
    ->ArgsProduct({{2'000, 12'000, 100'000}, {0, 1}})
    ->ArgNames({"units", "lines"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ForcedFullReRead(benchmark::State &state) {
    const qsizetype length = state.range(0);
    Desk desk(length);
    const QString grown = QString(1201, u'y');
    CpuMeter meter(desk);
    for (auto _ : state) {
        desk.desktop->clearCalls();
        desk.presenter.clearEvents();
        desk.desktop->userEdit(desk.field, document(length), {kCaret, 0});
        desk.poll();
        desk.desktop->userEdit(desk.field, document(length).insert(kCaret, grown), {kCaret + grown.size(), 0});
        meter.measure(state, [&] { desk.poll(); });
    }
    meter.report(state);
    if (desk.coordinator->currentSession()->sourceText.size() != length + grown.size()) {
        state.SkipWithError("the document was not read whole");
    }
}
BENCHMARK(BM_ForcedFullReRead)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AnswerWith100Corrections(benchmark::State &state) {
    Desk desk(state.range(0));
    desk.transport.correctionCount = 100;
    CpuMeter meter(desk);
    for (auto _ : state) {
        desk.type(u"x"_s);
        desk.poll();
        desk.clock.advance(20ms); // the observer's coalesced poll of the same text
        desk.waitForPoll();
        meter.measure(state, [&] { desk.runCheck(); });
    }
    meter.report(state);
}
BENCHMARK(BM_AnswerWith100Corrections)->Arg(12'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A fix of the first n shown corrections has landed: what the coordinator does with it on the
// main thread, with the whole field's text before and after (the writer's part is the writer
// bench's).
void BM_LandedFixBookkeeping(benchmark::State &state) {
    using FixAccess = dz::CoordinatorTestAccess<dz::FixBookkeepingBench>;
    const qsizetype length = state.range(0);
    Desk desk(length);
    desk.runCheck();
    const std::shared_ptr<dz::FieldSession> session = desk.coordinator->currentSession();
    if (!session || session->mergedCorrections.size() < state.range(1)) {
        state.SkipWithError("too few corrections shown");
        return;
    }
    const QList<dz::Correction> corrections = session->mergedCorrections.first(state.range(1));
    std::vector<dz::FieldEdit> edits;
    for (const dz::Correction &correction : corrections) {
        edits.push_back({{correction.rangeUTF16.location, correction.rangeUTF16.length}, correction.original,
                         correction.replacement});
    }
    const QString before = desk.desktop->text(desk.field);
    const QString after = *dz::FieldEdit::applying(edits, before);
    int journal = 0;
    desk.coordinator->fixesApplied = [&journal](const QList<dz::Correction> &, const QString &) { ++journal; };
    CpuMeter meter(desk);
    for (auto _ : state) {
        FixAccess::setCurrentSession(*desk.coordinator, session, before);
        meter.measure(state, [&] { FixAccess::recordLandedFix(*desk.coordinator, session, corrections, edits, before, after); });
    }
    meter.report(state);
    if (journal != int(state.iterations()) || !desk.store->canUndoCorrection()) {
        state.SkipWithError("the fix was not recorded");
    }
}
BENCHMARK(BM_LandedFixBookkeeping)
    ->Args({12'000, 1})
    ->Args({12'000, 20})
    ->Args({100'000, 1})
    ->Args({100'000, 20})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Heap the coordinator keeps for the watched field after `typed` characters: the in-use bytes
// it frees when it goes (with the presenter's last presentation), less what a coordinator that
// never saw a field frees. The simulated desktop's own records of calls and notifications grow
// with every keystroke and are left out this way.
double keptByCoordinator(qsizetype length, int typed) {
    Desk desk(length, false);
    const auto inUse = [&] {
        desk.drain();
        desk.desktop->clearCalls();
        desk.presenter.clearEvents();
        desk.log->flush();
        return double(mallinfo2().uordblks);
    };
    if (typed >= 0) {
        desk.desktop->setFocusedElement(desk.field);
        desk.poll(u"accessibility_focusChanged"_s);
        for (int i = 0; i < typed; ++i) {
            desk.type(u"x"_s);
            desk.clock.advance(100ms); // typing speed: every check superseded before it runs
            desk.poll();
            desk.presenter.clearEvents();
        }
    }
    const double with = inUse();
    desk.coordinator.reset();
    desk.presenter.lastPresentation.reset();
    return with - inUse();
}

void BM_HeapPerWatchedField(benchmark::State &state) {
    const qsizetype length = state.range(0);
    for (auto _ : state) {
        const double base = keptByCoordinator(length, -1);
        const double after100 = keptByCoordinator(length, 100) - base;
        const double after1000 = keptByCoordinator(length, 1000) - base;
        const double windowBytes = double(std::min<qsizetype>(length + 1000, dz::AccessibilityService::textWindowLength)) * 2;
        state.counters["kept100_KiB"] = after100 / 1024;
        state.counters["kept1000_KiB"] = after1000 / 1024;
        state.counters["perWindowBytes"] = after1000 / windowBytes;
        state.counters["growthPercent"] = (after1000 - after100) / after100 * 100;
    }
}
BENCHMARK(BM_HeapPerWatchedField)->Arg(12'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// ---- undo: what the main thread spends on an undo besides the write itself
//   BM_UndoBookkeeping/<units>/<corrections>     < 2 ms at 12,000, < 15 ms at 100,000 units
// The undo of a landed fix of 1 or 20 corrections in a whole field: the read's hash, the
// checks, the record consumed, the dismissals moved, the taken suggestions reported undone, the
// record of the undo with its content, the read-back's hash. Its figure is the main thread's CPU
// time of the whole undo less that of the same inverse write made by the writer alone
// ("write_us", measured right after on the same text).
namespace dz {
struct UndoBench;
template <>
struct CoordinatorTestAccess<UndoBench> {
    using C = FieldSessionCoordinator;
    static std::optional<C::UndoRecord> &undoRecord(C &c) { return c.m_undoRecord; }
    static QList<TrackedSuggestion> &lastAppliedOutcomes(C &c) { return c.m_lastAppliedOutcomes; }
    static QList<Correction> &dismissedCorrections(C &c) { return c.m_dismissedCorrections; }
};
} // namespace dz

namespace {

using UndoAccess = dz::CoordinatorTestAccess<dz::UndoBench>;

// The first `count` "Helo" of the document fixed, as a landed fix leaves them.
std::vector<dz::FieldEdit> fixesOf(const QString &text, qsizetype count) {
    std::vector<dz::FieldEdit> edits;
    for (qsizetype at = text.indexOf(u"Helo"_s); at >= 0 && qsizetype(edits.size()) < count;
         at = text.indexOf(u"Helo"_s, at + 1)) {
        edits.push_back({{at, 4}, u"Helo"_s, u"Hello"_s});
    }
    return edits;
}

QCoro::Task<> writeAlone(dz::FieldWriter &writer, std::vector<dz::FieldEdit> edits, QString text,
                         dz::FieldWriteTarget target, std::shared_ptr<bool> done) {
    co_await writer.apply(std::move(edits), std::move(text), std::nullopt, std::move(target), std::nullopt, true);
    *done = true;
}

// Turns the loop and the clock until `finished` says so.
template <typename F>
void runUntil(Desk &desk, F &&finished) {
    for (int step = 0; step < 10'000 && !finished(); ++step) {
        desk.drain();
        if (!finished()) {
            desk.clock.advance(5ms);
        }
    }
}

void BM_UndoBookkeeping(benchmark::State &state) {
    const qsizetype length = state.range(0);
    Desk desk(length);
    const QString before = document(length);
    const std::vector<dz::FieldEdit> fixes = fixesOf(before, state.range(1));
    const QString after = *dz::FieldEdit::applying(fixes, before);
    const std::vector<dz::FieldEdit> inverses = *dz::CorrectionUndoEdit::inversesOf(fixes, before, after);
    double undoSeconds = 0;
    double writeSeconds = 0;
    for (auto _ : state) {
        desk.desktop->userEdit(desk.field, after, {kCaret, 0});
        desk.poll();
        const auto session = desk.coordinator->currentSession();
        dz::CorrectionUndoEdit edit{dz::sha256(after), dz::sha256(before), desk.clock.wallDate().addSecs(300), inverses};
        UndoAccess::undoRecord(*desk.coordinator) =
            dz::FieldSessionCoordinator::UndoRecord{session, edit, true, desk.clock.continuous() + 300s};
        QList<dz::TrackedSuggestion> taken;
        QList<dz::Correction> dismissed;
        for (const dz::FieldEdit &fix : fixes) {
            dz::TrackedSuggestion tracked;
            tracked.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            tracked.source = u"ai"_s;
            tracked.original = fix.original;
            tracked.suggestion = fix.replacement;
            tracked.action = u"accepted"_s;
            taken.append(tracked);
            dz::Correction skipped;
            skipped.rangeUTF16 = dz::CorrectionRange{fix.range.location + 5, 5};
            skipped.original = after.mid(fix.range.location + 5, 5);
            skipped.replacement = u"x"_s;
            dismissed.append(skipped);
        }
        UndoAccess::lastAppliedOutcomes(*desk.coordinator) = taken;
        UndoAccess::dismissedCorrections(*desk.coordinator) = dismissed;
        desk.desktop->clearCalls();

        const double undo0 = threadSeconds(CLOCK_THREAD_CPUTIME_ID);
        desk.coordinator->undoLastCorrection();
        runUntil(desk, [&] { return !desk.store->applicationInProgress(); });
        const double undo1 = threadSeconds(CLOCK_THREAD_CPUTIME_ID);
        if (desk.store->lastEditMessage() != u"Correction undone."_s) {
            state.SkipWithError("the undo was not confirmed");
            break;
        }
        desk.waitForPoll();

        desk.desktop->userEdit(desk.field, after, {kCaret, 0});
        desk.desktop->clearCalls();
        auto done = std::make_shared<bool>(false);
        const double write0 = threadSeconds(CLOCK_THREAD_CPUTIME_ID);
        writeAlone(*desk.writer, inverses, after,
                   dz::FieldWriteTarget{session->element, session->compatibility, session->mutationCapabilities},
                   done);
        runUntil(desk, [&] { return *done; });
        const double write1 = threadSeconds(CLOCK_THREAD_CPUTIME_ID);

        undoSeconds += undo1 - undo0;
        writeSeconds += write1 - write0;
        state.SetIterationTime(std::max(0.0, (undo1 - undo0) - (write1 - write0)));
    }
    state.counters["undo_us"] = benchmark::Counter(undoSeconds * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["write_us"] = benchmark::Counter(writeSeconds * 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UndoBookkeeping)
    ->Args({12'000, 1})
    ->Args({12'000, 20})
    ->Args({100'000, 1})
    ->Args({100'000, 20})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

namespace dz {
struct OutcomesBench;
// The refresh itself, and the suggestions it follows.
template <>
struct CoordinatorTestAccess<OutcomesBench> {
    static void refreshPresentation(FieldSessionCoordinator &c) { c.refreshPresentation(false); }
    static void trackOutcomes(FieldSessionCoordinator &c, FieldSession &session) { c.trackOutcomes(session); }
    static qsizetype openSuggestions(const FieldSessionCoordinator &c) { return c.m_outcomes.open().size(); }
};
} // namespace dz

namespace {

using OutcomesAccess = dz::CoordinatorTestAccess<dz::OutcomesBench>;

// A refresh of a session with 100 corrections whose 40 suggestions (each original and
// replacement at two or three places) are already followed: every one is seen again.
void BM_RefreshTracking40Suggestions(benchmark::State &state) {
    Desk desk(state.range(0));
    const std::shared_ptr<dz::FieldSession> session = desk.coordinator->currentSession();
    QList<dz::Correction> corrections;
    for (qsizetype at = session->sourceText.indexOf(u"Helo"_s); at >= 0 && corrections.size() < 100;
         at = session->sourceText.indexOf(u"Helo"_s, at + 1)) {
        dz::Correction correction;
        correction.rangeUTF16 = dz::CorrectionRange{session->sourceTextBaseUTF16Offset + at, 4};
        correction.original = u"Helo"_s;
        correction.replacement = u"Hello"_s + QString::number(corrections.size() % 40);
        correction.category = dz::CorrectionCategory::spelling;
        correction.severity = dz::CorrectionSeverity::high;
        correction.title = u"Spelling"_s;
        correction.confidence = 0.9;
        correction.ruleID = u"SPELL_HELO"_s;
        correction.id = dz::rangeIdentity(correction);
        corrections.append(correction);
    }
    session->aiCorrections = corrections;
    session->analysis = dz::AnalysisPhase::completed();
    OutcomesAccess::refreshPresentation(*desk.coordinator);
    CpuMeter meter(desk);
    double trackingSeconds = 0;
    for (auto _ : state) {
        meter.measure(state, [&] { OutcomesAccess::refreshPresentation(*desk.coordinator); });
        desk.presenter.clearEvents();
        // The tracking's own share, apart from the merge, the filters and the presenter.
        const double start = threadSeconds(CLOCK_THREAD_CPUTIME_ID);
        OutcomesAccess::trackOutcomes(*desk.coordinator, *session);
        trackingSeconds += threadSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    }
    meter.report(state);
    state.counters["tracking_us"] = benchmark::Counter(trackingSeconds * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["open"] = double(OutcomesAccess::openSuggestions(*desk.coordinator));
    if (session->mergedCorrections.size() != 100 || OutcomesAccess::openSuggestions(*desk.coordinator) != 40) {
        state.SkipWithError("the refresh did not show 100 corrections of 40 suggestions");
    }
}
BENCHMARK(BM_RefreshTracking40Suggestions)->Apply(sizes);

} // namespace

DZ_BENCHMARK_MAIN()
