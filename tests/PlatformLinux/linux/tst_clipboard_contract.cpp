// test-needs: desktop
// The pasteboard and keyboard-layout contracts against the real desktop's clipboard (the X11
// CLIPBOARD selection on the headless display; it holds one item, so the contract's two-item
// write fails and leaves it empty) and its XKB layout; and a one-item write read back with its
// types as given.
#include "Platform/Linux/X11Clipboard.h"
#include "Platform/Linux/XkbKeyboardLayout.h"
#include "support/TestMain.h"
#include "support/contracts/PasteboardContract.h"
#include "support/desktop/TestDesktop.h"

#include <QGuiApplication>

using namespace dz;
using namespace Qt::Literals::StringLiterals;

class ClipboardContract : public dz::test::PasteboardContract {
    Q_OBJECT
public:
    ClipboardContract() : PasteboardContract([]() -> std::unique_ptr<Pasteboard> { return X11Clipboard::connect(); }) {}
};

class XkbLayoutContract : public dz::test::KeyboardLayoutContract {
    Q_OBJECT
public:
    XkbLayoutContract()
        : KeyboardLayoutContract([]() -> std::unique_ptr<KeyboardLayout> {
              if (auto layout = XkbKeyboardLayout::connect()) {
                  // The contract owns what it gets: hand it a layout that shares this one.
                  struct Shared final : KeyboardLayout {
                      std::shared_ptr<XkbKeyboardLayout> inner;
                      std::optional<std::uint16_t> keyCode(QChar c, const std::optional<QString> &source,
                                                           bool shift) const override {
                          return inner->keyCode(c, source, shift);
                      }
                  };
                  auto shared = std::make_unique<Shared>();
                  shared->inner = std::move(layout);
                  return shared;
              }
              return std::make_unique<UnavailableKeyboardLayout>();
          }) {}
};

class ClipboardItemTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneItemReadsBackWithItsTypes() {
        const auto clipboard = X11Clipboard::connect();
        QVERIFY(clipboard);
        Pasteboard &pasteboard = *clipboard;
        const PasteboardItem item{{QString(Pasteboard::plainTextType), "first"},
                                  {u"text/plain"_s, "first"},
                                  {u"public.html"_s, "<b>first</b>"},
                                  {u"org.nspasteboard.TransientType"_s, {}}};
        const qint64 before = pasteboard.changeCount();
        QVERIFY(pasteboard.clearAndWrite({item}));
        QCOMPARE(pasteboard.changeCount(), before + 1);
        QCOMPARE(pasteboard.items(), QList<PasteboardItem>{item});
        QCOMPARE(pasteboard.wholeItems(), std::optional(QList<PasteboardItem>{item}));
        QVERIFY(pasteboard.clearAndWrite({}));
        QCOMPARE(pasteboard.changeCount(), before + 2);
        QVERIFY(pasteboard.items().isEmpty());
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
    QTEST_SET_MAIN_SOURCE_PATH
    return dz::test::execAll<ClipboardContract, XkbLayoutContract, ClipboardItemTest>(argc, argv);
}

#include "tst_clipboard_contract.moc"
