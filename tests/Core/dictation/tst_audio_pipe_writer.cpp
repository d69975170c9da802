// The audio fixture's pipe writer against readers that misbehave: none at all (the sound server
// is gone), one that holds the pipe open and never reads, one that reads a little and goes away.
// The writer must end each time and never take the test process down with it; otherwise a
// desktop test hangs or dies instead of failing with its own message.
#include "support/TestMain.h"
#include "support/audio/AudioPipe.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class AudioPipeWriterTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    QByteArray m_pipe;

    // Runs the writer and waits up to `limit` for it to end. A writer still stuck is freed by
    // opening the pipe's reading end once, so the test fails instead of hanging.
    bool writerEnds(QByteArray bytes, std::chrono::milliseconds limit) {
        std::atomic<bool> done = false;
        std::thread writer = dz::test::writeToPipe(std::move(bytes));
        std::thread watcher([&] {
            writer.join();
            done = true;
        });
        QDeadlineTimer deadline(limit);
        while (!done && !deadline.hasExpired()) {
            QThread::msleep(20);
        }
        const bool ended = done;
        while (!done) {
            const int rescue = ::open(m_pipe.constData(), O_RDONLY | O_NONBLOCK);
            QThread::msleep(50);
            if (rescue >= 0) {
                ::close(rescue);
            }
        }
        watcher.join();
        return ended;
    }

private Q_SLOTS:
    void init() {
        QVERIFY(m_folder.isValid());
        m_pipe = QFile::encodeName(m_folder.filePath(QStringLiteral("source.pipe")));
        ::unlink(m_pipe.constData());
        QCOMPARE(::mkfifo(m_pipe.constData(), 0600), 0);
        qputenv("DZ_AUDIO_PIPE", m_pipe);
    }

    // The sound server is gone: nobody will ever read.
    void noReader() { QVERIFY(writerEnds(QByteArray(9600, '\1'), std::chrono::seconds(5))); }

    // The server keeps the pipe open and stopped reading: the writer gives up after its wait.
    void stalledReader() {
        const int reader = ::open(m_pipe.constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        QVERIFY(writerEnds(QByteArray(256 * 1024, '\1'), std::chrono::seconds(10)));
        ::close(reader);
    }

    // The server reads a little, then goes away: the next write has no reader (EPIPE, and a
    // SIGPIPE that would end the whole test process).
    void readerGoesAway() {
        const int reader = ::open(m_pipe.constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        std::thread closer([reader] {
            char buffer[4096];
            for (int i = 0; i < 50; ++i) {
                if (::read(reader, buffer, sizeof buffer) > 0) {
                    break;
                }
                QThread::msleep(20);
            }
            ::close(reader);
        });
        const bool ended = writerEnds(QByteArray(20 * 9600, '\1'), std::chrono::seconds(10));
        closer.join();
        QVERIFY(ended);
    }
};

} // namespace

DZ_TEST_MAIN(AudioPipeWriterTest)
#include "tst_audio_pipe_writer.moc"
