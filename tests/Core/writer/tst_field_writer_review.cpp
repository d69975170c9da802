// Review cases for the field writer: what the outcome says after a paste the host takes late,
// and whose clipboard it is afterwards.
#include "WriterTestSupport.h"
#include "support/TestMain.h"

#include <QtTest>

#include <atomic>

using namespace Qt::Literals::StringLiterals;
using dz::Duration;
using dz::FieldEdit;
using dz::FieldWriteFailure;
using dz::FieldWriteOutcome;
using dz::SimulatedPendingCall;
using dz::UTF16Range;
using dz::test::WriterFixture;

Q_DECLARE_METATYPE(FieldWriteOutcome::Kind)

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
};

DZ_TEST_MAIN(FieldWriterReviewTest)
#include "tst_field_writer_review.moc"
