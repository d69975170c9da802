// The correction core on texts of 1k, 10k and 100k UTF-16 units: the digest taken of every text
// read from a field (beside OpenSSL's raw SHA-256 of the same UTF-8 bytes, so the conversion's
// share shows), validation of an answer with 100 corrections, applying 100 corrections,
// dictionary protection and list-marker ranges. Each should grow linearly with the text.
#include "BenchMain.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Models/CorrectionResponseValidation.h"
#include "DazEvizaCore/Models/CorrectionTextApplying.h"
#include "DazEvizaCore/Text/ListSafeEditPolicy.h"
#include "DazEvizaCore/Text/PersonalDictionaryProtection.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

namespace {

// List lines dense with misspellings (so even 1k units hold 100), an accent and an emoji.
QString sampleText(qsizetype units) {
    // A line is 30 UTF-16 units, since the emoji takes two, and holds "teh" five times. At 1,000
    // units that makes 33 whole lines and 10 units more, 167 occurrences in all. None of the sizes
    // used here cuts the emoji's surrogate pair in half.
    const QString line = QStringLiteral(u"- teh teh teh teh caf\u00e9 teh \U0001F600\n");
    QString text;
    // The loop overshoots by less than one line, so this reservation covers the text before it is
    // truncated.
    text.reserve(units + line.size());
    while (text.size() < units)
        text += line;
    text.truncate(units);
    return text;
}

// 100 corrections of "teh" spread evenly over the text.
QList<dz::Correction> spreadCorrections(const QString &text, qint64 base = 0) {
    QList<qsizetype> found;
    // Resuming three units on, the length of the match, keeps the ranges from overlapping and
    // leaves them in ascending order.
    for (qsizetype at = text.indexOf(u"teh"); at >= 0; at = text.indexOf(u"teh", at + 3))
        found.append(at);
    QList<dz::Correction> corrections;
    // With 167 occurrences the step is 1 and the first 100 are taken; with 1,667 it is 16. The
    // lower bound of 1 matters below 100 occurrences, where a step of 0 would never advance the
    // loop.
    const qsizetype step = std::max<qsizetype>(1, found.size() / 100);
    // Rounding the step down can leave more than 100 candidates, 105 of them for 1,667
    // occurrences, so the count is capped as well.
    for (qsizetype i = 0; i < found.size() && corrections.size() < 100; i += step) {
        dz::Correction c;
        c.id = QString::number(i);
        c.rangeUTF16 = {base + found.at(i), 3};
        c.original = QStringLiteral("teh");
        c.replacement = QStringLiteral("the");
        c.confidence = 0.9;
        c.ruleID = QStringLiteral("spelling.teh");
        corrections.append(c);
    }
    return corrections;
}

QList<QString> dictionaryWithOmittedWords(int omitted) {
    QList<QString> words;
    // Goes past maximumWords by exactly `omitted` distinct words, so the size follows that
    // constant if it changes.
    for (int i = 0; i < omitted + dz::PersonalDictionaryProtection::maximumWords; ++i)
        words << QStringLiteral("word%1").arg(i);
    return words;
}

void sizes(benchmark::internal::Benchmark *benchmark) {
    // The sizes lie a factor of ten apart, so linear growth shows as about ten times the time from
    // one to the next.
    benchmark->Arg(1'000)->Arg(10'000)->Arg(100'000);
}

void BM_Sha256(benchmark::State &state) {
    const QString text = sampleText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(dz::sha256(text));
    // Counts UTF-8 bytes, as BM_Sha256RawOpenSSL does, so the two throughputs compare directly. A
    // 30-unit line is 33 bytes, because the accent adds one and the emoji two.
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}
BENCHMARK(BM_Sha256)->Apply(sizes);

// Plain ASCII prose, the common case of a field's text.
void BM_Sha256Ascii(benchmark::State &state) {
    // The sentence is 45 units, so 3,000 copies make 135,000, enough for the largest size. A size
    // beyond that would need more copies, since truncate() cannot lengthen a text.
    QString text = QStringLiteral("The quick brown fox jumps over the lazy dog. ").repeated(3000);
    text.truncate(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(dz::sha256(text));
    // For ASCII the number of units equals the number of UTF-8 bytes, so no conversion is needed
    // here.
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_Sha256Ascii)->Apply(sizes);

void BM_Sha256RawOpenSSL(benchmark::State &state) {
    // Converted ahead of the loop, so hashing is timed without the conversion that BM_Sha256
    // includes.
    const QByteArray bytes = sampleText(state.range(0)).toUtf8();
    const EVP_MD *digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    for (auto _ : state) {
        EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), out, &size, digest, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Sha256RawOpenSSL)->Apply(sizes);

dz::CorrectionRequest benchRequest(const QString &text) {
    return dz::makeCorrectionRequest(QUuid::createUuid(), text, std::nullopt, std::nullopt,
                                     QStringLiteral("en-US"), dictionaryWithOmittedWords(500),
                                     {QStringLiteral("style.passive")}, 0, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt);
}

void BM_Validated100Corrections(benchmark::State &state) {
    const QString text = sampleText(state.range(0));
    const auto request = benchRequest(text);
    dz::CorrectionResponse response;
    // The id and the hash come from the request itself, so the answer belongs to the text it is
    // validated against.
    response.requestId = request.requestId;
    response.snapshotHash = request.snapshotHash;
    response.corrections = spreadCorrections(text);
    for (auto _ : state) {
        // A refused answer or a dropped correction is reported as an error; otherwise a run that
        // did less work would pass for a faster one.
        auto result = dz::validated(response, request);
        if (!result || result->corrections.size() != response.corrections.size())
            state.SkipWithError("corrections were dropped");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * response.corrections.size());
    state.SetLabel("500 omitted dictionary words");
}
// The extra size of 12,000 is 400 whole lines with 2,000 occurrences, which gives a step of 20 and
// exactly 100 corrections.
BENCHMARK(BM_Validated100Corrections)->Apply(sizes)->Arg(12'000)->Unit(benchmark::kMicrosecond);

// One long line (a field without line breaks): the list-marker test of every correction must
// not copy the line.
void BM_Validated100CorrectionsOneLine(benchmark::State &state) {
    QString text = sampleText(state.range(0));
    // Swaps one unit for one unit, so every offset stays the same and the text differs from that
    // of BM_Validated100Corrections in its line breaks alone.
    text.replace(u'\n', u' ');
    const auto request = benchRequest(text);
    dz::CorrectionResponse response;
    response.requestId = request.requestId;
    response.snapshotHash = request.snapshotHash;
    // Must be computed from the altered text, since that is the text the request carries.
    response.corrections = spreadCorrections(text);
    for (auto _ : state) {
        auto result = dz::validated(response, request);
        if (!result || result->corrections.size() != response.corrections.size())
            state.SkipWithError("corrections were dropped");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * response.corrections.size());
}
BENCHMARK(BM_Validated100CorrectionsOneLine)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_ReplacingAll100Corrections(benchmark::State &state) {
    const QString text = sampleText(state.range(0));
    const auto corrections = spreadCorrections(text);
    for (auto _ : state) {
        // All ranges refer to the text as it was before any replacement. "teh" and "the" have the
        // same length, so the result keeps the length of the input.
        auto result = dz::CorrectionTextApplying::replacingAll(text, corrections);
        if (!result)
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(result);
    }
    // A QString stores two bytes per unit, so 10,000 units count as 20,000 bytes.
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_ReplacingAll100Corrections)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_DictionaryProtection500x100(benchmark::State &state) {
    // Built once outside the loop, so lookups are timed here and construction in
    // BM_DictionaryProtectionBuild.
    const dz::PersonalDictionaryProtection protection(dictionaryWithOmittedWords(500));
    // Neither "teh" nor "the" is among the generated words, which are all of the form word0, word1
    // and so on.
    const auto corrections = spreadCorrections(sampleText(10'000));
    for (auto _ : state) {
        int suppressed = 0;
        for (const dz::Correction &c : corrections)
            suppressed += protection.suppresses(c.original, c.replacement);
        benchmark::DoNotOptimize(suppressed);
    }
    state.SetItemsProcessed(state.iterations() * corrections.size());
}
BENCHMARK(BM_DictionaryProtection500x100)->Unit(benchmark::kMicrosecond);

void BM_DictionaryProtectionBuild(benchmark::State &state) {
    const auto words = dictionaryWithOmittedWords(500);
    for (auto _ : state)
        benchmark::DoNotOptimize(dz::PersonalDictionaryProtection(words));
    // Counts the whole list passed in, including the 500 words beyond maximumWords.
    state.SetItemsProcessed(state.iterations() * words.size());
}
BENCHMARK(BM_DictionaryProtectionBuild)->Unit(benchmark::kMicrosecond);

void BM_ListMarkerRanges(benchmark::State &state) {
    const QString text = sampleText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(dz::ListSafeEditPolicy::listMarkerRanges(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_ListMarkerRanges)->Apply(sizes)->Unit(benchmark::kMicrosecond);

} // namespace

DZ_BENCHMARK_MAIN()
