// The X11 clipboard spoken directly (ICCCM section 2, the selection protocol), on a connection
// of our own: what the clipboard and the clipboard keeper share.
//
// A paste on X11 is a conversation: the pasting application asks the owner of CLIPBOARD for a
// target (a type such as UTF8_STRING or image/png) and the owner answers into a property of the
// asker's window. Owning the selection ourselves lets the clipboard see every such request: who
// fetched the replacement and when, and it lets the owner refuse what a paste sent long ago
// asks for after the user's contents are back.
//
//   SelectionChannel channel;                           // nothing without DISPLAY: check ok()
//   x11selection::Offer offer = channel.read(deadline); // another owner's targets, whole or nothing
//   channel.take(offer);                                // we own CLIPBOARD and answer every request
//   channel.pump(deadline, [] { return done; });         // serves requests while it waits
//
// Rules kept by the owner:
// - the targets, types, formats and bytes are served exactly as offered; TARGETS, TIMESTAMP and
//   MULTIPLE are added, large data goes in INCR chunks;
// - a request stamped earlier than our ownership is refused (ICCCM): a paste key processed late
//   carries the time of the key, not of the contents that replaced ours since;
// - a process named by refuseLateFetchBy() has its next content request refused, with the
//   fallbacks it asks for within a second after it, unless a paste was sent to it again since
//   (expectFetchBy());
// - each content request answered is reported (with the asking process, from the X-Resource
//   extension; 0 when unknown) through onFetch.
//
// One thread uses a channel; the clipboard gives it a worker thread of its own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace dz {

using PasteboardItem = QMap<QString, QByteArray>;

namespace x11selection {

using Clock = std::chrono::steady_clock;

// One target as its owner answers it: the name asked for, the type and format (8, 16 or 32) of
// the answer, and its bytes (items of 16 and 32 bits in this machine's order, as XCB gives them).
struct Target {
    QByteArray name;
    QByteArray type;
    std::uint8_t format = 8;
    QByteArray data;
    friend bool operator==(const Target &, const Target &) = default;
};
using Offer = std::vector<Target>;

// The selection protocol's own targets, never contents.
[[nodiscard]] bool isProtocolTarget(QByteArrayView name);

// The pasteboard type of a target and back: UTF8_STRING is the plain-text type, every other
// target keeps its own name.
[[nodiscard]] QString pasteboardType(QByteArrayView target);
[[nodiscard]] QByteArray targetName(const QString &pasteboardType);

// The pasteboard item of an offer: every content target with its bytes.
[[nodiscard]] PasteboardItem itemFor(const Offer &offer);
// The offer of an item. A target that `read` (the offer last read) holds with the same bytes
// keeps the type and format it was read with, so a copy put back is served as its owner served
// it. A plain text with no other text target of its own, unless `read` held it so, also gets
// the usual text aliases ("text/plain;charset=utf-8", "text/plain", "TEXT", and "STRING" when
// it is Latin-1), and a concealed item the hint clipboard managers know
// ("x-kde-passwordManagerHint" = "secret").
[[nodiscard]] Offer offerFor(const PasteboardItem &item, const Offer &read = {});

// The keeper's input: the offer and the processes whose late fetch it refuses. Decoded strictly:
// nothing for anything but exactly what encodeKeeperInput() makes.
[[nodiscard]] QByteArray encodeKeeperInput(const Offer &offer, const std::vector<std::int32_t> &refused);
struct KeeperInput {
    Offer offer;
    std::vector<std::int32_t> refused;
};
[[nodiscard]] std::optional<KeeperInput> decodeKeeperInput(QByteArrayView bytes);

// Whether X server time `a` is earlier than `b` (the 32-bit millisecond clock wraps).
[[nodiscard]] bool isEarlier(std::uint32_t a, std::uint32_t b);

// The (target, property) pairs of a MULTIPLE request, from the requestor's ATOM_PAIR property
// (32-bit items); nothing when the list is malformed.
[[nodiscard]] std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> atomPairs(QByteArrayView data);

} // namespace x11selection

// A connection, a window of our own and the CLIPBOARD selection, read and owned.
class SelectionChannel {
public:
    using Offer = x11selection::Offer;
    // A fetch of our contents by `processID` (0: unknown).
    using FetchHandler = std::function<void(std::int32_t processID)>;
    // Another client became the owner (or the selection has none now).
    using OwnerChangeHandler = std::function<void()>;

    // Opens $DISPLAY; ok() tells whether that worked.
    SelectionChannel();
    ~SelectionChannel();
    SelectionChannel(const SelectionChannel &) = delete;
    SelectionChannel &operator=(const SelectionChannel &) = delete;

    // Whether the display is open and the connection still good.
    [[nodiscard]] bool ok() const;
    [[nodiscard]] int fileDescriptor() const;

    FetchHandler onFetch;
    OwnerChangeHandler onOwnerChange;

    // Handles every event waiting, then waits for more (up to `until`) while `done` is false.
    // Answers `done()` at the end.
    bool pump(x11selection::Clock::time_point until, const std::function<bool()> &done);
    // Handles what is waiting without blocking.
    void dispatchPending();
    // When the oldest unfinished answer gives up: what a waiting thread must wake for even
    // when nothing arrives. Nothing while no answer is in progress.
    [[nodiscard]] std::optional<x11selection::Clock::time_point> nextExpiry() const;

    // The current owner's offer, read whole before `until`: every content target it lists, its
    // refusals left out. Nothing when the owner was too slow or broke the protocol. An empty
    // offer when nobody owns the clipboard. Our own offer when we own it.
    [[nodiscard]] std::optional<Offer> read(x11selection::Clock::time_point until);

    // Owns CLIPBOARD with `offer` (an empty offer gives the selection up); false when the server
    // did not make us the owner.
    bool take(const Offer &offer);
    [[nodiscard]] bool owns() const { return m_owned; }
    [[nodiscard]] const Offer &offer() const { return m_offer; }
    void refuseLateFetchBy(std::int32_t processID);
    // A paste was sent to the process again: its fetches are wanted, a refusal still pending
    // for it goes (the key it was for may have been lost, and would otherwise cost this paste).
    void expectFetchBy(std::int32_t processID);
    [[nodiscard]] std::vector<std::int32_t> refusedProcesses() const;

    // Asks the clipboard manager (CLIPBOARD_MANAGER) to save our contents, serving its requests
    // until it answers or `until` passes; true when it saved them. False at once without one.
    bool handToManager(x11selection::Clock::time_point until);

private:
    struct Transfer; // an INCR answer in progress
    std::uint32_t atom(QByteArrayView name);
    QByteArray atomName(std::uint32_t atom);
    std::optional<std::uint32_t> serverTime(x11selection::Clock::time_point until);
    // The XCB event types are anonymous structures: the events pass as untyped pointers here.
    void handle(const void *event);
    void serve(const void *request);
    bool answer(std::uint32_t requestor, std::uint32_t property, const x11selection::Target &target);
    bool answerMultiple(std::uint32_t requestor, std::uint32_t property);
    void continueTransfer(const void *event);
    std::int32_t processOf(std::uint32_t window);
    bool refuses(std::int32_t processID);
    struct Converted {
        std::uint32_t type = 0;
        std::uint8_t format = 8;
        QByteArray data;
    };
    // Asks the owner for `target`; nothing when it refused or was too slow (`late` set then).
    std::optional<Converted> convert(std::uint32_t target, x11selection::Clock::time_point until, bool &late);
    std::optional<Converted> takeProperty(std::uint32_t property);

    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_window = 0;
    std::uint8_t m_xfixesEvent = 0;
    bool m_hasXfixes = false;
    bool m_hasResources = false;
    std::size_t m_maximumChunk = 65536;
    std::map<QByteArray, std::uint32_t> m_atoms;
    std::map<std::uint32_t, QByteArray> m_names;
    std::deque<void *> m_waiting; // read ahead while looking for one event

    bool m_owned = false;
    std::uint32_t m_ownedSince = 0;
    Offer m_offer;
    std::vector<Transfer> m_transfers;
    struct Refusal {
        std::int32_t processID = 0;
        std::optional<x11selection::Clock::time_point> burstEnds;
    };
    std::vector<Refusal> m_refusals;

    // What the read in progress waits for.
    struct Awaited {
        std::uint32_t target = 0;
        bool notified = false;
        std::uint32_t property = 0;
        bool newValue = false;
        std::optional<std::uint32_t> time;
    } m_awaited;
};

// `dazeviza --keep-clipboard`: reads a keeper input on `input`, owns CLIPBOARD with it, writes
// "owned\n" to `output` and closes it, then serves the copy until another owner takes the
// selection. The exit status: 0 after serving, 1 when the input or the display failed.
int runClipboardKeeper(int input, int output);

} // namespace dz
