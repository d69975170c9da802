/*
 * Pieces of transcript are glued by two rules that share one primitive. Settled segments go
 * straight to the step that adds a space and may drop a period, while deltas are first tested for
 * whether they should be glued untouched and reach that step only if not. The copying forms wrap
 * the in-place ones, so both give the same text.
 */
#include "DazEvizaCore/Transcription/TranscriptJoin.h"

#include "DazEvizaCore/Transcription/TranscriptCharacters.h"

namespace dz::TranscriptJoin {

namespace {

bool isPeriod(QStringView character) { return character == u"."; }

} // namespace

bool isClosingMark(QStringView character) {
    // Each mark listed is a single UTF-16 unit; a mark carrying a combining character is longer
    // and does not count. The test also keeps `front()` off an empty view.
    if (character.size() != 1) {
        return false;
    }
    switch (character.front().unicode()) {
    case u'.':
    case u'!':
    case u'?':
    case u'\u2026':
    case u',':
    case u';':
    case u':':
        return true;
    default:
        return false;
    }
}

void separateInPlace(QString &text, QStringView right) {
    const QStringView last = transcript::lastCharacter(text);
    if (isPeriod(last) && transcript::isLowercase(transcript::firstCharacter(right))) {
        const qsizetype periodAt = text.size() - last.size();
        const QStringView second = transcript::characterBefore(text, periodAt);
        const QStringView first = transcript::characterBefore(text, periodAt - second.size());
        // Two letters before the period suggest a plain word. "U.S." before "and" keeps its period
        // because the character before "S" is a period, and "a." keeps it because nothing stands
        // before "a".
        if (!first.isEmpty() && transcript::isLetter(first) && transcript::isLetter(second)) {
            text.chop(last.size());
        }
    }
    text.append(u' ');
    text.append(right);
}

QString separating(const QString &left, const QString &right) {
    QString text = left;
    separateInPlace(text, right);
    return text;
}

QString joining(const QStringList &parts) {
    QString result;
    for (const QString &part : parts) {
        if (!result.isEmpty() && !part.isEmpty()) {
            separateInPlace(result, part);
        } else {
            // Reached by the first non-empty part, which gets no leading space, and by empty
            // parts, which change nothing.
            result.append(part);
        }
    }
    return result;
}

void appendInPlace(QString &text, QStringView delta) {
    if (text.isEmpty() || delta.isEmpty()) {
        text.append(delta);
        return;
    }
    const QStringView last = transcript::lastCharacter(text);
    const QStringView first = transcript::firstCharacter(delta);
    // The gateway's own spacing, punctuation and symbols, and a word continued across deltas
    // are glued as sent.
    if (transcript::isWhiteSpace(last) || transcript::isWhiteSpace(first) ||
        !(transcript::isLetter(first) || transcript::isNumber(first)) || !isClosingMark(last)) {
        text.append(delta);
        return;
    }
    // A decimal number: "3." then "5".
    if (isPeriod(last) && transcript::isNumber(first) &&
        transcript::isNumber(transcript::characterBefore(text, text.size() - last.size()))) {
        text.append(delta);
        return;
    }
    // Only a period is exempt between digits: "3," then "5" arrives here and becomes "3, 5".
    separateInPlace(text, delta);
}

QString appending(const QString &delta, const QString &text) {
    QString result = text;
    appendInPlace(result, delta);
    return result;
}

} // namespace dz::TranscriptJoin
