// How a check request is built, what of it is actually sent, the language fields derived from
// the system settings, and the identity of a correction that must stay stable when corrections
// move between versions of a text.
//
//   auto request = dz::makeCorrectionRequest(QUuid::createUuid(), segment, before, after,
//                                             dz::localeIdentifier(QLocale::system()),
//                                             dictionary, ignoredRules, 0, std::nullopt,
//                                             dz::readerLanguage(), std::nullopt, gender);
//   send(dz::transmitted(request));           // keep `request` to validate the answer
#pragma once

#include "DazEvizaCore/Generated/CorrectionRequest.h"
#include "DazEvizaCore/Generated/CorrectionResponse.h"
#include "DazEvizaCore/Generated/WritingRequest.h"

#include <QLocale>

#include <optional>

namespace dz {

// Limits of a check.
struct CorrectionRequestLimits {
    CorrectionRequestLimits() = delete;
    // The longest segment sent; the text segmenter is configured with it.
    static constexpr qint64 maximumTextUTF16 = 12000;
    // The longest context the service accepts on either side.
    static constexpr qint64 maximumContextUTF16 = 4000;
    // Context around an edited-paragraph segment.
    static constexpr qint64 contextBeforeUTF16 = 500;
    static constexpr qint64 contextAfterUTF16 = 200;
    // Ignored rule ids kept in the transmitted form (the last ones), and their longest length.
    static constexpr qint64 maximumIgnoredRules = 500;
    static constexpr qint64 maximumRuleIDLength = 120;
};

struct CorrectionResponseLimits {
    CorrectionResponseLimits() = delete;
    // The most corrections a valid answer may carry.
    static constexpr qint64 maximumCorrections = 100;
};

// Stores every argument as given, except that an empty context becomes absent and an absent
// snapshot hash becomes the SHA-256 of `text`. Nothing is trimmed or cut here.
[[nodiscard]] CorrectionRequest makeCorrectionRequest(
    const QUuid &requestId, const QString &text, const std::optional<QString> &contextBefore,
    const std::optional<QString> &contextAfter, const QString &locale,
    const QList<QString> &dictionary, const QList<QString> &ignoredRuleIDs,
    qint64 segmentBaseUTF16Offset, const std::optional<QString> &snapshotHash,
    const std::optional<QString> &explanationLanguage, std::optional<CorrectionDepth> depth,
    std::optional<WriterGender> writerGender);

// A rewrite request whose snapshot hash is the SHA-256 of `text`; nothing else is changed.
[[nodiscard]] WritingRequest makeWritingRequest(const QUuid &requestId, const QString &text,
                                                const QString &locale, WritingAction action,
                                                std::optional<WritingLanguage> targetLanguage,
                                                std::optional<WritingAdjustment> adjustment,
                                                std::optional<WriterGender> writerGender);

// The copy that is sent: the dictionary cut to what the service accepts (the words left out are
// protected when the answer is validated) and the ignored rule ids limited to the last 500
// non-empty ids of at most 120 units. The full request stays with the caller.
[[nodiscard]] CorrectionRequest transmitted(const CorrectionRequest &request);

// The first of the user's preferred languages when it has 2 to 35 characters, else absent.
[[nodiscard]] std::optional<QString> readerLanguage(const QStringList &preferredLanguages);
[[nodiscard]] std::optional<QString> readerLanguage(); // from QLocale::system().uiLanguages()

// A locale identifier up to its first "@", with "-" between its parts ("en_US@rg=gbzzzz" gives
// "en-US").
[[nodiscard]] QString localeIdentifier(QStringView identifier);
[[nodiscard]] QString localeIdentifier(const QLocale &locale);

// The first 24 hexadecimal digits of the SHA-256 of "source:ruleID:location:length:original:
// replacement": the identity of a correction the client derives or moves itself.
[[nodiscard]] QString rangeIdentity(const Correction &correction);
// A copy moved by `offset` UTF-16 units (negative moves back) that carries its new range identity.
[[nodiscard]] Correction rebased(const Correction &correction, qint64 byUTF16Offset);
// A copy whose id is its own range identity.
[[nodiscard]] Correction identifiedByRange(const Correction &correction);

// True when each range starts before the other ends: an empty range strictly inside another
// overlaps it, one at its start or end does not, and two empty ranges never overlap.
[[nodiscard]] bool overlaps(const CorrectionRange &a, const CorrectionRange &b);

// A copy of the response that answers `request` (its requestId and snapshotHash), nothing else
// changed.
[[nodiscard]] CorrectionResponse rebound(const CorrectionResponse &response,
                                         const CorrectionRequest &request);

} // namespace dz
