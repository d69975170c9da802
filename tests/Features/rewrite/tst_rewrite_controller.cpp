// test-needs: peer
// The rewrite card's controller with the real field session coordinator on the simulated desktop
// and the real correction client against the local service peer: what the card shows for each
// field and each answer, the target it picks, a second request replacing the first, replacing,
// undoing and copying, the two openings a late read or write must not reach, and the monitors.
#include "Features/rewrite/RewriteTestSupport.h"
#include "support/GuiTestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

using Setup = std::function<void(RewriteFixture &)>;
using Kind = RewritePanelController::Phase::Kind;

// This title and the next also decide the expected canRetry in phases(), so another title that
// allows a retry needs a change there too.
const QString keepIt = u"Zeziz would keep it as is"_s;
const QString couldNot = u"Zeziz couldn’t rewrite that"_s;
const QString connection = u"Check your connection and try again."_s;
const QString nothing = u"Nothing to rewrite yet"_s;

} // namespace

// Lets the functions travel through the data tables as column values. The macro specialises a Qt
// template, so it has to be used at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class RewriteControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- the target, a pure rule

    void targetRange_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("location"); // -1: no selection
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("expectedLocation"); // -1: nothing
        QTest::addColumn<qint64>("expectedLength");
        QTest::addColumn<bool>("usesSelection");

        const QString text = u"  Helo wrld.\n"_s; // 13 units
        // Units 2 to 6 are "Helo", after the two leading spaces.
        QTest::addRow("selected word") << text << 2ll << 4ll << 2ll << 4ll << true;
        QTest::addRow("no selection") << text << -1ll << 0ll << 0ll << 13ll << false;
        // Units 2 to 5 are two spaces and the newline. A selection with nothing to rewrite gives
        // way to the whole text of 11 units.
        QTest::addRow("spaces and newlines only") << u"Hi  \n there"_s << 2ll << 3ll << 0ll << 11ll << false;
        QTest::addRow("caret") << text << 4ll << 0ll << 0ll << 13ll << false;
        // 8 + 6 is 14, one past the 13 units. The range is not cut to fit; the whole text is taken
        // instead.
        QTest::addRow("past the end") << text << 8ll << 6ll << 0ll << 13ll << false;
        // 7 + 6 is exactly 13. The end is exclusive, so this selection is still valid, newline
        // included.
        QTest::addRow("up to the end") << text << 7ll << 6ll << 7ll << 6ll << true;
        QTest::addRow("not found") << text << qint64(RewriteTarget::notFound) << 3ll << 0ll << 13ll << false;
        // Uses -5 because -1 means "no selection" in this table and would never reach the rule as
        // a range.
        QTest::addRow("negative location") << text << -5ll << 3ll << 0ll << 13ll << false;
        // 2 plus the largest qint64 overflows, so a bounds check that simply adds location and
        // length could not be relied on to refuse this range.
        QTest::addRow("length overflowing") << text << 2ll << std::numeric_limits<qint64>::max() << 0ll << 13ll << false;
        // "a😀b": the selection ends between the two halves of the emoji.
        QTest::addRow("splits a surrogate pair") << u"a\U0001F600b"_s << 0ll << 2ll << 0ll << 4ll << false;
        // The accent is a unit of its own, so the text has 8 units and a selection of 4 ends
        // between the "e" and its accent. Rewriting "Cafe" alone would leave the accent to attach
        // to whatever replaced it.
        QTest::addRow("splits a composed character") << u"Cafe\u0301 ok"_s << 0ll << 4ll << 0ll << 8ll << false;
        // The no-break space counts as blank, like the space, newline and tab before it.
        QTest::addRow("blank text") << u" \n\t\u00A0"_s << -1ll << 0ll << -1ll << 0ll << false;
        QTest::addRow("empty text") << QString() << -1ll << 0ll << -1ll << 0ll << false;
        // The blank selection falls back to the whole text, which is blank as well, so there is no
        // target.
        QTest::addRow("blank selection in a blank text") << u"   "_s << 0ll << 2ll << -1ll << 0ll << false;
    }
    void targetRange() {
        QFETCH(QString, text);
        QFETCH(qint64, location);
        QFETCH(qint64, length);
        QFETCH(qint64, expectedLocation);
        QFETCH(qint64, expectedLength);
        QFETCH(bool, usesSelection);
        // Only -1 becomes an absent selection. The other negative location, -5, is passed on as a
        // range for the rule to refuse.
        const std::optional<UTF16Range> selection =
            location == -1 ? std::nullopt : std::optional(UTF16Range{location, length});
        const auto choice = RewriteTarget::rangeIn(text, selection);
        // With no target expected, the remaining columns have no meaning and are not compared.
        if (expectedLocation < 0) {
            QVERIFY(!choice);
            return;
        }
        QVERIFY(choice);
        QCOMPARE(choice->range, (UTF16Range{expectedLocation, expectedLength}));
        QCOMPARE(choice->usesSelection, usesSelection);
    }

    // ---- what the card shows, from opening to the answer

    void phases_data() {
        QTest::addColumn<QString>("fieldText");
        QTest::addColumn<Setup>("before");    // before show()
        QTest::addColumn<QJsonArray>("answers"); // empty: no request is sent
        QTest::addColumn<Setup>("after");     // after rewrite()
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");   // message title, or the result's text
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("usesSelection");
        QTest::addColumn<QString>("sent");    // the request's text; empty: none

        const Setup none = [](RewriteFixture &) {};
        const QString field = u"Helo wrld."_s;
        const QJsonArray noAnswer;
        // Focus moves to the window itself, and the second on the clock lets the coordinator
        // notice that no field is focused before the card opens.
        QTest::addRow("no session") << field << Setup([](RewriteFixture &r) {
            r.f.desktop->setFocusedElement(r.f.window);
            r.f.runFor(1s);
        }) << noAnswer << none << int(Kind::message) << u"Click into your text first"_s
                                   << u"Zeziz rewrites the field you’re typing in. Select some text, or leave it all, then press ⌥⌘R."_s
                                   << false << QString();
        QTest::addRow("value and count unreadable") << field << Setup([](RewriteFixture &r) {
            r.f.desktop->addFault(r.f.field, u"AXValue"_s, SimulatedFault::errorAlways(AXError::cannotComplete));
            r.f.desktop->addFault(r.f.field, u"AXNumberOfCharacters"_s,
                                  SimulatedFault::errorAlways(AXError::cannotComplete));
        }) << noAnswer << none << int(Kind::message) << nothing << u"Type something first, then ask Zeziz."_s << false
                                   << QString();
        // The character count can still be read here, yet the card must show the same message as
        // when both attributes fail.
        QTest::addRow("value unreadable, count not 0") << field << Setup([](RewriteFixture &r) {
            r.f.desktop->addFault(r.f.field, u"AXValue"_s, SimulatedFault::errorAlways(AXError::cannotComplete));
        }) << noAnswer << none << int(Kind::message) << nothing << u"Type something first, then ask Zeziz."_s << false
                                   << QString();
        QTest::addRow("blank text") << u"  \n "_s << none << noAnswer << none << int(Kind::message) << nothing
                                    << u"Type something first, then ask Zeziz."_s << false << QString();
        // The white space around the text is sent as it is in the field, while the result shows
        // the answer just as the service gave it.
        QTest::addRow("whole text, rewritten") << u" Helo wrld.\n"_s << none
                                               << QJsonArray{writingAnswer(u"Hello world."_s)} << none
                                               << int(Kind::result) << u"Hello world."_s << QString() << false
                                               << u" Helo wrld.\n"_s;
        // Only "Helo" goes to the service, not the whole field.
        QTest::addRow("selection, rewritten") << field << Setup([](RewriteFixture &r) {
            r.f.desktop->userEdit(r.f.field, r.f.text(), UTF16Range{0, 4});
            r.f.drain();
        }) << QJsonArray{writingAnswer(u"Hello"_s)} << none << int(Kind::result) << u"Hello"_s << QString() << true
                                   << u"Helo"_s;
        QTest::addRow("caret: the whole text") << field << Setup([](RewriteFixture &r) {
            r.f.desktop->userEdit(r.f.field, r.f.text(), UTF16Range{3, 0});
            r.f.drain();
        }) << QJsonArray{writingAnswer(u"Hello world."_s)} << none << int(Kind::result) << u"Hello world."_s
                                   << QString() << false << field;
        // The client's validation already refuses a rewrite of nothing but white space.
        QTest::addRow("empty answer") << field << none << QJsonArray{writingAnswer(QString())} << none
                                      << int(Kind::message) << couldNot << connection << false << field;
        QTest::addRow("identical answer") << field << none << QJsonArray{writingAnswer(field)} << none
                                          << int(Kind::message) << keepIt << u"Try another tone."_s << false << field;
        // The source spells é as "e" plus a combining accent, the answer as one character. The
        // strings differ unit by unit, but they are equal once both are in NFC, so the card
        // reports no change.
        QTest::addRow("identical after NFC") << u"Cafe\u0301 ok."_s << none << QJsonArray{writingAnswer(u"Caf\u00E9 ok."_s)}
                                             << none << int(Kind::message) << keepIt << u"Try another tone."_s << false
                                             << u"Cafe\u0301 ok."_s;
        // Runs after the fixture has stored its token and takes it away again. The card still
        // opens on its choices; only the rewrite fails, and nothing reaches the peer.
        QTest::addRow("no token stored") << field << Setup([](RewriteFixture &r) {
            r.f.credentials->stored = std::nullopt;
        }) << noAnswer << none << int(Kind::message) << couldNot << u"Sign in to DazEviza to rewrite."_s << false
                                   << QString();
        // An error answer with a JSON body. The rows expect the card's own sentence as the detail,
        // so the service's message "no" must not show.
        const auto status = [](int code) {
            return QJsonArray{QJsonObject{{u"status"_s, code},
                                          {u"json"_s, QJsonObject{{u"error"_s, QJsonObject{{u"code"_s, u"x"_s},
                                                                                          {u"message"_s, u"no"_s}}}}}}};
        };
        QTest::addRow("401") << field << none << status(401) << none << int(Kind::message) << couldNot << connection
                             << false << field;
        QTest::addRow("503") << field << none << status(503) << none << int(Kind::message) << couldNot << connection
                             << false << field;
        QTest::addRow("dropped connection") << field << none << QJsonArray{QJsonObject{{u"drop"_s, u"before"_s}}} << none
                                            << int(Kind::message) << couldNot << connection << false << field;
        // An otherwise valid answer carrying a fresh UUID where the request's own id belongs.
        // QJsonObject hands out copies, so the changed body has to be inserted back.
        QJsonObject wrongRequest = writingAnswer(u"Hello world."_s);
        QJsonObject body = wrongRequest.value(u"json"_s).toObject();
        body.insert(u"requestId"_s, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        wrongRequest.insert(u"json"_s, body);
        QTest::addRow("answer to another request") << field << none << QJsonArray{wrongRequest} << none
                                                   << int(Kind::message) << couldNot << connection << false << field;
        QTest::addRow("30 s without an answer")
            << field << none << QJsonArray{QJsonObject{{u"stall"_s, u"beforeHeaders"_s}}} << Setup([](RewriteFixture &r) {
                   // The request must have reached the peer before the clock moves, since the row
                   // also expects it in the journal. This wait runs in real time and adds nothing
                   // to the 30 seconds.
                   QVERIFY(r.waitFor([&] { return r.writingJournal().size() == 1; }));
                   r.f.runFor(29s);
                   // At 29 s the card must still be loading, so the one further second is what
                   // ends the request.
                   QCOMPARE(r.card->phase().kind, Kind::loading);
                   r.f.runFor(1s);
               }) << int(Kind::message) << couldNot << connection << false << field;
    }
    void phases() {
        QFETCH(QString, fieldText);
        QFETCH(Setup, before);
        QFETCH(QJsonArray, answers);
        QFETCH(Setup, after);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(bool, usesSelection);
        QFETCH(QString, sent);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        RewriteFixture r(*peer, fieldText);
        // The fixture has already run the clock for a second, so the field has its session by now.
        // What the row changes here comes before show() picks the target.
        before(r);
        if (!answers.isEmpty()) {
            QVERIFY(r.script(answers));
        }
        r.card->show();
        r.f.drain();
        QVERIFY(r.card->isVisible());
        QCOMPARE(r.f.count(u"rewrite.opened"_s), 1);
        // Rows without a usable target already show their message and skip the rewrite. If a row
        // that should send ended up here in another phase, the request count below would fail.
        if (r.card->phase().kind == Kind::choosing) {
            QCOMPARE(r.card->target()->fieldText, fieldText);
            r.card->rewrite(RewriteChoice{WritingAction::improve, std::nullopt, std::nullopt});
            after(r);
            // Waits for the end of loading, not for the expected kind, so a wrong outcome fails in
            // the comparison below without using up the 20 s limit.
            QVERIFY(r.waitFor([&] { return r.card->phase().kind != Kind::loading; }));
        }
        const auto &phase = r.card->phase();
        QCOMPARE(int(phase.kind), kind);
        // The title column does double duty: it holds the replacement for a result and the heading
        // for a message.
        if (phase.kind == Kind::result) {
            QCOMPARE(phase.replacement, title);
            QCOMPARE(phase.choice, (RewriteChoice{WritingAction::improve, std::nullopt, std::nullopt}));
        } else {
            QCOMPARE(phase.title, title);
            QCOMPARE(phase.detail, detail);
            // A retry is offered when the rewrite failed or changed nothing, but not when there
            // was no text or no session to work on.
            QCOMPARE(phase.canRetry, phase.title == keepIt || phase.title == couldNot);
        }
        QCOMPARE(r.card->usesSelection(), usesSelection);
        const auto requests = r.requests();
        // Exactly one request, also for the 401, 503 and dropped connection rows, so a failed
        // request is not repeated on its own.
        QCOMPARE(requests.size(), sent.isEmpty() ? 0 : 1);
        if (!sent.isEmpty()) {
            const QJsonObject request = requests.first();
            QCOMPARE(request.value(u"text"_s).toString(), sent);
            QCOMPARE(request.value(u"action"_s).toString(), u"improve"_s);
            // The fixture's locale en_GB is sent with a hyphen.
            QCOMPARE(request.value(u"locale"_s).toString(), u"en-GB"_s);
            // The hash covers the text that was sent. For a selection that is "Helo" alone, not
            // the whole field.
            QCOMPARE(request.value(u"snapshotHash"_s).toString(), sha256(sent));
        }
    }

    void secondRequestReplacesTheFirst() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        RewriteFixture r(*peer);
        // The first answer never gets as far as its headers, so the first request is certainly
        // still open when the second one starts.
        QVERIFY(r.script({QJsonObject{{u"stall"_s, u"beforeHeaders"_s}}, writingAnswer(u"Hello, world."_s)}));
        QVERIFY(r.open());
        r.card->rewrite({WritingAction::improve, std::nullopt, std::nullopt});
        // The first request has to arrive before the second is sent; otherwise the second could
        // take the stalled answer.
        QVERIFY(r.waitFor([&] { return r.writingJournal().size() == 1; }));
        const RewriteChoice rephrase{WritingAction::rephrase, std::nullopt, std::nullopt};
        r.card->rewrite(rephrase);
        QVERIFY(r.waitForPhase(Kind::result));
        QCOMPARE(r.card->phase().replacement, u"Hello, world."_s);
        QCOMPARE(r.card->phase().choice, rephrase);
        // The peer saw the connection close, so the first request was really cancelled and not
        // just ignored. value(0) yields an empty entry where first() would assert on an empty
        // list.
        QVERIFY(r.waitFor([&] { return r.writingJournal().value(0).clientClosed; }));
        // Checked again after the first request has ended, because its late failure must not push
        // the result off the card.
        QCOMPARE(r.card->phase().kind, Kind::result);
    }

    // ---- replacing, undoing, copying

    void replaceThenCloseAfterFourSeconds() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        RewriteFixture r(*peer);
        QVERIFY(r.open());
        QVERIFY(r.resultOf(u"Hello world."_s));
        r.card->replace();
        QCOMPARE(r.card->phase().kind, Kind::applying);
        // Steps of one millisecond stop the clock at the step in which the card shows applied. A
        // coarser step would eat into the four seconds measured below.
        QVERIFY(r.stepUntilPhase(Kind::applied));
        QCOMPARE(r.f.text(), u"Hello world."_s);
        QVERIFY(r.f.store->canUndoCorrection());
        // 3999 ms and then 1 ms pin the close to exactly 4000 ms after the replacement was
        // applied.
        r.f.runFor(3999ms);
        QVERIFY(r.card->isVisible());
        r.f.runFor(1ms);
        QVERIFY(!r.card->isVisible());
        QCOMPARE(r.card->phase().kind, Kind::applied); // closing keeps the phase
    }

    void undoClosesAtOnceAndRestores() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        RewriteFixture r(*peer);
        QVERIFY(r.open());
        QVERIFY(r.resultOf(u"Hello world."_s));
        r.card->replace();
        QVERIFY(r.stepUntilPhase(Kind::applied));
        r.card->undoFromCard();
        QVERIFY(!r.card->isVisible());
        // undoFromCard() closes the card without waiting for the edit, so the text is compared
        // only after the clock has run.
        r.f.runFor(1s);
        QCOMPARE(r.f.text(), u"Helo wrld."_s);
    }

    void failedReplaceOffersTheRewriteForCopying() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        RewriteFixture r(*peer);
        QVERIFY(r.open());
        QVERIFY(r.resultOf(u"Hello world."_s));
        r.f.setText(u"Helo wrld. More"_s); // the field moved on since it was read
        r.card->replace();
        QVERIFY(r.stepUntilPhase(Kind::message));
        QCOMPARE(r.card->phase().title, u"Zeziz couldn’t edit this field"_s);
        // Only the closing sentence is pinned; the words before it are left open.
        QVERIFY(r.card->phase().detail.endsWith(u" Copy the rewrite and paste it in yourself."_s));
        QVERIFY(!r.card->phase().canRetry);
        // The message phase still holds the rewrite, so the user does not lose it when the field
        // refuses the edit.
        QCOMPARE(r.card->copyPending(), std::optional(u"Hello world."_s));
        // The newer text must survive: a failed replace leaves the field as the user left it.
        QCOMPARE(r.f.text(), u"Helo wrld. More"_s);
        QVERIFY(!r.card->copied());
        r.card->copy();
        QVERIFY(r.card->copied());
        QCOMPARE(r.pasteboard.plainText(), std::optional(u"Hello world."_s));
    }

    void copyOfAResultAndARefusedCopy() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        RewriteFixture r(*peer);
        QVERIFY(r.open());
        r.card->copy(); // nothing to copy yet
        QVERIFY(!r.card->copied());
        QVERIFY(r.resultOf(u"Hello world."_s));
        r.card->copy();
        QVERIFY(r.card->copied());
        QCOMPARE(r.pasteboard.plainText(), std::optional(u"Hello world."_s));
        // An answer is scripted although the test ends without waiting for it, so the peer has a
        // reply ready for the second request.
        QVERIFY(r.script(QJsonArray{writingAnswer(u"Hi world."_s)}));
        r.card->rewrite({WritingAction::rephrase, std::nullopt, std::nullopt});
        QVERIFY(!r.card->copied()); // a new request clears it
    }

    void lastAdjustmentOutlivesTheCardButNotLastChoice() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        RewriteFixture r(*peer);
        QVERIFY(r.open());
        // The first number is the formality, which the request must carry as 1.0.
        const WritingAdjustment formal{1, -0.5};
        QVERIFY(r.resultOf(u"Greetings, world."_s, {WritingAction::adjust, std::nullopt, formal}));
        const QJsonObject sent = r.requests().first();
        QCOMPARE(sent.value(u"action"_s).toString(), u"adjust"_s);
        QCOMPARE(sent.value(u"adjustment"_s).toObject().value(u"formality"_s).toDouble(), 1.0);
        QCOMPARE(r.card->lastChoice()->adjustment, std::optional(formal));
        r.card->close();
        QVERIFY(r.open());
        // Opening afresh clears the last choice but keeps the adjustment, so the tone pad can
        // still show where it was last released.
        QCOMPARE(r.card->lastAdjustment(), std::optional(formal));
        QVERIFY(!r.card->lastChoice());
        // Try again without a last choice goes back to the choices, without a request.
        r.card->retry();
        QCOMPARE(r.card->phase().kind, Kind::choosing);
        // The one request is the adjustment from before the card closed.
        QCOMPARE(r.requests().size(), 1);
    }

    // ---- late outcomes of an earlier opening

    void writeEndingAfterTheCardOpenedAfresh_data() {
        QTest::addColumn<bool>("writeSucceeds");
        QTest::addRow("the old write lands") << true;
        QTest::addRow("the old write fails") << false;
    }
    // The old write may still change the field, but its outcome must not reach the card that was
    // opened since.
    void writeEndingAfterTheCardOpenedAfresh() {
        QFETCH(bool, writeSucceeds);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        RewriteFixture r(*peer);
        QVERIFY(r.open());
        QVERIFY(r.resultOf(u"Hello world."_s));
        if (!writeSucceeds) {
            // Differs from the text the card read, so the write finds something other than what it
            // expects and fails.
            r.f.setText(u"Helo wrld!"_s);
        }
        // Holds the write back until release(), so that show() is sure to come while it is still
        // pending.
        r.f.hold();
        r.card->replace();
        r.card->show(); // ⌥⌘R while the write runs
        r.f.release();
        r.f.runFor(1s);
        QCOMPARE(r.card->phase().kind, Kind::choosing);
        QVERIFY(r.card->isVisible());
        // In the failing row the old rewrite must not turn up for copying in the new opening.
        QVERIFY(!r.card->copyPending());
        // The dropped outcome leaves one event in the log, whether the write landed or failed.
        QCOMPARE(r.f.count(u"rewrite.outcome_dropped"_s), 1);
        QCOMPARE(r.f.text(), writeSucceeds ? u"Hello world."_s : u"Helo wrld!"_s);
        // A write that landed can still be undone, although the card no longer reports it.
        QCOMPARE(r.f.store->canUndoCorrection(), writeSucceeds);
        // With the second above this makes 6 s, well past the 4 s after which an applied card
        // closes.
        r.f.runFor(5s);
        QVERIFY(r.card->isVisible()); // no close 4 s later either
    }

    void readEndingAfterAnOutsideClickKeepsTheCardClosed() {
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        RewriteFixture r(*peer);
        QVERIFY(r.open());
        // An application near its read budget: the reads take their time on the executor.
        r.f.desktop->addFault(r.f.field, u"AXValue"_s, SimulatedFault::latencyOf(1500ms));
        // The read started by show() cannot finish before the click, which is the order this test
        // is about.
        r.f.hold();
        r.card->show();
        r.clickAt(QPointF(5, 5));
        QVERIFY(!r.card->isVisible());
        r.f.release();
        // Longer than the 1500 ms latency, so the read has ended and could have brought the card
        // back.
        r.f.runFor(2s);
        QVERIFY(!r.card->isVisible());
        QCOMPARE(r.f.count(u"rewrite.target_dropped"_s), 1);
    }

    // ---- monitors

    void monitors_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("escape"); // else a click outside
        QTest::addColumn<bool>("closes");
        QTest::addRow("choosing, click outside") << int(Kind::choosing) << false << false << true;
        QTest::addRow("choosing, Escape elsewhere") << int(Kind::choosing) << false << true << true;
        QTest::addRow("result, click outside") << int(Kind::result) << false << false << true;
        // While a replacement is being applied, a click or an Escape outside the card is ignored;
        // only Escape in the card itself closes it.
        QTest::addRow("applying, click outside") << int(Kind::applying) << false << false << false;
        QTest::addRow("applying, Escape elsewhere") << int(Kind::applying) << false << true << false;
        QTest::addRow("applying, Escape here") << int(Kind::applying) << true << true << true;
        QTest::addRow("choosing, Escape here") << int(Kind::choosing) << true << true << true;
    }
    void monitors() {
        QFETCH(int, phase);
        QFETCH(bool, local);
        QFETCH(bool, escape);
        QFETCH(bool, closes);
        auto peer = Peer::fromEnvironment();
        QVERIFY(peer);
        RewriteFixture r(*peer);
        QVERIFY(r.open());
        // Applying can only be reached from a result, so both of the later phases start with a
        // rewrite.
        if (phase != int(Kind::choosing)) {
            QVERIFY(r.resultOf(u"Hello world."_s));
        }
        if (phase == int(Kind::applying)) {
            // Without the hold the write could finish first, and the event would meet the applied
            // phase instead.
            r.f.hold();
            r.card->replace();
        }
        // The local branch comes first and always sends Escape, so the escape column has no effect
        // in those rows.
        if (local) {
            QVERIFY(r.f.input.postLocalKeyDown(escapeKeyCode));
        } else if (escape) {
            r.escapeElsewhere();
        } else {
            r.clickAt(QPointF(5, 5));
        }
        QCOMPARE(!r.card->isVisible(), closes);
        if (phase == int(Kind::applying)) {
            // Lets the held write finish before the fixture is torn down, also in the row where
            // the card has already closed.
            r.f.release();
            r.f.runFor(1s);
        }
    }
};

DZ_TEST_GUI_MAIN(RewriteControllerTest)
#include "tst_rewrite_controller.moc"
