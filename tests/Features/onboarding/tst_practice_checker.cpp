// test-needs: peer
// The practice checker: the demo check while signed out and the regular one when signed in
// against the local service peer, the gates, late answers, the list-safe filter, and fixes
// applied to its own text. Virtual time drives the delays; a request in flight is waited for in
// real time.
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaServices/Correction/CorrectionAPIClient.h"
#include "DazEvizaServices/Credentials/SessionCredentials.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "Features/Onboarding/PracticeChecker.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"
#include "support/Peer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// QtTest moves table cells through QVariant, so the type has to be known to the meta-type system
// before a _data method can add it as a column. The same declaration also covers the
// QList<Correction> column of resultsAndMessages_data.
Q_DECLARE_METATYPE(dz::Correction)

namespace {

// Shared by both ends: Practice gives it to the peer as the accepted token and TokenOnly hands it
// to the client. The signed-in row then expects it after "Bearer ".
const QString sessionToken = u"practice-token-5c1e"_s;

// Credentials that answer with the same token at once and let save and remove succeed without
// storing anything. The client therefore holds a token in signed-out fixtures too, which is what
// makes the empty Authorization header of the demo check a real result.
class TokenOnly final : public SessionCredentials {
public:
    QCoro::Task<tl::expected<std::optional<QString>, SessionCredentialError>> token() override {
        co_return std::optional<QString>(sessionToken);
    }
    QCoro::Task<SessionCredentialResult<void>> save(QString) override { co_return SessionCredentialResult<void>{}; }
    QCoro::Task<SessionCredentialResult<void>> remove() override { co_return SessionCredentialResult<void>{}; }
};

// Builds a finding whose range length comes from the original, counted in UTF-16 units: location 2
// with "cant" gives {2, 4}, and an empty original gives an insertion of length 0. The default
// source is ai because the list-safe filter withholds local findings, so a test that wants one
// withheld has to say so.
Correction correction(const QString &id, qint64 location, const QString &original, const QString &replacement,
                      CorrectionSource source = CorrectionSource::ai) {
    Correction c;
    c.id = id;
    c.rangeUTF16 = {location, original.size()};
    c.original = original;
    c.replacement = replacement;
    c.category = CorrectionCategory::spelling;
    c.source = source;
    return c;
}

// Turns a finding into the JSON object the service would send, through the model's own encoder, so
// the scripted answers follow the same field names. The result is dereferenced directly, so the
// finding must be one that encodes.
QJsonObject wire(const Correction &c) { return QJsonDocument::fromJson(*c.encode()).object(); }

// Wires a real checker, client and transport to the peer, with the delays on a manual clock. A
// test sets the text or schedules a check, may prepare an answer with script or canned, then calls
// settle and reads the checker, the peer's journal and the recorded log. The checker's callbacks
// hold this object's address, so it must stay where it was built.
struct Practice {
    Peer peer;
    // Declared ahead of the recorder, transport, client and checker, which all refer to it:
    // members are destroyed in reverse order, so the clock outlives them. The same holds for the
    // manager and the transport that uses it.
    ManualClock clock;
    LogRecorder recorder{clock};
    std::unique_ptr<QNetworkAccessManager> manager = makeServiceNetworkManager();
    QNetworkHttpTransport transport{*manager, clock};
    std::unique_ptr<CorrectionAPIClient> client;
    // Read through the isSignedIn callback, so it decides which endpoint a check takes.
    bool signedIn = false;
    // Answered without the service (and without its validation) when set.
    std::optional<QList<Correction>> canned;
    // Shared ownership lets a test drop the page's reference while a check still waits. It may
    // therefore be null by the time the destructor runs.
    std::shared_ptr<PracticeChecker> checker;

    // The peer must know the token and its base URL must be at hand before the client is made, and
    // the client must exist before the checker's callback takes a QPointer to it.
    explicit Practice(Peer p, bool signedIn_ = false) : peer(std::move(p)), signedIn(signedIn_) {
        peer.setToken(sessionToken);
        client = std::make_unique<CorrectionAPIClient>(CorrectionAPIClient::Dependencies{
            .baseURL = peer.baseUrl(),
            .credentials = std::make_shared<TokenOnly>(),
            .transport = transport,
            .diagnosticLog = recorder.log.get(),
            .clock = clock,
        });
        checker = PracticeChecker::make({
            .clock = clock,
            .isSignedIn = [this] { return signedIn; },
            .locale = u"en-US"_s,
            .check = [client = QPointer<CorrectionAPIClient>(client.get()), this](
                         CorrectionRequest request, bool demo,
                         CancellationToken token) -> QCoro::Task<PracticeChecker::Result> {
                // Comes before the client is used, so a canned answer needs no request and leaves
                // the peer's journal empty. The request's own id is copied into the response, as a
                // served answer would carry it.
                if (canned) {
                    CorrectionResponse response;
                    response.requestId = request.requestId;
                    response.corrections = *canned;
                    co_return response;
                }
                // The QPointer turns null once the client is destroyed. A check that resumes after
                // that ends as cancelled instead of calling into a dead object.
                if (!client) {
                    co_return co_await PracticeChecker::cancelledCheck();
                }
                // The flag comes from the checker and not from signedIn here, so the endpoint seen
                // in the journal shows the checker's own choice.
                if (demo) {
                    co_return co_await client->demoCorrections(std::move(request), 20, token);
                }
                co_return co_await client->corrections(std::move(request), 30, false, token);
            },
            .log = recorder.log,
            .explanationLanguage = std::nullopt,
        });
    }
    // A check still waiting on the virtual clock would never wake once the clock is gone and
    // would keep its log alive: a blank text ends it.
    ~Practice() {
        // Null after a test has released the checker itself, as in
        // aReleasedCheckerStillAsksAndDiscards.
        if (checker) {
            checker->setText(QString());
        }
    }
    // The checker's lambdas capture this, so a copy would leave them pointing at the first object.
    // Deleting the copy also suppresses the implicit move.
    Practice(const Practice &) = delete;
    Practice &operator=(const Practice &) = delete;

    // Picks the correction requests out of the peer's journal, in journal order. The suffix
    // matches both /v2/corrections and /v2/demo/corrections, so a test that cares which one was
    // used compares the longer path itself.
    QList<PeerRequest> checks() const {
        QList<PeerRequest> found;
        for (const auto &request : peer.journal()) {
            if (request.path.endsWith(u"/corrections"_s)) {
                found.append(request);
            }
        }
        return found;
    }
    // Moves past the delay, then waits in real time for the answer.
    void settle(Duration delay = PracticeChecker::editDelay) {
        // Must come first: until the virtual delay has passed no request is sent, and checking()
        // would stay true for the whole real-time wait. A delay shorter than the one the check was
        // scheduled with ends in that timeout.
        clock.advance(delay);
        // QVERIFY returns only from this helper. After a timeout the test is marked as failed, but
        // the caller's next lines still run.
        QVERIFY(QTest::qWaitFor([&] { return !checker->checking(); }, 30000));
    }
    // For cases where no checker is left to ask whether it is done: the log is then the only sign
    // that the task has ended.
    void waitForEvent(const QString &name) {
        QVERIFY(QTest::qWaitFor([&] { return !recorder.named(name).isEmpty(); }, 30000));
    }
    // Prepares a 200 answer that passes through the real client, unlike canned. It is scripted for
    // the demo path only, so it suits signed-out fixtures. It has to be in place before settle
    // lets the request go.
    void script(const QList<Correction> &corrections) {
        QJsonArray list;
        for (const auto &c : corrections) {
            list.append(wire(c));
        }
        // The request, with its id, is made inside the checker and is unknown here, so the answer
        // names the id and the snapshot hash by placeholders instead of values.
        peer.script(u"POST"_s, u"/v2/demo/corrections"_s,
                    {QJsonObject{{u"status"_s, 200},
                                 {u"json"_s, QJsonObject{{u"requestId"_s, u"${requestId}"_s},
                                                         {u"model"_s, u"m"_s},
                                                         {u"snapshotHash"_s, u"${snapshotHash}"_s},
                                                         {u"corrections"_s, list},
                                                         {u"correctedText"_s, u""_s},
                                                         {u"usage"_s, QJsonObject{}},
                                                         {u"latencyMs"_s, 1}}}}});
    }
};

// Gives nullopt when the environment offers no peer, and the tests' QVERIFY(p) then fails before p
// is dereferenced.
std::optional<Practice> practice(bool signedIn = false) {
    auto peer = Peer::fromEnvironment();
    if (!peer) {
        return std::nullopt;
    }
    // Built in place and returned as a temporary, so no Practice is copied or moved and the
    // addresses captured in its constructor stay valid.
    return std::optional<Practice>(std::in_place, std::move(*peer), signedIn);
}

} // namespace

// Each test that needs a service makes its own Practice, so the journal, log and clock start fresh
// and the exact event counts below hold. The filter, describe and rebased are static and are
// tested without a peer.
class PracticeCheckerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The two sizes differ by one because a single character lies outside the basic plane and
    // takes two UTF-16 units. Ranges and the logged utf16Count use the larger number, 61, so a
    // change to the text must be followed up in endpointFollowsTheSignIn as well.
    void theInitialText() {
        QCOMPARE(PracticeChecker::initialText().size(), 61);
        QCOMPARE(PracticeChecker::initialText().toUcs4().size(), 60);
    }

    void endpointFollowsTheSignIn_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("authorization");
        QTest::addRow("signed out: the demo check") << false << u"/v2/demo/corrections"_s << QString();
        QTest::addRow("signed in: the regular check") << true << u"/v2/corrections"_s << (u"Bearer "_s + sessionToken);
    }
    // Follows one check from its schedule to the log: the delay, the path and header the peer saw,
    // the request body, and then the two events that frame the check.
    void endpointFollowsTheSignIn() {
        QFETCH(bool, signedIn);
        QFETCH(QString, path);
        QFETCH(QString, authorization);
        auto p = practice(signedIn);
        QVERIFY(p);
        p->checker->scheduleCheck(PracticeChecker::appearDelay);
        // True from the moment of scheduling, before a request exists, which is why settle can
        // rely on it for the delay as well as for the answer.
        QVERIFY(p->checker->checking());
        // One millisecond short of the delay nothing has been sent; the last one in settle
        // releases the request. This pins appearDelay at 350 ms.
        p->clock.advance(349ms);
        QVERIFY(p->checks().isEmpty());
        p->settle(1ms);
        const auto checks = p->checks();
        QCOMPARE(checks.size(), 1);
        QVERIFY(checks.first().path.endsWith(path));
        QCOMPARE(checks.first().header(u"Authorization"_s), authorization);
        const auto body = QJsonDocument::fromJson(checks.first().body).object();
        QCOMPARE(body.value(u"text"_s).toString(), PracticeChecker::initialText());
        // Looks for the key itself, so a null or empty value would fail here: the field has to be
        // left out of the body.
        QVERIFY(!body.contains(u"writerGender"_s));
        QCOMPARE(body.value(u"dictionary"_s).toArray().size(), 0);
        QCOMPARE(body.value(u"ignoredRuleIDs"_s).toArray().size(), 0);
        // The peer's engine finds the practice text's typos; all are plain words in one line.
        QVERIFY(p->checker->correctionCount() >= 3);
        QVERIFY(!p->checker->hasMessage());
        const auto requested = p->recorder.named(u"practice.check_requested"_s);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().metadata.value(u"demo"_s), signedIn ? u"false"_s : u"true"_s);
        QCOMPARE(requested.first().metadata.value(u"utf16Count"_s), u"61"_s);
        QCOMPARE(requested.first().metadata.value(u"locale"_s), u"en-US"_s);
        // Ties the log event to the request that was really sent. Both sides are compared as
        // QUuid, so braces or letter case in the text form do not matter.
        QCOMPARE(requested.first().requestID, std::optional<QUuid>(QUuid(body.value(u"requestId"_s).toString())));
        const auto completed = p->recorder.named(u"practice.check_completed"_s);
        QCOMPARE(completed.size(), 1);
        // shownCount is taken after the list-safe filter, so it has to agree with what the checker
        // exposes. The count before the filter is returnedCount, tested in resultsAndMessages.
        QCOMPARE(completed.first().metadata.value(u"shownCount"_s), QString::number(p->checker->correctionCount()));
    }

    // The limit is inclusive and counts UTF-16 units: "hello " has 6, so 1000 copies make exactly
    // 6000 and pass, and one more "x" is refused. The blank row includes U+2028, a line separator
    // outside ASCII.
    void theGates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("checked");
        QTest::addRow("6000 units") << u"hello "_s.repeated(1000) << true;
        QTest::addRow("6001 units") << (u"hello "_s.repeated(1000) + u"x"_s) << false;
        QTest::addRow("white space and line breaks") << u"  \n\t \u2028 "_s << false;
    }
    void theGates() {
        QFETCH(QString, text);
        QFETCH(bool, checked);
        auto p = practice(true);
        QVERIFY(p);
        p->checker->setText(text);
        QCOMPARE(p->checker->checking(), checked);
        if (checked) {
            p->settle();
        } else {
            // A refused text must leave nothing waiting. A second is longer than the edit delay,
            // so a check scheduled by mistake would have gone out and would show in the journal
            // below.
            p->clock.advance(1s);
            QCOMPARE(p->clock.pendingSleepers(), 0u);
        }
        QCOMPARE(p->checks().size(), checked ? 1 : 0);
        QVERIFY(!p->checker->hasMessage() || checked);
        // The gates decide only about the check; the text itself is kept in full, even when it is
        // too long.
        QCOMPARE(p->checker->text(), text);
    }

    // Each keystroke restarts the delay and cancels what ran; only the last text is checked.
    void typingCancelsAndRestartsTheDelay() {
        auto p = practice();
        QVERIFY(p);
        p->checker->setText(u"i cant"_s);
        p->clock.advance(500ms);
        p->checker->setText(u"i cant beleive"_s);
        // By now 1000 ms have passed since the first text, more than one edit delay, yet only 500
        // ms since the second. The empty journal therefore proves the restart, and the last 100 ms
        // completes 600 ms for the second text alone.
        p->clock.advance(500ms);
        QVERIFY(p->checks().isEmpty());
        p->settle(100ms);
        const auto checks = p->checks();
        QCOMPARE(checks.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(checks.first().body).object().value(u"text"_s).toString(), u"i cant beleive"_s);
    }

    // Typing while the answer is on its way: nothing of it is shown.
    void aLateAnswerIsDropped() {
        auto p = practice();
        QVERIFY(p);
        p->peer.script(u"POST"_s, u"/v2/demo/corrections"_s, {QJsonObject{{u"delay"_s, 1.0}}});
        // With no delay the request leaves without the clock being moved, so it is already under
        // way when the text changes.
        p->checker->scheduleCheck(0ms);
        QVERIFY(QTest::qWaitFor([&] { return p->checks().size() == 1; }, 30000)); // the peer holds it
        p->checker->setText(u"i cant"_s);
        // This is the new text's check, which waits on the virtual clock. As that clock stands
        // still, it cannot run during the real wait below and be mistaken for the old answer.
        QVERIFY(p->checker->checking());
        QCOMPARE(p->checker->correctionCount(), 0);
        // Real time, longer than the peer holds the answer, so the old answer has had its chance
        // to arrive before the counts are read again.
        QTest::qWait(1500);
        QCOMPARE(p->checker->correctionCount(), 0);
        QVERIFY(p->recorder.named(u"practice.check_completed"_s).isEmpty());
        // Only now does the second check run. A single completed event in total means that the
        // first one never reported success.
        p->settle();
        QCOMPARE(p->recorder.named(u"practice.check_completed"_s).size(), 1);
    }

    // The page went while the check waited: the task still asks, and drops the answer.
    void aReleasedCheckerStillAsksAndDiscards() {
        auto p = practice();
        QVERIFY(p);
        p->checker->scheduleCheck(PracticeChecker::appearDelay);
        // Gives up the fixture's reference while the task sleeps. From here on settle cannot be
        // used, because it asks the checker.
        p->checker.reset();
        p->clock.advance(PracticeChecker::appearDelay);
        p->waitForEvent(u"practice.check_discarded"_s);
        QCOMPARE(p->checks().size(), 1);
        const auto discarded = p->recorder.named(u"practice.check_discarded"_s);
        QCOMPARE(discarded.first().level, DiagnosticLogLevel::debug);
        QCOMPARE(discarded.first().metadata.value(u"reason"_s), u"text_changed_or_cancelled"_s);
        // The same id on both events shows that the discarded answer belongs to the request that
        // was sent.
        QCOMPARE(discarded.first().requestID, p->recorder.named(u"practice.check_requested"_s).first().requestID);
    }

    // A message appears only when no finding is left to show. Its wording depends on why: nothing
    // came back, or all that came back was withheld. In the last row one finding is shown, so
    // there is no message although another was withheld.
    void resultsAndMessages_data() {
        QTest::addColumn<QList<Correction>>("answer");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("withheld");
        QTest::addColumn<QString>("message");
        const QString text = PracticeChecker::initialText();
        QTest::addRow("none: flawless") << QList<Correction>{} << 0 << false << PracticeChecker::flawlessMessage();
        QTest::addRow("every one withheld")
            << QList<Correction>{correction(u"a"_s, 2, u"cant"_s, u"can't"_s, CorrectionSource::local),
                                 correction(u"b"_s, 7, u"beleive"_s, u"believe"_s, CorrectionSource::local)}
            << 0 << true << PracticeChecker::withheldMessage();
        QTest::addRow("one of two kept")
            << QList<Correction>{correction(u"a"_s, 2, u"cant"_s, u"can’t"_s),
                                 correction(u"b"_s, 7, u"beleive"_s, u"believe"_s, CorrectionSource::local)}
            << 1 << true << QString();
    }
    void resultsAndMessages() {
        QFETCH(QList<Correction>, answer);
        QFETCH(int, shown);
        QFETCH(bool, withheld);
        QFETCH(QString, message);
        auto p = practice();
        QVERIFY(p);
        // Goes around the client so that local findings reach the checker's filter exactly as
        // given.
        p->canned = answer;
        p->checker->scheduleCheck(0ms);
        p->settle(0ms);
        QCOMPARE(p->checker->correctionCount(), shown);
        QCOMPARE(p->checker->hasWithheldFixes(), withheld);
        QCOMPARE(p->checker->hasMessage(), !message.isEmpty());
        QCOMPARE(p->checker->messageText(), message);
        const auto completed = p->recorder.named(u"practice.check_completed"_s);
        QCOMPARE(completed.size(), 1);
        // Counted before the filter: the last row returns 2 and shows 1.
        QCOMPARE(completed.first().metadata.value(u"returnedCount"_s), QString::number(answer.size()));
    }

    // The service answers 500 with markup in its message. The test asks for some message text
    // without fixing the wording, and for one failure event that names the error type.
    void aFailureShowsTheServicesText() {
        auto p = practice();
        QVERIFY(p);
        p->peer.script(u"POST"_s, u"/v2/demo/corrections"_s,
                       {QJsonObject{{u"status"_s, 500},
                                    {u"json"_s, QJsonObject{{u"error"_s, QJsonObject{{u"code"_s, u"x"_s},
                                                                                  {u"message"_s, u"<b>down</b>"_s}}}}}}});
        p->checker->scheduleCheck(0ms);
        p->settle(0ms);
        QVERIFY(p->checker->hasMessage());
        QVERIFY(!p->checker->messageText().isEmpty());
        const auto failed = p->recorder.named(u"practice.check_failed"_s);
        QCOMPARE(failed.size(), 1);
        QVERIFY(!failed.first().metadata.value(u"errorType"_s).isEmpty());
        // The description is looked up in the event's content, apart from the metadata that holds
        // the error type.
        QVERIFY(failed.first().content.contains(u"errorDescription"_s));
    }

    void listSafeFilter_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Correction>("candidate");
        QTest::addColumn<bool>("kept");
        // Offsets used below: the first line break is at 9, the marker "- " covers 10 and 11,
        // "mlik" covers 12 to 15, and the next line break is at 16.
        const QString list = u"Shopping:\n- mlik\n- bred\n1. eggs and and ham"_s;
        QTest::addRow("a plain word inside an item") << list << correction(u"1"_s, 12, u"mlik"_s, u"milk"_s) << true;
        QTest::addRow("a local correction") << list << correction(u"1"_s, 12, u"mlik"_s, u"milk"_s, CorrectionSource::local)
                                            << false;
        QTest::addRow("a line break in the replacement") << list << correction(u"1"_s, 12, u"mlik"_s, u"milk\n"_s) << false;
        // Starts at the line break at 9 and runs over the whole marker to the end of "mlik", so
        // applying it would join the item to the heading.
        QTest::addRow("a line break in the original") << list << correction(u"1"_s, 9, u"\n- mlik"_s, u" milk"_s) << false;
        // Starts at 11, the space that belongs to the marker, and would turn "- mlik" into
        // "-milk".
        QTest::addRow("touching a marker") << list << correction(u"1"_s, 11, u" mlik"_s, u"milk"_s) << false;
        // Length 0 at 11 falls between the dash and its space, so even a range that removes
        // nothing can break a marker.
        Correction insertion = correction(u"1"_s, 11, QString(), u"x"_s);
        QTest::addRow("an insertion inside a marker") << list << insertion << false;
        // 12 is where the item's content begins, so "2. " there would give "- 2. mlik", a second
        // marker behind the first.
        Correction atContent = correction(u"1"_s, 12, QString(), u"2. "_s);
        QTest::addRow("a marker put at the content start") << list << atContent << false;
        // 16 is the end of the item's line. The same characters after "mlik" are ordinary text, so
        // the finding is kept.
        Correction elsewhere = correction(u"1"_s, 16, QString(), u" 2. "_s);
        QTest::addRow("the same marker elsewhere in the line") << list << elsewhere << true;
        // The text has 43 units, so 500 lies in no line and touches no marker. The row below is
        // still dropped, since a line break in the replacement counts wherever the range is.
        QTest::addRow("a range beyond the text") << list << correction(u"1"_s, 500, u"x"_s, u"y"_s) << true;
        QTest::addRow("beyond the text with a line break") << list << correction(u"1"_s, 500, u"x"_s, u"y\n"_s) << false;
    }
    void listSafeFilter() {
        QFETCH(QString, text);
        QFETCH(Correction, candidate);
        QFETCH(bool, kept);
        QCOMPARE(PracticeChecker::listSafe({candidate}, text).size(), kept ? 1 : 0);
    }

    // Remaining findings are written as id@location. "can’t" is one unit longer than "cant", so b
    // moves from 7 to 8; "can not" is three longer, so it moves to 10. Applying b, which starts
    // after the others, leaves them at 2.
    void applying_data() {
        QTest::addColumn<QStringList>("apply");
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<QString>("mode");
        // "i cant beleive": a = cant (2,4), b = beleive (7,7), c overlaps a.
        QTest::addRow("the later one shifts") << QStringList{u"a"_s} << u"i can’t beleive"_s
                                              << QStringList{u"b@8"_s} << u"single"_s;
        QTest::addRow("the earlier one stays") << QStringList{u"b"_s} << u"i cant believe"_s
                                               << QStringList{u"a@2"_s, u"c@2"_s} << u"single"_s;
        QTest::addRow("an overlapping one goes") << QStringList{u"c"_s} << u"i can not beleive"_s
                                                 << QStringList{u"b@10"_s} << u"single"_s;
    }
    void applying() {
        QFETCH(QStringList, apply);
        QFETCH(QString, textAfter);
        QFETCH(QStringList, remaining);
        QFETCH(QString, mode);
        auto p = practice();
        QVERIFY(p);
        p->checker->setText(u"i cant beleive"_s);
        // Set after setText and before settle: the check reads it only once the delay has passed.
        // Since no client is involved, a and c arrive together although they cover the same range.
        p->canned = {correction(u"a"_s, 2, u"cant"_s, u"can’t"_s), correction(u"b"_s, 7, u"beleive"_s, u"believe"_s),
                     correction(u"c"_s, 2, u"cant"_s, u"can not"_s)};
        p->settle();
        QCOMPARE(p->checker->correctionCount(), 3);
        QList<Correction> selected;
        // Takes the findings from the checker's own list, as the page would, instead of reusing
        // the ones built above.
        for (const auto &c : p->checker->corrections()) {
            if (apply.contains(c.id)) {
                selected.append(c);
            }
        }
        p->checker->apply(selected);
        QCOMPARE(p->checker->text(), textAfter);
        QStringList left;
        for (const auto &c : p->checker->corrections()) {
            left.append(c.id + u'@' + QString::number(c.rangeUTF16.location));
        }
        QCOMPARE(left, remaining);
        QCOMPARE(p->checker->fixedCount(), 1);
        QVERIFY(!p->checker->checking());
        QCOMPARE(p->clock.pendingSleepers(), 0u); // the fix is not checked again
        const auto applied = p->recorder.named(u"practice.fix_applied"_s);
        QCOMPARE(applied.size(), 1);
        QCOMPARE(applied.first().metadata.value(u"mode"_s), mode);
        QCOMPARE(applied.first().metadata.value(u"remainingCount"_s), QString::number(remaining.size()));
        const auto changed = p->recorder.named(u"practice.text_changed"_s);
        // The setText at the start is a text change too, so the last event is the one the fix
        // caused.
        QCOMPARE(changed.last().metadata.value(u"byFix"_s), u"true"_s);
    }

    // Both fixes go in with one call although the first lengthens the text: b was found at 7 and
    // has to land at 8. The answer comes through the real client here, so the findings have also
    // passed its handling.
    void applyAllAndTheModes() {
        auto p = practice();
        QVERIFY(p);
        p->checker->setText(u"i cant beleive"_s);
        p->script({correction(u"a"_s, 2, u"cant"_s, u"can’t"_s), correction(u"b"_s, 7, u"beleive"_s, u"believe"_s)});
        p->settle();
        p->checker->applyAll();
        QCOMPARE(p->checker->text(), u"i can’t believe"_s);
        QCOMPARE(p->checker->fixedCount(), 2);
        QCOMPARE(p->checker->correctionCount(), 0);
        QCOMPARE(p->recorder.named(u"practice.fix_applied"_s).first().metadata.value(u"mode"_s), u"all"_s);
        // A later edit by the user is checked again.
        p->checker->setText(u"i can’t believe it"_s);
        QVERIFY(p->checker->checking());
    }

    // The user typed after the answer: the finding no longer matches and nothing changes.
    void aStaleFindingIsNotApplied() {
        auto p = practice();
        QVERIFY(p);
        p->checker->setText(u"i cant"_s);
        p->script({correction(u"a"_s, 2, u"cant"_s, u"can’t"_s)});
        p->settle();
        // A copy, so the finding for the old text outlives the edit that follows.
        const Correction stale = p->checker->corrections().first();
        // In "we cant" the stale range of 2 and length 4 covers " can" and no longer "cant", so
        // the original does not match and the fix is refused.
        p->checker->setText(u"we cant"_s);
        p->checker->apply({stale});
        // An empty selection changes nothing either, but is logged as a refusal of its own with a
        // count of 0.
        p->checker->apply({});
        QCOMPARE(p->checker->text(), u"we cant"_s);
        QCOMPARE(p->checker->fixedCount(), 0);
        const auto refused = p->recorder.named(u"practice.fix_not_applied"_s);
        QCOMPARE(refused.size(), 2);
        QCOMPARE(refused[0].metadata.value(u"selectedCount"_s), u"1"_s);
        QCOMPARE(refused[1].metadata.value(u"selectedCount"_s), u"0"_s);
    }

    void helpers() {
        QCOMPARE(PracticeChecker::describe({}), QString());
        Correction wc = correction(u"x"_s, 0, u"affect"_s, u"effect"_s);
        // The helper sets spelling on its findings, so a second category needs this override to
        // show up in the described text.
        wc.category = CorrectionCategory::wordChoice;
        QCOMPARE(PracticeChecker::describe({correction(u"a"_s, 0, u"teh"_s, u"the"_s), wc}),
                 u"teh → the [spelling]\naffect → effect [word_choice]"_s);
        // An insertion at exactly the finding's start neither overlaps nor shifts it.
        Correction insertion = correction(u"i"_s, 5, QString(), u"xyz"_s);
        const auto moved = PracticeChecker::rebased(correction(u"c"_s, 5, u"abc"_s, u"d"_s), {insertion});
        // rebased may return nothing, so the result is checked before its location is read.
        QVERIFY(moved);
        QCOMPARE(moved->rangeUTF16.location, 5);
    }
};

DZ_TEST_GUI_MAIN(PracticeCheckerTest)
#include "tst_practice_checker.moc"
