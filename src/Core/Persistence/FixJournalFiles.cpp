#include "Core/Persistence/FixJournalFiles.h"

#include "DazEvizaCore/Models/FixJournal.h"

#include <QFileInfo>

namespace dz::fixJournalFiles {

Loaded load(const QString &url) {
    const FixJournal journal(url);
    Loaded loaded;
    const QFileInfo info(url);
    if (info.exists() && info.isFile()) {
        loaded.fileSizeBytes = info.size();
    }
    loaded.entries = journal.entries();
    loaded.streak = journal.streak();
    return loaded;
}

tl::expected<void, RecordFailure> record(const QString &url, const QList<FixJournalEntry> &batch, WallTime now,
                                         const Calendar &calendar) {
    const auto recorded = FixJournal(url).record(batch, now, calendar);
    if (recorded) {
        return {};
    }
    const FixJournalError &error = recorded.error();
    RecordFailure failure;
    failure.type = QStringLiteral("dz::FixJournalError");
    failure.domain = QStringLiteral("DazEviza.FixJournalError");
    failure.code = static_cast<qint64>(error.kind);
    failure.description = error.diagnosticName();
    if (error.error.code != 0) {
        failure.description += QStringLiteral(": ") + error.error.description() +
                               QStringLiteral(" (errno %1)").arg(error.error.code);
    }
    return tl::unexpected(std::move(failure));
}

} // namespace dz::fixJournalFiles
