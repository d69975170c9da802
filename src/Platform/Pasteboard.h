// The general pasteboard (the clipboard), in the original platform's vocabulary: a list of
// items, each a map from a type name ("public.utf8-plain-text", "org.nspasteboard.TransientType",
// ...) to that type's bytes, and a change count that moves on whenever anyone replaces the
// contents, so a reader can tell whether what it wrote is still there.
//
//   const qint64 before = pasteboard.changeCount();
//   if (!pasteboard.clearAndWrite({{{Pasteboard::plainTextType, text.toUtf8()}}})) { ... }
//   bool untouched = pasteboard.changeCount() == before + 1;
//   std::optional<QList<PasteboardItem>> saved = pasteboard.wholeItems();   // nothing: not whole
//
// Contract, for every backend:
// - main thread only;
// - clearAndWrite first empties the pasteboard (the change count moves on once), then writes
//   the items, offered to this machine only; it answers false when the items could not be
//   written, and the pasteboard is then left empty; an empty list only empties it;
// - items() answers every item with every type that has data, in order; an empty or
//   unreadable pasteboard answers no items;
// - wholeItems() answers the same items for a copy that must be put back whole later, or
//   nothing when they cannot be read whole (a type whose data is too slow to arrive);
//   readWholeItems() answers the same without holding the calling thread while another
//   application is asked for its data;
// - where the backend sees each application that takes the contents (tracksFetches()), a
//   fetch of what this process wrote last by the process named in expectFetchBy() moves
//   fetchCount() on (any fetch does where the asker cannot be known); refuseLateFetchBy()
//   makes the backend refuse that process's next fetch, whatever this process writes next,
//   until a paste is sent to that process again (expectFetchBy()).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

namespace dz {

using PasteboardItem = QMap<QString, QByteArray>;

class Pasteboard {
public:
    static constexpr QLatin1StringView plainTextType{"public.utf8-plain-text"};

    virtual ~Pasteboard() = default;
    [[nodiscard]] virtual qint64 changeCount() const = 0;
    [[nodiscard]] virtual QList<PasteboardItem> items() const = 0;
    virtual bool clearAndWrite(const QList<PasteboardItem> &items) = 0;
    [[nodiscard]] virtual std::optional<QList<PasteboardItem>> wholeItems() const { return items(); }
    [[nodiscard]] virtual QCoro::Task<std::optional<QList<PasteboardItem>>> readWholeItems() const {
        co_return wholeItems();
    }

    [[nodiscard]] virtual bool tracksFetches() const { return false; }
    // The process a paste of the current contents was sent to.
    virtual void expectFetchBy(std::int32_t processID) { (void)processID; }
    // Fetches of the current contents by that process (by anyone where askers are unknown).
    [[nodiscard]] virtual qint64 fetchCount() const { return 0; }
    // The process was sent a paste it never fetched: its next fetch is refused.
    virtual void refuseLateFetchBy(std::int32_t processID) { (void)processID; }
};

// For a desktop whose pasteboard the system cannot reach: empty, and every write fails.
class UnavailablePasteboard final : public Pasteboard {
public:
    [[nodiscard]] qint64 changeCount() const override { return 0; }
    [[nodiscard]] QList<PasteboardItem> items() const override { return {}; }
    bool clearAndWrite(const QList<PasteboardItem> &) override { return false; }
};

} // namespace dz
