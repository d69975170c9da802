// test-needs: desktop
// The real desktop's announcer on the headless desktop's session bus, whose accessibility bus
// launcher holds the screen reader switch: the announcer contract with a screen reader running
// (speech taken by a recording stand-in for speech-dispatcher), nothing of speech-dispatcher
// opened while none runs, the switch followed both ways, and a connection the server broke
// opened again for the next line.
#include "Platform/Linux/SpeechDispatcherAnnouncer.h"
#include "support/TestMain.h"
#include "support/contracts/AnnouncerContract.h"
#include "support/desktop/TestDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QScopeGuard>

#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

using namespace dz;
using namespace Qt::StringLiterals;

namespace {

// What reached the stand-in speech server, and how often a connection was opened.
struct SpeechRecord {
    mutable std::mutex mutex;
    QStringList spoken;
    int opens = 0;
    bool refuseNext = false;

    QStringList lines() const {
        std::lock_guard guard(mutex);
        return spoken;
    }
    int openCount() const {
        std::lock_guard guard(mutex);
        return opens;
    }
};

class RecordingSpeech final : public SpeechDispatcherAnnouncer::Speech {
public:
    explicit RecordingSpeech(std::shared_ptr<SpeechRecord> record) : m_record(std::move(record)) {}
    bool say(const QString &text) override {
        std::lock_guard guard(m_record->mutex);
        if (std::exchange(m_record->refuseNext, false)) {
            return false;
        }
        m_record->spoken.append(text);
        return true;
    }

private:
    std::shared_ptr<SpeechRecord> m_record;
};

SpeechDispatcherAnnouncer::SpeechOpener recordingOpener(const std::shared_ptr<SpeechRecord> &record) {
    return [record]() -> std::unique_ptr<SpeechDispatcherAnnouncer::Speech> {
        {
            std::lock_guard guard(record->mutex);
            ++record->opens;
        }
        return std::make_unique<RecordingSpeech>(record);
    };
}

void setScreenReaderEnabled(bool enabled) {
    QDBusMessage set = QDBusMessage::createMethodCall(SpeechDispatcherAnnouncer::statusService,
                                                      SpeechDispatcherAnnouncer::statusPath,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Set"_s);
    set << SpeechDispatcherAnnouncer::statusInterface << SpeechDispatcherAnnouncer::screenReaderProperty
        << QVariant::fromValue(QDBusVariant(enabled));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(set, QDBus::Block, 3000);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
}

using dz::test::settleUntil;

} // namespace

class SpeechAnnouncerTest : public dz::test::AnnouncerContract {
    Q_OBJECT
public:
    SpeechAnnouncerTest()
        : AnnouncerContract([] {
              setScreenReaderEnabled(true);
              auto record = std::make_shared<SpeechRecord>();
              auto announcer =
                  std::make_unique<SpeechDispatcherAnnouncer>(QDBusConnection::sessionBus(), recordingOpener(record));
              const auto *subject = announcer.get();
              settleUntil([subject] { return subject->isScreenReaderEnabled(); }); // the first read
              return dz::test::AnnouncerUnderTest{std::move(announcer), [record] { return record->lines(); }};
          }) {}

private Q_SLOTS:
    void cleanup() { setScreenReaderEnabled(false); } // the desktop is shared by the tests that follow

    void nothingIsOpenedWhileNoScreenReaderRuns() {
        setScreenReaderEnabled(false);
        auto record = std::make_shared<SpeechRecord>();
        SpeechDispatcherAnnouncer announcer(QDBusConnection::sessionBus(), recordingOpener(record));
        // Without a session bus no screen reader runs either.
        const QString nowhere = u"dz-no-bus"_s;
        const auto closeNowhere = qScopeGuard([&] { QDBusConnection::disconnectFromBus(nowhere); });
        SpeechDispatcherAnnouncer busless(QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_s, nowhere),
                                          recordingOpener(record));
        dz::test::settleDesktop(200); // the first read has come back
        announcer.announce(u"Zeziz found 2 typos"_s);
        busless.announce(u"Zeziz found 2 typos"_s);
        dz::test::settleDesktop(200);
        QVERIFY(!announcer.isScreenReaderEnabled() && !busless.isScreenReaderEnabled());
        QCOMPARE(record->openCount(), 0);
        QVERIFY(record->lines().isEmpty());
    }

    void theScreenReaderSwitchIsFollowed() {
        setScreenReaderEnabled(false);
        auto record = std::make_shared<SpeechRecord>();
        SpeechDispatcherAnnouncer announcer(QDBusConnection::sessionBus(), recordingOpener(record));
        dz::test::settleDesktop(200);
        QVERIFY(!announcer.isScreenReaderEnabled());

        setScreenReaderEnabled(true);
        QVERIFY(settleUntil([&] { return announcer.isScreenReaderEnabled(); }));
        announcer.announce(u"one"_s);
        announcer.announce(u"two"_s);
        QVERIFY(settleUntil([&] { return record->lines().size() == 2; }));
        QCOMPARE(record->openCount(), 1); // opened once, on the first line

        setScreenReaderEnabled(false);
        QVERIFY(settleUntil([&] { return !announcer.isScreenReaderEnabled(); }));
        announcer.announce(u"unheard"_s);
        setScreenReaderEnabled(true);
        QVERIFY(settleUntil([&] { return announcer.isScreenReaderEnabled(); }));
        announcer.announce(u"three"_s);
        QVERIFY(settleUntil([&] { return record->lines().size() == 3; }));
        QCOMPARE(record->lines(), (QStringList{u"one"_s, u"two"_s, u"three"_s}));
        QCOMPARE(record->openCount(), 1);
    }

    void aRefusedLineOpensANewConnectionForTheNext() {
        auto record = std::make_shared<SpeechRecord>();
        record->refuseNext = true;
        setScreenReaderEnabled(true);
        SpeechDispatcherAnnouncer announcer(QDBusConnection::sessionBus(), recordingOpener(record));
        QVERIFY(settleUntil([&] { return announcer.isScreenReaderEnabled(); }));
        announcer.announce(u"lost"_s);
        announcer.announce(u"heard"_s);
        QVERIFY(settleUntil([&] { return record->lines().size() == 1; }));
        QCOMPARE(record->lines(), QStringList{u"heard"_s});
        QCOMPARE(record->openCount(), 2);
    }

    void aSpeechServerThatNeverAnswersDoesNotHoldTheEnd() {
        // A stand-in speech server: it takes the connection and never says a word, as a hung
        // speech-dispatcher would. The real client library talks to it.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray path = QFile::encodeName(folder.filePath(u"speechd.sock"_s));
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        QVERIFY(server >= 0);
        const auto closeServer = qScopeGuard([&] { ::close(server); });
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(server, 4), 0);
        const QByteArray previous = qgetenv("SPEECHD_ADDRESS");
        qputenv("SPEECHD_ADDRESS", "unix_socket:" + path);
        const auto restoreAddress = qScopeGuard([&] { qputenv("SPEECHD_ADDRESS", previous); });

        setScreenReaderEnabled(true);
        auto announcer = std::make_unique<SpeechDispatcherAnnouncer>(QDBusConnection::sessionBus());
        QVERIFY(settleUntil([&] { return announcer->isScreenReaderEnabled(); }));
        announcer->announce(u"Fixed 1 typo"_s);
        // The client library may first try to start a server of its own on that address, then
        // connects; either way its call does not come back.
        int client = -1;
        settleUntil([&] { return (client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; }, 1500);
        const auto closeClient = qScopeGuard([&] {
            if (client >= 0) {
                ::close(client);
            }
        });

        QElapsedTimer timer;
        timer.start();
        announcer.reset();
        // Quit waits 10 s for everything; the announcer must not be what holds it.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    const bool desktop = dz::test::useTestDesktop();
    QCoreApplication app(argc, argv);
    dz::test::applicationReady();
    if (!desktop) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    SpeechAnnouncerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_speech_announcer.moc"
