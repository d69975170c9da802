// The first half of a correction's road on the simulated desktop: read the focused field,
// watch it, the user types (one coalesced poll), read it again and measure the correction.
#include "AccessibilityTestSupport.h"
#include "Core/Session/FieldObserver.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using dz::test::AccessibilityFixture;

// Runs the accessibility service and a FieldObserver against one simulated text field, with a
// manual clock deciding when a delayed poll may fire. The first snapshot tells the observer which
// field to watch; the edits then reach it through the simulated desktop. The second snapshot
// supplies the element, text and offset that overlayGeometry needs. Service calls go through
// ax.on, while the observer is called directly, so the test has to let both sides run between
// steps.
class ReadObserveMeasureTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readObserveTypeMeasure() {
        dz::ManualClock clock;
        AccessibilityFixture ax(true, u"Helo"_s);
        dz::SimulatedWorkspace workspace;
        dz::SimulatedInputMonitor input(clock);
        auto observer = std::make_unique<dz::FieldObserver>(
            dz::FieldObserver::Dependencies{*ax.service, ax.recorder.log, clock, workspace, input});
        QStringList polls;
        observer->pollRequested = [&](const QString &trigger) { polls.append(trigger); };
        observer->idleSeconds = [] { return 0.0; };

        const auto read = [&] {
            return ax.on([&] {
                return ax.service->focusedEditableField(AccessibilityFixture::editorProcessID, false, false, true, false);
            });
        };
        const auto first = read();
        QVERIFY(first);
        QCOMPARE(first->text, u"Helo"_s);
        observer->start();
        observer->observe(*first);
        ax.on([] {}); // the registration job has run

        // The user types " wrld" one key at a time, 5 ms apart.
        QString typed = first->text;
        for (const QChar character : u" wrld"_s) {
            typed += character;
            // The caret moves with the text, from offset 5 after the first key to 9 after the
            // last, with nothing selected.
            ax.desktop.userEdit(ax.field, typed, {typed.size(), 0});
            QCoreApplication::processEvents();
            clock.advance(5ms);
        }
        QVERIFY(polls.isEmpty());
        // The clock now stands 25 ms past the first key and 5 ms past the last; these 10 ms must
        // bring one poll for all five edits.
        clock.advance(10ms);
        QCOMPARE(polls, QStringList{u"accessibility_selectionChanged"_s});

        const auto second = read();
        QVERIFY(second);
        QCOMPARE(second->text, u"Helo wrld"_s);
        QCOMPARE(second->selectedRange, (dz::UTF16Range{9, 0}));
        QCOMPARE(second->fieldHandle, first->fieldHandle);
        observer->observe(*second); // the same field: nothing changes

        dz::Correction helo;
        helo.id = u"c1"_s;
        helo.rangeUTF16 = {0, 4};
        const auto geometry = ax.on([&] {
            return ax.service->overlayGeometry(second->element, second->text, second->textBaseUTF16Offset,
                                               second->compatibility, {helo});
        });
        // The range covers the four characters of "Helo", so the width of 32 comes to 8 per
        // character.
        QCOMPARE(geometry.correctionFrames.value(u"c1"_s), QRectF(124, 142, 32, 16));
        QVERIFY(geometry.fieldFrame);
        QVERIFY(geometry.textEndFrame);
        // Still one of each after two observe calls, because both snapshots carry the same field
        // handle.
        QCOMPARE(ax.recorder.named(u"observer.registered"_s).size(), 1);
        QCOMPARE(ax.recorder.named(u"focus.changed"_s).size(), 1);

        // The callback holds a reference to polls, which is declared after the observer and would
        // be destroyed before it; the explicit reset reverses that order.
        observer->stop();
        observer.reset();
        ax.on([] {});
        QCoreApplication::processEvents();
    }
};

DZ_TEST_MAIN(ReadObserveMeasureTest)
#include "tst_read_observe_measure.moc"
