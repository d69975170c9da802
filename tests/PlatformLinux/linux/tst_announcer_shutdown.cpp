// The announcer going away while its speech server hangs: in the call that speaks, in the call
// that opens the connection, or with many lines waiting behind a hung call. The destructor
// returns, the lines still waiting are never spoken afterwards, and the call left behind ends
// without touching what is gone once the server answers at last (the sanitizers watch that).
#include "Platform/Linux/SpeechDispatcherAnnouncer.h"
#include "support/TestMain.h"

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace Qt::Literals::StringLiterals;
using dz::SpeechDispatcherAnnouncer;

namespace {

// A speech server that hangs where it is told to until released. Outlives every announcer.
struct HangingServer {
    enum class Hang { never, inOpen, inFirstSay };
    Hang hang = Hang::never;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    int opens = 0;
    QStringList spoken;
    int failingSays = 0;

    void block() {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    bool waitEntered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return entered; });
    }
    void release() {
        std::lock_guard guard(mutex);
        released = true;
        changed.notify_all();
    }

    struct Speech final : SpeechDispatcherAnnouncer::Speech {
        std::shared_ptr<HangingServer> server;
        bool say(const QString &text) override {
            bool hangNow = false;
            {
                std::lock_guard guard(server->mutex);
                hangNow = server->hang == Hang::inFirstSay && !server->entered;
            }
            if (hangNow) {
                server->block();
            }
            std::lock_guard guard(server->mutex);
            if (server->failingSays > 0) {
                --server->failingSays;
                return false;
            }
            server->spoken.append(text);
            server->changed.notify_all();
            return true;
        }
    };

    static SpeechDispatcherAnnouncer::SpeechOpener opener(const std::shared_ptr<HangingServer> &server) {
        return [server]() -> std::unique_ptr<SpeechDispatcherAnnouncer::Speech> {
            bool hangNow = false;
            {
                std::lock_guard guard(server->mutex);
                ++server->opens;
                hangNow = server->hang == Hang::inOpen && !server->entered;
            }
            if (hangNow) {
                server->block();
            }
            auto speech = std::make_unique<Speech>();
            speech->server = server;
            return speech;
        };
    }
};

std::unique_ptr<SpeechDispatcherAnnouncer> announcerWithReader(const std::shared_ptr<HangingServer> &server) {
    auto announcer = std::make_unique<SpeechDispatcherAnnouncer>(QDBusConnection(u"dz-no-bus"_s),
                                                                 HangingServer::opener(server));
    // The screen reader comes on as the accessibility bus would say it.
    const QVariantMap changed{{SpeechDispatcherAnnouncer::screenReaderProperty, true}};
    QMetaObject::invokeMethod(announcer.get(), "propertiesChanged", Qt::DirectConnection,
                              Q_ARG(QString, SpeechDispatcherAnnouncer::statusInterface), Q_ARG(QVariantMap, changed),
                              Q_ARG(QStringList, QStringList()));
    return announcer;
}

} // namespace

class AnnouncerShutdownTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void destructorReturnsWhateverTheServerDoes_data() {
        QTest::addColumn<int>("hang");
        QTest::addColumn<int>("waitingLines");
        QTest::addRow("hung while speaking") << int(HangingServer::Hang::inFirstSay) << 0;
        QTest::addRow("hung while opening") << int(HangingServer::Hang::inOpen) << 0;
        QTest::addRow("hung with many lines waiting") << int(HangingServer::Hang::inFirstSay) << 500;
    }
    void destructorReturnsWhateverTheServerDoes() {
        QFETCH(int, hang);
        QFETCH(int, waitingLines);
        auto server = std::make_shared<HangingServer>();
        server->hang = HangingServer::Hang(hang);
        {
            auto announcer = announcerWithReader(server);
            QVERIFY(announcer->isScreenReaderEnabled());
            announcer->announce(u"first"_s);
            QVERIFY(server->waitEntered());
            for (int i = 0; i < waitingLines; ++i) {
                announcer->announce(u"waiting %1"_s.arg(i));
            }
        } // must return although the server hangs
        server->release();
        // The call left behind ends; nothing that was waiting is spoken after the end.
        std::unique_lock lock(server->mutex);
        server->changed.wait_for(lock, std::chrono::seconds(5), [&] { return !server->spoken.isEmpty(); });
        QVERIFY(server->spoken.size() <= 1);
        for (const QString &line : std::as_const(server->spoken)) {
            QVERIFY2(!line.startsWith(u"waiting"_s), qPrintable(line));
        }
    }

    // A line the server refuses drops the connection; the next line opens a new one.
    void refusedLineReopens() {
        auto server = std::make_shared<HangingServer>();
        server->failingSays = 1;
        auto announcer = announcerWithReader(server);
        announcer->announce(u"refused"_s);
        announcer->announce(u"spoken"_s);
        {
            // The destructor drops lines still waiting: the second one is let through first.
            std::unique_lock lock(server->mutex);
            QVERIFY(server->changed.wait_for(lock, std::chrono::seconds(30), [&] { return !server->spoken.isEmpty(); }));
        }
        announcer.reset();
        std::lock_guard guard(server->mutex);
        QCOMPARE(server->spoken, QStringList{u"spoken"_s});
        QCOMPARE(server->opens, 2);
    }
};

DZ_TEST_MAIN(AnnouncerShutdownTest)
#include "tst_announcer_shutdown.moc"
