// Launch at login through an XDG autostart entry: the login item contract on a private config
// folder, and what only the desktop entry does (its parsing, its Exec escaping, the user
// disabling it, the failures it reports).
#include "Platform/Linux/XdgAutostartLoginItemService.h"
#include "support/TestMain.h"
#include "support/contracts/LoginItemServiceContract.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using dz::LoginItemStatus;
using dz::XdgAutostartLoginItemService;

// Lets the "exec" column carry an optional, where no value means that the path or a setting is
// refused.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Uses lstat so that a link is described itself and not its target. The mask drops the file type
// and keeps the permission and special bits; the failure value has bits outside the mask, so it
// can't equal a real result.
mode_t modeOf(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

} // namespace

// Runs the login item contract on entries in a private folder, then tests the service at two
// levels: the static functions for parsing and Exec text work on plain values, while the other
// tests register, edit and unregister real files and read the status back from them.
class XdgAutostartTest : public dz::test::LoginItemServiceContract {
    Q_OBJECT
public:
    // The factory uses members that are constructed after the base class, so it may run only once
    // this object is complete.
    XdgAutostartTest()
        : LoginItemServiceContract([this] {
              // A fresh entry in a fresh folder for every service the contract asks for.
              const QString entry = m_folder.path() + QStringLiteral("/%1/autostart/dazeviza.desktop").arg(++m_made);
              // The program to launch is the running test itself, a file sure to exist; a missing
              // program would give the status notFound.
              return std::make_shared<XdgAutostartLoginItemService>(entry, QCoreApplication::applicationFilePath());
          }) {}

private Q_SLOTS:
    void entryEnabled_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        // Neither disabling key is present, and that counts as enabled.
        QTest::addRow("plain entry") << QByteArray("[Desktop Entry]\nType=Application\nExec=x\n") << true;
        QTest::addRow("hidden") << QByteArray("[Desktop Entry]\nHidden=true\n") << false;
        QTest::addRow("hidden false") << QByteArray("[Desktop Entry]\nHidden=false\n") << true;
        // Spaces around the equals sign are not part of the key or the value.
        QTest::addRow("disabled by the desktop") << QByteArray("[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n") << false;
        QTest::addRow("keys of another group do not count")
            << QByteArray("[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n") << true;
        QTest::addRow("comment is not a key") << QByteArray("[Desktop Entry]\n#Hidden=true\n") << true;
        // The carriage return must not stay on the value, or "true" would not be recognised.
        QTest::addRow("CRLF lines") << QByteArray("[Desktop Entry]\r\nHidden=true\r\n") << false;
    }
    void entryEnabled() {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        QCOMPARE(XdgAutostartLoginItemService::entryIsEnabled(entry), enabled);
    }

    void execValue_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<std::optional<QString>>("exec");
        // Wraps the expected text; a row that expects a refusal passes an empty optional instead.
        auto value = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };
        const QStringList realDesktop{QStringLiteral("DAZEVIZA_PLATFORM=linux")};
        QTest::addRow("plain path") << QStringLiteral("/usr/bin/dazeviza") << QStringList() << value("\"/usr/bin/dazeviza\"");
        // Settings go in front of the program through env, unquoted, while the program's path is
        // quoted.
        QTest::addRow("started on the real desktop")
            << QStringLiteral("/usr/bin/dazeviza") << realDesktop << value("env DAZEVIZA_PLATFORM=linux \"/usr/bin/dazeviza\"");
        QTest::addRow("two settings, in order")
            << QStringLiteral("/a") << QStringList{QStringLiteral("A=1"), QStringLiteral("B_2=x.y-z")}
            << value("env A=1 B_2=x.y-z \"/a\"");
        // Settings are written bare, so the space would turn "B=2" into a second setting.
        QTest::addRow("a setting that would need quoting is refused")
            << QStringLiteral("/a") << QStringList{QStringLiteral("A=1 B=2")} << std::optional<QString>();
        QTest::addRow("a setting without a name is refused")
            << QStringLiteral("/a") << QStringList{QStringLiteral("=linux")} << std::optional<QString>();
        QTest::addRow("a field code in a setting is refused")
            << QStringLiteral("/a") << QStringList{QStringLiteral("A=%u")} << std::optional<QString>();
        QTest::addRow("spaces stay inside the quotes") << QStringLiteral("/opt/Daz Eviza/app") << QStringList() << value("\"/opt/Daz Eviza/app\"");
        // Two escapings are stacked. Quoting puts one backslash before the quote, backtick and
        // dollar sign, and the desktop entry's string rule then doubles that backslash: a"b
        // becomes a\"b and then a\\"b in the file.
        QTest::addRow("shell characters are escaped")
            << QStringLiteral("/tmp/a\"b`c$d") << QStringList() << value("\"/tmp/a\\\\\"b\\\\`c\\\\$d\"");
        // The same two steps on a backslash give four: a\b becomes a\\b by quoting and a\\\\b by
        // the string rule.
        QTest::addRow("backslash is escaped twice") << QStringLiteral("/tmp/a\\b") << QStringList() << value("\"/tmp/a\\\\\\\\b\"");
        // A percent sign starts a field code in Exec, so a literal one is doubled.
        QTest::addRow("percent is not a field code") << QStringLiteral("/tmp/100%u") << QStringList() << value("\"/tmp/100%%u\"");
        // Written out, the second line of this path would be read as a key of its own and disable
        // the entry.
        QTest::addRow("line break is refused") << QStringLiteral("/tmp/a\nHidden=true") << QStringList() << std::optional<QString>();
        QTest::addRow("empty path is refused") << QString() << QStringList() << std::optional<QString>();
    }
    void execValue() {
        QFETCH(QString, path);
        QFETCH(QStringList, environment);
        QFETCH(std::optional<QString>, exec);
        QCOMPARE(XdgAutostartLoginItemService::execValue(path, environment), exec);
    }

    // Shows that the status follows the file: the same service object must notice an edit made
    // behind its back, and registering again must undo it.
    void userDisablingTheEntryUnregisters() {
        QTemporaryDir dir;
        const QString entry = dir.path() + QStringLiteral("/autostart/dazeviza.desktop");
        XdgAutostartLoginItemService service(entry, QCoreApplication::applicationFilePath());
        QVERIFY(service.registerItem());
        QVERIFY(XdgAutostartLoginItemService::entryIsEnabled([&] {
            QFile f(entry);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }()));

        // The user disabled it in the desktop's settings: no longer registered.
        {
            // The inner scope closes the file, so the appended key is on disk before the status is
            // read.
            QFile f(entry);
            QVERIFY(f.open(QIODevice::Append));
            f.write("Hidden=true\n");
        }
        QCOMPARE(service.status(), LoginItemStatus::notRegistered);
        QVERIFY(service.registerItem()); // registering again rewrites the entry enabled
        QCOMPARE(service.status(), LoginItemStatus::enabled);

        QVERIFY(service.unregisterItem());
        QVERIFY(!QFile::exists(entry));
    }

    // The entry is read in pieces up to its first MiB: a key past the first pieces counts, one
    // past the first MiB does not.
    void statusReadsTheFirstMebibyteOfTheEntry_data() {
        // The number of comment bytes put between the registered entry and the Hidden key. Whether
        // the key still counts shows how far the service reads.
        QTest::addColumn<qsizetype>("padding");
        QTest::addColumn<bool>("enabled");
        QTest::addRow("key after the entry") << qsizetype(0) << false;
        QTest::addRow("key after 10 KB of comments") << qsizetype(10'000) << false;
        // Leaves 1024 bytes of the MiB for the entry's own text and the 13 bytes of the appended
        // key.
        QTest::addRow("key just inside the first MiB") << qsizetype((1 << 20) - 1024) << false;
        // The padding alone fills a MiB and comes after the entry, so the key lies beyond the part
        // that is read and the item still counts as enabled.
        QTest::addRow("key past the first MiB") << qsizetype(1 << 20) << true;
    }
    void statusReadsTheFirstMebibyteOfTheEntry() {
        QFETCH(qsizetype, padding);
        QFETCH(bool, enabled);
        QTemporaryDir dir;
        const QString entry = dir.path() + QStringLiteral("/autostart/dazeviza.desktop");
        XdgAutostartLoginItemService service(entry, QCoreApplication::applicationFilePath());
        QVERIFY(service.registerItem());
        {
            QFile f(entry);
            QVERIFY(f.open(QIODevice::Append));
            QByteArray comments;
            while (comments.size() < padding) {
                // Each line is 2 + 77 + 1 = 80 bytes, so the loop can overshoot. For 1048576 bytes
                // it makes 13108 lines, or 1048640 bytes, which are then cut to the exact size.
                comments += "# " + QByteArray(77, 'x') + '\n';
            }
            f.write(comments.left(padding));
            // The leading line break ends a comment that the cut may have left open; without it
            // the key would be read as part of that comment.
            f.write("\nHidden=true\n");
        }
        QCOMPARE(service.status(), enabled ? LoginItemStatus::enabled : LoginItemStatus::notRegistered);
    }

    void autostartEntryIsReplacedNeverWrittenThrough_data() {
        QTest::addColumn<bool>("targetExists");
        QTest::addRow("link to an outside file") << true;
        QTest::addRow("dangling link") << false;
    }
    // Plants a symbolic link at the entry's name and registers over it: the link must give way to
    // a regular file, and whatever it pointed to must stay as it was.
    void autostartEntryIsReplacedNeverWrittenThrough() {
        QFETCH(bool, targetExists);
        QTemporaryDir dir;
        const QString outside = dir.path() + QStringLiteral("/outside");
        if (targetExists) {
            QFile f(outside);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
        }
        const QString folder = dir.path() + QStringLiteral("/config/autostart");
        const QString entry = folder + QStringLiteral("/dazeviza.desktop");
        XdgAutostartLoginItemService service(entry, QCoreApplication::applicationFilePath());
        // Nothing exists yet, not even the folder, and unregistering still succeeds.
        QVERIFY(service.unregisterItem());
        QVERIFY(service.registerItem()); // makes the folders
        // Both levels are new here, so the parent folder must be as private as the autostart
        // folder itself.
        QCOMPARE(modeOf(dir.path() + QStringLiteral("/config")), mode_t(0700));
        QCOMPARE(modeOf(folder), mode_t(0700));
        // A link can't be created at a name in use, so the real entry has to go first.
        QVERIFY(service.unregisterItem());
        QVERIFY(QFile::link(outside, entry));

        QVERIFY(service.registerItem());
        // This matters most for the dangling link: writing through it would have created the
        // outside file.
        QCOMPARE(QFile::exists(outside), targetExists);
        if (targetExists) {
            QFile f(outside);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("keep me"));
        }
        QVERIFY(!QFileInfo(entry).isSymLink());
        // The mode is read without following links, so it belongs to the new file.
        QCOMPARE(modeOf(entry), mode_t(0600));
        QCOMPARE(service.status(), LoginItemStatus::enabled);
    }

    void autostartFailures() {
        QTemporaryDir dir;
        XdgAutostartLoginItemService missingProgram(dir.path() + QStringLiteral("/a.desktop"),
                                                    dir.path() + QStringLiteral("/no-such-program"));
        // No entry exists either, yet the missing program decides the status: notFound and not
        // notRegistered.
        QCOMPARE(missingProgram.status(), LoginItemStatus::notFound);

        // The line break makes the path unusable in Exec, so registering fails with its own error
        // code and must leave no file behind.
        XdgAutostartLoginItemService unsafe(dir.path() + QStringLiteral("/b.desktop"), QStringLiteral("/x\ny"));
        const auto refused = unsafe.registerItem();
        QVERIFY(!refused);
        QCOMPARE(refused.error().domain, XdgAutostartLoginItemService::errorDomain);
        QCOMPARE(refused.error().code, qint64(XdgAutostartLoginItemService::executableUnusable));
        QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/b.desktop")));

        // A regular file stands where the entry's folder would have to be, so the folder can't be
        // made whatever rights the test runs with.
        QFile blocker(dir.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        XdgAutostartLoginItemService blocked(dir.path() + QStringLiteral("/file/c.desktop"),
                                             QCoreApplication::applicationFilePath());
        const auto failed = blocked.registerItem();
        QVERIFY(!failed);
        QCOMPARE(failed.error().code, qint64(XdgAutostartLoginItemService::folderUnavailable));
    }

private:
    // The root for the contract's entries, deleted with the test object.
    QTemporaryDir m_folder;
    // Raised before each use, so the services get the subfolders "1", "2" and so on, and none
    // finds an entry left by another.
    int m_made = 0;
};

DZ_TEST_MAIN(XdgAutostartTest)
#include "tst_xdg_autostart.moc"
