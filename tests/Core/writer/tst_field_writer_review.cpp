// Review cases for the field writer: what the outcome says after a paste the host takes late,
// and whose clipboard it is afterwards.
#include "WriterTestSupport.h"
#include "support/TestMain.h"

#include <QtTest>

#include <atomic>
#include <mutex>

using namespace Qt::Literals::StringLiterals;
using dz::Duration;
using dz::FieldEdit;
using dz::FieldWriteFailure;
using dz::FieldWriteOutcome;
using dz::SimulatedPendingCall;
using dz::UTF16Range;
using dz::test::WriterFixture;

Q_DECLARE_METATYPE(FieldWriteOutcome::Kind)
Q_DECLARE_METATYPE(FieldEdit)

class FieldWriterReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A host that takes the paste only after the read-back gave up: the field then holds a text
    // the writer put there, so the write must not be reported as having changed nothing.
    void pasteLandingAfterReadBack_data() {
        QTest::addColumn<QString>("landed");
        QTest::addColumn<FieldWriteOutcome::Kind>("kind");
        QTest::addColumn<QString>("textAfter");

        QTest::newRow("the planned text") << u"Buy the milk"_s << FieldWriteOutcome::Kind::applied
                                          << u"Buy the milk"_s;
        QTest::newRow("a loose form of it") << u"Buy the milk\n"_s << FieldWriteOutcome::Kind::applied
                                            << u"Buy the milk\n"_s;
        QTest::newRow("another text") << u"Buy thee milk"_s << FieldWriteOutcome::Kind::failedAfterMutation
                                      << QString();
    }
    void pasteLandingAfterReadBack() {
        QFETCH(QString, landed);
        QFETCH(FieldWriteOutcome::Kind, kind);
        QFETCH(QString, textAfter);

        WriterFixture f(u"Buy teh milk"_s, /*withSetter*/ false);
        // The host's own paste does nothing at once; the text appears once the first read-back
        // has given up, right before the writer looks whether to paste again.
        f.desktop.setPasteSource([] { return std::optional<QString>(); });
        std::atomic<bool> keyPressed = false;
        std::atomic<bool> done = false;
        std::atomic<qint64> keyAtMs = 0;
        f.desktop.setBeforeCallHook([&](const SimulatedPendingCall &call) {
            const qint64 nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(f.clock.monotonic()).count();
            if (call.label.startsWith(u"key:"_s) && !keyPressed) {
                keyPressed = true;
                keyAtMs = nowMs;
                return;
            }
            if (keyPressed && !done && call.label.contains(u"AXFocusedUIElement"_s) &&
                nowMs - keyAtMs >= 1500) {
                done = true;
                f.desktop.userEdit(f.field, landed, {std::int64_t(landed.size()), 0});
            }
        });

        const FieldWriteOutcome outcome = f.write({{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s);
        f.desktop.setBeforeCallHook({});

        QVERIFY(done);
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.text, textAfter);
        QCOMPARE(f.text(), landed);
        QVERIFY(f.clipboardIsTheUsers());
    }
    // The writer destroyed while its write waits on the clock, then the clock moves on: the write
    // ends without touching the dead writer, says it may have changed the field once a write was
    // attempted, and the user's clipboard is back.
    void destroyedWhileWaiting_data() {
        QTest::addColumn<bool>("withSetter");
        QTest::addColumn<bool>("hostPastes");
        QTest::addColumn<int>("waitsBefore");
        QTest::addColumn<int>("attempts"); // setter calls and paste keys before the writer went

        QTest::newRow("setter read-back") << true << true << 0 << 1;
        QTest::newRow("paste read-back, taken") << false << true << 0 << 1;
        QTest::newRow("paste read-back, ignored") << false << false << 3 << 1;
        QTest::newRow("paste read-back, ignored, late") << false << false << 140 << 1;
        QTest::newRow("second paste read-back") << false << false << 160 << 2;
    }
    void destroyedWhileWaiting() {
        QFETCH(bool, withSetter);
        QFETCH(bool, hostPastes);
        QFETCH(int, waitsBefore);
        QFETCH(int, attempts);

        WriterFixture f(u"Buy teh milk"_s, withSetter);
        if (!hostPastes) {
            f.desktop.setPasteSource([] { return std::optional<QString>(); });
        }
        std::atomic<int> writes = 0;
        f.desktop.setBeforeCallHook([&](const SimulatedPendingCall &call) {
            if (call.label.startsWith(u"key:"_s) ||
                (call.label.startsWith(u"set"_s) && call.label.endsWith(u"AXSelectedText"_s))) {
                ++writes;
            }
        });

        std::optional<FieldWriteOutcome> result;
        auto task = f.writer->apply({{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s, std::nullopt, f.target,
                                    f.sessionID, true, {});
        auto wrapper = [&]() -> QCoro::Task<> { result = co_await std::move(task); };
        auto running = wrapper();
        int waits = 0;
        bool destroyed = false;
        // Only a guard against a hang: the write's own time runs on the manual clock.
        const QDeadlineTimer hangGuard(std::chrono::seconds(60));
        while (!result && !hangGuard.hasExpired()) {
            if (f.clock.pendingSleepers() > 0) {
                if (!destroyed && waits++ == waitsBefore) {
                    f.writer.reset();
                    destroyed = true;
                    continue;
                }
                if (const auto deadline = f.clock.nextDeadline()) {
                    f.clock.advance(std::max(Duration::zero(), *deadline - f.clock.monotonic()));
                }
            } else {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
        }
        f.desktop.setBeforeCallHook({});
        QVERIFY(destroyed);
        QCOMPARE(writes.load(), attempts);
        QVERIFY(result.has_value());
        QVERIFY(result->kind != FieldWriteOutcome::Kind::applied);
        QCOMPARE(result->kind, FieldWriteOutcome::Kind::failedAfterMutation);
        QVERIFY(f.clipboardIsTheUsers());
        if (!hostPastes) {
            QCOMPARE(f.text(), u"Buy teh milk"_s);
        }
    }
    // A host whose setter answers at once but whose text stands only after some reads: wherever
    // it lands, a field the writer changed is never reported as unchanged, and an applied write
    // carries the text the field holds.
    void setterTextLandingLate_data() {
        QTest::addColumn<int>("reads");
        for (const int reads : {3, 40, 41, 42, 43, 44, 45, 46, 48, 60, 200, 400}) {
            QTest::newRow(qPrintable(u"after %1 reads"_s.arg(reads))) << reads;
        }
    }
    void setterTextLandingLate() {
        QFETCH(int, reads);

        WriterFixture f(u"Buy teh milk"_s);
        f.desktop.setPasteSource([] { return std::optional<QString>(); });
        f.desktop.setWriteQuirks(f.field, {.appearsAfterReads = reads});

        const FieldWriteOutcome outcome = f.write({{{4, 3}, u"teh"_s, u"the"_s}}, u"Buy teh milk"_s);
        const QString after = f.text();
        if (after != u"Buy teh milk"_s) {
            QVERIFY2(outcome.kind != FieldWriteOutcome::Kind::notApplied, qPrintable(outcome.diagnosticName()));
        }
        if (outcome.kind == FieldWriteOutcome::Kind::applied) {
            QCOMPARE(outcome.text, after);
        }
        QVERIFY(f.clipboardIsTheUsers());
    }

    // The user types one character before the k-th call of a write, for every k (but right before
    // a setter call or key press, a gap nothing closes): no text, selection or key is written
    // after that, the character stays, a write reported not applied left the field as the user
    // made it, and the clipboard is the user's.
    void userTypesBeforeAnyCall_data() {
        QTest::addColumn<bool>("withSetter");
        QTest::addColumn<bool>("ignoring");

        QTest::newRow("setter") << true << false;
        QTest::newRow("ignoring host") << true << true;
        QTest::newRow("paste") << false << false;
    }
    void userTypesBeforeAnyCall() {
        QFETCH(bool, withSetter);
        QFETCH(bool, ignoring);
        const QString original = u"Buy teh milk adn bread"_s;
        const std::vector<FieldEdit> edits{{{4, 3}, u"teh"_s, u"the"_s}, {{13, 3}, u"adn"_s, u"and"_s}};

        bool reachedEnd = false;
        for (int k = 0; !reachedEnd && k < 400; ++k) {
            WriterFixture f(original, withSetter);
            if (ignoring) {
                f.desktop.addFault(f.field, u"set:AXSelectedText"_s, dz::SimulatedFault::ignoredWrite());
            }
            std::atomic<int> calls = 0;
            std::atomic<bool> typed = false;
            QStringList afterTyping;
            std::mutex mutex;
            f.desktop.setBeforeCallHook([&](const SimulatedPendingCall &call) {
                const bool write = call.label.startsWith(u"set:"_s) || call.label.startsWith(u"key:"_s);
                if (typed) {
                    if (write) {
                        std::lock_guard lock(mutex);
                        afterTyping.append(call.label);
                    }
                    return;
                }
                if (calls++ >= k && !write) {
                    typed = true;
                    f.desktop.userType(f.field, u"X"_s);
                }
            });
            const FieldWriteOutcome outcome = f.write(edits, original);
            f.desktop.setBeforeCallHook({});
            if (!typed) {
                reachedEnd = true;
                QCOMPARE(outcome.kind, FieldWriteOutcome::Kind::applied);
                continue;
            }
            const QString after = f.text();
            const QString context = u"typed before call %1: %2, %3"_s.arg(k).arg(outcome.diagnosticName(), after);
            QVERIFY2(afterTyping.isEmpty(), qPrintable(context + u" then "_s + afterTyping.join(u',')));
            QVERIFY2(after.count(u'X') == 1, qPrintable(context));
            if (outcome.kind == FieldWriteOutcome::Kind::notApplied) {
                QVERIFY2(!after.contains(u"the"_s) && !after.contains(u"and"_s), qPrintable(context));
            }
            QVERIFY2(f.clipboardIsTheUsers(), qPrintable(context));
        }
        QVERIFY(reachedEnd);
    }

    // At the k-th wait of a write, for every k, the caller cancels or the user copies something
    // new: the outcome says what the field shows, and the clipboard ends as the user left it.
    void cancelOrCopyAtEachWait_data() {
        QTest::addColumn<bool>("withSetter");
        QTest::addColumn<bool>("ignoring");
        QTest::addColumn<bool>("copies");

        QTest::newRow("setter, cancelled") << true << false << false;
        QTest::newRow("ignoring host, cancelled") << true << true << false;
        QTest::newRow("paste, cancelled") << false << false << false;
        QTest::newRow("ignoring host, user copies") << true << true << true;
        QTest::newRow("paste, user copies") << false << false << true;
    }
    void cancelOrCopyAtEachWait() {
        QFETCH(bool, withSetter);
        QFETCH(bool, ignoring);
        QFETCH(bool, copies);
        const QString original = u"Buy teh milk adn bread"_s;
        const QString planned = u"Buy the milk and bread"_s;
        const std::vector<FieldEdit> edits{{{4, 3}, u"teh"_s, u"the"_s}, {{13, 3}, u"adn"_s, u"and"_s}};
        const QString newCopy = u"copied meanwhile"_s;

        bool reachedEnd = false;
        for (int k = 0; !reachedEnd && k < 400; ++k) {
            WriterFixture f(original, withSetter);
            if (ignoring) {
                f.desktop.addFault(f.field, u"set:AXSelectedText"_s, dz::SimulatedFault::ignoredWrite());
            }
            dz::CancellationSource source;
            int waits = 0;
            bool acted = false;
            const FieldWriteOutcome outcome = f.write(edits, original, true, [&] {
                if (waits++ == k) {
                    acted = true;
                    if (copies) {
                        f.pasteboard.userCopyText(newCopy);
                    } else {
                        source.cancel();
                    }
                }
            }, source.token());
            if (!acted) {
                reachedEnd = true;
            }
            const QString after = f.text();
            const QString context = u"at wait %1: %2, %3"_s.arg(k).arg(outcome.diagnosticName(), after);
            switch (outcome.kind) {
            case FieldWriteOutcome::Kind::applied:
                QVERIFY2(after == planned && outcome.text == planned, qPrintable(context));
                break;
            case FieldWriteOutcome::Kind::notApplied:
                QVERIFY2(after == original, qPrintable(context));
                break;
            case FieldWriteOutcome::Kind::failedAfterMutation:
                break;
            }
            if (!acted || copies) {
                QVERIFY2(outcome.kind == FieldWriteOutcome::Kind::applied, qPrintable(context));
            }
            QVERIFY2(f.pasteboard.plainText() == (acted && copies ? newCopy : WriterFixture::userCopy),
                     qPrintable(context));
        }
        QVERIFY(reachedEnd);
    }

    // Hosts that take a write otherwise than asked: the outcome names what the field shows.
    void hostsTakingWritesOtherwise_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<FieldEdit>("edit");
        QTest::addColumn<int>("landsUnits"); // -1: all of it
        QTest::addColumn<bool>("nfc");
        QTest::addColumn<bool>("ignoresEverything");
        QTest::addColumn<QString>("outcome");

        const FieldEdit teh{{4, 3}, u"teh"_s, u"the"_s};
        QTest::newRow("setter deletes, inserts nothing")
            << u"Buy teh milk"_s << teh << 0 << false << false << u"failedAfterMutation.unexpectedResult"_s;
        QTest::newRow("setter lands one unit")
            << u"Buy teh milk"_s << teh << 1 << false << false << u"failedAfterMutation.unexpectedResult"_s;
        QTest::newRow("host stores NFC")
            << u"A cafe here"_s << FieldEdit{{2, 4}, u"cafe"_s, u"cafe\u0301"_s} << -1 << true << false
            << u"failedAfterMutation.unexpectedResult"_s;
        QTest::newRow("no-break space, host ignores setter and paste")
            << u"a\u00A0b"_s << FieldEdit{{1, 1}, u"\u00A0"_s, u" "_s} << -1 << false << true
            << u"notApplied.writeIgnored"_s;
        QTest::newRow("no-break space, taken") << u"a\u00A0b"_s << FieldEdit{{1, 1}, u"\u00A0"_s, u" "_s} << -1
                                               << false << false << u"applied"_s;
    }
    void hostsTakingWritesOtherwise() {
        QFETCH(QString, text);
        QFETCH(FieldEdit, edit);
        QFETCH(int, landsUnits);
        QFETCH(bool, nfc);
        QFETCH(bool, ignoresEverything);
        QFETCH(QString, outcome);

        WriterFixture f(text);
        dz::SimulatedDesktop::WriteQuirks quirks;
        if (landsUnits >= 0) {
            quirks.landsUnits = landsUnits;
        }
        quirks.normalizesToNFC = nfc;
        f.desktop.setWriteQuirks(f.field, quirks);
        if (ignoresEverything) {
            f.desktop.addFault(f.field, u"set:AXSelectedText"_s, dz::SimulatedFault::ignoredWrite());
            f.desktop.setPasteSource([] { return std::optional<QString>(); });
        }
        const FieldWriteOutcome result = f.write({edit}, text);
        QCOMPARE(result.diagnosticName(), outcome);
        if (result.kind == FieldWriteOutcome::Kind::notApplied) {
            QCOMPARE(f.text(), text);
        }
        if (result.kind == FieldWriteOutcome::Kind::applied) {
            QCOMPARE(result.text, f.text());
        }
        QVERIFY(f.clipboardIsTheUsers());
    }
};

DZ_TEST_MAIN(FieldWriterReviewTest)
#include "tst_field_writer_review.moc"
