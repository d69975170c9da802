// A dictation run at its 300 s allowance: about 4,500 words as 1,500 deltas, with a partial
// every few deltas and a final closing each utterance of about ten deltas. Each event is applied
// to the accumulator and the preview rebuilt, as the live transcript does; the preview's rebuild
// is linear in the transcript by design. Goals: an event at the end of the run (apply and
// preview) under 0.5 ms; the whole run's events under 300 ms of main-thread time (events arrive
// about every 100 ms, so that is well under 1% of the thread while the user speaks). The
// cleaning of the final transcript for the field closes the run.
#include "BenchMain.h"
#include "DazEvizaCore/Transcription/GatewayTranscriptionEvent.h"
#include "DazEvizaCore/Transcription/LiveTranscriptRenderPolicy.h"
#include "DazEvizaCore/Transcription/TranscriptionAccumulator.h"

#include <QStringList>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using dz::GatewayTranscriptionEvent;
using dz::TranscriptionAccumulator;

constexpr int deltaCount = 1500;
constexpr int deltasPerUtterance = 10;

const QStringList &words() {
    static const QStringList list = QStringLiteral(
                                        "so the plan for next week is to finish the draft review every section "
                                        "with the team and send it out, caf\u00e9 meetings aside. we agreed that")
                                        .split(u' ');
    return list;
}

// The events of a whole run, in order.
std::vector<GatewayTranscriptionEvent> runEvents() {
    std::vector<GatewayTranscriptionEvent> events;
    QString utterance;
    int word = 0;
    for (int i = 0; i < deltaCount; ++i) {
        QString delta;
        for (int w = 0; w < 3; ++w) {
            delta += u' ' + words().at(word++ % words().size());
        }
        utterance += delta;
        events.push_back(GatewayTranscriptionEvent::delta(delta));
        if (i % 4 == 3) {
            events.push_back(GatewayTranscriptionEvent::partial(utterance));
        }
        if (i % deltasPerUtterance == deltasPerUtterance - 1) {
            events.push_back(GatewayTranscriptionEvent::finalText(utterance + u'.'));
            utterance.clear();
        }
    }
    return events;
}

// What the live transcript does with one event.
void apply(TranscriptionAccumulator &accumulator, const GatewayTranscriptionEvent &event) {
    switch (event.kind) {
    case GatewayTranscriptionEvent::Kind::delta:
        accumulator.appendDelta(event.text);
        break;
    case GatewayTranscriptionEvent::Kind::partial:
        accumulator.replacePartial(event.text);
        break;
    default:
        accumulator.commitFinal(event.text);
        break;
    }
}

void BM_WholeRun(benchmark::State &state) {
    const auto events = runEvents();
    for (auto _ : state) {
        TranscriptionAccumulator accumulator;
        for (const auto &event : events) {
            const QString before = accumulator.preview();
            apply(accumulator, event);
            QString after = accumulator.preview();
            benchmark::DoNotOptimize(before);
            benchmark::DoNotOptimize(after);
        }
        QString written = *dz::LiveTranscriptRenderPolicy::replacement(accumulator.preview(), {}, {});
        benchmark::DoNotOptimize(written);
        state.counters["events"] = double(events.size());
        state.counters["previewUTF16"] = double(accumulator.preview().size());
    }
}

// One partial and one delta at the end of the run, each with the preview read before and after.
void BM_EventAtEndOfRun(benchmark::State &state) {
    const auto events = runEvents();
    TranscriptionAccumulator full;
    for (const auto &event : events) {
        apply(full, event);
    }
    const QString partial = QStringLiteral("and one more thing to say");
    TranscriptionAccumulator accumulator = full;
    int sinceReset = 0;
    for (auto _ : state) {
        QString before = accumulator.preview();
        accumulator.replacePartial(partial);
        QString after = accumulator.preview();
        accumulator.appendDelta(QStringLiteral(" word"));
        QString last = accumulator.preview();
        benchmark::DoNotOptimize(before);
        benchmark::DoNotOptimize(after);
        benchmark::DoNotOptimize(last);
        // Keep the transcript at the run's length.
        if (++sinceReset == 500) {
            state.PauseTiming();
            accumulator = full;
            sinceReset = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

} // namespace

BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventAtEndOfRun)->Unit(benchmark::kMicrosecond);

DZ_BENCHMARK_MAIN();
