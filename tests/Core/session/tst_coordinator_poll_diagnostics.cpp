// The poll's trace in the diagnostic log over the simulated desktop and the manual clock:
// triggers queued behind a running poll, gated passes and failed reads through their repeat
// filters (300 s runs, the count of what was swallowed), the snapshot record keyed by field,
// hash and selection, the field change records with their edit, the decision record, and the
// keys, filters and previous read that move on every poll even without a log.
#include "SessionTestSupport.h"
#include "support/TestMain.h"

using namespace std::chrono;

namespace dz {
// A tag that is only declared: as a template argument it needs no definition, and it selects the
// specialization below, which gives these tests their own view of the coordinator.
struct PollDiagnosticsAccess;
template <>
struct CoordinatorTestAccess<PollDiagnosticsAccess> {
    using C = FieldSessionCoordinator;
    // The accessors return references into the coordinator, so what they show moves with the next
    // poll. A test that compares before and after must take a copy first, as the value change and
    // no-log tests do.
    static const std::optional<QString> &lastSnapshotLogKey(const C &c) { return c.m_lastSnapshotLogKey; }
    static const std::optional<C::ObservedField> &lastObservedField(const C &c) { return c.m_lastObservedField; }
    // Each filter exposes lastKey(), the key of the run it is in, and suppressed(), the number of
    // entries swallowed in that run. Reading them lets a test check the filtering apart from the
    // written records.
    static const DiagnosticRepeatFilter &gateFilter(const C &c) { return c.m_pollGateLogFilter; }
    static const DiagnosticRepeatFilter &unavailableFilter(const C &c) { return c.m_fieldUnavailableLogFilter; }
    static const DiagnosticRepeatFilter &decisionFilter(const C &c) { return c.m_pollDecisionLogFilter; }
};
} // namespace dz

using namespace dz;
using namespace dz::test;

namespace {

using Diagnostics = CoordinatorTestAccess<PollDiagnosticsAccess>;
using Setup = std::function<void(SessionFixture &)>;

const QString kAccessibility = QStringLiteral("accessibility");

QString s(const char *text) { return QString::fromUtf8(text); }

// A long text whose read is a window around the caret.
QString longText() { return QStringLiteral("Word wrld ").repeated(3000); }

// Every record of the poll is a debug event without message or request, under the session
// current when it was written.
void verifyShape(const DiagnosticEvent &event) {
    // A failing check returns from this helper only. The test is marked as failed but the caller
    // goes on, so callers check the size of the event list themselves before they index into it.
    QCOMPARE(event.level, DiagnosticLogLevel::debug);
    QVERIFY(!event.message);
    QVERIFY(!event.requestID);
}

} // namespace

// QTest columns and QFETCH carry their values as QVariant, so the function type has to be a known
// metatype. The macro specializes a Qt template and therefore stands outside the anonymous
// namespace.
Q_DECLARE_METATYPE(Setup)

class CoordinatorPollDiagnosticsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void triggersQueuedBehindARunningPoll_data() {
        QTest::addColumn<QStringList>("triggers");
        QTest::addColumn<QStringList>("written"); // trigger ">" the trigger it replaced
        // The first trigger finds an empty queue and names "none" as the replaced one. After that
        // each record names the trigger it pushed out, so a, b, c give a>none, b>a, c>b.
        QTest::addRow("three different") << QStringList{s("a"), s("b"), s("c")}
                                         << QStringList{s("a>none"), s("b>a"), s("c>b")};
        // Queuing the trigger that already waits changes nothing and writes nothing, so three
        // requests leave two records.
        QTest::addRow("a repeat of the queued one") << QStringList{s("a"), s("a"), s("b")}
                                                    << QStringList{s("a>none"), s("b>a")};
        // Only the trigger waiting now counts as a repeat. The last "a" replaces "b" and is
        // written, although "a" was queued before.
        QTest::addRow("back to an earlier one") << QStringList{s("a"), s("b"), s("a")}
                                                << QStringList{s("a>none"), s("b>a"), s("a>b")};
    }
    void triggersQueuedBehindARunningPoll() {
        QFETCH(QStringList, triggers);
        QFETCH(QStringList, written);
        SessionFixture f;
        const QUuid sessionID = f.session()->id;
        f.recorder.clear();
        // The hold keeps the poll's read waiting, so the poll is still running when the triggers
        // below arrive. Without it each request would find no poll to queue behind.
        f.hold();
        // This trigger starts the poll itself and is never queued, which is why no expected row
        // mentions it.
        f.poll(s("watchdog"));
        for (const QString &trigger : triggers) {
            Internals::requestPoll(*f.coordinator, trigger);
        }
        f.release();
        QStringList seen;
        for (const auto &event : f.events(s("poll.queued"))) {
            verifyShape(event);
            QCOMPARE(event.subsystem, kAccessibility);
            QCOMPARE(event.sessionID, std::optional(sessionID));
            // The keys come sorted by name, so the list must be written in that order. Comparing
            // the whole list also rules out further fields.
            QCOMPARE(event.metadata.keys(), (QStringList{s("replacedTrigger"), s("trigger")}));
            seen.append(event.metadata.value(s("trigger")) + u'>' + event.metadata.value(s("replacedTrigger")));
        }
        QCOMPARE(seen, written);
    }

    // A pass gated with the same values is written once per 300 s run; the first one of the next
    // run says how many were swallowed and for how long. A pass that reads starts afresh.
    void aRepeatedGateIsWrittenOncePerRun() {
        SessionFixture f;
        const QUuid sessionID = f.session()->id;
        f.recorder.clear();
        // A fix in progress makes the gate answer "wait": the poll ends before any read and the
        // session stays, hence hasSession is true below.
        f.store->setApplicationInProgress(true);
        // Taken after the flag is set, so that it is the state the gated passes see.
        const QString state = f.store->state().diagnosticName();
        for (int i = 0; i < 3; ++i) {
            f.poll(s("watchdog"));
        }
        auto gated = f.events(s("poll.gated"));
        QCOMPARE(gated.size(), 1);
        verifyShape(gated[0]);
        QCOMPARE(gated[0].subsystem, kAccessibility);
        QCOMPARE(gated[0].sessionID, std::optional(sessionID));
        // The whole map is compared, so a repeat count on this first record would fail the test.
        // The trigger and the assistant state are written but do not belong to the filter's key.
        const DiagnosticFields expected{{s("gate"), s("wait")},
                                        {s("userSessionActive"), s("true")},
                                        {s("activeBundleIdentifier"), SessionFixture::editorBundle},
                                        {s("trusted"), s("true")},
                                        {s("paused"), s("false")},
                                        {s("applying"), s("true")},
                                        {s("scrolling"), s("false")},
                                        {s("dazEvizaFrontmost"), s("false")},
                                        {s("hasSession"), s("true")},
                                        {s("trigger"), s("watchdog")},
                                        {s("assistantState"), state}};
        QCOMPARE(gated[0].metadata, expected);
        // The key: the gate's values in the order of their names.
        QCOMPARE(Diagnostics::gateFilter(*f.coordinator).lastKey(),
                 std::optional(SessionFixture::editorBundle + s("|true|false|wait|true|false|false|true|true")));

        // One millisecond short of the run's length, measured from the written record, so this
        // pass is still swallowed. The step of 1 ms further down reaches 300 s exactly, which
        // shows that the limit itself already opens a new run.
        f.clock.advance(300s - 1ms);
        f.poll(s("watchdog"));
        QCOMPARE(f.count(s("poll.gated")), 1);
        const qint64 swallowed = Diagnostics::gateFilter(*f.coordinator).suppressed();
        // Two passes of the loop and the one just made give at least three. The exact number is
        // read from the filter because passes the test did not ask for would count too.
        QVERIFY(swallowed >= 3);
        f.clock.advance(1ms);
        // Another trigger than before, yet this still counts as a repeat, since the trigger is not
        // part of the key. It is written because the run is over, and so it carries the swallowed
        // count and the 300000 ms.
        f.poll(s("application_activated"));
        gated = f.events(s("poll.gated"));
        QCOMPARE(gated.size(), 2);
        QCOMPARE(gated[1].metadata.value(s("repeatsSuppressed")), QString::number(swallowed));
        QCOMPARE(gated[1].metadata.value(s("repeatRunMs")), s("300000"));

        // Another value is another key: written at once, carrying the run before it.
        f.poll();
        // The count began again with the record just written, so this poll is the first repeat of
        // the new run. It is read before the pause, because the next written record takes it over
        // and starts another count.
        const qint64 swallowedSince = Diagnostics::gateFilter(*f.coordinator).suppressed();
        QVERIFY(swallowedSince >= 1);
        f.store->pause();
        f.poll();
        gated = f.events(s("poll.gated"));
        QCOMPARE(gated.size(), 3);
        QCOMPARE(gated[2].metadata.value(s("paused")), s("true"));
        QCOMPARE(gated[2].metadata.value(s("repeatsSuppressed")), QString::number(swallowedSince));
        // The clock has not moved since the second record, so the run that the pause cuts short
        // lasted 0 ms. A changed key does not wait for the 300 s to pass.
        QCOMPARE(gated[2].metadata.value(s("repeatRunMs")), s("0"));

        // A read in between: the same gate as before is written at once, with nothing carried.
        f.store->resume();
        f.store->setApplicationInProgress(false);
        f.poll();
        QVERIFY(!Diagnostics::gateFilter(*f.coordinator).lastKey());
        f.store->pause();
        f.poll();
        gated = f.events(s("poll.gated"));
        QCOMPARE(gated.size(), 4);
        QVERIFY(!gated[3].metadata.contains(s("repeatsSuppressed")));
    }

    // An unchanged field: no snapshot and no field change record, one decision per run.
    void anUnchangedFieldIsDecidedOncePerRun() {
        SessionFixture f;
        const QUuid sessionID = f.session()->id;
        f.recorder.clear();
        // The first of the four polls is written because its decision differs from the one that
        // began the session at the start. The other three have its key and are swallowed.
        for (int i = 0; i < 4; ++i) {
            f.poll(s("watchdog"));
        }
        // The start's read already recorded this field, hash and selection, so the snapshot key
        // does not change and nothing is written.
        QCOMPARE(f.count(s("poll.snapshot")), 0);
        QCOMPARE(f.count(s("field.value_changed")) + f.count(s("field.selection_changed")), 0);
        auto decided = f.events(s("poll.decided"));
        QCOMPARE(decided.size(), 1);
        verifyShape(decided[0]);
        QCOMPARE(decided[0].subsystem, kAccessibility);
        QCOMPARE(decided[0].sessionID, std::optional(sessionID));
        // The duration is 0 because the manual clock stands still during the poll. Trigger, state,
        // session, bundle and duration are written but left out of the key, so a change in them
        // alone would not cause a record.
        const DiagnosticFields expected{{s("decision"), s("reuseSession")},
                                        {s("hasSnapshot"), s("true")},
                                        {s("dictationActive"), s("false")},
                                        {s("textChanged"), s("false")},
                                        {s("selectionChanged"), s("false")},
                                        {s("trigger"), s("watchdog")},
                                        {s("assistantState"), f.store->state().diagnosticName()},
                                        {s("hasSession"), s("true")},
                                        {s("bundleIdentifier"), SessionFixture::editorBundle},
                                        {s("durationMs"), s("0")}};
        QCOMPARE(decided[0].metadata, expected);
        // The key: hash, field, selection, then the five decision values in the order of their names.
        const QString field = QString::number(SessionFixture::editorProcessID) + u':' + QString::number(f.field.identity());
        // The caret stands behind the ten units of "Helo wrld.", hence 10:0. The values after it
        // are decision, dictationActive, hasSnapshot, selectionChanged and textChanged.
        QCOMPARE(Diagnostics::decisionFilter(*f.coordinator).lastKey(),
                 std::optional(f.session()->currentSnapshotHash + u'|' + field + s("|10:0|reuseSession|false|true|false|false")));

        f.clock.advance(300s - 1ms);
        f.poll();
        QCOMPARE(f.count(s("poll.decided")), 1);
        const qint64 swallowed = Diagnostics::decisionFilter(*f.coordinator).suppressed();
        // Three repeats from the loop and the one just before the limit make at least four.
        QVERIFY(swallowed >= 4);
        f.clock.advance(1ms);
        f.poll();
        decided = f.events(s("poll.decided"));
        QCOMPARE(decided.size(), 2);
        QCOMPARE(decided[1].metadata.value(s("repeatsSuppressed")), QString::number(swallowed));
        // Unlike the decision, the snapshot has no 300 s run: while its key stays the same, the
        // passing of time does not bring it back.
        QCOMPARE(f.count(s("poll.snapshot")), 0);
    }

    // The poll's duration runs from before the gate to the writing of the decision.
    void theDecisionCarriesThePollsDuration() {
        SessionFixture f;
        f.recorder.clear();
        f.setText(s("Helo wrld. More."));
        f.hold();
        f.poll(s("accessibility_valueChanged"));
        // The clock moves while the poll waits for its read, so the 40 ms fall between the poll's
        // start and its decision. Advanced before the poll or after the release, they would not be
        // counted.
        f.clock.advance(40ms);
        f.release();
        const auto decided = f.events(s("poll.decided"));
        QVERIFY(!decided.isEmpty());
        // Another text in the same field starts a new session that continues the field.
        QCOMPARE(decided[0].metadata.value(s("decision")), s("startSession.continuesField"));
        QCOMPARE(decided[0].metadata.value(s("textChanged")), s("true"));
        QCOMPARE(decided[0].metadata.value(s("selectionChanged")), s("true"));
        QCOMPARE(decided[0].metadata.value(s("durationMs")), s("40"));
    }

    // The caret moves in an unchanged text: a selection change and a snapshot of the same field.
    void theCaretMovingWritesASelectionChange() {
        SessionFixture f;
        // Kept from before the move: the hash covers the text alone, so both records below must
        // still carry it after the selection has changed.
        const QString hash = f.session()->currentSnapshotHash;
        f.recorder.clear();
        // Five units in and four long, which selects "wrld" in "Helo wrld.".
        f.desktop->userSelect(f.field, UTF16Range{5, 4});
        f.drain();
        f.poll(s("accessibility_selectionChanged"));

        const auto changes = f.events(s("field.selection_changed"));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(f.count(s("field.value_changed")), 0);
        verifyShape(changes[0]);
        const DiagnosticFields metadata{{s("trigger"), s("accessibility_selectionChanged")},
                                        {s("bundleIdentifier"), SessionFixture::editorBundle},
                                        {s("documentUTF16Count"), s("10")},
                                        {s("snapshotUTF16Count"), s("10")},
                                        {s("previousSnapshotUTF16Count"), s("10")},
                                        {s("textBaseUTF16Offset"), s("0")},
                                        {s("sameWindow"), s("true")},
                                        {s("selection"), s("5:4")},
                                        {s("previousSelection"), s("10:0")},
                                        {s("snapshotHash"), hash}};
        QCOMPARE(changes[0].metadata, metadata);
        // The expected content comes from the same helper, fed with the range relative to the text
        // read. The base offset is 0 here, so document and local positions agree.
        QCOMPARE(changes[0].content, FieldDiagnosticContext::surroundings(UTF16Range{5, 4}, s("Helo wrld.")));

        const auto snapshots = f.events(s("poll.snapshot"));
        QCOMPARE(snapshots.size(), 1);
        verifyShape(snapshots[0]);
        QCOMPARE(snapshots[0].metadata.value(s("isNewField")), s("false"));
        QCOMPARE(snapshots[0].metadata.value(s("selection")), s("5:4"));
        QCOMPARE(snapshots[0].metadata.value(s("snapshotHash")), hash);
        // The web context and the document's text are written for a new field only. The same field
        // with a moved caret gets the short form, without content.
        QVERIFY(!snapshots[0].metadata.contains(s("webContextAvailable")));
        QVERIFY(snapshots[0].content.isEmpty());
    }

    // Focus moves to another field: a new field's snapshot with its text, no field change.
    void anotherFieldIsANewFieldWithoutAChange() {
        SessionFixture f;
        // The focus change leads to another session, so the old identifier has to be taken now.
        // The snapshot is written before the decision and still belongs to the old session.
        const QUuid previousSession = f.session()->id;
        SimulatedDesktop::TextField setup;
        setup.value = s("Another field.");
        setup.selection = {3, 0};
        const AXElement other = f.desktop->addTextField(f.window, setup);
        f.recorder.clear();
        f.desktop->setFocusedElement(other);
        f.drain();
        f.poll(s("accessibility_focusChanged"));

        // The previous read belongs to another field, so its text and selection are nothing to
        // compare with. The new field is told by its snapshot alone.
        QCOMPARE(f.count(s("field.value_changed")) + f.count(s("field.selection_changed")), 0);
        const auto snapshots = f.events(s("poll.snapshot"));
        QCOMPARE(snapshots.size(), 1);
        const DiagnosticFields &metadata = snapshots[0].metadata;
        QCOMPARE(metadata.value(s("isNewField")), s("true"));
        QCOMPARE(metadata.value(s("trigger")), s("accessibility_focusChanged"));
        QCOMPARE(metadata.value(s("bundleIdentifier")), SessionFixture::editorBundle);
        QCOMPARE(metadata.value(s("engine")), s("native"));
        QCOMPARE(metadata.value(s("processID")), QString::number(SessionFixture::editorProcessID));
        QCOMPARE(metadata.value(s("elementIdentity")), QString::number(other.identity()));
        QCOMPARE(metadata.value(s("documentUTF16Count")), s("14"));
        QCOMPARE(metadata.value(s("snapshotUTF16Count")), s("14"));
        QCOMPARE(metadata.value(s("snapshotHash")), sha256(s("Another field.")));
        QCOMPARE(metadata.value(s("selection")), s("3:0"));
        // Checked for presence only, while the fields with values known to the test are compared
        // in full.
        QVERIFY(metadata.contains(s("visibleRange")));
        QVERIFY(metadata.contains(s("mutationCapabilities")));
        QCOMPARE(metadata.value(s("canSetSelectedRange")), s("true"));
        QVERIFY(metadata.contains(s("webContextAvailable"))); // the field's context, on a new field
        QCOMPARE(snapshots[0].content.value(s("documentText")), s("Another field."));
        QCOMPARE(snapshots[0].sessionID, std::optional(previousSession)); // written before the decision
    }

    // A value change: in the same window with its single edit; in another window without one.
    void aValueChangeDescribesItsEdit_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<Setup>("edit");
        QTest::addColumn<QString>("sameWindow");
        QTest::addColumn<QString>("editRange"); // empty: no edit in the content
        // "Helo" and "Hello" share "Hel" from the front and "o wrld." from the back. What remains
        // is one "l" inserted at 3 with nothing removed, so the edit range is 3:0 although the
        // caret ends at 5.
        QTest::addRow("same window") << s("Helo wrld.") << Setup([](SessionFixture &f) {
            f.desktop->userEdit(f.field, s("Hello wrld."), UTF16Range{5, 0});
        }) << s("true") << s("3:0");
        // The text has 30000 units and the replacement keeps that length. Position 29000 is a
        // multiple of ten and so the start of a "Word". The caret at 29002 draws the read window
        // there, far from the previous one, and two different stretches of text yield no edit.
        QTest::addRow("the window moved") << longText() << Setup([](SessionFixture &f) {
            QString text = f.text();
            text.replace(29000, 4, s("Wide"));
            f.desktop->userEdit(f.field, text, UTF16Range{29002, 0});
        }) << s("false") << QString();
    }
    void aValueChangeDescribesItsEdit() {
        QFETCH(QString, before);
        QFETCH(Setup, edit);
        QFETCH(QString, sameWindow);
        QFETCH(QString, editRange);
        SessionFixture f(before);
        // Only the long text needs this step. It puts the previous read's window near the start of
        // the document, so that the edit's caret really moves the window.
        if (before.size() > AccessibilityService::textWindowLength) {
            f.desktop->userSelect(f.field, UTF16Range{100, 0});
            f.drain();
            f.poll();
        }
        // A copy, since the accessor returns a reference and the next poll replaces what it refers
        // to.
        const auto previous = Diagnostics::lastObservedField(*f.coordinator);
        QVERIFY(previous);
        f.recorder.clear();
        edit(f);
        f.drain();
        f.poll(s("accessibility_valueChanged"));

        const auto changes = f.events(s("field.value_changed"));
        QCOMPARE(changes.size(), 1);
        // The caret moved together with the text in both rows, yet a value change is told in one
        // record that also carries the selections.
        QCOMPARE(f.count(s("field.selection_changed")), 0);
        verifyShape(changes[0]);
        const auto observed = Diagnostics::lastObservedField(*f.coordinator);
        const DiagnosticFields &metadata = changes[0].metadata;
        QCOMPARE(metadata.value(s("sameWindow")), sameWindow);
        QCOMPARE(metadata.value(s("snapshotHash")), observed->hash);
        QCOMPARE(metadata.value(s("textBaseUTF16Offset")), QString::number(observed->baseOffset));
        QCOMPARE(metadata.value(s("previousSnapshotUTF16Count")), QString::number(previous->text.size()));
        QCOMPARE(metadata.value(s("snapshotUTF16Count")), QString::number(observed->text.size()));
        // Counted over the whole field, while the two snapshot counts cover only the window that
        // was read.
        QCOMPARE(metadata.value(s("documentUTF16Count")), QString::number(f.text().size()));
        QCOMPARE(metadata.value(s("previousSelection")),
                 QString::number(previous->selection.location) + u':' + QString::number(previous->selection.length));
        // The selection is kept in document positions and the text begins at the base offset. A
        // caret at 29002 in a window that begins at b therefore stands at 29002 - b in the text
        // read.
        const UTF16Range local{observed->selection.location - observed->baseOffset, observed->selection.length};
        DiagnosticFields content = FieldDiagnosticContext::surroundings(local, observed->text);
        if (!editRange.isEmpty()) {
            content.insert(s("insertedText"), s("l"));
            // An insertion still writes the removed text as an empty value, and the comparison of
            // the whole content requires the key to be there.
            content.insert(s("removedText"), QString());
            content.insert(s("editRange"), editRange);
        }
        QCOMPARE(changes[0].content, content);
    }

    // The read returns nothing: the failure's entries through their filter; the decision without
    // a snapshot.
    void aFailedReadIsFilteredAndDecidedWithoutASnapshot() {
        SessionFixture f;
        f.recorder.clear();
        // The focus rests on the window instead of a text field, so the read finds no field and
        // leaves its reasons in the service's failure metadata.
        f.desktop->setFocusedElement(f.window);
        f.drain();
        for (int i = 0; i < 3; ++i) {
            f.poll(s("watchdog"));
        }
        const auto unavailable = f.events(s("poll.field_unavailable"));
        QCOMPARE(unavailable.size(), 1);
        verifyShape(unavailable[0]);
        QCOMPARE(unavailable[0].subsystem, kAccessibility);
        const QMap<QString, QString> failure = f.service->focusedFieldFailureMetadata;
        QVERIFY(!failure.isEmpty());
        // The record is the failure's own metadata with the trigger added. The key checked below
        // is built from the failure alone, so the same failure under another trigger would count
        // as a repeat.
        DiagnosticFields expected = failure;
        expected.insert(s("trigger"), s("watchdog"));
        QCOMPARE(unavailable[0].metadata, expected);
        // The pairs are joined as name=value with commas, in the sorted order of the map, so equal
        // failures give equal keys.
        QStringList key;
        for (auto it = failure.cbegin(); it != failure.cend(); ++it) {
            key.append(it.key() + u'=' + it.value());
        }
        QCOMPARE(Diagnostics::unavailableFilter(*f.coordinator).lastKey(), std::optional(key.join(u',')));

        // The passes after the clear have the same key: the session is not part of it.
        const auto decided = f.events(s("poll.decided"));
        QCOMPARE(decided.size(), 1);
        QCOMPARE(decided[0].metadata.value(s("decision")), s("clear.idle"));
        QCOMPARE(decided[0].metadata.value(s("hasSnapshot")), s("false"));
        // With no snapshot to compare, text and selection both count as changed. That holds for
        // the later passes as well, which keeps their key the same.
        QCOMPARE(decided[0].metadata.value(s("textChanged")), s("true"));
        QCOMPARE(decided[0].metadata.value(s("selectionChanged")), s("true"));
        // The record describes the moment before the decision takes effect, so the session that
        // this very decision clears is still reported.
        QCOMPARE(decided[0].metadata.value(s("hasSession")), s("true"));
        QCOMPARE(decided[0].metadata.value(s("bundleIdentifier")), SessionFixture::editorBundle);
    }

    void theDecisionsOwnRecords_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("subsystem");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        // The poll with this application in front suspends the overlays. Only the next read, once
        // it is no longer in front, presents the same session again and writes the record, so the
        // setup must poll in between.
        QTest::addRow("a reused session presented again") << Setup([](SessionFixture &f) {
            f.workspace.setOwnApplicationActive(true);
            f.poll();
            f.workspace.setOwnApplicationActive(false);
        }) << kAccessibility << s("poll.session_reused") << s("snapshotHash");
        // The dictation has to be listening and tied to the current session, so that the poll
        // keeps the session and holds the analysis back.
        QTest::addRow("kept for a dictation") << Setup([](SessionFixture &f) {
            f.dictation.activeSession = f.session();
            f.dictation.status = LiveTranscriptionStatus::listening();
        }) << s("transcription") << s("analysis_suspended") << s("trigger");
    }
    void theDecisionsOwnRecords() {
        QFETCH(Setup, setup);
        QFETCH(QString, subsystem);
        QFETCH(QString, name);
        QFETCH(QString, key);
        SessionFixture f;
        const auto session = f.session();
        setup(f);
        // Cleared after the setup, because the first row's setup polls and would leave records of
        // its own.
        f.recorder.clear();
        f.poll(s("space_changed"));
        const auto events = f.events(name);
        QCOMPARE(events.size(), 1);
        verifyShape(events[0]);
        QCOMPARE(events[0].subsystem, subsystem);
        QCOMPARE(events[0].sessionID, std::optional(session->id));
        // Each record has a single field: the reused session tells its hash, the suspended
        // analysis the trigger of this poll.
        const QString value = key == s("trigger") ? s("space_changed") : session->currentSnapshotHash;
        QCOMPARE(events[0].metadata, (DiagnosticFields{{key, value}}));
    }

    // Without a log nothing is written, yet every key, filter and the previous read follow the
    // polls, so a log given later starts from what the loop last saw.
    void withoutALogTheKeysStillMove() {
        SessionOptions options;
        options.withLog = false;
        SessionFixture f(s("Helo wrld."), options);
        const auto &c = *f.coordinator;
        // Copied here, before the polls below move the key on.
        const std::optional<QString> firstKey = Diagnostics::lastSnapshotLogKey(c);
        QVERIFY(firstKey);
        // The key ends with the text's hash and the selection. The field's part in front of them
        // is left unchecked.
        QVERIFY(firstKey->endsWith(u'|' + sha256(s("Helo wrld.")) + s("|10:0")));
        QVERIFY(Diagnostics::decisionFilter(c).lastKey());

        f.desktop->userSelect(f.field, UTF16Range{2, 1});
        f.drain();
        f.poll();
        QVERIFY(Diagnostics::lastSnapshotLogKey(c)->endsWith(s("|2:1")));
        QVERIFY(Diagnostics::lastObservedField(c));
        QCOMPARE(Diagnostics::lastObservedField(c)->selection, (UTF16Range{2, 1}));
        QCOMPARE(Diagnostics::lastObservedField(c)->hash, sha256(s("Helo wrld.")));
        // The selection is now the same as in the previous read, so the decision settles on the
        // key of an unchanged field. The next poll is its first repeat, which is why exactly one
        // is counted.
        f.poll();
        const std::optional<QString> decisionKey = Diagnostics::decisionFilter(c).lastKey();
        f.poll();
        QCOMPARE(Diagnostics::decisionFilter(c).suppressed(), 1);
        QCOMPARE(Diagnostics::decisionFilter(c).lastKey(), decisionKey);

        f.store->setApplicationInProgress(true);
        // The first gated poll sets the key and the second is swallowed, although neither could be
        // written.
        f.poll();
        f.poll();
        QVERIFY(Diagnostics::gateFilter(c).lastKey());
        QCOMPARE(Diagnostics::gateFilter(c).suppressed(), 1);
        // The gate has to open again, or the poll after the focus change would end before its read
        // and reach neither filter.
        f.store->setApplicationInProgress(false);

        f.desktop->setFocusedElement(f.window);
        f.drain();
        f.poll();
        QVERIFY(!Diagnostics::gateFilter(c).lastKey()); // reset by the read
        QVERIFY(Diagnostics::unavailableFilter(c).lastKey());
        // The recorder was never cleared in this test, so this covers the start's own read as
        // well.
        QVERIFY(f.recorder.events().isEmpty());
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code is included
// after it, where the full class is known.
DZ_TEST_MAIN(CoordinatorPollDiagnosticsTest)
#include "tst_coordinator_poll_diagnostics.moc"
