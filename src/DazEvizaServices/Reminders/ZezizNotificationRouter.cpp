/*
 * Turns a tapped notification into a call of the open handler. A route that arrives before a
 * handler is set waits in m_pending, and setOpen() delivers it.
 */
#include "DazEvizaServices/Reminders/ZezizNotificationRouter.h"

#include <QMetaType>

namespace dz {

ZezizNotificationRouter::~ZezizNotificationRouter() {
    if (const auto center = m_center.lock()) {
        center->setDelegate(nullptr);
    }
}

void ZezizNotificationRouter::setOpen(Open open) {
    m_open = std::move(open);
    if (m_open && m_pending) {
        // Emptied before the handler runs, so a nested setOpen() cannot deliver the same route
        // twice.
        const ZezizReminder::Route held = *std::exchange(m_pending, std::nullopt);
        // A copy: the handler may set another one while it runs.
        const Open handler = m_open;
        handler(held);
    }
}

void ZezizNotificationRouter::install(const std::shared_ptr<UserNotificationCenter> &center) {
    // Only a different center is released; the weak pointer is null if the old one is already
    // gone.
    if (const auto previous = m_center.lock(); previous && previous != center) {
        previous->setDelegate(nullptr);
    }
    m_center = center;
    center->setDelegate(this);
}

QCoro::Task<NotificationPresentation> ZezizNotificationRouter::willPresent(NotificationRequest) {
    if (m_presentsInForeground) {
        co_return NotificationPresentation::banner | NotificationPresentation::list | NotificationPresentation::sound;
    }
    co_return NotificationPresentation::list;
}

QCoro::Task<> ZezizNotificationRouter::didReceive(NotificationResponse response) {
    const auto value = response.request.userInfo.constFind(QStringLiteral("route"));
    // A missing route, or one that is not a string, is ignored, as is an unknown name below.
    if (value == response.request.userInfo.constEnd() || value->metaType().id() != QMetaType::QString) {
        co_return;
    }
    if (const auto known = ZezizReminder::routeFromRawValue(value->toString())) {
        route(*known);
    }
    co_return;
}

void ZezizNotificationRouter::route(ZezizReminder::Route route) {
    if (m_open) {
        const Open handler = m_open;
        handler(route);
    } else {
        // Holds one route: a later tap replaces an earlier one.
        m_pending = route;
    }
}

} // namespace dz
