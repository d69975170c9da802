/*
 * Gathers the journal's size, entries and streak from disk in one blocking call, and hands batches
 * to the journal for writing.
 */
#include "Core/Persistence/FixJournalFiles.h"

#include "DazEvizaCore/Models/FixJournal.h"

#include <QFileInfo>

namespace dz::fixJournalFiles {

Loaded load(const QString &url) {
    const FixJournal journal(url);
    Loaded loaded;
    const QFileInfo info(url);
    // Without a regular file at the path the size stays absent, which the store logs as
    // "fileExists" false.
    if (info.exists() && info.isFile()) {
        loaded.fileSizeBytes = info.size();
    }
    loaded.entries = journal.entries();
    loaded.streak = journal.streak();
    return loaded;
}

tl::expected<void, FixJournalError> record(const FixJournal &journal, const QList<FixJournalEntry> &batch, WallTime now,
                                           const Calendar &calendar) {
    return journal.record(batch, now, calendar);
}

} // namespace dz::fixJournalFiles
