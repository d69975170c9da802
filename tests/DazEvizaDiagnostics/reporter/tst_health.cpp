// The small diagnostic helpers: the repeat filter on the injected clock, process resource
// usage, the live instance counter, and the encryption of the diagnostics export.
#include "DazEvizaDiagnostics/Export/DiagnosticsExportEncryption.h"
#include "DazEvizaDiagnostics/Health/DiagnosticRepeatFilter.h"
#include "DazEvizaDiagnostics/Health/LiveInstanceCounter.h"
#include "DazEvizaDiagnostics/Health/ProcessResourceUsage.h"
#include "support/TestMain.h"
#include "ExportTestKeys.h"

using namespace dz;
using Summary = std::optional<QMap<QString, QString>>;

namespace {

// Checks four independent helpers: a filter that swallows repeated keys, a reader of process
// resource usage, a counter of live tokens, and the encryption of the export file. Time in the
// filter and counter tests moves only when the test moves its manual clock, so ages and windows
// are compared exactly. The encryption tests make a new key pair where they must decrypt, and use
// hand-built bytes where the input must be refused. Many tests take their rows from the matching
// _data slot, which Qt Test runs first.
Summary repeats(qint64 count, qint64 runMs) {
    return QMap<QString, QString>{{QStringLiteral("repeatsSuppressed"), QString::number(count)},
                                  {QStringLiteral("repeatRunMs"), QString::number(runMs)}};
}
// An engaged optional with an empty map means the event passes with nothing to report, while
// nullopt means it is swallowed. Testing the map for emptiness alone would confuse the two.
const Summary admittedQuietly = QMap<QString, QString>();
const Summary dropped = std::nullopt;

} // namespace

class HealthTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- repeat filter

    void repeatWindow() {
        ManualClock clock;
        DiagnosticRepeatFilter filter(300);
        const QString a = QStringLiteral("A");
        QCOMPARE(filter.admit(a, clock), admittedQuietly);
        // Taken before the clock moves, so it is the start of the first run. The event admitted at
        // 300 s begins a new run, which is why runStartedAt() is later compared with start plus
        // 300 s.
        const WallTime start = clock.wallTime();
        clock.advance(std::chrono::seconds(1));
        QCOMPARE(filter.admit(a, clock), dropped);
        // 1 s plus 298.9 s gives 299.9 s, still inside the window. The next 100 ms reach 300 s
        // exactly, and the summary then reports the two repeats swallowed at 1 s and 299.9 s.
        clock.advance(std::chrono::milliseconds(298900));
        QCOMPARE(filter.admit(a, clock), dropped); // t + 299.9
        clock.advance(std::chrono::milliseconds(100));
        QCOMPARE(filter.admit(a, clock), repeats(2, 300000)); // exactly the heartbeat: admitted
        QCOMPARE(filter.runStartedAt(), std::optional(start + std::chrono::seconds(300)));
        QCOMPARE(filter.suppressed(), 0);
    }

    void keyChanges_data() {
        QTest::addColumn<int>("swallowed");
        QTest::addColumn<int>("changeAfterMs");
        QTest::addColumn<Summary>("expected");
        QTest::addRow("nothing swallowed: empty summary") << 0 << 5000 << admittedQuietly;
        QTest::addRow("one swallowed: counted with the run") << 1 << 2500 << repeats(1, 2500);
        // The -1 is a marker that keyChanges() turns into 1234500 microseconds. That is 1234.5 ms,
        // which must be reported as 1234, not rounded up.
        QTest::addRow("fractional milliseconds truncate") << 1 << -1 << repeats(1, 1234);
    }
    void keyChanges() {
        QFETCH(int, swallowed);
        QFETCH(int, changeAfterMs);
        QFETCH(Summary, expected);
        ManualClock clock;
        DiagnosticRepeatFilter filter(300);
        filter.admit(QStringLiteral("A"), clock);
        for (int i = 0; i < swallowed; ++i) {
            clock.advance(std::chrono::milliseconds(1));
            filter.admit(QStringLiteral("A"), clock);
        }
        const Duration sinceStart = changeAfterMs < 0 ? Duration(std::chrono::microseconds(1234500))
                                                      : Duration(std::chrono::milliseconds(changeAfterMs));
        // The loop has already used 1 ms for each swallowed repeat, so that is taken off to make
        // the change land at sinceStart after the first event. With one repeat and 2500 ms, the
        // clock moves another 2499 ms.
        clock.advance(sinceStart - std::chrono::milliseconds(swallowed));
        QCOMPARE(filter.admit(QStringLiteral("B"), clock), expected);
    }

    void wallClockJumpsDoNotSilenceOrStretch() {
        ManualClock clock;
        DiagnosticRepeatFilter filter(300);
        filter.admit(QStringLiteral("A"), clock);
        clock.advance(std::chrono::seconds(1));
        filter.admit(QStringLiteral("A"), clock);
        // The user sets the clock back by five hours: the window still ends 300 s later.
        clock.setWallTime(clock.wallTime() - std::chrono::hours(5));
        clock.advance(std::chrono::seconds(299));
        // 1 s and 299 s of advance make 300 s. Measured by wall time the run would be 300 - 18000
        // = -17700 s long and the event would stay swallowed, so the filter must not time its
        // window by wall time.
        QCOMPARE(filter.admit(QStringLiteral("A"), clock), repeats(1, 300000));
        // And forward by a day: repeats stay swallowed for the window.
        clock.setWallTime(clock.wallTime() + std::chrono::hours(24));
        clock.advance(std::chrono::seconds(1));
        // The admission just above opened a new window, so only 1 s of it has passed. Going by
        // wall time, a day and a second would seem to have gone by and the repeat would get
        // through.
        QCOMPARE(filter.admit(QStringLiteral("A"), clock), dropped);
    }

    void resetForgetsRepeatsAndAlternatingKeysAllPass() {
        ManualClock clock;
        DiagnosticRepeatFilter filter(300);
        filter.admit(QStringLiteral("A"), clock);
        filter.admit(QStringLiteral("A"), clock);
        filter.reset();
        QVERIFY(!filter.lastKey() && !filter.runStartedAt());
        // The A swallowed before the reset must not show up here: the key counts as new and the
        // summary is empty, not one repeat.
        QCOMPARE(filter.admit(QStringLiteral("A"), clock), admittedQuietly);
        QCOMPARE(filter.admit(QStringLiteral("B"), clock), admittedQuietly);
        // Only the last key is remembered. B has replaced A, so A passes again although it was
        // seen moments ago.
        QCOMPARE(filter.admit(QStringLiteral("A"), clock), admittedQuietly);
        QCOMPARE(filter.heartbeat(), 300.0);
    }

    // ---- process usage

    void procStatus_data() {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<ProcessResourceUsage>("expected");
        // The sizes are in kB and are divided by 1024: VmRSS 153600 gives the 150.0 MB footprint
        // and VmHWM 204800 gives the 200.0 MB peak. The expected value lists the footprint first,
        // the reverse of the text's order.
        QTest::addRow("typical") << QByteArray("Name:\tdazeviza\nVmHWM:\t  204800 kB\nVmRSS:\t  153600 kB\nThreads:\t12\n")
                                 << ProcessResourceUsage{150.0, 200.0, 0, 0, 12};
        QTest::addRow("missing lines stay 0") << QByteArray("Name:\tx\n") << ProcessResourceUsage{};
        QTest::addRow("malformed numbers stay 0") << QByteArray("VmRSS:\tlots kB\nThreads:\t-3\n")
                                                  << ProcessResourceUsage{};
        QTest::addRow("a longer field name is not the field") << QByteArray("VmRSSX:\t100 kB\n")
                                                              << ProcessResourceUsage{};
    }
    void procStatus() {
        QFETCH(QByteArray, status);
        QFETCH(ProcessResourceUsage, expected);
        QCOMPARE(ProcessResourceUsage::fromProcStatus(status), expected);
    }

    void usageMetadata() {
        // The values probe formatting: 157286400 bytes are exactly 150 MB, 1000000 bytes are about
        // 0.954 MB and print as 1.0, and 1 s plus 999999 microseconds truncates to 1999 ms instead
        // of rounding to 2000.
        ProcessResourceUsage usage{157286400.0 / 1048576.0, 1000000.0 / 1048576.0,
                                   ProcessResourceUsage::milliseconds(1, 999999), 3, 4};
        const auto metadata = usage.metadata();
        QCOMPARE(metadata.value(QStringLiteral("footprintMB")), QStringLiteral("150.0"));
        QCOMPARE(metadata.value(QStringLiteral("peakFootprintMB")), QStringLiteral("1.0"));
        QCOMPARE(metadata.value(QStringLiteral("cpuUserMs")), QStringLiteral("1999"));
        QCOMPARE(metadata.value(QStringLiteral("threadCount")), QStringLiteral("4"));

        // A live reading of the test process has no fixed values, so only relations that must hold
        // are checked.
        const auto current = ProcessResourceUsage::current();
        QVERIFY(current.footprintMB > 0 && current.peakFootprintMB >= current.footprintMB);
        QVERIFY(current.threadCount >= 1);
    }

    // ---- live instance counter

    void liveInstances() {
        ManualClock clock;
        // Declared before the counter and the tokens, so it outlives them: the callback appends to
        // it by reference whenever a token is released.
        QList<LiveInstanceCounter::Release> releases;
        auto counter = LiveInstanceCounter::create([&](const auto &release) { releases.append(release); }, clock);
        auto unusedToken = counter->token();
        clock.advance(std::chrono::seconds(2));
        auto usedToken = counter->token();
        usedToken->markUsed();
        // Marking the same token twice must count once. Otherwise unused() would fall from 2 to 0
        // instead of 1.
        usedToken->markUsed();
        QCOMPARE(counter->current(), 2);
        QCOMPARE(counter->unused(), 1);

        clock.advance(std::chrono::seconds(1));
        // Dropping the token triggers the callback. Its age is 2 s plus 1 s, and the live and
        // unused figures already leave out the token being released.
        unusedToken.reset();
        QCOMPARE(releases.size(), 1);
        QCOMPARE(releases[0].wasUsed, false);
        QCOMPARE(releases[0].ageSeconds, 3.0);
        QCOMPARE(releases[0].live, 1);
        QCOMPARE(releases[0].unused, 0);
        // This token left the unused count when it was marked, so releasing it must not lower that
        // count again, below 0.
        usedToken.reset();
        QCOMPARE(releases[1].wasUsed, true);
        QCOMPARE(releases[1].live, 0);
        QCOMPARE(releases[1].unused, 0);

        // Without a callback, releasing a token must still bring the counts down.
        auto silent = LiveInstanceCounter::create({}, clock);
        auto token = silent->token();
        QCOMPARE(silent->current(), 1);
        token.reset();
        QCOMPARE(silent->current(), 0);
        QCOMPARE(silent->unused(), 0);
    }

    // ---- export encryption

    void exportRoundTrip_data() {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addRow("empty archive") << QByteArray();
        QTest::addRow("json archive") << QByteArray(R"({"schemaVersion":2,"logFiles":[]})");
        QTest::addRow("large") << QByteArray(200000, 'x');
    }
    void exportRoundTrip() {
        QFETCH(QByteArray, plaintext);
        const auto [point, privateKey] = recipientKeys();
        const auto sealed = DiagnosticsExportEncryption::encrypt(plaintext, point);
        QVERIFY(sealed);
        QCOMPARE(sealed->size(), plaintext.size() + 105);
        QVERIFY(sealed->startsWith("DAZEVIZALOG\x01\x04"));
        const auto opened = DiagnosticsExportEncryption::decrypt(*sealed, privateKey);
        QVERIFY(opened);
        QCOMPARE(*opened, plaintext);

        const auto again = DiagnosticsExportEncryption::encrypt(plaintext, point);
        // Only the magic, the version and the 0x04 that opens an uncompressed point are constant.
        // The point's coordinates fill bytes 13 to 76 and the nonce bytes 77 to 88, and both must
        // differ even for the same plaintext and recipient.
        QCOMPARE(again->first(13), sealed->first(13));
        QVERIFY(again->sliced(13, 64) != sealed->sliced(13, 64)); // a fresh ephemeral key
        QVERIFY(again->sliced(77, 12) != sealed->sliced(77, 12)); // a fresh nonce
    }

    void tamperedFilesFailAuthentication_data() {
        QTest::addColumn<int>("offset"); // from the end when negative
        QTest::addRow("tag") << -1;
        // The ciphertext starts at byte 89, so offset 90 hits its second byte. Offset 80 falls in
        // the nonce and 40 in the ephemeral point's X coordinate, while -1 is the last byte of the
        // tag.
        QTest::addRow("ciphertext") << 90;
        QTest::addRow("nonce") << 80;
        QTest::addRow("ephemeral key") << 40;
    }
    void tamperedFilesFailAuthentication() {
        QFETCH(int, offset);
        const auto [point, privateKey] = recipientKeys();
        QByteArray sealed = *DiagnosticsExportEncryption::encrypt(QByteArray("some log lines"), point);
        const qsizetype at = offset < 0 ? sealed.size() + offset : offset;
        sealed[at] = char(sealed.at(at) ^ 0x01);
        const auto opened = DiagnosticsExportEncryption::decrypt(sealed, privateKey);
        QVERIFY(!opened);
        // Both errors are accepted because a flipped bit in the ephemeral key can leave a point
        // that is not on the curve. That stops the key agreement before any tag is checked.
        QVERIFY(opened.error() == DiagnosticsExportError::authenticationFailed ||
                opened.error() == DiagnosticsExportError::keyAgreementFailed);
    }

    void corruptFilesAreRefused_data() {
        QTest::addColumn<QByteArray>("file");
        // 12 bytes of magic and version plus 65 for the point make 77. The longest short row, 77 +
        // 27 = 104, is one byte below the smallest possible file, an empty plaintext with its 105
        // bytes of overhead.
        const QByteArray header = QByteArray("DAZEVIZALOG\x01") + QByteArray(65, '\x04');
        QTest::addRow("77 bytes") << header;
        QTest::addRow("100 bytes") << header + QByteArray(23, 'n');
        QTest::addRow("104 bytes") << header + QByteArray(27, 'n');
        // This row and the next are 212 bytes long, so the length cannot be the reason for
        // refusal. Only the last letter of the magic, or the version byte, is wrong.
        QTest::addRow("another magic") << QByteArray("DAZEVIZALOX\x01") + QByteArray(200, '\0');
        QTest::addRow("version 2") << QByteArray("DAZEVIZALOG\x02") + QByteArray(200, '\0');
        QTest::addRow("empty") << QByteArray();
    }
    void corruptFilesAreRefused() {
        QFETCH(QByteArray, file);
        const auto opened = DiagnosticsExportEncryption::decrypt(file, QByteArray(32, '\x07'));
        QVERIFY(!opened);
        QCOMPARE(opened.error(), DiagnosticsExportError::fileReadCorruptFile);
    }

    void invalidRecipientKeys_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addRow("64 bytes") << QByteArray(64, '\x04');
        QByteArray offCurve(65, '\x01');
        // With the right length and the right first byte, this key gets past any check of its
        // form, so only a test against the curve equation can refuse it.
        offCurve[0] = '\x04';
        QTest::addRow("65 bytes not on the curve") << offCurve;
        // A compressed point is a valid encoding elsewhere, but the file layout has room only for
        // 65-byte points and the recipient key is held to the same form.
        QTest::addRow("compressed form") << QByteArray(1, '\x02') + QByteArray(32, '\x01');
    }
    void invalidRecipientKeys() {
        QFETCH(QByteArray, key);
        const auto sealed = DiagnosticsExportEncryption::encrypt(QByteArray("x"), key);
        QVERIFY(!sealed);
        QCOMPARE(sealed.error(), DiagnosticsExportError::invalidRecipientKey);
    }

    void builtInRecipientIsUsable() {
        const QByteArray key = DiagnosticsExportEncryption::developerPublicKeyData();
        QCOMPARE(key.size(), 65);
        // Base64 turns every 3 bytes, or the rest, into 4 characters: 65 bytes make 22 groups,
        // hence 88.
        QCOMPARE(key.toBase64().size(), 88);
        QVERIFY(DiagnosticsExportEncryption::encrypt(QByteArray("x"), key));
        QCOMPARE(DiagnosticsExportEncryption::salt().size(), 30);
    }
};

DZ_TEST_MAIN(HealthTest)
#include "tst_health.moc"
