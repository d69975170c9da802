// What `dazeviza` makes of its arguments: help, version and wrong options answer at once and
// start nothing; the console shows warnings and errors unless --verbose asks for every event.
// The last cases run the built program itself.
#include "App/CommandLine.h"
#include "support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

#include <csignal>

using namespace Qt::Literals::StringLiterals;
using dz::CommandLine;
using Action = dz::CommandLine::Action;

// Lets a QVariant carry the enum, which is how the data table hands it from addColumn to QFETCH.
// The macro specialises a Qt template, so it stands at global scope, before the first use as a
// column type.
Q_DECLARE_METATYPE(dz::CommandLine::Action)

namespace {

// How long the program may take to answer: generous, since a sanitizer build on a loaded machine
// takes tens of seconds to start (a wait ends as soon as the answer comes).
constexpr int answerMilliseconds = 120000;

// Built from the test binary's own folder, so the working directory does not matter. It needs the
// QCoreApplication to exist, hence a function and not a constant.
QString program() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/dazeviza"); }

struct Finished {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks until the program ends, then reads both channels, which QProcess has buffered meanwhile.
// The child inherits this test's environment, so it sees the same XDG_DATA_HOME that dataFiles()
// searches afterwards.
Finished runProgram(const QStringList &arguments) {
    QProcess process;
    process.start(program(), arguments);
    process.waitForFinished(answerMilliseconds);
    // An exit code means something only after a normal exit. A crash becomes -1, which can match
    // neither the 0 nor the 2 that the rows expect.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Every file below the test's private data folder (where the log would go).
QStringList dataFiles() {
    QStringList files;
    QDirIterator found(qEnvironmentVariable("XDG_DATA_HOME"), QDir::Files, QDirIterator::Subdirectories);
    while (found.hasNext()) {
        files.append(found.next());
    }
    return files;
}

} // namespace

// Qt Test fills the table from the slot ending in _data, then runs the slot of the same name once
// per row. The first slots call CommandLine inside this process; the last two pairs start the
// built program.
class CommandLineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("flags"); // d: demo, t: transcript, v: verbose
        QTest::addColumn<QString>("error");
        // Puts the program's name in front, the form QCoreApplication::arguments() has, so
        // line({}) is a list of one entry and not an empty one.
        const auto line = [](std::initializer_list<const char *> words) {
            QStringList list{QStringLiteral("dazeviza")};
            for (const char *word : words) {
                list.append(QString::fromUtf8(word));
            }
            return list;
        };
        QTest::addRow("nothing: the assistant") << line({}) << Action::run << QString() << QString();
        QTest::addRow("--help") << line({"--help"}) << Action::help << QString() << QString();
        QTest::addRow("-h") << line({"-h"}) << Action::help << QString() << QString();
        QTest::addRow("--version") << line({"--version"}) << Action::version << QString() << QString();
        // The flags column is compared whatever the action is: --demo is still recorded here
        // although help is what gets answered.
        QTest::addRow("help wins over version and a run") << line({"--demo", "--version", "-h"}) << Action::help
                                                          << u"d"_s << QString();
        // --ui-testing is accepted without an error but sets none of the three flags compared, so
        // only t and v are expected.
        QTest::addRow("the run's switches") << line({"--transcript", "--verbose", "--ui-testing"}) << Action::run
                                            << u"tv"_s << QString();
        QTest::addRow("the demo") << line({"--demo"}) << Action::run << u"d"_s << QString();
        // Four shapes in one row: a value in the next argument, the same with two dashes, a switch
        // without a value, and a value joined by an equals sign.
        QTest::addRow("Qt's options pass with their values")
            << line({"-platform", "offscreen", "--display", ":3", "-reverse", "-qmljsdebugger=port:1"}) << Action::run
            << QString() << QString();
        QTest::addRow("a URL handed over is no option") << line({"dazeviza://open"}) << Action::run << QString()
                                                        << QString();
        // One letter short of --verbose: an abbreviation is not completed to the option it begins.
        QTest::addRow("an unknown option") << line({"--verbos"}) << Action::error << QString()
                                           << u"unknown option --verbos"_s;
        // Help outranks version and a run, but an error outranks help, even when help was read
        // first.
        QTest::addRow("an unknown option after --help still fails") << line({"--help", "-x"}) << Action::error
                                                                    << QString() << u"unknown option -x"_s;
        QTest::addRow("a value-taking Qt option at the end") << line({"-platform"}) << Action::error << QString()
                                                             << u"the option -platform needs a value"_s;
        QTest::addRow("a single dash form of ours is no option of ours") << line({"-demo"}) << Action::error
                                                                         << QString() << u"unknown option -demo"_s;
    }
    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(Action, action);
        QFETCH(QString, flags);
        QFETCH(QString, error);
        const CommandLine line = CommandLine::parse(arguments);
        QCOMPARE(line.action, action);
        // A letter missing from the column demands that its flag be false, so each row checks all
        // three; the error rows, with no letters, expect none set.
        QCOMPARE(line.demo, flags.contains(u'd'));
        QCOMPARE(line.transcript, flags.contains(u't'));
        QCOMPARE(line.verbose, flags.contains(u'v'));
        QCOMPARE(line.error, error);
    }

    void usageNamesTheOptionsTheEnvironmentAndTheLog() {
        // The folder is only text to be printed and need not exist. The last word below ends in a
        // newline, so the path must also end its line.
        const QString usage = CommandLine::usage(QStringLiteral("/home/someone/.local/share/DazEviza/Diagnostics"));
        for (const char *word : {"--demo", "--transcript", "--verbose", "--help", "--version", "DAZEVIZA_PLATFORM",
                                 "DAZEVIZA_API_URL", "DAZEVIZA_DEMO_TOKEN", "DAZEVIZA_GLITCHTIP_DSN", "SSL_CERT_FILE",
                                 "QT_LOGGING_RULES", "The log: /home/someone/.local/share/DazEviza/Diagnostics\n"}) {
            QVERIFY2(usage.contains(QString::fromUtf8(word)), word);
        }
    }

    void theConsoleShowsWarningsUnlessVerbose() {
        // A category made this way starts with all its levels enabled, so the disabled info and
        // debug levels below are the work of the rules. Rules match by name, and setFilterRules
        // re-evaluates existing categories, so one object serves both halves.
        QLoggingCategory events("com.tessavornick.DazEviza.Diagnostics");
        QLoggingCategory::setFilterRules(CommandLine::parse({u"dazeviza"_s}).consoleLoggingRules());
        QVERIFY(!events.isInfoEnabled());
        QVERIFY(!events.isDebugEnabled());
        QVERIFY(events.isWarningEnabled());
        QVERIFY(events.isCriticalEnabled());
        QLoggingCategory::setFilterRules(CommandLine::parse({u"dazeviza"_s, u"--verbose"_s}).consoleLoggingRules());
        QVERIFY(events.isInfoEnabled());
        QVERIFY(events.isDebugEnabled());
        // Filter rules hold for the whole process; emptying them keeps the verbose rules from
        // reaching later tests.
        QLoggingCategory::setFilterRules(QString());
    }

    // ---- the program

    void helpVersionAndWrongOptionsStartNothing_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addRow("--help") << QStringList{u"--help"_s} << 0 << u"Usage: dazeviza"_s << QString();
        QTest::addRow("-h") << QStringList{u"-h"_s} << 0 << u"The log: "_s << QString();
        QTest::addRow("--version") << QStringList{u"--version"_s} << 0 << u"DazEviza "_s << QString();
        // The whole beginning of the error output is fixed: the message, one blank line, then the
        // usage, with status 2.
        QTest::addRow("an unknown option") << QStringList{u"--frobnicate"_s} << 2 << QString()
                                           << u"dazeviza: unknown option --frobnicate\n\nUsage: dazeviza"_s;
    }
    void helpVersionAndWrongOptionsStartNothing() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        if (!QFileInfo(program()).isExecutable()) {
            QSKIP("the application is not built in this build folder");
        }
        const Finished finished = runProgram(arguments);
        QCOMPARE(finished.status, status);
        // An empty expectation demands an empty channel. Otherwise the fragment may stand
        // anywhere: "The log: " in the -h row need not open the usage.
        QVERIFY2(out.isEmpty() ? finished.out.isEmpty() : QString::fromUtf8(finished.out).startsWith(out) ||
                                                                 QString::fromUtf8(finished.out).contains(out),
                 finished.out.constData());
        // Stricter than for the standard output: the expected text must come first, so nothing may
        // be printed ahead of the message.
        QVERIFY2(err.isEmpty() ? finished.err.isEmpty() : QString::fromUtf8(finished.err).startsWith(err),
                 finished.err.constData());
        // This counts whatever lies in the data folder, so it relies on earlier tests leaving it
        // empty. Slots run in declaration order, which puts this one before the test that really
        // starts the program.
        QCOMPARE(dataFiles(), QStringList()); // no log, nothing else
    }

    void theProgramIsQuietUnlessVerbose_data() {
        QTest::addColumn<bool>("verbose");
        QTest::addRow("by default") << false;
        QTest::addRow("--verbose") << true;
    }
    void theProgramIsQuietUnlessVerbose() {
        QFETCH(bool, verbose);
        if (!QFileInfo(program()).isExecutable()) {
            QSKIP("the application is not built in this build folder");
        }
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Built, not launched: the lifecycle of a stop is all that is logged.
        environment.insert(u"XCTestConfigurationFilePath"_s, u"/dev/null"_s);
        // An inherited value would take precedence over the rules the program sets for itself, and
        // both rows would then measure the caller's shell.
        environment.remove(u"QT_LOGGING_RULES"_s);
        process.setProcessEnvironment(environment);
        QStringList arguments{u"--transcript"_s};
        if (verbose) {
            arguments.append(u"--verbose"_s);
        }
        process.start(program(), arguments);
        // The transcript's first line comes once the runtime (and its signal handling) is up.
        QVERIFY(process.waitForReadyRead(answerMilliseconds));
        // The wait above watches the standard output only, the current read channel. Events that a
        // verbose run writes to the error channel are buffered and do not end it.
        QVERIFY(process.readLine().startsWith("log: "));
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(answerMilliseconds));
        QCOMPARE(process.exitCode(), 0);
        // Read after the end, so that what is logged while stopping is included. Both checks below
        // compare against the flag: the text must be there with --verbose and absent without it.
        const QByteArray err = process.readAllStandardError();
        QCOMPARE(err.contains("app.lifecycle.stopped"), verbose);
        QCOMPARE(err.contains("started with the"), verbose);
    }
};

DZ_TEST_MAIN(CommandLineTest)
#include "tst_command_line.moc"
