// Gateway transcript texts are arbitrary Unicode (lone surrogates, combining marks at the start
// of a delta, control characters, very long partials): random sequences of deltas, partials,
// finals and endings with and without text run through the accumulator and the render policy.
// Invariants: the preview has no white space at either end and no double space of a join's
// making; the repair of the raw deltas is the glued deltas trimmed whenever the raw deltas are
// not blank; the field's replacement holds no line break.
// Input: a stream of [op byte][length byte][length UTF-16 units, little endian].
#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Transcription/LiveTranscriptRenderPolicy.h"
#include "DazEvizaCore/Transcription/TranscriptCharacters.h"
#include "DazEvizaCore/Transcription/TranscriptionAccumulator.h"
#include "../FuzzAssert.h"

#include <cstddef>
#include <cstdint>

namespace {

namespace transcript = dz::transcript;

bool isPureWhiteSpace(QStringView character) {
    for (const char32_t scalar : character.toUcs4()) {
        if (!transcript::isTrimmedScalar(scalar)) {
            return false;
        }
    }
    return !character.isEmpty();
}

// Adjacent characters that are both white space.
qsizetype doubleSpaces(const QString &text) {
    dz::GraphemeClusters clusters(text);
    qsizetype count = 0;
    bool previousWhite = false;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype next = clusters.following(at);
        const bool white = isPureWhiteSpace(QStringView(text).mid(at, next - at));
        count += previousWhite && white ? 1 : 0;
        previousWhite = white;
        at = next;
    }
    return count;
}

void checkPreview(const dz::TranscriptionAccumulator &accumulator) {
    const QString preview = accumulator.preview();
    FUZZ_ASSERT(transcript::trimmed(preview) == preview);
    if (!transcript::isBlank(accumulator.rawDeltas)) {
        FUZZ_ASSERT(accumulator.repaired(accumulator.rawDeltas) == transcript::trimmed(accumulator.joinedDeltas));
    }
    // The character walk below is for texts of ordinary length (a long one is checked once).
    if (preview.size() > 20'000) {
        return;
    }
    qsizetype inParts = 0;
    for (const QString &segment : accumulator.finalized) {
        FUZZ_ASSERT(!segment.isEmpty() && transcript::trimmed(segment) == segment);
        inParts += doubleSpaces(segment);
    }
    inParts += doubleSpaces(transcript::trimmed(accumulator.interim));
    FUZZ_ASSERT(doubleSpaces(preview) == inParts);
}

void checkReplacement(const QString &text, const QString &initial, const QString &rendered) {
    const auto replacement = dz::LiveTranscriptRenderPolicy::replacement(text, initial, rendered);
    if (!replacement) {
        return;
    }
    for (const QChar unit : *replacement) {
        FUZZ_ASSERT(!transcript::isLineBreak(unit.unicode()));
    }
    FUZZ_ASSERT(transcript::trimmedOfSpacesAndTabs(*replacement) == *replacement);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    dz::TranscriptionAccumulator accumulator;
    QString rendered;
    const QString initial = size > 0 && (data[0] & 1) ? QStringLiteral("\n") : QString();
    rendered = initial;
    std::size_t at = size > 0 ? 1 : 0;
    bool stretched = false;
    while (at + 2 <= size) {
        const std::uint8_t op = data[at];
        std::size_t units = data[at + 1];
        at += 2;
        // A long text now and then, built from the units given.
        const bool stretch = (op & 0x80) != 0;
        QString text;
        for (std::size_t i = 0; i < units && at + 1 < size; ++i, at += 2) {
            text.append(QChar(char16_t(data[at] | (data[at + 1] << 8))));
        }
        // One very long text per input at most: each check walks the whole transcript.
        if (stretch && !stretched && !text.isEmpty()) {
            text = text.repeated(100'000 / text.size() + 1).left(100'000);
            stretched = true;
        }
        switch (op % 6) {
        case 0:
            accumulator.appendDelta(text);
            break;
        case 1:
            accumulator.replacePartial(text);
            break;
        case 2:
            accumulator.commitFinal(text);
            break;
        case 3:
            accumulator.replaceFinal(text);
            break;
        case 4: {
            // Finished with a text: what the completion would write.
            const QString final = transcript::trimmed(accumulator.repaired(text));
            checkReplacement(final, initial, rendered);
            if (const auto written = dz::LiveTranscriptRenderPolicy::replacement(final, initial, rendered)) {
                rendered = *written;
            }
            break;
        }
        default:
            checkReplacement(transcript::trimmed(accumulator.preview()), initial, rendered);
            checkReplacement(text, initial, rendered);
            break;
        }
        checkPreview(accumulator);
    }
    return 0;
}
