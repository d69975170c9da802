// Another application's icon: found through the platform's index and drawn at the asked size
// from its file or theme name; an unknown application, or an icon that cannot be drawn, gives the
// dashed application symbol. The view asks the "appicon" provider.
#include "Features/Common/AppIconView.h"
#include "Features/Common/SeriousModeHost.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QTemporaryDir>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

class AppIconViewTest : public QObject {
    Q_OBJECT
private:
    // The reference picture for the other tests. With no icon index at all the provider can only
    // fall back to the dashed symbol, drawn at the same side length so that whole images can be
    // compared.
    static QImage dashed(int side) { return AppIconImageProvider::icon(nullptr, u"nobody"_s, side); }

private Q_SLOTS:
    void unknownApplicationIsDashed() {
        SimulatedApplicationIcons icons;
        const QImage image = AppIconImageProvider::icon(&icons, u"org.example.Missing"_s, 32);
        QCOMPARE(image.size(), QSize(32, 32));
        // Equality alone would also hold if both pictures were blank, so a pixel at the middle of
        // the left edge is looked at as well.
        QCOMPARE(image, dashed(32));
        // The dashed outline is drawn, not an empty picture.
        QVERIFY(image.pixelColor(3, 16).alpha() > 0);
    }

    void iconFileIsDrawnAtTheAskedSize() {
        QTemporaryDir dir;
        // A single colour, larger than the size asked for: scaling from 64 to 24 pixels leaves the
        // centre exactly red, so it can be compared without a tolerance.
        QImage red(64, 64, QImage::Format_ARGB32);
        red.fill(Qt::red);
        const QString path = dir.filePath(u"mail.png"_s);
        QVERIFY(red.save(path));
        SimulatedApplicationIcons icons;
        icons.setIcon(u"org.example.Mail"_s, ApplicationIcon{ApplicationIcon::Kind::filePath, path});
        const QImage image = AppIconImageProvider::icon(&icons, u"org.example.Mail"_s, 24);
        QCOMPARE(image.size(), QSize(24, 24));
        QCOMPARE(image.pixelColor(12, 12), QColor(Qt::red));
    }

    // The index does know this application, but no theme has the icon it names. The result must
    // match the unknown application's picture instead of being empty.
    void themeNameWithoutAThemeIconIsDashed() {
        SimulatedApplicationIcons icons;
        icons.setIcon(u"org.example.Themed"_s, ApplicationIcon{ApplicationIcon::Kind::themeName, u"dz-no-such-icon"_s});
        QCOMPARE(AppIconImageProvider::icon(&icons, u"org.example.Themed"_s, 16), dashed(16));
    }

    void viewAsksTheProvider() {
        QTemporaryDir dir;
        QImage blue(32, 32, QImage::Format_ARGB32);
        blue.fill(Qt::blue);
        QVERIFY(blue.save(dir.filePath(u"notes.png"_s)));
        // Shared, because the engine's setup takes the index as a shared pointer while the test
        // still holds it.
        auto icons = std::make_shared<SimulatedApplicationIcons>();
        icons->setIcon(u"org.example.Notes"_s, ApplicationIcon{ApplicationIcon::Kind::filePath, dir.filePath(u"notes.png"_s)});
        KitEngine kit;
        setUpCommonEngine(kit.engine(), icons);
        auto view = kit.show(u"AppIconView { bundleIdentifier: \"org.example.Notes\"; size: 28 }"_s, {40, 40});
        QVERIFY(view);
        // The image may become ready only after events have run, so the status is polled; the
        // checks below need the loaded picture.
        QTRY_COMPARE(view->find(u"appicon.image"_s)->property("status").toInt(), 1); // Image.Ready
        QVERIFY(!view->find(u"appicon.dashed"_s)->isVisible());
        // The middle of the 28-pixel icon, so the colour read comes from the file's picture and
        // not from the background around it.
        QCOMPARE(view->grab().pixelColor(14, 14), QColor(Qt::blue));
    }
};

DZ_TEST_GUI_MAIN(AppIconViewTest)
#include "tst_app_icon_view.moc"
