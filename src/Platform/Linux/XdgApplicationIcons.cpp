/*
 * Scans desktop entries on a serial executor and hands the finished index to the main thread,
 * where lookups read it. Each rebuild takes a new generation number, and a result that comes back
 * with an older number is dropped. Installing a result also updates the watched folders, and a
 * change in one of them starts the next rebuild. The worker gets copies of what it needs, so the
 * members need no lock as long as the object lives on the main thread.
 */
#include "Platform/Linux/XdgApplicationIcons.h"

#include "DazEvizaCore/Concurrency/SerialExecutor.h"
#include "DazEvizaCore/Files/FileIO.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QStringDecoder>

Q_LOGGING_CATEGORY(lcAppIcons, "dz.platform.appicons")

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// The value of a desktop-entry string: the escapes \s \n \t \r \\ (other escapes kept).
QString unescaped(QStringView raw) {
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != u'\\' || i + 1 == raw.size()) {
            out.append(c);
            continue;
        }
        // Both characters of a pair are consumed together, so two backslashes followed by n give
        // one backslash and an n, not a line break.
        const QChar next = raw[++i];
        switch (next.unicode()) {
        case 's': out.append(u' '); break;
        case 'n': out.append(u'\n'); break;
        case 't': out.append(u'\t'); break;
        case 'r': out.append(u'\r'); break;
        case '\\': out.append(u'\\'); break;
        default: out.append(c).append(next); break;
        }
    }
    return out;
}

// Only an absolute path counts as a file; anything else, even with a slash in it, is taken as a
// theme name. Cleaning works on the text alone: /opt/a/../b.png becomes /opt/b.png.
ApplicationIcon iconOf(const QString &value) {
    if (QDir::isAbsolutePath(value)) {
        return ApplicationIcon{ApplicationIcon::Kind::filePath, QDir::cleanPath(value)};
    }
    return ApplicationIcon{ApplicationIcon::Kind::themeName, value};
}

} // namespace

std::optional<DesktopEntryIcon> parseDesktopEntry(const QByteArray &bytes) {
    // Stateless makes a UTF-8 sequence cut off at the end an error instead of keeping it for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError() || text.contains(QChar(0))) {
        return std::nullopt;
    }
    DesktopEntryIcon entry;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    bool hidden = false;
    // The lines are views into text, which must outlive them; the entry gets strings of its own
    // from unescaped().
    const auto lines = QStringView(text).split(u'\n');
    for (QStringView line : lines) {
        // Trimming also takes off the carriage return of a CRLF line.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']')) {
                return std::nullopt;
            }
            // A lone "[" has already been refused above, so the line has at least two characters
            // and the length cannot go negative.
            const QStringView group = line.sliced(1, line.size() - 2);
            if (group == u"Desktop Entry") {
                if (sawMainGroup) {
                    return std::nullopt; // a group may appear once
                }
                sawMainGroup = true;
                inMainGroup = true;
            } else {
                inMainGroup = false;
            }
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // This stands before the group test, so a line without a key spoils the entry in whichever
        // group it is. For "=x" the sign is at 0, which is refused too.
        if (equals <= 0) {
            return std::nullopt;
        }
        if (!inMainGroup) {
            continue;
        }
        const QStringView key = line.first(equals).trimmed();
        const QString value = unescaped(line.sliced(equals + 1).trimmed());
        // Keys must match whole, so a translated Icon[de] is ignored. When a key is repeated, the
        // last value stays.
        if (key == u"Icon") {
            entry.icon = value;
        } else if (key == u"StartupWMClass") {
            entry.startupWMClass = value;
        } else if (key == u"X-Flatpak") {
            entry.flatpakID = value;
        } else if (key == u"Hidden" || key == u"NoDisplay") {
            // Only Hidden=true hides an entry, and a later Hidden=false does not undo it. An entry
            // with NoDisplay=true still gives its icon.
            hidden = hidden || (key == u"Hidden" && value == u"true");
        }
    }
    if (!sawMainGroup || hidden || entry.icon.isEmpty()) {
        return std::nullopt;
    }
    return entry;
}

std::optional<ApplicationIcon> ApplicationIconIndex::find(const QString &identifier) const {
    if (identifier.isEmpty()) {
        return std::nullopt;
    }
    // The exact table comes first because names that differ only in case share one slot in the
    // folded table, where the last one inserted has replaced the others.
    if (const auto it = exact.constFind(identifier); it != exact.constEnd()) {
        return *it;
    }
    if (const auto it = folded.constFind(identifier.toCaseFolded()); it != folded.constEnd()) {
        return *it;
    }
    return std::nullopt;
}

ApplicationIconIndex ApplicationIconIndex::scan(const QStringList &dataFolders) {
    ApplicationIconIndex index;
    auto add = [&index](const QString &key, const ApplicationIcon &icon) {
        // An entry without StartupWMClass or X-Flatpak arrives here with an empty key, which must
        // not become a name in the index.
        if (key.isEmpty()) {
            return;
        }
        index.exact.insert(key, icon); // callers go from the last folder to the first
        index.folded.insert(key.toCaseFolded(), icon);
    };
    // Inserting overwrites, so going backwards lets the earlier folder win: with folders /a and /b
    // both holding x.desktop, the icon from /b goes in first and the one from /a replaces it.
    for (auto folder = dataFolders.crbegin(); folder != dataFolders.crend(); ++folder) {
        const QString applications = QDir(*folder).filePath(u"applications"_s);
        if (!QFileInfo(applications).isDir()) {
            continue;
        }
        QDirIterator it(applications, {u"*.desktop"_s}, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext()) {
            files.append(it.next());
        }
        // The iterator promises no order. Sorting makes the outcome repeatable when two files in
        // one folder claim the same key: the later path wins.
        files.sort();
        for (const QString &file : std::as_const(files)) {
            // Through a link the name may lead to a pipe, whose reading waits for a writer
            // forever (and the index with it), or a device: only plain files are entries.
            if (!QFileInfo(file).isFile()) {
                qCDebug(lcAppIcons) << "skipped a desktop entry that is not a file" << file;
                continue;
            }
            const auto bytes = readWholeFile(file, XdgApplicationIcons::maximumEntryBytes);
            if (!bytes) {
                qCDebug(lcAppIcons) << "skipped an unreadable desktop entry" << file;
                continue;
            }
            const auto entry = parseDesktopEntry(*bytes);
            if (!entry) {
                qCDebug(lcAppIcons) << "skipped a desktop entry" << file;
                continue;
            }
            QString id = QDir(applications).relativeFilePath(file);
            // The name filter guarantees these eight characters at the end.
            id.chop(8); // ".desktop"
            id.replace(u'/', u'-');
            // The check below drops an entry only when its icon path exists and is not a file; a
            // path that does not exist yet stays in the index.
            const ApplicationIcon icon = iconOf(entry->icon);
            // The picture is read when drawn, on the main thread: a pipe there would hang it.
            if (icon.kind == ApplicationIcon::Kind::filePath && QFileInfo::exists(icon.value) &&
                !QFileInfo(icon.value).isFile()) {
                qCDebug(lcAppIcons) << "skipped a desktop entry whose icon is not a file" << file;
                continue;
            }
            add(entry->flatpakID, icon);
            add(entry->startupWMClass, icon);
            add(id, icon);
        }
    }
    return index;
}

XdgApplicationIcons::XdgApplicationIcons(QStringList dataFolders, QObject *parent)
    : ApplicationIcons(parent), m_dataFolders(std::move(dataFolders)),
      m_executor(std::make_unique<SerialExecutor>(u"dz.appicons"_s)) {
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &XdgApplicationIcons::rebuild);
    rebuild();
}

// Defined here because the header only declares SerialExecutor, and unique_ptr needs the complete
// type to delete it.
XdgApplicationIcons::~XdgApplicationIcons() = default;

std::optional<ApplicationIcon> XdgApplicationIcons::iconFor(const QString &bundleIdentifier) const {
    // While a rebuild runs, the previous index keeps answering.
    return m_index.find(bundleIdentifier);
}

QStringList XdgApplicationIcons::standardDataFolders() {
    QStringList folders;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG rules call a relative path invalid, so it is treated as if the variable were unset.
    if (home.isEmpty() || !QDir::isAbsolutePath(home)) {
        home = QDir::homePath() + u"/.local/share"_s;
    }
    folders.append(home);
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS", u"/usr/local/share:/usr/share"_s);
    // Empty and relative parts are dropped: "/a::rel:/b" adds /a and /b.
    for (const QString &dir : dirs.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir)) {
            folders.append(dir);
        }
    }
    return folders;
}

void XdgApplicationIcons::rebuild() {
    // If two changes come close together and take numbers 4 and 5, the result of scan 4 finds 5
    // here and is dropped, so an older scan never replaces a newer one.
    const quint64 generation = ++m_generation;
    // The object can be destroyed while the scan runs. The worker only passes this pointer on; it
    // is tested in the queued call on the main thread.
    QPointer<XdgApplicationIcons> self(this);
    const QStringList folders = m_dataFolders;
    // The scan and the list of folders to watch are both disk work: off the main thread.
    m_executor->post([self, folders, generation] {
        auto index = std::make_shared<ApplicationIconIndex>(ApplicationIconIndex::scan(folders));
        QStringList watch = foldersToWatch(folders);
        // The application object is the context, not this object, which may already be gone when
        // the worker gets here.
        QMetaObject::invokeMethod(
            qApp,
            [self, index, watch, generation] {
                if (!self || generation != self->m_generation) {
                    return; // a newer scan is on its way
                }
                // The new index must be in place before changed() is emitted, so that a listener
                // calling iconFor() from its slot sees the new icons.
                self->m_index = std::move(*index);
                self->m_ready = true;
                self->watch(watch);
                Q_EMIT self->changed();
            },
            Qt::QueuedConnection);
    });
}

// QFileSystemWatcher does not look into subfolders, so each one is listed by itself. A data folder
// that does not exist is left out, and its later creation goes unnoticed until something else
// starts a rebuild.
QStringList XdgApplicationIcons::foldersToWatch(const QStringList &dataFolders) {
    QStringList wanted;
    for (const QString &folder : dataFolders) {
        const QString applications = QDir(folder).filePath(u"applications"_s);
        if (QFileInfo(applications).isDir()) {
            wanted.append(applications);
            QDirIterator it(applications, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                wanted.append(it.next());
            }
        } else if (QFileInfo(folder).isDir()) {
            wanted.append(folder); // to see "applications" appear
        }
    }
    return wanted;
}

// Only the differences are applied, so folders still wanted keep their watch without a gap. The
// watcher forgets a deleted folder by itself, so one that comes back is added again here.
void XdgApplicationIcons::watch(const QStringList &wanted) {
    const QStringList watched = m_watcher.directories();
    for (const QString &path : watched) {
        if (!wanted.contains(path)) {
            m_watcher.removePath(path);
        }
    }
    for (const QString &path : wanted) {
        if (!watched.contains(path)) {
            m_watcher.addPath(path);
        }
    }
}

} // namespace dz
