// The module order, lowest first: Core -> Diagnostics -> Platform -> Services -> Billing -> UI
// -> App, with PlatformLinux on Platform and only the application above it. Every include of
// src/ (quoted, or angled when it names a folder of src/) must name a header of its own module
// or of a module below; the build's per-module include folders enforce the same order.
#include "support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>
#include <optional>

namespace {

// Checks the include lines of the source tree against a table of which module may use which.
// moduleOf() maps a path below src/ to its module; violationsIn() finds the includes in a text,
// resolves each to such a path and asks mayInclude() about the pair. Findings are lines of text,
// so an empty list means the order holds. The tests first pin the mapping, the table and the
// checker with small examples, then walk the real tree with the same functions.
enum class Module { core, diagnostics, platform, platformLinux, services, billing, ui, app };

QString moduleName(Module module) {
    // The switch has no default, so a compiler can warn when a new module lacks a name. The names
    // serve only the messages; the mapping from folders is in moduleOf().
    switch (module) {
    case Module::core:
        return QStringLiteral("DazEvizaCore");
    case Module::diagnostics:
        return QStringLiteral("DazEvizaDiagnostics");
    case Module::platform:
        return QStringLiteral("DazEvizaPlatform");
    case Module::platformLinux:
        return QStringLiteral("DazEvizaPlatformLinux");
    case Module::services:
        return QStringLiteral("DazEvizaServices");
    case Module::billing:
        return QStringLiteral("DazEvizaBilling");
    case Module::ui:
        return QStringLiteral("DazEvizaUI");
    case Module::app:
        return QStringLiteral("DazEvizaApp");
    }
    return {};
}

// The module a path below src/ belongs to; nothing for a path outside every module.
std::optional<Module> moduleOf(const QString &path) {
    // For a path without a slash the first section is the file name itself, which is why files
    // directly in src/ are matched by their whole path.
    const QString first = path.section(QLatin1Char('/'), 0, 0);
    if (first == QLatin1String("DazEvizaCore") || path == QLatin1String("BuildInfo.h") ||
        path == QLatin1String("BuildInfo.h.in")) {
        return Module::core; // the build's version header is generated for the core
    }
    if (first == QLatin1String("DazEvizaDiagnostics")) {
        return Module::diagnostics;
    }
    if (first == QLatin1String("Platform")) {
        // The trailing slash matters: Platform/Linux/X.h belongs to the Linux module, whereas a
        // file such as Platform/LinuxNames.h would stay in the platform.
        return path.startsWith(QLatin1String("Platform/Linux/")) ? Module::platformLinux : Module::platform;
    }
    if (first == QLatin1String("DazEvizaServices")) {
        return Module::services;
    }
    if (first == QLatin1String("DazEvizaBilling")) {
        return Module::billing;
    }
    if (first == QLatin1String("DazEvizaUI")) {
        return Module::ui;
    }
    // The application is spread over several folders, and all of them count as one module, so they
    // may include each other freely.
    if (first == QLatin1String("App") || first == QLatin1String("Core") || first == QLatin1String("Features") ||
        first == QLatin1String("Models") || path == QLatin1String("main.cpp")) {
        return Module::app;
    }
    return std::nullopt;
}

// The allowed dependencies, module by module: itself and what lies below it.
bool mayInclude(Module from, Module to) {
    using M = Module;
    // Written out instead of comparing positions, because the order is not a plain line: services,
    // billing and UI come after the Linux backend in the enum but may not use it. A module without
    // a row gets an empty list and may include nothing, not even itself.
    static const QHash<M, QList<M>> allowed{
        {M::core, {M::core}},
        {M::diagnostics, {M::diagnostics, M::core}},
        {M::platform, {M::platform, M::diagnostics, M::core}},
        {M::platformLinux, {M::platformLinux, M::platform, M::diagnostics, M::core}},
        {M::services, {M::services, M::platform, M::diagnostics, M::core}},
        {M::billing, {M::billing, M::services, M::platform, M::diagnostics, M::core}},
        {M::ui, {M::ui, M::billing, M::services, M::platform, M::diagnostics, M::core}},
        {M::app, {M::app, M::ui, M::billing, M::services, M::platformLinux, M::platform, M::diagnostics, M::core}},
    };
    return allowed.value(from).contains(to);
}

// Every include of `text` (a file at `path` below src/) that breaks the order, one line each.
// `exists` says whether a path below src/ is a file.
QStringList violationsIn(const QString &path, const QString &text, const std::function<bool(const QString &)> &exists) {
    // Group 1 is the opening delimiter, which tells quoted from angled includes, and group 2 is
    // the path. Spaces around the hash are accepted. The search works on plain text, so includes
    // in inactive preprocessor branches are checked too.
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])"),
                                            QRegularExpression::MultilineOption);
    QStringList violations;
    const auto from = moduleOf(path);
    // Keeps the trailing slash so that a target can be appended: DazEvizaCore/Text/X.cpp gives
    // DazEvizaCore/Text/. A file directly in src/ gives an empty folder.
    const QString folder = path.contains(QLatin1Char('/')) ? path.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/') : QString();
    auto matches = include.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const bool quoted = match.captured(1) == QLatin1String("\"");
        const QString target = match.captured(2);
        const int line = static_cast<int>(text.left(match.capturedStart()).count(QLatin1Char('\n'))) + 1;
        const QString where = QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(target);
        if (quoted && (target.endsWith(QLatin1String(".moc")) || target.startsWith(QLatin1String("moc_")))) {
            continue; // made by the build from this very file
        }
        // As the compiler looks: beside the including file (quoted only), then the include roots.
        std::optional<QString> resolved;
        // Cleaning the path undoes relative climbs: from DazEvizaCore/Text/, the target
        // ../../App/UnixSignals.h becomes App/UnixSignals.h and is judged as part of the
        // application.
        const QString beside = QDir::cleanPath(folder + target);
        // A path that still begins with ../ after cleaning lies outside src/ and is not looked up
        // as a neighbour.
        if (quoted && !beside.startsWith(QLatin1String("../")) && exists(beside)) {
            resolved = beside;
        } else if (exists(target) || target == QLatin1String("BuildInfo.h")) {
            // BuildInfo.h is accepted without a file on disk, as the build generates it.
            resolved = target;
        }
        if (!resolved) {
            // A quoted include that leads nowhere is reported, since project headers are expected
            // to resolve. An angled one is taken for a system or library header and passed over.
            if (quoted) {
                violations.append(where + QStringLiteral(" (no such file below src/)"));
            }
            continue; // a system or third-party header
        }
        const auto to = moduleOf(*resolved);
        // Either end can lack a module: the including file or the header it names. Both are
        // reported, so a new top-level folder cannot slip past the table.
        if (!from || !to) {
            violations.append(where + QStringLiteral(" (outside every module)"));
        } else if (!mayInclude(*from, *to)) {
            violations.append(where + QStringLiteral(" (%1 may not include %2)").arg(moduleName(*from), moduleName(*to)));
        }
    }
    return violations;
}

QString sourceRoot() {
    // The path climbs three folders from the one the build passes in, then takes the folder of
    // main.cpp, so moving this test to another depth means changing it.
    return QFileInfo(QDir(QStringLiteral(DZ_TEST_SOURCE_DIR)).filePath(QStringLiteral("../../../src/main.cpp"))).absolutePath();
}

} // namespace

// These let the test tables store the two types as column values. The macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Module)
Q_DECLARE_METATYPE(std::optional<Module>)

class ModuleOrderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void moduleOf_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<Module>>("module");
        QTest::addRow("core text") << QStringLiteral("DazEvizaCore/Text/StringHelpers.h") << std::optional(Module::core);
        QTest::addRow("generated build header") << QStringLiteral("BuildInfo.h") << std::optional(Module::core);
        QTest::addRow("reporter") << QStringLiteral("DazEvizaDiagnostics/Reporting/Envelope.h") << std::optional(Module::diagnostics);
        QTest::addRow("simulated backend is the platform")
            << QStringLiteral("Platform/Simulated/SimulatedDesktop.h") << std::optional(Module::platform);
        QTest::addRow("Linux backend is a module of its own")
            << QStringLiteral("Platform/Linux/XdgAutostartLoginItemService.h") << std::optional(Module::platformLinux);
        QTest::addRow("application persistence") << QStringLiteral("Core/Persistence/PreferencesStore.h") << std::optional(Module::app);
        QTest::addRow("main") << QStringLiteral("main.cpp") << std::optional(Module::app);
        // An empty optional is the expected answer here, not a failure to look anything up.
        QTest::addRow("a folder of no module") << QStringLiteral("Elsewhere/X.h") << std::optional<Module>();
    }
    void moduleOf() {
        QFETCH(QString, path);
        QFETCH(std::optional<Module>, module);
        // The leading :: is needed because the test method of the same name hides the function.
        QCOMPARE(::moduleOf(path), module);
    }

    void order_data() {
        QTest::addColumn<Module>("from");
        QTest::addColumn<Module>("to");
        QTest::addColumn<bool>("allowed");
        // Most pairs are tested in a single direction, but neighbours such as core and diagnostics
        // appear both ways, so a swapped lookup would be noticed.
        QTest::addRow("diagnostics on core") << Module::diagnostics << Module::core << true;
        QTest::addRow("core on diagnostics") << Module::core << Module::diagnostics << false;
        QTest::addRow("diagnostics on platform") << Module::diagnostics << Module::platform << false;
        QTest::addRow("platform on diagnostics") << Module::platform << Module::diagnostics << true;
        QTest::addRow("platform on its Linux backend") << Module::platform << Module::platformLinux << false;
        QTest::addRow("Linux backend on platform") << Module::platformLinux << Module::platform << true;
        QTest::addRow("Linux backend on services") << Module::platformLinux << Module::services << false;
        QTest::addRow("services on the Linux backend") << Module::services << Module::platformLinux << false;
        QTest::addRow("UI on the Linux backend") << Module::ui << Module::platformLinux << false;
        QTest::addRow("app on the Linux backend") << Module::app << Module::platformLinux << true;
        QTest::addRow("billing on services") << Module::billing << Module::services << true;
        QTest::addRow("services on billing") << Module::services << Module::billing << false;
        QTest::addRow("UI on app") << Module::ui << Module::app << false;
        QTest::addRow("app on UI") << Module::app << Module::ui << true;
    }
    void order() {
        QFETCH(Module, from);
        QFETCH(Module, to);
        QFETCH(bool, allowed);
        QCOMPARE(mayInclude(from, to), allowed);
    }

    void checkerFindsWhatBreaksTheOrder_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("violations");
        // Two includes but one violation: diagnostics may use core, and only the platform header
        // is refused.
        QTest::addRow("reporter reaching into the platform")
            << QStringLiteral("DazEvizaDiagnostics/Reporting/X.cpp")
            << QStringLiteral("#include \"DazEvizaCore/Concurrency/Clock.h\"\n#include \"Platform/PlatformBackend.h\"\n") << 1;
        QTest::addRow("platform reaching its Linux backend")
            << QStringLiteral("Platform/X.cpp") << QStringLiteral("  #  include \"Platform/Linux/XdgAutostartLoginItemService.h\"\n") << 1;
        // This header must really exist below src/. If it were renamed, the angled include would
        // pass for a system header and the count would drop to 0.
        QTest::addRow("angled include of a project header counts")
            << QStringLiteral("DazEvizaCore/X.cpp") << QStringLiteral("#include <DazEvizaServices/Network/TlsTrust.h>\n") << 1;
        QTest::addRow("relative climb out of the module")
            << QStringLiteral("DazEvizaCore/Text/X.cpp") << QStringLiteral("#include \"../../App/UnixSignals.h\"\n") << 1;
        // Found beside the including file as Platform/Linux/XdgAutostartLoginItemService.h, so the
        // bare name resolves within the same module.
        QTest::addRow("header beside the file") << QStringLiteral("Platform/Linux/X.cpp")
                                                << QStringLiteral("#include \"XdgAutostartLoginItemService.h\"\n") << 0;
        QTest::addRow("header that does not exist") << QStringLiteral("DazEvizaCore/X.cpp")
                                                    << QStringLiteral("#include \"DazEvizaCore/NoSuch.h\"\n") << 1;
        // All three are skipped for different reasons: the two angled names do not exist below
        // src/, and the .moc file is generated.
        QTest::addRow("system headers and the moc output")
            << QStringLiteral("DazEvizaCore/X.cpp") << QStringLiteral("#include <QString>\n#include <memory>\n#include \"X.moc\"\n") << 0;
        QTest::addRow("app may use everything")
            << QStringLiteral("App/X.cpp")
            << QStringLiteral("#include \"Platform/Linux/XdgAutostartLoginItemService.h\"\n#include <BuildInfo.h>\n") << 0;
    }
    void checkerFindsWhatBreaksTheOrder() {
        QFETCH(QString, path);
        QFETCH(QString, text);
        QFETCH(int, violations);
        const QString root = sourceRoot();
        // The sources are made up, but headers are looked up on the real disk, so these rows
        // depend on the files they name staying where they are.
        const auto found = violationsIn(path, text, [&root](const QString &p) { return QFileInfo(root + QLatin1Char('/') + p).isFile(); });
        QVERIFY2(found.size() == violations, qPrintable(found.join(QLatin1Char('\n'))));
    }

    void sourceTreeFollowsTheOrder() {
        const QString root = sourceRoot();
        // A wrong root is reported as such here, before an empty walk could be mistaken for a
        // clean tree.
        QVERIFY2(QFileInfo(root + QStringLiteral("/main.cpp")).isFile(), "src/ not found");
        auto exists = [&root](const QString &p) { return QFileInfo(root + QLatin1Char('/') + p).isFile(); };
        QStringList violations;
        int files = 0;
        // The .in pattern brings in header templates such as BuildInfo.h.in, which moduleOf()
        // assigns to the core.
        QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("*.hpp"), QStringLiteral("*.in")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString path = QDir(root).relativeFilePath(file);
            if (path == QLatin1String("Precompiled.h")) {
                continue; // precompiled into every module; includes only Qt and the standard library
            }
            QFile source(file);
            QVERIFY(source.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(source.readAll());
            // A file outside every module is reported once and then skipped; otherwise each of its
            // resolved includes would be listed as well.
            if (!::moduleOf(path)) {
                violations.append(path + QStringLiteral(": in no module"));
                continue;
            }
            violations.append(violationsIn(path, text, exists));
            ++files;
        }
        // With no file checked the list of violations would be empty too, so this keeps the test
        // from passing on nothing.
        QVERIFY(files > 0);
        // Violations are gathered over the whole tree and printed together, so one run shows
        // everything that has to be moved.
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1Char('\n'))));
    }
};

DZ_TEST_MAIN(ModuleOrderTest)
#include "tst_module_order.moc"
