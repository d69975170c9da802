// Launch at login on a freedesktop session: an autostart desktop entry in
// $XDG_CONFIG_HOME/autostart/. The item is registered while the entry exists and is neither
// hidden nor disabled; approval is never required on this desktop.
#pragma once

#include "Platform/LoginItemService.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace dz {

class XdgAutostartLoginItemService final : public LoginItemService {
public:
    // `entryPath`: the desktop entry to keep; `executablePath`: the program it starts;
    // `launchEnvironment`: "NAME=value" settings the program is started with (the backend the
    // user started it on), each name of capitals, digits and "_", each value of letters,
    // digits and "._-".
    XdgAutostartLoginItemService(QString entryPath, QString executablePath, QStringList launchEnvironment = {});

    [[nodiscard]] LoginItemStatus status() const override;
    tl::expected<void, LoginItemError> registerItem() override;
    tl::expected<void, LoginItemError> unregisterItem() override;

    // "$XDG_CONFIG_HOME/autostart/dazeviza.desktop".
    static QString standardEntryPath();

    // Pure parts, tested without a session.
    // Whether an entry's text starts the program: its [Desktop Entry] group has neither
    // Hidden=true nor X-GNOME-Autostart-enabled=false.
    static bool entryIsEnabled(const QByteArray &entry);
    // The Exec value that starts exactly `executablePath`, quoted and escaped for a desktop
    // entry, through env with `launchEnvironment` when there is one; nothing when the path
    // cannot be written safely (empty, or control characters) or a setting is not of the form
    // above.
    static std::optional<QString> execValue(const QString &executablePath, const QStringList &launchEnvironment = {});
    static std::optional<QByteArray> entryText(const QString &executablePath, const QStringList &launchEnvironment = {});

    static inline const QString errorDomain = QStringLiteral("DazEvizaLoginItemErrorDomain");
    enum ErrorCode : int { executableUnusable = 1, folderUnavailable = 2, writeFailed = 3, removeFailed = 4 };

private:
    QString m_entryPath;
    QString m_executablePath;
    QStringList m_launchEnvironment;
};

} // namespace dz
