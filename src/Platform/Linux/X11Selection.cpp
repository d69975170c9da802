/*
 * Exchanges the clipboard with other X11 clients, both as owner and as reader. The x11selection
 * functions translate between X targets and pasteboard items and pack an offer for another
 * process. SelectionChannel does the protocol on a connection and window of its own: take() claims
 * the clipboard and handle() then answers requests, while read() fetches what another client
 * offers. Calls that wait do so in pump(), which keeps dispatching events, so the channel goes on
 * serving others meanwhile. runClipboardKeeper() joins the two halves in a process that holds one
 * offer until another owner replaces it.
 */
#include "Platform/Linux/X11Selection.h"

#include <QLoggingCategory>

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include <poll.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSelection, "dz.platform.clipboard")

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace x11selection {

namespace {

constexpr QByteArrayView plainTextTarget = "UTF8_STRING";
constexpr QByteArrayView textAliases[] = {"text/plain;charset=utf-8", "text/plain", "TEXT", "STRING",
                                          "COMPOUND_TEXT"};
constexpr QByteArrayView plainTextType = "public.utf8-plain-text";
constexpr QByteArrayView concealedType = "org.nspasteboard.ConcealedType";
constexpr QByteArrayView passwordManagerHint = "x-kde-passwordManagerHint";
constexpr QByteArrayView keeperMagic = "DZKEEP1\n";
// No single target of a keeper input is larger (a clipboard image of a few screens fits).
constexpr quint64 keeperTargetLimit = quint64(1) << 30;
// Bounds both the targets and the refused processes, so a damaged count ends the decoding before
// its loop starts.
constexpr quint32 keeperCountLimit = 4096;

// Writes eight bytes, the highest first, whatever the machine's byte order: 258 becomes six zero
// bytes, then 1 and 2. Reader::number() is the inverse.
void putNumber(QByteArray &out, quint64 value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.append(char((value >> shift) & 0xff));
    }
}

// A cursor over the keeper's input. A failed read gives nullopt but does not rewind what it has
// consumed, so the whole input has to be given up after one. It holds only a view: the bytes must
// outlive it.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}
    std::optional<quint64> number() {
        if (m_bytes.size() - m_at < 8) {
            return std::nullopt;
        }
        quint64 value = 0;
        for (int i = 0; i < 8; ++i) {
            value = (value << 8) | quint8(m_bytes[m_at + i]);
        }
        m_at += 8;
        return value;
    }
    std::optional<QByteArray> bytes(quint64 limit) {
        const auto size = number();
        // The size is compared as an unsigned 64-bit number before it is narrowed to qsizetype, so
        // a huge length fails here and cannot turn negative in the slice.
        if (!size || *size > limit || quint64(m_bytes.size() - m_at) < *size) {
            return std::nullopt;
        }
        QByteArray value = m_bytes.sliced(m_at, qsizetype(*size)).toByteArray();
        m_at += qsizetype(*size);
        return value;
    }
    [[nodiscard]] bool atEnd() const { return m_at == m_bytes.size(); }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

} // namespace

// An empty name counts as a protocol target. atomName() returns one when an atom cannot be
// resolved, so such a target is skipped by the callers.
bool isProtocolTarget(QByteArrayView name) {
    static constexpr QByteArrayView protocol[] = {"TARGETS",         "MULTIPLE",         "TIMESTAMP",
                                                  "SAVE_TARGETS",    "DELETE",           "INSERT_SELECTION",
                                                  "INSERT_PROPERTY", "_QT_SELECTION",    "CLIPBOARD_MANAGER"};
    return name.isEmpty() || std::find(std::begin(protocol), std::end(protocol), name) != std::end(protocol);
}

// Only UTF8_STRING has a different name on the pasteboard side; other targets pass through under
// their own name. targetName() is the way back.
QString pasteboardType(QByteArrayView target) {
    return target == plainTextTarget ? QString::fromLatin1(plainTextType) : QString::fromUtf8(target);
}

QByteArray targetName(const QString &type) {
    return type == QLatin1StringView(plainTextType) ? plainTextTarget.toByteArray() : type.toUtf8();
}

// An item keeps just the name and the bytes. The property type and the format are lost here, which
// is why offerFor() also takes the offer that was read.
PasteboardItem itemFor(const Offer &offer) {
    PasteboardItem item;
    for (const Target &target : offer) {
        if (!isProtocolTarget(target.name)) {
            item.insert(pasteboardType(target.name), target.data);
        }
    }
    return item;
}

// Builds what to offer for an item. The entries come first, then text aliases and the password
// hint where the item lacks them.
Offer offerFor(const PasteboardItem &item, const Offer &read) {
    Offer offer;
    auto add = [&](QByteArray name, QByteArray type, QByteArray data) {
        // An entry whose name and bytes are unchanged gets its original type and format back, such
        // as a list of 32-bit atoms. Changed bytes become plain 8-bit data with the type given by
        // the caller.
        for (const Target &known : read) {
            if (known.name == name && known.data == data) {
                offer.push_back(known);
                return;
            }
        }
        offer.push_back({std::move(name), std::move(type), 8, std::move(data)});
    };
    for (auto entry = item.cbegin(); entry != item.cend(); ++entry) {
        const QByteArray name = targetName(entry.key());
        add(name, name, entry.value());
    }
    const auto text = item.constFind(QString::fromLatin1(plainTextType));
    const bool hasAlias = std::any_of(std::begin(textAliases), std::end(textAliases), [&](QByteArrayView alias) {
        return item.contains(QString::fromLatin1(alias));
    });
    // A copy put back offers what its owner offered, also when that was UTF8_STRING alone.
    const bool copied = text != item.cend() && std::any_of(read.cbegin(), read.cend(), [&](const Target &known) {
        return known.name == plainTextTarget && known.data == *text;
    });
    // Aliases are added only to text that came without any: an item that names one of them is left
    // as it is, and so is text copied from an offer.
    if (text != item.cend() && !hasAlias && !copied) {
        const QByteArray utf8 = *text;
        offer.push_back({"text/plain;charset=utf-8", "text/plain;charset=utf-8", 8, utf8});
        offer.push_back({"text/plain", "text/plain", 8, utf8});
        // TEXT leaves the encoding to the owner, so the property's type has to say which one was
        // chosen.
        offer.push_back({"TEXT", plainTextTarget.toByteArray(), 8, utf8});
        const QString decoded = QString::fromUtf8(utf8);
        // STRING is Latin-1. Text with "é" (U+00E9) still qualifies and is sent as the single byte
        // E9, while one "€" (U+20AC) drops the target. Characters beyond U+FFFF are surrogate
        // pairs here and fail the test too.
        const bool latin1 = std::all_of(decoded.cbegin(), decoded.cend(), [](QChar c) { return c.unicode() < 0x100; });
        if (latin1) {
            offer.push_back({"STRING", "STRING", 8, decoded.toLatin1()});
        }
    }
    // A hint that the item brings itself was already added by the loop above, with its own value,
    // and is not doubled.
    if (item.contains(QString::fromLatin1(concealedType)) && !item.contains(QString::fromLatin1(passwordManagerHint))) {
        offer.push_back({passwordManagerHint.toByteArray(), passwordManagerHint.toByteArray(), 8, "secret"});
    }
    return offer;
}

// The layout is the magic, the number of targets, then for each its name, type, format and data,
// and last the number of refused processes with their IDs. Strings and data are preceded by their
// length. decodeKeeperInput() has to read the same fields in the same order.
QByteArray encodeKeeperInput(const Offer &offer, const std::vector<std::int32_t> &refused) {
    QByteArray out(keeperMagic.data(), keeperMagic.size());
    putNumber(out, offer.size());
    for (const Target &target : offer) {
        putNumber(out, quint64(target.name.size()));
        out.append(target.name);
        putNumber(out, quint64(target.type.size()));
        out.append(target.type);
        putNumber(out, target.format);
        putNumber(out, quint64(target.data.size()));
        out.append(target.data);
    }
    putNumber(out, refused.size());
    for (const std::int32_t processID : refused) {
        // The step through quint32 keeps a negative ID from spreading its sign over 64 bits: -1 is
        // written as 4294967295, which the decoder rejects as out of range.
        putNumber(out, quint64(quint32(processID)));
    }
    return out;
}

// Accepts the input whole or not at all: the first field that is short, out of range or left over
// gives nullopt, never a partial offer.
std::optional<KeeperInput> decodeKeeperInput(QByteArrayView bytes) {
    if (!bytes.startsWith(keeperMagic)) {
        return std::nullopt;
    }
    Reader reader(bytes.sliced(keeperMagic.size()));
    KeeperInput input;
    const auto count = reader.number();
    if (!count || *count > keeperCountLimit) {
        return std::nullopt;
    }
    for (quint64 i = 0; i < *count; ++i) {
        auto name = reader.bytes(1024);
        auto type = reader.bytes(1024);
        const auto format = reader.number();
        auto data = reader.bytes(keeperTargetLimit);
        // The four reads are checked together; after a failed one the later values mean nothing,
        // but they are discarded here. The data must consist of whole units, since answer()
        // divides its size by the unit: 6 bytes of format 32 leave a remainder of 2 and are
        // rejected.
        if (!name || !type || !format || !data || name->isEmpty() || type->isEmpty() ||
            (*format != 8 && *format != 16 && *format != 32) || data->size() % qsizetype(*format / 8) != 0) {
            return std::nullopt;
        }
        input.offer.push_back({std::move(*name), std::move(*type), std::uint8_t(*format), std::move(*data)});
    }
    const auto refusedCount = reader.number();
    if (!refusedCount || *refusedCount > keeperCountLimit) {
        return std::nullopt;
    }
    for (quint64 i = 0; i < *refusedCount; ++i) {
        const auto processID = reader.number();
        // Zero is excluded because processOf() uses it for an unknown process.
        if (!processID || *processID == 0 || *processID > quint64(std::numeric_limits<std::int32_t>::max())) {
            return std::nullopt;
        }
        input.refused.push_back(std::int32_t(*processID));
    }
    if (!reader.atEnd()) {
        return std::nullopt;
    }
    return input;
}

// X timestamps are 32-bit milliseconds that wrap around after about 49.7 days, so the sign of the
// difference decides. For a = 0xFFFFFFF0 and b = 0x10 the difference is -32, so a is earlier
// although it is the larger number. This holds for times less than about 24.8 days apart.
bool isEarlier(std::uint32_t a, std::uint32_t b) { return std::int32_t(a - b) < 0; }

// Splits a MULTIPLE request's property into (target, property) pairs of 8 bytes. Empty data gives
// an empty list; nullopt means a pair was cut short.
std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> atomPairs(QByteArrayView data) {
    if (data.size() % 8 != 0) {
        return std::nullopt;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (qsizetype at = 0; at < data.size(); at += 8) {
        std::uint32_t target = 0;
        std::uint32_t property = 0;
        // Copied rather than cast, because a view's bytes need not be aligned for 32-bit reads.
        std::memcpy(&target, data.data() + at, 4);
        std::memcpy(&property, data.data() + at + 4, 4);
        pairs.emplace_back(target, property);
    }
    return pairs;
}

} // namespace x11selection

using namespace x11selection;

namespace {

// xcb hands out replies allocated with malloc, which the caller has to free. A failed request
// gives null, so each reply is tested before use.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T *value) {
    return Reply<T>(value, &std::free);
}

// The time a requestor may stay idle, not the length of a transfer: each chunk sent starts it
// anew.
constexpr auto transferLimit = std::chrono::seconds(10);
constexpr auto refusalBurst = std::chrono::seconds(1);

} // namespace

// One INCR transfer to another client's window. It has its own copy of the data, so a later take()
// with a new offer does not alter a transfer already running.
struct SelectionChannel::Transfer {
    std::uint32_t requestor = 0;
    std::uint32_t property = 0;
    std::uint32_t type = 0;
    std::uint8_t format = 8;
    QByteArray data;
    qsizetype sent = 0;
    // Set once the empty property that ends the transfer is written; the requestor's deletion of
    // that one completes it.
    bool endWritten = false;
    Clock::time_point expires;
};

// Sets up the connection, a window and the extensions. Without a display it returns before
// m_connection is assigned, and ok() is what tells the caller. XFixes and X-Resource are optional:
// lacking them costs the owner change notices and the process IDs.
SelectionChannel::SelectionChannel() {
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect reports failure through an object that still has to be disconnected.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) {
            xcb_disconnect(connection);
        }
        return;
    }
    m_connection = connection;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The roots come as a list, so the default screen is reached by stepping screenNumber times.
    for (int i = 0; i < screenNumber && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    m_root = screens.data->root;
    m_window = xcb_generate_id(connection);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The window is never mapped. It serves as selection owner, as requestor and as the place for
    // properties; the property events selected on it are what serverTime() and the INCR loop in
    // convert() wait for.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, m_window, m_root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    // The largest request, less room for the property request's own fields.
    const std::size_t maximumRequest = std::size_t(xcb_get_maximum_request_length(connection)) * 4;
    // The server states its limit in units of 4 bytes. A limit of 65535 units is 262140 bytes,
    // which leaves a chunk of 261116; the result is kept between 4 KiB and 1 MiB.
    m_maximumChunk = std::clamp<std::size_t>(maximumRequest > 1024 ? maximumRequest - 1024 : 4096, 4096, 1 << 20);

    if (const auto *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id); xfixes && xfixes->present) {
        // XFixes expects a client to negotiate the version before its other requests, so this
        // comes ahead of the selection below.
        auto version = reply(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
        if (version) {
            m_hasXfixes = true;
            m_xfixesEvent = xfixes->first_event;
            // Besides a new owner, this reports an owner that vanishes because its window is
            // destroyed or its client closes.
            xcb_xfixes_select_selection_input(connection, m_window, atom("CLIPBOARD"),
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }
    // processOf() depends on the client ID query, which X-Resource has from version 1.2 on.
    if (const auto *resources = xcb_get_extension_data(connection, &xcb_res_id); resources && resources->present) {
        auto version = reply(xcb_res_query_version_reply(connection, xcb_res_query_version(connection, 1, 2), nullptr));
        m_hasResources = version && (version->server_major > 1 || version->server_minor >= 2);
    }
    if (!m_hasResources) {
        qCInfo(lcSelection) << "no X-Resource extension: a fetch cannot be told from whom it came";
    }
    xcb_flush(connection);
}

SelectionChannel::~SelectionChannel() {
    // Events that still wait were allocated by xcb and belong to the channel until they are
    // handled.
    for (void *event : m_waiting) {
        std::free(event);
    }
    if (m_connection) {
        xcb_disconnect(m_connection);
    }
}

bool SelectionChannel::ok() const { return m_connection && !xcb_connection_has_error(m_connection); }

int SelectionChannel::fileDescriptor() const { return m_connection ? xcb_get_file_descriptor(m_connection) : -1; }

// Interns a name, creating the atom if the server does not know it. The first use of a name costs
// a round trip; later ones come from the cache, which is filled in both directions. A failure is
// not cached, so the next call asks again.
std::uint32_t SelectionChannel::atom(QByteArrayView name) {
    const QByteArray key = name.toByteArray();
    if (const auto found = m_atoms.find(key); found != m_atoms.end()) {
        return found->second;
    }
    auto answer = reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(key.size()), key.constData()), nullptr));
    const std::uint32_t value = answer ? answer->atom : std::uint32_t(XCB_ATOM_NONE);
    if (value != XCB_ATOM_NONE) {
        m_atoms.emplace(key, value);
        m_names.emplace(value, key);
    }
    return value;
}

QByteArray SelectionChannel::atomName(std::uint32_t value) {
    if (value == XCB_ATOM_NONE) {
        return {};
    }
    if (const auto found = m_names.find(value); found != m_names.end()) {
        return found->second;
    }
    auto answer = reply(xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, value), nullptr));
    if (!answer) {
        return {};
    }
    // The name in the reply has no terminating zero, so its length has to be passed along.
    QByteArray name(xcb_get_atom_name_name(answer.get()), xcb_get_atom_name_name_length(answer.get()));
    m_names.emplace(value, name);
    m_atoms.emplace(name, value);
    return name;
}

// Handles what has arrived without waiting for more. It takes the events set aside in m_waiting
// first, then those of the connection, and sends the replies with the flush at its end.
void SelectionChannel::dispatchPending() {
    if (!m_connection) {
        return;
    }
    while (!m_waiting.empty()) {
        void *event = m_waiting.front();
        // Taken off the queue before it is handled, so a nested dispatch cannot meet the same
        // event again.
        m_waiting.pop_front();
        handle(event);
        std::free(event);
    }
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        handle(event);
        std::free(event);
    }
    const auto now = Clock::now();
    // Swept after the events, so that a deletion which has just arrived can still renew its
    // transfer.
    std::erase_if(m_transfers, [&](const Transfer &transfer) { return transfer.expires <= now; });
    xcb_flush(m_connection);
}

// The earliest moment at which dispatchPending() has a transfer to drop, or nullopt while none is
// running.
std::optional<Clock::time_point> SelectionChannel::nextExpiry() const {
    std::optional<Clock::time_point> earliest;
    for (const Transfer &transfer : m_transfers) {
        if (!earliest || transfer.expires < *earliest) {
            earliest = transfer.expires;
        }
    }
    return earliest;
}

// Runs the channel until done() holds, the time is up or the connection fails. Events are
// dispatched before the first test, so those already queued count even when until has passed. The
// callbacks of handle() can run in here.
bool SelectionChannel::pump(Clock::time_point until, const std::function<bool()> &done) {
    while (m_connection && !xcb_connection_has_error(m_connection)) {
        dispatchPending();
        if (done()) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= until) {
            break;
        }
        pollfd descriptor{fileDescriptor(), POLLIN, 0};
        // Rounded up, since 0.4 ms cut down to 0 would make the loop spin until the deadline. One
        // wait lasts at most a second, after which expired transfers are swept again.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        ::poll(&descriptor, 1, int(std::min<long long>(wait, 1000)));
    }
    return done();
}

// Sorts one event to its handler. The event stays the caller's, who frees it afterwards.
void SelectionChannel::handle(const void *untyped) {
    const auto *event = static_cast<const xcb_generic_event_t *>(untyped);
    // The top bit marks events sent by another client, as a SelectionNotify is: it arrives as 159,
    // and the mask leaves 31.
    const std::uint8_t type = event->response_type & 0x7f;
    switch (type) {
    case XCB_SELECTION_REQUEST:
        serve(event);
        return;
    case XCB_SELECTION_CLEAR: {
        const auto *clear = reinterpret_cast<const xcb_selection_clear_event_t *>(event);
        if (clear->owner == m_window && clear->selection == atom("CLIPBOARD")) {
            m_owned = false;
        }
        return;
    }
    case XCB_SELECTION_NOTIFY: {
        const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
        // A belated answer for some other target, from a conversion that was given up, is dropped
        // by this test.
        if (notify->requestor == m_window && notify->target == m_awaited.target) {
            m_awaited.notified = true;
            m_awaited.property = notify->property;
        }
        return;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (notify->window == m_window) {
            // Only a new value counts. takeProperty() deletes this property as it reads it, and
            // that deletion is notified as well.
            if (notify->atom == atom("_DZ_SELECTION") && notify->state == XCB_PROPERTY_NEW_VALUE) {
                m_awaited.newValue = true;
            } else if (notify->atom == atom("_DZ_TIME")) {
                m_awaited.time = notify->time;
            }
        } else {
            // Events of foreign windows arrive because answer() asked for them on the requestor's
            // window.
            continueTransfer(notify);
        }
        return;
    }
    default:
        break;
    }
    // The code of an extension's event is known only at run time, so it cannot be a case of the
    // switch.
    if (m_hasXfixes && type == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
        // A change older than our own ownership was read before it: the contents are ours.
        const bool stale = m_owned && isEarlier(notify->selection_timestamp, m_ownedSince);
        // The test also passes when there is no owner left, so a clipboard that became ownerless
        // is reported like a new one.
        if (notify->owner != m_window && !stale) {
            m_owned = false;
            if (onOwnerChange) {
                onOwnerChange();
            }
        }
    }
}

// Asks the server which local process owns a window, at the cost of a round trip. Zero stands for
// unknown: no extension, no window, no reply or no process ID in it.
std::int32_t SelectionChannel::processOf(std::uint32_t window) {
    if (!m_hasResources || window == XCB_WINDOW_NONE) {
        return 0;
    }
    xcb_res_client_id_spec_t wanted{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto answer = reply(xcb_res_query_client_ids_reply(m_connection, xcb_res_query_client_ids(m_connection, 1, &wanted),
                                                       nullptr));
    if (!answer) {
        return 0;
    }
    for (auto ids = xcb_res_query_client_ids_ids_iterator(answer.get()); ids.rem; xcb_res_client_id_value_next(&ids)) {
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && ids.data->length >= 4) {
            return std::int32_t(*xcb_res_client_id_value_value(ids.data));
        }
    }
    return 0;
}

// Decides on one request and moves the refusal along, so it is more than a query. The first
// request starts a burst of one second in which the process is refused; the first one after it
// removes the refusal and is served. Requests at 0 s and 0.4 s are turned down, one at 1.2 s
// succeeds.
bool SelectionChannel::refuses(std::int32_t processID) {
    auto found = std::find_if(m_refusals.begin(), m_refusals.end(),
                              [&](const Refusal &refusal) { return refusal.processID == processID; });
    // Without the X-Resource extension nobody can be told apart: the next asker stands for all.
    if (found == m_refusals.end() && processID == 0 && !m_hasResources) {
        found = m_refusals.begin();
    }
    // A requestor of unknown process is served when the extension is there, as refusals hold
    // positive IDs only.
    if (found == m_refusals.end()) {
        return false;
    }
    const auto now = Clock::now();
    if (!found->burstEnds) {
        found->burstEnds = now + refusalBurst;
        qCInfo(lcSelection) << "refused a late paste of process" << processID;
        return true;
    }
    if (now < *found->burstEnds) {
        return true;
    }
    m_refusals.erase(found);
    return false;
}

void SelectionChannel::refuseLateFetchBy(std::int32_t processID) {
    if (processID <= 0) {
        return;
    }
    const bool known = std::any_of(m_refusals.cbegin(), m_refusals.cend(),
                                   [&](const Refusal &refusal) { return refusal.processID == processID; });
    // A refusal already noted is left alone, so a burst that has begun keeps its end.
    if (!known) {
        m_refusals.push_back({processID, std::nullopt});
    }
}

// Withdraws the refusal, begun or not, so that the next request of this process is served.
void SelectionChannel::expectFetchBy(std::int32_t processID) {
    std::erase_if(m_refusals, [&](const Refusal &refusal) { return refusal.processID == processID; });
}

std::vector<std::int32_t> SelectionChannel::refusedProcesses() const {
    std::vector<std::int32_t> processes;
    for (const Refusal &refusal : m_refusals) {
        processes.push_back(refusal.processID);
    }
    return processes;
}

// Writes one target into the requestor's property, or starts an INCR transfer for it. True means
// that the caller may announce the property; false that nothing was written.
bool SelectionChannel::answer(std::uint32_t requestor, std::uint32_t property, const Target &target) {
    const std::uint32_t type = atom(target.type);
    if (type == XCB_ATOM_NONE) {
        return false;
    }
    const std::uint32_t unit = target.format / 8;
    if (std::size_t(target.data.size()) <= m_maximumChunk) {
        // The length is counted in units of the format, not in bytes: 400 bytes of format 32 are
        // 100 units.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, type, target.format,
                            std::uint32_t(target.data.size() / unit), target.data.constData());
        return true;
    }
    // Too large for one request: the INCR protocol, one chunk each time the requestor deletes
    // the property.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Has to be selected before the requestor hears of the property, or its first deletion could
    // be missed. Event masks are kept per client, so the requestor's own selection is not
    // disturbed.
    xcb_change_window_attributes(m_connection, requestor, XCB_CW_EVENT_MASK, &events);
    // The INCR value is only a lower bound for the size, so capping it to 31 bits is still a valid
    // announcement.
    const std::uint32_t size = std::uint32_t(std::min<qsizetype>(target.data.size(), 0x7fffffff));
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, atom("INCR"), 32, 1, &size);
    m_transfers.push_back({requestor, property, type, target.format, target.data, 0, false, Clock::now() + transferLimit});
    return true;
}

// Takes a transfer one step further for each deletion. With 600000 bytes and a chunk of 261116,
// the first three deletions bring 261116, 261116 and 77768 bytes, the fourth the empty property,
// and the fifth ends the transfer.
void SelectionChannel::continueTransfer(const void *untyped) {
    const auto &event = *static_cast<const xcb_property_notify_event_t *>(untyped);
    // Our own writes are notified too, as new values, and must not advance the transfer.
    if (event.state != XCB_PROPERTY_DELETE) {
        return;
    }
    const auto found = std::find_if(m_transfers.begin(), m_transfers.end(), [&](const Transfer &transfer) {
        return transfer.requestor == event.window && transfer.property == event.atom;
    });
    if (found == m_transfers.end()) {
        return;
    }
    Transfer &transfer = *found;
    const std::uint32_t unit = transfer.format / 8;
    if (transfer.sent < transfer.data.size()) {
        std::size_t chunk = std::min<std::size_t>(m_maximumChunk, std::size_t(transfer.data.size() - transfer.sent));
        // A unit must not be split between two chunks.
        chunk -= chunk % unit;
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type,
                            transfer.format, std::uint32_t(chunk / unit), transfer.data.constData() + transfer.sent);
        transfer.sent += qsizetype(chunk);
        transfer.expires = Clock::now() + transferLimit;
    } else if (!transfer.endWritten) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type,
                            transfer.format, 0, nullptr);
        transfer.endWritten = true;
    } else {
        const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(m_connection, transfer.requestor, XCB_CW_EVENT_MASK, &none);
        m_transfers.erase(found);
    }
    xcb_flush(m_connection);
}

// Answers several targets in one request. The property lists pairs of target and destination; it
// is read without deleting it, because the same list goes back with the failures marked. False
// means that the list itself was unusable.
bool SelectionChannel::answerMultiple(std::uint32_t requestor, std::uint32_t property) {
    auto pairsReply = reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x100000),
        nullptr));
    if (!pairsReply || pairsReply->format != 32) {
        return false;
    }
    auto pairs = atomPairs(QByteArrayView(static_cast<const char *>(xcb_get_property_value(pairsReply.get())),
                                          xcb_get_property_value_length(pairsReply.get())));
    if (!pairs) {
        return false;
    }
    const std::int32_t processID = processOf(requestor);
    // Bound by reference: a destination set to none below changes the list that is written back,
    // which is how the requestor learns which targets failed.
    for (auto &[target, destination] : *pairs) {
        const QByteArray name = atomName(target);
        bool answered = false;
        if (destination != XCB_ATOM_NONE && !isProtocolTarget(name)) {
            const auto found = std::find_if(m_offer.cbegin(), m_offer.cend(),
                                            [&](const Target &offered) { return offered.name == name; });
            // refuses() is asked last, so a request for a target that is not offered does not
            // start a burst.
            if (found != m_offer.cend() && !refuses(processID)) {
                // Inside MULTIPLE each answer must fit one request.
                answered = std::size_t(found->data.size()) <= m_maximumChunk && answer(requestor, destination, *found);
                if (answered && onFetch) {
                    onFetch(processID);
                }
            }
        }
        if (!answered) {
            destination = XCB_ATOM_NONE;
        }
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, atom("ATOM_PAIR"), 32,
                        std::uint32_t(pairs->size() * 2), pairs->data());
    return true;
}

// Answers a request for the clipboard. Whatever the outcome, the requestor gets a SelectionNotify,
// since it would otherwise wait until its own timeout; a property of none tells it that the
// request failed.
void SelectionChannel::serve(const void *untyped) {
    const auto &request = *static_cast<const xcb_selection_request_event_t *>(untyped);
    // Obsolete requestors name no property: the target's name is the property then.
    const std::uint32_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    bool answered = false;
    // A request dated before our ownership was meant for the previous owner and is turned down.
    // XCB_CURRENT_TIME carries no date and is accepted.
    const bool current = m_owned && request.selection == atom("CLIPBOARD") &&
        !(request.time != XCB_CURRENT_TIME && isEarlier(request.time, m_ownedSince));
    if (current) {
        const QByteArray name = atomName(request.target);
        if (name == "TARGETS") {
            // Listing the targets is not a fetch: it neither consults the refusals nor calls
            // onFetch.
            std::vector<std::uint32_t> atoms{atom("TARGETS"), atom("TIMESTAMP"), atom("MULTIPLE")};
            for (const Target &target : m_offer) {
                atoms.push_back(atom(target.name));
            }
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                std::uint32_t(atoms.size()), atoms.data());
            answered = true;
        } else if (name == "TIMESTAMP") {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32,
                                1, &m_ownedSince);
            answered = true;
        } else if (name == "MULTIPLE") {
            // The pairs are stored in the property that the request names, so the fallback to the
            // target's name cannot work here.
            answered = request.property != XCB_ATOM_NONE && answerMultiple(request.requestor, property);
        } else {
            const auto found = std::find_if(m_offer.cbegin(), m_offer.cend(),
                                            [&](const Target &offered) { return offered.name == name; });
            if (found != m_offer.cend()) {
                const std::int32_t processID = processOf(request.requestor);
                if (!refuses(processID)) {
                    answered = answer(request.requestor, property, *found);
                    if (answered && onFetch) {
                        onFetch(processID);
                    }
                }
            }
        }
    }
    // Sent after the property is written, because the requestor reads it as soon as this arrives.
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = answered ? property : std::uint32_t(XCB_ATOM_NONE);
    xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
    xcb_flush(m_connection);
}

// Gets a current server timestamp by way of a property event. take() needs a real one, as
// ownership is later compared with the times of requests and owner changes.
std::optional<std::uint32_t> SelectionChannel::serverTime(Clock::time_point until) {
    // A zero-length append changes nothing but stamps a property notification with the time.
    m_awaited.time.reset();
    xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, atom("_DZ_TIME"), XCB_ATOM_INTEGER, 32, 0,
                        nullptr);
    xcb_flush(m_connection);
    if (!pump(until, [this] { return m_awaited.time.has_value(); })) {
        return std::nullopt;
    }
    return m_awaited.time;
}

// Claims the clipboard for an offer. If no timestamp arrives, an ownership held before stays as it
// was.
bool SelectionChannel::take(const Offer &offer) {
    if (!ok()) {
        return false;
    }
    const auto time = serverTime(Clock::now() + std::chrono::seconds(1));
    if (!time) {
        return false;
    }
    const std::uint32_t clipboard = atom("CLIPBOARD");
    xcb_set_selection_owner(m_connection, m_window, clipboard, *time);
    // Setting the owner has no reply, and the server ignores a claim older than the present one,
    // so only asking back shows whether it worked.
    auto owner = reply(xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, clipboard),
                                                     nullptr));
    m_owned = owner && owner->owner == m_window;
    if (!m_owned) {
        return false;
    }
    m_ownedSince = *time;
    // No event is dispatched between the claim and this line, so a request that comes in meanwhile
    // is served from the new offer.
    m_offer = offer;
    return true;
}

// Reads a property of our window and deletes it in the same request. During an INCR transfer that
// deletion is what asks the owner for the next chunk. Nullopt means that the property does not
// exist; an empty one is returned as empty data.
std::optional<SelectionChannel::Converted> SelectionChannel::takeProperty(std::uint32_t property) {
    auto value = reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff), nullptr));
    if (!value || value->type == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const std::uint8_t format = value->format == 16 || value->format == 32 ? value->format : 8;
    return Converted{value->type, format,
                     QByteArray(static_cast<const char *>(xcb_get_property_value(value.get())),
                                xcb_get_property_value_length(value.get()))};
}

// Fetches one target from the clipboard's owner. Nullopt has two meanings, told apart by late:
// true if the time ran out, unchanged if the owner refused or left no property. The deadline
// covers the whole transfer, not each chunk.
std::optional<SelectionChannel::Converted> SelectionChannel::convert(std::uint32_t target, Clock::time_point until,
                                                                    bool &late) {
    const std::uint32_t property = atom("_DZ_SELECTION");
    // Cleared before the request goes out, so that nothing from an earlier conversion can end the
    // wait.
    m_awaited = Awaited{};
    m_awaited.target = target;
    xcb_delete_property(m_connection, m_window, property);
    xcb_convert_selection(m_connection, m_window, atom("CLIPBOARD"), target, property, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
    if (!pump(until, [this] { return m_awaited.notified; })) {
        late = true;
        return std::nullopt;
    }
    if (m_awaited.property == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    auto converted = takeProperty(property);
    if (!converted || converted->type != atom("INCR")) {
        return converted;
    }
    // INCR: each deletion of the property asks for the next chunk; an empty chunk ends it.
    Converted whole{XCB_ATOM_NONE, 8, {}};
    while (true) {
        // Nothing is lost by the reset: a chunk's event is seen only inside pump(), even if it is
        // queued already.
        m_awaited.newValue = false;
        if (!pump(until, [this] { return m_awaited.newValue; })) {
            late = true;
            return std::nullopt;
        }
        auto chunk = takeProperty(property);
        // The notification can be that of the INCR announcement itself, which has been read and
        // deleted, so an absent property just means waiting on.
        if (!chunk) {
            continue;
        }
        whole.type = chunk->type;
        whole.format = chunk->format;
        if (chunk->data.isEmpty()) {
            return whole;
        }
        whole.data += chunk->data;
    }
}

// Reads every target of the clipboard. An empty offer means that nobody owns it, nullopt that it
// could not be read.
std::optional<Offer> SelectionChannel::read(Clock::time_point until) {
    if (!m_connection) {
        return std::nullopt;
    }
    const std::uint32_t clipboard = atom("CLIPBOARD");
    auto owner = reply(xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, clipboard),
                                                     nullptr));
    if (!owner) {
        return std::nullopt;
    }
    if (owner->owner == XCB_WINDOW_NONE) {
        return Offer{};
    }
    // Our own contents come straight from memory, without converting through the server.
    if (owner->owner == m_window && m_owned) {
        return m_offer;
    }
    bool late = false;
    const auto targets = convert(atom("TARGETS"), until, late);
    // The answer has to be a list of 32-bit atoms: 12 bytes are three targets.
    if (!targets || targets->format != 32 || targets->data.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> atoms(std::size_t(targets->data.size() / 4));
    std::memcpy(atoms.data(), targets->data.constData(), std::size_t(targets->data.size()));
    Offer offer;
    std::set<QByteArray> seen;
    for (const std::uint32_t target : atoms) {
        const QByteArray name = atomName(target);
        // A target listed twice is fetched once, at its first place in the list.
        if (isProtocolTarget(name) || !seen.insert(name).second) {
            continue;
        }
        auto converted = convert(target, until, late);
        // The targets share one deadline, so a late one gives up the whole read instead of
        // returning part of it. A target that the owner merely refuses is left out.
        if (late) {
            return std::nullopt;
        }
        if (converted) {
            QByteArray type = atomName(converted->type);
            offer.push_back({name, type.isEmpty() ? name : std::move(type), converted->format, std::move(converted->data)});
        }
    }
    return offer;
}

// Asks a running clipboard manager to save the offer, so that it can outlast this process. True
// means that the manager confirmed it in time; without ownership or a manager it returns at once.
bool SelectionChannel::handToManager(Clock::time_point until) {
    if (!m_connection || !m_owned) {
        return false;
    }
    const std::uint32_t manager = atom("CLIPBOARD_MANAGER");
    auto owner = reply(xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, manager),
                                                     nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        return false;
    }
    // The targets to save; the manager asks us for each while we wait.
    std::vector<std::uint32_t> atoms;
    for (const Target &target : m_offer) {
        atoms.push_back(atom(target.name));
    }
    const std::uint32_t property = atom("_DZ_SELECTION");
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, property, XCB_ATOM_ATOM, 32,
                        std::uint32_t(atoms.size()), atoms.data());
    m_awaited = Awaited{};
    m_awaited.target = atom("SAVE_TARGETS");
    // Sent to the manager's selection, not to the clipboard, and dated with the time of our
    // ownership.
    xcb_convert_selection(m_connection, m_window, manager, m_awaited.target, property, m_ownedSince);
    xcb_flush(m_connection);
    return pump(until, [this] { return m_awaited.notified; }) && m_awaited.property != XCB_ATOM_NONE;
}

// MARK: the keeper

namespace {

// Reads up to the end of the stream, so the writer has to close its end before this returns.
// Nullopt is an error or more than 2 GiB; a stream without data gives an empty array.
std::optional<QByteArray> readAllFrom(int descriptor) {
    QByteArray bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got == 0) {
            return bytes;
        }
        if (got < 0) {
            // An interrupted read has transferred nothing and is simply repeated.
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        bytes.append(buffer, got);
        if (quint64(bytes.size()) > (quint64(1) << 31)) {
            return std::nullopt;
        }
    }
}

} // namespace

// Takes over both descriptors and closes them on each path. It returns 1 without writing anything
// if the input is damaged or the clipboard cannot be claimed, and 0 after it has served the offer.
int runClipboardKeeper(int input, int output) {
    const auto bytes = readAllFrom(input);
    ::close(input);
    const auto decoded = bytes ? decodeKeeperInput(*bytes) : std::nullopt;
    if (!decoded) {
        ::close(output);
        return 1;
    }
    // Its own session: the terminal's Ctrl-C for the application that started it is not for it.
    ::setsid();
    SelectionChannel channel;
    // Registered before the clipboard is taken, so that a refused process finds no moment in which
    // it would be served.
    for (const std::int32_t processID : decoded->refused) {
        channel.refuseLateFetchBy(processID);
    }
    if (!channel.ok() || !channel.take(decoded->offer)) {
        ::close(output);
        return 1;
    }
    // Written only once the claim has been confirmed, so whoever reads the output can tell success
    // from an early end. The terminating zero is not sent.
    const char owned[] = "owned\n";
    (void)!::write(output, owned, sizeof owned - 1);
    ::close(output);
    // Serves the copy until another owner takes the selection (or the display goes away).
    while (channel.ok() && channel.owns()) {
        // The hour is no limit on the service: the surrounding loop starts the next wait as long
        // as the clipboard is ours.
        channel.pump(Clock::now() + std::chrono::hours(1), [&] { return !channel.owns(); });
    }
    return 0;
}

} // namespace dz
