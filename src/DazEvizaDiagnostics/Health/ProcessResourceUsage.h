// The process's memory footprint, CPU times and thread count, for the periodic health event.
// On Linux the footprint is the resident set (VmRSS) and its peak the high-water mark (VmHWM)
// of /proc/self/status, and the thread count its "Threads" line; CPU times come from getrusage.
#pragma once

#include <QByteArrayView>
#include <QMap>
#include <QString>

namespace dz {

struct ProcessResourceUsage {
    double footprintMB = 0;
    double peakFootprintMB = 0;
    qint64 cpuUserMs = 0;
    qint64 cpuSystemMs = 0;
    qint64 threadCount = 0;

    bool operator==(const ProcessResourceUsage &) const = default;

    // Samples the running process; a reading that fails leaves its fields at 0.
    static ProcessResourceUsage current();
    // The figures of a /proc/<pid>/status text; lines it lacks or cannot read stay 0.
    static ProcessResourceUsage fromProcStatus(QByteArrayView status);
    // seconds × 1000 + microseconds ÷ 1000, truncating.
    static qint64 milliseconds(qint64 seconds, qint64 microseconds);

    [[nodiscard]] QMap<QString, QString> metadata() const;
};

} // namespace dz
