// One run: candidates, batches, presign, streamed PUTs, marks and the run's records.
#include "DazEvizaServices/LogUpload/DiagnosticLogUploader.h"
#include "DazEvizaServices/LogUpload/StagingFolder.h"

#include "DazEvizaCore/Files/FileIO.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <chrono>
#include <fcntl.h>

namespace dz {

using namespace std::chrono;

namespace {

const QString diagnosticsSubsystem = QStringLiteral("diagnostics");
const QString presignPath = QStringLiteral("v2/diagnostics/log-uploads");
constexpr qsizetype s3ErrorScanBytes = 4096;
constexpr qsizetype s3ErrorCodeMaximumLength = 64;

QString fileName(const QString &path) { return QFileInfo(path).fileName(); }

// A redirect, or the status 0 of an answer that was not HTTP, is not a success.
bool isSuccess(qint64 status) { return status >= 200 && status <= 299; }

// RFC 9110 token characters.
bool isTokenCharacter(QChar c) {
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')) {
        return true;
    }
    return QStringView(u"!#$%&'*+-.^_`|~").contains(c);
}

bool isHeaderName(const QString &name) {
    // The check for an empty name is needed because all_of is true for an empty range.
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), isTokenCharacter);
}

// Refuses just the characters that could end or cut a header line; an empty value and non-ASCII
// text pass.
bool isHeaderValue(const QString &value) {
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')) && !value.contains(QChar(0));
}

// The staging folder goes with the run, whichever way the run ends; normally the executor
// removes it, and this is only the fallback when the uploader went away mid-run.
struct StagingFolderGuard {
    QString path;
    // Set once this run has made the folder and cleared once the executor has removed it, so the
    // destructor leaves alone a folder that some other party had at that path.
    bool made = false;
    ~StagingFolderGuard() {
        if (made) {
            removeStagingFolder(path);
        }
    }
};

} // namespace

// A plain text scan, not an XML parse: it takes what lies between the first <Code> and the next
// </Code>, and only if that is 1 to 64 letters or digits. "<Code>AccessDenied</Code>" gives
// AccessDenied, while "<Code>Access Denied</Code>" gives nothing because of the space.
std::optional<QString> DiagnosticLogUploader::s3ErrorCode(QByteArrayView body) {
    // The min is required, since first() must not ask for more than the view holds. A closing tag
    // beyond the 4096 bytes counts as absent.
    const QString text = QString::fromUtf8(body.first(std::min(body.size(), s3ErrorScanBytes)));
    const QString open = QStringLiteral("<Code>");
    const qsizetype start = text.indexOf(open);
    if (start < 0) {
        return std::nullopt;
    }
    const qsizetype from = start + open.size();
    const qsizetype end = text.indexOf(QStringLiteral("</Code>"), from);
    if (end < 0) {
        return std::nullopt;
    }
    const QString code = text.mid(from, end - from);
    qsizetype characters = 0;
    // Walks code points, so a letter outside the basic plane counts once and not as two
    // surrogates.
    for (const char32_t c : QStringView(code).toUcs4()) {
        if (!QChar::isLetterOrNumber(c)) {
            return std::nullopt;
        }
        ++characters;
    }
    if (characters == 0 || characters > s3ErrorCodeMaximumLength) {
        return std::nullopt;
    }
    return code;
}

// Empty for anything but a refusal. The reason is the given error code or else the status: a 403
// with AccessDenied yields "AccessDenied", one without a code yields "http_403".
QMap<QString, QString> DiagnosticLogUploader::refusalMetadata(const LogUploadError &error) {
    const auto *refusal = std::get_if<LogUploadRefusal>(&error);
    if (!refusal) {
        return {};
    }
    return {{QStringLiteral("statusCode"), QString::number(refusal->statusCode)},
            {QStringLiteral("reason"), refusal->code.value_or(QStringLiteral("http_") + QString::number(refusal->statusCode))}};
}

// Decides how loudly a failure is recorded: these codes go in at info level and do not count as
// hard failures. An HTTP refusal never matches, whatever its status.
bool DiagnosticLogUploader::isConnectivityFailure(const LogUploadError &error) {
    static constexpr std::array<qint64, 6> codes{-1009, -1005, -1001, -1020, -1018, -1019};
    const auto *failure = std::get_if<URLLoadingError>(&error);
    return failure && std::find(codes.begin(), codes.end(), failure->code) != codes.end();
}

// Reads the eight digits after "events-" as year, month and day and returns the days since
// 1970-01-01, so "events-19700102" gives 1. Whatever follows the digits is ignored. A shorter
// name, a non-digit or an impossible date such as 20240230 gives nothing.
std::optional<qint64> DiagnosticLogUploader::fileNameDay(const QString &name) {
    const QString prefix = QStringLiteral("events-");
    if (!name.startsWith(prefix) || name.size() < prefix.size() + 8) {
        return std::nullopt;
    }
    int digits[8];
    for (int i = 0; i < 8; ++i) {
        const char16_t c = name.at(prefix.size() + i).unicode();
        // Compares with ASCII digits because the subtraction below relies on them; digits of other
        // scripts are refused.
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        digits[i] = c - u'0';
    }
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    const unsigned month = static_cast<unsigned>(digits[4] * 10 + digits[5]);
    const unsigned day = static_cast<unsigned>(digits[6] * 10 + digits[7]);
    const year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    if (!date.ok()) {
        return std::nullopt;
    }
    return sys_days(date).time_since_epoch().count();
}

bool DiagnosticLogUploader::isFutureDated(const QString &path, WallTime now) {
    const auto day = fileNameDay(fileName(path));
    // Tomorrow's UTC date is still accepted: on day 19800 a file of day 19801 passes and one of
    // day 19802 is held back. A name without a readable date is not future-dated, so such a file
    // is uploaded.
    return day && *day > utcDayNumber(now) + 1;
}

// Turns one presigned target into a request. A target without an https URL, or with a single unfit
// header, is rejected whole as an invalid response, which the run counts as a hard failure of that
// file.
tl::expected<QNetworkRequest, LogUploadError> DiagnosticLogUploader::requestFor(const LogUpload &target) {
    const auto url = target.httpsURL();
    if (!url) {
        return tl::unexpected(LogUploadError(CorrectionAPIError::invalidResponse()));
    }
    QNetworkRequest request(*url);
    for (const LogUploadHeader &header : target.headersToSend()) {
        // Written raw into the request: a stray CR or LF would add headers of the server's choosing.
        if (!isHeaderName(header.name) || !isHeaderValue(header.value)) {
            return tl::unexpected(LogUploadError(CorrectionAPIError::invalidResponse()));
        }
        // Latin-1 loses nothing in the name, as the token check has let only ASCII through.
        request.setRawHeader(header.name.toLatin1(), header.value.toUtf8());
    }
    return request;
}

void DiagnosticLogUploader::recordFailure(const QString &name, const LogUploadError &error,
                                          const QMap<QString, QString> &fields) {
    const DiagnosticLogLevel level = isConnectivityFailure(error) ? DiagnosticLogLevel::info : DiagnosticLogLevel::warning;
    // The callback refers to this function's arguments, often temporaries of the caller, so it is
    // valid only while record() runs.
    m_store->record(level, diagnosticsSubsystem, name, std::nullopt, std::nullopt, std::nullopt, [&] {
        DiagnosticFields metadata = GlitchTipReporter::errorAttributes(reportedError(error));
        metadata.insert(fields);
        metadata.insert(refusalMetadata(error));
        return metadata;
    });
}

// Does one run from start to end: list the candidates, make the staging folder, then per batch
// compress, presign, PUT and mark, and finally clean up. Blocking file work goes to the executor.
// The uploader can go away during any wait, so members are used after a co_await only once the
// token has been checked. A cancelled run ends as failed without a record.
QCoro::Task<DiagnosticLogUploader::Outcome> DiagnosticLogUploader::upload() {
    // Kept in the coroutine's own frame, so it can still be asked after the uploader is gone.
    const CancellationToken alive = m_lifetime.token();
    Clock &clock = m_clock;
    const Duration started = clock.monotonic();
    // Measures by the monotonic clock, so setting the wall clock during a run does not distort the
    // duration.
    const auto durationMs = [&clock, started] {
        return QString::number(duration_cast<milliseconds>(clock.monotonic() - started).count());
    };

    const WallTime now = clock.wallTime();
    // Takes copies of the store handle and the filter instead of the uploader itself, and one
    // reading of the time, so all names are judged against the same day.
    auto listing = [store = m_store, includesFile = m_includes, now] {
        store->flush();
        QStringList candidates;
        for (const QString &path : store->pendingUploadURLs()) {
            if ((!includesFile || includesFile(path)) && !isFutureDated(path, now)) {
                candidates.append(path);
            }
        }
        return candidates;
    };
    const auto listed = co_await m_executor->run(std::move(listing));
    // A missing result from the executor is treated like cancellation: the run fails and nothing
    // is recorded.
    if (alive.isCancelled() || !listed) {
        co_return Outcome::failed();
    }
    const QStringList candidates = *listed;
    m_store->record(DiagnosticLogLevel::info, diagnosticsSubsystem, QStringLiteral("upload.started"), std::nullopt,
                    std::nullopt, std::nullopt,
                    DiagnosticFields{{QStringLiteral("fileCount"), QString::number(candidates.size())}});

    // A fresh UUID per run keeps mkdir from meeting the folder of another run.
    StagingFolderGuard staging{m_temporaryDirectory + QStringLiteral("/DazEvizaLogUploads-") +
                               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()};
    auto making = [path = staging.path] { return createStagingFolder(path); };
    const auto made = co_await m_executor->run(std::move(making));
    if (alive.isCancelled() || !made) {
        co_return Outcome::failed();
    }
    // Two layers of result: the outer one says whether the executor ran the job, this inner one
    // whether the folder could be made. Only the inner failure is recorded.
    if (!*made) {
        recordFailure(QStringLiteral("upload.failed"), made->error(),
                      {{QStringLiteral("uploadedFileCount"), QStringLiteral("0")}, {QStringLiteral("durationMs"), durationMs()}});
        co_return Outcome::failed();
    }
    staging.made = true;

    // failedFiles counts each file that was tried and not sent, and decides the outcome.
    // hardFailures counts only failed PUTs that were not connectivity failures, and decides the
    // level of the final record. A file for which the service named no target raises only the
    // first.
    qint64 uploadedFiles = 0;
    qint64 uploadedBytes = 0;
    qint64 failedFiles = 0;
    qint64 hardFailures = 0;
    // Captures by reference, so the record shows the files uploaded up to the moment of the
    // failure.
    const auto runFailed = [&](const LogUploadError &error) {
        recordFailure(QStringLiteral("upload.failed"), error,
                      {{QStringLiteral("uploadedFileCount"), QString::number(uploadedFiles)},
                       {QStringLiteral("durationMs"), durationMs()}});
    };

    // mid() shortens the last batch by itself: with a batch size of 20, 45 candidates would go as
    // 20, 20 and 5.
    for (qsizetype first = 0; first < candidates.size(); first += batchSize) {
        auto preparing = [this, batch = candidates.mid(first, batchSize), folder = staging.path] {
            return prepare(batch, folder);
        };
        const auto prepared = co_await m_executor->run(std::move(preparing));
        if (alive.isCancelled() || !prepared) {
            co_return Outcome::failed();
        }
        if (!*prepared) {
            runFailed(prepared->error());
            const bool removed = co_await removeStaging(staging.path);
            // If the executor could not remove the folder, made stays true and the guard removes
            // it when the coroutine ends. The early exits below do the same.
            staging.made = !removed;
            co_return Outcome::failed();
        }
        const QList<PreparedFile> files = **prepared;
        // All files of the batch were skipped, so there is nothing to presign; later batches may
        // still hold some.
        if (files.isEmpty()) {
            continue;
        }
        auto answer = co_await presign(files);
        if (alive.isCancelled()) {
            co_return Outcome::failed();
        }
        if (!answer) {
            runFailed(answer.error());
            const bool removed = co_await removeStaging(staging.path);
            staging.made = !removed;
            co_return Outcome::failed();
        }
        // Targets age by the uploader's clock, and by the monotonic reading too: a wall clock
        // set back must not keep expired targets in use. Renewing early costs one request.
        WallTime presignedAt = m_clock.wallTime();
        Duration presignedAtElapsed = m_clock.monotonic();
        for (qsizetype i = 0; i < files.size(); ++i) {
            const PreparedFile &file = files.at(i);
            if (m_clock.wallTime() - presignedAt > presignLifetime ||
                m_clock.monotonic() - presignedAtElapsed > presignLifetime) {
                // Asks again only for the files not yet handled: at index 3 of 5, for the last
                // two. The new answer replaces the old one, which works because targets are looked
                // up by name and not by index. A failed renewal ends the whole run.
                answer = co_await presign(files.mid(i));
                if (alive.isCancelled()) {
                    co_return Outcome::failed();
                }
                if (!answer) {
                    runFailed(answer.error());
                    const bool removed = co_await removeStaging(staging.path);
                    staging.made = !removed;
                    co_return Outcome::failed();
                }
                presignedAt = m_clock.wallTime();
                presignedAtElapsed = m_clock.monotonic();
            }
            // Looks up the log's own file name, the one presign() sent, and not the staged name
            // with its UUID.
            const auto target = answer->upload(fileName(file.url));
            if (!target) {
                ++failedFiles; // stays pending for the next run
                continue;
            }
            const auto sent = co_await put(file, *target);
            if (alive.isCancelled()) {
                co_return Outcome::failed();
            }
            if (sent) {
                // Marked right after its PUT, so a run that breaks off later keeps the marks made
                // so far. The count is the size read when the copy was made, not the size the log
                // has by now.
                auto marking = [store = m_store, path = file.url, count = file.sourceByteCount] {
                    store->markUploaded(path, count);
                };
                const auto marked = co_await m_executor->run(std::move(marking));
                if (alive.isCancelled() || !marked) {
                    co_return Outcome::failed();
                }
                ++uploadedFiles;
                uploadedBytes += file.gzipByteCount;
                continue;
            }
            ++failedFiles;
            if (!isConnectivityFailure(sent.error())) {
                ++hardFailures;
            }
            // A failed PUT does not stop the run; the remaining files still get their turn.
            recordFailure(QStringLiteral("upload.file_failed"), sent.error(),
                          {{QStringLiteral("file"), fileName(file.url)},
                           {QStringLiteral("byteCount"), QString::number(file.gzipByteCount)}});
        }
    }

    // Runs after the last batch, once the marks are in place. Both removals share one job, which
    // owns its copy of the path.
    auto finishing = [store = m_store, path = staging.path] {
        store->removeUploadedLogs();
        removeStagingFolder(path);
    };
    const auto finished = co_await m_executor->run(std::move(finishing));
    if (alive.isCancelled() || !finished) {
        co_return Outcome::failed();
    }
    // Disarms the guard, as the folder is already gone.
    staging.made = false;
    m_store->record(hardFailures > 0 ? DiagnosticLogLevel::warning : DiagnosticLogLevel::info, diagnosticsSubsystem,
                    QStringLiteral("upload.completed"), std::nullopt, std::nullopt, std::nullopt,
                    DiagnosticFields{{QStringLiteral("fileCount"), QString::number(uploadedFiles)},
                                     {QStringLiteral("failedFileCount"), QString::number(failedFiles)},
                                     {QStringLiteral("gzipByteCount"), QString::number(uploadedBytes)},
                                     {QStringLiteral("durationMs"), durationMs()}});
    // One failed file makes the whole run count as failed, even if others were sent and marked:
    // three sent and one refused is a failure. A run with nothing to send succeeds with zero files
    // and bytes.
    if (failedFiles > 0) {
        co_return Outcome::failed();
    }
    co_return Outcome::uploaded(uploadedFiles, uploadedBytes);
}

// Returns whether the executor ran the removal, not whether each file was deleted. Nothing of the
// uploader is touched after the wait, so callers that only update their own locals and return need
// no token check.
QCoro::Task<bool> DiagnosticLogUploader::removeStaging(QString path) {
    auto removing = [path] { removeStagingFolder(path); };
    const auto removed = co_await m_executor->run(std::move(removing));
    co_return removed.has_value();
}

// Asks the service for one upload target per file. The list is taken by value so that it lives in
// this coroutine's frame across the waits.
QCoro::Task<tl::expected<LogUploadResponse, LogUploadError>> DiagnosticLogUploader::presign(QList<PreparedFile> files) {
    using Result = tl::expected<LogUploadResponse, LogUploadError>;
    const CancellationToken alive = m_lifetime.token();
    // Checked before anything is built, so neither the file names nor the bearer token leave over
    // plain HTTP.
    if (m_baseURL.scheme() != QLatin1String("https")) {
        co_return Result(tl::unexpect, CorrectionAPIError::invalidConfiguration());
    }
    QUrl url = m_baseURL;
    QString joined = url.path();
    // Joins with exactly one slash: a base path of "/api" or "/api/" both give
    // "/api/v2/diagnostics/log-uploads". A query or fragment of the base URL is dropped.
    if (!joined.endsWith(QLatin1Char('/'))) {
        joined += QLatin1Char('/');
    }
    url.setPath(joined + presignPath);
    url.setQuery(QString());
    url.setFragment(QString());

    LogUploadRequest body;
    for (const PreparedFile &file : files) {
        // Declares the compressed size, since the gzip copy is what the PUT sends.
        body.files.append(LogUploadFile{fileName(file.url), file.gzipByteCount});
    }
    auto encoded = body.encode();
    if (!encoded) {
        co_return Result(tl::unexpect, encoded.error());
    }

    HttpExchange exchange;
    exchange.method = "POST";
    exchange.timeout = presignTimeout;
    exchange.request.setUrl(url);
    // Optional, with a new identifier for each request. It runs before the fixed headers, so those
    // replace any of the same name that it sets.
    if (m_correlate) {
        m_correlate(exchange.request, QUuid::createUuid());
    }
    exchange.request.setRawHeader("Accept", "application/json");
    exchange.request.setRawHeader("Content-Type", "application/json");
    exchange.request.setRawHeader("X-DazEviza-Platform", platformName);
    exchange.body = std::move(*encoded);
    exchange.maximumAnswerBytes = maximumPresignAnswerBytes;

    if (m_credentials) {
        const auto token = co_await m_credentials->token();
        // Must come before the transport and the path check are used, because the uploader may
        // have gone while the token was read.
        if (alive.isCancelled()) {
            co_return Result(tl::unexpect, Cancelled{});
        }
        // A failed read counts as no token.
        if (token && *token && !(*token)->isEmpty()) {
            exchange.request.setRawHeader("Authorization", "Bearer " + (*token)->toUtf8());
        }
    }
    // Asked after the wait for the token, so the answer is current when the request goes out. It
    // is reported as a network failure with its own type name, which tells it apart from a real
    // loss of connection.
    if (pathIsExpensive()) {
        co_return Result(tl::unexpect, URLLoadingError{notConnectedURLErrorCode, QStringLiteral("dz::ExpensivePathBarred")});
    }

    const HttpOutcome outcome = co_await m_transport.send(std::move(exchange), alive);
    if (alive.isCancelled() || std::holds_alternative<Cancelled>(outcome)) {
        co_return Result(tl::unexpect, Cancelled{});
    }
    if (const auto *failure = std::get_if<HttpTransportFailure>(&outcome)) {
        co_return Result(tl::unexpect, URLLoadingError{failure->urlErrorCode, failure->errorType});
    }
    const auto &answer = std::get<HttpAnswer>(outcome);
    // The status is judged before the size: an oversized refusal keeps its status and only loses
    // its code, while an oversized success becomes a decode error below. A body that was cut off
    // is not parsed in either case.
    if (!isSuccess(answer.statusCode)) {
        co_return Result(tl::unexpect, LogUploadRefusal{answer.statusCode, answer.bodyTooLarge
                                                                              ? std::nullopt
                                                                              : LogUploadRefusal::envelopeCode(answer.body)});
    }
    if (answer.bodyTooLarge) {
        co_return Result(tl::unexpect,
                         DecodeError{DecodeError::Kind::syntax, QString(),
                                     QStringLiteral("answer larger than %1 bytes").arg(maximumPresignAnswerBytes), -1});
    }
    auto decoded = LogUploadResponse::decode(answer.body);
    if (!decoded) {
        co_return Result(tl::unexpect, decoded.error());
    }
    co_return Result(std::move(*decoded));
}

// Sends one staged copy to its target. The target is checked before the file is opened, and any
// 2xx status is success whatever the body says.
QCoro::Task<tl::expected<void, LogUploadError>> DiagnosticLogUploader::put(PreparedFile file, LogUpload target) {
    using Result = tl::expected<void, LogUploadError>;
    const CancellationToken alive = m_lifetime.token();
    auto request = requestFor(target);
    if (!request) {
        co_return Result(tl::unexpect, request.error());
    }
    // Asked again for each file, so a path that becomes expensive during a run fails the remaining
    // PUTs one by one without sending them.
    if (pathIsExpensive()) {
        co_return Result(tl::unexpect, URLLoadingError{notConnectedURLErrorCode, QStringLiteral("dz::ExpensivePathBarred")});
    }
    // Streamed from the copy: the body is never held in memory.
    auto opened = openFile(file.body, O_RDONLY | O_NOFOLLOW);
    if (!opened) {
        co_return Result(tl::unexpect, opened.error());
    }
    auto device = std::make_shared<QFile>();
    // On success the QFile takes over closing the descriptor, and only then does opened let go of
    // it below. Releasing earlier would leak it on failure; not releasing would leave it with two
    // owners.
    if (!device->open(opened->get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        co_return Result(tl::unexpect, SystemError::fromErrno(EBADF));
    }
    (void)opened->release();

    HttpExchange exchange;
    exchange.method = "PUT";
    exchange.timeout = putTimeout;
    exchange.request = std::move(*request);
    // The exchange shares ownership of the open file, which therefore does not depend on a local
    // of this coroutine.
    exchange.bodyDevice = std::move(device);
    exchange.maximumAnswerBytes = maximumPutAnswerBytes;
    exchange.answerOverflow = HttpExchange::AnswerOverflow::drain;
    const HttpOutcome outcome = co_await m_transport.send(std::move(exchange), alive);
    if (alive.isCancelled() || std::holds_alternative<Cancelled>(outcome)) {
        co_return Result(tl::unexpect, Cancelled{});
    }
    if (const auto *failure = std::get_if<HttpTransportFailure>(&outcome)) {
        co_return Result(tl::unexpect, URLLoadingError{failure->urlErrorCode, failure->errorType});
    }
    const auto &answer = std::get<HttpAnswer>(outcome);
    if (!isSuccess(answer.statusCode)) {
        // The object store answers in XML, hence the scan for a code here where presign() decodes
        // the service's JSON envelope.
        co_return Result(tl::unexpect, LogUploadRefusal{answer.statusCode, s3ErrorCode(answer.body)});
    }
    co_return Result();
}

} // namespace dz
