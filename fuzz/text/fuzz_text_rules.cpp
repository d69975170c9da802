// Field text from other applications reaches the segmenter, the protected-text policy and the
// suggestion ledger unchecked: any UTF-16 (lone surrogates included) must give in-bounds
// answers, never a crash; the fast paths (the token scan of the protected-text policy, the
// ledger's search of a text in NFC) answer as their reference paths. Input: 2 bytes of caret,
// then UTF-16 units; a 0xFFFF unit splits the current text from the previously checked one.
#include "DazEvizaCore/Models/SuggestionLedger.h"
#include "DazEvizaCore/Text/ProtectedTextPolicy.h"
#include "DazEvizaCore/Text/TextSegmenter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool inside(const QString &text, const dz::UTF16Range &range) {
    return range.location >= 0 && range.length >= 0 && range.location + range.length <= text.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const qsizetype caret = qsizetype(data[0]) | (qsizetype(data[1]) << 8);
    QString text;
    std::optional<QString> checked;
    for (std::size_t i = 2; i + 1 < size; i += 2) {
        const char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
        if (unit == 0xFFFF && !checked) {
            checked = QString();
            continue;
        }
        (checked ? *checked : text).append(QChar(unit));
    }

    const QList<dz::UTF16Range> ranges = dz::ProtectedTextPolicy::ranges(text);
    for (const dz::UTF16Range &range : ranges) {
        require(inside(text, range) && range.length > 0);
    }
    require(dz::ProtectedTextPolicy::tokens(text).size() == ranges.size());
    // The token scan finds what every expression run over the whole text finds (without budgets,
    // which only hostile inputs far longer than a fuzz input exhaust).
    using Policy = dz::ProtectedTextPolicy;
    const Policy::Computed byToken = Policy::computed(text, Policy::Scan::byToken, Policy::Budget::unlimited);
    require(byToken.ranges == Policy::computed(text, Policy::Scan::wholeText, Policy::Budget::unlimited).ranges);
    require(byToken.ranges == ranges || text.size() > 2000);
    (void)dz::ProtectedTextPolicy::emojiTokens(text);

    // Small limits so that short inputs reach every mode.
    dz::TextSegmenter segmenter;
    segmenter.maximumUTF16Length = 48;
    segmenter.contextUTF16Length = 16;
    segmenter.editedParagraphsMinimumUTF16Length = 24;
    const dz::TextSegment segment = segmenter.segment(text, {caret, 0}, checked);
    require(segment.baseOffset >= 0 && segment.baseOffset + segment.text.size() <= text.size());
    require(segment.text == text.mid(segment.baseOffset, segment.text.size()));
    require(segment.contextBefore.size() <= 500 && segment.contextAfter.size() <= 200);
    // A context is the text next to the segment; the surrogate rule may skip one unit between
    // them, which only happens around a lone low surrogate.
    const qsizetype before = segment.baseOffset - segment.contextBefore.size();
    require(segment.contextBefore == text.mid(before, segment.contextBefore.size())
            || (before > 0 && segment.contextBefore == text.mid(before - 1, segment.contextBefore.size())));
    const qsizetype end = segment.baseOffset + segment.text.size();
    require(segment.contextAfter == text.mid(end, segment.contextAfter.size())
            || (segment.contextAfter == text.mid(end + 1, segment.contextAfter.size())
                && text.at(end).isLowSurrogate()));

    if (checked) {
        if (const auto edited = dz::EditedParagraphs::range(text, *checked, caret)) {
            require(inside(text, *edited));
        }
        dz::SuggestionLedger ledger;
        const qsizetype split = text.isEmpty() ? 0 : caret % (text.size() + 1);
        ledger.track(QStringLiteral("k"), QStringLiteral("fuzz"), text.mid(split, 5), text.mid(split + 5, 5),
                     text.left(split), std::nullopt, {}, dz::WallTime{});
        const dz::TrackedSuggestion tracked = ledger.open().value(QStringLiteral("k"));
        require(tracked.contextBefore.size() <= text.size());
        const dz::SuggestionEnding ending = tracked.ending(*checked);
        require(!ending.outcome.isEmpty());
        // The search of the text as it stands answers as the search that composes it first.
        require(ending == tracked.endingByComposing(*checked));
        require(tracked.ending(text) == tracked.endingByComposing(text));
    }
    return 0;
}
