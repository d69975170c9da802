// What the user sees of a field session: which corrections the line and list rule withholds,
// which badge a session earns, and the coordinator's refresh and clearing with the store, the
// presenter and the log.
#include "Core/Session/CheckRules.h"
#include "support/TestMain.h"

using namespace dz;
using namespace Qt::StringLiterals;

namespace {

// A session over `text`, read as a window that starts at `base` in the field.
std::shared_ptr<FieldSession> sessionOver(const QString &text, qsizetype base = 0) {
    FocusedFieldSnapshot snapshot;
    snapshot.processID = 501;
    snapshot.bundleIdentifier = u"com.example.editor"_s;
    snapshot.fieldHandle.processID = 501;
    snapshot.fieldHandle.elementIdentity = 9;
    snapshot.fieldHandle.role = u"AXTextArea"_s;
    snapshot.role = u"AXTextArea"_s;
    snapshot.text = text;
    snapshot.textBaseUTF16Offset = base;
    snapshot.documentUTF16Length = base + text.size();
    return std::make_shared<FieldSession>(snapshot, TextSegment{text, base, {}, {}}, ManualClock::defaultStart());
}

Correction correction(qint64 location, qint64 length, const QString &original, const QString &replacement) {
    Correction c;
    c.rangeUTF16 = {location, length};
    c.original = original;
    c.replacement = replacement;
    c.ruleID = u"R"_s;
    c.id = u"c%1"_s.arg(location);
    return c;
}

} // namespace

Q_DECLARE_METATYPE(dz::Correction)
Q_DECLARE_METATYPE(dz::AnalysisPhase)
Q_DECLARE_METATYPE(dz::OverlayBadgeStatus)

class SessionPresentationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineStructure_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("base");
        QTest::addColumn<Correction>("correction");
        QTest::addColumn<bool>("withheld");

        const QString list = u"- one\n- two\nplain line"_s;
        // "- " is [0,2) and [6,8); "one" starts at 2, "two" at 8, "plain" at 12.
        QTest::addRow("original spans a line break") << list << qint64(0) << correction(3, 4, u"ne\n-"_s, u"ne -"_s) << true;
        QTest::addRow("replacement brings a line break") << list << qint64(0) << correction(2, 3, u"one"_s, u"o\nne"_s) << true;
        QTest::addRow("a line break outside the window still counts")
            << list << qint64(0) << correction(40, 3, u"a\rb"_s, u"ab"_s) << true;
        QTest::addRow("new marker right after a marker") << list << qint64(0) << correction(8, 3, u"two"_s, u"1. two"_s) << true;
        QTest::addRow("new marker at a plain line's start") << list << qint64(0) << correction(12, 5, u"plain"_s, u"* plain"_s) << true;
        QTest::addRow("new marker at the first line without marker")
            << u"word here"_s << qint64(0) << correction(0, 4, u"word"_s, u"- word"_s) << true;
        QTest::addRow("the same replacement mid-line is kept")
            << list << qint64(0) << correction(18, 4, u"line"_s, u"* line"_s) << false;
        QTest::addRow("an original that starts with a marker too is kept")
            << u"- 1. item"_s << qint64(0) << correction(2, 7, u"1. item"_s, u"2. item"_s) << false;
        QTest::addRow("overlapping a marker") << list << qint64(0) << correction(7, 2, u" t"_s, u"t"_s) << true;
        QTest::addRow("overlapping a numbered marker's spaces")
            << u"1.  first"_s << qint64(0) << correction(3, 6, u" first"_s, u"first"_s) << true;
        QTest::addRow("empty insertion inside a marker") << list << qint64(0) << correction(1, 0, QString(), u"-"_s) << true;
        QTest::addRow("empty insertion right after a marker, plain text")
            << list << qint64(0) << correction(2, 0, QString(), u"the "_s) << false;
        QTest::addRow("an ordinary word fix") << list << qint64(0) << correction(8, 3, u"two"_s, u"too"_s) << false;
        QTest::addRow("partly beyond the window's end: only line breaks count")
            << list << qint64(0) << correction(18, 10, u"line and m"_s, u"- line"_s) << false;
        QTest::addRow("before the window's start") << list << qint64(100) << correction(90, 3, u"abc"_s, u"- a"_s) << false;
        QTest::addRow("window offset: a marker in field positions")
            << list << qint64(1000) << correction(1007, 2, u" t"_s, u"t"_s) << true;
        QTest::addRow("window offset: a word fix in field positions")
            << list << qint64(1000) << correction(1008, 3, u"two"_s, u"too"_s) << false;
    }
    void lineStructure() {
        QFETCH(QString, text);
        QFETCH(qint64, base);
        QFETCH(Correction, correction);
        QFETCH(bool, withheld);
        const auto session = sessionOver(text, base);
        QCOMPARE(CheckRules::isWithheldByLineStructure(correction, *session), withheld);
    }

    void badge_data() {
        QTest::addColumn<int>("visible");
        QTest::addColumn<QString>("fixError");
        QTest::addColumn<AnalysisPhase>("phase");
        QTest::addColumn<int>("withheld");
        QTest::addColumn<bool>("protectedEdits");
        QTest::addColumn<OverlayBadgeStatus>("status");

        const QString fixFailed = u"The fix could not be written."_s;
        const AnalysisPhase failed = AnalysisPhase::failed(u"Check failed."_s);
        QTest::addRow("visible corrections outrank everything")
            << 2 << fixFailed << failed << 1 << true << OverlayBadgeStatus::fixes(2);
        QTest::addRow("a failed fix outranks the phase")
            << 0 << fixFailed << failed << 0 << false << OverlayBadgeStatus::error(fixFailed);
        QTest::addRow("a failed fix outranks a completed check")
            << 0 << fixFailed << AnalysisPhase::completed() << 1 << true << OverlayBadgeStatus::error(fixFailed);
        QTest::addRow("waiting") << 0 << QString() << AnalysisPhase::waiting() << 0 << true << OverlayBadgeStatus::typing();
        QTest::addRow("analyzing") << 0 << QString() << AnalysisPhase::analyzing() << 1 << false
                                   << OverlayBadgeStatus::processing();
        QTest::addRow("completed with withheld ones, over the user's edits")
            << 0 << QString() << AnalysisPhase::completed() << 1 << true << OverlayBadgeStatus::withheld();
        QTest::addRow("completed with the user's edits")
            << 0 << QString() << AnalysisPhase::completed() << 0 << true << OverlayBadgeStatus::userEdited();
        QTest::addRow("completed, nothing left") << 0 << QString() << AnalysisPhase::completed() << 0 << false
                                                 << OverlayBadgeStatus::clear();
        QTest::addRow("failed check") << 0 << QString() << failed << 0 << true
                                      << OverlayBadgeStatus::error(u"Check failed."_s);
        QTest::addRow("failed check with withheld ones") << 0 << QString() << failed << 3 << false
                                                         << OverlayBadgeStatus::error(u"Check failed."_s);
    }
    void badge() {
        QFETCH(int, visible);
        QFETCH(QString, fixError);
        QFETCH(AnalysisPhase, phase);
        QFETCH(int, withheld);
        QFETCH(bool, protectedEdits);
        QFETCH(OverlayBadgeStatus, status);
        const auto session = sessionOver(u"Helo wrld"_s);
        for (int i = 0; i < visible; ++i) {
            session->mergedCorrections.append(correction(i, 1, u"x"_s, u"y"_s));
        }
        if (!fixError.isEmpty()) {
            session->applicationErrorMessage = fixError;
        }
        session->analysis = phase;
        session->withheldCorrectionCount = withheld;
        const OverlayBadgeStatus badge = CheckRules::badgeStatus(*session, protectedEdits);
        QCOMPARE(badge.signature(), status.signature());
    }
};

DZ_TEST_MAIN(SessionPresentationTest)
#include "tst_session_presentation.moc"
