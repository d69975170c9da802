// The read budget gate, the typed attribute reads and the two selection writes of the
// accessibility service, on the simulated desktop with virtual latency.
#include "AccessibilityTestSupport.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using dz::AXError;
using dz::AXValue;
using dz::SimulatedFault;
using dz::test::AccessibilityFixture;

namespace {

// The table names a fault without its target. gate() turns the name into a SimulatedFault once the
// row's element and attribute are known.
enum class Fault { none, cannotCompleteOnce, hang, noValue };

// Quotes keep a present but empty text, shown as `""`, apart from an absent one, shown as `nil`;
// they also tell a text that happens to read nil from no text at all.
QString render(const std::optional<QString> &value) { return value ? u"\""_s + *value + u'"' : u"nil"_s; }

} // namespace

// Needed for the columns of gate_data() and typedReads_data(), which hold these types as they are.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(AXError)
Q_DECLARE_METATYPE(AXValue)

class AttributeReadsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Building the service may set the time-out of the system-wide element, which the desktop does
    // not record as a call, but must not ask any process for anything. No budget is installed at
    // first either. A newly made one has exactly 500 ms left, an equality that holds because the
    // clock is simulated and does not run on between the two lines.
    void constructionCallsNoOtherProcess() {
        AccessibilityFixture fixture;
        QVERIFY(fixture.desktop.calls().isEmpty());
        QCOMPARE(fixture.desktop.messagingTimeout(fixture.service->systemWide()), 1.0f);
        QVERIFY(!fixture.on([&] { return bool(fixture.service->pollingBudget); }));
        const auto budget = fixture.on([&] { return fixture.service->makePollingBudget(); });
        QCOMPARE(budget->timeLeft(), dz::Duration(500ms));
        QVERIFY(!budget->timedOut);
    }

    // One call through the gate, then a second one of the same read.
    void gate_data() {
        // Three cases hide in this number: -1 installs no budget, 0 installs one that is already
        // spent, and a positive value is the time left. The spent budget refuses calls, while the
        // missing one lets them all through.
        QTest::addColumn<int>("budgetLeftMs"); // -1: no budget
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("onSystemWide");
        QTest::addColumn<AXError>("expected");
        QTest::addColumn<int>("madeCalls");       // calls that reached the desktop (of the two)
        QTest::addColumn<bool>("timedOut");
        // When no call reaches the desktop this value is not compared, so the 0.0 in the spent row
        // is a filler.
        QTest::addColumn<float>("timeoutSeen");   // by the first call (when made)
        QTest::addColumn<float>("timeoutAfter");  // left on the element
        QTest::addColumn<int>("uptimeAdvancedMs");

        // Without a budget the gate leaves the time-out alone: the 2.5 s set by the test is seen
        // by the call and still there afterwards.
        QTest::addRow("no budget: made, element time-out untouched")
            << -1 << Fault::none << false << AXError::success << 2 << false << 2.5f << 2.5f << 0;
        QTest::addRow("no budget: cannotComplete skips nothing after it")
            << -1 << Fault::cannotCompleteOnce << false << AXError::cannotComplete << 2 << false << 2.5f << 2.5f << 0;
        // The gate answers cannotComplete by itself without making the call. Since no application
        // failed to answer, the budget is not marked as timed out, and the element keeps its 2.5
        // s.
        QTest::addRow("spent budget: nothing made, not timed out")
            << 0 << Fault::none << false << AXError::cannotComplete << 0 << false << 0.0f << 2.5f << 0;
        // The time left becomes the time-out of the call, so one slow answer cannot outlast the
        // budget. Afterwards the element is set to 0, the default, and not back to the 2.5 s it
        // had before.
        QTest::addRow("0.2 s left: the call gets 0.2 s, then the default again")
            << 200 << Fault::none << false << AXError::success << 2 << false << 0.2f << 0.0f << 0;
        // The system-wide element is the exception: it goes back to the 1.0 s it was given at
        // construction instead of 0.
        QTest::addRow("system-wide element gets its 1.0 s back")
            << 500 << Fault::none << true << AXError::success << 2 << false << 0.5f << 1.0f << 0;
        // The error comes back at once and 500 ms are still left, yet the read counts as timed
        // out. The second call is refused for that reason and not for lack of time, so one call is
        // made out of two.
        QTest::addRow("cannotComplete with time left times the read out")
            << 500 << Fault::cannotCompleteOnce << false << AXError::cannotComplete << 1 << true << 0.5f << 0.0f << 0;
        // The hung call waits for its whole time-out of 0.2 s, which moves the clock by 200 ms.
        // The second call is then skipped, so the wait is paid once and not per attribute.
        QTest::addRow("a hung application costs the time left, once")
            << 200 << Fault::hang << false << AXError::cannotComplete << 1 << true << 0.2f << 0.0f << 200;
        // An application that answers with noValue is responsive. Only cannotComplete marks the
        // budget, so both calls are made.
        QTest::addRow("a missing value is no time-out")
            << 500 << Fault::noValue << false << AXError::noValue << 2 << false << 0.5f << 0.0f << 0;
    }
    // Sets up element, fault and budget, sends one raw read through pollingRequest(), checks the
    // clock and the time-out left behind, then makes a second read to see whether the gate still
    // lets calls pass.
    void gate() {
        QFETCH(int, budgetLeftMs);
        QFETCH(Fault, fault);
        QFETCH(bool, onSystemWide);
        QFETCH(AXError, expected);
        QFETCH(int, madeCalls);
        QFETCH(bool, timedOut);
        QFETCH(float, timeoutSeen);
        QFETCH(float, timeoutAfter);
        QFETCH(int, uptimeAdvancedMs);

        AccessibilityFixture fixture;
        auto &ax = fixture.desktop.accessibility();
        const dz::AXElement element = onSystemWide ? fixture.service->systemWide() : fixture.field;
        const QString attribute = onSystemWide ? u"AXFocusedApplication"_s : u"AXValue"_s;
        if (!onSystemWide) {
            // A value that is neither the default nor a budget's time left, so it shows whether
            // the gate changed or restored anything. The system-wide element keeps the 1.0 s from
            // construction, which its row expects back.
            ax.setMessagingTimeout(element, 2.5f);
        }
        // Faults are tied to this element and attribute. The later reads ask for AXRole and so do
        // not meet them, which means that a skipped second read is the work of the gate.
        switch (fault) {
        case Fault::none:
            break;
        case Fault::cannotCompleteOnce:
            fixture.desktop.addFault(element, attribute, SimulatedFault::errorOnce(AXError::cannotComplete));
            break;
        case Fault::hang:
            fixture.desktop.addFault(element, attribute, SimulatedFault::hang());
            break;
        case Fault::noValue:
            fixture.desktop.addFault(element, attribute, SimulatedFault::errorOnce(AXError::noValue));
            break;
        }
        if (budgetLeftMs >= 0) {
            fixture.installBudget(std::chrono::milliseconds(budgetLeftMs));
        }
        const auto before = fixture.desktop.uptime().monotonic();
        const AXError result = fixture.on([&] {
            // The gate receives the call as a function and decides whether to run it at all; with
            // a spent budget the lambda is not entered. Its returned error is what the gate judges
            // to mark the read as timed out.
            return fixture.service->pollingRequest(element, attribute, [&] {
                auto value = ax.copyAttributeValue(element, attribute);
                return value ? AXError::success : value.error();
            });
        });
        QCOMPARE(result, expected);
        // The 0.2 s time-out is a float and not exactly 200 ms, so the elapsed time is rounded
        // before it is compared.
        QCOMPARE(std::chrono::round<std::chrono::milliseconds>(fixture.desktop.uptime().monotonic() - before).count(),
                 qint64(uptimeAdvancedMs));
        // Checked before the next read, which would set and reset the time-out again and hide what
        // the first call left.
        QCOMPARE(fixture.desktop.messagingTimeout(element), timeoutAfter);

        // The result does not matter here, only whether the call reaches the desktop. It brings
        // the count to two, or leaves it at one or zero when the gate refuses.
        fixture.on([&] { (void)fixture.service->copyString(element, u"AXRole"_s); });
        const auto calls = fixture.desktop.calls();
        QCOMPARE(calls.size(), madeCalls);
        if (madeCalls > 0) {
            QCOMPARE(calls.first().timeout, timeoutSeen);
        }
        if (budgetLeftMs >= 0) {
            QCOMPARE(fixture.on([&] { return fixture.service->pollingBudget->timedOut; }), timedOut);
        }
        // A third read, with the tally started just before it so that earlier skips are not
        // counted. It is skipped once if the budget was spent from the start or has timed out, and
        // otherwise not at all.
        const auto tally = fixture.on([&] {
            fixture.service->startTally();
            (void)fixture.service->copyString(element, u"AXRole"_s);
            return fixture.service->takeTally();
        });
        QVERIFY(tally);
        QCOMPARE(tally->skippedCount, (budgetLeftMs == 0 || timedOut) ? 1 : 0);
    }

    // The `read` column picks the typed function and `expected` is its result as text, so results
    // of five types share one column. A value of the wrong type gives `nil` and is not converted,
    // apart from attributed strings and real numbers.
    void typedReads_data() {
        QTest::addColumn<AXValue>("stored");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("expected");
        QTest::addRow("string") << AXValue::string(u"Subject"_s) << u"string"_s << u"\"Subject\""_s;
        QTest::addRow("attributed string gives its plain text")
            << AXValue::attributedString(u"Rich"_s) << u"string"_s << u"\"Rich\""_s;
        // Even a null QString comes back as a present, empty text: an empty field is something
        // else than a field without a value.
        QTest::addRow("empty string stays a string") << AXValue::string(QString()) << u"string"_s << u"\"\""_s;
        QTest::addRow("number is no string") << AXValue::integer(4) << u"string"_s << u"nil"_s;
        QTest::addRow("no value") << AXValue() << u"string"_s << u"nil"_s;
        QTest::addRow("integer") << AXValue::integer(42) << u"int"_s << u"42"_s;
        // The fraction is cut off, not rounded: 7.9 gives 7 and not 8.
        QTest::addRow("real number gives its integer value") << AXValue::real(7.9) << u"int"_s << u"7"_s;
        QTest::addRow("string is no integer") << AXValue::string(u"42"_s) << u"int"_s << u"nil"_s;
        QTest::addRow("Boolean") << AXValue::boolean(true) << u"bool"_s << u"true"_s;
        // A numeric 1 is not accepted as true, so a Boolean has to be stored as one.
        QTest::addRow("integer is no Boolean") << AXValue::integer(1) << u"bool"_s << u"nil"_s;
        QTest::addRow("range") << AXValue::range({5, 3}) << u"range"_s << u"5:3"_s;
        QTest::addRow("string is no range") << AXValue::string(u"5:3"_s) << u"range"_s << u"nil"_s;
        QTest::addRow("string is no element") << AXValue::string(u"x"_s) << u"element"_s << u"nil"_s;
    }
    void typedReads() {
        QFETCH(AXValue, stored);
        QFETCH(QString, read);
        QFETCH(QString, expected);
        AccessibilityFixture fixture;
        // The value is stored under an attribute name made up for the test, so the typed function
        // sees precisely the value of the row.
        fixture.desktop.setAttribute(fixture.field, u"AXTestAttribute"_s, stored);
        const QString got = fixture.on([&]() -> QString {
            auto &service = *fixture.service;
            const QString name = u"AXTestAttribute"_s;
            if (read == u"string") {
                return render(service.copyString(fixture.field, name));
            }
            if (read == u"int") {
                const auto value = service.copyInt(fixture.field, name);
                return value ? QString::number(*value) : u"nil"_s;
            }
            if (read == u"bool") {
                const auto value = service.copyBool(fixture.field, name);
                return value ? (*value ? u"true"_s : u"false"_s) : u"nil"_s;
            }
            if (read == u"range") {
                const auto value = service.copyRange(fixture.field, name);
                return value ? u"%1:%2"_s.arg(value->location).arg(value->length) : u"nil"_s;
            }
            // The last branch serves `element` without testing for it, so a new kind of read needs
            // its own branch above; otherwise its rows end up here.
            const auto value = service.copyElement(fixture.field, name);
            return value ? u"element"_s : u"nil"_s;
        });
        QCOMPARE(got, expected);
        // One read costs one call even when the type does not fit: there is no second attempt
        // under another type. Storing the value above is not recorded.
        QCOMPARE(fixture.desktop.calls().size(), 1);
        QCOMPARE(fixture.desktop.calls().first().label, u"AXTestAttribute"_s);
    }

    void fieldAttributes() {
        // The text has 4 × 10 digits and two letters, 42 code units. The expected length and the
        // caret {42, 0}, at the end of the text with nothing selected, both follow from it.
        AccessibilityFixture fixture(true, u"0123456789012345678901234567890123456789ab"_s);
        auto &service = *fixture.service;
        QCOMPARE(fixture.on([&] { return service.copyInt(fixture.field, u"AXNumberOfCharacters"_s); }), 42);
        QCOMPARE(fixture.on([&] { return service.copyElement(fixture.app, u"AXFocusedUIElement"_s); }), fixture.field);
        QCOMPARE(fixture.on([&] { return service.copyRange(fixture.field, u"AXSelectedTextRange"_s); }),
                 (dz::UTF16Range{42, 0}));
    }

    void settable() {
        AccessibilityFixture fixture;
        auto &service = *fixture.service;
        QVERIFY(fixture.on([&] { return service.isSettable(fixture.field, u"AXSelectedText"_s); }));
        fixture.desktop.setSettable(fixture.field, u"AXSelectedText"_s, false);
        QVERIFY(!fixture.on([&] { return service.isSettable(fixture.field, u"AXSelectedText"_s); }));
        QCOMPARE(fixture.desktop.calls().last().label, u"settable:AXSelectedText"_s);
        // The answer no is still a successful call. The method's false therefore says nothing
        // about an error, unlike the last check below.
        QCOMPARE(fixture.desktop.calls().last().result, AXError::success);
        fixture.desktop.setSettable(fixture.field, u"AXSelectedText"_s, true);
        // The attribute is settable again, so this false can come from the budget alone: its end
        // already lies in the past and the question is not asked. A caller cannot tell the two
        // kinds of false apart.
        fixture.installBudget(-1ms);
        QVERIFY(!fixture.on([&] { return service.isSettable(fixture.field, u"AXSelectedText"_s); }));
    }

    void parameterizedNames() {
        AccessibilityFixture fixture;
        QCOMPARE(fixture.on([&] { return fixture.service->parameterizedAttributes(fixture.field); }),
                 (QStringList{u"AXStringForRange"_s, u"AXBoundsForRange"_s}));
        // A failed request gives an empty list, the same as an element without such attributes,
        // and no error reaches the caller.
        fixture.desktop.addFault(fixture.field, u"parameterizedAttributeNames"_s,
                                 SimulatedFault::errorOnce(AXError::failure));
        QVERIFY(fixture.on([&] { return fixture.service->parameterizedAttributes(fixture.field); }).isEmpty());
    }

    // The text `Hello wrld 😀` has 13 UTF-16 units: `wrld` fills 6 to 9 and the emoji takes 11 and
    // 12 as a surrogate pair. The `labels` column lists the expected calls in order, since it
    // matters whether the whole value has to be fetched.
    void textForRange_data() {
        QTest::addColumn<bool>("supportsStringForRange");
        QTest::addColumn<qint64>("location");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("labels");
        const QStringList withBoth = {u"AXStringForRange"_s, u"AXValue"_s};
        QTest::addRow("from the parameterized attribute") << true << 6LL << 4LL << u"\"wrld\""_s
                                                         << QStringList{u"AXStringForRange"_s};
        // The parameterized attribute is tried first even where it is unsupported, and the value
        // is read after it fails. The range 6 + 4 = 10 lies within the 13 units.
        QTest::addRow("without it: the part of the value") << false << 6LL << 4LL << u"\"wrld\""_s << withBoth;
        // The range ends at 6 + 9 = 15, past the 13 units. It is refused as a whole and not
        // shortened to what is there.
        QTest::addRow("without it: a range past the value gives nothing") << false << 6LL << 9LL << u"nil"_s << withBoth;
        // Unit 11 is the first half of the emoji; returning it alone would give a broken
        // character, so the result is nil.
        QTest::addRow("without it: a range splitting an emoji gives nothing")
            << false << 11LL << 1LL << u"nil"_s << withBoth;
        // Here the attribute is supported but rejects 20 + 2, which leads to the same fallback as
        // a missing one; the value is too short as well.
        QTest::addRow("out of range: the fallback refuses it too") << true << 20LL << 2LL << u"nil"_s << withBoth;
    }
    void textForRange() {
        QFETCH(bool, supportsStringForRange);
        QFETCH(qint64, location);
        QFETCH(qint64, length);
        QFETCH(QString, expected);
        QFETCH(QStringList, labels);
        AccessibilityFixture fixture(true, u"Hello wrld \U0001F600"_s);
        // The fixture's own field answers the parameterized attribute, so a second field with the
        // same text but without that support takes its place. Setting it up leaves no trace in the
        // recorded calls.
        if (!supportsStringForRange) {
            dz::SimulatedDesktop::TextField setup;
            setup.value = u"Hello wrld \U0001F600"_s;
            setup.supportsStringForRange = false;
            fixture.field = fixture.desktop.addTextField(fixture.window, setup);
        }
        const auto text = fixture.on([&] { return fixture.service->textForRange({location, length}, fixture.field); });
        QCOMPARE(render(text), expected);
        QStringList seen;
        for (const auto &call : fixture.desktop.calls()) {
            seen.append(call.label);
        }
        QCOMPARE(seen, labels);
    }

    // The order counts, because writing the text replaces whatever is selected. Units 6 to 9 of
    // `Hello wrld` are `wrld`, and putting `world` there gives `Hello world`.
    void writes() {
        AccessibilityFixture fixture;
        auto &service = *fixture.service;
        QVERIFY(fixture.on([&] { return service.setSelectedRange({6, 4}, fixture.field); }));
        QVERIFY(fixture.on([&] { return service.setSelectedText(u"world"_s, fixture.field); }));
        QCOMPARE(fixture.desktop.text(fixture.field), u"Hello world"_s);
        QCOMPARE(fixture.desktop.calls().at(0).label, u"set:AXSelectedTextRange"_s);
        QCOMPARE(fixture.desktop.calls().at(1).label, u"set:AXSelectedText"_s);
        // The text now has 11 units and the range would end at 46, so the application refuses it
        // and the method returns false.
        QVERIFY(!fixture.on([&] { return service.setSelectedRange({6, 40}, fixture.field); }));

        // A write the application ignores still answers success: the caller reads back.
        fixture.desktop.addFault(fixture.field, u"set:AXSelectedText"_s, SimulatedFault::ignoredWrite());
        QVERIFY(fixture.on([&] { return service.setSelectedText(u"!"_s, fixture.field); }));
        QCOMPARE(fixture.desktop.text(fixture.field), u"Hello world"_s);
    }

    // Writes pass through the same gate as reads: cannotComplete with time left marks the budget
    // as timed out, and the method returns false with the text unchanged. The budget has to be
    // installed first, since there is none by default and the check below reads its flag.
    void writeThatCannotCompleteTimesTheReadOut() {
        AccessibilityFixture fixture;
        fixture.desktop.addFault(fixture.field, u"set:AXSelectedText"_s, SimulatedFault::errorOnce(AXError::cannotComplete));
        fixture.installBudget(500ms);
        QVERIFY(!fixture.on([&] { return fixture.service->setSelectedText(u"x"_s, fixture.field); }));
        QVERIFY(fixture.on([&] { return fixture.service->pollingBudget->timedOut; }));
        QCOMPARE(fixture.desktop.text(fixture.field), u"Hello wrld"_s);
    }
};

DZ_TEST_MAIN(AttributeReadsTest)
#include "tst_attribute_reads.moc"
