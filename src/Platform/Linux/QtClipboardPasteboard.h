// The desktop's clipboard as the general pasteboard, through QClipboard (X11 selections). The
// clipboard holds one item: its MIME formats are the item's types, plain text under
// "public.utf8-plain-text", every other type under its own name.
//
//   QtClipboardPasteboard pasteboard(clock);               // needs the QGuiApplication
//   pasteboard.clearAndWrite({{{Pasteboard::plainTextType, "their"}, {concealed, {}}}});
//   auto saved = pasteboard.wholeItems();                  // nothing: a type was too slow
//
// Beyond the Pasteboard contract:
// - the change count moves on with every QClipboard::changed of the clipboard (another
//   application's copy included), and once for each clearAndWrite of our own;
// - a write of several items fails (and leaves the clipboard empty): it holds one;
// - an item carrying "org.nspasteboard.ConcealedType" is also written with
//   "x-kde-passwordManagerHint" = "secret", the marker the desktop's clipboard managers know;
// - another application's data arrives while the main thread waits: a type whose data takes
//   1 s or more ends the read there (the types after it are not asked for, so the wait happens
//   once, not once per type) and wholeItems() then answers nothing; so does a list of formats
//   that takes as long (an owner that never answers). One read serves every call
//   until the clipboard changes or the event loop turns.
//
// Main thread only.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/Pasteboard.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QClipboard;

namespace dz {

namespace clipboard {

// A type read that takes this long or longer ends the read.
inline constexpr std::chrono::milliseconds slowTypeRead{1000};
inline constexpr QLatin1StringView plainTextFormat{"text/plain"};
inline constexpr QLatin1StringView concealedType{"org.nspasteboard.ConcealedType"};
inline constexpr QLatin1StringView passwordManagerHintFormat{"x-kde-passwordManagerHint"};

// The pasteboard type of a clipboard format; nothing for X11's own selection targets
// ("TARGETS", "TIMESTAMP", ...), which are the protocol, not the contents.
[[nodiscard]] std::optional<QString> pasteboardType(const QString &format);
// The clipboard formats and data that carry a pasteboard item.
[[nodiscard]] QList<std::pair<QString, QByteArray>> formatsFor(const PasteboardItem &item);

struct ReadItem {
    PasteboardItem item;
    bool whole = true;
};
// Reads the formats in order through `read`, timing each on `clock`'s monotonic reading; a read
// of slowTypeRead or more ends it there (that type is left out) and the item is not whole.
[[nodiscard]] ReadItem readItem(const QStringList &formats, const std::function<QByteArray(const QString &)> &read,
                                const Clock &clock);
// The same, asking for the formats through `formats` first, timed like a type: a list that
// takes slowTypeRead or more gives an empty item that is not whole.
[[nodiscard]] ReadItem readItem(const std::function<QStringList()> &formats,
                                const std::function<QByteArray(const QString &)> &read, const Clock &clock);

} // namespace clipboard

class QtClipboardPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    // `clock` times the reads; it must outlive this object.
    explicit QtClipboardPasteboard(const Clock &clock, QObject *parent = nullptr);

    [[nodiscard]] qint64 changeCount() const override { return m_changeCount; }
    [[nodiscard]] QList<PasteboardItem> items() const override;
    bool clearAndWrite(const QList<PasteboardItem> &items) override;
    [[nodiscard]] std::optional<QList<PasteboardItem>> wholeItems() const override;

private:
    const clipboard::ReadItem &read() const;
    void forget() const;

    const Clock &m_clock;
    QClipboard *m_clipboard;
    qint64 m_changeCount = 0;
    bool m_writing = false;
    mutable std::optional<clipboard::ReadItem> m_read;
    mutable bool m_forgetScheduled = false;
};

} // namespace dz
