#include "Platform/Linux/X11KeyTap.h"

#include "Platform/Linux/X11Connection.h"
#include "Platform/Linux/X11KeyTables.h"

#include <QCoreApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>

#include <xcb/xcb.h>
// xkb.h names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcX11Tap, "dz.platform.x11.tap")

namespace dz {

namespace x11keys {

// Replays the tap must pass without asking: posted by this process a moment ago.
class PendingReplays {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    void add(std::uint8_t keycode, std::uint16_t modifiers, TimePoint deadline) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({keycode, modifiers, deadline});
    }
    // Whether a grabbed press with this key and state is one of them (then it is used up).
    bool take(std::uint8_t keycode, std::uint16_t state, TimePoint now) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [now](const Entry &entry) { return entry.deadline < now; });
        const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &entry) {
            return entry.keycode == keycode && entry.modifiers == (state & mappedModifiers);
        });
        if (found == m_entries.end()) {
            return false;
        }
        m_entries.erase(found);
        return true;
    }

private:
    struct Entry {
        std::uint8_t keycode;
        std::uint16_t modifiers;
        TimePoint deadline;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace x11keys

namespace {

constexpr std::uint32_t kNumLockKeysym = 0xFF7F;
constexpr std::uint8_t kBadAccess = 10;
constexpr std::uint8_t kMappingNotify = 34;

using FreePtr = std::unique_ptr<void, decltype(&std::free)>;

template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T *reply) {
    return std::unique_ptr<T, decltype(&std::free)>(reply, &std::free);
}

bool useXkb(xcb_connection_t *connection) {
    const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (!xkb || !xkb->present) {
        return false;
    }
    auto reply = owned(xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr));
    return reply && reply->supported;
}

// The key codes that carry each of the eight core modifiers (by modifier index).
std::vector<std::vector<std::uint8_t>> modifierKeycodes(xcb_connection_t *connection) {
    std::vector<std::vector<std::uint8_t>> rows(8);
    auto reply = owned(xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!reply) {
        return rows;
    }
    const int perModifier = reply->keycodes_per_modifier;
    const int available = xcb_get_modifier_mapping_keycodes_length(reply.get());
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply.get());
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier && modifier * perModifier + i < available; ++i) {
            if (const xcb_keycode_t code = codes[modifier * perModifier + i]) {
                rows[std::size_t(modifier)].push_back(code);
            }
        }
    }
    return rows;
}

// The modifier that the NumLock key sets; 0 when no key carries it.
std::uint16_t numLockMask(xcb_connection_t *connection) {
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto mapping = owned(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, xcb_keycode_t(first), std::uint8_t(count)), nullptr));
    if (!mapping || mapping->keysyms_per_keycode == 0) {
        return 0;
    }
    const int perKey = mapping->keysyms_per_keycode;
    const int available = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const auto rows = modifierKeycodes(connection);
    for (std::size_t modifier = 0; modifier < rows.size(); ++modifier) {
        for (const std::uint8_t code : rows[modifier]) {
            const int base = (int(code) - first) * perKey;
            for (int level = 0; level < perKey && base >= 0 && base + level < available; ++level) {
                if (keysyms[base + level] == kNumLockKeysym) {
                    return std::uint16_t(1u << modifier);
                }
            }
        }
    }
    return 0;
}

class X11Tap final : public KeyTapPort::Tap {
public:
    static std::unique_ptr<X11Tap> create(KeyTapPort::Callbacks callbacks,
                                          std::shared_ptr<x11keys::PendingReplays> replays,
                                          std::chrono::milliseconds answerTimeout) {
        int screenNumber = 0;
        xcb_connection_t *connection = x11::openConnection(&screenNumber);
        if (!connection) {
            return nullptr;
        }
        const std::uint32_t root = x11::rootWindow(connection, screenNumber);
        const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
        if (!root || !useXkb(connection)) {
            qCInfo(lcX11Tap) << "the X server has no XKB: no key tap";
            xcb_disconnect(connection);
            return nullptr;
        }
        const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake < 0) {
            xcb_disconnect(connection);
            return nullptr;
        }
        return std::unique_ptr<X11Tap>(new X11Tap(std::move(callbacks), std::move(replays), answerTimeout, connection,
                                                  root, xkb->first_event, wake));
    }

    ~X11Tap() override { invalidate(); }

    void setEnabled(bool enabled) override {
        if (!m_shared || m_enabled == enabled) {
            return;
        }
        m_enabled = enabled;
        placeGrabs();
    }
    [[nodiscard]] bool isEnabled() const override { return m_shared && m_enabled; }

    void invalidate() override {
        if (!m_shared) {
            return;
        }
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->valid = false;
            m_shared->stopping = true;
        }
        m_shared->answered.notify_all();
        wake();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        // Passive grabs end with the connection; an active one (a held key) ends here too, so
        // the keyboard never stays frozen behind a tap that is gone.
        xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
        xcb_ungrab_key(m_connection, XCB_GRAB_ANY, m_root, XCB_MOD_MASK_ANY);
        // The server may drop what it has not read yet of a connection that closes: the
        // thread's last answer (the replay of the key it was asked about) would go with it,
        // and that key would be lost. A round trip makes sure all of it was done.
        roundTrip();
        xcb_disconnect(m_connection);
        ::close(m_wake);
        // The handler may be what invalidates the tap, from inside a call queued on the
        // receiver: it goes at the next turn (the calls still queued see the tap invalid).
        if (QCoreApplication::instance()) {
            m_receiver.release()->deleteLater();
        } else {
            m_receiver.reset();
        }
        m_shared.reset();
    }

    QList<KeyTapStroke> arm(const QList<KeyTapStroke> &strokes) override {
        if (!m_shared) {
            return strokes;
        }
        m_requested = strokes;
        return placeGrabs();
    }

private:
    // What the tap thread and the main thread share.
    struct Shared {
        KeyTapPort::Callbacks callbacks;
        std::mutex mutex;
        std::condition_variable answered;
        bool valid = true;
        bool stopping = false;
        std::uint64_t waitingFor = 0;
        std::optional<bool> answer;
    };
    struct Placed {
        std::uint8_t keycode = 0;
        std::vector<std::uint16_t> variants;
    };

    X11Tap(KeyTapPort::Callbacks callbacks, std::shared_ptr<x11keys::PendingReplays> replays,
           std::chrono::milliseconds answerTimeout, xcb_connection_t *connection, std::uint32_t root,
           std::uint8_t xkbFirstEvent, int wake)
        : m_replays(std::move(replays)),
          m_answerTimeout(answerTimeout),
          m_connection(connection),
          m_root(root),
          m_xkbFirstEvent(xkbFirstEvent),
          m_wake(wake),
          m_receiver(std::make_unique<QObject>()),
          m_shared(std::make_shared<Shared>()) {
        m_shared->callbacks = std::move(callbacks);
        // A held key's repeats come as presses without releases between them.
        xcb_xkb_per_client_flags(m_connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
        constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                         XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
        constexpr std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                           XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_VIRTUAL_MODS;
        xcb_xkb_select_events_details_t details{};
        details.affectNewKeyboard = details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.affectState = details.stateDetails = XCB_XKB_STATE_PART_MODIFIER_BASE | XCB_XKB_STATE_PART_MODIFIER_LATCH |
                                                     XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_GROUP_BASE |
                                                     XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
        xcb_xkb_select_events_aux(m_connection, XCB_XKB_ID_USE_CORE_KBD, events, 0, 0, mapParts, mapParts, &details);
        if (auto state = owned(xcb_xkb_get_state_reply(m_connection, xcb_xkb_get_state(m_connection, XCB_XKB_ID_USE_CORE_KBD),
                                                       nullptr))) {
            m_lastFlags = x11keys::flagsFromState(state->mods);
        }
        m_numLockMask = numLockMask(m_connection);
        xcb_flush(m_connection);
        m_thread = std::thread([this] { run(); });
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
    }

    // Places a grab for every requested stroke while enabled and removes the others; answers
    // the strokes another client holds. Main thread.
    QList<KeyTapStroke> placeGrabs() {
        const QSet<KeyTapStroke> wanted = m_enabled ? QSet<KeyTapStroke>(m_requested.begin(), m_requested.end())
                                                    : QSet<KeyTapStroke>();
        bool releasedAny = false;
        for (auto placed = m_placed.begin(); placed != m_placed.end();) {
            if (wanted.contains(placed.key())) {
                ++placed;
                continue;
            }
            release(*placed);
            releasedAny = true;
            placed = m_placed.erase(placed);
        }
        struct Attempt {
            KeyTapStroke stroke;
            Placed placed;
            std::vector<xcb_void_cookie_t> cookies;
        };
        std::vector<Attempt> attempts;
        QList<KeyTapStroke> refused;
        for (const KeyTapStroke &stroke : m_requested) {
            if (!wanted.contains(stroke) || m_placed.contains(stroke) ||
                std::any_of(attempts.begin(), attempts.end(), [&](const Attempt &a) { return a.stroke == stroke; })) {
                continue;
            }
            const auto keycode = x11keys::xKeyCode(stroke.keyCode);
            if (!keycode) {
                refused.append(stroke);
                continue;
            }
            Attempt attempt{stroke, {*keycode, {}}, {}};
            for (const std::uint16_t variant : x11keys::lockVariants(x11keys::stateFromFlags(stroke.flags), m_numLockMask)) {
                if (std::find(attempt.placed.variants.begin(), attempt.placed.variants.end(), variant) !=
                    attempt.placed.variants.end()) {
                    continue;
                }
                attempt.placed.variants.push_back(variant);
                attempt.cookies.push_back(xcb_grab_key_checked(m_connection, 0, m_root, variant, *keycode,
                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
            }
            attempts.push_back(std::move(attempt));
        }
        for (Attempt &attempt : attempts) {
            std::vector<std::uint16_t> granted;
            bool failed = false;
            for (std::size_t i = 0; i < attempt.cookies.size(); ++i) {
                if (xcb_generic_error_t *error = xcb_request_check(m_connection, attempt.cookies[i])) {
                    // BadAccess: another client holds this combination.
                    if (error->error_code != kBadAccess) {
                        qCDebug(lcX11Tap) << "a key grab failed with X error" << error->error_code;
                    }
                    failed = true;
                    std::free(error);
                } else {
                    granted.push_back(attempt.placed.variants[i]);
                }
            }
            if (failed) {
                for (const std::uint16_t variant : granted) {
                    xcb_ungrab_key(m_connection, attempt.placed.keycode, m_root, variant);
                }
                refused.append(attempt.stroke);
            } else {
                m_placed.insert(attempt.stroke, attempt.placed);
            }
        }
        if (releasedAny) {
            // Keys typed once this returns must find the grabs gone: requests of different
            // clients are not ordered, so the server must have done ours first.
            roundTrip();
        } else {
            xcb_flush(m_connection);
        }
        // Waiting for the replies above may have queued events the thread has not seen.
        wake();
        return refused;
    }

    void roundTrip() {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    void release(const Placed &placed) {
        for (const std::uint16_t variant : placed.variants) {
            xcb_ungrab_key(m_connection, placed.keycode, m_root, variant);
        }
    }

    // ---- the tap thread

    void run() {
        pollfd descriptors[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_wake, POLLIN, 0}};
        while (true) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const FreePtr owner(event, &std::free);
                handleEvent(event);
            }
            if (xcb_connection_has_error(m_connection)) {
                qCWarning(lcX11Tap) << "the key tap's X connection broke: keys are no longer held";
                return;
            }
            {
                std::lock_guard lock(m_shared->mutex);
                if (m_shared->stopping) {
                    return;
                }
            }
            // No time-out: an idle desktop must not wake the thread. XCB may read this
            // connection's events into its queue while the main thread waits for a reply, where
            // the descriptor no longer shows them, so the main thread wakes the thread after
            // every request with a reply.
            ::poll(descriptors, 2, -1);
            if (descriptors[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(m_wake, &count, sizeof count);
            }
        }
    }

    void handleEvent(const xcb_generic_event_t *event) {
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == 0) {
            qCDebug(lcX11Tap) << "X error" << reinterpret_cast<const xcb_generic_error_t *>(event)->error_code;
            return;
        }
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto decoded = x11keys::decodeKeyEvent(std::as_bytes(std::span(reinterpret_cast<const std::uint8_t *>(event), 32)));
            if (!decoded) {
                allow(XCB_ALLOW_REPLAY_KEYBOARD); // never leave the keyboard frozen
                endGrab();
                return;
            }
            if (decoded->press) {
                handlePress(*decoded);
            } else {
                handleRelease(*decoded);
            }
            return;
        }
        if (type == kMappingNotify) {
            keyboardChanged();
            return;
        }
        if (type == m_xkbFirstEvent) {
            const auto decoded =
                x11keys::decodeXkbEvent(std::as_bytes(std::span(reinterpret_cast<const std::uint8_t *>(event), 32)), m_xkbFirstEvent);
            if (!decoded) {
                return;
            }
            if (decoded->kind == x11keys::XkbEvent::Kind::state) {
                const std::uint64_t flags = x11keys::flagsFromState(decoded->mods);
                if (decoded->modifiersChanged && flags != m_lastFlags) {
                    m_lastFlags = flags;
                    notify({KeyTapEventType::flagsChanged, 0, flags, 0, 0, 0, decoded->mods});
                }
                if (decoded->groupChanged) {
                    keyboardChanged();
                }
            } else if (decoded->kind != x11keys::XkbEvent::Kind::other) {
                keyboardChanged();
            }
        }
    }

    void handlePress(const x11keys::KeyEvent &press) {
        if (m_replays->take(press.keycode, press.state, std::chrono::steady_clock::now())) {
            allow(XCB_ALLOW_REPLAY_KEYBOARD);
            endGrab();
            return;
        }
        const auto key = x11keys::virtualKey(press.keycode);
        if (!key) {
            allow(XCB_ALLOW_REPLAY_KEYBOARD);
            endGrab();
            return;
        }
        const bool repeat = m_inGrab && m_down.contains(press.keycode);
        if (!m_inGrab) {
            m_inGrab = true;
            m_grabKey = press.keycode;
        }
        m_down.insert(press.keycode);
        const KeyTapEvent event{KeyTapEventType::keyDown, *key, x11keys::flagsFromState(press.state), repeat ? 1 : 0, 0,
                                press.keycode, press.state};
        const std::optional<bool> answer = ask(event);
        if (answer && *answer) {
            m_swallowed.insert(press.keycode);
            allow(XCB_ALLOW_SYNC_KEYBOARD);
            return;
        }
        allow(XCB_ALLOW_REPLAY_KEYBOARD);
        endGrab();
        if (!answer && !isStopping()) {
            // The notice names the key it passed: a handler that is still deciding may hold it
            // back on its side, and must learn that the application already has it.
            KeyTapEvent notice = event;
            notice.type = KeyTapEventType::tapDisabledByTimeout;
            notify(notice);
        }
    }

    void handleRelease(const x11keys::KeyEvent &release) {
        m_down.remove(release.keycode);
        if (!m_swallowed.remove(release.keycode)) {
            allow(XCB_ALLOW_REPLAY_KEYBOARD);
            endGrab();
            return;
        }
        if (release.keycode == m_grabKey) {
            // The server ends the grab with this release and thaws the keyboard itself. An
            // answer now would reach the next grab instead, which may already hold the next
            // key: that key would then be neither held nor replayed, but lost.
            endGrab();
        } else {
            allow(XCB_ALLOW_SYNC_KEYBOARD);
        }
    }

    void endGrab() {
        m_inGrab = false;
        m_grabKey = 0;
        m_down.clear();
        m_swallowed.clear();
    }

    void allow(std::uint8_t mode) {
        xcb_allow_events(m_connection, mode, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
    }

    bool isStopping() {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->stopping;
    }

    // Hands the key to the main thread and waits for its answer; nothing after the answer
    // time-out or when the tap is going.
    std::optional<bool> ask(const KeyTapEvent &event) {
        const std::uint64_t sequence = ++m_sequence;
        std::unique_lock lock(m_shared->mutex);
        if (m_shared->stopping) {
            return std::nullopt;
        }
        m_shared->waitingFor = sequence;
        m_shared->answer.reset();
        QMetaObject::invokeMethod(
            m_receiver.get(),
            [shared = m_shared, sequence, event] {
                {
                    std::lock_guard guard(shared->mutex);
                    // The thread gave up on this key (time-out) or the tap is going.
                    if (!shared->valid || shared->waitingFor != sequence) {
                        return;
                    }
                }
                const bool swallow = shared->callbacks.event ? shared->callbacks.event(event) : false;
                {
                    std::lock_guard guard(shared->mutex);
                    if (shared->waitingFor == sequence) {
                        shared->answer = swallow;
                    }
                }
                shared->answered.notify_all();
            },
            Qt::QueuedConnection);
        m_shared->answered.wait_for(lock, m_answerTimeout,
                                    [&] { return m_shared->answer.has_value() || m_shared->stopping; });
        const std::optional<bool> answer = m_shared->answer;
        m_shared->waitingFor = 0;
        m_shared->answer.reset();
        return answer;
    }

    // A notice the main thread hears without anyone waiting for it.
    void notify(const KeyTapEvent &event) {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->stopping) {
            return;
        }
        QMetaObject::invokeMethod(
            m_receiver.get(),
            [shared = m_shared, event] {
                {
                    std::lock_guard guard(shared->mutex);
                    if (!shared->valid) {
                        return;
                    }
                }
                if (shared->callbacks.event) {
                    shared->callbacks.event(event);
                }
            },
            Qt::QueuedConnection);
    }

    // The key map, the keyboard or its layout changed: the grabs are placed again (NumLock may
    // sit on another modifier now) before the owner hears of it.
    void keyboardChanged() {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->stopping) {
            return;
        }
        QMetaObject::invokeMethod(
            m_receiver.get(),
            [this, shared = m_shared] {
                {
                    std::lock_guard guard(shared->mutex);
                    if (!shared->valid) {
                        return;
                    }
                }
                const std::uint16_t mask = numLockMask(m_connection);
                // Its replies may have queued events the thread has not seen.
                wake();
                if (mask != m_numLockMask) {
                    m_numLockMask = mask;
                    for (const Placed &placed : std::as_const(m_placed)) {
                        release(placed);
                    }
                    m_placed.clear();
                    placeGrabs();
                }
                if (shared->callbacks.keyboardChanged) {
                    shared->callbacks.keyboardChanged();
                }
            },
            Qt::QueuedConnection);
    }

    // Fixed at creation.
    std::shared_ptr<x11keys::PendingReplays> m_replays;
    std::chrono::milliseconds m_answerTimeout;
    xcb_connection_t *m_connection;
    std::uint32_t m_root;
    std::uint8_t m_xkbFirstEvent;
    int m_wake;
    // Deleted on the main thread after the thread ended: queued calls die with it.
    std::unique_ptr<QObject> m_receiver;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;

    // Main thread.
    bool m_enabled = true;
    QList<KeyTapStroke> m_requested;
    QHash<KeyTapStroke, Placed> m_placed;
    std::uint16_t m_numLockMask = 0;

    // The tap thread.
    bool m_inGrab = false;
    std::uint8_t m_grabKey = 0;
    QSet<std::uint8_t> m_down;
    QSet<std::uint8_t> m_swallowed;
    std::uint64_t m_lastFlags = 0;
    std::uint64_t m_sequence = 0;
};

} // namespace

std::shared_ptr<X11KeyTapPort> X11KeyTapPort::connect(std::function<bool()> isAccessibilityEnabled,
                                                      std::chrono::milliseconds answerTimeout) {
    int screenNumber = 0;
    xcb_connection_t *connection = x11::openConnection(&screenNumber);
    if (!connection) {
        return nullptr;
    }
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(connection, &xcb_test_id);
    const std::uint32_t root = x11::rootWindow(connection, screenNumber);
    if (!xtest || !xtest->present || !root || !useXkb(connection)) {
        qCInfo(lcX11Tap) << "the X server lacks XTest or XKB: keys are never held";
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::shared_ptr<X11KeyTapPort>(
        new X11KeyTapPort(connection, root, std::move(isAccessibilityEnabled), answerTimeout));
}

X11KeyTapPort::X11KeyTapPort(xcb_connection_t *post, std::uint32_t root, std::function<bool()> isAccessibilityEnabled,
                             std::chrono::milliseconds answerTimeout)
    : m_post(post),
      m_root(root),
      m_isAccessibilityEnabled(std::move(isAccessibilityEnabled)),
      m_answerTimeout(answerTimeout),
      m_replays(std::make_shared<x11keys::PendingReplays>()) {}

X11KeyTapPort::~X11KeyTapPort() { xcb_disconnect(m_post); }

std::unique_ptr<KeyTapPort::Tap> X11KeyTapPort::createTap(Callbacks callbacks) {
    // The accessibility switch stands for the permission the original platform asks for.
    if (!m_isAccessibilityEnabled || !m_isAccessibilityEnabled()) {
        return nullptr;
    }
    return X11Tap::create(std::move(callbacks), m_replays, m_answerTimeout);
}

bool X11KeyTapPort::postEvent(const KeyTapEvent &event) {
    if (event.type != KeyTapEventType::keyDown && event.type != KeyTapEventType::keyUp) {
        return false;
    }
    const std::optional<std::uint8_t> keycode =
        event.nativeKeyCode ? std::optional(std::uint8_t(event.nativeKeyCode)) : x11keys::xKeyCode(event.keyCode);
    if (!keycode) {
        return false;
    }
    const std::uint16_t modifiers =
        (event.nativeKeyCode ? std::uint16_t(event.nativeState) : x11keys::stateFromFlags(event.flags)) &
        x11keys::mappedModifiers;
    std::uint16_t active = 0;
    if (auto state = owned(xcb_xkb_get_state_reply(m_post, xcb_xkb_get_state(m_post, XCB_XKB_ID_USE_CORE_KBD), nullptr))) {
        active = state->mods;
    }
    // The modifiers to press around the key: those of the event that are not down already.
    std::vector<std::uint8_t> modifierKeys;
    const auto rows = modifierKeycodes(m_post);
    for (std::size_t modifier = 0; modifier < rows.size(); ++modifier) {
        const std::uint16_t bit = std::uint16_t(1u << modifier);
        if ((modifiers & bit) && !(active & bit) && !rows[modifier].empty()) {
            modifierKeys.push_back(rows[modifier].front());
        }
    }
    std::vector<xcb_void_cookie_t> cookies;
    const auto fake = [&](std::uint8_t type, std::uint8_t code) {
        cookies.push_back(xcb_test_fake_input_checked(m_post, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0));
    };
    if (event.type == KeyTapEventType::keyDown) {
        if (event.userData != 0) {
            m_replays->add(*keycode, modifiers, std::chrono::steady_clock::now() + replayLifetime);
        }
        std::lock_guard lock(m_pressedMutex);
        m_pressedModifiers = modifierKeys;
        for (const std::uint8_t key : modifierKeys) {
            fake(XCB_KEY_PRESS, key);
        }
        fake(XCB_KEY_PRESS, *keycode);
    } else {
        fake(XCB_KEY_RELEASE, *keycode);
        std::lock_guard lock(m_pressedMutex);
        for (auto key = m_pressedModifiers.rbegin(); key != m_pressedModifiers.rend(); ++key) {
            fake(XCB_KEY_RELEASE, *key);
        }
        m_pressedModifiers.clear();
    }
    bool ok = true;
    for (const auto cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(m_post, cookie)) {
            ok = false;
            std::free(error);
        }
    }
    return ok;
}

} // namespace dz
