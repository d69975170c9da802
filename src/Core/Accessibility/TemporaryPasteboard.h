// Borrowing the user's clipboard for one paste: everything it held is saved, the replacement is
// written with markers that tell clipboard managers to keep it out of their history, and the
// saved contents are put back afterwards, but only when nobody has changed the clipboard since.
// The composition root makes the one instance; the accessibility service's paste uses it.
//
//   std::optional<QUuid> lease = temporary.replace(u"their"_s);     // nothing: not replaced
//   ... the host pastes ...
//   std::optional<bool> restored = temporary.restore(*lease);      // true, false or superseded
//
// Contract (main thread only):
// - a clipboard handed over from another device is never replaced, nor one that cannot be
//   read whole (it could not be put back);
// - a replacement made while the previous one is still pending and still on the clipboard
//   saves nothing new: it carries the pending snapshot over, so what is put back at the end is
//   what the user had before the first of the overlapping pastes;
// - a write that fails is undone at once (the snapshot is put back) and nothing is pending;
// - restore answers true when the snapshot was put back, false when the lease was current but
//   the clipboard changed since (it is left alone), and nothing for any other id.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/Pasteboard.h"

#include <QMap>
#include <QString>
#include <QUuid>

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
    TemporaryPasteboard(const TemporaryPasteboard &) = delete;
    TemporaryPasteboard &operator=(const TemporaryPasteboard &) = delete;

    // The id of the new lease, or nothing when the pasteboard was not replaced.
    [[nodiscard]] std::optional<QUuid> replace(const QString &text);
    [[nodiscard]] std::optional<bool> restore(const QUuid &id);
    [[nodiscard]] bool holdsRemoteClipboard() const;

    // What the last replace() found: "snapshotMs", "snapshotCarried", "snapshotItemCount",
    // "snapshotTypeCount", "snapshotRemote"; or "snapshotRemote" and "snapshotDeclined" when it
    // declined a remote clipboard; or "snapshotMs" and "snapshotIncomplete" when it declined one
    // that could not be read whole.
    [[nodiscard]] const QMap<QString, QString> &lastSnapshotMetadata() const { return m_lastSnapshotMetadata; }
    [[nodiscard]] bool hasPendingLease() const { return m_pending.has_value(); }

private:
    struct Pending {
        QUuid id;
        PasteboardSnapshot snapshot;
        qint64 changeCount = 0;
    };

    Pasteboard &m_pasteboard;
    const Clock &m_clock;
    std::optional<Pending> m_pending;
    QMap<QString, QString> m_lastSnapshotMetadata;
};

} // namespace dz
