// The transcript of a run on the simulated desktop, through the real accessibility service and
// field writer: the gateway's events applied in order (late ones of another run dropped), the
// live preview at most once per 0.06 s, a final that ends listening, the one write into the
// field when the gateway finishes (an empty field, a placeholder, a field holding a line break,
// a field the user typed into meanwhile), the pasteboard when the write fails, the 20 s wait
// for the finish, and a run cancelled or a controller destroyed while the writer works.
#include "DazEvizaCore/Text/StringHelpers.h"
#include "DictationTestSupport.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace dz;
using dz::test::DictationFixture;

// The finishedWritesTheTranscript table has a column of this type, so that a finish without text
// (nullopt) and a finish with an empty text stay two different cases.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

using Event = GatewayTranscriptionEvent;

// Expected only where the words did reach the pasteboard; insertText stands for a failed write
// with nothing copied. Tests compare the whole status, message included, so a change of wording
// has to be made here too.
const QString pasteText = u"Couldn\u2019t type here, so your words are copied. Press Ctrl+V to paste."_s;
const QString insertText = u"DazEviza could not insert the transcript in this field."_s;

// Holds the accessibility executor until released, as a busy application would.
struct ActorGate {
    // Posts a job that blocks on the shared future, so accessibility work posted afterwards has to
    // wait behind it. The future is taken from the promise here, on the calling thread, and can be
    // taken only once.
    explicit ActorGate(AXActor &actor) {
        // The job keeps its own view of the promise: it may start after the gate is gone.
        actor.post([opened = released.get_future().share()] { opened.wait(); });
    }
    // Opens the gate at the end of the scope, also when a failed QVERIFY returns from the test
    // early.
    ~ActorGate() { release(); }
    void release() {
        // Setting a promise twice throws, and a throw out of the destructor would end the process.
        // The flag lets release() be called by hand and then again by the destructor.
        if (!done) {
            done = true;
            released.set_value();
        }
    }
    std::promise<void> released;
    bool done = false;
};

// The statuses announced since `from`.
qsizetype announcedSince(const DictationFixture &f, qsizetype from) { return f.announcements.size() - from; }

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name. Every test builds its own DictationFixture, so no run, clock or
// pasteboard state passes from one to the next. Timed steps move the fixture's clock by hand,
// which makes the limits exact to the millisecond.
class TranscriptCompletionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eventsOfAnotherRunAreDropped() {
        DictationFixture f;
        // No run has started yet and the event carries no run id. It becomes the first dropped
        // record checked below, with the reason "inactive".
        f.controller->receive(Event::delta(u"idle"_s), std::nullopt);
        QVERIFY(f.startListening(f.session()));
        // A freshly made id cannot match the active run, so both the delta and the finish count as
        // coming from a different run.
        f.controller->receive(Event::delta(u"old"_s), QUuid::createUuid());
        f.controller->receive(Event::finished(u"old"_s), QUuid::createUuid());
        const auto dropped = f.named(u"socket.event_dropped"_s);
        // One event before the start plus two with a foreign id make three.
        QCOMPARE(dropped.size(), 3);
        QCOMPARE(dropped.first().metadata, (DiagnosticFields{{u"reason"_s, u"inactive"_s}}));
        QCOMPARE(dropped.first().level, DiagnosticLogLevel::warning);
        // The foreign delta must not have reached the accumulated text, and the foreign finish
        // must not have set off the write into the field.
        QCOMPARE(f.controller->accumulator.preview(), QString());
        QVERIFY(!f.controller->completionTask);
    }

    void theFirstTranscriptIsLoggedOnce() {
        DictationFixture f;
        // With the start-up held, the run has an id and takes events but is not listening yet.
        // That is why sinceListeningMs is 0 below while sinceRunStartMs is 250.
        f.hangOnBegin();
        f.controller->start(f.session());
        QVERIFY(f.settle([&] { return f.begins == 1; }));
        const auto runID = f.controller->runID;
        f.clock.advance(250ms);
        // The start, the empty delta and the unknown event carry no transcript, so none of them
        // may count as the first one. "Hi" does, which gives the kind "delta", and the partial
        // after it adds no second record.
        f.controller->receive(Event::started(), runID);
        f.controller->receive(Event::delta(QString()), runID);
        f.controller->receive(Event::unrecognized(u"session.updated"_s, u"{\"x\":1}"_s), runID);
        f.controller->receive(Event::delta(u"Hi"_s), runID);
        f.controller->receive(Event::partial(u"Hi there"_s), runID);
        const auto first = f.named(u"transcript.first_received"_s);
        QCOMPARE(first.size(), 1);
        QCOMPARE(first.first().metadata, (DiagnosticFields{{u"kind"_s, u"delta"_s},
                                                           {u"sinceListeningMs"_s, u"0"_s},
                                                           {u"sinceRunStartMs"_s, u"250"_s}}));
        const auto unrecognized = f.named(u"socket.event_unrecognized"_s).first();
        // An unknown payload appears in the metadata only as a hash and a length: {"x":1} is 7
        // UTF-16 units.
        QCOMPARE(unrecognized.metadata, (DiagnosticFields{{u"type"_s, u"session.updated"_s},
                                                          {u"payloadHash"_s, dz::sha256(u"{\"x\":1}"_s)},
                                                          {u"payloadUTF16Count"_s, u"7"_s}}));
        QCOMPARE(f.named(u"socket.started_received"_s).size(), 1);
        // Transcript events do not move the run on to listening; it still waits for the start-up
        // to end.
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::requesting());
        f.controller->cancel();
    }

    // Events inside one window are shown together at its end; the window does not restart.
    void thePreviewIsShownAtMostOncePerWindow() {
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        const auto runID = f.controller->runID;
        // Starting to listen has already announced statuses, so the count is taken from here.
        const qsizetype before = f.announcements.size();
        const Duration first = f.clock.monotonic();
        f.controller->receive(Event::delta(u"One"_s), runID);
        f.clock.advance(20ms);
        f.controller->receive(Event::delta(u" two"_s), runID);
        f.clock.advance(30ms);
        f.controller->receive(Event::delta(u" three"_s), runID);
        f.clock.advance(9ms);
        // 20 + 30 + 9 = 59 ms after the first delta nothing has been shown; one more millisecond
        // ends the window. If each delta restarted the wait, the preview would come only at 50 +
        // 60 = 110 ms.
        QCOMPARE(announcedSince(f, before), 0);
        f.clock.advance(1ms);
        QCOMPARE(announcedSince(f, before), 1);
        QCOMPARE(f.announcements.last().preview, u"One two three"_s);
        QCOMPARE(f.announcements.last().status, LiveTranscriptionStatus::listening());
        QCOMPARE(f.announcements.last().at - first, Duration(60ms));
        QVERIFY(f.controller->hasDetectedVoice);
        // The next event opens a new window.
        f.controller->receive(Event::partial(u"One two three four"_s), runID);
        f.clock.advance(60ms);
        // The partial carries the whole text so far, so it replaces the three deltas instead of
        // being added to them.
        QCOMPARE(announcedSince(f, before), 2);
        QCOMPARE(f.announcements.last().preview, u"One two three four"_s);
    }

    void aFinalWhileListeningStopsListening() {
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        const auto runID = f.controller->runID;
        // Opens a preview window that is still pending when the final arrives; the check on
        // previewRenderTask below relies on it.
        f.controller->receive(Event::partial(u"hello wor"_s), runID);
        const qsizetype before = f.announcements.size();
        f.controller->receive(Event::finalText(u" Hello world. "_s), runID);
        // Shown at once, then listening stops.
        QCOMPARE(announcedSince(f, before), 2);
        QCOMPARE(f.announcements.at(before).status, LiveTranscriptionStatus::listening());
        QCOMPARE(f.announcements.at(before).preview, u"Hello world."_s);
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::transcribing());
        // The run asked for this stop itself when the final came, and the reason sets it apart
        // from a stop by the user.
        QCOMPARE(f.named(u"stop.requested"_s).first().metadata.value(u"reason"_s), u"server_final"_s);
        // The render left over from the partial has to be gone, or it could announce a preview
        // again after the final was already shown.
        QVERIFY(!f.controller->previewRenderTask);
        // After the stop a final stands for the whole run.
        f.controller->receive(Event::finalText(u"Hello, world, all of it."_s), runID);
        // The second final takes the place of "Hello world." and is not appended, so the list
        // keeps a single entry.
        QCOMPARE(f.controller->accumulator.finalized, QStringList{u"Hello, world, all of it."_s});
        QCOMPARE(f.announcements.last().preview, u"Hello, world, all of it."_s);
        const auto final = f.named(u"socket.final_received"_s).last();
        QCOMPARE(final.metadata.value(u"status"_s), u"transcribing"_s);
        // The clock has not moved since the stop, hence 0.
        QCOMPARE(final.metadata.value(u"sinceStopMs"_s), u"0"_s);
        QCOMPARE(final.metadata.value(u"characterCount"_s), u"24"_s);
    }

    void finishedWritesTheTranscript_data() {
        QTest::addColumn<QStringList>("deltas");
        QTest::addColumn<std::optional<QString>>("finished");
        QTest::addColumn<QString>("fieldText");
        // The deltas are joined with a space only where one belongs: none inside "Hel" + "lo,",
        // one between the comma and "world".
        QTest::addRow("no text: the preview") << QStringList{u"Hel"_s, u"lo,"_s, u"world"_s}
                                              << std::optional<QString>() << u"Hello, world"_s;
        // The finished text equals the deltas put together without spaces, so the spaced form is
        // written instead.
        QTest::addRow("the deltas run together: spaced") << QStringList{u"Hel"_s, u"lo,"_s, u"world"_s}
                                                         << std::optional(u"Hello,world"_s) << u"Hello, world"_s;
        // A text that differs from the deltas wins over them and loses its outer white space.
        QTest::addRow("its own text") << QStringList{u"Hel"_s, u"lo"_s} << std::optional(u" Hello there.\n"_s)
                                      << u"Hello there."_s;
        // Each run of line breaks and blanks becomes a single space.
        QTest::addRow("several lines: one") << QStringList{} << std::optional(u"one\n\n two\r\nthree"_s)
                                            << u"one two three"_s;
        // An empty text is an answer in its own right: the field stays empty although the deltas
        // had given "Hello".
        QTest::addRow("empty text: nothing, not the preview") << QStringList{u"Hel"_s, u"lo"_s}
                                                              << std::optional(QString()) << QString();
    }
    void finishedWritesTheTranscript() {
        QFETCH(QStringList, deltas);
        QFETCH(std::optional<QString>, finished);
        QFETCH(QString, fieldText);
        DictationFixture f;
        const auto session = f.session();
        QVERIFY(f.startListening(session));
        const auto runID = f.controller->runID;
        for (const QString &delta : deltas) {
            f.controller->receive(Event::delta(delta), runID);
        }
        // Stopping first starts the 20 s wait for the finish, which gives the time-out checks at
        // the end something to prove.
        f.controller->stop(u"user_control"_s);
        f.controller->receive(Event::finished(finished), runID);
        QVERIFY(f.settle([&] { return f.isIdle(); }));

        QCOMPARE(f.text(), fieldText);
        // The hash is taken over the text the field holds after the run. In the empty case the run
        // still completes, with the hash of an empty text and no insertion record.
        QCOMPARE(f.completions, QList{LiveTranscriptionCompletion::completed(session->fieldHandle,
                                                                             dz::sha256(fieldText))});
        QCOMPARE(f.announcements.last().preview, QString());
        QVERIFY(!f.controller->runID);
        QVERIFY(!f.controller->targetSession);
        QCOMPARE(f.named(u"run.completed"_s).size(), 1);
        QCOMPARE(f.named(u"insertion.applied"_s).size(), fieldText.isEmpty() ? 0 : 1);
        // The time-out went with the run.
        QVERIFY(!f.controller->finalizationTimeoutTask);
        // 30 s goes well past the 20 s limit. A time-out left behind would turn idle into an error
        // and add a second completion.
        f.clock.advance(30s);
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::idle());
        QCOMPARE(f.completions.size(), 1);
    }

    void aPlaceholderFieldGetsAnInsertion() {
        SimulatedDesktop::TextField setup;
        setup.placeholderAsValue = u"Search"_s;
        setup.attributes.insert(u"AXPlaceholderValue"_s, AXValue::string(u"Search"_s));
        DictationFixture f(setup);
        QVERIFY(f.startListening(f.session()));
        // The text read at the start is the placeholder itself; only the flag checked next tells
        // that the user wrote none of it.
        QCOMPARE(f.controller->initialFieldText, u"Search"_s);
        QVERIFY(f.controller->initialFieldUsesPlaceholder);
        f.controller->receive(Event::finished(u"Hi there"_s), f.controller->runID);
        QVERIFY(f.settle([&] { return f.isIdle(); }));

        QCOMPARE(f.text(), u"Hi there"_s);
        const auto applied = f.named(u"insertion.applied"_s);
        QCOMPARE(applied.size(), 1);
        QCOMPARE(applied.first().metadata.value(u"editKind"_s), u"insertion"_s);
        // "Search" is not counted as replaced text: nothing is taken out and the 8 units of "Hi
        // there" go in. The log still keeps the placeholder as the text before the write.
        QCOMPARE(applied.first().metadata.value(u"replacedUTF16Count"_s), u"0"_s);
        QCOMPARE(applied.first().metadata.value(u"insertedUTF16Count"_s), u"8"_s);
        QCOMPARE(applied.first().metadata.value(u"usesPlaceholder"_s), u"true"_s);
        QCOMPARE(applied.first().metadata.value(u"matchedExpected"_s), u"true"_s);
        QCOMPARE(applied.first().metadata.value(u"capabilities"_s), u"MutationCapabilities(rawValue: 3)"_s);
        QCOMPARE(applied.first().content.value(u"fieldTextBefore"_s), u"Search"_s);
        QVERIFY(!f.controller->initialFieldUsesPlaceholder);
    }

    void aFieldHoldingALineBreakGetsTheTranscriptBeforeIt() {
        SimulatedDesktop::TextField setup;
        setup.value = u"\n"_s;
        DictationFixture f(setup);
        const auto session = f.session(u"\n"_s);
        QVERIFY(f.startListening(session));
        // A lone line break is real content of the field, not a placeholder, so it must survive
        // the write.
        QVERIFY(!f.controller->initialFieldUsesPlaceholder);
        f.controller->receive(Event::finished(u"Dear team,"_s), f.controller->runID);
        QVERIFY(f.settle([&] { return f.isIdle(); }));

        QCOMPARE(f.text(), u"Dear team,\n"_s);
        const auto applied = f.named(u"insertion.applied"_s).first();
        QCOMPARE(applied.metadata.value(u"editKind"_s), u"insertion"_s);
        QCOMPARE(applied.metadata.value(u"matchedExpected"_s), u"true"_s);
        // The hash covers the whole field with its line break, not just the transcript.
        QCOMPARE(f.completions, QList{LiveTranscriptionCompletion::completed(session->fieldHandle,
                                                                             dz::sha256(u"Dear team,\n"_s))});
    }

    // The user typed into the field meanwhile: the writer changes nothing, the words go to the
    // pasteboard and the user is told to paste them.
    void aFieldTheUserChangedGetsThePasteboard() {
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        // The change comes after the run has read the field and before the finish, so the writer
        // finds a text other than the one it expects.
        f.desktop.userType(f.field, u"x"_s);
        f.controller->receive(Event::finished(u"Hello\nworld"_s), f.controller->runID);
        QVERIFY(f.settle([&] { return f.hasEnded(); }));

        QCOMPARE(f.text(), u"x"_s);
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(pasteText));
        // The copy gets the same cleaning as a write would: the line break has become a space,
        // which makes 5 + 1 + 5 = 11 units in the log.
        QCOMPARE(f.pasteboard.plainText(), std::optional(u"Hello world"_s));
        QCOMPARE(f.pasteboard.items().size(), 1);
        QCOMPARE(f.pasteboard.items().first().keys(), QStringList{QString(Pasteboard::plainTextType)});
        QCOMPARE(f.completions, QList{LiveTranscriptionCompletion::failed()});
        const auto failed = f.named(u"render.failed"_s);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().metadata.value(u"outcome"_s), u"notApplied.sourceChanged"_s);
        QCOMPARE(failed.first().content.value(u"replacement"_s), u"Hello world"_s);
        const auto copied = f.named(u"transcript.copied_after_render_failure"_s);
        QCOMPARE(copied.size(), 1);
        QCOMPARE(copied.first().metadata, (DiagnosticFields{{u"utf16Count"_s, u"11"_s}}));
    }

    // Nothing to put on the pasteboard, or a pasteboard that refuses it: the insert message,
    // never a message that says the words are copied.
    void aFailedWriteWithoutCopiedWordsSaysSo_data() {
        QTest::addColumn<QString>("finished");
        QTest::addColumn<bool>("pasteboardFails");
        QTest::addRow("blank transcript after an earlier write") << u" "_s << false;
        QTest::addRow("pasteboard refuses the words") << u"Hello"_s << true;
    }
    // The field is in fact empty while the run is made to believe it wrote "Earlier", so the write
    // fails in both rows and only the pasteboard step differs.
    void aFailedWriteWithoutCopiedWordsSaysSo() {
        QFETCH(QString, finished);
        QFETCH(bool, pasteboardFails);
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        // As if the run had written before: the blank transcript takes that text out again.
        f.controller->renderedFieldText = u"Earlier"_s;
        if (pasteboardFails) {
            f.pasteboard.failWrites(1);
        }
        f.controller->receive(Event::finished(finished), f.controller->runID);
        QVERIFY(f.settle([&] { return f.hasEnded(); }));
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(insertText));
        QCOMPARE(f.completions, QList{LiveTranscriptionCompletion::failed()});
        QVERIFY(f.named(u"transcript.copied_after_render_failure"_s).isEmpty());
        // A blank transcript leaves nothing to copy, so no copy is tried and no failure is logged;
        // the refused "Hello" logs one.
        QCOMPARE(f.named(u"transcript.copy_failed"_s).size(), pasteboardFails ? 1 : 0);
        QCOMPARE(f.text(), QString());
    }

    // The run is cancelled while the writer works: the text lands and stays, nothing is
    // reported, nothing more happens.
    void aCancelWhileTheWriterWorksLeavesTheText() {
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        {
            // The gate must be in place before the finish arrives, so that the write is still held
            // up when the run is cancelled. It opens at the end of this block.
            ActorGate gate(f.actor);
            f.controller->receive(Event::finished(u"Kept"_s), f.controller->runID);
            // Makes sure the completion is under way; otherwise the cancel would only be tested on
            // a run with nothing in flight.
            QVERIFY(f.controller->completionTask);
            f.controller->cancel();
            // The status turns idle at once, without waiting for the held write.
            QCOMPARE(f.controller->status(), LiveTranscriptionStatus::idle());
        }
        // Waits for both the text and the writer's empty queue, so that the checks below come
        // after the write has ended.
        QVERIFY(f.settle([&] { return f.text() == u"Kept"_s && f.writer->waitingWrites() == 0; }));
        f.drain();
        QVERIFY(f.completions.isEmpty());
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::idle());
        QVERIFY(f.named(u"run.completed"_s).isEmpty());
    }

    // The controller goes while the writer works: the write ends without resuming into it.
    void destroyingTheControllerMidWriteIsSafe() {
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        {
            ActorGate gate(f.actor);
            f.controller->receive(Event::finished(u"Written"_s), f.controller->runID);
            // The gate is still closed here, so the controller is gone before the held write can
            // end.
            f.controller.reset();
        }
        f.drain();
        f.settle([&] { return f.writer->waitingWrites() == 0; }, 5s);
        // Runs whatever the finished write has queued for the main thread, where a resume into the
        // destroyed controller would show.
        f.drain();
        QVERIFY(f.completions.isEmpty());
    }

    void listeningThatNeverFinishesTimesOut() {
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        f.controller->receive(Event::delta(u"Half a thought"_s), f.controller->runID);
        f.controller->stop(u"user_control"_s);
        // One millisecond short of the limit, counted from the stop, the run still waits; the next
        // one ends it.
        f.clock.advance(20s - 1ms);
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::transcribing());
        f.clock.advance(1ms);
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(u"Transcription timed out. Try again."_s));
        QCOMPARE(f.completions, QList{LiveTranscriptionCompletion::failed()});
        const auto timedOut = f.named(u"finalization.timed_out"_s);
        QCOMPARE(timedOut.size(), 1);
        // The words received so far are kept in the log record, but a timed-out run does not write
        // them into the field.
        QCOMPARE(timedOut.first().content.value(u"transcriptPreview"_s), u"Half a thought"_s);
        QCOMPARE(f.text(), QString());
    }

    void aGatewayErrorEndsTheRunWithItsMessage() {
        DictationFixture f;
        QVERIFY(f.startListening(f.session()));
        f.controller->receive(Event::error(u"Quota used up."_s), f.controller->runID);
        // The gateway's own message is shown unchanged, and the run has ended by the time
        // receive() returns, with no settling needed.
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(u"Quota used up."_s));
        QCOMPARE(f.named(u"socket.error_received"_s).first().content.value(u"errorDescription"_s),
                 u"Quota used up."_s);
        QCOMPARE(f.completions, QList{LiveTranscriptionCompletion::failed()});
    }
};

// The test class is defined in this .cpp file, so its moc output has to be included after the
// definition.
DZ_TEST_MAIN(TranscriptCompletionTest)
#include "tst_transcript_completion.moc"
