/*
 * Turns QML text into items, shows them in windows drawn by the software renderer, and saves the
 * pictures as PNG files. A `KitEngine` compiles the text and passes the item with its window to a
 * `ShownView`, which owns both from then on. The views are made by the engine's QML engine, so
 * they should be gone before the `KitEngine` is.
 */
#include "support/ui/Gallery.h"
#include "support/TestFolders.h"

#include <QDir>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace dz::test {

// The root is compared separately because `findChild` looks only at descendants.
QQuickItem *ShownView::find(const QString &objectName) const {
    if (m_root && m_root->objectName() == objectName) {
        return m_root;
    }
    return m_root ? m_root->findChild<QQuickItem *>(objectName) : nullptr;
}

ShownView::~ShownView() {
    // The software scene graph frees an image's texture only on a frame after the image went; a
    // window torn down with its items still in it keeps the texture for good.
    delete m_root.data();
    if (m_window->isExposed()) {
        (void)m_window->grabWindow();
    }
}

QImage ShownView::grab() const {
    return m_window->grabWindow();
}

KitEngine::KitEngine() {
    // The offscreen platform has no GPU here; the software renderer draws the same scene.
    static const bool software = [] {
        // Qt wants the graphics API chosen before the first `QQuickWindow` is made; the static
        // initialiser does it once per process.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    Q_UNUSED(software);
    m_environment = std::make_unique<ZuvEnvironment>(&m_appearance, m_clock);
    // A chooser that always answers 0 makes repeated runs pick the same.
    m_environment->setChooser([](int) { return 0; });
    m_engine = std::make_unique<QQmlEngine>();
    setUpZuvEngine(*m_engine, m_environment.get());
}

KitEngine::~KitEngine() {
    // The QML engine was set up with a raw pointer to the environment, so it goes first.
    m_engine.reset();
}

QObject *KitEngine::create(const QString &body, const QString &imports) {
    const QString source = u"import QtQuick\nimport DazEviza.UI\n"_s + imports + u"\n"_s + body;
    QQmlComponent component(m_engine.get());
    component.setData(source.toUtf8(), QUrl(u"qrc:/dz-test/View.qml"_s));
    QObject *object = component.create();
    if (!object) {
        qWarning().noquote() << component.errorString();
    }
    return object;
}

std::unique_ptr<ShownView> KitEngine::show(const QString &body, QSize size, const QColor &background, const QString &imports) {
    auto window = std::make_unique<QQuickWindow>();
    window->setColor(background);
    window->resize(size);
    QObject *object = create(body, imports);
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        // Covers both a null object and QML whose root is not an item.
        delete object;
        return nullptr;
    }
    // The QObject parent settles ownership, the visual parent puts the item in the scene; it needs
    // both.
    item->setParent(window->contentItem());
    item->setParentItem(window->contentItem());
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        qWarning() << "the view's window was never exposed";
    }
    return std::make_unique<ShownView>(std::move(window), item);
}

QString saveGallery(const QString &area, const QString &view, const QString &state, const QImage &image) {
    const QString folder = dz::test::galleryFolder() + u'/' + area;
    QDir().mkpath(folder);
    const QString path = folder + u'/' + view + u'-' + state + u".png"_s;
    if (!image.save(path)) {
        qWarning() << "could not write" << path;
    }
    // The path is returned even when saving failed.
    return path;
}

// The limit is inclusive and alpha is ignored: with tolerance 6, reds of 100 and 106 are near, 100
// and 107 are not.
bool near(const QColor &a, const QColor &b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace dz::test
