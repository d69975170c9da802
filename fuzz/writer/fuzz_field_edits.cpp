// Edits planned against one text and written into a field that may hold another: applying any
// edits to any text must answer in bounds or refuse, never crash; whatever inverses are given
// must turn the text after back into the text before; the loose comparison must stay an
// equivalence on what it folds. Input: one byte of text length, that many alphabet bytes, then
// edits of four bytes (location, length, kind, replacement length) each followed by their
// replacement's alphabet bytes.
#include "DazEvizaCore/Editing/CorrectionUndoEdit.h"
#include "DazEvizaCore/Editing/FieldEdit.h"
#include "DazEvizaCore/Editing/FieldTextEquivalence.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Pieces of text where the rules slip: surrogate halves and pairs, skin-tone modifiers, flags,
// combining accents, CRLF, every line break, no-break spaces.
const char16_t *const alphabet[] = {
    u"a", u"b", u" ", u"e", u"\u0301", u"\u00e9", u"\r", u"\n", u"\r\n", u"\u00a0", u"\u2029", u"\u000b",
    u"\u0085", u"\U0001F44D", u"\U0001F3FD", u"\U0001F1EB", u"\U0001F1F7", u"\xD83D", u"\xDE00", u"\u200d",
    u"\t", u"-", u"1", u".",
};
constexpr std::size_t alphabetSize = sizeof(alphabet) / sizeof(alphabet[0]);

class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_position >= m_size; }
    std::uint8_t next() { return atEnd() ? 0 : m_data[m_position++]; }
    QString text(std::size_t pieces) {
        QString result;
        for (std::size_t i = 0; i < pieces && !atEnd(); ++i)
            result.append(QStringView(alphabet[next() % alphabetSize]));
        return result;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Reader input(data, size);
    const QString before = input.text(input.next() % 48);

    std::vector<dz::FieldEdit> edits;
    while (!input.atEnd() && edits.size() < 8) {
        // Locations and lengths reach a little past the text and below zero.
        const std::int64_t location = std::int64_t(input.next()) - 4;
        const std::int64_t length = std::int64_t(input.next() % 12) - (input.atEnd() ? 0 : 1);
        const std::uint8_t kind = input.next();
        const QString replacement = input.text(input.next() % 6);
        dz::FieldEdit edit{{location, length}, QString(), replacement};
        if (kind % 4 != 0 && location >= 0 && length >= 0 && location + length <= before.size()) {
            // Mostly the text actually at the range, which is what a caller plans with.
            edit.original = before.mid(location, length);
        } else {
            edit.original = input.text(std::size_t(std::max<std::int64_t>(length, 0)));
        }
        edits.push_back(edit);
    }

    const std::optional<QString> after = dz::FieldEdit::applying(edits, before);
    if (after) {
        std::int64_t grown = 0;
        for (const dz::FieldEdit &edit : edits)
            grown += edit.replacement.size() - edit.range.length;
        require(after->size() == before.size() + grown);
    }
    if (edits.empty())
        require(after && *after == before);

    const QString target = after.value_or(before);
    const auto inverses = dz::CorrectionUndoEdit::inversesOf(edits, before, target);
    if (inverses) {
        require(after.has_value());
        require(inverses->size() == edits.size());
        for (std::size_t i = 1; i < inverses->size(); ++i)
            require((*inverses)[i - 1].range.location <= (*inverses)[i].range.location);
        const std::optional<QString> restored = dz::FieldEdit::applying(*inverses, *after);
        require(restored && *restored == before);
        // Undoing the undo gives the fix back.
        const auto again = dz::CorrectionUndoEdit::inversesOf(*inverses, *after, before);
        require(again.has_value());
        require(dz::FieldEdit::applying(*again, before) == after);
    }

    const QString normal = dz::FieldTextEquivalence::normalized(before);
    require(normal.size() <= before.size());
    require(dz::FieldTextEquivalence::normalized(normal) == normal);
    require(!normal.contains(QChar(0x00A0)));
    require(dz::FieldTextEquivalence::matches(before, normal));
    require(dz::FieldTextEquivalence::matches(before, before));
    require(dz::FieldTextEquivalence::matches(before, target) == dz::FieldTextEquivalence::matches(target, before));
    return 0;
}
