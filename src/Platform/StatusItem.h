// The application's item in the desktop's status area: a small image that follows the app state,
// a click that opens the menu bar window at the pointer and a secondary click for a short menu of
// our own. On Linux it is a StatusNotifierItem on the session bus, shown by whatever panel hosts
// the watcher; without a watcher there is no item, and the application is reached by launching
// it again.
//
//   item.show(u"DazEviza"_s);
//   item.setIcon({pixmap18, pixmap24, pixmap36, pixmap48});   // each size the panel may pick
//   connect(&item, &StatusItem::activated, this, [](int x, int y) { ... });
//
// Contract, for every backend:
// - main thread only;
// - `activated` and `contextMenuRequested` carry what another process sent: root-window
//   coordinates, unchecked (whoever places a window clamps them);
// - `availabilityChanged` follows every change of `availability()`: registered while a host shows
//   the item, unavailable while none does (again registered when a host comes back).
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

namespace dz {

// One size of the image: ARGB32 pixels, row by row, each in network byte order.
struct StatusItemPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;

    friend bool operator==(const StatusItemPixmap &, const StatusItemPixmap &) = default;
};

class StatusItem : public QObject {
    Q_OBJECT
public:
    enum class Availability { unknown, registered, unavailable };

    using QObject::QObject;
    ~StatusItem() override = default;

    // Puts the item up with this title (also its tool tip); later calls change nothing.
    virtual void show(const QString &title) = 0;
    // Replaces the image; hosts are told it changed.
    virtual void setIcon(const QList<StatusItemPixmap> &pixmaps) = 0;
    [[nodiscard]] virtual Availability availability() const = 0;

Q_SIGNALS:
    void activated(int x, int y);
    void contextMenuRequested(int x, int y);
    void availabilityChanged();
};

} // namespace dz
