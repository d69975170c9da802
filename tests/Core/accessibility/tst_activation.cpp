// Turning on the Accessibility switches of Chromium and Electron applications: the 3 s
// throttle per process, the switches that already read true, the ledger of switches turned on
// and their switching off when another application is read and at quit.
#include "AccessibilityTestSupport.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using dz::AccessibilityActivationFlag;
using dz::AccessibilityActivationLedger;
using dz::AccessibilityActivationPolicy;
using dz::AccessibilityHost;
using dz::AccessibilityService;
using dz::AXElement;
using dz::AXValue;
using dz::SimulatedDesktop;
using dz::test::AccessibilityFixture;

namespace {

// Checks when the service turns on an application's accessibility switches and when it turns them
// off again. A request passes the per-process throttle, reads the switches that suit the host, and
// writes those not yet on; a successful write goes into the ledger, from which switches are later
// taken to be turned off. The tests judge this by the calls the simulated desktop recorded, the
// log and the ledger. Reading calls(), requestedEvents() or takeAll() also empties what was read,
// so the order of checks matters. Time passes only when a test advances the clock. The throttle
// table and the ledger are also tested alone.
const QString enhanced = u"AXEnhancedUserInterface"_s;
const QString manual = u"AXManualAccessibility"_s;

// The expected call strings spell these numbers out, as in "@610", so a changed number has to be
// changed there too.
constexpr std::int32_t browserProcessID = 610;
constexpr std::int32_t chatProcessID = 620;
constexpr std::int32_t codexProcessID = 630;

// The fixture's editor plus a browser, an Electron chat application and codex, whose
// application elements accept the switches they would.
struct ActivationFixture : AccessibilityFixture {
    ActivationFixture() : AccessibilityFixture() { addApplications(); }

    void addApplications() {
        browser = desktop.addApplication({.processID = browserProcessID, .bundleIdentifier = u"com.google.Chrome"_s, .bundleLocation = {}, .title = {}});
        chat = desktop.addApplication({.processID = chatProcessID, .bundleIdentifier = u"com.example.chat"_s, .bundleLocation = {}, .title = {}});
        codex = desktop.addApplication({.processID = codexProcessID, .bundleIdentifier = u"com.openai.codex"_s, .bundleLocation = {}, .title = {}});
        // An application accepts a write to a switch only if it is marked settable; tests set this
        // to false to make the write fail with attributeUnsupported.
        desktop.setSettable(browser, enhanced, true);
        desktop.setSettable(chat, manual, true);
        desktop.setSettable(codex, manual, true);
        desktop.clearCalls();
    }

    // Makes one request on the actor and waits for it, so its calls and log events are complete on
    // return. A process without a known bundle identifier is passed as "unknown".
    void request(std::int32_t processID, const AXElement &application, AccessibilityHost host) {
        const QString bundle = desktop.runningApplications().bundleIdentifier(processID).value_or(u"unknown"_s);
        on([&] { service->requestActivation(processID, bundle, application, [host] { return host; }); });
    }

    // The calls made, as "label@processID" (and "=true"/"=false" for Boolean writes).
    QStringList calls() {
        QStringList result;
        for (const auto &call : desktop.calls()) {
            QString line = call.label + u'@' + QString::number(call.processID);
            // Reads carry no argument and stay bare. Switching on the browser thus gives
            // "AXEnhancedUserInterface@610" for the read and
            // "set:AXEnhancedUserInterface@610=true" for the write.
            if (call.argument && call.argument->booleanValue()) {
                line += *call.argument->booleanValue() ? u"=true"_s : u"=false"_s;
            }
            result.append(line);
        }
        // Each use returns just the calls made since the last one.
        desktop.clearCalls();
        return result;
    }

    QList<QMap<QString, QString>> requestedEvents() {
        QList<QMap<QString, QString>> result;
        for (const auto &event : recorder.named(u"activation.requested"_s)) {
            result.append(event.metadata);
        }
        // This clears the whole log, not just the activation events, so other events have to be
        // checked before this is called.
        recorder.clear();
        return result;
    }

    AXElement browser;
    AXElement chat;
    AXElement codex;
};

} // namespace

class ActivationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void browserIsSwitchedOnOnceAndRecorded() {
        ActivationFixture fixture;
        fixture.request(browserProcessID, fixture.browser, AccessibilityHost::chromium);
        // The switch is read before it is written; the write follows because the read did not give
        // true.
        QCOMPARE(fixture.calls(), (QStringList{enhanced + u"@610"_s, u"set:"_s + enhanced + u"@610=true"_s}));
        const auto events = fixture.requestedEvents();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].value(u"bundleIdentifier"_s), u"com.google.Chrome"_s);
        QCOMPARE(events[0].value(u"processID"_s), u"610"_s);
        QCOMPARE(events[0].value(u"host"_s), u"chromium"_s);
        QCOMPARE(events[0].value(u"results"_s), enhanced + u"=success"_s);
        QCOMPARE(fixture.service->activationLedger()->takeAll(),
                 (QList<AccessibilityActivationFlag>{{browserProcessID, enhanced}}));
    }

    // Sets that fail keep every request of the process visible, so the throttle shows.
    void throttlePerProcess() {
        ActivationFixture fixture;
        fixture.desktop.setSettable(fixture.chat, manual, false);
        auto attempts = [&] {
            fixture.request(chatProcessID, fixture.chat, AccessibilityHost::electron);
            // Only writes are counted, because a request that is due also reads the switch.
            return fixture.calls().filter(u"set:"_s).size();
        };
        QCOMPARE(attempts(), 1);
        fixture.desktop.uptime().advance(1s);
        QCOMPARE(attempts(), 0); // 1 s later: not due
        // 1 s and 1.999 s make 2.999 s, still short of the 3 s. The refused request at 1 s did not
        // push the limit back, or the attempt 1 ms later would fail too.
        fixture.desktop.uptime().advance(1999ms);
        QCOMPARE(attempts(), 0); // 2.999 s after the first
        fixture.desktop.uptime().advance(1ms);
        QCOMPARE(attempts(), 1); // 3 s after the first
        const auto events = fixture.requestedEvents();
        // Four requests were made but two were due, and refused ones are not logged.
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].value(u"results"_s), manual + u"=attributeUnsupported"_s);
        QCOMPARE(events[0].value(u"host"_s), u"electron"_s);
        // A failed write leaves no entry, so there is nothing to switch off later.
        QVERIFY(fixture.service->activationLedger()->takeAll().isEmpty());
    }

    void switchAlreadyOnIsLeftAlone() {
        ActivationFixture fixture;
        fixture.desktop.setAttribute(fixture.chat, manual, AXValue::boolean(true));
        fixture.desktop.clearCalls();
        fixture.request(chatProcessID, fixture.chat, AccessibilityHost::electron);
        // One read and no write. As the service did not turn this switch on, it is not entered in
        // the ledger and will not be turned off from there.
        QCOMPARE(fixture.calls(), QStringList{manual + u"@620"_s});
        QVERIFY(fixture.requestedEvents().isEmpty());
        QVERIFY(fixture.service->activationLedger()->takeAll().isEmpty());
        // The throttle entry was renewed all the same.
        fixture.desktop.setAttribute(fixture.chat, manual, AXValue::boolean(false));
        fixture.desktop.clearCalls();
        // After 2 s the switch is off again, yet the request does not even read it: finding it on
        // had started the 3 s wait just as a write does.
        fixture.desktop.uptime().advance(2s);
        fixture.request(chatProcessID, fixture.chat, AccessibilityHost::electron);
        QCOMPARE(fixture.calls(), QStringList{});
    }

    // Codex on a Chromium host: its own switch first; when that cannot be set the host's is tried.
    void nextSwitchAfterAFailure() {
        ActivationFixture fixture;
        fixture.desktop.setSettable(fixture.codex, manual, false);
        fixture.desktop.setSettable(fixture.codex, enhanced, true);
        fixture.desktop.clearCalls();
        fixture.request(codexProcessID, fixture.codex, AccessibilityHost::chromium);
        // Both switches are read before either is written, and the second write is made because
        // the first failed.
        QCOMPARE(fixture.calls(), (QStringList{manual + u"@630"_s, enhanced + u"@630"_s,
                                               u"set:"_s + manual + u"@630=true"_s,
                                               u"set:"_s + enhanced + u"@630=true"_s}));
        const auto events = fixture.requestedEvents();
        QCOMPARE(events.size(), 1);
        // The results are listed in the order tried, failures included, while the ledger holds
        // only the switch that was really set.
        QCOMPARE(events[0].value(u"results"_s),
                 manual + u"=attributeUnsupported,"_s + enhanced + u"=success"_s);
        QCOMPARE(fixture.service->activationLedger()->takeAll(),
                 (QList<AccessibilityActivationFlag>{{codexProcessID, enhanced}}));
    }

    void nativeApplicationIsNotAsked() {
        ActivationFixture fixture;
        fixture.request(AccessibilityFixture::editorProcessID, fixture.app, AccessibilityHost::native);
        QCOMPARE(fixture.calls(), QStringList{});
        QVERIFY(fixture.requestedEvents().isEmpty());
        // A native host takes no place in the throttle table.
        QVERIFY(fixture.service->accessibilityActivation.nextRequestByProcessID.isEmpty());
    }

    // Moving on to another application turns off the browser's switch but leaves the Electron one
    // on and in the ledger, where the switching off at quit still finds it.
    void leftBehindSwitchesAreTurnedOff() {
        ActivationFixture fixture;
        fixture.request(chatProcessID, fixture.chat, AccessibilityHost::electron);
        fixture.request(browserProcessID, fixture.browser, AccessibilityHost::chromium);
        QCOMPARE(fixture.desktop.accessibility().copyAttributeValue(fixture.browser, enhanced)->booleanValue(),
                 std::optional(true));
        (void)fixture.calls();

        // This system's own window: nothing is switched off.
        const std::int32_t own = fixture.desktop.runningApplications().ownProcessID();
        // The service is called directly here, since request() would look up the bundle identifier
        // itself.
        fixture.on([&] {
            fixture.service->requestActivation(own, u"dazeviza"_s, AXElement(), [] { return AccessibilityHost::native; });
        });
        QCOMPARE(fixture.calls(), QStringList{});
        QCOMPARE(fixture.desktop.accessibility().copyAttributeValue(fixture.browser, enhanced)->booleanValue(),
                 std::optional(true));
        // The direct reads above use the same interface as the service, so the list is emptied
        // before the next request is counted.
        fixture.desktop.clearCalls();

        // Another application: the browser's switch goes off within 0.25 s, the Electron one stays.
        fixture.request(AccessibilityFixture::editorProcessID, fixture.app, AccessibilityHost::native);
        // The raw records are read instead of calls(), because the strings leave out the timeout.
        const auto calls = fixture.desktop.calls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].label, u"set:"_s + enhanced);
        QCOMPARE(calls[0].processID, browserProcessID);
        QCOMPARE(calls[0].argument->booleanValue(), std::optional(false));
        QCOMPARE(calls[0].timeout, 0.25f);
        QCOMPARE(fixture.desktop.accessibility().copyAttributeValue(fixture.browser, enhanced)->booleanValue(),
                 std::optional(false));
        QCOMPARE(fixture.service->activationLedger()->takeAll(),
                 (QList<AccessibilityActivationFlag>{{chatProcessID, manual}}));
    }

    // The wall clock set back by hours must not hold activation off.
    void wallClockSetBack() {
        // The service gets this clock instead of the desktop's, so wall time and uptime can be
        // moved apart.
        dz::ManualClock uptime;
        SimulatedDesktop desktop;
        dz::AXActor actor;
        const AXElement chat = desktop.addApplication({.processID = chatProcessID, .bundleIdentifier = u"com.example.chat"_s, .bundleLocation = {}, .title = {}});
        // Declared last, so that it is destroyed before the clock, desktop and actor it was given.
        AccessibilityService service({actor, desktop.accessibility(), desktop.runningApplications(), desktop.keyboard(),
                                      uptime, nullptr});
        auto attempts = [&] {
            desktop.clearCalls();
            dz::test::onActor(actor, [&] {
                service.requestActivation(chatProcessID, u"com.example.chat"_s, chat,
                                          [] { return AccessibilityHost::electron; });
            });
            return desktop.calls().size();
        };
        QVERIFY(attempts() > 0);
        // With wall time 5 hours back and uptime 3 s on, the request is due. Measured by wall time
        // it would have to wait about 5 hours.
        uptime.setWallTime(uptime.wallTime() - std::chrono::hours(5));
        uptime.advance(3s);
        QVERIFY(attempts() > 0);
        // The opposite case: wall time jumps 10 hours ahead while uptime stands still, so the
        // request is not due.
        uptime.setWallTime(uptime.wallTime() + std::chrono::hours(10));
        QCOMPARE(attempts(), 0);
    }

    void policyTableIsEmptiedWhenFull() {
        AccessibilityActivationPolicy policy;
        const dz::Duration now = 100s;
        QVERIFY(policy.shouldRequest(1, now));
        QVERIFY(!policy.shouldRequest(1, now + 1s));
        // These 127 processes and process 1 fill the table to 128 entries. Process 1 is next due
        // at 103 s, the others at 104 s.
        for (std::int32_t process = 2; process <= 128; ++process) {
            QVERIFY(policy.shouldRequest(process, now + 1s));
        }
        QCOMPARE(policy.nextRequestByProcessID.size(), 128);
        // Due for a new process: the table is emptied first, so process 1 is due again at once.
        QVERIFY(policy.shouldRequest(129, now + 1s));
        // Only process 129 is left. Emptying the table bounds its size at the cost of asking some
        // processes again early.
        QCOMPARE(policy.nextRequestByProcessID.size(), 1);
        QVERIFY(policy.shouldRequest(1, now + 1s));
        QCOMPARE(policy.nextRequestByProcessID.size(), 2);
        // A request that is not due changes nothing.
        QVERIFY(!policy.shouldRequest(129, now + 2s));
        // The entry stays at 104 s; had the refused request at 102 s renewed it, it would be 105
        // s.
        QCOMPARE(policy.nextRequestByProcessID.value(129), now + 1s + 3s);
    }

    void quitSwitchesEverythingOffInProcessOrder() {
        SimulatedDesktop desktop;
        QList<AXElement> applications;
        // The processes are out of order on purpose, so that sorted output cannot come from the
        // order of adding.
        for (const std::int32_t process : {903, 901, 902}) {
            applications.append(desktop.addApplication({.processID = process, .bundleIdentifier = u"x"_s, .bundleLocation = {}, .title = {}}));
            desktop.setSettable(applications.last(), enhanced, true);
            desktop.setSettable(applications.last(), manual, true);
        }
        AccessibilityActivationLedger ledger;
        ledger.insert({903, manual});
        ledger.insert({901, manual});
        ledger.insert({902, enhanced});
        ledger.insert({901, enhanced});
        // A repeated entry is kept once: five inserts give four flags.
        ledger.insert({901, enhanced});
        const auto flags = ledger.takeAll();
        // Sorted by process, and within 901 the enhanced switch comes before the manual one
        // although it was inserted later.
        QCOMPARE(flags, (QList<AccessibilityActivationFlag>{{901, enhanced}, {901, manual}, {902, enhanced}, {903, manual}}));
        desktop.clearCalls();
        // This works on the list already taken, not on the ledger. Each flag costs one write with
        // a 0.25 s timeout and no read before it.
        AccessibilityActivationLedger::switchOff(flags, desktop.accessibility());
        QStringList calls;
        for (const auto &call : desktop.calls()) {
            QCOMPARE(call.timeout, 0.25f);
            QCOMPARE(call.argument->booleanValue(), std::optional(false));
            calls.append(call.label + u'@' + QString::number(call.processID));
        }
        QCOMPARE(calls, (QStringList{u"set:"_s + enhanced + u"@901"_s, u"set:"_s + manual + u"@901"_s,
                                     u"set:"_s + enhanced + u"@902"_s, u"set:"_s + manual + u"@903"_s}));
        QVERIFY(ledger.takeAll().isEmpty());

        // A process that has gone is skipped without trouble.
        desktop.quitApplication(902);
        // The process that has quit stands first, so the list goes on past it to one still
        // running.
        AccessibilityActivationLedger::switchOff({{902, enhanced}, {903, manual}}, desktop.accessibility());
    }

    void takeLeftBehindKeepsTheFrontmostAndManualSwitches() {
        AccessibilityActivationLedger ledger;
        ledger.insert({7, enhanced});
        ledger.insert({5, enhanced});
        ledger.insert({6, manual});
        ledger.insert({9, enhanced});
        // The first argument is the process in front, the second this system's own. When they are
        // equal nothing is taken.
        QVERIFY(ledger.takeLeftBehind(42, 42).isEmpty());
        // With 9 in front, the enhanced switches of 5 and 7 are taken in process order. 9 keeps
        // its switch because it is in front, and 6 because its switch is the manual one.
        QCOMPARE(ledger.takeLeftBehind(9, 42), (QList<AccessibilityActivationFlag>{{5, enhanced}, {7, enhanced}}));
        // Taken entries leave the ledger, so asking again gives nothing and no switch is turned
        // off twice.
        QVERIFY(ledger.takeLeftBehind(9, 42).isEmpty());
        QCOMPARE(ledger.takeAll(), (QList<AccessibilityActivationFlag>{{6, manual}, {9, enhanced}}));
    }
};

DZ_TEST_MAIN(ActivationTest)
#include "tst_activation.moc"
