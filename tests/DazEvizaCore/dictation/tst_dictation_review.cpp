// A second reader's cases for the transcript rules, written from the rules alone: characters
// that are more than one unit (combining marks, flags, lone surrogates), the exact set of
// characters a trim removes (no tab, but every separator and U+0085), canonical equivalence in
// the repair and the utterance test, full lower-case mapping, and gateway events out of order,
// repeated, empty or huge.
#include "DazEvizaCore/Transcription/LiveTranscriptRenderPolicy.h"
#include "DazEvizaCore/Transcription/TranscriptJoin.h"
#include "DazEvizaCore/Transcription/TranscriptionAccumulator.h"
#include "support/TestMain.h"

#include <QElapsedTimer>

using namespace Qt::Literals::StringLiterals;
using dz::TranscriptionAccumulator;
namespace Join = dz::TranscriptJoin;
namespace Policy = dz::LiveTranscriptRenderPolicy;

Q_DECLARE_METATYPE(std::optional<QString>)

class DictationReviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Characters, not units, decide every spacing rule.
    void spacingByCharacter_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("separating");
        QTest::addColumn<QString>("appending");
        QTest::addRow("decomposed letter before the period") << u"Cafe\u0301."_s << u"and"_s << u"Cafe\u0301 and"_s
                                                             << u"Cafe\u0301 and"_s;
        QTest::addRow("flag before the period") << u"go \U0001F1EB\U0001F1F7."_s << u"then"_s
                                                << u"go \U0001F1EB\U0001F1F7. then"_s
                                                << u"go \U0001F1EB\U0001F1F7. then"_s;
        QTest::addRow("emoji ends the text") << u"nice \U0001F44D"_s << u"ok"_s << u"nice \U0001F44D ok"_s
                                             << u"nice \U0001F44Dok"_s;
        QTest::addRow("one letter before the period") << u"A."_s << u"b"_s << u"A. b"_s << u"A. b"_s;
        QTest::addRow("lone surrogate before the period") << u"ab\xD800."_s << u"c"_s << u"ab\xD800. c"_s
                                                          << u"ab\xD800. c"_s;
        QTest::addRow("combining mark opens the delta") << u"cafe"_s << u"\u0301"_s << u"cafe \u0301"_s
                                                        << u"cafe\u0301"_s;
        QTest::addRow("Arabic-Indic decimal") << u"\u0663."_s << u"\u0665"_s << u"\u0663. \u0665"_s
                                              << u"\u0663.\u0665"_s;
        QTest::addRow("ellipsis is one closing mark") << u"well\u2026"_s << u"then"_s << u"well\u2026 then"_s
                                                      << u"well\u2026 then"_s;
        QTest::addRow("no-break space ends the text") << u"Hello,\u00a0"_s << u"world"_s << u"Hello,\u00a0 world"_s
                                                      << u"Hello,\u00a0world"_s;
        QTest::addRow("upper-case after a period") << u"ok."_s << u"\u00c9t\u00e9"_s << u"ok. \u00c9t\u00e9"_s
                                                   << u"ok. \u00c9t\u00e9"_s;
        QTest::addRow("lower-case non-Latin after a period") << u"ok."_s << u"\u00e9t\u00e9"_s
                                                             << u"ok \u00e9t\u00e9"_s << u"ok \u00e9t\u00e9"_s;
    }
    void spacingByCharacter() {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(QString, separating);
        QFETCH(QString, appending);
        QCOMPARE(Join::separating(left, right), separating);
        QCOMPARE(Join::appending(right, left), appending);
    }

    // The trimmed set is category Z, U+000A...U+000D and U+0085: a tab, a zero-width space and a
    // byte-order mark stay; a combining mark on a space keeps that space.
    void finalsAreTrimmedOfExactlyTheTrimmedSet_data() {
        QTest::addColumn<QString>("final");
        QTest::addColumn<QStringList>("finalized");
        QTest::addRow("separators and NEL") << u"\u3000\u0085Hi\u2029\u00a0\u2007"_s << QStringList{u"Hi"_s};
        QTest::addRow("tab stays") << u"\tHi\t"_s << QStringList{u"\tHi\t"_s};
        QTest::addRow("zero-width space stays") << u"\u200bHi\ufeff"_s << QStringList{u"\u200bHi\ufeff"_s};
        QTest::addRow("space carrying a mark stays") << u" \u0301Hi "_s << QStringList{u" \u0301Hi"_s};
        QTest::addRow("CRLF only") << u"\r\n\r\n"_s << QStringList{};
        QTest::addRow("object replacement character") << u" \ufffc "_s << QStringList{u"\ufffc"_s};
    }
    void finalsAreTrimmedOfExactlyTheTrimmedSet() {
        QFETCH(QString, final);
        QFETCH(QStringList, finalized);
        TranscriptionAccumulator transcript;
        transcript.commitFinal(final);
        QCOMPARE(transcript.finalized, finalized);
        QVERIFY(transcript.interim.isEmpty());
    }

    // The repair compares by canonical equivalence: a final in another normal form than the
    // deltas is still "only the deltas run together".
    void repairAcrossNormalForms() {
        TranscriptionAccumulator transcript;
        for (const QString &delta : {u"Caf"_s, u"\u00e9,"_s, u"bien"_s}) {
            transcript.appendDelta(delta);
        }
        QCOMPARE(transcript.joinedDeltas, u"Caf\u00e9, bien"_s);
        QCOMPARE(transcript.repaired(u"\u2028Cafe\u0301,bien "_s), u"Caf\u00e9, bien"_s);
        QCOMPARE(transcript.repaired(u"Cafe,bien"_s), u"Cafe,bien"_s);
        transcript.replaceFinal(u"Cafe\u0301,bien"_s);
        QCOMPARE(transcript.finalized, QStringList{u"Caf\u00e9, bien"_s});
        QCOMPARE(transcript.preview(), u"Caf\u00e9, bien"_s);
    }

    void sameUtterance_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::addRow("composed and decomposed") << u"\u00c9COLE"_s << u"e\u0301co"_s << true;
        QTest::addRow("accent is not its base letter") << u"e\u0301"_s << u"e"_s << false;
        QTest::addRow("dotted capital I, full mapping") << u"\u0130ST"_s << u"i\u0307st, anbul"_s << true;
        QTest::addRow("final sigma in context") << u"\u039f\u0394\u039f\u03a3"_s << u"\u03bf\u03b4\u03bf\u03c2"_s
                                                << true;
        QTest::addRow("emoji only") << u"\U0001F44D"_s << u"\U0001F44D"_s << false;
        QTest::addRow("digits only") << u"42"_s << u"42"_s << false;
        QTest::addRow("lone surrogate") << u"\xD800"_s << u"\xD800"_s << false;
        QTest::addRow("empty and letters") << u""_s << u"a"_s << false;
    }
    void sameUtterance() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(TranscriptionAccumulator::sameUtterance(a, b), same);
        QCOMPARE(TranscriptionAccumulator::sameUtterance(b, a), same);
    }

    // Events out of order and repeated: every walk keeps the invariants (interim empty with
    // kind none, raw deltas only grow) and the preview never starts or ends with a space.
    void hostileEventWalks() {
        TranscriptionAccumulator transcript;
        transcript.commitFinal(u"Hello."_s);
        transcript.commitFinal(u"Hello."_s);         // a duplicate segment stays a second one
        transcript.appendDelta(u""_s);               // an empty delta opens an empty utterance
        QCOMPARE(transcript.interimKind, TranscriptionAccumulator::InterimKind::delta);
        QCOMPARE(transcript.preview(), u"Hello. Hello."_s);
        transcript.replacePartial(u"  "_s);
        transcript.appendDelta(u"\xD83D"_s);          // a surrogate pair split over two deltas
        transcript.appendDelta(u"\xDE00"_s);
        QCOMPARE(transcript.rawDeltas, u"\U0001F600"_s);
        QCOMPARE(transcript.interim, u"\U0001F600"_s);
        QCOMPARE(transcript.preview(), u"Hello. Hello. \U0001F600"_s);
        transcript.replacePartial(u"\U0001F600 and more"_s); // no letters in common: settles the deltas
        QCOMPARE(transcript.finalized, (QStringList{u"Hello."_s, u"Hello."_s, u"\U0001F600"_s}));
        transcript.commitFinal(u" "_s);              // a blank final clears the partial
        QVERIFY(transcript.interim.isEmpty());
        QCOMPARE(transcript.interimKind, TranscriptionAccumulator::InterimKind::none);
        QCOMPARE(transcript.preview(), u"Hello. Hello. \U0001F600"_s);
        transcript.replaceFinal(u"\u2028"_s);        // after the stop: a blank whole-run final
        QVERIFY(transcript.finalized.isEmpty());
        QCOMPARE(transcript.preview(), QString());
        QCOMPARE(transcript.rawDeltas, u"\U0001F600"_s);
    }

    // A gateway may send a 100,000-unit partial of one endless character (a letter and its
    // combining marks) or of short words; each event stays cheap and nothing is cut.
    void hugeEventsStayCheapAndWhole() {
        const QString oneCharacter = u"a"_s + QString(100'000, QChar(0x0301));
        QString words;
        while (words.size() < 100'000) {
            words += u"word \u00e9\U0001F1EB\U0001F1F7 "_s;
        }
        for (const QString &text : {oneCharacter, words}) {
            QElapsedTimer timer;
            timer.start();
            TranscriptionAccumulator transcript;
            transcript.appendDelta(u"Hello,"_s);
            transcript.replacePartial(text);
            transcript.appendDelta(text);
            transcript.appendDelta(u"."_s);
            const QString preview = transcript.preview();
            const auto cleaned = Policy::replacement(preview, u""_s, u""_s);
            QVERIFY(cleaned);
            QVERIFY(!cleaned->contains(u'\n'));
            QVERIFY(preview.endsWith(u"."_s));
            QVERIFY(timer.elapsed() < 2000);
        }
    }

    // The written line: lines trimmed of spaces and tabs only (a no-break or ideographic space
    // counts, a zero-width space does not), every break character splits, canonical equality
    // with what the field shows writes nothing.
    void replacement_data() {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("rendered");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::addRow("ideographic space and tab") << u"\u3000\tone\u3000two\t"_s << u""_s << u""_s
                                                   << std::optional(u"one\u3000two"_s);
        QTest::addRow("zero-width space kept") << u"\u200bone"_s << u""_s << u""_s << std::optional(u"\u200bone"_s);
        QTest::addRow("vertical tab and form feed") << u"a\u000bb\u000cc"_s << u""_s << u""_s
                                                    << std::optional(u"a b c"_s);
        QTest::addRow("canonically equal to the field") << u"Cafe\u0301"_s << u""_s << u"Caf\u00e9"_s
                                                        << std::optional<QString>();
        QTest::addRow("blank over blank") << u"\t\u2028 "_s << u"\n"_s << u"\n"_s << std::optional<QString>();
    }
    void replacement() {
        QFETCH(QString, transcript);
        QFETCH(QString, initial);
        QFETCH(QString, rendered);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(Policy::replacement(transcript, initial, rendered), expected);
    }
};

DZ_TEST_MAIN(DictationReviewTest)
#include "tst_dictation_review.moc"
