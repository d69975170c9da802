// The defaults file as the disk sees it: the changes of one event-loop turn share one
// replacement of the file, a flush with nothing pending writes nothing, nothing is lost to a
// store destroyed before its loop turned, and no write goes through a planted link.
#include "DazEvizaCore/Files/UserDefaults.h"

#include "support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Counts the files renamed into a folder under one name: every atomic replacement of the
// defaults file is one.
class ReplacementCounter {
public:
    ReplacementCounter(const QString &folder, QString name) : m_name(std::move(name)) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0) {
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO);
        }
    }
    ~ReplacementCounter() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }

    // Every event the kernel queued so far; waits at most `waitMs` for a first one.
    int count(int waitMs = 0) {
        if (waitMs > 0) {
            pollfd descriptor{m_fd, POLLIN, 0};
            (void)::poll(&descriptor, 1, waitMs);
        }
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t size = ::read(m_fd, buffer, sizeof buffer);
            if (size <= 0) {
                break;
            }
            for (ssize_t at = 0; at < size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && QString::fromLocal8Bit(event->name) == m_name) {
                    ++m_count;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_count;
    }

private:
    QString m_name;
    int m_fd = -1;
    int m_count = 0;
};

bool waitFor(const QList<dz::DefaultsWrite> &writes) {
    return QTest::qWaitFor(
        [&] { return std::all_of(writes.cbegin(), writes.cend(), [](const dz::DefaultsWrite &w) { return w.isFinished(); }); },
        10000);
}

mode_t modeOf(const QString &path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode;
}

} // namespace

class UserDefaultsReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void changesOfOneTurnShareOneWrite();
    void noWriteBeforeTheLoopTurns();
    void destroyedBeforeTheLoopTurnsKeepsEveryChange();
    void neverWritesThroughAPlantedLink_data();
    void neverWritesThroughAPlantedLink();
    void failedWriteIsReportedAndMemoryKeepsTheValue();
};

void UserDefaultsReviewTest::changesOfOneTurnShareOneWrite() {
    QTemporaryDir dir;
    const QString path = dir.path() + u"/DazEviza/defaults.json"_s;
    QDir().mkpath(dir.path() + u"/DazEviza"_s);
    ReplacementCounter counter(dir.path() + u"/DazEviza"_s, u"defaults.json"_s);
    QVERIFY(counter.valid());
    dz::JsonFileUserDefaults defaults(path);

    QList<dz::DefaultsWrite> writes;
    for (int i = 0; i < 200; ++i) {
        writes.append(defaults.set(u"key.%1"_s.arg(i), qint64(i)));
        writes.append(defaults.set(u"last"_s, qint64(i)));
    }
    QVERIFY(waitFor(writes));
    for (const auto &write : writes) {
        QVERIFY(write.result().has_value());
    }
    QCOMPARE(counter.count(), 1);

    // Nothing waits: neither a flush nor a second turn writes again.
    QVERIFY(defaults.flush().has_value());
    QCoreApplication::processEvents();
    QCOMPARE(counter.count(), 1);
    // Removing an absent key changes nothing and writes nothing.
    QVERIFY(waitFor({defaults.removeObject(u"absent"_s)}));
    QCOMPARE(counter.count(), 1);

    // The next turn's change is a write of its own.
    QVERIFY(waitFor({defaults.set(u"last"_s, qint64(-1))}));
    QCOMPARE(counter.count(), 2);

    dz::JsonFileUserDefaults reread(path);
    QCOMPARE(reread.integer(u"last"_s), qint64(-1));
    QCOMPARE(reread.integer(u"key.199"_s), qint64(199));
    QCOMPARE(reread.keys().size(), 201);
}

void UserDefaultsReviewTest::noWriteBeforeTheLoopTurns() {
    // A change waits for the loop of the thread that made the store: until it turns, the
    // disk sees nothing, however long the turn takes.
    QTemporaryDir dir;
    const QString folder = dir.path() + u"/DazEviza"_s;
    QDir().mkpath(folder);
    ReplacementCounter counter(folder, u"defaults.json"_s);
    dz::JsonFileUserDefaults defaults(folder + u"/defaults.json"_s);
    const dz::DefaultsWrite first = defaults.set(u"a"_s, true);
    QCOMPARE(counter.count(300), 0);
    QVERIFY(!first.isFinished());
    const dz::DefaultsWrite second = defaults.set(u"b"_s, true);
    QVERIFY(waitFor({first, second}));
    QCOMPARE(counter.count(), 1);
}

void UserDefaultsReviewTest::destroyedBeforeTheLoopTurnsKeepsEveryChange() {
    QTemporaryDir dir;
    const QString path = dir.path() + u"/DazEviza/defaults.json"_s;
    QList<dz::DefaultsWrite> writes;
    {
        auto defaults = std::make_unique<dz::JsonFileUserDefaults>(path);
        writes.append(defaults->set(u"text"_s, u"kept"_s));
        writes.append(defaults->set(u"flag"_s, true));
        defaults.reset();
        // The hop the store posted to the loop finds the store gone.
        QCoreApplication::processEvents();
    }
    QVERIFY(waitFor(writes));
    for (const auto &write : writes) {
        QVERIFY(write.result().has_value());
    }
    dz::JsonFileUserDefaults reread(path);
    QCOMPARE(reread.string(u"text"_s), std::optional<QString>(u"kept"_s));
    QVERIFY(reread.boolValue(u"flag"_s));
    QCOMPARE(modeOf(path) & 0777, mode_t(0600));
    QCOMPARE(modeOf(dir.path() + u"/DazEviza"_s) & 0777, mode_t(0700));
}

void UserDefaultsReviewTest::neverWritesThroughAPlantedLink_data() {
    QTest::addColumn<QString>("outsideBytes");
    QTest::newRow("link to a file that is no defaults file") << u"outside bytes"_s;
    QTest::newRow("link to a defaults file") << u"{\"format\": 1, \"values\": {}}"_s;
    QTest::newRow("dangling link") << QString();
}

void UserDefaultsReviewTest::neverWritesThroughAPlantedLink() {
    QFETCH(QString, outsideBytes);
    QTemporaryDir dir;
    const QString folder = dir.path() + u"/DazEviza"_s;
    QVERIFY(QDir().mkpath(folder));
    const QString outside = dir.path() + u"/outside"_s;
    if (!outsideBytes.isNull()) {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(outsideBytes.toUtf8());
    }
    const QString path = folder + u"/defaults.json"_s;
    QVERIFY(QFile::link(outside, path));
    {
        dz::JsonFileUserDefaults defaults(path);
        QVERIFY(defaults.set(u"k"_s, qint64(7)).isStarted());
        QVERIFY(defaults.flush().has_value());
    }
    if (outsideBytes.isNull()) {
        QVERIFY(!QFileInfo::exists(outside));
    } else {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), outsideBytes);
    }
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(modeOf(path) & 0777, mode_t(0600));
    QCOMPARE(dz::JsonFileUserDefaults(path).integer(u"k"_s), qint64(7));
}

void UserDefaultsReviewTest::failedWriteIsReportedAndMemoryKeepsTheValue() {
    QTemporaryDir dir;
    // A file where the folder must be: the folder cannot be made.
    const QString blocker = dir.path() + u"/DazEviza"_s;
    {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    dz::JsonFileUserDefaults defaults(blocker + u"/defaults.json"_s);
    const dz::DefaultsWrite write = defaults.set(u"k"_s, u"v"_s);
    QVERIFY(waitFor({write}));
    QVERIFY(!write.result().has_value());
    QCOMPARE(write.result().error().kind, dz::UserDefaultsError::Kind::createFolder);
    QCOMPARE(write.result().error().error.code, ENOTDIR);
    QCOMPARE(defaults.string(u"k"_s), std::optional<QString>(u"v"_s));
    // flush() with nothing new tells the last write's outcome.
    QVERIFY(!defaults.flush().has_value());
}

DZ_TEST_MAIN(UserDefaultsReviewTest)
#include "tst_user_defaults_review.moc"
