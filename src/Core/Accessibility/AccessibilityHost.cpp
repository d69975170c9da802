/*
 * Sorts an application into one of three hosts and names the attribute that wakes its
 * accessibility tree. detectAccessibilityHost goes from the cheapest evidence to the dearest: the
 * identifier set, two fixed paths, then a listing of the folder. The first match decides, so the
 * order of the checks is part of the result. File system questions go through the probe, and
 * nothing is cached between calls apart from the identifier set.
 */
#include "Core/Accessibility/AccessibilityHost.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

const QSet<QString> &chromiumBundleIdentifiers() {
    // Built on the first call and shared afterwards; C++ makes this initialization safe when
    // several threads arrive together.
    static const QSet<QString> identifiers{
        u"com.google.Chrome"_s,
        u"com.google.Chrome.beta"_s,
        u"com.google.Chrome.dev"_s,
        u"com.google.Chrome.canary"_s,
        u"org.chromium.Chromium"_s,
        u"com.microsoft.edgemac"_s,
        u"com.microsoft.edgemac.Beta"_s,
        u"com.microsoft.edgemac.Dev"_s,
        u"com.microsoft.edgemac.Canary"_s,
        u"com.brave.Browser"_s,
        u"com.brave.Browser.beta"_s,
        u"com.brave.Browser.nightly"_s,
        u"company.thebrowser.Browser"_s,
        u"company.thebrowser.dia"_s,
        u"com.vivaldi.Vivaldi"_s,
        u"com.operasoftware.Opera"_s,
        u"com.operasoftware.OperaGX"_s,
        u"ru.yandex.desktop.yandex-browser"_s,
        u"com.naver.Whale"_s,
        u"net.imput.helium"_s,
    };
    return identifiers;
}

QString joined(const QString &folder, const QString &name) { return folder + u'/' + name; }

} // namespace

std::optional<QString> activationAttribute(AccessibilityHost host) {
    switch (host) {
    case AccessibilityHost::native:
        return std::nullopt;
    case AccessibilityHost::chromium:
        return u"AXEnhancedUserInterface"_s;
    case AccessibilityHost::electron:
        return u"AXManualAccessibility"_s;
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a new host is not handled.
    return std::nullopt;
}

QStringList FileSystemFolderProbe::entryNames(const QString &folder) const {
    // Without the Hidden and System filters QDir would leave out some entries. Order does not
    // matter to the caller, so sorting is skipped.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::NoSort);
}

bool FileSystemFolderProbe::exists(const QString &path) const {
    // A dangling link is still an entry of that name.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool FileSystemFolderProbe::isFolder(const QString &path) const { return QFileInfo(path).isDir(); }

AccessibilityHost detectAccessibilityHost(const QString &bundleIdentifier, const std::optional<QString> &bundleLocation,
                                          const FolderProbe &probe) {
    // An exact, case-sensitive match that needs no file access, so a listed browser is recognized
    // even when its location is unknown.
    if (chromiumBundleIdentifiers().contains(bundleIdentifier)) {
        return AccessibilityHost::chromium;
    }
    // An empty location must stop here: joined() would turn it into "/resources", a path at the
    // file system's root.
    if (!bundleLocation || bundleLocation->isEmpty()) {
        return AccessibilityHost::native;
    }
    const QString folder = *bundleLocation;
    // Electron first: its applications also carry Chromium's runtime files.
    const QString resources = joined(folder, u"resources"_s);
    // Any kind of entry named app.asar counts, but app must be a folder, so a plain file of that
    // name does not make the application Electron.
    if (probe.exists(joined(resources, u"app.asar"_s)) || probe.isFolder(joined(resources, u"app"_s))) {
        return AccessibilityHost::electron;
    }
    const QStringList names = probe.entryNames(folder);
    // Looks at the folder's direct entries only; a runtime file in a subfolder is not found and
    // the answer stays native.
    for (const QString &name : names) {
        if (name == QLatin1String("v8_context_snapshot.bin") || name == QLatin1String("chrome_100_percent.pak")) {
            return AccessibilityHost::chromium;
        }
    }
    return AccessibilityHost::native;
}

} // namespace dz
