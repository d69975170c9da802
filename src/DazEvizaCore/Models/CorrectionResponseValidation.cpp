/*
 * Narrows a service answer to the corrections that can be applied to the request's text, in stages
 * whose order decides which corrections survive. An answer whose ids, size or counters do not fit
 * is refused whole; after that each correction is judged against the text and those accepted
 * before it, then against the user's settings. Ranges arrive with the segment's base offset
 * included and are made local for every check, but go back as they came. The corrected text is
 * rebuilt from the corrections kept. Rewrites take one set of conditions and are returned
 * unchanged.
 */
#include "DazEvizaCore/Models/CorrectionResponseValidation.h"

#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Models/CorrectionTextApplying.h"
#include "DazEvizaCore/Text/LineRange.h"
#include "DazEvizaCore/Text/LineStructure.h"
#include "DazEvizaCore/Text/PersonalDictionaryProtection.h"

#include <QSet>

#include <vector>

namespace dz {

namespace {

// A count that is absent passes, as does a reported zero; -1 does not.
bool isNegative(const std::optional<qint64> &count) {
    return count && *count < 0;
}

bool hasSaneBookkeeping(qint64 latencyMs, const TokenUsage &usage) {
    return latencyMs >= 0 && !isNegative(usage.inputTokens) && !isNegative(usage.outputTokens)
        && !isNegative(usage.totalTokens);
}

// Stage 1. Id and snapshot hash must both match, so ranges computed for another text are refused
// before one is read. Too many corrections refuse the answer instead of being cut: 100 pass, 101
// do not.
bool belongsTo(const CorrectionResponse &response, const CorrectionRequest &request) {
    return response.requestId == request.requestId
        && response.snapshotHash == request.snapshotHash
        && response.corrections.size() <= CorrectionResponseLimits::maximumCorrections
        && hasSaneBookkeeping(response.latencyMs, response.usage);
}

// Ids are compared as text: canonically equivalent spellings are one id.
QString idKey(const QString &id) {
    // An "é" sent as one unit or as "e" plus a combining accent gives the same key. Rule ids are
    // compared through this as well.
    return id.normalized(QString::NormalizationForm_C);
}

// The longest rewrite accepted, in UTF-16 units.
constexpr qsizetype maximumRewriteUTF16 = 8000;

// Holds a position in response.corrections instead of a copy, so stage 4 can return the correction
// as sent; `local` is its range counted from the start of the segment.
struct Accepted {
    qsizetype index;
    CorrectionRange local;
};

// Stages 2 to 4 for an answer that belongs to its request. `dictionaryProtection()` gives the
// protection and is asked only when some correction reaches the dictionary stage.
template <typename Protection>
std::optional<CorrectionResponse> validatedWith(const CorrectionResponse &response,
                                                const CorrectionRequest &request,
                                                Protection &&dictionaryProtection) {
    const QString &text = request.text;
    const qint64 base = request.segmentBaseUTF16Offset;

    // Stage 2: each correction on its own, then against those accepted before it.
    std::vector<Accepted> accepted;
    QSet<QString> acceptedIds;
    for (qsizetype index = 0; index < response.corrections.size(); ++index) {
        const Correction &correction = response.corrections.at(index);
        // An empty original would be a pure insertion, which the applying code allows but this
        // check does not. A replacement equal to its original would change nothing.
        if (correction.source != CorrectionSource::ai || correction.id.isEmpty()
            || correction.original.isEmpty()
            || isUTF16Equal(QStringView(correction.original), QStringView(correction.replacement)))
            continue;
        // A NaN confidence fails both comparisons.
        if (!(correction.confidence >= 0.0 && correction.confidence <= 1.0))
            continue;
        const CorrectionRange &range = correction.rangeUTF16;
        qint64 localLocation = 0;
        // With base 1000, location 1012 becomes 12 and location 990 is dropped. The checked
        // subtraction matters when base is negative and location is near the 64-bit maximum. The
        // far end of the range is left to canApply.
        if (range.location < base || range.length <= 0
            || __builtin_sub_overflow(range.location, base, &localLocation))
            continue;
        const CorrectionRange local{localLocation, range.length};
        // Tested alone because canApply refuses a set as a whole: one bad correction must not cost
        // the others.
        const TextEdit alone{{local.location, local.length}, correction.original,
                             correction.replacement};
        if (!CorrectionTextApplying::canApply(text, std::span(&alone, 1)))
            continue;
        // Looked up after the tests above, so a correction they drop does not reserve its id. The
        // key is stored below, once the overlap test has passed too.
        QString key = idKey(correction.id);
        if (acceptedIds.contains(key))
            continue;
        bool overlapsEarlier = false;
        // A plain scan is enough: stage 1 caps the list at 100, which makes at most 4950
        // comparisons. After a range covering 0 to 5, one starting at 5 is accepted and one
        // starting at 4 is not.
        for (const Accepted &earlier : accepted) {
            if (overlaps(local, earlier.local)) {
                overlapsEarlier = true;
                break;
            }
        }
        if (overlapsEarlier)
            continue;
        acceptedIds.insert(std::move(key));
        accepted.push_back({index, local});
    }

    // Stage 3: the user's settings. A correction dropped here has still kept out later ones
    // that overlap it or share its id.
    QSet<QString> ignoredRules;
    const PersonalDictionaryProtection *protection = nullptr;
    // The segment's lines, found once for all its corrections.
    std::optional<LineIndex> lines;
    // When nothing was accepted, the dictionary protection is not asked for and the loop below has
    // no turn, so neither the null pointer nor the empty optional is read.
    if (!accepted.empty()) {
        for (const QString &rule : request.ignoredRuleIDs)
            ignoredRules.insert(idKey(rule));
        protection = &dictionaryProtection();
        lines.emplace(text);
    }
    std::vector<Accepted> kept;
    kept.reserve(accepted.size());
    for (const Accepted &candidate : accepted) {
        const Correction &correction = response.corrections.at(candidate.index);
        if (!ignoredRules.isEmpty() && ignoredRules.contains(idKey(correction.ruleID)))
            continue;
        if (protection->suppresses(correction.original, correction.replacement))
            continue;
        if (!LineStructure::preserves(correction.original, correction.replacement,
                                      {candidate.local.location, candidate.local.length}, text,
                                      *lines))
            continue;
        kept.push_back(candidate);
    }

    // Stage 4: the corrections as the service sent them, and the corrected segment rebuilt here.
    CorrectionResponse result = response;
    // The other fields stay as copied. The corrections keep the base in their ranges, while the
    // edits need local ones because they apply to the segment's text.
    result.corrections.clear();
    result.corrections.reserve(static_cast<qsizetype>(kept.size()));
    std::vector<TextEdit> edits;
    edits.reserve(kept.size());
    for (const Accepted &candidate : kept) {
        const Correction &correction = response.corrections.at(candidate.index);
        result.corrections.append(correction);
        edits.push_back({{candidate.local.location, candidate.local.length}, correction.original,
                         correction.replacement});
    }
    // Checks the kept edits once more, now as a set. With none kept it returns the text as it is,
    // so an answer without usable corrections is still a result and not a refusal.
    auto corrected = CorrectionTextApplying::replacingAll(text, edits);
    if (!corrected)
        return std::nullopt;
    result.correctedText = std::move(*corrected);
    return result;
}


} // namespace

std::optional<CorrectionResponse> validated(const CorrectionResponse &response,
                                            const CorrectionRequest &request) {
    if (!belongsTo(response, request))
        return std::nullopt;
    // Lives in this frame so the reference the lambda returns stays valid until validatedWith is
    // done.
    std::optional<PersonalDictionaryProtection> protection;
    return validatedWith(response, request, [&]() -> const PersonalDictionaryProtection & {
        if (!protection)
            protection.emplace(request.dictionary);
        return *protection;
    });
}

std::optional<CorrectionResponse> validated(const CorrectionResponse &response,
                                            const CorrectionRequest &request,
                                            const PersonalDictionaryProtection &protection) {
    // That `protection` matches request.dictionary is for the caller to ensure; the two are not
    // compared here.
    if (!belongsTo(response, request))
        return std::nullopt;
    return validatedWith(response, request,
                         [&]() -> const PersonalDictionaryProtection & { return protection; });
}

std::optional<WritingResponse> validated(const WritingResponse &response,
                                         const WritingRequest &request) {
    // Trimming serves the blank test alone. The length counts surrounding white space: 8000 units
    // pass, 8001 do not.
    if (response.requestId != request.requestId || response.snapshotHash != request.snapshotHash
        || response.text.trimmed().isEmpty() || response.text.size() > maximumRewriteUTF16
        || !hasSaneBookkeeping(response.latencyMs, response.usage))
        return std::nullopt;
    return response;
}

} // namespace dz
