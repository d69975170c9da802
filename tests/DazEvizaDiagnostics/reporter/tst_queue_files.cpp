// The error reports kept on disk until they are delivered: private files in private folders,
// never written through or read from a planted link. No service answers here, so every
// report stays queued.
#include "DazEvizaDiagnostics/Reporting/EnvelopeClient.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace dz;

namespace {

mode_t modeOf(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

QByteArray contentsOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Nothing listens on port 1: every delivery fails and the report stays in the queue.
GlitchTipDsn unreachable() {
    return *GlitchTipDsn::parse(QStringLiteral("https://testkey@127.0.0.1:1/42"));
}

// A transport that never gets an answer, as the unreachable address would.
std::shared_ptr<EnvelopeTransport> noAnswer() {
    struct NoAnswer final : EnvelopeTransport {
        QCoro::Task<EnvelopeResponse> post(EnvelopeRequest, CancellationToken) override { co_return EnvelopeResponse{}; }
    };
    return std::make_shared<NoAnswer>();
}

// The name the sender gives its first report at the clock's start.
QString firstName(const ManualClock &clock) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallTime().time_since_epoch()).count();
    return QStringLiteral("%1-00000000-%2.envelope").arg(ms, 13, 10, QLatin1Char('0')).arg(QCoreApplication::applicationPid());
}

} // namespace

class QueueFilesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void queuedReportsArePrivate() {
        const QString cache = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/DazEviza");
        QVERIFY(QDir(cache).removeRecursively());
        const QString queue = EnvelopeClient::defaultQueueDirectory();
        QCOMPARE(queue, cache + QStringLiteral("/GlitchTip"));
        ManualClock clock;
        HttpEnvelopeSender sender(unreachable(), queue, 10, clock, QStringLiteral("test"), noAnswer());
        sender.submit("envelope bytes");
        QTRY_COMPARE(sender.queuedCount(), 1);
        QCOMPARE(modeOf(cache), mode_t(0700));
        QCOMPARE(modeOf(queue), mode_t(0700));
        const QString file = queue + QLatin1Char('/') + firstName(clock);
        QCOMPARE(contentsOf(file), QByteArray("envelope bytes"));
        QCOMPARE(modeOf(file), mode_t(0600));
    }

    void plantedLinksAreNeitherWrittenThroughNorRead_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("targetExists");
        QTest::addRow("link at the temporary name, outside file") << QStringLiteral(".partial") << true;
        QTest::addRow("link at the temporary name, dangling") << QStringLiteral(".partial") << false;
        QTest::addRow("link at the report's own name") << QString() << true;
    }
    void plantedLinksAreNeitherWrittenThroughNorRead() {
        QFETCH(QString, suffix);
        QFETCH(bool, targetExists);
        QTemporaryDir root;
        const QString queue = root.path() + QStringLiteral("/queue");
        const QString outside = root.path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(queue));
        if (targetExists) {
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        }
        ManualClock clock;
        const QString name = firstName(clock);
        QVERIFY(QFile::link(outside, queue + QLatin1Char('/') + name + suffix));

        HttpEnvelopeSender sender(unreachable(), queue, 10, clock, QStringLiteral("test"), noAnswer());
        sender.submit("envelope bytes");
        QTRY_COMPARE(contentsOf(queue + QLatin1Char('/') + name), QByteArray("envelope bytes"));
        QVERIFY(!QFileInfo(queue + QLatin1Char('/') + name).isSymLink());
        QCOMPARE(QFile::exists(outside), targetExists);
        if (targetExists) {
            QCOMPARE(contentsOf(outside), QByteArray("keep me"));
        }
    }

    void aLinkInTheQueueIsNeverSent() {
        QTemporaryDir root;
        const QString queue = root.path() + QStringLiteral("/queue");
        const QString outside = root.path() + QStringLiteral("/private-notes");
        QVERIFY(QDir().mkpath(queue));
        {
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the user's own file");
        }
        QVERIFY(QFile::link(outside, queue + QStringLiteral("/0000000000000-00000000-1.envelope")));
        ManualClock clock;
        HttpEnvelopeSender sender(unreachable(), queue, 10, clock, QStringLiteral("test"), noAnswer());
        // The sender looks at what an earlier run left: the link goes, its target stays.
        QTRY_COMPARE(sender.queuedCount(), 0);
        QCOMPARE(contentsOf(outside), QByteArray("the user's own file"));
    }
};

DZ_TEST_MAIN(QueueFilesTest)
#include "tst_queue_files.moc"
