// The journal of the fixes the user accepted: "fix-journal.json", a JSON array of the entries of
// the last 56 days (at most 5000), and beside it the streak file with the current FixStreak.
//
// Reads are lenient: a damaged element is skipped and a damaged streak file reads as no
// streak. Every change is one read-modify-write of both files under an exclusive hold of the
// journal's lock, so writers in other threads and processes never lose each other's entries.
// Both files are replaced whole and atomically, readable by the user alone.
//
// A journal remembers what it last wrote (the file's identity and its decoded entries, each
// with its bytes). A record that finds the file exactly as it left it reuses them and only
// splices the new entries in; any other file, another process's write included, is read and
// decoded whole. Copies of a journal share that memory; keep one journal per file to profit.
//
//   dz::FixJournal journal(dataFolder + u"/fix-journal.json"_s);
//   if (auto recorded = journal.record(batch, clock.wallTime(), calendar); !recorded) { ... }
//
// Every operation blocks on the file system and the lock: call it from a background thread.
#pragma once

#include "DazEvizaCore/Files/FileCoordination.h"
#include "DazEvizaCore/Models/FixJournalEntry.h"
#include "DazEvizaCore/Models/FixStreak.h"
#include "DazEvizaCore/Time/Calendar.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <tl/expected.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace dz {

struct FixJournalMemory;

struct FixJournalError {
    enum class Kind {
        coordination,   // the lock could not be taken
        createFolder,   // the journal's folder could not be made
        readJournal,    // the journal exists but could not be read: nothing was written
        moveAside,      // an unparsable journal could not be kept aside: nothing was written
        encodeJournal,  // the entries could not be written as JSON: nothing was written
        writeJournal,   // the new journal was not written: both files keep their content
        writeStreak,    // the journal holds the new entries, the streak file its old content
        removeStreak,   // the journal holds the new entries, the old streak file remains
    };

    Kind kind = Kind::coordination;
    SystemError error; // code 0 for encodeJournal

    // "FixJournalError.<kind>", as the event log names it.
    [[nodiscard]] QString diagnosticName() const;
    // The name, then the system's description and errno when a system call failed.
    [[nodiscard]] QString debugDescription() const;
    bool operator==(const FixJournalError &) const = default;
};

// The failed system call, if any, is the cause.
ReportedError reportedError(const FixJournalError &error);

class FixJournal {
public:
    // Entries older than this, counted back from the `now` of a record, are dropped.
    static constexpr std::chrono::seconds retention{4838400};
    // At most this many entries, the newest, remain after a record.
    static constexpr qsizetype maximumEntries = 5000;

    // A journal at the given file path. Nothing is read or created.
    explicit FixJournal(QString url);
    // Whether a record or clear only goes the long way (read, decode, encode the whole file).
    enum class Reuse { lastWritten, never };
    FixJournal(QString url, Reuse reuse);

    [[nodiscard]] const QString &url() const { return m_url; }
    // The journal path with its last extension replaced by "streak.json":
    // ".../fix-journal.json" -> ".../fix-journal.streak.json", ".../journal" -> ".../journal.streak.json".
    [[nodiscard]] QString streakURL() const;

    // The entries in file order; empty when the file is missing, unreadable or damaged.
    [[nodiscard]] QList<FixJournalEntry> entries() const;
    // The stored streak; absent when its file is missing or damaged.
    [[nodiscard]] std::optional<FixStreak> streak() const;

    // Appends `entries`, advances the streak with their dates in `calendar`, drops what is
    // older than `now` - retention and all but the newest maximumEntries, and writes both
    // files. An empty batch touches nothing. A journal that exists but cannot be read makes
    // this fail with both files untouched; one that reads but is no JSON array is first kept
    // aside as "<name>.unreadable-<UTC time>" and then replaced.
    tl::expected<void, FixJournalError> record(const QList<FixJournalEntry> &entries, WallTime now,
                                               const Calendar &calendar) const;
    // Empties the journal and removes the streak.
    tl::expected<void, FixJournalError> clear() const;

    // The journal file's format, for the fuzzer and the tests: absent when the data is not a
    // JSON array; damaged elements inside one are skipped. The streak file is FixStreak's
    // own JSON (FixStreak::decode / encode).
    [[nodiscard]] static std::optional<QList<FixJournalEntry>> decode(QByteArrayView data);
    [[nodiscard]] static tl::expected<QByteArray, EncodeError> encode(const QList<FixJournalEntry> &entries);

private:
    QString m_url;
    // What this journal (or a copy of it) last wrote; absent with Reuse::never.
    std::shared_ptr<FixJournalMemory> m_memory;
};

} // namespace dz
