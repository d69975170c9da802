// The rewrite card's controller against what goes wrong around it: reads and writes that end
// after the card was closed or opened afresh, the controller going away while something waits,
// hostile answers, odd selections, the monitors in each phase, a pasteboard that refuses.
// The field is a simulated desktop's text field read through the real accessibility service;
// the service's answers and the coordinator's writes finish when the test says.
#include "App/AppStore.h"
#include "Core/Accessibility/AccessibilityService.h"
#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaCore/Concurrency/OneShot.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "Features/Rewrite/RewritePanelController.h"
#include "Models/FieldSession.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "Platform/Simulated/SimulatedPasteboard.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"
#include "support/ui/Gallery.h"

#include <QQuickItem>
#include <QTest>

#include <future>

using namespace dz;
using namespace dz::test;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

using Kind = RewritePanelController::Phase::Kind;
using Answer = CorrectionClientResult<WritingResponse>;

// The shot is taken by value so the coroutine frame holds its own handle. The caller passes an
// element of a list that grows later, and a reference into that list would dangle once an append
// moved its storage. The test completes the handle kept in the list, and that has to wake the one
// awaited here.
QCoro::Task<Answer> awaitAnswer(OneShot<Answer> shot) { co_return co_await shot; }
QCoro::Task<CorrectionApplyResult> awaitWrite(OneShot<CorrectionApplyResult> shot) { co_return co_await shot; }

RewriteChoice choice(WritingAction action) { return RewriteChoice{action, std::nullopt, std::nullopt}; }

// The other fields of the response keep their defaults; the return converts it to the success side
// of the result.
Answer answerText(const QString &text) {
    WritingResponse response;
    response.text = text;
    return response;
}

// Owns the whole world around one card. Members are destroyed in reverse order, so the declaration
// order matters: the clock comes first because the desktop, recorder and input monitor are built
// on it, and the card comes last because it is given references to nearly everything above it.
struct RewriteFixture {
    static constexpr std::int32_t editor = 501;

    ManualClock clock;
    SimulatedDesktop desktop{clock};
    AXActor actor;
    LogRecorder recorder{clock};
    std::unique_ptr<AccessibilityService> accessibility;
    SimulatedScreenGeometry screens;
    SimulatedInputMonitor input{clock};
    SimulatedPasteboard pasteboard;
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::unique_ptr<PreferencesStore> preferences;
    std::unique_ptr<AppStore> store;
    AXElement field;
    // The card asks for this through a lambda at the time of each call, so a test that resets it
    // makes the next opening find no session.
    std::shared_ptr<FieldSession> session;

    // The next three lists run in parallel: index 0 is the first request sent, with its token and
    // the shot that answers it. The same holds for edits and writes below.
    QList<WritingRequest> sent;
    QList<CancellationToken> tokens;
    QList<OneShot<Answer>> answers;
    QList<FieldEdit> edits;
    QList<OneShot<CorrectionApplyResult>> writes;
    int undos = 0;
    std::unique_ptr<RewritePanelController> card;

    // Builds desktop, service, preferences and store before the card, because makeCard()
    // dereferences their pointers. The default text is 23 UTF-16 units long, the number a later
    // test expects as the range of the edit.
    explicit RewriteFixture(const QString &text = u"Hello wrld, how are you"_s,
                            std::optional<UTF16Range> selection = std::nullopt, QQmlEngine *engine = nullptr) {
        const AXElement app = desktop.addApplication({.processID = editor,
                                                      .bundleIdentifier = u"com.example.editor"_s,
                                                      .bundleLocation = u"/Applications/Editor.app"_s,
                                                      .title = u"Editor"_s});
        const AXElement window = desktop.addWindow(app, u"Draft"_s, QRectF(100, 100, 800, 600));
        SimulatedDesktop::TextField setup;
        setup.value = text;
        // Without a selection the caret stands at the end of the text, {23, 0} for the default. A
        // length of zero makes the card take the whole field as its target.
        setup.selection = selection.value_or(UTF16Range{qint64(text.size()), 0});
        setup.frame = QRectF(120, 140, 400, 200);
        field = desktop.addTextField(window, setup);
        desktop.setFocusedElement(field);
        accessibility = std::make_unique<AccessibilityService>(AccessibilityService::Dependencies{
            actor, desktop.accessibility(), desktop.runningApplications(), desktop.keyboard(), desktop.uptime(),
            recorder.log});
        // The login item service gets a desktop of its own, apart from the one holding the text
        // field. The fixed British locale keeps results from depending on the machine that runs
        // the test.
        preferences = std::make_unique<PreferencesStore>(
            defaults, LoginItem::main(std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock))),
            clock, PreferencesStoreContext{{}, [] { return QLocale(QLocale::English, QLocale::UnitedKingdom); }, {}, {}});
        store = std::make_unique<AppStore>(*preferences, recorder.log, clock);
        session = sessionOn(field, text);
        makeCard(engine);
    }
    // What the test left waiting ends as the real client and coordinator end it, so that no
    // suspended frame outlives the test.
    ~RewriteFixture() {
        // The card goes first, so the completions below reach coroutines whose controller is
        // already gone, and nothing they do can start a new request or write.
        card.reset();
        // Declared with the general error type so that tl::unexpected deduces
        // CorrectionClientError from it; passing Cancelled{} directly would deduce the narrower
        // type.
        const CorrectionClientError ended[] = {Cancelled{}};
        // Some of these shots were completed by the test itself, for instance in toResult(), so
        // this loop counts on a second completion being harmless.
        for (auto &answer : answers) {
            answer.complete(tl::unexpected(ended[0]));
        }
        for (auto &write : writes) {
            write.complete(CorrectionApplyResult::failed(u"ended"_s, std::nullopt));
        }
        // Completing a shot lets its coroutine go on, and the event loop has to turn for that to
        // finish. This happens while the accessibility service still exists.
        settle();
        accessibility.reset();
    }

    // Builds the session by hand instead of reading the field. The process and the identity 7
    // appear both in the snapshot and in its handle and must agree, and the frame repeats the one
    // given to the simulated field. The segment starts at 0 and holds the whole text.
    std::shared_ptr<FieldSession> sessionOn(const AXElement &element, const QString &text) const {
        FocusedFieldSnapshot snapshot;
        snapshot.processID = editor;
        snapshot.bundleIdentifier = u"com.example.editor"_s;
        snapshot.role = u"AXTextArea"_s;
        snapshot.elementIdentity = 7;
        snapshot.element = element;
        snapshot.fieldHandle = {editor, 3, 7, u"AXTextArea"_s, QString(), std::nullopt};
        snapshot.text = text;
        snapshot.documentUTF16Length = text.size();
        auto made = std::make_shared<FieldSession>(snapshot, TextSegment{text, 0, {}, {}}, WallTime{});
        made->fieldFrame = QRectF(120, 140, 400, 200);
        return made;
    }

    void makeCard(QQmlEngine *engine) {
        // The lambdas capture the fixture's address, so the fixture must stay where it was built
        // and must outlive the card. With no badge frame the card has nothing to anchor to there,
        // and a null engine is what all tests but the one on displayed text pass.
        card = std::make_unique<RewritePanelController>(RewritePanelController::Dependencies{
            .store = *store,
            .preferences = *preferences,
            .clock = clock,
            .currentSession = [this] { return session; },
            .applyRewrite =
                [this](FieldEdit edit, QString, std::shared_ptr<FieldSession>) {
                    // The edit is recorded before the coroutine is created, so a test can look at
                    // it while the write is still open. The session and the second argument are
                    // dropped: no text in the simulated field changes, only the reported outcome
                    // matters.
                    edits.append(edit);
                    writes.append(OneShot<CorrectionApplyResult>());
                    return awaitWrite(writes.last());
                },
            .undoLastCorrection = [this] { ++undos; },
            .accessibility = *accessibility,
            .write =
                [this](WritingRequest request, double, CancellationToken token) {
                    sent.append(request);
                    tokens.append(token);
                    answers.append(OneShot<Answer>());
                    return awaitAnswer(answers.last());
                },
            .pasteboard = pasteboard,
            .input = input,
            .screens = screens,
            .badgeFrame = [] { return std::optional<QRectF>(); },
            .diagnosticLog = recorder.log,
            .engine = engine,
            .locale = [] { return QLocale(QLocale::English, QLocale::UnitedKingdom); }});
    }

    // Three passes, because handling one event can queue the next step of a coroutine. This
    // neither waits for the accessibility thread nor moves the virtual clock; drainReads() and
    // clock.advance() do that.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // The target read runs on the accessibility thread: wait until it is back.
    void openAndRead() {
        card->show();
        drainReads();
    }
    // The executor runs jobs in order: once this one ran, the read's answer is on its way back.
    void drainReads() {
        // This blocks the test's thread until the job has run. A ReadGate that still holds a read
        // must be released first, or the job behind it never starts and the wait hangs. The job
        // refers to a local promise, which is why the wait cannot be left out.
        std::promise<void> done;
        actor.post([&] { done.set_value(); });
        done.get_future().wait();
        settle();
    }
    // Opened, rewritten with Improve, answered with `text`.
    void toResult(const QString &text = u"Hello world, how are you?"_s) {
        // Also works on a card that is already open, since it simply shows it again. The resulting
        // phase is not checked here: an answer equal to the original ends in a message instead of
        // a result, and answers() depends on that.
        openAndRead();
        card->rewrite(choice(WritingAction::improve));
        answers.last().complete(answerText(text));
        settle();
    }
    [[nodiscard]] Kind kind() const { return card->phase().kind; }
};

// Holds the next "AXValue" read on the accessibility thread until release().
struct ReadGate {
    // Two promises carry the handshake: `entered` tells the test that the read has begun, `go`
    // tells the accessibility thread that it may go on. Each can be set once, and waitEntered()
    // takes its future once, so a gate serves a single read.
    std::promise<void> entered;
    std::promise<void> go;
    std::shared_future<void> goFuture = go.get_future().share();
    // Atomic because the hook runs on the accessibility thread. The exchange lets the first
    // matching read through to the wait and no later one; a second set_value() on the same promise
    // would throw.
    std::atomic<bool> armed{true};
    explicit ReadGate(SimulatedDesktop &desktop) {
        // The hook captures this gate. Gates are created after the fixture and so die before it,
        // which is why the tests clear the hook with setBeforeCallHook({}) at their end: a read
        // during the fixture's teardown would otherwise call into a destroyed gate.
        desktop.setBeforeCallHook([this](const SimulatedPendingCall &call) {
            if (call.label == u"AXValue"_s && armed.exchange(false)) {
                entered.set_value();
                goFuture.wait();
            }
        });
    }
    void waitEntered() { entered.get_future().wait(); }
    void release() { go.set_value(); }
};

// Gives null both when the card has no item and when no descendant has that object name, so
// callers check the result before using it.
QQuickItem *find(RewriteFixture &f, const QString &name) {
    QQuickItem *root = f.card->cardItem();
    return root ? root->findChild<QQuickItem *>(name) : nullptr;
}

} // namespace

class RewriteReviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows with usesSelection false expect the whole text back, outer spaces included. A selection
    // counts when it lies inside the text, holds something other than white space and cuts no
    // character in two.
    void targetFollowsTheSelection_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("location");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("usesSelection");
        QTest::addColumn<QString>("original");
        // "Hi 😀 there": the emoji is two UTF-16 units at 3 and 4.
        const QString emoji = u"Hi \U0001F600 there"_s;
        // Two spaces, "Hello" at 2 to 6 and a space at 7 put "wrld" at 8 to 11, so {8, 4} is
        // exactly the word.
        QTest::newRow("a word") << u"  Hello wrld  "_s << qint64(8) << qint64(4) << true << u"wrld"_s;
        // Units 7, 8 and 9 are space, newline, space: a real selection, but with nothing in it to
        // rewrite.
        QTest::newRow("spaces and newlines") << u"  Hello \n wrld  "_s << qint64(7) << qint64(3) << false
                                             << u"  Hello \n wrld  "_s;
        QTest::newRow("a caret") << u" Hello "_s << qint64(3) << qint64(0) << false << u" Hello "_s;
        // 2 + 9 = 11 lies beyond the 5 units of the text. The range is not clipped to "llo"; the
        // whole text is used.
        QTest::newRow("past the end") << u"Hello"_s << qint64(2) << qint64(9) << false << u"Hello"_s;
        // Unit 4 is the second half of the emoji, so the selection would start inside it. The next
        // row covers units 0 to 3 and would end between the two halves.
        QTest::newRow("splits a surrogate pair") << emoji << qint64(4) << qint64(3) << false << emoji;
        QTest::newRow("ends inside a surrogate pair") << emoji << qint64(0) << qint64(4) << false << emoji;
        // The letter e is unit 3 and its accent unit 4. {0, 4} splits no surrogate pair, yet it
        // would part the letter from its accent, so whole characters count and not just code
        // points.
        QTest::newRow("splits a combining mark") << u"Cafe\u0301 ok"_s << qint64(0) << qint64(4) << false
                                                 << u"Cafe\u0301 ok"_s;
        QTest::newRow("no location") << u"Hello"_s << qint64(RewriteTarget::notFound) << qint64(2) << false << u"Hello"_s;
        QTest::newRow("whole emoji") << emoji << qint64(3) << qint64(2) << true << u"\U0001F600"_s;
    }
    void targetFollowsTheSelection() {
        QFETCH(QString, text);
        QFETCH(qint64, location);
        QFETCH(qint64, length);
        QFETCH(bool, usesSelection);
        QFETCH(QString, original);
        const auto choice = RewriteTarget::rangeIn(text, UTF16Range{location, length});
        // A range comes back in each row, even for a location of notFound; a bad selection means
        // falling back, not failing.
        QVERIFY(choice);
        QCOMPARE(choice->usesSelection, usesSelection);
        QCOMPARE(substring(text, choice->range), original);
        if (!usesSelection) {
            QCOMPARE(choice->range, (UTF16Range{0, qint64(text.size())}));
        }
    }

    // Through the real service on the simulated field: what the card says when there is nothing.
    void nothingToRewrite_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valueUnreadable");
        QTest::newRow("empty") << QString() << false;
        // A no-break space and a line separator are among the blanks, so testing for ASCII white
        // space would not be enough.
        QTest::newRow("blank") << u" \n\t\u00A0\u2028 "_s << false;
        QTest::newRow("unreadable, count 0") << QString() << true;
        // The session's snapshot still says "Hello" here, yet the card is expected to find
        // nothing: what counts is the fresh read of the field, not the text the session was made
        // with.
        QTest::newRow("unreadable, count 5") << u"Hello"_s << true;
    }
    void nothingToRewrite() {
        QFETCH(QString, value);
        QFETCH(bool, valueUnreadable);
        RewriteFixture f(value);
        if (valueUnreadable) {
            // The fault stays in force for repeated reads, so trying again cannot get at the
            // value. It has to be set before the card is opened.
            f.desktop.addFault(f.field, u"AXValue"_s, SimulatedFault::errorAlways(AXError::noValue));
        }
        f.openAndRead();
        QCOMPARE(f.kind(), Kind::message);
        QCOMPARE(f.card->phase().title, u"Nothing to rewrite yet"_s);
        QVERIFY(!f.card->phase().canRetry);
        QVERIFY(!f.card->target());
        // A choice made without a target must not reach the service.
        f.card->rewrite(choice(WritingAction::improve));
        QVERIFY(f.sent.isEmpty());
    }

    void answers_data() {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("shown");
        // 5 units repeated 200,000 times make an answer of 1,000,000 units, which has to come
        // through uncut.
        const QString huge = QString(u"Word "_s).repeated(200000);
        QTest::newRow("empty") << u"Hello wrld"_s << QString() << false;
        QTest::newRow("identical") << u"Hello wrld"_s << u"Hello wrld"_s << false;
        // The original spells é as e plus a combining accent, the answer as one code point. Both
        // have the same NFC form, so this counts as no change although the strings differ unit by
        // unit.
        QTest::newRow("same after NFC") << u"Cafe\u0301 wrld"_s << u"Caf\u00E9 wrld"_s << false;
        QTest::newRow("markup") << u"Hello wrld"_s << u"<b>Hello</b> <img src=x> &amp; world"_s << true;
        QTest::newRow("huge") << u"Hello wrld"_s << huge << true;
        // Half a surrogate pair, a NUL and a right-to-left override are kept as they came: the
        // replacement is compared with the raw answer, so any clean-up on the way would fail this
        // row.
        QTest::newRow("lone surrogate and controls") << u"Hello wrld"_s << u"Hello "_s + QChar(0xD800) + u" w"_s + QChar(0) + u"o\u202Erld"_s << true;
    }
    void answers() {
        QFETCH(QString, original);
        QFETCH(QString, answer);
        QFETCH(bool, shown);
        RewriteFixture f(original);
        f.toResult(answer);
        QCOMPARE(f.sent.size(), 1);
        QCOMPARE(f.sent[0].text, original);
        if (shown) {
            QCOMPARE(f.kind(), Kind::result);
            QCOMPARE(f.card->phase().replacement, answer);
        } else {
            QCOMPARE(f.card->phase(),
                     RewritePanelController::Phase::message(u"Zeziz would keep it as is"_s, u"Try another tone."_s, true));
        }
    }

    void errors_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("detail");
        // The number picks an entry of the array in errors(), so the two must keep the same order.
        // An empty detail marks the row in which no message is expected.
        QTest::newRow("no token") << 0 << u"Sign in to DazEviza to rewrite."_s;
        QTest::newRow("invalid answer") << 1 << u"Check your connection and try again."_s;
        QTest::newRow("cancelled") << 2 << QString();
    }
    void errors() {
        QFETCH(int, which);
        QFETCH(QString, detail);
        RewriteFixture f;
        f.openAndRead();
        f.card->rewrite(choice(WritingAction::rephrase));
        const CorrectionClientError errors[] = {SubscriptionAPIError::signInRequired(),
                                                CorrectionAPIError::invalidResponse(), Cancelled{}};
        f.answers.last().complete(tl::unexpected(errors[which]));
        f.settle();
        if (detail.isEmpty()) {
            // A cancelled request reports nothing: the card stays in loading, because whoever
            // cancelled it decides what is shown next.
            QCOMPARE(f.kind(), Kind::loading);
            return;
        }
        QCOMPARE(f.card->phase(),
                 RewritePanelController::Phase::message(u"Zeziz couldn’t rewrite that"_s, detail, true));
    }

    void onlyTheLastRequestShows() {
        RewriteFixture f;
        f.openAndRead();
        f.card->rewrite(choice(WritingAction::improve));
        f.card->rewrite(choice(WritingAction::confident));
        // Sending the second request cancels the first at once, before either has been answered.
        QVERIFY(f.tokens[0].isCancelled());
        QVERIFY(!f.tokens[1].isCancelled());
        // The newer answer arrives first, the older one after it. The older is a success in spite
        // of its cancelled token, so the card has to recognise it as outdated by itself and cannot
        // count on getting an error.
        f.answers[1].complete(answerText(u"Second"_s));
        f.answers[0].complete(answerText(u"First"_s));
        f.settle();
        QCOMPARE(f.card->phase().replacement, u"Second"_s);
        QCOMPARE(f.card->phase().choice->action, WritingAction::confident);
    }

    // A write that ends after a newer opening or a close changes nothing of the card.
    void lateReplacementOutcome_data() {
        QTest::addColumn<bool>("applied");
        QTest::addColumn<bool>("reopened");
        QTest::newRow("applied, reopened") << true << true;
        QTest::newRow("failed, reopened") << false << true;
        QTest::newRow("applied, closed") << true << false;
        QTest::newRow("failed, closed") << false << false;
    }
    void lateReplacementOutcome() {
        QFETCH(bool, applied);
        QFETCH(bool, reopened);
        RewriteFixture f;
        // Brings the card to a result, starts the write and closes with Escape while the write is
        // still open. In half the rows the card is then opened again before the outcome arrives.
        f.toResult();
        f.card->replace();
        QCOMPARE(f.kind(), Kind::applying);
        QVERIFY(f.input.localEventMonitorCount() > 0);
        QVERIFY(f.input.postLocalKeyDown(53)); // Escape closes in every phase
        QVERIFY(!f.card->isVisible());
        if (reopened) {
            f.openAndRead();
            QCOMPARE(f.kind(), Kind::choosing);
        }
        // The failure brings a text to copy and the success would normally start the closing
        // timer, so either would leave a visible trace if the outcome still reached the card.
        f.writes[0].complete(applied ? CorrectionApplyResult::applied(1)
                                     : CorrectionApplyResult::failed(u"The field changed."_s, u"copy text"_s));
        f.settle();
        QCOMPARE(f.card->isVisible(), reopened);
        // Closing leaves the phase as it was. A closed card therefore still says applying, and the
        // late outcome must not move it to applied or message.
        QCOMPARE(f.kind(), reopened ? Kind::choosing : Kind::applying);
        QCOMPARE(f.card->copyPending(), std::nullopt);
        // No sleeper means that no closing timer was started. The 5 seconds below go past its 4,
        // so a stray one would also show by closing the reopened card.
        QCOMPARE(f.clock.pendingSleepers(), std::size_t(0));
        f.clock.advance(5s);
        f.settle();
        QCOMPARE(f.card->isVisible(), reopened);
    }

    // A target read that ends after a close or a newer opening does not bring the card back.
    void lateTargetRead_data() {
        QTest::addColumn<bool>("reopenedWithoutSession");
        QTest::newRow("closed") << false;
        QTest::newRow("reopened without a session") << true;
    }
    void lateTargetRead() {
        QFETCH(bool, reopenedWithoutSession);
        RewriteFixture f;
        ReadGate gate(f.desktop);
        f.card->show();
        // Makes sure that the read has really begun before the card is closed; otherwise the close
        // could come before the read and test something else.
        gate.waitEntered();
        f.card->close();
        if (reopenedWithoutSession) {
            // With no session the card goes straight to its message, without a second read. The
            // old read's answer then finds a visible card and must not replace that message.
            f.session.reset();
            f.card->show();
            QCOMPARE(f.card->phase().title, u"Click into your text first"_s);
        }
        gate.release();
        // The empty job only queues behind the read and is not waited for. The 50 ms of running
        // event loop are what gives the answer time to come back from the other thread.
        f.actor.post([] {});
        QTest::qWait(50);
        f.settle();
        QCOMPARE(f.card->isVisible(), reopenedWithoutSession);
        QVERIFY(!f.card->target());
        if (reopenedWithoutSession) {
            QCOMPARE(f.card->phase().title, u"Click into your text first"_s);
        }
        f.desktop.setBeforeCallHook({});
    }

    // The card is open on the whole text; the user selects a word and opens it again. While the
    // field is read, the old chips are still on screen: a press there must not send the old
    // target, whose rewrite would later be written over the new selection.
    void choicePressedWhileTheFieldIsReadAgain() {
        RewriteFixture f;
        f.openAndRead();
        QCOMPARE(f.card->target()->original, u"Hello wrld, how are you"_s);
        // "Hello " takes units 0 to 5, so {6, 4} selects "wrld". The gate is made after the first
        // opening, so it catches the second read and not the first.
        f.desktop.userSelect(f.field, {6, 4});
        ReadGate gate(f.desktop);
        f.card->show();
        gate.waitEntered();
        // Both calls come while the old target is being replaced. Neither may lead to a write,
        // whether the card ignores the choice or sends it.
        f.card->rewrite(choice(WritingAction::improve));
        f.card->replace();
        gate.release();
        f.drainReads();
        QCOMPARE(f.kind(), Kind::choosing);
        QVERIFY(f.card->usesSelection());
        QCOMPARE(f.card->target()->original, u"wrld"_s);
        // Whether a request goes out at all is left open. If one did, the new opening must have
        // cancelled it, and the answer given below must not move the card out of choosing.
        for (const auto &token : f.tokens) {
            QVERIFY(token.isCancelled());
        }
        if (!f.answers.isEmpty()) {
            f.answers.last().complete(answerText(u"Hello world, how are you?"_s));
            f.settle();
        }
        QCOMPARE(f.kind(), Kind::choosing);
        QVERIFY(f.edits.isEmpty());
        f.desktop.setBeforeCallHook({});
    }

    // The controller goes away while a read, a request, a write or the close timer waits.
    void destroyedWhileWaiting_data() {
        QTest::addColumn<int>("stage");
        QTest::newRow("target read") << 0;
        QTest::newRow("request") << 1;
        QTest::newRow("replacement") << 2;
        QTest::newRow("close timer") << 3;
    }
    // Stage 0 holds a read at the gate. The others start from a finished rewrite: 1 leaves a
    // second request unanswered, 2 leaves the write open, and 3 completes the write so that the
    // closing timer sleeps.
    void destroyedWhileWaiting() {
        QFETCH(int, stage);
        RewriteFixture f;
        std::unique_ptr<ReadGate> gate;
        if (stage == 0) {
            gate = std::make_unique<ReadGate>(f.desktop);
            f.card->show();
            gate->waitEntered();
        } else {
            f.toResult();
            if (stage == 1) {
                f.card->rewrite(choice(WritingAction::rephrase));
            } else {
                f.card->replace();
                if (stage == 3) {
                    f.writes[0].complete(CorrectionApplyResult::applied(1));
                    f.settle();
                    QCOMPARE(f.kind(), Kind::applied);
                }
            }
        }
        f.card.reset();
        // The monitors have to be gone as soon as the controller is, before any late completion
        // arrives; their handlers would otherwise call into a destroyed object.
        QCOMPARE(f.input.localEventMonitorCount(), 0);
        QCOMPARE(f.input.globalEventMonitorCount(), 0);
        if (gate) {
            gate->release();
            f.actor.post([] {});
            QTest::qWait(50);
        }
        // From here on nothing is asserted. Everything that can still wake is woken: the shots,
        // then the timer through the 5 seconds. The test passes if no continuation touches the
        // destroyed controller.
        for (auto &answer : f.answers) {
            answer.complete(answerText(u"late"_s));
        }
        for (auto &write : f.writes) {
            write.complete(CorrectionApplyResult::failed(u"late"_s, std::nullopt));
        }
        f.clock.advance(5s);
        f.settle();
        f.desktop.setBeforeCallHook({});
    }

    // Clicks and Escape elsewhere close except while the text is written; Escape here always.
    void monitors_data() {
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("event"); // 0 Escape elsewhere, 1 click outside, 2 Escape here
        QTest::addColumn<bool>("closes");
        // The position in this list is the number used in the switch of monitors(), so the two
        // must be changed together.
        const char *stages[] = {"choosing", "languages", "loading", "result", "applying", "applied", "message"};
        const char *events[] = {"Escape elsewhere", "click outside", "Escape here"};
        for (int s = 0; s < 7; ++s) {
            for (int e = 0; e < 3; ++e) {
                // Stage 4 is applying. Of the 21 rows two expect the card to stay: applying with
                // Escape elsewhere and applying with a click outside. Applying with Escape here
                // has e == 2 and closes.
                QTest::addRow("%s, %s", stages[s], events[e]) << s << e << (e == 2 || s != 4);
            }
        }
    }
    void monitors() {
        QFETCH(int, stage);
        QFETCH(int, event);
        QFETCH(bool, closes);
        RewriteFixture f;
        f.openAndRead();
        switch (stage) {
        case 1: f.card->showLanguages(); break;
        case 2: f.card->rewrite(choice(WritingAction::improve)); break;
        // The card is already open from above; toResult() opens and reads it once more before
        // rewriting.
        case 3: f.toResult(); break;
        case 4: f.toResult(); f.card->replace(); break;
        case 5:
            f.toResult();
            f.card->replace();
            f.writes[0].complete(CorrectionApplyResult::applied(1));
            f.settle();
            break;
        case 6:
            f.toResult();
            f.card->replace();
            f.writes[0].complete(CorrectionApplyResult::failed(u"Nope."_s, std::nullopt));
            f.settle();
            break;
        // Stage 0 needs no step, since an opened card with a target is already choosing.
        default: break;
        }
        QVERIFY(f.card->isVisible());
        if (event == 0) {
            f.input.postGlobalEvent({MonitoredEvent::Type::keyDown, 53});
        } else if (event == 1) {
            // The click event is given no position, so the pointer is moved off the card
            // beforehand.
            f.input.movePointer(QPointF(5, 5));
            f.settle();
            f.input.postGlobalEvent({MonitoredEvent::Type::leftMouseDown, 0});
        } else {
            f.input.postLocalKeyDown(53);
        }
        f.settle();
        QCOMPARE(!f.card->isVisible(), closes);
    }

    void replaceThenCloseAfterFourSecondsEvenWithTheWallClockSetBack() {
        RewriteFixture f;
        f.toResult(u"Hello world, how are you?"_s);
        f.card->replace();
        QCOMPARE(f.edits.size(), 1);
        // With the caret at the end the target is the whole field, hence {0, 23}: the length of
        // the old text, not of the replacement.
        QCOMPARE(f.edits[0].range, (UTF16Range{0, 23}));
        QCOMPARE(f.edits[0].replacement, u"Hello world, how are you?"_s);
        f.writes[0].complete(CorrectionApplyResult::applied(1));
        f.settle();
        QCOMPARE(f.kind(), Kind::applied);
        // A delay measured by wall time would now last two hours longer. The card has to close by
        // the monotonic clock: still open at 3.9 s, closed at 3.9 + 0.1 = 4 s.
        f.clock.setWallTime(f.clock.wallTime() - std::chrono::hours(2));
        f.clock.advance(3900ms);
        f.settle();
        QVERIFY(f.card->isVisible());
        f.clock.advance(100ms);
        f.settle();
        QVERIFY(!f.card->isVisible());
    }

    void failedReplaceOffersTheRewriteAndCopyNeedsAPasteboard() {
        RewriteFixture f;
        f.toResult(u"The rewrite"_s);
        f.card->replace();
        // The outcome brings a reason and a copy text of its own. The card shows the reason
        // followed by its own advice, and offers its own rewrite for copying instead of
        // "coordinator copy".
        f.writes[0].complete(CorrectionApplyResult::failed(u"<b>Field</b> changed."_s, u"coordinator copy"_s));
        f.settle();
        QCOMPARE(f.card->phase().title, u"Zeziz couldn’t edit this field"_s);
        QCOMPARE(f.card->phase().detail, u"<b>Field</b> changed. Copy the rewrite and paste it in yourself."_s);
        QCOMPARE(f.card->copyPending(), u"The rewrite"_s);
        // Makes the next pasteboard write fail. The card must not claim to have copied then, and
        // must keep the rewrite so that a second press succeeds.
        f.pasteboard.failWrites(1);
        f.card->copy();
        QVERIFY(!f.card->copied());
        f.card->copy();
        QVERIFY(f.card->copied());
        QCOMPARE(f.pasteboard.plainText(), u"The rewrite"_s);
    }

    // What the service or a field says is shown as it is, never as markup.
    void foreignTextIsPlainInTheCard() {
        // Created before the fixture so that the QML engine outlives the card and its items.
        KitEngine kit;
        RewriteFixture f(u"Hello wrld"_s, std::nullopt, &kit.engine());
        const QString markup = u"<h1>Big</h1> <a href=\"x\">link</a> &lt;"_s;
        f.toResult(markup);
        auto *preview = find(f, u"rewrite.preview"_s);
        QVERIFY(preview);
        QCOMPARE(preview->property("text").toString(), markup);
        QCOMPARE(preview->property("textFormat").toInt(), 0); // PlainText
        QVERIFY(preview->property("readOnly").toBool());
        // The width is the same for a heading in markup as for a plain message, checked again
        // below; foreign text must not stretch the card.
        QCOMPARE(f.card->cardItem()->width(), 440.0);
        f.card->replace();
        f.writes[0].complete(CorrectionApplyResult::failed(u"<i>gone</i>"_s, std::nullopt));
        f.settle();
        auto *message = find(f, u"rewrite.message"_s);
        QVERIFY(message);
        auto *detail = message->findChild<QQuickItem *>(u"rewrite.messageDetail"_s);
        QVERIFY(detail);
        // Compares only the beginning, because the card can add its own sentence after the reason.
        QVERIFY(detail->property("text").toString().startsWith(u"<i>gone</i>"_s));
        QCOMPARE(detail->property("textFormat").toInt(), 0);
        QCOMPARE(f.card->cardItem()->width(), 440.0);
    }
};

DZ_TEST_GUI_MAIN(RewriteReviewTest)
#include "tst_rewrite_review.moc"
