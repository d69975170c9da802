/*
 * Plays a desktop in memory: applications are trees of numbered nodes in one shared State, which
 * the accessibility, running-application and keyboard backends reach through weak pointers. An
 * accessibility call on an element goes through State::perform, which applies faults and
 * time-outs, runs the call's body under the state's mutex and records it. Notifications and press
 * handlers gathered on the way wait in Effects until State::finish carries them out with the lock
 * released. The scripting methods at the end change the same State directly, with no trust check,
 * fault or call record. The mutex is not recursive, so helpers marked "lock held" must not lock
 * again.
 */
#include "Platform/Simulated/SimulatedDesktop.h"

#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "DazEvizaCore/Geometry/RectRules.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// Above the largest process number Linux hands out, so never a scripted application's.
constexpr std::int32_t kDefaultOwnProcessID = 4194305;
// The original platform's messaging time-out until someone sets one.
constexpr float kDefaultMessagingTimeout = 6.0f;
// The constructor gives this number to the system-wide node and State::nextID starts just above
// it. Number 0 is left free to mean "none" for a parent, a focused element or a menu bar.
constexpr quint64 kSystemWideID = 1;

// Each desktop takes its own serial, so a handle from one desktop is not mistaken for the node
// with the same number in another. Atomic, because desktops may be made on several threads.
std::atomic<quint64> g_nextDesktopSerial{1};

// Puts the serial above bit 40 and the node number below it, then scrambles the result. Serial 1
// and node 2 start from 0x10000000002. Each scrambling step can be reversed, so different starting
// values stay different; that holds for the pair while node numbers stay below 2^40 and serials
// below 2^24.
std::int64_t mixIdentity(quint64 serial, quint64 id) {
    quint64 z = (serial << 40) ^ id;
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<std::int64_t>(z);
}

class SimulatedElementRef final : public AXElementRef {
public:
    SimulatedElementRef(quint64 serial, quint64 id) : serial(serial), id(id) {}
    [[nodiscard]] std::int64_t identity() const override { return mixIdentity(serial, id); }
    [[nodiscard]] bool isSameElement(const AXElementRef &other) const override {
        // Every handle() call makes a new object, so sameness is decided by serial and number and
        // not by address. A reference of another backend fails the cast and counts as a different
        // element.
        const auto *sim = dynamic_cast<const SimulatedElementRef *>(&other);
        return sim && sim->serial == serial && sim->id == id;
    }
    const quint64 serial;
    const quint64 id;
};

// Goes through a duration of doubles so that a fraction such as 0.5 seconds survives until the
// final cast to Duration.
Duration secondsToDuration(float seconds) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(double(seconds)));
}

} // namespace

// Where the composed characters of one text fall in a grid of cells: the line and column of every
// character boundary and the width of every line. Bounds of any range are looked up here instead
// of walking the text (and making a new break iterator) on every call.
struct CellLayout {
    // Line and column both count from zero, in composed characters and not in UTF-16 units.
    struct Place {
        qsizetype line = 0;
        qsizetype column = 0;
    };

    // Walks the text once, one composed character at a time. For "ab\ncd" the boundaries are 0 to
    // 5, the places (0,0) (0,1) (0,2) (1,0) (1,1) (1,2), and the line widths 2 and 2. `boundaries`
    // and `places` grow together, so an index into one is valid in the other.
    explicit CellLayout(const QString &value) : text(value) {
        GraphemeClusters clusters(text);
        Place place;
        qsizetype cells = 0;
        // The start of the text is a boundary of its own. Without it an empty text would have no
        // place at all and placeOf() would have nothing to return.
        boundaries.push_back(0);
        places.push_back(place);
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype next = clusters.following(at);
            if (text.at(at) == QLatin1Char('\n')) {
                ++place.line;
                place.column = 0;
                lineWidths.push_back(cells);
                cells = 0;
            } else {
                ++place.column;
                ++cells;
            }
            at = next;
            boundaries.push_back(at);
            places.push_back(place);
        }
        // The last line has no break to close it, so it is closed here: "ab\n" gives widths 2 and
        // 0, and an empty text gives one line of width 0.
        lineWidths.push_back(cells);
    }

    // The place of the last boundary at or before `offset`: an offset inside a composed
    // character counts as its start.
    [[nodiscard]] Place placeOf(qsizetype offset) const {
        // Finds the first boundary past `offset` and steps back one. With boundaries 0, 2, 3 an
        // offset of 1 finds 2 and answers the place of 0. A negative offset finds the very first
        // boundary and gets the first place; an offset past the end gets the last one.
        const auto after = std::upper_bound(boundaries.begin(), boundaries.end(), offset);
        if (after == boundaries.begin()) {
            return places.front();
        }
        return places[std::size_t(std::prev(after) - boundaries.begin())];
    }
    // Cells on the line, its break not counted; 0 past the last line.
    [[nodiscard]] qsizetype lineWidth(qsizetype line) const {
        // The sign is tested first, since a negative line cast to an unsigned type would turn into
        // a huge index.
        return line >= 0 && std::size_t(line) < lineWidths.size() ? lineWidths[std::size_t(line)] : 0;
    }

    QString text; // what the layout was made from
    std::vector<qsizetype> boundaries;
    std::vector<Place> places;
    std::vector<qsizetype> lineWidths;
};

// What makes a node a text field. `selection` is kept in offsets into `value`, line feeds counted,
// even when the element itself leaves them out; the conversion happens only where
// AXSelectedTextRange is read or set. Code that touches the selection elsewhere must not convert
// it again.
struct TextState {
    QString value;
    UTF16Range selection{};
    std::optional<UTF16Range> visibleRange;
    bool valueSettable = true;
    bool selectedRangeSettable = true;
    bool selectedTextSettable = true;
    bool supportsStringForRange = true;
    bool supportsBoundsForRange = true;
    bool secure = false;
    bool isProtected = false;
    bool offsetsOmitLineFeeds = false;
    std::optional<QString> placeholderAsValue;
    SimulatedDesktop::TextLayout layout;
    SimulatedDesktop::WriteQuirks quirks;
    // A setter text that has not appeared yet: it replaces `range` after `readsLeft` more reads.
    struct PendingWrite {
        // `range` is the selection as it was when the setter was called. With `readsLeft` at 2,
        // two reads of AXValue still show the old text and the third shows the new one.
        QString text;
        UTF16Range range;
        int readsLeft = 0;
    };
    std::optional<PendingWrite> pending;

    // Offsets of a web element that leaves out line feeds, to and from offsets into `value`.
    [[nodiscard]] qsizetype elementOffset(qsizetype valueOffset) const {
        // Counts the units before `valueOffset` that are not line feeds: in "a\nb\nc" the value
        // offset 4 becomes 2. An offset past the end counts the whole text.
        if (!offsetsOmitLineFeeds) {
            return valueOffset;
        }
        qsizetype count = 0;
        for (qsizetype i = 0; i < std::min(valueOffset, value.size()); ++i) {
            count += value.at(i) != u'\n' ? 1 : 0;
        }
        return count;
    }
    [[nodiscard]] qsizetype elementLength() const { return elementOffset(value.size()); }
    // The first position with `offset` units other than line feeds before it; a start also
    // passes the line feeds that follow, as the element's own offsets do.
    [[nodiscard]] qsizetype valueOffset(qsizetype offset, bool isStart) const {
        // The reverse of elementOffset(), which has two answers next to a line feed. In "ab\ncd"
        // the element offset 2 is value offset 2 as an end, but 3 as a start, because a start
        // moves past the break. So the element range of location 2 and length 1 selects "c" and
        // not the line feed.
        if (!offsetsOmitLineFeeds) {
            return offset;
        }
        qsizetype position = 0;
        for (qsizetype counted = 0; position < value.size() && counted < offset; ++position) {
            counted += value.at(position) != u'\n' ? 1 : 0;
        }
        while (isStart && position < value.size() && value.at(position) == u'\n') {
            ++position;
        }
        return position;
    }
    // Made from `value` when bounds are first asked; made again once `value` differs from what
    // it was made from (read and written with the desktop's lock held).
    mutable std::shared_ptr<const CellLayout> cells;

    const CellLayout &cellLayout() const {
        // The text itself is compared, so code that changes `value` has no cache to clear. The
        // reference returned is good only until the layout is made again, so use it before the
        // lock is released.
        if (!cells || cells->text != value) {
            cells = std::make_shared<const CellLayout>(value);
        }
        return *cells;
    }
};

// One element of the tree. Relatives are linked by number and not by pointer, and nodes are not
// erased, even when their application quits, so a number in `parent` or `children` can be looked
// up with at() at any later time.
struct Node {
    quint64 id = 0;
    std::int32_t processID = 0;
    quint64 parent = 0;
    std::vector<quint64> children;
    QString role;
    // Only what is not worked out from the other fields: readAttribute() looks here last, so a
    // name it computes itself hides the entry stored under that name.
    QMap<QString, AXValue> attributes;
    // Names that may be written besides those of a text field, whose flags are in TextState.
    QSet<QString> settable;
    std::optional<QRectF> frame;
    std::optional<TextState> text;
    std::optional<SimulatedDesktop::MenuItem> menuItem;
    // Further parameterized names to list. They are offered to callers but have no value to give.
    QStringList parameterized;
    // In seconds; 0 means the node has no time-out of its own and effectiveTimeout() looks
    // further.
    float timeout = 0;
    bool phantom = false; // an application element of a process the desktop never had
};

// One scripted process. The entry stays after the application quits, with `running` off, which is
// how its old handles come to answer invalidUIElement. In `focused` and `menuBar`, 0 means there
// is none.
struct ApplicationState {
    SimulatedDesktop::Application info;
    quint64 node = 0;
    bool running = true;
    bool unresponsive = false;
    quint64 focused = 0;
    quint64 menuBar = 0;
};

// Entries are tried in the order they were added, which decides which of several errors a call
// gets.
struct FaultEntry {
    quint64 element = 0; // 0: every element
    QString label;
    SimulatedFault fault;
};

class SimulatedObserver;

// One callback waiting to run on the main thread. The observer is held weakly so that a queued
// delivery does not keep alive an observer its owner has let go.
struct Delivery {
    std::weak_ptr<SimulatedObserver> observer;
    AXElement element;
    QString name;
    void *context = nullptr;
};

// What a call does beyond its answer, carried out once the lock is released.
struct Effects {
    // Numbers and not node pointers, because the lock is released and taken again before finish()
    // looks them up.
    std::vector<std::pair<quint64, QString>> notifications; // node, name
    std::vector<std::function<void()>> after;
};

// All that the desktop knows, shared by the desktop and its backends. The state owns the backends
// while they hold it weakly; a strong pointer back would form a circle and neither would be freed.
// A backend locks its weak pointer for the length of a call, so the state outlives a call under
// way.
struct SimulatedDesktop::State : std::enable_shared_from_this<SimulatedDesktop::State> {
    mutable std::mutex mutex;
    const quint64 serial = g_nextDesktopSerial.fetch_add(1);
    quint64 nextID = kSystemWideID + 1;
    // Ordered maps leave their entries in place when others are added, so a Node pointer from
    // nodeOf() stays valid after addNode().
    std::map<quint64, Node> nodes;
    std::map<std::int32_t, ApplicationState> applications;
    // Processes asked for but not scripted when asked. Keeping their node here means that asking
    // twice gives handles to the same element.
    std::map<std::int32_t, quint64> phantomApplications;
    // The process in front, or 0 for none. It may also name a process that is not scripted, so
    // readers look it up and check that it runs.
    std::int32_t frontmost = 0;
    bool trusted = true;
    std::int32_t ownProcessID = kDefaultOwnProcessID;
    std::vector<FaultEntry> faults;
    QList<SimulatedCall> calls;
    QList<SimulatedNotification> notifications;
    QList<SimulatedKeyEvent> keys;
    KeyEventFault keyFault = KeyEventFault::none;
    LoginItemStatus loginItemStatus = LoginItemStatus::notRegistered;
    // Weak, since the caller of createObserver() owns the observer; finish() drops the entries
    // that have expired.
    std::vector<std::weak_ptr<SimulatedObserver>> observers;
    std::function<std::optional<QString>()> pasteSource;
    std::shared_ptr<SimulatedUptime> uptime;
    QList<std::uint16_t> heldKeys;
    QList<SimulatedKeyEvent> shortcutsFromHeldKeys;
    std::function<void(const SimulatedPendingCall &)> beforeCall;

    // Lets the hook act before a call; not from inside the hook itself.
    void runBeforeCallHook(const QString &label, std::int64_t elementIdentity) {
        // The flag belongs to the thread and not to one desktop, so a call the hook makes on any
        // simulated desktop does not start a hook again. Without it a hook that reads an attribute
        // would call itself without end.
        static thread_local bool insideHook = false;
        if (insideHook) {
            return;
        }
        std::function<void(const SimulatedPendingCall &)> hook;
        {
            // The function is copied under the lock and run without it. The hook can then use the
            // scripting methods, which take the same mutex, and can even replace itself while it
            // runs.
            std::lock_guard guard(mutex);
            hook = beforeCall;
        }
        if (!hook) {
            return;
        }
        insideHook = true;
        hook(SimulatedPendingCall{label, elementIdentity});
        insideHook = false;
    }

    std::shared_ptr<AccessibilityAPI> accessibility;
    std::shared_ptr<RunningApplications> running;
    std::shared_ptr<KeyboardEvents> keyboard;

    // Makes a reference without checking that the node exists. It reads only the constant serial,
    // so it needs no lock.
    AXElement handle(quint64 id) const { return AXElement(std::make_shared<SimulatedElementRef>(serial, id)); }

    // MARK: lookup (lock held)

    Node *nodeOf(const AXElement &element) {
        // Turns a handle into its node, or null when the handle was not made by this desktop. The
        // serial has to be compared, because node numbers start from the same value in each
        // desktop.
        const auto *ref = element.refAs<SimulatedElementRef>();
        if (!ref || ref->serial != serial) {
            return nullptr;
        }
        auto it = nodes.find(ref->id);
        return it == nodes.end() ? nullptr : &it->second;
    }

    bool isAlive(const Node &node) const {
        // The system-wide element belongs to no process and is alive as long as the desktop. Other
        // nodes live and die with their application, so quitting it makes its whole tree invalid
        // at one stroke.
        if (node.id == kSystemWideID) {
            return true;
        }
        // Tested before the process is looked up: if the process is scripted later, the node made
        // for it earlier stays dead, and createApplication() then hands out the real one.
        if (node.phantom) {
            return false;
        }
        auto app = applications.find(node.processID);
        return app != applications.end() && app->second.running;
    }

    ApplicationState *applicationOf(const Node &node) {
        auto it = applications.find(node.processID);
        return it == applications.end() ? nullptr : &it->second;
    }

    const Node *windowAncestor(const Node &node) const {
        // The search starts at the parent, so a window is not its own window. It ends at the
        // application node, whose parent is 0.
        quint64 at = node.parent;
        while (at != 0) {
            const Node &candidate = nodes.at(at);
            if (candidate.role == QLatin1String("AXWindow")) {
                return &candidate;
            }
            at = candidate.parent;
        }
        return nullptr;
    }

    float effectiveTimeout(const Node &node) const {
        // The node's own time-out comes first, then the one set on the system-wide element, then
        // the default. With 2 seconds on the system-wide element and 0.5 on a field, the field
        // gets 0.5 and its neighbours get 2.
        if (node.timeout > 0) {
            return node.timeout;
        }
        const float systemWide = nodes.at(kSystemWideID).timeout;
        return systemWide > 0 ? systemWide : kDefaultMessagingTimeout;
    }

    // The parent must exist already or at() throws. Children are appended, so AXChildren and
    // AXWindows list them in the order they were added.
    quint64 addNode(quint64 parent, std::int32_t processID, const QString &role) {
        Node node;
        node.id = nextID++;
        node.processID = processID;
        node.parent = parent;
        node.role = role;
        if (parent != 0) {
            nodes.at(parent).children.push_back(node.id);
        }
        const quint64 id = node.id;
        nodes.emplace(id, std::move(node));
        return id;
    }

    // MARK: the call pipeline

    // Runs `body` as one call on `element` labelled `label`, with the faults, time-out, virtual
    // latency and record of every call. `isWrite` lets an ignored-write fault swallow it.
    template <typename Body>
    AXError perform(const AXElement &element, const QString &label, bool isWrite,
                    const std::optional<AXValue> &argument, Body &&body) {
        // Runs before the lock is taken and before the node is looked up, so what the hook
        // changes, such as quitting the application or editing the field, is what this call then
        // meets.
        runBeforeCallHook(label, element.identity());
        Effects effects;
        Duration elapsed{};
        AXError result = AXError::success;
        {
            std::lock_guard guard(mutex);
            Node *node = nodeOf(element);
            SimulatedCall call{label, element.identity(), node ? node->processID : 0, AXError::success, 0, {}, argument};
            if (node && node->text) {
                // Only a call labelled plain AXValue counts towards a late write;
                // copyMultipleAttributeValues() carries another label and does not. The count is
                // made before trust and faults are looked at, so a read that goes on to fail
                // counts as well.
                if (label == QLatin1String("AXValue") && isAlive(*node)) {
                    landPendingWrite(*node, effects);
                }
                // Taken before the body runs, so the record of a setter shows the text it was
                // about to change, with a late write that has just landed already in it.
                call.fieldValue = node->text->value;
            }
            // The order decides which error is seen when several apply: missing trust, then a
            // foreign handle, then a dead element. None of these reaches the fault list, so they
            // take no virtual time and use up no counted error.
            if (!trusted) {
                result = AXError::apiDisabled;
            } else if (!node) {
                result = AXError::illegalArgument;
            } else if (!isAlive(*node)) {
                result = AXError::invalidUIElement;
            } else {
                call.timeout = effectiveTimeout(*node);
                result = runWithFaults(*node, label, isWrite, call.timeout, elapsed, effects, body);
            }
            // Failed calls are recorded too. This happens under the same lock as the body, so the
            // list keeps the order in which the calls took effect.
            call.result = result;
            call.elapsed = elapsed;
            calls.append(call);
        }
        // Has to follow the release of the lock, because finish() takes it again and press
        // handlers may call back into the desktop.
        finish(elapsed, std::move(effects));
        return result;
    }

    // Gathers the matching faults first and then decides by rank: a time-out beats an error, an
    // error beats an ignored write, and only a call free of all three runs its body. Latencies add
    // up. With a time-out of 6 seconds, latencies of 4 and 3 make 7, so the call takes 6 seconds
    // and answers cannotComplete; a total of exactly 6 still goes through.
    template <typename Body>
    AXError runWithFaults(Node &node, const QString &label, bool isWrite, float timeoutSeconds, Duration &elapsed,
                          Effects &effects, Body &body) {
        Duration latency{};
        bool hangs = node.processID != 0 && applications.count(node.processID) &&
                     applications.at(node.processID).unresponsive;
        bool ignored = false;
        std::optional<AXError> error;
        const quint64 applicationNode = node.processID != 0 && applications.count(node.processID)
                                            ? applications.at(node.processID).node
                                            : 0;
        for (FaultEntry &entry : faults) {
            // A fault applies when its label equals the call's label exactly and its element is
            // this one or 0.
            if (entry.label != label || (entry.element != 0 && entry.element != node.id &&
                                         !(label == QLatin1String("createObserver") && entry.element == applicationNode))) {
                continue;
            }
            switch (entry.fault.kind) {
            case SimulatedFault::Kind::latency:
                latency += entry.fault.latency;
                break;
            case SimulatedFault::Kind::hang:
                hangs = true;
                break;
            case SimulatedFault::Kind::ignoredWrite:
                ignored = true;
                break;
            case SimulatedFault::Kind::error:
                // The first error with uses left is the answer, and later entries keep their
                // count. A positive `remaining` falls by one for each call, so 2 fails two calls
                // and is then passed over; a negative one does not run out. The use is spent even
                // if a time-out hides the error.
                if (!error && entry.fault.remaining != 0) {
                    error = entry.fault.error;
                    if (entry.fault.remaining > 0) {
                        --entry.fault.remaining;
                    }
                }
                break;
            }
        }
        const Duration timeout = secondsToDuration(timeoutSeconds);
        // The caller waits out the whole time-out and no longer. The body does not run, so a write
        // that timed out has changed nothing.
        if (hangs || latency > timeout) {
            elapsed = timeout;
            return AXError::cannotComplete;
        }
        elapsed = latency;
        if (error) {
            return *error;
        }
        // Claims success although the body was skipped, which lets a test see whether its caller
        // checks the text after writing. Reads are not affected by this fault.
        if (ignored && isWrite) {
            return AXError::success;
        }
        return body(node, effects);
    }

    // Only queues the notification; finish() records and delivers it.
    void post(Effects &effects, quint64 node, const QString &name) { effects.notifications.emplace_back(node, name); }

    void finish(Duration elapsed, Effects effects);

    // MARK: attributes (lock held)

    AXError readAttribute(const Node &node, const QString &name, AXValue &out);
    QStringList attributeNames(const Node &node);
    AXError setAttribute(Node &node, const QString &name, const AXValue &value, Effects &effects);
    AXError isSettable(const Node &node, const QString &name, bool &out);
    QStringList parameterizedNames(const Node &node) const;
    AXError readParameterized(const Node &node, const QString &name, const AXValue &parameter, AXValue &out);
    QRectF boundsFor(const Node &node, const TextState &text, UTF16Range range) const;
    void focus(Node &node, Effects &effects);
    void replaceSelection(Node &node, const QString &insert, Effects &effects);
    // Counts a read against a late setter text, and puts the text in place when it is due.
    void landPendingWrite(Node &node, Effects &effects);
};

// MARK: observers

class SimulatedObserver final : public AXObserver {
public:
    SimulatedObserver(std::weak_ptr<SimulatedDesktop::State> state, std::int32_t processID, AXObserverCallback callback)
        : m_state(std::move(state)), processID(processID), callback(std::move(callback)) {}

    // Registers through the call pipeline under the label "observe:" plus the name, so a fault can
    // be aimed at one kind of notification. Once the desktop is gone the observer itself is
    // reported as invalid.
    AXError addNotification(const AXElement &element, const QString &notification, void *context) override {
        auto state = m_state.lock();
        if (!state) {
            return AXError::invalidUIElementObserver;
        }
        return state->perform(element, u"observe:"_s + notification, false, std::nullopt,
                              [&](Node &node, Effects &) {
                                  // An observer belongs to one process and refuses elements of
                                  // another.
                                  if (node.processID != processID) {
                                      return AXError::illegalArgument;
                                  }
                                  for (const auto &registration : registrations) {
                                      // The context is not compared: registering the same pair
                                      // again with another context is refused and the first
                                      // context stays.
                                      if (registration.element == node.id && registration.name == notification) {
                                          return AXError::notificationAlreadyRegistered;
                                      }
                                  }
                                  registrations.push_back({node.id, notification, context});
                                  return AXError::success;
                              });
    }

    AXError removeNotification(const AXElement &element, const QString &notification) override {
        auto state = m_state.lock();
        if (!state) {
            return AXError::invalidUIElementObserver;
        }
        return state->perform(element, u"unobserve:"_s + notification, false, std::nullopt, [&](Node &node, Effects &) {
            const auto before = registrations.size();
            // Comparing the size before and after tells whether there was anything to remove, so a
            // second removal answers notificationNotRegistered.
            std::erase_if(registrations, [&](const Registration &registration) {
                return registration.element == node.id && registration.name == notification;
            });
            return registrations.size() == before ? AXError::notificationNotRegistered : AXError::success;
        });
    }

    // The flag is read when a delivery runs and not when it is queued. Detaching therefore also
    // silences notifications already on their way. It is atomic because that read happens without
    // the desktop's lock.
    void attachToMainThread() override { attached.store(true); }
    void detachFromMainThread() override { attached.store(false); }

    // `context` is the caller's pointer; it is handed back in the callback and not looked into
    // here.
    struct Registration {
        quint64 element;
        QString name;
        void *context;
    };

    std::weak_ptr<SimulatedDesktop::State> m_state;
    const std::int32_t processID;
    const AXObserverCallback callback;
    std::vector<Registration> registrations; // guarded by the desktop's mutex
    std::atomic<bool> attached{false};
};

// The second half of a call, entered without the lock. Time moves first, so whatever runs
// afterwards sees the uptime at which the call ended.
void SimulatedDesktop::State::finish(Duration elapsed, Effects effects) {
    uptime->advance(elapsed);
    if (!effects.notifications.empty()) {
        // Who gets what is settled under the lock and collected here; nothing is called until the
        // lock is released.
        std::vector<Delivery> deliveries;
        {
            std::lock_guard guard(mutex);
            for (const auto &[nodeID, name] : effects.notifications) {
                auto found = nodes.find(nodeID);
                if (found == nodes.end()) {
                    continue;
                }
                const Node &node = found->second;
                // Recorded whether or not anybody listens, so a test can check notifications
                // without an observer.
                notifications.append({node.processID, mixIdentity(serial, nodeID), name});
                // A registration on the application element hears that name from the whole
                // process. A field's AXValueChanged reaches it with the handle of the field and
                // not of the application. An observer registered on both gets two deliveries.
                const quint64 applicationNode =
                    applications.count(node.processID) ? applications.at(node.processID).node : 0;
                std::erase_if(observers, [](const auto &weak) { return weak.expired(); });
                for (const auto &weak : observers) {
                    auto observer = weak.lock();
                    if (!observer || observer->processID != node.processID) {
                        continue;
                    }
                    for (const auto &registration : observer->registrations) {
                        if (registration.name == name &&
                            (registration.element == nodeID || registration.element == applicationNode)) {
                            deliveries.push_back({observer, handle(nodeID), name, registration.context});
                        }
                    }
                }
            }
        }
        // Queued, so a callback runs from the application's event loop and not inside the call
        // that caused it. A test must let events run before it looks for the result. Without a
        // QCoreApplication the notifications are only recorded.
        if (auto *application = QCoreApplication::instance()) {
            for (auto &delivery : deliveries) {
                QMetaObject::invokeMethod(
                    application,
                    [delivery = std::move(delivery)] {
                        // Looked up again at delivery, since the observer may have been released
                        // or detached while the event waited.
                        auto observer = delivery.observer.lock();
                        if (observer && observer->attached.load()) {
                            observer->callback(delivery.element, delivery.name, delivery.context);
                        }
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    // Press handlers run at once on the calling thread, before the call returns, and are free to
    // use the desktop because the lock is not held.
    for (auto &after : effects.after) {
        after();
    }
}

// MARK: attributes

AXError SimulatedDesktop::State::readAttribute(const Node &node, const QString &name, AXValue &out) {
    // The answers differ on purpose: noValue means the element has the attribute but nothing in it
    // now, attributeUnsupported means it has no such attribute. attributeNames() and isSettable()
    // are built on that difference. The system-wide element is handled apart and knows only three
    // names; attributes stored on it are not read.
    if (node.id == kSystemWideID) {
        auto app = applications.find(frontmost);
        // setFrontmost() accepts any number, so the process in front may be unknown or have quit.
        // Both count as no application in front.
        const bool hasFront = app != applications.end() && app->second.running;
        if (name == QLatin1String("AXFocusedApplication")) {
            if (!hasFront) {
                return AXError::noValue;
            }
            out = AXValue::element(handle(app->second.node));
            return AXError::success;
        }
        if (name == QLatin1String("AXFocusedUIElement")) {
            if (!hasFront || app->second.focused == 0) {
                return AXError::noValue;
            }
            out = AXValue::element(handle(app->second.focused));
            return AXError::success;
        }
        if (name == QLatin1String("AXRole")) {
            out = AXValue::string(QStringLiteral("AXSystemWide"));
            return AXError::success;
        }
        return AXError::attributeUnsupported;
    }

    const ApplicationState *app = applicationOf(node);
    // A node is the application element only if the application names it as such; being in the
    // same process is not enough.
    const bool isApplication = app && app->node == node.id;
    if (name == QLatin1String("AXRole")) {
        out = AXValue::string(node.role);
        return AXError::success;
    }
    if (isApplication) {
        if (name == QLatin1String("AXFocusedUIElement")) {
            if (app->focused == 0) {
                return AXError::noValue;
            }
            out = AXValue::element(handle(app->focused));
            return AXError::success;
        }
        if (name == QLatin1String("AXWindows")) {
            std::vector<AXValue> windows;
            // Direct children only: a window inside another element is not listed.
            for (quint64 child : node.children) {
                if (nodes.at(child).role == QLatin1String("AXWindow")) {
                    windows.push_back(AXValue::element(handle(child)));
                }
            }
            out = AXValue::array(std::move(windows));
            return AXError::success;
        }
        if (name == QLatin1String("AXMenuBar")) {
            if (app->menuBar == 0) {
                return AXError::noValue;
            }
            out = AXValue::element(handle(app->menuBar));
            return AXError::success;
        }
        if (name == QLatin1String("AXFrontmost")) {
            out = AXValue::boolean(frontmost == node.processID);
            return AXError::success;
        }
        // A title stored as an attribute wins over the one the application was scripted with; it
        // is found at the end of this method.
        if (name == QLatin1String("AXTitle") && !node.attributes.contains(name)) {
            out = AXValue::string(app->info.title);
            return AXError::success;
        }
    }
    if (name == QLatin1String("AXParent")) {
        // Only a root, such as an application element, has parent 0.
        if (node.parent == 0) {
            return AXError::noValue;
        }
        out = AXValue::element(handle(node.parent));
        return AXError::success;
    }
    if (name == QLatin1String("AXChildren")) {
        std::vector<AXValue> children;
        for (quint64 child : node.children) {
            children.push_back(AXValue::element(handle(child)));
        }
        out = AXValue::array(std::move(children));
        return AXError::success;
    }
    if (name == QLatin1String("AXWindow") || name == QLatin1String("AXTopLevelUIElement")) {
        const Node *window = windowAncestor(node);
        // An element outside any window does not have this attribute at all, which is why the
        // answer is not noValue.
        if (!window) {
            return AXError::attributeUnsupported;
        }
        out = AXValue::element(handle(window->id));
        return AXError::success;
    }
    // An element without a frame falls through, so a position stored by hand can still be read.
    if (node.frame && (name == QLatin1String("AXPosition") || name == QLatin1String("AXSize") ||
                       name == QLatin1String("AXFrame"))) {
        if (name == QLatin1String("AXPosition")) {
            out = AXValue::point(node.frame->topLeft());
        } else if (name == QLatin1String("AXSize")) {
            out = AXValue::size(node.frame->size());
        } else {
            out = AXValue::rect(*node.frame);
        }
        return AXError::success;
    }
    if (node.text) {
        const TextState &text = *node.text;
        const qsizetype length = text.value.size();
        if (name == QLatin1String("AXValue")) {
            // The text stays hidden from accessibility callers, while SimulatedDesktop::text()
            // still shows it to the test.
            if (text.secure) {
                return AXError::noValue;
            }
            // The placeholder stands in for the value only here. The character count and the
            // ranges still describe the empty text, so a caller can see a string of some length
            // beside a count of 0.
            out = AXValue::string(text.value.isEmpty() && text.placeholderAsValue ? *text.placeholderAsValue
                                                                                   : text.value);
            return AXError::success;
        }
        if (name == QLatin1String("AXSelectedTextRange")) {
            // Both ends are converted and the length is their difference, since line feeds inside
            // the selection must drop out. With line feeds omitted, the selection at 1 of length 3
            // in "ab\ncd" is reported as location 1, length 2.
            const qsizetype start = text.elementOffset(text.selection.location);
            out = AXValue::range({start, text.elementOffset(text.selection.end()) - start});
            return AXError::success;
        }
        if (name == QLatin1String("AXSelectedText")) {
            if (text.secure) {
                return AXError::noValue;
            }
            out = AXValue::string(text.value.mid(text.selection.location, text.selection.length));
            return AXError::success;
        }
        if (name == QLatin1String("AXNumberOfCharacters")) {
            out = AXValue::integer(length);
            return AXError::success;
        }
        if (name == QLatin1String("AXVisibleCharacterRange")) {
            // Without a scripted range the whole text counts as visible.
            out = AXValue::range(text.visibleRange.value_or(UTF16Range{0, length}));
            return AXError::success;
        }
        // Only a protected field answers here; for others the name goes on to the stored
        // attributes and is normally unsupported.
        if (name == QLatin1String("AXProtectedContent") && text.isProtected) {
            out = AXValue::boolean(true);
            return AXError::success;
        }
        if (name == QLatin1String("AXFocused")) {
            out = AXValue::boolean(app && app->focused == node.id);
            return AXError::success;
        }
    }
    if (node.menuItem) {
        const MenuItem &item = *node.menuItem;
        if (name == QLatin1String("AXTitle")) {
            out = AXValue::string(item.title);
            return AXError::success;
        }
        if (name == QLatin1String("AXMenuItemCmdChar")) {
            // An item without a shortcut has the attribute but no value.
            if (item.commandCharacter.isEmpty()) {
                return AXError::noValue;
            }
            out = AXValue::string(item.commandCharacter);
            return AXError::success;
        }
        if (name == QLatin1String("AXMenuItemCmdModifiers")) {
            out = AXValue::integer(item.commandModifiers);
            return AXError::success;
        }
        if (name == QLatin1String("AXEnabled")) {
            out = AXValue::boolean(item.enabled);
            return AXError::success;
        }
    }
    auto stored = node.attributes.find(name);
    if (stored != node.attributes.end()) {
        // Storing an empty AXValue is how a test scripts an attribute that exists and answers
        // noValue.
        if (stored->isNone()) {
            return AXError::noValue;
        }
        out = *stored;
        return AXError::success;
    }
    return AXError::attributeUnsupported;
}

QStringList SimulatedDesktop::State::attributeNames(const Node &node) {
    static const QStringList candidates = {
        u"AXRole"_s, u"AXParent"_s, u"AXChildren"_s, u"AXWindow"_s, u"AXTopLevelUIElement"_s,
        u"AXPosition"_s, u"AXSize"_s, u"AXFrame"_s, u"AXFocusedUIElement"_s, u"AXWindows"_s,
        u"AXMenuBar"_s, u"AXFrontmost"_s, u"AXTitle"_s, u"AXValue"_s, u"AXSelectedTextRange"_s,
        u"AXSelectedText"_s, u"AXNumberOfCharacters"_s, u"AXVisibleCharacterRange"_s,
        u"AXProtectedContent"_s, u"AXFocused"_s, u"AXMenuItemCmdChar"_s, u"AXMenuItemCmdModifiers"_s,
        u"AXEnabled"_s, u"AXFocusedApplication"_s};
    QStringList names;
    // Each name is tried with a real read and kept unless it is unsupported, so the list cannot
    // drift away from readAttribute(). Attributes that answer noValue are listed too: a secure
    // field still names AXValue.
    for (const QString &candidate : candidates) {
        AXValue ignored;
        if (readAttribute(node, candidate, ignored) != AXError::attributeUnsupported && !names.contains(candidate)) {
            names.append(candidate);
        }
    }
    // Adds the stored names that are not among the candidates, AXSubrole for instance.
    for (auto it = node.attributes.begin(); it != node.attributes.end(); ++it) {
        if (!names.contains(it.key())) {
            names.append(it.key());
        }
    }
    return names;
}

AXError SimulatedDesktop::State::isSettable(const Node &node, const QString &name, bool &out) {
    // A text field answers for its own names from its flags before the general rule is tried.
    // Whether a field can be focused is not scripted: it is always yes.
    if (node.text) {
        if (name == QLatin1String("AXValue")) {
            out = node.text->valueSettable;
            return AXError::success;
        }
        if (name == QLatin1String("AXSelectedTextRange")) {
            out = node.text->selectedRangeSettable;
            return AXError::success;
        }
        if (name == QLatin1String("AXSelectedText")) {
            out = node.text->selectedTextSettable;
            return AXError::success;
        }
        if (name == QLatin1String("AXFocused")) {
            out = true;
            return AXError::success;
        }
    }
    AXValue ignored;
    const AXError exists = readAttribute(node, name, ignored);
    // A name marked as settable counts as known even when nothing is stored under it, so it can be
    // written for the first time. A name that is neither readable nor marked is unsupported; one
    // that is only readable answers success with false.
    if (exists == AXError::attributeUnsupported && !node.settable.contains(name)) {
        return AXError::attributeUnsupported;
    }
    out = node.settable.contains(name);
    return AXError::success;
}

void SimulatedDesktop::State::focus(Node &node, Effects &effects) {
    // Elements with no scripted application, such as the system-wide one, cannot take the focus.
    ApplicationState *app = applicationOf(node);
    if (!app) {
        return;
    }
    // Focusing an element also brings its process to the front, and does so without a
    // notification.
    frontmost = node.processID;
    if (app->focused != node.id) {
        app->focused = node.id;
        // Posted on the application node, so the callback gets the application's handle and has to
        // ask it for the focused element. Focusing the same element again posts nothing.
        post(effects, app->node, QStringLiteral("AXFocusedUIElementChanged"));
    }
}

void SimulatedDesktop::State::landPendingWrite(Node &node, Effects &effects) {
    TextState &text = *node.text;
    if (!text.pending) {
        return;
    }
    if (text.pending->readsLeft > 0) {
        --text.pending->readsLeft;
        return;
    }
    // The write is taken out of the field before it is carried out, so it lands once.
    const TextState::PendingWrite pending = *std::exchange(text.pending, std::nullopt);
    const UTF16Range caret = text.selection;
    // replaceSelection() works on the current selection, so the range remembered from the setter
    // call is put in its place for the moment.
    text.selection = pending.range;
    replaceSelection(node, pending.text, effects);
    // Written where the selection was at the call; the caret stays where the user left it
    // unless it stood inside the replaced text.
    if (caret.location + caret.length <= pending.range.location) {
        text.selection = caret;
    }
}

// The one way in which typing, pasting, deleting and the setter for selected text change a field.
// "hello" with the selection at 1 of length 3 and the insert "a" becomes "hao" with the caret at
// 2. Both notifications are posted even when the text comes out the same.
void SimulatedDesktop::State::replaceSelection(Node &node, const QString &insert, Effects &effects) {
    TextState &text = *node.text;
    const qsizetype length = text.value.size();
    // The selection may reach past the text, for example when the text became shorter before a
    // late write landed. The end is clamped from `start` upwards, so it cannot fall before it.
    const qsizetype start = std::clamp<qsizetype>(text.selection.location, 0, length);
    const qsizetype end = std::clamp<qsizetype>(text.selection.location + text.selection.length, start, length);
    text.value = text.value.left(start) + insert + text.value.mid(end);
    text.selection = {start + insert.size(), 0};
    post(effects, node.id, QStringLiteral("AXValueChanged"));
    post(effects, node.id, QStringLiteral("AXSelectedTextChanged"));
}

AXError SimulatedDesktop::State::setAttribute(Node &node, const QString &name, const AXValue &value, Effects &effects) {
    // The path of an accessibility client's write, which obeys the settable flags;
    // SimulatedDesktop::setAttribute() is the test's way round them. A text field's own names are
    // dealt with first and do not reach the stored attributes.
    if (node.text) {
        TextState &text = *node.text;
        if (name == QLatin1String("AXValue")) {
            if (!text.valueSettable) {
                return AXError::attributeUnsupported;
            }
            const auto string = value.plainText();
            if (!string) {
                return AXError::illegalArgument;
            }
            // Replaces the whole text and puts the caret at its end. The write quirks are not
            // applied to this attribute.
            text.value = *string;
            text.selection = {text.value.size(), 0};
            post(effects, node.id, QStringLiteral("AXValueChanged"));
            return AXError::success;
        }
        if (name == QLatin1String("AXSelectedTextRange")) {
            if (!text.selectedRangeSettable) {
                return AXError::attributeUnsupported;
            }
            const auto range = value.rangeValue();
            const qsizetype size = text.elementLength();
            // The range is in the element's own offsets. The length is compared with what is left
            // and not added to the location, so a huge length cannot overflow. With 5 units,
            // location 3 length 2 passes, location 3 length 3 is refused, and a caret at 5 is
            // allowed.
            if (!range || range->location < 0 || range->length < 0 || range->location > size ||
                range->length > size - range->location) {
                return AXError::illegalArgument;
            }
            const qsizetype start = text.valueOffset(range->location, true);
            // A caret takes the same value offset as a start, which puts it after a line feed. A
            // real end stops before the line feed, so the selection does not take in a break the
            // caller did not name.
            const qsizetype end = range->length == 0 ? start : text.valueOffset(range->end(), false);
            text.selection = {start, std::max<qsizetype>(end, start) - start};
            post(effects, node.id, QStringLiteral("AXSelectedTextChanged"));
            return AXError::success;
        }
        if (name == QLatin1String("AXSelectedText")) {
            if (!text.selectedTextSettable) {
                return AXError::attributeUnsupported;
            }
            const auto string = value.plainText();
            if (!string) {
                return AXError::illegalArgument;
            }
            // The cut comes before normalization, so it counts units of the text as it was handed
            // in. A limit of 2 on "e", a combining acute accent and "x" keeps the first two units,
            // which then become the single unit "é".
            QString written = text.quirks.landsUnits ? string->left(*text.quirks.landsUnits) : *string;
            if (text.quirks.normalizesToNFC) {
                written = written.normalized(QString::NormalizationForm_C);
            }
            if (text.quirks.appearsAfterReads > 0) {
                // Success is reported while the field still shows its old text. A second write
                // before this one lands takes its place.
                text.pending = TextState::PendingWrite{written, text.selection, text.quirks.appearsAfterReads};
                return AXError::success;
            }
            replaceSelection(node, written, effects);
            return AXError::success;
        }
        if (name == QLatin1String("AXFocused")) {
            // Only true does anything. False or a value that is not a boolean is accepted without
            // effect, so the focus cannot be given up this way.
            if (value.booleanValue().value_or(false)) {
                focus(node, effects);
            }
            return AXError::success;
        }
    }
    bool settable = false;
    // For other names the caller must be told apart what is missing and what is read-only:
    // isSettable() gives the error for the first, and the test below refuses the second. A write
    // that passes is stored without a notification.
    const AXError known = isSettable(node, name, settable);
    if (known != AXError::success) {
        return known;
    }
    if (!settable) {
        return AXError::attributeUnsupported;
    }
    node.attributes.insert(name, value);
    return AXError::success;
}

QStringList SimulatedDesktop::State::parameterizedNames(const Node &node) const {
    QStringList names;
    if (node.text) {
        // A field with support switched off loses the name from the list, and readParameterized()
        // goes by this list, so the call is refused as well.
        if (node.text->supportsStringForRange) {
            names.append(QStringLiteral("AXStringForRange"));
        }
        if (node.text->supportsBoundsForRange) {
            names.append(QStringLiteral("AXBoundsForRange"));
        }
    }
    for (const QString &extra : node.parameterized) {
        if (!names.contains(extra)) {
            names.append(extra);
        }
    }
    return names;
}

// Computes where a range is drawn if every composed character fills one cell. With cells 10 wide
// and 20 high and the origin at 0, the range at 1 of length 3 in "ab\ncd" covers one cell on each
// line, at x 10 and at x 0. The answer is the rectangle around both: 20 wide and 40 high.
QRectF SimulatedDesktop::State::boundsFor(const Node &node, const TextState &text, UTF16Range range) const {
    const TextLayout &layout = text.layout;
    const CellLayout &cells = text.cellLayout();
    using Place = CellLayout::Place;
    auto placeOf = [&](qsizetype offset) { return cells.placeOf(offset); };
    auto lineWidthInCells = [&](qsizetype line) { return cells.lineWidth(line); };

    // The origin is the corner of the first cell in the space the field reports in. For a field at
    // (100, 50) in a window at (80, 30), leaving the inset aside, it is (100, 50) on the screen,
    // (20, 20) in the window and (0, 0) in the element.
    QPointF origin = layout.inset;
    const QPointF fieldOrigin = node.frame ? node.frame->topLeft() : QPointF();
    switch (layout.space) {
    case BoundsSpace::screen:
        origin += fieldOrigin;
        break;
    case BoundsSpace::windowLocal:
        origin += fieldOrigin;
        // Without a window that has a frame there is nothing to subtract, and the result stays in
        // screen coordinates.
        if (const Node *window = windowAncestor(node); window && window->frame) {
            origin -= window->frame->topLeft();
        }
        break;
    case BoundsSpace::elementRelative:
        break;
    }
    auto cell = [&](qsizetype line, qsizetype column, qsizetype cells) {
        return QRectF(origin.x() + double(column) * layout.cellWidth, origin.y() + double(line) * layout.lineHeight,
                      double(cells) * layout.cellWidth, layout.lineHeight);
    };

    const Place start = placeOf(range.location);
    // A caret has no width but keeps the height of its line.
    if (range.length == 0) {
        return cell(start.line, start.column, 0);
    }
    const Place end = placeOf(range.end());
    // Starts from the null rectangle so that the test after the loop can tell that no cell was
    // added.
    QRectF bounds = rects::null();
    for (qsizetype line = start.line; line <= end.line; ++line) {
        // The first line counts from the start column and the last up to the end column; lines
        // between them count in full. An empty line adds nothing, because `to` is not greater than
        // `from`.
        const qsizetype from = line == start.line ? start.column : 0;
        const qsizetype to = line == end.line ? end.column : lineWidthInCells(line);
        if (to > from) {
            bounds = rects::unionOf(bounds, cell(line, from, to - from));
        }
    }
    if (rects::isNull(bounds)) {
        // Only line breaks in the range: a caret at its start.
        return cell(start.line, start.column, 0);
    }
    return bounds;
}

AXError SimulatedDesktop::State::readParameterized(const Node &node, const QString &name, const AXValue &parameter,
                                                   AXValue &out) {
    // The list of names is asked first, so switching off support and adding further names both
    // take effect here.
    if (!parameterizedNames(node).contains(name)) {
        return AXError::parameterizedAttributeUnsupported;
    }
    if (!node.text) {
        return AXError::noValue;
    }
    const TextState &text = *node.text;
    if (name == QLatin1String("AXStringForRange") || name == QLatin1String("AXBoundsForRange")) {
        const auto range = parameter.rangeValue();
        // Checked before the field's secrecy, so a bad range is reported as such on a secure field
        // too. As in setAttribute(), the length is compared with the rest of the text to avoid
        // overflow.
        if (!range || range->location < 0 || range->length < 0 || range->location > text.value.size() ||
            range->length > text.value.size() - range->location) {
            return AXError::illegalArgument;
        }
        if (text.secure) {
            return AXError::noValue;
        }
        if (name == QLatin1String("AXStringForRange")) {
            out = AXValue::string(text.value.mid(range->location, range->length));
        } else {
            out = AXValue::rect(boundsFor(node, text, *range));
        }
        return AXError::success;
    }
    // A name that was only added to the list is known but has nothing to give.
    return AXError::noValue;
}

// MARK: the three backends

namespace {

// The accessibility backend. It may be held longer than the desktop; from then on the weak pointer
// is empty and its methods answer with an error, an empty handle or "not trusted".
class SimulatedAccessibility final : public AccessibilityAPI {
public:
    SimulatedAccessibility(std::weak_ptr<SimulatedDesktop::State> state, SimulatedDesktop::State *raw)
        : m_state(std::move(state)), m_raw(raw) {}

    [[nodiscard]] bool isProcessTrusted() const override {
        auto state = m_state.lock();
        if (!state) {
            return false;
        }
        std::lock_guard guard(state->mutex);
        return state->trusted;
    }

    // No lock is needed, since the system-wide node is made in the desktop's constructor and its
    // number is a constant.
    [[nodiscard]] AXElement createSystemWide() override {
        auto state = m_state.lock();
        return state ? state->handle(kSystemWideID) : AXElement();
    }

    // Gives a handle for any number, scripted or not, and leaves the error to the first call made
    // on it. A process that has quit gets its old node, an unknown one gets a phantom; calls on
    // either answer invalidUIElement.
    [[nodiscard]] AXElement createApplication(std::int32_t processID) override {
        auto state = m_state.lock();
        if (!state) {
            return {};
        }
        std::lock_guard guard(state->mutex);
        if (auto app = state->applications.find(processID); app != state->applications.end()) {
            return state->handle(app->second.node);
        }
        auto phantom = state->phantomApplications.find(processID);
        if (phantom == state->phantomApplications.end()) {
            const quint64 id = state->addNode(0, processID, QStringLiteral("AXApplication"));
            state->nodes.at(id).phantom = true;
            phantom = state->phantomApplications.emplace(processID, id).first;
        }
        return state->handle(phantom->second);
    }

    // Stays outside perform(): it needs no trust, meets no faults, is not recorded, and works
    // after the application has quit.
    [[nodiscard]] AXResult<std::int32_t> processID(const AXElement &element) override {
        auto state = m_state.lock();
        if (!state) {
            return tl::unexpected(AXError::invalidUIElement);
        }
        std::lock_guard guard(state->mutex);
        const Node *node = state->nodeOf(element);
        if (!node || node->id == kSystemWideID) {
            return tl::unexpected(AXError::illegalArgument);
        }
        return node->processID;
    }

    // Not recorded as a call either. A time-out of 0 takes the node's own setting away, and one
    // set on the system-wide element serves the nodes that have none.
    AXError setMessagingTimeout(const AXElement &element, float seconds) override {
        auto state = m_state.lock();
        if (!state) {
            return AXError::invalidUIElement;
        }
        std::lock_guard guard(state->mutex);
        Node *node = state->nodeOf(element);
        // NaN is not below 0, so it is the finite test that stops it; the number is later turned
        // into a Duration, which has no such value.
        if (!node || seconds < 0 || !std::isfinite(seconds)) {
            return AXError::illegalArgument;
        }
        node->timeout = seconds;
        return AXError::success;
    }

    // The label is the bare attribute name, which is what a fault on a read, and the count for a
    // late write, must match.
    AXResult<AXValue> copyAttributeValue(const AXElement &element, const QString &attribute) override {
        AXValue out;
        const AXError result = perform(element, attribute, false, std::nullopt,
                                       [&](Node &node, Effects &) { return stateRef().readAttribute(node, attribute, out); });
        return answer(result, std::move(out));
    }

    AXResult<QStringList> copyAttributeNames(const AXElement &element) override {
        QStringList out;
        const AXError result = perform(element, QStringLiteral("attributeNames"), false, std::nullopt, [&](Node &node, Effects &) {
            out = stateRef().attributeNames(node);
            return AXError::success;
        });
        return answer(result, std::move(out));
    }

    // The call succeeds even when single attributes fail: a failed one leaves an error value in
    // its place, so entry n belongs to name n. For three names the label is "multiple:3", so
    // faults on one attribute's own label do not apply here.
    AXResult<std::vector<AXValue>> copyMultipleAttributeValues(const AXElement &element,
                                                               const QStringList &attributes) override {
        std::vector<AXValue> out;
        const AXError result = perform(element, u"multiple:"_s + QString::number(attributes.size()), false, std::nullopt,
                                       [&](Node &node, Effects &) {
                                           for (const QString &attribute : attributes) {
                                               AXValue value;
                                               const AXError entry = stateRef().readAttribute(node, attribute, value);
                                               out.push_back(entry == AXError::success ? value : AXValue::error(entry));
                                           }
                                           return AXError::success;
                                       });
        return answer(result, std::move(out));
    }

    // Labelled "settable:" plus the name, so this question can be made to fail while reading the
    // attribute still works.
    AXResult<bool> isAttributeSettable(const AXElement &element, const QString &attribute) override {
        bool out = false;
        const AXError result = perform(element, u"settable:"_s + attribute, false, std::nullopt,
                                       [&](Node &node, Effects &) { return stateRef().isSettable(node, attribute, out); });
        return answer(result, out);
    }

    // Labelled "set:" plus the name. The value goes into the call record, and the call counts as a
    // write, so an ignored-write fault can swallow it.
    AXError setAttributeValue(const AXElement &element, const QString &attribute, const AXValue &value) override {
        return perform(element, u"set:"_s + attribute, true, value, [&](Node &node, Effects &effects) {
            return stateRef().setAttribute(node, attribute, value, effects);
        });
    }

    AXResult<QStringList> copyParameterizedAttributeNames(const AXElement &element) override {
        QStringList out;
        const AXError result =
            perform(element, QStringLiteral("parameterizedAttributeNames"), false, std::nullopt, [&](Node &node, Effects &) {
                out = stateRef().parameterizedNames(node);
                return AXError::success;
            });
        return answer(result, std::move(out));
    }

    // Shares the bare label form of plain reads, for example AXBoundsForRange; the parameter is
    // kept in the record as the argument.
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement &element, const QString &attribute,
                                                      const AXValue &parameter) override {
        AXValue out;
        const AXError result = perform(element, attribute, false, parameter, [&](Node &node, Effects &) {
            return stateRef().readParameterized(node, attribute, parameter, out);
        });
        return answer(result, std::move(out));
    }

    // Counts as a write, so an ignored-write fault makes a press answer success without its
    // handler running.
    AXError performAction(const AXElement &element, const QString &action) override {
        return perform(element, u"action:"_s + action, true, std::nullopt, [&](Node &node, Effects &effects) {
            if (action != QLatin1String("AXPress")) {
                return AXError::actionUnsupported;
            }
            if (node.menuItem) {
                // A disabled item knows the action and answers cannotComplete, while an element
                // that cannot be pressed answers actionUnsupported.
                if (!node.menuItem->enabled) {
                    return AXError::cannotComplete;
                }
                if (node.menuItem->onPress) {
                    // The handler is set aside and not called here: the lock is held, and a
                    // handler that used the desktop would block on it.
                    effects.after.push_back(node.menuItem->onPress);
                }
                return AXError::success;
            }
            // These accept the press and do nothing more.
            if (node.role == QLatin1String("AXButton") || node.role == QLatin1String("AXMenuBarItem")) {
                return AXError::success;
            }
            return AXError::actionUnsupported;
        });
    }

    AXResult<std::shared_ptr<AXObserver>> createObserver(std::int32_t processID, AXObserverCallback callback) override {
        auto state = m_state.lock();
        if (!state) {
            return tl::unexpected(AXError::failure);
        }
        // Creating the observer is run as a call on the application element. That gives an unknown
        // process invalidUIElement through its phantom, and lets trust, time-outs and faults
        // apply. createApplication() has released the lock again before perform() takes it.
        const AXElement application = createApplication(processID);
        std::shared_ptr<SimulatedObserver> observer;
        const AXError result = perform(application, QStringLiteral("createObserver"), false, std::nullopt,
                                       [&](Node &node, Effects &) {
                                           if (!callback) {
                                               return AXError::illegalArgument;
                                           }
                                           observer = std::make_shared<SimulatedObserver>(m_state, node.processID, callback);
                                           // The state keeps only a weak pointer, so notifications
                                           // stop once the caller drops the observer returned
                                           // below.
                                           stateRef().observers.push_back(observer);
                                           return AXError::success;
                                       });
        if (result != AXError::success) {
            return tl::unexpected(result);
        }
        return std::shared_ptr<AXObserver>(observer);
    }

private:
    // Only called from a body, which runs while perform() holds the state alive.
    SimulatedDesktop::State &stateRef() { return *m_raw; }

    template <typename Body>
    AXError perform(const AXElement &element, const QString &label, bool isWrite, const std::optional<AXValue> &argument,
                    Body &&body) {
        // This strong pointer lasts until the call is over, which is what keeps stateRef() valid
        // in the body even if the desktop is destroyed meanwhile.
        auto state = m_state.lock();
        if (!state) {
            return AXError::invalidUIElement;
        }
        return state->perform(element, label, isWrite, argument, std::forward<Body>(body));
    }

    template <typename T>
    static AXResult<T> answer(AXError result, T value) {
        // On an error the value is dropped, whatever the body had already put into it.
        if (result != AXError::success) {
            return tl::unexpected(result);
        }
        return value;
    }

    std::weak_ptr<SimulatedDesktop::State> m_state;
    SimulatedDesktop::State *const m_raw;
};

// Looks processes up in the same table as the accessibility backend, so quitting an application is
// seen by both at once.
class SimulatedRunningApplications final : public RunningApplications {
public:
    explicit SimulatedRunningApplications(std::weak_ptr<SimulatedDesktop::State> state) : m_state(std::move(state)) {}

    [[nodiscard]] std::optional<QString> bundleIdentifier(std::int32_t processID) const override {
        return lookup(processID, [](const SimulatedDesktop::Application &app) { return app.bundleIdentifier; });
    }
    [[nodiscard]] std::optional<QString> bundleLocation(std::int32_t processID) const override {
        return lookup(processID, [](const SimulatedDesktop::Application &app) { return app.bundleLocation; });
    }
    [[nodiscard]] std::int32_t ownProcessID() const override {
        auto state = m_state.lock();
        if (!state) {
            // The default number is the answer once the desktop is gone, since this method has no
            // way to say "nothing".
            return kDefaultOwnProcessID;
        }
        std::lock_guard guard(state->mutex);
        return state->ownProcessID;
    }

private:
    // `field` picks a string while the lock is held and the result is a copy. A process that is
    // unknown or has quit, and one scripted with an empty string, all give no value.
    template <typename F>
    std::optional<QString> lookup(std::int32_t processID, F field) const {
        auto state = m_state.lock();
        if (!state) {
            return std::nullopt;
        }
        std::lock_guard guard(state->mutex);
        auto app = state->applications.find(processID);
        if (app == state->applications.end() || !app->second.running) {
            return std::nullopt;
        }
        QString value = field(app->second.info);
        if (value.isEmpty()) {
            return std::nullopt;
        }
        return value;
    }

    std::weak_ptr<SimulatedDesktop::State> m_state;
};

// Sends keys to the focused text field of the application in front. Keys bypass perform(), so they
// need no trust and appear in postedKeys() and not in calls().
class SimulatedKeyboard final : public KeyboardEvents {
public:
    explicit SimulatedKeyboard(std::weak_ptr<SimulatedDesktop::State> state) : m_state(std::move(state)) {}

    bool isAnyKeyHeld() override {
        auto state = m_state.lock();
        if (!state) {
            return false;
        }
        std::lock_guard guard(state->mutex);
        return !state->heldKeys.isEmpty();
    }

    // Works in two locked steps, with the paste source asked between them. False means that
    // nothing was posted or recorded, because of a key fault or because the desktop is gone; a key
    // that changes no text still answers true.
    bool postKey(std::uint16_t keyCode, std::uint64_t flags) override {
        auto state = m_state.lock();
        if (!state) {
            return false;
        }
        // For key code 9 the hook sees the label "key:9" and the identity 0, as a key has no
        // element. The focus is looked up later, so the hook can still move it.
        state->runBeforeCallHook(u"key:"_s + QString::number(keyCode), 0);
        Effects effects;
        std::optional<QString> paste;
        std::function<std::optional<QString>()> pasteSource;
        {
            std::lock_guard guard(state->mutex);
            if (state->keyFault != SimulatedDesktop::KeyEventFault::none) {
                return false; // an event could not be made: nothing is posted
            }
            pasteSource = state->pasteSource;
        }
        // Command has to be held; further modifiers do not stop it from being a paste.
        const bool isPaste = keyCode == VirtualKey::v && (flags & KeyEventFlags::command);
        if (isPaste && pasteSource) {
            paste = pasteSource(); // outside the lock: the source may be another simulated service
        }
        {
            std::lock_guard guard(state->mutex);
            Node *field = focusedField(*state);
            // The text before the key takes effect, stored with both the press and the release.
            const std::optional<QString> value = field ? std::optional<QString>(field->text->value) : std::nullopt;
            state->keys.append({keyCode, flags, true, value});
            state->keys.append({keyCode, flags, false, value});
            if (flags & (KeyEventFlags::command | KeyEventFlags::control | KeyEventFlags::option)) {
                // A key the user is holding joins the posted modifiers. With key 4 held while
                // Command-V is posted, key 4 is recorded with the Command flag, as an accidental
                // shortcut. Shift alone does not cause this.
                for (const std::uint16_t held : state->heldKeys) {
                    state->shortcutsFromHeldKeys.append({held, flags, true, value});
                }
            }
            if (field) {
                TextState &text = *field->text;
                // Shift is left out, so Shift with delete or return acts like the plain key.
                const auto modifiers = flags & (KeyEventFlags::command | KeyEventFlags::control | KeyEventFlags::option);
                if (keyCode == VirtualKey::deleteKey && modifiers == 0) {
                    // With only a caret, the composed character before it is selected first and
                    // then removed like any selection, so an emoji of several units goes in one
                    // press. At the start of the text nothing is selected and nothing happens. The
                    // caret is limited to the text, as a scripted selection may lie beyond it.
                    if (text.selection.length == 0 && text.selection.location > 0) {
                        GraphemeClusters clusters(text.value);
                        const qsizetype caret = std::min<qsizetype>(text.selection.location, text.value.size());
                        const qsizetype previous = clusters.preceding(caret);
                        text.selection = {previous, caret - previous};
                    }
                    if (text.selection.length > 0) {
                        state->replaceSelection(*field, QString(), effects);
                    }
                } else if (isPaste && paste) {
                    // Pasted text may be normalized, but the quirks that cut or delay a setter's
                    // text are not applied to it.
                    state->replaceSelection(*field, text.quirks.normalizesToNFC
                                                        ? paste->normalized(QString::NormalizationForm_C)
                                                        : *paste,
                                            effects);
                } else if (keyCode == VirtualKey::returnKey && modifiers == 0 &&
                           field->role == QLatin1String("AXTextArea")) {
                    // Only a text area takes a line break; in other fields the key is recorded and
                    // the text stays as it is.
                    state->replaceSelection(*field, QStringLiteral("\n"), effects);
                }
            }
        }
        // Keys take no virtual time; this call is here for the notifications.
        state->finish(Duration::zero(), std::move(effects));
        return true;
    }

private:
    // Call with the lock held. Null when no running application is in front, when it has no focus,
    // or when the focused element is not a text field; callers may therefore use `text` without a
    // further test.
    static Node *focusedField(SimulatedDesktop::State &state) {
        auto app = state.applications.find(state.frontmost);
        if (app == state.applications.end() || !app->second.running || app->second.focused == 0) {
            return nullptr;
        }
        Node &node = state.nodes.at(app->second.focused);
        return node.text ? &node : nullptr;
    }

    std::weak_ptr<SimulatedDesktop::State> m_state;
};

} // namespace

// MARK: scripting

SimulatedDesktop::SimulatedDesktop() : SimulatedDesktop(*new ManualClock()) {
    // Takes ownership of the clock made for the delegated constructor. The cast is sound because
    // this constructor passed in a ManualClock.
    m_ownClock.reset(static_cast<ManualClock *>(m_clock));
}

SimulatedDesktop::SimulatedDesktop(Clock &clock, std::shared_ptr<SimulatedUptime> uptime)
    : m_clock(&clock), m_state(std::make_shared<State>()) {
    // A given clock is kept by address and must outlive the desktop. The uptime is made here when
    // none is given, since finish() uses it without a test.
    m_state->uptime = uptime ? std::move(uptime) : std::make_shared<SimulatedUptime>();
    // Added by hand and not through addNode(), so that it gets its fixed number.
    Node systemWide;
    systemWide.id = kSystemWideID;
    systemWide.role = QStringLiteral("AXSystemWide");
    m_state->nodes.emplace(kSystemWideID, std::move(systemWide));
    m_state->accessibility = std::make_shared<SimulatedAccessibility>(m_state, m_state.get());
    m_state->running = std::make_shared<SimulatedRunningApplications>(m_state);
    m_state->keyboard = std::make_shared<SimulatedKeyboard>(m_state);
}

SimulatedDesktop::~SimulatedDesktop() = default;

LoginItemStatus SimulatedDesktop::loginItemStatus() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->loginItemStatus;
}

void SimulatedDesktop::setLoginItemStatus(LoginItemStatus status) {
    std::lock_guard guard(m_state->mutex);
    m_state->loginItemStatus = status;
}

AccessibilityAPI &SimulatedDesktop::accessibility() { return *m_state->accessibility; }
RunningApplications &SimulatedDesktop::runningApplications() { return *m_state->running; }
KeyboardEvents &SimulatedDesktop::keyboard() { return *m_state->keyboard; }
// These may be kept after the desktop is destroyed. They hold the state weakly, so they then
// answer as if nothing were there.
std::shared_ptr<AccessibilityAPI> SimulatedDesktop::sharedAccessibility() { return m_state->accessibility; }
std::shared_ptr<RunningApplications> SimulatedDesktop::sharedRunningApplications() { return m_state->running; }
std::shared_ptr<KeyboardEvents> SimulatedDesktop::sharedKeyboard() { return m_state->keyboard; }
SimulatedUptime &SimulatedDesktop::uptime() { return *m_state->uptime; }
std::shared_ptr<SimulatedUptime> SimulatedDesktop::sharedUptime() { return m_state->uptime; }

AXElement SimulatedDesktop::addApplication(const Application &application) {
    std::lock_guard guard(m_state->mutex);
    // A number stays taken after its application has quit, so a relaunch has to be scripted with a
    // new one.
    Q_ASSERT_X(!m_state->applications.count(application.processID), "SimulatedDesktop", "process already scripted");
    const quint64 id = m_state->addNode(0, application.processID, QStringLiteral("AXApplication"));
    ApplicationState app;
    app.info = application;
    app.node = id;
    m_state->applications.emplace(application.processID, std::move(app));
    // The first application comes to the front by itself, and so does the next one added after the
    // one in front has quit.
    if (m_state->frontmost == 0) {
        m_state->frontmost = application.processID;
    }
    return m_state->handle(id);
}

// Any number is accepted and no notification is posted. A process that does not run reads as no
// application in front.
void SimulatedDesktop::setFrontmost(std::int32_t processID) {
    std::lock_guard guard(m_state->mutex);
    m_state->frontmost = processID;
}

std::optional<SimulatedDesktop::Application> SimulatedDesktop::application(std::int32_t processID) const {
    std::lock_guard guard(m_state->mutex);
    const auto app = m_state->applications.find(processID);
    // An application that has quit is still described here; isRunning() tells the two apart.
    if (app == m_state->applications.end()) {
        return std::nullopt;
    }
    return app->second.info;
}

bool SimulatedDesktop::isRunning(std::int32_t processID) const {
    std::lock_guard guard(m_state->mutex);
    const auto app = m_state->applications.find(processID);
    return app != m_state->applications.end() && app->second.running;
}

void SimulatedDesktop::quitApplication(std::int32_t processID) {
    std::lock_guard guard(m_state->mutex);
    if (auto app = m_state->applications.find(processID); app != m_state->applications.end()) {
        // The nodes stay and only this flag changes, so handles the test or the system still holds
        // answer invalidUIElement. No other application moves to the front and no notification is
        // posted.
        app->second.running = false;
        app->second.focused = 0;
    }
    if (m_state->frontmost == processID) {
        m_state->frontmost = 0;
    }
}

AXElement SimulatedDesktop::addWindow(const AXElement &application, const QString &title, const QRectF &frame) {
    // The role is what AXWindows and windowAncestor() look for, so an element added with this role
    // by addElement() is a window just the same.
    return addElement(application, QStringLiteral("AXWindow"), {{QStringLiteral("AXTitle"), AXValue::string(title)}}, frame);
}

AXElement SimulatedDesktop::addElement(const AXElement &parent, const QString &role, QMap<QString, AXValue> attributes,
                                       std::optional<QRectF> frame) {
    std::lock_guard guard(m_state->mutex);
    const Node *parentNode = m_state->nodeOf(parent);
    Q_ASSERT_X(parentNode, "SimulatedDesktop", "parent is not an element of this desktop");
    // A new element takes its process from its parent, so it dies with that application.
    const quint64 id = m_state->addNode(parentNode->id, parentNode->processID, role);
    Node &node = m_state->nodes.at(id);
    node.attributes = std::move(attributes);
    node.frame = frame;
    return m_state->handle(id);
}

AXElement SimulatedDesktop::addTextField(const AXElement &parent, const TextField &field) {
    QMap<QString, AXValue> attributes = field.attributes;
    if (!field.subrole.isEmpty()) {
        attributes.insert(QStringLiteral("AXSubrole"), AXValue::string(field.subrole));
    }
    // addElement() takes the lock itself, so it has to be finished before the lock is taken below;
    // the same holds for addMenuBar() and addMenuItem().
    const AXElement element = addElement(parent, field.role, attributes, field.frame);
    std::lock_guard guard(m_state->mutex);
    Node &node = *m_state->nodeOf(element);
    TextState text;
    text.value = field.value;
    // Taken as given, without fitting it to the text; the code that edits at the selection does
    // the clamping.
    text.selection = field.selection;
    text.visibleRange = field.visibleRange;
    text.valueSettable = field.valueSettable;
    text.selectedRangeSettable = field.selectedRangeSettable;
    text.selectedTextSettable = field.selectedTextSettable;
    text.supportsStringForRange = field.supportsStringForRange;
    text.supportsBoundsForRange = field.supportsBoundsForRange;
    // Both kinds of field refuse to give their text, but only a protected one also answers
    // AXProtectedContent.
    text.secure = field.subrole == QLatin1String("AXSecureTextField") || field.isProtected;
    text.isProtected = field.isProtected;
    text.layout = field.layout;
    text.offsetsOmitLineFeeds = field.offsetsOmitLineFeeds;
    text.placeholderAsValue = field.placeholderAsValue;
    node.text = std::move(text);
    return element;
}

AXElement SimulatedDesktop::addMenuBar(const AXElement &application) {
    const AXElement bar = addElement(application, QStringLiteral("AXMenuBar"));
    std::lock_guard guard(m_state->mutex);
    const Node &node = *m_state->nodeOf(bar);
    // The process must be one added with addApplication(), or at() throws. A second menu bar takes
    // the place of the first as AXMenuBar, though both stay children.
    m_state->applications.at(node.processID).menuBar = node.id;
    return bar;
}

AXElement SimulatedDesktop::addMenu(const AXElement &menuBar, const QString &title) {
    const AXElement barItem =
        addElement(menuBar, QStringLiteral("AXMenuBarItem"), {{QStringLiteral("AXTitle"), AXValue::string(title)}});
    // The menu sits under a bar item of the same title. The menu is returned and not the bar item,
    // because addMenuItem() expects it as the parent.
    return addElement(barItem, QStringLiteral("AXMenu"), {{QStringLiteral("AXTitle"), AXValue::string(title)}});
}

AXElement SimulatedDesktop::addMenuItem(const AXElement &menu, const MenuItem &item) {
    const AXElement element = addElement(menu, QStringLiteral("AXMenuItem"));
    std::lock_guard guard(m_state->mutex);
    m_state->nodeOf(element)->menuItem = item;
    return element;
}

// Stores the value whatever the settable marks say and posts nothing. A name that readAttribute()
// computes for the element, such as AXRole, keeps its computed answer.
void SimulatedDesktop::setAttribute(const AXElement &element, const QString &attribute, const AXValue &value) {
    std::lock_guard guard(m_state->mutex);
    if (Node *node = m_state->nodeOf(element)) {
        node->attributes.insert(attribute, value);
    }
}

void SimulatedDesktop::removeAttribute(const AXElement &element, const QString &attribute) {
    std::lock_guard guard(m_state->mutex);
    if (Node *node = m_state->nodeOf(element)) {
        node->attributes.remove(attribute);
    }
}

void SimulatedDesktop::setSettable(const AXElement &element, const QString &attribute, bool settable) {
    std::lock_guard guard(m_state->mutex);
    if (Node *node = m_state->nodeOf(element)) {
        // A text field's three flags live in TextState, and isSettable() looks there first; a mark
        // in the general set would have no effect for them.
        if (node->text && attribute == QLatin1String("AXValue")) {
            node->text->valueSettable = settable;
        } else if (node->text && attribute == QLatin1String("AXSelectedTextRange")) {
            node->text->selectedRangeSettable = settable;
        } else if (node->text && attribute == QLatin1String("AXSelectedText")) {
            node->text->selectedTextSettable = settable;
        } else if (settable) {
            node->settable.insert(attribute);
        } else {
            node->settable.remove(attribute);
        }
    }
}

void SimulatedDesktop::setFrame(const AXElement &element, const std::optional<QRectF> &frame) {
    Effects effects;
    {
        std::lock_guard guard(m_state->mutex);
        if (Node *node = m_state->nodeOf(element)) {
            // A frame that appears or disappears counts as both moved and resized. Going from (0,
            // 0) to (10, 0) at the same size posts AXMoved alone.
            const bool moved = !node->frame || !frame || node->frame->topLeft() != frame->topLeft();
            const bool resized = !node->frame || !frame || node->frame->size() != frame->size();
            node->frame = frame;
            if (moved) {
                m_state->post(effects, node->id, QStringLiteral("AXMoved"));
            }
            if (resized) {
                m_state->post(effects, node->id, QStringLiteral("AXResized"));
            }
        }
    }
    m_state->finish(Duration::zero(), std::move(effects));
}

// Replaces the earlier list. The two range attributes of a text field come from its own flags and
// are not switched off by leaving them out here.
void SimulatedDesktop::setParameterizedAttributes(const AXElement &element, const QStringList &names) {
    std::lock_guard guard(m_state->mutex);
    if (Node *node = m_state->nodeOf(element)) {
        node->parameterized = names;
    }
}

void SimulatedDesktop::setFocusedElement(const AXElement &element) {
    Effects effects;
    {
        std::lock_guard guard(m_state->mutex);
        if (Node *node = m_state->nodeOf(element)) {
            // Goes the same way as a client setting AXFocused, so the application also comes to
            // the front. Here the element need not be a text field.
            m_state->focus(*node, effects);
        }
    }
    m_state->finish(Duration::zero(), std::move(effects));
}

void SimulatedDesktop::setTrusted(bool trusted) {
    std::lock_guard guard(m_state->mutex);
    m_state->trusted = trusted;
}

void SimulatedDesktop::setOwnProcessID(std::int32_t processID) {
    std::lock_guard guard(m_state->mutex);
    m_state->ownProcessID = processID;
}

// Plays the user and not a client, so it works on fields whose attributes may not be set and on
// secure ones.
void SimulatedDesktop::userEdit(const AXElement &field, const QString &text, UTF16Range selection) {
    Effects effects;
    {
        std::lock_guard guard(m_state->mutex);
        Node *node = m_state->nodeOf(field);
        if (!node || !node->text) {
            return;
        }
        node->text->value = text;
        // The selection is fitted to the new text: location 2, length 5 in "abc" becomes location
        // 2, length 1.
        const qsizetype location = std::clamp<qsizetype>(selection.location, 0, text.size());
        node->text->selection = {location, std::clamp<qsizetype>(selection.length, 0, text.size() - location)};
        m_state->post(effects, node->id, QStringLiteral("AXValueChanged"));
        m_state->post(effects, node->id, QStringLiteral("AXSelectedTextChanged"));
    }
    m_state->finish(Duration::zero(), std::move(effects));
}

void SimulatedDesktop::userSelect(const AXElement &field, UTF16Range selection) {
    Effects effects;
    {
        std::lock_guard guard(m_state->mutex);
        Node *node = m_state->nodeOf(field);
        if (!node || !node->text) {
            return;
        }
        const qsizetype size = node->text->value.size();
        // Offsets count line feeds here, also for a field whose own offsets leave them out.
        // Positions outside the text are brought back to its ends.
        const qsizetype location = std::clamp<qsizetype>(selection.location, 0, size);
        node->text->selection = {location, std::clamp<qsizetype>(selection.length, 0, size - location)};
        m_state->post(effects, node->id, QStringLiteral("AXSelectedTextChanged"));
    }
    m_state->finish(Duration::zero(), std::move(effects));
}

QString SimulatedDesktop::text(const AXElement &field) const {
    std::lock_guard guard(m_state->mutex);
    const Node *node = m_state->nodeOf(field);
    // Shows the real text, even of a secure field. It is not a call, so it does not bring a late
    // write closer.
    return node && node->text ? node->text->value : QString();
}

UTF16Range SimulatedDesktop::selection(const AXElement &field) const {
    std::lock_guard guard(m_state->mutex);
    const Node *node = m_state->nodeOf(field);
    // In offsets into the text, line feeds counted. An unknown element or one without text gives
    // an empty range at 0.
    return node && node->text ? node->text->selection : UTF16Range{};
}

// Asked on each paste with the lock released. If it gives no text, the key is recorded and the
// field stays as it is.
void SimulatedDesktop::setPasteSource(std::function<std::optional<QString>()> source) {
    std::lock_guard guard(m_state->mutex);
    m_state->pasteSource = std::move(source);
}

// An empty element means every element. The label must be the one the call is recorded under:
// "AXValue" for reading, "set:AXValue" for writing, "observe:AXMoved" for registering.
void SimulatedDesktop::addFault(const AXElement &element, const QString &label, const SimulatedFault &fault) {
    std::lock_guard guard(m_state->mutex);
    quint64 id = 0;
    if (!element.isEmpty()) {
        const Node *node = m_state->nodeOf(element);
        Q_ASSERT_X(node, "SimulatedDesktop", "fault on an element of another desktop");
        id = node ? node->id : 0;
    }
    m_state->faults.push_back({id, label, fault});
}

void SimulatedDesktop::clearFaults() {
    std::lock_guard guard(m_state->mutex);
    m_state->faults.clear();
}

// Calls on the application's elements then use up their time-out and answer cannotComplete, and
// their writes change nothing.
void SimulatedDesktop::setUnresponsive(std::int32_t processID, bool unresponsive) {
    std::lock_guard guard(m_state->mutex);
    if (auto app = m_state->applications.find(processID); app != m_state->applications.end()) {
        app->second.unresponsive = unresponsive;
    }
}

void SimulatedDesktop::setWriteQuirks(const AXElement &field, const WriteQuirks &quirks) {
    std::lock_guard guard(m_state->mutex);
    Node *node = m_state->nodeOf(field);
    if (node && node->text) {
        // Holds for later writes. One that is already waiting keeps the text it was prepared with.
        node->text->quirks = quirks;
    }
}

void SimulatedDesktop::userType(const AXElement &field, const QString &text) {
    Effects effects;
    {
        std::lock_guard guard(m_state->mutex);
        Node *node = m_state->nodeOf(field);
        if (!node || !node->text) {
            return;
        }
        // Replaces the selection as the user's own typing would, without the quirks and without a
        // key record.
        m_state->replaceSelection(*node, text, effects);
    }
    m_state->finish(Duration::zero(), std::move(effects));
}

void SimulatedDesktop::holdKey(std::uint16_t keyCode) {
    std::lock_guard guard(m_state->mutex);
    // A key is held once however often this is called, so one release is enough and postKey()
    // records it once per shortcut.
    if (!m_state->heldKeys.contains(keyCode)) {
        m_state->heldKeys.append(keyCode);
    }
}

void SimulatedDesktop::releaseKey(std::uint16_t keyCode) {
    std::lock_guard guard(m_state->mutex);
    m_state->heldKeys.removeAll(keyCode);
}

QList<std::uint16_t> SimulatedDesktop::heldKeys() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->heldKeys;
}

// The keys that postKey() found held while it posted a shortcut, with the flags they were caught
// up in.
QList<SimulatedKeyEvent> SimulatedDesktop::keysTurnedIntoShortcuts() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->shortcutsFromHeldKeys;
}

// Runs on the calling thread just before each call and each key, without the lock. An empty
// function takes the hook away.
void SimulatedDesktop::setBeforeCallHook(std::function<void(const SimulatedPendingCall &)> hook) {
    std::lock_guard guard(m_state->mutex);
    m_state->beforeCall = std::move(hook);
}

// With a fault set, postKey() answers false and records nothing.
void SimulatedDesktop::setKeyEventFault(KeyEventFault fault) {
    std::lock_guard guard(m_state->mutex);
    m_state->keyFault = fault;
}

QList<SimulatedCall> SimulatedDesktop::calls() const {
    std::lock_guard guard(m_state->mutex);
    // A copy, so the test can walk through it while further calls are recorded.
    return m_state->calls;
}

// Notifications and keys have lists of their own and are kept.
void SimulatedDesktop::clearCalls() {
    std::lock_guard guard(m_state->mutex);
    m_state->calls.clear();
}

QList<SimulatedNotification> SimulatedDesktop::postedNotifications() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->notifications;
}

QList<SimulatedKeyEvent> SimulatedDesktop::postedKeys() const {
    std::lock_guard guard(m_state->mutex);
    // Each key posted gives two entries, the press and then the release.
    return m_state->keys;
}

float SimulatedDesktop::messagingTimeout(const AXElement &element) const {
    std::lock_guard guard(m_state->mutex);
    const Node *node = m_state->nodeOf(element);
    // The node's own setting. 0 means it has none, or the handle is unknown, and not that calls on
    // it have no limit.
    return node ? node->timeout : 0;
}

// A second reference object for the same node. It compares as the same element though its address
// differs, so a test can tell whether handles are compared by identity or by pointer.
AXElement SimulatedDesktop::freshHandle(const AXElement &element) const {
    std::lock_guard guard(m_state->mutex);
    const Node *node = m_state->nodeOf(element);
    return node ? m_state->handle(node->id) : AXElement();
}

} // namespace dz
