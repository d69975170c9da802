/*
 * Builds correction and rewrite requests, trims a correction request for sending, and gives
 * corrections their ids. makeCorrectionRequest keeps the dictionary and ignored rules whole;
 * transmitted then returns a copy with both cut down. For corrections, rebased shifts the range
 * and identifiedByRange leaves it in place, and both take the id from rangeIdentity. The functions
 * hold no shared state and return new values instead of changing their arguments.
 */
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"

#include "DazEvizaCore/Text/PersonalDictionaryProtection.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <QStringBuilder>

#include <limits>

namespace dz {

namespace {

// Absent and empty context become the same thing, so a request never carries an empty context
// string.
std::optional<QString> nonEmpty(const std::optional<QString> &text) {
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

// Moving a range from outside data must not overflow; such a range is refused later anyway.
qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // A sum can only overflow when both operands have the same sign, so the sign of b alone tells
    // which end was passed.
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace

CorrectionRequest makeCorrectionRequest(
    const QUuid &requestId, const QString &text, const std::optional<QString> &contextBefore,
    const std::optional<QString> &contextAfter, const QString &locale,
    const QList<QString> &dictionary, const QList<QString> &ignoredRuleIDs,
    qint64 segmentBaseUTF16Offset, const std::optional<QString> &snapshotHash,
    const std::optional<QString> &explanationLanguage, std::optional<CorrectionDepth> depth,
    std::optional<WriterGender> writerGender) {
    CorrectionRequest request;
    request.requestId = requestId;
    request.text = text;
    request.contextBefore = nonEmpty(contextBefore);
    request.contextAfter = nonEmpty(contextAfter);
    request.locale = locale;
    request.ignoredRuleIDs = ignoredRuleIDs;
    request.dictionary = dictionary;
    request.segmentBaseUTF16Offset = segmentBaseUTF16Offset;
    // A hash given by the caller wins, even an empty one; only an absent one is computed from the
    // text.
    request.snapshotHash = snapshotHash ? *snapshotHash : sha256(text);
    request.explanationLanguage = explanationLanguage;
    request.depth = depth;
    request.writerGender = writerGender;
    return request;
}

WritingRequest makeWritingRequest(const QUuid &requestId, const QString &text,
                                  const QString &locale, WritingAction action,
                                  std::optional<WritingLanguage> targetLanguage,
                                  std::optional<WritingAdjustment> adjustment,
                                  std::optional<WriterGender> writerGender) {
    WritingRequest request;
    request.requestId = requestId;
    request.text = text;
    request.locale = locale;
    request.action = action;
    request.targetLanguage = targetLanguage;
    request.adjustment = adjustment;
    request.snapshotHash = sha256(text);
    request.writerGender = writerGender;
    return request;
}

// requestId and snapshotHash are carried over unchanged, so an answer to the trimmed copy still
// matches the full request.
CorrectionRequest transmitted(const CorrectionRequest &request) {
    CorrectionRequest sent = request;
    sent.dictionary = PersonalDictionaryProtection::transmittedEntries(request.dictionary);
    QList<QString> rules;
    for (const QString &rule : request.ignoredRuleIDs) {
        // Unusable ids go before the count is capped, so they take no place from usable ones.
        if (!rule.isEmpty() && rule.size() <= CorrectionRequestLimits::maximumRuleIDLength)
            rules.append(rule);
    }
    // Cuts from the front, so the rules at the end of the list survive: three over the limit drops
    // the first three.
    if (rules.size() > CorrectionRequestLimits::maximumIgnoredRules)
        rules.remove(0, rules.size() - CorrectionRequestLimits::maximumIgnoredRules);
    sent.ignoredRuleIDs = std::move(rules);
    return sent;
}

std::optional<QString> readerLanguage(const QStringList &preferredLanguages) {
    if (preferredLanguages.isEmpty())
        return std::nullopt;
    const QString &first = preferredLanguages.first();
    // Only the first preference is considered. One outside 2 to 35 UTF-16 units gives no language
    // at all; it is neither shortened nor replaced by the next preference.
    if (first.size() < 2 || first.size() > 35)
        return std::nullopt;
    return first;
}

std::optional<QString> readerLanguage() {
    return readerLanguage(QLocale::system().uiLanguages());
}

QString localeIdentifier(QStringView identifier) {
    const qsizetype at = identifier.indexOf(u'@');
    // Drops everything from the "@" on, then changes the separators: "en_US@currency=EUR" becomes
    // "en-US".
    QString result = (at < 0 ? identifier : identifier.left(at)).toString();
    result.replace(u'_', u'-');
    return result;
}

QString localeIdentifier(const QLocale &locale) {
    // QLocale's own name: never a raw environment value such as "en_US.UTF-8".
    return localeIdentifier(locale.name());
}

// The correction's current id is not part of the input, so recomputing it for an unchanged
// correction gives the same result. A change to the source, rule, range, original or replacement
// changes the hashed text.
QString rangeIdentity(const Correction &correction) {
    const QString joined = QString(rawValue(correction.source)) % u':' % correction.ruleID % u':'
        % QString::number(correction.rangeUTF16.location) % u':'
        % QString::number(correction.rangeUTF16.length) % u':' % correction.original % u':'
        % correction.replacement;
    return sha256(joined).left(24);
}

Correction rebased(const Correction &correction, qint64 byUTF16Offset) {
    Correction moved = correction;
    moved.rangeUTF16.location = saturatingAdd(moved.rangeUTF16.location, byUTF16Offset);
    // Must follow the move, because the location is part of the id: a correction at 5 moved by 100
    // is identified by 105.
    moved.id = rangeIdentity(moved);
    return moved;
}

Correction identifiedByRange(const Correction &correction) {
    Correction identified = correction;
    identified.id = rangeIdentity(identified);
    return identified;
}

bool overlaps(const CorrectionRange &a, const CorrectionRange &b) {
    // Ends in 128 bits: no range from outside data can overflow.
    const auto aEnd = static_cast<__int128>(a.location) + a.length;
    const auto bEnd = static_cast<__int128>(b.location) + b.length;
    // Ranges are half-open, so 0 to 5 and 5 to 8 do not overlap. An empty range overlaps only when
    // it lies strictly inside the other: at 5 it meets 3 to 8, at 3 it does not.
    return a.location < bEnd && b.location < aEnd;
}

// Makes a response answer another request by replacing its requestId and snapshotHash. The rest,
// including the ranges, is copied as it is, so the caller must know that it fits the new request's
// text.
CorrectionResponse rebound(const CorrectionResponse &response, const CorrectionRequest &request) {
    CorrectionResponse copy = response;
    copy.requestId = request.requestId;
    copy.snapshotHash = request.snapshotHash;
    return copy;
}

} // namespace dz
