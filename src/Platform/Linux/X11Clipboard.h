// The desktop's clipboard (the X11 CLIPBOARD selection) as the general pasteboard, spoken over a
// connection of its own on a thread of its own, so no other application's clipboard can hold
// the main thread. The clipboard holds one item: each target is one of its types (UTF8_STRING
// is the plain-text type, every other target keeps its own name).
//
//   X11Clipboard clipboard(keeper);                        // keeper: how to leave a copy at quit
//   auto saved = co_await clipboard.readWholeItems();      // nothing: an owner too slow or broken
//   clipboard.clearAndWrite({{{Pasteboard::plainTextType, "their"}}});
//   clipboard.expectFetchBy(pid);                          // a paste was sent to pid
//   clipboard.fetchCount();                                // did it take the contents yet?
//
// Beyond the Pasteboard contract:
// - a read asks the owner for every target it lists within one bound for the whole read
//   (readLimit); an owner slower than that, or one that breaks the protocol, gives nothing, so
//   the contents are left alone rather than saved in part. The read runs on the clipboard's
//   thread: the calling thread only waits for the answer when it uses items() or wholeItems();
// - what is written is served exactly as given: a copy read earlier and written back offers
//   the very targets, types, formats and bytes its owner offered (with the text aliases and the
//   password-manager hint only for an item that brings no text alias of its own, see
//   x11selection::offerFor);
// - the change count moves on with every change of owner by another application, and once for
//   each clearAndWrite of our own;
// - every request of an application for the contents is seen (tracksFetches()), and a late
//   paste is refused as SelectionChannel says;
// - at destruction, contents of the user's that we still own are handed on: to the clipboard
//   manager when one runs, else to a keeper process started with `keeperCommand` (the
//   application's own executable with --keep-clipboard) that serves them until another owner
//   takes the selection. A replacement of ours (it carries the concealed marker) is never
//   handed on.
//
// Main thread only, like the Pasteboard.
#pragma once

#include "Platform/Linux/X11Selection.h"
#include "Platform/Pasteboard.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace dz {

class X11Clipboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds readLimit{1000};
    // How long quitting may wait for the clipboard manager or the keeper to take the contents.
    static constexpr std::chrono::milliseconds handOverLimit{3000};

    // Nothing without an X display.
    static std::unique_ptr<X11Clipboard> connect(std::optional<QStringList> keeperCommand = std::nullopt);
    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard &) = delete;
    X11Clipboard &operator=(const X11Clipboard &) = delete;

    [[nodiscard]] qint64 changeCount() const override { return m_changeCount; }
    [[nodiscard]] QList<PasteboardItem> items() const override;
    bool clearAndWrite(const QList<PasteboardItem> &items) override;
    [[nodiscard]] std::optional<QList<PasteboardItem>> wholeItems() const override;
    [[nodiscard]] QCoro::Task<std::optional<QList<PasteboardItem>>> readWholeItems() const override;

    [[nodiscard]] bool tracksFetches() const override { return true; }
    void expectFetchBy(std::int32_t processID) override;
    [[nodiscard]] qint64 fetchCount() const override;
    void refuseLateFetchBy(std::int32_t processID) override;

    // Hands the contents on now (as at destruction); whether someone took them.
    bool handOver();

private:
    using Command = std::function<void(SelectionChannel &)>;
    X11Clipboard(std::unique_ptr<SelectionChannel> channel, std::optional<QStringList> keeperCommand);
    void post(Command command) const;
    void run();
    std::optional<x11selection::Offer> readOffer() const;
    void remember(const x11selection::Offer &offer) const;

    std::optional<QStringList> m_keeperCommand;
    qint64 m_changeCount = 0;
    qint64 m_generation = 0;
    std::int32_t m_expectedFetcher = 0;
    QList<std::int32_t> m_fetchers; // of the current generation
    bool m_handedOver = false;
    // The offer last read, whose wire facts a copy written back keeps.
    mutable x11selection::Offer m_lastRead;

    std::unique_ptr<SelectionChannel> m_channel; // the worker's alone once it runs
    // The generation the worker last wrote (the worker's alone).
    std::shared_ptr<qint64> m_writtenGeneration;
    int m_wake = -1;
    mutable std::mutex m_mutex;
    mutable std::deque<Command> m_commands;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace dz
