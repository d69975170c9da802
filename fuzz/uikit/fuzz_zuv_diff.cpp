// Change highlighting on random texts and changes (any 64-bit location and length, lone
// surrogates included): never crashes, and the runs say exactly what was placed. A change is
// placed when, taken in order of location, it starts at or after the end of the last placed one
// and lies within the text; the check works in 128-bit arithmetic, apart from the code's own.
//
// Input: byte 0 bit 0 = showRemovals; byte 1 = number of changes (mod 8); per change 8 bytes of
// location and 8 of length (little-endian; when the first byte's top bit is clear the value is
// taken modulo 16, so most changes land in the text), 1 byte replacement length (mod 4) and that
// many UTF-16 units; the rest is the original as UTF-16 units.
#include "DazEvizaUI/ZuvDiff.h"
#include "../FuzzAssert.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    qint64 number() {
        std::uint64_t value = 0;
        const std::uint8_t first = byte();
        value = first;
        for (int i = 1; i < 8; ++i) {
            value |= std::uint64_t(byte()) << (8 * i);
        }
        if ((first & 0x80) == 0) {
            return qint64(first % 16);
        }
        return static_cast<qint64>(value);
    }
    QChar unit() { return QChar(char16_t(byte() | (byte() << 8))); }
    [[nodiscard]] bool atEnd() const { return m_at >= m_size; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Reader reader(data, size);
    const bool showRemovals = (reader.byte() & 1) != 0;
    const int count = reader.byte() % 8;
    QList<dz::ZuvTextChange> changes;
    for (int i = 0; i < count; ++i) {
        dz::ZuvTextChange change;
        change.location = reader.number();
        change.length = reader.number();
        const int units = reader.byte() % 4;
        for (int k = 0; k < units; ++k) {
            change.replacement.append(reader.unit());
        }
        changes.append(change);
    }
    QString original;
    while (!reader.atEnd()) {
        original.append(reader.unit());
    }

    int linkCalls = 0;
    const dz::ZuvRuns runs = dz::ZuvDiff::attributed(original, changes, showRemovals,
                                                     [&linkCalls](const dz::ZuvTextChange &) -> std::optional<QUrl> {
                                                         ++linkCalls;
                                                         return std::nullopt;
                                                     });

    // What should have been placed, in wide arithmetic.
    QList<dz::ZuvTextChange> sorted = changes;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.location < b.location; });
    const __int128 n = original.size();
    __int128 cursor = 0;
    QString uncovered;
    QString insertedText;
    QString removedText;
    int styledRuns = 0;
    for (const dz::ZuvTextChange &change : sorted) {
        const __int128 location = change.location;
        const __int128 end = location + __int128(change.length);
        if (location < cursor || change.length < 0 || end > n) {
            continue;
        }
        uncovered += original.mid(qsizetype(cursor), qsizetype(location - cursor));
        insertedText += change.replacement;
        if (showRemovals && change.length > 0) {
            removedText += original.mid(qsizetype(location), qsizetype(change.length));
            ++styledRuns;
        }
        styledRuns += change.replacement.isEmpty() ? 0 : 1;
        cursor = end;
    }
    uncovered += original.mid(qsizetype(cursor));

    QString gotUncovered;
    QString gotInserted;
    QString gotRemoved;
    for (const dz::ZuvRun &run : runs) {
        FUZZ_ASSERT(!run.text.isEmpty());
        FUZZ_ASSERT(run.font.has_value() == (run.kind == dz::ZuvRunKind::inserted));
        switch (run.kind) {
        case dz::ZuvRunKind::unchanged: gotUncovered += run.text; break;
        case dz::ZuvRunKind::inserted: gotInserted += run.text; break;
        case dz::ZuvRunKind::removed: gotRemoved += run.text; break;
        case dz::ZuvRunKind::separator: FUZZ_ASSERT(showRemovals && run.text == QStringLiteral(" ")); break;
        }
    }
    FUZZ_ASSERT(gotUncovered == uncovered);
    FUZZ_ASSERT(gotInserted == insertedText);
    FUZZ_ASSERT(gotRemoved == removedText);
    FUZZ_ASSERT(linkCalls == styledRuns);
    return 0;
}
