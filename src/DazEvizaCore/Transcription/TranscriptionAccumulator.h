// The transcript of one dictation run while the gateway's events arrive: the settled segments,
// the utterance still in progress (built from deltas, or the latest partial), and every delta
// twice, exactly as received and as glued by TranscriptJoin, for the repair of a final that is
// only the deltas run together.
//
//   TranscriptionAccumulator transcript;
//   transcript.appendDelta(u"Hel"_s);
//   transcript.appendDelta(u"lo,"_s);
//   transcript.appendDelta(u"world"_s);
//   transcript.preview();                       // "Hello, world"
//   transcript.repaired(u"Hello,world"_s);      // "Hello, world"
//
// A value; no clock, no log, no threads. Texts compare by canonical equivalence. The preview is
// rebuilt from every settled segment on each call (linear in the transcript).
#pragma once

#include <QString>
#include <QStringList>

namespace dz {

class TranscriptionAccumulator {
public:
    enum class InterimKind { none, delta, partial };

    // The settled segments in arrival order; each trimmed and never empty.
    QStringList finalized;
    // The utterance in progress (empty whenever interimKind is none).
    QString interim;
    InterimKind interimKind = InterimKind::none;
    // Every delta of the run, concatenated as received.
    QString rawDeltas;
    // Every delta of the run, glued with TranscriptJoin::appending.
    QString joinedDeltas;

    // The whole transcript so far as one line: the settled segments and the trimmed
    // utterance in progress, the empty ones left out, joined.
    [[nodiscard]] QString preview() const;

    void appendDelta(const QString &delta);
    // A partial replaces the one before; it settles the text deltas built first when it starts
    // another utterance.
    void replacePartial(const QString &text);
    // The final of the utterance in progress, settled; the provisional text is dropped.
    void commitFinal(const QString &text);
    // A final of the whole run: everything settled before is replaced by its repair.
    void replaceFinal(const QString &text);
    // The final trimmed, or the glued deltas trimmed when it is exactly the raw deltas.
    [[nodiscard]] QString repaired(const QString &text) const;
    void commitInterim();

    // Lower case (full mapping), letters only.
    [[nodiscard]] static QString comparable(const QString &text);
    // Both comparable forms non-empty and one begins with the other.
    [[nodiscard]] static bool sameUtterance(const QString &a, const QString &b);

    friend bool operator==(const TranscriptionAccumulator &a, const TranscriptionAccumulator &b);
};

} // namespace dz
