// A diagnostic log line decoded strictly: any bytes either fail with a key path or give an
// event whose own line decodes to the same event again. The same text also goes through the
// privacy rules, which must take any value. The writer's encoder and the former one agree on the
// event decoded and on one whose every text is the input read as UTF-16 units.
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
        // The writer's encoder gives the former encoder's bytes.
        if (decoded->jsonLine() != decoded->jsonLineByQtConversion()) {
            std::abort();
        }
        const auto again = dz::DiagnosticEvent::fromJson(QJsonDocument::fromJson(decoded->jsonLine()).object());
        if (!again || again->name != decoded->name || again->metadata != decoded->metadata ||
            again->sequence != decoded->sequence) {
            std::abort();
        }
    }
    const QString text = QString::fromUtf8(bytes);
    // The same bytes read as UTF-16 units, unpaired surrogates included, in every text field.
    dz::DiagnosticEvent raw;
    QString units;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        units.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));
    }
    raw.process = raw.subsystem = raw.name = units;
    raw.message = units;
    raw.metadata.insert(units, units);
    raw.content.insert(text, units);
    raw.identity = dz::GlitchTipReporterIdentity{units, text};
    if (raw.jsonLine() != raw.jsonLineByQtConversion()) {
        std::abort();
    }
    (void)dz::DiagnosticPrivacy::redact(text, text.left(16));
    (void)dz::DiagnosticPrivacy::fullFidelityValue(text, QStringLiteral("note"));
    return 0;
}
