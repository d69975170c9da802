// test-needs: desktop
// What one read of the focused field costs the real toolkits: the read the application makes at
// every keystroke (with the field's geometry) and the overlay measurement after it, each asking
// every accessibility question at most once (a repeat within one read is the same answer asked
// for twice), in a GTK and a Qt text view and line field; and the application's bus, looked up
// once until an application comes or goes. Prints the calls of each read.
#include "Core/Accessibility/AccessibilityService.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/X11Desktop.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <QMutex>

#include <future>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using Toolkit = dz::test::TestWindow::Toolkit;

Q_DECLARE_METATYPE(Toolkit)

class FieldReadCallsTest : public QObject {
    Q_OBJECT
private:
    SystemClock m_clock;
    std::shared_ptr<X11Desktop> m_x11 = X11Desktop::connect();
    std::shared_ptr<AtspiAccessibility> m_ax = AtspiAccessibility::create(m_x11);
    LinuxRunningApplications m_applications{m_x11};
    XTestKeyboardEvents m_keyboard{m_x11};
    AXActor m_actor;
    std::unique_ptr<AccessibilityService> m_service;
    QMutex m_mutex;
    QStringList m_calls;

    template <typename Job>
    auto onActor(Job job) {
        std::promise<decltype(job())> done;
        auto answer = done.get_future();
        m_actor.post([&] { done.set_value(job()); });
        return answer.get();
    }
    QStringList takeCalls() {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_calls, {});
    }
    // Whether the calls since the last look asked no question twice; those that did are kept
    // in m_repeated.
    QStringList m_repeated;
    bool askedOnce(const char *read) {
        const QStringList calls = takeCalls();
        qInfo("%s: %lld calls", read, qlonglong(calls.size()));
        m_repeated.clear();
        QSet<QString> seen;
        for (const QString &call : calls) {
            if (seen.contains(call)) {
                m_repeated.append(call);
            }
            seen.insert(call);
        }
        return m_repeated.isEmpty();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_x11);
        QVERIFY(m_ax->isProcessTrusted());
        m_service = std::make_unique<AccessibilityService>(
            AccessibilityService::Dependencies{m_actor, *m_ax, m_applications, m_keyboard, m_clock, nullptr});
        m_ax->setCallTracer([this](const QString &method, const QString &path, const QVariantList &arguments) {
            QStringList call{method, path};
            for (const QVariant &argument : arguments) {
                call.append(argument.toString());
            }
            QMutexLocker lock(&m_mutex);
            m_calls.append(call.join(u' '));
        });
    }
    void cleanupTestCase() {
        m_ax->setCallTracer({});
        m_service.reset();
    }

    void eachQuestionOncePerRead_data() {
        QTest::addColumn<Toolkit>("toolkit");
        QTest::addColumn<QString>("field");
        QTest::addRow("GTK text view") << Toolkit::gtk << u"view"_s;
        QTest::addRow("GTK entry") << Toolkit::gtk << u"entry"_s;
        QTest::addRow("Qt text edit") << Toolkit::qt << u"view"_s;
        QTest::addRow("Qt line edit") << Toolkit::qt << u"entry"_s;
    }
    void eachQuestionOncePerRead() {
        QFETCH(Toolkit, toolkit);
        QFETCH(QString, field);
        dz::test::TestWindow window(toolkit);
        const QString text = u"Hello there, this is a note."_s;
        const auto pid = window.show(field, text);
        QVERIFY(pid);
        std::optional<FocusedFieldSnapshot> snapshot;
        QVERIFY(dz::test::settleUntil([&] {
            snapshot = onActor([&] { return m_service->focusedEditableField(*pid, true, false, false, false); });
            return snapshot && snapshot->text == text;
        }));
        takeCalls();

        const auto read = [&] { return m_service->focusedEditableField(*pid, true, false, false, false); };
        // A field seen for the first time: the read learns what it can do.
        snapshot = onActor([&] {
            m_service->capabilitiesByElementIdentity.clear();
            return read();
        });
        QVERIFY(snapshot);
        QVERIFY2(askedOnce("first read"), qPrintable(m_repeated.join(u'\n')));
        // The read at every keystroke.
        snapshot = onActor(read);
        QVERIFY(snapshot);
        QVERIFY2(askedOnce("next read"), qPrintable(m_repeated.join(u'\n')));

        Correction there;
        there.id = u"there"_s;
        there.rangeUTF16 = {6, 5};
        const FieldOverlayGeometry geometry = onActor([&] {
            return m_service->overlayGeometry(snapshot->element, snapshot->text, 0, snapshot->compatibility, {there});
        });
        QVERIFY(geometry.correctionFrames.contains(u"there"_s));
        QVERIFY2(askedOnce("overlay measurement"), qPrintable(m_repeated.join(u'\n')));
    }

    // The application's bus is looked up in the registry's list once, and again only after the
    // registry announced an application coming or going.
    void theApplicationsBusIsLookedUpOnceWhileTheRegistryStands() {
        const QString lookUp = u"org.a11y.atspi.Accessible.GetChildren /org/a11y/atspi/accessible/root"_s;
        const auto lookUps = [&] { return takeCalls().count(lookUp); };
        dz::test::TestWindow window(Toolkit::gtk);
        const QString text = u"Hello there"_s;
        const auto pid = window.show(u"entry"_s, text);
        QVERIFY(pid);
        const auto read = [&] {
            return onActor([&] { return m_service->focusedEditableField(*pid, true, false, false, false); });
        };
        QVERIFY(dz::test::settleUntil([&] {
            const auto snapshot = read();
            return snapshot && snapshot->text == text;
        }));
        takeCalls();
        for (int keystroke = 0; keystroke < 3; ++keystroke) {
            const auto snapshot = read();
            QVERIFY(snapshot && snapshot->text == text);
        }
        QCOMPARE(lookUps(), 0);

        // Another application comes: the next read looks again, and still finds the field.
        dz::test::TestWindow other(Toolkit::gtk);
        QVERIFY(other.show(u"entry"_s, u"other"_s));
        window.show(u"entry"_s, text);
        dz::test::settleDesktop(300);
        takeCalls();
        const auto again = read();
        QVERIFY(again && again->text == text);
        QCOMPARE(lookUps(), 1);
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    FieldReadCallsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_field_read_calls.moc"
