// Change-highlighting runs as rich text: styles come from the runs' kinds, and text from a field
// or the service shows verbatim and makes the view load nothing (no image provider or network
// request), whatever markup it holds.
#include "DazEvizaUI/ZuvRunText.h"
#include "DazEvizaUI/ZuvTheme.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickImageProvider>
#include <QTextBlock>
#include <QTextDocument>

#include <atomic>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Turns highlighting runs into HTML, reads the HTML back with a QTextDocument and compares the
// text and formats that come out, so the tests see what a rich text view would see. The runs come
// from ZuvDiff or are built by hand, and zuvRunsHtml() or the QML view makes the HTML. For text
// that holds markup, an image provider and a network manager add to two shared counters, which
// must still be 0 after the view has been drawn.
std::atomic<int> imageRequests{0};
// The counters are atomic because Qt may load images and create network managers on threads of its
// own.
std::atomic<int> networkRequests{0};

class CountingImages : public QQuickImageProvider {
public:
    CountingImages() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString &, QSize *size, const QSize &) override {
        // The count comes first, and any id is answered with a valid picture, so a request that
        // got through would both be counted and show up as red.
        ++imageRequests;
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        *size = image.size();
        return image;
    }
};

class CountingNetwork : public QNetworkAccessManager {
protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override {
        // A request counts as soon as it is made, whether or not it later succeeds; the base class
        // then handles it as usual.
        ++networkRequests;
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

class CountingNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    // The engine may ask for several managers, on different threads. Each belongs to the parent it
    // is given, and all of them add to the same global counter.
    QNetworkAccessManager *create(QObject *parent) override {
        auto *manager = new CountingNetwork;
        manager->setParent(parent);
        return manager;
    }
};

// The text fragments of rich text with their formats.
QList<QTextFragment> fragments(const QTextDocument &document) {
    QList<QTextFragment> list;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A fragment is a stretch of text with one format, so neighbouring runs that look alike
        // come back as a single fragment. Counts in the tests are therefore counts of format
        // changes, not of runs.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            list << it.fragment();
        }
    }
    return list;
}

} // namespace

class RunTextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stylesFollowTheKinds() {
        // Each edit is a start, a length and a replacement, measured in the original text:
        // "tomorow" begins at 21 there, although the first replacement is one character longer
        // than what it replaces.
        const auto runs = ZuvDiff::attributed(u"Cant wait to see you tomorow!"_s,
                                              {{0, 4, u"Can’t"_s}, {21, 7, u"tomorrow"_s}}, true, {});
        QTextDocument document;
        document.setHtml(zuvRunsHtml(runs, false));
        QCOMPARE(document.toPlainText(), u"Cant Can’t wait to see you tomorow tomorrow!"_s);
        const auto parts = fragments(document);
        // The eight are Cant, a space, Can’t, the unchanged middle, tomorow, a space, tomorrow and
        // the exclamation mark.
        QCOMPARE(parts.size(), 8);
        const QTextCharFormat removed = parts.at(0).charFormat();
        QCOMPARE(parts.at(0).text(), u"Cant"_s);
        QVERIFY(removed.fontStrikeOut());
        // rgb() always reports full opacity, so colour and alpha are checked apart.
        QCOMPARE(removed.foreground().color().rgb(), zuvNamedColor(ZuvColorName::cherry, false).rgb());
        // 0.12 × 255 = 30.6, which rounds to an alpha of 31.
        QCOMPARE(removed.background().color().alpha(), qRound(0.12 * 255));
        const QTextCharFormat separator = parts.at(1).charFormat();
        QCOMPARE(parts.at(1).text(), u" "_s);
        // The space between the old and new word carries neither style, so the strike and the tint
        // do not join the two words.
        QVERIFY(!separator.fontStrikeOut() && separator.background().style() == Qt::NoBrush);
        const QTextCharFormat inserted = parts.at(2).charFormat();
        QCOMPARE(parts.at(2).text(), u"Can’t"_s);
        QVERIFY(!inserted.fontStrikeOut());
        QVERIFY(inserted.fontWeight() >= QFont::Bold);
        // 0.22 × 255 = 56.1 gives 56, a stronger tint than the one behind removed text.
        QCOMPARE(inserted.background().color().alpha(), qRound(0.22 * 255));
        QCOMPARE(inserted.background().color().rgb(), zuvNamedColor(ZuvColorName::zuvMint, false).rgb());
        const QTextCharFormat plain = parts.at(3).charFormat();
        QCOMPARE(parts.at(3).text(), u" wait to see you "_s);
        // Unchanged text sets no foreground at all, which leaves its colour to the view that shows
        // it.
        QVERIFY(!plain.fontStrikeOut() && plain.background().style() == Qt::NoBrush && !plain.hasProperty(QTextFormat::ForegroundBrush));
    }

    void emphasisSizeAndLinks() {
        // The quotes in this link would end the href attribute if they were written out as they
        // are.
        ZuvRuns runs{{u"big"_s, ZuvRunKind::inserted, ZuvRunFont{30}, QUrl(u"https://example.com/a?b=1&c=\"2\""_s)},
                     {u"no"_s, ZuvRunKind::inserted, ZuvRunFont{}, QUrl(u"javascript:alert(1)"_s)},
                     {u"file"_s, ZuvRunKind::removed, std::nullopt, QUrl(u"file:///etc/passwd"_s)}};
        const QString html = zuvRunsHtml(runs, false);
        QTextDocument document;
        document.setHtml(html);
        const auto parts = fragments(document);
        QCOMPARE(parts.at(0).charFormat().font().pixelSize(), 30);
        // The quotes come back percent-encoded, and the ampersand survives being escaped in the
        // HTML and parsed again.
        QCOMPARE(parts.at(0).charFormat().anchorHref(), u"https://example.com/a?b=1&c=%222%22"_s);
        // Only web links are kept.
        QVERIFY(!html.contains(u"javascript"_s));
        QVERIFY(!html.contains(u"file:"_s));
    }

    void fieldTextShowsVerbatimAndLoadsNothing_data() {
        QTest::addColumn<QString>("text");
        QTest::addRow("plain") << u"Cant wait"_s;
        QTest::addRow("local file image") << u"<img src=\"file:///home/u/.ssh/id_rsa.pub\">"_s;
        QTest::addRow("provider image") << u"<img src=\"image://probe/secret\">"_s;
        QTest::addRow("network image") << u"<img src=\"http://127.0.0.1:9/x.png\">"_s;
        QTest::addRow("link") << u"<a href=\"https://evil.example\">click</a>"_s;
        QTest::addRow("less than") << u"a < b && c > d"_s;
        // The entities must appear as typed rather than as a tag, and the double spaces must not
        // collapse as they would in plain HTML.
        QTest::addRow("entities and spaces") << u"&lt;b&gt;  two  spaces"_s;
        QTest::addRow("style tag") << u"<style>*{color:red}</style><b>x</b>"_s;
    }
    void fieldTextShowsVerbatimAndLoadsNothing() {
        QFETCH(QString, text);
        KitEngine kit;
        // The engine takes ownership of an image provider, so nothing here deletes it.
        kit.engine().addImageProvider(u"probe"_s, new CountingImages);
        CountingNetworkFactory factory;
        kit.engine().setNetworkAccessManagerFactory(&factory);
        // The counters are global and this slot runs once per row, so each row has to start from
        // 0.
        imageRequests = 0;
        networkRequests = 0;
        // The field's text stays as unchanged text, is struck through and is inserted.
        const QString original = text + u" | "_s + text;
        const auto len = text.size();
        // The first copy is replaced by itself, which puts the same text through the removed,
        // inserted and unchanged paths in one go.
        const auto runs = ZuvDiff::attributed(original, {{0, len, text}}, true, {});
        auto view = kit.show(u"ZuvHighlightedText { width: 560 }"_s, {600, 200});
        QVERIFY(view);
        view->root()->setProperty("runs", QVariant::fromValue(runs));
        const QString html = view->root()->property("text").toString();
        // This shows that the runs really reached the view; with an empty text the counters would
        // be 0 for the wrong reason.
        QVERIFY(html.contains(u"line-through"_s));
        // Drawing the view gives it the chance to ask for images, which building the HTML alone
        // would not.
        const QImage image = view->grab();
        QTest::qWait(50); // let a loader thread start, if anything were to be loaded
        QCOMPARE(imageRequests.load(), 0);
        QCOMPARE(networkRequests.load(), 0);
        QTextDocument document;
        document.setHtml(html);
        // The text appears three times: struck through, inserted, and unchanged after the bar.
        // toPlainText() turns no-break spaces into ordinary ones, so the HTML may use either kind.
        QCOMPARE(document.toPlainText(), text + u" "_s + text + u" | "_s + text);
        // Escaped markup starts with an entity instead of a bracket, so none of these raw tags may
        // be found.
        QVERIFY(!html.contains(u"<img"_s) && !html.contains(u"<a "_s) && !html.contains(u"<style"_s));
        if (QByteArray(QTest::currentDataTag()) == "local file image") {
            saveGallery(u"uikit"_s, u"highlight-hostile"_s, u"light"_s, image);
        }
    }
};

DZ_TEST_GUI_MAIN(RunTextTest)
#include "tst_run_text.moc"
