/*
 * Reads the arguments in one pass into a plain value that tells the caller what to do, and
 * supplies the console rules and the help text. The program's own options are matched first, then
 * those Qt handles, which are stepped over so that they are not reported as unknown. Parsing
 * itself prints nothing and does not exit: an error is returned as an action with its message.
 */
#include "App/CommandLine.h"

#include <array>

namespace dz {

namespace {

// Qt's own options that QGuiApplication takes out of the arguments, with one or one dash
// more; those in the first list take the next argument as their value.
constexpr std::array<const char *, 12> qtOptionsWithValue{"platform", "platformpluginpath", "platformtheme", "plugin",
                                                          "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
                                                          "display", "geometry", "name", "title"};
// The array sizes are written by hand and must grow with the lists. A size larger than its list
// would leave null entries, and these compare equal to the empty name that a bare "--" produces.
constexpr std::array<const char *, 4> qtFlags{"reverse", "nograb", "dograb", "sync"};

// "-platform" and "--platform" both name Qt's option "platform"; "" for anything else.
QString qtOptionName(const QString &argument) {
    QString name = argument.startsWith(QLatin1String("--")) ? argument.mid(2) : argument.mid(1);
    // This option carries its value after an equals sign, so it is cut down to its bare name and
    // treated as a flag: the next argument is not consumed. The options with a separate value are
    // compared whole, so "-platform=xcb" matches none of them.
    if (name.startsWith(QLatin1String("qmljsdebugger="))) {
        return QStringLiteral("qmljsdebugger");
    }
    return name;
}

bool isQtOptionWithValue(const QString &name) {
    for (const char *option : qtOptionsWithValue) {
        if (name == QLatin1String(option)) {
            return true;
        }
    }
    return false;
}

bool isQtFlag(const QString &name) {
    for (const char *flag : qtFlags) {
        if (name == QLatin1String(flag)) {
            return true;
        }
    }
    return name == QLatin1String("qmljsdebugger");
}

} // namespace

// The first error ends the parse and wins over a help or version request seen earlier: "--help
// --bogus" gives the error. Without an error, help wins over version, whatever their order.
CommandLine CommandLine::parse(const QStringList &arguments) {
    CommandLine line;
    bool help = false;
    bool version = false;
    // Starts at 1 because the first argument is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            help = true;
        } else if (argument == QLatin1String("--version")) {
            version = true;
        } else if (argument == QLatin1String("--demo")) {
            line.demo = true;
        } else if (argument == QLatin1String("--transcript")) {
            line.transcript = true;
        } else if (argument == QLatin1String("--verbose")) {
            line.verbose = true;
        } else if (argument == QLatin1String("--ui-testing")) {
            // Read where it counts (the log's folder, error reporting); known here.
        } else if (!argument.startsWith(u'-') || argument == QLatin1String("-")) {
            // Not an option: left to the application.
        } else if (const QString name = qtOptionName(argument); isQtOptionWithValue(name)) {
            if (i + 1 >= arguments.size()) {
                line.action = Action::error;
                line.error = QStringLiteral("the option %1 needs a value").arg(argument);
                return line;
            }
            // The value is skipped unread, even if it looks like an option: in "-title --demo" the
            // second word is the title and the demo stays off.
            ++i;
        } else if (!isQtFlag(name)) {
            line.action = Action::error;
            line.error = QStringLiteral("unknown option %1").arg(argument);
            return line;
        }
    }
    // Decided after the loop, so that a wrong option behind "--help" is still found.
    if (help) {
        line.action = Action::help;
    } else if (version) {
        line.action = Action::version;
    }
    return line;
}

QString CommandLine::consoleLoggingRules() const {
    // Empty rules filter nothing. Otherwise debug and info are switched off for every category,
    // which leaves warnings and critical messages on the console.
    return verbose ? QString() : QStringLiteral("*.debug=false\n*.info=false");
}

QString CommandLine::usage(const QString &logFolder) {
    // The options are listed by hand, so a change in parse needs the same change here. The text
    // has one place marker, filled with the log folder; a further one would need its own arg call.
    return QStringLiteral(
               "Usage: dazeviza [--transcript] [--verbose]\n"
               "       dazeviza --demo\n"
               "       dazeviza --help | --version\n"
               "\n"
               "DazEviza is a writing assistant that lives in the tray. It reads the text field you are\n"
               "typing in, in any application, through the accessibility bus, checks the text with its\n"
               "correction service and marks what the service finds beside the field.\n"
               "\n"
               "Options:\n"
               "  --demo        play the headless demo on the simulated desktop, print what happens, exit\n"
               "  --transcript  print each check's corrections on stdout\n"
               "  --verbose     show every event on the console, not only warnings and errors\n"
               "  --ui-testing  keep the log in the temporary folder and send no error reports\n"
               "  -h, --help    show this help and exit\n"
               "  --version     show the version and exit\n"
               "\n"
               "Environment:\n"
               "  DAZEVIZA_PLATFORM       linux (the X11 desktop) or simulated; without it, linux when an\n"
               "                          X11 DISPLAY is there\n"
               "  DAZEVIZA_API_URL        the correction service's base URL (https)\n"
               "  DAZEVIZA_DEMO_TOKEN     the local service's token for this run (scripts/run sets it)\n"
               "  DAZEVIZA_GLITCHTIP_DSN  where error reports go\n"
               "  SSL_CERT_FILE           a CA certificate file trusted besides the system's\n"
               "  QT_LOGGING_RULES        Qt's logging rules, over the console's default\n"
               "\n"
               "The log: %1\n")
        .arg(logFolder);
}

} // namespace dz
