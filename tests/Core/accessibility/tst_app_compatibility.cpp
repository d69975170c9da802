// The per-application rules: which applications are review-only or pasted through the Edit
// menu, which switches and placeholders they get, their send keys, the user-facing reason why
// fixes cannot be applied, and how an application's host is recognised from its folder.
#include "Core/Accessibility/AccessibilityHost.h"
#include "Models/FieldModel.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>

using namespace Qt::Literals::StringLiterals;
using dz::AccessibilityHost;
using dz::AppCompatibility;
using dz::KeyModifiers;
using dz::KeyStroke;
using dz::MutationCapabilities;
using dz::PasteDelivery;
using dz::TextEngine;
using dz::UTF16Range;

// The test tables store each cell under its metatype, and both `<<` and QFETCH check that type
// against the one given to addColumn. A value must therefore have exactly the column's type: a
// plain KeyStroke does not fit a `std::optional<KeyStroke>` column. That is why the rows below
// spell out `std::optional(...)`, `std::optional<QString>()` and `qint64(0)` instead of relying on
// conversions.
Q_DECLARE_METATYPE(AccessibilityHost)
Q_DECLARE_METATYPE(TextEngine)
Q_DECLARE_METATYPE(PasteDelivery)
Q_DECLARE_METATYPE(std::optional<KeyStroke>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<UTF16Range>)

namespace {

// Shared by several tables because this identifier has rules of its own in more than one of them:
// paste through the Edit menu, an activation switch and a placeholder.
const QString codex = u"com.openai.codex"_s;

// Answers every text of one context with a marked copy, so a test can see a message went
// through the translation tables.
class MarkingTranslator : public QTranslator {
public:
    // A null result makes QCoreApplication::translate go on to the next translator and at last to
    // the source text, so texts of other contexts stay as they are. The source is decoded as UTF-8
    // because one of the messages contains a typographic apostrophe, which a Latin-1 reading would
    // garble.
    QString translate(const char *context, const char *sourceText, const char * = nullptr, int = -1) const override {
        if (QLatin1String(context) == QLatin1String("AppCompatibility")) {
            return u"[translated] "_s + QString::fromUtf8(sourceText);
        }
        return {};
    }
    // A QTranslator with no file loaded counts as empty, and installTranslator() returns false for
    // an empty one. Without this override the QVERIFY on the installation in
    // reasonsAreTranslated() would fail.
    [[nodiscard]] bool isEmpty() const override { return false; }
};

// A probe that lists nothing, as for a folder that cannot be read.
class UnreadableProbe final : public dz::FolderProbe {
public:
    // The three answers agree that there is nothing, so the detection finds no evidence whether it
    // lists the folder or asks for a path by name.
    [[nodiscard]] QStringList entryNames(const QString &) const override { return {}; }
    [[nodiscard]] bool exists(const QString &) const override { return false; }
    [[nodiscard]] bool isFolder(const QString &) const override { return false; }
};

// Creates an empty file together with its missing parent folders, which nested paths such as
// `resources/app.asar` need. A failing QVERIFY returns from this helper alone: the test is marked
// as failed, but its caller carries on.
void makeFile(const QString &path) {
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot with the same name plus `_data`
// first, to fill its table. The test body then runs once per row, fetching the columns by name, so
// a column renamed in one of the pair must be renamed in the other. The expected values are
// literals rather than being read from AppCompatibility, so a changed rule has to be changed here
// as well.
class AppCompatibilityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resolve_data() {
        QTest::addColumn<QString>("bundleIdentifier");
        QTest::addColumn<bool>("isReviewOnly");
        QTest::addColumn<PasteDelivery>("pasteDelivery");
        // Review-only and paste delivery are separate answers: a review-only application still
        // gets a delivery, here the same keyboard shortcut an unknown application gets.
        QTest::addRow("terminal is review-only, pasted by shortcut")
            << u"com.apple.Terminal"_s << true << PasteDelivery::keyboardShortcut;
        QTest::addRow("another terminal") << u"com.vandyke.SecureCRT"_s << true << PasteDelivery::keyboardShortcut;
        QTest::addRow("codex through the Edit menu") << codex << false << PasteDelivery::editMenu;
        QTest::addRow("chat application with an entry") << u"com.tinyspeck.slackmacgap"_s << false
                                                        << PasteDelivery::keyboardShortcut;
        QTest::addRow("unknown application") << u"unknown"_s << false << PasteDelivery::keyboardShortcut;
        // Differs from the first row by a lower-case `t` alone and must come out like an unknown
        // application, so identifiers are matched exactly and not folded to one case.
        QTest::addRow("case matters") << u"com.apple.terminal"_s << false << PasteDelivery::keyboardShortcut;
    }
    void resolve() {
        QFETCH(QString, bundleIdentifier);
        QFETCH(bool, isReviewOnly);
        QFETCH(PasteDelivery, pasteDelivery);
        // Both engines are checked against the same expected values, which pins down that neither
        // answer depends on the engine. Comparing whole objects also shows that the identifier and
        // the engine are carried into the result unchanged.
        for (const TextEngine engine : {TextEngine::native, TextEngine::web}) {
            const AppCompatibility compatibility = AppCompatibility::resolve(bundleIdentifier, engine);
            QCOMPARE(compatibility, (AppCompatibility{bundleIdentifier, engine, isReviewOnly, pasteDelivery}));
        }
    }

    // The sizes and memberships together fix the relation of the two sets: all 18 terminals are
    // among the 19 excluded identifiers, which leaves room for one more, and the login window is
    // excluded without being a terminal. A terminal added to the rules raises both numbers.
    void applicationSets() {
        const auto &terminals = AppCompatibility::terminalBundleIdentifiers();
        const auto &excluded = AppCompatibility::excludedBundleIdentifiers();
        QCOMPARE(terminals.size(), 18);
        QCOMPARE(excluded.size(), 19);
        QVERIFY(excluded.contains(terminals));
        QVERIFY(excluded.contains(u"com.apple.loginwindow"_s));
        QVERIFY(!terminals.contains(u"com.apple.loginwindow"_s));
        // Samples of less regular spellings, with a hyphen, a digit or two prefixes for one
        // program. The identifier is passed as the failure message because the failed expression
        // would read the same for each turn of the loop.
        for (const QString &identifier : {u"com.googlecode.iterm2"_s, u"dev.warp.Warp-Beta"_s, u"org.alacritty"_s,
                                          u"io.alacritty"_s, u"com.termius-dmg.mac"_s, u"com.panic.Prompt3"_s}) {
            QVERIFY2(terminals.contains(identifier), qPrintable(identifier));
        }
    }

    // The result joins the application's own switch, if it has one, with the switch of its host.
    // The lists are compared in order, so the rows fix the sequence as well as the content.
    void activationAttributes_data() {
        QTest::addColumn<QString>("bundleIdentifier");
        QTest::addColumn<AccessibilityHost>("host");
        QTest::addColumn<QStringList>("attributes");
        // The application's own switch and the one for electron hosts are both
        // AXManualAccessibility; the duplicate must be dropped, leaving one entry.
        QTest::addRow("codex as electron: one switch, not two")
            << codex << AccessibilityHost::electron << QStringList{u"AXManualAccessibility"_s};
        // Here the two switches differ, so both are returned, the application's own ahead of the
        // host's.
        QTest::addRow("codex as chromium: its own switch first")
            << codex << AccessibilityHost::chromium
            << QStringList{u"AXManualAccessibility"_s, u"AXEnhancedUserInterface"_s};
        // A native host adds no switch, so what remains is the application's own. Compare the last
        // row, where neither source has one and the list is empty.
        QTest::addRow("codex as native: its own switch whatever its host")
            << codex << AccessibilityHost::native << QStringList{u"AXManualAccessibility"_s};
        QTest::addRow("chromium browser") << u"com.google.Chrome"_s << AccessibilityHost::chromium
                                          << QStringList{u"AXEnhancedUserInterface"_s};
        QTest::addRow("electron application") << u"com.example.chat"_s << AccessibilityHost::electron
                                              << QStringList{u"AXManualAccessibility"_s};
        QTest::addRow("native application without an entry")
            << u"com.example.editor"_s << AccessibilityHost::native << QStringList{};
    }
    void activationAttributes() {
        QFETCH(QString, bundleIdentifier);
        QFETCH(AccessibilityHost, host);
        QFETCH(QStringList, attributes);
        QCOMPARE(AppCompatibility::activationAttributes(bundleIdentifier, host), attributes);
    }

    // The prompt's placeholders are offered when three conditions hold at once: the engine is web,
    // the identifier is `prompt-textarea` and the selection is exactly {0, 0}. The first row meets
    // them all, and each of the five rows after it breaks a single one and expects an empty list.
    void placeholderCandidates_data() {
        QTest::addColumn<QString>("bundleIdentifier");
        QTest::addColumn<TextEngine>("engine");
        QTest::addColumn<std::optional<QString>>("identifier");
        QTest::addColumn<std::optional<UTF16Range>>("selection");
        QTest::addColumn<QStringList>("candidates");
        const QStringList prompt{u"Ask ChatGPT"_s, u"Get a detailed report"_s};
        const std::optional<QString> promptID = u"prompt-textarea"_s;
        const std::optional<UTF16Range> atStart = UTF16Range{0, 0};
        QTest::addRow("web prompt with the caret at 0") << u"com.example.browser"_s << TextEngine::web << promptID
                                                        << atStart << prompt;
        // One code unit further the caret no longer stands at the start, so no text of the field
        // may be taken for a placeholder.
        QTest::addRow("caret at 1") << u"com.example.browser"_s << TextEngine::web << promptID
                                    << std::optional(UTF16Range{1, 0}) << QStringList{};
        QTest::addRow("selection of length 1") << u"com.example.browser"_s << TextEngine::web << promptID
                                               << std::optional(UTF16Range{0, 1}) << QStringList{};
        // An unread selection is not treated as a caret at 0: without a known position nothing is
        // offered.
        QTest::addRow("no selection read") << u"com.example.browser"_s << TextEngine::web << promptID
                                           << std::optional<UTF16Range>() << QStringList{};
        QTest::addRow("native field with the prompt identifier") << u"com.example.browser"_s << TextEngine::native
                                                                 << promptID << atStart << QStringList{};
        QTest::addRow("other identifier") << u"com.example.browser"_s << TextEngine::web
                                          << std::optional(u"prompt"_s) << atStart << QStringList{};
        // This placeholder hangs on the application and needs neither the web engine nor a field
        // identifier.
        QTest::addRow("codex has its own placeholder")
            << codex << TextEngine::native << std::optional<QString>() << atStart << QStringList{u"Do anything"_s};
        // Both rules apply and their results are joined, giving three candidates with the
        // application's own in front.
        QTest::addRow("codex web prompt: its own first")
            << codex << TextEngine::web << promptID << atStart << (QStringList{u"Do anything"_s} + prompt);
    }
    void placeholderCandidates() {
        QFETCH(QString, bundleIdentifier);
        QFETCH(TextEngine, engine);
        QFETCH(std::optional<QString>, identifier);
        QFETCH(std::optional<UTF16Range>, selection);
        QFETCH(QStringList, candidates);
        QCOMPARE(AppCompatibility::placeholderCandidates(bundleIdentifier, engine, identifier, selection), candidates);
    }

    void sendKey_data() {
        QTest::addColumn<QString>("bundleIdentifier");
        QTest::addColumn<TextEngine>("engine");
        QTest::addColumn<std::optional<QString>>("identifier");
        QTest::addColumn<std::optional<KeyStroke>>("sendKey");
        // Empty braces mean no modifiers, which differs from an empty optional: the first is a
        // plain Return, the second says that no send key is known.
        const std::optional<KeyStroke> returnKey = KeyStroke{36, {}};
        const std::optional<QString> promptID = u"prompt-textarea"_s;
        QTest::addRow("slack: Return") << u"com.tinyspeck.slackmacgap"_s << TextEngine::native
                                       << std::optional<QString>() << returnKey;
        QTest::addRow("messages: Return") << u"com.apple.MobileSMS"_s << TextEngine::native
                                          << std::optional<QString>() << returnKey;
        QTest::addRow("chat: Return") << u"com.openai.chat"_s << TextEngine::web << std::optional<QString>()
                                      << returnKey;
        // The one row with two modifiers, so it also shows that they are combined into a single
        // set rather than one replacing the other.
        QTest::addRow("mail: command-shift-D")
            << u"com.apple.mail"_s << TextEngine::native << std::optional<QString>()
            << std::optional(KeyStroke{2, KeyModifiers::command() | KeyModifiers::shift()});
        // Linux: the Flatpak ID, GTK application ID or WM_CLASS class the desktop names them by.
        const std::optional<KeyStroke> controlReturn = KeyStroke{36, KeyModifiers::command()};
        QTest::addRow("Slack (Flatpak): Return") << u"com.slack.Slack"_s << TextEngine::web << std::optional<QString>()
                                                 << returnKey;
        QTest::addRow("Slack (package): Return") << u"Slack"_s << TextEngine::web << std::optional<QString>() << returnKey;
        QTest::addRow("Thunderbird (Flatpak): Ctrl+Return") << u"org.mozilla.Thunderbird"_s << TextEngine::web
                                                            << std::optional<QString>() << controlReturn;
        // The same mail program appears under three identifiers, each of which must be known by
        // its full name; the suffix in `thunderbird-default` is part of the name that is looked
        // up.
        QTest::addRow("Thunderbird (upstream build): Ctrl+Return") << u"thunderbird"_s << TextEngine::web
                                                                   << std::optional<QString>() << controlReturn;
        QTest::addRow("Thunderbird (Debian package): Ctrl+Return") << u"thunderbird-default"_s << TextEngine::web
                                                                   << std::optional<QString>() << controlReturn;
        QTest::addRow("Evolution: Ctrl+Return") << u"org.gnome.Evolution"_s << TextEngine::native
                                                << std::optional<QString>() << controlReturn;
        // This application has no send key as such. The next row gets Return through the web
        // prompt's identifier, a rule that is not bound to one application.
        QTest::addRow("codex native field: none") << codex << TextEngine::native << std::optional<QString>()
                                                  << std::optional<KeyStroke>();
        QTest::addRow("codex web prompt: Return") << codex << TextEngine::web << promptID << returnKey;
        // This row and the next each miss one half of the prompt rule: first the engine, then the
        // identifier. Either miss leaves an unlisted application without a send key.
        QTest::addRow("native field named like the prompt: none")
            << u"com.example.browser"_s << TextEngine::native << promptID << std::optional<KeyStroke>();
        QTest::addRow("web field of another name: none") << u"com.example.browser"_s << TextEngine::web
                                                         << std::optional(u"search"_s) << std::optional<KeyStroke>();
    }
    void sendKey() {
        QFETCH(QString, bundleIdentifier);
        QFETCH(TextEngine, engine);
        QFETCH(std::optional<QString>, identifier);
        QFETCH(std::optional<KeyStroke>, sendKey);
        // The engine is given once, to resolve(), and sendKey() takes it from the resolved object;
        // the field's identifier is passed with the call because it belongs to the focused field
        // and not to the application.
        QCOMPARE(AppCompatibility::resolve(bundleIdentifier, engine).sendKey(identifier), sendKey);
    }

    // Two reasons can apply and their order counts: being review-only comes before a field that
    // cannot select. Capabilities travel through the table as the raw 64-bit integer and are
    // wrapped again in the test body.
    void applicationUnavailableReason_data() {
        QTest::addColumn<QString>("bundleIdentifier");
        QTest::addColumn<qint64>("capabilities");
        QTest::addColumn<std::optional<QString>>("reason");
        const qint64 all = (MutationCapabilities::selectedRange() | MutationCapabilities::selectedText() |
                            MutationCapabilities::pasteFallback())
                               .rawValue;
        const std::optional<QString> reviewOnly = u"Zeziz only reviews text in this app."_s;
        const std::optional<QString> cannotSelect = u"This field doesn\u2019t let Zeziz select text."_s;
        QTest::addRow("terminal with every capability") << u"com.apple.Terminal"_s << all << reviewOnly;
        // With no capabilities both reasons would fit, so this row shows that the review-only
        // message wins.
        QTest::addRow("terminal without any") << u"com.apple.Terminal"_s << qint64(0) << reviewOnly;
        // Being able to replace the selected text does not help when the range to replace cannot
        // be selected first.
        QTest::addRow("field without selectedRange")
            << u"com.example.editor"_s << qint64(MutationCapabilities::selectedText().rawValue) << cannotSelect;
        // The ability to set the selected range is enough for this check; the missing selectedText
        // and pasteFallback give no reason here.
        QTest::addRow("field with selectedRange only")
            << u"com.example.editor"_s << qint64(MutationCapabilities::selectedRange().rawValue) << std::optional<QString>();
        QTest::addRow("field with every capability") << u"com.example.editor"_s << all << std::optional<QString>();
    }
    void applicationUnavailableReason() {
        QFETCH(QString, bundleIdentifier);
        QFETCH(qint64, capabilities);
        QFETCH(std::optional<QString>, reason);
        const auto compatibility = AppCompatibility::resolve(bundleIdentifier, TextEngine::native);
        // An empty optional means that nothing at this level stands in the way of a fix. The
        // engine is native in all rows, so the table says nothing about web fields.
        QCOMPARE(compatibility.applicationUnavailableReason({capabilities}), reason);
    }

    // The messages are looked up in the translation tables with the English text as key.
    void reasonsAreTranslated() {
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        const auto terminal = AppCompatibility::resolve(u"com.apple.Terminal"_s, TextEngine::native);
        const auto editor = AppCompatibility::resolve(u"com.example.editor"_s, TextEngine::native);
        // No capability is passed, so the terminal yields the review-only message and the editor
        // the one about selecting: one call for each of the two texts.
        const auto reviewOnly = terminal.applicationUnavailableReason({});
        const auto cannotSelect = editor.applicationUnavailableReason({});
        // The reasons are fetched while the translator is installed and compared after its
        // removal. A failing QCOMPARE returns from the test at once, so this order has the
        // translator removed before any comparison can end it.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(reviewOnly, std::optional(u"[translated] Zeziz only reviews text in this app."_s));
        QCOMPARE(cannotSelect, std::optional(u"[translated] This field doesn\u2019t let Zeziz select text."_s));
    }

    // The rows follow the order of precedence: a listed identifier decides by itself, then signs
    // of electron in `resources`, then chromium's runtime files, and native when nothing matches.
    void hostDetection_data() {
        QTest::addColumn<QString>("bundleIdentifier");
        QTest::addColumn<QStringList>("files");   // relative to the application's folder
        QTest::addColumn<QStringList>("folders"); // likewise
        QTest::addColumn<AccessibilityHost>("host");
        // The folder is empty, so the answer can come from the identifier alone.
        QTest::addRow("listed browser, whatever its folder")
            << u"com.google.Chrome"_s << QStringList{} << QStringList{} << AccessibilityHost::chromium;
        QTest::addRow("electron archive") << u"com.example.chat"_s << QStringList{u"resources/app.asar"_s}
                                          << QStringList{} << AccessibilityHost::electron;
        QTest::addRow("electron app folder") << u"com.example.chat"_s << QStringList{}
                                             << QStringList{u"resources/app"_s} << AccessibilityHost::electron;
        // An electron application ships chromium's runtime files too, so looking for those first
        // would take it for a browser. The archive has to decide before the snapshot and the pack
        // are considered.
        QTest::addRow("electron with chromium's runtime files is electron")
            << u"com.example.chat"_s
            << QStringList{u"resources/app.asar"_s, u"v8_context_snapshot.bin"_s, u"chrome_100_percent.pak"_s}
            << QStringList{} << AccessibilityHost::electron;
        // Same path as in the app folder row but created as a file: the detection has to ask
        // whether the entry is a folder, since its mere existence proves nothing.
        QTest::addRow("a file named resources/app is no app folder")
            << u"com.example.tool"_s << QStringList{u"resources/app"_s} << QStringList{} << AccessibilityHost::native;
        // The snapshot alone is enough, and so is the resource pack alone in the next row; neither
        // needs the other.
        QTest::addRow("snapshot file: chromium") << u"com.example.browser"_s
                                                 << QStringList{u"v8_context_snapshot.bin"_s} << QStringList{}
                                                 << AccessibilityHost::chromium;
        QTest::addRow("resource pack: chromium") << u"com.example.browser"_s
                                                 << QStringList{u"chrome_100_percent.pak"_s} << QStringList{}
                                                 << AccessibilityHost::chromium;
        // The runtime files count directly in the application's folder; the search does not
        // descend, so a copy under `lib` leaves the host native.
        QTest::addRow("runtime files one folder down do not count")
            << u"com.example.tool"_s << QStringList{u"lib/v8_context_snapshot.bin"_s} << QStringList{}
            << AccessibilityHost::native;
        // A `resources` folder by itself is no sign of electron; it takes `app.asar` or an `app`
        // folder inside it.
        QTest::addRow("plain application") << u"com.example.editor"_s << QStringList{u"editor"_s}
                                           << QStringList{u"resources"_s} << AccessibilityHost::native;
    }
    void hostDetection() {
        QFETCH(QString, bundleIdentifier);
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(AccessibilityHost, host);
        // A fresh folder for each row, removed with everything in it when the object goes out of
        // scope, so files of one row cannot influence the next.
        QTemporaryDir application;
        QVERIFY(application.isValid());
        for (const QString &file : files) {
            makeFile(application.filePath(file));
        }
        for (const QString &folder : folders) {
            QVERIFY(QDir(application.path()).mkpath(folder));
        }
        // This test uses the probe that reads the real file system, hence the files created on
        // disk; the test below swaps in one that sees nothing.
        const dz::FileSystemFolderProbe probe;
        QCOMPARE(dz::detectAccessibilityHost(bundleIdentifier, application.path(), probe), host);
    }

    // Having no folder, or one that does not exist, is no error: the detection falls back to
    // native. A listed browser is still recognised, because its identifier is enough without a
    // folder.
    void hostDetectionWithoutAReadableFolder() {
        const dz::FileSystemFolderProbe probe;
        QCOMPARE(dz::detectAccessibilityHost(u"com.example.chat"_s, std::nullopt, probe), AccessibilityHost::native);
        QCOMPARE(dz::detectAccessibilityHost(u"com.example.chat"_s, u"/nonexistent/folder"_s, probe),
                 AccessibilityHost::native);
        QCOMPARE(dz::detectAccessibilityHost(u"com.brave.Browser"_s, std::nullopt, probe),
                 AccessibilityHost::chromium);

        // The snapshot file really exists, and with the file system probe the same identifier and
        // file give chromium in hostDetection(). Native here proves that the detection looks
        // through the probe it is given and not past it at the disk.
        QTemporaryDir application;
        makeFile(application.filePath(u"v8_context_snapshot.bin"_s));
        QCOMPARE(dz::detectAccessibilityHost(u"com.example.browser"_s, application.path(), UnreadableProbe()),
                 AccessibilityHost::native);
    }

    // The raw values are the stable text form of the enum and are read back exactly: `Electron`
    // with a capital gives an empty optional rather than the nearest match. The last check mirrors
    // the activation table, where a native host adds no switch.
    void hostRawValues() {
        QCOMPARE(dz::rawValue(AccessibilityHost::native), QLatin1String("native"));
        QCOMPARE(dz::rawValue(AccessibilityHost::chromium), QLatin1String("chromium"));
        QCOMPARE(dz::rawValue(AccessibilityHost::electron), QLatin1String("electron"));
        QCOMPARE(dz::fromRawValue<AccessibilityHost>(u"electron"), std::optional(AccessibilityHost::electron));
        QCOMPARE(dz::fromRawValue<AccessibilityHost>(u"Electron"), std::optional<AccessibilityHost>());
        QCOMPARE(dz::activationAttribute(AccessibilityHost::native), std::optional<QString>());
    }

    // The event flags are mapped to a compact set with one bit per modifier: 1, 2, 4 and 8. Since
    // the bits do not overlap, a combination is the sum of its parts.
    void keyModifiersFromEventFlags() {
        using dz::KeyEventFlags::command;
        using dz::KeyEventFlags::control;
        using dz::KeyEventFlags::option;
        using dz::KeyEventFlags::shift;
        QCOMPARE(KeyModifiers::fromEventFlags(control).rawValue, 1);
        QCOMPARE(KeyModifiers::fromEventFlags(option).rawValue, 2);
        QCOMPARE(KeyModifiers::fromEventFlags(command).rawValue, 4);
        QCOMPARE(KeyModifiers::fromEventFlags(shift).rawValue, 8);
        // Command and shift give 4 + 8 = 12, and the two extra flags vanish. Had the input bits
        // been copied through, 0x1 would have made the result 13 and looked like control.
        QCOMPARE(KeyModifiers::fromEventFlags(command | shift | 0x1 | 0x800000).rawValue, 12);
        // Two key strokes are equal when both the key code and the modifiers are. Each of these
        // lines changes one of the two, so leaving either out of the comparison would be noticed.
        QVERIFY(KeyStroke({9, KeyModifiers::command()}) != KeyStroke({9, KeyModifiers::control()}));
        QVERIFY(KeyStroke({9, KeyModifiers::command()}) != KeyStroke({8, KeyModifiers::command()}));
        // Equal keys must hash alike, or a lookup in a QHash or QSet could miss an entry that is
        // there.
        QCOMPARE(qHash(KeyStroke{36, {}}), qHash(KeyStroke{36, {}}));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included below it, where the complete class is known.
DZ_TEST_MAIN(AppCompatibilityTest)
#include "tst_app_compatibility.moc"
