// Announcements for users of a screen reader on the real desktop. Qt 6.4 has no announcement
// event, and an AT-SPI announcement would have to leave on the application's own connection to
// the accessibility bus, which Qt keeps private: the line is spoken through speech-dispatcher
// instead, at message priority, while the session says a screen reader runs.
//
//   auto announcer = std::make_shared<SpeechDispatcherAnnouncer>(QDBusConnection::sessionBus());
//   announcer->announce(u"Fixed 1 typo"_s);   // spoken only while a screen reader runs
//
// Whether a screen reader runs is the accessibility bus launcher's org.a11y.Status
// ScreenReaderEnabled on the session bus: read once without waiting, then kept current through
// its PropertiesChanged. Until the first answer, and without a session bus, none runs. A value of
// another type than a boolean is ignored.
//
// Nothing of speech-dispatcher is opened before the first line to speak: the connection (and
// the thread that talks to it, so the main thread never waits for the speech server) come with
// the first announcement made while a screen reader runs. A line the server refuses drops the
// connection; the next line opens a new one.
//
// Create, announce and destroy on the main thread. The destructor drops the lines still waiting
// and gives a line being handed over a short while (handOverWait) to finish; a speech server
// that does not answer (speech-dispatcher has no time-out of its own) keeps only the announcer's
// thread, which is then left to the end of the process, never the caller.
#pragma once

#include "Platform/Announcer.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace dz {

class SpeechDispatcherAnnouncer final : public QObject, public Announcer {
    Q_OBJECT
public:
    // One connection to a speech server, used from the announcer's own thread only.
    class Speech {
    public:
        virtual ~Speech() = default;
        // False when the server did not take the line.
        virtual bool say(const QString &text) = 0;
    };
    // Opens a connection; nullptr when there is no speech server.
    using SpeechOpener = std::function<std::unique_ptr<Speech>()>;

    static inline const QString statusService = QStringLiteral("org.a11y.Bus");
    static inline const QString statusPath = QStringLiteral("/org/a11y/bus");
    static inline const QString statusInterface = QStringLiteral("org.a11y.Status");
    static inline const QString screenReaderProperty = QStringLiteral("ScreenReaderEnabled");
    // How long the destructor waits for a line being handed over.
    static constexpr std::chrono::milliseconds handOverWait{500};

    // `openSpeech` empty: speech-dispatcher itself.
    explicit SpeechDispatcherAnnouncer(QDBusConnection sessionBus, SpeechOpener openSpeech = {},
                                       QObject *parent = nullptr);
    ~SpeechDispatcherAnnouncer() override;

    void announce(const QString &text) override;
    [[nodiscard]] bool isScreenReaderEnabled() const { return m_screenReaderEnabled; }

    // The connection to speech-dispatcher (client "dazeviza", autospawn as the user configured).
    [[nodiscard]] static std::unique_ptr<Speech> openSpeechDispatcher();

Q_SIGNALS:
    // The screen reader was switched on or off (or its first reading arrived).
    void screenReaderEnabledChanged(bool enabled);

private Q_SLOTS:
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    struct Worker;
    void readScreenReaderEnabled();
    void setScreenReaderEnabled(bool enabled);

    QDBusConnection m_bus;
    bool m_screenReaderEnabled = false;
    // Shared with the thread, which may outlive the announcer when the server never answers.
    std::shared_ptr<Worker> m_worker;
};

} // namespace dz
