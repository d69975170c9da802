// The gateway's frames come from outside: any bytes give one event, never a crash. Invariants:
// an unrecognized event carries the frame as UTF-8 text and a label, empty only when the frame's
// own type is the empty text; a frame that is not UTF-8 JSON of an object is "malformed_json".
#include "DazEvizaServices/Transcription/GatewayTranscriptionFrame.h"
#include "../FuzzAssert.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const dz::GatewayTranscriptionEvent event = dz::GatewayTranscriptionFrame::parse(bytes);
    if (event.kind == dz::GatewayTranscriptionEvent::Kind::unrecognized) {
        FUZZ_ASSERT(event.payload() == QString::fromUtf8(bytes));
        FUZZ_ASSERT(!event.type.isEmpty() ||
                    QJsonDocument::fromJson(bytes.toByteArray()).object().value(QLatin1String("type")) == QString());
    }
    if (!QJsonDocument::fromJson(bytes.toByteArray()).isObject()) {
        FUZZ_ASSERT(event.kind == dz::GatewayTranscriptionEvent::Kind::unrecognized &&
                    event.type == QLatin1String("malformed_json"));
    }
    return 0;
}
