// test-lock: demo-home
// The console of a run: quiet unless asked. The headless demo through `scripts/run` sends
// nothing to stderr by default (it has no warning to give), and every event with --verbose;
// stdout keeps the demo's own lines either way.

#include "support/TestMain.h"

#include <QDir>
#include <QProcess>

namespace {

QString repositoryRoot() { return QDir(QStringLiteral(DZ_TEST_SOURCE_DIR "/../..")).absolutePath(); }

QString buildFolder() { return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath(); }

} // namespace

class RunConsoleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void consoleShowsEventsOnlyWhenAsked_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("events");
        QTest::addRow("quiet by default") << QStringList{QStringLiteral("--demo")} << false;
        QTest::addRow("every event with --verbose") << QStringList{QStringLiteral("--demo"), QStringLiteral("--verbose")}
                                                    << true;
    }

    void consoleShowsEventsOnlyWhenAsked()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, events);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("DAZEVIZA_PLATFORM"));
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        environment.remove(QStringLiteral("QT_FORCE_STDERR_LOGGING"));
        environment.insert(QStringLiteral("BUILD_DIR"), buildFolder());
        environment.insert(QStringLiteral("DZ_NO_SETUP"), QStringLiteral("1"));
        QProcess run;
        run.setProcessEnvironment(environment);
        run.start(repositoryRoot() + QStringLiteral("/scripts/run"), arguments);
        QVERIFY(run.waitForFinished(240000));
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        const QString err = QString::fromUtf8(run.readAllStandardError());
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(out + err));
        QVERIFY2(out.contains(QStringLiteral("result: ok")), qPrintable(out));
        // The diagnostic log's events reach the console as "subsystem.event" lines.
        const bool eventsShown = err.contains(QStringLiteral("lifecycle.did_finish_launching")) ||
                                 err.contains(QStringLiteral("preferences.preferences.loaded"));
        QCOMPARE(eventsShown, events);
        if (!events) {
            QVERIFY2(err.isEmpty(), qPrintable(err.left(2000)));
        }
    }
};

DZ_TEST_MAIN(RunConsoleTest)
#include "tst_run_console.moc"
