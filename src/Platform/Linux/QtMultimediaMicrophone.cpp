/*
 * Captures the default audio input on a dedicated thread and reports to the main thread.
 * QtMultimediaCapture::start() settles the format, builds the converter and then creates an
 * AudioTap, which it moves to the new thread and starts there. From then on data flows one way:
 * source bytes collect in the tap, leave as fixed-size blocks, and become chunks queued to
 * onAudio. A shared atomic flag, set by start() and cleared by stop(), decides whether a queued
 * call still takes effect. Changes of the inputs reach onConfigurationChange by three routes: a
 * lost source, Qt's signal and a one-second poll.
 */
#include "Platform/Linux/QtMultimediaMicrophone.h"

#include "DazEvizaCore/Transcription/PCM16Converter.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace dz {

namespace {

// An empty result means the converter has no matching sample type, for example for UInt8. start()
// then asks for Int16 instead, and describe() reports the format number as 0.
std::optional<AudioInputFormat::SampleFormat> sampleFormatOf(QAudioFormat::SampleFormat format) {
    switch (format) {
    case QAudioFormat::Float:
        return AudioInputFormat::SampleFormat::float32;
    case QAudioFormat::Int16:
        return AudioInputFormat::SampleFormat::int16;
    case QAudioFormat::Int32:
        return AudioInputFormat::SampleFormat::int32;
    default:
        return std::nullopt;
    }
}

// Values are formatted as strings, so 48000 Hz becomes "48000.0". A null device is accepted,
// because configurationChanged() may run when no input is left; its name and id then read
// "unknown".
AudioInputDescription describe(const QAudioDevice &device, const QAudioFormat &format) {
    const auto sample = sampleFormatOf(format.sampleFormat());
    AudioInputFormat converted;
    if (sample) {
        converted.sampleFormat = *sample;
    }
    return {
        {QStringLiteral("inputDeviceName"), device.isNull() ? QStringLiteral("unknown") : device.description()},
        {QStringLiteral("inputDeviceID"),
         device.isNull() ? QStringLiteral("unknown") : QString::fromUtf8(device.id())},
        {QStringLiteral("inputDeviceModel"), QStringLiteral("unknown")},
        {QStringLiteral("inputSampleRate"), QString::number(double(format.sampleRate()), 'f', 1)},
        {QStringLiteral("inputChannelCount"), QString::number(format.channelCount())},
        {QStringLiteral("inputCommonFormat"), QString::number(sample ? converted.commonFormatNumber() : 0)},
        {QStringLiteral("inputInterleaved"), QStringLiteral("true")},
        {QStringLiteral("outputSampleRate"), QStringLiteral("16000")},
        {QStringLiteral("tapBufferFrames"), QString::number(AudioCapture::tapBufferFrames)},
    };
}

// Lives on the audio thread: reads the source, cuts blocks, converts them, posts the chunks.
class AudioTap final : public QObject {
public:
    // Built on the main thread, so it only stores its arguments. The block size in bytes is fixed
    // here: stereo float is 8 bytes per frame, and 2400 frames give 19200 bytes.
    AudioTap(QAudioDevice device, QAudioFormat format, std::unique_ptr<PCM16Converter> converter,
             std::function<void(CapturedAudioChunk)> deliver, std::function<void()> deviceLost)
        : m_device(std::move(device)), m_format(format), m_converter(std::move(converter)),
          m_deliver(std::move(deliver)), m_deviceLost(std::move(deviceLost)),
          m_blockBytes(qsizetype(format.bytesPerFrame()) * AudioCapture::tapBufferFrames) {}

    // On the audio thread; true when the source runs.
    bool start() {
        // Created here rather than in the constructor so that the source belongs to the audio
        // thread, like its parent. Being a child, it is deleted together with the tap.
        m_source = new QAudioSource(m_device, m_format, this);
        // Room for two blocks, 38400 bytes in the stereo float example, lets one block fill while
        // the previous one is being read.
        m_source->setBufferSize(int(m_blockBytes) * 2);
        m_input = m_source->start();
        if (!m_input || m_source->error() != QAudio::NoError) {
            return false;
        }
        // Both signals are connected only after the source has started, so a failure to start is
        // reported by the return value alone and not as a lost device.
        QObject::connect(m_input, &QIODevice::readyRead, this, [this] { read(); });
        // The sound server took the device away (unplugged, its module unloaded).
        QObject::connect(m_source, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
            if (state == QAudio::StoppedState && m_source->error() != QAudio::NoError && !m_stopping) {
                m_deviceLost();
            }
        });
        return true;
    }

    void stop() {
        // Set before the source is stopped, because stopping raises stateChanged too and must not
        // be taken for a lost device.
        m_stopping = true;
        if (m_source) {
            m_source->stop();
        }
    }

private:
    // Reads arrive in arbitrary sizes, so bytes are gathered until whole blocks can be cut. With
    // 19200-byte blocks, 50000 pending bytes give two blocks, and the last 11600 bytes wait for
    // the next read. A remainder still pending at stop() is discarded with the tap.
    void read() {
        m_pending.append(m_input->readAll());
        qsizetype at = 0;
        while (m_pending.size() - at >= m_blockBytes) {
            // The view points into m_pending, so the buffer must not change until the loop ends. A
            // block that converts to nothing is skipped, yet still consumed.
            if (auto chunk = m_converter->convert(QByteArrayView(m_pending.constData() + at, m_blockBytes))) {
                m_deliver(std::move(*chunk));
            }
            at += m_blockBytes;
        }
        // Removing the consumed bytes once, after the loop, avoids shifting the buffer for each
        // block.
        m_pending.remove(0, at);
    }

    QAudioDevice m_device;
    QAudioFormat m_format;
    std::unique_ptr<PCM16Converter> m_converter;
    std::function<void(CapturedAudioChunk)> m_deliver;
    std::function<void()> m_deviceLost;
    qsizetype m_blockBytes;
    bool m_stopping = false;
    QAudioSource *m_source = nullptr;
    QIODevice *m_input = nullptr;
    QByteArray m_pending;
};

class QtMultimediaCapture final : public AudioCapture {
public:
    // The context object lives on the thread that creates the capture, which is where queued calls
    // run. The flag is shared so that the callbacks hold their own reference to it.
    QtMultimediaCapture() : m_context(new QObject), m_alive(std::make_shared<std::atomic<bool>>(false)) {}
    ~QtMultimediaCapture() override {
        // The order matters: stop() joins the audio thread, so nothing more can be posted, and
        // deleting the context then discards the calls still queued, which hold a pointer to this
        // object.
        stop();
        delete m_context;
    }

    tl::expected<void, AudioCaptureError> start() override {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            return unavailable();
        }
        QAudioFormat format = device.preferredFormat();
        if (!sampleFormatOf(format.sampleFormat())) {
            format.setSampleFormat(QAudioFormat::Int16);
        }
        const auto sample = sampleFormatOf(format.sampleFormat());
        if (format.sampleRate() <= 0 || format.channelCount() <= 0 || !sample) {
            return unavailable();
        }
        auto converter =
            PCM16Converter::make({double(format.sampleRate()), format.channelCount(), *sample, true});
        if (!converter) {
            return unavailable();
        }
        // Stays as it was at the start of the run. Later changes go to the callback only, so
        // inputDescription() keeps telling the format actually being captured.
        m_description = describe(device, format);

        // Chunks cross to the main thread through its event queue (unbounded); a chunk posted
        // before stop() that arrives after it is dropped there.
        const QPointer<QObject> context = m_context;
        const std::shared_ptr<std::atomic<bool>> alive = m_alive;
        auto deliver = [this, context, alive](CapturedAudioChunk chunk) {
            QMetaObject::invokeMethod(
                context.data(),
                [this, alive, chunk = std::move(chunk)]() mutable {
                    if (alive->load() && onAudio) {
                        onAudio(std::move(chunk));
                    }
                },
                Qt::QueuedConnection);
        };
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("dz.audio"));
        m_thread->start(QThread::TimeCriticalPriority);
        // The loss is noticed on the audio thread, so it is posted to the main thread, where the
        // configuration callback runs.
        m_tap = new AudioTap(device, format, std::move(converter), std::move(deliver), [this, context, alive] {
            QMetaObject::invokeMethod(
                context.data(), [this, alive] {
                    if (alive->load()) {
                        configurationChanged();
                    }
                },
                Qt::QueuedConnection);
        });
        m_tap->moveToThread(m_thread.get());
        bool started = false;
        // The call blocks until the tap has answered, which is what makes it valid to capture a
        // local by reference. Chunks posted meanwhile wait in the main queue until after the flag
        // below is set.
        QMetaObject::invokeMethod(m_tap, [&started, tap = m_tap] { started = tap->start(); },
                                  Qt::BlockingQueuedConnection);
        m_alive->store(true);
        // The thread and the tap already exist at this point, so a failed source goes through the
        // same teardown as a normal end.
        if (!started) {
            stop();
            return tl::unexpected(AudioCaptureError{AudioCaptureError::Kind::engineFailed, QStringLiteral("QAudioSource")});
        }
        m_devices = std::make_unique<QMediaDevices>();
        QObject::connect(m_devices.get(), &QMediaDevices::audioInputsChanged, m_context, [this] {
            if (m_alive->load()) {
                // Refreshing the list here keeps the poll from reporting the same change again.
                m_inputs = inputIdentities();
                configurationChanged();
            }
        });
        // Qt 6.4's PulseAudio backend does not announce every change of the inputs: the list is
        // also compared once a second.
        m_inputs = inputIdentities();
        m_poll = std::make_unique<QTimer>();
        m_poll->setInterval(1000);
        QObject::connect(m_poll.get(), &QTimer::timeout, m_context, [this] {
            const QByteArrayList now = inputIdentities();
            if (now != m_inputs && m_alive->load()) {
                m_inputs = now;
                configurationChanged();
            }
        });
        m_poll->start();
        return {};
    }

    // A fresh description of the default input; nothing restarts.
    void configurationChanged() {
        if (onConfigurationChange) {
            const QAudioDevice current = QMediaDevices::defaultAudioInput();
            onConfigurationChange(describe(current, current.preferredFormat()));
        }
    }

    // Can be called repeatedly or before start(), since each part is checked or reset on its own.
    // The flag falls first, so calls already queued do nothing.
    void stop() override {
        const bool wasRunning = m_alive->exchange(false);
        m_poll.reset();
        m_devices.reset();
        if (m_tap) {
            AudioTap *tap = m_tap;
            m_tap = nullptr;
            // The tap and its source are stopped and deleted on the thread they belong to, while
            // its event loop still runs. Quitting the thread first would leave this blocking call
            // without anyone to answer it.
            QMetaObject::invokeMethod(tap, [tap] {
                tap->stop();
                delete tap;
            }, Qt::BlockingQueuedConnection);
        }
        if (m_thread) {
            m_thread->quit();
            m_thread->wait();
            m_thread.reset();
        }
        Q_UNUSED(wasRunning);
    }

    [[nodiscard]] AudioInputDescription inputDescription() const override { return m_description; }

private:
    // The inputs' ids, the default one first.
    static QByteArrayList inputIdentities() {
        // Putting the default first makes a switch of default visible even when the devices stay
        // the same: A, A, B becomes B, A, B.
        QByteArrayList ids{QMediaDevices::defaultAudioInput().id()};
        for (const QAudioDevice &device : QMediaDevices::audioInputs()) {
            ids.append(device.id());
        }
        return ids;
    }

    static tl::unexpected<AudioCaptureError> unavailable() {
        return tl::unexpected(AudioCaptureError{AudioCaptureError::Kind::microphoneUnavailable, {}});
    }

    QObject *m_context;
    std::shared_ptr<std::atomic<bool>> m_alive;
    std::unique_ptr<QThread> m_thread;
    AudioTap *m_tap = nullptr;
    std::unique_ptr<QMediaDevices> m_devices;
    std::unique_ptr<QTimer> m_poll;
    QByteArrayList m_inputs;
    AudioInputDescription m_description;
};

} // namespace

// Each capture has its own thread and flag, and opens no device until start().
std::unique_ptr<AudioCapture> QtMultimediaMicrophone::makeCapture() { return std::make_unique<QtMultimediaCapture>(); }

} // namespace dz
