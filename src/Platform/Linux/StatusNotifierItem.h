// The status item as a StatusNotifierItem over the session bus: the name
// "org.kde.StatusNotifierItem-<pid>-1" with the item at "/StatusNotifierItem", registered with
// org.kde.StatusNotifierWatcher when shown and again whenever the watcher comes back (a panel
// restarts). The item is no menu and exports no D-Bus menu: a click is Activate, a secondary
// click ContextMenu, both passed on as they came.
//
//   dz::StatusNotifierItem item(QDBusConnection::sessionBus());
//   item.show(u"DazEviza"_s);
#pragma once

#include "Platform/StatusItem.h"

#include <QDBusConnection>

#include <memory>

class QDBusServiceWatcher;

namespace dz {

class StatusNotifierItem final : public StatusItem {
    Q_OBJECT
public:
    static inline const QString objectPath = QStringLiteral("/StatusNotifierItem");
    static inline const QString interfaceName = QStringLiteral("org.kde.StatusNotifierItem");
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
    // How long the watcher may take to answer the registration.
    static constexpr int registerTimeoutMilliseconds = 5000;

    explicit StatusNotifierItem(QDBusConnection bus, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    void show(const QString &title) override;
    void setIcon(const QList<StatusItemPixmap> &pixmaps) override;
    [[nodiscard]] Availability availability() const override { return m_availability; }

    // "org.kde.StatusNotifierItem-<pid>-1".
    [[nodiscard]] static QString serviceNameForProcess(qint64 pid);
    [[nodiscard]] const QString &serviceName() const { return m_serviceName; }

    // What the exported object answers; read by its adaptor.
    [[nodiscard]] const QString &title() const { return m_title; }
    [[nodiscard]] const QList<StatusItemPixmap> &pixmaps() const { return m_pixmaps; }

private:
    class Adaptor;
    friend class Adaptor;
    void registerWithWatcher();
    void setAvailability(Availability availability);
    void emitSignal(const QString &name);

    QDBusConnection m_bus;
    QString m_serviceName;
    QString m_title;
    QList<StatusItemPixmap> m_pixmaps;
    std::unique_ptr<QObject> m_object;
    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_shown = false;
    bool m_ownsName = false;
    Availability m_availability = Availability::unknown;
};

} // namespace dz
