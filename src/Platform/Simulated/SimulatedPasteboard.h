// The simulated desktop's pasteboard: items and a change count in memory, with what the system
// must cope with scripted in: a user's copy, contents handed over from another device (items
// carrying "com.apple.is-remote-clipboard") and writes that fail.
//
//   SimulatedPasteboard pasteboard;
//   desktop.setPasteSource([&pasteboard] { return pasteboard.plainText(); });   // command-V pastes it
//   pasteboard.userCopyText(u"mine"_s);
//   pasteboard.failWrites(1);                        // the next clearAndWrite fails
//   pasteboard.trackFetches();                       // fetchPlainText() is then a fetch seen
//
// Thread safety: the Pasteboard interface is used on the main thread, but the simulated
// keyboard reads plainText() on the accessibility executor when it pastes, so every member is
// safe from any thread.
#pragma once

#include "Platform/Pasteboard.h"

#include <mutex>
#include <optional>

namespace dz {

class SimulatedPasteboard final : public Pasteboard {
public:
    static constexpr QLatin1StringView remoteClipboardType{"com.apple.is-remote-clipboard"};

    [[nodiscard]] qint64 changeCount() const override;
    [[nodiscard]] QList<PasteboardItem> items() const override;
    bool clearAndWrite(const QList<PasteboardItem> &items) override;
    [[nodiscard]] bool tracksFetches() const override;
    void expectFetchBy(std::int32_t processID) override;
    [[nodiscard]] qint64 fetchCount() const override;
    void refuseLateFetchBy(std::int32_t processID) override;

    // MARK: the user and the world

    // What a copy in some application does: the contents are replaced and the count moves on.
    void userCopy(const QList<PasteboardItem> &items);
    void userCopyText(const QString &text);
    // A copy made on another device and handed over to this one.
    void remoteCopyText(const QString &text);
    // The next `times` calls of clearAndWrite empty the pasteboard and then fail to write.
    void failWrites(int times = 1);

    // Fetches are seen from now on, as on a desktop whose clipboard owner sees each request.
    void trackFetches();
    // What a paste takes: plainText(), counted as a fetch of the current contents; nothing for a
    // process refused by refuseLateFetchBy() (once, unless a paste was sent to it since).
    [[nodiscard]] std::optional<QString> fetchPlainText(std::int32_t processID = 0);

    // MARK: what happened

    [[nodiscard]] QList<std::int32_t> refusedProcesses() const;

    // The text of the first item with plain text: what a paste inserts.
    [[nodiscard]] std::optional<QString> plainText() const;
    // Calls of clearAndWrite so far, failed ones included.
    [[nodiscard]] int writeCount() const;

private:
    mutable std::mutex m_mutex;
    QList<PasteboardItem> m_items;
    qint64 m_changeCount = 0;
    int m_failingWrites = 0;
    int m_writeCount = 0;
    bool m_tracksFetches = false;
    qint64 m_fetches = 0;
    QList<std::int32_t> m_refused;
    QList<std::int32_t> m_everRefused;
};

} // namespace dz
