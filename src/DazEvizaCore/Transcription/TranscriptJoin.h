// The spacing rules that glue the pieces of a transcript together: settled segments get one
// space between them (a period the transcription put before a lower-case continuation is
// dropped), and deltas are glued as the gateway spaced them, with a space added only after a
// closing mark that a new word follows.
//
//   TranscriptJoin::separating(u"I went to the store."_s, u"and then"_s);  // "I went to the store and then"
//   TranscriptJoin::appending(u"lo"_s, u"Hel"_s);                           // "Hello"
//   TranscriptJoin::appending(u"5"_s, u"3."_s);                             // "3.5"
//
// Pure; characters as TranscriptCharacters defines them. The in-place forms do the same work
// without copying the text so far (the run's transcript only grows).
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace dz::TranscriptJoin {

// ".!?…,;:"
[[nodiscard]] bool isClosingMark(QStringView character);

// `left`, one space, `right`; the last "." of `left` is dropped when `right` begins in lower case
// and the two characters before that "." are letters.
[[nodiscard]] QString separating(const QString &left, const QString &right);
// The non-empty parts glued with `separating`, in order; empty parts add nothing.
[[nodiscard]] QString joining(const QStringList &parts);
// The delta glued to the text so far.
[[nodiscard]] QString appending(const QString &delta, const QString &text);

// In place: `text` becomes separating(text, right), or appending(delta, text).
void separateInPlace(QString &text, QStringView right);
void appendInPlace(QString &text, QStringView delta);

} // namespace dz::TranscriptJoin
