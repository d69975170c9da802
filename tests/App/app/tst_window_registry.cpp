// The registry of the application's own windows: built on first presentation, reused while open,
// dropped at close (the next presentation builds a new one); the activation policy follows
// whether any is open; opening and closing are logged with their counts and duration.
#include "App/WindowRegistry.h"
#include "Platform/Simulated/SimulatedApplicationActivation.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"

#include <QWindow>
#include <QtTest>

using namespace dz;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Window = WindowRegistry::Window;
using Policy = ApplicationActivation::Policy;

namespace {

class FakeHandle final : public WindowRegistry::Handle {
public:
    explicit FakeHandle(int &alive) : m_alive(alive) { ++m_alive; }
    ~FakeHandle() override { --m_alive; }
    void show() override {
        ++shows;
        m_window.create();
    }
    // As the close button: the registry hears it from inside the handle.
    void close() override {
        if (onClose) {
            onClose();
        }
    }
    [[nodiscard]] QWindow *window() const override { return const_cast<QWindow *>(&m_window); }
    int shows = 0;

private:
    int &m_alive;
    QWindow m_window;
};

struct Fixture {
    ManualClock clock;
    test::LogRecorder recorder{clock};
    SimulatedApplicationActivation activation;
    int made = 0;
    int alive = 0;
    QList<Window> extraActions;
    WindowRegistry registry{WindowRegistry::Dependencies{
        .clock = clock,
        .log = recorder.log,
        .activation = activation,
        .makeWindow =
            [this](Window) {
                ++made;
                return std::make_unique<FakeHandle>(alive);
            },
        .closed = [this](Window window) { extraActions.append(window); },
        .released = [this] { releasedWithAlive.append(alive); },
    }};
    QList<int> releasedWithAlive; // the handles still alive at each release

    DiagnosticFields last(const QString &name) {
        const auto events = recorder.named(name);
        return events.isEmpty() ? DiagnosticFields{} : events.last().metadata;
    }
};

} // namespace

class WindowRegistryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void presentingTwiceReusesTheWindow() {
        Fixture f;
        f.registry.present(Window::settings);
        f.clock.advance(2s);
        f.registry.present(Window::settings);
        QCOMPARE(f.made, 1);
        QCOMPARE(f.registry.openWindowCount(), 1);
        const auto opened = f.recorder.named(u"window.opened"_s);
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened.at(0).metadata,
                 (DiagnosticFields{{u"window"_s, u"settings"_s}, {u"reused"_s, u"false"_s}, {u"openWindowCount"_s, u"1"_s}}));
        QCOMPARE(opened.at(1).metadata.value(u"reused"_s), u"true"_s);
        QCOMPARE(opened.at(0).subsystem, u"app"_s);
        // Every presentation makes the application regular and asks for the focus.
        QCOMPARE(f.activation.policies, (QList<Policy>{Policy::regular, Policy::regular}));
        QCOMPARE(f.activation.activated.size(), 2);
        QVERIFY(f.activation.activated.first() != 0);
        QCOMPARE(static_cast<FakeHandle *>(f.registry.handle(Window::settings))->shows, 2);

        f.clock.advance(1500ms);
        f.registry.close(Window::settings);
        // The first opening's time is kept: 3.5 s, not 1.5 s.
        QCOMPARE(f.last(u"window.closed"_s),
                 (DiagnosticFields{{u"window"_s, u"settings"_s}, {u"durationMs"_s, u"3500"_s}, {u"remainingWindowCount"_s, u"0"_s}}));
        QCOMPARE(f.activation.activationPolicy(), Policy::accessory);
    }

    void thePolicyFollowsTheLastWindow() {
        Fixture f;
        f.registry.present(Window::settings);
        f.registry.present(Window::wrapped);
        QCOMPARE(f.last(u"window.opened"_s).value(u"openWindowCount"_s), u"2"_s);
        f.registry.close(Window::settings);
        QCOMPARE(f.last(u"window.closed"_s).value(u"remainingWindowCount"_s), u"1"_s);
        QCOMPARE(f.activation.activationPolicy(), Policy::regular);
        f.registry.close(Window::wrapped);
        QCOMPARE(f.activation.activationPolicy(), Policy::accessory);
        QCOMPARE(f.extraActions, (QList<Window>{Window::settings, Window::wrapped}));
    }

    void closingAWindowThatIsNotOpenDoesNothing() {
        Fixture f;
        f.registry.close(Window::onboarding);
        QVERIFY(f.recorder.named(u"window.closed"_s).isEmpty());
        QVERIFY(f.activation.policies.isEmpty());
        QVERIFY(f.extraActions.isEmpty());
    }

    // A closed window's handle goes (after its own close returned); the next one is new.
    void aClosedWindowIsBuiltAgain() {
        Fixture f;
        f.registry.present(Window::wrapped);
        static_cast<FakeHandle *>(f.registry.handle(Window::wrapped))->close(); // the user's close button
        QVERIFY(!f.registry.isOpen(Window::wrapped));
        QCOMPARE(f.alive, 1); // still inside the turn of its close
        QVERIFY(f.releasedWithAlive.isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(f.alive, 0);
        QCOMPARE(f.releasedWithAlive, QList<int>{0}); // once, after the handle went
        f.registry.present(Window::wrapped);
        QCOMPARE(f.made, 2);
        QCOMPARE(f.last(u"window.opened"_s).value(u"reused"_s), u"false"_s);
    }

    void windowNames() {
        QCOMPARE(WindowRegistry::name(Window::onboarding), u"onboarding"_s);
        QCOMPARE(WindowRegistry::name(Window::settings), u"settings"_s);
        QCOMPARE(WindowRegistry::name(Window::wrapped), u"wrapped"_s);
    }
};

DZ_TEST_GUI_MAIN(WindowRegistryTest)
#include "tst_window_registry.moc"
