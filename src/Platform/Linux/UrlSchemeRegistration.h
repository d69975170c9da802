// Makes this program the desktop's handler of "dazeviza-app" URLs, so the browser hands the
// sign-in callback to a new `dazeviza` process (which forwards it to the running one). The
// desktop entry "$XDG_DATA_HOME/applications/com.tessavornick.DazEviza.desktop" is written when
// it is missing or different, never through a link (the shared file helpers), with an Exec of
// this program's own path and "%u".
//
//   const auto wrote = dz::UrlSchemeRegistration::writeEntry(
//       dz::UrlSchemeRegistration::standardApplicationsFolder(), QCoreApplication::applicationFilePath());
//
// Then `registerHandler` refreshes the folder's desktop database (update-desktop-database) and
// makes the entry the default handler only when none is set (xdg-mime), never over a user's
// choice: when the current default cannot be read, nothing is changed.
#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <tl/expected.hpp>

#include <optional>

namespace dz {

struct UrlSchemeRegistration {
    static inline const QString desktopFileName = QStringLiteral("com.tessavornick.DazEviza.desktop");
    static inline const QString mimeType = QStringLiteral("x-scheme-handler/dazeviza-app");

    // "$XDG_DATA_HOME/applications" (by default ~/.local/share/applications).
    [[nodiscard]] static QString standardApplicationsFolder();
    // The entry's text; nothing when the path cannot be written safely into an Exec line.
    [[nodiscard]] static std::optional<QByteArray> entryText(const QString &executablePath);
    // Writes the entry into `folder` (made 0700 when missing) unless it already holds exactly
    // this text: whether it wrote, or what failed.
    [[nodiscard]] static tl::expected<bool, QString> writeEntry(const QString &folder, const QString &executablePath);

    struct HandlerSetup {
        bool databaseUpdated = false;
        bool madeDefault = false;
        bool operator==(const HandlerSetup &) const = default;
    };
    // How long each helper program may take.
    static constexpr int programTimeoutMilliseconds = 10000;
    // The helper programs run without a shell, with fixed arguments.
    static QCoro::Task<HandlerSetup> registerHandler(QString folder);
};

} // namespace dz
