// What `dazeviza` was asked to do: read from its arguments before anything starts, so that
// --help, --version and a mistyped option answer at once and start nothing.
//
//   const dz::CommandLine line = dz::CommandLine::parse(arguments);   // arguments[0]: the program
//   if (line.action == dz::CommandLine::Action::help) { print(dz::CommandLine::usage(logFolder)); return 0; }
//
// Qt's own options (-platform NAME, -display NAME, -reverse, ...) pass through to the
// application object; arguments that are no option (the URLs a later launch hands over) are
// left to it too. A run that is asked for nothing else starts the assistant.
#pragma once

#include <QString>
#include <QStringList>

namespace dz {

struct CommandLine {
    enum class Action { run, help, version, error };

    Action action = Action::run;
    bool demo = false;       // --demo: the headless run on the simulated desktop
    bool transcript = false; // --transcript: each check's corrections on stdout
    bool verbose = false;    // --verbose: every event on the console, not only warnings and errors
    QString error;           // Action::error: what is wrong, for one line on stderr

    [[nodiscard]] static CommandLine parse(const QStringList &arguments);

    // The short usage --help prints: what the program does, its options, the environment
    // variables it reads and `logFolder`, where its log is.
    [[nodiscard]] static QString usage(const QString &logFolder);

    // The console's logging rules: warnings and errors only, unless --verbose asked for every
    // event (QT_LOGGING_RULES still goes over these). The diagnostic log keeps its own levels.
    [[nodiscard]] QString consoleLoggingRules() const;

    // Exit status of a run that ends on a wrong argument.
    static constexpr int usageError = 2;
};

} // namespace dz
