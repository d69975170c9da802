// Outside data the reporting code reads: an export file handed to the recipient's decryption,
// a /proc status text, a DSN from the environment, an envelope, and any text or JSON value on
// its way to the error tracker through the scrubbing. None may crash or read past its input.
#include "DazEvizaDiagnostics/Export/DiagnosticsExportEncryption.h"
#include "DazEvizaDiagnostics/Health/ProcessResourceUsage.h"
#include "DazEvizaDiagnostics/Reporting/Envelope.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QByteArray key(32, '\x05');
    (void)dz::DiagnosticsExportEncryption::decrypt(bytes, key);
    (void)dz::ProcessResourceUsage::fromProcStatus(bytes);
    (void)dz::Envelope::parse(bytes);
    const QString text = QString::fromUtf8(bytes);
    (void)dz::GlitchTipDsn::parse(text);
    (void)dz::GlitchTipReporter::sanitizeText(text);
    (void)dz::GlitchTipReporter::isSensitiveKey(text);
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        (void)dz::GlitchTipReporter::sanitize(document.object());
    } else if (document.isArray()) {
        (void)dz::GlitchTipReporter::sanitize(document.array());
    }
    return 0;
}
