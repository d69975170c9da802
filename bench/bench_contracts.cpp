// Decoding and encoding of the two largest messages a check exchanges: a response with 100
// corrections and a request with a 12,000-unit text and 500 dictionary words. Decoding should
// run at 100 MB/s of JSON or more, the parser (BM_Parse*) taking most of the time.
#include "DazEvizaCore/Generated/CorrectionRequest.h"
#include "DazEvizaCore/Generated/CorrectionResponse.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

namespace {

using namespace Qt::Literals::StringLiterals;

// One fixed id serves both messages, so each run encodes the same bytes and figures from different
// runs can be compared.
const QUuid requestId = QUuid::fromString(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8"_s);

dz::CorrectionResponse largeResponse() {
    dz::CorrectionResponse response{.requestId = requestId,
                                    .model = u"gemini/flash-2"_s,
                                    .snapshotHash = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"_s,
                                    .correctedText = QString(2000, u'x'),
                                    .usage = {1200, 800, 2000},
                                    .latencyMs = 950};
    // The index goes into both the id and the start of the range, so no two entries are the same:
    // i = 99 gives an id starting with "c99-" and offset 3960.
    for (int i = 0; i < 100; ++i) {
        response.corrections.append(dz::Correction{
            .id = u"c"_s + QString::number(i) + u"-4f1b2b0b822cd15d6c15"_s,
            .rangeUTF16 = {qint64(i) * 40, 6},
            .original = u"recieve"_s,
            .replacement = u"receive"_s,
            .category = dz::CorrectionCategory::spelling,
            .severity = dz::CorrectionSeverity::high,
            .title = u"Spelling"_s,
            .explanation = u"\u201Crecieve\u201D is misspelled; the usual order is \u201Cei\u201D after c."_s,
            .confidence = 0.97,
            .ruleID = u"SPELLING/EI_AFTER_C"_s,
            .source = dz::CorrectionSource::ai});
    }
    return response;
}

dz::CorrectionRequest largeRequest() {
    QString text;
    const QString sentence = u"Th\u00e9 quick brown fox jumps over the lazy dog, \u201Cquoted\u201D and / slashed. "_s;
    // The sentence is 69 UTF-16 units long, so the loop stops after 174 copies at 12006 units and
    // the cut below drops the last 6. The accented letter and curly quotes take more than one byte
    // each in UTF-8, so the text's byte count exceeds its unit count.
    while (text.size() < 12000) {
        text += sentence;
    }
    text.truncate(12000);
    dz::CorrectionRequest request{.requestId = requestId,
                                  .text = text,
                                  .contextBefore = u"Earlier paragraph."_s,
                                  .locale = u"en-US"_s,
                                  .segmentBaseUTF16Offset = 0,
                                  .snapshotHash = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"_s,
                                  .explanationLanguage = u"en"_s};
    // The number makes each word distinct, from Wordlist0 to Wordlist499.
    for (int i = 0; i < 500; ++i) {
        request.dictionary.append(u"Wordlist"_s + QString::number(i));
    }
    for (int i = 0; i < 20; ++i) {
        request.ignoredRuleIDs.append(u"RULE_"_s + QString::number(i));
    }
    return request;
}

// Works for any message type with an encode() member and a static decode() that reads its output
// back.
template <typename T>
void decode(benchmark::State &state, const T &value) {
    // Encoded once before the loop, so the timing covers decoding alone.
    const QByteArray bytes = value.encode().value();
    for (auto _ : state) {
        auto decoded = T::decode(bytes);
        if (!decoded) {
            // SkipWithError only marks the run as failed; it does not leave a range-based loop,
            // hence the break.
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(decoded);
    }
    // Total bytes over all iterations, from which the library derives the bytes per second to hold
    // against the 100 MB/s goal.
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

template <typename T>
void encode(benchmark::State &state, const T &value) {
    qint64 size = 0;
    for (auto _ : state) {
        auto bytes = value.encode();
        // The size is known only from the output. Each pass encodes the same value, so the last
        // size stands for all of them.
        size = bytes->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// Stops once the JSON is parsed; the time decode() takes beyond this is the cost of filling the
// message's fields.
void parseOnly(benchmark::State &state, const QByteArray &bytes) {
    for (auto _ : state) {
        auto json = dz::json::parse(bytes);
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// For comparison only: Qt's own parser, which reads numbers as doubles.
void qtParse(benchmark::State &state, const QByteArray &bytes) {
    for (auto _ : state) {
        auto json = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The message is built as an argument, before the timed loop starts, so its construction is not
// measured even when the library calls the function again to settle the iteration count.
void BM_DecodeResponse100Corrections(benchmark::State &state) { decode(state, largeResponse()); }
void BM_EncodeResponse100Corrections(benchmark::State &state) { encode(state, largeResponse()); }
// Encoding the same message gives the parser the very bytes that decode() reads, which keeps the
// two figures comparable.
void BM_ParseResponse100Corrections(benchmark::State &state) { parseOnly(state, largeResponse().encode().value()); }
void BM_QtParseResponse100Corrections(benchmark::State &state) { qtParse(state, largeResponse().encode().value()); }
void BM_DecodeRequest12000Units500Words(benchmark::State &state) { decode(state, largeRequest()); }
void BM_EncodeRequest12000Units500Words(benchmark::State &state) { encode(state, largeRequest()); }
void BM_ParseRequest12000Units500Words(benchmark::State &state) { parseOnly(state, largeRequest().encode().value()); }
void BM_QtParseRequest12000Units500Words(benchmark::State &state) { qtParse(state, largeRequest().encode().value()); }

// Registration order is the order of the report, so each decode figure is followed by its two
// parser figures.
BENCHMARK(BM_DecodeResponse100Corrections)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseResponse100Corrections)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QtParseResponse100Corrections)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeResponse100Corrections)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeRequest12000Units500Words)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseRequest12000Units500Words)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QtParseRequest12000Units500Words)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeRequest12000Units500Words)->Unit(benchmark::kMicrosecond);

} // namespace

// This main creates no Qt application object, so a benchmark added here must not depend on an
// event loop.
BENCHMARK_MAIN();
