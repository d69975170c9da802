// A diagnostic log line decoded strictly: any bytes either fail with a key path or give an
// event whose own line decodes to the same event again. The same text also goes through the
// privacy rules, which must take any value.
#include "DazEvizaDiagnostics/DiagnosticEvent.h"
#include "DazEvizaDiagnostics/DiagnosticPrivacy.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto document = QJsonDocument::fromJson(bytes);
    const auto decoded = dz::DiagnosticEvent::fromJson(document.object());
    if (decoded) {
        const auto again = dz::DiagnosticEvent::fromJson(QJsonDocument::fromJson(decoded->jsonLine()).object());
        if (!again || again->name != decoded->name || again->metadata != decoded->metadata ||
            again->sequence != decoded->sequence) {
            std::abort();
        }
    }
    const QString text = QString::fromUtf8(bytes);
    (void)dz::DiagnosticPrivacy::redact(text, text.left(16));
    (void)dz::DiagnosticPrivacy::fullFidelityValue(text, QStringLiteral("note"));
    return 0;
}
