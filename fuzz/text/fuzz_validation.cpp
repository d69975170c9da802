// Random answers validated against fixed check requests. Whatever the answer holds, validation
// never crashes, and every correction it accepts lies inside the segment, on composed-character
// boundaries, finds its original there, overlaps no other accepted correction and keeps the list
// structure; the corrected text is exactly those corrections applied to the segment. A dictionary
// protection built by the caller gives the same answer as one built per call. The list-structure
// rule gives every correction sent, wherever its range lies, the same answer with the text's lines
// looked up in an index as with each line walked.
//
// The first byte chooses between an answer built field by field from the input (reaching every
// stage of validation) and the input decoded as a JSON answer (the path outside data takes).
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Models/CorrectionResponseValidation.h"
#include "DazEvizaCore/Models/CorrectionTextApplying.h"
#include "DazEvizaCore/Text/LineRange.h"
#include "DazEvizaCore/Text/LineStructure.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include "../FuzzAssert.h"

#include <QByteArray>
#include <QSet>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    [[nodiscard]] bool empty() const { return m_at >= m_size; }
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::int64_t small() { return static_cast<std::int8_t>(byte()); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Units that make trouble: list markers, line breaks of every kind, halves of surrogate pairs,
// combining marks, a flag's regional indicators, letters that fold.
constexpr char16_t alphabet[] = {u'a',    u'b',    u' ',    u'-',    u'1',    u'.',    u')',
                                 u'\t',   u'\n',   u'\r',   u'\u2028', u'\u0301', 0xD83D, 0xDE00,
                                 0xD83C,  0xDDEB,  u'\u00e9', u'\u2022', u'[',    u'x',    u']',
                                 u'M',    u'\u00fc', u'l',  u'e',    u'r',    u'\u200D', u'*'};

QString randomText(Input &input, int maximum) {
    QString text;
    const int length = input.byte() % (maximum + 1);
    for (int i = 0; i < length; ++i)
        text.append(QChar(alphabet[input.byte() % std::size(alphabet)]));
    return text;
}

const QUuid requestUuid = QUuid::fromString(QStringLiteral("{11111111-2222-4333-8444-555555555555}"));

const dz::CorrectionRequest &fixedRequest(std::uint8_t variant) {
    static const auto requests = [] {
        const QString segments[] = {
            QStringLiteral(u"- teh item\r\n1. M\u00fcller said\u2028\U0001F600 e\u0301 \U0001F1EB\U0001F1F7 done\n[x] ok"),
            QStringLiteral(u"Teh cat sat on teh mat. Mu\u0308ller and Mullerite.\r\r\n\t12\tab"),
        };
        // Too long to be sent, so protected locally; folding trims the padding.
        const QList<QString> dictionary{QStringLiteral(u"M\u00fcller") + QString(60, u' '),
                                        QStringLiteral("teh")};
        std::vector<dz::CorrectionRequest> built;
        for (int variant = 0; variant < 4; ++variant)
            built.push_back(dz::makeCorrectionRequest(
                requestUuid, segments[variant % 2], std::nullopt, std::nullopt,
                QStringLiteral("en-US"), dictionary, {QStringLiteral("IGNORED")},
                (variant & 2) ? 7 : 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        return built;
    }();
    return requests.at(variant % 4);
}

dz::CorrectionResponse builtResponse(Input &input, const dz::CorrectionRequest &request) {
    dz::CorrectionResponse response;
    response.requestId = request.requestId;
    response.snapshotHash = request.snapshotHash;
    response.model = QStringLiteral("m");
    const std::uint8_t flags = input.byte();
    if (flags == 0xFF)
        response.snapshotHash = response.snapshotHash.toUpper();
    if (flags == 0xFE)
        response.latencyMs = -1;
    if (flags == 0xFD)
        response.usage.outputTokens = -1;
    const int count = input.byte() % 110;
    const QString &text = request.text;
    for (int i = 0; i < count && !input.empty(); ++i) {
        dz::Correction c;
        c.id = QString::number(input.byte() % 16);
        const std::uint8_t shape = input.byte();
        std::int64_t location = request.segmentBaseUTF16Offset + input.small();
        std::int64_t length = input.small();
        if (shape == 0xF0)
            location = std::numeric_limits<std::int64_t>::min();
        if (shape == 0xF1)
            length = std::numeric_limits<std::int64_t>::max();
        c.rangeUTF16 = {location, length};
        // Mostly the units actually at the range (cut or not), so the deeper stages are reached.
        std::int64_t local = -1;
        if (__builtin_sub_overflow(location, request.segmentBaseUTF16Offset, &local))
            local = -1;
        if ((shape & 3) != 0 && local >= 0 && length >= 0 && local <= text.size()
            && length <= text.size() - local)
            c.original = text.mid(static_cast<qsizetype>(local), static_cast<qsizetype>(length));
        else
            c.original = randomText(input, 6);
        c.replacement = (shape & 4) ? c.original.toUpper() : randomText(input, 8);
        c.confidence = (shape & 8) ? 2.0 : input.byte() / 255.0;
        c.ruleID = (shape & 16) ? QStringLiteral("IGNORED") : QStringLiteral("R");
        c.source = (shape & 32) && (shape & 64) ? dz::CorrectionSource::local : dz::CorrectionSource::ai;
        response.corrections.append(c);
    }
    return response;
}

void checkAccepted(const dz::CorrectionResponse &sent, const dz::CorrectionResponse &result,
                   const dz::CorrectionRequest &request) {
    const QString &text = request.text;
    FUZZ_ASSERT(result.requestId == request.requestId);
    FUZZ_ASSERT(result.snapshotHash == request.snapshotHash);
    FUZZ_ASSERT(result.corrections.size() <= sent.corrections.size());
    FUZZ_ASSERT(result.corrections.size() <= dz::CorrectionResponseLimits::maximumCorrections);
    std::vector<dz::TextEdit> edits;
    QSet<QString> ids;
    qsizetype from = 0; // kept corrections appear in the order they were sent
    for (const dz::Correction &kept : result.corrections) {
        while (from < sent.corrections.size() && !(sent.corrections.at(from) == kept))
            ++from;
        FUZZ_ASSERT(from < sent.corrections.size());
        ++from;
        FUZZ_ASSERT(kept.source == dz::CorrectionSource::ai);
        FUZZ_ASSERT(kept.confidence >= 0.0 && kept.confidence <= 1.0);
        const dz::UTF16Range local{kept.rangeUTF16.location - request.segmentBaseUTF16Offset,
                                   kept.rangeUTF16.length};
        FUZZ_ASSERT(local.location >= 0 && local.length > 0);
        FUZZ_ASSERT(local.end() <= text.size());
        FUZZ_ASSERT(dz::isGraphemeBoundary(text, static_cast<qsizetype>(local.location)));
        FUZZ_ASSERT(dz::isGraphemeBoundary(text, static_cast<qsizetype>(local.end())));
        FUZZ_ASSERT(text.mid(static_cast<qsizetype>(local.location),
                             static_cast<qsizetype>(local.length)) == kept.original);
        FUZZ_ASSERT(!dz::isUTF16Equal(QStringView(kept.original), QStringView(kept.replacement)));
        FUZZ_ASSERT(dz::LineStructure::preserves(kept.original, kept.replacement, local, text));
        const QString id = kept.id.normalized(QString::NormalizationForm_C);
        FUZZ_ASSERT(!id.isEmpty() && !ids.contains(id));
        ids.insert(id);
        for (const dz::TextEdit &other : edits)
            FUZZ_ASSERT(local.end() <= other.range.location || other.range.end() <= local.location);
        edits.push_back({local, kept.original, kept.replacement});
    }
    const auto rebuilt = dz::CorrectionTextApplying::replacingAll(text, edits);
    FUZZ_ASSERT(rebuilt && *rebuilt == result.correctedText);
}

void checkLineIndex(const dz::CorrectionResponse &sent, const dz::CorrectionRequest &request) {
    const QString &text = request.text;
    const dz::LineIndex lines(text);
    for (const dz::Correction &c : sent.corrections) {
        std::int64_t location = 0;
        if (__builtin_sub_overflow(c.rangeUTF16.location, request.segmentBaseUTF16Offset, &location))
            continue;
        const dz::UTF16Range local{location, c.rangeUTF16.length};
        FUZZ_ASSERT(dz::LineStructure::preserves(c.original, c.replacement, local, text)
                    == dz::LineStructure::preserves(c.original, c.replacement, local, text, lines));
        const auto clamped = static_cast<qsizetype>(std::clamp<std::int64_t>(location, -1, text.size() + 1));
        FUZZ_ASSERT(dz::lineRange(text, clamped) == lines.lineRange(clamped));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t mode = input.byte();
    const dz::CorrectionRequest &request = fixedRequest(mode >> 1);
    dz::CorrectionResponse response;
    if (mode & 1) {
        const auto decoded = dz::CorrectionResponse::decode(
            QByteArray::fromRawData(reinterpret_cast<const char *>(data) + 1,
                                    static_cast<qsizetype>(size > 0 ? size - 1 : 0)));
        if (!decoded)
            return 0;
        // Answers to this request, so that the single corrections are examined.
        response = dz::rebound(*decoded, request);
    } else {
        response = builtResponse(input, request);
    }
    checkLineIndex(response, request);
    const auto result = dz::validated(response, request);
    if (result)
        checkAccepted(response, *result, request);
    // A protection built once by the caller gives the answer of one built per call.
    const auto prebuilt = dz::validated(response, request, dz::PersonalDictionaryProtection(request.dictionary));
    FUZZ_ASSERT(prebuilt.has_value() == result.has_value());
    FUZZ_ASSERT(!result || (prebuilt->corrections == result->corrections
                            && prebuilt->correctedText == result->correctedText));
    return 0;
}
