// What DazEviza costs a desktop while it follows a field: the application as `scripts/run
// --desktop` starts it (its own local service), the GTK test window focused, then the process's
// CPU time (user + system, all threads, from /proc) while nothing happens for 60 s, and while
// 150 characters are typed through XTest one every 60 ms. On the headless desktop only
// (BenchDesktop.h says how to start one; without it this skips). Goals:
//   BM_IdleFollowingAField      "idle_percent" <= 0.1   (% of one core over 60 s)
//   BM_TypingOneKeyEvery60ms    "typing_percent" <= 3    (% of one core while typing),
//                               "cpu_ms_per_character" beside it; split at the last key into
//                               "keys_percent" (while the keys come) and "answer_cpu_ms" (the
//                               2 s after: the last check's debounce, answer and presentation)
// Each run also prints the threads that used CPU, so a wake that should not be there shows.
#include "BenchDesktop.h"
#include "BenchMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kIdleSeconds = 60;
constexpr int kCharacters = 150;
constexpr int kKeyIntervalMs = 60;

// utime + stime of /proc/<pid>[/task/<tid>]/stat, in clock ticks.
std::optional<long long> cpuTicks(const QString &statPath) {
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray line = file.readAll();
    // The command name may hold spaces: the fields count from the last ')'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = line.sliced(close + 2).split(' ');
    if (fields.size() < 13) {
        return std::nullopt;
    }
    return fields.at(11).toLongLong() + fields.at(12).toLongLong(); // utime, stime
}

double ticksPerSecond() { return double(::sysconf(_SC_CLK_TCK)); }

// Per thread (by its name and id) of `pid`.
std::map<QString, long long> threadTicks(qint64 pid) {
    std::map<QString, long long> ticks;
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + tid + u"/comm"_s);
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
        if (const auto value = cpuTicks(tasks + u'/' + tid + u"/stat"_s)) {
            ticks[name + u" ("_s + tid + u')'] = *value;
        }
    }
    return ticks;
}

void printBusyThreads(const char *phase, const std::map<QString, long long> &before,
                      const std::map<QString, long long> &after) {
    for (const auto &[thread, ticks] : after) {
        const auto found = before.find(thread);
        const long long used = ticks - (found == before.end() ? 0 : found->second);
        if (used > 0) {
            std::fprintf(stderr, "  %s: %s %.0f ms\n", phase, qPrintable(thread), 1000.0 * double(used) / ticksPerSecond());
        }
    }
}

// The direct child of `parent` (or its child) whose command is the application.
std::optional<qint64> applicationProcess(qint64 parent) {
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) {
            continue;
        }
        QFile comm(u"/proc/%1/comm"_s.arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "dazeviza") {
            continue;
        }
        // Walk up: the run script may start the application through a shell.
        for (qint64 ancestor = pid; ancestor > 1;) {
            QFile stat(u"/proc/%1/stat"_s.arg(ancestor));
            if (!stat.open(QIODevice::ReadOnly)) {
                break;
            }
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.sliced(line.lastIndexOf(')') + 2).split(' ');
            ancestor = fields.value(1).toLongLong();
            if (ancestor == parent) {
                return pid;
            }
        }
    }
    return std::nullopt;
}

// `scripts/run --desktop`, its lines read until one holds `text`.
class Run {
public:
    Run() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"DAZEVIZA_PLATFORM"_s);
        environment.remove(u"QT_QPA_PLATFORM"_s);
        environment.insert(u"BUILD_DIR"_s, QCoreApplication::applicationDirPath() + u"/.."_s);
        environment.insert(u"DZ_NO_SETUP"_s, u"1"_s);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(DZ_SOURCE_DIR "/scripts/run"), {u"--desktop"_s});
        m_process.waitForStarted(5000);
    }
    ~Run() {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(15000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    bool waitFor(const QString &text, int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds && m_process.state() == QProcess::Running) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine());
                std::fputs(qPrintable(u"  run: "_s + line), stderr);
                if (line.contains(text)) {
                    return true;
                }
            }
            m_process.waitForReadyRead(100);
        }
        return false;
    }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

struct Stage {
    dz::bench::GtkWindow window{u"Hello there, this is a note."_s};
    Run run;
    std::optional<qint64> application;

    bool ready(benchmark::State &state) {
        if (window.pid == 0) {
            state.SkipWithError("the GTK test window did not start");
            return false;
        }
        if (!run.waitFor(u"state: observing_field"_s, 30000)) {
            state.SkipWithError("the application did not follow the GTK window's field");
            return false;
        }
        application = applicationProcess(run.pid());
        if (!application) {
            state.SkipWithError("the application's process was not found");
            return false;
        }
        // Past its start: the first check, the socket's opening and the icons' loading.
        QThread::sleep(5);
        return true;
    }
};

// The stage, or nothing with the reason given to `state`.
std::unique_ptr<Stage> setStage(benchmark::State &state) {
    if (!dz::bench::useDesktop()) {
        state.SkipWithError("no headless desktop: set DZ_DESKTOP_READY_FILE (see BenchDesktop.h)");
        return nullptr;
    }
    auto stage = std::make_unique<Stage>();
    return stage->ready(state) ? std::move(stage) : nullptr;
}

void BM_IdleFollowingAField(benchmark::State &state) {
    const std::unique_ptr<Stage> stage = setStage(state);
    if (!stage) {
        return;
    }
    const QString stat = u"/proc/%1/stat"_s.arg(*stage->application);
    for (auto _ : state) {
        const auto threadsBefore = threadTicks(*stage->application);
        const auto before = cpuTicks(stat);
        QThread::sleep(kIdleSeconds);
        const auto after = cpuTicks(stat);
        if (!before || !after) {
            state.SkipWithError("the application ended");
            return;
        }
        const double cpuSeconds = double(*after - *before) / ticksPerSecond();
        state.SetIterationTime(cpuSeconds);
        state.counters["idle_percent"] = 100.0 * cpuSeconds / kIdleSeconds;
        printBusyThreads("idle", threadsBefore, threadTicks(*stage->application));
    }
}
BENCHMARK(BM_IdleFollowingAField)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TypingOneKeyEvery60ms(benchmark::State &state) {
    const std::unique_ptr<Stage> stage = setStage(state);
    if (!stage) {
        return;
    }
    xcb_connection_t *user = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(user)) {
        xcb_disconnect(user);
        state.SkipWithError("no XTest connection");
        return;
    }
    // Letters and spaces of the evdev map ("a s d f", space), as a person types words.
    const std::uint8_t keys[] = {38, 39, 40, 41, 65};
    const QString stat = u"/proc/%1/stat"_s.arg(*stage->application);
    for (auto _ : state) {
        const auto threadsBefore = threadTicks(*stage->application);
        const auto before = cpuTicks(stat);
        QElapsedTimer typing;
        typing.start();
        for (int i = 0; i < kCharacters; ++i) {
            const std::uint8_t key = keys[i % std::size(keys)];
            xcb_test_fake_input(user, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(user, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_flush(user);
            QThread::msleep(kKeyIntervalMs);
        }
        const double keySeconds = double(typing.elapsed()) / 1000.0;
        const auto afterKeys = cpuTicks(stat);
        // The last check's debounce and answer belong to the typing.
        QThread::sleep(2);
        const double seconds = double(typing.elapsed()) / 1000.0;
        const auto after = cpuTicks(stat);
        if (!before || !afterKeys || !after) {
            state.SkipWithError("the application ended");
            break;
        }
        const double cpuSeconds = double(*after - *before) / ticksPerSecond();
        state.SetIterationTime(cpuSeconds);
        state.counters["typing_percent"] = 100.0 * cpuSeconds / seconds;
        state.counters["cpu_ms_per_character"] = 1000.0 * cpuSeconds / kCharacters;
        // The same split where the keys end: while keys come, and the answer after them.
        state.counters["keys_percent"] = 100.0 * double(*afterKeys - *before) / ticksPerSecond() / keySeconds;
        state.counters["answer_cpu_ms"] = 1000.0 * double(*after - *afterKeys) / ticksPerSecond();
        printBusyThreads("typing", threadsBefore, threadTicks(*stage->application));
    }
    xcb_disconnect(user);
}
BENCHMARK(BM_TypingOneKeyEvery60ms)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

DZ_BENCHMARK_MAIN()
