/*
 * Turns starting at login on and off by writing or removing one autostart entry. The state is read
 * from that file on each call and not remembered, so a change made by another program shows in the
 * next status. Registering first builds the whole text from the program path and the launch
 * settings, and touches the disk only when that has succeeded. The quoting of the command is the
 * delicate part, since the value passes through two layers of escaping.
 */
#include "Platform/Linux/XdgAutostartLoginItemService.h"

#include "DazEvizaCore/Files/FileIO.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace dz {

namespace {

LoginItemError makeError(int code, const QString &description) {
    return LoginItemError{XdgAutostartLoginItemService::errorDomain, code, description};
}

// The first `limit` bytes, read as they come: status() runs in every housekeeping pass, and a
// buffer of the whole limit each time (QIODevice::read(limit) reserves it) leaves the heap
// fragmented a little more with every pass.
QByteArray readAtMost(QFile &file, qint64 limit) {
    QByteArray text;
    char chunk[4096];
    while (text.size() < limit) {
        // The last read asks only for what is left: with a limit of 5000 it takes up to 4096
        // bytes, then at most 904.
        const qint64 read = file.read(chunk, std::min<qint64>(qint64(sizeof chunk), limit - text.size()));
        // Zero is the end of the file and a negative value an error; either way the bytes read so
        // far are returned.
        if (read <= 0) {
            break;
        }
        text.append(chunk, read);
    }
    return text;
}

} // namespace

XdgAutostartLoginItemService::XdgAutostartLoginItemService(QString entryPath, QString executablePath,
                                                           QStringList launchEnvironment)
    : m_entryPath(std::move(entryPath)), m_executablePath(std::move(executablePath)),
      m_launchEnvironment(std::move(launchEnvironment)) {}

QString XdgAutostartLoginItemService::standardEntryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/dazeviza.desktop");
}

// An entry counts as enabled unless one of two keys says otherwise, so an empty file is enabled
// too. Once a key has switched it off, no later line switches it on again. Lines without "=" are
// skipped instead of failing the entry.
bool XdgAutostartLoginItemService::entryIsEnabled(const QByteArray &entry) {
    bool inMainGroup = false;
    bool enabled = true;
    for (const QByteArray &rawLine : entry.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        if (line.startsWith('[')) {
            // Any other group header ends the main group, so a Hidden=true under a desktop action
            // has no effect.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) {
            continue;
        }
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "Hidden" && value == "true") {
            enabled = false;
        } else if (key == "X-GNOME-Autostart-enabled" && value == "false") {
            enabled = false;
        }
    }
    return enabled;
}

// Builds the command or returns nothing; a path or setting that cannot be written faithfully is
// refused, not altered.
std::optional<QString> XdgAutostartLoginItemService::execValue(const QString &executablePath,
                                                               const QStringList &launchEnvironment) {
    if (executablePath.isEmpty()) {
        return std::nullopt;
    }
    // Settings are written bare, so only names and values that need no quoting are taken.
    static const QRegularExpression setting(QStringLiteral("^[A-Z_][A-Z0-9_]*=[A-Za-z0-9._-]*$"));
    QString prefix;
    for (const QString &assignment : launchEnvironment) {
        if (!setting.match(assignment).hasMatch()) {
            return std::nullopt;
        }
        prefix += assignment + u' ';
    }
    if (!prefix.isEmpty()) {
        // Exec starts a program without a shell, so assignments need env to apply them: A=1 with
        // /opt/x gives env A=1 "/opt/x".
        prefix.prepend(QStringLiteral("env "));
    }
    // The path /a$b%c becomes "/a\$b%%c" in the loop and "/a\\$b%%c" after the final doubling. A
    // single backslash in the path ends up as four.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executablePath) {
        if (c.category() == QChar::Other_Control) {
            return std::nullopt; // a line break would end the value and start a new key
        }
        // Inside double quotes these four need a backslash; "%" would start a field code.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        if (c == u'%') {
            quoted += u'%';
        }
        quoted += c;
    }
    quoted += u'"';
    // The value is itself an escaped string: every backslash is written twice.
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    // The prefix needs no doubling, because the pattern above admits no backslash.
    return prefix + quoted;
}

std::optional<QByteArray> XdgAutostartLoginItemService::entryText(const QString &executablePath,
                                                                  const QStringList &launchEnvironment) {
    const auto exec = execValue(executablePath, launchEnvironment);
    if (!exec) {
        return std::nullopt;
    }
    // The text is always complete and holds no Hidden key, so registering again also enables an
    // entry that had been switched off.
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=DazEviza\n";
    text += "Exec=" + exec->toUtf8() + '\n';
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

LoginItemStatus XdgAutostartLoginItemService::status() const {
    QFile file(m_entryPath);
    // An enabled entry decides the answer even if the program is gone. The program is looked at
    // only when the entry is missing, unreadable or switched off. Reading stops at 1 MiB (1 <<
    // 20), so keys beyond that are not seen.
    if (file.open(QIODevice::ReadOnly) && entryIsEnabled(readAtMost(file, 1 << 20))) {
        return LoginItemStatus::enabled;
    }
    if (m_executablePath.isEmpty() || !QFileInfo(m_executablePath).isExecutable()) {
        return LoginItemStatus::notFound;
    }
    return LoginItemStatus::notRegistered;
}

tl::expected<void, LoginItemError> XdgAutostartLoginItemService::registerItem() {
    const auto text = entryText(m_executablePath, m_launchEnvironment);
    // This fails for an empty path, a control character in the path or a setting outside the
    // pattern, before anything on disk has changed.
    if (!text) {
        return tl::unexpected(makeError(executableUnusable, QStringLiteral("the program path cannot be written into an autostart entry: %1")
                                                                .arg(m_executablePath)));
    }
    const QString folder = QFileInfo(m_entryPath).absolutePath();
    // The folder has to exist before the file can be written into it, and its own error code tells
    // the caller which of the two steps failed.
    if (!createFolder(folder)) {
        return tl::unexpected(makeError(folderUnavailable, QStringLiteral("cannot create the folder %1").arg(folder)));
    }
    // Replaced, never written through: a link planted at the entry's name stays untouched.
    if (auto written = writeFileAtomically(m_entryPath, *text); !written) {
        return tl::unexpected(
            makeError(writeFailed, QStringLiteral("cannot write %1: %2").arg(m_entryPath, written.error().description())));
    }
    return {};
}

tl::expected<void, LoginItemError> XdgAutostartLoginItemService::unregisterItem() {
    QFile file(m_entryPath);
    // An entry that is already absent counts as success, so unregistering twice gives no error.
    if (!file.exists()) {
        return {};
    }
    // Removing acts on the name itself: if it is a link, the link goes and its target stays.
    if (!file.remove()) {
        return tl::unexpected(makeError(removeFailed, QStringLiteral("cannot remove %1: %2").arg(m_entryPath, file.errorString())));
    }
    return {};
}

} // namespace dz
