// Event signals and text offsets as other applications send them. Whatever arrives, decoding
// never crashes and answers only well-formed events; the offset converters stay inside the text,
// never land between the halves of a surrogate pair, and convert back to where they started.
//
// The input is read as: a selector byte for the signature, then the five arguments built one
// typed value at a time, then the rest as UTF-16 text with offsets to convert.
#include "Platform/Linux/AtspiTables.h"

#include "../FuzzAssert.h"

#include <QByteArray>
#include <QDBusVariant>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    [[nodiscard]] bool empty() const { return m_at >= m_size; }
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    QString text(std::size_t maxUnits) {
        QString text;
        while (!empty() && std::size_t(text.size()) < maxUnits) {
            const char16_t unit = char16_t(byte() | (byte() << 8));
            if (unit == 0) {
                break;
            }
            text.append(QChar(unit));
        }
        return text;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

QVariant value(Input &input) {
    switch (input.byte() % 6) {
    case 0:
        return input.text(16);
    case 1:
        return int(std::int8_t(input.byte()));
    case 2:
        return QVariant::fromValue(QDBusVariant(input.text(8)));
    case 3:
        return QVariantMap{{input.text(4), input.byte()}};
    case 4:
        return QVariant();
    default:
        return double(input.byte());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input input(data, size);
    static const QString signatures[] = {QStringLiteral("siiva{sv}"), QStringLiteral("siiv(so)"),
                                         QStringLiteral("siiv"), QStringLiteral("s")};
    static const QString interfaces[] = {QStringLiteral("org.a11y.atspi.Event.Object"),
                                         QStringLiteral("org.a11y.atspi.Event.Window"),
                                         QStringLiteral("org.a11y.atspi.Event."), QStringLiteral("org.other")};
    static const QString members[] = {QStringLiteral("StateChanged"), QStringLiteral("TextChanged"),
                                      QStringLiteral("TextCaretMoved"), QString()};
    const std::uint8_t selector = input.byte();
    QVariantList args;
    const int count = input.byte() % 7;
    for (int i = 0; i < count; ++i) {
        args.append(value(input));
    }
    const auto event = dz::atspi::decodeEvent(interfaces[selector & 3], members[(selector >> 2) & 3],
                                              signatures[(selector >> 4) & 3], args);
    if (event) {
        FUZZ_ASSERT(args.size() == 5);
        FUZZ_ASSERT(event->kind.contains(u':'));
        (void)dz::atspi::notificationsFor(*event);
    }

    const QString text = input.text(256);
    const auto unit = (selector & 0x80) ? dz::atspi::TextUnit::codePoints : dz::atspi::TextUnit::utf16;
    for (int i = 0; i < 4 && !input.empty(); ++i) {
        const qint64 offset = qint64(input.byte()) - 8;
        for (const auto rounding : {dz::atspi::Rounding::down, dz::atspi::Rounding::up}) {
            if (const auto utf16 = dz::atspi::utf16FromUnit(text, offset, unit, rounding)) {
                FUZZ_ASSERT(*utf16 >= 0 && *utf16 <= text.size());
                FUZZ_ASSERT(!dz::atspi::cutsSurrogatePair(text, *utf16));
                // Only an offset of a UTF-16 application between two halves moves, by one unit.
                const bool cut = unit == dz::atspi::TextUnit::utf16 && dz::atspi::cutsSurrogatePair(text, offset);
                const qint64 moved = !cut ? offset : rounding == dz::atspi::Rounding::down ? offset - 1 : offset + 1;
                FUZZ_ASSERT(*utf16 == moved || unit == dz::atspi::TextUnit::codePoints);
                FUZZ_ASSERT(dz::atspi::unitFromUTF16(text, *utf16, unit) == std::optional<qint64>(moved));
            }
        }
        if (const auto back = dz::atspi::unitFromUTF16(text, offset, unit)) {
            FUZZ_ASSERT(dz::atspi::utf16FromUnit(text, *back, unit) == std::optional<qsizetype>(offset));
        }
        const dz::UTF16Range range{offset, qint64(input.byte() % 8)};
        const dz::UTF16Range widened = dz::atspi::widenToCodePoints(text, range);
        FUZZ_ASSERT(widened.location <= range.location && widened.end() >= range.end());
        if (const auto slice = dz::atspi::sliceUTF16(text, range)) {
            FUZZ_ASSERT(slice->size() == range.length);
        }
    }
    if (const auto detected = dz::atspi::textUnitFor(text.size(), text)) {
        FUZZ_ASSERT(*detected == dz::atspi::TextUnit::utf16);
    }
    (void)dz::atspi::menuCommandKey(text);
    (void)dz::atspi::flatpakApplicationID(text.toUtf8());
    return 0;
}
