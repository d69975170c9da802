// The focused-field read on the simulated desktop: its endings and reasons, the text window, the
// placeholder, the caches, the spent budget, the calls of a poll of a cached field as the
// desktop records them, and the mends: a password-like field is turned away before its text is
// read, a cached field that turned secure is read anew, a window never starts or ends inside a
// surrogate pair.
#include "AccessibilityTestSupport.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using dz::AccessibilityService;
using dz::AXError;
using dz::AXValue;
using dz::FocusedFieldSnapshot;
using dz::SimulatedFault;
using dz::UTF16Range;
using dz::test::AccessibilityFixture;

// Qt's meta-type system must know AXValue before a test table can have a column of it and QFETCH
// can take it out.
Q_DECLARE_METATYPE(AXValue)

namespace {

// The defaults describe a plain poll of the editor. Empty text is allowed, so an empty field or
// one showing its placeholder still gives a snapshot that a test can examine.
struct ReadOptions {
    std::optional<std::int32_t> frontmost = AccessibilityFixture::editorProcessID;
    bool includeGeometry = false;
    bool forceFullText = false;
    bool allowsEmptyText = true;
    bool capturesAll = false;
};

// The order of the arguments must follow the service's signature: four neighbouring bools would
// swap without an error. Naming them in the options keeps that risk in this one place.
std::optional<FocusedFieldSnapshot> readField(AccessibilityFixture &fixture, ReadOptions options = {}) {
    return fixture.on([&] {
        return fixture.service->focusedEditableField(options.frontmost, options.includeGeometry, options.forceFullText,
                                                     options.allowsEmptyText, options.capturesAll);
    });
}

// Holds the outcome of the latest read, so it has to be fetched before the next one; after an
// accepted read it is empty.
QMap<QString, QString> failure(AccessibilityFixture &fixture) {
    return fixture.on([&] { return fixture.service->focusedFieldFailureMetadata; });
}

// The labels of the calls made (time-out changes left out), from `from` on.
QStringList callLabels(AccessibilityFixture &fixture) {
    QStringList labels;
    for (const auto &call : fixture.desktop.calls()) {
        if (call.label != QLatin1String("timeout")) {
            labels.append(call.label);
        }
    }
    return labels;
}

// Gives exactly the length asked for: 100 units would come from three 45-unit sentences, 135 in
// all, cut back. The text is plain ASCII, so one character is one UTF-16 unit and the offsets in
// the tables can be used as they are.
QString longText(qsizetype length) {
    QString text;
    text.reserve(length);
    const QString sentence = u"The quick brown fox jumps over the lazy dog. "_s;
    while (text.size() < length) {
        text += sentence;
    }
    text.truncate(length);
    return text;
}

// Replaces the document of the default field. userEdit needs a selection, so without one it gets
// 0,0 and a lasting fault then hides it, as in an application that reports none. The calls are
// cleared last, leaving the record to the read under test.
void setText(AccessibilityFixture &fixture, const QString &text, std::optional<UTF16Range> selection) {
    fixture.desktop.userEdit(fixture.field, text, selection.value_or(UTF16Range{0, 0}));
    if (!selection) {
        fixture.desktop.addFault(fixture.field, u"AXSelectedTextRange"_s, SimulatedFault::errorAlways(AXError::noValue));
    }
    fixture.desktop.clearCalls();
}

// An application folder that looks like an Electron application's, counting the looks.
struct ElectronFolder final : dz::FolderProbe {
    // Mutable because exists() is const in the interface. Only exists() counts, and it affirms a
    // single path ending, so a total of 1 means that one question was enough to settle the host.
    mutable std::atomic<int> looks{0};
    QStringList entryNames(const QString &) const override { return {}; }
    bool exists(const QString &path) const override {
        ++looks;
        return path.endsWith(u"resources/app.asar"_s);
    }
    bool isFolder(const QString &) const override { return false; }
};

} // namespace

// Drives the service's focused-field read against a simulated application and checks, as the test
// requires, the snapshot or failure reason, the calls that reached the application and the events
// written. A test sets faults or attributes on its own fixture and reads; where caches matter it
// clears the call record before a second read, so that only that one is judged. Time between reads
// passes by advancing the simulated clock, not by waiting.
class FocusedFieldReadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The setup column is a key that endings() turns into a change of the fixture; none matches no
    // branch and leaves the default in place. The two noValue rows share one fault and differ in
    // the field's text, which is what sets the length.
    void endings_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("reason");
        QTest::addRow("accepted") << u"none"_s << true << QString();
        QTest::addRow("not trusted") << u"untrusted"_s << false << u"accessibilityPermissionMissing"_s;
        QTest::addRow("no focused application") << u"noApplication"_s << false << u"focusedApplicationUnavailable"_s;
        QTest::addRow("focused element times out") << u"hang"_s << false << u"applicationUnresponsive"_s;
        QTest::addRow("own process") << u"own"_s << false << u"focusedElementUnavailable"_s;
        QTest::addRow("no value, length 5") << u"noValue5"_s << false << u"textUnavailable"_s;
        QTest::addRow("no value, length 0") << u"noValue0"_s << true << QString();
        QTest::addRow("secure field") << u"secure"_s << false << u"fieldRejected"_s;
        QTest::addRow("read-only field") << u"readOnly"_s << false << u"fieldRejected"_s;
    }
    void endings() {
        QFETCH(QString, setup);
        QFETCH(bool, accepted);
        QFETCH(QString, reason);
        // With an unreadable value the length decides: five characters that cannot be read are a
        // failure, while a length of 0 proves that the text is empty and the read succeeds.
        AccessibilityFixture fixture(true, setup == u"noValue0"_s ? QString() : u"Hello"_s);
        ReadOptions options;
        if (setup == u"untrusted"_s) {
            fixture.desktop.setTrusted(false);
        } else if (setup == u"noApplication"_s) {
            // A given frontmost process would spare the service the system-wide question, and the
            // fault would not be met.
            options.frontmost.reset();
            fixture.desktop.addFault(fixture.desktop.accessibility().createSystemWide(), u"AXFocusedApplication"_s,
                                     SimulatedFault::errorAlways(AXError::noValue));
        } else if (setup == u"hang"_s) {
            fixture.desktop.addFault(fixture.app, u"AXFocusedUIElement"_s, SimulatedFault::hang());
        } else if (setup == u"own"_s) {
            // The editor's process is declared to be the reader's own, whose focused element must
            // not be used.
            fixture.desktop.setOwnProcessID(AccessibilityFixture::editorProcessID);
        } else if (setup.startsWith(u"noValue"_s)) {
            fixture.desktop.addFault(fixture.field, u"AXValue"_s, SimulatedFault::errorAlways(AXError::noValue));
        } else if (setup == u"secure"_s) {
            fixture.desktop.setAttribute(fixture.field, u"AXSubrole"_s, AXValue::string(u"AXSecureTextField"_s));
        } else if (setup == u"readOnly"_s) {
            for (const QString &attribute : {u"AXValue"_s, u"AXSelectedTextRange"_s, u"AXSelectedText"_s}) {
                fixture.desktop.setSettable(fixture.field, attribute, false);
            }
        }
        const auto snapshot = readField(fixture, options);
        QCOMPARE(snapshot.has_value(), accepted);
        const auto metadata = failure(fixture);
        if (accepted) {
            QVERIFY(metadata.isEmpty());
            QCOMPARE(snapshot->processID, AccessibilityFixture::editorProcessID);
            QCOMPARE(snapshot->bundleIdentifier, u"com.example.editor"_s);
            QCOMPARE(snapshot->textDigest, dz::sha256(snapshot->text));
            QCOMPARE(snapshot->versions, dz::FieldVersions{});
            // The budget belongs to a single read and must be gone once that read ends.
            QVERIFY(!fixture.on([&] { return fixture.service->pollingBudget != nullptr; }));
        } else {
            QCOMPARE(metadata.value(u"reason"_s), reason);
        }
        if (setup == u"hang"_s) {
            QCOMPARE(metadata.value(u"bundleIdentifier"_s), u"com.example.editor"_s);
            QCOMPARE(callLabels(fixture).count(u"AXFocusedUIElement"_s), 1); // no system-wide fallback
        }
        if (setup == u"noValue0"_s) {
            QCOMPARE(snapshot->text, QString());
        }
    }

    // The mend: nothing of a secret field's text, selection or length is asked for.
    void aSecretFieldIsTurnedAwayBeforeItsTextIsRead_data() {
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<AXValue>("value");
        QTest::addRow("secure subrole") << u"AXSubrole"_s << AXValue::string(u"AXSecureTextField"_s);
        QTest::addRow("protected content") << u"AXProtectedContent"_s << AXValue::boolean(true);
        QTest::addRow("password subrole") << u"AXSubrole"_s << AXValue::string(u"AXPasswordField"_s);
        QTest::addRow("card number hint") << u"AXPlaceholderValue"_s << AXValue::string(u"Card number"_s);
    }
    void aSecretFieldIsTurnedAwayBeforeItsTextIsRead() {
        QFETCH(QString, attribute);
        QFETCH(AXValue, value);
        // The value holds a distinctive word, so the search of the log's bytes at the end would
        // find it if an event carried the text.
        AccessibilityFixture fixture(true, u"hunter2 secret"_s);
        fixture.desktop.setAttribute(fixture.field, attribute, value);
        QVERIFY(!readField(fixture));
        const QStringList calls = callLabels(fixture);
        // Length, selection and visible range are listed beside the text, since they too tell
        // something about a secret.
        for (const QString &text : {u"AXValue"_s, u"AXSelectedTextRange"_s, u"AXNumberOfCharacters"_s,
                                    u"AXStringForRange"_s, u"AXSelectedText"_s, u"AXVisibleCharacterRange"_s}) {
            QVERIFY2(!calls.contains(text), qPrintable(text));
        }
        const auto metadata = failure(fixture);
        QCOMPARE(metadata.value(u"reason"_s), u"fieldRejected"_s);
        // Unknown, not false or 0: the questions were never put, and a definite value would claim
        // an answer.
        QCOMPARE(metadata.value(u"hasSelection"_s), u"unknown"_s);
        QCOMPARE(metadata.value(u"reportedDocumentUTF16Count"_s), u"unknown"_s);
        const auto changed = fixture.recorder.named(u"focus.changed"_s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0].metadata.value(u"accepted"_s), u"false"_s);
        QCOMPARE(changed[0].metadata.value(u"hasSelection"_s), u"unknown"_s);
        QVERIFY(!fixture.recorder.writtenBytes().contains("hunter2"));
    }

    // A refusal is remembered for a short while: 2.9 s later the same metadata comes back for one
    // call, which finds that the focus has not moved. A forced read skips the memory and asks for
    // the role again, and so does an ordinary read 3 s after that.
    void aRememberedRejection() {
        AccessibilityFixture fixture;
        fixture.desktop.setAttribute(fixture.field, u"AXSubrole"_s, AXValue::string(u"AXSecureTextField"_s));
        QVERIFY(!readField(fixture));
        const auto first = failure(fixture);
        fixture.desktop.clearCalls();
        fixture.desktop.uptime().advance(2900ms);
        QVERIFY(!readField(fixture));
        QCOMPARE(failure(fixture), first);
        QCOMPARE(callLabels(fixture), QStringList{u"AXFocusedUIElement"_s});

        fixture.desktop.clearCalls();
        ReadOptions forced;
        forced.forceFullText = true;
        QVERIFY(!readField(fixture, forced));
        QVERIFY(callLabels(fixture).contains(u"AXRole"_s));

        fixture.desktop.clearCalls();
        fixture.desktop.uptime().advance(3s);
        QVERIFY(!readField(fixture));
        QVERIFY(callLabels(fixture).contains(u"AXRole"_s));
        QCOMPARE(fixture.recorder.named(u"focus.changed"_s).size(), 1); // announced once per focus
    }

    // Up to 14000 units the field is read whole; from 14001 on a window of 14000 is taken unless
    // the full text is forced. A caret at 15000 of 20000 gives base 6000, since 6000 + 14000
    // reaches the end, and a caret at 100 gives base 0. With 14001 units and the caret at the end,
    // one unit is left off the front.
    void textWindows_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("caret"); // -1: no selection
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("windowLength");
        QTest::addRow("caret at 15000") << 20000 << 15000 << false << 6000 << 14000;
        QTest::addRow("caret at 100") << 20000 << 100 << false << 0 << 14000;
        QTest::addRow("no selection") << 20000 << -1 << false << 0 << 14000;
        QTest::addRow("14000 read whole") << 14000 << 13000 << false << 0 << 14000;
        QTest::addRow("14001 windowed") << 14001 << 14001 << false << 1 << 14000;
        QTest::addRow("forced whole") << 20000 << 15000 << true << 0 << 20000;
    }
    void textWindows() {
        QFETCH(int, length);
        QFETCH(int, caret);
        QFETCH(bool, force);
        QFETCH(int, base);
        QFETCH(int, windowLength);
        AccessibilityFixture fixture;
        const QString text = longText(length);
        setText(fixture, text, caret < 0 ? std::nullopt : std::optional<UTF16Range>(UTF16Range{caret, 0}));
        ReadOptions options;
        options.forceFullText = force;
        const auto snapshot = readField(fixture, options);
        QVERIFY(snapshot);
        QCOMPARE(snapshot->textBaseUTF16Offset, base);
        QCOMPARE(snapshot->text.size(), windowLength);
        QCOMPARE(snapshot->text, text.mid(base, windowLength));
        // The length of the whole document is reported even when the text is a window of it, so a
        // place in the document is the base plus the index in the text.
        QCOMPARE(snapshot->documentUTF16Length, length);
        // A window never gets placeholder candidates.
        QCOMPARE(callLabels(fixture).contains(u"AXPlaceholderValue"_s), windowLength == length);
    }

    // A surrogate pair takes two units. At 5999 its second half would open the window that starts
    // at 6000, so the base moves to 6001 and the length drops to 13999, still ending at 20000. At
    // 13999 its first half would close a window of 14000, so the length drops by one and the base
    // stays 0.
    void aWindowNeverCutsACharacter_data() {
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("emojiAt");
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("windowLength");
        QTest::addRow("pair across the start") << 15000 << 5999 << 6001 << 13999;
        QTest::addRow("pair across the end") << 100 << 13999 << 0 << 13999;
    }
    void aWindowNeverCutsACharacter() {
        QFETCH(int, caret);
        QFETCH(int, emojiAt);
        QFETCH(int, base);
        QFETCH(int, windowLength);
        AccessibilityFixture fixture;
        QString text = longText(20000);
        // Two units are replaced by two, so the text keeps its 20000 units and the offsets in the
        // table hold.
        text.replace(emojiAt, 2, u"\U0001F600"_s);
        setText(fixture, text, UTF16Range{caret, 0});
        const auto snapshot = readField(fixture);
        QVERIFY(snapshot);
        QCOMPARE(snapshot->textBaseUTF16Offset, base);
        QCOMPARE(snapshot->text.size(), windowLength);
        QCOMPARE(snapshot->text, text.mid(base, windowLength));
        QVERIFY(!snapshot->text.front().isLowSurrogate());
        QVERIFY(!snapshot->text.back().isHighSurrogate());
        QCOMPARE(snapshot->textDigest, dz::sha256(snapshot->text));
    }

    // A field showing its placeholder has to look empty in text, ranges, length and digest alike:
    // were the text blanked but the ranges or length kept, they would point at 15 units that are
    // not there.
    void aFieldShowingItsPlaceholder() {
        AccessibilityFixture fixture(true, u"Write a message"_s);
        fixture.desktop.setAttribute(fixture.field, u"AXPlaceholderValue"_s, AXValue::string(u"Write a message"_s));
        const auto snapshot = readField(fixture);
        QVERIFY(snapshot);
        QCOMPARE(snapshot->text, QString());
        QCOMPARE(snapshot->selectedRange, (UTF16Range{0, 0}));
        QCOMPARE(snapshot->visibleRange, (UTF16Range{0, 0}));
        QCOMPARE(snapshot->documentUTF16Length, 0);
        QCOMPARE(snapshot->textDigest, dz::sha256(QString()));
    }

    // What a poll of an unchanged, cached field asks the application, in order.
    void aPollOfACachedField() {
        AccessibilityFixture fixture;
        const auto first = readField(fixture);
        QVERIFY(first);
        // The default field holds 10 units with the caret at the end, which gives these two
        // ranges.
        QCOMPARE(first->selectedRange, (UTF16Range{10, 0}));
        QCOMPARE(first->visibleRange, (UTF16Range{0, 10}));
        QVERIFY(first->fieldHandle.windowIdentity);
        fixture.desktop.clearCalls();
        const auto second = readField(fixture);
        QVERIFY(second);
        // The sequence is compared whole, so an added, dropped or moved call fails the test. The
        // role is absent because the cached field need not be asked for it, while the secure
        // status is asked before selection, length and text: a field that turned secure must be
        // caught before AXValue.
        QCOMPARE(callLabels(fixture), (QStringList{
                                          u"AXFocusedUIElement"_s,   // the focused element
                                          u"AXIdentifier"_s,         // the field has none cached
                                          u"AXSubrole"_s,            // secure status, asked again
                                          u"AXProtectedContent"_s,
                                          u"AXSelectedTextRange"_s,  // the selection
                                          u"AXNumberOfCharacters"_s, // the length
                                          u"AXValue"_s,              // the text
                                          u"AXPlaceholderValue"_s,   // placeholders, read whole
                                          u"AXARIAPlaceholderValue"_s,
                                          u"AXDescription"_s,
                                          u"AXHelp"_s,
                                          u"AXTitle"_s,
                                          u"AXDOMIdentifier"_s,
                                          u"AXSelectedTextRange"_s,
                                          u"AXVisibleCharacterRange"_s, // the visible range
                                          u"AXWindow"_s,                // the window
                                      }));
        QCOMPARE(second->fieldHandle, first->fieldHandle);
        QCOMPARE(fixture.recorder.named(u"focus.changed"_s).size(), 1);
        QCOMPARE(fixture.recorder.named(u"focus.changed"_s)[0].metadata.value(u"capabilitiesCached"_s), u"false"_s);
    }

    // The mend: the cache's secure status is not trusted.
    void aCachedFieldThatTurnedSecure_data() {
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<AXValue>("value");
        QTest::addRow("subrole changed") << u"AXSubrole"_s << AXValue::string(u"AXSecureTextField"_s);
        QTest::addRow("now protected") << u"AXProtectedContent"_s << AXValue::boolean(true);
    }
    void aCachedFieldThatTurnedSecure() {
        QFETCH(QString, attribute);
        QFETCH(AXValue, value);
        AccessibilityFixture fixture(true, u"my secret words"_s);
        QVERIFY(readField(fixture));
        fixture.desktop.setAttribute(fixture.field, attribute, value);
        fixture.desktop.clearCalls();
        QVERIFY(!readField(fixture));
        QCOMPARE(failure(fixture).value(u"reason"_s), u"fieldRejected"_s);
        QVERIFY(!callLabels(fixture).contains(u"AXValue"_s));
        QVERIFY(callLabels(fixture).contains(u"AXRole"_s)); // read as a new field
        // The old entry is thrown out and the field is read as new; since that ends in a refusal,
        // nothing is stored again.
        QVERIFY(fixture.on([&] { return fixture.service->capabilitiesByElementIdentity.isEmpty(); }));
    }

    void theCapabilityCacheIsEmptiedWhenFull() {
        AccessibilityFixture fixture;
        fixture.on([&] {
            // Fills the cache with 64 invented keys. The read then has to empty it whole before
            // storing its own entry, so the size afterwards is 1, not 64 or 65.
            for (int i = 0; i < 64; ++i) {
                fixture.service->capabilitiesByElementIdentity.insert({9000 + i, i}, {});
            }
        });
        QVERIFY(readField(fixture));
        QCOMPARE(fixture.on([&] { return fixture.service->capabilitiesByElementIdentity.size(); }), 1);
    }

    // The visible range is asked for before the window, and the capabilities are stored between
    // the two. Slowing one or the other therefore decides whether an entry is left behind.
    void aSpentBudget_data() {
        QTest::addColumn<QString>("slowLabel");
        QTest::addColumn<bool>("staysCached");
        QTest::addRow("spent before caching") << u"AXVisibleCharacterRange"_s << false;
        QTest::addRow("spent after caching") << u"AXWindow"_s << true;
    }
    void aSpentBudget() {
        QFETCH(QString, slowLabel);
        QFETCH(bool, staysCached);
        AccessibilityFixture fixture;
        // 600 ms on one call is enough to use up the read's budget. The whole read is then given
        // up, although the text was asked for before either of these attributes.
        fixture.desktop.addFault(fixture.field, slowLabel, SimulatedFault::latencyOf(600ms));
        QVERIFY(!readField(fixture));
        QCOMPARE(failure(fixture).value(u"reason"_s), u"applicationUnresponsive"_s);
        QCOMPARE(fixture.on([&] { return fixture.service->capabilitiesByElementIdentity.size(); }),
                 staysCached ? 1 : 0);
        QVERIFY(fixture.recorder.named(u"focus.changed"_s).isEmpty());
        const auto completed = fixture.recorder.named(u"field_read.completed"_s);
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed[0].metadata.value(u"outcome"_s), u"applicationUnresponsive"_s);
    }

    void geometryAndEngine() {
        AccessibilityFixture fixture;
        ReadOptions options;
        options.includeGeometry = true;
        const auto snapshot = readField(fixture, options);
        QVERIFY(snapshot);
        QCOMPARE(snapshot->frame, std::optional<QRectF>(QRectF(120, 140, 400, 200)));
        QVERIFY(!snapshot->visibleContainerFrame); // native
        QCOMPARE(snapshot->compatibility.engine, dz::TextEngine::native);

        const dz::AXElement area = fixture.desktop.addElement(fixture.window, u"AXWebArea"_s, {}, QRectF(100, 120, 700, 500));
        const dz::AXElement group = fixture.desktop.addElement(area, u"AXGroup"_s);
        dz::SimulatedDesktop::TextField setup;
        setup.value = u"Web text here"_s;
        setup.frame = QRectF(150, 160, 300, 40);
        const dz::AXElement webField = fixture.desktop.addTextField(group, setup);
        fixture.desktop.setFocusedElement(webField);
        const auto web = readField(fixture, options);
        QVERIFY(web);
        QCOMPARE(web->compatibility.engine, dz::TextEngine::web);
        // The frame comes from the enclosing web area, not from the group in between or from the
        // window.
        QCOMPARE(web->visibleContainerFrame, std::optional<QRectF>(QRectF(100, 120, 700, 500)));
        QCOMPARE(fixture.recorder.named(u"focus.changed"_s).size(), 2);
    }

    void anElectronApplicationIsActivatedAtMostOnceEveryThreeSeconds() {
        AccessibilityFixture fixture;
        auto folder = std::make_shared<ElectronFolder>();
        // The probe has to be in place before the first read, because the host found then is kept
        // for the bundle identifier.
        fixture.on([&] { fixture.service->folderProbe = folder; });
        QVERIFY(readField(fixture));
        fixture.desktop.uptime().advance(std::chrono::seconds(1));
        QVERIFY(readField(fixture));
        QCOMPARE(fixture.recorder.named(u"activation.requested"_s).size(), 1);
        // 1 s + 2 s brings the clock to 3 s after the first request, and a gap of exactly 3 s
        // already allows the next.
        fixture.desktop.uptime().advance(std::chrono::seconds(2));
        QVERIFY(readField(fixture));
        const auto requested = fixture.recorder.named(u"activation.requested"_s);
        QCOMPARE(requested.size(), 2);
        QCOMPARE(requested[0].metadata.value(u"host"_s), u"electron"_s);
        QVERIFY(requested[0].metadata.value(u"results"_s).startsWith(u"AXManualAccessibility="_s));
        QCOMPARE(folder->looks.load(), 1); // the host is detected once per bundle identifier
    }

    void geometryLines() {
        AccessibilityFixture fixture;
        auto defaults = std::make_shared<dz::InMemoryUserDefaults>();
        defaults->set(u"geometryDiagnosticsEnabled"_s, true);
        // The service takes its geometry diagnostics when it is built, so the fixture's own
        // service is replaced by one with the switch turned on. The rest comes from the same
        // desktop, whose state the expected lines describe.
        fixture.service = std::make_unique<AccessibilityService>(AccessibilityService::Dependencies{
            fixture.actor, fixture.desktop.accessibility(), fixture.desktop.runningApplications(),
            fixture.desktop.keyboard(), fixture.desktop.uptime(), fixture.recorder.log,
            std::make_shared<dz::GeometryDiagnostics>(defaults)});
        // Static because the message handler is a plain function pointer, so its lambda cannot
        // capture; cleared because a static outlives one run of the test.
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context,
                                                                    const QString &message) {
            if (QByteArrayView(context.category) == "com.tessavornick.DazEviza.Geometry") {
                lines.append(message);
            }
        });
        ReadOptions options;
        options.includeGeometry = true;
        QVERIFY(readField(fixture, options));
        // Asking for the bounds of the first character produces the second line; the read before
        // it produced the first.
        QVERIFY(fixture.on([&] { return fixture.service->bounds({0, 1}, fixture.field).has_value(); }));
        qInstallMessageHandler(previous);
        const QString identity = QString::number(fixture.field.identity());
        QCOMPARE(lines, (QStringList{
                            u"FIELD bundle=com.example.editor pid=501 role=AXTextArea identity="_s + identity +
                                u" rawElement={x=120.0,y=140.0,w=400.0,h=200.0} rawWindow={x=100.0,y=100.0,w=800.0,h=600.0}"
                                u" space=screen normalizedElement={x=120.0,y=140.0,w=400.0,h=200.0}"_s,
                            u"BOUNDS identity="_s + identity +
                                u" range=0:1 rawBounds={x=124.0,y=142.0,w=8.0,h=16.0} space=screen usable=true"
                                u" normalizedBounds={x=124.0,y=142.0,w=8.0,h=16.0}"_s,
                        }));
    }

    void windowFrameFallsBackOnTheParents() {
        AccessibilityFixture fixture;
        // The field cannot name its window, so the service must climb through the parents; the
        // result is the window's own frame, the same as rawWindow in the test above.
        fixture.desktop.addFault(fixture.field, u"AXWindow"_s, SimulatedFault::errorAlways(AXError::attributeUnsupported));
        const auto frame = fixture.on([&] { return fixture.service->windowFrame(fixture.field); });
        QCOMPARE(frame, std::optional<QRectF>(QRectF(100, 100, 800, 600)));
    }
};

DZ_TEST_MAIN(FocusedFieldReadTest)
#include "tst_focused_field_read.moc"
