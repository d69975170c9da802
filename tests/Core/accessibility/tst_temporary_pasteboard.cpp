// Borrowing the clipboard for a paste: what is saved, the markers on what is written and put
// back, overlapping pastes, a copy made meanwhile, a clipboard from another device and a write
// that fails.
#include "Core/Accessibility/TemporaryPasteboard.h"
#include "Platform/Simulated/SimulatedPasteboard.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using dz::PasteboardItem;
using dz::SimulatedPasteboard;
using dz::TemporaryPasteboard;

namespace {

const QString plain = QString(dz::Pasteboard::plainTextType);
const QString transient = QString(TemporaryPasteboard::transientType);
const QString concealed = QString(TemporaryPasteboard::concealedType);
const QString html = u"public.html"_s;

struct Fixture {
    dz::ManualClock clock;
    SimulatedPasteboard pasteboard;
    TemporaryPasteboard temporary{pasteboard, clock};
};

PasteboardItem replacementItem(const QString &text) {
    return {{plain, text.toUtf8()}, {transient, {}}, {concealed, {}}};
}

} // namespace

class TemporaryPasteboardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replaceAndRestore() {
        Fixture f;
        const QList<PasteboardItem> mine{{{plain, "mine"}, {html, "<b>mine</b>"}}, {{plain, "second"}, {concealed, {}}}};
        f.pasteboard.userCopy(mine);
        const auto id = QCoro::waitFor(f.temporary.replace(u"their"_s));
        QVERIFY(id);
        QCOMPARE(f.pasteboard.items(), QList<PasteboardItem>{replacementItem(u"their"_s)});
        const auto metadata = f.temporary.lastSnapshotMetadata();
        QCOMPARE(metadata.value(u"snapshotCarried"_s), u"false"_s);
        QCOMPARE(metadata.value(u"snapshotItemCount"_s), u"2"_s);
        QCOMPARE(metadata.value(u"snapshotTypeCount"_s), u"4"_s);
        QCOMPARE(metadata.value(u"snapshotRemote"_s), u"false"_s);
        QCOMPARE(metadata.value(u"snapshotMs"_s), u"0"_s);
        QCOMPARE(metadata.size(), 5);

        QCOMPARE(f.temporary.restore(*id), std::optional(true));
        // Each restored item is marked transient; concealed only where it was before.
        const QList<PasteboardItem> restored{{{plain, "mine"}, {html, "<b>mine</b>"}, {transient, {}}},
                                             {{plain, "second"}, {concealed, {}}, {transient, {}}}};
        QCOMPARE(f.pasteboard.items(), restored);
        QCOMPARE(f.temporary.restore(*id), std::optional<bool>()); // no longer pending
    }

    void transientMarkerIsNotAddedTwice() {
        Fixture f;
        f.pasteboard.userCopy({{{plain, "mine"}, {transient, "x"}}});
        const auto id = QCoro::waitFor(f.temporary.replace(u"their"_s));
        QCOMPARE(f.temporary.restore(*id), std::optional(true));
        QCOMPARE(f.pasteboard.items(), (QList<PasteboardItem>{{{plain, "mine"}, {transient, "x"}}}));
    }

    void emptyClipboardStaysEmpty() {
        Fixture f;
        const auto id = QCoro::waitFor(f.temporary.replace(u"their"_s));
        QVERIFY(id);
        QCOMPARE(f.temporary.lastSnapshotMetadata().value(u"snapshotItemCount"_s), u"0"_s);
        QCOMPARE(f.temporary.restore(*id), std::optional(true));
        QVERIFY(f.pasteboard.items().isEmpty());
    }

    // The second paste finds the first one's text still there: it must not save that text as
    // the user's clipboard.
    void overlappingPastesCarryTheFirstSnapshot() {
        Fixture f;
        f.pasteboard.userCopyText(u"mine"_s);
        const auto first = QCoro::waitFor(f.temporary.replace(u"one"_s));
        const auto second = QCoro::waitFor(f.temporary.replace(u"two"_s));
        QVERIFY(first && second && *first != *second);
        QCOMPARE(f.temporary.lastSnapshotMetadata().value(u"snapshotCarried"_s), u"true"_s);
        QCOMPARE(f.temporary.lastSnapshotMetadata().value(u"snapshotItemCount"_s), u"1"_s);
        QCOMPARE(f.temporary.restore(*first), std::optional<bool>());
        QCOMPARE(f.pasteboard.plainText(), std::optional(u"two"_s));
        QCOMPARE(f.temporary.restore(*second), std::optional(true));
        QCOMPARE(f.pasteboard.plainText(), std::optional(u"mine"_s));
    }

    void copyInBetweenSurvives() {
        Fixture f;
        f.pasteboard.userCopyText(u"mine"_s);
        const auto id = QCoro::waitFor(f.temporary.replace(u"their"_s));
        f.pasteboard.userCopyText(u"copied meanwhile"_s);
        QCOMPARE(f.temporary.restore(*id), std::optional(false));
        QCOMPARE(f.pasteboard.plainText(), std::optional(u"copied meanwhile"_s));
        QVERIFY(!f.temporary.hasPendingLease());
        // A new paste after that copy saves the copy, not the old snapshot.
        const auto next = QCoro::waitFor(f.temporary.replace(u"again"_s));
        QCOMPARE(f.temporary.lastSnapshotMetadata().value(u"snapshotCarried"_s), u"false"_s);
        QCOMPARE(f.temporary.restore(*next), std::optional(true));
        QCOMPARE(f.pasteboard.plainText(), std::optional(u"copied meanwhile"_s));
    }

    void remoteClipboardIsNeverReplaced() {
        Fixture f;
        f.pasteboard.remoteCopyText(u"from the phone"_s);
        const qint64 count = f.pasteboard.changeCount();
        QVERIFY(f.temporary.holdsRemoteClipboard());
        QCOMPARE(QCoro::waitFor(f.temporary.replace(u"their"_s)), std::optional<QUuid>());
        QCOMPARE(f.pasteboard.changeCount(), count);
        QCOMPARE(f.pasteboard.writeCount(), 0);
        QCOMPARE(f.temporary.lastSnapshotMetadata(),
                 (QMap<QString, QString>{{u"snapshotRemote"_s, u"true"_s}, {u"snapshotDeclined"_s, u"true"_s}}));
    }

    // A decline leaves a pending lease as it was; a carried-over paste skips the remote check.
    void declineKeepsThePendingLease() {
        Fixture f;
        f.pasteboard.userCopyText(u"mine"_s);
        const auto id = QCoro::waitFor(f.temporary.replace(u"one"_s));
        f.pasteboard.remoteCopyText(u"from the phone"_s);
        QCOMPARE(QCoro::waitFor(f.temporary.replace(u"two"_s)), std::optional<QUuid>());
        QVERIFY(f.temporary.hasPendingLease());
        QCOMPARE(f.temporary.restore(*id), std::optional(false));
        QCOMPARE(f.pasteboard.plainText(), std::optional(u"from the phone"_s));
    }

    void failedWriteIsUndone() {
        Fixture f;
        f.pasteboard.userCopy({{{plain, "mine"}, {html, "<i>mine</i>"}}});
        const auto first = QCoro::waitFor(f.temporary.replace(u"one"_s));
        QVERIFY(first);
        f.pasteboard.failWrites(1);
        QCOMPARE(QCoro::waitFor(f.temporary.replace(u"two"_s)), std::optional<QUuid>());
        QVERIFY(!f.temporary.hasPendingLease());
        QCOMPARE(f.pasteboard.items(),
                 (QList<PasteboardItem>{{{plain, "mine"}, {html, "<i>mine</i>"}, {transient, {}}}}));
        QCOMPARE(f.temporary.restore(*first), std::optional<bool>());
    }

    // Where the clipboard sees who fetches it: a host that never took the replacement may
    // still have its paste key queued, so giving the user's copy back first makes the
    // pasteboard refuse that host's late fetch; a host that took it is refused nothing.
    void aHostThatNeverFetchedIsRefusedItsLatePaste_data() {
        QTest::addColumn<bool>("fetched");
        QTest::addRow("fetched before the restore") << true;
        QTest::addRow("never fetched") << false;
    }
    void aHostThatNeverFetchedIsRefusedItsLatePaste() {
        QFETCH(bool, fetched);
        constexpr std::int32_t host = 4242;
        Fixture f;
        f.pasteboard.trackFetches();
        f.pasteboard.userCopyText(u"my-password-123"_s);
        const auto id = QCoro::waitFor(f.temporary.replace(u"their"_s));
        QVERIFY(id);
        QCOMPARE(f.temporary.delivery(*id), TemporaryPasteboard::Delivery::untracked); // not dispatched yet
        f.temporary.dispatched(*id, host, f.clock.monotonic());
        QCOMPARE(f.temporary.delivery(*id), TemporaryPasteboard::Delivery::awaited);
        if (fetched) {
            QCOMPARE(f.pasteboard.fetchPlainText(host), std::optional(u"their"_s));
            QCOMPARE(f.temporary.delivery(*id), TemporaryPasteboard::Delivery::fetched);
        }
        QCOMPARE(f.temporary.restore(*id), std::optional(true));
        // The host handles a queued key now: the user's copy only when it had taken ours.
        QCOMPARE(f.pasteboard.fetchPlainText(host),
                 fetched ? std::optional(u"my-password-123"_s) : std::optional<QString>());
        QCOMPARE(f.pasteboard.fetchPlainText(7), std::optional(u"my-password-123"_s)); // anyone else's paste
    }

    // The object going (at quit) gives back what it still borrowed.
    void aPendingLeaseIsGivenBackAtTheEnd() {
        dz::ManualClock clock;
        SimulatedPasteboard pasteboard;
        pasteboard.userCopyText(u"mine"_s);
        {
            TemporaryPasteboard temporary{pasteboard, clock};
            QVERIFY(QCoro::waitFor(temporary.replace(u"their"_s)));
            QCOMPARE(pasteboard.plainText(), std::optional(u"their"_s));
        }
        QCOMPARE(pasteboard.plainText(), std::optional(u"mine"_s));
    }

    // A clipboard that cannot be read whole (a type too slow to arrive) could not be put back:
    // the paste is declined and the clipboard stays as it was.
    void clipboardNotReadWholeIsNeverReplaced() {
        class SlowPasteboard final : public dz::Pasteboard {
        public:
            SimulatedPasteboard inner;
            bool whole = true;
            qint64 changeCount() const override { return inner.changeCount(); }
            QList<PasteboardItem> items() const override { return inner.items(); }
            bool clearAndWrite(const QList<PasteboardItem> &items) override { return inner.clearAndWrite(items); }
            std::optional<QList<PasteboardItem>> wholeItems() const override {
                return whole ? std::optional(inner.items()) : std::nullopt;
            }
        };
        dz::ManualClock clock;
        SlowPasteboard pasteboard;
        TemporaryPasteboard temporary{pasteboard, clock};
        pasteboard.inner.userCopyText(u"mine"_s);
        const auto first = QCoro::waitFor(temporary.replace(u"one"_s));
        QVERIFY(first);
        QVERIFY(temporary.restore(*first).value_or(false));

        pasteboard.inner.userCopyText(u"slow"_s);
        pasteboard.whole = false;
        const int writes = pasteboard.inner.writeCount();
        const qint64 count = pasteboard.changeCount();
        QCOMPARE(QCoro::waitFor(temporary.replace(u"two"_s)), std::optional<QUuid>());
        QCOMPARE(pasteboard.inner.writeCount(), writes);
        QCOMPARE(pasteboard.changeCount(), count);
        QCOMPARE(pasteboard.inner.plainText(), std::optional(u"slow"_s));
        QVERIFY(!temporary.hasPendingLease());
        QCOMPARE(temporary.lastSnapshotMetadata(),
                 (QMap<QString, QString>{{u"snapshotMs"_s, u"0"_s}, {u"snapshotIncomplete"_s, u"true"_s}}));
    }
};

DZ_TEST_MAIN(TemporaryPasteboardTest)
#include "tst_temporary_pasteboard.moc"
