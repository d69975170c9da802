// Two versions of a field's text, as any application may report them (lone surrogates
// included): the single edit between them and the corrections derived from them must describe
// the change exactly, on character boundaries, never crash. Input: UTF-16 units, little-endian;
// a 0xFFFF unit splits the old text from the new one.
#include "DazEvizaCore/Analysis/TextCorrectionDiffer.h"
#include "DazEvizaCore/Analysis/TextEdit.h"
#include "DazEvizaCore/Generated/TextEquality.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    QString oldText;
    QString newText;
    bool second = false;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
        if (unit == 0xFFFF && !second) {
            second = true;
            continue;
        }
        (second ? newText : oldText).append(QChar(unit));
    }

    const dz::TextEdit edit = dz::TextEditDescriptor::between(oldText, newText);
    require(edit.oldRangeUTF16.location == edit.newRangeUTF16.location);
    require(dz::isValidUTF16Range(oldText, edit.oldRangeUTF16));
    require(dz::isValidUTF16Range(newText, edit.newRangeUTF16));
    require(edit.removedText == oldText.mid(edit.oldRangeUTF16.location, edit.oldRangeUTF16.length));
    require(edit.insertedText == newText.mid(edit.newRangeUTF16.location, edit.newRangeUTF16.length));
    const auto rebuilt = dz::replacingUTF16(oldText, edit.oldRangeUTF16, edit.insertedText);
    require(rebuilt && *rebuilt == newText);

    const QList<dz::Correction> corrections = dz::TextCorrectionDiffer::corrections(oldText, newText, 0);
    std::int64_t end = 0;
    for (const dz::Correction &c : corrections) {
        const dz::UTF16Range range{c.rangeUTF16.location, c.rangeUTF16.length};
        require(range.location >= end && range.length > 0);
        require(dz::isValidUTF16Range(oldText, range));
        require(c.original == oldText.mid(range.location, range.length));
        end = range.end();
    }
    if (!oldText.isEmpty()) {
        QString applied = oldText;
        for (auto it = corrections.crbegin(); it != corrections.crend(); ++it) {
            const auto next = dz::replacingUTF16(applied, {it->rangeUTF16.location, it->rangeUTF16.length}, it->replacement);
            require(next.has_value());
            applied = *next;
        }
        require(dz::textEquals(applied, newText));
    }
    return 0;
}
