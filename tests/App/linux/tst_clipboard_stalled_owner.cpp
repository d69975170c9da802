// test-needs: desktop
// The desktop's clipboard when its owner stops answering altogether (a GTK window stopped with
// SIGSTOP after its copy): a read gives nothing within its one bound while the main thread keeps
// running, and the objects that wait for that read can go away meanwhile. Nothing is written
// to the clipboard for a borrow whose owner went, and the copy is the owner's again once it
// runs on.
#include "Core/Accessibility/TemporaryPasteboard.h"
#include "Platform/Linux/X11Clipboard.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <QJsonObject>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;
using dz::test::TestWindow;

namespace {

// Runs the coroutine to its end on this thread's event loop, counting 10 ms timer ticks.
template <typename T>
std::optional<T> runCounting(QCoro::Task<T> task, int &ticks, const std::function<void()> &afterStart = {}) {
    std::optional<T> result;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<> {
        result = co_await std::move(task);
        done = true;
    };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    auto running = wrapper();
    if (afterStart) {
        afterStart();
    }
    QElapsedTimer guard;
    guard.start();
    while (!done && guard.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done ? result : std::nullopt;
}

} // namespace

class ClipboardStalledOwnerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestWindow> m_owner;

    bool copyAndStop() {
        m_owner = std::make_unique<TestWindow>(TestWindow::Toolkit::gtk);
        if (!m_owner->show(u"entry"_s, u"x"_s)) {
            return false;
        }
        if (!m_owner->copyTargets(QJsonObject{{u"UTF8_STRING"_s, u"the owner's"_s}, {u"text/x-one"_s, u"1"_s}})) {
            return false;
        }
        m_owner->pause();
        return true;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!dz::test::hasTestDesktop()) {
            QSKIP("no test desktop");
        }
    }
    void cleanup() { m_owner.reset(); }

    void readOfAStoppedOwnerGivesNothingAndHoldsNoThread() {
        QVERIFY(copyAndStop());
        auto clipboard = dz::X11Clipboard::connect();
        QVERIFY(clipboard);
        int ticks = 0;
        const auto read = runCounting(clipboard->readWholeItems(), ticks);
        QVERIFY(read.has_value());  // the read ended
        QVERIFY(!read->has_value()); // with nothing: the contents could not be saved whole
        QVERIFY2(ticks > 10, qPrintable(QString::number(ticks)));
    }

    // The clipboard goes (the application quits) while a read of the stopped owner is under way.
    void clipboardDestroyedWhileItReads() {
        QVERIFY(copyAndStop());
        auto clipboard = dz::X11Clipboard::connect();
        QVERIFY(clipboard);
        int ticks = 0;
        const auto read = runCounting(clipboard->readWholeItems(), ticks, [&] { clipboard.reset(); });
        QVERIFY(read.has_value());
        QVERIFY(!read->has_value());
    }

    // The borrow's owner goes while it reads what to save: no replacement is written then, and
    // once the stopped owner runs on, the clipboard is still its copy.
    void borrowAbandonedWhileItReadsWritesNothing() {
        QVERIFY(copyAndStop());
        auto clipboard = dz::X11Clipboard::connect();
        QVERIFY(clipboard);
        dz::ManualClock clock;
        auto temporary = std::make_unique<dz::TemporaryPasteboard>(*clipboard, clock);
        const qint64 before = clipboard->changeCount();
        int ticks = 0;
        const auto lease = runCounting(temporary->replace(u"their"_s), ticks, [&] { temporary.reset(); });
        QVERIFY(lease.has_value());
        QVERIFY(!lease->has_value());
        QCOMPARE(clipboard->changeCount(), before);
        ::kill(m_owner->pid(), SIGCONT);
        // The owner first answers the requests that queued while it was stopped; a read that
        // comes before it catches up can run out of time on a loaded machine.
        decltype(clipboard->wholeItems()) items;
        QTRY_VERIFY_WITH_TIMEOUT((items = clipboard->wholeItems()) && items->size() == 1, 20000);
        QCOMPARE(items->first().value(QString(dz::Pasteboard::plainTextType)), QByteArray("the owner's"));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    ClipboardStalledOwnerTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_clipboard_stalled_owner.moc"
