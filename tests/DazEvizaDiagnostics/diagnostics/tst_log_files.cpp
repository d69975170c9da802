// The log folder as the store sees it: which files are logs (symbolic links never), pruning
// by upload state, count and size (the current file and other processes' files kept), the
// purge, and the upload marks in extended attributes or, where the file system has none, in
// hidden files beside the logs.
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/diagnostics/LogTestSupport.h"
#include "support/TestMain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

using namespace dz;
using namespace dz::test;
using namespace std::chrono;

namespace {

// Process name given to the stores that makeStore builds. Files named with it are the store's own,
// while files named with "Other" stand for a second process writing to the same folder.
const QString own = QStringLiteral("com.tessavornick.DazEviza");

// Gives midnight of `date` and pads the counter to three digits, so sorting by name also sorts by
// time and then by counter. For example ("20250101", "Other") gives
// events-20250101T000000000Z-Other-v1.0-b7-0a1b2c3d-000.jsonl.
QString logName(const QString &date, const QString &process, int counter = 0) {
    return QStringLiteral("events-%1T000000000Z-%2-v1.0-b7-0a1b2c3d-%3.jsonl")
        .arg(date, process)
        .arg(counter, 3, 10, QLatin1Char('0'));
}

// Sets both access and modification time, taking the clock's count as nanoseconds and splitting it
// into whole seconds and the rest. A time before 1970 with a fraction would leave a negative
// remainder, which utimensat rejects. A failed QVERIFY in a helper like this returns from the
// helper only, so the test goes on, already marked as failed.
void setModified(const QString &path, WallTime time) {
    const auto ns = time.time_since_epoch().count();
    const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
}

// Makes missing parent folders too, so a test can name a file in a subfolder directly. Without
// `modified` the file keeps the real time of writing, which has no relation to the ManualClock the
// stores run on.
void makeFile(const QString &path, qint64 size, std::optional<WallTime> modified = std::nullopt) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(size, 'x'));
    file.close();
    if (modified) {
        // Must come after close(), because writing out the buffered bytes would set the
        // modification time to the real clock again.
        setModified(path, *modified);
    }
}

// Whether the file system of `folder` keeps user extended attributes (tmpfs before Linux 6.6
// and some container file systems do not).
bool userAttributesSupported(const QString &folder) {
    const QString probe = folder + QStringLiteral("/.attribute-probe");
    makeFile(probe, 0);
    // Tries a real write, in the very folder the tests use, since support depends on the file
    // system mounted there. Flag 0 means create or replace.
    const bool supported = ::setxattr(QFile::encodeName(probe).constData(), "user.dazeviza.probe", "1", 1, 0) == 0;
    QFile::remove(probe);
    return supported;
}

// Keeps the order of the paths, so comparing the result with a list checks the sorting as well as
// the contents.
QStringList namesOf(const QStringList &paths) {
    QStringList names;
    for (const QString &path : paths) {
        names.append(QFileInfo(path).fileName());
    }
    return names;
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the slot of the
// same name. Tests put files into m_dir first and then build a store, because the constructor
// already prunes: countLimit checks the result without calling anything else on the store.
class LogFilesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    // Lies one level below the temporary root, so tests can also place things outside the log
    // folder, such as link targets, and have them removed with the root.
    QString m_dir;

    QString path(const QString &name) const { return m_dir + QLatin1Char('/') + name; }

    // The store follows the caller's clock, as a later advance() on it shows, so the clock has to
    // be declared before the store and outlive it. Tests pass `files` only when they need a file
    // manager that fails on purpose.
    std::unique_ptr<DiagnosticLogStore> makeStore(const ManualClock &clock, Recorder &recorder,
                                                  DiagnosticLogConfiguration configuration,
                                                  std::shared_ptr<DiagnosticFileManager> files = {}) {
        auto options = storeOptions(configuration, recorder, std::move(files));
        options.process = own;
        return std::make_unique<DiagnosticLogStore>(clock, std::move(options));
    }

private Q_SLOTS:
    void initTestCase() { quietLogMirror(); }
    // Runs before each test function and each data row, so no files carry over. Assigning the new
    // QTemporaryDir destroys the previous one, which deletes its folder.
    void init() {
        m_root = std::make_unique<QTemporaryDir>();
        m_dir = m_root->path() + QStringLiteral("/Diagnostics");
        QDir().mkpath(m_dir);
    }

    // Each file made here breaks one rule, except events-a and version7/events-b, which must be
    // listed. The rules are: a name with the "events-" prefix and ".jsonl" suffix in exact case, a
    // regular file, and a place in the folder itself or directly in a version folder. Neither a
    // deeper folder nor "x" is searched.
    void listingTakesRegularLogFilesOnly() {
        const QString outside = m_root->path() + QStringLiteral("/outside");
        makeFile(outside + QStringLiteral("/events-c.jsonl"), 5);
        makeFile(outside + QStringLiteral("/target.jsonl"), 5);
        makeFile(path(QStringLiteral(".events-hidden.jsonl")), 5);
        makeFile(path(QStringLiteral("events-1.JSONL")), 5);
        // A folder with the name of a log, so a check of the name alone would wrongly list it.
        QDir().mkpath(path(QStringLiteral("events-2.jsonl")));
        makeFile(path(QStringLiteral("notes.jsonl")), 5);
        makeFile(path(QStringLiteral("events-a.jsonl")), 5);
        makeFile(path(QStringLiteral("version7/events-b.jsonl")), 5);
        makeFile(path(QStringLiteral("version7/deeper/events-d.jsonl")), 5);
        makeFile(path(QStringLiteral("x/events-e.jsonl")), 5);
        // QFile::link takes the target first and the link second. This link has the name of a
        // version folder, so following it would list events-c.jsonl from outside.
        QVERIFY(QFile::link(outside, path(QStringLiteral("version8"))));
        // Here the link has a proper log name but its target does not, so the entry can only be
        // rejected for being a link.
        QVERIFY(QFile::link(outside + QStringLiteral("/target.jsonl"), path(QStringLiteral("events-link.jsonl"))));

        ManualClock clock;
        Recorder recorder;
        auto store = makeStore(clock, recorder, configurationIn(m_dir));
        const QString current = QFileInfo(store->currentFileURL()).fileName();
        const QStringList listed = store->logFileURLs();
        // The current file comes first because its name goes on with the digits of a timestamp
        // after "events-", and digits sort before letters.
        QCOMPARE(namesOf(listed), (QStringList{current, QStringLiteral("events-a.jsonl"), QStringLiteral("events-b.jsonl")}));
        QCOMPARE(listed[2], path(QStringLiteral("version7/events-b.jsonl")));
        store->purgeRetainedLogs();
        // The purge takes the current file as well, unlike the pruning by count, size or upload
        // state.
        QCOMPARE(store->logFileURLs(), QStringList());
        // Nothing was listed, deleted or followed through a link.
        for (const QString &kept : QStringList{outside + QStringLiteral("/events-c.jsonl"), outside + QStringLiteral("/target.jsonl"),
                                    path(QStringLiteral("events-link.jsonl")), path(QStringLiteral("notes.jsonl")),
                                    path(QStringLiteral("events-1.JSONL")), path(QStringLiteral(".events-hidden.jsonl")),
                                    path(QStringLiteral("version7/deeper/events-d.jsonl")),
                                    path(QStringLiteral("x/events-e.jsonl"))}) {
            // exists() follows a link and is false when its target is gone, so isSymLink() is what
            // shows that the link itself is still there. The loss of a target is caught by its own
            // entry in the list.
            QVERIFY2(QFileInfo(kept).exists() || QFileInfo(kept).isSymLink(), qPrintable(kept));
        }
    }

    // Logs are ordered by file name, not by path. By path, the file of 20250102 in the main folder
    // would come before everything in v1.0-b7, including the file of 20250101.
    void listingOrderInterleavesVersionFolders() {
        ManualClock clock;
        Recorder recorder;
        const QString other = QStringLiteral("Other");
        makeFile(path(logName(QStringLiteral("20250102"), other)), 1, clock.wallTime());
        makeFile(path(QStringLiteral("v1.0-b7/") + logName(QStringLiteral("20250101"), other)), 1, clock.wallTime());
        makeFile(path(QStringLiteral("v1.0-b7/") + logName(QStringLiteral("20250103"), other)), 1, clock.wallTime());
        makeFile(path(QStringLiteral("v1.0-b7/events-x.jsonl")), 1, clock.wallTime());
        auto store = makeStore(clock, recorder, configurationIn(m_dir));
        const QStringList listed = store->logFileURLs();
        QCOMPARE(namesOf(listed),
                 (QStringList{logName(QStringLiteral("20250101"), other), logName(QStringLiteral("20250102"), other),
                              logName(QStringLiteral("20250103"), other),
                              QFileInfo(store->currentFileURL()).fileName(), QStringLiteral("events-x.jsonl")}));
        QVERIFY(listed[0].contains(QStringLiteral("/v1.0-b7/")));
    }

    // Ownership is read from the name alone, as the files in these rows are never created. The
    // process name appears in a file name with its space replaced, "Menu Agent" as "Menu_Agent",
    // so the store has to compare the converted form.
    void ownership_data() {
        QTest::addColumn<QString>("process");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("owned");
        QTest::addRow("own file of Menu Agent")
            << QStringLiteral("Menu Agent") << QStringLiteral("events-20240101T120000000Z-Menu_Agent-v1.0-b7-0a1b2c3d-000.jsonl")
            << true;
        QTest::addRow("legacy file belongs to no process")
            << QStringLiteral("Menu Agent") << QStringLiteral("events-20240101T120000000Z-v1.0-b7-0a1b2c3d-000.jsonl") << false;
        QTest::addRow("another process")
            << QStringLiteral("Menu Agent") << QStringLiteral("events-20240101T120000000Z-Other-v1.0-b7-0a1b2c3d-000.jsonl")
            << false;
    }
    void ownership() {
        QFETCH(QString, process);
        QFETCH(QString, name);
        QFETCH(bool, owned);
        ManualClock clock;
        Recorder recorder;
        auto options = storeOptions(configurationIn(m_dir), recorder);
        options.process = process;
        // Built without makeStore, which would replace the process name from the row with `own`.
        DiagnosticLogStore store(clock, std::move(options));
        QCOMPARE(store.ownsLog(path(name)), owned);
    }

    // The current file counts towards the limit. With a, b and the legacy file that makes four, so
    // limit 3 deletes one, limit 2 two and limit 1 all three. The legacy file is pruned like an
    // own file although ownsLog() is false for it.
    void countLimit_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("deleted");
        const QString a = logName(QStringLiteral("20250101"), own);
        const QString b = logName(QStringLiteral("20250102"), own);
        const QString legacy = QStringLiteral("events-20250103T000000000Z-v1.0-b7-0a1b2c3d-000.jsonl");
        QTest::addRow("within the limit") << 1000 << QStringList();
        QTest::addRow("limit 3 deletes the oldest") << 3 << QStringList{a};
        QTest::addRow("limit 2") << 2 << QStringList{a, b};
        QTest::addRow("limit 1 keeps the current file only") << 1 << QStringList{a, b, legacy};
        QTest::addRow("limit 0 counts as 1") << 0 << QStringList{a, b, legacy};
        QTest::addRow("negative limit counts as 1") << -5 << QStringList{a, b, legacy};
    }
    void countLimit() {
        QFETCH(int, limit);
        QFETCH(QStringList, deleted);
        ManualClock clock;
        // The file of "Other" is the oldest of all and would be the first to go if it counted. It
        // is in no row's `deleted` list, so the loop below expects it to survive every limit.
        const QStringList files = {logName(QStringLiteral("20250101"), own), logName(QStringLiteral("20250102"), own),
                                   QStringLiteral("events-20250103T000000000Z-v1.0-b7-0a1b2c3d-000.jsonl"),
                                   logName(QStringLiteral("20241231"), QStringLiteral("Other"))};
        for (const QString &name : files) {
            makeFile(path(name), 4096, clock.wallTime());
        }
        Recorder recorder;
        // Nothing is called on the store before the checks, so the pruning has to happen in the
        // constructor.
        auto store = makeStore(clock, recorder, configurationIn(m_dir, 10'485'760, limit));
        for (const QString &name : files) {
            QCOMPARE(QFile::exists(path(name)), !deleted.contains(name));
        }
        QVERIFY(QFile::exists(store->currentFileURL()));
    }

    void sizeLimitKeepsTheCurrentFileAndOtherProcesses() {
        ManualClock clock;
        const QString a = logName(QStringLiteral("20250101"), own);
        const QString b = logName(QStringLiteral("20250102"), own);
        const QString other = logName(QStringLiteral("20250101"), QStringLiteral("Other"));
        for (const QString &name : {a, b, other}) {
            makeFile(path(name), 100, clock.wallTime());
        }
        Recorder recorder;
        // The last argument caps the folder at 10 bytes, far below the 100 bytes of each file,
        // while the count limit of 1000 stays out of the way.
        auto store = makeStore(clock, recorder, configurationIn(m_dir, 10'485'760, 1000, 10));
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("fills.the.current.file"));
        // No file here is empty or marked as uploaded, so a and b can only have gone because of
        // the size cap.
        store->removeUploadedLogs();
        QVERIFY(!QFile::exists(path(a)));
        QVERIFY(!QFile::exists(path(b)));
        QVERIFY(QFile::exists(path(other)));
        // The current file alone is over the cap and is still kept, so the cap is no hard bound on
        // the folder.
        QVERIFY(QFileInfo(store->currentFileURL()).size() > 10);
    }

    // Three files of 100 bytes stand against a cap of 150. If the failed deletion of a were
    // counted as freed space, removing b would seem to bring 300 down to 100 and c would stay,
    // leaving 200 bytes on disk. Only space really freed may count, so c has to go too.
    void anUndeletableFileDoesNotLetTheFolderGrowPastItsCap() {
        ManualClock clock;
        const QString a = logName(QStringLiteral("20250101"), own);
        const QString b = logName(QStringLiteral("20250102"), own);
        const QString c = logName(QStringLiteral("20250103"), own);
        for (const QString &name : {a, b, c}) {
            makeFile(path(name), 100, clock.wallTime());
        }
        auto files = std::make_shared<FaultyFileManager>();
        // Takes the bare file name, not the path.
        files->undeletable.insert(a);
        Recorder recorder;
        auto store = makeStore(clock, recorder, configurationIn(m_dir, 10'485'760, 1000, 150), files);
        QVERIFY(QFile::exists(path(a)));
        QVERIFY(!QFile::exists(path(b)));
        QVERIFY(!QFile::exists(path(c))); // freed in place of the file that could not go
        qint64 total = 0;
        for (const QString &listed : store->logFileURLs()) {
            total += QFileInfo(listed).size();
        }
        QVERIFY(total <= 150);
    }

    // A file goes when its mark covers its size and it was last modified on an earlier UTC day.
    // Here it is noon on 10 June, so files modified at noon on 9 June qualify and those of today
    // do not.
    void uploadedFilesOfEarlierDaysGo() {
        ManualClock clock(utc(2026, 6, 10, 12, 0, 0));
        const WallTime yesterday = clock.wallTime() - hours(24);
        const QString uploaded = logName(QStringLiteral("20260609"), own);
        const QString partly = logName(QStringLiteral("20260609"), own, 1);
        const QString empty = logName(QStringLiteral("20260609"), own, 2);
        const QString otherUploaded = logName(QStringLiteral("20260609"), QStringLiteral("Other"));
        const QString today = logName(QStringLiteral("20260610"), own);
        makeFile(path(uploaded), 300, yesterday);
        makeFile(path(partly), 300, yesterday);
        // An empty file has nothing to upload, so it goes without ever being marked.
        makeFile(path(empty), 0, yesterday);
        makeFile(path(otherUploaded), 300, yesterday);
        makeFile(path(today), 300, clock.wallTime());
        // Any date can be set on a file, far beyond what the clock counts.
        const QString farFuture = logName(QStringLiteral("20260608"), own);
        makeFile(path(farFuture), 300);
        // Written directly because setModified cannot express it: 40,000,000,000 seconds are 4e19
        // nanoseconds, and a signed 64-bit count ends near 9.2e18. The store has to cope with such
        // a date without overflowing into the past.
        const timespec year3200[2] = {{40'000'000'000, 0}, {40'000'000'000, 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path(farFuture)).constData(), year3200, 0) == 0);
        Recorder recorder;
        auto store = makeStore(clock, recorder, configurationIn(m_dir));
        store->markUploaded(path(uploaded), 300);
        // One byte short of the 300 in the file, so the last byte still waits for upload and the
        // file must stay.
        store->markUploaded(path(partly), 299);
        // A mark larger than the file counts as fully uploaded. It also shows that an uploaded
        // file goes whichever process wrote it, while the count and size limits spare other
        // processes' files.
        store->markUploaded(path(otherUploaded), 400);
        store->markUploaded(path(today), 300);
        store->markUploaded(path(farFuture), 300);
        setModified(path(today), clock.wallTime()); // marking may touch the change time only
        store->removeUploadedLogs();
        QVERIFY(!QFile::exists(path(uploaded)));
        QVERIFY(QFile::exists(path(partly)));
        QVERIFY(!QFile::exists(path(empty)));
        QVERIFY(!QFile::exists(path(otherUploaded)));
        QVERIFY(QFile::exists(path(today)));
        // The name says 8 June and the mark is complete, yet the file stays, so the modification
        // time decides the day and not the date in the name.
        QVERIFY(QFile::exists(path(farFuture)));
        // Next UTC day: the file uploaded today goes too; the current file never does.
        store->flush();
        clock.advance(hours(24));
        store->removeUploadedLogs();
        QVERIFY(!QFile::exists(path(today)));
        QVERIFY(QFile::exists(store->currentFileURL()));
    }

    // Both ways of storing a mark have to give the same results. Only the check for the hidden
    // file itself differs between the rows.
    void pendingUploads_data() {
        QTest::addColumn<bool>("attributesUnsupported");
        QTest::addRow("extended attributes") << false;
        QTest::addRow("hidden files beside the logs") << true;
    }
    void pendingUploads() {
        QFETCH(bool, attributesUnsupported);
        // Skips only the row that needs real attributes. The other row makes the file manager
        // report them as unsupported, so it runs on any file system.
        if (!attributesUnsupported && !userAttributesSupported(m_dir)) {
            QSKIP("the temporary folder's file system keeps no user extended attributes");
        }
        ManualClock clock;
        auto files = std::make_shared<FaultyFileManager>();
        files->attributesUnsupported = attributesUnsupported;
        const QString zero = logName(QStringLiteral("20251231"), own, 0);
        const QString one = logName(QStringLiteral("20251231"), own, 1);
        const QString marked = logName(QStringLiteral("20251231"), own, 2);
        // With no bytes there is nothing to upload, so this file must appear in none of the
        // pending lists below.
        makeFile(path(zero), 0, clock.wallTime());
        makeFile(path(one), 1, clock.wallTime());
        makeFile(path(marked), 100, clock.wallTime());
        Recorder recorder;
        auto store = makeStore(clock, recorder, configurationIn(m_dir), files);
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("x"));
        store->markUploaded(path(marked), 100);
        QCOMPARE(store->uploadedByteCount(path(marked)), 100);
        // The current file is expected among the pending ones, which needs the recorded event to
        // be in the file and not still waiting to be written.
        store->flush();
        const QString current = QFileInfo(store->currentFileURL()).fileName();
        QCOMPARE(namesOf(store->pendingUploadURLs()), (QStringList{one, current}));
        QFile grow(path(marked));
        QVERIFY(grow.open(QIODevice::Append));
        // The file now has 101 bytes against a mark of 100, so it is pending again. A mark is a
        // byte count, not a flag that the file is done.
        grow.write("y");
        grow.close();
        setModified(path(marked), clock.wallTime());
        QCOMPARE(namesOf(store->pendingUploadURLs()), (QStringList{one, marked, current}));
        // A larger mark replaces the old one.
        store->markUploaded(path(marked), 101);
        QCOMPARE(store->uploadedByteCount(path(marked)), 101);
        QCOMPARE(namesOf(store->pendingUploadURLs()), (QStringList{one, current}));
        // The hidden mark files are never taken for logs, and go with their file.
        QCOMPARE(QFile::exists(path(QLatin1Char('.') + marked + QStringLiteral(".uploaded-bytes"))),
                 attributesUnsupported);
        store->purgeRetainedLogs();
        // QDir::Hidden is needed, as entryList() otherwise leaves out names that start with a dot
        // and the check would pass with mark files still there.
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("uploaded-bytes")),
                 QStringList());
    }

    // Writes the attribute directly, past markUploaded(), to show that a value of the wrong length
    // reads as 0. The file would then be uploaded again rather than taken as done.
    void malformedMarksReadAsNothingUploaded() {
        if (!userAttributesSupported(m_dir)) {
            QSKIP("the temporary folder's file system keeps no user extended attributes");
        }
        ManualClock clock;
        Recorder recorder;
        auto store = makeStore(clock, recorder, configurationIn(m_dir));
        const QString file = path(logName(QStringLiteral("20251231"), own));
        makeFile(file, 50, clock.wallTime());
        const QByteArray name(DiagnosticLogStore::uploadMarkAttribute);
        const QByteArray encoded = QFile::encodeName(file);
        // Read as a little-endian number these 4 bytes would give 16, so the 0 expected next shows
        // that the length is checked. The length is passed explicitly because the value contains
        // zero bytes.
        QVERIFY(::setxattr(encoded.constData(), name.constData(), "\x10\0\0\0", 4, 0) == 0);
        QCOMPARE(store->uploadedByteCount(file), 0);
        QVERIFY(::setxattr(encoded.constData(), name.constData(), "123456789", 9, 0) == 0);
        QCOMPARE(store->uploadedByteCount(file), 0);
        // 8 bytes, little-endian.
        QVERIFY(::setxattr(encoded.constData(), name.constData(), "\x2A\x01\0\0\0\0\0\0", 8, 0) == 0);
        // 0x2A is 42 and 0x01 in the second byte adds 256, which makes 298. The file has only 50
        // bytes, so the count is returned as stored and not cut to the file size.
        QCOMPARE(store->uploadedByteCount(file), 298);
        QCOMPARE(store->uploadedByteCount(path(QStringLiteral("missing.jsonl"))), 0);
    }

    // A line still being written must not be uploaded in part. In the first row 12 bytes are on
    // disk and only the first 8, up to and including the line feed, are returned.
    void uploadContentsEndAtTheLastLineFeed_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("contents");
        QTest::addRow("partial last line left out") << QByteArray("{\"a\":1}\n{\"b\"") << QByteArray("{\"a\":1}\n");
        QTest::addRow("no line feed at all") << QByteArray("{\"a\":1}") << QByteArray();
        QTest::addRow("complete lines") << QByteArray("1\n2\n") << QByteArray("1\n2\n");
    }
    void uploadContentsEndAtTheLastLineFeed() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, contents);
        ManualClock clock;
        Recorder recorder;
        auto store = makeStore(clock, recorder, configurationIn(m_dir));
        QFile file(path(QStringLiteral("events-upload.jsonl")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const auto read = store->uploadContents(file.fileName());
        // Checks only that the read succeeded. A file without a line feed gives an empty result,
        // which is not an error, whereas a missing file gives one with the errno value.
        QVERIFY(read);
        QCOMPARE(*read, contents);
        const auto missing = store->uploadContents(path(QStringLiteral("events-missing.jsonl")));
        QVERIFY(!missing);
        QCOMPARE(missing.error().code, ENOENT);
    }

    void purgeLeavesNothingUntilTheNextEvent() {
        ManualClock clock;
        Recorder recorder;
        auto store = makeStore(clock, recorder, configurationIn(m_dir));
        store->record(DiagnosticLogLevel::error, QStringLiteral("app"), QStringLiteral("before"));
        store->purgeRetainedLogs();
        QCOMPARE(store->logFileURLs(), QStringList());
        QCOMPARE(store->health().currentFileSizeBytes, 0);
        // This file lies in the log folder but is not a log, so the purge leaves it in place.
        QVERIFY(QFile::exists(path(QStringLiteral("last-problem"))));
        store->record(DiagnosticLogLevel::info, QStringLiteral("app"), QStringLiteral("after"));
        store->flush();
        const QStringList listed = store->logFileURLs();
        QCOMPARE(listed.size(), 1);
        // The clock has not moved since the first file, so the raised counter is what keeps the
        // new name apart from the deleted one.
        QVERIFY(listed[0].endsWith(QStringLiteral("-001.jsonl")));
        // Only "after" is in the file, so nothing recorded before the purge is written again.
        QCOMPARE(linesOf(listed[0]).size(), 1);
    }

    void emptyOrMissingFolder() {
        ManualClock clock;
        Recorder recorder;
        // A regular file stands where the parent folder should be, so creating the log folder
        // fails even for root, which a folder without write permission would not ensure.
        QFile blocker(m_root->path() + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto store = makeStore(clock, recorder, configurationIn(blocker.fileName() + QStringLiteral("/Diagnostics")));
        QCOMPARE(store->logFileURLs(), QStringList());
        QCOMPARE(store->pendingUploadURLs(), QStringList());
        store->removeUploadedLogs();
        store->purgeRetainedLogs();
        // The count is still 1 after all the calls above, so listing, pruning and purging a folder
        // that cannot exist add no failures of their own.
        QCOMPARE(store->health().writeFailureCount, std::uint64_t(1));
    }

    // A normal run takes XDG_DATA_HOME, then .local/share under HOME, then the temporary folder. A
    // test run ignores both and takes XDG_RUNTIME_DIR, then the temporary folder. Relative XDG
    // paths count as not set.
    void configurationLocation_data() {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("directory");
        QTest::addRow("data home") << QStringList{QStringLiteral("XDG_DATA_HOME=/data")} << QStringList()
                                   << QStringLiteral("/data/DazEviza/Diagnostics");
        QTest::addRow("home without data home") << QStringList{QStringLiteral("HOME=/home/u")} << QStringList()
                                                << QStringLiteral("/home/u/.local/share/DazEviza/Diagnostics");
        QTest::addRow("relative data home ignored")
            << QStringList{QStringLiteral("XDG_DATA_HOME=rel"), QStringLiteral("HOME=/home/u")} << QStringList()
            << QStringLiteral("/home/u/.local/share/DazEviza/Diagnostics");
        // The variable only has to be present to mark a test run, so code that tests for a
        // non-empty value would fail this row.
        QTest::addRow("test run with an empty value")
            << QStringList{QStringLiteral("XDG_DATA_HOME=/data"), QStringLiteral("XCTestConfigurationFilePath=")}
            << QStringList() << QStringLiteral("/tmpdir/DazEviza/Diagnostics");
        QTest::addRow("ui testing argument") << QStringList{QStringLiteral("XDG_DATA_HOME=/data")}
                                             << QStringList{QStringLiteral("--ui-testing")}
                                             << QStringLiteral("/tmpdir/DazEviza/Diagnostics");
        QTest::addRow("ui testing in the user's runtime folder")
            << QStringList{QStringLiteral("XDG_DATA_HOME=/data"), QStringLiteral("XDG_RUNTIME_DIR=/run/user/1000")}
            << QStringList{QStringLiteral("--ui-testing")} << QStringLiteral("/run/user/1000/DazEviza/Diagnostics");
        QTest::addRow("a relative runtime folder is ignored")
            << QStringList{QStringLiteral("XDG_RUNTIME_DIR=run")} << QStringList{QStringLiteral("--ui-testing")}
            << QStringLiteral("/tmpdir/DazEviza/Diagnostics");
        // The argument has to match exactly, not just by its beginning.
        QTest::addRow("longer argument is not a test run")
            << QStringList{QStringLiteral("XDG_DATA_HOME=/data")} << QStringList{QStringLiteral("--ui-testing=1")}
            << QStringLiteral("/data/DazEviza/Diagnostics");
        QTest::addRow("nothing known") << QStringList() << QStringList() << QStringLiteral("/tmpdir/DazEviza/Diagnostics");
    }
    void configurationLocation() {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, arguments);
        QFETCH(QString, directory);
        QMap<QString, QString> map;
        for (const QString &entry : environment) {
            // Splits at the first equals sign only, so a value may contain more of them.
            // "XCTestConfigurationFilePath=" becomes a key with an empty value, which the test run
            // row depends on.
            map.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        }
        const auto configuration =
            DiagnosticLogConfiguration::applicationSupport(map, arguments, QStringLiteral("/tmpdir"));
        // Also pins the default limits: 10 MiB, 1000 files and 2 GiB. The last is 2^31, one more
        // than a signed 32-bit integer can hold.
        QCOMPARE(configuration,
                 (DiagnosticLogConfiguration{directory, 10'485'760, 1000, std::int64_t(2'147'483'648)}));
    }

    // Without a runtime folder a test run's log goes to a folder of its own, never to the shared
    // temporary folder's "DazEviza", which another local user could have made first.
    void testRunWithoutARuntimeFolderUsesAPrivateFolder() {
        const QMap<QString, QString> environment{{QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/data")}};
        const QStringList arguments{QStringLiteral("--ui-testing")};
        // Leaves out the temporary folder argument that configurationLocation passes. Each such
        // call makes a new folder on disk, so two calls give different paths and two folders to
        // remove.
        const auto first = DiagnosticLogConfiguration::applicationSupport(environment, arguments);
        const auto second = DiagnosticLogConfiguration::applicationSupport(environment, arguments);
        const QString shared = QDir::tempPath() + QStringLiteral("/DazEviza/Diagnostics");
        QVERIFY2(first.directory != shared, qPrintable(first.directory));
        QVERIFY(first.directory != second.directory);
        const QString folder = QFileInfo(first.directory).dir().absolutePath(); // ".../DazEviza-XXXXXX/DazEviza"
        // Two levels above the log directory is the private folder itself, the one whose type,
        // mode and owner matter. This name hides the process name constant of the file.
        const QString own = QFileInfo(folder).absolutePath();
        struct stat info {};
        // lstat does not follow links, so a symbolic link in place of the folder would fail the
        // S_ISDIR check below.
        QCOMPARE(::lstat(QFile::encodeName(own).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        QCOMPARE(info.st_uid, ::getuid());
        for (const auto &made : {first, second}) {
            // These folders lie outside m_root, so nothing else in the test deletes them. Going up
            // two levels from the log directory removes the whole private folder and not just its
            // inner part.
            QDir(QFileInfo(QFileInfo(made.directory).absolutePath()).absolutePath()).removeRecursively();
        }
    }
};

DZ_TEST_MAIN(LogFilesTest)
#include "tst_log_files.moc"
