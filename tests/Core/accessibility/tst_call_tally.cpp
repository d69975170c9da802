// The call tally of a read, the recognition of unresponsive applications, the events of single
// calls and the service's diagnostic helpers.
#include "AccessibilityTestSupport.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using dz::AXError;
using dz::AXValue;
using dz::AccessibilityService;
using dz::SimulatedFault;
using dz::test::AccessibilityFixture;

// Lets AXValue sit in a test data column: descriptions_data stores it and QFETCH takes it out
// again by its registered type. The macro specializes a Qt template, so it stands outside the
// anonymous namespace.
Q_DECLARE_METATYPE(AXValue)

namespace {

// Keeps order and repeats, so comparing the result with a list checks which events were logged,
// how often and in what order.
QStringList names(const QList<dz::DiagnosticEvent> &events) {
    QStringList result;
    for (const auto &event : events) {
        result.append(event.name);
    }
    return result;
}

// One read of `attribute` on the field.
void read(AccessibilityFixture &fixture, const QString &attribute = u"AXValue"_s) {
    // The string is dropped on purpose; callers look at the recorded events and at the service's
    // set of unresponsive processes.
    fixture.on([&] { (void)fixture.service->copyString(fixture.field, attribute); });
}

} // namespace

// Each test builds its own fixture, so faults, marks on processes and recorded events do not carry
// over. Faults are set on the simulated desktop first, then the service is called through
// fixture.on, and the tally covers what runs between startTally and takeTally.
class CallTallyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Gives each kind of outcome a place in one read: AXValue and AXRole succeed, AXDescription is
    // missing, AXTitle fails and AXHelp is skipped.
    void fiveCallRead() {
        AccessibilityFixture fixture;
        fixture.desktop.addFault(fixture.field, u"AXDescription"_s, SimulatedFault::errorOnce(AXError::noValue));
        fixture.desktop.addFault(fixture.field, u"AXTitle"_s, SimulatedFault::errorOnce(AXError::cannotComplete));
        const auto tally = fixture.on([&] {
            auto &service = *fixture.service;
            // The budget is what turns the timeout on AXTitle into a skip of AXHelp. With none
            // set, a call after cannotComplete still goes out, as the two failing reads in
            // hostEventsOncePerProcess show.
            service.pollingBudget = service.makePollingBudget();
            service.startTally();
            (void)service.copyString(fixture.field, u"AXValue"_s);
            (void)service.copyString(fixture.field, u"AXRole"_s);
            (void)service.copyString(fixture.field, u"AXDescription"_s);
            (void)service.copyString(fixture.field, u"AXTitle"_s);
            (void)service.copyString(fixture.field, u"AXHelp"_s); // skipped: the read timed out
            // The budget belongs to this one read; left in place it would go on limiting later
            // calls on the same service.
            service.pollingBudget.reset();
            return service.takeTally();
        });
        QVERIFY(tally);
        // The skipped call is part of this count: two successes, one missing, one failed and one
        // skipped make 5.
        QCOMPARE(tally->callCount, 5);
        QCOMPARE(tally->skippedCount, 1);
        // noValue counts as missing and not as a failure, so it stays out of the failures list as
        // well.
        QCOMPARE(tally->missingCount, 1);
        QCOMPARE(tally->failureCount, 1);
        QCOMPARE(tally->failures, QStringList{u"AXTitle=cannotComplete"_s});
        // Taking the tally also ends it, so calls made after this point are no longer counted.
        QVERIFY(!fixture.on([&] { return fixture.service->isTallying(); }));

        // The end time is passed in, which fixes the duration of the read whatever the clock says:
        // 52,345,678 ns is 52.345678 ms, cut to 52.3.
        const auto metadata = tally->metadata(tally->startedAt + 52'345'678);
        QCOMPARE(metadata.value(u"durationMs"_s), u"52.3"_s);
        QCOMPARE(metadata.value(u"axCallCount"_s), u"5"_s);
        QCOMPARE(metadata.value(u"axSkippedCount"_s), u"1"_s);
        QCOMPARE(metadata.value(u"axFailureCount"_s), u"1"_s);
        QCOMPARE(metadata.value(u"axMissingCount"_s), u"1"_s);
        QCOMPARE(metadata.value(u"axFailures"_s), u"AXTitle=cannotComplete"_s);
        // Guards against a key being added or lost: the six compared above and axSlowestMs,
        // axTotalMs and axSlowestAttribute, which slowestKeepsTheEarlierOfATie checks, make nine.
        QCOMPARE(metadata.size(), 9);
    }

    // The list of failures is capped at 48 entries while the counter runs on. 49 is the smallest
    // number of failures that tells the two apart.
    void fortyNineFailuresKeepFortyEight() {
        AccessibilityFixture fixture;
        fixture.desktop.addFault(fixture.field, u"AXValue"_s, SimulatedFault::errorAlways(AXError::failure));
        const auto tally = fixture.on([&] {
            fixture.service->startTally();
            for (int i = 0; i < 49; ++i) {
                (void)fixture.service->copyString(fixture.field, u"AXValue"_s);
            }
            return fixture.service->takeTally();
        });
        const auto metadata = tally->metadata(tally->startedAt);
        QCOMPARE(metadata.value(u"axFailureCount"_s), u"49"_s);
        // Comparing the whole split list also shows that nothing, such as an ellipsis, is appended
        // in place of the dropped entry.
        QCOMPARE(metadata.value(u"axFailures"_s).split(u','), QStringList(48, u"AXValue=failure"_s));
    }

    // AXTitle at 10 ms comes first and is replaced by AXValue at 30 ms. AXRole then takes 30 ms
    // too, and an equal time must not replace the one already held.
    void slowestKeepsTheEarlierOfATie() {
        AccessibilityFixture fixture;
        fixture.desktop.addFault(fixture.field, u"AXValue"_s, SimulatedFault::latencyOf(30ms));
        fixture.desktop.addFault(fixture.field, u"AXRole"_s, SimulatedFault::latencyOf(30ms));
        fixture.desktop.addFault(fixture.field, u"AXTitle"_s, SimulatedFault::latencyOf(10ms));
        const auto tally = fixture.on([&] {
            fixture.service->startTally();
            (void)fixture.service->copyString(fixture.field, u"AXTitle"_s);
            (void)fixture.service->copyString(fixture.field, u"AXValue"_s);
            (void)fixture.service->copyString(fixture.field, u"AXRole"_s);
            return fixture.service->takeTally();
        });
        QCOMPARE(tally->slowestAttribute, u"AXValue"_s);
        QCOMPARE(tally->slowestNanoseconds, std::uint64_t(30'000'000));
        // 10 + 30 + 30 ms. The comparison can be exact because the latency is simulated and no
        // real running time is added to it.
        QCOMPARE(tally->totalNanoseconds, std::uint64_t(70'000'000));
        const auto metadata = tally->metadata(tally->startedAt + 70'000'000);
        QCOMPARE(metadata.value(u"axSlowestMs"_s), u"30.0"_s);
        QCOMPARE(metadata.value(u"axTotalMs"_s), u"70.0"_s);
        QCOMPARE(metadata.value(u"axSlowestAttribute"_s), u"AXValue"_s);
    }

    // The rows pin down which events one call logs. A failure is logged at any duration, a slow
    // call only above 50 ms, and errors that are expected count as quiet unless the call was slow.
    void callEvents_data() {
        QTest::addColumn<qint64>("latencyNanoseconds");
        QTest::addColumn<int>("error"); // 0: none
        QTest::addColumn<QStringList>("events");
        QTest::addRow("fast success logs nothing") << 1'000'000LL << 0 << QStringList();
        // The limit itself is excluded: 50,000,000 ns logs nothing, and the next row, one
        // nanosecond longer, logs ax_call.slow.
        QTest::addRow("exactly 50 ms is not slow") << 50'000'000LL << 0 << QStringList();
        QTest::addRow("50.000001 ms is slow") << 50'000'001LL << 0 << QStringList{u"ax_call.slow"_s};
        QTest::addRow("missing attribute is expected") << 0LL << int(AXError::attributeUnsupported) << QStringList();
        // Quiet in the log but still a failure in the tally, unlike attributeUnsupported above.
        // The two classifications differ, so a change to one must not be carried over to the other
        // unchecked.
        QTest::addRow("notImplemented is expected for the log") << 0LL << int(AXError::notImplemented) << QStringList();
        // An expected error does not hide slowness: at 60 ms the call is over the limit and logs
        // as slow, not as failed.
        QTest::addRow("slow notImplemented is slow") << 60'000'000LL << int(AXError::notImplemented)
                                                     << QStringList{u"ax_call.slow"_s};
        // A failed call needs no minimum duration. When it is slow as well, it logs only
        // ax_call.failed, as the 52.3 ms calls in callEventMetadata show.
        QTest::addRow("failure logs whatever its duration") << 0LL << int(AXError::failure)
                                                            << QStringList{u"ax_call.failed"_s};
        // The application is marked as unresponsive before the call itself is logged, so a reader
        // of the log meets the cause first.
        QTest::addRow("cannotComplete: host event before the call event")
            << 0LL << int(AXError::cannotComplete) << QStringList{u"host.unresponsive"_s, u"ax_call.failed"_s};
    }
    void callEvents() {
        QFETCH(qint64, latencyNanoseconds);
        QFETCH(int, error);
        QFETCH(QStringList, events);
        AccessibilityFixture fixture;
        // Latency and error are separate faults on the same attribute and both take effect on one
        // call; the slow notImplemented row depends on that.
        if (latencyNanoseconds > 0) {
            fixture.desktop.addFault(fixture.field, u"AXValue"_s, SimulatedFault::latencyOf(dz::Duration(latencyNanoseconds)));
        }
        if (error != 0) {
            fixture.desktop.addFault(fixture.field, u"AXValue"_s, SimulatedFault::errorOnce(AXError(error)));
        }
        // Drops whatever was recorded while the fixture was set up, so that only the events of the
        // one call below are compared.
        fixture.recorder.clear();
        const auto tally = fixture.on([&] {
            fixture.service->startTally();
            (void)fixture.service->copyString(fixture.field, u"AXValue"_s);
            return fixture.service->takeTally();
        });
        QCOMPARE(names(fixture.recorder.events()), events);
        // A missing attribute goes to missingCount instead. notImplemented is counted here
        // although its row expects no event.
        const bool countsAsFailure = error != 0 && error != int(AXError::attributeUnsupported);
        QCOMPARE(tally->failureCount, countsAsFailure ? 1 : 0);
    }

    // Makes the same failing call twice, first without a tally and then with one, to show that
    // duringRead follows the tally and that the host event is not repeated.
    void callEventMetadata() {
        AccessibilityFixture fixture;
        fixture.desktop.addFault(fixture.field, u"AXValue"_s, SimulatedFault::latencyOf(dz::Duration(52'345'678)));
        fixture.desktop.addFault(fixture.field, u"AXValue"_s, SimulatedFault::errorAlways(AXError::cannotComplete));
        fixture.recorder.clear();
        read(fixture);
        // Starting the tally between the reads is the only difference between them, so the change
        // of duringRead from false to true can come from nothing else.
        fixture.on([&] { fixture.service->startTally(); });
        read(fixture);
        const auto events = fixture.recorder.events();
        QCOMPARE(names(events), (QStringList{u"host.unresponsive"_s, u"ax_call.failed"_s, u"ax_call.failed"_s}));
        const auto &host = events.at(0);
        QCOMPARE(host.level, dz::DiagnosticLogLevel::info);
        QCOMPARE(host.subsystem, u"accessibility"_s);
        // The whole map is compared, so an extra field fails the test too. The duration is that of
        // the call which timed out, 52,345,678 ns cut to 52.3 ms.
        QCOMPARE(host.metadata,
                 (dz::DiagnosticFields{{u"processID"_s, u"501"_s},
                                       {u"attribute"_s, u"AXValue"_s},
                                       {u"durationMs"_s, u"52.3"_s},
                                       {u"bundleIdentifier"_s, u"com.example.editor"_s}}));
        const auto &failed = events.at(1);
        QCOMPARE(failed.level, dz::DiagnosticLogLevel::debug);
        // Logged at debug level, where the host event is at info. It names the attribute and the
        // error but carries neither the text that was read nor the bundle identifier.
        QCOMPARE(failed.metadata,
                 (dz::DiagnosticFields{{u"attribute"_s, u"AXValue"_s},
                                       {u"axError"_s, u"cannotComplete"_s},
                                       {u"processID"_s, u"501"_s},
                                       {u"durationMs"_s, u"52.3"_s},
                                       {u"duringRead"_s, u"false"_s}}));
        QCOMPARE(events.at(2).metadata.value(u"duringRead"_s), u"true"_s);
        QVERIFY(!events.at(0).message.has_value());
        QVERIFY(!events.at(0).sessionID.has_value());
    }

    // Follows one process through the whole cycle: marked at the first timeout, silent about the
    // host at the second, untouched by another application's success, and cleared by its own next
    // success.
    void hostEventsOncePerProcess() {
        AccessibilityFixture fixture;
        fixture.desktop.addFault(fixture.field, u"AXValue"_s, SimulatedFault::errorTimes(AXError::cannotComplete, 2));
        fixture.recorder.clear();
        read(fixture);
        read(fixture);
        // Both reads time out, but only the first finds process 501 unmarked. The second logs its
        // own failure and no further host event.
        QCOMPARE(names(fixture.recorder.events()),
                 (QStringList{u"host.unresponsive"_s, u"ax_call.failed"_s, u"ax_call.failed"_s}));
        QCOMPARE(fixture.on([&] { return fixture.service->unresponsiveProcessIDs(); }), QSet<std::int32_t>{501});

        // A success in another application clears nothing and logs nothing.
        const auto other = fixture.desktop.addApplication(
            {.processID = 502, .bundleIdentifier = u"com.example.other"_s, .bundleLocation = {}, .title = {}});
        fixture.recorder.clear();
        fixture.on([&] { (void)fixture.service->copyString(other, u"AXRole"_s); });
        QVERIFY(fixture.recorder.events().isEmpty());
        // The mark is kept per process, so the success in 502 leaves 501 in the set.
        QCOMPARE(fixture.on([&] { return fixture.service->unresponsiveProcessIDs(); }), QSet<std::int32_t>{501});

        // The next success clears the mark; being slow, it then logs as slow too.
        fixture.desktop.addFault(fixture.field, u"AXRole"_s, SimulatedFault::latencyOf(60ms));
        fixture.recorder.clear();
        read(fixture, u"AXRole"_s);
        read(fixture, u"AXRole"_s);
        // Both reads take 60 ms and so log as slow. Only the first finds the mark still set, which
        // is why host.responsive appears once, ahead of that call's own event.
        QCOMPARE(names(fixture.recorder.events()),
                 (QStringList{u"host.responsive"_s, u"ax_call.slow"_s, u"ax_call.slow"_s}));
        QVERIFY(fixture.on([&] { return fixture.service->unresponsiveProcessIDs(); }).isEmpty());
    }

    // A skipped call never reaches the application, so it must neither log nor say anything about
    // how responsive that application is.
    void skippedCallLogsNothing() {
        AccessibilityFixture fixture;
        // A negative budget is already used up when it is installed, which makes the very first
        // call a skipped one.
        fixture.installBudget(-1ms);
        fixture.recorder.clear();
        const auto tally = fixture.on([&] {
            fixture.service->startTally();
            (void)fixture.service->copyString(fixture.field, u"AXValue"_s);
            return fixture.service->takeTally();
        });
        QVERIFY(fixture.recorder.events().isEmpty());
        QVERIFY(fixture.on([&] { return fixture.service->unresponsiveProcessIDs(); }).isEmpty());
        QCOMPARE(tally->skippedCount, 1);
        // A skipped call has no duration and cannot become the slowest one, so the name stays
        // empty.
        QCOMPARE(tally->slowestAttribute, QString());
    }

    void withoutLogNothingIsCounted() {
        AccessibilityFixture fixture(false);
        fixture.desktop.addFault(fixture.field, u"AXValue"_s, SimulatedFault::errorAlways(AXError::cannotComplete));
        const auto tally = fixture.on([&] {
            fixture.service->startTally();
            (void)fixture.service->copyString(fixture.field, u"AXValue"_s);
            return fixture.service->takeTally();
        });
        // With the fixture built this way startTally has no effect and takeTally returns no tally.
        // Code that takes one must therefore check it before use.
        QVERIFY(!tally);
        // The timeout is not remembered either: cannotComplete marks a process only while events
        // are being recorded.
        QVERIFY(fixture.on([&] { return fixture.service->unresponsiveProcessIDs(); }).isEmpty());
        QVERIFY(fixture.recorder.events().isEmpty());
    }

    // The value is cut to tenths of a millisecond, never rounded: 52,345,678 / 100,000 gives 523
    // whole tenths, hence 52.3.
    void durationMs_data() {
        QTest::addColumn<quint64>("nanoseconds");
        QTest::addColumn<QString>("expected");
        QTest::addRow("tenths truncated") << quint64(52'345'678) << u"52.3"_s;
        QTest::addRow("whole milliseconds keep .0") << quint64(3'000'000) << u"3.0"_s;
        QTest::addRow("zero") << quint64(0) << u"0.0"_s;
        // Rounding would give 0.1 here and 1.0 for 999,999 ns; cutting gives 0.0 and 0.9.
        QTest::addRow("just under a tenth") << quint64(99'999) << u"0.0"_s;
        QTest::addRow("one tenth") << quint64(100'000) << u"0.1"_s;
        QTest::addRow("just under a millisecond") << quint64(999'999) << u"0.9"_s;
        // 12,345,678 whole tenths. General number formatting could switch to an exponent at this
        // size, which would spoil the field for anything that parses it.
        QTest::addRow("large, no exponent") << quint64(1'234'567'890'123) << u"1234567.8"_s;
    }
    void durationMs() {
        QFETCH(quint64, nanoseconds);
        QFETCH(QString, expected);
        // The default locale applies to the whole process, so it is set back below to keep later
        // tests from running under German formatting.
        QLocale::setDefault(QLocale(QLocale::German)); // a decimal comma must not leak in
        QCOMPARE(AccessibilityService::durationMs(nanoseconds), expected);
        QLocale::setDefault(QLocale::c());
    }

    void errorNames_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        // The position in the list is the code: entry i belongs to -25200 - i, so cannotComplete
        // at index 4 is -25204. An entry inserted or moved would shift the codes of those after
        // it.
        const QStringList table = {u"failure"_s, u"illegalArgument"_s, u"invalidUIElement"_s,
                                   u"invalidUIElementObserver"_s, u"cannotComplete"_s, u"attributeUnsupported"_s,
                                   u"actionUnsupported"_s, u"notificationUnsupported"_s, u"notImplemented"_s,
                                   u"notificationAlreadyRegistered"_s, u"notificationNotRegistered"_s,
                                   u"apiDisabled"_s, u"noValue"_s, u"parameterizedAttributeUnsupported"_s,
                                   u"notEnoughPrecision"_s};
        QTest::addRow("0") << 0 << u"success"_s;
        for (int i = 0; i < table.size(); ++i) {
            QTest::addRow("%d", -25200 - i) << -25200 - i << table.at(i);
        }
        // A code without a name comes back as its decimal text. The table has 15 entries and ends
        // at -25214, so -25215 is the first one past it.
        QTest::addRow("outside the table") << -1 << u"-1"_s;
        QTest::addRow("just past the table") << -25215 << u"-25215"_s;
    }
    void errorNames() {
        QFETCH(int, code);
        QFETCH(QString, name);
        QCOMPARE(AccessibilityService::axErrorName(std::int32_t(code)), name);
    }

    // "nil" stands for no description at all, which is different from an empty one: an empty array
    // has a description, and it is the empty string.
    void descriptions_data() {
        QTest::addColumn<AXValue>("value");
        QTest::addColumn<QString>("expected"); // "nil" for none
        QTest::addRow("string") << AXValue::string(u"Body"_s) << u"Body"_s;
        QTest::addRow("attributed string") << AXValue::attributedString(u"Rich"_s) << u"Rich"_s;
        QTest::addRow("URL") << AXValue::url(QUrl(u"https://example.com/a/b?c=1"_s)) << u"https://example.com/a/b?c=1"_s;
        QTest::addRow("integer") << AXValue::integer(42) << u"42"_s;
        // The shortest text that reads back as the same number, so neither 0.1 gains stray digits
        // nor 3.0 a trailing .0.
        QTest::addRow("real, shortest form") << AXValue::real(0.1) << u"0.1"_s;
        QTest::addRow("whole real") << AXValue::real(3.0) << u"3"_s;
        QTest::addRow("Boolean as a number") << AXValue::boolean(true) << u"1"_s;
        QTest::addRow("strings joined") << AXValue::strings({u"a"_s, u"b"_s}) << u"a | b"_s;
        QTest::addRow("empty array of strings") << AXValue::array({}) << QString();
        // Arrays are joined only if their items are of one kind. Integers and reals both count as
        // numbers; the number and string in the next row do not go together and give no
        // description.
        QTest::addRow("numbers joined") << AXValue::array({AXValue::integer(1), AXValue::real(2.5)}) << u"1 | 2.5"_s;
        QTest::addRow("mixed array") << AXValue::array({AXValue::integer(1), AXValue::string(u"x"_s)}) << u"nil"_s;
        QTest::addRow("point") << AXValue::point(QPointF(10, 20.5)) << u"{10, 20.5}"_s;
        QTest::addRow("size") << AXValue::size(QSizeF(200, 30)) << u"{200, 30}"_s;
        QTest::addRow("rect") << AXValue::rect(QRectF(1, 2, 3.25, 4)) << u"{{1, 2}, {3.25, 4}}"_s;
        // Prints the two stored numbers as they are, so 5 and 3 give 5:3 and not an end position
        // of 8.
        QTest::addRow("range") << AXValue::range({5, 3}) << u"5:3"_s;
        // The numeric code is printed here, not the name that axErrorName would give.
        QTest::addRow("error value") << AXValue::error(AXError::noValue) << u"-25212"_s;
        QTest::addRow("element") << AXValue::element({}) << u"nil"_s;
        QTest::addRow("none") << AXValue() << u"nil"_s;
    }
    void descriptions() {
        QFETCH(AXValue, value);
        QFETCH(QString, expected);
        // French writes a decimal comma, so 0.1, 2.5 or 20.5 would come out differently if the
        // description followed the default locale.
        QLocale::setDefault(QLocale(QLocale::French));
        const auto description = AccessibilityService::diagnosticDescription(value);
        // Set back before the comparison, since a failing QCOMPARE returns from the function at
        // once and would leave the French default for later tests.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(description.value_or(u"nil"_s), expected);
    }

    // The attributes are tried in the order AXURL, AXDocument, AXDocumentURL. The first with
    // usable text wins, whether it is held as a string or as a URL.
    void documentURL() {
        AccessibilityFixture fixture;
        // AXURL exists but has no text, so the search must go on to AXDocument instead of
        // returning an empty address.
        fixture.desktop.setAttribute(fixture.field, u"AXURL"_s, AXValue::string(QString()));
        fixture.desktop.setAttribute(fixture.field, u"AXDocument"_s, AXValue::string(u"file:///tmp/draft.txt"_s));
        fixture.desktop.setAttribute(fixture.field, u"AXDocumentURL"_s, AXValue::url(QUrl(u"https://late.example"_s)));
        QCOMPARE(fixture.on([&] { return fixture.service->diagnosticURL(fixture.field); }), u"file:///tmp/draft.txt"_s);

        fixture.desktop.setAttribute(fixture.field, u"AXURL"_s, AXValue::url(QUrl(u"https://example.com/page"_s)));
        QCOMPARE(fixture.on([&] { return fixture.service->diagnosticURL(fixture.field); }), u"https://example.com/page"_s);
        QVERIFY(!fixture.on([&] { return fixture.service->diagnosticURL(fixture.window); }).has_value());
    }

    void attributeDump() {
        AccessibilityFixture fixture;
        fixture.desktop.setAttribute(fixture.field, u"AXDescription"_s, AXValue::string(u"Message body"_s));
        // The attribute is listed by name but has no value, so it tests that the dump leaves such
        // entries out instead of storing an empty text.
        fixture.desktop.setAttribute(fixture.field, u"AXEmpty"_s, AXValue());
        const auto dump = fixture.on([&] { return fixture.service->diagnosticAttributes(fixture.field); });
        QCOMPARE(dump.value(u"AXDescription"_s), u"Message body"_s);
        QCOMPARE(dump.value(u"AXValue"_s), u"Hello wrld"_s);
        // The field holds ten units of text, so 10:0 is a caret at its end with nothing selected.
        QCOMPARE(dump.value(u"AXSelectedTextRange"_s), u"10:0"_s);
        QCOMPARE(dump.value(u"AXPosition"_s), u"{120, 140}"_s);
        QVERIFY(!dump.contains(u"AXParent"_s)); // an element has no description
        QVERIFY(!dump.contains(u"AXEmpty"_s));
        // Names first, then each attribute in ascending order.
        QStringList labels;
        for (const auto &call : fixture.desktop.calls()) {
            labels.append(call.label);
        }
        QCOMPARE(labels.first(), u"attributeNames"_s);
        // Sorts a copy of the calls after the first and compares it with the order in which they
        // were made.
        QStringList sorted = labels.mid(1);
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(labels.mid(1), sorted);

        fixture.installBudget(-1ms);
        // With the budget used up the dump is an empty map, not an error, so a caller cannot tell
        // this from an element without attributes.
        QVERIFY(fixture.on([&] { return fixture.service->diagnosticAttributes(fixture.field); }).isEmpty());
    }

    void batchStringRead() {
        AccessibilityFixture fixture;
        fixture.desktop.setAttribute(fixture.field, u"AXPlaceholderValue"_s, AXValue::string(u"Write a reply"_s));
        fixture.desktop.setAttribute(fixture.field, u"AXDOMClassList"_s, AXValue::strings({u"editor"_s, u"cm-content"_s}));
        fixture.desktop.setAttribute(fixture.field, u"AXHelp"_s, AXValue::attributedString(u"Help text"_s));
        const QStringList attributes = {u"AXPlaceholderValue"_s, u"AXMissing"_s, u"AXDOMClassList"_s, u"AXHelp"_s};
        // The batch keeps the order asked for, passes over the missing attribute and spreads the
        // list of classes into single entries. The attributed string in AXHelp is not among the
        // results on this path.
        QCOMPARE(fixture.on([&] { return fixture.service->copyStringValues(fixture.field, attributes); }),
                 (QStringList{u"Write a reply"_s, u"editor"_s, u"cm-content"_s}));
        // The last call is still the batch of four, so a missing attribute does not cause a single
        // read afterwards.
        QCOMPARE(fixture.desktop.calls().last().label, u"multiple:4"_s);

        // When the batch fails, one read each: attributed strings count, arrays do not.
        fixture.desktop.addFault(fixture.field, u"multiple:4"_s, SimulatedFault::errorOnce(AXError::failure));
        QCOMPARE(fixture.on([&] { return fixture.service->copyStringValues(fixture.field, attributes); }),
                 (QStringList{u"Write a reply"_s, u"Help text"_s}));
    }

    // The visible container is the overlap of the web areas around an element. The fields built
    // here sit in overlapping, separate and merely touching pairs of areas.
    void visibleContainer() {
        AccessibilityFixture fixture;
        auto &desktop = fixture.desktop;
        const auto outer = desktop.addElement(fixture.window, u"AXWebArea"_s, {}, QRectF(100, 100, 600, 400));
        // Lies between the two web areas with a frame that overlaps neither. If ancestors other
        // than web areas were included, the overlap for the nested field would be empty.
        const auto group = desktop.addElement(outer, u"AXGroup"_s, {}, QRectF(0, 0, 10, 10));
        const auto inner = desktop.addElement(group, u"AXWebArea"_s, {}, QRectF(300, 50, 600, 300));
        dz::SimulatedDesktop::TextField setup;
        setup.value = u"hi"_s;
        setup.frame = QRectF(320, 120, 100, 20);
        const auto nested = desktop.addTextField(inner, setup);
        const auto disjoint = desktop.addElement(fixture.window, u"AXWebArea"_s, {}, QRectF(0, 0, 50, 50));
        const auto disjointInner = desktop.addElement(disjoint, u"AXWebArea"_s, {}, QRectF(60, 60, 50, 50));
        const auto apart = desktop.addTextField(disjointInner, setup);
        const auto touching = desktop.addElement(fixture.window, u"AXWebArea"_s, {}, QRectF(0, 0, 50, 50));
        const auto touchingInner = desktop.addElement(touching, u"AXWebArea"_s, {}, QRectF(50, 0, 50, 50));
        const auto edge = desktop.addTextField(touchingInner, setup);

        const dz::AppCompatibility web{u"com.example.browser"_s, dz::TextEngine::web, false,
                                       dz::PasteDelivery::keyboardShortcut};
        auto container = [&](const dz::AXElement &element, const dz::AppCompatibility &compatibility) {
            return fixture.on([&] { return fixture.service->visibleContainerFrame(element, compatibility); });
        };
        // The outer area spans x 100 to 700 and y 100 to 500, the inner one x 300 to 900 and y 50
        // to 350. They share x 300 to 700 and y 100 to 350, which is 400 by 250.
        QCOMPARE(container(nested, web), QRectF(300, 100, 400, 250));
        QVERIFY(!container(apart, web).has_value());
        QVERIFY(!container(edge, web).has_value()); // touching areas share only an empty edge
        QVERIFY(!container(fixture.field, web).has_value()); // no web area before the window

        // Forgets the calls made so far, so the empty list below proves that the engine is checked
        // before the desktop is asked anything.
        desktop.clearCalls();
        dz::AppCompatibility native = web;
        native.engine = dz::TextEngine::native;
        QVERIFY(!container(nested, native).has_value());
        QVERIFY(desktop.calls().isEmpty());
    }

    void postKeyPostsBothOrNothing() {
        AccessibilityFixture fixture;
        // The caret stands at the end of the text, so the key removes its last letter.
        QVERIFY(fixture.on([&] { return fixture.service->postKey(dz::VirtualKey::deleteKey, 0); }));
        QCOMPARE(fixture.desktop.text(fixture.field), u"Hello wrl"_s);
        QCOMPARE(fixture.desktop.postedKeys(),
                 (QList<dz::SimulatedKeyEvent>{{51, 0, true}, {51, 0, false}}));

        // Only the key-up event fails, yet the key-down is not posted either: the count stays at
        // the 2 events from before and the text is unchanged. A lone key-down would leave the key
        // held.
        fixture.desktop.setKeyEventFault(dz::SimulatedDesktop::KeyEventFault::keyUp);
        QVERIFY(!fixture.on([&] { return fixture.service->postKey(dz::VirtualKey::deleteKey, 0); }));
        QCOMPARE(fixture.desktop.postedKeys().size(), 2);
        QCOMPARE(fixture.desktop.text(fixture.field), u"Hello wrl"_s);
    }
};

// The class is declared in a source file, so the .moc include below has to follow it; without it
// the Q_OBJECT members would have no definition.
DZ_TEST_MAIN(CallTallyTest)
#include "tst_call_tally.moc"
