// test-needs: desktop
// Activation's own request under the window manager: a window of ours that never asks for the
// focus itself, buried under another application's window, stays buried until activate() sends
// _NET_ACTIVE_WINDOW, and then becomes the desktop's active window.
#include "Platform/Linux/X11ApplicationActivation.h"
#include "support/TestMain.h"
#include "support/desktop/ActiveWindow.h"
#include "support/desktop/TestDesktop.h"

#include <QGuiApplication>
#include <QRasterWindow>
#include <QTest>

using namespace dz;
using namespace Qt::StringLiterals;
using dz::test::activeWindow;
using dz::test::settleUntil;

namespace {

// Holds the condition for the whole span: nothing else brings the window back meanwhile.
bool staysFor(const std::function<bool()> &condition, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        if (!condition()) {
            return false;
        }
        QTest::qWait(20);
    }
    return condition();
}

} // namespace

class X11ActivationDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyOurMessageBringsTheWindowBack() {
        QRasterWindow ours;
        ours.setTitle(u"activation target"_s);
        ours.resize(320, 200);
        ours.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ours));
        const quintptr window = ours.winId();

        dz::test::TestWindow other(dz::test::TestWindow::Toolkit::gtk);
        QVERIFY(other.show(u"entry"_s, u"a"_s));
        QVERIFY(settleUntil([&] { return activeWindow() != 0 && activeWindow() != window; }));
        const quintptr buried = activeWindow();
        // Our window makes no request of its own: it stays behind.
        QVERIFY(staysFor([&] { return activeWindow() == buried; }, 600));

        X11ApplicationActivation activation;
        activation.activate(window, 0);
        QVERIFY2(settleUntil([&] { return activeWindow() == window; }),
                 qPrintable(u"active: 0x%1, ours: 0x%2"_s.arg(activeWindow(), 0, 16).arg(window, 0, 16)));
        QVERIFY(settleUntil([&] { return ours.isActive(); }));
    }

    // Without a window (or before it has one) the request is not sent.
    void noWindowNoRequest() {
        dz::test::TestWindow other(dz::test::TestWindow::Toolkit::gtk);
        QVERIFY(other.show(u"entry"_s, u"b"_s));
        QVERIFY(settleUntil([&] { return activeWindow() != 0; }));
        const quintptr before = activeWindow();
        X11ApplicationActivation().activate(0, 0);
        QVERIFY(staysFor([&] { return activeWindow() == before; }, 300));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    X11ActivationDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11_activation_desktop.moc"
