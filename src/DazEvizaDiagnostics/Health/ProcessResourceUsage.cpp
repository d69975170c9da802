/*
 * Builds a resource snapshot from two sources: the text of /proc/self/status for memory and
 * threads, and getrusage for CPU times. Parsing is kept apart from sampling, so a status text can
 * be read without touching the running process. The result can then be turned into text entries
 * for an event.
 */
#include "DazEvizaDiagnostics/Health/ProcessResourceUsage.h"

#include <QFile>

#include <charconv>

#include <sys/resource.h>

namespace dz {

namespace {

constexpr double bytesPerMiB = 1048576.0;

// "VmRSS:\t  1234 kB" -> 1234; nothing when the line is missing or malformed.
std::optional<qint64> field(QByteArrayView status, QByteArrayView name) {
    qsizetype position = 0;
    while (position < status.size()) {
        qsizetype end = status.indexOf('\n', position);
        if (end < 0) {
            end = status.size();
        }
        const QByteArrayView line = status.sliced(position, end - position);
        position = end + 1;
        // The colon must come straight after the name, so a longer label that merely starts with
        // it does not match.
        if (!line.startsWith(name) || line.size() <= name.size() || line.at(name.size()) != ':') {
            continue;
        }
        // from_chars does not skip leading blanks, hence the trim; it stops at the first
        // non-digit, which leaves the " kB" unit unread.
        const QByteArrayView rest = line.sliced(name.size() + 1).trimmed();
        qint64 value = 0;
        const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (result.ec != std::errc() || value < 0) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

QString oneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

} // namespace

qint64 ProcessResourceUsage::milliseconds(qint64 seconds, qint64 microseconds) {
    // For example, 2 s and 345678 µs give 2000 + 345 = 2345.
    return seconds * 1000 + microseconds / 1000;
}

ProcessResourceUsage ProcessResourceUsage::fromProcStatus(QByteArrayView status) {
    ProcessResourceUsage usage;
    if (const auto rss = field(status, "VmRSS")) {
        // The kernel's kB are units of 1024 bytes, so 1234 kB becomes 1234 × 1024 ÷ 1048576, about
        // 1.205, which metadata shows as "1.2".
        usage.footprintMB = static_cast<double>(*rss) * 1024.0 / bytesPerMiB;
    }
    if (const auto peak = field(status, "VmHWM")) {
        usage.peakFootprintMB = static_cast<double>(*peak) * 1024.0 / bytesPerMiB;
    }
    if (const auto threads = field(status, "Threads")) {
        usage.threadCount = *threads;
    }
    return usage;
}

ProcessResourceUsage ProcessResourceUsage::current() {
    ProcessResourceUsage usage;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        // Replaces the whole struct, so it has to run before the CPU times are filled in.
        usage = fromProcStatus(status.readAll());
    }
    rusage resources{};
    if (getrusage(RUSAGE_SELF, &resources) == 0) {
        usage.cpuUserMs = milliseconds(resources.ru_utime.tv_sec, resources.ru_utime.tv_usec);
        usage.cpuSystemMs = milliseconds(resources.ru_stime.tv_sec, resources.ru_stime.tv_usec);
    }
    return usage;
}

QMap<QString, QString> ProcessResourceUsage::metadata() const {
    return {{QStringLiteral("footprintMB"), oneDecimal(footprintMB)},
            {QStringLiteral("peakFootprintMB"), oneDecimal(peakFootprintMB)},
            {QStringLiteral("cpuUserMs"), QString::number(cpuUserMs)},
            {QStringLiteral("cpuSystemMs"), QString::number(cpuSystemMs)},
            {QStringLiteral("threadCount"), QString::number(threadCount)}};
}

} // namespace dz
