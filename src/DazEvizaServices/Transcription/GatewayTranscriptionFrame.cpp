/*
 * Translates between the gateway's JSON messages and the run's events. `parse` gives one event for
 * each frame and keeps nothing between frames; input it cannot use becomes `unrecognized` with a
 * reason and the raw text, so the caller decides what to do with it. The two builders write the
 * messages that open the stream and end its audio.
 */
#include "DazEvizaServices/Transcription/GatewayTranscriptionFrame.h"

#include "DazEvizaServices/Transcription/TranscriptionTexts.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace dz::GatewayTranscriptionFrame {

GatewayTranscriptionEvent parse(QByteArrayView bytes) {
    const QString raw = QString::fromUtf8(bytes);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    // Valid JSON that is not an object, such as an array, gets the same reason as broken JSON.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return GatewayTranscriptionEvent::unrecognized(QStringLiteral("malformed_json"), raw);
    }
    const QJsonObject object = document.object();
    const QJsonValue typeValue = object.value(QLatin1String("type"));
    if (!typeValue.isString()) {
        return GatewayTranscriptionEvent::unrecognized(QStringLiteral("missing_type"), raw);
    }
    const QString type = typeValue.toString();
    // Reads the one string an event needs. A "transcript-delta" whose "delta" is 5 or missing
    // gives "transcript-delta.invalid_payload"; an empty string is accepted.
    const auto textOf = [&](QLatin1String key, auto make) {
        const QJsonValue value = object.value(key);
        if (!value.isString()) {
            return GatewayTranscriptionEvent::unrecognized(type + QStringLiteral(".invalid_payload"), raw);
        }
        return make(value.toString());
    };
    if (type == QLatin1String("transcription-stream.start") || type == QLatin1String("stream-start")) {
        return GatewayTranscriptionEvent::started();
    }
    if (type == QLatin1String("transcript-delta")) {
        return textOf(QLatin1String("delta"), &GatewayTranscriptionEvent::delta);
    }
    if (type == QLatin1String("transcript-partial")) {
        return textOf(QLatin1String("text"), &GatewayTranscriptionEvent::partial);
    }
    if (type == QLatin1String("transcript-final")) {
        return textOf(QLatin1String("text"), &GatewayTranscriptionEvent::finalText);
    }
    if (type == QLatin1String("finish")) {
        // The stream finishes even without a usable text; no text stays distinct from an empty
        // one.
        const QJsonValue text = object.value(QLatin1String("text"));
        return GatewayTranscriptionEvent::finished(text.isString() ? std::optional<QString>(text.toString())
                                                                   : std::nullopt);
    }
    if (type == QLatin1String("error")) {
        // `toObject` yields an empty object for other kinds of value, so this lookup is harmless
        // when "error" is a plain string; the fixed text is then used.
        const QJsonValue message = object.value(QLatin1String("error")).toObject().value(QLatin1String("message"));
        const QJsonValue inner = object.value(QLatin1String("error"));
        if (inner.isObject() && message.isString()) {
            return GatewayTranscriptionEvent::error(message.toString());
        }
        return GatewayTranscriptionEvent::error(TranscriptionTexts::transcriptionFailed());
    }
    return GatewayTranscriptionEvent::unrecognized(type, raw);
}

// The rate is written as a bare JSON number and not checked: 16000 gives "rate":16000.
QString startMessage(int sampleRate) {
    return QStringLiteral(R"({"type":"transcription-stream.start","inputAudioFormat":{"type":"audio/pcm","rate":%1}})")
        .arg(sampleRate);
}

QString audioDoneMessage() { return QStringLiteral(R"({"type":"transcription-stream.audio-done"})"); }

} // namespace dz::GatewayTranscriptionFrame
