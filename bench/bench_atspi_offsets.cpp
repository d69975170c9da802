// Offset conversion between AT-SPI units and UTF-16 over a 100,000-unit text with an emoji
// every ten characters: what one read or write of a long document costs at the desktop's edge.
// Goal: linear, under 1 ms for 100,000 units.
#include "BenchMain.h"
#include "Platform/Linux/AtspiTables.h"

#include <QString>

namespace {

QString longText(qsizetype units) {
    QString text;
    text.reserve(units);
    while (text.size() + 11 <= units) {
        text += QStringLiteral("abcdefgh ") + QString::fromUtf16(u"\U0001F600");
    }
    while (text.size() < units) {
        text += u'x';
    }
    return text;
}

void BM_UnitToUTF16AtTheEnd(benchmark::State &state) {
    const QString text = longText(state.range(0));
    const auto unit = dz::atspi::textUnitFor(text.size() - text.count(QChar(0xD83D)), text);
    const qint64 end = *dz::atspi::unitFromUTF16(text, text.size(), *unit);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::atspi::utf16FromUnit(text, end, *unit));
    }
    state.SetComplexityN(state.range(0));
}

void BM_UTF16ToUnitAtTheEnd(benchmark::State &state) {
    const QString text = longText(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::atspi::unitFromUTF16(text, text.size(), dz::atspi::TextUnit::codePoints));
    }
    state.SetComplexityN(state.range(0));
}

void BM_DetectUnit(benchmark::State &state) {
    const QString text = longText(state.range(0));
    const qint64 count = text.size() - text.count(QChar(0xD83D));
    for (auto _ : state) {
        benchmark::DoNotOptimize(dz::atspi::textUnitFor(count, text));
    }
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_UnitToUTF16AtTheEnd)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);
BENCHMARK(BM_UTF16ToUnitAtTheEnd)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);
BENCHMARK(BM_DetectUnit)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

DZ_BENCHMARK_MAIN()
