// The shared file calls and the files the core writes through them: private modes, folders
// made 0700 one component at a time, reads with a cap, atomic replacement that never writes
// through a planted link, and the fix journal's lock and data folder.
#include "DazEvizaCore/Files/FileCoordination.h"
#include "DazEvizaCore/Files/FileIO.h"
#include "DazEvizaCore/Models/FixJournal.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dz;

namespace {

// Runs the file helpers and the fix journal against real files in a temporary folder that is new
// for each test, then reads back modes, contents and folder listings to see what happened on disk.
// The first tests call the helpers directly; the last ones go through the journal, whose lock and
// data folder must keep the same rules on links and private modes. Modes are read without
// following links, and a path that cannot be read gives a value that no expected mode equals.
// Failures are checked by their errno code, not only as failures.
mode_t modeOf(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

// An unreadable file and an empty one both give an empty array, so callers compare with contents
// that are not empty. Links are followed.
QByteArray contentsOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY returns from the enclosing function when it fails, so this helper has to return void.
// The file is closed on leaving, so the bytes are written out before the test goes on.
void put(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Hidden and System are needed so that a leftover temporary with a leading dot, or a dangling
// link, shows up in the list. Sorting by name gives a fixed order to compare with.
QStringList everythingIn(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

FixJournalEntry anEntry(WallTime date) {
    return {QStringLiteral("teh"), QStringLiteral("the"), CorrectionCategory::spelling, date, std::nullopt};
}

// Locale and time zone are fixed so that the results do not depend on the machine's settings.
Calendar utcCalendar() { return *Calendar::make(QStringLiteral("en_US"), QStringLiteral("UTC")); }

} // namespace

class FileIOTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->path() + QLatin1Char('/') + name; }

private Q_SLOTS:
    // QTest calls this before every test function and every data row. Assigning the new folder
    // destroys the previous QTemporaryDir, which removes its files.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void atomicWriteMakesAPrivateFileAndLeavesNothingElse() {
        const QString target = path(QStringLiteral("data.json"));
        put(target, "old");
        // The old file gets mode 0604, so a result of 0600 shows that its mode was not carried
        // over.
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(writeFileAtomically(target, "new"));
        QCOMPARE(contentsOf(target), QByteArray("new"));
        QCOMPARE(modeOf(target), mode_t(0600)); // a replacement, not an edit of the old file
        QVERIFY(writeFileAtomically(path(QStringLiteral("quick")), "q", Durability::unsynchronized));
        // The full listing shows that neither write left a temporary file behind, with or without
        // synchronizing.
        QCOMPARE(everythingIn(m_dir->path()), (QStringList{QStringLiteral("data.json"), QStringLiteral("quick")}));
    }

    void atomicWriteReplacesAPlantedLink_data() {
        QTest::addColumn<bool>("targetExists");
        QTest::addRow("link to an outside file") << true;
        QTest::addRow("dangling link") << false;
    }
    void atomicWriteReplacesAPlantedLink() {
        QFETCH(bool, targetExists);
        const QString outside = path(QStringLiteral("outside"));
        if (targetExists) {
            put(outside, "keep me");
        }
        const QString target = path(QStringLiteral("file"));
        // The first argument is what the link points to, the second is the link itself.
        QVERIFY(QFile::link(outside, target));
        QVERIFY(writeFileAtomically(target, "ours"));
        // In the dangling case a write through the link would have created the outside file, so
        // its continued absence is the proof.
        QCOMPARE(QFile::exists(outside), targetExists);
        if (targetExists) {
            QCOMPARE(contentsOf(outside), QByteArray("keep me"));
        }
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(contentsOf(target), QByteArray("ours"));
    }

    void aFailedAtomicWriteLeavesTheOldFile() {
        // The target's name is taken by a folder: the rename fails after the temporary exists.
        const QString target = path(QStringLiteral("taken"));
        QVERIFY(QDir().mkdir(target));
        put(target + QStringLiteral("/inside"), "x");
        const auto written = writeFileAtomically(target, "new");
        QVERIFY(!written);
        // The rename cannot put a file over a folder and reports EISDIR, which has to reach the
        // caller unchanged.
        QCOMPARE(written.error().code, EISDIR);
        // Only the folder remains, so the temporary was removed after the failed rename.
        QCOMPARE(everythingIn(m_dir->path()), QStringList{QStringLiteral("taken")});
        // The write does not create missing parent folders; a caller has to make them first.
        const auto missingFolder = writeFileAtomically(path(QStringLiteral("no/such/file")), "x");
        QVERIFY(!missingFolder);
        QCOMPARE(missingFolder.error().code, ENOENT);
    }

    void foldersAreMadePrivateOneComponentAtATime() {
        const QString existing = path(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(existing));
        // Mode 0705 is neither the private 0700 nor a usual default, so any change to the existing
        // folder would show.
        QVERIFY(QFile::setPermissions(existing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ReadOther | QFile::ExeOther));
        QVERIFY(createFolder(existing + QStringLiteral("/a/b/c")));
        QCOMPARE(modeOf(existing), mode_t(0705)); // an existing folder keeps its mode
        QCOMPARE(modeOf(existing + QStringLiteral("/a")), mode_t(0700));
        QCOMPARE(modeOf(existing + QStringLiteral("/a/b")), mode_t(0700));
        QCOMPARE(modeOf(existing + QStringLiteral("/a/b/c")), mode_t(0700));
        QVERIFY(createFolder(existing + QStringLiteral("/a/b/c/"))); // there already
        // A user's linked folder is used as it is.
        QVERIFY(QFile::link(existing + QStringLiteral("/a"), path(QStringLiteral("linked"))));
        // Only d is new: the path runs through the link, so it must appear under the real
        // shared/a/b, as the next check confirms.
        QVERIFY(createFolder(path(QStringLiteral("linked/b/d"))));
        QVERIFY(QFileInfo(existing + QStringLiteral("/a/b/d")).isDir());
        // A file in the way.
        put(path(QStringLiteral("plain")), "x");
        // A plain file stands where a folder is needed, and the call must fail with ENOTDIR
        // instead of replacing it.
        const auto blocked = createFolder(path(QStringLiteral("plain/sub")));
        QVERIFY(!blocked);
        QCOMPARE(blocked.error().code, ENOTDIR);
    }

    void readsAreCapped() {
        const QString file = path(QStringLiteral("big"));
        put(file, QByteArray(100, 'x'));
        // The cap is inclusive: 100 bytes pass with a cap of 100 and fail with 99. On a failed
        // read value_or gives size 0, so the comparison fails cleanly.
        QCOMPARE(readWholeFile(file, 100).value_or(QByteArray()).size(), 100);
        const auto tooBig = readWholeFile(file, 99);
        QVERIFY(!tooBig);
        QCOMPARE(tooBig.error().code, EFBIG);
        QCOMPARE(readWholeFile(path(QStringLiteral("missing"))).error().code, ENOENT);
        // A folder can be opened for reading on Linux, yet it has no bytes to give; the caller
        // must get an error, not empty contents.
        QCOMPARE(readWholeFile(m_dir->path()).error().code, EISDIR);
        QVERIFY(QFile::link(file, path(QStringLiteral("link"))));
        QVERIFY(readWholeFile(path(QStringLiteral("link"))));
        // Links are followed by default, as the line above shows; a caller that must not follow
        // them has to ask for it and then gets ELOOP.
        QCOMPARE(readWholeFile(path(QStringLiteral("link")), defaultMaximumReadBytes, FollowLinks::no).error().code, ELOOP);
    }

    void descriptorsCloseOnceAndWriteEverything() {
        auto opened = openFile(path(QStringLiteral("f")), O_WRONLY | O_CREAT | O_EXCL);
        QVERIFY(opened);
        // No mode was passed to openFile, so 0600 is what a created file gets unless the caller
        // says otherwise.
        QCOMPARE(modeOf(path(QStringLiteral("f"))), mode_t(0600));
        FileDescriptor file = std::move(*opened);
        // This is 3 MiB, 3145728 bytes. A single write call may take only part of a buffer, so the
        // size read back below shows that all of it arrived.
        const QByteArray large(3 << 20, 'z');
        QVERIFY(writeAll(file, large));
        QVERIFY(synchronize(file));
        FileDescriptor moved = std::move(file);
        // Reading the moved-from object is intended: it must have given up the descriptor, or two
        // owners would close the same number.
        QVERIFY(!file.valid());
        QVERIFY(moved.close());
        QVERIFY(!moved.valid());
        // A second close reports EBADF, because the object no longer holds a descriptor after the
        // first.
        QCOMPARE(moved.close().error().code, EBADF);
        QCOMPARE(readWholeFile(path(QStringLiteral("f")))->size(), large.size());
        // The temporary returned by openFile lives until the end of the full expression, so the
        // descriptor is still open while fcntl reads its flags. FD_CLOEXEC keeps it from passing
        // to programs started later.
        QVERIFY(::fcntl(openFile(path(QStringLiteral("f")), O_RDONLY)->get(), F_GETFD) & FD_CLOEXEC);
    }

    // The journal's lock and data folder.

    void aLinkAtTheJournalLockIsNeverFollowed_data() {
        QTest::addColumn<bool>("targetExists");
        QTest::addRow("link to an outside file") << true;
        QTest::addRow("dangling link") << false;
    }
    void aLinkAtTheJournalLockIsNeverFollowed() {
        QFETCH(bool, targetExists);
        const QString outside = path(QStringLiteral("outside"));
        if (targetExists) {
            put(outside, "keep me");
        }
        const QString journalPath = path(QStringLiteral("data/fix-journal.json"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("data"))));
        // The link has to be in place before the journal first takes its lock, which is why the
        // data folder is made by hand above.
        QVERIFY(QFile::link(outside, coordinationLockPath(journalPath)));

        FixJournal journal(journalPath);
        // The date is a fixed instant, 500000 hours after the epoch, so the test does not depend
        // on the clock.
        const auto recorded = journal.record({anEntry(WallTime(std::chrono::hours(500'000)))},
                                             WallTime(std::chrono::hours(500'000)), utcCalendar());
        QVERIFY(!recorded);
        // The kind tells that the lock failed and not the journal file; the inner error keeps the
        // system's ELOOP.
        QCOMPARE(recorded.error().kind, FixJournalError::Kind::coordination);
        QCOMPARE(recorded.error().error.code, ELOOP);
        QCOMPARE(QFile::exists(outside), targetExists);
        if (targetExists) {
            QCOMPARE(contentsOf(outside), QByteArray("keep me"));
        }
        // The lock comes before any write, so a refused lock leaves no journal file.
        QVERIFY(!QFile::exists(journalPath));
        // Readers do not follow it either, and read nothing.
        QVERIFY(journal.entries().isEmpty());
        QCOMPARE(QFile::exists(outside), targetExists);
    }

    void theJournalMakesTheDataFolderPrivate() {
        // Where the application keeps it: $XDG_DATA_HOME/DazEviza, a private one in tests.
        const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/DazEviza");
        // The folder is removed so that the journal has to create it and choose its mode.
        // Everything below it is deleted, so XDG_DATA_HOME must point to a test folder before this
        // runs.
        QVERIFY(QDir(data).removeRecursively());
        FixJournal journal(data + QStringLiteral("/fix-journal.json"));
        const WallTime now(std::chrono::hours(500'000));
        // This one call has to make the folder, the lock file and the journal, whose modes are
        // checked next.
        QVERIFY(journal.record({anEntry(now)}, now, utcCalendar()));
        QCOMPARE(modeOf(data), mode_t(0700));
        QCOMPARE(modeOf(data + QStringLiteral("/fix-journal.json")), mode_t(0600));
        QCOMPARE(modeOf(coordinationLockPath(data + QStringLiteral("/fix-journal.json"))), mode_t(0600));
    }
};

DZ_TEST_MAIN(FileIOTest)
#include "tst_file_io.moc"
