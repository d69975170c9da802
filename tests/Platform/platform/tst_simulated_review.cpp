// The simulated desktop's text fields against ranges no field holds: a range whose end lies
// beyond what a 64-bit offset can hold must be refused like any other range past the text,
// never wrap around into one that passes.
#include "support/TestMain.h"

#include "Platform/Simulated/SimulatedDesktop.h"

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {
// Puts one field holding the eleven units of "Hello world" in front of ranges that do not fit it,
// through two parameterized reads and one selection write. Each data row gets a fresh desktop, and
// each call has to answer illegalArgument. The selection is read back at the end to show that the
// refused write left it alone.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
}

class SimulatedReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rangesBeyondTheTextAreRefused_data() {
        QTest::addColumn<qint64>("location");
        QTest::addColumn<qint64>("length");
        // The location 3 lies inside the text, so only the end, 3 + 20 = 23 against 11 units, can
        // give this range away.
        QTest::addRow("end past the text") << qint64(3) << qint64(20);
        QTest::addRow("negative location") << qint64(-1) << qint64(2);
        QTest::addRow("negative length") << qint64(2) << qint64(-1);
        QTest::addRow("largest location") << kMax << qint64(1);
        // An end worked out as 1 + kMax does not fit in 64 bits and may come out negative, which
        // is below 11 and would pass. Comparing the length with what is left after the location,
        // 11 - 1 = 10, needs no such sum.
        QTest::addRow("largest length") << qint64(1) << kMax;
        QTest::addRow("both largest") << kMax << kMax;
    }
    void rangesBeyondTheTextAreRefused() {
        QFETCH(qint64, location);
        QFETCH(qint64, length);
        dz::SimulatedDesktop desktop;
        dz::SimulatedDesktop::Application notes;
        notes.processID = 501;
        notes.bundleIdentifier = u"com.example.notes"_s;
        const dz::AXElement app = desktop.addApplication(notes);
        const dz::AXElement window = desktop.addWindow(app, u"Draft"_s, QRectF(100, 100, 800, 600));
        dz::SimulatedDesktop::TextField text;
        text.value = u"Hello world"_s;
        // A caret away from 0 makes a selection that was reset to the start show up in the last
        // comparison.
        text.selection = {5, 0};
        text.frame = QRectF(120, 140, 400, 200);
        const dz::AXElement field = desktop.addTextField(window, text);
        dz::AccessibilityAPI &ax = desktop.accessibility();
        const auto range = dz::AXValue::range({location, length});

        for (const QString &name : {u"AXStringForRange"_s, u"AXBoundsForRange"_s}) {
            const auto answer = ax.copyParameterizedAttributeValue(field, name, range);
            QVERIFY2(!answer, qPrintable(name));
            QCOMPARE(answer.error(), dz::AXError::illegalArgument);
        }
        QCOMPARE(ax.setAttributeValue(field, u"AXSelectedTextRange"_s, range), dz::AXError::illegalArgument);
        const auto selection = ax.copyAttributeValue(field, u"AXSelectedTextRange"_s);
        QVERIFY(selection && selection->rangeValue());
        QCOMPARE(*selection->rangeValue(), (dz::UTF16Range{5, 0}));
    }
};

DZ_TEST_MAIN(SimulatedReviewTest)

#include "tst_simulated_review.moc"
