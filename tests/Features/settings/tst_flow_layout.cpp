// The wrapping layout of the dictionary's chips: its rows by the table (an exact fit stays on the
// row, one point more starts a new one, a chip wider than the width stands alone unshrunk), its
// size with and without a width, and the item placing real children and growing by a row's
// height plus the spacing.
#include "Features/Settings/FlowLayout.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QQmlEngine>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

using Rows = QList<QList<qsizetype>>;
// The table columns travel through Qt's meta-type system, so the list of sizes has to be a known
// meta-type before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(QList<QSizeF>)

namespace {

// Reduces the rows to their item indices, so one comparison checks both the grouping and the
// order. Row widths and heights are left out and compared on their own.
Rows indices(const QList<FlowLayout::Row> &rows) {
    Rows result;
    for (const auto &row : rows) {
        result.append(row.indices);
    }
    return result;
}

// One shared height keeps the expected totals easy to work out: two rows with a spacing of 8 come
// to 30 + 8 + 30 = 68.
QList<QSizeF> chips(std::initializer_list<qreal> widths, qreal height = 30) {
    QList<QSizeF> sizes;
    for (const qreal width : widths) {
        sizes.append(QSizeF(width, height));
    }
    return sizes;
}

} // namespace

// The static functions are tested first with plain sizes and no scene. The last test drives the
// same layout through QML, so a failure there alone points at the item and not at the arithmetic.
class FlowLayoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The spacing of 8 is not a column; arrange() passes it. A row's width counts the gaps between
    // its items but none after the last: three chips of 60 give 180 + 16 = 196, and a fourth would
    // need 264, so it moves down.
    void arrange_data() {
        QTest::addColumn<QList<QSizeF>>("sizes");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QList<qreal>>("rowWidths");
        // 100 + 8 + 92 = 200: an exact fit shares the row.
        QTest::addRow("exact fit, one row") << chips({100, 92}) << 200.0 << Rows{{0, 1}} << QList<qreal>{200};
        QTest::addRow("one point more, new row") << chips({100, 93}) << 200.0 << Rows{{0}, {1}} << QList<qreal>{100, 93};
        // The wide chip breaks the row before it and the row after it. Its row reports 500, so a
        // row's width may exceed the width asked for.
        QTest::addRow("wider than the width, alone") << chips({50, 500, 50}) << 200.0 << Rows{{0}, {1}, {2}}
                                                     << QList<qreal>{50, 500, 50};
        QTest::addRow("wide first item, alone") << chips({500}) << 200.0 << Rows{{0}} << QList<qreal>{500};
        // Empty input still gives one row, with no indices and a width of 0, not an empty list of
        // rows.
        QTest::addRow("no items, one empty row") << QList<QSizeF>{} << 200.0 << Rows{{}} << QList<qreal>{0};
        // A row takes its first item whatever the width; the fit is tested from the second item
        // on. Without that, a width of 0 could place nothing.
        QTest::addRow("zero width, one per row") << chips({10, 10}) << 0.0 << Rows{{0}, {1}} << QList<qreal>{10, 10};
        QTest::addRow("fills rows in order") << chips({60, 60, 60, 60, 60}) << 200.0 << Rows{{0, 1, 2}, {3, 4}}
                                             << QList<qreal>{196, 128};
    }
    void arrange() {
        QFETCH(QList<QSizeF>, sizes);
        QFETCH(qreal, width);
        QFETCH(QList<qreal>, rowWidths);
        const auto rows = FlowLayout::arrange(sizes, width, 8);
        QTEST(indices(rows), "rows");
        QList<qreal> widths;
        for (const auto &row : rows) {
            widths.append(row.width);
        }
        QCOMPARE(widths, rowWidths);
    }

    // The tallest item stands in the middle, so taking the height of the first or the last item
    // would fail. The three need 46 of 100 points and share one row.
    void rowHeightIsTheTallestItem() {
        const auto rows = FlowLayout::arrange({QSizeF(10, 20), QSizeF(10, 34), QSizeF(10, 12)}, 100, 8);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().height, 34.0);
    }

    // With a width given, the result has that width even if the chips are wider, and the height
    // adds up the rows and the gaps: 3 × 30 + 2 × 8 = 106. Without one, everything stands in a
    // single row: 100 + 8 + 93 = 201.
    void sizeThatFits_data() {
        QTest::addColumn<QList<QSizeF>>("sizes");
        QTest::addColumn<std::optional<qreal>>("width");
        QTest::addColumn<QSizeF>("size");
        QTest::addRow("no children, no width") << QList<QSizeF>{} << std::optional<qreal>{} << QSizeF(0, 0);
        QTest::addRow("no width: one row, widest") << chips({100, 93}) << std::optional<qreal>{} << QSizeF(201, 30);
        QTest::addRow("exact fit: one row") << chips({100, 92}) << std::optional<qreal>(200) << QSizeF(200, 30);
        QTest::addRow("one point more: row + 8") << chips({100, 93}) << std::optional<qreal>(200) << QSizeF(200, 68);
        QTest::addRow("three rows") << chips({300, 300, 300}) << std::optional<qreal>(200) << QSizeF(200, 106);
    }
    void sizeThatFits() {
        QFETCH(QList<QSizeF>, sizes);
        QFETCH(std::optional<qreal>, width);
        QTEST(FlowLayout::sizeThatFits(sizes, width, 8), "size");
    }

    void placeStartsEachRowAtTheLeftEdge() {
        // Origins include the rectangle's own offset. The second row starts at y = 5 + 30 + 8 =
        // 43, and the chip of 20 follows at x = 10 + 93 + 8 = 111.
        const auto origins = FlowLayout::place(chips({100, 93, 20}), QRectF(10, 5, 200, 300), 8);
        QCOMPARE(origins, (QList<QPointF>{{10, 5}, {10, 43}, {111, 43}}));
    }

    // The item over real children: they keep their implicit sizes, and the layout grows by one
    // row's height plus the spacing when a chip grows by one point past the exact fit.
    void itemPlacesChildrenAndGrows() {
        KitEngine kit;
        // The type has to be registered before show() loads the QML, since the import passed there
        // resolves against it.
        qmlRegisterType<FlowLayout>("DazEviza.App", 1, 0, "FlowLayout");
        auto view = kit.show(uR"(Item { width: 200; height: 200
            property alias flow: flow
            FlowLayout { id: flow; objectName: "flow"; width: 200; spacing: 8
                Rectangle { objectName: "a"; implicitWidth: 100; implicitHeight: 30 }
                Rectangle { objectName: "b"; implicitWidth: 92; implicitHeight: 30 }
                Rectangle { objectName: "wide"; implicitWidth: 500; implicitHeight: 30; visible: false }
            } })"_s, {200, 200}, QColor(0xFFF8EF), u"import DazEviza.App"_s);
        QVERIFY(view);
        QQuickItem *flow = view->find(u"flow"_s);
        QCOMPARE(flow->implicitHeight(), 30.0);
        QCOMPARE(flow->property("rowCount").toInt(), 1);
        view->find(u"b"_s)->setImplicitWidth(93);
        (void)view->grab();
        QCOMPARE(flow->implicitHeight(), 68.0);
        QCOMPARE(view->find(u"b"_s)->position(), QPointF(0, 38));
        QCOMPARE(view->find(u"b"_s)->width(), 93.0);

        // A hidden child takes no part in the layout, which is why there was one row at first.
        // Once shown, it gets a third row at y = 2 × (30 + 8) = 76.
        view->find(u"wide"_s)->setVisible(true);
        (void)view->grab();
        QCOMPARE(flow->property("rowCount").toInt(), 3);
        QCOMPARE(view->find(u"wide"_s)->width(), 500.0); // not shrunk
        QCOMPARE(view->find(u"wide"_s)->position(), QPointF(0, 76));
        // The implicit width is that of all visible children in one unwrapped row, 709, while the
        // implicit height follows the wrapping at the set width of 200.
        QCOMPARE(flow->implicitWidth(), 100.0 + 8 + 93 + 8 + 500);
    }
};

DZ_TEST_GUI_MAIN(FlowLayoutTest)
#include "tst_flow_layout.moc"
