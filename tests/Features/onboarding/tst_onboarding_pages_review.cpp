// The onboarding pages looked at from the outside, where they are easiest to break: models
// released or a wall clock set back while a delay or a check waits, late and stale answers,
// hostile findings from the service, the unit gate with surrogate pairs, and a dot tapped
// while an automatic move is pending.
#include "Core/Persistence/LoginItem.h"
#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaCore/Time/Calendar.h"
#include "Features/Onboarding/OnboardingWindowModel.h"
#include "Features/Onboarding/PracticeChecker.h"
#include "Features/Onboarding/TypoDemoModel.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"

#include <QTest>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

Correction finding(QString id, qint64 location, qint64 length, QString original, QString replacement) {
    Correction c;
    c.id = std::move(id);
    c.rangeUTF16 = {location, length};
    c.original = std::move(original);
    c.replacement = std::move(replacement);
    c.category = CorrectionCategory::spelling;
    c.source = CorrectionSource::ai;
    return c;
}

// A service that answers after `latency` on the clock with whatever `answer` makes of the text.
struct ScriptedService {
    explicit ScriptedService(ManualClock &c) : clock(c) {}
    ManualClock &clock;
    Duration latency = 200ms;
    std::function<QList<Correction>(const QString &)> answer = [](const QString &) { return QList<Correction>{}; };
    int calls = 0;

    PracticeChecker::Check check() {
        return [this](CorrectionRequest request, bool demo, CancellationToken token) -> QCoro::Task<PracticeChecker::Result> {
            return respond(this, std::move(request), demo, std::move(token));
        };
    }
    static QCoro::Task<PracticeChecker::Result> respond(ScriptedService *self, CorrectionRequest request, bool,
                                                        CancellationToken token) {
        ++self->calls;
        const auto answer = self->answer;
        co_await self->clock.sleep(self->latency, token);
        CorrectionResponse response;
        response.requestId = request.requestId;
        response.corrections = answer(request.text);
        co_return PracticeChecker::Result(std::move(response));
    }
};

struct CheckerFixture {
    ManualClock clock;
    LogRecorder recorder{clock};
    ScriptedService service{clock};
    bool signedIn = false;
    std::shared_ptr<PracticeChecker> checker = PracticeChecker::make({
        .clock = clock,
        .isSignedIn = [this] { return signedIn; },
        .locale = u"en-US"_s,
        .check = service.check(),
        .log = recorder.log,
        .explanationLanguage = std::nullopt,
    });

    // Runs one edit to its answer.
    void editAndAnswer(const QString &text) {
        checker->setText(text);
        clock.advance(PracticeChecker::editDelay);
        clock.advance(service.latency);
    }
};

QString metadata(const DiagnosticEvent &event, const QString &key) { return event.metadata.value(key); }

struct WindowFixture {
    ManualClock clock;
    LogRecorder recorder{clock};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<SimulatedLoginItemService> loginItems =
        std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(clock));
    std::unique_ptr<PreferencesStore> preferences;
    bool signedIn = false;
    bool trusted = false;
    int completions = 0;
    std::shared_ptr<OnboardingFlow> flow;
    std::unique_ptr<OnboardingWindowModel> window;

    WindowFixture() {
        PreferencesStore::Context context;
        context.calendar = [] { return *Calendar::make(u"en_US"_s, u"UTC"_s); };
        context.locale = [] { return QLocale(u"en_US"_s); };
        preferences = std::make_unique<PreferencesStore>(defaults, LoginItem::main(loginItems), clock, context);
        flow = std::make_shared<OnboardingFlow>(OnboardingFlow::Dependencies{
            .clock = clock,
            .preferences = *preferences,
            .isSignedIn = [this] { return signedIn; },
            .log = recorder.log,
            .trustCheck = [this] { return trusted; },
            .completeOnboarding = [this] { ++completions; },
        });
    }
    void open(OnboardingStep step) {
        preferences->setOnboardingStep(step);
        window = std::make_unique<OnboardingWindowModel>(
            flow, std::make_unique<PermissionMonitor>(clock, [this] { return trusted; }));
        window->setOnScreen(true);
        recorder.clear();
    }
};

} // namespace

class OnboardingPagesReview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Released while the delay waits and while the request runs: the task goes on without
    // touching the released checker and records what happened to the answer.
    void releasedCheckerTaskEndsSafely_data() {
        QTest::addColumn<Duration>("releaseAfter");
        QTest::addColumn<int>("requests");
        QTest::newRow("during the 0.35 s delay") << Duration(100ms) << 1;
        QTest::newRow("while the request runs") << Duration(450ms) << 1;
    }
    void releasedCheckerTaskEndsSafely() {
        QFETCH(Duration, releaseAfter);
        QFETCH(int, requests);
        CheckerFixture f;
        f.checker->scheduleCheck(PracticeChecker::appearDelay);
        f.clock.advance(releaseAfter);
        f.checker.reset();
        f.clock.advance(2s);
        QCOMPARE(f.service.calls, requests);
        QCOMPARE(f.recorder.named(u"practice.check_requested"_s).size(), 1);
        QCOMPARE(f.recorder.named(u"practice.check_discarded"_s).size(), 1);
        QCOMPARE(f.recorder.named(u"practice.check_completed"_s).size(), 0);
    }

    // The answer's duration is the time the request took, whatever the user does to the wall
    // clock meanwhile.
    void durationSurvivesWallClockSetBack() {
        CheckerFixture f;
        f.checker->setText(u"teh cat"_s);
        f.clock.advance(PracticeChecker::editDelay);
        f.clock.setWallTime(f.clock.wallTime() - 1h);
        f.clock.advance(f.service.latency);
        const auto completed = f.recorder.named(u"practice.check_completed"_s);
        QCOMPARE(completed.size(), 1);
        QCOMPARE(metadata(completed.first(), u"durationMs"_s), u"200"_s);
    }

    // The answer for a text the user has since changed is dropped; only the newest one shows.
    void answerForOlderTextIsDiscarded() {
        CheckerFixture f;
        f.service.answer = [](const QString &text) {
            return QList<Correction>{finding(u"c-"_s + text, 0, 3, text.left(3), u"The"_s)};
        };
        f.checker->setText(u"teh cat"_s);
        f.clock.advance(PracticeChecker::editDelay + 100ms); // the first request is out
        f.checker->setText(u"teh dog"_s);
        f.clock.advance(100ms); // the first answer arrives
        QVERIFY(f.checker->corrections().isEmpty());
        QVERIFY(f.checker->checking());
        QCOMPARE(f.recorder.named(u"practice.check_discarded"_s).size(), 1);
        f.clock.advance(PracticeChecker::editDelay + f.service.latency);
        QCOMPARE(f.checker->corrections().size(), 1);
        QCOMPARE(f.checker->corrections().first().id, u"c-teh dog"_s);
        QCOMPARE(f.service.calls, 2);
    }

    // A finding kept from before a change of the text's code units cannot land elsewhere: the
    // text normalised differently (same words, other units) leaves no finding that the old
    // positions would misplace.
    void findingFromOtherUnitsNeverLandsElsewhere() {
        CheckerFixture f;
        const QString composed = u"\u00e9aa"_s; // é a a; the second "a" is the typo
        f.service.answer = [](const QString &text) {
            return text.size() == 3 ? QList<Correction>{finding(u"second"_s, 2, 1, u"a"_s, u"b"_s)}
                                    : QList<Correction>{finding(u"second"_s, 3, 1, u"a"_s, u"b"_s)};
        };
        f.editAndAnswer(composed);
        QCOMPARE(f.checker->corrections().size(), 1);
        f.checker->setText(composed.normalized(QString::NormalizationForm_D)); // e + ◌́ + a + a
        f.checker->applyOne(u"second"_s); // the page's Fix on the finding it still shows
        QCOMPARE(f.checker->text(), u"e\u0301aa"_s);
        QCOMPARE(f.checker->fixedCount(), 0);
        f.clock.advance(PracticeChecker::editDelay + f.service.latency);
        QCOMPARE(f.checker->corrections().size(), 1);
        f.checker->applyAll();
        QCOMPARE(f.checker->text(), u"e\u0301ab"_s);
    }

    // Whatever the service claims, a fix either lands exactly where its original stands or
    // changes nothing and is logged as not applied.
    void hostileFindings_data() {
        QTest::addColumn<QList<Correction>>("answer");
        QTest::addColumn<QString>("applyId"); // empty: Fix all
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<int>("fixedAfter");
        const QString text = u"ab 😅 cd"_s; // a0 b1 ' '2 😅3-4 ' '5 c6 d7
        QTest::newRow("range past the end") << QList<Correction>{finding(u"x"_s, 6, 9, u"cd"_s, u"CD"_s)} << QString()
                                            << text << 0;
        QTest::newRow("negative location") << QList<Correction>{finding(u"x"_s, -1, 2, u"ab"_s, u"AB"_s)} << QString()
                                           << text << 0;
        QTest::newRow("high surrogate alone")
            << QList<Correction>{finding(u"x"_s, 3, 1, QString(QChar(0xd83d)), u"?"_s)} << QString() << text << 0;
        QTest::newRow("low surrogate alone")
            << QList<Correction>{finding(u"x"_s, 4, 1, QString(QChar(0xde05)), u"?"_s)} << QString() << text << 0;
        QTest::newRow("original not at its range")
            << QList<Correction>{finding(u"x"_s, 0, 2, u"cd"_s, u"CD"_s)} << QString() << text << 0;
        QTest::newRow("overlapping, fix all")
            << QList<Correction>{finding(u"x"_s, 0, 2, u"ab"_s, u"AB"_s), finding(u"y"_s, 1, 1, u"b"_s, u"B"_s)}
            << QString() << text << 0;
        QTest::newRow("overlapping, fix one drops the other")
            << QList<Correction>{finding(u"x"_s, 0, 2, u"ab"_s, u"AB"_s), finding(u"y"_s, 1, 1, u"b"_s, u"B"_s)}
            << u"x"_s << u"AB 😅 cd"_s << 1;
        QTest::newRow("markup stays text")
            << QList<Correction>{finding(u"x"_s, 6, 2, u"cd"_s, u"<b>cd</b>&amp;"_s)} << QString()
            << u"ab 😅 <b>cd</b>&amp;"_s << 1;
    }
    void hostileFindings() {
        QFETCH(QList<Correction>, answer);
        QFETCH(QString, applyId);
        QFETCH(QString, textAfter);
        QFETCH(int, fixedAfter);
        CheckerFixture f;
        f.service.answer = [answer](const QString &) { return answer; };
        const QString text = u"ab 😅 cd"_s;
        f.editAndAnswer(text);
        QVERIFY(!f.checker->checking());
        if (applyId.isEmpty()) {
            f.checker->applyAll();
        } else {
            f.checker->applyOne(applyId);
        }
        QCOMPARE(f.checker->text(), textAfter);
        QCOMPARE(f.checker->fixedCount(), fixedAfter);
        QCOMPARE(f.recorder.named(u"practice.fix_not_applied"_s).size(), fixedAfter == 0 ? 1 : 0);
        if (fixedAfter > 0) {
            QVERIFY(f.checker->corrections().isEmpty()); // the overlapped one is gone, not misplaced
        } else {
            QCOMPARE(f.checker->corrections(), answer); // nothing changed
        }
    }

    void unitGate_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("requests");
        const QString pairs = QString(u"😅"_s).repeated(3000); // 6000 units, 3000 characters
        QTest::newRow("6000 units of surrogate pairs") << pairs << 1;
        QTest::newRow("6001 units") << pairs + u"a"_s << 0;
        QTest::newRow("6001 units, the pair last") << u"a"_s + pairs << 0;
        QTest::newRow("blank with line breaks") << u" \n\t\u2028\r\n  "_s << 0;
    }
    void unitGate() {
        QFETCH(QString, text);
        QFETCH(int, requests);
        CheckerFixture f;
        f.editAndAnswer(text);
        QCOMPARE(f.service.calls, requests);
        QVERIFY(!f.checker->checking());
        QVERIFY(!f.checker->message() || requests == 1);
    }

    // Signing in schedules a move 0.45 s later; a dot tapped meanwhile wins and the late move
    // does nothing.
    void dotTappedDuringAccountResumeWins() {
        WindowFixture f;
        f.open(OnboardingStep::signIn);
        f.signedIn = true;
        f.window->accountChanged();
        f.clock.advance(200ms);
        f.window->go(OnboardingStep::practice, u"progress_dot"_s);
        f.clock.advance(OnboardingWindowModel::accountResumeDelay);
        QCOMPARE(f.preferences->onboardingStep(), OnboardingStep::practice);
        QCOMPARE(f.recorder.named(u"step.changed"_s).size(), 1);
        QCOMPARE(f.completions, 0);
    }

    // The window closed and dropped while the 0.9 s move waits: the move still finishes, with
    // the trust read directly; the flow dropped too ends it quietly.
    void windowGoneDuringGrantResume_data() {
        QTest::addColumn<bool>("dropFlow");
        QTest::addColumn<int>("completions");
        QTest::newRow("window gone") << false << 1;
        QTest::newRow("window and flow gone") << true << 0;
    }
    void windowGoneDuringGrantResume() {
        QFETCH(bool, dropFlow);
        QFETCH(int, completions);
        WindowFixture f;
        f.signedIn = true;
        f.open(OnboardingStep::permission);
        f.trusted = true;
        f.clock.advance(PermissionMonitor::defaultPollingInterval); // the monitor sees the grant
        QCOMPARE(f.recorder.named(u"accessibility_permission.changed"_s).size(), 1);
        f.window->setOnScreen(false);
        f.window.reset();
        if (dropFlow) {
            f.flow.reset();
        }
        f.clock.advance(OnboardingWindowModel::permissionResumeDelay);
        QCOMPARE(f.completions, completions);
        QCOMPARE(f.recorder.named(u"finish.requested"_s).size(), completions);
    }

    // Time on a step is the time spent there, not the difference of two wall dates.
    void timeOnStepSurvivesWallClockSetBack() {
        WindowFixture f;
        f.open(OnboardingStep::meet);
        f.clock.advance(1500ms);
        f.clock.setWallTime(f.clock.wallTime() - 1h);
        f.clock.advance(500ms);
        f.window->advance();
        const auto changed = f.recorder.named(u"step.changed"_s);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(metadata(changed.first(), u"timeOnStepMs"_s), u"2000"_s);
    }

    // A demo dropped mid-loop records its stop once with the time it ran.
    void typoDemoDroppedMidLoop() {
        ManualClock clock;
        LogRecorder recorder(clock);
        auto demo = std::make_unique<TypoDemoModel>(clock, recorder.log);
        demo->setRunning(true);
        clock.advance(300ms);
        clock.setWallTime(clock.wallTime() - 1h);
        clock.advance(100ms);
        demo.reset();
        clock.advance(10s);
        const auto stopped = recorder.named(u"typo_demo.stopped"_s);
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(metadata(stopped.first(), u"loopsCompleted"_s), u"0"_s);
        QCOMPARE(metadata(stopped.first(), u"durationMs"_s), u"400"_s);
    }
};

DZ_TEST_GUI_MAIN(OnboardingPagesReview)
#include "tst_onboarding_pages_review.moc"
