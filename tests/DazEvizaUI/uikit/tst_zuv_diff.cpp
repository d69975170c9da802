// Change highlighting: the runs of a text with its changes applied, placed in order of location,
// with the changes that cannot be placed (overlapping, past the end, negative) left out.
#include "DazEvizaUI/ZuvDiff.h"
#include "support/GuiTestMain.h"

#include <limits>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

// The data columns store their values as QVariant, which goes through the meta type system. The
// declaration has to stand at global scope and before the first addColumn that uses the type.
Q_DECLARE_METATYPE(QList<dz::ZuvTextChange>)

namespace {

// These four builders spell out the expected runs, none of them with a link, which matches the
// empty link function that runs() passes.
ZuvRun unchanged(const QString &text) { return {text, ZuvRunKind::unchanged, std::nullopt, std::nullopt}; }
ZuvRun removed(const QString &text) { return {text, ZuvRunKind::removed, std::nullopt, std::nullopt}; }
// An insertion carries a default ZuvRunFont rather than no font. An optional that holds a value
// differs from nullopt, so the comparison of whole runs depends on this.
ZuvRun inserted(const QString &text) { return {text, ZuvRunKind::inserted, ZuvRunFont{}, std::nullopt}; }
ZuvRun separator() { return {u" "_s, ZuvRunKind::separator, std::nullopt, std::nullopt}; }

// Turns runs into one line that is easy to read in a failure, such as "U(abc) R(de) S( ) I(DE)
// U(fghij)". The font is left out, so equal descriptions do not prove equal runs.
QString describe(const ZuvRuns &runs) {
    QStringList parts;
    for (const ZuvRun &run : runs) {
        // Indexed by the number of the enum value, so the letters must keep the order of
        // ZuvRunKind, and a new kind needs a letter here or the index runs past the array.
        const char *kind[] = {"U", "R", "I", "S"};
        parts << u"%1(%2)%3"_s.arg(QLatin1StringView(kind[static_cast<int>(run.kind)]), run.text,
                                   run.link ? u"->"_s + run.link->toString() : QString());
    }
    return parts.join(u' ');
}

constexpr qint64 maxLocation = std::numeric_limits<qint64>::max();

} // namespace

// One table covers which changes are placed and which runs they yield; a separate slot covers the
// link callback, whose calls a table of results would not show.
class ZuvDiffTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A change is {location, length, replacement}, counted in the original text of N units. It is
    // placed when both numbers are non-negative, location + length is at most N, and it starts no
    // earlier than the end of the last change placed.
    void runs_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QList<ZuvTextChange>>("changes");
        QTest::addColumn<bool>("showRemovals");
        QTest::addColumn<ZuvRuns>("expected");
        const QString abc = u"abcdefghij"_s; // N = 10
        QTest::addRow("no changes") << abc << QList<ZuvTextChange>{} << true << ZuvRuns{unchanged(abc)};
        // With N = 0 the insertion ends at 0 + 0 = 0, still within the text, and no empty
        // unchanged run appears around it.
        QTest::addRow("empty original, insertion at 0")
            << QString() << QList<ZuvTextChange>{{0, 0, u"hi"_s}} << true << ZuvRuns{inserted(u"hi"_s)};
        QTest::addRow("pure insertion with removals: no strike, no space")
            << abc << QList<ZuvTextChange>{{3, 0, u"XY"_s}} << true
            << ZuvRuns{unchanged(u"abc"_s), inserted(u"XY"_s), unchanged(u"defghij"_s)};
        QTest::addRow("pure deletion with removals: strike, no space")
            << abc << QList<ZuvTextChange>{{3, 2, {}}} << true
            << ZuvRuns{unchanged(u"abc"_s), removed(u"de"_s), unchanged(u"fghij"_s)};
        // The text on both sides of the gap comes out as a single unchanged run, not as "abc" and
        // "fghij" apart.
        QTest::addRow("pure deletion without removals: gone")
            << abc << QList<ZuvTextChange>{{3, 2, {}}} << false << ZuvRuns{unchanged(u"abcfghij"_s)};
        // Only a replacement with removals shown gets the separator, because only there do struck
        // and new text stand side by side.
        QTest::addRow("replacement with removals")
            << abc << QList<ZuvTextChange>{{3, 2, u"DE"_s}} << true
            << ZuvRuns{unchanged(u"abc"_s), removed(u"de"_s), separator(), inserted(u"DE"_s), unchanged(u"fghij"_s)};
        QTest::addRow("end exactly N is applied")
            << abc << QList<ZuvTextChange>{{8, 2, u"IJ"_s}} << false << ZuvRuns{unchanged(u"abcdefgh"_s), inserted(u"IJ"_s)};
        // 8 + 3 = 11 is past 10. The change is dropped whole, not cut down to the two letters that
        // exist.
        QTest::addRow("end N + 1 is skipped")
            << abc << QList<ZuvTextChange>{{8, 3, u"IJ"_s}} << true << ZuvRuns{unchanged(abc)};
        QTest::addRow("insertion at N") << abc << QList<ZuvTextChange>{{10, 0, u"!"_s}} << false
                                        << ZuvRuns{unchanged(abc), inserted(u"!"_s)};
        QTest::addRow("location past N") << abc << QList<ZuvTextChange>{{11, 0, u"!"_s}} << false << ZuvRuns{unchanged(abc)};
        QTest::addRow("overlap 2/5 then 4/1: the second is dropped")
            << abc << QList<ZuvTextChange>{{2, 5, u"X"_s}, {4, 1, u"Y"_s}} << false
            << ZuvRuns{unchanged(u"ab"_s), inserted(u"X"_s), unchanged(u"hij"_s)};
        // Changes are taken by location, so the one at 2 is placed first, covers up to 7, and
        // shuts out the one at 4 although that was given first.
        QTest::addRow("overlap given in reverse order")
            << abc << QList<ZuvTextChange>{{4, 1, u"Y"_s}, {2, 5, u"X"_s}} << false
            << ZuvRuns{unchanged(u"ab"_s), inserted(u"X"_s), unchanged(u"hij"_s)};
        QTest::addRow("equal locations: the first wins")
            << abc << QList<ZuvTextChange>{{2, 1, u"X"_s}, {2, 1, u"Y"_s}} << false
            << ZuvRuns{unchanged(u"ab"_s), inserted(u"X"_s), unchanged(u"defghij"_s)};
        // The insertion at 2 has length 0 and so ends at 2, which leaves room for a change
        // starting at 2. In the row before, the first change ended at 3. Equal locations keep the
        // order given.
        QTest::addRow("equal locations after an insertion: both")
            << abc << QList<ZuvTextChange>{{2, 0, u"X"_s}, {2, 1, u"Y"_s}} << true
            << ZuvRuns{unchanged(u"ab"_s), inserted(u"X"_s), removed(u"c"_s), separator(), inserted(u"Y"_s),
                       unchanged(u"defghij"_s)};
        QTest::addRow("distinct locations in any order")
            << abc << QList<ZuvTextChange>{{7, 1, u"H"_s}, {0, 1, u"A"_s}, {4, 1, u"E"_s}} << false
            << ZuvRuns{inserted(u"A"_s), unchanged(u"bcd"_s), inserted(u"E"_s), unchanged(u"fg"_s), inserted(u"H"_s),
                       unchanged(u"ij"_s)};
        QTest::addRow("adjacent changes: no unchanged run between")
            << abc << QList<ZuvTextChange>{{2, 2, u"X"_s}, {4, 2, u"Y"_s}} << true
            << ZuvRuns{unchanged(u"ab"_s), removed(u"cd"_s), separator(), inserted(u"X"_s), removed(u"ef"_s),
                       separator(), inserted(u"Y"_s), unchanged(u"ghij"_s)};
        // Locations and lengths count UTF-16 units as QString does. The emoji is a surrogate pair
        // at 1 and 2, so "b" sits at 3.
        QTest::addRow("an emoji counts 2")
            << u"a😀b"_s << QList<ZuvTextChange>{{1, 2, u"🙂"_s}} << true
            << ZuvRuns{unchanged(u"a"_s), removed(u"😀"_s), separator(), inserted(u"🙂"_s), unchanged(u"b"_s)};
        // -1 + 2 = 1 would lie inside the text, so a test of the end alone is not enough.
        QTest::addRow("negative location") << abc << QList<ZuvTextChange>{{-1, 2, u"X"_s}} << false << ZuvRuns{unchanged(abc)};
        QTest::addRow("negative length is skipped")
            << abc << QList<ZuvTextChange>{{5, -1, u"X"_s}} << true << ZuvRuns{unchanged(abc)};
        QTest::addRow("location INT64_MAX") << abc << QList<ZuvTextChange>{{maxLocation, 1, u"X"_s}} << true
                                            << ZuvRuns{unchanged(abc)};
        // 2 + INT64_MAX overflows a signed 64-bit sum. If it wrapped, the end would be negative
        // and pass for being within N, so the range has to be decided without that sum.
        QTest::addRow("length INT64_MAX does not wrap")
            << abc << QList<ZuvTextChange>{{2, maxLocation, u"X"_s}} << true << ZuvRuns{unchanged(abc)};
        QTest::addRow("both INT64_MAX") << abc << QList<ZuvTextChange>{{maxLocation, maxLocation, u"X"_s}} << true
                                        << ZuvRuns{unchanged(abc)};
        const QString demo = u"Cant wait to see you tomorow!"_s;
        // Both locations refer to the original sentence. "Can’t" is one unit longer than "Cant",
        // yet the second change stays at 21, where "tomorow" begins.
        const QList<ZuvTextChange> demoChanges{{0, 4, u"Can’t"_s}, {21, 7, u"tomorrow"_s}};
        QTest::addRow("onboarding sentence without removals")
            << demo << demoChanges << false
            << ZuvRuns{inserted(u"Can’t"_s), unchanged(u" wait to see you "_s), inserted(u"tomorrow"_s), unchanged(u"!"_s)};
        QTest::addRow("onboarding sentence with removals")
            << demo << demoChanges << true
            << ZuvRuns{removed(u"Cant"_s), separator(), inserted(u"Can’t"_s), unchanged(u" wait to see you "_s),
                       removed(u"tomorow"_s), separator(), inserted(u"tomorrow"_s), unchanged(u"!"_s)};
    }
    void runs() {
        QFETCH(QString, original);
        QFETCH(QList<ZuvTextChange>, changes);
        QFETCH(bool, showRemovals);
        QFETCH(ZuvRuns, expected);
        const ZuvRuns runs = ZuvDiff::attributed(original, changes, showRemovals, {});
        // Compared first for its readable message; the full comparison after it also catches a
        // difference in the font.
        QCOMPARE(describe(runs), describe(expected));
        QVERIFY(runs == expected);
    }

    // The callback records every change it is asked about, so the test sees the number and the
    // order of the calls as well as the links.
    void linkAskedOncePerStyledRun() {
        QList<ZuvTextChange> asked;
        const auto link = [&asked](const ZuvTextChange &change) -> std::optional<QUrl> {
            asked << change;
            return QUrl(u"https://example.com/"_s + change.replacement);
        };
        // On "abcd" this replaces "a", inserts at 2 and deletes "d". The last change starts at 3,
        // before the deletion's end at 4, so it is dropped and must not reach the callback.
        const QList<ZuvTextChange> changes{{0, 1, u"A"_s}, {2, 0, u"X"_s}, {3, 1, {}}, {3, 1, u"skipped"_s}};
        const ZuvRuns runs = ZuvDiff::attributed(u"abcd"_s, changes, true, link);
        // Replacement: removed + inserted (2 calls); insertion: 1; deletion: 1; the overlap: none.
        QCOMPARE(asked, (QList<ZuvTextChange>{changes[0], changes[0], changes[1], changes[2]}));
        // The struck "a" carries the link of its change, built here from the replacement, so both
        // halves of a replacement lead to the same place.
        QCOMPARE(runs.at(0).link, QUrl(u"https://example.com/A"_s));
        QCOMPARE(runs.at(0).kind, ZuvRunKind::removed);
        // The plain text keeps removed runs and separators: "a", " ", "A", "b", "X", "c", "d".
        QCOMPARE(zuvPlainText(runs), u"a AbXcd"_s); // "d" struck through
    }
};

DZ_TEST_GUI_MAIN(ZuvDiffTest)
#include "tst_zuv_diff.moc"
