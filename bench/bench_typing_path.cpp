// The text work that runs on the main thread while the user types, each figure printed next to
// its reference in this binary: a suggestion's ending (beside the search that composes the whole
// text), the protected-text policy on a miss (beside the run of every expression over the whole
// text), validation with a dictionary protection built once (beside rebuilding it per call) and
// the digest of mixed text (beside raw OpenSSL over the same UTF-8 bytes, and beside the paths
// kept for processors without AVX-512: the AVX2 encoder and Qt's). Where the cost depends on the
// text, at 10k, 100k and 1M units. Goals, at 100k units unless named:
//   BM_SuggestionEnding/100000 <= 0.1 ms, BM_ProtectedText/prose/100000 <= 3 ms,
//   BM_ProtectedText/hostile/100000 <= 40 ms, BM_ValidatedWithDictionary/12000 <= 0.5 ms,
//   BM_Sha256Mixed <= 1.25 x BM_Sha256MixedRawOpenSSL.
#include "BenchMain.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Models/CorrectionResponseValidation.h"
#include "DazEvizaCore/Models/SuggestionLedger.h"
#include "DazEvizaCore/Text/PersonalDictionaryProtection.h"
#include "DazEvizaCore/Text/ProtectedTextPolicy.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

namespace {

QString repeatedTo(const QString &unit, qsizetype units) {
    QString text = unit.repeated(units / unit.size() + 1);
    text.truncate(units);
    return text;
}

QString prose(qsizetype units) {
    return repeatedTo(QStringLiteral(
        "The quick brown fox jumps over the lazy dog near the river bank. Dr. Smith met her at 10:30 "
        "to discuss version 2.5 of the api_client, see https://example.com/docs for details. "
        "It was, e.g., a long day; the team shipped model X-200 and wrote to info@example.org.\n"), units);
}

void textSizes(benchmark::internal::Benchmark *benchmark) {
    benchmark->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
}

// ---- suggestion endings: a suggestion in the middle of a long field, its context found once

struct EndingCase {
    dz::TrackedSuggestion tracked;
    QString text;
};

EndingCase endingCase(qsizetype units, bool decomposed) {
    const QString before = prose(units / 2) + QStringLiteral(" We sat in ");
    QString text = before + QStringLiteral("their house. ") + prose(units / 2);
    if (decomposed) // one decomposed letter makes the text fail the NFC quick check
        text += QStringLiteral("cafe\u0301");
    dz::SuggestionLedger ledger;
    ledger.track(QStringLiteral("k"), QStringLiteral("mac_check"), QStringLiteral("thier"), QStringLiteral("their"),
                 before, std::nullopt, {}, dz::WallTime{});
    return {*ledger.take(QStringLiteral("k")), text};
}

void checkEnding(benchmark::State &state, const dz::SuggestionEnding &ending) {
    if (ending.outcome != QLatin1String("fixed_by_hand"))
        state.SkipWithError("the suggestion was not found");
}

void BM_SuggestionEnding(benchmark::State &state) {
    const EndingCase c = endingCase(state.range(0), false);
    checkEnding(state, c.tracked.ending(c.text));
    for (auto _ : state)
        benchmark::DoNotOptimize(c.tracked.ending(c.text));
    state.SetLabel("reference: BM_SuggestionEndingByComposing");
}
BENCHMARK(BM_SuggestionEnding)->Apply(textSizes);

void BM_SuggestionEndingByComposing(benchmark::State &state) {
    const EndingCase c = endingCase(state.range(0), false);
    checkEnding(state, c.tracked.endingByComposing(c.text));
    for (auto _ : state)
        benchmark::DoNotOptimize(c.tracked.endingByComposing(c.text));
}
BENCHMARK(BM_SuggestionEndingByComposing)->Apply(textSizes);

// A text not in NFC takes the composing path: the cost of the fallback.
void BM_SuggestionEndingNotNFC(benchmark::State &state) {
    const EndingCase c = endingCase(state.range(0), true);
    checkEnding(state, c.tracked.ending(c.text));
    for (auto _ : state)
        benchmark::DoNotOptimize(c.tracked.ending(c.text));
}
BENCHMARK(BM_SuggestionEndingNotNFC)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// ---- protected text on a cache miss

// "hostile" is one token of "a.a.a.…"; "hostile-words" is many such tokens of 500 units.
// Neither holds a full stop before two letters of one case, so the domain expression, which
// backtracks quadratically over them, is not run; "hostile-labels" ("ab1.ab1.…", every label
// a would-be domain ending) is, and spends the step budget.
QString protectedInput(const std::string &kind, qsizetype units) {
    if (kind == "prose")
        return prose(units);
    if (kind == "hostile")
        return repeatedTo(QStringLiteral("a."), units);
    if (kind == "hostile-labels")
        return repeatedTo(QStringLiteral("ab1."), units);
    return repeatedTo(QStringLiteral("a.").repeated(250) + QLatin1Char(' '), units);
}

// ranges() as the caller meets it: every call a text never seen (a fresh number in front).
void protectedText(benchmark::State &state, const std::string &kind) {
    const QString text = protectedInput(kind, state.range(0));
    static qint64 counter = 0;
    for (auto _ : state) {
        const QString fresh = QString::number(++counter) + QLatin1Char(' ') + text;
        benchmark::DoNotOptimize(dz::ProtectedTextPolicy::ranges(fresh));
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    state.SetLabel("reference: BM_ProtectedTextWholeText/" + kind);
}

void protectedTextWholeText(benchmark::State &state, const std::string &kind) {
    const QString text = protectedInput(kind, state.range(0));
    using P = dz::ProtectedTextPolicy;
    for (auto _ : state)
        benchmark::DoNotOptimize(P::computed(text, P::Scan::wholeText));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

// The token scan alone, without the cache and the copy of a fresh text.
void protectedTextByToken(benchmark::State &state, const std::string &kind) {
    const QString text = protectedInput(kind, state.range(0));
    using P = dz::ProtectedTextPolicy;
    for (auto _ : state)
        benchmark::DoNotOptimize(P::computed(text, P::Scan::byToken));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

// ---- validation: 100 corrections on 12,000 units, a dictionary of 1,000 words (500 omitted)

QString listText(qsizetype units) {
    return repeatedTo(QStringLiteral(u"- teh teh teh teh caf\u00e9 teh \U0001F600\n"), units);
}

struct ValidationCase {
    dz::CorrectionRequest request;
    dz::CorrectionResponse response;
};

ValidationCase validationCase(qsizetype units) {
    const QString text = listText(units);
    QList<QString> dictionary;
    for (int i = 0; i < 1000; ++i)
        dictionary << QStringLiteral("word%1").arg(i);
    ValidationCase c{dz::makeCorrectionRequest(QUuid::createUuid(), text, std::nullopt, std::nullopt,
                                               QStringLiteral("en-US"), dictionary, {QStringLiteral("style.passive")},
                                               0, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                     {}};
    c.response.requestId = c.request.requestId;
    c.response.snapshotHash = c.request.snapshotHash;
    QList<qsizetype> found;
    for (qsizetype at = text.indexOf(u"teh"); at >= 0; at = text.indexOf(u"teh", at + 3))
        found.append(at);
    const qsizetype step = std::max<qsizetype>(1, found.size() / 100);
    for (qsizetype i = 0; i < found.size() && c.response.corrections.size() < 100; i += step) {
        dz::Correction correction;
        correction.id = QString::number(i);
        correction.rangeUTF16 = {found.at(i), 3};
        correction.original = QStringLiteral("teh");
        correction.replacement = QStringLiteral("the");
        correction.confidence = 0.9;
        correction.ruleID = QStringLiteral("spelling.teh");
        c.response.corrections.append(correction);
    }
    return c;
}

void checkValidated(benchmark::State &state, const std::optional<dz::CorrectionResponse> &result,
                    const ValidationCase &c) {
    if (!result || result->corrections.size() != c.response.corrections.size())
        state.SkipWithError("corrections were dropped");
}

void BM_ValidatedWithDictionary(benchmark::State &state) {
    const ValidationCase c = validationCase(state.range(0));
    const dz::PersonalDictionaryProtection protection(c.request.dictionary);
    checkValidated(state, dz::validated(c.response, c.request, protection), c);
    for (auto _ : state)
        benchmark::DoNotOptimize(dz::validated(c.response, c.request, protection));
    state.SetItemsProcessed(state.iterations() * c.response.corrections.size());
    state.SetLabel("reference: BM_ValidatedRebuildingDictionary");
}
BENCHMARK(BM_ValidatedWithDictionary)->Arg(12'000)->Unit(benchmark::kMicrosecond);

void BM_ValidatedRebuildingDictionary(benchmark::State &state) {
    const ValidationCase c = validationCase(state.range(0));
    checkValidated(state, dz::validated(c.response, c.request), c);
    for (auto _ : state)
        benchmark::DoNotOptimize(dz::validated(c.response, c.request));
    state.SetItemsProcessed(state.iterations() * c.response.corrections.size());
}
BENCHMARK(BM_ValidatedRebuildingDictionary)->Arg(12'000)->Unit(benchmark::kMicrosecond);

// ---- SHA-256 of mixed text (an accent and an emoji on every line)

void BM_Sha256Mixed(benchmark::State &state) {
    const QString text = listText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(dz::sha256(text));
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
    state.SetLabel("reference: BM_Sha256MixedRawOpenSSL");
}
BENCHMARK(BM_Sha256Mixed)->Apply(textSizes);

void BM_Sha256MixedRawOpenSSL(benchmark::State &state) {
    const QByteArray bytes = listText(state.range(0)).toUtf8();
    EVP_MD *digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    for (auto _ : state) {
        EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), out, &size, digest, nullptr);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_free(digest);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Sha256MixedRawOpenSSL)->Apply(textSizes);

// The paths of processors without AVX-512 (the 16-unit AVX2 encoder) and without AVX2 (Qt's
// encoder in chunks, as every processor took before).
void sha256MixedBy(benchmark::State &state, dz::UTF8Encoder encoder) {
    if (!dz::isUTF8EncoderAvailable(encoder)) {
        state.SkipWithError("this processor lacks the encoder");
        return;
    }
    const QString text = listText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(dz::sha256(text, encoder));
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}
void BM_Sha256MixedAVX2(benchmark::State &state) { sha256MixedBy(state, dz::UTF8Encoder::avx2); }
BENCHMARK(BM_Sha256MixedAVX2)->Apply(textSizes);
void BM_Sha256MixedQtEncoder(benchmark::State &state) { sha256MixedBy(state, dz::UTF8Encoder::qt); }
BENCHMARK(BM_Sha256MixedQtEncoder)->Apply(textSizes);

// Registered by name so that the kind of text is part of it: BM_ProtectedText/prose/100000.
const bool registered = [] {
    for (const std::string kind : {"prose", "hostile", "hostile-words", "hostile-labels"}) {
        benchmark::RegisterBenchmark(("BM_ProtectedText/" + kind).c_str(), protectedText, kind)->Apply(textSizes);
        benchmark::RegisterBenchmark(("BM_ProtectedTextWholeText/" + kind).c_str(), protectedTextWholeText, kind)
            ->Apply(textSizes);
        benchmark::RegisterBenchmark(("BM_ProtectedTextUncached/" + kind).c_str(), protectedTextByToken, kind)
            ->Apply(textSizes);
    }
    return true;
}();

} // namespace

DZ_BENCHMARK_MAIN()
