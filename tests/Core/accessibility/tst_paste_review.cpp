// The paste from the user's side: whatever way a paste ends (a failed write, a field that lost
// the focus, nothing selected to delete, the service going away while the paste is under way),
// the user's text and clipboard come out as they were, and a replacement lands only in the field
// it was meant for.
#include "support/TestMain.h"

#include "AccessibilityTestSupport.h"
#include "Core/Accessibility/AccessibilityService.h"
#include "Platform/Simulated/SimulatedKeyboardLayout.h"
#include "Platform/Simulated/SimulatedPasteboard.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <thread>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The simulated clipboard, with a hook that runs once right after the next write: the moment
// between the replacement going onto the clipboard and the paste being dispatched.
class HookedPasteboard final : public Pasteboard {
public:
    [[nodiscard]] qint64 changeCount() const override { return inner.changeCount(); }
    [[nodiscard]] QList<PasteboardItem> items() const override { return inner.items(); }
    bool clearAndWrite(const QList<PasteboardItem> &items) override {
        const bool written = inner.clearAndWrite(items);
        if (afterWrite) {
            std::exchange(afterWrite, {})();
        }
        return written;
    }

    SimulatedPasteboard inner;
    std::function<void()> afterWrite;
};

struct PasteFixture : AccessibilityFixture {
    PasteFixture() : AccessibilityFixture(true, u"Hello wrld"_s) {
        pasteboard.inner.userCopyText(u"mine"_s);
        desktop.setPasteSource([this] { return pasteboard.inner.plainText(); });
        rebuildService();
        desktop.clearCalls();
    }
    ~PasteFixture() { service.reset(); }

    void rebuildService() {
        service.reset();
        service = std::make_unique<AccessibilityService>(
            AccessibilityService::Dependencies{actor, desktop.accessibility(), desktop.runningApplications(),
                                               desktop.keyboard(), desktop.uptime(), recorder.log},
            AccessibilityService::PasteDependencies{clock, temporary, layout});
    }

    void select(UTF16Range range) { desktop.userSelect(field, range); }

    [[nodiscard]] int pasteKeysPosted() const {
        int count = 0;
        for (const auto &key : desktop.postedKeys()) {
            count += key.keyDown && key.flags == KeyEventFlags::command ? 1 : 0;
        }
        return count;
    }

    [[nodiscard]] QString outcome() {
        const auto failed = recorder.named(u"paste.failed"_s);
        return failed.isEmpty() ? QString() : failed.last().metadata.value(u"outcome"_s);
    }

    ManualClock clock;
    HookedPasteboard pasteboard;
    TemporaryPasteboard temporary{pasteboard, clock};
    SimulatedKeyboardLayout layout;
};

// Blocks the accessibility executor until `released` holds.
void blockActor(AXActor &actor, const std::function<bool()> &released) {
    actor.post([released] {
        while (!released()) {
            std::this_thread::yield();
        }
    });
}

} // namespace

class PasteReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Deleting is only ever deleting a selection the service has just read as non-empty: with a
    // caret alone, Delete would eat the character before it.
    void deletionNeedsASelectionReadAsNonEmpty_data() {
        QTest::addColumn<UTF16Range>("selection");
        QTest::addColumn<bool>("selectionUnreadable");
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<bool>("leased");
        QTest::addColumn<QString>("outcome");
        QTest::addRow("a caret in the middle of a word") << UTF16Range{7, 0} << false << u"Hello wrld"_s << false
                                                         << u"selectionEmpty"_s;
        QTest::addRow("a caret at the end") << UTF16Range{10, 0} << false << u"Hello wrld"_s << false
                                            << u"selectionEmpty"_s;
        QTest::addRow("a selection that cannot be read") << UTF16Range{6, 4} << true << u"Hello wrld"_s << false
                                                         << u"selectionEmpty"_s;
        QTest::addRow("a selected word") << UTF16Range{5, 5} << false << u"Hello"_s << true << QString();
    }
    void deletionNeedsASelectionReadAsNonEmpty() {
        QFETCH(UTF16Range, selection);
        QFETCH(bool, selectionUnreadable);
        QFETCH(QString, textAfter);
        QFETCH(bool, leased);
        QFETCH(QString, outcome);
        PasteFixture f;
        f.select(selection);
        if (selectionUnreadable) {
            f.desktop.addFault(f.field, u"AXSelectedTextRange"_s, SimulatedFault::errorAlways(AXError::failure));
        }
        const auto lease = QCoro::waitFor(f.service->paste(QString(), PasteDelivery::keyboardShortcut, f.field));
        QCOMPARE(lease.has_value(), leased);
        QCOMPARE(f.desktop.text(f.field), textAfter);
        QCOMPARE(f.outcome(), outcome);
        QCOMPARE(f.pasteboard.inner.writeCount(), 0);
        QCOMPARE(f.pasteboard.inner.plainText(), u"mine"_s);
    }

    // Every way a paste can end without a lease leaves the clipboard as the user left it and
    // the field's text untouched.
    void aPasteThatEndsWithoutALeaseGivesTheClipboardBack_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("outcome");
        QTest::addRow("the clipboard write fails") << u"writeFails"_s << u"pasteboardUnavailable"_s;
        QTest::addRow("the focus moves on after the write") << u"focusMoves"_s << u"dispatchFailed"_s;
        QTest::addRow("the key cannot be posted") << u"keyFails"_s << u"dispatchFailed"_s;
        QTest::addRow("no Paste item in the Edit menu") << u"noMenuItem"_s << u"dispatchFailed"_s;
    }
    void aPasteThatEndsWithoutALeaseGivesTheClipboardBack() {
        QFETCH(QString, path);
        QFETCH(QString, outcome);
        PasteFixture f;
        f.select({6, 4});
        SimulatedDesktop::TextField otherSetup;
        otherSetup.value = u"other field"_s;
        const AXElement other = f.desktop.addTextField(f.window, otherSetup);
        PasteDelivery delivery = PasteDelivery::keyboardShortcut;
        if (path == u"writeFails"_s) {
            f.pasteboard.inner.failWrites(1);
        } else if (path == u"focusMoves"_s) {
            f.pasteboard.afterWrite = [&] { f.desktop.setFocusedElement(other); };
        } else if (path == u"keyFails"_s) {
            f.desktop.setKeyEventFault(SimulatedDesktop::KeyEventFault::source);
        } else {
            delivery = PasteDelivery::editMenu;
        }
        const auto lease = QCoro::waitFor(f.service->paste(u"world"_s, delivery, f.field));
        QVERIFY(!lease);
        QCOMPARE(f.outcome(), outcome);
        QCOMPARE(f.pasteboard.inner.plainText(), u"mine"_s);
        QVERIFY(!f.temporary.hasPendingLease());
        QCOMPARE(f.desktop.text(f.field), u"Hello wrld"_s);
        QCOMPARE(f.desktop.text(other), u"other field"_s);
    }

    // The service goes away (the application quits) while a paste waits for its dispatch job:
    // no paste is dispatched by a service being destroyed, and the clipboard is given back, since
    // nobody is left to finish the paste.
    void aServiceDestroyedBeforeDispatchDispatchesNothingAndGivesTheClipboardBack() {
        PasteFixture f;
        f.select({6, 4});
        // Once the replacement is on the clipboard, the executor is held until the destructor
        // has queued its own job behind the paste's dispatch job.
        f.pasteboard.afterWrite = [&] {
            blockActor(f.actor, [&actor = f.actor] { return actor.executor().queuedJobs() >= 2; });
        };
        std::optional<std::optional<PasteboardLease>> result;
        auto run = [&]() -> QCoro::Task<> {
            const QString text = u"world"_s;
            result = co_await f.service->paste(text, PasteDelivery::keyboardShortcut, f.field);
        };
        auto task = run();
        QVERIFY(QTest::qWaitFor([&] { return f.pasteboard.inner.writeCount() > 0; }));
        f.service.reset();
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }));
        QVERIFY(!*result);
        QCOMPARE(f.pasteKeysPosted(), 0);
        QCOMPARE(f.desktop.text(f.field), u"Hello wrld"_s);
        QCOMPARE(f.pasteboard.inner.plainText(), u"mine"_s);
        QVERIFY(!f.temporary.hasPendingLease());
    }

    // The paste was dispatched, but the service is gone before the paste resumes: nobody can
    // finish it any more, so the clipboard is given back here rather than left holding the
    // replacement for good; the paste still answers what happened, a lease.
    void aServiceDestroyedAfterDispatchStillGivesTheClipboardBack() {
        PasteFixture f;
        f.select({6, 4});
        std::atomic<bool> release = false;
        f.pasteboard.afterWrite = [&] { blockActor(f.actor, [&release] { return release.load(); }); };
        std::optional<std::optional<PasteboardLease>> result;
        auto run = [&]() -> QCoro::Task<> {
            const QString text = u"world"_s;
            result = co_await f.service->paste(text, PasteDelivery::keyboardShortcut, f.field);
        };
        auto task = run();
        QVERIFY(QTest::qWaitFor([&] { return f.pasteboard.inner.writeCount() > 0; }));
        // The dispatch job runs to its end before the service goes; its resumption is queued
        // to this thread, which is busy destroying the service.
        release = true;
        while (f.pasteKeysPosted() == 0) {
            std::this_thread::yield(); // without processing events: the paste must not resume yet
        }
        f.service.reset();
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }));
        QVERIFY(result->has_value());
        QCOMPARE(f.desktop.text(f.field), u"Hello world"_s);
        QCOMPARE(f.pasteboard.inner.plainText(), u"mine"_s);
        QVERIFY(!f.temporary.hasPendingLease());
    }

    // The paste waits on the clock for a key the user holds; the service goes meanwhile. The wait
    // ends without the service: nothing is pressed and the clipboard is the user's again.
    void aServiceDestroyedWhileAKeyIsHeldEndsThePaste() {
        PasteFixture f;
        f.select({6, 4});
        f.desktop.holdKey(6);
        std::optional<std::optional<PasteboardLease>> result;
        auto run = [&]() -> QCoro::Task<> {
            const QString text = u"world"_s;
            result = co_await f.service->paste(text, PasteDelivery::keyboardShortcut, f.field);
        };
        auto task = run();
        QVERIFY(QTest::qWaitFor([&] { return f.clock.pendingSleepers() > 0; }));
        f.service.reset();
        f.clock.advance(std::chrono::seconds(1));
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }));
        QVERIFY(!result->has_value());
        QCOMPARE(f.pasteKeysPosted(), 0);
        QCOMPARE(f.desktop.text(f.field), u"Hello wrld"_s);
        QCOMPARE(f.pasteboard.inner.plainText(), u"mine"_s);
    }

    // An empty replacement deletes the selection. A service being destroyed deletes nothing; a
    // deletion it made before it went is still reported.
    void aServiceDestroyedAroundADeletion_data() {
        QTest::addColumn<bool>("deletedFirst");
        QTest::addRow("destroyed before the deletion job runs") << false;
        QTest::addRow("destroyed after the Delete key was posted") << true;
    }
    void aServiceDestroyedAroundADeletion() {
        QFETCH(bool, deletedFirst);
        PasteFixture f;
        f.select({5, 5});
        std::atomic<bool> release = false;
        if (deletedFirst) {
            blockActor(f.actor, [&release] { return release.load(); });
        } else {
            blockActor(f.actor, [&actor = f.actor] { return actor.executor().queuedJobs() >= 2; });
        }
        std::optional<std::optional<PasteboardLease>> result;
        auto run = [&]() -> QCoro::Task<> {
            result = co_await f.service->paste(QString(), PasteDelivery::keyboardShortcut, f.field);
        };
        auto task = run();
        if (deletedFirst) {
            release = true;
            while (f.desktop.postedKeys().isEmpty()) {
                std::this_thread::yield(); // without processing events: the paste must not resume yet
            }
        }
        f.service.reset();
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }));
        QCOMPARE(result->has_value(), deletedFirst);
        QCOMPARE(f.desktop.text(f.field), deletedFirst ? u"Hello"_s : u"Hello wrld"_s);
        QCOMPARE(f.pasteboard.inner.writeCount(), 0);
    }

    // A spacing wait outlived by its service ends without touching it.
    void aServiceDestroyedDuringTheSpacingWait() {
        PasteFixture f;
        f.select({6, 4});
        const auto lease = QCoro::waitFor(f.service->paste(u"world"_s, PasteDelivery::keyboardShortcut, f.field));
        QVERIFY(lease);
        QCoro::waitFor(f.service->finishPaste(*lease));
        std::optional<bool> waited;
        auto run = [&]() -> QCoro::Task<> { waited = co_await f.service->prepareToPaste(); };
        auto task = run();
        QVERIFY(QTest::qWaitFor([&] { return f.clock.pendingSleepers() == 1; }));
        f.service.reset();
        f.clock.advance(std::chrono::seconds(1));
        QVERIFY(QTest::qWaitFor([&] { return waited.has_value(); }));
        QCOMPARE(*waited, true);
    }

    // End to end through the seams: replace, dispatch, read back, restore with markers.
    void aDispatchedPasteLandsInItsFieldAndTheClipboardComesBackMarked() {
        PasteFixture f;
        f.pasteboard.inner.userCopy({{{u"public.utf8-plain-text"_s, "mine"}, {u"public.html"_s, "<b>mine</b>"}}});
        f.select({6, 4});
        const auto lease = QCoro::waitFor(f.service->paste(u"world"_s, PasteDelivery::keyboardShortcut, f.field));
        QVERIFY(lease);
        QCOMPARE(f.desktop.text(f.field), u"Hello world"_s);
        const auto during = f.pasteboard.inner.items();
        QCOMPARE(during.size(), 1);
        QVERIFY(during.first().contains(QString(TemporaryPasteboard::concealedType)));
        QCoro::waitFor(f.service->finishPaste(*lease));
        const auto after = f.pasteboard.inner.items();
        QCOMPARE(after.size(), 1);
        QCOMPARE(after.first().value(u"public.html"_s), QByteArray("<b>mine</b>"));
        QVERIFY(after.first().contains(QString(TemporaryPasteboard::transientType)));
        QVERIFY(!after.first().contains(QString(TemporaryPasteboard::concealedType)));
        QCOMPARE(f.recorder.named(u"paste.restored"_s).last().metadata.value(u"clipboardHeldReplacement"_s),
                 u"true"_s);
    }
};

DZ_TEST_MAIN(PasteReviewTest)
#include "tst_paste_review.moc"
