// The transcript of a run: the spacing rules that glue segments and deltas, the walks of the
// accumulator over deltas, partials and finals, the repair of a final that is only the deltas
// run together, the utterance test, and characters that are more than one unit (emoji, flags,
// a letter with a combining accent) at the ends of what is glued.
#include "DazEvizaCore/Transcription/TranscriptCharacters.h"
#include "DazEvizaCore/Transcription/TranscriptJoin.h"
#include "DazEvizaCore/Transcription/TranscriptionAccumulator.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using dz::TranscriptionAccumulator;
namespace TranscriptJoin = dz::TranscriptJoin;

// Checks how streamed pieces of speech become one readable text. Deltas are glued into an interim
// text, a partial replaces that interim, and a final moves text into the finalized list; the
// preview joins the finalized parts with the interim by the same spacing rules that are tested on
// their own. Whether a partial settles the deltas before it depends on the utterance test, which
// compares beginnings. Each test builds its own accumulators, so the order of calls inside a test
// is what matters.
class TranscriptAssemblyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void spacing_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("separated");
        QTest::addColumn<QString>("appended");
        // The period goes because a lower-case word follows a longer word: a pause was taken for
        // the end of a sentence. The next rows show when the period stays.
        QTest::addRow("period before lower case") << u"I went to the store."_s << u"and then"_s
                                                  << u"I went to the store and then"_s
                                                  << u"I went to the store and then"_s;
        QTest::addRow("period before capital") << u"Hello."_s << u"How"_s << u"Hello. How"_s << u"Hello. How"_s;
        QTest::addRow("abbreviation") << u"The U.S."_s << u"economy"_s << u"The U.S. economy"_s
                                      << u"The U.S. economy"_s;
        // The period after a single letter stays even before lower case, as in U.S. above, because
        // it may belong to an abbreviation.
        QTest::addRow("single letter word") << u"plan a."_s << u"then"_s << u"plan a. then"_s << u"plan a. then"_s;
        // This is where the two joins differ: a delta may break off inside a word, so appending
        // puts nothing between two letters, while separating treats both sides as whole segments
        // and adds a space.
        QTest::addRow("word split over deltas") << u"Hel"_s << u"lo"_s << u"Hel lo"_s << u"Hello"_s;
        QTest::addRow("comma") << u"Hello,"_s << u"world"_s << u"Hello, world"_s << u"Hello, world"_s;
        // Separating adds its space without looking for one already there, hence two spaces;
        // appending sees the space that the delta brings and adds none.
        QTest::addRow("gateway spacing") << u"Hello,"_s << u" world"_s << u"Hello,  world"_s << u"Hello, world"_s;
        // A digit on both sides of the period reads as one number when appended, so 3. and 5 give
        // 3.5; the next row has a letter before the period and gets a space.
        QTest::addRow("decimal") << u"3."_s << u"5"_s << u"3. 5"_s << u"3.5"_s;
        QTest::addRow("letter and period before digit") << u"x."_s << u"5"_s << u"x. 5"_s << u"x. 5"_s;
        QTest::addRow("apostrophe") << u"it"_s << u"'s"_s << u"it 's"_s << u"it's"_s;
        QTest::addRow("ellipsis dots") << u"so"_s << u"..."_s << u"so ..."_s << u"so..."_s;
        QTest::addRow("question mark") << u"wait?"_s << u"no"_s << u"wait? no"_s << u"wait? no"_s;
        // Characters of several units at the ends.
        QTest::addRow("emoji before period") << u"ok \U0001F600."_s << u"then"_s << u"ok \U0001F600. then"_s
                                             << u"ok \U0001F600. then"_s;
        // The unit just before the period is the combining accent, not the letter e. The rule has
        // to look at the whole character to see a word ending in a letter and drop the period.
        QTest::addRow("accented letters before period") << u"cafe\u0301."_s << u"and"_s << u"cafe\u0301 and"_s
                                                        << u"cafe\u0301 and"_s;
        QTest::addRow("accented lower case continues") << u"Fin."_s << u"e\u0301te"_s << u"Fin e\u0301te"_s
                                                       << u"Fin e\u0301te"_s;
        // The flag is two regional indicators, four units in all. Appending sets it directly after
        // the exclamation mark, whereas a word after a question mark gets a space.
        QTest::addRow("flag after closing mark") << u"go!"_s << u"\U0001F1EB\U0001F1F7"_s
                                                 << u"go! \U0001F1EB\U0001F1F7"_s << u"go!\U0001F1EB\U0001F1F7"_s;
        QTest::addRow("ellipsis character") << u"well\u2026"_s << u"yes"_s << u"well\u2026 yes"_s
                                            << u"well\u2026 yes"_s;
    }
    void spacing() {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(QString, separated);
        QFETCH(QString, appended);
        QCOMPARE(TranscriptJoin::separating(left, right), separated);
        // The arguments run the other way here: appending takes the new piece first and the text
        // so far second.
        QCOMPARE(TranscriptJoin::appending(right, left), appended);
    }

    void joiningSkipsEmptyParts() {
        // The empty part leaves no doubled space, and the period of Hello goes because how is
        // lower case.
        QCOMPARE(TranscriptJoin::joining({u"Hello."_s, u"how are you"_s, u""_s, u"fine"_s}),
                 u"Hello how are you fine"_s);
        QCOMPARE(TranscriptJoin::joining({}), QString());
        QCOMPARE(TranscriptJoin::appending(u""_s, u"text"_s), u"text"_s);
        QCOMPARE(TranscriptJoin::appending(u"text"_s, u""_s), u"text"_s);
    }

    void deltasGlueAndRepair() {
        TranscriptionAccumulator transcript;
        // The joined text grows from Hel to Hello, with its comma, then to Hello, world and last
        // gains the period. The raw text takes the same pieces with nothing between them, so it
        // lacks the space after the comma.
        for (const QString &delta : {u"Hel"_s, u"lo,"_s, u"world"_s, u"."_s}) {
            transcript.appendDelta(delta);
        }
        QCOMPARE(transcript.rawDeltas, u"Hello,world."_s);
        QCOMPARE(transcript.joinedDeltas, u"Hello, world."_s);
        QCOMPARE(transcript.interim, u"Hello, world."_s);
        QCOMPARE(transcript.preview(), u"Hello, world."_s);
        // A final equal to the raw deltas carries no spacing of its own, so the joined deltas are
        // returned in its place.
        QCOMPARE(transcript.repaired(u"Hello,world."_s), u"Hello, world."_s);
        // The final is trimmed before it is compared, so the surrounding blanks, U+3000 among
        // them, do not hide the match.
        QCOMPARE(transcript.repaired(u" \n Hello,world.\u3000"_s), u"Hello, world."_s);
        // This text differs from the raw deltas, so it is kept as it came, apart from the
        // trimming.
        QCOMPARE(transcript.repaired(u" Hello there. "_s), u"Hello there."_s);
        // Canonically equal to the raw deltas is equal.
        TranscriptionAccumulator accented;
        accented.appendDelta(u"Cafe\u0301,"_s);
        accented.appendDelta(u"ok"_s);
        // The match is canonical but the result comes from the deltas, so the accent stays
        // decomposed as they delivered it.
        QCOMPARE(accented.repaired(u"Caf\u00e9,ok"_s), u"Cafe\u0301, ok"_s);
        // Nothing to repair from blank deltas.
        TranscriptionAccumulator blank;
        blank.appendDelta(u"  "_s);
        QCOMPARE(blank.repaired(u"  "_s), QString());
    }

    void partialsAndFinals() {
        // A partial that continues the utterance built from deltas settles nothing.
        TranscriptionAccumulator same;
        same.appendDelta(u"Good"_s);
        same.appendDelta(u" morning"_s);
        // The letters of Good morning begin this partial, so it counts as the same utterance and
        // only replaces the interim.
        same.replacePartial(u"Good morning every"_s);
        QVERIFY(same.finalized.isEmpty());
        QCOMPARE(same.interim, u"Good morning every"_s);
        QCOMPARE(same.interimKind, TranscriptionAccumulator::InterimKind::partial);

        // Another utterance settles the deltas first.
        TranscriptionAccumulator other;
        other.appendDelta(u"Good"_s);
        other.appendDelta(u" morning"_s);
        // How are shares no beginning with Good morning, so the deltas move to the finalized list
        // before the partial takes the interim; without that step their text would be lost.
        other.replacePartial(u"How are"_s);
        QCOMPARE(other.finalized, QStringList{u"Good morning"_s});
        QCOMPARE(other.preview(), u"Good morning How are"_s);

        // A delta after a partial drops the partial.
        TranscriptionAccumulator dropped;
        dropped.replacePartial(u"How are"_s);
        dropped.appendDelta(u"you"_s);
        QCOMPARE(dropped.interim, u"you"_s);
        QCOMPARE(dropped.interimKind, TranscriptionAccumulator::InterimKind::delta);
        QVERIFY(dropped.finalized.isEmpty());

        // A final stands for the utterance in progress.
        TranscriptionAccumulator committed;
        committed.replacePartial(u"hello wor"_s);
        committed.commitFinal(u" Hello world. "_s);
        // The final has already replaced hello wor, so this partial starts from an empty interim
        // and does not settle the old one as a second entry.
        committed.replacePartial(u"how"_s);
        QCOMPARE(committed.finalized, QStringList{u"Hello world."_s});
        // The finalized entry keeps its period; only the preview drops it, because the joining
        // rule meets a lower-case how.
        QCOMPARE(committed.preview(), u"Hello world how"_s);

        // A blank final settles nothing but clears the utterance in progress.
        TranscriptionAccumulator blank;
        blank.replacePartial(u"so"_s);
        blank.commitFinal(u" \n "_s);
        QVERIFY(blank.finalized.isEmpty());
        QCOMPARE(blank.interim, QString());
        QCOMPARE(blank.interimKind, TranscriptionAccumulator::InterimKind::none);
        QCOMPARE(blank.preview(), QString());
    }

    void replaceFinalReplacesEverything() {
        TranscriptionAccumulator transcript;
        transcript.commitFinal(u"One."_s);
        transcript.commitFinal(u"Two."_s);
        transcript.replacePartial(u"three"_s);
        // One text takes the place of both earlier finals and of the partial still in progress.
        transcript.replaceFinal(u" All of it. "_s);
        QCOMPARE(transcript.finalized, QStringList{u"All of it."_s});
        QCOMPARE(transcript.preview(), u"All of it."_s);
        transcript.replaceFinal(u"\u2028"_s);
        // A separator trims to nothing, and the list is then left empty instead of holding an
        // empty string.
        QVERIFY(transcript.finalized.isEmpty());
        QCOMPARE(transcript.preview(), QString());
        QCOMPARE(TranscriptionAccumulator().preview(), QString());
    }

    void sameUtterance_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        // Case, comma and space do not count: hellowor is a prefix of helloworld.
        QTest::addRow("prefix ignoring case and punctuation") << u"Hello, wor"_s << u"hello world"_s << true;
        QTest::addRow("other words") << u"Good morning"_s << u"How are"_s << false;
        // Even identical text fails here, since digits alone give the test nothing to match on.
        QTest::addRow("digits only") << u"123"_s << u"123"_s << false;
        // An empty string is a prefix of every string, so it has to be ruled out explicitly;
        // otherwise any partial would match.
        QTest::addRow("empty") << u""_s << u"hello"_s << false;
        QTest::addRow("decomposed accent equals precomposed") << u"cafe\u0301 au"_s << u"Caf\u00e9"_s << true;
        QTest::addRow("accent differs from plain letter") << u"caf\u00e9"_s << u"cafe"_s << false;
        // By units the first is a prefix of the second, but the last characters differ, e against
        // e with its accent, so prefixes must be compared by whole characters.
        QTest::addRow("plain letter is no prefix of accented") << u"cafe"_s << u"cafe\u0301"_s << false;
        // In the full mapping U+0130 becomes two code points, i and U+0307; a one-to-one mapping
        // to plain i would not match.
        QTest::addRow("full lower-case mapping") << u"\u0130stanbul"_s << u"i\u0307stan"_s << true;
        QTest::addRow("emoji ignored") << u"\U0001F600 ok go"_s << u"okgo"_s << true;
    }
    void sameUtterance() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(TranscriptionAccumulator::sameUtterance(a, b), same);
        // Either text may be the shorter one, so the answer must not depend on the argument order.
        QCOMPARE(TranscriptionAccumulator::sameUtterance(b, a), same);
    }

    // The trimming set is category Z with the line breaks: not a tab, and never half a character.
    void trimming_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::addRow("spaces and breaks") << u" \r\n\u00a0a b\u2029\u0085"_s << u"a b"_s;
        // Tabs stay here, unlike in the render policy, which trims them from each line.
        QTest::addRow("tab stays") << u"\ta\t"_s << u"\ta\t"_s;
        // The leading space and the accent form one character, so trimming the space would leave
        // the accent without its base; the plain space at the end goes.
        QTest::addRow("space carrying a mark stays") << u" \u0301a "_s << u" \u0301a"_s;
        // Half a pair must pass through unchanged. It is written with a hex escape because C++
        // does not allow a universal character name for a surrogate.
        QTest::addRow("lone surrogate") << u" \xd83d "_s << u"\xd83d"_s;
        QTest::addRow("blank") << u"\u2028 \u3000"_s << u""_s;
    }
    void trimming() {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(dz::transcript::trimmed(text), trimmed);
    }
};

DZ_TEST_MAIN(TranscriptAssemblyTest)
#include "tst_transcript_assembly.moc"
