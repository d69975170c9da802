// One message of the transcription gateway, as the run applies it: a delta (an increment), a
// partial (the provisional text of the utterance in progress), a final (a settled utterance),
// the end of the stream with its optional last word, an error for the user, a message the
// client cannot use, or the acknowledgement of the start.
//
//   receive(GatewayTranscriptionEvent::delta(u"Hel"_s), runID);
//   if (event.carriesTranscript()) ...
//
// A value; the socket decodes the frames into it.
#pragma once

#include <QString>

#include <optional>

namespace dz {

struct GatewayTranscriptionEvent {
    enum class Kind { delta, partial, final, finished, error, unrecognized, started };

    Kind kind = Kind::started;
    // delta, partial, final: the transcript text; error: the message for the user;
    // unrecognized: the raw message.
    QString text;
    // finished: the gateway's last word on the transcript, when it gave one.
    std::optional<QString> finishedText;
    // unrecognized: a label of what arrived.
    QString type;

    static GatewayTranscriptionEvent delta(QString text) { return {Kind::delta, std::move(text), {}, {}}; }
    static GatewayTranscriptionEvent partial(QString text) { return {Kind::partial, std::move(text), {}, {}}; }
    static GatewayTranscriptionEvent finalText(QString text) { return {Kind::final, std::move(text), {}, {}}; }
    static GatewayTranscriptionEvent finished(std::optional<QString> text) {
        return {Kind::finished, {}, std::move(text), {}};
    }
    static GatewayTranscriptionEvent error(QString message) { return {Kind::error, std::move(message), {}, {}}; }
    static GatewayTranscriptionEvent unrecognized(QString type, QString payload) {
        return {Kind::unrecognized, std::move(payload), {}, std::move(type)};
    }
    static GatewayTranscriptionEvent started() { return {Kind::started, {}, {}, {}}; }

    // The payload of an unrecognized message.
    [[nodiscard]] const QString &payload() const { return text; }

    // A delta, partial or final with a non-empty text, or a finished one with a non-empty
    // text; white space counts.
    [[nodiscard]] bool carriesTranscript() const;
    // "delta", "partial", "final", "finished", "error", "unrecognized", "started".
    [[nodiscard]] QString caseName() const;

    friend bool operator==(const GatewayTranscriptionEvent &, const GatewayTranscriptionEvent &) = default;
};

} // namespace dz
