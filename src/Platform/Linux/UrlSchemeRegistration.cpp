/*
 * Writes a desktop entry for the URL scheme and has the desktop's helper programs take it up.
 * writeEntry gets its text from entryText and leaves a file that already matches alone;
 * registerHandler runs up to three programs in turn through runProgram. Call writeEntry first with
 * the same folder, because the database and the default handler both refer to the file it leaves
 * there.
 */
#include "Platform/Linux/UrlSchemeRegistration.h"

#include "DazEvizaCore/Files/FileIO.h"
#include "Platform/Linux/XdgAutostartLoginItemService.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <QCoro/QCoroProcess>

namespace dz {

QString UrlSchemeRegistration::standardApplicationsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
}

std::optional<QByteArray> UrlSchemeRegistration::entryText(const QString &executablePath) {
    // A plain path is written bare: xdg-open without a desktop environment takes the Exec
    // line's first word as the program, quotes and all. Any other path gets the autostart
    // entry's quoting, so it stays one argument whatever it holds.
    static const QRegularExpression plain(QStringLiteral("^/[A-Za-z0-9/._+-]+$"));
    // "/opt/dz/dazeviza" matches and is written as it stands, while "/opt/My Apps/dazeviza" has a
    // space and goes through execValue, which may yield nothing.
    const auto exec = plain.match(executablePath).hasMatch()
                          ? std::optional<QString>(executablePath)
                          : XdgAutostartLoginItemService::execValue(executablePath);
    if (!exec) {
        return std::nullopt;
    }
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=DazEviza\n";
    // The launcher replaces %u with one URL. It stands outside the path's quoting because the
    // desktop entry format does not allow field codes inside a quoted argument.
    text += "Exec=" + exec->toUtf8() + " %u\n";
    text += "Terminal=false\n";
    // Keeps the entry out of application menus while it can still serve as a handler.
    text += "NoDisplay=true\n";
    text += "MimeType=" + mimeType.toUtf8() + ";\n";
    return text;
}

tl::expected<bool, QString> UrlSchemeRegistration::writeEntry(const QString &folder, const QString &executablePath) {
    const auto text = entryText(executablePath);
    if (!text) {
        return tl::unexpected(QStringLiteral("the program path cannot be written into a desktop entry"));
    }
    if (auto made = createFolder(folder); !made) {
        return tl::unexpected(made.error().description());
    }
    // The read below is given a limit of 1 << 20 = 1048576 bytes. An entry that cannot be read
    // counts as different and is written anew.
    const QString path = folder + u'/' + desktopFileName;
    // A link at the entry's name is not followed: it reads as different and is replaced.
    if (const auto existing = readWholeFile(path, 1 << 20, FollowLinks::no); existing && *existing == *text) {
        return false;
    }
    if (auto written = writeFileAtomically(path, *text); !written) {
        return tl::unexpected(written.error().description());
    }
    return true;
}

namespace {

// The default value stands for a program that did not start or did not end in time.
struct ProgramResult {
    bool succeeded = false;
    QByteArray output;
};

// The arguments are taken by value so that they live in the coroutine's frame across its
// suspensions.
QCoro::Task<ProgramResult> runProgram(QString program, QStringList arguments) {
    QProcess process;
    // Error text stays out of the output, which registerHandler tests for being empty.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A helper that reads its input meets the end at once and does not wait for it.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!co_await qCoro(process).start(program, arguments, QIODevice::ReadOnly)) {
        co_return ProgramResult{};
    }
    if (!co_await qCoro(process).waitForFinished(UrlSchemeRegistration::programTimeoutMilliseconds)) {
        process.kill();
        // Blocks for at most 1000 ms so that the killed process can be collected before the
        // QProcess is destroyed.
        process.waitForFinished(1000);
        co_return ProgramResult{};
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    const bool succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    co_return ProgramResult{succeeded, process.readAllStandardOutput()};
}

} // namespace

QCoro::Task<UrlSchemeRegistration::HandlerSetup> UrlSchemeRegistration::registerHandler(QString folder) {
    HandlerSetup setup;
    // (Argument lists are built before each co_await: g++ 12 miscompiles braced lists there.)
    QStringList databaseArguments;
    databaseArguments << folder;
    const auto database = co_await runProgram(QStringLiteral("update-desktop-database"), databaseArguments);
    // Only recorded: the default handler is still looked at when the database could not be
    // refreshed.
    setup.databaseUpdated = database.succeeded;
    QStringList queryArguments;
    queryArguments << QStringLiteral("query") << QStringLiteral("default") << mimeType;
    const auto current = co_await runProgram(QStringLiteral("xdg-mime"), queryArguments);
    // Only a successful query with blank output goes on. An answer such as "other.desktop" ends
    // here, and so does this entry's own name, so madeDefault stays false when it was the default
    // already.
    if (!current.succeeded || !current.output.trimmed().isEmpty()) {
        co_return setup;
    }
    QStringList defaultArguments;
    defaultArguments << QStringLiteral("default") << desktopFileName << mimeType;
    const auto made = co_await runProgram(QStringLiteral("xdg-mime"), defaultArguments);
    setup.madeDefault = made.succeeded;
    co_return setup;
}

} // namespace dz
