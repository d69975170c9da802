// test-needs: desktop
// `scripts/run --desktop` on the headless desktop, as a person runs it: the built application on
// the real (X11, AT-SPI2) platform against a local service peer of its own, with the test's XDG
// folders as the user's. A GTK window has the focus; what is typed there is checked by the
// peer's spelling engine and the corrections come out as transcript lines. Ctrl-C ends it
// cleanly. Real time is waited here: the processes are real.
#include "support/TestMain.h"
#include "support/desktop/DesktopRun.h"
#include "support/desktop/TestDesktop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <csignal>

namespace {

using dz::test::buildFolder;
using dz::test::DesktopRun;

// How long a step of the application may take: generous, since a sanitizer build on a loaded
// machine takes tens of seconds to start (a wait ends as soon as its line comes).
constexpr int stepMilliseconds = 120000;

QString repositoryRoot() { return QDir(QStringLiteral(DZ_TEST_SOURCE_DIR "/../..")).absolutePath(); }

// The accessibility bus's switch, through dbus-send as a person would use it: "true", "false" or
// nothing when the bus does not answer.
QString accessibilitySwitch() {
    QProcess send;
    send.start(QStringLiteral("dbus-send"),
               {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled")});
    send.waitForFinished(10000);
    const QByteArray reply = send.readAllStandardOutput();
    return reply.contains("boolean true") ? QStringLiteral("true")
           : reply.contains("boolean false") ? QStringLiteral("false")
                                             : QString();
}

bool runCommandLine(const QString &line) {
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
    return shell.waitForFinished(10000) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

} // namespace

class RunDesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void typingInAGtkWindowPrintsTheEnginesCorrections() {
        if (!QFileInfo(buildFolder() + QStringLiteral("/src/dazeviza")).isExecutable()) {
            QSKIP("the application is not built in this build folder");
        }
        dz::test::TestWindow gtk(dz::test::TestWindow::Toolkit::gtk);
        QVERIFY(gtk.show(QStringLiteral("view"), QString()));

        DesktopRun run(repositoryRoot());
        QVERIFY2(run.waitForLine(QRegularExpression(QStringLiteral("^== DazEviza checks what you type")), 60000),
                 qPrintable(run.printed()));
        QVERIFY2(run.waitForLine(QRegularExpression(QStringLiteral("^log: /.*\\.jsonl$")), stepMilliseconds), qPrintable(run.printed()));
        // Accessibility is on in the fixture: no line on how to turn it on, and the assistant idles.
        QVERIFY2(run.waitForLine(QRegularExpression(QStringLiteral("state: idle$")), stepMilliseconds), qPrintable(run.printed()));
        QVERIFY(!run.printed().contains(QStringLiteral("accessibility is off")));

        QVERIFY(gtk.type(QStringLiteral("Ths sentense has two erors.")));
        const auto line = run.waitForLine(
            QRegularExpression(QStringLiteral("^\\+\\d+\\.\\d\\d s 3 corrections in .+: "
                                              "Ths → This, sentense → sentence, erors → errors$")),
            60000);
        QVERIFY2(line, qPrintable(run.printed()));

        // A local run registers nothing at login: a login start would find no local service.
        QVERIFY(!QFileInfo::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/dazeviza.desktop")));

        run.interrupt();
        QVERIFY2(run.finished(stepMilliseconds), "Ctrl-C did not end the run");
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
    }

    // With the accessibility bus off, the run says in one line how to turn it on, and that line
    // does turn it on.
    void anAccessibilityBusThatIsOffIsNamedWithTheWayToTurnItOn() {
        if (!QFileInfo(buildFolder() + QStringLiteral("/src/dazeviza")).isExecutable()) {
            QSKIP("the application is not built in this build folder");
        }
        const auto restore = qScopeGuard([] {
            runCommandLine(QStringLiteral("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                                          "org.freedesktop.DBus.Properties.Set string:org.a11y.Status "
                                          "string:IsEnabled variant:boolean:true"));
        });
        QVERIFY(runCommandLine(QStringLiteral("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                                              "org.freedesktop.DBus.Properties.Set string:org.a11y.Status "
                                              "string:IsEnabled variant:boolean:false")));
        QCOMPARE(accessibilitySwitch(), QStringLiteral("false"));

        DesktopRun run(repositoryRoot());
        const auto line = run.waitForLine(QRegularExpression(QStringLiteral("accessibility is off")), 60000);
        QVERIFY2(line, qPrintable(run.printed()));
        const QRegularExpressionMatch command =
            QRegularExpression(QStringLiteral("turn it on with: (dbus-send [^(]+) \\(")).match(*line);
        QVERIFY2(command.hasMatch(), qPrintable(*line));
        QVERIFY2(run.waitForLine(QRegularExpression(QStringLiteral("state: accessibility_required$")), stepMilliseconds),
                 qPrintable(run.printed()));
        QVERIFY(runCommandLine(command.captured(1)));
        QCOMPARE(accessibilitySwitch(), QStringLiteral("true"));
        run.interrupt();
        QVERIFY2(run.finished(stepMilliseconds), "Ctrl-C did not end the run");
        QCOMPARE(run.exitCode(), 0);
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
    RunDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_run_desktop.moc"
