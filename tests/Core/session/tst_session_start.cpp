// Starting a session from a read of the focused field, over the simulated desktop: the one way
// each start ends (no check, a carried check, a cached result, a scheduled check), the full
// re-read of a window that grew by more than 1200 units, a start gone stale during that read,
// a start on another field, the version counters, carried corrections and dismissals, the
// "session.created" record, and the cache key the start looks up against the key a check stores.
#include "SessionTestSupport.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

using Setup = std::function<void(SessionFixture &)>;

// This list is the filter for endings(), so comparing its result with a one-item list shows two
// things at once: the expected ending was recorded, and none of the other four was. A sixth way to
// end a start would have to be added here, or the tests would not see it.
const QStringList startEndings{QStringLiteral("analysis.skipped"), QStringLiteral("analysis.skipped_after_dictation"),
                               QStringLiteral("analysis.check_carried"), QStringLiteral("analysis.cache_hit"),
                               QStringLiteral("analysis.schedule_decided")};

// The ending records written since the log was last cleared, in order.
QStringList endings(SessionFixture &f) {
    QStringList found;
    for (const QString &name : f.names()) {
        if (startEndings.contains(name)) {
            found.append(name);
        }
    }
    return found;
}

// A poll that finds the same field with the same text starts a continuing session, as after a
// stale check emptied the session's hash.
void restartOnSameText(SessionFixture &f) {
    // Needs a session, as the hash is cleared in place on it. With the hash gone the next reading
    // no longer matches the session's snapshot, so the poll builds a new session although the text
    // is the same.
    f.session()->currentSnapshotHash.clear();
    f.poll();
}

void editTo(SessionFixture &f, const QString &text) {
    f.setText(text);
    f.poll();
}

// The session's check as a check sends it, answered by the transport and stored by the scheduler.
void checkThroughScheduler(SessionFixture &f) {
    // Both the request and its key come from the session as it stands now, so a test that changes
    // settings or text has to do so before this call. Tests that want a cache hit afterwards also
    // mark the analysis completed and reset the pending check; otherwise the next start could
    // carry the check on and not look in the cache.
    const CorrectionRequest request = Internals::correctionRequest(*f.coordinator, *f.session());
    auto task = Internals::scheduler(*f.coordinator).request(request, CorrectionCacheKey(request));
    f.runFor(1s);
    QVERIFY(task.isReady());
}

// The text need not be in the field yet. Tests arm the suppression with a text first and then edit
// the field to it, so the hash begins to match at the start under test. Call it while a session
// exists, as the handle comes from there.
FieldSnapshotAnalysisSuppression suppression(SessionFixture &f, const QString &text) {
    return {f.session()->fieldHandle, sha256(text)};
}

// "a" repeated to `length` units, sentences of 50 units with the typo "Helo" in each.
QString longText(qsizetype length) {
    const QString sentence = QStringLiteral("Helo there, this is a sentence of fifty units ok. ");
    // One sentence more than the division gives, so the text is at least as long as asked before
    // it is cut: 13000 / 50 + 1 is 261 sentences, or 13050 units, truncated to 13000. A shorter
    // text is thus a prefix of a longer one, and growing a text only adds units at its end.
    QString text = sentence.repeated(length / sentence.size() + 1);
    text.truncate(length);
    return text;
}

// Counts reads of the field's whole value since the desktop's call list was last cleared. Reads on
// other elements are left out by the identity check, and reads under other labels, such as by
// range, by the label check.
int valueReads(SessionFixture &f) {
    int count = 0;
    for (const auto &call : f.desktop->calls()) {
        count += call.label == QStringLiteral("AXValue") && call.elementIdentity == f.field.identity() ? 1 : 0;
    }
    return count;
}

Correction correctionAt(qint64 location, const QString &original, const QString &replacement) {
    Correction correction;
    // The length is taken from the original, so the range and the text it covers agree whatever a
    // test passes in.
    correction.rangeUTF16 = CorrectionRange{location, original.size()};
    correction.original = original;
    correction.replacement = replacement;
    correction.ruleID = QStringLiteral("SPELL");
    correction.source = CorrectionSource::ai;
    // Set last, because the identity is worked out from the correction as filled in so far.
    // Setting it before the range or the replacement would give an id for a different correction.
    correction.id = rangeIdentity(correction);
    return correction;
}

// Lets a test change the field before the coordinator runs, so that its first start reads the
// arranged state.
SessionFixture::Options stopped() {
    SessionFixture::Options options;
    options.start = false;
    return options;
}

} // namespace

// Test data columns store their values through Qt's metatype system. With the function type
// declared, a row can carry its own steps and the test bodies need no switch over cases.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(FieldVersions)

class SessionStartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A row has two halves: "arrange" runs before the log is cleared, "act" after it and brings on
    // the start. "completed" tells whether the new session is finished at once, which holds for a
    // skipped check and a cached result, but not for a carried or scheduled check, whose answer is
    // still to come.
    void eachStartEndsOneWay_data() {
        QTest::addColumn<Setup>("arrange");
        QTest::addColumn<Setup>("act");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("completed");

        const Setup nothing = [](SessionFixture &) {};
        QTest::addRow("spaces and line breaks are not checked")
            << nothing << Setup([](SessionFixture &f) { editTo(f, QStringLiteral(" \n\t \r\n\u2029 ")); })
            << QStringLiteral("analysis.skipped") << QStringLiteral("no_text") << true;
        QTest::addRow("no-break and ideographic spaces are blank too")
            << nothing << Setup([](SessionFixture &f) { editTo(f, QStringLiteral("\u00a0\u3000\u2007")); })
            << QStringLiteral("analysis.skipped") << QStringLiteral("no_text") << true;
        // U+200B is a format character and not white space in Unicode, so the text does not count
        // as blank even with spaces on both sides of it.
        QTest::addRow("a zero-width space is text")
            << nothing << Setup([](SessionFixture &f) { editTo(f, QStringLiteral(" \u200b ")); })
            << QStringLiteral("analysis.schedule_decided") << QString() << false;
        QTest::addRow("an edit is scheduled")
            << nothing << Setup([](SessionFixture &f) { editTo(f, QStringLiteral("Helo wrld. Again")); })
            << QStringLiteral("analysis.schedule_decided") << QString() << false;
        QTest::addRow("the text a dictation typed")
            << Setup([](SessionFixture &f) {
                   Internals::dictationAnalysisSuppression(*f.coordinator) =
                       suppression(f, QStringLiteral("Helo wrld. Dictated."));
               })
            << Setup([](SessionFixture &f) { editTo(f, QStringLiteral("Helo wrld. Dictated.")); })
            << QStringLiteral("analysis.skipped_after_dictation") << QString() << true;
        // One unit differs from the suppressed text, the last one, "!" for ".". The suppression
        // compares hashes, so the smallest edit is enough to bring the check back.
        QTest::addRow("a dictated text edited since")
            << Setup([](SessionFixture &f) {
                   Internals::dictationAnalysisSuppression(*f.coordinator) =
                       suppression(f, QStringLiteral("Helo wrld. Dictated."));
               })
            << Setup([](SessionFixture &f) { editTo(f, QStringLiteral("Helo wrld. Dictated!")); })
            << QStringLiteral("analysis.schedule_decided") << QString() << false;
        // This ends under the same record name as a blank text, which is why the table has a
        // "reason" column: only the reason tells the two apart.
        QTest::addRow("the text an undo restored")
            << Setup([](SessionFixture &f) {
                   Internals::undoneSnapshot(*f.coordinator) = suppression(f, QStringLiteral("Helo wrld. Undone."));
               })
            << Setup([](SessionFixture &f) { editTo(f, QStringLiteral("Helo wrld. Undone.")); })
            << QStringLiteral("analysis.skipped") << QStringLiteral("undone_or_uncertain_edit") << true;
        // A check is carried when two things hold: the text is the same, and the pending check
        // bears the session's check id. The rows for "another check" and "another text" below each
        // break one of the two and expect a new schedule.
        QTest::addRow("the same text while its check waits")
            << Setup([](SessionFixture &f) {
                   Internals::pendingCheck(*f.coordinator) =
                       FieldSessionCoordinator::PendingCheck{f.session()->checkID, QUuid::createUuid()};
               })
            << Setup(restartOnSameText) << QStringLiteral("analysis.check_carried") << QString() << false;
        QTest::addRow("the same text after its check ended")
            << Setup([](SessionFixture &f) {
                   // The answer has to be in the cache before the restart, and nothing may be left
                   // to carry: the phase is set to completed and the pending check removed, so the
                   // start has to get as far as the cache lookup.
                   checkThroughScheduler(f);
                   f.session()->analysis = AnalysisPhase::completed();
                   Internals::pendingCheck(*f.coordinator).reset();
               })
            << Setup(restartOnSameText) << QStringLiteral("analysis.cache_hit") << QString() << true;
        QTest::addRow("the same text while another check waits")
            << Setup([](SessionFixture &f) {
                   // A fresh id stands for a check that belongs to another session, so the text
                   // matches but the check cannot answer for it.
                   Internals::pendingCheck(*f.coordinator) =
                       FieldSessionCoordinator::PendingCheck{QUuid::createUuid(), QUuid::createUuid()};
               })
            << Setup(restartOnSameText) << QStringLiteral("analysis.schedule_decided") << QString() << false;
        QTest::addRow("another text while its check waits")
            << Setup([](SessionFixture &f) {
                   Internals::pendingCheck(*f.coordinator) =
                       FieldSessionCoordinator::PendingCheck{f.session()->checkID, QUuid::createUuid()};
               })
            << Setup([](SessionFixture &f) { editTo(f, QStringLiteral("Helo wrld!")); })
            << QStringLiteral("analysis.schedule_decided") << QString() << false;
    }
    void eachStartEndsOneWay() {
        QFETCH(Setup, arrange);
        QFETCH(Setup, act);
        QFETCH(QString, ending);
        QFETCH(QString, reason);
        QFETCH(bool, completed);
        SessionFixture f;
        arrange(f);
        // Taken after "arrange" and before "act", so the comparison below shows that the act
        // itself replaced the session. The log is cleared at the same point because the fixture's
        // own start has already written its records.
        const auto previous = f.session();
        f.recorder.clear();
        act(f);

        QVERIFY(f.session() != previous);
        QCOMPARE(f.count(QStringLiteral("session.created")), 1);
        QCOMPARE(endings(f), QStringList{ending});
        // An empty reason in the table means the row makes no claim about it, not that the
        // recorded reason has to be empty.
        if (!reason.isEmpty()) {
            QCOMPARE(f.events(ending).first().metadata.value(QStringLiteral("reason")), reason);
        }
        QCOMPARE(f.session()->analysis.kind == AnalysisPhase::Kind::completed, completed);
    }

    // A dictation's suppression lasts until its field shows another text; an undo's is only read.
    void suppressionsAfterTheStart_data() {
        QTest::addColumn<bool>("undo");
        QTest::addColumn<bool>("sameField");
        QTest::addColumn<QString>("suppressedText");
        QTest::addColumn<bool>("kept");
        // The field is edited to this text in every row. The dictation rows cover a match, a
        // mismatch in the same field, which empties the slot, and a mismatch that must leave the
        // slot alone because the suppression belongs to another field.
        const QString text = QStringLiteral("Helo wrld. Now.");
        QTest::addRow("dictation, this text") << false << true << text << true;
        QTest::addRow("dictation, another text") << false << true << QStringLiteral("Helo wrld.") << false;
        QTest::addRow("dictation, another field") << false << false << text << true;
        QTest::addRow("undo, this text") << true << true << text << true;
    }
    void suppressionsAfterTheStart() {
        QFETCH(bool, undo);
        QFETCH(bool, sameField);
        QFETCH(QString, suppressedText);
        QFETCH(bool, kept);
        SessionFixture f;
        FieldSnapshotAnalysisSuppression set = suppression(f, suppressedText);
        if (!sameField) {
            // Changes one part of the handle and leaves the rest, so the suppression names another
            // element while everything else about the field still matches.
            set.field.elementIdentity += 1000;
        }
        // It has to be a reference: the comparison at the end reads what the start left in the
        // coordinator's own slot, and a copy would keep the value set here.
        auto &slot = undo ? Internals::undoneSnapshot(*f.coordinator)
                          : Internals::dictationAnalysisSuppression(*f.coordinator);
        slot = set;
        editTo(f, QStringLiteral("Helo wrld. Now."));
        QCOMPARE(slot, kept ? std::optional(set) : std::nullopt);
    }

    // The waiting or running check answers the new session: it takes the check's id and phase,
    // and the debounce goes on untouched.
    void aCarriedCheckGoesOnForTheNewSession_data() {
        QTest::addColumn<bool>("analyzing");
        QTest::addRow("waiting") << false;
        QTest::addRow("analyzing") << true;
    }
    void aCarriedCheckGoesOnForTheNewSession() {
        QFETCH(bool, analyzing);
        SessionFixture f;
        const auto previous = f.session();
        // The pending check has to name the previous session's check id, or the start would see
        // someone else's check and schedule a new one.
        Internals::pendingCheck(*f.coordinator) =
            FieldSessionCoordinator::PendingCheck{previous->checkID, QUuid::createUuid()};
        previous->analysis = analyzing ? AnalysisPhase::analyzing() : AnalysisPhase::waiting();
        // An arbitrary value that a new session could hold only by taking it over from the
        // previous one.
        previous->aiRequestStartLatencyMs = 42;
        // The hour keeps this task waiting for the whole test. It is still active at the end only
        // if the start neither cancelled nor replaced it, which the missing "debounce.superseded"
        // record confirms. The body does nothing because it is not meant to run.
        Internals::scheduler(*f.coordinator).scheduleActiveTyping(1h, std::nullopt, [](CancellationToken) -> QCoro::Task<> {
            co_return;
        });
        f.recorder.clear();
        restartOnSameText(f);

        const auto session = f.session();
        QVERIFY(session != previous);
        QCOMPARE(session->checkID, previous->checkID);
        QCOMPARE(session->analysis, previous->analysis);
        QCOMPARE(session->aiRequestStartLatencyMs, std::optional<qint64>(42));
        QVERIFY(Internals::scheduler(*f.coordinator).hasActiveTypingTask());
        QCOMPARE(f.count(QStringLiteral("debounce.superseded")), 0);
        const auto carried = f.events(QStringLiteral("analysis.check_carried"));
        QCOMPARE(carried.size(), 1);
        QCOMPARE(carried.first().metadata.value(QStringLiteral("fromSessionID")),
                 previous->id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(carried.first().metadata.value(QStringLiteral("analysis")),
                 analyzing ? QStringLiteral("analyzing") : QStringLiteral("waiting"));
        // A carried check that is already running has to move the assistant to its analyzing state
        // for the new session; one that is still waiting must not. The loop looks through all
        // state changes because the start may record several.
        bool wentAnalyzing = false;
        for (const auto &event : f.events(QStringLiteral("assistant.state_changed"))) {
            wentAnalyzing |= event.metadata.value(QStringLiteral("nextState")) == QStringLiteral("analyzing_ai");
        }
        QCOMPARE(wentAnalyzing, analyzing);
    }

    // The cache keeps corrections relative to the segment; the start moves them to the field.
    void aCachedResultIsShownAtTheSegmentsPlace() {
        const QString text = longText(13000); // read whole, checked as a window of 12000
        SessionFixture f(text);
        // A precondition for the test: with a segment that begins at 0, positions in the segment
        // and in the field would be equal, and a missing shift would go unnoticed.
        QVERIFY(f.session()->segmentBaseUTF16Offset > 0);
        checkThroughScheduler(f);
        QCOMPARE(f.transport.calls.size(), 1);
        // What the transport answers to that request, with positions counted from the start of the
        // segment. The session's corrections are compared with these below.
        const QList<Correction> answered = f.transport.answerTo(f.transport.calls.first()->request).corrections;
        QVERIFY(!answered.isEmpty());
        f.session()->analysis = AnalysisPhase::completed();
        Internals::pendingCheck(*f.coordinator).reset();
        restartOnSameText(f);

        const auto session = f.session();
        QVERIFY(session->correctionCacheHit);
        QCOMPARE(session->analysis, AnalysisPhase::completed());
        QCOMPARE(session->checkedText, std::optional(session->sourceText));
        QCOMPARE(session->aiCorrections.size(), answered.size());
        // Each correction moves by the segment's base and keeps its text. With a base of 1000, for
        // instance, an answer at 5 would have to stand at 1005 in the field.
        for (qsizetype i = 0; i < answered.size(); ++i) {
            QCOMPARE(session->aiCorrections.at(i).rangeUTF16.location,
                     answered.at(i).rangeUTF16.location + session->segmentBaseUTF16Offset);
            QCOMPARE(session->aiCorrections.at(i).original, answered.at(i).original);
        }
        // Still the single call from the arranged check, so the corrections came from the cache
        // and not from a second request.
        QCOMPARE(f.transport.calls.size(), 1);
    }

    // The start looks the segment up under the key the scheduler stores a check's answer under,
    // whatever the user's settings.
    void theLookupKeyIsTheKeyACheckStoresUnder_data() {
        QTest::addColumn<Setup>("settings");
        QTest::addRow("no settings") << Setup([](SessionFixture &) {});
        // The words are added in reverse alphabetical order, as are the rules in the next row. If
        // the lookup and the request ordered them differently, their keys would differ and the
        // cached answer would not be found.
        QTest::addRow("dictionary words out of order") << Setup([](SessionFixture &f) {
            f.preferences->addDictionaryWord(QStringLiteral("zebra"));
            f.preferences->addDictionaryWord(QStringLiteral("apple"));
        });
        QTest::addRow("ignored rules out of order") << Setup([](SessionFixture &f) {
            f.preferences->ignoreRule(QStringLiteral("RULE_B"));
            f.preferences->ignoreRule(QStringLiteral("RULE_A"));
        });
        QTest::addRow("a writer gender")
            << Setup([](SessionFixture &f) { f.preferences->setWriterGender(WriterGender::female); });
    }
    void theLookupKeyIsTheKeyACheckStoresUnder() {
        QFETCH(Setup, settings);
        SessionFixture f(QStringLiteral("Helo wrld. It is a fine day."));
        // Has to come before the check is sent, since the request, and with it the key the answer
        // is stored under, is built from the settings at that moment.
        settings(f);
        checkThroughScheduler(f);
        QCOMPARE(f.transport.calls.size(), 1);
        // Compares the two keys directly, the one the coordinator builds for the session and the
        // one made from the request that was really sent. The restart below then shows the same
        // through behaviour: a cache hit and no second call.
        QCOMPARE(f.coordinator->correctionCacheKey(*f.session()),
                 CorrectionCacheKey(f.transport.calls.first()->request));
        f.session()->analysis = AnalysisPhase::completed();
        Internals::pendingCheck(*f.coordinator).reset();
        f.recorder.clear();
        restartOnSameText(f);
        QCOMPARE(endings(f), QStringList{QStringLiteral("analysis.cache_hit")});
        QCOMPARE(f.transport.calls.size(), 1);
    }

    // A document read only as a window is read again whole when it grew by more than 1200 units
    // since the previous session, and only then.
    void aGrownWindowIsReadAgainWhole_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<qsizetype>("newLength");
        QTest::addColumn<bool>("rereads");
        // The first two rows stand on either side of the limit: 21200 - 20000 is 1200 and is not
        // enough, 21201 - 20000 is 1201 and is. The third has the same difference downwards. The
        // last grows by 1201 too, but its text was read whole to begin with, so there is nothing
        // more to fetch.
        QTest::addRow("a window grown by 1200") << qsizetype(20000) << qsizetype(21200) << false;
        QTest::addRow("a window grown by 1201") << qsizetype(20000) << qsizetype(21201) << true;
        QTest::addRow("a window shrunk by 1201") << qsizetype(21201) << qsizetype(20000) << false;
        QTest::addRow("a whole text grown by 1201") << qsizetype(5000) << qsizetype(6201) << false;
    }
    void aGrownWindowIsReadAgainWhole() {
        QFETCH(qsizetype, length);
        QFETCH(qsizetype, newLength);
        QFETCH(bool, rereads);
        SessionFixture f(longText(length));
        const bool windowed = length > AccessibilityService::textWindowLength;
        // A session holds a window exactly when its source text is shorter than the document. This
        // checks that the starting length put the session in the state the row is about.
        QCOMPARE(f.session()->sourceText.size() != f.session()->documentUTF16Length, windowed);
        f.setText(longText(newLength));
        // Cleared after the edit and before the poll, so the counts below cover that one poll and
        // not the fixture's first reading.
        f.desktop->clearCalls();
        f.poll();

        const auto session = f.session();
        QCOMPARE(session->documentUTF16Length, newLength);
        // Two reads where the first, a window, showed the growth and the second fetched the whole
        // text. The document length comes out right either way, so it cannot tell the cases apart.
        QCOMPARE(f.fieldReads(), rereads ? 2 : 1);
        if (windowed) {
            QCOMPARE(valueReads(f), rereads ? 1 : 0); // a window is read by range, a forced read by value
        }
        if (rereads) {
            // After the second read the session holds the full text, so its base is 0 and the
            // selection, a caret at the end, is counted from the start of the document.
            QCOMPARE(session->sourceText, longText(newLength));
            QCOMPARE(session->sourceTextBaseUTF16Offset, qsizetype(0));
            QCOMPARE(session->selectedRangeUTF16, (UTF16Range{newLength, 0}));
        } else if (newLength > AccessibilityService::textWindowLength) {
            QCOMPARE(session->sourceText.size(), AccessibilityService::textWindowLength);
        }
    }

    // What came while the field was read again makes the start stale: it builds nothing.
    void aStartThatWentStaleDuringTheReReadBuildsNothing_data() {
        QTest::addColumn<Setup>("meanwhile");
        QTest::addColumn<bool>("restarted");
        QTest::addRow("stopped") << Setup([](SessionFixture &f) { f.coordinator->stop(); }) << false;
        QTest::addRow("a fix began")
            << Setup([](SessionFixture &f) { f.store->setApplicationInProgress(true); }) << false;
        QTest::addRow("stopped and started again") << Setup([](SessionFixture &f) {
            f.coordinator->stop();
            f.coordinator->start();
        }) << true;
    }
    void aStartThatWentStaleDuringTheReReadBuildsNothing() {
        QFETCH(Setup, meanwhile);
        QFETCH(bool, restarted);
        SessionFixture f(longText(20000));
        const auto previous = f.session();
        // A growth of 2000 units, over the limit of 1200, so the start has to read the field a
        // second time. That gives a gap between the two reads in which something else can happen.
        f.setText(longText(22000));
        f.recorder.clear();
        f.hold();
        f.poll();  // the window read waits behind the first hold
        // The second hold has to be in place before the first is released. Otherwise the full read
        // would run straight on after the window read and leave no moment for "meanwhile".
        f.hold();
        f.release(); // the window read ran; the full read waits behind the second hold
        // The start is now halfway: it has its window and waits for the whole text, and no session
        // may have been built from the window alone.
        QCOMPARE(f.count(QStringLiteral("session.created")), 0);
        meanwhile(f);
        f.release();

        const auto created = f.events(QStringLiteral("session.created"));
        if (restarted) {
            // Only the new poll's start, on a field it finds without a session.
            QCOMPARE(created.size(), 1);
            QCOMPARE(created.first().metadata.value(QStringLiteral("continuesField")), QStringLiteral("false"));
        } else {
            QCOMPARE(created.size(), 0);
            // Stopping may leave no session, and a fix may leave the old one standing. Both are
            // fine, so the check only rules out a new one.
            QVERIFY(!f.session() || f.session() == previous);
        }
    }

    // A start on another field ends the old field's work, warms the connection once and opens a
    // new field session id, with or without a session before it.
    void aStartOnAnotherField_data() {
        QTest::addColumn<bool>("withSession");
        QTest::addRow("with a session") << true;
        QTest::addRow("without a session") << false;
    }
    void aStartOnAnotherField() {
        QFETCH(bool, withSession);
        SessionFixture f;
        int prewarms = 0;
        auto &prewarm = Internals::prewarmConnection(*f.coordinator);
        // The slot is replaced through a reference, and the old function is copied into the
        // capture before the assignment, so the wrapper counts a call and then passes it on
        // instead of calling itself.
        prewarm = [&prewarms, original = prewarm] {
            ++prewarms;
            original();
        };
        // Set before the check is sent, so that its answer does not arrive and the request is
        // still in flight when the focus moves.
        f.transport.holding = true;
        checkThroughSchedulerHeld(f);
        QCOMPARE(f.transport.calls.size(), 1);
        // Dismissals planted on the old field, together with the field they belong to, so the
        // checks below can show that the new field drops them and takes over as their owner.
        Internals::dismissedCorrections(*f.coordinator) = {correctionAt(0, QStringLiteral("Helo"), QStringLiteral("Hello"))};
        Internals::dismissalField(*f.coordinator) = f.session()->fieldHandle;
        if (!withSession) {
            Internals::cancelAndHide(*f.coordinator, AssistantState::Kind::idle);
            QVERIFY(!f.session());
        }
        // The id, the request count and the cleared presenter events are all taken after the
        // optional cancel. What changes from here on is the work of the start, not of the cancel.
        const QUuid fieldSessionID = Internals::fieldSessionID(*f.coordinator);
        const auto inFlight = Internals::scheduler(*f.coordinator).inFlightRequestCount();
        f.presenter.clearEvents();

        SimulatedDesktop::TextField setup;
        setup.value = QStringLiteral("Helo again.");
        setup.selection = {5, 0};
        setup.frame = QRectF(120, 400, 400, 100);
        const AXElement other = f.desktop->addTextField(f.window, setup);
        f.desktop->setFocusedElement(other);
        f.poll();

        QCOMPARE(f.session()->sourceText, QStringLiteral("Helo again."));
        QCOMPARE(prewarms, 1);
        QVERIFY(Internals::fieldSessionID(*f.coordinator) != fieldSessionID);
        // Expected with and without a session before the start. The cancel's own hide cannot
        // satisfy this check, because the presenter's events were cleared after it.
        QVERIFY(f.presenter.hideReasons().contains(QStringLiteral("field_session_replaced")));
        QVERIFY(f.session()->retainedCorrections.isEmpty());
        QVERIFY(Internals::dismissedCorrections(*f.coordinator).isEmpty());
        QCOMPARE(Internals::dismissalField(*f.coordinator), std::optional(f.session()->fieldHandle));
        if (withSession) {
            // The old field's request has to end in both places: the scheduler forgets it, and the
            // transport sees its call cancelled. Without a previous session the start has nothing
            // to end and leaves the count as it found it.
            QCOMPARE(Internals::scheduler(*f.coordinator).inFlightRequestCount(), qsizetype(0));
            QVERIFY(f.transport.calls.first()->cancelled);
        } else {
            QCOMPARE(Internals::scheduler(*f.coordinator).inFlightRequestCount(), inFlight);
        }
    }

    // Dismissals on a start without a previous session on the same window: they stay only in
    // their own field and where their original still stands; on the same window they follow the
    // edit.
    void dismissalsFollowTheirField_data() {
        QTest::addColumn<bool>("sameField");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("continuing");
        QTest::addColumn<qint64>("expectedLocation"); // -1: dropped
        // The dismissed "wrld" is at 5. Without a previous session the start looks at the same
        // place in the new text: "Helo wrld." still has the word there, "Helo world." does not.
        // With one, the position follows the edit: "Oh. " adds 4 units in front, so 5 becomes 9,
        // while an edit inside the word drops the dismissal.
        QTest::addRow("back in its field, original in place") << true << QStringLiteral("Helo wrld.") << false << qint64(5);
        QTest::addRow("back in its field, original gone") << true << QStringLiteral("Helo world.") << false << qint64(-1);
        QTest::addRow("in another field") << false << QStringLiteral("Helo wrld.") << false << qint64(-1);
        QTest::addRow("same window, text typed before it") << true << QStringLiteral("Oh. Helo wrld.") << true << qint64(9);
        QTest::addRow("same window, its word edited") << true << QStringLiteral("Helo wrold.") << true << qint64(-1);
    }
    void dismissalsFollowTheirField() {
        QFETCH(bool, sameField);
        QFETCH(QString, text);
        QFETCH(bool, continuing);
        QFETCH(qint64, expectedLocation);
        SessionFixture f;
        FieldHandle field = f.session()->fieldHandle;
        if (!sameField) {
            field.elementIdentity += 1000;
        }
        const Correction dismissed = correctionAt(5, QStringLiteral("wrld"), QStringLiteral("world"));
        Internals::dismissedCorrections(*f.coordinator) = {dismissed};
        Internals::dismissalField(*f.coordinator) = field;
        if (!continuing) {
            // Takes the session away but leaves the dismissals and their field, so the next start
            // has no earlier text to trace an edit from and must judge by field and place.
            Internals::cancelAndHide(*f.coordinator, AssistantState::Kind::idle);
        }
        editTo(f, text);

        QVERIFY(f.session());
        const QList<Correction> &kept = Internals::dismissedCorrections(*f.coordinator);
        if (expectedLocation < 0) {
            QVERIFY(kept.isEmpty());
        } else {
            QCOMPARE(kept.size(), 1);
            QCOMPARE(kept.first().rangeUTF16.location, expectedLocation);
            QCOMPARE(kept.first().original, dismissed.original);
        }
    }

    // Corrections carry over only on the same text window; there they keep their field
    // positions whatever the window's offset in the document.
    void correctionsCarryOnlyOnTheSameWindow_data() {
        QTest::addColumn<Setup>("act");
        QTest::addColumn<bool>("sameWindow");
        QTest::addRow("the same window read again") << Setup(restartOnSameText) << true;
        QTest::addRow("the window moved with the caret") << Setup([](SessionFixture &f) {
            // Typing at the end of a document longer than the window moves the window along: the
            // last 14000 of 20000 units begin at 6000, those of 20001 at 6001. The base then
            // differs, and nothing is carried over.
            f.type(QStringLiteral("x"));
            f.poll();
        }) << false;
    }
    void correctionsCarryOnlyOnTheSameWindow() {
        QFETCH(Setup, act);
        QFETCH(bool, sameWindow);
        SessionFixture f(longText(20000)); // the caret at the end: the last 14000 units are read
        const auto previous = f.session();
        const qint64 base = previous->sourceTextBaseUTF16Offset;
        QVERIFY(base > 0);
        // The index counts within the window, while corrections count within the field, so the
        // base is added. The window begins at 6000, a multiple of the 50-unit sentence, so the
        // search from 100 finds "Helo" at 100 and the correction stands at 6100.
        const qint64 at = previous->sourceText.indexOf(QStringLiteral("Helo"), 100);
        previous->mergedCorrections = {correctionAt(base + at, QStringLiteral("Helo"), QStringLiteral("Hello"))};
        // Marks the previous text as fully checked. The next start carries this over on the same
        // window and reports it as "afterCompleteCheck"; without it the two rows could not differ
        // there.
        previous->checkedText = previous->sourceText;
        f.recorder.clear();
        act(f);

        const auto session = f.session();
        QVERIFY(session != previous);
        QCOMPARE(session->sourceTextBaseUTF16Offset == base, sameWindow);
        QCOMPARE(session->retainedCorrections, sameWindow ? previous->mergedCorrections : QList<Correction>());
        QCOMPARE(session->checkedText.has_value(), sameWindow);
        const auto segmentation = f.events(QStringLiteral("segmentation.completed"));
        QCOMPARE(segmentation.size(), 1);
        QCOMPARE(segmentation.first().metadata.value(QStringLiteral("afterCompleteCheck")),
                 sameWindow ? QStringLiteral("true") : QStringLiteral("false"));
        QCOMPARE(segmentation.first().metadata.value(QStringLiteral("retainedCorrectionCount")),
                 sameWindow ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // A continuing start moves the previous counters on where the reading differs; the
    // configuration counter follows the analysis configuration.
    void versionsFollowTheReading_data() {
        QTest::addColumn<Setup>("act");
        QTest::addColumn<FieldVersions>("raised"); // 1 where a counter goes up
        QTest::addColumn<quint64>("configuration");
        // A moved selection raises one counter. A typed letter raises three, since it changes the
        // text and moves the caret as well. In the last row the reading is the same, so none of
        // these rise, and only the sign-in moves the configuration counter, from 1 to 2.
        QTest::addRow("the selection moved")
            << Setup([](SessionFixture &f) {
                   f.desktop->userSelect(f.field, {0, 4});
                   f.poll();
               })
            << FieldVersions{0, 0, 1, 0, 0} << quint64(1);
        QTest::addRow("a letter typed")
            << Setup([](SessionFixture &f) {
                   f.type(QStringLiteral("x"));
                   f.poll();
               })
            << FieldVersions{0, 1, 1, 1, 0} << quint64(1);
        QTest::addRow("read again unchanged after signing in")
            << Setup([](SessionFixture &f) {
                   f.aiConfiguration->setSignedIn(true);
                   restartOnSameText(f);
               })
            << FieldVersions{0, 0, 0, 0, 0} << quint64(2);
    }
    void versionsFollowTheReading() {
        QFETCH(Setup, act);
        QFETCH(FieldVersions, raised);
        QFETCH(quint64, configuration);
        SessionFixture f;
        FieldVersions before = f.session()->versions;
        // All four are set to 3 so that counting on can be told from starting over: a raised
        // counter must come out as 4 and an untouched one as 3. The configuration counter is left
        // as it is and is compared with a full value instead of a raise.
        before.identity = before.text = before.selection = before.target = 3;
        f.session()->versions = before;
        act(f);
        const FieldVersions after = f.session()->versions;
        QCOMPARE(after.identity, before.identity + raised.identity);
        QCOMPARE(after.text, before.text + raised.text);
        QCOMPARE(after.selection, before.selection + raised.selection);
        QCOMPARE(after.target, before.target + raised.target);
        QCOMPARE(after.configuration, configuration);
        // The session's field version has to stay the same number as its text counter.
        QCOMPARE(f.session()->fieldVersion, std::int64_t(after.text));
    }

    // "session.created": its fifteen keys, at info level with the field's context on another
    // field, at debug level when continuing.
    void sessionCreatedDescribesTheSession_data() {
        QTest::addColumn<bool>("continuing");
        QTest::addRow("another field") << false;
        QTest::addRow("continuing") << true;
    }
    void sessionCreatedDescribesTheSession() {
        QFETCH(bool, continuing);
        SessionFixture f(QStringLiteral("Helo wrld."), stopped());
        if (continuing) {
            f.start();
            // Drops the record of the first start, so the one found below belongs to the session
            // that the moved selection brings about.
            f.recorder.clear();
            f.desktop->userSelect(f.field, {2, 3});
            f.poll();
        } else {
            // The selection is made before the coordinator starts, so the first session on the
            // field already reads 2:3 and both rows can expect the same values.
            f.desktop->userSelect(f.field, {2, 3});
            f.start();
        }
        const auto created = f.events(QStringLiteral("session.created"));
        QCOMPARE(created.size(), 1);
        const DiagnosticEvent &event = created.first();
        const auto session = f.session();
        QCOMPARE(event.level, continuing ? DiagnosticLogLevel::debug : DiagnosticLogLevel::info);
        QCOMPARE(event.sessionID, std::optional(session->id));

        const QStringList keys{
            QStringLiteral("fieldSessionID"),     QStringLiteral("continuesField"),
            QStringLiteral("bundleIdentifier"),   QStringLiteral("engine"),
            QStringLiteral("processID"),          QStringLiteral("fieldRole"),
            QStringLiteral("fieldVersion"),       QStringLiteral("documentUTF16Count"),
            QStringLiteral("analysisUTF16Count"), QStringLiteral("analysisHash"),
            QStringLiteral("segmentBaseUTF16Offset"), QStringLiteral("selection"),
            QStringLiteral("mutationCapabilities"), QStringLiteral("geometryCapability"),
            QStringLiteral("retainedCorrectionCount")};
        QStringList expectedKeys = keys;
        if (!continuing) {
            // The field's context is added to the record on another field only. It may share keys
            // with the fixed list, so the expected keys are sorted and cleared of duplicates
            // before they are compared.
            expectedKeys += session->diagnosticContext.metadata().keys();
        }
        expectedKeys.sort();
        expectedKeys.removeDuplicates();
        QCOMPARE(event.metadata.keys(), expectedKeys);
        const auto value = [&](const char *key) { return event.metadata.value(QString::fromLatin1(key)); };
        QCOMPARE(value("fieldSessionID"), Internals::fieldSessionID(*f.coordinator).toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(value("continuesField"), continuing ? QStringLiteral("true") : QStringLiteral("false"));
        QCOMPARE(value("engine"), QStringLiteral("native"));
        QCOMPARE(value("processID"), QStringLiteral("501"));
        QCOMPARE(value("fieldRole"), QStringLiteral("AXTextArea"));
        QCOMPARE(value("fieldVersion"), QString::number(session->fieldVersion));
        // The text is 10 units long and short enough to be checked whole, so the document and the
        // analysis have the same count and the segment begins at 0.
        QCOMPARE(value("documentUTF16Count"), QStringLiteral("10"));
        QCOMPARE(value("analysisUTF16Count"), QStringLiteral("10"));
        QCOMPARE(value("analysisHash"), sha256(QStringLiteral("Helo wrld.")));
        QCOMPARE(value("segmentBaseUTF16Offset"), QStringLiteral("0"));
        QCOMPARE(value("selection"), QStringLiteral("2:3"));
        QCOMPARE(value("mutationCapabilities"), session->mutationCapabilities.diagnosticName());
        QCOMPARE(value("geometryCapability"), QStringLiteral("precise"));
        QCOMPARE(value("retainedCorrectionCount"), QStringLiteral("0"));
        QCOMPARE(event.content.value(QStringLiteral("analysisText")), QStringLiteral("Helo wrld."));
        // The checked text goes into both records; the full document text is added only when the
        // field is another one, and not again for each continuing session.
        QCOMPARE(event.content.contains(QStringLiteral("documentText")), !continuing);
    }

    // The delay of a scheduled check follows the last edit and the time since the previous start
    // on the field; a window that moved gives the decision no previous text.
    void theDelayFollowsTheLastEdit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("caret");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("delayMs");
        const QString sentence = QStringLiteral("Helo wrld.");
        // What was typed comes before the time since the last start: a space that closes a
        // sentence gives 150 ms and a space after a word 500 ms, both a second on. A plain letter
        // is judged by the interval: 190 ms is fast typing and 200 ms no longer is, though both
        // wait 600 ms, and 1210 ms is slow typing with 500 ms.
        QTest::addRow("a space after a full stop, a second on")
            << sentence << sentence.size() << QStringLiteral(" ") << 1000 << QStringLiteral("completed_chunk")
            << QStringLiteral("150");
        QTest::addRow("a space after a word") << QStringLiteral("Helo wrld") << qsizetype(9) << QStringLiteral(" ")
                                              << 1000 << QStringLiteral("whitespace") << QStringLiteral("500");
        QTest::addRow("a letter 0.19 s on") << sentence << sentence.size() << QStringLiteral("x") << 190
                                            << QStringLiteral("fast_typing") << QStringLiteral("600");
        QTest::addRow("a letter 0.2 s on") << sentence << sentence.size() << QStringLiteral("x") << 200
                                           << QStringLiteral("content") << QStringLiteral("600");
        QTest::addRow("a letter 1.21 s on") << sentence << sentence.size() << QStringLiteral("x") << 1210
                                            << QStringLiteral("slow_typing") << QStringLiteral("500");
        // The same keystroke as in the first row, but here the document goes from 20000 to 20001
        // units and the window moves. With no previous text the decision cannot see that a
        // sentence was closed, so the 1500 ms since the last start decide: slow typing and 500 ms,
        // not 150.
        QTest::addRow("a space after a full stop where the window moves")
            << longText(19999) + QStringLiteral(".") << qsizetype(20000) << QStringLiteral(" ") << 1500
            << QStringLiteral("slow_typing") << QStringLiteral("500");
    }
    void theDelayFollowsTheLastEdit() {
        QFETCH(QString, text);
        QFETCH(qsizetype, caret);
        QFETCH(QString, typed);
        QFETCH(int, afterMs);
        QFETCH(QString, trigger);
        QFETCH(QString, delayMs);
        SessionFixture f(text);
        if (caret != text.size()) {
            f.desktop->userSelect(f.field, {caret, 0});
            f.poll();
        }
        // The clock moves on after the last session was started and before the key is typed, so
        // the recorded "editIntervalMs" has to be exactly this value. The log is cleared
        // afterwards to leave the records of one start.
        f.advance(milliseconds(afterMs));
        f.recorder.clear();
        f.desktop->userType(f.field, typed);
        f.poll();

        const auto decided = f.events(QStringLiteral("analysis.schedule_decided"));
        QCOMPARE(decided.size(), 1);
        QCOMPARE(decided.first().metadata.value(QStringLiteral("editIntervalMs")), QString::number(afterMs));
        const auto scheduled = f.events(QStringLiteral("ai.analysis_scheduled"));
        QCOMPARE(scheduled.size(), 1);
        QCOMPARE(scheduled.first().metadata.value(QStringLiteral("trigger")), trigger);
        QCOMPARE(scheduled.first().metadata.value(QStringLiteral("delayMs")), delayMs);
    }

private:
    // A check of the session sent through the scheduler while the transport holds its answer.
    static void checkThroughSchedulerHeld(SessionFixture &f) {
        const CorrectionRequest request = Internals::correctionRequest(*f.coordinator, *f.session());
        auto task = Internals::scheduler(*f.coordinator).request(request, CorrectionCacheKey(request));
        // Lets the request reach the transport without waiting for an answer, which is being held.
        // The task is dropped here unfinished; the caller follows the request through the
        // transport's calls and the scheduler's count.
        f.drain();
        Q_UNUSED(task);
    }
};

DZ_TEST_MAIN(SessionStartTest)
#include "tst_session_start.moc"
