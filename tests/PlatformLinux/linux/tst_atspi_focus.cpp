// test-needs: desktop
// An application's focused element when no focus event was seen (the field had focus before
// this process listened): GTK finds it itself through Collection, in one call; Qt has no
// Collection, and the bounded walk of its windows finds it. And the text memo: one budgeted read
// asks for the text once, a write or the next read asks again.
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Desktop.h"
#include "support/TestMain.h"
#include "support/desktop/TestDesktop.h"

#include <QMutex>

using namespace dz;
using namespace Qt::Literals::StringLiterals;
using Toolkit = dz::test::TestWindow::Toolkit;

Q_DECLARE_METATYPE(Toolkit)

class AtspiFocusTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void focusedElementWithoutAFocusEvent_data() {
        QTest::addColumn<Toolkit>("toolkit");
        QTest::addColumn<bool>("collection");
        QTest::addRow("GTK asks Collection") << Toolkit::gtk << true;
        QTest::addRow("Qt is walked") << Toolkit::qt << false;
    }
    void focusedElementWithoutAFocusEvent() {
        QFETCH(Toolkit, toolkit);
        QFETCH(bool, collection);
        dz::test::TestWindow window(toolkit);
        const auto pid = window.show(u"view"_s, u"focused text"_s);
        QVERIFY(pid);
        dz::test::settleDesktop(500);

        // A backend made now has seen no focus event of that window.
        const auto ax = AtspiAccessibility::create(X11Desktop::connect());
        QVERIFY(ax->isProcessTrusted());
        QMutex mutex;
        QStringList calls;
        ax->setCallRecorder([&](const QString &method) {
            QMutexLocker lock(&mutex);
            calls.append(method);
        });
        const auto focused = ax->copyAttributeValue(ax->createApplication(*pid), u"AXFocusedUIElement"_s);
        QVERIFY(focused && focused->elementValue());
        QStringList made;
        {
            QMutexLocker lock(&mutex);
            made = calls;
        }
        QCOMPARE(ax->copyAttributeValue(*focused->elementValue(), u"AXRole"_s)->plainText(), u"AXTextArea"_s);
        QCOMPARE(ax->copyAttributeValue(*focused->elementValue(), u"AXValue"_s)->plainText(), u"focused text"_s);

        QVERIFY2(made.contains(u"org.a11y.atspi.Collection.GetMatches"_s), qPrintable(made.join(u',')));
        // The registry's applications and the application's windows are listed once each; only
        // a walk asks for more children.
        const auto children = made.count(u"org.a11y.atspi.Accessible.GetChildren"_s);
        if (collection) {
            QVERIFY2(children == 2, qPrintable(made.join(u',')));
        } else {
            QVERIFY2(children > 2, qPrintable(made.join(u',')));
        }
    }

    void textIsAskedForOncePerBudgetedRead() {
        dz::test::TestWindow window(Toolkit::gtk);
        const auto pid = window.show(u"view"_s, u"abc def"_s);
        QVERIFY(pid);
        dz::test::settleDesktop(300);
        const auto ax = AtspiAccessibility::create(X11Desktop::connect());
        const auto focused = ax->copyAttributeValue(ax->createApplication(*pid), u"AXFocusedUIElement"_s);
        QVERIFY(focused && focused->elementValue());
        const AXElement field = *focused->elementValue();
        QMutex mutex;
        int texts = 0;
        ax->setCallRecorder([&](const QString &method) {
            QMutexLocker lock(&mutex);
            texts += method == u"org.a11y.atspi.Text.GetText"_s;
        });
        const auto asked = [&] {
            QMutexLocker lock(&mutex);
            return std::exchange(texts, 0);
        };
        // As the service's gate does: each call gets the time left of one budget.
        using Steady = std::chrono::steady_clock;
        Steady::time_point end;
        const auto underBudget = [&](auto call) {
            ax->setMessagingTimeout(field, std::chrono::duration<float>(end - Steady::now()).count());
            auto result = call();
            ax->setMessagingTimeout(field, 0);
            return result;
        };
        const auto read = [&](const QString &name) { return ax->copyAttributeValue(field, name); };

        // Without a budget every read asks.
        QCOMPARE(read(u"AXValue"_s)->plainText(), u"abc def"_s);
        QCOMPARE(read(u"AXNumberOfCharacters"_s)->integerValue(), 7);
        QCOMPARE(asked(), 2);

        end = Steady::now() + std::chrono::milliseconds(500);
        QCOMPARE(underBudget([&] { return read(u"AXValue"_s); })->plainText(), u"abc def"_s);
        QCOMPARE(underBudget([&] { return read(u"AXNumberOfCharacters"_s); })->integerValue(), 7);
        QCOMPARE(underBudget([&] { return read(u"AXSelectedTextRange"_s); })->rangeValue(), (UTF16Range{7, 0}));
        QCOMPARE(asked(), 1);

        // A write within the same budget: the next read asks again and sees its effect.
        QCOMPARE(underBudget([&] {
                     return ax->setAttributeValue(field, u"AXValue"_s, AXValue::string(u"xyz"_s));
                 }),
                 AXError::success);
        QCOMPARE(underBudget([&] { return read(u"AXValue"_s); })->plainText(), u"xyz"_s);
        QCOMPARE(asked(), 1);

        // The next budgeted read asks again.
        end = Steady::now() + std::chrono::milliseconds(500);
        QCOMPARE(underBudget([&] { return read(u"AXNumberOfCharacters"_s); })->integerValue(), 3);
        QCOMPARE(asked(), 1);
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
    AtspiFocusTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atspi_focus.moc"
