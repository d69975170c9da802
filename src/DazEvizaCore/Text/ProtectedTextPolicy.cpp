#include "DazEvizaCore/Text/ProtectedTextPolicy.h"

#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Text/ICUText.h"
#include "DazEvizaCore/Text/RangeCache.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace dz {

namespace {

// The kinds of protected token, in the order their matches are listed.
const std::array<SharedExpression, 14> &tokenExpressions() {
    static const std::array<SharedExpression, 14> expressions{{
        // web addresses with the http or https scheme
        SharedExpression(uR"re((?i)\bhttps?://[^\s<>"']*[A-Z0-9/#=&_%~+-])re"),
        // bare domain names with an optional path
        SharedExpression(uR"re(\b(?:[A-Za-z0-9-]+\.)+(?:[a-z]{2,}|[A-Z]{2,})\b(?:/[^\s<>"']*[A-Za-z0-9/#=&_%~+-])?)re"),
        // e-mail addresses
        SharedExpression(uR"re((?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)re"),
        // titles and short abbreviations with their full stop
        SharedExpression(uR"re((?i)\b(?:Mr|Mrs|Ms|Dr|Prof|Sr|Jr|St|vs|etc)\.)re"),
        // dotted abbreviations
        SharedExpression(uR"re((?i)\b(?:e\.g|i\.e|a\.m|p\.m|U\.S|U\.K)\.)re"),
        // initialisms: capitals each followed by a full stop
        SharedExpression(uR"re((?:\b[A-Z]\.){2,})re"),
        // words with both letters and digits, optionally hyphenated (product codes)
        SharedExpression(uR"re(\b(?=[A-Za-z0-9-]*[A-Za-z])(?=[A-Za-z0-9-]*\d)[A-Za-z0-9]+(?:-[A-Za-z0-9]+)*\b)re"),
        // numbers with inner commas, full stops and colons
        SharedExpression(uR"re(\b\d[\d,.:]*\d\b|\b\d\b)re"),
        // identifiers with underscores
        SharedExpression(uR"re(\b[A-Za-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)+\b)re"),
        // identifiers in lower camel case
        SharedExpression(uR"re(\b[a-z]+(?:[A-Z][A-Za-z0-9]*)+\b)re"),
        // mentions and hashtags
        SharedExpression(uR"re((?<![A-Za-z0-9_])[@#][A-Za-z0-9_]+)re"),
        // identifiers in the form of a UUID
        SharedExpression(uR"re(\b[0-9A-Fa-f]{8}-[0-9A-Fa-f-]{27,}\b)re"),
        // fenced code blocks
        SharedExpression(uR"re(```[\s\S]*?```)re"),
        // inline code on one line
        SharedExpression(uR"re(`[^`\n]+`)re"),
    }};
    return expressions;
}

const SharedExpression &emojiExpression() {
    static const SharedExpression expression(uR"re([\p{Extended_Pictographic}\p{Emoji_Presentation}])re");
    return expression;
}

RangeCache &rangeCache() {
    static RangeCache cache(ProtectedTextPolicy::cacheCountLimit, ProtectedTextPolicy::cacheTotalCostLimit);
    return cache;
}

// Some of the expressions backtrack quadratically on hostile text (the domain and e-mail
// expressions over "a.a.a.…" retry every dot from every word start). Each run of an expression
// gets a budget of matching steps (one step is about ten thousand engine operations) that grows
// with what it searches, far above what prose needs; a run that exhausts it keeps the matches
// found so far and yields no more, so one pasted text cannot stall the caller.
constexpr std::int32_t baseStepBudget = 20;
constexpr qsizetype unitsPerExtraStep = 500;

std::int32_t stepBudgetFor(qsizetype searchedUnits) {
    return baseStepBudget + static_cast<std::int32_t>(searchedUnits / unitsPerExtraStep);
}

// In the token scan each token may spend what one run over the whole text may, and each
// expression's steps over all tokens are bounded at twice that: a single hostile token takes at
// most half, so the tokens after it keep theirs, a text of many hostile tokens still cannot
// stall the caller, and whatever a run over the whole text finds within its budget (the steps
// of a token are never more than that run spends on it) the scan finds too.
std::int32_t textStepBudgetFor(qsizetype textUnits) {
    return 2 * stepBudgetFor(textUnits);
}

struct StepBudget {
    std::int32_t remaining = 0;
};

UBool spendStep(const void *context, int32_t /*steps*/) {
    auto *budget = static_cast<StepBudget *>(const_cast<void *>(context));
    return --budget->remaining > 0;
}

using Budget = ProtectedTextPolicy::Budget;

// A stretch of text between white-space characters, with the characters that let some
// expression match inside it.
enum Trigger : std::uint16_t {
    atSign = 1 << 0,
    underscore = 1 << 1,
    hashSign = 1 << 2,
    hyphen = 1 << 3,
    digitOrWide = 1 << 4, // an ASCII digit or any non-ASCII unit (ICU's \d is every decimal digit)
    lowerThenUpper = 1 << 5,
    // "://": every web address holds it.
    schemeSeparator = 1 << 6,
    // A full stop followed by two ASCII letters of one case: where a domain name's last label
    // begins. The full stop that ends a sentence has none, and "a.a.a.…", on which the domain
    // expression backtracks quadratically, is never handed to it.
    fullStopThenTwoLetters = 1 << 7,
    // A full stop after a unit that can end a title ("r", "s", "f", "t", "c" in either case, or
    // any non-ASCII unit, which case-insensitive matching may fold to one of them).
    fullStopAfterTitleLetter = 1 << 8,
    // One letter or non-ASCII unit between two full stops: every dotted abbreviation ("e.g.")
    // and initialism ("U.S.") holds one.
    letterBetweenFullStops = 1 << 9,
};

struct Token {
    std::int32_t start;
    std::int32_t end;
    std::uint16_t triggers;
};

// What the token expressions need, in the order of tokenExpressions(); 0 marks the code-span
// expressions, which run over the whole text.
constexpr std::array<std::uint16_t, 14> requiredTriggers{{
    schemeSeparator,          // web addresses
    fullStopThenTwoLetters,   // domain names
    atSign,                   // e-mail addresses
    fullStopAfterTitleLetter, // titles
    letterBetweenFullStops,   // dotted abbreviations
    letterBetweenFullStops,   // initialisms
    digitOrWide,          // letters with digits
    digitOrWide,          // numbers
    underscore,           // identifiers with underscores
    lowerThenUpper,       // lower camel case
    atSign | hashSign,    // mentions and hashtags
    hyphen,               // UUIDs
    0,                    // fenced code
    0,                    // inline code
}};

// ICU's \s is the White_Space property; none of the token expressions matches it.
bool isWhiteSpace(char16_t unit) {
    if (unit < 0x80)
        return unit == u' ' || (unit >= u'\t' && unit <= u'\r');
    return u_isUWhiteSpace(unit);
}

struct Tokens {
    std::vector<Token> list; // only the tokens that hold a trigger
    bool hasBacktick = false;
    bool hasNonASCII = false;
};

bool isLowerASCII(char16_t unit) { return unit >= u'a' && unit <= u'z'; }
bool isUpperASCII(char16_t unit) { return unit >= u'A' && unit <= u'Z'; }

Tokens tokenize(const UChar *units, std::int32_t length) {
    Tokens tokens;
    std::int32_t start = -1;
    std::uint16_t triggers = 0;
    char16_t previous = 0;
    char16_t beforePrevious = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        const char16_t unit = units[i];
        if (isWhiteSpace(unit)) {
            // A token without a trigger is searched by no expression: most words are not kept.
            if (start >= 0 && triggers != 0)
                tokens.list.push_back({start, i, triggers});
            start = -1;
            beforePrevious = previous;
            previous = unit;
            continue;
        }
        if (start < 0) {
            start = i;
            triggers = 0;
        }
        const bool previousIsLetter = isUpperASCII(previous) || isLowerASCII(previous);
        switch (unit) {
        case u'@': triggers |= atSign; break;
        case u'_': triggers |= underscore; break;
        case u'#': triggers |= hashSign; break;
        case u'-': triggers |= hyphen; break;
        case u'`': tokens.hasBacktick = true; break;
        case u'/':
            if (previous == u'/' && beforePrevious == u':')
                triggers |= schemeSeparator;
            break;
        case u'.': {
            const char16_t folded = previous | 0x20;
            if (previous >= 0x80 || (previousIsLetter && (folded == u'r' || folded == u's' || folded == u'f' ||
                                                          folded == u't' || folded == u'c')))
                triggers |= fullStopAfterTitleLetter;
            if (beforePrevious == u'.' && (previous >= 0x80 || previousIsLetter))
                triggers |= letterBetweenFullStops;
            break;
        }
        default:
            if (beforePrevious == u'.' && ((isLowerASCII(previous) && isLowerASCII(unit)) ||
                                           (isUpperASCII(previous) && isUpperASCII(unit))))
                triggers |= fullStopThenTwoLetters;
            if (unit >= u'0' && unit <= u'9') {
                triggers |= digitOrWide;
            } else if (unit >= 0x80) {
                triggers |= digitOrWide;
                tokens.hasNonASCII = true;
            } else if (isUpperASCII(unit) && isLowerASCII(previous)) {
                triggers |= lowerThenUpper;
            }
        }
        beforePrevious = previous;
        previous = unit;
    }
    if (start >= 0 && triggers != 0)
        tokens.list.push_back({start, length, triggers});
    return tokens;
}

// A matcher for one expression over a UText, or none when ICU has no memory for it (the
// expression then finds nothing: protection is lost rather than the process).
class Matcher {
public:
    Matcher(const SharedExpression &expression, UText *ut) {
        UErrorCode status = U_ZERO_ERROR;
        m_matcher.reset(expression.value().matcher(status));
        if (U_FAILURE(status) || !m_matcher) {
            m_matcher.reset();
            return;
        }
        m_matcher->reset(ut);
    }

    // Appends the matches in [start, end), searched with a budget of `steps` (unless the budget
    // is unlimited); false when the budget ran out. `spent` receives the steps used.
    bool appendMatches(std::int32_t start, std::int32_t end, bool wholeText, Budget budget, std::int32_t steps,
                       QList<UTF16Range> &out, std::int32_t *spent = nullptr) {
        if (!m_matcher)
            return true;
        UErrorCode status = U_ZERO_ERROR;
        if (!wholeText) {
            m_matcher->region(start, end, status);
            m_matcher->useTransparentBounds(true);
            m_matcher->useAnchoringBounds(false);
        }
        StepBudget remaining{steps};
        if (budget == Budget::limited)
            m_matcher->setMatchCallback(&spendStep, &remaining, status);
        while (U_SUCCESS(status) && m_matcher->find(status) && U_SUCCESS(status)) {
            const std::int64_t matchStart = m_matcher->start64(status);
            const std::int64_t matchEnd = m_matcher->end64(status);
            if (U_FAILURE(status))
                break;
            out.append({matchStart, matchEnd - matchStart});
        }
        const bool exhausted = status == U_REGEX_STOPPED_BY_CALLER;
        if (budget == Budget::limited) {
            UErrorCode cleared = U_ZERO_ERROR;
            m_matcher->setMatchCallback(nullptr, nullptr, cleared);
        }
        if (spent)
            *spent = std::min(steps, steps - remaining.remaining);
        return !exhausted;
    }

private:
    std::unique_ptr<icu::RegexMatcher> m_matcher;
};

class TextUnits {
public:
    TextUnits(const UChar *units, std::int32_t length) {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUChars(&m_ut, units, length, &status);
    }
    ~TextUnits() { utext_close(&m_ut); }
    TextUnits(const TextUnits &) = delete;
    TextUnits &operator=(const TextUnits &) = delete;
    UText *get() { return &m_ut; }

private:
    UText m_ut = UTEXT_INITIALIZER;
};

bool appendMatches(const SharedExpression &expression, const UChar *units, std::int32_t length,
                   QList<UTF16Range> &out, Budget budget = Budget::limited) {
    TextUnits text(units, length);
    Matcher matcher(expression, text.get());
    return matcher.appendMatches(0, length, true, budget, stepBudgetFor(length), out);
}

// Each emoji scalar widened to the whole sequence it belongs to (skin tones, variation
// selectors, joined families), a run of scalars of one sequence giving one range.
bool appendEmojiRanges(const QString &text, const UChar *units, std::int32_t length, QList<UTF16Range> &out,
                       Budget budget = Budget::limited) {
    QList<UTF16Range> scalars;
    const bool complete = appendMatches(emojiExpression(), units, length, scalars, budget);
    if (scalars.isEmpty()) {
        return complete;
    }
    GraphemeClusters clusters(text);
    std::optional<UTF16Range> previous;
    for (const UTF16Range &scalar : std::as_const(scalars)) {
        const UTF16Range start = clusters.clusterAt(scalar.location);
        const UTF16Range last = clusters.clusterAt(scalar.end() - 1);
        const UTF16Range widened{start.location, last.end() - start.location};
        if (previous != widened) {
            out.append(widened);
            previous = widened;
        }
    }
    return complete;
}

qsizetype utf8Length(const QString &text) {
    qsizetype bytes = 0;
    for (const QChar unit : text) {
        const char16_t u = unit.unicode();
        if (u < 0x80) {
            bytes += 1;
        } else if (u < 0x800 || QChar::isSurrogate(u)) {
            bytes += 2; // a surrogate pair is four bytes, two per half
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

ProtectedTextPolicy::Computed computeWholeText(const UChar *units, std::int32_t length, const QString &text,
                                               Budget budget) {
    ProtectedTextPolicy::Computed result;
    for (const SharedExpression &expression : tokenExpressions()) {
        result.budgetExhausted |= !appendMatches(expression, units, length, result.ranges, budget);
    }
    result.budgetExhausted |= !appendEmojiRanges(text, units, length, result.ranges, budget);
    return result;
}

ProtectedTextPolicy::Computed computeByToken(const UChar *units, std::int32_t length, const QString &text,
                                             Budget budget) {
    ProtectedTextPolicy::Computed result;
    const Tokens tokens = tokenize(units, length);
    TextUnits whole(units, length);
    const auto &expressions = tokenExpressions();
    for (std::size_t kind = 0; kind < expressions.size(); ++kind) {
        const std::uint16_t required = requiredTriggers[kind];
        if (required == 0) {
            if (tokens.hasBacktick) {
                Matcher matcher(expressions[kind], whole.get());
                result.budgetExhausted |=
                    !matcher.appendMatches(0, length, true, budget, stepBudgetFor(length), result.ranges);
            }
            continue;
        }
        std::optional<Matcher> matcher;
        std::int32_t textSteps = textStepBudgetFor(length);
        for (const Token &token : tokens.list) {
            if ((token.triggers & required) == 0)
                continue;
            if (budget == Budget::limited && textSteps <= 0) {
                result.budgetExhausted = true;
                break;
            }
            if (!matcher)
                matcher.emplace(expressions[kind], whole.get());
            std::int32_t spent = 0;
            const std::int32_t steps = std::min(stepBudgetFor(length), textSteps);
            result.budgetExhausted |=
                !matcher->appendMatches(token.start, token.end, false, budget, steps, result.ranges, &spent);
            textSteps -= spent;
        }
    }
    // Every emoji scalar is a non-ASCII unit.
    if (tokens.hasNonASCII)
        result.budgetExhausted |= !appendEmojiRanges(text, units, length, result.ranges, budget);
    return result;
}

ProtectedTextPolicy::Computed compute(const QString &text, ProtectedTextPolicy::Scan scan, Budget budget) {
    if (!fitsICU(text)) {
        return {};
    }
    const auto *units = reinterpret_cast<const UChar *>(text.utf16());
    const auto length = static_cast<std::int32_t>(text.size());
    return scan == ProtectedTextPolicy::Scan::byToken ? computeByToken(units, length, text, budget)
                                                      : computeWholeText(units, length, text, budget);
}

QStringList textsAt(const QString &text, const QList<UTF16Range> &ranges) {
    QStringList texts;
    texts.reserve(ranges.size());
    for (const UTF16Range &range : ranges) {
        texts.append(text.mid(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length)));
    }
    return texts;
}

} // namespace

QList<UTF16Range> ProtectedTextPolicy::ranges(const QString &text) {
    if (std::optional<QList<UTF16Range>> cached = rangeCache().value(text)) {
        return *std::move(cached);
    }
    QList<UTF16Range> found = compute(text, Scan::byToken, Budget::limited).ranges;
    rangeCache().insert(text, found, utf8Length(text));
    return found;
}

ProtectedTextPolicy::Computed ProtectedTextPolicy::computed(const QString &text, Scan scan, Budget budget) {
    return compute(text, scan, budget);
}

QStringList ProtectedTextPolicy::tokens(const QString &text) { return textsAt(text, ranges(text)); }

QStringList ProtectedTextPolicy::emojiTokens(const QString &text) {
    QList<UTF16Range> emoji;
    if (fitsICU(text)) {
        appendEmojiRanges(text, reinterpret_cast<const UChar *>(text.utf16()), static_cast<std::int32_t>(text.size()),
                          emoji);
    }
    return textsAt(text, emoji);
}

} // namespace dz
