// test-lock: demo-home
// The token `scripts/run` mints for its local service: handed to the application in its
// environment, never in a process's argument list (which any user reads in /proc/*/cmdline) and
// never in a file the run leaves behind. Every program the run starts is traced (strace).

#include "support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// The macro is pasted between string literals, so it has to expand to one itself. absolutePath()
// also folds the two ".." steps, which gives a plain path to start the script from.
QString repositoryRoot() { return QDir(QStringLiteral(DZ_TEST_SOURCE_DIR "/../..")).absolutePath(); }

// The parent of the folder the test binary runs from. It goes to the run as BUILD_DIR and is
// searched for demo-home afterwards, so both uses have to name the same folder.
QString buildFolder() { return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath(); }

} // namespace

class RunTokenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tokenTravelsOnlyInEnvironments()
    {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        QVERIFY2(!strace.isEmpty(), "strace is needed (scripts/packages.txt)");
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // The trace holds the token in clear, in the environments it records. It lies in the
        // scratch folder, outside the folder searched below, and is deleted with it.
        const QString tracePath = scratch.filePath(QStringLiteral("trace.txt"));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("DAZEVIZA_PLATFORM"));
        environment.insert(QStringLiteral("BUILD_DIR"), buildFolder());
        environment.insert(QStringLiteral("DZ_NO_SETUP"), QStringLiteral("1"));
        QProcess run;
        run.setProcessEnvironment(environment);
        // One stream for both outputs, so the search for a printed token covers stderr as well as
        // stdout.
        run.setProcessChannelMode(QProcess::MergedChannels);
        // -f follows child processes, -v prints environments in full instead of shortening them,
        // and -s 65536 keeps long strings from being cut; without these the token could be missing
        // from the trace. -o keeps the trace off the console, where its environments would fail
        // the check for a printed token. strace exits with the script's own exit code, so the
        // check below judges the run.
        run.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-v"), QStringLiteral("-s"),
                           QStringLiteral("65536"), QStringLiteral("-e"), QStringLiteral("trace=execve"),
                           QStringLiteral("-o"), tracePath, repositoryRoot() + QStringLiteral("/scripts/run"),
                           QStringLiteral("--demo")});
        QVERIFY(run.waitForFinished(240000));
        const QByteArray console = run.readAll();
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, console.constData());

        QFile traceFile(tracePath);
        QVERIFY(traceFile.open(QIODevice::ReadOnly));
        const QString trace = QString::fromUtf8(traceFile.readAll());
        const QRegularExpressionMatch handed =
            QRegularExpression(QStringLiteral("\"DAZEVIZA_DEMO_TOKEN=([^\"]+)\"")).match(trace);
        QVERIFY2(handed.hasMatch(), "the application was given no token");
        const QString token = handed.captured(1);
        // A very short value could turn up in unrelated text and make the searches below
        // meaningless.
        QVERIFY(token.size() >= 16);

        // An execve line: the program, then its arguments in [...], then its environment in [...].
        for (const QString &line : trace.split(QLatin1Char('\n'))) {
            // For execve("/bin/x", ["x", "--demo"], ["A=1"]) the cut falls after "--demo", so the
            // environment, where the token is allowed, is left out. A line without the separator
            // is searched whole.
            const qsizetype environmentStart = line.indexOf(QStringLiteral("], ["));
            const QString arguments = environmentStart < 0 ? line : line.left(environmentStart);
            QVERIFY2(!arguments.contains(token), qPrintable(QStringLiteral("token in a command line: ") + arguments.left(200)));
        }
        QVERIFY2(!console.contains(token.toUtf8()), "the token was printed");
        // Hidden is needed for dot files, which the iterator would otherwise pass over.
        QDirIterator files(buildFolder() + QStringLiteral("/demo-home"), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            // A file that can't be read fails the test, since nothing could be said about its
            // content.
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(token.toUtf8()), qPrintable(QStringLiteral("token stored in ") + file.fileName()));
        }
    }
};

DZ_TEST_MAIN(RunTokenTest)
#include "tst_run_token.moc"
