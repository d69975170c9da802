// The diagnostic log upload: staging throughput (one 10 MiB log file read, gzipped at zlib's
// default level and written as a private copy; goal 30 MB/s or more on one core), and the
// memory of a whole run against the local service peer (scripts/bench starts it): the peak
// resident growth of a run of 45 files of 10 MiB must stay under three times the largest file,
// whatever the number of files. The peak is reset through /proc/self/clear_refs and read from
// VmHWM.
//
//   bench_log_upload [--upload_files=45] [--upload_file_mib=10] [benchmark flags]
#include "BenchMain.h"

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaServices/LogUpload/DiagnosticLogUploader.h"
#include "DazEvizaServices/Network/QNetworkHttpTransport.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"
#include "DazEvizaServices/Network/TlsTrust.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <cstring>

using namespace dz;

namespace {

int uploadFiles = 45;
qint64 uploadFileBytes = qint64(10) << 20;

// Makes the base class's staging step callable by itself, so that it can be timed without an
// upload run.
class StagingUploader final : public DiagnosticLogUploader {
public:
    using DiagnosticLogUploader::DiagnosticLogUploader;
    using DiagnosticLogUploader::prepare;
};

// Stands in for the network while staging is timed: an exchange that is tried all the same comes
// back cancelled.
class NoTransport final : public HttpTransport {
public:
    QCoro::Task<HttpOutcome> send(HttpExchange, CancellationToken) override { co_return Cancelled{}; }
};

// JSON lines like the log's own, with enough variety that they compress as real logs do.
QByteArray logFile(qint64 bytes, quint32 seed) {
    // The seed fixes the random numbers but not the UUIDs, so two files made with one seed still
    // differ.
    QRandomGenerator random(seed);
    QByteArray out;
    out.reserve(bytes + 512);
    qint64 sequence = 0;
    while (out.size() < bytes) {
        // The time in the lines moves one second per line and wraps after an hour: sequence 3661
        // gives 3661 / 60 % 60 = 1 and 3661 % 60 = 1, so 00:01:01.
        out += QStringLiteral("{\"seq\":%1,\"ts\":\"2026-01-01T00:%2:%3.%4Z\",\"level\":\"info\",\"subsystem\":\"ai\","
                              "\"name\":\"transport.http_completed\",\"requestID\":\"%5\",\"metadata\":{\"durationMs\":\"%6\","
                              "\"statusCode\":\"200\",\"networkProtocol\":\"http/1.1\",\"responseByteCount\":\"%7\"}}\n")
                   .arg(sequence)
                   .arg(sequence / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(sequence % 60, 2, 10, QLatin1Char('0'))
                   .arg(random.bounded(1000), 3, 10, QLatin1Char('0'))
                   .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
                   .arg(random.bounded(2000))
                   .arg(random.bounded(100000))
                   .toUtf8();
        ++sequence;
    }
    // Through the last complete line only.
    return out.left(out.lastIndexOf('\n', bytes - 1) + 1);
}

// The "-bench-" in the name is what the upload run's filter looks for. Index 7 becomes 007.
QString plant(const QString &folder, int index, const QByteArray &bytes) {
    const QString path = folder + QStringLiteral("/events-20260101T000000000Z-bench-%1.jsonl").arg(index, 3, 10, QLatin1Char('0'));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        // Ends the process: with a file missing, the figures would describe a smaller load than
        // they claim.
        qFatal("cannot write a log file");
    }
    return path;
}

std::shared_ptr<DiagnosticLogStore> makeStore(const Clock &clock, const QString &folder) {
    DiagnosticLogStore::Options options;
    options.configuration = DiagnosticLogConfiguration{folder, 10 << 20, 1000, qint64(2) << 30};
    options.process = QStringLiteral("bench");
    options.minimumLevel = DiagnosticLogLevel::warning;
    options.fullFidelityEnabled = false;
    return std::make_shared<DiagnosticLogStore>(clock, std::move(options));
}

void BM_StageOneLogFile(benchmark::State &state) {
    ManualClock clock;
    QTemporaryDir logs;
    QTemporaryDir staging;
    const auto store = makeStore(clock, logs.path());
    NoTransport transport;
    StagingUploader uploader(DiagnosticLogUploader::Dependencies{
        .store = store, .baseURL = QUrl(QStringLiteral("https://127.0.0.1:1/")), .credentials = nullptr,
        .transport = transport, .defaults = std::make_shared<InMemoryUserDefaults>(), .clock = clock});
    const QByteArray contents = logFile(qint64(10) << 20, 1);
    const QString path = plant(logs.path(), 0, contents);
    qint64 gzipBytes = 0;
    for (auto _ : state) {
        const auto prepared = uploader.prepare({path}, staging.path());
        if (!prepared || prepared->size() != 1) {
            state.SkipWithError("staging failed");
            return;
        }
        gzipBytes = prepared->first().gzipByteCount;
        // Removing the staged copy is not timed, and it keeps copies from piling up in the folder
        // over the iterations.
        state.PauseTiming();
        QFile::remove(prepared->first().body);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * contents.size());
    // kIsRate divides the total by the measured time: ten iterations of about 10.49 MB in 2.5 s
    // give about 42. The bytes counted are those before compression.
    state.counters["MBps"] = benchmark::Counter(double(contents.size()) / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
    state.counters["ratio"] = double(contents.size()) / double(gzipBytes);
}
BENCHMARK(BM_StageOneLogFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Reads the number of one line in /proc/self/status, or gives -1 when there is none. The key needs
// its colon, since the number must come next: "VmRSS: 81234 kB" is cut to "81234 kB" and read as
// 81234.
qint64 statusKiB(const char *key) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(static_cast<qsizetype>(std::strlen(key))).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// Writing 5 sets the process's peak back to its present resident size. The file closes on return,
// so the byte has been handed over before the caller takes its baseline.
bool resetPeakResident() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// Empty when the ready file cannot be opened or holds no positive port. The certificates are
// installed once per process, before the upload run makes its network manager.
std::optional<int> peerPort() {
    QFile file(qEnvironmentVariable("DZ_PEER_READY_FILE"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    static const bool trusted = [] {
        installTrustedCertificates();
        return true;
    }();
    Q_UNUSED(trusted);
    const int port = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("port")).toInt();
    return port > 0 ? std::optional<int>(port) : std::nullopt;
}

void BM_UploadRunPeakResidentGrowth(benchmark::State &state) {
    const auto port = peerPort();
    if (!port) {
        state.SkipWithError("no peer: run through scripts/bench");
        return;
    }
    const qint64 fileBytes = uploadFileBytes;
    const int files = uploadFiles;
    double growthMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ManualClock clock;
        QTemporaryDir logs;
        QTemporaryDir staging;
        for (int i = 0; i < files; ++i) {
            // The bytes of one file are released before the next is built, but generating them
            // still raises the peak; hence the reset further down, after the setup.
            plant(logs.path(), i, logFile(fileBytes, quint32(i + 7)));
        }
        const auto store = makeStore(clock, logs.path());
        auto manager = makeServiceNetworkManager();
        QNetworkHttpTransport transport(*manager, clock);
        // The filter admits paths with "-bench-", which plant puts into the file names. Staged
        // copies go to a folder of their own, apart from the logs.
        DiagnosticLogUploader uploader(DiagnosticLogUploader::Dependencies{
            .store = store,
            .baseURL = QUrl(QStringLiteral("https://127.0.0.1:%1/t/bench-%2/").arg(*port).arg(QUuid::createUuid().toString(QUuid::WithoutBraces))),
            .credentials = nullptr,
            .transport = transport,
            .defaults = std::make_shared<InMemoryUserDefaults>(),
            .clock = clock,
            .includes = [](const QString &path) { return path.contains(QStringLiteral("-bench-")); },
            .temporaryDirectory = staging.path(),
        });
        if (!resetPeakResident()) {
            state.SkipWithError("/proc/self/clear_refs cannot be written");
            return;
        }
        // Taken after the reset and with the client already set up, so the growth counts the run
        // alone.
        const qint64 before = statusKiB("VmRSS:");
        state.ResumeTiming();
        const auto outcome = QCoro::waitFor(uploader.uploadIfDue());
        state.PauseTiming();
        const qint64 peak = statusKiB("VmHWM:");
        // A run that stopped early could show a low peak, so the figure is kept only if the full
        // number of files went up.
        if (outcome.kind() != DiagnosticLogUploader::Outcome::Kind::uploaded || outcome.files() != files) {
            state.SkipWithError(qPrintable(QStringLiteral("the run ended %1").arg(outcome.diagnosticName())));
            return;
        }
        // KiB to MiB: from 80,000 to a peak of 100,480 is 20,480 KiB or 20 MiB, which for files of
        // 10 MiB gives a growthPerLargestFile of 2.
        growthMiB = double(peak - before) / 1024.0;
        state.ResumeTiming();
    }
    state.counters["files"] = files;
    state.counters["fileMiB"] = double(fileBytes) / double(1 << 20);
    state.counters["peakGrowthMiB"] = growthMiB;
    state.counters["growthPerLargestFile"] = growthMiB / (double(fileBytes) / double(1 << 20));
}
BENCHMARK(BM_UploadRunPeakResidentGrowth)->Unit(benchmark::kSecond)->Iterations(1);

// Takes this benchmark's own flags out of the argument list.
void takeOwnFlags(int &argc, char **argv) {
    // The program name in argv[0] stays. kept is at most i, so moving arguments down does not
    // overwrite one still to be read.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--upload_files=")) {
            // 15 is the length of the flag with its equals sign. Text that is no number reads as 0
            // and is raised to 1.
            uploadFiles = std::max(1, argument.mid(15).toInt());
        } else if (argument.startsWith("--upload_file_mib=")) {
            uploadFileBytes = std::max<qint64>(1, argument.mid(18).toLongLong()) << 20;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
}

} // namespace

// The two extra flags are taken out before the benchmark library parses the list. The application
// object must exist before the benchmarks run, since QCoro::waitFor needs its event loop.
int main(int argc, char **argv) {
    takeOwnFlags(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
