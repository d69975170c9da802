// `dazeviza` as a person types it in a terminal: asking for help or the version, or mistyping
// an option, answers at once with the right exit status and starts nothing (no log, no
// settings, no autostart entry appear in the user's folders).

#include "support/TestMain.h"

#include <BuildInfo.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Resolved from the test binary's folder, so it does not depend on where the test is started.
QString application() { return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/dazeviza")).absolutePath(); }

// The status stays -1 unless the program ends normally, and no row expects -1, so a crash or a run
// that never ends fails its row.
struct Answer {
    int status = -1;
    QString out;
    QString err;
    QStringList filesMade;
};

// Gives each run a home folder of its own and lists the files found there afterwards. The folder
// is deleted on return, so filesMade holds paths for the failure message, not files that can still
// be opened.
Answer runWith(const QStringList &arguments) {
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Each variable's name doubles as its folder's name below the temporary home. The folders are
    // not created here.
    for (const char *folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        environment.insert(QString::fromLatin1(folder), home.filePath(QString::fromLatin1(folder)));
    }
    // Catches what is written relative to the home folder without regard to the XDG variables.
    environment.insert(QStringLiteral("HOME"), home.path());
    // Temporary files land inside the searched tree too. The folder has to be made beforehand,
    // since programs expect TMPDIR to exist; being a folder, it does not count as a file made.
    environment.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
    QDir(home.path()).mkpath(QStringLiteral("tmp"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(application(), arguments);
    Answer answer;
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Collects the killed child before the QProcess is destroyed, which must not happen while
        // it is still running.
        process.waitForFinished();
        answer.err = QStringLiteral("did not end by itself");
        return answer;
    }
    answer.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    answer.out = QString::fromUtf8(process.readAllStandardOutput());
    answer.err = QString::fromUtf8(process.readAllStandardError());
    // Hidden is needed for names with a leading dot, which the iterator would otherwise pass over.
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        answer.filesMade.append(files.next());
    }
    return answer;
}

// Selects the group of checks in answersWithoutStarting: which channel must hold the text and
// which must be empty.
enum class Shows { usage, version, usageAsError };

} // namespace

Q_DECLARE_METATYPE(Shows)

class DazevizaArgumentsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answersWithoutStarting_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<Shows>("shows");
        QTest::addColumn<QString>("errorNames");

        // No program name in front, unlike a list for CommandLine::parse: QProcess supplies that
        // itself.
        const auto list = [](std::initializer_list<const char *> items) {
            QStringList result;
            for (const char *item : items) {
                result.append(QString::fromUtf8(item));
            }
            return result;
        };
        QTest::addRow("--help") << list({"--help"}) << 0 << Shows::usage << QString();
        QTest::addRow("-h") << list({"-h"}) << 0 << Shows::usage << QString();
        QTest::addRow("--version") << list({"--version"}) << 0 << Shows::version << QString();
        QTest::addRow("--help after other options") << list({"--verbose", "--transcript", "--help"}) << 0 << Shows::usage
                                                    << QString();
        QTest::addRow("--help twice") << list({"--help", "-h"}) << 0 << Shows::usage << QString();
        QTest::addRow("--version after a URL") << list({"dazeviza://signin", "--version"}) << 0 << Shows::version << QString();
        // The value after -platform must not be mistaken for something that ends the options:
        // --version behind it still counts.
        QTest::addRow("--version after a Qt option and its value") << list({"-platform", "offscreen", "--version"}) << 0
                                                                   << Shows::version << QString();
        QTest::addRow("unknown option") << list({"--frobnicate"}) << 2 << Shows::usageAsError << QStringLiteral("--frobnicate");
        QTest::addRow("unknown short option") << list({"-x"}) << 2 << Shows::usageAsError << QStringLiteral("-x");
        QTest::addRow("unknown option after a known one") << list({"--verbose", "--verbos"}) << 2 << Shows::usageAsError
                                                          << QStringLiteral("--verbos");
        QTest::addRow("unknown option beside --help") << list({"--help", "--nope"}) << 2 << Shows::usageAsError
                                                      << QStringLiteral("--nope");
        // The argument is reported as typed, with its =1, and is not taken for --verbose.
        QTest::addRow("an option with a value it does not take") << list({"--verbose=1"}) << 2 << Shows::usageAsError
                                                                 << QStringLiteral("--verbose=1");
        QTest::addRow("a Qt option missing its value") << list({"-platform"}) << 2 << Shows::usageAsError
                                                       << QStringLiteral("-platform");
    }

    void answersWithoutStarting()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(Shows, shows);
        QFETCH(QString, errorNames);

        const Answer answer = runWith(arguments);
        QCOMPARE(answer.status, status);
        // Checked for every row ahead of the texts; on failure the message lists the paths found.
        QVERIFY2(answer.filesMade.isEmpty(), qPrintable(answer.filesMade.join(QLatin1Char(' '))));
        switch (shows) {
        case Shows::usage:
            QVERIFY2(answer.out.startsWith(QStringLiteral("Usage: dazeviza")), qPrintable(answer.out));
            QVERIFY(answer.out.contains(QStringLiteral("DAZEVIZA_PLATFORM")));
            // The slash demands an absolute path for the log folder.
            QVERIFY(answer.out.contains(QStringLiteral("The log: /")));
            QVERIFY2(answer.err.isEmpty(), qPrintable(answer.err));
            break;
        case Shows::version:
            // Trimming drops the final newline, which would otherwise split off an empty second
            // part; one part left means a single line of output.
            QCOMPARE(answer.out.trimmed().split(QLatin1Char('\n')).size(), 1);
            QVERIFY2(answer.out.contains(QString::fromLatin1(dz::build::version)), qPrintable(answer.out));
            QVERIFY2(answer.err.isEmpty(), qPrintable(answer.err));
            break;
        case Shows::usageAsError:
            QVERIFY2(answer.out.isEmpty(), qPrintable(answer.out));
            QVERIFY2(answer.err.startsWith(QStringLiteral("dazeviza: ")), qPrintable(answer.err));
            // Only the first line is searched, because the usage below it names options too:
            // --verbos would be found inside its --verbose even if the message named nothing.
            QVERIFY2(answer.err.section(QLatin1Char('\n'), 0, 0).contains(errorNames), qPrintable(answer.err));
            QVERIFY(answer.err.contains(QStringLiteral("Usage: dazeviza")));
            break;
        }
    }
};

DZ_TEST_MAIN(DazevizaArgumentsTest)
#include "tst_dazeviza_arguments.moc"
