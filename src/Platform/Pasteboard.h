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
//   nothing when they cannot be read whole (a type whose data is too slow to arrive).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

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
};

// For a desktop whose pasteboard the system cannot reach: empty, and every write fails.
class UnavailablePasteboard final : public Pasteboard {
public:
    [[nodiscard]] qint64 changeCount() const override { return 0; }
    [[nodiscard]] QList<PasteboardItem> items() const override { return {}; }
    bool clearAndWrite(const QList<PasteboardItem> &) override { return false; }
};

} // namespace dz
