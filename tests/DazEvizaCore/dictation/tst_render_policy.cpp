// What a run writes into the field: the transcript as one line (lines trimmed of spaces and
// tabs only, empty ones dropped), nothing when the field already shows it, and the empty text
// only when an earlier write of the run is to be taken out again.
#include "DazEvizaCore/Transcription/LiveTranscriptRenderPolicy.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
namespace Policy = dz::LiveTranscriptRenderPolicy;

// Runs Policy::replacement over a table whose rows give a transcript, the text the field began
// with, the text it shows now and the expected write. An empty optional means that the field is
// left alone, while an optional holding an empty string means that it is cleared, and the rows
// keep the two apart. The declaration lets QTest carry the optional as a column type, and it must
// stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

class RenderPolicyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replacement_data() {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("rendered");
        QTest::addColumn<std::optional<QString>>("expected");
        const std::optional<QString> none;
        QTest::addRow("one line") << u"Hello world"_s << u""_s << u""_s << std::optional(u"Hello world"_s);
        QTest::addRow("several lines") << u"one\ntwo\n\nthree"_s << u""_s << u""_s
                                       << std::optional(u"one two three"_s);
        QTest::addRow("tabs trimmed, inner kept") << u"\tone\t two\t\n\t"_s << u""_s << u""_s
                                                  << std::optional(u"one\t two"_s);
        // Trimming reaches U+00A0 as well as the ASCII space.
        QTest::addRow("no-break space trimmed") << u"\u00a0one\u00a0"_s << u""_s << u""_s
                                                << std::optional(u"one"_s);
        QTest::addRow("CRLF") << u"one\r\ntwo\r\n"_s << u""_s << u""_s << std::optional(u"one two"_s);
        QTest::addRow("line and paragraph separators") << u"one\u2028two\u2029three\u0085four\u000bfive"_s << u""_s
                                                       << u""_s << std::optional(u"one two three four five"_s);
        QTest::addRow("blank") << u" \n\t "_s << u""_s << u""_s << none;
        QTest::addRow("equal to what the field shows") << u" Hello \n"_s << u""_s << u"Hello"_s << none;
        // The transcript has five UTF-16 units and the field four, so a plain QString comparison
        // would call them different and rewrite the field.
        QTest::addRow("canonically equal to what the field shows") << u"Cafe\u0301"_s << u""_s << u"Caf\u00e9"_s
                                                                   << none;
        // The field began empty and now shows Earlier, so the run has written to it: the result is
        // an engaged optional with empty text, not none.
        QTest::addRow("blank after an earlier write") << u"  "_s << u""_s << u"Earlier"_s
                                                      << std::optional(QString());
        QTest::addRow("blank, field as it began") << u""_s << u"\n"_s << u"\n"_s << none;
        // Initial and rendered agree, so nothing has been written yet; the transcript takes the
        // place of Search instead of being added to it.
        QTest::addRow("replaces the placeholder it was given") << u"Hi"_s << u"Search"_s << u"Search"_s
                                                               << std::optional(u"Hi"_s);
    }
    void replacement() {
        QFETCH(QString, transcript);
        QFETCH(QString, initial);
        QFETCH(QString, rendered);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(Policy::replacement(transcript, initial, rendered), expected);
    }
};

DZ_TEST_MAIN(RenderPolicyTest)
#include "tst_render_policy.moc"
