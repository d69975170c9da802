// test-needs: desktop
// The clipboard against real GTK applications on the headless desktop: a copy borrowed for a
// paste comes back with exactly the targets, types and bytes its owner offered (text, image,
// file manager); an owner that answers slowly is read within one bound without holding the
// main thread; and the user's copy outlives DazEviza's quit, with a clipboard manager and
// without one (the keeper).
#include "Core/Accessibility/TemporaryPasteboard.h"
#include "Platform/Linux/X11Clipboard.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QJsonObject>
#include <QTimer>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using Toolkit = dz::test::TestWindow::Toolkit;

namespace {

using dz::test::settleUntil;

// The targets another application sees, less the marker a restored copy carries.
QJsonObject withoutMarker(QJsonObject targets) {
    targets.remove(u"org.nspasteboard.TransientType"_s);
    return targets;
}

// The user's copy borrowed for one paste and given back.
void borrowAndGiveBack(X11Clipboard &clipboard) {
    ManualClock clock;
    TemporaryPasteboard temporary(clipboard, clock);
    const auto lease = QCoro::waitFor(temporary.replace(u"their"_s));
    QVERIFY(lease);
    QCOMPARE(temporary.restore(*lease), std::optional(true));
}

} // namespace

class X11ClipboardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void copiesComeBackExactly_data() {
        QTest::addColumn<QString>("kind");
        QTest::addRow("text") << u"text"_s;
        QTest::addRow("image") << u"image"_s;
        QTest::addRow("file manager") << u"files"_s;
    }
    void copiesComeBackExactly() {
        QFETCH(QString, kind);
        dz::test::TestWindow owner(Toolkit::gtk);
        dz::test::TestWindow reader(Toolkit::gtk);
        QVERIFY(owner.show(u"entry"_s, u"x"_s));
        QVERIFY(reader.show(u"entry"_s, u"y"_s));
        if (kind == u"text"_s) {
            QVERIFY(owner.copy(u"the user's words \u00E9\u20AC"_s));
        } else if (kind == u"image"_s) {
            QVERIFY(owner.copyImage());
        } else {
            QVERIFY(owner.copyTargets({{u"x-special/gnome-copied-files"_s, u"copy\nfile:///home/u/a.txt"_s},
                                       {u"text/uri-list"_s, u"file:///home/u/a.txt\r\n"_s}}));
        }
        const QJsonObject before = reader.clipboardTargets();
        QVERIFY2(!before.isEmpty(), "the reader sees no copy");

        const auto clipboard = X11Clipboard::connect();
        QVERIFY(clipboard);
        borrowAndGiveBack(*clipboard);
        const QJsonObject after = reader.clipboardTargets();
        // Exactly what the owner offered, byte for byte, with the restore's transient marker.
        QCOMPARE(withoutMarker(after), before);
        QVERIFY(after.contains(u"org.nspasteboard.TransientType"_s));
    }

    // An owner whose every type takes a second: the read gives up within its one bound, the
    // contents are left alone, and the main thread keeps running meanwhile.
    void slowOwnerIsLeftAloneWithoutHoldingTheMainThread() {
        dz::test::TestWindow owner(Toolkit::gtk);
        QVERIFY(owner.show(u"entry"_s, u"x"_s));
        QJsonObject six;
        for (int i = 0; i < 6; ++i) {
            six.insert(u"application/x-slow-%1"_s.arg(i), u"data %1"_s.arg(i));
        }
        QVERIFY(owner.copyTargets(six, 1000));
        const auto clipboard = X11Clipboard::connect();
        QVERIFY(clipboard);

        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        QElapsedTimer timer;
        timer.start();
        const auto read = QCoro::waitFor(clipboard->readWholeItems());
        const qint64 elapsed = timer.elapsed();
        QVERIFY(!read);
        // One bound for the whole read, not one per type (six types would take six seconds).
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
        QVERIFY2(ticks > 10, qPrintable(QString::number(ticks)));
        owner.stop(); // its last answers are still on their way
    }

    // Quitting right after a paste: the user's copy must still paste into another window while
    // the application that made it runs on.
    void theCopyOutlivesTheQuit_data() {
        QTest::addColumn<bool>("manager");
        QTest::addRow("no clipboard manager: the keeper serves it") << false;
        QTest::addRow("the clipboard manager saves it") << true;
    }
    void theCopyOutlivesTheQuit() {
        QFETCH(bool, manager);
        QProcess managerProcess;
        if (manager) {
            managerProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            managerProcess.start(u"/usr/bin/python3"_s, {qEnvironmentVariable("DZ_CLIPBOARD_MANAGER")});
            QVERIFY(settleUntil([&] { return managerProcess.canReadLine(); }));
            QCOMPARE(managerProcess.readLine().trimmed(), QByteArray("ready"));
        }
        dz::test::TestWindow owner(Toolkit::gtk);
        dz::test::TestWindow other(Toolkit::gtk);
        QVERIFY(owner.show(u"entry"_s, u"x"_s));
        QVERIFY(owner.copy(u"the user's copy"_s));
        {
            auto clipboard = X11Clipboard::connect(QStringList{qEnvironmentVariable("DZ_DAZEVIZA"), u"--keep-clipboard"_s});
            QVERIFY(clipboard);
            borrowAndGiveBack(*clipboard);
        } // DazEviza quits
        if (manager) {
            QVERIFY(settleUntil([&] { return managerProcess.canReadLine(); }));
            const QByteArray saved = managerProcess.readLine();
            QVERIFY2(saved.startsWith("saved "), saved.constData());
        }
        QVERIFY(other.show(u"entry"_s, QString()));
        QVERIFY(other.paste());
        QVERIFY2(settleUntil([&] { return other.value() == u"the user's copy"_s; }), qPrintable(other.value()));

        // A new copy ends the keeper (or the manager's copy) as any owner's.
        QVERIFY(owner.copy(u"later"_s));
        QVERIFY(other.show(u"entry"_s, QString()));
        QVERIFY(other.paste());
        QVERIFY(settleUntil([&] { return other.value() == u"later"_s; }));
        if (manager) {
            managerProcess.closeWriteChannel();
            QVERIFY(managerProcess.waitForFinished(5000));
        }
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
    X11ClipboardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11_clipboard.moc"
