// The fix journal's file operations as the journal store runs them on its background tasks.
// Kept in a unit of their own, apart from the diagnostic log's headers.
#pragma once

#include "DazEvizaCore/Models/FixJournal.h"
#include "DazEvizaCore/Models/FixJournalEntry.h"
#include "DazEvizaCore/Models/FixStreak.h"
#include "DazEvizaCore/Time/Calendar.h"

#include <QList>
#include <QString>

#include <tl/expected.hpp>

#include <optional>

namespace dz::fixJournalFiles {

struct Loaded {
    std::optional<qint64> fileSizeBytes;
    QList<FixJournalEntry> entries;
    std::optional<FixStreak> streak;
};

// Reads the size, the entries and the streak, in that order. Blocks.
Loaded load(const QString &url);
// FixJournal::record over the journal's files. Blocks.
tl::expected<void, FixJournalError> record(const FixJournal &journal, const QList<FixJournalEntry> &batch, WallTime now,
                                         const Calendar &calendar);

} // namespace dz::fixJournalFiles
