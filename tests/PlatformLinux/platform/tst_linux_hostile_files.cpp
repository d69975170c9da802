// The Linux backends' own files read as outside input: the notification center's store with
// values no clock can hold, and desktop entries that are not plain files.
#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/Linux/FreedesktopNotificationCenter.h"
#include "Platform/Linux/NotificationStore.h"
#include "Platform/Linux/XdgApplicationIcons.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <limits>

using dz::FreedesktopNotificationCenter;
using dz::NotificationStoreContents;

namespace {

QByteArray storeWithDue(const QByteArray &due) {
    return R"({"version":1,"authorizationRequested":true,"pending":[{"id":"zeziz.setup.0","title":"t","body":"b",)"
           R"("thread":"zeziz.setup.","route":"setup","due":)" +
        due + "}]}";
}

bool write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class LinuxHostileFilesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A due date is milliseconds since 1970; one the clock's nanoseconds cannot hold would
    // overflow in every later sum, so the file is broken.
    void storeDueDates_data() {
        QTest::addColumn<QByteArray>("due");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ordinary") << QByteArray("1767571200000") << true;
        QTest::newRow("1970") << QByteArray("0") << true;
        QTest::newRow("before 1970") << QByteArray("-1000") << false;
        QTest::newRow("largest") << QByteArray::number(std::numeric_limits<qint64>::max()) << false;
        QTest::newRow("smallest") << QByteArray::number(std::numeric_limits<qint64>::min()) << false;
        QTest::newRow("year 2099") << QByteArray("4070908800000") << true;
        QTest::newRow("year 2300") << QByteArray("10413792000000") << false;
    }
    void storeDueDates() {
        QFETCH(QByteArray, due);
        QFETCH(bool, accepted);
        QCOMPARE(NotificationStoreContents::read(storeWithDue(due)).has_value(), accepted);
    }

    // The center starts empty on such a file, keeps it aside and lists nothing.
    void centerSetsAsideAnUnrepresentableDueDate() {
        QTemporaryDir folder;
        const QString store = folder.filePath(QStringLiteral("notifications.json"));
        const QByteArray bytes = storeWithDue(QByteArray::number(std::numeric_limits<qint64>::max()));
        QVERIFY(write(store, bytes));
        dz::ManualClock clock;
        FreedesktopNotificationCenter::Options options;
        options.storePath = store;
        FreedesktopNotificationCenter center(QDBusConnection(QStringLiteral("none")), clock, nullptr, options);
        QVERIFY(dz::test::run(center.pendingRequests()).isEmpty());
        QVERIFY(!QFileInfo::exists(store));
        QFile aside(store + QStringLiteral(".unreadable"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), bytes);
        clock.advance(std::chrono::hours(48));
    }

    // A link planted where the store lives is neither read through nor written through.
    void storePlantedAsLink() {
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("elsewhere.json"));
        const QByteArray victim = storeWithDue("1767571200000");
        QVERIFY(write(target, victim));
        const QString store = folder.filePath(QStringLiteral("notifications.json"));
        QVERIFY(QFile::link(target, store));
        dz::ManualClock clock;
        FreedesktopNotificationCenter::Options options;
        options.storePath = store;
        FreedesktopNotificationCenter center(QDBusConnection(QStringLiteral("none")), clock, nullptr, options);
        QVERIFY(dz::test::run(center.pendingRequests()).isEmpty());
        // A removal that changes nothing writes nothing; the target is untouched either way.
        center.removePendingRequests({QStringLiteral("zeziz.setup.0")});
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), victim);
    }

    // A pipe planted where the store lives: the center starts empty instead of waiting for a
    // writer for good (at launch, on the main thread).
    void storePlantedAsPipe() {
        QTemporaryDir folder;
        const QString store = folder.filePath(QStringLiteral("notifications.json"));
        QVERIFY(::mkfifo(QFile::encodeName(store).constData(), 0600) == 0);
        dz::ManualClock clock;
        FreedesktopNotificationCenter::Options options;
        options.storePath = store;
        FreedesktopNotificationCenter center(QDBusConnection(QStringLiteral("none")), clock, nullptr, options);
        QVERIFY(dz::test::run(center.pendingRequests()).isEmpty());
    }

    // A desktop entry that is a pipe or a device is not a file: the scan skips it rather than
    // wait for a writer forever, and the plain entries beside it still count.
    void desktopEntriesThatAreNotFiles() {
        QTemporaryDir data;
        const QString applications = data.filePath(QStringLiteral("applications"));
        QVERIFY(QDir().mkpath(applications));
        QVERIFY(write(applications + QStringLiteral("/org.example.Plain.desktop"),
                      "[Desktop Entry]\nName=Plain\nIcon=plain-icon\n"));
        QVERIFY(::mkfifo(QFile::encodeName(applications + QStringLiteral("/pipe.desktop")).constData(), 0600) == 0);
        QVERIFY(QFile::link(applications + QStringLiteral("/pipe.desktop"),
                            applications + QStringLiteral("/linked-pipe.desktop")));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), applications + QStringLiteral("/zero.desktop")));
        const auto index = dz::ApplicationIconIndex::scan({data.path()});
        QCOMPARE(index.find(QStringLiteral("org.example.Plain")),
                 std::optional(dz::ApplicationIcon{dz::ApplicationIcon::Kind::themeName, QStringLiteral("plain-icon")}));
        QVERIFY(!index.find(QStringLiteral("pipe")));
    }

    // An absolute Icon= path that is not a plain file (a pipe would block the drawing thread
    // when the icon is loaded) is not taken.
    void absoluteIconThatIsNotAFile() {
        QTemporaryDir data;
        const QString applications = data.filePath(QStringLiteral("applications"));
        QVERIFY(QDir().mkpath(applications));
        const QString pipe = data.filePath(QStringLiteral("icon.png"));
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        const QString picture = data.filePath(QStringLiteral("real.png"));
        QVERIFY(write(picture, "not really a picture"));
        QVERIFY(write(applications + QStringLiteral("/piped.desktop"), "[Desktop Entry]\nIcon=" + pipe.toUtf8() + "\n"));
        QVERIFY(write(applications + QStringLiteral("/device.desktop"), "[Desktop Entry]\nIcon=/dev/zero\n"));
        QVERIFY(write(applications + QStringLiteral("/real.desktop"), "[Desktop Entry]\nIcon=" + picture.toUtf8() + "\n"));
        const auto index = dz::ApplicationIconIndex::scan({data.path()});
        QVERIFY(!index.find(QStringLiteral("piped")));
        QVERIFY(!index.find(QStringLiteral("device")));
        QCOMPARE(index.find(QStringLiteral("real")),
                 std::optional(dz::ApplicationIcon{dz::ApplicationIcon::Kind::filePath, picture}));
    }
};

DZ_TEST_MAIN(LinuxHostileFilesTest)
#include "tst_linux_hostile_files.moc"
