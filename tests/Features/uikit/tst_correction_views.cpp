// The correction views: the category colours, the category tag, the change label (one
// accessible label; shrinks to 70 % and then cuts) and the emphasis of highlighted replacements.
#include "Features/Common/CorrectionViews.h"
#include "Features/Common/SeriousModeHost.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QAccessible>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

// The tests build small QML snippets and read the results back from items found by object name,
// from the accessible interface, or from the C++ helpers directly. A fresh engine for each run
// keeps a setting such as dark mode from reaching the next one.
class CorrectionViewsTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<KitEngine> kit;

    // Needs the engine made by init(). The extra import brings in the module with the correction
    // views, so the snippets need not repeat it.
    std::unique_ptr<ShownView> show(const QString &body, QSize size) {
        return kit->show(body, size, QColor(0xFFF8EF), u"import DazEviza.App"_s);
    }

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each test function and each of its data rows. The
    // shown views are locals of those functions, so they are gone before cleanup() destroys the
    // engine they were made with.
    void init() {
        kit = std::make_unique<KitEngine>();
        setUpCommonEngine(kit->engine(), std::make_shared<SimulatedApplicationIcons>());
    }
    void cleanup() { kit.reset(); }

    // The categories fall into two groups: spelling, grammar and punctuation share cherry, while
    // clarity, conciseness and word choice share sky.
    void tints_data() {
        QTest::addColumn<CorrectionCategory>("category");
        QTest::addColumn<ZuvColorName>("tint");
        QTest::addRow("spelling") << CorrectionCategory::spelling << ZuvColorName::cherry;
        QTest::addRow("grammar") << CorrectionCategory::grammar << ZuvColorName::cherry;
        QTest::addRow("punctuation") << CorrectionCategory::punctuation << ZuvColorName::cherry;
        QTest::addRow("clarity") << CorrectionCategory::clarity << ZuvColorName::sky;
        QTest::addRow("conciseness") << CorrectionCategory::conciseness << ZuvColorName::sky;
        QTest::addRow("wordChoice") << CorrectionCategory::wordChoice << ZuvColorName::sky;
    }
    void tints() {
        QFETCH(CorrectionCategory, category);
        // QTEST compares with the column by its name. Fetching it into a local called tint would
        // hide the function under test.
        QTEST(tint(category), "tint");
    }

    void tagShowsTheTintAndTheTitleInCapitals_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("title");
        QTest::addColumn<ZuvColorName>("tint");
        // The category arrives as a camel-case name, so the title has to be split into words and
        // not merely put in capitals.
        QTest::addRow("word choice") << u"wordChoice"_s << u"WORD CHOICE"_s << ZuvColorName::sky;
        QTest::addRow("spelling") << u"spelling"_s << u"SPELLING"_s << ZuvColorName::cherry;
    }
    void tagShowsTheTintAndTheTitleInCapitals() {
        QFETCH(QString, category);
        QFETCH(QString, title);
        QFETCH(ZuvColorName, tint);
        auto view = show(u"CorrectionCategoryTag { category: \"%1\" }"_s.arg(category), {200, 40});
        QVERIFY(view);
        QCOMPARE(view->find(u"tag.title"_s)->property("text").toString(), title);
        QCOMPARE(view->find(u"tag.dot"_s)->property("color").value<QColor>(), zuvNamedColor(tint, false));
        QCOMPARE(view->find(u"tag.title"_s)->property("color").value<QColor>(), zuvNamedColor(tint, false));
        // The name is asked of the tag's root item, so what a screen reader gets is the title and
        // not an unnamed box around it.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view->root());
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), title);
    }

    void changeLabelIsReadAsOneSentence() {
        auto view = show(u"CorrectionChangeLabel { original: \"Cant\"; replacement: \"Can’t\"; size: 15 }"_s, {300, 60});
        QVERIFY(view);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view->root());
        QVERIFY(iface);
        // One name on the root covers both words, so the label reads as a sentence and not as two
        // unrelated texts. The helper below is checked for the same wording without any view.
        QCOMPARE(iface->text(QAccessible::Name), u"Replace Cant with Can’t"_s);
        QCOMPARE(correctionChangeLabelText(u"a"_s, u"b"_s), u"Replace a with b"_s);
    }

    void changeLabelShrinksThenCuts() {
        // arg(original, replacement) fills %1 and %2 in one step and leaves %3 for the width that
        // follows.
        const QString body = u"CorrectionChangeLabel { original: \"%1\"; replacement: \"%2\"; size: 20; width: %3 }"_s;
        const QString original = u"definately"_s;
        const QString replacement = u"definitely"_s;
        // Far wider than the texts need, so this view gives the natural width and the full type
        // size that the narrower ones are measured against.
        auto natural = show(body.arg(original, replacement).arg(1000), {1000, 60});
        QVERIFY(natural);
        const double fullWidth = natural->root()->implicitWidth();
        auto fontSize = [](const ShownView &view) {
            // fontInfo tells the size the text is drawn with, while the font property keeps the
            // size that was asked for.
            return view.find(u"change.original"_s)->property("fontInfo").toMap().value(u"pixelSize"_s).toInt();
        };
        auto truncated = [](const ShownView &view) {
            return view.find(u"change.original"_s)->property("truncated").toBool() ||
                   view.find(u"change.replacement"_s)->property("truncated").toBool();
        };
        QCOMPARE(fontSize(*natural), 20);
        QVERIFY(!truncated(*natural));
        saveGallery(u"uikit"_s, u"change-label"_s, u"fits"_s, natural->grab());

        // The texts get 80 % of their width: smaller type, nothing cut.
        const double chrome = natural->root()->property("chrome").toDouble();
        // The chrome is the part of the width that is not text and does not shrink, so it is taken
        // off before the percentages are applied. With 260 in full and 60 of chrome, for example,
        // the texts have 200 and the 80 % label is 60 + 160 = 220 wide.
        const double texts = fullWidth - chrome;
        auto shrunk = show(body.arg(original, replacement).arg(chrome + texts * 0.8), {int(fullWidth), 60});
        // 14 is 70 % of 20, the smallest size allowed. Four fifths of the width can be reached
        // above that floor, so nothing may be cut yet.
        QVERIFY(fontSize(*shrunk) < 20 && fontSize(*shrunk) >= 14);
        QVERIFY(!truncated(*shrunk));
        saveGallery(u"uikit"_s, u"change-label"_s, u"shrunk"_s, shrunk->grab());

        // 40 %: down to 70 % and then cut.
        auto cut = show(body.arg(original, replacement).arg(chrome + texts * 0.4), {int(fullWidth), 60});
        // Type at 70 % still needs roughly 70 % of the width. With only 40 % to fill, the size
        // stops at the floor and the rest must be cut.
        QCOMPARE(fontSize(*cut), 14);
        QVERIFY(truncated(*cut));
        saveGallery(u"uikit"_s, u"change-label"_s, u"cut"_s, cut->grab());
    }

    // An empty text has no width of its own, so the chip's minimum has to keep it visible beside
    // the replacement.
    void emptyTextsKeepTheirChips() {
        auto view = show(u"CorrectionChangeLabel { original: \"\"; replacement: \"x\"; size: 15 }"_s, {200, 60});
        QVERIFY(view);
        QVERIFY(view->find(u"change.originalChip"_s)->width() >= 12);
        QVERIFY(view->find(u"change.originalChip"_s)->height() > 4);
    }

    void emphasisSizesOnlyRunsWithAFont() {
        // This run has no font, so the list must come back equal to what went in.
        const ZuvRuns plain{{u"just text"_s, ZuvRunKind::unchanged, std::nullopt, std::nullopt}};
        QCOMPARE(zuvEmphasis(plain, 30), plain);
        // Replaces the first four characters, "Cant", and leaves " wait" as it was, so the result
        // holds both changed and unchanged text.
        const ZuvRuns runs = ZuvDiff::attributed(u"Cant wait"_s, {{0, 4, u"Can’t"_s}}, true, {});
        const ZuvRuns emphasised = zuvEmphasis(runs, 30);
        QCOMPARE(emphasised.size(), runs.size());
        // The two lists are walked side by side: a run with a font gets size 30 and keeps its
        // text, and a run without one stays equal in every field.
        for (qsizetype i = 0; i < runs.size(); ++i) {
            if (runs[i].font) {
                QCOMPARE(emphasised[i].font, std::optional(ZuvRunFont{30}));
                QCOMPARE(emphasised[i].text, runs[i].text);
            } else {
                QCOMPARE(emphasised[i], runs[i]);
            }
        }
    }

    void gallery_data() {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }
    void gallery() {
        QFETCH(bool, dark);
        // Set before the view is built, so the picture is drawn in the wanted appearance from the
        // start.
        kit->appearance().setDark(dark);
        // The pictures are saved to be looked at and are not compared with anything; the only
        // check is that the view loads. The last label is given less width than its texts want, so
        // that the narrowed form shows up too.
        auto view = show(uR"(Rectangle {
            width: 420; height: 260; color: Zuv.card
            Column { x: 16; y: 16; spacing: 10
                Repeater { model: ["spelling", "grammar", "punctuation", "clarity", "conciseness", "wordChoice"]
                    CorrectionCategoryTag { required property string modelData; category: modelData } }
                CorrectionChangeLabel { original: "tomorow"; replacement: "tomorrow"; size: 15 }
                CorrectionChangeLabel { original: "an extremely long original phrase"; replacement: "a short one that still must shrink"; size: 15; width: 380 }
            }
        })"_s, {420, 260});
        QVERIFY(view);
        saveGallery(u"uikit"_s, u"correction-views"_s, dark ? u"dark"_s : u"light"_s, view->grab());
    }
};

DZ_TEST_GUI_MAIN(CorrectionViewsTest)
#include "tst_correction_views.moc"
