// The design tokens: colours under each colour scheme, the colour constructor, disabled colour
// math, the site links, the type scale and the springs.
#include "DazEvizaUI/ZuvMotion.h"
#include "DazEvizaUI/ZuvTheme.h"
#include "DazEvizaUI/ZuvTypography.h"
#include "support/GuiTestMain.h"

#include <QFontInfo>

#include <limits>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

// Checks the design values the interface is built from: colours, site links, font sizes and faces,
// and spring animations. Most tests are tables that give an input and the exact value expected,
// including odd input such as NaN, a zero font size or a stray top byte. Others check rules that
// hold across values, for example that each colour name survives a trip through its token, or that
// a spring stays at rest after its settle time. The metatype declarations allow the enums to be
// used as table columns.
Q_DECLARE_METATYPE(dz::ZuvColorName)
Q_DECLARE_METATYPE(dz::ZuvColorScheme)
Q_DECLARE_METATYPE(dz::ZuvTextStyle)
Q_DECLARE_METATYPE(dz::ZuvWeight)
Q_DECLARE_METATYPE(dz::QuicksandFace)
Q_DECLARE_METATYPE(dz::ZuvSpringKind)

class TokensTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void colours_data() {
        QTest::addColumn<ZuvColorName>("name");
        QTest::addColumn<ZuvColorScheme>("scheme");
        QTest::addColumn<QString>("expected");
        using N = ZuvColorName;
        using S = ZuvColorScheme;
        QTest::addRow("brand in dark") << N::zuv << S::dark << u"#8e76ff"_s;
        QTest::addRow("brand in light") << N::zuv << S::light << u"#6b4eff"_s;
        // A scheme without a preference has to resolve to one of the two colours, and it takes the
        // light one.
        QTest::addRow("brand without a preference draws light") << N::zuv << S::noPreference << u"#6b4eff"_s;
        // Two names share one value here and part in dark, where night turns darker and primary
        // text turns light; neither can stand in for the other.
        QTest::addRow("night and primary text share light") << N::zuvNight << S::light << u"#150b3d"_s;
        QTest::addRow("primary text in light") << N::textPrimary << S::light << u"#150b3d"_s;
        QTest::addRow("night in dark") << N::zuvNight << S::dark << u"#0d0726"_s;
        QTest::addRow("primary text in dark") << N::textPrimary << S::dark << u"#f7f2ff"_s;
        QTest::addRow("mint deep is fixed, light") << N::mintDeep << S::light << u"#139466"_s;
        QTest::addRow("mint deep is fixed, dark") << N::mintDeep << S::dark << u"#139466"_s;
        QTest::addRow("blush is fixed, dark") << N::blush << S::dark << u"#ff8fb1"_s;
        QTest::addRow("cream in dark") << N::cream << S::dark << u"#120a30"_s;
        QTest::addRow("card in light") << N::card << S::light << u"#ffffff"_s;
        QTest::addRow("cherry in dark") << N::cherry << S::dark << u"#ff6b85"_s;
    }
    void colours() {
        QFETCH(ZuvColorName, name);
        QFETCH(ZuvColorScheme, scheme);
        QFETCH(QString, expected);
        const QColor colour = zuvResolve(zuvColorPair(name), scheme);
        // name() leaves the alpha out, so the opacity needs the separate check below.
        QCOMPARE(colour.name(), expected);
        QCOMPARE(colour.alphaF(), 1.0f);
    }

    void everyTokenHasItsName() {
        for (const ZuvColorName name : allZuvColorNames) {
            // The trip from name to token and back fails if two names share a token or if a listed
            // name has none that can be read back.
            QCOMPARE(zuvColorNameFromToken(zuvColorTokenName(name)), std::optional(name));
        }
        QCOMPARE(zuvColorNameFromToken(u"Zuv"_s), std::nullopt); // exact names only
    }

    void skyAndSunDeepAreFixed() {
        // These are plain constants that take no scheme, so they look the same in light and dark.
        QCOMPARE(zuvColor(zuvSkyHex[0]).name(), u"#cfa1fc"_s);
        QCOMPARE(zuvColor(zuvSkyHex[1]).name(), u"#8f6bff"_s);
        QCOMPARE(zuvColor(zuvSkyHex[2]).name(), u"#5442b9"_s);
        QCOMPARE(zuvColor(sunDeepHex).name(), u"#d9a514"_s);
    }

    void colourFromHex_data() {
        QTest::addColumn<quint32>("hex");
        QTest::addColumn<double>("alpha");
        QTest::addColumn<int>("red");
        QTest::addColumn<int>("green");
        QTest::addColumn<int>("blue");
        QTest::addColumn<double>("expectedAlpha");
        QTest::addRow("cherry") << quint32(0xFF4F6E) << 1.0 << 255 << 79 << 110 << 1.0;
        // Only the low 24 bits count: 0xAB6B4EFF gives the same colour as 0x6B4EFF, and the top
        // byte is not read as alpha.
        QTest::addRow("top byte ignored") << quint32(0xAB6B4EFF) << 1.0 << 0x6B << 0x4E << 0xFF << 1.0;
        QTest::addRow("alpha kept") << quint32(0x000000) << 0.5 << 0 << 0 << 0 << 0.5;
        QTest::addRow("alpha above 1 clamps") << quint32(0xFFFFFF) << 3.0 << 255 << 255 << 255 << 1.0;
        // A plain clamp would pass NaN on, so it needs its own case, and it ends as fully opaque.
        QTest::addRow("NaN alpha is opaque") << quint32(0x010203) << std::numeric_limits<double>::quiet_NaN() << 1 << 2 << 3 << 1.0;
    }
    void colourFromHex() {
        QFETCH(quint32, hex);
        QFETCH(double, alpha);
        const QColor colour = zuvColor(hex, alpha);
        QTEST(colour.red(), "red");
        QTEST(colour.green(), "green");
        QTEST(colour.blue(), "blue");
        QFETCH(double, expectedAlpha);
        // QColor stores alpha in 16 bits and cannot hold 0.5 exactly, so both sides are rounded to
        // thousandths, here 500.
        QCOMPARE(qRound(colour.alphaF() * 1000), qRound(expectedAlpha * 1000));
        // The green channel must not depend on the alpha or the top byte; greenF() compares it
        // finer than the 8-bit value above.
        QCOMPARE(colour.greenF(), zuvColor(hex & 0xFFFFFF).greenF());
    }

    void saturationKeepsLuminance() {
        const QColor brand = zuvColor(0x6B4EFF);
        const QColor grey = zuvSaturated(brand, 0);
        // At saturation 0 the three channels meet at one grey, and at 1 the colour must come back
        // unchanged.
        QCOMPARE(grey.red(), grey.green());
        QCOMPARE(grey.green(), grey.blue());
        QCOMPARE(zuvSaturated(brand, 1), brand);
        const QColor disabled = zuvSaturated(brand, 0.3);
        // The spread between the strongest and weakest channel measures how colourful a colour is.
        // For the brand it is (255 - 78) / 255 = 0.694, so at 0.3 about 0.208 should be left.
        auto chroma = [](const QColor &c) { return std::max({c.redF(), c.greenF(), c.blueF()}) - std::min({c.redF(), c.greenF(), c.blueF()}); };
        QVERIFY(std::abs(chroma(disabled) - 0.3f * chroma(brand)) < 0.01f);
        // The alpha takes no part in the saturation and stays at one half.
        QCOMPARE(qRound(zuvSaturated(zuvColor(0x6B4EFF, 0.5), 0).alphaF() * 100), 50);
    }

    void siteLinks_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::addRow("https host") << u"https://dazeviza.com"_s << true;
        // A bare slash is the only path that is accepted; a longer path, a query or user info
        // makes the address invalid.
        QTest::addRow("https host and slash") << u"https://dazeviza.com/"_s << true;
        QTest::addRow("plain http") << u"http://dazeviza.com"_s << false;
        QTest::addRow("a path") << u"https://dazeviza.com/en"_s << false;
        // Three slashes leave the host empty, so "privacy" is read as a path.
        QTest::addRow("no host") << u"https:///privacy"_s << false;
        QTest::addRow("a query") << u"https://dazeviza.com/?a=1"_s << false;
        QTest::addRow("user info") << u"https://me@dazeviza.com"_s << false;
    }
    void siteLinks() {
        QFETCH(QString, url);
        QTEST(ZuvLinks::isValidSite(QUrl(url)), "valid");
    }

    void pagesHangOffTheSite() {
        QVERIFY(ZuvLinks::isValidSite(ZuvLinks::site()));
        // The page is the site's text plus a path that brings its own slash, so the comparison
        // expects a site without a trailing one, although isValidSite() would accept it.
        QCOMPARE(ZuvLinks::privacy().toString(), ZuvLinks::site().toString() + u"/privacy"_s);
        QCOMPARE(ZuvLinks::terms().toString(), ZuvLinks::site().toString() + u"/terms"_s);
        QCOMPARE(ZuvLinks::support().toString(), ZuvLinks::site().toString() + u"/support"_s);
        // Comparing addresses shows that each call returns a reference to the same object.
        QCOMPARE(&ZuvLinks::site(), &ZuvLinks::site()); // made once
    }

    void typeScale_data() {
        QTest::addColumn<ZuvTextStyle>("style");
        QTest::addColumn<double>("desktop");
        QTest::addColumn<double>("expected");
        using T = ZuvTextStyle;
        QTest::addRow("large title at 13") << T::largeTitle << 13.0 << 26.0;
        QTest::addRow("title at 13") << T::title << 13.0 << 22.0;
        QTest::addRow("title2") << T::title2 << 13.0 << 17.0;
        QTest::addRow("title3") << T::title3 << 13.0 << 15.0;
        QTest::addRow("headline") << T::headline << 13.0 << 13.0;
        QTest::addRow("callout") << T::callout << 13.0 << 12.0;
        QTest::addRow("subheadline") << T::subheadline << 13.0 << 11.0;
        QTest::addRow("caption2") << T::caption2 << 13.0 << 10.0;
        QTest::addRow("body on a 26-pixel desktop") << T::body << 26.0 << 26.0;
        // Sizes are defined for a desktop font of 13 pixels and scale with it: 10 × 16 / 13 is
        // about 12.31, and it is not rounded here.
        QTest::addRow("footnote on a 16-pixel desktop") << T::footnote << 16.0 << 160.0 / 13.0;
        // A size of 0 would shrink every text to nothing, so it is treated as 13, and so is NaN.
        QTest::addRow("no desktop size counts as 13") << T::title << 0.0 << 22.0;
        QTest::addRow("NaN desktop size counts as 13") << T::title << std::numeric_limits<double>::quiet_NaN() << 22.0;
    }
    void typeScale() {
        QFETCH(ZuvTextStyle, style);
        QFETCH(double, desktop);
        QFETCH(double, expected);
        QCOMPARE(zuvPixelSize(style, desktop), expected);
    }

    void weightsPickQuicksandFaces_data() {
        QTest::addColumn<ZuvWeight>("weight");
        QTest::addColumn<QuicksandFace>("face");
        QTest::addRow("black") << ZuvWeight::black << QuicksandFace::bold;
        QTest::addRow("heavy") << ZuvWeight::heavy << QuicksandFace::bold;
        QTest::addRow("bold") << ZuvWeight::bold << QuicksandFace::bold;
        // Quicksand has fewer faces than there are weights, so several share one. Semibold goes
        // down to medium, not up to bold.
        QTest::addRow("semibold") << ZuvWeight::semibold << QuicksandFace::medium;
        QTest::addRow("medium") << ZuvWeight::medium << QuicksandFace::medium;
        QTest::addRow("regular") << ZuvWeight::regular << QuicksandFace::regular;
        QTest::addRow("light") << ZuvWeight::light << QuicksandFace::light;
    }
    void weightsPickQuicksandFaces() {
        QFETCH(ZuvWeight, weight);
        QTEST(quicksandFace(weight), "face");
    }

    void namedFontsUseQuicksandWhenInstalled() {
        // Without the font Qt would substitute another family, so the test is skipped rather than
        // failed.
        if (!quicksandInstalled()) {
            QSKIP("fonts-quicksand is not installed");
        }
        const QFont display = zuvDisplay();
        // QFontInfo describes the font that was really matched, while QFont would only repeat the
        // family that was asked for.
        QCOMPARE(QFontInfo(display).family(), u"Quicksand"_s);
        QCOMPARE(QFontInfo(display).bold(), true);
        // The prefix is enough, since a face may report its family with the weight added to the
        // name.
        QCOMPARE(QFontInfo(zuvBody()).family().startsWith(u"Quicksand"_s), true);
        // QFont holds whole pixels, so the computed size is rounded before comparing; a 13-pixel
        // desktop gives 26.
        QCOMPARE(display.pixelSize(), qRound(zuvPixelSize(ZuvTextStyle::largeTitle, desktopFontPixelSize())));
    }

    void springSamples_data() {
        QTest::addColumn<ZuvSpringKind>("kind");
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("expected");
        // Computed apart from the code, from the damped oscillator's closed form.
        QTest::addRow("snappy at 10 percent") << ZuvSpringKind::snappy << 0.1 << 0.321879;
        QTest::addRow("snappy at 25 percent") << ZuvSpringKind::snappy << 0.25 << 0.890558;
        // The curve may go past its target, here by about 3.7 percent, so code that uses the value
        // must accept more than 1.
        QTest::addRow("snappy overshoots at 50 percent") << ZuvSpringKind::snappy << 0.5 << 1.036505;
        QTest::addRow("spring at 10 percent") << ZuvSpringKind::spring << 0.1 << 0.363937;
        QTest::addRow("spring at 25 percent") << ZuvSpringKind::spring << 0.25 << 0.961073;
        QTest::addRow("press at 25 percent") << ZuvSpringKind::buttonPress << 0.25 << 1.034046;
        QTest::addRow("starts at 0") << ZuvSpringKind::spring << 0.0 << 0.0;
        // A damped oscillator only nears its target, so the curve has to end at exactly 1 or the
        // animated value would stop slightly off.
        QTest::addRow("ends exactly at 1") << ZuvSpringKind::snappy << 1.0 << 1.0;
    }
    void springSamples() {
        QFETCH(ZuvSpringKind, kind);
        QFETCH(double, progress);
        QFETCH(double, expected);
        const double value = springCurve(kind).valueForProgress(progress);
        // The expected values carry six decimals and the tolerance is 0.00001; the message prints
        // as many digits, so a miss can be read directly.
        QVERIFY2(std::abs(value - expected) < 1e-5, qPrintable(QString::number(value, 'f', 6)));
    }

    void springsLastUntilSettled_data() {
        QTest::addColumn<ZuvSpringKind>("kind");
        QTest::addColumn<int>("milliseconds");
        QTest::addRow("snappy") << ZuvSpringKind::snappy << 461;
        QTest::addRow("spring") << ZuvSpringKind::spring << 703;
        QTest::addRow("press") << ZuvSpringKind::buttonPress << 340;
    }
    void springsLastUntilSettled() {
        QFETCH(ZuvSpringKind, kind);
        QTEST(springDurationMilliseconds(kind), "milliseconds");
        const ZuvSpring spring = zuvSpring(kind);
        const double settle = springSettleSeconds(spring);
        // From the settle time to three times that, about 100 samples must stay within 0.001 of
        // the target. Taking the first moment the spring reaches 1 would be too early, because it
        // overshoots and swings back.
        for (double t = settle; t < settle * 3; t += settle / 50) {
            QVERIFY(std::abs(springPosition(spring, t) - 1) <= 0.001);
        }
    }
};

DZ_TEST_GUI_MAIN(TokensTest)
#include "tst_tokens.moc"
