// Whatever a journal file holds, a journal that remembers what it wrote and splices new
// entries in must leave the same bytes in both files as one that reads, decodes and encodes
// the whole journal on every record.
#include "DazEvizaCore/Models/FixJournal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

void start(const QString &path, QByteArrayView bytes) {
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    QFile file(path + QStringLiteral("/fix-journal.json"));
    if (!file.open(QIODevice::WriteOnly)) {
        std::abort();
    }
    file.write(bytes.data(), bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static QTemporaryDir root;
    static const dz::Calendar calendar = *dz::Calendar::make(QStringLiteral("de_DE"), QStringLiteral("Europe/Berlin"));
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString remembering = root.path() + QStringLiteral("/remembering");
    const QString full = root.path() + QStringLiteral("/full");
    start(remembering, bytes);
    start(full, bytes);
    const dz::FixJournal fast(remembering + QStringLiteral("/fix-journal.json"));
    const dz::FixJournal slow(full + QStringLiteral("/fix-journal.json"), dz::FixJournal::Reuse::never);

    // 2026-03-10 plus a time the input chooses, so retention and the streak see varied dates.
    auto now = dz::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 10)) +
        std::chrono::nanoseconds(std::int64_t(size) * 7'919'000'013);
    for (int round = 0; round < 3; ++round) {
        now += std::chrono::hours(13) + std::chrono::nanoseconds(round * 333);
        QList<dz::FixJournalEntry> batch;
        for (int k = 0; k <= round; ++k) {
            batch.append({QStringLiteral("teh"), QStringLiteral("the"), dz::CorrectionCategory::spelling,
                          now + std::chrono::nanoseconds(k * 101), k % 2 ? std::optional(QStringLiteral("en")) : std::nullopt});
        }
        const auto a = fast.record(batch, now, calendar);
        const auto b = slow.record(batch, now, calendar);
        if (a.has_value() != b.has_value() || (!a && a.error().kind != b.error().kind)) {
            std::abort();
        }
        if (contents(fast.url()) != contents(slow.url()) || contents(fast.streakURL()) != contents(slow.streakURL())) {
            std::abort();
        }
    }
    return 0;
}
