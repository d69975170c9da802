// A paste into a host that handles its paste key late, on the simulated desktop with a clipboard
// that sees each fetch: the host queues every key, fetches the clipboard `fetchAfter` later and
// inserts what it got `insertAfter` after that. The host keeps going after the write has
// returned, so what it does late is seen too. Whatever the timing: the user's clipboard never
// reaches the field, the edit never lands twice, an outcome of "not applied" means the field
// never changed, "applied" means it holds the edit, and the user's clipboard is back at the end.
#include "WriterTestSupport.h"
#include "support/TestMain.h"

#include <atomic>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using dz::Duration;
using dz::FieldEdit;
using dz::FieldWriteOutcome;
using dz::FieldWriteFailure;
using dz::test::WriterFixture;

namespace {

const QString original = u"Buy teh milk"_s;
const QString expected = u"Buy the milk"_s;

// The host's queue of paste keys, played on the test's thread at each wait of the write.
struct SlowHost {
    WriterFixture &f;
    Duration fetchAfter;
    Duration insertAfter;
    std::atomic<int> keys{0};
    bool losesKeys = false; // keys pressed meanwhile are never handled
    struct Key {
        Duration pressed;
        std::optional<Duration> fetched;
        std::optional<QString> got;
        bool done = false;
    };
    std::vector<Key> queue;

    SlowHost(WriterFixture &fixture, Duration fetch, Duration insert)
        : f(fixture), fetchAfter(fetch), insertAfter(insert) {
        f.desktop.setPasteSource([this]() -> std::optional<QString> {
            ++keys; // taken later, not now
            return std::nullopt;
        });
    }

    void play() {
        const Duration now = f.clock.monotonic();
        while (int(queue.size()) < keys.load()) {
            queue.push_back({now, std::nullopt, std::nullopt, losesKeys});
        }
        for (Key &key : queue) {
            if (!key.fetched && !key.done && now >= key.pressed + fetchAfter) {
                key.fetched = now;
                key.got = f.pasteboard.fetchPlainText(WriterFixture::editorProcessID);
            }
            if (key.fetched && !key.done && now >= *key.fetched + insertAfter) {
                key.done = true;
                if (key.got) {
                    f.desktop.userType(f.field, *key.got);
                }
            }
        }
    }

    // After the write: the host works off what it still has queued.
    void drain(Duration longest) {
        const Duration end = f.clock.monotonic() + longest;
        while (f.clock.monotonic() < end) {
            play();
            f.clock.advance(10ms);
        }
        play();
    }
};

} // namespace

class PasteHostTimingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lateHostNeverGetsTheUsersClipboard_data() {
        QTest::addColumn<int>("fetchMs");
        QTest::addColumn<int>("insertMs");
        QTest::addColumn<bool>("wallClockBack");
        QTest::addColumn<int>("outcome"); // FieldWriteOutcome::Kind
        QTest::addColumn<QString>("finalText");
        using Kind = FieldWriteOutcome::Kind;
        QTest::addRow("host takes it at once") << 0 << 0 << false << int(Kind::applied) << expected;
        QTest::addRow("host 0.5 s late") << 500 << 0 << false << int(Kind::applied) << expected;
        QTest::addRow("host right after the read-back gave up") << 1600 << 0 << false << int(Kind::applied)
                                                                << expected;
        QTest::addRow("host 2 s late") << 2000 << 0 << false << int(Kind::applied) << expected;
        QTest::addRow("host 3.5 s late") << 3500 << 0 << false << int(Kind::applied) << expected;
        QTest::addRow("host 3.5 s late, wall clock set back an hour meanwhile")
            << 3500 << 0 << true << int(Kind::applied) << expected;
        QTest::addRow("host just inside the bound") << 4900 << 0 << false << int(Kind::applied) << expected;
        QTest::addRow("host 6 s late") << 6000 << 0 << false << int(Kind::failedAfterMutation) << original;
        QTest::addRow("host 6 s late, wall clock set back an hour meanwhile")
            << 6000 << 0 << true << int(Kind::failedAfterMutation) << original;
        QTest::addRow("host 20 s late") << 20000 << 0 << false << int(Kind::failedAfterMutation) << original;
        // The key was handled and the contents fetched at once; only the insertion is slow: a
        // second paste would write the edit twice once the first lands.
        QTest::addRow("host fetches at once, inserts 2 s later") << 50 << 2000 << false << int(Kind::applied)
                                                                 << expected;
        QTest::addRow("host fetches at once, inserts 4 s later")
            << 50 << 4000 << false << int(Kind::failedAfterMutation) << expected;
    }
    void lateHostNeverGetsTheUsersClipboard() {
        QFETCH(int, fetchMs);
        QFETCH(int, insertMs);
        QFETCH(bool, wallClockBack);
        QFETCH(int, outcome);
        QFETCH(QString, finalText);

        WriterFixture f(original, /*withSetter*/ false);
        f.pasteboard.trackFetches();
        const QString secret = u"my-password-123"_s;
        f.pasteboard.userCopyText(secret);
        SlowHost host(f, std::chrono::milliseconds(fetchMs), std::chrono::milliseconds(insertMs));
        const auto wallAtStart = f.clock.wallTime();
        const Duration start = f.clock.monotonic();
        bool wallMoved = false;

        const FieldWriteOutcome result = f.write({FieldEdit{{4, 3}, u"teh"_s, u"the"_s}}, original, true, [&] {
            if (wallClockBack && !wallMoved && f.clock.monotonic() - start >= 1s) {
                f.clock.setWallTime(wallAtStart - std::chrono::hours(1));
                wallMoved = true;
            }
            host.play();
        });
        host.drain(30s);

        QVERIFY2(!f.text().contains(secret), qPrintable(f.text()));
        QCOMPARE(f.text(), finalText);
        QCOMPARE(int(result.kind), outcome);
        if (result.kind == FieldWriteOutcome::Kind::applied) {
            QCOMPARE(result.text, expected);
        }
        QCOMPARE(f.pasteboard.plainText(), std::optional<QString>(secret));
        // Never a second key while the first may still be waiting in the host.
        QCOMPARE(host.keys.load(), 1);
    }

    // A key the host lost for good (it never fetches) must not cost the next paste into that
    // host: the fetch refused is the lost key's, not the one of a paste sent since.
    void lostKeyDoesNotSpoilTheNextPaste() {
        WriterFixture f(original, /*withSetter*/ false);
        f.pasteboard.trackFetches();
        const QString secret = u"my-password-123"_s;
        f.pasteboard.userCopyText(secret);
        SlowHost host(f, Duration::zero(), Duration::zero());
        host.losesKeys = true;
        const FieldWriteOutcome first =
            f.write({FieldEdit{{4, 3}, u"teh"_s, u"the"_s}}, original, true, [&] { host.play(); });
        QCOMPARE(int(first.kind), int(FieldWriteOutcome::Kind::failedAfterMutation));
        QCOMPARE(f.text(), original);

        host.losesKeys = false;
        const FieldWriteOutcome second =
            f.write({FieldEdit{{4, 3}, u"teh"_s, u"the"_s}}, original, true, [&] { host.play(); });
        host.drain(10s);
        QCOMPARE(int(second.kind), int(FieldWriteOutcome::Kind::applied));
        QCOMPARE(f.text(), expected);
        QCOMPARE(f.pasteboard.plainText(), std::optional<QString>(secret));
        QCOMPARE(host.keys.load(), 2);
    }

    // The writer goes away while the paste waits for the host: the write still ends, the user's
    // clipboard still comes back, and what the host fetches late is never the user's.
    void writerDestroyedWhileTheHostIsAwaited_data() {
        QTest::addColumn<int>("fetchMs");
        QTest::addColumn<int>("destroyAtMs");
        QTest::addColumn<bool>("serviceToo");
        QTest::addRow("host fetches after the writer went") << 3000 << 2000 << false;
        QTest::addRow("host never fetches in time") << 8000 << 2000 << false;
        QTest::addRow("writer goes during the read-back") << 3000 << 500 << false;
        // At quit the accessibility service follows the writer while the paste still waits.
        QTest::addRow("the service goes right after the writer") << 8000 << 2000 << true;
    }
    void writerDestroyedWhileTheHostIsAwaited() {
        QFETCH(int, fetchMs);
        QFETCH(int, destroyAtMs);
        QFETCH(bool, serviceToo);
        WriterFixture f(original, /*withSetter*/ false);
        f.pasteboard.trackFetches();
        const QString secret = u"my-password-123"_s;
        f.pasteboard.userCopyText(secret);
        SlowHost host(f, std::chrono::milliseconds(fetchMs), Duration::zero());
        const Duration start = f.clock.monotonic();
        std::optional<FieldWriteOutcome> result;
        auto task = f.writer->apply({FieldEdit{{4, 3}, u"teh"_s, u"the"_s}}, original, std::nullopt, f.target,
                                    f.sessionID, true, {});
        auto wrapper = [&]() -> QCoro::Task<> { result = co_await std::move(task); };
        auto running = wrapper();
        while (!result && f.clock.monotonic() - start < 20s) {
            host.play();
            if (f.writer && f.clock.monotonic() - start >= std::chrono::milliseconds(destroyAtMs)) {
                f.writer.reset();
                if (serviceToo) {
                    f.service.reset();
                }
            }
            if (f.clock.pendingSleepers() > 0) {
                f.clock.advance(std::max(Duration::zero(), *f.clock.nextDeadline() - f.clock.monotonic()));
            } else {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                f.clock.advance(10ms);
            }
        }
        QVERIFY(!f.writer);
        QVERIFY(result.has_value());
        host.drain(20s);
        QVERIFY2(!f.text().contains(secret), qPrintable(f.text()));
        QCOMPARE(f.pasteboard.plainText(), std::optional<QString>(secret));
        QVERIFY(!f.temporary.hasPendingLease());
    }
};

DZ_TEST_MAIN(PasteHostTimingTest)
#include "tst_paste_host_timing.moc"
