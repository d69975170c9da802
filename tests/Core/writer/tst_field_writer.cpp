// The field writer on the simulated desktop, through the real accessibility service: the guards
// that refuse a write before anything is touched, the order of the edits, cancellation, the
// selection (web candidates and the settle bound), the setter and the paste with its single
// retry, hosts learnt as ignoring the setter, the read-back, the caret put back, and the trail
// in the log. After every write the clipboard is the user's.
#include "Core/Editing/SelectionOffsetMapper.h"
#include "WriterTestSupport.h"

#include <mutex>
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using dz::FieldEdit;
using dz::FieldWriteFailure;
using dz::FieldWriteOutcome;
using dz::FieldWriter;
using dz::SimulatedFault;
using dz::UTF16Range;
using dz::test::WriterFixture;

Q_DECLARE_METATYPE(FieldWriteOutcome)
Q_DECLARE_METATYPE(FieldEdit)
Q_DECLARE_METATYPE(std::vector<FieldEdit>)
Q_DECLARE_METATYPE(std::vector<FieldWriter::AppliedSelection>)
Q_DECLARE_METATYPE(UTF16Range)
Q_DECLARE_METATYPE(QList<UTF16Range>)
Q_DECLARE_METATYPE(std::optional<UTF16Range>)
Q_DECLARE_METATYPE(dz::SimulatedDesktop::WriteQuirks)

namespace {

FieldWriteOutcome applied(const QString &text) { return FieldWriteOutcome::applied(text); }
FieldWriteOutcome notApplied(FieldWriteFailure failure) { return FieldWriteOutcome::notApplied(failure); }
FieldWriteOutcome failedAfterMutation(FieldWriteFailure failure) {
    return FieldWriteOutcome::failedAfterMutation(failure);
}

} // namespace

namespace QTest {
template <>
char *toString(const FieldWriteOutcome &outcome) {
    return qstrdup(qPrintable(outcome.diagnosticName() + u" \""_s + outcome.text + u'"'));
}
} // namespace QTest

class FieldWriterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // MARK: guards

    void guardsRefuseBeforeTouchingTheField_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<std::vector<FieldEdit>>("edits");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<bool>("keepsLineStructure");
        QTest::addColumn<QString>("reason");
        const std::vector<FieldEdit> fix{{{4, 3}, u"teh"_s, u"the"_s}};
        QTest::addRow("review only") << u"reviewOnly"_s << fix << u"Buy teh milk"_s << true << u"reviewOnly"_s;
        QTest::addRow("not focused") << u"unfocused"_s << fix << u"Buy teh milk"_s << true << u"fieldNotFocused"_s;
        QTest::addRow("text changed") << u""_s << fix << u"Buy teh milk!"_s << true << u"sourceChanged"_s;
        QTest::addRow("value unreadable") << u"noValue"_s << fix << u"Buy teh milk"_s << true << u"sourceChanged"_s;
        QTest::addRow("no edits") << u""_s << std::vector<FieldEdit>{} << u"Buy teh milk"_s << true
                                  << u"invalidEdits"_s;
        QTest::addRow("edit does not fit") << u""_s << std::vector<FieldEdit>{{{4, 3}, u"tea"_s, u"the"_s}}
                                           << u"Buy teh milk"_s << true << u"invalidEdits"_s;
        QTest::addRow("nothing to change") << u""_s << std::vector<FieldEdit>{{{4, 3}, u"teh"_s, u"teh"_s}}
                                           << u"Buy teh milk"_s << true << u"invalidEdits"_s;
        QTest::addRow("line break kept out") << u""_s << std::vector<FieldEdit>{{{3, 1}, u" "_s, u"\n"_s}}
                                             << u"Buy teh milk"_s << true << u"crossesListStructure"_s;
    }
    void guardsRefuseBeforeTouchingTheField() {
        QFETCH(QString, setup);
        QFETCH(std::vector<FieldEdit>, edits);
        QFETCH(QString, expectedText);
        QFETCH(bool, keepsLineStructure);
        QFETCH(QString, reason);
        WriterFixture fixture(u"Buy teh milk"_s);
        if (setup == u"reviewOnly"_s) {
            fixture.target.compatibility.isReviewOnly = true;
        } else if (setup == u"unfocused"_s) {
            const auto other = fixture.desktop.addTextField(fixture.window, {});
            fixture.desktop.setFocusedElement(other);
        } else if (setup == u"noValue"_s) {
            fixture.desktop.addFault(fixture.field, u"AXValue"_s, SimulatedFault::errorAlways(dz::AXError::failure));
            fixture.desktop.addFault(fixture.field, u"AXNumberOfCharacters"_s,
                                     SimulatedFault::errorAlways(dz::AXError::failure));
        }
        fixture.desktop.clearCalls();

        const auto outcome = fixture.write(edits, expectedText, keepsLineStructure);
        QCOMPARE(outcome, notApplied(*dz::fromRawValue<FieldWriteFailure>(reason)));
        QCOMPARE(fixture.text(), u"Buy teh milk"_s);
        QCOMPARE(fixture.writerEventNames(), (QStringList{u"writer.started"_s, u"writer.rejected"_s}));
        QCOMPARE(fixture.metadata(u"writer.rejected"_s).value(0).value(u"reason"_s), reason);
        // Nothing was selected, and the caret was not even read.
        QCOMPARE(fixture.callCount(u"set:AXSelectedTextRange"_s), 0);
        QCOMPARE(fixture.callCount(u"AXSelectedTextRange"_s), 0);
        if (setup == u"reviewOnly"_s) {
            QVERIFY(fixture.desktop.calls().isEmpty());
        }
        if (setup == u"noValue"_s) {
            const auto rejected = fixture.metadata(u"writer.rejected"_s).value(0);
            QCOMPARE(rejected.value(u"currentAvailable"_s), u"false"_s);
            QCOMPARE(rejected.value(u"currentUTF16Count"_s), u"0"_s);
        }
        if (QTest::currentDataTag() == QByteArray("nothing to change")) {
            QCOMPARE(fixture.metadata(u"writer.rejected"_s).value(0).value(u"detail"_s), u"noChange"_s);
        }
        QVERIFY(fixture.clipboardIsTheUsers());
    }

    // The list rule of the writer's last guard, as the landed list policy decides it.
    void listStructure_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<FieldEdit>("edit");
        QTest::addColumn<bool>("keepsLineStructure");
        QTest::addColumn<bool>("refused");
        QTest::addRow("insertion into the marker") << u"- word"_s << FieldEdit{{1, 0}, {}, u"x"_s} << true << true;
        QTest::addRow("insertion at the line start") << u"- word"_s << FieldEdit{{0, 0}, {}, u"x"_s} << true << true;
        QTest::addRow("insertion at the marker's end") << u"- word"_s << FieldEdit{{2, 0}, {}, u"x"_s} << true
                                                       << false;
        QTest::addRow("inserted marker at the content start")
            << u"- word"_s << FieldEdit{{2, 0}, {}, u"* "_s} << true << true;
        QTest::addRow("word replaced by a marked word")
            << u"- word"_s << FieldEdit{{2, 4}, u"word"_s, u"* word"_s} << true << true;
        QTest::addRow("range covering part of the marker")
            << u"- word"_s << FieldEdit{{1, 2}, u" w"_s, u"w"_s} << true << true;
        QTest::addRow("first word turned into a number")
            << u"word here"_s << FieldEdit{{0, 4}, u"word"_s, u"1. word"_s} << true << true;
        QTest::addRow("marked on both sides") << u"1. word"_s << FieldEdit{{0, 7}, u"1. word"_s, u"2. word"_s}
                                              << true << true;
        QTest::addRow("line feed, lines kept") << u"word here"_s << FieldEdit{{4, 1}, u" "_s, u"\n"_s} << true
                                               << true;
        QTest::addRow("line feed, lines free") << u"word here"_s << FieldEdit{{4, 1}, u" "_s, u"\n"_s} << false
                                               << false;
        QTest::addRow("plain word on a later line")
            << u"- one\n- two"_s << FieldEdit{{8, 3}, u"two"_s, u"too"_s} << true << false;
    }
    void listStructure() {
        QFETCH(QString, text);
        QFETCH(FieldEdit, edit);
        QFETCH(bool, keepsLineStructure);
        QFETCH(bool, refused);
        WriterFixture fixture(text);
        const auto outcome = fixture.write({edit}, text, keepsLineStructure);
        if (refused) {
            QCOMPARE(outcome, notApplied(FieldWriteFailure::crossesListStructure));
            QCOMPARE(fixture.text(), text);
        } else {
            QCOMPARE(outcome.kind, FieldWriteOutcome::Kind::applied);
            QCOMPARE(outcome.text, *FieldEdit::applying({edit}, text));
        }
    }

    // MARK: writing

    // Three edits land from the end backwards; the trail tells each and the caret goes back.
    void editsLandFromTheEndBackwards() {
        WriterFixture fixture(u"teh cat adn teh dog"_s);
        fixture.desktop.userSelect(fixture.field, {19, 0});
        const std::vector<FieldEdit> edits{{{0, 3}, u"teh"_s, u"The"_s},
                                           {{12, 3}, u"teh"_s, u"the"_s},
                                           {{8, 3}, u"adn"_s, u"and"_s}};
        const auto outcome = fixture.write(edits, u"teh cat adn teh dog"_s);
        QCOMPARE(outcome, applied(u"The cat and the dog"_s));
        QCOMPARE(fixture.rangeCalls(u"set:AXSelectedTextRange"_s),
                 (QList<UTF16Range>{{12, 3}, {8, 3}, {0, 3}, {19, 0}}));
        QCOMPARE(fixture.desktop.selection(fixture.field), (UTF16Range{19, 0}));

        QStringList names;
        for (const QString &name : fixture.writerEventNames()) {
            if (name != u"writer.select_range"_s && name != u"writer.selection_verified"_s &&
                name != u"writer.method_chosen"_s && name != u"writer.setter_attempted"_s &&
                name != u"writer.readback"_s) {
                names.append(name);
            }
        }
        QCOMPARE(names, (QStringList{u"writer.started"_s, u"writer.edit_applied"_s, u"writer.edit_applied"_s,
                                     u"writer.edit_applied"_s, u"writer.caret_restored"_s, u"writer.finished"_s}));
        const auto landed = fixture.metadata(u"writer.edit_applied"_s);
        QCOMPARE(landed.value(0).value(u"index"_s), u"0"_s);
        QCOMPARE(landed.value(0).value(u"range"_s), u"12:3"_s);
        QCOMPARE(landed.value(2).value(u"index"_s), u"2"_s);
        QCOMPARE(landed.value(2).value(u"matchesPlan"_s), u"true"_s);
        const auto finished = fixture.recorder.named(u"writer.finished"_s).value(0);
        QCOMPARE(finished.level, dz::DiagnosticLogLevel::info);
        QCOMPARE(finished.metadata.value(u"outcome"_s), u"applied"_s);
        QCOMPARE(finished.metadata.value(u"appliedEditCount"_s), u"3"_s);
        QCOMPARE(finished.metadata.value(u"transports"_s), u"selectedText,selectedText,selectedText"_s);
        QCOMPARE(finished.content.value(u"textAfter"_s), u"The cat and the dog"_s);
        // Every event of the write carries its session and its own request id.
        const auto events = fixture.writerEvents();
        for (const auto &event : events) {
            QCOMPARE(event.sessionID, std::optional(fixture.sessionID));
            QCOMPARE(event.requestID, events.first().requestID);
            QCOMPARE(event.subsystem, u"correction_application"_s);
        }
        // A host that takes the text at once is confirmed by two reads, one poll apart.
        QCOMPARE(fixture.metadata(u"writer.readback"_s).value(0).value(u"reads"_s), u"2"_s);
        QCOMPARE(fixture.metadata(u"writer.readback"_s).value(0).value(u"stableExpectedReads"_s), u"2"_s);
        QVERIFY(fixture.clipboardIsTheUsers());
    }

    // Edits at one place end up as the caller listed them (the text the edits predict): two
    // insertions in their order, an insertion listed first in front of the text replaced there.
    void editsAtOnePlace_data() {
        QTest::addColumn<std::vector<FieldEdit>>("edits");
        QTest::addRow("two insertions") << std::vector<FieldEdit>{{{4, 0}, {}, u"X"_s}, {{4, 0}, {}, u"Y"_s}};
        QTest::addRow("insertion, then a replacement")
            << std::vector<FieldEdit>{{{4, 0}, {}, u"very "_s}, {{4, 3}, u"teh"_s, u"the"_s}};
        QTest::addRow("three at one place, one before")
            << std::vector<FieldEdit>{{{0, 3}, u"Buy"_s, u"Get"_s}, {{4, 0}, {}, u"X"_s}, {{4, 0}, {}, u"Y"_s},
                                      {{4, 3}, u"teh"_s, u"the"_s}};
    }
    void editsAtOnePlace() {
        QFETCH(std::vector<FieldEdit>, edits);
        WriterFixture fixture(u"Buy teh milk"_s);
        const QString predicted = *FieldEdit::applying(edits, u"Buy teh milk"_s);
        QCOMPARE(fixture.write(edits, u"Buy teh milk"_s), applied(predicted));
        QCOMPARE(fixture.text(), predicted);
    }

    void cancellation_data() {
        QTest::addColumn<bool>("afterFirstEdit");
        QTest::addColumn<FieldWriteOutcome>("expected");
        QTest::addColumn<QString>("text");
        QTest::addRow("before the first edit") << false << notApplied(FieldWriteFailure::cancelled)
                                               << u"teh cat adn"_s;
        QTest::addRow("after one landed edit")
            << true << failedAfterMutation(FieldWriteFailure::cancelled) << u"teh cat and"_s;
    }
    void cancellation() {
        QFETCH(bool, afterFirstEdit);
        QFETCH(FieldWriteOutcome, expected);
        QFETCH(QString, text);
        WriterFixture fixture(u"teh cat adn"_s);
        dz::CancellationSource source;
        if (!afterFirstEdit) {
            source.cancel();
        }
        // Cancelled while the first edit is read back: the read-back runs to its end.
        auto cancelOnce = [&] {
            if (afterFirstEdit) {
                source.cancel();
            }
        };
        const auto outcome = fixture.write({{{0, 3}, u"teh"_s, u"the"_s}, {{8, 3}, u"adn"_s, u"and"_s}},
                                           u"teh cat adn"_s, true, cancelOnce, source.token());
        QCOMPARE(outcome, expected);
        QCOMPARE(fixture.text(), text);
        if (afterFirstEdit) {
            QCOMPARE(fixture.metadata(u"writer.readback"_s).value(0).value(u"outcome"_s), u"applied"_s);
        }
        QCOMPARE(fixture.recorder.named(u"writer.finished"_s).size(), 1);
    }

    // The field loses focus after the guards: the write stops with fieldNotFocused, logged at
    // info level whether or not an edit had landed, and the caret is left alone.
    void focusLostDuringTheWrite_data() {
        QTest::addColumn<bool>("afterFirstEdit");
        QTest::addColumn<FieldWriteOutcome>("expected");
        QTest::addRow("before any edit") << false << notApplied(FieldWriteFailure::fieldNotFocused);
        QTest::addRow("after one edit") << true << failedAfterMutation(FieldWriteFailure::fieldNotFocused);
    }
    void focusLostDuringTheWrite() {
        QFETCH(bool, afterFirstEdit);
        QFETCH(FieldWriteOutcome, expected);
        WriterFixture fixture(u"teh cat adn"_s);
        const auto other = fixture.desktop.addTextField(fixture.window, {});
        // Waits: the first read-back's poll, then (with a selection that never settles) the
        // second edit's selection polls; the user clicks elsewhere at the first or the second.
        int waits = 0;
        auto clickElsewhere = [&] {
            if (++waits == (afterFirstEdit ? 2 : 1)) {
                fixture.desktop.setFocusedElement(other);
            }
            if (waits == 1) {
                fixture.desktop.addFault(fixture.field, u"set:AXSelectedTextRange"_s, SimulatedFault::ignoredWrite());
            }
        };
        if (!afterFirstEdit) {
            fixture.desktop.addFault(fixture.field, u"set:AXSelectedTextRange"_s, SimulatedFault::ignoredWrite());
        }
        const auto outcome = fixture.write({{{0, 3}, u"teh"_s, u"the"_s}, {{8, 3}, u"adn"_s, u"and"_s}},
                                           u"teh cat adn"_s, true, clickElsewhere);
        QCOMPARE(outcome, expected);
        QCOMPARE(fixture.text(), afterFirstEdit ? u"teh cat and"_s : u"teh cat adn"_s);
        QCOMPARE(fixture.metadata(u"writer.caret_not_restored"_s).value(0).value(u"reason"_s), u"fieldNotFocused"_s);
        QCOMPARE(fixture.recorder.named(u"writer.finished"_s).value(0).level, dz::DiagnosticLogLevel::info);
    }

    // Without a log the writer writes the same and records nothing.
    void writesWithoutALog() {
        WriterFixture fixture(u"Buy teh milk"_s);
        fixture.writer = std::make_unique<FieldWriter>(
            FieldWriter::Dependencies{*fixture.service, fixture.actor, fixture.clock, nullptr});
        QCOMPARE(fixture.write({{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s), applied(u"Buy the milk"_s));
        QVERIFY(fixture.writerEvents().isEmpty());
    }

    // MARK: the caret

    void caretMapping_data() {
        QTest::addColumn<UTF16Range>("caret");
        QTest::addColumn<std::vector<FieldWriter::AppliedSelection>>("applied");
        QTest::addColumn<UTF16Range>("expected");
        using Selections = std::vector<FieldWriter::AppliedSelection>;
        QTest::addRow("after an edit before it") << UTF16Range{10, 0} << Selections{{2, 3, 3, {}}}
                                                 << UTF16Range{13, 0};
        QTest::addRow("inside a replaced range") << UTF16Range{10, 0} << Selections{{8, 4, 2, {}}}
                                                 << UTF16Range{14, 0};
        QTest::addRow("at the start of a replaced range") << UTF16Range{10, 0} << Selections{{10, 4, 0, {}}}
                                                          << UTF16Range{10, 0};
        QTest::addRow("insertion at the caret") << UTF16Range{10, 0} << Selections{{10, 0, 3, {}}}
                                                << UTF16Range{13, 0};
        QTest::addRow("selection over two edits") << UTF16Range{10, 5} << Selections{{13, 1, 0, {}}, {11, 1, 0, {}}}
                                                  << UTF16Range{12, 0};
        QTest::addRow("clamped at zero") << UTF16Range{2, 0} << Selections{{0, 2, -5, {}}} << UTF16Range{0, 0};
        QTest::addRow("edit after the caret") << UTF16Range{3, 2} << Selections{{5, 2, 4, {}}} << UTF16Range{3, 2};
    }
    void caretMapping() {
        QFETCH(UTF16Range, caret);
        QFETCH(std::vector<FieldWriter::AppliedSelection>, applied);
        QFETCH(UTF16Range, expected);
        QCOMPARE(FieldWriter::caret(caret, applied), expected);
    }

    // A write stopped because the user typed: the caret the writer computed belongs to the text
    // it last confirmed, so the user's caret stays where the user left it.
    void caretStaysWhenTheUserTyped() {
        WriterFixture fixture(u"Buy teh milk"_s);
        fixture.desktop.userSelect(fixture.field, {12, 0});
        // The host does not take the selection until the user types.
        fixture.desktop.addFault(fixture.field, u"set:AXSelectedTextRange"_s, SimulatedFault::ignoredWrite());
        bool typed = false;
        auto userTypes = [&] {
            if (!typed) {
                typed = true;
                fixture.desktop.clearFaults();
                fixture.desktop.userEdit(fixture.field, u"Buy teh milk!"_s, {13, 0});
            }
        };
        const auto outcome = fixture.write({{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s, true, userTypes);
        QCOMPARE(outcome, notApplied(FieldWriteFailure::rangeNotSelectable));
        QCOMPARE(fixture.text(), u"Buy teh milk!"_s);
        QCOMPARE(fixture.desktop.selection(fixture.field), (UTF16Range{13, 0}));
        QCOMPARE(fixture.metadata(u"writer.caret_not_restored"_s).value(0).value(u"reason"_s), u"sourceChanged"_s);
    }

    // MARK: selecting

    // A selection that never settles is given the settle bound, polled, then given up.
    void selectionSettleBound() {
        WriterFixture fixture(u"Buy teh milk"_s);
        fixture.desktop.addFault(fixture.field, u"set:AXSelectedTextRange"_s, SimulatedFault::ignoredWrite());
        const auto started = fixture.clock.monotonic();
        const auto outcome = fixture.write({{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s);
        QCOMPARE(outcome, notApplied(FieldWriteFailure::rangeNotSelectable));
        const auto first = fixture.metadata(u"writer.select_range"_s).value(0);
        QCOMPARE(first.value(u"outcome"_s), u"timedOut"_s);
        QCOMPARE(first.value(u"reads"_s), u"26"_s);
        QCOMPARE(first.value(u"durationMs"_s), u"250"_s);
        QCOMPARE(first.value(u"observed"_s), u"12:0"_s);
        QCOMPARE(fixture.metadata(u"writer.selection_failed"_s).value(0).value(u"candidateLocations"_s), u"4"_s);
        QCOMPARE(fixture.clock.monotonic() - started, std::chrono::nanoseconds(250ms));
        // The caret never left its place: nothing is set to put it back.
        QCOMPARE(fixture.metadata(u"writer.caret_restored"_s).value(0).value(u"moved"_s), u"false"_s);
    }

    // Web text areas try the locations shifted back by the line feeds before the edit. Without
    // a context the fully shifted location comes first; with one, a context that cannot be read
    // back sends the whole list round again in that order, each location selected directly.
    void webCandidateOrder_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<UTF16Range>>("selections");
        QTest::addRow("no context: fully shifted first")
            << u"a\nb\nc\nteh"_s << QList<UTF16Range>{{3, 3}, {6, 3}, {4, 3}, {5, 3}};
        QTest::addRow("unreadable context: list restarted")
            << u"a\nb\nc\nteh cat"_s << QList<UTF16Range>{{6, 7}, {3, 3}, {6, 3}, {4, 3}, {5, 3}};
    }
    void webCandidateOrder() {
        QFETCH(QString, text);
        QFETCH(QList<UTF16Range>, selections);
        WriterFixture fixture(text, true, dz::TextEngine::web);
        fixture.desktop.addFault(fixture.field, u"AXSelectedText"_s, SimulatedFault::errorAlways(dz::AXError::failure));
        const auto outcome = fixture.write({{{6, 3}, u"teh"_s, u"the"_s}}, text);
        QCOMPARE(outcome, notApplied(FieldWriteFailure::rangeNotSelectable));
        auto calls = fixture.rangeCalls(u"set:AXSelectedTextRange"_s);
        calls.removeLast(); // the caret put back
        QCOMPARE(calls, selections);
        const auto failed = fixture.metadata(u"writer.selection_failed"_s).value(0);
        QCOMPARE(failed.value(u"candidateLocations"_s), u"3,6,4,5"_s);
        QCOMPARE(failed.value(u"engine"_s), u"web"_s);
    }

    // Twenty line feeds before the edit: sixteen locations at most, the smallest shifts left out.
    void webCandidateLimit() {
        const QString text = QString(20, u'\n') + u"teh"_s;
        WriterFixture fixture(text, true, dz::TextEngine::web);
        fixture.desktop.addFault(fixture.field, u"AXSelectedText"_s, SimulatedFault::errorAlways(dz::AXError::failure));
        QCOMPARE(fixture.write({{{20, 3}, u"teh"_s, u"the"_s}}, text),
                 notApplied(FieldWriteFailure::rangeNotSelectable));
        // No context (the edit is its whole line): the fully shifted location first.
        QStringList expected{u"0"_s, u"20"_s};
        for (int shift = 19; shift >= 6; --shift) {
            expected.append(QString::number(20 - shift));
        }
        QCOMPARE(fixture.metadata(u"writer.selection_failed"_s).value(0).value(u"candidateLocations"_s),
                 expected.join(u','));
    }

    void selectionContext_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<UTF16Range>("range");
        QTest::addColumn<QString>("context");
        QTest::addColumn<qint64>("offset");
        QTest::addRow("whole short line") << u"Hello teh world"_s << UTF16Range{6, 3} << u"Hello teh world"_s
                                          << qint64(6);
        QTest::addRow("list marker left out") << u"- teh cat"_s << UTF16Range{2, 3} << u"teh cat"_s << qint64(0);
        QTest::addRow("edit is its line") << u"a\nteh\nb"_s << UTF16Range{2, 3} << QString() << qint64(-1);
        QTest::addRow("reach of sixteen") << QString(20, u'x') + u" teh "_s + QString(20, u'y') << UTF16Range{21, 3}
                                          << QString(15, u'x') + u" teh "_s + QString(15, u'y') << qint64(16);
        QTest::addRow("surrogate pair at the bound moved inwards")
            << u"\U0001F600"_s + QString(15, u'x') + u"teh"_s << UTF16Range{17, 3} << QString(15, u'x') + u"teh"_s
            << qint64(15);
        QTest::addRow("combining mark at the bound: none")
            << u"e\u0301"_s + QString(15, u'x') + u"teh"_s << UTF16Range{17, 3} << QString() << qint64(-1);
        QTest::addRow("outside the text") << u"abc"_s << UTF16Range{2, 3} << QString() << qint64(-1);
    }
    void selectionContext() {
        QFETCH(QString, text);
        QFETCH(UTF16Range, range);
        QFETCH(QString, context);
        QFETCH(qint64, offset);
        const auto found = dz::SelectionOffsetMapper::context(range, text, FieldWriter::contextReach);
        if (offset < 0) {
            QVERIFY(!found);
        } else {
            QVERIFY(found);
            QCOMPARE(found->text, context);
            QCOMPARE(found->offset, offset);
        }
    }

    // A native field tries only the planned location, and accepts it unverified when its
    // selected text cannot be read.
    void nativeSelectionUnverifiable() {
        WriterFixture fixture(u"a\nb\nteh"_s);
        fixture.desktop.addFault(fixture.field, u"AXSelectedText"_s, SimulatedFault::errorAlways(dz::AXError::failure));
        QCOMPARE(fixture.write({{{4, 3}, u"teh"_s, u"the"_s}}, u"a\nb\nteh"_s), applied(u"a\nb\nthe"_s));
        QCOMPARE(fixture.metadata(u"writer.selection_unverifiable"_s).value(0).value(u"candidate"_s), u"4:3"_s);
    }

    // The same edits found in a web text area whose selection reads the planned ranges.
    void webEditFound() {
        WriterFixture fixture(u"a\nb\nc\nteh cat"_s, true, dz::TextEngine::web);
        const auto outcome = fixture.write({{{6, 3}, u"teh"_s, u"the"_s}}, u"a\nb\nc\nteh cat"_s);
        QCOMPARE(outcome, applied(u"a\nb\nc\nthe cat"_s));
        QCOMPARE(fixture.metadata(u"writer.context_verified"_s).value(0).value(u"matches"_s), u"true"_s);
    }

    // MARK: setter and paste

    // A host that takes the setter call and leaves the field alone is learnt; the same step
    // pastes, and the next write for that host pastes at once.
    void ignoringHostLearnt() {
        WriterFixture fixture(u"Buy teh milk"_s);
        fixture.desktop.addFault(fixture.field, u"set:AXSelectedText"_s, SimulatedFault::ignoredWrite());
        const auto outcome = fixture.write({{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s);
        QCOMPARE(outcome, applied(u"Buy the milk"_s));
        QVERIFY(fixture.on([&] { return fixture.writer->hostsIgnoringSelectedText.contains(WriterFixture::bundle); }));
        QCOMPARE(fixture.metadata(u"writer.host_ignores_selected_text"_s).value(0).value(u"ignoringHostCount"_s),
                 u"1"_s);
        QCOMPARE(fixture.recorder.named(u"writer.finished"_s).value(0).metadata.value(u"transports"_s), u"paste"_s);
        const auto readbacks = fixture.metadata(u"writer.readback"_s);
        QCOMPARE(readbacks.value(0).value(u"outcome"_s), u"unchanged.writeIgnored"_s);
        QCOMPARE(readbacks.value(0).value(u"durationMs"_s), u"400"_s);
        QVERIFY(fixture.clipboardIsTheUsers());

        fixture.recorder.clear();
        fixture.desktop.clearCalls();
        const auto second = fixture.write({{{9, 3}, u"ilk"_s, u"alt"_s}}, u"Buy the milk"_s);
        QCOMPARE(second, applied(u"Buy the malt"_s));
        QCOMPARE(fixture.callCount(u"set:AXSelectedText"_s), 0);
        const auto method = fixture.metadata(u"writer.method_chosen"_s).value(0);
        QCOMPARE(method.value(u"method"_s), u"paste"_s);
        QCOMPARE(method.value(u"reason"_s), u"hostIgnoresSelectedText"_s);
        QCOMPARE(fixture.metadata(u"writer.started"_s).value(0).value(u"hostIgnoresSelectedText"_s), u"true"_s);
        QVERIFY(fixture.clipboardIsTheUsers());
    }

    // The set of ignoring hosts is emptied whole when a 65th would join it.
    void ignoringHostsEmptiedAtTheLimit_data() {
        QTest::addColumn<int>("remembered");
        QTest::addColumn<QString>("count");
        QTest::addRow("63 remembered") << 63 << u"64"_s;
        QTest::addRow("64 remembered") << 64 << u"1"_s;
    }
    void ignoringHostsEmptiedAtTheLimit() {
        QFETCH(int, remembered);
        QFETCH(QString, count);
        WriterFixture fixture(u"Buy teh milk"_s);
        fixture.on([&] {
            for (int i = 0; i < remembered; ++i) {
                fixture.writer->hostsIgnoringSelectedText.insert(u"com.example.other"_s + QString::number(i));
            }
        });
        fixture.desktop.addFault(fixture.field, u"set:AXSelectedText"_s, SimulatedFault::ignoredWrite());
        QCOMPARE(fixture.write({{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s), applied(u"Buy the milk"_s));
        QCOMPARE(fixture.metadata(u"writer.host_ignores_selected_text"_s).value(0).value(u"ignoringHostCount"_s),
                 count);
        QVERIFY(fixture.on([&] { return fixture.writer->hostsIgnoringSelectedText.contains(WriterFixture::bundle); }));
    }

    // A paste the host did not take is tried exactly once more, after the spacing between
    // pastes; the clipboard is the user's again after each.
    void onePasteRetry_data() {
        QTest::addColumn<int>("ignoredPastes");
        QTest::addColumn<FieldWriteOutcome>("expected");
        QTest::addRow("second paste lands") << 1 << applied(u"Buy the milk"_s);
        QTest::addRow("both ignored") << 2 << notApplied(FieldWriteFailure::writeIgnored);
        QTest::addRow("never a third") << 3 << notApplied(FieldWriteFailure::writeIgnored);
    }
    void onePasteRetry() {
        QFETCH(int, ignoredPastes);
        QFETCH(FieldWriteOutcome, expected);
        WriterFixture fixture(u"Buy teh milk"_s, false);
        int pastes = 0;
        fixture.desktop.setPasteSource([&]() -> std::optional<QString> {
            return ++pastes <= ignoredPastes ? std::nullopt : fixture.pasteboard.plainText();
        });
        const auto started = fixture.clock.monotonic();
        const auto outcome = fixture.write({{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s);
        QCOMPARE(outcome, expected);
        QCOMPARE(pastes, std::min(ignoredPastes + 1, 2));
        QCOMPARE(fixture.recorder.named(u"writer.paste_retried"_s).size(), 1);
        QCOMPARE(fixture.recorder.named(u"paste.restored"_s).size(), pastes);
        QVERIFY(fixture.clipboardIsTheUsers());
        // The first paste's read-back (1.5 s) has passed the 0.5 s spacing since its dispatch on
        // the clock the service measures by; on the simulated desktop's stopped uptime the
        // retry still waits the full spacing, then is confirmed one poll later.
        if (ignoredPastes == 1) {
            QCOMPARE(fixture.metadata(u"writer.readback"_s).value(0).value(u"durationMs"_s), u"1500"_s);
            QCOMPARE(fixture.clock.monotonic() - started, std::chrono::nanoseconds(1500ms + 500ms + 10ms));
        }
    }

    // A setter whose text stands in the field only after the read-back gave up: it is taken as
    // the setter's own when it matches, and as an unexpected text when the host changed it.
    void lateSetterText_data() {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("normalizes");
        QTest::addColumn<FieldWriteOutcome>("expected");
        QTest::addColumn<QString>("matchesExpected");
        QTest::addRow("as written") << u"the"_s << false << applied(u"Buy the milk"_s) << u"true"_s;
        QTest::addRow("changed by the host")
            << u"th\u00E9"_s.normalized(QString::NormalizationForm_D) << true
            << failedAfterMutation(FieldWriteFailure::unexpectedResult) << u"false"_s;
    }
    void lateSetterText() {
        QFETCH(QString, replacement);
        QFETCH(bool, normalizes);
        QFETCH(FieldWriteOutcome, expected);
        QFETCH(QString, matchesExpected);
        WriterFixture fixture(u"Buy teh milk"_s);
        // The read-back of the setter reads 41 times in its 400 ms; the text comes just after.
        fixture.desktop.setWriteQuirks(fixture.field, {.landsUnits = {}, .appearsAfterReads = 41,
                                                       .normalizesToNFC = normalizes});
        const auto outcome = fixture.write({{{4, 3}, u"teh"_s, replacement}}, u"Buy teh milk"_s);
        QCOMPARE(outcome, expected);
        QCOMPARE(fixture.metadata(u"writer.readback"_s).value(0).value(u"reads"_s), u"41"_s);
        QCOMPARE(fixture.metadata(u"writer.setter_landed_late"_s).value(0).value(u"matchesExpected"_s),
                 matchesExpected);
        // No paste follows, but the host is remembered as ignoring the setter.
        QCOMPARE(fixture.desktop.postedKeys().size(), 0);
        QVERIFY(fixture.on([&] { return fixture.writer->hostsIgnoringSelectedText.contains(WriterFixture::bundle); }));
        QVERIFY(fixture.clipboardIsTheUsers());
    }

    // A setter whose text comes a little after its read-back gave up, when the paste would
    // already be on its way: the writer waits for it first, so the edit is written once.
    void setterEchoAfterTheReadBackIsNotPastedAgain() {
        WriterFixture fixture(u"Buy helo milk"_s);
        // 41 reads in the setter's read-back; the text stands in the field from the 45th.
        fixture.desktop.setWriteQuirks(fixture.field, {.landsUnits = {}, .appearsAfterReads = 44,
                                                       .normalizesToNFC = false});
        const auto outcome = fixture.write({{{4, 4}, u"helo"_s, u"hello"_s}}, u"Buy helo milk"_s);
        QCOMPARE(outcome, applied(u"Buy hello milk"_s));
        QCOMPARE(fixture.text(), u"Buy hello milk"_s);
        QCOMPARE(fixture.desktop.postedKeys().size(), 0);
        QCOMPARE(fixture.metadata(u"writer.setter_landed_late"_s).value(0).value(u"matchesExpected"_s), u"true"_s);
        QVERIFY(fixture.clipboardIsTheUsers());
    }

    // A host that takes its paste key late, on a desktop whose clipboard sees who fetches it:
    // the replacement stays until the host fetched it, no second key goes out meanwhile, and a
    // host later than the bound is refused its paste, so the user's clipboard (a secret here)
    // never reaches the field.
    void slowHostNeverGetsTheUsersClipboard_data() {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<FieldWriteOutcome>("expected");
        QTest::addColumn<QString>("field");
        QTest::addRow("0.5 s") << 500 << applied(u"Buy the milk"_s) << u"Buy the milk"_s;
        QTest::addRow("2 s") << 2000 << applied(u"Buy the milk"_s) << u"Buy the milk"_s;
        QTest::addRow("3.5 s") << 3500 << applied(u"Buy the milk"_s) << u"Buy the milk"_s;
        QTest::addRow("6 s: past the bound")
            << 6000 << failedAfterMutation(FieldWriteFailure::writeIgnored) << u"Buy teh milk"_s;
    }
    void slowHostNeverGetsTheUsersClipboard() {
        QFETCH(int, delayMs);
        QFETCH(FieldWriteOutcome, expected);
        QFETCH(QString, field);
        const QString secret = u"my-password-123"_s;
        WriterFixture fixture(u"Buy teh milk"_s, false);
        fixture.pasteboard.trackFetches();
        fixture.pasteboard.userCopyText(secret);
        // The host queues each paste key and handles it `delayMs` later.
        std::mutex mutex; // the key is posted on the accessibility executor
        QList<dz::Duration> queued;
        fixture.desktop.setPasteSource([&]() -> std::optional<QString> {
            std::lock_guard guard(mutex);
            queued.append(fixture.clock.monotonic() + std::chrono::milliseconds(delayMs));
            return std::nullopt;
        });
        const auto host = [&] {
            std::lock_guard guard(mutex);
            while (!queued.isEmpty() && fixture.clock.monotonic() >= queued.first()) {
                queued.removeFirst();
                if (const auto pasted = fixture.pasteboard.fetchPlainText(WriterFixture::editorProcessID)) {
                    fixture.desktop.userType(fixture.field, *pasted);
                }
            }
        };
        const auto outcome = fixture.write({{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s, true, host);
        // Whatever the host still has queued is handled later still.
        fixture.clock.advance(std::chrono::milliseconds(delayMs));
        host();
        QCOMPARE(outcome, expected);
        QCOMPARE(fixture.text(), field);
        QVERIFY(!fixture.text().contains(secret));
        QCOMPARE(fixture.desktop.postedKeys().size(), 2); // one paste key, down and up
        QCOMPARE(fixture.pasteboard.plainText(), std::optional(secret));
        QCOMPARE(fixture.pasteboard.refusedProcesses().isEmpty(), delayMs < 5000);
    }

    // Hosts that write something other than what was asked: the writer says the field changed
    // into an unexpected text, never that the edit was applied.
    void hostWritesSomethingElse_data() {
        QTest::addColumn<dz::SimulatedDesktop::WriteQuirks>("quirks");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("field");
        QTest::addRow("NFC") << dz::SimulatedDesktop::WriteQuirks{{}, 0, true}
                             << u"cafe\u0301"_s << u"Buy caf\u00E9 milk"_s;
        QTest::addRow("part of the text") << dz::SimulatedDesktop::WriteQuirks{1, 0, false} << u"the"_s
                                          << u"Buy t milk"_s;
        QTest::addRow("deleted, nothing inserted") << dz::SimulatedDesktop::WriteQuirks{0, 0, false} << u"the"_s
                                                   << u"Buy  milk"_s;
    }
    void hostWritesSomethingElse() {
        QFETCH(dz::SimulatedDesktop::WriteQuirks, quirks);
        QFETCH(QString, replacement);
        QFETCH(QString, field);
        WriterFixture fixture(u"Buy teh milk"_s);
        fixture.desktop.setWriteQuirks(fixture.field, quirks);
        const auto outcome = fixture.write({{{4, 3}, u"teh"_s, replacement}}, u"Buy teh milk"_s);
        QCOMPARE(outcome, failedAfterMutation(FieldWriteFailure::unexpectedResult));
        QCOMPARE(fixture.text(), field);
        QCOMPARE(fixture.metadata(u"writer.readback"_s).value(0).value(u"stableUnexpectedReads"_s), u"5"_s);
        QCOMPARE(fixture.recorder.named(u"writer.finished"_s).value(0).level, dz::DiagnosticLogLevel::error);
    }

    // A web text area whose selection offsets leave out line feeds: the planned location is
    // wrong there, and the shifted location confirmed by its context is written.
    void webOffsetsWithoutLineFeeds() {
        WriterFixture fixture(u"a\nb\nteh cat"_s, true, dz::TextEngine::web, true);
        const auto outcome = fixture.write({{{4, 3}, u"teh"_s, u"the"_s}}, u"a\nb\nteh cat"_s);
        QCOMPARE(outcome, applied(u"a\nb\nthe cat"_s));
        QCOMPARE(fixture.metadata(u"writer.edit_applied"_s).value(0).value(u"selection"_s), u"2:3"_s);
        // The planned location's context reaches past the end of the shorter offsets.
        QCOMPARE(fixture.metadata(u"writer.select_range"_s).value(0).value(u"range"_s), u"4:7"_s);
        QVERIFY(fixture.metadata(u"writer.select_range"_s).value(0).value(u"outcome"_s) != u"settled"_s);
        const auto contexts = fixture.metadata(u"writer.context_verified"_s);
        QCOMPARE(contexts.size(), 1);
        QCOMPARE(contexts.value(0).value(u"candidate"_s), u"2:3"_s);
        QCOMPARE(contexts.value(0).value(u"matches"_s), u"true"_s);
    }

    // The user types after the paste's guard, while the clipboard is being taken over: the check
    // in the job that presses the key finds the changed text, presses nothing, and the user's
    // clipboard comes back.
    void pasteCheckedAtTheKeyPress() {
        WriterFixture fixture(u"Buy teh milk"_s, false);
        bool typed = false;
        fixture.desktop.setBeforeCallHook([&](const dz::SimulatedPendingCall &call) {
            if (!typed && call.label == u"AXFocusedUIElement"_s && fixture.pasteboard.plainText() == u"the"_s) {
                typed = true;
                fixture.desktop.userType(fixture.field, u"!"_s);
            }
        });
        const auto outcome = fixture.write({{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s);
        fixture.desktop.setBeforeCallHook({});
        QVERIFY(typed);
        QCOMPARE(outcome, notApplied(FieldWriteFailure::sourceChanged));
        QVERIFY(fixture.desktop.postedKeys().isEmpty());
        // The keystroke replaced the selected word; the paste did not land over it.
        QCOMPARE(fixture.text(), u"Buy ! milk"_s);
        const auto skipped = fixture.metadata(u"writer.paste_skipped"_s).value(0);
        QCOMPARE(skipped.value(u"reason"_s), u"sourceChanged"_s);
        QCOMPARE(skipped.value(u"atKeyPress"_s), u"true"_s);
        QVERIFY(fixture.clipboardIsTheUsers());
    }

    // A key the user holds would turn the paste's shortcut into another shortcut: the paste waits
    // for its release, and is not dispatched when it is held too long.
    void heldKeyDelaysThePaste_data() {
        QTest::addColumn<bool>("released");
        QTest::addColumn<FieldWriteOutcome>("expected");
        QTest::addRow("released in time") << true << applied(u"Buy the milk"_s);
        QTest::addRow("held throughout") << false << notApplied(FieldWriteFailure::writeIgnored);
    }
    void heldKeyDelaysThePaste() {
        QFETCH(bool, released);
        QFETCH(FieldWriteOutcome, expected);
        WriterFixture fixture(u"Buy teh milk"_s, false);
        fixture.desktop.holdKey(0);
        auto letGo = [&] {
            if (released) {
                fixture.desktop.releaseKey(0);
            }
        };
        const auto outcome = fixture.write({{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s, true, letGo);
        QCOMPARE(outcome, expected);
        QVERIFY(fixture.desktop.keysTurnedIntoShortcuts().isEmpty());
        if (!released) {
            QVERIFY(fixture.desktop.postedKeys().isEmpty());
            const auto unavailable = fixture.metadata(u"writer.paste_unavailable"_s);
            QCOMPARE(unavailable.size(), 2);
            QCOMPARE(unavailable.value(0).value(u"pasteFailure"_s), u"keyHeld"_s);
        }
        QVERIFY(fixture.clipboardIsTheUsers());
    }

    // MARK: read-back

    // A fix of a no-break space to a space: the untouched field matches the expected text
    // loosely, so only an exact read confirms it, and a host that ignores the setter is learnt.
    void looselyEqualFixNeedsAnExactRead() {
        WriterFixture fixture(u"a\u00A0b"_s);
        fixture.desktop.addFault(fixture.field, u"set:AXSelectedText"_s, SimulatedFault::ignoredWrite());
        fixture.desktop.setPasteSource([] { return std::optional<QString>(); });
        const auto outcome = fixture.write({{{1, 1}, u"\u00A0"_s, u" "_s}}, u"a\u00A0b"_s);
        QCOMPARE(outcome, notApplied(FieldWriteFailure::writeIgnored));
        QCOMPARE(fixture.text(), u"a\u00A0b"_s);
        QVERIFY(fixture.on([&] { return fixture.writer->hostsIgnoringSelectedText.contains(WriterFixture::bundle); }));
        QCOMPARE(fixture.recorder.named(u"writer.finished"_s).value(0).level, dz::DiagnosticLogLevel::warning);
        QVERIFY(fixture.clipboardIsTheUsers());
    }

    // A host that hands back another text: five identical reads end the read-back early.
    void unexpectedTextEndsEarly() {
        WriterFixture fixture(u"teh cat"_s, false);
        fixture.pasteboard.userCopyText(WriterFixture::userCopy);
        fixture.desktop.setPasteSource([] { return std::optional(u"tthe"_s); });
        const auto outcome = fixture.write({{{0, 3}, u"teh"_s, u"the"_s}}, u"teh cat"_s);
        QCOMPARE(outcome, failedAfterMutation(FieldWriteFailure::unexpectedResult));
        const auto readback = fixture.metadata(u"writer.readback"_s).value(0);
        QCOMPARE(readback.value(u"outcome"_s), u"unexpected"_s);
        QCOMPARE(readback.value(u"reads"_s), u"5"_s);
        QCOMPARE(readback.value(u"stableUnexpectedReads"_s), u"5"_s);
        QCOMPARE(readback.value(u"durationMs"_s), u"40"_s);
        QCOMPARE(readback.value(u"divergenceStart"_s), u"1"_s);
        QCOMPARE(readback.value(u"divergenceExpectedLength"_s), u"0"_s);
        QCOMPARE(readback.value(u"divergenceObservedLength"_s), u"1"_s);
        QCOMPARE(readback.value(u"observedUTF16Count"_s), u"8"_s);
        // No caret is put back into a text the writer did not expect.
        QCOMPARE(fixture.metadata(u"writer.caret_not_restored"_s).value(0).value(u"reason"_s), u"noCaret"_s);
        QCOMPARE(fixture.recorder.named(u"writer.finished"_s).value(0).level, dz::DiagnosticLogLevel::error);
        QVERIFY(fixture.clipboardIsTheUsers());
    }

    void divergence_data() {
        QTest::addColumn<QString>("observed");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<std::optional<UTF16Range>>("caret");
        QTest::addColumn<QStringList>("fields");
        QTest::addRow("missing letter") << u"Hello wrld"_s << u"Hello world"_s << std::optional(UTF16Range{10, 0})
                                        << QStringList{u"7"_s, u"1"_s, u"0"_s, u"10"_s, u"10:0"_s, u"false"_s};
        QTest::addRow("suffix bounded by the prefix") << u"aa"_s << u"aaa"_s << std::optional<UTF16Range>()
                                                      << QStringList{u"2"_s, u"1"_s, u"0"_s, u"2"_s};
        QTest::addRow("at the caret") << u"abX"_s << u"abc"_s << std::optional(UTF16Range{2, 0})
                                      << QStringList{u"2"_s, u"1"_s, u"1"_s, u"3"_s, u"2:0"_s, u"true"_s};
    }
    void divergence() {
        QFETCH(QString, observed);
        QFETCH(QString, expected);
        QFETCH(std::optional<UTF16Range>, caret);
        QFETCH(QStringList, fields);
        const auto result = FieldWriter::divergence(observed, expected, caret);
        QStringList values{result.value(u"divergenceStart"_s), result.value(u"divergenceExpectedLength"_s),
                           result.value(u"divergenceObservedLength"_s), result.value(u"observedUTF16Count"_s)};
        if (caret) {
            values << result.value(u"caretAtReadback"_s) << result.value(u"divergenceAfterCaret"_s);
        }
        QCOMPARE(values, fields);
    }

    // MARK: writes in turn

    // A second write waits for the first and then checks the field as the first left it.
    void writesRunInTurn() {
        WriterFixture fixture(u"teh cat"_s);
        auto first = fixture.writer->apply({{{0, 3}, u"teh"_s, u"the"_s}}, u"teh cat"_s, std::nullopt, fixture.target,
                                           std::nullopt, true);
        std::optional<FieldWriteOutcome> second;
        const std::vector<FieldEdit> edits{{{4, 3}, u"cat"_s, u"dog"_s}};
        auto wait = [&]() -> QCoro::Task<> {
            second = co_await fixture.writer->apply(edits, u"teh cat"_s, std::nullopt, fixture.target, std::nullopt,
                                                    true);
        };
        auto waiting = wait();
        QCOMPARE(fixture.writer->waitingWrites(), std::size_t(1));
        QCOMPARE(fixture.drive(std::move(first)), applied(u"the cat"_s));
        QTRY_VERIFY(second);
        QCOMPARE(*second, notApplied(FieldWriteFailure::sourceChanged));
        QCOMPARE(fixture.text(), u"the cat"_s);
    }

    // An undo's inverse edits, after the user typed elsewhere, meet a text they were not made for.
    void undoAfterTheUserTyped() {
        WriterFixture fixture(u"Buy teh milk"_s);
        const std::vector<FieldEdit> fix{{{4, 3}, u"teh"_s, u"the"_s}};
        QCOMPARE(fixture.write(fix, u"Buy teh milk"_s), applied(u"Buy the milk"_s));
        const auto inverses = dz::CorrectionUndoEdit::inversesOf(fix, u"Buy teh milk"_s, u"Buy the milk"_s);
        QVERIFY(inverses);
        fixture.desktop.userEdit(fixture.field, u"Buy the milk today"_s, {18, 0});
        fixture.recorder.clear();
        QCOMPARE(fixture.write(*inverses, u"Buy the milk"_s), notApplied(FieldWriteFailure::sourceChanged));
        QCOMPARE(fixture.text(), u"Buy the milk today"_s);
        const auto rejected = fixture.recorder.named(u"writer.rejected"_s).value(0);
        QCOMPARE(rejected.content.value(u"currentText"_s), u"Buy the milk today"_s);
        QCOMPARE(rejected.metadata.value(u"currentUTF16Count"_s), u"18"_s);
    }

    void editContent() {
        const QString text = QString(600, u'x') + u"teh"_s;
        const auto content =
            FieldWriter::editContent({{{600, 3}, u"teh"_s, u"the"_s}, {{0, 1}, u"x"_s, u"y"_s}}, text);
        QCOMPARE(content.value(u"originals"_s), u"teh\u001Fx"_s);
        QCOMPARE(content.value(u"replacements"_s), u"the\u001Fy"_s);
        QCOMPARE(content.value(u"contextsBefore"_s), QString(500, u'x') + u"\u001F"_s);
        QCOMPARE(content.value(u"contextsAfter"_s), u"\u001F"_s + QString(200, u'x'));
    }
};

DZ_TEST_MAIN(FieldWriterTest)
#include "tst_field_writer.moc"
