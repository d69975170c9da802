/*
 * Answers macOS-style accessibility questions (AXValue, AXSelectedTextRange and the like) about
 * other applications with blocking D-Bus calls to their AT-SPI objects. A public call checks the
 * handle and the connection, turns the handle's time-out into one deadline and hands it down
 * through the helpers to call(), which keeps the memos and picks the connection. Signals reach the
 * receivers on the main thread, update the tracked focus and go on to the observers. Learnt facts
 * and both connections sit under m_mutex, which is released before a blocking call or a callback.
 * start() needs the backend to be owned by a shared_ptr already.
 */
#include "Platform/Linux/AtspiAccessibility.h"

#include "Platform/Linux/AtspiTables.h"
#include "Platform/Linux/DirectBusConnection.h"
#include "Platform/Linux/X11Desktop.h"
#include "Platform/Linux/X11Session.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <atspi/atspi-constants.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>
#include <limits>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcAtspi, "dz.platform.atspi")

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// The registry keeps the list of applications: the children of its root are the applications' own
// roots (busOfProcess). Requests for event kinds go to it as well (registerEvents).
constexpr auto kRegistryName = "org.a11y.atspi.Registry";
// An object with this path is an application as a whole, not one of its widgets: elementFor turns
// it into an application handle, and the walk up the parents stops at it.
constexpr auto kRootPath = "/org/a11y/atspi/accessible/root";
// Stands for "no object" in a reply. elementFor answers an empty element for it, and a parent with
// this path ends the walk upwards.
constexpr auto kNullPath = "/org/a11y/atspi/null";
constexpr auto kAccessible = "org.a11y.atspi.Accessible";
constexpr auto kText = "org.a11y.atspi.Text";
constexpr auto kEditableText = "org.a11y.atspi.EditableText";
constexpr auto kComponent = "org.a11y.atspi.Component";
constexpr auto kAction = "org.a11y.atspi.Action";
constexpr auto kDocument = "org.a11y.atspi.Document";
constexpr auto kObjectEvents = "org.a11y.atspi.Event.Object";

// The signal member of an object event kind an observer registers ("object:text-changed" ->
// "TextChanged"); nothing for the focus changes, which are taken from every application anyway.
QString fieldEventMember(QStringView kind) {
    static const QList<std::pair<QStringView, QString>> members = {
        {u"object:text-changed", u"TextChanged"_s},
        {u"object:text-caret-moved", u"TextCaretMoved"_s},
        {u"object:text-selection-changed", u"TextSelectionChanged"_s},
        {u"object:bounds-changed", u"BoundsChanged"_s},
    };
    for (const auto &[eventKind, member] : members) {
        if (kind == eventKind) {
            return member;
        }
    }
    // takeEvents and releaseEvents skip a kind with an empty member, so a focus kind never gets a
    // match rule for a single object.
    return {};
}
// Bounds the breadth-first search of focusedElementOfBus. A visited node costs one GetState call
// and, when it is searched further, one GetChildren call, so the walk over 2000 nodes makes at
// most 4000 calls, if the deadline does not end it sooner.
constexpr int kFocusWalkLimit = 2000;
// Calls of one budgeted read see one deadline, up to the clock readings between the caller's
// time-out and this backend's deadline (microseconds); a new read's deadline lies later by at
// least the calls the previous read made.
constexpr std::chrono::nanoseconds kSameReadTolerance{100'000};
// Ends findWindow on a chain of parents that is very deep or runs in a circle. After 64 parents
// without a frame, window or dialog the answer is an empty value, not an error.
constexpr int kParentWalkLimit = 64;
// Used when neither the handle nor the system-wide handle has a time-out of its own, see
// deadlineFor.
constexpr float kDefaultTimeoutSeconds = 6.0f;
// QtDBus takes a call's time-out in int milliseconds: about 24 days.
constexpr float kLongestTimeoutSeconds = 2'000'000.0f;

// Gives the same number in every run, whereas the seed of QHash changes from process to process.
// Each UTF-16 unit is fed low byte first whatever the machine's byte order: "a" (U+0061) feeds
// 0x61, then 0x00. Two elements may still share a hash, so isSameElement compares the fields
// instead.
std::int64_t fixedSeedHash(QStringView a, QStringView b) {
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a 64, fixed offset basis
    auto feed = [&](QStringView text) {
        for (QChar c : text) {
            for (std::uint8_t byte : {std::uint8_t(c.unicode() & 0xff), std::uint8_t(c.unicode() >> 8)}) {
                hash ^= byte;
                hash *= 1099511628211ull;
            }
        }
        hash ^= 0xff; // separator: ("ab","c") differs from ("a","bc")
        hash *= 1099511628211ull;
    };
    feed(a);
    feed(b);
    return static_cast<std::int64_t>(hash);
}

// Whether the calls this thread makes now belong to a budgeted read (BudgetedRead below).
thread_local bool t_budgetedRead = false;
// Marks the calls of one operation of the API on an element as a budgeted read's, or not.
class BudgetedRead {
public:
    // Raises the flag only for a time-out above zero and keeps the value it found, so nested
    // scopes restore it in reverse order. The flag is per thread: a read on one thread does not
    // open the reply memo to calls made on another. The reading entry points create one before
    // their first call; setAttributeValue and performAction create none, so their questions bypass
    // that memo.
    explicit BudgetedRead(float timeout) : m_previous(std::exchange(t_budgetedRead, timeout > 0)) {}
    ~BudgetedRead() { t_budgetedRead = m_previous; }
    BudgetedRead(const BudgetedRead &) = delete;
    BudgetedRead &operator=(const BudgetedRead &) = delete;

private:
    bool m_previous;
};
// A walk of many objects within one read keeps this many answers at most.
constexpr qsizetype kCallMemoLimit = 512;

// The text that tells one question from another: the object, the method and the arguments;
// nothing for arguments without a plain text form (a match rule), which are asked every time.
std::optional<QString> callMemoKey(const QString &bus, const QString &path, const char *interface, const char *method,
                                   const QVariantList &args) {
    // The object and method come first, then one line for each argument with its type id in front.
    // The id keeps equal-looking arguments apart: the int 1 is written "2:1", the string "1" is
    // written "10:1".
    QString key = bus + u'\n' + path + u'\n' + QLatin1String(interface) + u'.' + QLatin1String(method);
    for (const QVariant &arg : args) {
        switch (arg.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Bool:
        case QMetaType::QString:
            key += u'\n' + QString::number(arg.metaType().id()) + u':' + arg.toString();
            break;
        case QMetaType::QStringList:
            // Joined with a control character, so the lists {"a", "bc"} and {"ab", "c"} give
            // different keys.
            key += u'\n' + QString::number(arg.metaType().id()) + u':' + arg.toStringList().join(u'\x1f');
            break;
        default:
            // One argument without a text form makes the whole call unkeyed. Leaving the argument
            // out instead would let two different questions share one answer.
            return std::nullopt;
        }
    }
    return key;
}

// What a handle of this backend keeps: the system-wide element, the application element of a
// process, or one accessible object (unique bus name, path).
class AtspiElementRef final : public AXElementRef {
public:
    // The kind decides which fields count: bus and path for an object, pid for an application,
    // none of them for the system-wide element. The others stay empty or 0.
    enum class Kind { systemWide, application, object };

    // The constructor is private, which make_shared could not reach, hence the plain new here and
    // in the two functions below.
    static std::shared_ptr<AtspiElementRef> systemWide() {
        return std::shared_ptr<AtspiElementRef>(new AtspiElementRef(Kind::systemWide, {}, {}, 0));
    }
    static std::shared_ptr<AtspiElementRef> application(std::int32_t pid) {
        return std::shared_ptr<AtspiElementRef>(new AtspiElementRef(Kind::application, {}, {}, pid));
    }
    static std::shared_ptr<AtspiElementRef> object(QString bus, QString path) {
        return std::shared_ptr<AtspiElementRef>(new AtspiElementRef(Kind::object, std::move(bus), std::move(path), 0));
    }

    [[nodiscard]] std::int64_t identity() const override { return m_identity; }
    // Two reads that reach the same object give two handles that still count as one element,
    // because only the kind, pid, bus and path are compared. The time-out and the cached facts
    // take no part. A handle of another type fails the cast and is a different element.
    [[nodiscard]] bool isSameElement(const AXElementRef &other) const override {
        const auto *ref = dynamic_cast<const AtspiElementRef *>(&other);
        return ref && ref->kind == kind && ref->pid == pid && ref->bus == bus && ref->path == path;
    }

    // These four fields never change after construction and are read without a lock. What a handle
    // learns later is either atomic or guarded by windowMutex.
    const Kind kind;
    const QString bus;
    const QString path;
    const std::int32_t pid;
    // Seconds, as setMessagingTimeout stored them. 0 means none was set, and deadlineFor then
    // turns to the system-wide handle. Mutable, like the caches below, because handles are reached
    // through pointers to const.
    mutable std::atomic<float> timeout{0.0f};
    // The interfaces of an object do not change while it lives: asked once. Its role does (a GTK
    // entry is a password field exactly while its text is hidden), so it is asked every time.
    mutable std::atomic<int> interfaces{-1};
    // The window it lies in ("AXWindow": an element, or none), as found while the backend's focus
    // epoch was `windowEpoch`. A field changes windows only through a change of focus, and any
    // focus event starts a new epoch, so the walk up to it is made once per focus, not per read.
    mutable QMutex windowMutex;
    // Three cases: no optional value means the window was not searched for yet, an empty AXValue
    // inside means the search found none, and otherwise it holds the window's element.
    mutable std::optional<AXValue> window;
    mutable std::uint64_t windowEpoch = 0;

private:
    // The hash reads the members `bus` and `path`, not the parameters, which have been moved from
    // by then. That works because members are initialised in the order of their declaration, and
    // m_identity is declared after both.
    AtspiElementRef(Kind k, QString b, QString p, std::int32_t processID)
        : kind(k), bus(std::move(b)), path(std::move(p)), pid(processID),
          m_identity(k == Kind::systemWide    ? fixedSeedHash(u"system-wide", u"")
                     : k == Kind::application ? fixedSeedHash(u"application", QString::number(processID))
                                              : fixedSeedHash(bus, path)) {}
    std::int64_t m_identity;
};

// One bit for each interface, so that the set fits into AtspiElementRef::interfaces: an object
// with Text and Component has 1 + 4 = 5. No combination is negative, which leaves -1 free for "not
// asked yet".
enum InterfaceBit { textBit = 1, editableTextBit = 2, componentBit = 4, actionBit = 8, documentBit = 16, collectionBit = 32 };

// Helpers pass an AXError up instead of throwing. call() answers cannotComplete once the deadline
// has passed, so the searches below stop on that code, while several of them step over other
// errors.
template <typename T>
using Result = tl::expected<T, AXError>;

// The address of an accessible object. A default-made one has an empty bus, which elementFor reads
// as "no object".
struct ObjectRef {
    QString bus;
    QString path;
};

// A structure, array or dictionary of a reply with exactly this signature.
const DBusContainer *containerOf(const QVariant &value, QStringView signature) {
    // The pointer returned points into `value`, so the QVariant has to outlive it; on a temporary
    // it would dangle. The type is compared before constData() is cast, since the cast itself
    // checks nothing.
    if (value.metaType() != QMetaType::fromType<DBusContainer>()) {
        return nullptr;
    }
    const auto *container = static_cast<const DBusContainer *>(value.constData());
    return container->signature == signature ? container : nullptr;
}

// An "(so)" item: the signature vouches for its two values' types.
ObjectRef readObjectRef(const QVariant &item) {
    const auto *pair = containerOf(item, u"(so)");
    // An item of another shape gives an empty reference, not an error, so objectRefsFrom keeps one
    // entry for each item of the array.
    if (!pair || pair->items.size() != 2) {
        return {};
    }
    return ObjectRef{pair->items[0].toString(), pair->items[1].value<QDBusObjectPath>().path()};
}

std::optional<ObjectRef> objectRefFrom(const QVariant &value) {
    QVariant inner = value;
    // Takes the pair either bare or wrapped in a variant. Nothing is returned only when the value
    // is no such pair; the null object is a well-formed pair, so callers have to look at its path
    // themselves.
    if (inner.metaType() == QMetaType::fromType<QDBusVariant>()) {
        inner = inner.value<QDBusVariant>().variant();
    }
    if (!containerOf(inner, u"(so)")) {
        return std::nullopt;
    }
    return readObjectRef(inner);
}

std::vector<ObjectRef> objectRefsFrom(const QVariant &value) {
    std::vector<ObjectRef> refs;
    const auto *array = containerOf(value, u"a(so)");
    // A reply with another signature gives an empty list, which callers cannot tell from an object
    // without children.
    if (!array) {
        return refs;
    }
    for (const QVariant &item : array->items) {
        refs.push_back(readObjectRef(item));
    }
    return refs;
}

std::optional<std::array<int, 4>> intQuadFrom(const QVariant &value) {
    // Both the signature and the count are checked before the items are read, so toInt() only sees
    // 32-bit integers and a short structure is never indexed past its end.
    const auto *structure = containerOf(value, u"(iiii)");
    if (!structure || structure->items.size() != 4) {
        return std::nullopt;
    }
    std::array<int, 4> quad{};
    for (int i = 0; i < 4; ++i) {
        quad[std::size_t(i)] = structure->items[i].toInt();
    }
    return quad;
}

// A count or an offset as D-Bus carries integers; nothing for any other type (a string, a
// boolean, a double), which is no answer to the question, however QVariant would convert it.
std::optional<qint64> integerFrom(const QVariant &value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return value.toLongLong();
    // Only an unsigned 64-bit value can exceed qint64. 2^63 gives nothing here, where a plain
    // conversion would turn it into a negative count.
    case QMetaType::ULongLong:
        return value.toULongLong() <= quint64(std::numeric_limits<qint64>::max())
                   ? std::optional<qint64>(qint64(value.toULongLong()))
                   : std::nullopt;
    default:
        return std::nullopt;
    }
}

QMap<QString, QString> stringMapFrom(const QVariant &value) {
    QMap<QString, QString> map;
    // A value of another signature gives an empty map, and objectAttribute then reports the
    // attribute as unsupported. If a key occurs twice, the later entry replaces the earlier one.
    if (const auto *dictionary = containerOf(value, u"a{ss}")) {
        for (const QVariant &item : dictionary->items) {
            if (const auto *entry = containerOf(item, u"{ss}"); entry && entry->items.size() == 2) {
                map.insert(entry->items[0].toString(), entry->items[1].toString());
            }
        }
    }
    return map;
}

class AtspiBackend;

// One observer of one process; notifications arrive on the main thread.
class AtspiObserver final : public AXObserver, public std::enable_shared_from_this<AtspiObserver> {
public:
    AtspiObserver(std::weak_ptr<AtspiBackend> backend, std::int32_t pid, QString bus, AXObserverCallback callback)
        : m_backend(std::move(backend)), m_pid(pid), m_bus(std::move(bus)), m_callback(std::move(callback)) {}
    ~AtspiObserver() override;
    AtspiObserver(const AtspiObserver &) = delete;
    AtspiObserver &operator=(const AtspiObserver &) = delete;

    AXError addNotification(const AXElement &element, const QString &notification, void *context) override;
    AXError removeNotification(const AXElement &element, const QString &notification) override;
    // Only sets a flag. Events reach the observer either way; while the flag is false deliver()
    // drops them, without queueing them and without noting the bounds they report.
    void attachToMainThread() override {
        QMutexLocker lock(&m_mutex);
        m_attached = true;
    }
    void detachFromMainThread() override {
        QMutexLocker lock(&m_mutex);
        m_attached = false;
    }

    // On the main thread: a decoded event of (sender, path); `bounds` for a bounds-changed
    // event, holding what it reported (nothing when it reported none).
    void deliver(const QString &sender, const QString &path, const QStringList &notifications, const AXElement &element,
                 const std::optional<std::optional<atspi::Bounds>> &bounds);
    // On the main thread: the active window of process `pid` moved or changed its size; every
    // element registered for one of `notifications` hears it.
    void deliverWindowChange(std::int32_t pid, const QStringList &notifications);

private:
    // One element and notification; addNotification refuses the same pair a second time. `context`
    // is handed back to the callback as it came and is not owned here.
    struct Registration {
        AXElement element;
        QString notification;
        void *context;
        // The bus connection on which its events were asked for.
        QString connection;
    };
    void releaseEvents(const std::vector<Registration> &registrations) const;

    // Weak on both sides: the backend lists its observers through weak pointers too, so neither
    // keeps the other alive. An observer that outlives the backend finds lock() empty and has
    // nothing left to release.
    std::weak_ptr<AtspiBackend> m_backend;
    const std::int32_t m_pid;
    // The bus name the process had when the observer was created. deliver() ignores events from
    // other senders, and addNotification refuses objects of another bus.
    const QString m_bus;
    AXObserverCallback m_callback;
    // Guards m_attached, m_registrations and m_lastBounds. It is released before the callback
    // runs, so a callback may add or remove notifications on this very observer without blocking
    // itself.
    QMutex m_mutex;
    bool m_attached = false;
    std::vector<Registration> m_registrations;
    // The bounds each element of m_bus last reported (path -> bounds), for the elements
    // registered for moves or resizes.
    QHash<QString, atspi::Bounds> m_lastBounds;
};

// Receives the accessibility bus's event signals on the main thread.
class EventReceiver final : public QObject {
    Q_OBJECT
public:
    // QDBusConnection::connect needs a QObject with a named slot. This one passes the message to a
    // function, so one class serves the accessibility events, the registry's announcements and the
    // launcher's status signal.
    explicit EventReceiver(std::function<void(const QDBusMessage &)> handler) : m_handler(std::move(handler)) {}
public Q_SLOTS:
    void onEvent(const QDBusMessage &message) { m_handler(message); }

private:
    std::function<void(const QDBusMessage &)> m_handler;
};

// Signals change the state on the main thread while a blocking read may be under way on another,
// hence the locks and atomics. Where both are needed, m_rulesMutex is taken before m_mutex. An
// observer's own mutex is not held while one of these two is taken, which keeps the lock order
// free of circles.
class AtspiBackend final : public AtspiAccessibility, public std::enable_shared_from_this<AtspiBackend> {
public:
    explicit AtspiBackend(std::shared_ptr<X11Desktop> x11) : m_x11(std::move(x11)) {}
    ~AtspiBackend() override {
        // The last reference may fall on a thread other than the one the receivers live on, so
        // they are deleted through their own event loop. A signal delivered to one of them before
        // that finds the weak pointer in its handler empty.
        if (m_connected) {
            QDBusConnection::disconnectFromBus(m_connectionName);
        }
        if (m_receiver) {
            m_receiver->deleteLater();
        }
        if (m_statusReceiver) {
            m_statusReceiver->deleteLater();
        }
        if (m_registryReceiver) {
            m_registryReceiver->deleteLater();
        }
        if (m_launcherWatcher) {
            m_launcherWatcher->deleteLater();
        }
    }

    void start();

    [[nodiscard]] bool isProcessTrusted() const override;
    // The same shared handle each time: a time-out set on it becomes the default of every handle
    // that has none of its own (deadlineFor).
    [[nodiscard]] AXElement createSystemWide() override { return AXElement(m_systemWide); }
    // Does not check that the process exists or is on the accessibility bus. That comes out at the
    // first question, when objectOf looks for the bus of this pid.
    [[nodiscard]] AXElement createApplication(std::int32_t processID) override {
        return AXElement(AtspiElementRef::application(processID));
    }
    [[nodiscard]] AXResult<std::int32_t> processID(const AXElement &element) override;
    AXError setMessagingTimeout(const AXElement &element, float seconds) override;
    AXResult<AXValue> copyAttributeValue(const AXElement &element, const QString &attribute) override;
    AXResult<QStringList> copyAttributeNames(const AXElement &element) override;
    AXResult<std::vector<AXValue>> copyMultipleAttributeValues(const AXElement &element,
                                                               const QStringList &attributes) override;
    AXResult<bool> isAttributeSettable(const AXElement &element, const QString &attribute) override;
    AXError setAttributeValue(const AXElement &element, const QString &attribute, const AXValue &value) override;
    AXResult<QStringList> copyParameterizedAttributeNames(const AXElement &element) override;
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement &element, const QString &attribute,
                                                      const AXValue &parameter) override;
    AXError performAction(const AXElement &element, const QString &action) override;
    AXResult<std::shared_ptr<AXObserver>> createObserver(std::int32_t processID, AXObserverCallback callback) override;

    void setCallTracer(CallTracer tracer) override { m_tracer = std::move(tracer); }
    [[nodiscard]] bool isTrackedFocus(const AXElement &element, std::int32_t processID,
                                      std::chrono::milliseconds budget) override;

    // The handler holds the backend weakly: the session may keep it longer than the backend lives,
    // and a strong reference would keep the backend alive for as long as the session holds the
    // handler.
    void followWindowGeometry(X11Session &session) override {
        session.addActiveWindowGeometryHandler([weak = weak_from_this()](std::int32_t pid, bool moved, bool resized) {
            if (auto self = weak.lock()) {
                self->onWindowGeometry(pid, moved, resized);
            }
        });
    }

    AXError registerEvents(const QStringList &kinds, const QDeadlineTimer &deadline);
    // The events of `kinds` sent by object `path` of application `bus` (by any of its objects:
    // an empty path) reach this process while at least one registration asks for them; the
    // answer names the connection they were asked for on.
    QString takeEvents(const QString &bus, const QString &path, const QStringList &kinds);
    void releaseEvents(const QString &bus, const QString &path, const QStringList &kinds, const QString &connection);
    Result<std::int32_t> pidOfBus(const QString &bus, const QDeadlineTimer &deadline);
    Result<bool> insertsUTF16Units(const QString &bus, const QDeadlineTimer &deadline);

private:
    // A field's text together with the unit in which its application counts offsets. An offset
    // from the application has to pass through atspi::utf16FromUnit, and one sent to it through
    // atspi::unitFromUTF16; the API outside counts UTF-16 units.
    struct Text {
        QString text;
        atspi::TextUnit unit = atspi::TextUnit::utf16;
    };

    const AtspiElementRef *refOf(const AXElement &element) const { return element.refAs<AtspiElementRef>(); }
    QDeadlineTimer deadlineFor(const AtspiElementRef &ref) const {
        // The handle's own time-out comes first, then the system-wide one, then the default. A
        // public call makes one deadline and shares it among its D-Bus calls: with 0.5 s in all
        // and a first call that takes 0.3 s, the second may wait 0.2 s.
        float seconds = ref.timeout.load();
        if (seconds <= 0) {
            seconds = m_systemWide->timeout.load();
        }
        if (seconds <= 0) {
            seconds = kDefaultTimeoutSeconds;
        }
        // A caller's time-out of any size is a wait, never an overflow into the past.
        seconds = std::min(seconds, kLongestTimeoutSeconds);
        // At the cap of 2,000,000 s this is 2 * 10^15 ns, which fits into 64 bits, and
        // 2,000,000,000 ms, just below the largest int of 2,147,483,647. The product is taken in
        // double, so a time-out below one millisecond does not become zero.
        return QDeadlineTimer(std::chrono::nanoseconds(std::int64_t(double(seconds) * 1e9)));
    }

    // The reply's arguments, decoded as DirectBusConnection describes.
    Result<QVariantList> call(const QString &bus, const QString &path, const char *interface, const char *method,
                              const QVariantList &args, const QDeadlineTimer &deadline, bool parameterized = false);
    Result<QVariant> property(const QString &bus, const QString &path, const char *interface, const char *name,
                              const QDeadlineTimer &deadline);
    Result<QVariant> firstArgument(const QString &bus, const QString &path, const char *interface, const char *method,
                                   const QVariantList &args, const QDeadlineTimer &deadline, bool parameterized = false);

    // The object a handle stands for: an application element resolves to its root.
    Result<ObjectRef> objectOf(const AtspiElementRef &ref, const QDeadlineTimer &deadline);
    Result<QString> busOfProcess(std::int32_t pid, const QDeadlineTimer &deadline);
    void forgetApplicationBuses() {
        QMutexLocker lock(&m_mutex);
        m_busByPid.clear();
        // Tells busOfProcess, which may be waiting for the registry's list on another thread at
        // this moment, that the list it gets may be out of date.
        ++m_registryGeneration;
    }
    Result<AXElement> elementFor(const ObjectRef &object, const QDeadlineTimer &deadline);

    Result<int> roleOf(const ObjectRef &object, const QDeadlineTimer &deadline);
    Result<int> interfacesOf(const AtspiElementRef &ref, const ObjectRef &object, const QDeadlineTimer &deadline);
    Result<std::pair<std::uint32_t, std::uint32_t>> statesOf(const ObjectRef &object, const QDeadlineTimer &deadline);
    Result<atspi::ElementFacts> factsOf(const AtspiElementRef &ref, const ObjectRef &object,
                                        const QDeadlineTimer &deadline);
    Result<bool> hasStateNow(const ObjectRef &object, int state, const QDeadlineTimer &deadline);

    Result<Text> readText(const AtspiElementRef &ref, const ObjectRef &object, const QDeadlineTimer &deadline);
    Result<UTF16Range> readSelection(const ObjectRef &object, const Text &text, const QDeadlineTimer &deadline);
    Result<QRectF> rangeBounds(const ObjectRef &object, const Text &text, UTF16Range range,
                               const QDeadlineTimer &deadline);
    Result<QRectF> extents(const AtspiElementRef &ref, const ObjectRef &object, const QDeadlineTimer &deadline);
    Result<AXValue> windowOf(const AtspiElementRef &ref, const ObjectRef &object, const QDeadlineTimer &deadline);
    Result<AXValue> findWindow(const ObjectRef &object, const QDeadlineTimer &deadline);
    Result<AXValue> objectAttribute(const ObjectRef &object, const QString &key, const QDeadlineTimer &deadline,
                                    bool asList = false);
    Result<AXValue> titleElement(const ObjectRef &object, const QDeadlineTimer &deadline);
    Result<AXValue> documentURL(const AtspiElementRef &ref, const ObjectRef &object, const QDeadlineTimer &deadline);
    Result<AXValue> menuKey(const AtspiElementRef &ref, const ObjectRef &object, bool modifiers,
                            const QDeadlineTimer &deadline);

    Result<AXValue> focusedElementOfSystem(const QDeadlineTimer &deadline);
    Result<AXValue> focusedApplication(const QDeadlineTimer &deadline);
    Result<AXValue> focusedElementOfBus(const QString &bus, const QDeadlineTimer &deadline);
    // The element that stands for a focused object: the object itself, or the focused text field
    // it is a text-less part of.
    AXValue focusedElement(const ObjectRef &focused, const QDeadlineTimer &deadline);
    // The focused object below `window` found by the application itself; nothing when none is
    // focused there, an error when the application has no Collection.
    Result<std::optional<ObjectRef>> focusedByCollection(const ObjectRef &window, const QDeadlineTimer &deadline);
    Result<bool> isAccessibilityEnabled(const QDeadlineTimer &deadline) const;
    // A focused object found by searching stands in for its application's last focus event
    // (missed, or sent before this backend listened): the next read asks it alone whether it
    // still has focus, and searches again only when it has not.
    void rememberFocus(const ObjectRef &object) {
        QMutexLocker lock(&m_mutex);
        m_lastFocusByBus.insert(object.bus, object.path);
    }
    void onStatusChanged(const QDBusMessage &message);
    // The accessibility bus of the moment: connects (again) when its address is new or its
    // connection broke, and forgets everything learnt on the old one.
    bool connectBus();
    void disconnectBus();
    void followLauncher(bool running);
    // Returns a copy, so that the caller can use the connection without the lock while the main
    // thread puts another one into m_bus.
    [[nodiscard]] QDBusConnection busConnection() const {
        QMutexLocker lock(&m_mutex);
        return m_bus;
    }
    // The copied pointer keeps the connection alive through a call under way, even when
    // disconnectBus resets m_direct meanwhile.
    [[nodiscard]] std::shared_ptr<DirectBusConnection> directConnection() const {
        QMutexLocker lock(&m_mutex);
        return m_direct;
    }

    Result<AXValue> attribute(const AtspiElementRef &ref, const QString &name, const QDeadlineTimer &deadline);
    AXError writeSelectedText(const AtspiElementRef &ref, const ObjectRef &object, const QString &replacement,
                              const QDeadlineTimer &deadline);

    void onEvent(const QDBusMessage &message);
    void onWindowGeometry(std::int32_t pid, bool moved, bool resized);

    std::shared_ptr<X11Desktop> m_x11;
    CallTracer m_tracer;
    std::shared_ptr<AtspiElementRef> m_systemWide = AtspiElementRef::systemWide();
    QString m_connectionName; // main thread
    QString m_address;        // main thread
    // An empty name stands for no connection at all: isConnected() answers false for it, which
    // takeEvents and releaseEvents rely on.
    QDBusConnection m_bus{QString()}; // under m_mutex: replaced when the bus comes back
    // The same bus for the blocking calls, made on the calling thread (under m_mutex, replaced
    // with m_bus); without it they go through m_bus.
    std::shared_ptr<DirectBusConnection> m_direct;
    // Read without a lock by the public calls and by call(). connectBus sets it once both
    // connections are in place, and disconnectBus clears it before it takes them away.
    std::atomic<bool> m_connected{false};
    QPointer<EventReceiver> m_receiver;
    // Who owns org.a11y.Bus: the launcher goes when the desktop restarts it.
    QPointer<QDBusServiceWatcher> m_launcherWatcher;
    // IsEnabled as the bus launcher last announced it: read once at the start, then kept
    // current through PropertiesChanged, so the trust check never waits for the bus.
    std::atomic<bool> m_trusted{false};
    QPointer<EventReceiver> m_statusReceiver;
    QPointer<EventReceiver> m_registryReceiver;

    // Serialises takeEvents and releaseEvents, whose match rules change outside m_mutex.
    QMutex m_rulesMutex;
    // Guards the two connections, the maps below, the tracked focus, the memos and the list of
    // observers. Held for short accesses only, since a signal on the main thread would otherwise
    // wait for a slow application.
    mutable QMutex m_mutex;
    QHash<QString, int> m_eventRules; // "bus\npath\nmember" -> registrations asking for it on m_bus
    // Entries stay until the bus is left: a unique bus name belongs to one connection, so the
    // process behind it does not change.
    QHash<QString, std::int32_t> m_pidByBus;
    // The bus each process's application was found on in the registry's list, until the list
    // changes: the registry announces every application that comes or goes (ChildrenChanged
    // of its root), and a bus name is never given to another connection.
    QHash<std::int32_t, QString> m_busByPid;
    // Counts the registry's announcements: a list read before one is not kept after it.
    std::uint64_t m_registryGeneration = 0;
    QHash<QString, bool> m_insertsUTF16ByBus;
    // The event kinds the registry has accepted on this connection. Filled one at a time, so when
    // a later kind fails the earlier ones are not asked for again.
    QSet<QString> m_registeredKinds;
    // The object of the newest focus-gained event, whichever application sent it. A focus found by
    // searching goes into m_lastFocusByBus alone, because it says nothing about which application
    // came last.
    std::optional<ObjectRef> m_lastFocus;
    QHash<QString, QString> m_lastFocusByBus; // bus -> path
    // Counts the focus events (gained or lost, of any object): facts kept across reads hold
    // within one epoch only.
    std::atomic<std::uint64_t> m_focusEpoch{1};
    // The handle last answered for a focused object, and the epoch it was answered in: within
    // that epoch the same object gets the same handle, with what it has learnt.
    std::shared_ptr<AtspiElementRef> m_focusedHandle;
    std::uint64_t m_focusedHandleEpoch = 0;
    // The text of the last budgeted read: (bus, path) and that read's deadline. Lives at most
    // one budgeted read; dropped by any call that is not a read.
    struct TextMemo {
        QString bus;
        QString path;
        qint64 deadline = 0;
        Text text;
    };
    std::optional<TextMemo> m_textMemo;
    // The answers of the last budgeted read's questions (callMemoKey -> reply) and that read's
    // deadline. Lives at most one budgeted read; dropped by any call that is not a question.
    struct CallMemo {
        qint64 deadline = 0;
        QHash<QString, QVariantList> replies;
    };
    std::optional<CallMemo> m_callMemo;
    // Weak, since the caller owns its observers. Entries whose observer is gone are removed when
    // the next one is created; until then the loops skip them.
    std::vector<std::weak_ptr<AtspiObserver>> m_observers;
};

// --- connection ----------------------------------------------------------------------------------

void AtspiBackend::start() {
    // Returning here leaves m_connected false, so calls that need the bus answer apiDisabled.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qCInfo(lcAtspi) << "no X11 display (Wayland is not supported): other applications' fields stay unreadable";
        return;
    }
    // With a shared pointer in the handlers the receivers would keep the backend alive, and as its
    // destructor is what deletes them, neither would ever go.
    std::weak_ptr<AtspiBackend> weak = weak_from_this();
    m_receiver = new EventReceiver([weak](const QDBusMessage &message) {
        if (auto self = weak.lock()) {
            self->onEvent(message);
        }
    });
    m_registryReceiver = new EventReceiver([weak](const QDBusMessage &) {
        if (auto self = weak.lock()) {
            self->forgetApplicationBuses();
        }
    });
    // Subscribed before the first read, so no switch falls between the two.
    m_statusReceiver = new EventReceiver([weak](const QDBusMessage &message) {
        if (auto self = weak.lock()) {
            self->onStatusChanged(message);
        }
    });
    QDBusConnection::sessionBus().connect(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties"_s,
                                          u"PropertiesChanged"_s, m_statusReceiver.data(), SLOT(onEvent(QDBusMessage)));
    m_launcherWatcher = new QDBusServiceWatcher(u"org.a11y.Bus"_s, QDBusConnection::sessionBus(),
                                                QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(m_launcherWatcher.data(), &QDBusServiceWatcher::serviceOwnerChanged, m_launcherWatcher.data(),
                     [weak](const QString &, const QString &, const QString &owner) {
                         // An empty new owner means that the launcher left the bus; otherwise it
                         // came, or another process took the name over.
                         if (auto self = weak.lock()) {
                             self->followLauncher(!owner.isEmpty());
                         }
                     });
    // A bus that is not there yet is not the end: the status signal and the service watcher are in
    // place by now, so a launcher that starts later still leads to a connection.
    if (!connectBus()) {
        return;
    }
    // Read once here because PropertiesChanged tells only of changes, not of the present value. An
    // error counts as switched off.
    const auto enabled = isAccessibilityEnabled(QDeadlineTimer(1000));
    m_trusted = enabled && *enabled;
}

bool AtspiBackend::connectBus() {
    QDBusMessage getAddress = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s,
                                                             u"GetAddress"_s);
    // Blocks for three seconds at most. A launcher that does not answer counts as a bus that is
    // gone, so an existing connection is dropped as well.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(getAddress, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(lcAtspi) << "the accessibility bus does not answer:" << reply.errorName();
        disconnectBus();
        return false;
    }
    const QString address = reply.arguments().constFirst().toString();
    // Same address and still connected: the event rules, the registered kinds and what was learnt
    // about applications stay valid. The direct connection may have broken by itself, so it alone
    // is reopened; open() runs before the lock is taken, as it may take time.
    if (m_connected && address == m_address && busConnection().isConnected()) {
        if (const auto direct = directConnection(); !direct || !direct->isConnected()) {
            std::shared_ptr<DirectBusConnection> fresh = DirectBusConnection::open(address);
            QMutexLocker lock(&m_mutex);
            m_direct = std::move(fresh);
        }
        return true;
    }
    disconnectBus();
    // QtDBus finds connections by name and would hand back an existing one for a name already in
    // use, even a broken one. A fresh number for each attempt avoids that, and the name also lets
    // releaseEvents tell whose rules it is asked to drop.
    static std::atomic<int> serial{0};
    const QString name = u"dz-atspi-%1"_s.arg(serial.fetch_add(1));
    QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    if (!connection.isConnected()) {
        qCInfo(lcAtspi) << "cannot connect to the accessibility bus:" << connection.lastError().message();
        // A failed attempt is still listed in QtDBus under its name and has to be removed like a
        // working one.
        QDBusConnection::disconnectFromBus(name);
        return false;
    }
    // Of the state changes only focus is followed, from every application; the field events are
    // taken from the objects registered for them (takeEvents), so another application's typing,
    // or another part of the observed one, never crosses this process.
    connection.connect(QString(), QString(), QString::fromLatin1(kObjectEvents), u"StateChanged"_s,
                       {u"focused"_s}, QString(), m_receiver.data(), SLOT(onEvent(QDBusMessage)));
    // Before the first read, so no application's coming or going falls between the two.
    connection.connect(QString::fromLatin1(kRegistryName), QString::fromLatin1(kRootPath),
                       QString::fromLatin1(kObjectEvents), u"ChildrenChanged"_s, m_registryReceiver.data(),
                       SLOT(onEvent(QDBusMessage)));
    std::shared_ptr<DirectBusConnection> direct = DirectBusConnection::open(address);
    if (!direct) {
        qCInfo(lcAtspi) << "no connection of its own to the accessibility bus: calls go through QtDBus";
    }
    {
        // The two connections change together, so a reader does not get one of the old bus and one
        // of the new. The rule counts start empty because the new connection carries none of the
        // observers' rules yet.
        QMutexLocker lock(&m_mutex);
        m_bus = connection;
        m_direct = std::move(direct);
        m_eventRules.clear();
    }
    m_connectionName = name;
    m_address = address;
    // Set last: another thread may start calling as soon as it reads true. registerEvents below
    // needs it as well, since call() answers apiDisabled without it.
    m_connected = true;
    // Applications emit only the kinds some client registered; focus is tracked from the start.
    registerEvents({u"object:state-changed:focused"_s}, QDeadlineTimer(2000));
    return true;
}

void AtspiBackend::disconnectBus() {
    // exchange() lets only one caller past this point, and turns new calls away before the
    // connections go. It also covers the first connectBus(), when there is nothing to leave.
    if (!m_connected.exchange(false)) {
        return;
    }
    // Starts a new epoch, so windows cached in handles that callers still hold are no longer taken
    // as current.
    ++m_focusEpoch;
    {
        QMutexLocker lock(&m_mutex);
        m_bus = QDBusConnection(QString());
        m_direct.reset();
        // What was learnt about the applications' connections dies with the bus.
        m_pidByBus.clear();
        m_busByPid.clear();
        ++m_registryGeneration;
        m_eventRules.clear();
        m_insertsUTF16ByBus.clear();
        m_registeredKinds.clear();
        m_lastFocus.reset();
        m_lastFocusByBus.clear();
        m_textMemo.reset();
        m_focusedHandle.reset();
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_address.clear();
    qCInfo(lcAtspi) << "left the accessibility bus";
}

// Runs when org.a11y.Bus changes its owner. When the launcher is back the switch is read afresh,
// because a change made while it was away was announced by nobody; an error counts as switched
// off.
void AtspiBackend::followLauncher(bool running) {
    if (!running) {
        // The desktop stopped the bus: nothing is readable until it comes back.
        m_trusted = false;
        disconnectBus();
        return;
    }
    if (connectBus()) {
        const auto enabled = isAccessibilityEnabled(QDeadlineTimer(1000));
        m_trusted = enabled && *enabled;
        qCInfo(lcAtspi) << "the accessibility bus is back";
    }
}

void AtspiBackend::onStatusChanged(const QDBusMessage &message) {
    const QList<QVariant> arguments = message.arguments();
    // The signal carries the interface name, a map of changed values and a list of names that
    // changed without a value. It is sent for the other interfaces of the object too, which are
    // ignored here.
    if (arguments.size() < 2 || arguments[0].toString() != u"org.a11y.Status") {
        return;
    }
    const auto changed = qdbus_cast<QVariantMap>(arguments[1]);
    if (const auto value = changed.constFind(u"IsEnabled"_s); value != changed.constEnd()) {
        // A value that is no boolean leaves the switch as last known, as does the asynchronous
        // answer further down.
        if (value->typeId() == QMetaType::Bool) {
            // Switched on again, the launcher may have started a new bus at a new address.
            if (value->toBool() && !connectBus()) {
                return;
            }
            // Stored only after connectBus() has succeeded, so the switch does not turn on before
            // there is a connection to ask through. Switching off needs no connection and is
            // stored at once.
            m_trusted = value->toBool();
        }
        return;
    }
    // An application may announce a property as changed without telling the value. It is then
    // named in this third argument, and the value has to be fetched.
    const QStringList invalidated = arguments.size() > 2 ? qdbus_cast<QStringList>(arguments[2]) : QStringList();
    if (!invalidated.contains(u"IsEnabled"_s)) {
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << u"org.a11y.Status"_s << u"IsEnabled"_s;
    // Asynchronous because this runs on the main thread. The watcher belongs to m_statusReceiver
    // and goes with it if no answer has come by then.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), m_statusReceiver.data());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [weak = weak_from_this()](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         const QDBusMessage reply = finished->reply();
                         auto self = weak.lock();
                         if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                             return;
                         }
                         // A value of another type is no answer: the switch stays as last known.
                         if (const auto enabled = atspi::isEnabledValue(reply.arguments().constFirst())) {
                             self->m_trusted = *enabled;
                         }
                     });
}

Result<bool> AtspiBackend::isAccessibilityEnabled(const QDeadlineTimer &deadline) const {
    QDBusMessage get = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                      u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << u"org.a11y.Status"_s << u"IsEnabled"_s;
    const qint64 left = deadline.remainingTime();
    if (left == 0) {
        return tl::unexpected(AXError::cannotComplete);
    }
    // Goes to the launcher on the session bus, so it needs no connection to the accessibility bus.
    // The wait is the time left, but at most two seconds: 500 ms left waits 500, 6000 ms left
    // waits 2000.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, int(std::clamp<qint64>(left, 1, 2000)));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return tl::unexpected(atspi::axErrorForDBusError(reply.errorName(), false));
    }
    const auto enabled = atspi::isEnabledValue(reply.arguments().constFirst());
    if (!enabled) {
        qCWarning(lcAtspi) << "IsEnabled answered with a value that is not a boolean";
        return tl::unexpected(AXError::failure);
    }
    return *enabled;
}

// Answered from what is already known, without a message to the bus, so it may be asked often. All
// three have to hold: a connection was made, the switch was last announced as on, and the
// connection has not broken since.
bool AtspiBackend::isProcessTrusted() const { return m_connected && m_trusted.load() && busConnection().isConnected(); }

AXError AtspiBackend::registerEvents(const QStringList &kinds, const QDeadlineTimer &deadline) {
    for (const QString &kind : kinds) {
        {
            QMutexLocker lock(&m_mutex);
            // Each kind is asked for once on a connection. The lock ends with this inner block,
            // since the call below may wait for the registry until the deadline, which the kinds
            // share.
            if (m_registeredKinds.contains(kind)) {
                continue;
            }
        }
        // The current registry takes (event, properties, application); older ones the event alone.
        auto reply = call(QString::fromLatin1(kRegistryName), u"/org/a11y/atspi/registry"_s, "org.a11y.atspi.Registry",
                          "RegisterEvent", {kind, QStringList(), QString()}, deadline);
        // Only these two codes lead to a second try with the event name alone. Another error, such
        // as a passed deadline, is returned as it is.
        if (!reply && (reply.error() == AXError::illegalArgument || reply.error() == AXError::attributeUnsupported)) {
            reply = call(QString::fromLatin1(kRegistryName), u"/org/a11y/atspi/registry"_s, "org.a11y.atspi.Registry",
                         "RegisterEvent", {kind}, deadline);
        }
        if (!reply) {
            return reply.error();
        }
        QMutexLocker lock(&m_mutex);
        m_registeredKinds.insert(kind);
    }
    return AXError::success;
}

QString AtspiBackend::takeEvents(const QString &bus, const QString &path, const QStringList &kinds) {
    // Held to the end, not just while counting: the counts change under m_mutex, but the rule
    // itself is added after that lock is gone. A release running in between could otherwise remove
    // a rule that the count says is in place.
    QMutexLocker serial(&m_rulesMutex);
    QDBusConnection connection(QString{});
    QStringList members;
    {
        QMutexLocker lock(&m_mutex);
        connection = m_bus;
        if (!connection.isConnected()) {
            // The empty name ends up in the registration. releaseEvents takes it for one of
            // another connection and does nothing, which fits, as nothing was counted here.
            return {};
        }
        for (const QString &kind : kinds) {
            const QString member = fieldEventMember(kind);
            // Counts the registrations for one object and signal; only the first adds a match
            // rule. Two observers of the same field: the count goes to 1 and the rule is added,
            // then to 2 without a further rule. Two releases take it back to 1, where the rule
            // stays, and to 0, where it goes.
            if (!member.isEmpty() && ++m_eventRules[bus + u'\n' + path + u'\n' + member] == 1) {
                members.append(member);
            }
        }
    }
    for (const QString &member : std::as_const(members)) {
        connection.connect(bus, path, QString::fromLatin1(kObjectEvents), member, m_receiver.data(),
                           SLOT(onEvent(QDBusMessage)));
    }
    return connection.name();
}

void AtspiBackend::releaseEvents(const QString &bus, const QString &path, const QStringList &kinds,
                                 const QString &connectionName) {
    // The counterpart of takeEvents and under the same lock, so that counts and rules change in
    // step. Bus, path and kinds have to be those given to takeEvents, since together they form the
    // key of the count.
    QMutexLocker serial(&m_rulesMutex);
    QDBusConnection connection(QString{});
    QStringList members;
    {
        QMutexLocker lock(&m_mutex);
        // A registration of an earlier connection: its rules went with it.
        if (m_bus.name() != connectionName || !m_bus.isConnected()) {
            return;
        }
        connection = m_bus;
        for (const QString &kind : kinds) {
            const QString member = fieldEventMember(kind);
            const auto found = m_eventRules.find(bus + u'\n' + path + u'\n' + member);
            // The order of the tests matters: the count is lowered last, and only when there is an
            // entry. While others still ask for the signal nothing else happens.
            if (member.isEmpty() || found == m_eventRules.end() || --*found > 0) {
                continue;
            }
            // An entry at zero is erased before the rule goes, so the next takeEvents counts from
            // 1 again and adds the rule anew.
            m_eventRules.erase(found);
            members.append(member);
        }
    }
    for (const QString &member : std::as_const(members)) {
        connection.disconnect(bus, path, QString::fromLatin1(kObjectEvents), member, m_receiver.data(),
                              SLOT(onEvent(QDBusMessage)));
    }
}

Result<QVariantList> AtspiBackend::call(const QString &bus, const QString &path, const char *interface,
                                        const char *method, const QVariantList &args, const QDeadlineTimer &deadline,
                                        bool parameterized) {
    // Method calls on the accessibility bus pass through here, which makes it the one place for
    // the deadline, the memos, the tracer and the choice of connection. The steps are: refuse
    // without a bus or time, drop or search the memos, trace, send, keep the reply.
    // `parameterized` only affects which AXError a D-Bus error becomes.
    if (!m_connected) {
        return tl::unexpected(AXError::apiDisabled);
    }
    // QtDBus reads -1 as its 25 s default and 0 waits for nothing: the time left, rounded up to
    // whole milliseconds and at least one.
    const qint64 nanoseconds = deadline.remainingTimeNSecs();
    // Checked before the memos are searched, so an answer already known is not given after the
    // deadline either.
    if (nanoseconds <= 0) {
        return tl::unexpected(AXError::cannotComplete);
    }
    // Rounded up: 0.3 ms left waits 1 ms, 2.1 ms left waits 3 ms. Rounding down would turn the
    // first into 0, which waits for nothing.
    const int milliseconds = int(std::clamp<qint64>((nanoseconds + 999'999) / 1'000'000, 1, 0x7fffffff));
    // Every method of these interfaces that may change an object's text or selection is named
    // otherwise than Get...: any such call ends the memos, whatever it turns out to do.
    const bool question = std::strncmp(method, "Get", 3) == 0;
    // The memos go before the call is sent and stay gone if it fails, as a failed call may still
    // have changed the field. RegisterEvent is exempt: it goes to the registry and touches no
    // object's text.
    if (!question && std::strcmp(method, "RegisterEvent") != 0) {
        QMutexLocker lock(&m_mutex);
        m_textMemo.reset();
        m_callMemo.reset();
    }
    std::optional<QString> memoKey;
    // Without the flag of a BudgetedRead no key is made, and then the memo is neither searched
    // here nor filled below.
    if (question && t_budgetedRead) {
        memoKey = callMemoKey(bus, path, interface, method, args);
    }
    if (memoKey) {
        QMutexLocker lock(&m_mutex);
        // The deadline serves as the name of a read: calls made under the same one, give or take
        // 0.1 ms, belong together. Replies under another deadline may be out of date and are
        // passed over.
        if (m_callMemo && std::abs(m_callMemo->deadline - deadline.deadlineNSecs()) <= kSameReadTolerance.count()) {
            if (const auto found = m_callMemo->replies.constFind(*memoKey); found != m_callMemo->replies.cend()) {
                return *found;
            }
        }
    }
    // Comes after the memo, so the tracer sees calls that are about to go out and not questions
    // answered from memory.
    if (m_tracer) {
        m_tracer(QString::fromLatin1(interface) + u'.' + QString::fromLatin1(method), path, args);
    }
    QVariantList reply;
    const auto direct = directConnection();
    if (direct && DirectBusConnection::canSend(args)) {
        auto answer = direct->call(bus, path, QString::fromLatin1(interface), QString::fromLatin1(method), args,
                                   milliseconds);
        // The direct connection reports a failure through the error's name; an empty name means
        // that the arguments are the reply.
        if (!answer.errorName.isEmpty()) {
            return tl::unexpected(atspi::axErrorForDBusError(answer.errorName, parameterized));
        }
        reply = std::move(answer.arguments);
    } else {
        // A structured argument (a match rule), or no connection of this backend's own.
        QDBusMessage message = QDBusMessage::createMethodCall(bus, path, QString::fromLatin1(interface),
                                                              QString::fromLatin1(method));
        message.setArguments(args);
        const QDBusMessage answer = busConnection().call(message, QDBus::Block, milliseconds);
        if (answer.type() == QDBusMessage::ErrorMessage) {
            return tl::unexpected(atspi::axErrorForDBusError(answer.errorName(), parameterized));
        }
        if (answer.type() != QDBusMessage::ReplyMessage) {
            return tl::unexpected(AXError::failure);
        }
        // QtDBus delivers structures in a form of its own. plainArguments brings them into the
        // DBusContainer form that containerOf looks for, so the helpers need not know which way a
        // reply came.
        auto plain = plainArguments(answer.arguments());
        if (!plain) {
            return tl::unexpected(AXError::failure);
        }
        reply = std::move(*plain);
    }
    if (memoKey) {
        QMutexLocker lock(&m_mutex);
        // A reply under a new deadline starts an empty memo, which throws away the answers of the
        // read before. Failed calls have returned by now, so errors are not remembered and the
        // same question may be tried again.
        if (!m_callMemo || std::abs(m_callMemo->deadline - deadline.deadlineNSecs()) > kSameReadTolerance.count()) {
            m_callMemo = CallMemo{deadline.deadlineNSecs(), {}};
        }
        // Once full, the memo takes in nothing more but goes on answering with what it has.
        if (m_callMemo->replies.size() < kCallMemoLimit) {
            m_callMemo->replies.insert(*memoKey, reply);
        }
    }
    return reply;
}

Result<QVariant> AtspiBackend::firstArgument(const QString &bus, const QString &path, const char *interface,
                                             const char *method, const QVariantList &args,
                                             const QDeadlineTimer &deadline, bool parameterized) {
    auto reply = call(bus, path, interface, method, args, deadline, parameterized);
    if (!reply) {
        return tl::unexpected(reply.error());
    }
    // A reply without arguments counts as a failure here. A method that answers nothing, such as
    // RegisterEvent, therefore has to go through call() itself.
    if (reply->isEmpty()) {
        return tl::unexpected(AXError::failure);
    }
    return reply->constFirst();
}

Result<QVariant> AtspiBackend::property(const QString &bus, const QString &path, const char *interface,
                                        const char *name, const QDeadlineTimer &deadline) {
    // The method's name is Get, so call() treats a property read as a question: it leaves the
    // memos alone and may be answered from one.
    auto value = firstArgument(bus, path, "org.freedesktop.DBus.Properties", "Get",
                               {QString::fromLatin1(interface), QString::fromLatin1(name)}, deadline);
    if (!value) {
        return value;
    }
    // Get wraps the value in a variant, which is taken off here once. Callers then check the type
    // of the value itself.
    if (value->metaType() != QMetaType::fromType<QDBusVariant>()) {
        return tl::unexpected(AXError::failure);
    }
    return value->value<QDBusVariant>().variant();
}

Result<std::int32_t> AtspiBackend::pidOfBus(const QString &bus, const QDeadlineTimer &deadline) {
    {
        QMutexLocker lock(&m_mutex);
        if (const auto found = m_pidByBus.constFind(bus); found != m_pidByBus.cend()) {
            return *found;
        }
    }
    // Asks the bus daemon and not the application, so the process of an application that hangs can
    // still be named.
    auto value = firstArgument(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s, "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID", {bus}, deadline);
    if (!value) {
        // A plain failure is taken to mean that the connection no longer exists. Other codes,
        // above all cannotComplete, are kept so that callers can tell "gone" from "no time left".
        return tl::unexpected(value.error() == AXError::failure ? AXError::invalidUIElement : value.error());
    }
    bool ok = false;
    const uint pid = value->toUInt(&ok);
    // Process IDs are handed out as int32, so 0, a value that is no number and anything above 2^31
    // - 1 are refused and not remembered.
    if (!ok || pid == 0 || pid > 0x7fffffffu) {
        return tl::unexpected(AXError::invalidUIElement);
    }
    QMutexLocker lock(&m_mutex);
    m_pidByBus.insert(bus, std::int32_t(pid));
    return std::int32_t(pid);
}

// How InsertText counts its length: Qt's bridge cuts the text to that many UTF-16 units, the ATK
// bridge (GTK and the other ATK toolkits) passes it on as UTF-8 bytes. A field's text without a
// surrogate pair counts the same either way, so then the toolkit's name decides.
Result<bool> AtspiBackend::insertsUTF16Units(const QString &bus, const QDeadlineTimer &deadline) {
    {
        QMutexLocker lock(&m_mutex);
        if (const auto found = m_insertsUTF16ByBus.constFind(bus); found != m_insertsUTF16ByBus.cend()) {
            return *found;
        }
    }
    auto name = property(bus, QString::fromLatin1(kRootPath), "org.a11y.atspi.Application", "ToolkitName", deadline);
    // These two errors say nothing about the toolkit, so they are passed on and the next call asks
    // again. Any other error is remembered as "not Qt", and lengths are then counted in bytes.
    if (!name && (name.error() == AXError::cannotComplete || name.error() == AXError::invalidUIElement)) {
        return tl::unexpected(name.error());
    }
    const bool utf16 = name && name->metaType() == QMetaType::fromType<QString>() &&
                       name->toString().compare(u"Qt", Qt::CaseInsensitive) == 0;
    QMutexLocker lock(&m_mutex);
    m_insertsUTF16ByBus.insert(bus, utf16);
    return utf16;
}

// Finds a process through the registry: reads the list of applications and asks for the pid behind
// each one until it matches. If one process has several entries, the first in the list is taken. A
// process that is not found is not remembered, so an application that starts later is found then.
Result<QString> AtspiBackend::busOfProcess(std::int32_t pid, const QDeadlineTimer &deadline) {
    std::uint64_t generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (const auto found = m_busByPid.constFind(pid); found != m_busByPid.cend()) {
            return *found;
        }
        generation = m_registryGeneration;
    }
    auto children = firstArgument(QString::fromLatin1(kRegistryName), QString::fromLatin1(kRootPath), kAccessible,
                                  "GetChildren", {}, deadline);
    if (!children) {
        return tl::unexpected(children.error());
    }
    for (const ObjectRef &child : objectRefsFrom(*children)) {
        const auto childPid = pidOfBus(child.bus, deadline);
        // Running out of time ends the search, since the remaining entries could not be asked
        // either. Another error concerns this entry alone, for instance an application that has
        // just quit, and the loop goes on.
        if (!childPid && childPid.error() == AXError::cannotComplete) {
            return tl::unexpected(AXError::cannotComplete);
        }
        if (childPid && *childPid == pid) {
            QMutexLocker lock(&m_mutex);
            // Example: the list is asked for at generation 4, and an application quits before this
            // line, which makes it 5. The answer is still returned, but not kept, because the
            // announcement that would have removed it has already passed.
            if (generation == m_registryGeneration) {
                m_busByPid.insert(pid, child.bus);
            }
            return child.bus;
        }
    }
    return tl::unexpected(AXError::invalidUIElement);
}

// An object handle resolves without a call, an application handle may need the registry's list.
// The system-wide handle stands for no object; attribute() deals with its two names before it
// comes here.
Result<ObjectRef> AtspiBackend::objectOf(const AtspiElementRef &ref, const QDeadlineTimer &deadline) {
    switch (ref.kind) {
    case AtspiElementRef::Kind::object:
        return ObjectRef{ref.bus, ref.path};
    case AtspiElementRef::Kind::application: {
        auto bus = busOfProcess(ref.pid, deadline);
        if (!bus) {
            return tl::unexpected(bus.error());
        }
        return ObjectRef{*bus, QString::fromLatin1(kRootPath)};
    }
    case AtspiElementRef::Kind::systemWide:
        break;
    }
    return tl::unexpected(AXError::illegalArgument);
}

Result<AXElement> AtspiBackend::elementFor(const ObjectRef &object, const QDeadlineTimer &deadline) {
    // An empty element is a success that means "there is none". Callers can so tell an object
    // without a parent from a question that failed.
    if (object.path == QLatin1String(kNullPath) || object.bus.isEmpty()) {
        return AXElement();
    }
    if (object.path == QLatin1String(kRootPath)) {
        // A root becomes an application handle by pid, so it compares equal to one from
        // createApplication; as a plain object it would not.
        auto pid = pidOfBus(object.bus, deadline);
        if (!pid) {
            return tl::unexpected(pid.error());
        }
        return AXElement(AtspiElementRef::application(*pid));
    }
    return AXElement(AtspiElementRef::object(object.bus, object.path));
}

// --- facts ---------------------------------------------------------------------------------------

Result<int> AtspiBackend::roleOf(const ObjectRef &object, const QDeadlineTimer &deadline) {
    auto value = firstArgument(object.bus, object.path, kAccessible, "GetRole", {}, deadline);
    if (!value) {
        return tl::unexpected(value.error());
    }
    return int(value->toUInt());
}

Result<int> AtspiBackend::interfacesOf(const AtspiElementRef &ref, const ObjectRef &object,
                                       const QDeadlineTimer &deadline) {
    // Kept in the handle, not by object, so a second handle for the same object asks once more.
    // Two threads that ask at the same time store the same bits.
    if (const int cached = ref.interfaces.load(); cached >= 0) {
        return cached;
    }
    auto value = firstArgument(object.bus, object.path, kAccessible, "GetInterfaces", {}, deadline);
    if (!value) {
        return tl::unexpected(value.error());
    }
    // Interfaces not in the table are ignored. An object with none of these gets 0, which is kept
    // like other answers, because only a negative value means "not asked yet".
    int bits = 0;
    const QStringList names = value->toStringList();
    for (const auto &[name, bit] : {std::pair{kText, textBit}, std::pair{kEditableText, editableTextBit},
                                    std::pair{kComponent, componentBit}, std::pair{kAction, actionBit},
                                    std::pair{kDocument, documentBit},
                                    std::pair{"org.a11y.atspi.Collection", collectionBit}}) {
        if (names.contains(QLatin1String(name))) {
            bits |= bit;
        }
    }
    ref.interfaces.store(bits);
    return bits;
}

Result<std::pair<std::uint32_t, std::uint32_t>> AtspiBackend::statesOf(const ObjectRef &object,
                                                                       const QDeadlineTimer &deadline) {
    auto value = firstArgument(object.bus, object.path, kAccessible, "GetState", {}, deadline);
    if (!value) {
        return tl::unexpected(value.error());
    }
    // The states arrive as two 32-bit words, with state n at bit n % 32 of word n / 32. FOCUSED is
    // 12, so it is bit 12 of the first word.
    const auto *words = containerOf(*value, u"au");
    if (!words || words->items.size() < 2) {
        return tl::unexpected(AXError::failure);
    }
    return std::pair{std::uint32_t(words->items[0].toUInt()), std::uint32_t(words->items[1].toUInt())};
}

Result<bool> AtspiBackend::hasStateNow(const ObjectRef &object, int state, const QDeadlineTimer &deadline) {
    auto states = statesOf(object, deadline);
    if (!states) {
        return tl::unexpected(states.error());
    }
    return atspi::hasState(states->first, states->second, state);
}

Result<atspi::ElementFacts> AtspiBackend::factsOf(const AtspiElementRef &ref, const ObjectRef &object,
                                                  const QDeadlineTimer &deadline) {
    // Role and states are asked on each call because they change while the object lives; the
    // interfaces may come from the handle. One failed question fails the whole, so callers do not
    // decide on half-known facts.
    auto role = roleOf(object, deadline);
    if (!role) {
        return tl::unexpected(role.error());
    }
    auto interfaces = interfacesOf(ref, object, deadline);
    if (!interfaces) {
        return tl::unexpected(interfaces.error());
    }
    auto states = statesOf(object, deadline);
    if (!states) {
        return tl::unexpected(states.error());
    }
    atspi::ElementFacts facts;
    facts.role = *role;
    facts.hasText = *interfaces & textBit;
    facts.hasEditableText = *interfaces & editableTextBit;
    facts.editable = atspi::hasState(states->first, states->second, ATSPI_STATE_EDITABLE);
    facts.multiLine = atspi::hasState(states->first, states->second, ATSPI_STATE_MULTI_LINE);
    return facts;
}

// --- text ----------------------------------------------------------------------------------------

Result<AtspiBackend::Text> AtspiBackend::readText(const AtspiElementRef &ref, const ObjectRef &object,
                                                  const QDeadlineTimer &deadline) {
    // Within one budgeted read (the caller gave the element the time left of its budget, so
    // every call of that read ends at the same deadline) the text is asked for once, and the
    // checks below were made when it was: a memo of this read needs no call at all.
    const bool budgeted = ref.timeout.load() > 0;
    // A hit needs the same object, the same deadline and time left. With the deadline passed the
    // code goes on to the first question, which then answers cannotComplete instead of handing out
    // a text after the budget is used up.
    if (budgeted) {
        QMutexLocker lock(&m_mutex);
        if (m_textMemo && m_textMemo->bus == object.bus && m_textMemo->path == object.path &&
            std::abs(m_textMemo->deadline - deadline.deadlineNSecs()) <= kSameReadTolerance.count() &&
            !deadline.hasExpired()) {
            return m_textMemo->text;
        }
    }
    auto role = roleOf(object, deadline);
    if (!role) {
        return tl::unexpected(role.error());
    }
    // A password field keeps its text to itself: never ask for it.
    if (atspi::isPasswordRole(*role)) {
        return tl::unexpected(AXError::noValue);
    }
    auto interfaces = interfacesOf(ref, object, deadline);
    if (!interfaces) {
        return tl::unexpected(interfaces.error());
    }
    // Asked before the text itself, so that an object without the Text interface gets a clear
    // "unsupported" instead of a D-Bus error for an unknown method.
    if (!(*interfaces & textBit)) {
        return tl::unexpected(AXError::attributeUnsupported);
    }
    // The count is read to learn the unit, not the length: for "a" followed by one emoji an
    // application that counts code points says 2, one that counts UTF-16 units says 3.
    auto count = property(object.bus, object.path, kText, "CharacterCount", deadline);
    if (!count) {
        return tl::unexpected(count.error());
    }
    // An end offset of -1 means up to the end of the text.
    auto text = firstArgument(object.bus, object.path, kText, "GetText", {0, -1}, deadline);
    if (!text) {
        return tl::unexpected(text.error());
    }
    const auto characters = integerFrom(*count);
    if (!characters || text->metaType() != QMetaType::fromType<QString>()) {
        return tl::unexpected(AXError::failure);
    }
    Text result{text->toString(), atspi::TextUnit::utf16};
    // Compares the application's count with the text it sent. When the two do not fit together,
    // for instance because the text changed between the two questions, the read fails; guessing a
    // unit would put later offsets in the wrong place.
    const auto unit = atspi::textUnitFor(*characters, result.text);
    if (!unit) {
        return tl::unexpected(AXError::failure);
    }
    result.unit = *unit;
    // Stored only after the checks for password role, interface and unit have passed, which is why
    // a hit at the top may skip them.
    if (budgeted) {
        QMutexLocker lock(&m_mutex);
        m_textMemo = TextMemo{object.bus, object.path, deadline.deadlineNSecs(), result};
    }
    return result;
}

Result<UTF16Range> AtspiBackend::readSelection(const ObjectRef &object, const Text &text,
                                               const QDeadlineTimer &deadline) {
    // Gives the selected range in UTF-16 units of `text`, which has to be the text just read from
    // the same object. Only the first selection counts if there are several; without one the caret
    // gives a range of length zero.
    auto selections = firstArgument(object.bus, object.path, kText, "GetNSelections", {}, deadline);
    if (!selections) {
        return tl::unexpected(selections.error());
    }
    const auto count = integerFrom(*selections);
    if (!count) {
        return tl::unexpected(AXError::failure);
    }
    std::optional<qint64> start;
    std::optional<qint64> end;
    if (*count > 0) {
        auto reply = call(object.bus, object.path, kText, "GetSelection", {0}, deadline);
        if (!reply) {
            return tl::unexpected(reply.error());
        }
        if ((*reply).size() < 2) {
            return tl::unexpected(AXError::failure);
        }
        start = integerFrom((*reply)[0]);
        end = integerFrom((*reply)[1]);
    } else {
        auto caret = property(object.bus, object.path, kText, "CaretOffset", deadline);
        if (!caret) {
            return tl::unexpected(caret.error());
        }
        start = end = integerFrom(*caret);
    }
    if (!start || !end) {
        return tl::unexpected(AXError::failure);
    }
    // A selection reported backwards is turned round, so the length below does not become
    // negative.
    if (*start > *end) {
        std::swap(start, end);
    }
    // A selection widens to whole characters; a caret moves to the start of its character.
    const auto from = atspi::utf16FromUnit(text.text, *start, text.unit, atspi::Rounding::down);
    // Example with "a", an emoji and "b", counted in code points: selection 1 to 2 covers the
    // emoji, the offsets become 1 and 3, and the range is location 1, length 2.
    const auto to = atspi::utf16FromUnit(text.text, *end, text.unit,
                                         *end > *start ? atspi::Rounding::up : atspi::Rounding::down);
    if (!from || !to) {
        return tl::unexpected(AXError::failure);
    }
    return UTF16Range{*from, *to - *from};
}

Result<QRectF> AtspiBackend::rangeBounds(const ObjectRef &object, const Text &text, UTF16Range range,
                                         const QDeadlineTimer &deadline) {
    // The length is compared with what is left after the location. Adding location and length
    // first could overflow for a very large length.
    if (range.location < 0 || range.length < 0 || range.location > text.text.size() ||
        range.length > text.text.size() - range.location) {
        return tl::unexpected(AXError::illegalArgument);
    }
    // Half a surrogate pair has no rectangle of its own. In "a", emoji, "b" the range at 2 of
    // length 1 is the second half of the emoji and is widened to location 1, length 2.
    const UTF16Range whole = atspi::widenToCodePoints(text.text, range);
    const auto start = atspi::unitFromUTF16(text.text, whole.location, text.unit);
    const auto end = atspi::unitFromUTF16(text.text, whole.end(), text.unit);
    if (!start || !end) {
        return tl::unexpected(AXError::illegalArgument);
    }
    if (*end > *start) {
        // Four separate answers (x, y, width, height), unlike Component's one structure.
        auto reply = call(object.bus, object.path, kText, "GetRangeExtents",
                          {int(*start), int(*end), uint(ATSPI_COORD_TYPE_SCREEN)}, deadline, true);
        if (!reply) {
            return tl::unexpected(reply.error());
        }
        const auto &args = (*reply);
        if (args.size() < 4) {
            return tl::unexpected(AXError::failure);
        }
        return QRectF(args[0].toInt(), args[1].toInt(), args[2].toInt(), args[3].toInt());
    }
    // A caret: a zero-width rectangle at the leading edge of the character after it, or at the
    // trailing edge of the last one at the end of the text.
    const bool atEnd = whole.location == text.text.size() && *start > 0;
    // Example: in "abc" with the caret at 3 there is no character 3, so character 2 is asked for
    // and its width added below; with x = 40 and width 8 the caret is at 48. In an empty text
    // *start is 0, and character 0 is asked for.
    const qint64 offset = atEnd ? *start - 1 : *start;
    auto reply = call(object.bus, object.path, kText, "GetCharacterExtents",
                      {int(offset), uint(ATSPI_COORD_TYPE_SCREEN)}, deadline, true);
    if (!reply) {
        return tl::unexpected(reply.error());
    }
    if ((*reply).size() < 4) {
        return tl::unexpected(AXError::failure);
    }
    const auto &args = (*reply);
    const double x = args[0].toInt() + (atEnd ? args[2].toInt() : 0);
    return QRectF(x, args[1].toInt(), 0, args[3].toInt());
}

Result<QRectF> AtspiBackend::extents(const AtspiElementRef &ref, const ObjectRef &object,
                                     const QDeadlineTimer &deadline) {
    auto interfaces = interfacesOf(ref, object, deadline);
    if (!interfaces) {
        return tl::unexpected(interfaces.error());
    }
    // Only objects with the Component interface have a place on the screen. The coordinate type in
    // the call asks for screen positions, not positions within the window.
    if (!(*interfaces & componentBit)) {
        return tl::unexpected(AXError::attributeUnsupported);
    }
    auto reply = firstArgument(object.bus, object.path, kComponent, "GetExtents", {uint(ATSPI_COORD_TYPE_SCREEN)},
                               deadline);
    if (!reply) {
        return tl::unexpected(reply.error());
    }
    const auto quad = intQuadFrom(*reply);
    if (!quad) {
        return tl::unexpected(AXError::failure);
    }
    return QRectF((*quad)[0], (*quad)[1], (*quad)[2], (*quad)[3]);
}

// --- attributes ----------------------------------------------------------------------------------

Result<AXValue> AtspiBackend::windowOf(const AtspiElementRef &ref, const ObjectRef &start,
                                       const QDeadlineTimer &deadline) {
    // Read before the search starts. If a focus event arrives during the search, the result is
    // stored under the older epoch and the next read searches again.
    const std::uint64_t epoch = m_focusEpoch.load();
    {
        QMutexLocker lock(&ref.windowMutex);
        if (ref.window && ref.windowEpoch == epoch) {
            return *ref.window;
        }
    }
    auto found = findWindow(start, deadline);
    // Only a completed search is kept, including one that found no window. After an error the next
    // read tries again.
    if (found) {
        QMutexLocker lock(&ref.windowMutex);
        ref.window = *found;
        ref.windowEpoch = epoch;
    }
    return found;
}

// Walks up from the object and answers the first frame, window or dialog among its ancestors. It
// begins with the parent, so a window asked for its own window does not answer itself. Each step
// costs two calls, all under the same deadline.
Result<AXValue> AtspiBackend::findWindow(const ObjectRef &start, const QDeadlineTimer &deadline) {
    ObjectRef current = start;
    for (int step = 0; step < kParentWalkLimit; ++step) {
        auto parent = property(current.bus, current.path, kAccessible, "Parent", deadline);
        if (!parent) {
            return tl::unexpected(parent.error());
        }
        const auto next = objectRefFrom(*parent);
        // The top of the tree: the value is no reference, or it names the null object or the
        // application's root. That is a successful answer of "no window", which windowOf may keep.
        if (!next || next->path == QLatin1String(kNullPath) || next->path == QLatin1String(kRootPath)) {
            return AXValue();
        }
        auto role = firstArgument(next->bus, next->path, kAccessible, "GetRole", {}, deadline);
        if (!role) {
            return tl::unexpected(role.error());
        }
        const int value = int(role->toUInt());
        if (value == ATSPI_ROLE_FRAME || value == ATSPI_ROLE_WINDOW || value == ATSPI_ROLE_DIALOG) {
            auto element = elementFor(*next, deadline);
            if (!element) {
                return tl::unexpected(element.error());
            }
            return AXValue::element(*element);
        }
        current = *next;
    }
    return AXValue();
}

Result<AXValue> AtspiBackend::objectAttribute(const ObjectRef &object, const QString &key,
                                              const QDeadlineTimer &deadline, bool asList) {
    auto value = firstArgument(object.bus, object.path, kAccessible, "GetAttributes", {}, deadline);
    if (!value) {
        return tl::unexpected(value.error());
    }
    const auto attributes = stringMapFrom(*value);
    const auto found = attributes.constFind(key);
    // An absent attribute and an empty one give the same code. AXPlaceholderValue depends on it to
    // try its second key.
    if (found == attributes.cend() || found->isEmpty()) {
        return tl::unexpected(AXError::attributeUnsupported);
    }
    // For attributes that hold a list of words, such as "class": "btn  large" gives "btn" and
    // "large", without an empty entry for the double space.
    if (asList) {
        return AXValue::strings(found->split(u' ', Qt::SkipEmptyParts));
    }
    return AXValue::string(*found);
}

Result<AXValue> AtspiBackend::titleElement(const ObjectRef &object, const QDeadlineTimer &deadline) {
    // The label is the first target of the first LABELLED_BY relation; further ones are ignored.
    // The loop runs on after it is found, so a malformed entry later in the set still fails the
    // whole answer.
    auto value = firstArgument(object.bus, object.path, kAccessible, "GetRelationSet", {}, deadline);
    if (!value) {
        return tl::unexpected(value.error());
    }
    const auto *relations = containerOf(*value, u"a(ua(so))");
    if (!relations) {
        return tl::unexpected(AXError::failure);
    }
    std::optional<ObjectRef> label;
    for (const QVariant &item : relations->items) {
        const auto *relation = containerOf(item, u"(ua(so))");
        if (!relation || relation->items.size() != 2) {
            return tl::unexpected(AXError::failure);
        }
        const auto *targets = containerOf(relation->items[1], u"a(so)");
        if (relation->items[0].toUInt() == ATSPI_RELATION_LABELLED_BY && targets && !targets->items.isEmpty() &&
            !label) {
            label = readObjectRef(targets->items.constFirst());
        }
    }
    if (!label) {
        return tl::unexpected(AXError::noValue);
    }
    auto element = elementFor(*label, deadline);
    if (!element) {
        return tl::unexpected(element.error());
    }
    return AXValue::element(*element);
}

Result<AXValue> AtspiBackend::documentURL(const AtspiElementRef &ref, const ObjectRef &object,
                                          const QDeadlineTimer &deadline) {
    auto interfaces = interfacesOf(ref, object, deadline);
    if (!interfaces) {
        return tl::unexpected(interfaces.error());
    }
    if (!(*interfaces & documentBit)) {
        return tl::unexpected(AXError::attributeUnsupported);
    }
    // Applications use either name for the address of a document. An error other than running out
    // of time, an empty answer or an invalid URL moves on to the next name; noValue comes after
    // both.
    for (const QString &key : {u"DocURL"_s, u"URI"_s}) {
        auto value = firstArgument(object.bus, object.path, kDocument, "GetAttributeValue", {key}, deadline);
        if (!value && value.error() == AXError::cannotComplete) {
            return tl::unexpected(value.error());
        }
        if (value && !value->toString().isEmpty()) {
            const QUrl url(value->toString());
            if (url.isValid()) {
                return AXValue::url(url);
            }
        }
    }
    return tl::unexpected(AXError::noValue);
}

Result<AXValue> AtspiBackend::menuKey(const AtspiElementRef &ref, const ObjectRef &object, bool modifiers,
                                      const QDeadlineTimer &deadline) {
    auto interfaces = interfacesOf(ref, object, deadline);
    if (!interfaces) {
        return tl::unexpected(interfaces.error());
    }
    if (!(*interfaces & actionBit)) {
        return tl::unexpected(AXError::attributeUnsupported);
    }
    // Reads the key binding of the first action, number 0. The character and the modifiers come
    // from the same string, so within one budgeted read the second attribute is answered from the
    // reply memo.
    auto binding = firstArgument(object.bus, object.path, kAction, "GetKeyBinding", {0}, deadline);
    if (!binding) {
        return tl::unexpected(binding.error());
    }
    const auto key = atspi::menuCommandKey(binding->toString());
    if (!key) {
        return tl::unexpected(AXError::noValue);
    }
    return modifiers ? AXValue::integer(key->modifiers) : AXValue::string(key->character);
}

// Looks for the focus in three steps, from cheap to expensive: the last known object is asked
// whether it still has it, then each window is asked through Collection, then the tree is walked.
// The first two need few calls; the walk may need thousands.
Result<AXValue> AtspiBackend::focusedElementOfBus(const QString &bus, const QDeadlineTimer &deadline) {
    std::optional<ObjectRef> last;
    {
        QMutexLocker lock(&m_mutex);
        if (const auto found = m_lastFocusByBus.constFind(bus); found != m_lastFocusByBus.cend()) {
            last = ObjectRef{bus, *found};
        }
    }
    if (last) {
        auto focused = hasStateNow(*last, ATSPI_STATE_FOCUSED, deadline);
        // Out of time ends the search. Another error means that the remembered object cannot be
        // asked, probably because it is gone, and the search goes on without it.
        if (!focused && focused.error() == AXError::cannotComplete) {
            return tl::unexpected(AXError::cannotComplete);
        }
        if (focused && *focused) {
            return focusedElement(*last, deadline);
        }
    }
    // No focus event seen (it came before this process listened): search the active window
    // first, then the others, within a bounded number of nodes.
    auto windows = firstArgument(bus, QString::fromLatin1(kRootPath), kAccessible, "GetChildren", {}, deadline);
    if (!windows) {
        return tl::unexpected(windows.error());
    }
    std::vector<ObjectRef> queue;
    std::vector<ObjectRef> inactive;
    // Windows that report themselves active go first, as the focus is most likely there and the
    // number of nodes is limited. A window whose state cannot be read is put with the inactive
    // ones.
    for (const ObjectRef &window : objectRefsFrom(*windows)) {
        auto active = hasStateNow(window, ATSPI_STATE_ACTIVE, deadline);
        if (!active && active.error() == AXError::cannotComplete) {
            return tl::unexpected(AXError::cannotComplete);
        }
        (active && *active ? queue : inactive).push_back(window);
    }
    queue.insert(queue.end(), inactive.begin(), inactive.end());
    // Where the toolkit implements Collection (GTK's bridge, Firefox) it finds the focused
    // object itself, in one call per window; elsewhere (Qt) the bounded walk does.
    for (const ObjectRef &window : queue) {
        auto match = focusedByCollection(window, deadline);
        if (!match && match.error() == AXError::cannotComplete) {
            return tl::unexpected(AXError::cannotComplete);
        }
        if (!match) {
            break; // not implemented by this application: none of its windows has it
        }
        if (*match) {
            // Kept as this application's last focus, so the next read starts with one question
            // instead of a new search.
            rememberFocus(**match);
            return focusedElement(**match, deadline);
        }
    }
    int visited = 0;
    // Breadth first: children are appended to the same vector that the loop runs through, so upper
    // levels of all windows are seen before deeper ones.
    for (std::size_t next = 0; next < queue.size() && visited < kFocusWalkLimit; ++next, ++visited) {
        // A copy, because push_back below may move the vector's storage and leave a reference
        // dangling.
        const ObjectRef node = queue[next];
        auto states = statesOf(node, deadline);
        if (!states) {
            if (states.error() == AXError::cannotComplete) {
                return tl::unexpected(AXError::cannotComplete);
            }
            continue;
        }
        if (atspi::hasState(states->first, states->second, ATSPI_STATE_FOCUSED)) {
            rememberFocus(node);
            return focusedElement(node, deadline);
        }
        // What is not showing is not searched further, which saves the calls for hidden pages and
        // closed menus. The first window in the queue is exempt and is searched even without that
        // state.
        if (!atspi::hasState(states->first, states->second, ATSPI_STATE_SHOWING) && next > 0) {
            continue;
        }
        auto children = firstArgument(node.bus, node.path, kAccessible, "GetChildren", {}, deadline);
        if (children) {
            for (const ObjectRef &child : objectRefsFrom(*children)) {
                queue.push_back(child);
            }
        } else if (children.error() == AXError::cannotComplete) {
            return tl::unexpected(AXError::cannotComplete);
        }
    }
    // Nothing focused was found among the nodes visited. The limit may have ended the walk, so
    // this does not prove that nothing has the focus.
    return tl::unexpected(AXError::noValue);
}

// A Qt text edit passes its focus on to its viewport: both then report themselves focused, and
// the focus event that comes last may name the viewport, which has no text. Such a text-less
// focused object whose focused parent has text stands for that parent. The answer keeps the
// interfaces asked, so that the usual read of a focused field costs no extra round trip; where
// a question fails, the object found stands.
AXValue AtspiBackend::focusedElement(const ObjectRef &focused, const QDeadlineTimer &deadline) {
    std::shared_ptr<AtspiElementRef> ref;
    {
        const std::uint64_t epoch = m_focusEpoch.load();
        QMutexLocker lock(&m_mutex);
        if (m_focusedHandle && m_focusedHandleEpoch == epoch && m_focusedHandle->bus == focused.bus &&
            m_focusedHandle->path == focused.path) {
            ref = m_focusedHandle;
        } else {
            ref = AtspiElementRef::object(focused.bus, focused.path);
            m_focusedHandle = ref;
            m_focusedHandleEpoch = epoch;
        }
    }
    auto interfaces = interfacesOf(*ref, focused, deadline);
    // The usual case ends here: the focused object has text and stands for itself. An error also
    // ends here, with the object as found.
    if (!interfaces || (*interfaces & textBit)) {
        return AXValue::element(AXElement(ref));
    }
    auto parent = property(focused.bus, focused.path, kAccessible, "Parent", deadline);
    const auto owner = parent ? objectRefFrom(*parent) : std::nullopt;
    if (!owner || owner->path == QLatin1String(kNullPath) || owner->path == QLatin1String(kRootPath)) {
        return AXValue::element(AXElement(ref));
    }
    // A new handle on each pass. Its interfaces are filled in by the next line, so if it becomes
    // the answer the caller's first read need not ask for them.
    auto ownerRef = AtspiElementRef::object(owner->bus, owner->path);
    auto ownerInterfaces = interfacesOf(*ownerRef, *owner, deadline);
    if (!ownerInterfaces || !(*ownerInterfaces & textBit)) {
        return AXValue::element(AXElement(ref));
    }
    auto ownerFocused = hasStateNow(*owner, ATSPI_STATE_FOCUSED, deadline);
    return AXValue::element(AXElement(ownerFocused && *ownerFocused ? ownerRef : ref));
}

Result<std::optional<ObjectRef>> AtspiBackend::focusedByCollection(const ObjectRef &window,
                                                                   const QDeadlineTimer &deadline) {
    // A match rule (states, attributes, roles, interfaces, each with its match type; invert):
    // every object whose states include FOCUSED.
    QList<int> states{0, 0};
    // FOCUSED is state 12, so this sets bit 12 of the first word: the pair becomes {4096, 0}, the
    // same layout that GetState answers with.
    states[ATSPI_STATE_FOCUSED / 32] |= 1 << (ATSPI_STATE_FOCUSED % 32);
    QDBusArgument rule;
    rule.beginStructure();
    // Empty attributes, roles and interfaces together with MATCH_ALL set no condition, so the
    // states alone decide. The final false leaves the result as it is instead of inverting it.
    rule << states << int(ATSPI_Collection_MATCH_ALL) << QMap<QString, QString>() << int(ATSPI_Collection_MATCH_ALL)
         << QList<int>() << int(ATSPI_Collection_MATCH_ALL) << QStringList() << int(ATSPI_Collection_MATCH_ALL)
         << false;
    rule.endStructure();
    // Asks for one match at most, and for a search through the whole tree below the window. An
    // error is passed on as it is, and focusedElementOfBus takes it as a sign to walk the tree
    // itself.
    auto matches = firstArgument(window.bus, window.path, "org.a11y.atspi.Collection", "GetMatches",
                                 {QVariant::fromValue(rule), uint(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, true},
                                 deadline);
    if (!matches) {
        return tl::unexpected(matches.error());
    }
    for (const ObjectRef &match : objectRefsFrom(*matches)) {
        if (match.path != QLatin1String(kNullPath) && !match.bus.isEmpty()) {
            return std::optional(match);
        }
    }
    return std::optional<ObjectRef>();
}

Result<AXValue> AtspiBackend::focusedApplication(const QDeadlineTimer &deadline) {
    // The window manager's active window is asked first, but its process counts only when it is
    // found on the accessibility bus. Otherwise the sender of the newest focus event is taken.
    if (m_x11) {
        if (const auto pid = m_x11->activeWindowProcessID()) {
            if (busOfProcess(*pid, deadline)) {
                return AXValue::element(AXElement(AtspiElementRef::application(*pid)));
            }
        }
    }
    std::optional<ObjectRef> last;
    {
        QMutexLocker lock(&m_mutex);
        last = m_lastFocus;
    }
    if (!last) {
        return tl::unexpected(AXError::noValue);
    }
    auto pid = pidOfBus(last->bus, deadline);
    if (!pid) {
        // An application that has gone since its focus event is reported as "no value", not as an
        // error of the system-wide element. Only running out of time keeps its code.
        return tl::unexpected(pid.error() == AXError::cannotComplete ? pid.error() : AXError::noValue);
    }
    return AXValue::element(AXElement(AtspiElementRef::application(*pid)));
}

// Checks a handle against the newest focus event without searching for the focus. A few calls at
// most are needed, all within `budget`, and each failure or late answer gives false, so a true
// answer has been confirmed while a false one may just mean "not known in time".
bool AtspiBackend::isTrackedFocus(const AXElement &element, std::int32_t processID, std::chrono::milliseconds budget) {
    const auto *ref = element.refAs<AtspiElementRef>();
    if (!isProcessTrusted() || !ref || ref->kind != AtspiElementRef::Kind::object) {
        return false;
    }
    std::optional<ObjectRef> last;
    {
        QMutexLocker lock(&m_mutex);
        last = m_lastFocus;
    }
    // Another application has the newest focus event, which settles the question without a call.
    if (!last || last->bus != ref->bus) {
        return false;
    }
    const QDeadlineTimer deadline(budget);
    if (last->path != ref->path) {
        // A Qt text edit's viewport takes the focus event; the field is its parent.
        auto parent = property(last->bus, last->path, kAccessible, "Parent", deadline);
        const auto owner = parent ? objectRefFrom(*parent) : std::nullopt;
        if (!owner || owner->bus != ref->bus || owner->path != ref->path) {
            return false;
        }
    }
    const auto pid = pidOfBus(ref->bus, deadline);
    if (!pid || *pid != processID) {
        return false;
    }
    // The object still lives and its application answers in time.
    return statesOf(ObjectRef{ref->bus, ref->path}, deadline).has_value();
}

Result<AXValue> AtspiBackend::focusedElementOfSystem(const QDeadlineTimer &deadline) {
    std::optional<ObjectRef> last;
    {
        QMutexLocker lock(&m_mutex);
        last = m_lastFocus;
    }
    // The newest focus event is only a hint, because the object may have lost the focus since; it
    // counts once the object confirms it. On any error the search by active application follows.
    if (last) {
        auto focused = hasStateNow(*last, ATSPI_STATE_FOCUSED, deadline);
        if (focused && *focused) {
            return focusedElement(*last, deadline);
        }
    }
    auto application = focusedApplication(deadline);
    if (!application) {
        return application;
    }
    // The dereferences hold because focusedApplication builds each successful answer with
    // AtspiElementRef::application.
    auto bus = busOfProcess(application->elementValue()->refAs<AtspiElementRef>()->pid, deadline);
    if (!bus) {
        return tl::unexpected(bus.error());
    }
    return focusedElementOfBus(*bus, deadline);
}

// Maps one attribute name to the calls that answer it. The order matters: the system-wide element
// has no object and goes first, the two switches concern the desktop and need no application, and
// only then is the handle resolved. An application handle knows a few names of its own; the rest
// of the function deals with single objects.
Result<AXValue> AtspiBackend::attribute(const AtspiElementRef &ref, const QString &name,
                                        const QDeadlineTimer &deadline) {
    if (ref.kind == AtspiElementRef::Kind::systemWide) {
        if (name == u"AXFocusedUIElement") {
            return focusedElementOfSystem(deadline);
        }
        if (name == u"AXFocusedApplication") {
            return focusedApplication(deadline);
        }
        return tl::unexpected(AXError::attributeUnsupported);
    }
    // The switches that turn accessibility on in other applications: the desktop has one,
    // the accessibility bus's IsEnabled.
    if (name == u"AXEnhancedUserInterface" || name == u"AXManualAccessibility") {
        auto enabled = isAccessibilityEnabled(deadline);
        if (!enabled) {
            return tl::unexpected(enabled.error());
        }
        return AXValue::boolean(*enabled);
    }
    // For an application handle this may search the registry, so a process that is not on the
    // accessibility bus fails here even for AXRole, whose answer below is fixed.
    auto object = objectOf(ref, deadline);
    if (!object) {
        return tl::unexpected(object.error());
    }
    if (ref.kind == AtspiElementRef::Kind::application) {
        if (name == u"AXRole") {
            return AXValue::string(u"AXApplication"_s);
        }
        if (name == u"AXTitle") {
            auto title = property(object->bus, object->path, kAccessible, "Name", deadline);
            return title ? Result<AXValue>(AXValue::string(title->toString())) : tl::unexpected(title.error());
        }
        if (name == u"AXFocusedUIElement") {
            return focusedElementOfBus(object->bus, deadline);
        }
        // The children of an application's root are its windows, so both names give the same list.
        if (name == u"AXWindows" || name == u"AXChildren") {
            auto children = firstArgument(object->bus, object->path, kAccessible, "GetChildren", {}, deadline);
            if (!children) {
                return tl::unexpected(children.error());
            }
            std::vector<AXValue> windows;
            for (const ObjectRef &child : objectRefsFrom(*children)) {
                windows.push_back(AXValue::element(AXElement(AtspiElementRef::object(child.bus, child.path))));
            }
            return AXValue::array(std::move(windows));
        }
        return tl::unexpected(AXError::attributeUnsupported);
    }

    if (name == u"AXRole" || name == u"AXSubrole") {
        auto facts = factsOf(ref, *object, deadline);
        if (!facts) {
            return tl::unexpected(facts.error());
        }
        const auto names = atspi::roleNames(*facts);
        if (name == u"AXRole") {
            return AXValue::string(names.role);
        }
        // Most roles need no subrole; an empty one is reported as "no value" and not as an empty
        // string.
        return names.subrole.isEmpty() ? tl::unexpected(AXError::noValue) : Result<AXValue>(AXValue::string(names.subrole));
    }
    if (name == u"AXValue" || name == u"AXNumberOfCharacters" || name == u"AXSelectedTextRange" ||
        name == u"AXSelectedText") {
        // One read of the text serves four attributes. Within a budgeted read readText answers
        // from its memo, so value, length and selection asked for together refer to the same text.
        auto text = readText(ref, *object, deadline);
        if (!text) {
            return tl::unexpected(text.error());
        }
        if (name == u"AXValue") {
            return AXValue::string(text->text);
        }
        if (name == u"AXNumberOfCharacters") {
            return AXValue::integer(text->text.size());
        }
        auto selection = readSelection(*object, *text, deadline);
        if (!selection) {
            return tl::unexpected(selection.error());
        }
        if (name == u"AXSelectedTextRange") {
            return AXValue::range(*selection);
        }
        return AXValue::string(text->text.sliced(selection->location, selection->length));
    }
    if (name == u"AXTitle" || name == u"AXDescription") {
        auto value = property(object->bus, object->path, kAccessible, name == u"AXTitle" ? "Name" : "Description",
                              deadline);
        if (!value) {
            return tl::unexpected(value.error());
        }
        return AXValue::string(value->toString());
    }
    if (name == u"AXPosition" || name == u"AXSize" || name == u"AXFrame") {
        auto frame = extents(ref, *object, deadline);
        if (!frame) {
            return tl::unexpected(frame.error());
        }
        if (name == u"AXPosition") {
            return AXValue::point(frame->topLeft());
        }
        return name == u"AXSize" ? AXValue::size(frame->size()) : AXValue::rect(*frame);
    }
    // Goes through elementFor, so the parent of a top-level window comes out as the application
    // element. A missing parent is an empty value, while a reply that is no object reference is a
    // failure.
    if (name == u"AXParent") {
        auto parent = property(object->bus, object->path, kAccessible, "Parent", deadline);
        if (!parent) {
            return tl::unexpected(parent.error());
        }
        const auto next = objectRefFrom(*parent);
        if (!next) {
            return tl::unexpected(AXError::failure);
        }
        auto element = elementFor(*next, deadline);
        if (!element) {
            return tl::unexpected(element.error());
        }
        return element->isEmpty() ? AXValue() : AXValue::element(*element);
    }
    if (name == u"AXChildren") {
        auto children = firstArgument(object->bus, object->path, kAccessible, "GetChildren", {}, deadline);
        if (!children) {
            return tl::unexpected(children.error());
        }
        std::vector<AXValue> elements;
        for (const ObjectRef &child : objectRefsFrom(*children)) {
            elements.push_back(AXValue::element(AXElement(AtspiElementRef::object(child.bus, child.path))));
        }
        return AXValue::array(std::move(elements));
    }
    // Both names have the same answer here: the nearest frame, window or dialog above the object.
    if (name == u"AXWindow" || name == u"AXTopLevelUIElement") {
        return windowOf(ref, *object, deadline);
    }
    if (name == u"AXIdentifier") {
        auto value = property(object->bus, object->path, kAccessible, "AccessibleId", deadline);
        if (!value) {
            return tl::unexpected(value.error());
        }
        return value->toString().isEmpty() ? tl::unexpected(AXError::noValue)
                                           : Result<AXValue>(AXValue::string(value->toString()));
    }
    // Two spellings of the same attribute. The second is tried only when the first is absent or
    // empty; a real error, such as a passed deadline, is returned at once.
    if (name == u"AXPlaceholderValue") {
        auto gtk = objectAttribute(*object, u"placeholder-text"_s, deadline);
        if (gtk || gtk.error() != AXError::attributeUnsupported) {
            return gtk;
        }
        return objectAttribute(*object, u"placeholder"_s, deadline);
    }
    if (name == u"AXDOMIdentifier") {
        return objectAttribute(*object, u"id"_s, deadline);
    }
    if (name == u"AXDOMClassList") {
        return objectAttribute(*object, u"class"_s, deadline, true);
    }
    if (name == u"AXDOMInputType") {
        return objectAttribute(*object, u"text-input-type"_s, deadline);
    }
    if (name == u"AXARIARole") {
        return objectAttribute(*object, u"xml-roles"_s, deadline);
    }
    if (name == u"AXTitleUIElement") {
        return titleElement(*object, deadline);
    }
    if (name == u"AXURL") {
        return documentURL(ref, *object, deadline);
    }
    if (name == u"AXFocused" || name == u"AXEnabled") {
        auto state = hasStateNow(*object, name == u"AXFocused" ? ATSPI_STATE_FOCUSED : ATSPI_STATE_ENABLED, deadline);
        return state ? Result<AXValue>(AXValue::boolean(*state)) : tl::unexpected(state.error());
    }
    if (name == u"AXMenuItemCmdChar" || name == u"AXMenuItemCmdModifiers") {
        return menuKey(ref, *object, name == u"AXMenuItemCmdModifiers", deadline);
    }
    // No counterpart: "AXVisibleCharacterRange" (reads cover the whole document),
    // "AXProtectedContent", text markers and everything else.
    return tl::unexpected(AXError::attributeUnsupported);
}

// --- the API -------------------------------------------------------------------------------------

AXResult<std::int32_t> AtspiBackend::processID(const AXElement &element) {
    // An application handle carries its pid and needs no call. For an object the bus daemon is
    // asked, once for each bus name.
    const auto *ref = refOf(element);
    if (!ref) {
        return tl::unexpected(AXError::illegalArgument);
    }
    if (!m_connected) {
        return tl::unexpected(AXError::apiDisabled);
    }
    const BudgetedRead read(ref->timeout.load());
    switch (ref->kind) {
    case AtspiElementRef::Kind::application:
        return ref->pid;
    case AtspiElementRef::Kind::object:
        return pidOfBus(ref->bus, deadlineFor(*ref));
    case AtspiElementRef::Kind::systemWide:
        break;
    }
    return tl::unexpected(AXError::illegalArgument);
}

AXError AtspiBackend::setMessagingTimeout(const AXElement &element, float seconds) {
    const auto *ref = refOf(element);
    // Written as !(seconds >= 0) so that NaN is refused too, since each comparison with it is
    // false. 0 is allowed and takes the handle back to the default.
    if (!ref || !(seconds >= 0) || !std::isfinite(seconds)) {
        return AXError::illegalArgument;
    }
    if (!m_connected) {
        return AXError::apiDisabled;
    }
    ref->timeout.store(seconds);
    return AXError::success;
}

AXResult<AXValue> AtspiBackend::copyAttributeValue(const AXElement &element, const QString &name) {
    const auto *ref = refOf(element);
    if (!ref) {
        return tl::unexpected(AXError::illegalArgument);
    }
    if (!m_connected) {
        return tl::unexpected(AXError::apiDisabled);
    }
    const BudgetedRead read(ref->timeout.load());
    return attribute(*ref, name, deadlineFor(*ref));
}

AXResult<QStringList> AtspiBackend::copyAttributeNames(const AXElement &element) {
    const auto *ref = refOf(element);
    if (!ref) {
        return tl::unexpected(AXError::illegalArgument);
    }
    if (!m_connected) {
        return tl::unexpected(AXError::apiDisabled);
    }
    const BudgetedRead read(ref->timeout.load());
    // The system-wide and application lists are fixed and need no call, so they are given even for
    // a process that has left the bus.
    if (ref->kind == AtspiElementRef::Kind::systemWide) {
        return QStringList{u"AXFocusedUIElement"_s, u"AXFocusedApplication"_s};
    }
    if (ref->kind == AtspiElementRef::Kind::application) {
        return QStringList{u"AXRole"_s, u"AXTitle"_s, u"AXFocusedUIElement"_s, u"AXWindows"_s, u"AXChildren"_s,
                           u"AXEnhancedUserInterface"_s, u"AXManualAccessibility"_s};
    }
    const QDeadlineTimer deadline = deadlineFor(*ref);
    auto object = objectOf(*ref, deadline);
    if (!object) {
        return tl::unexpected(object.error());
    }
    auto interfaces = interfacesOf(*ref, *object, deadline);
    if (!interfaces) {
        return tl::unexpected(interfaces.error());
    }
    // Names that apply to every object, followed below by those its interfaces allow. Only the
    // interfaces are asked for, so a name in the list may still answer "no value". Some names that
    // depend on the object's own attributes, such as AXPlaceholderValue, are answered by
    // attribute() without being listed.
    QStringList names{u"AXRole"_s,   u"AXSubrole"_s,          u"AXTitle"_s,    u"AXDescription"_s,
                      u"AXParent"_s, u"AXChildren"_s,         u"AXWindow"_s,   u"AXTopLevelUIElement"_s,
                      u"AXFocused"_s, u"AXEnabled"_s,         u"AXIdentifier"_s, u"AXTitleUIElement"_s};
    if (*interfaces & textBit) {
        names << u"AXValue"_s << u"AXNumberOfCharacters"_s << u"AXSelectedTextRange"_s << u"AXSelectedText"_s;
    }
    if (*interfaces & componentBit) {
        names << u"AXPosition"_s << u"AXSize"_s << u"AXFrame"_s;
    }
    if (*interfaces & documentBit) {
        names << u"AXURL"_s;
    }
    if (*interfaces & actionBit) {
        names << u"AXMenuItemCmdChar"_s << u"AXMenuItemCmdModifiers"_s;
    }
    return names;
}

AXResult<std::vector<AXValue>> AtspiBackend::copyMultipleAttributeValues(const AXElement &element,
                                                                         const QStringList &attributes) {
    const auto *ref = refOf(element);
    if (!ref) {
        return tl::unexpected(AXError::illegalArgument);
    }
    if (!m_connected) {
        return tl::unexpected(AXError::apiDisabled);
    }
    const BudgetedRead read(ref->timeout.load());
    // One deadline for all the names, which also ties them together as one read for the memos: the
    // text and the repeated questions go out once.
    const QDeadlineTimer deadline = deadlineFor(*ref);
    std::vector<AXValue> values;
    for (const QString &name : attributes) {
        auto value = attribute(*ref, name, deadline);
        // Out of time or a vanished object fails the whole call, as the remaining names could not
        // be answered either. Other errors take the place of the value, so values[i] belongs to
        // attributes[i].
        if (!value && (value.error() == AXError::cannotComplete || value.error() == AXError::invalidUIElement)) {
            return tl::unexpected(value.error());
        }
        values.push_back(value ? *value : AXValue::error(value.error()));
    }
    return values;
}

AXResult<bool> AtspiBackend::isAttributeSettable(const AXElement &element, const QString &name) {
    const auto *ref = refOf(element);
    if (!ref) {
        return tl::unexpected(AXError::illegalArgument);
    }
    if (!m_connected) {
        return tl::unexpected(AXError::apiDisabled);
    }
    const BudgetedRead read(ref->timeout.load());
    // Nothing can be set on the system-wide or an application handle, which is an answer and not
    // an error.
    if (ref->kind != AtspiElementRef::Kind::object) {
        return false;
    }
    const QDeadlineTimer deadline = deadlineFor(*ref);
    auto object = objectOf(*ref, deadline);
    if (!object) {
        return tl::unexpected(object.error());
    }
    auto facts = factsOf(*ref, *object, deadline);
    if (!facts) {
        return tl::unexpected(facts.error());
    }
    return atspi::isSettable(*facts, name);
}

// Replaces the selection in steps, since the Text interfaces have no single call for it: insert
// the new text behind the selection, read the field back, delete the old selection, place the
// caret. Example: "hello world" with "world" selected (6 to 11) and "there" as replacement becomes
// "hello worldthere", then "hello there" after deleting 6 to 11, and the caret goes to 6 + 5 = 11.
AXError AtspiBackend::writeSelectedText(const AtspiElementRef &ref, const ObjectRef &object,
                                        const QString &replacement, const QDeadlineTimer &deadline) {
    auto text = readText(ref, object, deadline);
    if (!text) {
        return text.error();
    }
    auto selection = readSelection(object, *text, deadline);
    if (!selection) {
        return selection.error();
    }
    const auto start = atspi::unitFromUTF16(text->text, selection->location, text->unit);
    const auto end = atspi::unitFromUTF16(text->text, selection->end(), text->unit);
    // What the new text counts in the application's units; a text without a surrogate pair
    // counts the same in both, one with a pair tells the unit once it stands in the field.
    auto inserted = atspi::unitFromUTF16(replacement, replacement.size(), text->unit);
    // Nothing has been sent to the field yet, so an offset that cannot be converted is refused
    // with the field unchanged.
    if (!start || !end || !inserted) {
        return AXError::illegalArgument;
    }
    // Once a call that changes the field has gone out, a failure is answered only when the field
    // still holds the text it had: a half-done replacement must reach the caller's read-back, not
    // pass for a setter that did nothing. A field that cannot be read again counts as changed.
    constexpr std::chrono::milliseconds kVerifyReadTimeout{250};
    const auto failedUnlessChanged = [&](AXError error) {
        // The failure may itself be a passed deadline. The check then gets a short wait of its
        // own, because without one it could not read the field at all.
        const QDeadlineTimer verify = deadline.hasExpired() ? QDeadlineTimer(kVerifyReadTimeout) : deadline;
        const auto now = readText(ref, object, verify);
        return now && now->text == text->text ? error : AXError::success;
    };
    // Insert first, at the selection's end: a failed insert leaves the old text whole. The
    // length argument counts what the toolkit counts: UTF-16 units in Qt, UTF-8 bytes in GTK.
    if (!replacement.isEmpty()) {
        // The two sizes are equal only for plain ASCII, where the unit makes no difference.
        // Otherwise a surrogate pair in the field has already shown the unit, and only without one
        // is the toolkit asked for its name.
        const QByteArray utf8 = replacement.toUtf8();
        bool utf16Length = text->unit == atspi::TextUnit::utf16;
        const bool textTellsUnit = std::any_of(text->text.cbegin(), text->text.cend(),
                                               [](QChar c) { return c.isSurrogate(); });
        if (utf8.size() != replacement.size() && !textTellsUnit) {
            auto qt = insertsUTF16Units(object.bus, deadline);
            if (!qt) {
                return qt.error();
            }
            utf16Length = *qt;
        }
        // Example: "né" has length 2 in UTF-16 units and 3 in UTF-8 bytes. Too small a number
        // would cut the text off.
        const int length = utf16Length ? int(replacement.size()) : int(utf8.size());
        auto insertedOK = firstArgument(object.bus, object.path, kEditableText, "InsertText",
                                        {int(*end), replacement, length}, deadline);
        if (!insertedOK) {
            return failedUnlessChanged(insertedOK.error());
        }
        // An answer of false is checked against the field too, since the application may have
        // changed it all the same.
        if (!insertedOK->toBool()) {
            return failedUnlessChanged(AXError::failure);
        }
        // Toolkits answer true whatever they did (GTK drops text it cannot decode): the old text
        // goes only once the new text stands whole beside it.
        auto after = readText(ref, object, deadline);
        if (!after) {
            return failedUnlessChanged(after.error());
        }
        // The field is expected to hold the old text up to the selection's end, the replacement,
        // then the rest of the old text. The comparison is exact, so an insert that was shortened
        // or altered by the application does not lead to the deletion below.
        const QString before = text->text.first(selection->end());
        const QString following = text->text.sliced(selection->end());
        if (after->text != before + replacement + following) {
            // Take back what this insert left, when it can be told apart, then report the failure.
            if (after->text.size() > text->text.size() && after->text.startsWith(before) &&
                after->text.endsWith(following)) {
                // The longer text still begins and ends as before, so what lies between is what
                // the insert left, and only that is deleted. The result is not looked at here:
                // failedUnlessChanged reads the field again and sees whether the old text is back.
                const auto from = atspi::unitFromUTF16(after->text, before.size(), after->unit);
                const auto to = atspi::unitFromUTF16(after->text, after->text.size() - following.size(), after->unit);
                if (from && to) {
                    (void)firstArgument(object.bus, object.path, kEditableText, "DeleteText", {int(*from), int(*to)},
                                        deadline);
                }
            }
            return failedUnlessChanged(AXError::failure);
        }
        // Counted again in the unit of the text as it stands now. Example: "ab" looks the same in
        // either unit and is taken as UTF-16, so an emoji counts 2; once it stands in a field that
        // counts code points it counts 1, and the caret below needs that.
        inserted = atspi::unitFromUTF16(replacement, replacement.size(), after->unit);
        if (!inserted) {
            // The new text stands beside the old one: that is a change.
            return AXError::success;
        }
    }
    // The offsets taken before the insert still hold, because the new text went in at *end, behind
    // the selection. With an empty selection there is nothing to delete.
    if (*end > *start) {
        auto deleted = firstArgument(object.bus, object.path, kEditableText, "DeleteText", {int(*start), int(*end)},
                                     deadline);
        if (!deleted) {
            return failedUnlessChanged(deleted.error());
        }
        if (!deleted->toBool()) {
            return failedUnlessChanged(AXError::failure);
        }
    }
    // The text is written; a caret that cannot be placed changes nothing about that.
    (void)firstArgument(object.bus, object.path, kText, "SetCaretOffset", {int(*start + *inserted)}, deadline);
    return AXError::success;
}

AXError AtspiBackend::setAttributeValue(const AXElement &element, const QString &name, const AXValue &value) {
    const auto *ref = refOf(element);
    if (!ref) {
        return AXError::illegalArgument;
    }
    if (!m_connected) {
        return AXError::apiDisabled;
    }
    // These can be read but not set here; the desktop's one switch is turned on elsewhere, not
    // through an element.
    if (name == u"AXEnhancedUserInterface" || name == u"AXManualAccessibility") {
        return AXError::attributeUnsupported;
    }
    if (ref->kind != AtspiElementRef::Kind::object) {
        return AXError::attributeUnsupported;
    }
    // No BudgetedRead in this function: call() asks its questions anew instead of taking replies
    // from the memo of an earlier read.
    const QDeadlineTimer deadline = deadlineFor(*ref);
    auto object = objectOf(*ref, deadline);
    if (!object) {
        return object.error();
    }
    auto facts = factsOf(*ref, *object, deadline);
    if (!facts) {
        return facts.error();
    }
    if (name != u"AXSelectedTextRange" && name != u"AXValue" && name != u"AXSelectedText") {
        return AXError::attributeUnsupported;
    }
    // Tells two refusals apart: a text object or password field that does not accept the change
    // gives illegalArgument, an object without text does not have the attribute at all.
    if (!atspi::isSettable(*facts, name)) {
        return atspi::isPasswordRole(facts->role) || facts->hasText ? AXError::illegalArgument
                                                                    : AXError::attributeUnsupported;
    }
    if (name == u"AXValue") {
        const auto text = value.plainText();
        if (!text) {
            return AXError::illegalArgument;
        }
        // Replaces the whole text in one call, so no offsets or units are involved. The
        // application's own yes or no is the result; the field is not read back here as it is in
        // writeSelectedText.
        auto done = firstArgument(object->bus, object->path, kEditableText, "SetTextContents", {*text}, deadline);
        if (!done) {
            return done.error();
        }
        return done->toBool() ? AXError::success : AXError::failure;
    }
    if (name == u"AXSelectedText") {
        const auto text = value.plainText();
        if (!text) {
            return AXError::illegalArgument;
        }
        return writeSelectedText(*ref, *object, *text, deadline);
    }
    const auto range = value.rangeValue();
    if (!range) {
        return AXError::illegalArgument;
    }
    auto text = readText(*ref, *object, deadline);
    if (!text) {
        return text.error();
    }
    // Checked against the text just read, in UTF-16 units. The length is compared with the rest
    // behind the location, so a huge length cannot overflow a sum.
    if (range->location < 0 || range->length < 0 || range->location > text->text.size() ||
        range->length > text->text.size() - range->location) {
        return AXError::illegalArgument;
    }
    const auto start = atspi::unitFromUTF16(text->text, range->location, text->unit);
    const auto end = atspi::unitFromUTF16(text->text, range->end(), text->unit);
    if (!start || !end) {
        return AXError::illegalArgument; // cuts a surrogate pair
    }
    // A range of length zero is a caret position and has a call of its own.
    if (*start == *end) {
        auto done = firstArgument(object->bus, object->path, kText, "SetCaretOffset", {int(*start)}, deadline);
        if (!done) {
            return done.error();
        }
        return done->toBool() ? AXError::success : AXError::failure;
    }
    auto count = firstArgument(object->bus, object->path, kText, "GetNSelections", {}, deadline);
    if (!count) {
        return count.error();
    }
    // The interface keeps a list of selections. Number 0 is changed if there is one; with an empty
    // list that number does not exist, and a selection is added instead.
    auto done = count->toInt() > 0
                    ? firstArgument(object->bus, object->path, kText, "SetSelection", {0, int(*start), int(*end)}, deadline)
                    : firstArgument(object->bus, object->path, kText, "AddSelection", {int(*start), int(*end)}, deadline);
    if (!done) {
        return done.error();
    }
    return done->toBool() ? AXError::success : AXError::failure;
}

AXResult<QStringList> AtspiBackend::copyParameterizedAttributeNames(const AXElement &element) {
    const auto *ref = refOf(element);
    if (!ref) {
        return tl::unexpected(AXError::illegalArgument);
    }
    if (!m_connected) {
        return tl::unexpected(AXError::apiDisabled);
    }
    const BudgetedRead read(ref->timeout.load());
    if (ref->kind != AtspiElementRef::Kind::object) {
        return QStringList();
    }
    const QDeadlineTimer deadline = deadlineFor(*ref);
    auto object = objectOf(*ref, deadline);
    if (!object) {
        return tl::unexpected(object.error());
    }
    auto interfaces = interfacesOf(*ref, *object, deadline);
    if (!interfaces) {
        return tl::unexpected(interfaces.error());
    }
    // Both names are answered from the text, so they depend on the Text interface alone.
    if (*interfaces & textBit) {
        return QStringList{u"AXStringForRange"_s, u"AXBoundsForRange"_s};
    }
    return QStringList();
}

AXResult<AXValue> AtspiBackend::copyParameterizedAttributeValue(const AXElement &element, const QString &name,
                                                                const AXValue &parameter) {
    const auto *ref = refOf(element);
    if (!ref) {
        return tl::unexpected(AXError::illegalArgument);
    }
    if (!m_connected) {
        return tl::unexpected(AXError::apiDisabled);
    }
    const BudgetedRead read(ref->timeout.load());
    // The name is checked before the parameter and before any call, so an unknown name gets the
    // same code whatever was passed with it.
    if (name != u"AXStringForRange" && name != u"AXBoundsForRange") {
        return tl::unexpected(AXError::parameterizedAttributeUnsupported);
    }
    if (ref->kind != AtspiElementRef::Kind::object) {
        return tl::unexpected(AXError::parameterizedAttributeUnsupported);
    }
    const auto range = parameter.rangeValue();
    if (!range) {
        return tl::unexpected(AXError::illegalArgument);
    }
    const QDeadlineTimer deadline = deadlineFor(*ref);
    auto object = objectOf(*ref, deadline);
    if (!object) {
        return tl::unexpected(object.error());
    }
    // Reads the whole text even for a short range: the range can only be checked and converted
    // against the full text. The error for an object without text is changed to the code for
    // parameterized attributes.
    auto text = readText(*ref, *object, deadline);
    if (!text) {
        return tl::unexpected(text.error() == AXError::attributeUnsupported ? AXError::parameterizedAttributeUnsupported
                                                                            : text.error());
    }
    if (name == u"AXStringForRange") {
        // Read by whole code points, sliced back to the units asked: a cut pair keeps its half.
        const auto slice = atspi::sliceUTF16(text->text, *range);
        if (!slice) {
            return tl::unexpected(AXError::illegalArgument);
        }
        return AXValue::string(*slice);
    }
    auto bounds = rangeBounds(*object, *text, *range, deadline);
    if (!bounds) {
        return tl::unexpected(bounds.error());
    }
    return AXValue::rect(*bounds);
}

AXError AtspiBackend::performAction(const AXElement &element, const QString &action) {
    const auto *ref = refOf(element);
    if (!ref) {
        return AXError::illegalArgument;
    }
    if (!m_connected) {
        return AXError::apiDisabled;
    }
    // Pressing is the only action offered, and only on single objects.
    if (action != u"AXPress" || ref->kind != AtspiElementRef::Kind::object) {
        return AXError::actionUnsupported;
    }
    const QDeadlineTimer deadline = deadlineFor(*ref);
    auto object = objectOf(*ref, deadline);
    if (!object) {
        return object.error();
    }
    auto interfaces = interfacesOf(*ref, *object, deadline);
    if (!interfaces) {
        return interfaces.error();
    }
    if (!(*interfaces & actionBit)) {
        return AXError::actionUnsupported;
    }
    // Runs the object's first action, number 0, whatever name the application gives it.
    auto done = firstArgument(object->bus, object->path, kAction, "DoAction", {0}, deadline);
    if (!done) {
        // The shared error mapping speaks of attributes; for an action the matching code is
        // actionUnsupported.
        return done.error() == AXError::attributeUnsupported ? AXError::actionUnsupported : done.error();
    }
    return done->toBool() ? AXError::success : AXError::failure;
}

AXResult<std::shared_ptr<AXObserver>> AtspiBackend::createObserver(std::int32_t processID,
                                                                   AXObserverCallback callback) {
    if (!m_connected) {
        return tl::unexpected(AXError::apiDisabled);
    }
    if (!callback || processID <= 0) {
        return tl::unexpected(AXError::illegalArgument);
    }
    // The process must be on the accessibility bus already, since the observer is tied to its bus
    // name. There is no element yet, so the system-wide time-out or the default applies.
    auto bus = busOfProcess(processID, deadlineFor(*m_systemWide));
    if (!bus) {
        return tl::unexpected(bus.error());
    }
    auto observer = std::make_shared<AtspiObserver>(weak_from_this(), processID, *bus, std::move(callback));
    QMutexLocker lock(&m_mutex);
    // The time to clear out observers that callers have dropped, so the list does not grow for
    // ever.
    std::erase_if(m_observers, [](const auto &weak) { return weak.expired(); });
    m_observers.push_back(observer);
    return std::shared_ptr<AXObserver>(observer);
}

// --- events --------------------------------------------------------------------------------------

void AtspiBackend::onEvent(const QDBusMessage &message) {
    // Runs on the main thread for each signal. It first notes the focus, which matters without any
    // observer too, then turns the event into notification names and offers them to the observers.
    const auto event = atspi::decodeEvent(message.interface(), message.member(), message.signature(), message.arguments());
    if (!event) {
        qCDebug(lcAtspi) << "dropped a malformed event" << message.member() << message.signature();
        return;
    }
    const QString sender = message.service();
    const QString path = message.path();
    if (event->kind == u"object:state-changed:focused") {
        // Raised for a lost focus as well as a gained one, so windows and handles kept for the old
        // focus are looked up again.
        ++m_focusEpoch;
    }
    // Only a gained focus replaces the tracked object. After a loss the old one stays in place;
    // focusedElementOfSystem and focusedElementOfBus ask it whether it still has the focus before
    // they use it.
    if (event->kind == u"object:state-changed:focused" && event->detail1 == 1) {
        QMutexLocker lock(&m_mutex);
        m_lastFocus = ObjectRef{sender, path};
        m_lastFocusByBus.insert(sender, path);
    }
    const QStringList notifications = atspi::notificationsFor(*event);
    if (notifications.isEmpty()) {
        return;
    }
    // Strong references are gathered under the lock and used after it. The callbacks may then read
    // elements or create observers, which take m_mutex themselves, and no observer goes away
    // during the loop.
    std::vector<std::shared_ptr<AtspiObserver>> observers;
    {
        QMutexLocker lock(&m_mutex);
        for (const auto &weak : m_observers) {
            if (auto observer = weak.lock()) {
                observers.push_back(std::move(observer));
            }
        }
    }
    // Two levels: the outer one is empty when the event is not about bounds, the inner one when
    // such an event reported none that could be read. deliver() treats the two differently.
    std::optional<std::optional<atspi::Bounds>> bounds;
    if (event->kind == u"object:bounds-changed") {
        bounds.emplace();
        const auto arguments = plainArguments(message.arguments());
        // The bounds are the fourth argument, a variant that holds four ints. The size and the
        // type are checked first, since the sender decides what it puts there.
        if (arguments && arguments->size() > 3 && (*arguments)[3].metaType() == QMetaType::fromType<QDBusVariant>()) {
            if (const auto quad = intQuadFrom((*arguments)[3].value<QDBusVariant>().variant())) {
                *bounds = atspi::Bounds{(*quad)[0], (*quad)[1], (*quad)[2], (*quad)[3]};
            }
        }
    }
    const AXElement element(AtspiElementRef::object(sender, path));
    for (const auto &observer : observers) {
        observer->deliver(sender, path, notifications, element, bounds);
    }
}

// Hears of the active window from the X11 session, not from AT-SPI, so a moved window is noticed
// even when its fields announce nothing. Each observer compares the pid itself.
void AtspiBackend::onWindowGeometry(std::int32_t pid, bool moved, bool resized) {
    QStringList notifications;
    if (moved) {
        notifications.append(u"AXMoved"_s);
    }
    if (resized) {
        notifications.append(u"AXResized"_s);
    }
    std::vector<std::shared_ptr<AtspiObserver>> observers;
    {
        QMutexLocker lock(&m_mutex);
        for (const auto &weak : m_observers) {
            if (auto observer = weak.lock()) {
                observers.push_back(std::move(observer));
            }
        }
    }
    for (const auto &observer : observers) {
        observer->deliverWindowChange(pid, notifications);
    }
}

void AtspiObserver::deliverWindowChange(std::int32_t pid, const QStringList &notifications) {
    // Callbacks get the registered element, not the window that moved: when a window moves, each
    // field registered in its process is taken to have moved along. The bounds remembered for
    // deliver() are left alone.
    if (pid != m_pid) {
        return;
    }
    // Copies are collected under the lock and the callbacks run after it, so a callback may change
    // the registrations without disturbing this loop.
    std::vector<std::tuple<AXElement, QString, void *>> due;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_attached) {
            return;
        }
        for (const QString &notification : notifications) {
            for (const Registration &registration : m_registrations) {
                if (registration.notification == notification) {
                    due.emplace_back(registration.element, notification, registration.context);
                }
            }
        }
    }
    for (const auto &[element, notification, context] : due) {
        m_callback(element, notification, context);
    }
}

// No lock: when the destructor runs, nobody else holds the observer.
AtspiObserver::~AtspiObserver() { releaseEvents(m_registrations); }

void AtspiObserver::releaseEvents(const std::vector<Registration> &registrations) const {
    // With the backend gone its connection and the rules on it are gone too, and there is nothing
    // to release.
    auto backend = m_backend.lock();
    if (!backend) {
        return;
    }
    for (const Registration &registration : registrations) {
        const auto *ref = registration.element.refAs<AtspiElementRef>();
        // The path has to be chosen as in addNotification, the object's own or empty for an
        // application. Otherwise the key would not match, and the rule would stay.
        backend->releaseEvents(m_bus, ref->kind == AtspiElementRef::Kind::object ? ref->path : QString(),
                               atspi::eventKindsFor(registration.notification), registration.connection);
    }
}

AXError AtspiObserver::addNotification(const AXElement &element, const QString &notification, void *context) {
    const auto *ref = element.refAs<AtspiElementRef>();
    if (!ref || ref->kind == AtspiElementRef::Kind::systemWide) {
        return AXError::illegalArgument;
    }
    // The match rules are made for m_bus, so an object of another application could never be heard
    // here.
    if (ref->kind == AtspiElementRef::Kind::object && ref->bus != m_bus) {
        return AXError::illegalArgument;
    }
    const QStringList kinds = atspi::eventKindsFor(notification);
    if (kinds.isEmpty()) {
        return AXError::notificationUnsupported;
    }
    {
        QMutexLocker lock(&m_mutex);
        // Looks for duplicates before anything is asked of the bus. The lock ends with this block,
        // because registering may wait up to two seconds and deliver() on the main thread needs
        // it.
        for (const Registration &registration : m_registrations) {
            if (registration.element == element && registration.notification == notification) {
                return AXError::notificationAlreadyRegistered;
            }
        }
    }
    auto backend = m_backend.lock();
    if (!backend) {
        return AXError::invalidUIElementObserver;
    }
    // The registry comes before the match rules: if it refuses, no rule has been counted yet and
    // there is nothing to undo.
    if (const AXError registered = backend->registerEvents(kinds, QDeadlineTimer(2000)); registered != AXError::success) {
        return registered;
    }
    // Registered on the application: every object of it; else that object alone.
    QString connection =
        backend->takeEvents(m_bus, ref->kind == AtspiElementRef::Kind::object ? ref->path : QString(), kinds);
    QMutexLocker lock(&m_mutex);
    m_registrations.push_back({element, notification, context, std::move(connection)});
    return AXError::success;
}

AXError AtspiObserver::removeNotification(const AXElement &element, const QString &notification) {
    // The entries are moved out under the lock and released after it, since releasing takes the
    // backend's locks and changes match rules.
    std::vector<Registration> removed;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_registrations.begin(); it != m_registrations.end();) {
            if (it->element == element && it->notification == notification) {
                removed.push_back(std::move(*it));
                it = m_registrations.erase(it);
            } else {
                ++it;
            }
        }
    }
    releaseEvents(removed);
    return removed.empty() ? AXError::notificationNotRegistered : AXError::success;
}

void AtspiObserver::deliver(const QString &sender, const QString &path, const QStringList &notifications,
                            const AXElement &element, const std::optional<std::optional<atspi::Bounds>> &bounds) {
    if (sender != m_bus) {
        return;
    }
    // Beyond this many elements whose bounds are known, what is known goes, and the next report
    // of each counts as a change.
    constexpr qsizetype kKnownBoundsLimit = 256;
    std::vector<std::pair<QString, void *>> due;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_attached) {
            return;
        }
        // For a bounds event the list passed in is replaced by the outcome of comparing the new
        // bounds with the last known ones. For other events it is used as it came.
        QStringList heard = notifications;
        if (bounds) {
            const auto known = m_lastBounds.constFind(path);
            heard = atspi::boundsNotifications(known == m_lastBounds.cend() ? std::nullopt : std::optional(*known),
                                               *bounds);
            if (*bounds) {
                // Example: with 256 elements known, a report from a new one empties the map and is
                // then stored as its only entry. A report from an element already known just
                // replaces its bounds.
                if (known == m_lastBounds.cend() && m_lastBounds.size() >= kKnownBoundsLimit) {
                    m_lastBounds.clear();
                }
                m_lastBounds.insert(path, **bounds);
            } else {
                // The last known bounds no longer count once the element changed them without
                // saying how, so its next report is compared with nothing.
                m_lastBounds.remove(path);
            }
        }
        for (const QString &notification : std::as_const(heard)) {
            for (const Registration &registration : m_registrations) {
                if (registration.notification != notification) {
                    continue;
                }
                // Not null: addNotification refuses elements without a handle of this type.
                const auto *ref = registration.element.refAs<AtspiElementRef>();
                // Registered on the application: any element of it; else that element alone.
                const bool matches = ref->kind == AtspiElementRef::Kind::application ||
                                     (ref->bus == sender && ref->path == path);
                if (matches) {
                    due.emplace_back(notification, registration.context);
                }
            }
        }
    }
    // The callback gets the object that sent the event, also for a registration on the
    // application. In deliverWindowChange it gets the registered element instead.
    for (const auto &[notification, context] : due) {
        m_callback(element, notification, context);
    }
    (void)m_pid;
}

} // namespace

// start() is a step of its own because weak_from_this() is empty while the constructor runs. The
// backend is returned even without a display or a bus; isProcessTrusted() then answers false.
// `x11` may be null, in which case the focused application comes from the focus events alone.
std::shared_ptr<AtspiAccessibility> AtspiAccessibility::create(std::shared_ptr<X11Desktop> x11) {
    auto backend = std::make_shared<AtspiBackend>(std::move(x11));
    backend->start();
    return backend;
}

} // namespace dz

#include "AtspiAccessibility.moc"
