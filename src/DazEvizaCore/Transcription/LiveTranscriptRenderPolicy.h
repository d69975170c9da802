// What a dictation run writes into the field: the transcript as one line (each line trimmed of
// spaces and tabs, empty lines dropped, the rest joined by one space), or nothing when the field
// already shows it, or the empty text when a run that wrote earlier now has nothing to say.
//
//   LiveTranscriptRenderPolicy::replacement(u"one\r\n\n two "_s, u""_s, u""_s);   // "one two"
//   LiveTranscriptRenderPolicy::replacement(u" "_s, u""_s, u""_s);                  // nothing
//
// Pure. Texts compare by canonical equivalence; the result never holds a line break.
#pragma once

#include <QString>

#include <optional>

namespace dz::LiveTranscriptRenderPolicy {

// The transcript cleaned to one line.
[[nodiscard]] QString cleaned(const QString &transcript);

// The whole new content of the field, or nothing to write.
[[nodiscard]] std::optional<QString> replacement(const QString &transcript, const QString &initialFieldText,
                                                 const QString &renderedFieldText);

} // namespace dz::LiveTranscriptRenderPolicy
