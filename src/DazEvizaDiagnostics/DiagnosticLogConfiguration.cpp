/*
 * Chooses the event log's folder and limits from an environment map and an argument list. The
 * overload without parameters gathers both from the process, the next secures a private base
 * folder for test runs, and the three-parameter one builds the result. The log folder itself is
 * only named here, not created.
 */
#include "DazEvizaDiagnostics/DiagnosticLogConfiguration.h"

#include "DazEvizaCore/Files/FileIO.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>

namespace dz {

bool DiagnosticLogConfiguration::isTestRun(const QMap<QString, QString> &environment,
                                           const QStringList &arguments) {
    // Only the key's presence counts, so an empty value still marks a test run, while
    // "--ui-testing=1" does not.
    return environment.contains(QStringLiteral("XCTestConfigurationFilePath")) ||
        arguments.contains(QStringLiteral("--ui-testing"));
}

DiagnosticLogConfiguration DiagnosticLogConfiguration::applicationSupport(
    const QMap<QString, QString> &environment, const QStringList &arguments, const QString &temporaryDirectory) {
    QString base = temporaryDirectory;
    if (isTestRun(environment, arguments)) {
        const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
        if (QDir::isAbsolutePath(runtime)) {
            base = runtime;
        }
    } else {
        // The XDG rule: a relative XDG_DATA_HOME is invalid and ignored.
        const QString dataHome = environment.value(QStringLiteral("XDG_DATA_HOME"));
        const QString home = environment.value(QStringLiteral("HOME"));
        // With XDG_DATA_HOME=data and HOME=/home/u, the relative value is skipped and the base
        // becomes /home/u/.local/share; if neither is absolute, temporaryDirectory stays.
        if (QDir::isAbsolutePath(dataHome)) {
            base = dataHome;
        } else if (QDir::isAbsolutePath(home)) {
            base = home + QStringLiteral("/.local/share");
        }
    }
    DiagnosticLogConfiguration configuration;
    configuration.directory = QDir::cleanPath(base + QStringLiteral("/DazEviza/Diagnostics"));
    configuration.maximumFileSizeBytes = 10'485'760;
    configuration.maximumFileCount = 1000;
    // About 204 full files of 10 MiB reach this total, so the count limit matters only when files
    // are smaller.
    configuration.maximumTotalBytes = 2'147'483'648;
    return configuration;
}

DiagnosticLogConfiguration DiagnosticLogConfiguration::applicationSupport(const QMap<QString, QString> &environment,
                                                                       const QStringList &arguments) {
    QString temporary = QDir::tempPath();
    // Must match the choice made in the three-parameter overload, or a test run could end up
    // directly in the shared temporary folder.
    if (isTestRun(environment, arguments) &&
        !QDir::isAbsolutePath(environment.value(QStringLiteral("XDG_RUNTIME_DIR")))) {
        auto folder = createPrivateTemporaryFolder(temporary, QStringLiteral("DazEviza-"));
        if (!folder) {
            // No private temporary folder: the user's own data folder, never a shared one.
            QMap<QString, QString> ordinary = environment;
            // Both test marks have to go: if either stayed, the call below would still see a test
            // run and use the shared `temporary`.
            ordinary.remove(QStringLiteral("XCTestConfigurationFilePath"));
            QStringList ordinaryArguments = arguments;
            ordinaryArguments.removeAll(QStringLiteral("--ui-testing"));
            return applicationSupport(ordinary, ordinaryArguments, temporary);
        }
        temporary = *folder;
    }
    return applicationSupport(environment, arguments, temporary);
}

DiagnosticLogConfiguration DiagnosticLogConfiguration::applicationSupport() {
    QMap<QString, QString> environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys()) {
        environment.insert(key, system.value(key));
    }
    // QCoreApplication::arguments() needs an application object; before one exists, only the
    // environment key can reveal a test run.
    const QStringList arguments =
        QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
    return applicationSupport(environment, arguments);
}

} // namespace dz
