// The stretches of a text that a writing correction must never touch: web addresses, domain
// names, e-mail addresses, abbreviations and initialisms, codes that mix letters and digits,
// numbers, programming identifiers, mentions and hashtags, long hexadecimal identifiers, code
// spans and emoji.
//
// The answer is every match of every kind, kind by kind, as found: ranges may overlap or
// repeat (the code A4-100 is found whole as a code and in part as a number). Answers for the
// last texts seen are cached. Safe to call from any thread.
//
//   const QList<dz::UTF16Range> keep = dz::ProtectedTextPolicy::ranges(fieldText);
//
// How a miss is computed: one pass splits the text at white space into tokens and notes which
// characters each token holds; every expression but the two code-span ones then runs only on
// the tokens that hold what its match cannot do without ("://", a full stop before two letters
// of one case, a full stop after a letter that can end a title, one letter between two full
// stops, "@", "_", "#", "-", a digit or non-ASCII unit, a lower-case letter followed by a
// capital); tokens that hold none of these are not even kept. Each search has transparent
// bounds, so that word boundaries and look-behinds still see the neighbours. None of these
// expressions matches white space, so the answer is the one a run over the whole text gives.
// The code-span expressions run over the whole text, and only when it holds a backtick.
//
// Some expressions backtrack quadratically on hostile text, so each run has a budget of
// matching steps that grows with the text; a run that exhausts it keeps what it found and
// stops. The budget is per token: a hostile token loses only its own protection, never that
// of the tokens after it. Each expression's steps over all tokens are also bounded, at twice
// the budget, so that a text made of many hostile tokens still cannot stall the caller.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace dz {

class ProtectedTextPolicy {
public:
    ProtectedTextPolicy() = delete;

    [[nodiscard]] static QList<UTF16Range> ranges(const QString &text);
    // The text at each range of ranges(), in the same order.
    [[nodiscard]] static QStringList tokens(const QString &text);
    // The text of each emoji sequence, in order.
    [[nodiscard]] static QStringList emojiTokens(const QString &text);

    // The uncached computation, for the equivalence tests, the fuzz target and the benchmarks.
    // `byToken` is what ranges() uses. `wholeText` runs every expression over the whole text
    // with one budget per expression (so a hostile stretch can use up the budget of everything
    // after it); it is kept as the reference the token scan is checked against. An unlimited
    // budget gives every match of every expression, however long it takes.
    enum class Scan { byToken, wholeText };
    enum class Budget { limited, unlimited };
    struct Computed {
        QList<UTF16Range> ranges;
        bool budgetExhausted = false; // some run stopped early and may have missed matches
    };
    [[nodiscard]] static Computed computed(const QString &text, Scan scan, Budget budget = Budget::limited);

    // Bounds of the answer cache: texts kept, and their summed UTF-8 length in bytes.
    static constexpr qsizetype cacheCountLimit = 32;
    static constexpr qsizetype cacheTotalCostLimit = 0x200000;
};

} // namespace dz
