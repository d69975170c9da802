/*
 * Exports an object that panels read and click, and registers it with the status notifier watcher.
 * The order in show matters: the object comes first, then the bus name, then the watch on the
 * watcher's owner, then the registration, so a panel told of the item finds it ready. Property
 * reads are answered from the owner's current title and pixmaps, and clicks become the owner's
 * signals. Answers and owner changes of the watcher end in setAvailability.
 */
#include "Platform/Linux/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcStatusItem, "dz.platform.status_item")

// The protocol's own shapes: a pixmap is (iiay), the tool tip (sa(iiay)ss).
struct DzSniPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using DzSniPixmapList = QList<DzSniPixmap>;
struct DzSniToolTip {
    QString iconName;
    DzSniPixmapList pixmaps;
    QString title;
    QString text;
};
// The macro specialises a Qt template, so it must stand outside any namespace, after the types are
// complete.
Q_DECLARE_METATYPE(DzSniPixmap)
Q_DECLARE_METATYPE(DzSniToolTip)

QDBusArgument &operator<<(QDBusArgument &argument, const DzSniPixmap &pixmap) {
    // Qt derives the D-Bus signature from what this operator writes, so member order and types are
    // the wire format. The reading operator has to follow the same order.
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}
// qDBusRegisterMetaType needs a reading operator as well as a writing one, though no code here
// reads a pixmap.
const QDBusArgument &operator>>(const QDBusArgument &argument, DzSniPixmap &pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}
QDBusArgument &operator<<(QDBusArgument &argument, const DzSniToolTip &tip) {
    argument.beginStructure();
    // The list writes each element through the pixmap operator above, which gives the nested
    // a(iiay).
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, DzSniToolTip &tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

namespace dz {

namespace {

void registerTypes() {
    // A local static is initialised once, even with several threads, so further items skip the
    // registration. Without it Qt could not marshal the icon and tool tip properties.
    static const bool once = [] {
        qDBusRegisterMetaType<DzSniPixmap>();
        qDBusRegisterMetaType<DzSniPixmapList>();
        qDBusRegisterMetaType<DzSniToolTip>();
        return true;
    }();
    Q_UNUSED(once);
}

DzSniPixmapList wirePixmaps(const QList<StatusItemPixmap> &pixmaps) {
    DzSniPixmapList list;
    for (const StatusItemPixmap &pixmap : pixmaps) {
        // The bytes pass unconverted, so argb must already be in the protocol's layout, ARGB32 in
        // network byte order: a 22 by 22 icon takes 22 * 22 * 4 = 1936 bytes.
        list.append({pixmap.width, pixmap.height, pixmap.argb});
    }
    return list;
}

} // namespace

// The exported object: org.kde.StatusNotifierItem as panels read and call it.
class StatusNotifierItem::Adaptor final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(DzSniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(DzSniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(DzSniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(DzSniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    explicit Adaptor(StatusNotifierItem &owner) : m_owner(owner) {}

    [[nodiscard]] QString category() const { return QStringLiteral("ApplicationStatus"); }
    [[nodiscard]] QString id() const { return QCoreApplication::applicationName(); }
    [[nodiscard]] QString title() const { return m_owner.title(); }
    [[nodiscard]] QString status() const { return QStringLiteral("Active"); }
    // Zero is the protocol's value for an item that offers no window.
    [[nodiscard]] int windowId() const { return 0; }
    // Serves the icon and movie names alike: with no name given, a panel has the pixmap to draw.
    [[nodiscard]] QString empty() const { return {}; }
    [[nodiscard]] DzSniPixmapList iconPixmap() const { return wirePixmaps(m_owner.pixmaps()); }
    [[nodiscard]] DzSniPixmapList noPixmaps() const { return {}; }
    [[nodiscard]] DzSniToolTip toolTip() const { return {QString(), {}, m_owner.title(), QString()}; }
    // With false a panel sends Activate on a click; true would make it prefer the menu.
    [[nodiscard]] bool itemIsMenu() const { return false; }
    // The protocol's way of saying there is no exported menu.
    [[nodiscard]] QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

public Q_SLOTS:
    // Slots are exported under their C++ names, so renaming one changes the method that panels
    // call.
    void Activate(int x, int y) { Q_EMIT m_owner.activated(x, y); }
    void ContextMenu(int x, int y) { Q_EMIT m_owner.contextMenuRequested(x, y); }
    // A middle click is a plain click here; the wheel does nothing.
    void SecondaryActivate(int x, int y) { Q_EMIT m_owner.activated(x, y); }
    // Kept as an empty slot so that a panel's call gets a normal reply and not an unknown-method
    // error.
    void Scroll(int delta, const QString &orientation) {
        Q_UNUSED(delta);
        Q_UNUSED(orientation);
    }

private:
    // The owner holds this object in m_object and unregisters it in its destructor, so the
    // reference outlasts the export.
    StatusNotifierItem &m_owner;
};

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QObject *parent)
    : StatusItem(parent), m_bus(std::move(bus)), m_serviceName(serviceNameForProcess(QCoreApplication::applicationPid())) {
    registerTypes();
}

StatusNotifierItem::~StatusNotifierItem() {
    // The name goes first, while the object can still answer. A name that was not obtained is not
    // released.
    if (m_ownsName) {
        m_bus.unregisterService(m_serviceName);
    }
    if (m_object) {
        m_bus.unregisterObject(objectPath);
    }
}

QString StatusNotifierItem::serviceNameForProcess(qint64 pid) {
    // Process 4242 gets "org.kde.StatusNotifierItem-4242-1". The last number is fixed, so all
    // items of one process share a name.
    return QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(pid);
}

void StatusNotifierItem::show(const QString &title) {
    if (m_shown) {
        return;
    }
    // Set before anything can fail, so show works once: a later call neither retries nor changes
    // the title.
    m_shown = true;
    m_title = title;
    if (!m_bus.isConnected()) {
        setAvailability(Availability::unavailable);
        return;
    }
    auto object = std::make_unique<Adaptor>(*this);
    if (!m_bus.registerObject(objectPath, object.get(),
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
        qCWarning(lcStatusItem) << "the status item's object could not be exported";
        setAvailability(Availability::unavailable);
        return;
    }
    // From here a non-null m_object means that the export succeeded; setIcon and the destructor
    // rely on that.
    m_object = std::move(object);
    m_ownsName = m_bus.registerService(m_serviceName);
    if (!m_ownsName) {
        qCWarning(lcStatusItem).noquote() << "the status item's name is taken:" << m_serviceName;
    }
    // Watching starts before the first registration, so a watcher that appears in between is not
    // missed.
    m_watcher = new QDBusServiceWatcher(watcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // An empty new owner means the watcher left the bus. Any other value is a new
                // watcher that does not know this item yet, even when it took over directly from
                // an old one.
                if (newOwner.isEmpty()) {
                    setAvailability(Availability::unavailable);
                } else {
                    registerWithWatcher();
                }
            });
    registerWithWatcher();
}

void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, registerTimeoutMilliseconds), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        // A time-out ends here as well. The state is not final, since a watcher that appears later
        // triggers a new registration.
        if (finished->isError()) {
            qCInfo(lcStatusItem).noquote() << "no status notifier watcher took the item:" << finished->error().name();
            setAvailability(Availability::unavailable);
            return;
        }
        setAvailability(Availability::registered);
    });
}

void StatusNotifierItem::setIcon(const QList<StatusItemPixmap> &pixmaps) {
    // Stored before the signals go out, because they carry no data and panels respond by reading
    // the properties again. Before the export the pixmaps just wait for the first read.
    m_pixmaps = pixmaps;
    if (m_object) {
        emitSignal(QStringLiteral("NewIcon"));
        emitSignal(QStringLiteral("NewToolTip"));
    }
}

void StatusNotifierItem::emitSignal(const QString &name) {
    // Built by hand from path, interface and name, since the adaptor declares no signals of its
    // own.
    m_bus.send(QDBusMessage::createSignal(objectPath, interfaceName, name));
}

void StatusNotifierItem::setAvailability(Availability availability) {
    // Repeated results stay silent. A watcher that leaves and returns takes a registered item to
    // unavailable and back, which makes two signals.
    if (availability != m_availability) {
        m_availability = availability;
        Q_EMIT availabilityChanged();
    }
}

} // namespace dz

#include "StatusNotifierItem.moc"
