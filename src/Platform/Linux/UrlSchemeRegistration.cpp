#include "Platform/Linux/UrlSchemeRegistration.h"

#include "DazEvizaCore/Files/FileIO.h"
#include "Platform/Linux/XdgAutostartLoginItemService.h"

#include <QStandardPaths>

namespace dz {

QString UrlSchemeRegistration::standardApplicationsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
}

std::optional<QByteArray> UrlSchemeRegistration::entryText(const QString &executablePath) {
    // The same quoting as the autostart entry: the path is one argument whatever it holds.
    const auto exec = XdgAutostartLoginItemService::execValue(executablePath);
    if (!exec) {
        return std::nullopt;
    }
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=DazEviza\n";
    text += "Exec=" + exec->toUtf8() + " %u\n";
    text += "Terminal=false\n";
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

} // namespace dz
