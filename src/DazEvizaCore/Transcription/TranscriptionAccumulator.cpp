/*
 * Gateway events are folded into a list of settled segments plus one utterance in progress, and
 * the preview joins the two. The kind of the utterance in progress decides what the next event
 * does to it: deltas extend deltas, a partial overwrites a partial, and a switch between them
 * either drops or settles the old text. The two delta logs run beside this for the whole run and
 * are not cleared when an utterance settles, because the repair compares a final with all of them.
 */
#include "DazEvizaCore/Transcription/TranscriptionAccumulator.h"

#include "DazEvizaCore/Analysis/TextCharacters.h"
#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Transcription/TranscriptCharacters.h"
#include "DazEvizaCore/Transcription/TranscriptJoin.h"

namespace dz {

namespace {

bool textListsEqual(const QStringList &a, const QStringList &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!transcript::equals(a.at(i), b.at(i))) {
            return false;
        }
    }
    return true;
}

} // namespace

QString TranscriptionAccumulator::preview() const {
    QString result;
    const auto add = [&result](const QString &part) {
        if (part.isEmpty()) {
            return;
        }
        if (result.isEmpty()) {
            result = part;
        } else {
            TranscriptJoin::separateInPlace(result, part);
        }
    };
    for (const QString &segment : finalized) {
        add(segment);
    }
    // The utterance is stored untrimmed so that the spacing of its deltas survives for the next
    // one; it is trimmed only for display. A blank one adds nothing, not even a space.
    add(transcript::trimmed(interim));
    return result;
}

void TranscriptionAccumulator::appendDelta(const QString &delta) {
    rawDeltas.append(delta);
    TranscriptJoin::appendInPlace(joinedDeltas, delta);
    if (interimKind == InterimKind::partial) {
        // The provisional partial is dropped, not settled.
        interim = delta;
    } else {
        TranscriptJoin::appendInPlace(interim, delta);
    }
    interimKind = InterimKind::delta;
}

void TranscriptionAccumulator::replacePartial(const QString &text) {
    // Deltas "Hello wor" and partial "Hello world" are one utterance, so the partial simply takes
    // over. A partial "Next one" would settle "Hello wor" first, as would a partial without
    // letters, which matches nothing.
    if (interimKind == InterimKind::delta && !transcript::isBlank(interim) && !sameUtterance(interim, text)) {
        commitInterim();
    }
    interim = text;
    interimKind = InterimKind::partial;
}

void TranscriptionAccumulator::commitInterim() {
    const QString settled = transcript::trimmed(interim);
    if (!settled.isEmpty()) {
        finalized.append(settled);
    }
    interim.clear();
    interimKind = InterimKind::none;
}

void TranscriptionAccumulator::commitFinal(const QString &text) {
    const QString settled = transcript::trimmed(text);
    if (!settled.isEmpty()) {
        finalized.append(settled);
    }
    interim.clear();
    interimKind = InterimKind::none;
}

void TranscriptionAccumulator::replaceFinal(const QString &text) {
    // Computed before the list is cleared, so `text` may even refer to one of its segments. A
    // blank final leaves the transcript empty.
    const QString repair = repaired(text);
    finalized.clear();
    if (!repair.isEmpty()) {
        finalized.append(repair);
    }
    interim.clear();
    interimKind = InterimKind::none;
}

QString TranscriptionAccumulator::repaired(const QString &text) const {
    QString t = transcript::trimmed(text);
    const QString d = transcript::trimmed(rawDeltas);
    // Any difference beyond canonical equivalence and outer white space means the gateway worded
    // the final itself, so its own text is kept.
    if (d.isEmpty() || !transcript::equals(d, t)) {
        return t;
    }
    return transcript::trimmed(joinedDeltas);
}

QString TranscriptionAccumulator::comparable(const QString &text) {
    // Lower-casing can change the length, so the walk and its offsets use the lowered text.
    // "Hello, World 2" gives "helloworld".
    const QString lower = textchars::lowercased(text);
    QString letters;
    GraphemeClusters clusters(lower);
    for (qsizetype at = 0; at < lower.size();) {
        const qsizetype next = clusters.following(at);
        const QStringView character = QStringView(lower).mid(at, next - at);
        if (transcript::isLetter(character)) {
            letters.append(character);
        }
        at = next;
    }
    return letters;
}

bool TranscriptionAccumulator::sameUtterance(const QString &a, const QString &b) {
    // Normalized so that composed and decomposed accents cannot break the unit-by-unit prefix
    // test.
    const QString ca = transcript::nfc(comparable(a));
    const QString cb = transcript::nfc(comparable(b));
    // An empty form is a prefix of everything and would match any utterance.
    if (ca.isEmpty() || cb.isEmpty()) {
        return false;
    }
    const QString &longer = ca.size() >= cb.size() ? ca : cb;
    const QString &shorter = ca.size() >= cb.size() ? cb : ca;
    // A prefix by characters: "é" does not begin with "e".
    return longer.startsWith(shorter) && isGraphemeBoundary(longer, shorter.size());
}

// The kind counts too: the same text held as a delta or as a partial reacts differently to the
// next event.
bool operator==(const TranscriptionAccumulator &a, const TranscriptionAccumulator &b) {
    return textListsEqual(a.finalized, b.finalized) && transcript::equals(a.interim, b.interim) &&
           a.interimKind == b.interimKind && transcript::equals(a.rawDeltas, b.rawDeltas) &&
           transcript::equals(a.joinedDeltas, b.joinedDeltas);
}

} // namespace dz
