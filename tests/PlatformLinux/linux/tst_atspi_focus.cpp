// test-needs: desktop
// An application's focused element when no focus event was seen (the field had focus before
// this process listened): GTK finds it itself through Collection, in one call; Qt has no
// Collection, and the bounded walk of its windows finds it.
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
