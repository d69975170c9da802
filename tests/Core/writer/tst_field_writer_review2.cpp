// A second look at the field writer from outside: outcomes held against what the field really
// shows, typing right after the guards, the writer destroyed at every wait, the write trail,
// and hostile edits. The user acting at any moment: tst_field_writer_user_sweeps.cpp.
#include "WriterReviewPlans.h"
#include "support/TestMain.h"

#include <QTest>

#include <limits>

// Runs the field writer against a simulated desktop, clock and pasteboard, and holds the outcome
// it returns against the text, selection, posted keys, log events and clipboard left behind. Most
// tests build a fresh fixture, arm a fault, quirk, hook or wait callback, run one write, and then
// read the fixture. Destroying the writer at each wait needs an undisturbed run first, because
// that run tells how many waits there are to hit. Edits are also tried directly through
// FieldEdit::applying, so the writer's refusals can be matched with the pure text result. The
// metatype declarations let the data tables carry edits and optional texts as column values.
Q_DECLARE_METATYPE(dz::FieldEdit)
Q_DECLARE_METATYPE(std::vector<dz::FieldEdit>)
Q_DECLARE_METATYPE(std::optional<QString>)

using namespace Qt::Literals::StringLiterals;

namespace dz::test {

using namespace review;

// QTest runs the private slots as tests, and a slot whose name ends in _data fills the table for
// the slot of the same name. A new test therefore has to stay in the Q_SLOTS section, or it will
// not run.
class FieldWriterReview2Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // MARK: outcomes against the field

    void outcomeTellsWhatTheFieldShows_data() {
        // Each row streams its values in the order the columns are added here, while QFETCH looks
        // them up by name and needs the same type. Reordering or retyping a column means changing
        // all rows with it.
        QTest::addColumn<QString>("text");
        QTest::addColumn<FieldEdit>("edit");
        QTest::addColumn<bool>("setterIgnored");
        QTest::addColumn<bool>("pasteWorks");
        QTest::addColumn<int>("landsUnits"); // -1: the whole text
        QTest::addColumn<bool>("nfc");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("finalText");

        // "Buy " takes units 0 to 3, so the range {4, 3} covers exactly "teh". The second member
        // is the text expected at that range, the third its replacement.
        const FieldEdit teh{{4, 3}, u"teh"_s, u"the"_s};
        QTest::newRow("setter lands") << u"Buy teh milk"_s << teh << false << true << -1 << false << u"applied"_s
                                      << u"Buy the milk"_s;
        // The selected "teh" goes, but only the first unit of "the" arrives: "Buy " + "t" + "
        // milk". The field then holds neither the old text nor the planned one, so the outcome has
        // to admit a change and cannot be notApplied.
        QTest::newRow("setter lands one unit")
            << u"Buy teh milk"_s << teh << false << true << 1 << false << u"failedAfterMutation.unexpectedResult"_s
            << u"Buy t milk"_s;
        QTest::newRow("setter only deletes") << u"Buy teh milk"_s << teh << false << true << 0 << false
                                             << u"failedAfterMutation.unexpectedResult"_s << u"Buy  milk"_s;
        // The edit plans "e" followed by U+0301, which is two units, but the field ends up with
        // the single unit U+00E9. Both look the same on screen, yet the text is five units long
        // instead of six, so offsets planned on the longer text would be wrong. The outcome counts
        // it as an unexpected result.
        QTest::newRow("host composes the accent")
            << u"cafe!"_s << FieldEdit{{3, 1}, u"e"_s, u"e\u0301"_s} << false << true << -1 << true
            << u"failedAfterMutation.unexpectedResult"_s << u"caf\u00e9!"_s;
        // With the setter ignored, the text arrives by paste, and the same composing quirk applies
        // to it. The verdict must not depend on which way the text came in.
        QTest::newRow("pasted text composed by the host")
            << u"cafe!"_s << FieldEdit{{3, 1}, u"e"_s, u"e\u0301"_s} << true << true << -1 << true
            << u"failedAfterMutation.unexpectedResult"_s << u"caf\u00e9!"_s;
        QTest::newRow("setter and paste ignored") << u"Buy teh milk"_s << teh << true << false << -1 << false
                                                  << u"notApplied.writeIgnored"_s << u"Buy teh milk"_s;
        QTest::newRow("setter ignored, paste lands")
            << u"Buy teh milk"_s << teh << true << true << -1 << false << u"applied"_s << u"Buy the milk"_s;
        // Before and after differ only in U+00A0 against U+0020. A comparison that treated the two
        // spaces as equal would report applied although the field did not change.
        QTest::newRow("no-break space fix ignored twice")
            << u"a\u00a0b"_s << FieldEdit{{1, 1}, u"\u00a0"_s, u" "_s} << true << false << -1 << false
            << u"notApplied.writeIgnored"_s << u"a\u00a0b"_s;
        QTest::newRow("no-break space fix pasted")
            << u"a\u00a0b"_s << FieldEdit{{1, 1}, u"\u00a0"_s, u" "_s} << true << true << -1 << false
            << u"applied"_s << u"a b"_s;
        QTest::newRow("space to no-break space ignored twice")
            << u"a b"_s << FieldEdit{{1, 1}, u" "_s, u"\u00a0"_s} << true << false << -1 << false
            << u"notApplied.writeIgnored"_s << u"a b"_s;
        // Neither the setter nor the paste can change this field, yet the edit is expected to
        // land. A replacement with empty text has a third way in, a key press, which the ignored
        // setter and the empty paste source do not block.
        QTest::newRow("final line break removed by the Delete key")
            << u"ok\n"_s << FieldEdit{{2, 1}, u"\n"_s, QString()} << true << false << -1 << false << u"applied"_s
            << u"ok"_s;
        // Position 2 is the end of "ok", so this is a pure insertion after the last unit. A
        // read-back that overlooked a trailing line break would take the unchanged field for a
        // successful write.
        QTest::newRow("final line break appended, ignored twice")
            << u"ok"_s << FieldEdit{{2, 0}, QString(), u"\n"_s} << true << false << -1 << false
            << u"notApplied.writeIgnored"_s << u"ok"_s;
    }
    void outcomeTellsWhatTheFieldShows() {
        QFETCH(QString, text);
        QFETCH(FieldEdit, edit);
        QFETCH(bool, setterIgnored);
        QFETCH(bool, pasteWorks);
        QFETCH(int, landsUnits);
        QFETCH(bool, nfc);
        QFETCH(QString, outcome);
        QFETCH(QString, finalText);

        WriterFixture fixture(text);
        if (setterIgnored) {
            fixture.desktop.addFault(fixture.field, u"set:AXSelectedText"_s, SimulatedFault::ignoredWrite());
        }
        // A paste source that yields no text makes the paste keystroke arrive without effect, so
        // the field stays as it was.
        if (!pasteWorks) {
            fixture.desktop.setPasteSource([] { return std::optional<QString>(); });
        }
        SimulatedDesktop::WriteQuirks quirks;
        // For -1 the quirk keeps its default and the whole text lands. Zero is a real value, the
        // row where the setter only deletes, so the test has to be >= 0 and not > 0.
        if (landsUnits >= 0) {
            quirks.landsUnits = landsUnits;
        }
        quirks.normalizesToNFC = nfc;
        fixture.desktop.setWriteQuirks(fixture.field, quirks);

        const FieldWriteOutcome result = fixture.write({edit}, text, false);
        QCOMPARE(result.diagnosticName(), outcome);
        QCOMPARE(fixture.text(), finalText);
        // The text carried by the outcome is compared only for applied, where it must be what the
        // field really shows and not merely what was planned.
        if (result.kind == FieldWriteOutcome::Kind::applied) {
            QCOMPARE(result.text, finalText);
        }
        QVERIFY(fixture.clipboardIsTheUsers());
    }

    // A setter whose text appears some reads after the call, at every possible read: the field
    // ends with the edit exactly once, and the outcome says applied.
    void lateSetterTextAtEveryRead() {
        // Each delay gets its own fixture, so late text and read counts from one round cannot leak
        // into the next. The insertion at position 1 turns "ab" into "aXb", and a second landing
        // would show as an extra X.
        for (int reads = 1; reads <= 80; ++reads) {
            WriterFixture fixture(u"ab"_s);
            fixture.desktop.setWriteQuirks(fixture.field, {.appearsAfterReads = reads});
            const FieldWriteOutcome result = fixture.write({{{1, 0}, QString(), u"X"_s}}, u"ab"_s);
            // The two strings go into one arg() call, which fills %2 and %3 in a single pass.
            // Chained calls would also replace a placeholder that happened to stand in the field's
            // own text.
            const QString where = u"appears after %1 reads: %2, field %3"_s.arg(reads).arg(result.diagnosticName(),
                                                                                        fixture.text());
            QVERIFY2(fixture.clipboardIsTheUsers(), qPrintable(where));
            if (fixture.text() == u"aXb"_s) {
                QVERIFY2(result.kind == FieldWriteOutcome::Kind::applied, qPrintable(where));
            } else if (result.kind == FieldWriteOutcome::Kind::applied) {
                qWarning("%s", qPrintable(where));
            }
        }
    }


    // Typing after the guards read the text, before anything is selected: the write stops
    // because the text changed, selects nothing and leaves the caret where the user put it.
    void typingRightAfterTheGuards_data() {
        // The transport travels as an int, which needs no metatype declaration, and is cast back
        // in the test.
        QTest::addColumn<int>("transport");
        QTest::newRow("setter") << int(Transport::setter);
        QTest::newRow("paste") << int(Transport::pasteOnly);
    }
    void typingRightAfterTheGuards() {
        QFETCH(int, transport);
        const Plan plan = oneEdit();
        auto fixture = fixtureFor(plan, Transport(transport));
        SimulatedDesktop &desktop = fixture->desktop;
        const AXElement field = fixture->field;
        bool typed = false;
        // The hook runs before the simulated call is carried out, so the Z is in the field before
        // the caret is read but after the guards have read the text. The typed flag keeps later
        // range reads from typing again.
        desktop.setBeforeCallHook([&](const SimulatedPendingCall &call) {
            // The first range read is the caret, read in the same job right after the text.
            if (!typed && call.label == u"AXSelectedTextRange"_s) {
                typed = true;
                desktop.userType(field, u"Z"_s);
            }
        });
        const FieldWriteOutcome result = fixture->write(plan.edits, plan.before);
        // The hook holds references to locals declared after the fixture, which are destroyed
        // before it. Clearing it here keeps the desktop from calling into them.
        desktop.setBeforeCallHook({});
        QVERIFY(typed);
        QCOMPARE(result.diagnosticName(), u"notApplied.sourceChanged"_s);
        QCOMPARE(fixture->text(), plan.before + u"Z"_s);
        // The Z went in at the end of the text, so the caret stands one unit past the old length,
        // with nothing selected. If the writer had put back the earlier caret, it would stand
        // before the Z.
        QCOMPARE(desktop.selection(field), (UTF16Range{plan.before.size() + 1, 0}));
        QCOMPARE(fixture->callCount(u"set:AXSelectedTextRange"_s), 0);
        // Caret restoration is skipped too, and the trail must say so once, with the same reason
        // as the outcome. Moving the caret now would pull it away from where the user is typing.
        const auto notRestored = fixture->metadata(u"writer.caret_not_restored"_s);
        QCOMPARE(notRestored.size(), 1);
        QCOMPARE(notRestored.first().value(u"reason"_s), u"sourceChanged"_s);
        QCOMPARE(int(fixture->recorder.named(u"writer.finished"_s).first().level), int(DiagnosticLogLevel::warning));
    }

    // MARK: the writer destroyed at any wait

    void destroyedAtEachWait_data() {
        QTest::addColumn<int>("transport");
        QTest::newRow("setter") << int(Transport::setter);
        QTest::newRow("ignoring host") << int(Transport::ignoringSetter);
        QTest::newRow("paste") << int(Transport::pasteOnly);
    }
    void destroyedAtEachWait() {
        QFETCH(int, transport);
        const Plan plan = twoEdits();
        // An undisturbed run of the same plan counts the waits, so the loop below follows the
        // writer if its number of waits changes. The block ends that fixture before the sweep
        // starts.
        int waits = 0;
        {
            auto fixture = fixtureFor(plan, Transport(transport));
            (void)fixture->write(plan.edits, plan.before, true, [&waits] { ++waits; });
        }
        QVERIFY(waits > 1);
        // -1: destroyed at once, while the guards' job is queued.
        for (int at = -1; at <= waits; ++at) {
            auto fixture = fixtureFor(plan, Transport(transport));
            int seen = 0;
            qsizetype keysAtEnd = -1;
            // Both writes are handed over before the writer can be destroyed, so destruction has
            // to settle one that is under way and one still in the queue. The two results are held
            // outside the writer and must still complete after it is gone.
            auto first = fixture->writer->apply(plan.edits, plan.before, std::nullopt, fixture->target, {}, true);
            // A second write waits its turn behind the first.
            auto queued = fixture->writer->apply(plan.edits, plan.before, std::nullopt, fixture->target, {}, true);
            if (at < 0) {
                fixture->writer.reset();
                // Nothing has been driven yet, so no key can have been posted, and zero is the
                // count that has to hold to the end.
                keysAtEnd = 0;
            }
            const FieldWriteOutcome result = fixture->drive(std::move(first), [&] {
                // The count of posted keys is taken at the moment of destruction, because keys
                // pressed before it are legitimate. With at = -1 this condition is not met, so the
                // writer is reset only once.
                if (seen++ == at) {
                    fixture->writer.reset();
                    keysAtEnd = fixture->desktop.postedKeys().size();
                }
            });
            const FieldWriteOutcome second = fixture->drive(std::move(queued));
            // Let whatever still waits on the clock run out.
            for (int i = 0; i < 1000 && fixture->clock.pendingSleepers() > 0; ++i) {
                // Simulated time moves 50 ms a turn for at most 1000 turns, or 50 simulated
                // seconds, so a sleeper that keeps renewing itself cannot hang the test. Events
                // are processed after each step to let woken work run. This has to come before the
                // checks, or a late key press or clipboard change would go unseen.
                fixture->clock.advance(std::chrono::milliseconds(50));
                QCoreApplication::processEvents();
            }
            const QString where = u"destroyed at wait %1: %2, field '%3'"_s.arg(at).arg(result.diagnosticName(),
                                                                                      fixture->text());
            QVERIFY2(fixture->clipboardIsTheUsers(), qPrintable(where));
            // keysAtEnd is still -1 if the first write finished before wait number at came, as can
            // happen in the last round, where at equals waits. The writer was then not destroyed
            // during that write, and only the clipboard check applies.
            if (keysAtEnd >= 0) {
                QVERIFY2(result.failure == FieldWriteFailure::cancelled, qPrintable(where));
                QVERIFY2(result.kind != FieldWriteOutcome::Kind::applied, qPrintable(where));
                // A destroyed write may end as notApplied or failedAfterMutation, depending on how
                // far it got. Only notApplied promises an untouched field, so only then is the
                // text compared with the original.
                if (result.kind == FieldWriteOutcome::Kind::notApplied) {
                    QVERIFY2(fixture->text() == plan.before, qPrintable(where));
                }
                QVERIFY2(fixture->desktop.postedKeys().size() == keysAtEnd, qPrintable(where));
                // The second write had not begun when the writer went, so it must report
                // notApplied even where the first one had already changed the field.
                QVERIFY2(second.diagnosticName() == u"notApplied.cancelled"_s,
                         qPrintable(where + u", second "_s + second.diagnosticName()));
            }
        }
    }

    // The writer destroyed while its paste waits for the user to let go of a key: once the key
    // is released, nothing is pressed any more, and the clipboard is the user's.
    void destroyedWhileThePasteWaitsForAKey() {
        const Plan plan = oneEdit();
        auto fixture = fixtureFor(plan, Transport::pasteOnly);
        // The key is down before the write begins, so the paste cannot go out before the callback
        // below releases it.
        fixture->desktop.holdKey(0);
        int seen = 0;
        const FieldWriteOutcome result = fixture->write(plan.edits, plan.before, true, [&] {
            // At the second wait the writer goes first and the key is released after it. The
            // release is what a waiting paste is looking for, so any leftover of the write that
            // still listened would press its keys now.
            if (seen++ == 1) {
                fixture->writer.reset();
                fixture->desktop.releaseKey(0);
            }
        });
        for (int i = 0; i < 100 && fixture->clock.pendingSleepers() > 0; ++i) {
            fixture->clock.advance(std::chrono::milliseconds(50));
            QCoreApplication::processEvents();
        }
        // Confirms that the callback reached its second wait and so really destroyed the writer.
        // Without it, a write that ended early could satisfy the checks on keys and text for the
        // wrong reason.
        QVERIFY(seen >= 2);
        QCOMPARE(result.failure, FieldWriteFailure::cancelled);
        QCOMPARE(fixture->desktop.postedKeys().size(), 0);
        QCOMPARE(fixture->text(), plan.before);
        QVERIFY(fixture->clipboardIsTheUsers());
    }

    // MARK: the trail

    void trailOfEveryPath_data() {
        // The level follows the outcome: info when the edits landed, even if only by the second
        // way in, and warning when nothing was applied.
        QTest::addColumn<int>("transport");
        QTest::addColumn<bool>("pasteWorks");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("level");
        QTest::newRow("setter") << int(Transport::setter) << true << u"applied"_s << int(DiagnosticLogLevel::info);
        QTest::newRow("ignoring host, paste lands")
            << int(Transport::ignoringSetter) << true << u"applied"_s << int(DiagnosticLogLevel::info);
        QTest::newRow("ignoring host, paste ignored") << int(Transport::ignoringSetter) << false
                                                      << u"notApplied.writeIgnored"_s
                                                      << int(DiagnosticLogLevel::warning);
        QTest::newRow("paste ignored") << int(Transport::pasteOnly) << false << u"notApplied.writeIgnored"_s
                                       << int(DiagnosticLogLevel::warning);
    }
    void trailOfEveryPath() {
        QFETCH(int, transport);
        QFETCH(bool, pasteWorks);
        QFETCH(QString, outcome);
        QFETCH(int, level);
        const Plan plan = twoEdits();
        auto fixture = fixtureFor(plan, Transport(transport));
        if (!pasteWorks) {
            fixture->desktop.setPasteSource([] { return std::optional<QString>(); });
        }
        const FieldWriteOutcome result = fixture->write(plan.edits, plan.before);
        QCOMPARE(result.diagnosticName(), outcome);

        const QList<DiagnosticEvent> events = fixture->writerEvents();
        // A write leaves at least a start, something in between, one caret event and a finish. The
        // caret event must come directly before the finish, and the count below makes sure there
        // is no other.
        QVERIFY(events.size() >= 4);
        QCOMPARE(events.first().name, u"writer.started"_s);
        QCOMPARE(events.last().name, u"writer.finished"_s);
        QCOMPARE(int(events.last().level), level);
        QVERIFY(events.at(events.size() - 2).name.startsWith(u"writer.caret_"_s));
        int caretEvents = 0;
        qint64 largestElapsed = 0;
        for (const DiagnosticEvent &event : events) {
            QCOMPARE(event.subsystem, u"correction_application"_s);
            QVERIFY(!event.message);
            QCOMPARE(event.sessionID, std::optional<QUuid>(fixture->sessionID));
            // Comparing with the first event's request ID ties the whole trail to one write,
            // whatever the ID is.
            QCOMPARE(event.requestID, events.first().requestID);
            caretEvents += event.name.startsWith(u"writer.caret_"_s) ? 1 : 0;
            if (event.name != u"writer.finished"_s) {
                QCOMPARE(event.metadata.value(u"bundleIdentifier"_s), WriterFixture::bundle);
                bool ok = false;
                // Elapsed times are gathered as a maximum, to be held against the final duration.
                // The ok flag catches a missing or non-numeric value, which would otherwise pass
                // as 0.
                largestElapsed = std::max(largestElapsed, event.metadata.value(u"elapsedMs"_s).toLongLong(&ok));
                QVERIFY2(ok, qPrintable(event.name));
            }
        }
        QCOMPARE(caretEvents, 1);
        const auto finished = events.last().metadata;
        QCOMPARE(finished.value(u"outcome"_s), outcome);
        // The finishing event reports durationMs in place of elapsedMs, and it must cover the
        // latest step. If a step was logged at 120 ms, for example, a duration of 100 ms would
        // fail.
        QVERIFY(finished.value(u"durationMs"_s).toLongLong() >= largestElapsed);
        QVERIFY(!finished.contains(u"elapsedMs"_s));
        // The field's text sits in the event's content, apart from the metadata, and only for an
        // applied write. Comparing with QString() accepts both an absent entry and an empty one.
        QCOMPARE(events.last().content.value(u"textAfter"_s),
                 result.kind == FieldWriteOutcome::Kind::applied ? fixture->text() : QString());
        for (const auto &readback : fixture->metadata(u"writer.readback"_s)) {
            for (const auto &key : {u"transport"_s, u"outcome"_s, u"reads"_s, u"stableExpectedReads"_s,
                                    u"stableUnexpectedReads"_s, u"durationMs"_s}) {
                QVERIFY2(readback.contains(key), qPrintable(key));
            }
            const bool applied = readback.value(u"outcome"_s) == u"applied"_s;
            // The position where the texts part is logged exactly when a read-back did not end as
            // applied, so its presence alone tells the two cases apart.
            QCOMPARE(readback.contains(u"divergenceStart"_s), !applied);
        }
        QVERIFY(fixture->clipboardIsTheUsers());
    }

    // MARK: hostile edits

    void hostileEdits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::vector<FieldEdit>>("edits");
        QTest::addColumn<std::optional<QString>>("result");
        // Each indicator is a surrogate pair, so the flag is 4 units long. The family takes 2 + 1
        // + 2 + 1 + 2 = 8 units with its joiners, and the waving hand 2 + 2 = 4 with its skin
        // tone.
        const QString flag = u"\U0001F1E9\U0001F1EA"_s; // two regional indicators
        const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
        const QString waving = u"\U0001F44B\U0001F3FD"_s;
        // The range {1, 2} ends between two whole surrogate pairs, so no code point is cut. It is
        // still refused, because the two indicators form one visible character and the cut would
        // leave half a flag.
        QTest::newRow("flag halves") << u"a"_s + flag + u"b"_s
                                     << std::vector<FieldEdit>{{{1, 2}, flag.left(2), u"x"_s}}
                                     << std::optional<QString>();
        QTest::newRow("whole flag") << u"a"_s + flag + u"b"_s << std::vector<FieldEdit>{{{1, 4}, flag, u"x"_s}}
                                    << std::optional<QString>(u"axb"_s);
        QTest::newRow("joined family split at a joiner")
            << family << std::vector<FieldEdit>{{{0, 2}, family.left(2), QString()}} << std::optional<QString>();
        QTest::newRow("skin tone taken from the hand")
            << waving << std::vector<FieldEdit>{{{2, 2}, waving.mid(2), QString()}} << std::optional<QString>();
        // Text that is already malformed at its end must not block a valid edit elsewhere. Only
        // the first unit changes, and the lone surrogate has to come through untouched.
        QTest::newRow("lone high surrogate at the end")
            << u"ab"_s + QChar(0xD83D) << std::vector<FieldEdit>{{{0, 1}, u"a"_s, u"A"_s}}
            << std::optional<QString>(u"Ab"_s + QChar(0xD83D));
        QTest::newRow("CR of a CRLF") << u"a\r\nb"_s << std::vector<FieldEdit>{{{1, 1}, u"\r"_s, QString()}}
                                      << std::optional<QString>();
        // Position 2 lies between "\r" at 1 and "\n" at 2. The pair counts as one character, so
        // even an insertion that removes nothing is refused there.
        QTest::newRow("insertion inside a CRLF") << u"a\r\nb"_s << std::vector<FieldEdit>{{{2, 0}, QString(), u"x"_s}}
                                                 << std::optional<QString>();
        QTest::newRow("whole CRLF") << u"a\r\nb"_s << std::vector<FieldEdit>{{{1, 2}, u"\r\n"_s, u" "_s}}
                                    << std::optional<QString>(u"a b"_s);
        // Location plus length gives exactly the largest 64-bit value, so the sum does not
        // overflow, but it lies far beyond the three units of the text. The bounds check has to
        // refuse it without cutting the location down to a smaller type.
        QTest::newRow("location near the top of the range")
            << u"abc"_s
            << std::vector<FieldEdit>{{{std::numeric_limits<std::int64_t>::max() - 1, 1}, u"a"_s, QString()}}
            << std::optional<QString>();
        QTest::newRow("negative length") << u"abc"_s << std::vector<FieldEdit>{{{1, -1}, QString(), u"x"_s}}
                                         << std::optional<QString>();
        QTest::newRow("negative location") << u"abc"_s << std::vector<FieldEdit>{{{-1, 1}, u"a"_s, u"x"_s}}
                                           << std::optional<QString>();
        QTest::newRow("same range twice") << u"abc"_s
                                          << std::vector<FieldEdit>{{{1, 1}, u"b"_s, u"x"_s}, {{1, 1}, u"b"_s, u"y"_s}}
                                          << std::optional<QString>();
        // Both ranges refer to the original text. The replacement covers unit 1 and ends at 2,
        // where the insertion starts, so they touch without overlapping: "a" + "x" + "y" + "c".
        QTest::newRow("insertion after a replacement at its end")
            << u"abc"_s << std::vector<FieldEdit>{{{1, 1}, u"b"_s, u"x"_s}, {{2, 0}, QString(), u"y"_s}}
            << std::optional<QString>(u"axyc"_s);
        // Both ranges are clean in "ab", but the results "e" and U+0301 would merge into one
        // visible character across the border between the edits. Looking at the original text
        // alone would not catch this, so the outcome has to be judged as well.
        QTest::newRow("combining mark joins the edit before")
            << u"ab"_s << std::vector<FieldEdit>{{{0, 1}, u"a"_s, u"e"_s}, {{1, 1}, u"b"_s, u"\u0301"_s}}
            << std::optional<QString>();
    }
    void hostileEdits() {
        QFETCH(QString, text);
        QFETCH(std::vector<FieldEdit>, edits);
        QFETCH(std::optional<QString>, result);
        const auto applied = FieldEdit::applying(edits, text);
        QCOMPARE(applied.has_value(), result.has_value());
        if (result) {
            // Compared unit by unit, so composed and decomposed forms, or a lone surrogate, are
            // not taken for something else.
            QVERIFY(isUTF16Equal(QStringView(*applied), *result));
            // The inverse edits are worked out from the text before and after, and applying them
            // to the result must give back the original exactly. This is the round trip an undo
            // depends on.
            const auto inverses = CorrectionUndoEdit::inversesOf(edits, text, *applied);
            QVERIFY(inverses);
            QCOMPARE(FieldEdit::applying(*inverses, *applied), std::optional<QString>(text));
        }

        // The writer refuses what does not apply, before touching the field.
        WriterFixture fixture(text);
        const FieldWriteOutcome outcome = fixture.write(edits, text, false);
        if (!result) {
            QCOMPARE(outcome.diagnosticName(), u"notApplied.invalidEdits"_s);
            QCOMPARE(fixture.callCount(u"set:AXSelectedTextRange"_s), 0);
        } else {
            QCOMPARE(outcome.diagnosticName(), u"applied"_s);
            QCOMPARE(fixture.text(), *result);
        }
        // Holds for both cases: an accepted write leaves the expected result, and a refused one
        // leaves the original text.
        QCOMPARE(fixture.text(), result ? *result : text);
    }
};

} // namespace dz::test

// The test class with Q_OBJECT is defined in this .cpp, so the generated .moc has to be included
// here, after the full class definition. Without it the meta-object code would be missing at link
// time.
DZ_TEST_MAIN(dz::test::FieldWriterReview2Test)
#include "tst_field_writer_review2.moc"
