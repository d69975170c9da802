// Every text read from a field is hashed: each UTF-8 encoder on the way into the digest (the
// 32- and 16-unit vector ones where the processor has them, Qt's in chunks) must give the digest
// of Qt's own encoding of the whole text, lone surrogates as U+FFFD. Input: UTF-16 units; the
// first byte, when odd, repeats the text so that it crosses the encoders' buffers.
#include "DazEvizaCore/Text/StringHelpers.h"

#include <QCryptographicHash>
#include <QStringEncoder>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    QString text;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        text.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));
    }
    if (data[0] & 1) {
        text = text.repeated(1 + 40'000 / (text.size() + 1));
    }
    const QByteArray bytes = QStringEncoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless).encode(text);
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    for (const dz::UTF8Encoder encoder :
         {dz::UTF8Encoder::fastest, dz::UTF8Encoder::avx512, dz::UTF8Encoder::avx2, dz::UTF8Encoder::qt}) {
        if (dz::sha256(text, encoder) != expected) {
            std::abort();
        }
    }
    return 0;
}
