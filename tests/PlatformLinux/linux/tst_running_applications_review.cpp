// The identifier of another application comes partly from a file inside that application's own
// root folder, which the application controls: whatever it put there (a pipe nobody writes, a
// folder, a real Flatpak description), asking must answer promptly and never hang the caller.
#include "support/TestMain.h"

#include "Platform/Linux/LinuxAccessibility.h"

#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::Literals::StringLiterals;

class RunningApplicationsReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ownRootFileNeverHangs_data() {
        QTest::addColumn<QString>("plant"); // shell command run inside the new root
        QTest::addColumn<QString>("expected");
        QTest::addRow("a pipe nobody writes") << u"mkfifo .flatpak-info"_s << u"sleep"_s;
        QTest::addRow("a folder") << u"mkdir .flatpak-info"_s << u"sleep"_s;
        QTest::addRow("a Flatpak description")
            << u"printf '[Application]\\nname=org.example.Notes\\n' > .flatpak-info"_s << u"org.example.Notes"_s;
    }
    void ownRootFileNeverHangs() {
        QFETCH(QString, plant);
        QFETCH(QString, expected);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // A process whose root folder is `root` (a private mount namespace, as containers make).
        const QString script = u"cd '%1' && mkdir usr && ln -s usr/bin bin && ln -s usr/lib lib && "
                               u"ln -s usr/lib64 lib64 && mount --rbind /usr usr && %2 && "
                               u"exec chroot '%1' /usr/bin/sleep 60"_s.arg(root.path(), plant);
        QProcess contained;
        contained.start(u"unshare"_s, {u"-rm"_s, u"sh"_s, u"-c"_s, script});
        if (!contained.waitForStarted(5000)) {
            QSKIP("unshare is not available");
        }
        const auto pid = std::int32_t(contained.processId());
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(pid)).endsWith(u"/sleep")) {
                break;
            }
            QTest::qWait(20);
        }
        if (!QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(pid)).endsWith(u"/sleep")) {
            contained.kill();
            contained.waitForFinished(3000);
            QSKIP("private mount namespaces are not available here");
        }

        struct Outcome {
            std::atomic<bool> done{false};
            std::optional<QString> identifier;
        };
        auto outcome = std::make_shared<Outcome>();
        // A thread of its own: if the read hangs, it stays behind when the test ends.
        std::thread([outcome, pid] {
            dz::LinuxRunningApplications applications;
            outcome->identifier = applications.bundleIdentifier(pid);
            outcome->done = true;
        }).detach();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done.load(), 5000);
        QCOMPARE(outcome->identifier.value_or(u"<none>"_s), expected);
        contained.kill();
        contained.waitForFinished(3000);
    }
};

DZ_TEST_MAIN(RunningApplicationsReviewTest)

#include "tst_running_applications_review.moc"
