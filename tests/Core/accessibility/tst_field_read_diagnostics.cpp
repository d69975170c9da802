// What the focused-field read tells the diagnostic log: "focus.changed", "focus.lost",
// "field_read.completed" with its repeat filter and key, the diagnostic context and the focus
// content.
#include "AccessibilityTestSupport.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using dz::AXError;
using dz::AXValue;
using dz::SimulatedFault;
using dz::test::AccessibilityFixture;

namespace {

// Allows empty text and never asks for geometry or forces the full text, so a test here varies
// only the capture flag and the frontmost process. The result says just whether a snapshot came;
// what the read reported is taken from the recorder afterwards.
bool readField(AccessibilityFixture &fixture, bool capturesAll = false,
               std::optional<std::int32_t> frontmost = AccessibilityFixture::editorProcessID) {
    return fixture.on([&] {
        return fixture.service->focusedEditableField(frontmost, false, false, true, capturesAll).has_value();
    });
}

} // namespace

// Each test builds its own fixture, so no service state passes from one to the next. Within a
// fixture the last focused field, the repeat filter and the context cache carry over from read to
// read, which is why the number and order of reads decide the expected counts.
class FieldReadDiagnosticsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Two failing reads follow the good one, yet one event is expected: the first failure reports
    // the loss and leaves no last field key, so the second has nothing to lose.
    void focusLostOnceWhenTrustGoes() {
        AccessibilityFixture fixture;
        QVERIFY(readField(fixture));
        fixture.desktop.setTrusted(false);
        QVERIFY(!readField(fixture));
        QVERIFY(!readField(fixture));
        const auto lost = fixture.recorder.named(u"focus.lost"_s);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lost[0].metadata, (dz::DiagnosticFields{{u"reason"_s, u"accessibilityPermissionMissing"_s}}));
        QVERIFY(!fixture.on([&] { return fixture.service->lastFocusedFieldKey.has_value(); }));
    }

    // A hang says nothing about where the focus is, so the read fails without a loss being
    // announced.
    void anUnresponsiveApplicationHasNotLostItsFocus() {
        AccessibilityFixture fixture;
        QVERIFY(readField(fixture));
        fixture.desktop.addFault(fixture.app, u"AXFocusedUIElement"_s, SimulatedFault::hang());
        QVERIFY(!readField(fixture));
        QVERIFY(fixture.recorder.named(u"focus.lost"_s).isEmpty());
    }

    // The element stays the same and only its subrole changes, so the refusal brings neither a
    // loss nor a second change event.
    void aRejectedFieldIsNotALostFocus() {
        AccessibilityFixture fixture;
        QVERIFY(readField(fixture));
        fixture.desktop.setAttribute(fixture.field, u"AXSubrole"_s, AXValue::string(u"AXSecureTextField"_s));
        QVERIFY(!readField(fixture));
        QVERIFY(fixture.recorder.named(u"focus.lost"_s).isEmpty());
        const auto changed = fixture.recorder.named(u"focus.changed"_s);
        QCOMPARE(changed.size(), 1); // same field: announced once
    }

    // Six reads give four entries: the first, the slow third, the fourth and the sixth. The second
    // and fifth are swallowed as repeats.
    void repeatsOfAFastReadAreFiltered() {
        AccessibilityFixture fixture;
        QVERIFY(readField(fixture));
        QVERIFY(readField(fixture));
        auto completed = fixture.recorder.named(u"field_read.completed"_s);
        QCOMPARE(completed.size(), 1); // an identical fast read within 300 s is counted, not logged
        QCOMPARE(completed[0].metadata.value(u"outcome"_s), u"snapshot"_s);
        QCOMPARE(completed[0].metadata.value(u"forceFullText"_s), u"false"_s);
        QCOMPARE(completed[0].metadata.value(u"bundleIdentifier"_s), u"com.example.editor"_s);
        QCOMPARE(fixture.on([&] { return fixture.service->fieldReadFilter.suppressed(); }), 1);

        // 60 ms is enough for a read to count as slow. It is logged although the entry before it
        // is recent, and it leaves the filter without a key.
        fixture.desktop.addFault(fixture.field, u"AXValue"_s, SimulatedFault::latencyOf(60ms));
        QVERIFY(readField(fixture));
        completed = fixture.recorder.named(u"field_read.completed"_s);
        QCOMPARE(completed.size(), 2); // slow: at once, and the run is discarded unreported
        QVERIFY(!completed[1].metadata.contains(u"repeatsSuppressed"_s));
        QVERIFY(!fixture.on([&] { return fixture.service->fieldReadFilter.lastKey().has_value(); }));

        // After 300 s the same key passes again and reports the run it ends.
        fixture.desktop.clearFaults();
        // With no key left, the first of these two is logged as entry three and the second is
        // counted as one repeat, which the read after the advance then reports.
        QVERIFY(readField(fixture));
        QVERIFY(readField(fixture));
        fixture.desktop.uptime().advance(300s);
        QVERIFY(readField(fixture));
        completed = fixture.recorder.named(u"field_read.completed"_s);
        QCOMPARE(completed.size(), 4);
        QCOMPARE(completed[3].metadata.value(u"repeatsSuppressed"_s), u"1"_s);
    }

    void aFailedCallIsLoggedEvenWhenFast() {
        AccessibilityFixture fixture;
        QVERIFY(readField(fixture));
        // The visible range is not essential: the read still yields a snapshot. The failure alone
        // brings the second entry, which names the attribute and its error.
        fixture.desktop.addFault(fixture.field, u"AXVisibleCharacterRange"_s, SimulatedFault::errorOnce(AXError::failure));
        QVERIFY(readField(fixture));
        const auto completed = fixture.recorder.named(u"field_read.completed"_s);
        QCOMPARE(completed.size(), 2);
        QCOMPARE(completed[1].metadata.value(u"axFailures"_s), u"AXVisibleCharacterRange=failure"_s);
    }

    void theRepeatKeyOfAReadWithoutApplication() {
        AccessibilityFixture fixture;
        fixture.desktop.addFault(fixture.desktop.accessibility().createSystemWide(), u"AXFocusedApplication"_s,
                                 SimulatedFault::errorAlways(AXError::noValue));
        // Without a frontmost process the service must ask the system-wide element for the
        // application, and the fault makes that fail.
        QVERIFY(!readField(fixture, false, std::nullopt));
        // The key joins outcome, bundle, field and detail with bars; bundle and field are empty
        // here, hence the three bars in a row.
        QCOMPARE(fixture.on([&] { return fixture.service->fieldReadFilter.lastKey(); }),
                 std::optional<QString>(u"focusedApplicationUnavailable|||reason=focusedApplicationUnavailable"_s));
    }

    void theRepeatKeyOfAnAcceptedRead() {
        AccessibilityFixture fixture;
        QVERIFY(readField(fixture));
        // The field part is process and element identity, 501 being the editor's process; nothing
        // failed, so the last part is empty.
        QCOMPARE(fixture.on([&] { return fixture.service->fieldReadFilter.lastKey(); }),
                 std::optional<QString>(u"snapshot|com.example.editor|501:"_s + QString::number(fixture.field.identity()) +
                                        u"|"_s));
    }

    void contextWithoutFullFidelityIsEmptyAndFree() {
        AccessibilityFixture fixture;
        const auto context = fixture.on([&] { return fixture.service->fieldDiagnosticContext(fixture.field, false); });
        QCOMPARE(context, dz::FieldDiagnosticContext{});
        // An ordinary poll must not pay for diagnostics, so not one call may reach the
        // application.
        QVERIFY(fixture.desktop.calls().isEmpty());
    }

    void ancestorPaths() {
        AccessibilityFixture fixture;
        const dz::AXElement group = fixture.desktop.addElement(fixture.window, u"AXGroup"_s);
        const dz::AXElement area = fixture.desktop.addElement(
            group, u"AXWebArea"_s, {{u"AXURL"_s, AXValue::url(QUrl(u"https://mail.example.com/compose"_s))}});
        dz::SimulatedDesktop::TextField setup;
        setup.role = u"AXTextField"_s;
        setup.value = u"Hi"_s;
        // The setup is reused, so this field must be added before the identifier and title go in;
        // it stands for a field with neither.
        const dz::AXElement plain = fixture.desktop.addTextField(area, setup);
        setup.attributes.insert(u"AXIdentifier"_s, AXValue::string(u"body"_s));
        setup.attributes.insert(u"AXTitle"_s, AXValue::string(u"Message"_s));
        const dz::AXElement named = fixture.desktop.addTextField(area, setup);

        const auto context = fixture.on([&] { return fixture.service->fieldDiagnosticContext(plain, true); });
        QVERIFY(context.ancestorPath);
        // The simulated window's parent is its application, which the walk also names.
        QVERIFY2(context.ancestorPath->startsWith(u"0:AXTextField > 1:AXWebArea > 2:AXGroup > 3:AXWindow[Draft]"_s),
                 qPrintable(*context.ancestorPath));
        QCOMPARE(context.windowTitle, std::optional<QString>(u"Draft"_s));
        QCOMPARE(context.pageURL, std::optional<QString>(u"https://mail.example.com/compose"_s));
        QVERIFY(!context.webAreaAttributes.isEmpty());
        const auto namedContext = fixture.on([&] { return fixture.service->fieldDiagnosticContext(named, true); });
        // The identifier follows the hash sign and the title stands in brackets.
        QVERIFY(namedContext.ancestorPath->startsWith(u"0:AXTextField#body[Message] > "_s));
    }

    void focusContents() {
        AccessibilityFixture fixture;
        QVERIFY(readField(fixture));
        const auto accepted = fixture.recorder.named(u"focus.changed"_s);
        QCOMPARE(accepted.size(), 1);
        // The fallback value tells a missing key from an empty one: the hints must be recorded,
        // and be empty.
        QCOMPARE(accepted[0].content.value(u"fieldHints"_s, u"missing"_s), QString());
        QCOMPARE(accepted[0].content.value(u"windowTitle"_s), u"Draft"_s);
        QCOMPARE(accepted[0].metadata.value(u"accepted"_s), u"true"_s);
        QCOMPARE(accepted[0].metadata.value(u"fieldIdentifier"_s), u"none"_s);
        QCOMPARE(accepted[0].metadata.value(u"pasteDelivery"_s), u"keyboardShortcut"_s);
        QCOMPARE(accepted[0].metadata.value(u"hasSendKey"_s), u"false"_s);
        QCOMPARE(accepted[0].metadata.value(u"engine"_s), u"native"_s);
        QVERIFY(accepted[0].metadata.contains(u"webContextAvailable"_s));

        dz::SimulatedDesktop::TextField setup;
        setup.subrole = u"AXSecureTextField"_s;
        setup.value = u"pw"_s;
        // A new element is needed for a second event, since a changed subrole on the same one is
        // not announced again.
        const dz::AXElement secure = fixture.desktop.addTextField(fixture.window, setup);
        fixture.desktop.setFocusedElement(secure);
        QVERIFY(!readField(fixture));
        const auto rejected = fixture.recorder.named(u"focus.changed"_s);
        QCOMPARE(rejected.size(), 2);
        // For a refused field the hints and the window title are held back; just the metadata says
        // why.
        QVERIFY(rejected[1].content.isEmpty());
        QCOMPARE(rejected[1].metadata.value(u"secure"_s), u"true"_s);
        QCOMPARE(rejected[1].metadata.value(u"reason"_s), u"fieldRejected"_s);
    }

    void fullFidelityContextIsCachedPerField() {
        AccessibilityFixture fixture;
        QVERIFY(readField(fixture, true));
        // Only the calls of the second read count. Building the context lists attribute names, so
        // that label would show that it was rebuilt.
        fixture.desktop.clearCalls();
        QVERIFY(readField(fixture, true));
        for (const auto &call : fixture.desktop.calls()) {
            QVERIFY2(call.label != QLatin1String("attributeNames"), "the context was built again");
        }
    }
};

DZ_TEST_MAIN(FieldReadDiagnosticsTest)
#include "tst_field_read_diagnostics.moc"
