#include "DazEvizaCore/Text/ProtectedTextPolicy.h"

#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Text/RangeCache.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <array>
#include <limits>
#include <memory>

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
// expressions over "a.a.a.…" retry every dot from every word start). Each expression gets a
// budget of matching steps (one step is about ten thousand engine operations) that grows with
// the text, far above what prose needs; an expression that exhausts it keeps the matches
// found so far and yields no more, so one pasted text cannot stall the caller.
constexpr std::int32_t baseStepBudget = 20;
constexpr qsizetype unitsPerExtraStep = 500;

struct StepBudget {
    std::int32_t remaining = 0;
};

UBool spendStep(const void *context, int32_t /*steps*/) {
    auto *budget = static_cast<StepBudget *>(const_cast<void *>(context));
    return --budget->remaining > 0;
}

void appendMatches(const SharedExpression &expression, const UChar *units, std::int32_t length,
                   QList<UTF16Range> &out) {
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUChars(&ut, units, length, &status);
    std::unique_ptr<icu::RegexMatcher> matcher(expression.value().matcher(status));
    if (U_FAILURE(status) || !matcher) {
        qFatal("ICU regular expression matcher unavailable: %s", u_errorName(status));
    }
    matcher->reset(&ut);
    StepBudget budget{baseStepBudget + static_cast<std::int32_t>(length / unitsPerExtraStep)};
    matcher->setMatchCallback(&spendStep, &budget, status);
    while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
        const std::int64_t start = matcher->start64(status);
        const std::int64_t end = matcher->end64(status);
        if (U_FAILURE(status)) {
            break;
        }
        out.append({start, end - start});
    }
    matcher.reset();
    utext_close(&ut);
}

// Each emoji scalar widened to the whole sequence it belongs to (skin tones, variation
// selectors, joined families), a run of scalars of one sequence giving one range.
void appendEmojiRanges(const QString &text, const UChar *units, std::int32_t length, QList<UTF16Range> &out) {
    QList<UTF16Range> scalars;
    appendMatches(emojiExpression(), units, length, scalars);
    if (scalars.isEmpty()) {
        return;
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

QList<UTF16Range> computeRanges(const QString &text) {
    QList<UTF16Range> found;
    if (text.size() > std::numeric_limits<std::int32_t>::max()) {
        return found;
    }
    const auto *units = reinterpret_cast<const UChar *>(text.utf16());
    const auto length = static_cast<std::int32_t>(text.size());
    for (const SharedExpression &expression : tokenExpressions()) {
        appendMatches(expression, units, length, found);
    }
    appendEmojiRanges(text, units, length, found);
    return found;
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
    QList<UTF16Range> found = computeRanges(text);
    rangeCache().insert(text, found, utf8Length(text));
    return found;
}

QStringList ProtectedTextPolicy::tokens(const QString &text) { return textsAt(text, ranges(text)); }

QStringList ProtectedTextPolicy::emojiTokens(const QString &text) {
    QList<UTF16Range> emoji;
    if (text.size() <= std::numeric_limits<std::int32_t>::max()) {
        appendEmojiRanges(text, reinterpret_cast<const UChar *>(text.utf16()), static_cast<std::int32_t>(text.size()),
                          emoji);
    }
    return textsAt(text, emoji);
}

} // namespace dz
