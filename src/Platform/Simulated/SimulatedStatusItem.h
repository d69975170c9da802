// The status item of the simulated desktop: keeps every image it was given and lets the test
// play the host (a click, a secondary click, a watcher that goes and comes back).
//
//   dz::SimulatedStatusItem item;
//   item.deliverActivate(1900, 4);          // emits activated
//   item.setWatcherPresent(false);          // unavailable
#pragma once

#include "Platform/StatusItem.h"

namespace dz {

class SimulatedStatusItem final : public StatusItem {
    Q_OBJECT
public:
    using StatusItem::StatusItem;

    // Whether a watcher answers; with one the item registers when shown.
    bool watcherPresent = true;
    QString title;
    bool shown = false;
    // Every setIcon() call, in order.
    QList<QList<StatusItemPixmap>> icons;

    void show(const QString &itemTitle) override {
        if (shown) {
            return;
        }
        shown = true;
        title = itemTitle;
        setAvailability(watcherPresent ? Availability::registered : Availability::unavailable);
    }
    void setIcon(const QList<StatusItemPixmap> &pixmaps) override { icons.append(pixmaps); }
    [[nodiscard]] Availability availability() const override { return m_availability; }

    void setWatcherPresent(bool present) {
        watcherPresent = present;
        if (shown) {
            setAvailability(present ? Availability::registered : Availability::unavailable);
        }
    }
    void deliverActivate(int x, int y) { Q_EMIT activated(x, y); }
    void deliverContextMenu(int x, int y) { Q_EMIT contextMenuRequested(x, y); }

private:
    void setAvailability(Availability availability) {
        if (availability != m_availability) {
            m_availability = availability;
            Q_EMIT availabilityChanged();
        }
    }
    Availability m_availability = Availability::unknown;
};

} // namespace dz
