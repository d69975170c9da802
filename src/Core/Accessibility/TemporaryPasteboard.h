// Borrowing the user's clipboard for one paste: everything it held is saved, the replacement is
// written with markers that tell clipboard managers to keep it out of their history, and the
// saved contents are put back afterwards, but only when nobody has changed the clipboard since.
// The composition root makes the one instance; the accessibility service's paste uses it.
//
//   std::optional<QUuid> lease = co_await temporary.replace(u"their"_s);   // nothing: not replaced
//   temporary.dispatched(*lease, hostProcessID, clock.monotonic());         // the paste key went out
//   ... the host pastes: delivery(*lease) turns fetched once it took the contents ...
//   std::optional<bool> restored = temporary.restore(*lease);             // true, false or superseded
//
// Contract (main thread only):
// - a clipboard handed over from another device is never replaced, nor one that cannot be
//   read whole (it could not be put back);
// - a replacement made while the previous one is still pending and still on the clipboard
//   saves nothing new: it carries the pending snapshot over, so what is put back at the end is
//   what the user had before the first of the overlapping pastes;
// - a write that fails is undone at once (the snapshot is put back) and nothing is pending;
// - restore answers true when the snapshot was put back, false when the lease was current but
//   the clipboard changed since (it is left alone), and nothing for any other id;
// - the snapshot is read without holding the calling thread; a replace asked for while another
//   one still reads its snapshot is declined ("snapshotBusy");
// - where the pasteboard sees who fetches its contents, a lease whose paste was dispatched
//   knows whether the host has fetched the replacement yet; restoring one it has not fetched
//   first has the pasteboard refuse the host's late fetch, so a paste the host still has queued
//   can never take the user's contents;
// - a lease still pending when the object goes is restored then.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/Pasteboard.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

namespace dz {

// The lease of one paste: handed back to finish the paste, it undoes that replacement only.
struct PasteboardLease {
    QUuid id;
    friend bool operator==(const PasteboardLease &, const PasteboardLease &) = default;
};

// Everything the pasteboard held: one map per item of every type that had data.
struct PasteboardSnapshot {
    QList<PasteboardItem> items;
    bool isRemote = false;
    bool isWhole = true; // false: the pasteboard could not be read whole, and items is empty

    PasteboardSnapshot() = default;
    explicit PasteboardSnapshot(const Pasteboard &pasteboard);
    // The snapshot of items read whole, or of a pasteboard that could not be (nothing).
    explicit PasteboardSnapshot(std::optional<QList<PasteboardItem>> whole);

    [[nodiscard]] qsizetype typeCount() const;
    // Puts the items back (each marked transient unless it already was); an empty snapshot
    // leaves the pasteboard empty. Whether the write succeeded.
    bool restore(Pasteboard &pasteboard) const;
};

class TemporaryPasteboard {
public:
    static constexpr QLatin1StringView remoteClipboardType{"com.apple.is-remote-clipboard"};
    static constexpr QLatin1StringView transientType{"org.nspasteboard.TransientType"};
    static constexpr QLatin1StringView concealedType{"org.nspasteboard.ConcealedType"};

    // `clock` times the snapshot (monotonic); both must outlive this object.
    TemporaryPasteboard(Pasteboard &pasteboard, const Clock &clock);
    ~TemporaryPasteboard();
    TemporaryPasteboard(const TemporaryPasteboard &) = delete;
    TemporaryPasteboard &operator=(const TemporaryPasteboard &) = delete;

    // How far the host is with the replacement of a lease.
    enum class Delivery {
        untracked, // the pasteboard cannot tell, the paste was never dispatched, or the lease is not pending
        awaited,   // dispatched, not fetched yet: the paste key may still be waiting in the host
        fetched,   // the host has taken the contents
    };

    // The id of the new lease, or nothing when the pasteboard was not replaced.
    [[nodiscard]] QCoro::Task<std::optional<QUuid>> replace(QString text);
    // The paste of lease `id` was dispatched to `processID` at `at` (monotonic).
    void dispatched(const QUuid &id, std::int32_t processID, Duration at);
    [[nodiscard]] Delivery delivery(const QUuid &id) const;
    // When the paste of a pending lease was dispatched.
    [[nodiscard]] std::optional<Duration> dispatchedAt(const QUuid &id) const;
    [[nodiscard]] std::optional<bool> restore(const QUuid &id);
    [[nodiscard]] bool holdsRemoteClipboard() const;

    // What the last replace() found: "snapshotMs", "snapshotCarried", "snapshotItemCount",
    // "snapshotTypeCount", "snapshotRemote"; or "snapshotRemote" and "snapshotDeclined" when it
    // declined a remote clipboard; or "snapshotMs" and "snapshotIncomplete" when it declined one
    // that could not be read whole; or "snapshotBusy" while another replace read its snapshot.
    [[nodiscard]] const QMap<QString, QString> &lastSnapshotMetadata() const { return m_lastSnapshotMetadata; }
    [[nodiscard]] bool hasPendingLease() const { return m_pending.has_value(); }
    // Puts back what a pending lease saved once its paste was dispatched, whoever holds it. A
    // lease not dispatched yet is left to its paste, which marks and restores it itself.
    void restoreDispatched();

private:
    struct Pending {
        QUuid id;
        PasteboardSnapshot snapshot;
        qint64 changeCount = 0;
        std::int32_t host = 0;             // set once dispatched
        std::optional<Duration> dispatchedAt;
    };

    Pasteboard &m_pasteboard;
    const Clock &m_clock;
    std::optional<Pending> m_pending;
    QMap<QString, QString> m_lastSnapshotMetadata;
    bool m_reading = false;
    // Tells a replace that resumes after its read whether this object still exists.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace dz
