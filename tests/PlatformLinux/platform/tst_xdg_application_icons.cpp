// The XDG desktop-entry index: the icon contract over real folders, the strict entry parser,
// the identifiers an entry is found by, folder precedence and rebuilding on change.
#include "DazEvizaCore/Files/FileIO.h"
#include "Platform/Linux/XdgApplicationIcons.h"
#include "support/TestMain.h"
#include "support/contracts/ApplicationIconsContract.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Puts the entry under the folder's "applications" directory and creates missing parents, so a
// relative name such as "kde/kate.desktop" works. A failed QVERIFY returns from this helper alone:
// the calling test is marked as failed but runs on.
void writeEntry(const QString &folder, const QString &relative, const QByteArray &bytes) {
    const QString path = folder + u"/applications/"_s + relative;
    QVERIFY(createFolder(QFileInfo(path).path()).has_value());
    QVERIFY(writeFileAtomically(path, bytes).has_value());
}

// The extra bytes follow the Icon line and so still belong to the main group; each key in them
// needs its own line end.
QByteArray entry(const QString &icon, const QByteArray &extra = {}) {
    return "[Desktop Entry]\nType=Application\nName=Test\nIcon=" + icon.toUtf8() + "\n" + extra;
}

// Waits for the index to be (re)built.
bool ready(XdgApplicationIcons &icons) {
    QSignalSpy changed(&icons, &ApplicationIcons::changed);
    // The readiness check has to come first: wait() counts just the signals that arrive while it
    // waits, so an index built earlier would cost the full 5 seconds and then return false.
    return icons.isReady() || changed.wait(5000);
}

} // namespace

// Runs the shared contract against an index over temporary folders and adds three levels of its
// own: the parser gets raw bytes, ApplicationIconIndex::scan() reads folders directly, and the
// last test watches a live object rebuild through the event loop.
class XdgApplicationIconsTest : public ApplicationIconsContract {
    Q_OBJECT
public:
    XdgApplicationIconsTest()
        : ApplicationIconsContract([this] {
              // Shared by the list of the test and the install callback, so the folder stays on
              // disk as long as either can still use it.
              auto dir = std::make_shared<QTemporaryDir>();
              m_dirs.append(dir);
              auto icons = std::make_unique<XdgApplicationIcons>(QStringList{dir->path()});
              // Moving the unique_ptr into the backend does not move the object, so this pointer
              // stays valid for the callback as long as the backend keeps its icons.
              auto *raw = icons.get();
              // Lets the first build finish before the contract gets the object, so that a later
              // change signal belongs to an installed entry.
              ready(*raw);
              return ApplicationIconsBackend{std::move(icons), [raw, dir](const QString &id, const QString &icon) {
                                                 // Installs an entry and reports whether the index
                                                 // noticed: the write happens at once, but the signal
                                                 // arrives in the event loop that wait() runs.
                                                 QSignalSpy changed(raw, &ApplicationIcons::changed);
                                                 writeEntry(dir->path(), id + u".desktop"_s, entry(icon));
                                                 return changed.wait(5000);
                                             }};
          }) {}

private:
    QList<std::shared_ptr<QTemporaryDir>> m_dirs;

private Q_SLOTS:
    void parser_data() {
        // An empty icon in this table stands for "the parser returns nothing".
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("icon");
        QTest::addRow("plain entry") << entry(u"gedit"_s) << u"gedit"_s;
        // The C++ literal holds a backslash and an "s", the desktop entry escape for a space.
        QTest::addRow("escapes") << QByteArray("[Desktop Entry]\nIcon=my\\sicon\n") << u"my icon"_s;
        // The main group has no Icon of its own, so the entry is refused instead of borrowing the
        // one from the action group.
        QTest::addRow("icon of another group ignored")
            << QByteArray("[Desktop Action new]\nIcon=other\n[Desktop Entry]\nName=x\n") << QString();
        QTest::addRow("comments and blank lines") << QByteArray("# hi\n\n[Desktop Entry]\n# Icon=no\nIcon=yes\n") << u"yes"_s;
        QTest::addRow("hidden entry") << entry(u"x"_s, "Hidden=true\n") << QString();
        QTest::addRow("no main group") << QByteArray("Icon=x\n") << QString();
        // A repeated main group refuses the whole entry; neither "a" nor "b" is picked.
        QTest::addRow("main group twice") << QByteArray("[Desktop Entry]\nIcon=a\n[Desktop Entry]\nIcon=b\n") << QString();
        QTest::addRow("line without equals") << QByteArray("[Desktop Entry]\nIcon=a\ngarbage\n") << QString();
        QTest::addRow("unclosed group") << QByteArray("[Desktop Entry\nIcon=a\n") << QString();
        QTest::addRow("not UTF-8") << QByteArray("[Desktop Entry]\nIcon=\xff\xfe\n") << QString();
        // The length is given because the constructor would otherwise stop at the NUL: 16 bytes of
        // header line, 6 of "Icon=a", then the NUL, "b" and the line end make 25.
        QTest::addRow("NUL inside") << QByteArray("[Desktop Entry]\nIcon=a\0b\n", 25) << QString();
    }
    void parser() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, icon);
        const auto parsed = parseDesktopEntry(bytes);
        QCOMPARE(parsed.has_value(), !icon.isEmpty());
        if (parsed) {
            QCOMPARE(parsed->icon, icon);
        }
    }

    void entryIsFoundByEveryName() {
        QTemporaryDir dir;
        // Gives one entry three different identifiers: the file name without its suffix, the
        // window class and the Flatpak name. All three lookups below must lead to the same icon.
        writeEntry(dir.path(), u"org.gnome.TextEditor.desktop"_s,
                   entry(u"org.gnome.TextEditor"_s, "StartupWMClass=gnome-text-editor\nX-Flatpak=org.gnome.TextEditor.Devel\n"));
        // A subfolder becomes part of the identifier, joined by a dash: "kde/kate.desktop" is
        // found as "kde-kate" and not as "kate". Its absolute icon path must come back as a file
        // path, not as a theme name.
        writeEntry(dir.path(), u"kde/kate.desktop"_s, entry(u"/usr/share/kate/kate.png"_s));
        const auto index = ApplicationIconIndex::scan({dir.path()});
        QCOMPARE(index.find(u"org.gnome.TextEditor"_s)->value, u"org.gnome.TextEditor"_s);
        QCOMPARE(index.find(u"gnome-text-editor"_s)->value, u"org.gnome.TextEditor"_s);
        QCOMPARE(index.find(u"org.gnome.TextEditor.Devel"_s)->value, u"org.gnome.TextEditor"_s);
        QCOMPARE(index.find(u"Gnome-Text-Editor"_s)->value, u"org.gnome.TextEditor"_s); // case folded
        QCOMPARE(index.find(u"kde-kate"_s), std::optional(ApplicationIcon{ApplicationIcon::Kind::filePath, u"/usr/share/kate/kate.png"_s}));
        QCOMPARE(index.find(u"kate"_s), std::nullopt);
    }

    void earlierFolderWins() {
        QTemporaryDir home, system;
        // The folder with lower precedence is written first, so the order of the scan list decides
        // and not the order of writing.
        writeEntry(system.path(), u"notes.desktop"_s, entry(u"system-notes"_s));
        writeEntry(home.path(), u"notes.desktop"_s, entry(u"my-notes"_s));
        const auto index = ApplicationIconIndex::scan({home.path(), system.path()});
        QCOMPARE(index.find(u"notes"_s)->value, u"my-notes"_s);
    }

    void malformedAndOversizedEntriesAreSkipped() {
        QTemporaryDir dir;
        writeEntry(dir.path(), u"broken.desktop"_s, QByteArray("[Desktop Entry\nIcon=x\n"));
        // The padding alone is as long as the limit, so the header lines push the file over it.
        // Being one long comment, it leaves the text well-formed, and size is the sole ground for
        // skipping it.
        writeEntry(dir.path(), u"huge.desktop"_s, entry(u"huge"_s, QByteArray(XdgApplicationIcons::maximumEntryBytes, '#')));
        writeEntry(dir.path(), u"fine.desktop"_s, entry(u"fine"_s));
        const auto index = ApplicationIconIndex::scan({dir.path()});
        QCOMPARE(index.find(u"broken"_s), std::nullopt);
        QCOMPARE(index.find(u"huge"_s), std::nullopt);
        // Skipped neighbours must not end the scan.
        QCOMPARE(index.find(u"fine"_s)->value, u"fine"_s);
    }

    void rebuiltWhenAFolderChanges() {
        QTemporaryDir dir;
        XdgApplicationIcons icons({dir.path()});
        QVERIFY(ready(icons));
        QCOMPARE(icons.iconFor(u"late"_s), std::nullopt);
        QSignalSpy changed(&icons, &ApplicationIcons::changed);
        writeEntry(dir.path(), u"late.desktop"_s, entry(u"late-icon"_s)); // "applications" appears now
        // Polls the lookup while events run, so the test does not depend on how many rebuilds one
        // write causes.
        QTRY_VERIFY_WITH_TIMEOUT(icons.iconFor(u"late"_s).has_value(), 5000);
        // The subfolder is also new, so the index must notice a change below a folder that did not
        // exist when it was made.
        writeEntry(dir.path(), u"sub/later.desktop"_s, entry(u"later-icon"_s));
        QTRY_VERIFY_WITH_TIMEOUT(icons.iconFor(u"sub-later"_s).has_value(), 5000);
    }
};

DZ_TEST_MAIN(XdgApplicationIconsTest)
#include "tst_xdg_application_icons.moc"
