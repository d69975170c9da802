// test-needs: peer
// The headless road end to end, in process: the runtime as main builds it, over the simulated
// desktop, the test's tenant of the local service peer (its token, its base URL, error reports
// on its envelope endpoint) and a log folder of its own, with the scenario that stands in for
// the user under --demo. Virtual time moves 10 ms at a step, and only while no check request is
// in flight; a request in flight is waited for in real time (at most 30 s).
#include <atomic>

#include "App/AppRuntime.h"
#include "App/Demo/DemoScenario.h"
#include "App/Demo/DiagnosticEventTee.h"
#include "App/PlatformComposition.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedKeyboardInput.h"
#include "Platform/Simulated/SimulatedPasteboard.h"
#include "support/Peer.h"
#include "support/GuiTestMain.h"

#include <QDir>
#include <QQmlEngine>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <future>

using namespace std::chrono;

namespace dz {
template <typename Tag>
struct CoordinatorTestAccess;
struct RoadAccess;
template <>
struct CoordinatorTestAccess<RoadAccess> {
    static qsizetype requestsInFlight(FieldSessionCoordinator &coordinator) {
        return coordinator.m_scheduler->inFlightRequestCount();
    }
};
} // namespace dz

using namespace dz;
using namespace dz::test;

namespace {

const QString fixedSentence = QStringLiteral("We will definitely receive the parcel tomorrow.");
// After the card's keys fixed the second correction alone.
const QString intermediateSentence = QStringLiteral("We will definately receive the the parcel tomorow.");

// A check the peer received: its text and the headers it came with (for a socket frame, those
// of the socket's upgrade request).
struct ReceivedCheck {
    QString text;
    PeerRequest carrier;
};

QList<ReceivedCheck> receivedChecks(const Peer &peer) {
    QList<ReceivedCheck> checks;
    for (const auto &request : peer.journal()) {
        if (request.method == QStringLiteral("POST") && request.path == QStringLiteral("/v2/corrections")) {
            checks.append({QJsonDocument::fromJson(request.body).object().value(QStringLiteral("text")).toString(), request});
        }
        if (request.path == QStringLiteral("/v2/corrections/socket")) {
            for (const auto &frame : request.entry.value(QStringLiteral("frames")).toArray()) {
                const auto command =
                    QJsonDocument::fromJson(frame.toObject().value(QStringLiteral("data")).toString().toUtf8()).object();
                if (command.value(QStringLiteral("type")).toString() == QStringLiteral("check")) {
                    checks.append({command.value(QStringLiteral("request")).toObject().value(QStringLiteral("text")).toString(),
                                   request});
                }
            }
        }
    }
    return checks;
}

// Every event line of the log files in `folder`, oldest file first.
QList<QJsonObject> loggedEvents(const QString &folder) {
    QStringList files;
    QDirIterator found(folder, {QStringLiteral("*.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
    while (found.hasNext()) {
        files.append(found.next());
    }
    files.sort();
    QList<QJsonObject> events;
    for (const auto &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const auto &line : file.readAll().split('\n')) {
            if (!line.isEmpty()) {
                events.append(QJsonDocument::fromJson(line).object());
            }
        }
    }
    return events;
}

// The road over one tenant of the peer.
struct Road {
    Peer peer;
    QString token = QStringLiteral("road-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ManualClock clock;
    QTemporaryDir folder;
    QString logFolder = folder.filePath(QStringLiteral("logs"));
    PlatformServices platform = makeSimulatedPlatform(clock);
    std::shared_ptr<SimulatedDesktop> desktop = platform.simulatedDesktop;
    DiagnosticEventTee tee;
    QList<DiagnosticEvent> teed;
    // The review card's view, which the scenario presses.
    ZuvEnvironment zuv{platform.appearance.get(), clock};
    QQmlEngine engine;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<DemoScenario> scenario;
    QStringList transcript;

    explicit Road(Peer p, const std::function<void(Road &)> &prepare = {}) : peer(std::move(p)) {
        peer.setToken(token);
        QDir().mkpath(logFolder);
        if (prepare) {
            prepare(*this);
        }
        const QString dsn = QStringLiteral("https://roadkey@127.0.0.1:%1/t/%2/42").arg(peer.port()).arg(peer.tenant());
        GlitchTipEnvironment environment;
        environment.environment.insert(QStringLiteral("DAZEVIZA_GLITCHTIP_DSN"), dsn);
        environment.shortVersion = QStringLiteral("1.0");
        environment.bundleVersion = QStringLiteral("1");
        environment.bundleIdentifier = QStringLiteral("com.tessavornick.DazEviza");
        AppRuntime::Options options;
        options.clock = &clock;
        options.platform = platform;
        options.serviceBaseURL = peer.baseUrl();
        // The account client drops the base URL's path, and with it the tenant's prefix: the
        // tenant's own listener keeps its requests apart.
        if (const auto own = peer.post(QStringLiteral("tenant"), QJsonObject{{QStringLiteral("port"), true}})) {
            options.accountBaseURL = QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(own->value(QStringLiteral("port")).toInt()));
            // Dictation mints and streams on the same listener (the mint drops the path too).
            options.transcriptionBaseURL = options.accountBaseURL;
            options.transcriptionGatewayURL = options.accountBaseURL;
        }
        options.logDirectory = logFolder;
        options.dsn = dsn;
        options.glitchTipEnvironment = environment;
        options.envelopeQueueDirectory = folder.filePath(QStringLiteral("envelopes"));
        options.journalURL = folder.filePath(QStringLiteral("fix-journal.json"));
        options.arguments = QStringList{QStringLiteral("dazeviza"), QStringLiteral("--demo")};
        options.processStartedAt = [] { return std::optional<WallTime>(); };
        options.eventTee = tee.sink();
        setUpZuvEngine(engine, &zuv);
        setUpCommonEngine(engine, platform.applicationIcons);
        options.qmlEngine = &engine;
        runtime = std::make_unique<AppRuntime>(std::move(options));
        scenario = std::make_unique<DemoScenario>(*runtime, *desktop, tee,
                                                  [this](const QString &line) { transcript.append(line); });
        QObject::connect(scenario.get(), &DemoScenario::observed, scenario.get(),
                         [this](const DiagnosticEvent &event) { teed.append(event); });
    }
    ~Road() {
        scenario.reset();
        runtime.reset();
        // The socket's last read, queued by the runtime's end, frees the socket.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Road(const Road &) = delete;
    Road &operator=(const Road &) = delete;

    // Lets the accessibility executor and the main loop finish what is due, without moving time.
    void drain() {
        for (int round = 0; round < 4; ++round) {
            std::promise<void> done;
            auto future = done.get_future();
            runtime->accessibility().actor().post([&done] { done.set_value(); });
            future.wait();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // Plays the scenario to its end: the outcome, or nothing when a request stayed in flight
    // for 30 s of real time.
    std::optional<DemoScenario::Outcome> play(const std::function<void(Road &)> &staged = {}) {
        run(scenario->stage(token));
        if (staged) {
            staged(*this);
        }
        std::optional<DemoScenario::Outcome> outcome;
        auto playing = collect(scenario->play(), outcome);
        QElapsedTimer waited;
        waited.start();
        while (!outcome) {
            // A dictation waits on the network while it connects and until the gateway finishes.
            const LiveTranscriptionController &dictation = runtime->transcription();
            const auto kind = dictation.status().kind;
            const bool dictationWaits =
                kind == LiveTranscriptionStatus::Kind::requesting ||
                (kind == LiveTranscriptionStatus::Kind::transcribing && !dictation.completionTask);
            // So do the account's load and a rewrite being written by the service: the clock
            // stands still while an answer is on its way, however slowly a loaded machine runs.
            const bool networkWaits = runtime->subscription().refreshing() ||
                                      runtime->rewrite().phase().kind == RewritePanelController::Phase::Kind::loading;
            if (CoordinatorTestAccess<RoadAccess>::requestsInFlight(runtime->coordinator()) == 0 && !dictationWaits &&
                !networkWaits) {
                clock.advance(milliseconds(10));
                waited.restart();
            } else if (waited.hasExpired(30'000)) {
                return std::nullopt;
            }
            drain();
        }
        return outcome;
    }

    static QCoro::Task<> collect(QCoro::Task<DemoScenario::Outcome> task, std::optional<DemoScenario::Outcome> &into) {
        into = co_await std::move(task);
    }

    [[nodiscard]] QStringList loggedNames() const {
        QStringList names;
        for (const auto &event : loggedEvents(logFolder)) {
            names.append(event.value(QStringLiteral("name")).toString());
        }
        return names;
    }
    [[nodiscard]] QString text() const { return desktop->text(scenario->field()); }
};

// `expected` appears in `names` in this order (other names may stand between).
bool inOrder(const QStringList &names, const QStringList &expected, QString *missing) {
    qsizetype at = 0;
    for (const auto &name : expected) {
        at = names.indexOf(name, at);
        if (at < 0) {
            *missing = name;
            return false;
        }
        ++at;
    }
    return true;
}

} // namespace

enum class Variant { plain, serviceUnavailable, selectedTextSetterIgnored, wordAddedDuringFix, logFolderUnwritable };
Q_DECLARE_METATYPE(Variant)

class HeadlessRoadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theSentenceIsCheckedFixedAndRestored_data() {
        QTest::addColumn<Variant>("variant");
        QTest::addRow("plain road") << Variant::plain;
        QTest::addRow("503, then the service recovers") << Variant::serviceUnavailable;
        QTest::addRow("the application ignores the selected-text setter") << Variant::selectedTextSetterIgnored;
        QTest::addRow("a word is added while the fix is written") << Variant::wordAddedDuringFix;
        QTest::addRow("the log folder cannot be written") << Variant::logFolderUnwritable;
    }

    void theSentenceIsCheckedFixedAndRestored() {
        QFETCH(Variant, variant);
        auto peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the peer fixture did not start");
        const QString usersClipboard = QStringLiteral("the user's own clipboard");
        Road road(*peer, [&](Road &r) {
            if (variant == Variant::serviceUnavailable) {
                // Every check goes over HTTPS (the socket is not found), and the first one meets a
                // service that is down.
                QVERIFY(r.peer.post(QStringLiteral("socket"),
                                    QJsonObject{{QStringLiteral("upgrade"), QJsonObject{{QStringLiteral("status"), 404}}}}));
                QVERIFY(r.peer.script(QStringLiteral("POST"), QStringLiteral("/v2/corrections"),
                                      QJsonArray{QJsonObject{{QStringLiteral("status"), 503},
                                                             {QStringLiteral("headers"),
                                                              QJsonObject{{QStringLiteral("Retry-After"), QStringLiteral("1")}}},
                                                             {QStringLiteral("json"),
                                                              QJsonObject{{QStringLiteral("error"),
                                                                           QJsonObject{{QStringLiteral("code"), QStringLiteral("unavailable")},
                                                                                       {QStringLiteral("message"), QStringLiteral("Down for a moment.")}}}}}}}));
            }
            if (variant == Variant::logFolderUnwritable) {
                QDir(r.logFolder).removeRecursively();
                QFile blocker(r.logFolder);
                QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
            }
        });
        if (variant == Variant::serviceUnavailable) {
            road.scenario->setStepLimit(minutes(6)); // the back-off runs out on the clock
        }
        const auto outcome = road.play([&](Road &r) {
            if (variant == Variant::selectedTextSetterIgnored) {
                r.desktop->addFault(r.scenario->field(), QStringLiteral("set:AXSelectedText"), SimulatedFault::ignoredWrite());
                std::dynamic_pointer_cast<SimulatedPasteboard>(r.platform.pasteboard)->userCopyText(usersClipboard);
            }
            if (variant == Variant::wordAddedDuringFix) {
                // The user adds a word from the settings while the first edit is on its way in;
                // the main thread takes it while the writer waits for the read-back.
                auto added = std::make_shared<std::atomic_bool>(false);
                PreferencesStore *preferences = &r.runtime->preferences();
                r.desktop->setBeforeCallHook([added, preferences](const SimulatedPendingCall &call) {
                    if (call.label == QStringLiteral("set:AXSelectedText") && !added->exchange(true)) {
                        QMetaObject::invokeMethod(
                            qApp, [preferences] { preferences->addDictionaryWord(QStringLiteral("parcel")); },
                            Qt::QueuedConnection);
                    }
                });
            }
        });
        QVERIFY2(outcome, "a check stayed in flight for 30 s");
        QVERIFY2(outcome->kind == DemoScenario::Outcome::Kind::completed,
                 qPrintable(outcome->step + QStringLiteral(": ") + outcome->detail + QLatin1Char('\n') +
                            road.transcript.join(QLatin1Char('\n'))));

        // The account behind the token was loaded before the first check.
        const auto lineOf = [&](const QString &ending) {
            for (qsizetype at = 0; at < road.transcript.size(); ++at) {
                if (road.transcript.at(at).endsWith(ending)) {
                    return at;
                }
            }
            return qsizetype(-1);
        };
        // Dictation into the empty second field: each status, the field's new text before idle,
        // and no check of the dictated text.
        qsizetype dictationLine = 0;
        for (const QString &ending :
             {QStringLiteral(" dictation: requesting"), QStringLiteral(" dictation: listening"),
              QStringLiteral(" dictation: transcribing"), QStringLiteral(" dictated field: Hello from the peer."),
              QStringLiteral(" dictation: idle"), QStringLiteral(" dictated text checked: no")}) {
            const qsizetype at = lineOf(ending);
            QVERIFY2(at >= dictationLine, qPrintable(ending + QLatin1Char('\n') + road.transcript.join(QLatin1Char('\n'))));
            dictationLine = at;
        }
        const qsizetype accountLine = lineOf(QStringLiteral(" account: available"));
        const qsizetype typedLine = lineOf(QStringLiteral(" typed: ") + DemoScenario::sentence);
        QVERIFY2(accountLine >= 0 && accountLine < typedLine, qPrintable(road.transcript.join(QLatin1Char('\n'))));
        QVERIFY2(lineOf(QStringLiteral(" access.changed: available")) >= 0, qPrintable(road.transcript.join(QLatin1Char('\n'))));
        QVERIFY(road.runtime->aiConfiguration().isSignedIn());

        // The field was fixed; the rewrite over it was undone, so it ends at the fixed text.
        QCOMPARE(road.text(), fixedSentence);
        QVERIFY2(road.transcript
                         .filter(QStringLiteral("4 corrections: definately → definitely, recieve → receive, "
                                                "the the → the, tomorow → tomorrow"))
                         .size() >= 1,
                 qPrintable(road.transcript.join(QLatin1Char('\n'))));
        // Each check's own share of the time: from the last keystroke (beside the debounce) to
        // the check leaving, and from its answer to the corrections in the store.
        const QRegularExpression sentTiming(QStringLiteral(
            " check sent: 50 units, [0-9]+\\.[0-9] ms after the last keystroke \\(coalescing 15 ms, debounce [0-9]+ ms\\)$"));
        const QRegularExpression answeredTiming(
            QStringLiteral(" check answered: 4 corrections, in the app state [0-9]+\\.[0-9] ms later$"));
        for (const QRegularExpression *timing : {&sentTiming, &answeredTiming}) {
            QVERIFY2(std::any_of(road.transcript.begin(), road.transcript.end(),
                                 [&](const QString &line) { return timing->match(line).hasMatch(); }),
                     qPrintable(timing->pattern() + QLatin1Char('\n') + road.transcript.join(QLatin1Char('\n'))));
        }
        QVERIFY2(road.transcript.filter(QStringLiteral("fix applied (3), read back: ") + fixedSentence).size() == 1,
                 qPrintable(road.transcript.join(QLatin1Char('\n'))));
        // The review card opened by its shortcut before it would have opened by itself (after the
        // back-off the answer comes too late for that: the card is up already); the card's keys
        // stepped to the second correction and fixed it; Fix all took the rest, and the card closed
        // by itself.
        QVERIFY2(variant == Variant::serviceUnavailable || lineOf(QStringLiteral(" review card opened automatically")) < 0,
                 qPrintable(road.transcript.join(QLatin1Char('\n'))));
        qsizetype cardLine = 0;
        for (const QString &ending :
             {QStringLiteral(" keys: Ctrl+Alt+."), QStringLiteral(" card: 1 of 4, definately → definitely"),
              QStringLiteral(" keys: Super+Alt+Right"), QStringLiteral(" card: 2 of 4, recieve → receive"),
              QStringLiteral(" keys: Super+Alt+Return"), QStringLiteral(" card: Squashing…"),
              QString(QStringLiteral(" fixed by key, read back: ") + intermediateSentence), QStringLiteral(" card: Fix all (3)"),
              QStringLiteral(" card: 3 typos squashed! ✨"), QStringLiteral(" rewrite card: choosing (Whole text)"),
              QStringLiteral(" rewrite: result")}) {
            while (cardLine < road.transcript.size() && !road.transcript.at(cardLine).endsWith(ending)) {
                ++cardLine;
            }
            QVERIFY2(cardLine < road.transcript.size(),
                     qPrintable(ending + QStringLiteral(" missing or out of order in\n") +
                                road.transcript.join(QLatin1Char('\n'))));
        }
        for (const char *command : {"review", "next", "fix"}) {
            QVERIFY2(lineOf(QStringLiteral(" key command: ") + QLatin1String(command)) >= 0,
                     qPrintable(road.transcript.join(QLatin1Char('\n'))));
        }
        // Last, the chat application with the send guard on: Return after the typo was held,
        // Ctrl+Return fixed and sent, and the application got exactly one Return, after the fix.
        qsizetype chatLine = lineOf(QStringLiteral(" dictated text checked: no"));
        for (const QString &ending :
             {QStringLiteral(" send guard: on"), QStringLiteral(" chat typed: See you tomorow"),
              QStringLiteral(" keys: Return"), QStringLiteral(" keys: Ctrl+Return"),
              QStringLiteral(" chat received 1 Return after: See you tomorrow")}) {
            while (chatLine < road.transcript.size() && !road.transcript.at(chatLine).endsWith(ending)) {
                ++chatLine;
            }
            QVERIFY2(chatLine < road.transcript.size(),
                     qPrintable(ending + QStringLiteral(" missing or out of order in\n") +
                                road.transcript.join(QLatin1Char('\n'))));
        }
        QVERIFY2(road.transcript.filter(QStringLiteral(" send held: 1 typo")).size() == 1,
                 qPrintable(road.transcript.join(QLatin1Char('\n'))));
        QVERIFY2(lineOf(QStringLiteral(" key command: peek(fixAndSend)")) > lineOf(QStringLiteral(" send held: 1 typo")),
                 qPrintable(road.transcript.join(QLatin1Char('\n'))));
        int chatReturns = 0;
        for (const auto &key : road.platform.simulatedKeyboard->receivedKeys()) {
            chatReturns += key.processID == DemoScenario::chatProcessID && key.event.keyCode == 36 ? 1 : 0;
        }
        QCOMPARE(chatReturns, 1);
        // Then the rewrite card: the badge's rewrite press, "Improve it", Replace, and Undo on the
        // card, which gives the field back the fixed text.
        const QStringList applied = road.transcript.filter(QStringLiteral(" rewrite applied, read back: "));
        QVERIFY2(applied.size() == 1, qPrintable(road.transcript.join(QLatin1Char('\n'))));
        QVERIFY(!applied.first().endsWith(fixedSentence));
        const QStringList fields = road.transcript.filter(QStringLiteral(" s field: ")); // not the dictated field
        QVERIFY2(fields.size() == 1 && fields.first().endsWith(QStringLiteral(" field: ") + fixedSentence),
                 qPrintable(road.transcript.join(QLatin1Char('\n'))));
        // At its end the menu's status line and count, and the statistics card in its private folder.
        QVERIFY2(road.transcript.filter(QStringLiteral(" menu: ")).size() == 1, qPrintable(road.transcript.join(QLatin1Char('\n'))));
        QVERIFY2(road.transcript.filter(QStringLiteral(" stats: 4 typos squashed this week")).size() == 1,
                 qPrintable(road.transcript.join(QLatin1Char('\n'))));
        const QRegularExpression card(QStringLiteral(" share card: .*/DazEviza-typos-squashed\\.png, 1080×1350$"));
        QVERIFY2(std::any_of(road.transcript.begin(), road.transcript.end(),
                             [&](const QString &line) { return card.match(line).hasMatch(); }),
                 qPrintable(road.transcript.join(QLatin1Char('\n'))));
        // After the first fix the reminders asked for full permission and handed this week's recap
        // over, counting the fix (the road's Thursday is before the week's recap time).
        // (Log events and the scenario's own lines arrive in either order: from the request on.)
        const qsizetype fixLine = lineOf(QStringLiteral(" fix requested"));
        QVERIFY(fixLine >= 0);
        const QRegularExpression recap(QStringLiteral("reminders\\.scheduled zeziz\\.weekly\\.[0-9]+ count 1$"));
        QVERIFY2(std::any_of(road.transcript.begin() + fixLine, road.transcript.end(),
                             [&](const QString &line) { return recap.match(line).hasMatch(); }),
                 qPrintable(road.transcript.join(QLatin1Char('\n'))));

        // The peer: the typed text checked (once, unless the service asked for a retry), with the
        // bearer and the correlation headers, then the fixed text, and never the restored one.
        QList<ReceivedCheck> checks;
        QStringList texts;
        const auto readChecks = [&] {
            checks = receivedChecks(road.peer);
            texts.clear();
            for (const auto &check : checks) {
                texts.append(check.text);
            }
            return texts.contains(fixedSentence);
        };
        // The peer journals a socket's frames as they come: give it the time its own I/O takes.
        QTRY_VERIFY_WITH_TIMEOUT(readChecks(), 5000);
        QCOMPARE(texts.count(DemoScenario::sentence), variant == Variant::serviceUnavailable ? 2 : 1);
        QVERIFY2(texts.count(fixedSentence) == 1, qPrintable(texts.join(QStringLiteral(" | "))));
        // Between them the check of the text after the key's fix.
        QCOMPARE(texts.lastIndexOf(DemoScenario::sentence) + 1, texts.indexOf(intermediateSentence));
        QCOMPARE(texts.indexOf(intermediateSentence) + 1, texts.indexOf(fixedSentence));
        const auto &typed = checks.at(texts.lastIndexOf(DemoScenario::sentence)).carrier;
        QCOMPARE(typed.header(QStringLiteral("Authorization")), QStringLiteral("Bearer ") + road.token);
        QCOMPARE(typed.header(QStringLiteral("X-DazEviza-Launch-ID")).toLower(),
                 road.runtime->reporter().launchID().toString(QUuid::WithoutBraces).toLower());
        QVERIFY(!typed.header(QStringLiteral("X-DazEviza-Installation-ID")).isEmpty());

        // The fix journal holds the fixes, the chat's last.
        QStringList originals;
        for (const auto &entry : road.runtime->journal().entries()) {
            originals.append(entry.original);
        }
        originals.sort();
        QCOMPARE(originals, (QStringList{QStringLiteral("definately"), QStringLiteral("recieve"), QStringLiteral("the the"),
                                         QStringLiteral("tomorow"), QStringLiteral("tomorow")}));

        switch (variant) {
        case Variant::serviceUnavailable: {
            // The back-off's message reached the app state; the retry came only once it ran out.
            QVERIFY2(!road.transcript.filter(QStringLiteral("state: error (")).isEmpty(),
                     qPrintable(road.transcript.join(QLatin1Char('\n'))));
            break;
        }
        case Variant::selectedTextSetterIgnored:
        {
            bool pasted = false; // command-V
            for (const auto &key : road.desktop->postedKeys()) {
                pasted = pasted || (key.keyCode == 9 && key.keyDown && (key.flags & KeyEventFlags::command) != 0);
            }
            QVERIFY(pasted);
        }
            QCOMPARE(std::dynamic_pointer_cast<SimulatedPasteboard>(road.platform.pasteboard)->plainText(), usersClipboard);
            break;
        case Variant::logFolderUnwritable: {
            // The road went on; the failure reached the peer once and came through the sink.
            qsizetype reports = 0; // events named "storage.open" (later reports may carry it as a breadcrumb)
            for (const auto &request : road.peer.journal()) {
                if (!request.path.endsWith(QStringLiteral("/envelope/"))) {
                    continue;
                }
                for (const auto &line : request.body.split('\n')) {
                    const auto item = QJsonDocument::fromJson(line).object();
                    reports += item.value(QStringLiteral("message")).toObject().value(QStringLiteral("formatted")).toString() ==
                                       QStringLiteral("storage.open")
                                   ? 1
                                   : 0;
                }
            }
            QCOMPARE(reports, 1);
            // Nothing could be written, yet every event still went on through the sink.
            QStringList teedNames;
            for (const auto &event : road.teed) {
                teedNames.append(event.name);
            }
            for (const auto *name : {"correction.apply_succeeded", "correction.undo_finished", "lifecycle.stopped"}) {
                QVERIFY2(teedNames.contains(QLatin1String(name)), name);
            }
            return; // no log file to read
        }
        case Variant::wordAddedDuringFix: {
            QVERIFY(road.runtime->preferences().dictionaryWords().contains(QStringLiteral("parcel")));
            // The change came between the first write and its end, and the fix still landed whole.
            QStringList names;
            for (const auto &event : road.teed) {
                names.append(event.name);
            }
            const auto started = names.indexOf(QStringLiteral("writer.started"));
            const auto changed = names.indexOf(QStringLiteral("configuration.changed"), started);
            QVERIFY2(started >= 0 && changed > started && changed < names.indexOf(QStringLiteral("writer.finished"), started),
                     qPrintable(names.join(QLatin1Char(' '))));
            break;
        }
        case Variant::plain:
            break;
        }

        // The log, in order, ending with the stop.
        const QStringList names = road.loggedNames();
        QString missing;
        QVERIFY2(inOrder(names,
                         {QStringLiteral("monitoring.started"), QStringLiteral("session.created"),
                          QStringLiteral("ai.analysis_scheduled"), QStringLiteral("debounce.fired"),
                          QStringLiteral("ai.analysis_started"), QStringLiteral("ai.analysis_completed"),
                          QStringLiteral("presentation.updated"), QStringLiteral("correction.apply_requested"),
                          QStringLiteral("writer.started"), QStringLiteral("writer.finished"),
                          QStringLiteral("undo.recorded"), QStringLiteral("correction.undo_finished")},
                         &missing),
                 qPrintable(missing + QStringLiteral(" missing or out of order in ") + names.join(QLatin1Char(' '))));
        QVERIFY2(inOrder(names,
                         {QStringLiteral("account.loaded"), QStringLiteral("access.changed"),
                          QStringLiteral("ai.analysis_started")},
                         &missing) &&
                     names.indexOf(QStringLiteral("ai.analysis_started")) > names.indexOf(QStringLiteral("account.loaded")),
                 qPrintable(missing + QStringLiteral(" missing or out of order in ") + names.join(QLatin1Char(' '))));
        QVERIFY2(inOrder(names,
                         {QStringLiteral("writer.finished"), QStringLiteral("correction.apply_succeeded"),
                          QStringLiteral("correction.undo_finished")},
                         &missing),
                 qPrintable(missing + QStringLiteral(" missing or out of order in ") + names.join(QLatin1Char(' '))));
        // Last, but for the fix journal's own record of its write, which stop() waits for after it.
        QStringList settled = names;
        settled.removeIf([](const QString &name) { return name.startsWith(QStringLiteral("journal.")); });
        QCOMPARE(settled.last(), QStringLiteral("lifecycle.stopped"));
        bool restored = false;
        for (const auto &event : loggedEvents(road.logFolder)) {
            if (event.value(QStringLiteral("name")).toString() == QStringLiteral("correction.undo_finished")) {
                restored = event.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("restored")).toString() ==
                           QStringLiteral("true");
            }
        }
        QVERIFY(restored);
        // The launch with what it could use of the desktop, and the loop's first health record.
        const QRegularExpression started(QStringLiteral(
            " lifecycle\\.started: permission\\.accessibility=\\w+ permission\\.inputMonitoring=\\w+ "
            "permission\\.loginItem=\\w+ permission\\.microphone=\\w+$"));
        const auto startedLine = std::find_if(road.transcript.begin(), road.transcript.end(),
                                              [&](const QString &line) { return started.match(line).hasMatch(); });
        QVERIFY2(startedLine != road.transcript.end(), qPrintable(road.transcript.join(QLatin1Char('\n'))));
        QVERIFY2(road.transcript.filter(QStringLiteral(" runtime.health: accountPresent=")).size() == 1,
                 qPrintable(road.transcript.join(QLatin1Char('\n'))));
        // The road ends through the menu bar window's Quit: the request, the stop with no window
        // of the application open, and the transcript ends where the runtime stopped.
        const qsizetype quitLine = lineOf(QStringLiteral(" lifecycle.quit_requested"));
        const qsizetype stoppingLine = lineOf(QStringLiteral(" lifecycle.stopping: dictationActive=false openWindows=\"\""));
        QVERIFY2(quitLine > dictationLine && stoppingLine > quitLine,
                 qPrintable(road.transcript.join(QLatin1Char('\n'))));
        QVERIFY(road.transcript.last().endsWith(QStringLiteral("lifecycle.stopped")));
    }
};

DZ_TEST_GUI_MAIN(HeadlessRoadTest)
#include "tst_headless_road.moc"
