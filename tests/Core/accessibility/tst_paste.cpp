// Paste delivery on the simulated desktop: a replacement pasted into a field that cannot set
// its selected text, by command-V or through the Edit menu, with the user's clipboard saved and
// given back; the spacing between pastes; the failures that leave the clipboard as it was; and
// the Delete key of an empty replacement, posted only over a selection read as non-empty; the
// writer's check run in the job that presses the key; no key pressed while the user holds one.
#include "AccessibilityTestSupport.h"
#include "Platform/Simulated/SimulatedKeyboardLayout.h"
#include "Platform/Simulated/SimulatedPasteboard.h"
#include "support/TestMain.h"

#include <atomic>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using dz::AccessibilityService;
using dz::AXElement;
using dz::FieldTextEditing;
using dz::PasteboardItem;
using dz::PasteboardLease;
using dz::PasteCheck;
using dz::PasteDelivery;
using dz::PasteFailure;
using dz::SimulatedDesktop;
using dz::SimulatedFault;
using dz::SimulatedKeyEvent;
using dz::UTF16Range;
using dz::test::run;

// Needed for the checks and failures that travel through the data tables as columns.
Q_DECLARE_METATYPE(dz::PasteCheck)
Q_DECLARE_METATYPE(dz::PasteFailure)
Q_DECLARE_METATYPE(std::optional<dz::PasteFailure>)

namespace {

const QString plain = QString(dz::Pasteboard::plainTextType);
const QString transient = QString(dz::TemporaryPasteboard::transientType);
const QString concealed = QString(dz::TemporaryPasteboard::concealedType);
const QString html = u"public.html"_s;
constexpr std::uint64_t command = dz::KeyEventFlags::command;

// The simulated pasteboard, seen through a hook that runs after each write of the system.
class HookedPasteboard final : public dz::Pasteboard {
public:
    // Keeps a reference and owns nothing, so the wrapped pasteboard has to outlive this object.
    explicit HookedPasteboard(dz::SimulatedPasteboard &pasteboard) : m_pasteboard(pasteboard) {}
    [[nodiscard]] qint64 changeCount() const override { return m_pasteboard.changeCount(); }
    [[nodiscard]] QList<PasteboardItem> items() const override { return m_pasteboard.items(); }
    bool clearAndWrite(const QList<PasteboardItem> &items) override {
        const bool written = m_pasteboard.clearAndWrite(items);
        // Runs after failed writes too, and after the write that gives the clipboard back. Hooks
        // therefore look at the pasteboard's text to tell which write they follow. User copies go
        // straight to the wrapped pasteboard and do not come through here.
        if (afterWrite) {
            afterWrite();
        }
        return written;
    }
    // Called inside the write, so a hook changes the desktop after the clipboard was replaced and
    // before the paste goes on to its key press. Left empty, it does nothing.
    std::function<void()> afterWrite;

private:
    dz::SimulatedPasteboard &m_pasteboard;
};

// A layout that answers what the test says.
class FixedLayout final : public dz::KeyboardLayout {
public:
    // Ignores the character, the layout and the flag it is asked about; an empty answer plays a
    // layout on which no key types the character.
    [[nodiscard]] std::optional<std::uint16_t> keyCode(QChar, const std::optional<QString> &, bool) const override {
        return answer;
    }
    std::optional<std::uint16_t> answer;
};

// An editor whose text area has no selected-text setter, "wrld" selected, and "mine" (with an
// HTML version) on the clipboard.
struct PasteFixture : dz::test::AccessibilityFixture {
    // The base fixture's service is replaced by one that has the paste clock, the temporary
    // pasteboard and the layout. These are members of this class and exist by the time the body
    // runs.
    PasteFixture() : AccessibilityFixture(true, u"Hello wrld"_s) {
        // A field that refused no setter would not need a paste; this is what sends a replacement
        // through the clipboard.
        desktop.setSettable(field, u"AXSelectedText"_s, false);
        desktop.userSelect(field, {6, 4});
        // The host reads the pasteboard when its paste happens, not now, so it inserts whatever
        // the clipboard holds at the press.
        desktop.setPasteSource([this] { return pasteboard.plainText(); });
        pasteboard.userCopy(userClipboard);
        service = std::make_unique<AccessibilityService>(
            AccessibilityService::Dependencies{actor, desktop.accessibility(), desktop.runningApplications(),
                                               desktop.keyboard(), desktop.uptime(), recorder.log},
            AccessibilityService::PasteDependencies{clock, temporary, layout});
        // The tests count accessibility calls, and those made while setting up must not be among
        // them.
        desktop.clearCalls();
    }
    // The service lives in the base class, which is destroyed after this class's members. Without
    // the reset it would outlast the clock, the layout and the temporary pasteboard it was built
    // with.
    ~PasteFixture() { service.reset(); }

    // The paste without a check. It runs to its end before returning, and an empty result means
    // the paste failed. It does not move the paste clock, so it suits pastes that do not have to
    // wait.
    std::optional<PasteboardLease> paste(const QString &text, PasteDelivery delivery = PasteDelivery::keyboardShortcut) {
        return run(service->paste(text, delivery, field));
    }
    // A checked paste, run while the paste clock moves on in steps of `step` whenever the paste
    // waits; the result and the virtual time it took.
    std::pair<tl::expected<PasteboardLease, PasteFailure>, dz::Duration>
    checkedPaste(const QString &text, const PasteCheck &check, dz::Duration step = std::chrono::milliseconds(10)) {
        std::optional<tl::expected<PasteboardLease, PasteFailure>> result;
        // The coroutine reaches its captures through this lambda object, so the lambda has to stay
        // alive until the coroutine has ended; a temporary would be gone at the first suspension.
        auto body = [&]() -> QCoro::Task<> {
            result = co_await service->paste(text, PasteDelivery::keyboardShortcut, field, check);
        };
        const dz::Duration start = clock.monotonic();
        // The task starts running here, up to its first suspension; the loop below then drives it
        // on.
        auto task = body();
        while (!result) {
            // The clock moves only once a sleeper is registered. Advanced earlier, the step would
            // be over before the sleep began and would not count towards it. The 5000 ms are real
            // time and end a test that hangs.
            if (!QTest::qWaitFor([&] { return result || clock.pendingSleepers() > 0; }, 5000)) {
                qWarning("the paste neither ended nor waited");
                // A duration no test expects, so a hang cannot pass for a paste that was refused
                // after a normal wait.
                return {tl::unexpected(PasteFailure::unavailable), dz::Duration::max()};
            }
            if (!result) {
                clock.advance(step);
            }
        }
        return {*result, clock.monotonic() - start};
    }
    // The check of the fixture's field as it stands: "wrld" selected in "Hello wrld".
    static PasteCheck intactCheck() { return PasteCheck{u"Hello wrld"_s, UTF16Range{6, 4}, u"wrld"_s, false}; }
    void finish(const PasteboardLease &lease) { run(service->finishPaste(lease)); }
    QString text() const { return desktop.text(field); }

    // The metadata of the events with this name, in order; the log is emptied.
    QList<QMap<QString, QString>> events(const QString &name) {
        QList<QMap<QString, QString>> result;
        for (const auto &event : recorder.named(name)) {
            result.append(event.metadata);
        }
        return result;
    }
    QStringList eventNames() {
        QStringList names;
        for (const auto &event : recorder.events()) {
            // Other events of the service are left out, so a comparison of the names shows just
            // the order of paste and menu events.
            if (event.name.startsWith(u"paste."_s) || event.name.startsWith(u"menu_action."_s)) {
                names.append(event.name);
            }
        }
        return names;
    }

    // A menu bar with an Edit menu whose Paste item makes the host paste.
    AXElement addEditMenu(const QString &character = u"V"_s, std::int64_t modifiers = 0, bool enabled = true,
                          bool inSubmenu = false) {
        const AXElement bar = desktop.addMenuBar(app);
        AXElement menu = desktop.addMenu(bar, u"Edit"_s);
        // A different command item comes first, so the search has to go by the command character
        // and cannot take the first item.
        desktop.addMenuItem(menu, {u"Copy"_s, u"C"_s, 0, true, {}});
        if (inSubmenu) {
            const AXElement more = desktop.addMenuItem(menu, {u"More"_s, {}, 0, true, {}});
            // From here on the Paste item goes into a menu below "More" and is no longer a direct
            // item of Edit.
            menu = desktop.addElement(more, u"AXMenu"_s);
        }
        // Pressing the item makes the host paste as command-V would, so the text in the field
        // shows whether the item was pressed.
        auto press = [this] { (void)desktop.keyboard().postKey(dz::VirtualKey::v, command); };
        return desktop.addMenuItem(menu, {u"Paste"_s, character, modifiers, enabled, press});
    }

    // One item with two types, so a restore that kept only the plain text would be noticed.
    const QList<PasteboardItem> userClipboard{{{plain, "mine"}, {html, "<b>mine</b>"}}};
    // Given back by the service, the item carries the transient marker as an extra type with empty
    // data. Comparing with this list or with the one above tells whether the clipboard was written
    // at all.
    const QList<PasteboardItem> userClipboardRestored{{{plain, "mine"}, {html, "<b>mine</b>"}, {transient, {}}}};
    dz::ManualClock clock;
    dz::SimulatedPasteboard pasteboard;
    // Members are built in the order they are declared: this one needs the pasteboard above, and
    // the temporary pasteboard below needs this one and the clock.
    HookedPasteboard hooked{pasteboard};
    dz::SimulatedKeyboardLayout layout;
    dz::TemporaryPasteboard temporary{hooked, clock};
};

} // namespace

// A paste takes three steps. prepareToPaste waits out the spacing and tells whether it had to,
// paste puts the text on the clipboard, presses the key and returns a lease, and finishPaste gives
// the clipboard back for that lease. The tests go through these steps and interfere between them.
class PasteTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Through the field writer's interface: a replacement pasted into a field without the
    // selected-text setter, read back, and the clipboard given back with its marker.
    void pasteIntoFieldWithoutSelectedTextSetter() {
        PasteFixture fixture;
        FieldTextEditing &editing = *fixture.service;
        // Nothing was pasted before, so there is no spacing to wait for and the answer is false.
        QVERIFY(!run(editing.prepareToPaste()));
        // The direct way has to fail first; otherwise the test would not show that a paste is
        // needed.
        QVERIFY(!fixture.on([&] { return editing.setSelectedText(u"world"_s, fixture.field); }));
        QVERIFY(fixture.on([&] { return editing.isFocused(fixture.field); }));

        const auto lease = run(editing.paste(u"world"_s, PasteDelivery::keyboardShortcut, fixture.field));
        QVERIFY(lease);
        // Key 9 goes down and up, both times with the command flag.
        QCOMPARE(fixture.desktop.postedKeys(), (QList<SimulatedKeyEvent>{{9, command, true}, {9, command, false}}));
        QCOMPARE(fixture.on([&] { return editing.copyString(fixture.field, u"AXValue"_s); }),
                 std::optional(u"Hello world"_s));
        // The caret stands behind the pasted word: it began at 6 and has five characters, so 11.
        QCOMPARE(fixture.on([&] { return editing.copyRange(fixture.field, u"AXSelectedTextRange"_s); }),
                 std::optional(UTF16Range{11, 0}));
        QCOMPARE(fixture.on([&] { return editing.copyInt(fixture.field, u"AXNumberOfCharacters"_s); }),
                 std::optional<qint64>(11));
        // While the paste is out, the clipboard holds the replacement with both markers.
        QCOMPARE(fixture.pasteboard.items(),
                 (QList<PasteboardItem>{{{plain, "world"}, {transient, {}}, {concealed, {}}}}));

        run(editing.finishPaste(*lease));
        // The user's item is back with both its types, and the concealed marker of the replacement
        // is gone.
        QCOMPARE(fixture.pasteboard.items(), fixture.userClipboardRestored);

        const auto dispatched = fixture.events(u"paste.dispatched"_s);
        QCOMPARE(dispatched.size(), 1);
        // The whole map is compared, so an entry added to the event has to be added here as well.
        // The snapshot counts are those of the user's clipboard, one item with two types.
        const QMap<QString, QString> expected{
            {u"outcome"_s, u"dispatched"_s},
            {u"delivery"_s, u"keyboardShortcut"_s},
            {u"replacementUTF16Count"_s, u"5"_s},
            {u"sincePreviousPasteMs"_s, u"none"_s},
            {u"processID"_s, u"501"_s},
            {u"focusedAtDispatch"_s, u"true"_s},
            {u"snapshotMs"_s, u"0"_s},
            {u"snapshotCarried"_s, u"false"_s},
            {u"snapshotItemCount"_s, u"1"_s},
            {u"snapshotTypeCount"_s, u"2"_s},
            {u"snapshotRemote"_s, u"false"_s},
        };
        QCOMPARE(dispatched[0], expected);
        QCOMPARE(fixture.events(u"paste.restored"_s),
                 (QList<QMap<QString, QString>>{{{u"clipboardHeldReplacement"_s, u"true"_s}}}));
    }

    void pasteKeyFollowsTheLayout_data() {
        QTest::addColumn<std::optional<std::uint16_t>>("layoutKey");
        QTest::addColumn<std::uint16_t>("posted");
        QTest::addRow("the layout's key for v") << std::optional<std::uint16_t>(47) << std::uint16_t(47);
        QTest::addRow("no key types v: 9") << std::optional<std::uint16_t>() << std::uint16_t(9);
    }
    void pasteKeyFollowsTheLayout() {
        QFETCH(std::optional<std::uint16_t>, layoutKey);
        QFETCH(std::uint16_t, posted);
        PasteFixture fixture;
        FixedLayout fixed;
        fixed.answer = layoutKey;
        // The service takes its layout when it is built, so testing another layout means building
        // another service.
        fixture.service = std::make_unique<AccessibilityService>(
            AccessibilityService::Dependencies{fixture.actor, fixture.desktop.accessibility(),
                                               fixture.desktop.runningApplications(), fixture.desktop.keyboard(),
                                               fixture.desktop.uptime(), fixture.recorder.log},
            AccessibilityService::PasteDependencies{fixture.clock, fixture.temporary, fixed});
        (void)fixture.paste(u"world"_s);
        // Only the key-down event is checked here: the key code follows the layout, the command
        // flag stays.
        QCOMPARE(fixture.desktop.postedKeys().value(0), (SimulatedKeyEvent{posted, command, true}));
        // The layout was declared after the fixture and is destroyed before it, so the service
        // built on it has to go first.
        fixture.service.reset();
    }

    // The simulated layout without "v": command and key 9 still paste.
    void layoutWithoutV() {
        PasteFixture fixture;
        fixture.layout.setCurrent(dz::SimulatedKeyboardLayout::russian);
        QVERIFY(fixture.paste(u"world"_s));
        QCOMPARE(fixture.text(), u"Hello world"_s);
        QCOMPARE(fixture.desktop.postedKeys().value(0), (SimulatedKeyEvent{9, command, true}));
    }

    // The events tell how far the paste came. Failures before or at the write leave just
    // paste.failed; those after a successful write add paste.restored, because the user's
    // clipboard has to be put back.
    void failuresLeaveTheClipboard_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("events");
        QTest::addRow("field not focused") << u"notFocused"_s << u"fieldNotFocused"_s << QStringList{u"paste.failed"_s};
        QTest::addRow("clipboard from another device")
            << u"remote"_s << u"remoteClipboard"_s << QStringList{u"paste.failed"_s};
        QTest::addRow("write fails") << u"writeFails"_s << u"pasteboardUnavailable"_s << QStringList{u"paste.failed"_s};
        QTest::addRow("key cannot be posted")
            << u"keyFault"_s << u"dispatchFailed"_s << QStringList{u"paste.failed"_s, u"paste.restored"_s};
        QTest::addRow("focus lost after the write")
            << u"focusLost"_s << u"dispatchFailed"_s << QStringList{u"paste.failed"_s, u"paste.restored"_s};
    }
    void failuresLeaveTheClipboard() {
        QFETCH(QString, failure);
        QFETCH(QString, outcome);
        QFETCH(QStringList, events);
        PasteFixture fixture;
        if (failure == u"notFocused"_s) {
            const AXElement other = fixture.desktop.addTextField(fixture.window, {});
            fixture.desktop.setFocusedElement(other);
        } else if (failure == u"remote"_s) {
            fixture.pasteboard.remoteCopyText(u"from the phone"_s);
        } else if (failure == u"writeFails"_s) {
            // One write fails and no second attempt saves the paste. Nothing reached the
            // clipboard, so there is nothing to restore either.
            fixture.pasteboard.failWrites(1);
        } else if (failure == u"keyFault"_s) {
            fixture.desktop.setKeyEventFault(SimulatedDesktop::KeyEventFault::keyDown);
        } else if (failure == u"focusLost"_s) {
            const AXElement other = fixture.desktop.addTextField(fixture.window, {});
            fixture.hooked.afterWrite = [&fixture, other] {
                // The hook runs for the restoring write as well; the focus is to move only after
                // the replacement was written.
                if (fixture.pasteboard.plainText() == u"world"_s) {
                    fixture.desktop.setFocusedElement(other);
                }
            };
        }
        // Read after the setup, because the copy from another device changes what the clipboard
        // holds.
        const auto before = fixture.pasteboard.plainText();
        QCOMPARE(fixture.paste(u"world"_s), std::optional<PasteboardLease>());
        QCOMPARE(fixture.pasteboard.plainText(), before);
        QCOMPARE(fixture.text(), u"Hello wrld"_s);
        // A lease left pending here would have no owner, since the caller received none to finish.
        QVERIFY(!fixture.temporary.hasPendingLease());
        QCOMPARE(fixture.eventNames(), events);
        const auto failed = fixture.events(u"paste.failed"_s);
        QCOMPARE(failed.value(0).value(u"outcome"_s), outcome);
        // The focus is looked at again after the write, and no key goes out, so the text cannot
        // land in the other field.
        if (failure == u"focusLost"_s) {
            QCOMPARE(failed.value(0).value(u"focusedAtDispatch"_s), u"false"_s);
            QVERIFY(fixture.desktop.postedKeys().isEmpty());
        }
        if (events.contains(u"paste.restored"_s)) {
            QCOMPARE(fixture.events(u"paste.restored"_s).value(0).value(u"clipboardHeldReplacement"_s), u"true"_s);
            QCOMPARE(fixture.pasteboard.items(), fixture.userClipboardRestored);
        }
        if (failure == u"remote"_s) {
            // The remote clipboard is declined before anything is written over it, and the event
            // says so.
            QCOMPARE(fixture.pasteboard.writeCount(), 0);
            QCOMPARE(failed.value(0).value(u"snapshotDeclined"_s), u"true"_s);
        }
    }

    void editMenu_data() {
        QTest::addColumn<QString>("character");
        QTest::addColumn<qint64>("modifiers");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("inSubmenu");
        QTest::addColumn<bool>("pasted");
        QTest::addRow("Paste item with command-V") << u"V"_s << qint64(0) << true << false << true;
        // The case of the menu's command character does not matter.
        QTest::addRow("lower-case command character") << u"v"_s << qint64(0) << true << false << true;
        QTest::addRow("disabled item") << u"V"_s << qint64(0) << false << false << false;
        // In these rows 0 stands for command alone. An item with any other value is a different
        // shortcut, even if its character is V.
        QTest::addRow("other modifiers than command") << u"V"_s << qint64(1) << true << false << false;
        // The search stays in the Edit menu's own items, so an item one level down is not found.
        QTest::addRow("only in a submenu") << u"V"_s << qint64(0) << true << true << false;
    }
    void editMenu() {
        QFETCH(QString, character);
        QFETCH(qint64, modifiers);
        QFETCH(bool, enabled);
        QFETCH(bool, inSubmenu);
        QFETCH(bool, pasted);
        PasteFixture fixture;
        (void)fixture.addEditMenu(character, modifiers, enabled, inSubmenu);
        const auto lease = fixture.paste(u"world"_s, PasteDelivery::editMenu);
        QCOMPARE(lease.has_value(), pasted);
        if (pasted) {
            QCOMPARE(fixture.text(), u"Hello world"_s);
            // The press is counted as well as the text: a second press would paste once more.
            const auto calls = fixture.desktop.calls();
            QCOMPARE(std::count_if(calls.begin(), calls.end(),
                                   [](const dz::SimulatedCall &call) { return call.label == u"action:AXPress"_s; }),
                     1);
            QCOMPARE(fixture.events(u"paste.dispatched"_s).value(0).value(u"delivery"_s), u"editMenu"_s);
            fixture.finish(*lease);
        } else {
            QCOMPARE(fixture.text(), u"Hello wrld"_s);
            // The clipboard is already replaced when the menu is searched, so a missing item leads
            // to a failure and then to a restore.
            QCOMPARE(fixture.eventNames(),
                     (QStringList{u"menu_action.item_not_found"_s, u"paste.failed"_s, u"paste.restored"_s}));
            QCOMPARE(fixture.events(u"menu_action.item_not_found"_s).value(0),
                     (QMap<QString, QString>{{u"processID"_s, u"501"_s}, {u"commandCharacter"_s, u"v"_s}}));
        }
        QCOMPARE(fixture.pasteboard.items(), fixture.userClipboardRestored);
    }

    void spacingBetweenPastes() {
        PasteFixture fixture;
        QVERIFY(fixture.paste(u"world"_s));
        // Two clocks are at work. The desktop's uptime measures the time since the last paste, and
        // the fixture's clock is the one the wait sleeps on. With 200 ms gone, 300 of the 500 ms
        // remain.
        fixture.desktop.uptime().advance(200ms);

        // Empty until the coroutine has ended, which sets a wait still going on apart from the
        // answer "did not wait".
        std::optional<bool> waited;
        auto prepare = [&]() -> QCoro::Task<> { waited = co_await fixture.service->prepareToPaste(); };
        auto task = prepare();
        // The sleep must be registered before the clock is moved, or the steps below would not be
        // counted from its start.
        QTRY_COMPARE(fixture.clock.pendingSleepers(), std::size_t(1));
        // One millisecond short of the remaining 300, so the wait must still be going on; the next
        // step completes it.
        fixture.clock.advance(299ms);
        QVERIFY(!waited);
        fixture.clock.advance(1ms);
        QTRY_VERIFY(waited);
        QVERIFY(*waited);

        fixture.desktop.userSelect(fixture.field, {0, 5});
        QVERIFY(fixture.paste(u"Howdy"_s));
        // Still 200, because the steps above moved the paste clock and not the uptime.
        QCOMPARE(fixture.events(u"paste.dispatched"_s).value(1).value(u"sincePreviousPasteMs"_s), u"200"_s);
        // 0.5 s or more after a dispatched paste: no wait.
        fixture.desktop.uptime().advance(500ms);
        // Exactly 500 ms is enough already; the wait is for less than that.
        QVERIFY(!run(fixture.service->prepareToPaste()));
        QCOMPARE(fixture.clock.pendingSleepers(), std::size_t(0));
    }

    void cancelledWaitEndsAtOnce() {
        PasteFixture fixture;
        QVERIFY(fixture.paste(u"world"_s));
        std::optional<bool> waited;
        auto prepare = [&]() -> QCoro::Task<> { waited = co_await fixture.service->prepareToPaste(); };
        auto task = prepare();
        QTRY_COMPARE(fixture.clock.pendingSleepers(), std::size_t(1));
        // Destroying the service ends the wait although the clock was not moved. The coroutine
        // still completes, and it answers true because it had begun to wait.
        fixture.service.reset();
        QTRY_VERIFY(waited);
        QVERIFY(*waited);
    }

    void overlappingPastes() {
        PasteFixture fixture;
        const auto first = fixture.paste(u"world"_s);
        fixture.desktop.userSelect(fixture.field, {0, 5});
        // Goes out at once although the first paste is not finished: the spacing is kept by
        // prepareToPaste, which is not called here, and not by paste itself.
        const auto second = fixture.paste(u"Howdy"_s);
        QVERIFY(first && second);
        QCOMPARE(fixture.text(), u"Howdy world"_s);
        // The clipboard held "world" at this moment, which is not the user's. The second paste
        // takes over the contents saved by the first instead of saving the replacement.
        QCOMPARE(fixture.events(u"paste.dispatched"_s).value(1).value(u"snapshotCarried"_s), u"true"_s);
        // The newer paste has taken over the clipboard, so finishing the older one must leave
        // "Howdy" where it is.
        fixture.finish(*first);
        QCOMPARE(fixture.pasteboard.plainText(), std::optional(u"Howdy"_s));
        fixture.finish(*second);
        QCOMPARE(fixture.pasteboard.items(), fixture.userClipboardRestored);
        // Finishing the same lease again is harmless: the clipboard stays as restored and the
        // event says "superseded".
        fixture.finish(*second);
        QCOMPARE(fixture.pasteboard.items(), fixture.userClipboardRestored);
        QStringList held;
        for (const auto &event : fixture.events(u"paste.restored"_s)) {
            held.append(event.value(u"clipboardHeldReplacement"_s));
        }
        QCOMPARE(held, (QStringList{u"superseded"_s, u"true"_s, u"superseded"_s}));
    }

    void userCopyBeforeFinishSurvives() {
        PasteFixture fixture;
        const auto lease = fixture.paste(u"world"_s);
        QVERIFY(lease);
        // Once the user has copied something, the saved contents are out of date, and giving them
        // back would destroy the newer copy.
        fixture.pasteboard.userCopyText(u"copied meanwhile"_s);
        fixture.finish(*lease);
        QCOMPARE(fixture.pasteboard.plainText(), std::optional(u"copied meanwhile"_s));
        QCOMPARE(fixture.events(u"paste.restored"_s).value(0).value(u"clipboardHeldReplacement"_s), u"false"_s);
    }

    // An empty replacement deletes the selection with the Delete key, and only a selection that
    // was read as non-empty: Delete over a bare caret would remove the user's character.
    void deletion_data() {
        QTest::addColumn<std::optional<UTF16Range>>("selection"); // nothing: the range cannot be read
        QTest::addColumn<bool>("keyFault");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("text");
        // The range {5, 5} takes in the space before "wrld", so "Hello" remains.
        QTest::addRow("selection deleted") << std::optional(UTF16Range{5, 5}) << false << u"deleteKeyPosted"_s
                                           << u"Hello"_s;
        QTest::addRow("caret only: nothing deleted")
            << std::optional(UTF16Range{10, 0}) << false << u"selectionEmpty"_s << u"Hello wrld"_s;
        // A range that cannot be read is treated like an empty one and reported with the same
        // outcome.
        QTest::addRow("selection unreadable: nothing deleted")
            << std::optional<UTF16Range>() << false << u"selectionEmpty"_s << u"Hello wrld"_s;
        QTest::addRow("Delete cannot be posted")
            << std::optional(UTF16Range{5, 5}) << true << u"deleteKeyUnavailable"_s << u"Hello wrld"_s;
    }
    void deletion() {
        QFETCH(std::optional<UTF16Range>, selection);
        QFETCH(bool, keyFault);
        QFETCH(QString, outcome);
        QFETCH(QString, text);
        PasteFixture fixture;
        if (selection) {
            fixture.desktop.userSelect(fixture.field, *selection);
        } else {
            // The caret stands at the end, so a Delete key posted by mistake would remove the "d"
            // and show in the text.
            fixture.desktop.userSelect(fixture.field, {10, 0});
            fixture.desktop.addFault(fixture.field, u"AXSelectedTextRange"_s,
                                     SimulatedFault::errorAlways(dz::AXError::cannotComplete));
        }
        if (keyFault) {
            fixture.desktop.setKeyEventFault(SimulatedDesktop::KeyEventFault::source);
        }
        const auto lease = fixture.paste(QString());
        QCOMPARE(lease.has_value(), outcome == u"deleteKeyPosted"_s);
        QCOMPARE(fixture.text(), text);
        // A deletion needs no clipboard, whether it succeeds or fails.
        QCOMPARE(fixture.pasteboard.writeCount(), 0);
        const auto events = fixture.events(lease ? u"paste.dispatched"_s : u"paste.failed"_s);
        QCOMPARE(events.size(), 1);
        // There are no snapshot entries, because the clipboard was not saved either.
        QCOMPARE(events[0],
                 (QMap<QString, QString>{{u"outcome"_s, outcome},
                                         {u"delivery"_s, u"keyboardShortcut"_s},
                                         {u"replacementUTF16Count"_s, u"0"_s},
                                         {u"sincePreviousPasteMs"_s, u"none"_s}}));
        if (lease) {
            // Key 51 without any flag; with command held it would be a different shortcut.
            QCOMPARE(fixture.desktop.postedKeys().value(0), (SimulatedKeyEvent{51, 0, true}));
            fixture.finish(*lease);
            // A deletion returns a lease like a paste does, so callers can finish both in the same
            // way. Nothing was replaced on the clipboard, so finishing it changes nothing.
            QCOMPARE(fixture.events(u"paste.restored"_s).value(0).value(u"clipboardHeldReplacement"_s),
                     u"superseded"_s);
            // The Delete key does not count as a dispatched paste.
            QVERIFY(!run(fixture.service->prepareToPaste()));
        } else if (!keyFault) {
            QVERIFY(fixture.desktop.postedKeys().isEmpty());
        }
        // The list without the transient marker: the user's clipboard was not even rewritten.
        QCOMPARE(fixture.pasteboard.items(), fixture.userClipboard);
    }

    // The check runs in the job that presses the key: what the user does while the clipboard is
    // being replaced (between the writer's guard and the press) stops the paste, nothing is
    // pressed, and the clipboard is the user's again.
    void checkedPasteMeetsTheFieldAtThePress_data() {
        QTest::addColumn<QString>("userAction");
        QTest::addColumn<std::optional<PasteFailure>>("failure");
        QTest::addColumn<QString>("after");
        QTest::addRow("nothing") << u"none"_s << std::optional<PasteFailure>() << u"Hello world"_s;
        // The user's edit leaves "wrld" selected, now at {9, 4}. The whole field text is compared
        // too, and it is the text that gives the change away.
        QTest::addRow("typed elsewhere") << u"type"_s << std::optional(PasteFailure::sourceChanged) << u"Hi Hello wrld"_s;
        QTest::addRow("moved the selection") << u"select"_s << std::optional(PasteFailure::rangeNotSelectable)
                                             << u"Hello wrld"_s;
        QTest::addRow("focused another field") << u"focus"_s << std::optional(PasteFailure::fieldNotFocused)
                                               << u"Hello wrld"_s;
    }
    void checkedPasteMeetsTheFieldAtThePress() {
        QFETCH(QString, userAction);
        QFETCH(std::optional<PasteFailure>, failure);
        QFETCH(QString, after);
        PasteFixture fixture;
        const AXElement other = fixture.desktop.addTextField(fixture.window, {});
        // The action falls between the write of the replacement and the key press, the stretch
        // that a check made before the write would miss.
        fixture.hooked.afterWrite = [&] {
            if (fixture.pasteboard.plainText() != u"world"_s) {
                return; // the clipboard given back, not ours
            }
            if (userAction == u"type"_s) {
                fixture.desktop.userEdit(fixture.field, u"Hi Hello wrld"_s, {9, 4});
            } else if (userAction == u"select"_s) {
                fixture.desktop.userSelect(fixture.field, {0, 5});
            } else if (userAction == u"focus"_s) {
                fixture.desktop.setFocusedElement(other);
            }
        };
        const auto [pasted, took] = fixture.checkedPaste(u"world"_s, PasteFixture::intactCheck());
        // No virtual time passes, so a refusal comes at once and is not the end of a wait.
        QCOMPARE(took, dz::Duration::zero());
        QCOMPARE(fixture.text(), after);
        if (!failure) {
            QVERIFY(pasted);
            // One key down and one key up, so the paste was pressed once.
            QCOMPARE(fixture.desktop.postedKeys().size(), 2);
            fixture.finish(*pasted);
        } else {
            QVERIFY(!pasted);
            QCOMPARE(pasted.error(), *failure);
            QVERIFY(fixture.desktop.postedKeys().isEmpty());
            QVERIFY(!fixture.temporary.hasPendingLease());
            // Not counted as a dispatched paste: the next one need not wait.
            QVERIFY(!run(fixture.service->prepareToPaste()));
        }
        // The marker is there in the refused rows too, because the replacement was already written
        // and the user's contents had to be put back.
        QCOMPARE(fixture.pasteboard.items(), fixture.userClipboardRestored);
    }

    // The check itself, with the field as it stands when the paste starts.
    void checkedPasteRefusesAStaleCheck_data() {
        QTest::addColumn<PasteCheck>("check");
        QTest::addColumn<QString>("text");
        QTest::addColumn<PasteFailure>("failure");
        QTest::addRow("other field text") << PasteCheck{u"Hello wrld!"_s, {6, 4}, u"wrld"_s, false} << u"world"_s
                                          << PasteFailure::sourceChanged;
        // The field has {6, 4} selected. A check for a part of that selection does not fit, even
        // though the text it names is really there.
        QTest::addRow("other range") << PasteCheck{u"Hello wrld"_s, {6, 3}, u"wrl"_s, false} << u"world"_s
                                     << PasteFailure::rangeNotSelectable;
        // The selected text is compared with its case, so "WRLD" does not stand for "wrld".
        QTest::addRow("other original") << PasteCheck{u"Hello wrld"_s, {6, 4}, u"WRLD"_s, false} << u"world"_s
                                        << PasteFailure::rangeNotSelectable;
        // An empty replacement goes through the same check before Delete is pressed.
        QTest::addRow("deletion over other text") << PasteCheck{u"Hello wrld!"_s, {6, 4}, u"wrld"_s, false} << QString()
                                                  << PasteFailure::sourceChanged;
    }
    void checkedPasteRefusesAStaleCheck() {
        QFETCH(PasteCheck, check);
        QFETCH(QString, text);
        QFETCH(PasteFailure, failure);
        PasteFixture fixture;
        const auto [pasted, took] = fixture.checkedPaste(text, check);
        QVERIFY(!pasted);
        QCOMPARE(pasted.error(), failure);
        QVERIFY(fixture.desktop.postedKeys().isEmpty());
        QCOMPARE(fixture.text(), u"Hello wrld"_s);
        QCOMPARE(fixture.pasteboard.plainText(), std::optional(u"mine"_s));
        QVERIFY(!fixture.temporary.hasPendingLease());
        // The logged outcome is the diagnostic name of the error the caller receives, so the log
        // and the result cannot tell different stories.
        QCOMPARE(fixture.events(u"paste.failed"_s).value(0).value(u"outcome"_s), dz::diagnosticName(failure));
    }

    // A selected line break passes only when the check allows it.
    void checkedPasteOverALineBreak() {
        for (const bool allowed : {false, true}) {
            PasteFixture fixture;
            // Selects the line break between the words. The check fits the field in text, range
            // and selection, so the flag alone decides.
            fixture.desktop.userEdit(fixture.field, u"Hello\nwrld"_s, {5, 1});
            const auto [pasted, took] =
                fixture.checkedPaste(u" "_s, PasteCheck{u"Hello\nwrld"_s, {5, 1}, u"\n"_s, allowed});
            QCOMPARE(pasted.has_value(), allowed);
            QCOMPARE(fixture.text(), allowed ? u"Hello wrld"_s : u"Hello\nwrld"_s);
            if (pasted) {
                fixture.finish(*pasted);
            }
            // Holds for the refused paste as well, where the replacement had been written and was
            // taken back.
            QCOMPARE(fixture.pasteboard.items(), fixture.userClipboardRestored);
        }
    }

    // While the user holds a key (ours would make it a shortcut), the paste waits between jobs
    // on the paste clock, at most half a second; a key still held then means no paste at all.
    void heldKeysDelayThePaste_data() {
        QTest::addColumn<QString>("when");
        // In the rows that paste, this is also the virtual time the paste is expected to take, so
        // the row without a held key has 0.
        QTest::addColumn<int>("releasedAfterMs"); // -1: never
        QTest::addColumn<bool>("pastes");
        QTest::addRow("no key held") << u"never"_s << 0 << true;
        QTest::addRow("released after 200 ms") << u"before"_s << 200 << true;
        // Just inside the limit of 500 ms, so the paste still goes out.
        QTest::addRow("released after 490 ms") << u"before"_s << 490 << true;
        QTest::addRow("held past half a second") << u"before"_s << -1 << false;
        // The key goes down after the first look for held keys, so the paste has to look again
        // once the clipboard is replaced.
        QTest::addRow("pressed while the clipboard is replaced, released") << u"clipboard"_s << 100 << true;
        QTest::addRow("pressed while the clipboard is replaced, held") << u"clipboard"_s << -1 << false;
        QTest::addRow("deletion, released after 200 ms") << u"deletion"_s << 200 << true;
        QTest::addRow("deletion, held") << u"deletion"_s << -1 << false;
        // A key pressed while the job that presses ours is still checking the field.
        QTest::addRow("pressed during the check at the press") << u"check"_s << 100 << true;
        QTest::addRow("deletion, pressed during the check at the press") << u"deletion check"_s << 100 << true;
    }
    void heldKeysDelayThePaste() {
        using namespace std::chrono;
        QFETCH(QString, when);
        QFETCH(int, releasedAfterMs);
        QFETCH(bool, pastes);
        PasteFixture fixture;
        constexpr std::uint16_t z = 6;
        const dz::Duration start = fixture.clock.monotonic();
        std::optional<dz::Duration> pressedAt;
        // Runs once at most. The hooks below may call it repeatedly, and the time of the first
        // press is what the release is measured from.
        auto press = [&] {
            if (!pressedAt) {
                fixture.desktop.holdKey(z);
                pressedAt = fixture.clock.monotonic();
            }
        };
        // Set in the pasteboard's hook and read in the desktop's, and atomic because these hooks
        // need not run on the test's thread.
        std::atomic<bool> replaced = false;
        if (when == u"clipboard"_s) {
            fixture.hooked.afterWrite = [&] {
                if (fixture.pasteboard.plainText() == u"world"_s) {
                    press();
                }
            };
        } else if (when == u"check"_s || when == u"deletion check"_s) {
            // The paste's own reads of the selection come right before its key press.
            const QString label = when == u"check"_s ? u"AXSelectedText"_s : u"AXSelectedTextRange"_s;
            fixture.hooked.afterWrite = [&] { replaced = fixture.pasteboard.plainText() == u"world"_s; };
            fixture.desktop.setBeforeCallHook([&, label](const dz::SimulatedPendingCall &call) {
                // For a paste, reads of the selection before the clipboard was replaced do not
                // count, so the key goes down during the check at the press. A deletion writes no
                // clipboard, so its first read of the range sets the moment.
                if (call.label == label && (replaced || when == u"deletion check"_s)) {
                    press();
                }
            });
        } else if (when != u"never"_s) {
            press();
        }
        // True for "deletion" and "deletion check" alike; both send an empty replacement.
        const bool deletion = when.startsWith(u"deletion"_s);
        const QString text = deletion ? QString() : u"world"_s;
        std::optional<tl::expected<PasteboardLease, PasteFailure>> result;
        auto body = [&]() -> QCoro::Task<> {
            result = co_await fixture.service->paste(text, PasteDelivery::keyboardShortcut, fixture.field,
                                                     PasteFixture::intactCheck());
        };
        auto task = body();
        while (!result) {
            // The clock moves only when the paste sleeps, so one step of the clock goes with one
            // look at the keys.
            QVERIFY(QTest::qWaitFor([&] { return result || fixture.clock.pendingSleepers() > 0; }, 5000));
            if (result) {
                break;
            }
            // The paste has looked and sleeps: the user lets go before the look that is due.
            if (pressedAt && releasedAfterMs >= 0 &&
                fixture.clock.monotonic() + milliseconds(10) - *pressedAt >= milliseconds(releasedAfterMs)) {
                // Released one step early in virtual time: for 200 ms the key goes up at 190, the
                // clock then moves to 200, and the look due there finds it free.
                fixture.desktop.releaseKey(z);
            }
            fixture.clock.advance(milliseconds(10));
        }
        const auto took = duration_cast<milliseconds>(fixture.clock.monotonic() - start);
        // The loop has ended, so the outer optional holds a result; what is asked here is whether
        // the inner one is a lease or a failure.
        QCOMPARE(result->has_value(), pastes);
        // Never a key of ours while one of the user's was down.
        QVERIFY(fixture.desktop.keysTurnedIntoShortcuts().isEmpty());
        if (pastes) {
            // The wait ends with the release, without a further delay: 200 ms held means 200 ms
            // taken.
            QCOMPARE(took, milliseconds(releasedAfterMs));
            // The fixture's selection is {6, 4}, so the deletion leaves the space behind "Hello".
            QCOMPARE(fixture.text(), deletion ? u"Hello "_s : u"Hello world"_s);
            fixture.finish(**result);
        } else {
            QCOMPARE(result->error(), PasteFailure::keyHeld);
            // Gives up at exactly half a second, and no key is pressed even then.
            QCOMPARE(took, milliseconds(500));
            QVERIFY(fixture.desktop.postedKeys().isEmpty());
            QCOMPARE(fixture.text(), u"Hello wrld"_s);
            QCOMPARE(fixture.events(u"paste.failed"_s).value(0).value(u"outcome"_s), u"keyHeld"_s);
        }
        // The clipboard is the user's: untouched when the wait came first, given back otherwise.
        QCOMPARE(fixture.pasteboard.plainText(), std::optional(u"mine"_s));
        // No lease may stay open, whether the paste was finished, was refused before the write or
        // was taken back after it.
        QVERIFY(!fixture.temporary.hasPendingLease());
    }
};

DZ_TEST_MAIN(PasteTest)
#include "tst_paste.moc"
