// test-needs: desktop
// The real clipboard on the headless desktop, with the Qt test window as the other
// application: its copy moves the change count and is read back; a temporary replacement
// carries the password-manager hint that clipboard managers know; Control-V (the key the layout
// gives for "v") pastes it into the window's field; and the window sees its own copy again
// once the paste is finished.
#include "App/PlatformComposition.h"
#include "Core/Accessibility/TemporaryPasteboard.h"
#include "Platform/Linux/LinuxWorkspace.h"
#include "Platform/Linux/X11Clipboard.h"
#include "Platform/Linux/X11Desktop.h"
#include "Platform/Linux/X11Session.h"
#include "Platform/Linux/XkbKeyboardLayout.h"
#include "support/GuiTestMain.h"
#include "support/desktop/TestDesktop.h"

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using Toolkit = dz::test::TestWindow::Toolkit;

namespace {

using dz::test::settleUntil;

const QString plain = QString(Pasteboard::plainTextType);

} // namespace

class ClipboardPasteTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pasteIntoTheQtFieldRestoresTheClipboard() {
        ManualClock clock;
        const auto clipboard = X11Clipboard::connect();
        QVERIFY(clipboard);
        Pasteboard &pasteboard = *clipboard;
        TemporaryPasteboard temporary(pasteboard, clock);
        dz::test::TestWindow window(Toolkit::qt);
        QVERIFY(window.show(u"entry"_s, u"Hello world"_s));

        // The user's copy, made in the other application.
        const qint64 before = pasteboard.changeCount();
        QVERIFY(window.copy(u"mine"_s));
        QVERIFY(settleUntil([&] { return pasteboard.changeCount() > before; }));
        const QList<PasteboardItem> mine = pasteboard.items();
        QCOMPARE(mine.size(), 1);
        QCOMPARE(mine.first().value(plain), QByteArray("mine"));
        QVERIFY(!mine.first().contains(u"TARGETS"_s));

        QVERIFY(window.select(6, 11));
        const qint64 beforeReplace = pasteboard.changeCount();
        const auto lease = QCoro::waitFor(temporary.replace(u"there"_s));
        QVERIFY(lease);
        dz::test::settleDesktop(200);
        QCOMPARE(pasteboard.changeCount(), beforeReplace + 1); // our own write counts once
        const QJsonObject offered = window.clipboardFormats();
        QCOMPARE(offered.value(u"text/plain"_s).toString(), u"there"_s);
        QCOMPARE(offered.value(u"x-kde-passwordManagerHint"_s).toString(), u"secret"_s);
        QVERIFY(offered.contains(u"org.nspasteboard.ConcealedType"_s));
        QVERIFY(offered.contains(u"org.nspasteboard.TransientType"_s));

        const auto layout = XkbKeyboardLayout::connect();
        QVERIFY(layout);
        XTestKeyboardEvents keys(X11Desktop::connect());
        QVERIFY(keys.postKey(layout->keyCode(u'v', std::nullopt, false).value_or(9), KeyEventFlags::command));
        QVERIFY2(settleUntil([&] { return window.value() == u"Hello there"_s; }), qPrintable(window.value()));

        QCOMPARE(temporary.restore(*lease), std::optional(true));
        // The window learns of the new contents through an X event of its own, which may come
        // after the question on its stdin: both sides let events run first.
        dz::test::settleDesktop(300);
        const QJsonObject restored = window.clipboardFormats();
        QCOMPARE(restored.value(u"text/plain"_s).toString(), u"mine"_s);
        QVERIFY(restored.contains(u"org.nspasteboard.TransientType"_s));
        QVERIFY(!restored.contains(u"org.nspasteboard.ConcealedType"_s));
        QVERIFY(!restored.contains(u"x-kde-passwordManagerHint"_s));
    }

    void copyMadeDuringThePasteSurvives() {
        ManualClock clock;
        const auto clipboard = X11Clipboard::connect();
        QVERIFY(clipboard);
        Pasteboard &pasteboard = *clipboard;
        TemporaryPasteboard temporary(pasteboard, clock);
        dz::test::TestWindow window(Toolkit::qt);
        QVERIFY(window.show(u"entry"_s, u"x"_s));
        QVERIFY(window.copy(u"mine"_s));
        dz::test::settleDesktop(200);
        const auto lease = QCoro::waitFor(temporary.replace(u"there"_s));
        QVERIFY(lease);
        const qint64 written = pasteboard.changeCount();
        // A user copies with a key press, so the copying application's X time is newer than the
        // replacement's; a copy made over stdin would carry whatever time the window last saw.
        QVERIFY(X11Desktop::connect()->pressChord({42})); // left Shift
        dz::test::settleDesktop(200);
        QVERIFY(window.copy(u"copied meanwhile"_s));
        QVERIFY(settleUntil([&] { return pasteboard.changeCount() != written; }));
        QCOMPARE(temporary.restore(*lease), std::optional(false));
        QCOMPARE(window.clipboardFormats().value(u"text/plain"_s).toString(), u"copied meanwhile"_s);
    }

    void linuxBundleUsesTheDesktop() {
        ManualClock clock;
        const PlatformServices platform = makeLinuxPlatform(clock);
        QVERIFY(dynamic_cast<X11Clipboard *>(platform.pasteboard.get()));
        QVERIFY(dynamic_cast<XkbKeyboardLayout *>(platform.keyboardLayout.get()));
        QVERIFY(dynamic_cast<LinuxWorkspace *>(platform.workspace.get()));
        QVERIFY(dynamic_cast<X11Session *>(platform.inputMonitor.get()));
        QCOMPARE(platform.keyboardLayout->keyCode(u'v', std::nullopt, false), std::optional<std::uint16_t>(9));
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
    ClipboardPasteTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clipboard_paste.moc"
