#include "DazEvizaCore/Transcription/LiveTranscriptRenderPolicy.h"

#include "DazEvizaCore/Transcription/TranscriptCharacters.h"

namespace dz::LiveTranscriptRenderPolicy {

QString cleaned(const QString &transcript) {
    QString result;
    const QStringView text(transcript);
    qsizetype start = 0;
    // Every line break is a character of its own (or one "\r\n" character), so a split at each
    // break unit cuts no character.
    for (qsizetype at = 0; at <= text.size(); ++at) {
        if (at < text.size() && !transcript::isLineBreak(text.at(at).unicode())) {
            continue;
        }
        const QString piece = transcript::trimmedOfSpacesAndTabs(text.mid(start, at - start));
        if (!piece.isEmpty()) {
            if (!result.isEmpty()) {
                result.append(u' ');
            }
            result.append(piece);
        }
        start = at + 1;
    }
    return result;
}

std::optional<QString> replacement(const QString &transcript, const QString &initialFieldText,
                                   const QString &renderedFieldText) {
    QString r = cleaned(transcript);
    if (transcript::equals(r, renderedFieldText)) {
        return std::nullopt;
    }
    if (!r.isEmpty()) {
        return r;
    }
    // Nothing to say: only text this run wrote earlier is taken out again.
    if (transcript::equals(renderedFieldText, initialFieldText)) {
        return std::nullopt;
    }
    return QString();
}

} // namespace dz::LiveTranscriptRenderPolicy
