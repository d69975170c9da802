// The audio fixture's side for the tests marked "// test-needs: audio": its private PulseAudio
// server (exported from the ready file) and the pipe that is the default source's microphone.
//
//   QVERIFY(dz::test::useAudioFixture());
//   std::thread writer = dz::test::writeToPipe(dz::test::toPipeFormat(samples, rate));
//
// useAudioFixture() must run before the first audio device is opened.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dz::test {

// Sets the variables the fixture's ready file exports; whether the pipe is known.
inline bool useAudioFixture() {
    QFile ready(qEnvironmentVariable("DZ_AUDIO_READY_FILE"));
    if (!ready.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray &line : ready.readAll().split('\n')) {
        if (line.startsWith("export ")) {
            const QByteArray assignment = line.mid(7);
            const qsizetype equals = assignment.indexOf('=');
            qputenv(assignment.left(equals).constData(), assignment.mid(equals + 1));
        }
    }
    return qEnvironmentVariableIsSet("DZ_AUDIO_PIPE");
}

// 48 kHz stereo s16le of mono samples given at `rate` (linear interpolation).
inline QByteArray toPipeFormat(const std::vector<double> &mono, double rate) {
    const auto frames = qsizetype(double(mono.size()) * 48000.0 / rate);
    QByteArray bytes(frames * 4, '\0');
    for (qsizetype i = 0; i < frames; ++i) {
        const double at = double(i) * rate / 48000.0;
        const auto left = std::size_t(at);
        const double next = left + 1 < mono.size() ? mono[left + 1] : mono[left];
        const double value = mono[left] + (next - mono[left]) * (at - double(left));
        const auto sample = std::int16_t(std::clamp(value, -1.0, 1.0) * 32767.0);
        qToLittleEndian<std::int16_t>(sample, bytes.data() + 4 * i);
        qToLittleEndian<std::int16_t>(sample, bytes.data() + 4 * i + 2);
    }
    return bytes;
}

// Writes into the pipe from a thread of its own, in 50 ms pieces at about real pace (a little
// faster, so the source never runs dry in the middle). The sound server stops reading the pipe
// once nobody records, so a write that waits 3 s gives the rest up instead of blocking forever.
// A server that is gone ends the writer too: the open does not wait for a reader, and a write
// without one fails with EPIPE instead of raising the SIGPIPE that would end the test process.
inline std::thread writeToPipe(QByteArray bytes) {
    return std::thread([bytes = std::move(bytes)] {
        sigset_t brokenPipe;
        ::sigemptyset(&brokenPipe);
        ::sigaddset(&brokenPipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
        const int pipe = ::open(qgetenv("DZ_AUDIO_PIPE").constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipe < 0) {
            return;
        }
        constexpr qsizetype piece = 9600; // 50 ms of 48 kHz stereo s16le
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            const qsizetype size = std::min(piece, bytes.size() - at);
            qsizetype written = 0;
            int waited = 0;
            while (written < size) {
                const ssize_t n = ::write(pipe, bytes.constData() + at + written, size_t(size - written));
                if (n < 0 && errno == EAGAIN && waited < 3000) {
                    pollfd ready{pipe, POLLOUT, 0};
                    ::poll(&ready, 1, 100);
                    waited += 100;
                    continue;
                }
                if (n <= 0) {
                    ::close(pipe);
                    return;
                }
                written += n;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(45));
        }
        ::close(pipe);
    });
}

struct SpokenSentence {
    std::vector<double> samples; // mono, -1...1
    double rate = 0;
    [[nodiscard]] double seconds() const { return double(samples.size()) / rate; }
};

// The sentence as espeak-ng speaks it (its WAV output: 16-bit mono after a 44-byte header).
inline std::optional<SpokenSentence> speak(const QString &sentence) {
    QProcess speaker;
    speaker.start(QStringLiteral("espeak-ng"), {QStringLiteral("--stdout"), QStringLiteral("-s"), QStringLiteral("150"), sentence});
    if (!speaker.waitForFinished(20000) || speaker.exitCode() != 0) {
        return std::nullopt;
    }
    const QByteArray wav = speaker.readAllStandardOutput();
    if (wav.size() <= 44) {
        return std::nullopt;
    }
    SpokenSentence spoken;
    spoken.rate = qFromLittleEndian<quint32>(wav.constData() + 24);
    for (qsizetype at = 44; at + 1 < wav.size(); at += 2) {
        spoken.samples.push_back(double(qFromLittleEndian<std::int16_t>(wav.constData() + at)) / 32768.0);
    }
    return spoken.rate > 0 ? std::optional(spoken) : std::nullopt;
}

} // namespace dz::test
