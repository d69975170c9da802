// The check of every service answer against the request that caused it. Nothing shows or
// applies an answer before it has passed here; a rejected answer is an absent result.
#pragma once

#include "DazEvizaCore/Generated/CorrectionRequest.h"
#include "DazEvizaCore/Generated/CorrectionResponse.h"
#include "DazEvizaCore/Generated/WritingRequest.h"
#include "DazEvizaCore/Generated/WritingResponse.h"
#include "DazEvizaCore/Text/PersonalDictionaryProtection.h"

#include <optional>

namespace dz {

// Rejects the answer whole when it does not belong to `request` (the full request as built, not
// its transmitted copy) or its bookkeeping is impossible; otherwise returns a copy that keeps,
// in the service's order and exactly as sent, only the corrections that are safe to underline
// and to apply to the request's text, with `correctedText` rebuilt from them. Of two corrections
// with one id or overlapping ranges the first wins; corrections of ignored rules, corrections
// that would change a protected dictionary word and corrections that touch list structure are
// dropped.
[[nodiscard]] std::optional<CorrectionResponse> validated(const CorrectionResponse &response,
                                                          const CorrectionRequest &request);

// The same answer, with the dictionary protection built by the caller: it must be
// `PersonalDictionaryProtection(request.dictionary)`. Building it takes far longer than the rest
// of a validation, so whoever validates every answer builds it once per change of the
// dictionary and passes it here:
//
//   const PersonalDictionaryProtection protection(dictionary);   // when the dictionary changes
//   auto checked = dz::validated(response, request, protection); // for every answer
[[nodiscard]] std::optional<CorrectionResponse> validated(const CorrectionResponse &response,
                                                          const CorrectionRequest &request,
                                                          const PersonalDictionaryProtection &protection);

// The rewrite as the service sent it (surrounding white space included) when it answers
// `request`, holds more than white space, has at most 8000 UTF-16 units and sane bookkeeping;
// otherwise absent.
[[nodiscard]] std::optional<WritingResponse> validated(const WritingResponse &response,
                                                       const WritingRequest &request);

} // namespace dz
