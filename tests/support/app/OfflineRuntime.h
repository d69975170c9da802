// The runtime's options for tests that reach no service: the service and the account behind a
// closed local port (every request fails to connect), the log, the report envelopes and the fix
// journal in the test's folder, and no process start time.
//
//   AppRuntime::Options options = dz::test::offlineRuntimeOptions(clock, platform, folder.path());
//   options.eventTee = ...;   // then what the test needs besides
#pragma once

#include "App/AppRuntime.h"

#include <QDir>

namespace dz::test {

inline AppRuntime::Options offlineRuntimeOptions(Clock &clock, PlatformServices platform, const QString &folder,
                                                 QStringList arguments = {QStringLiteral("dazeviza"),
                                                                          QStringLiteral("--ui-testing")}) {
    AppRuntime::Options options;
    options.clock = &clock;
    options.platform = std::move(platform);
    options.serviceBaseURL = QUrl(QStringLiteral("https://127.0.0.1:9/"));
    options.accountBaseURL = QUrl(QStringLiteral("https://127.0.0.1:9/"));
    options.logDirectory = QDir(folder).filePath(QStringLiteral("logs"));
    options.glitchTipEnvironment = GlitchTipEnvironment{};
    options.envelopeQueueDirectory = QDir(folder).filePath(QStringLiteral("envelopes"));
    options.journalURL = QDir(folder).filePath(QStringLiteral("fix-journal.json"));
    options.arguments = std::move(arguments);
    options.processStartedAt = [] { return std::optional<WallTime>(); };
    return options;
}

} // namespace dz::test
