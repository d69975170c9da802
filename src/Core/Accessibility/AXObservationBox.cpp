#include "Core/Accessibility/AXObservationBox.h"

#include <QCoreApplication>
#include <QMetaObject>

using namespace Qt::Literals::StringLiterals;

namespace dz {

QString diagnosticName(AccessibilityEvent event) {
    switch (event) {
    case AccessibilityEvent::focusChanged:
        return u"focusChanged"_s;
    case AccessibilityEvent::valueChanged:
        return u"valueChanged"_s;
    case AccessibilityEvent::selectionChanged:
        return u"selectionChanged"_s;
    case AccessibilityEvent::geometryChanged:
        return u"geometryChanged"_s;
    case AccessibilityEvent::other:
        break;
    }
    return u"other"_s;
}

AccessibilityEvent accessibilityEvent(const QString &notification) {
    if (notification == QLatin1String("AXFocusedUIElementChanged")) {
        return AccessibilityEvent::focusChanged;
    }
    if (notification == QLatin1String("AXValueChanged")) {
        return AccessibilityEvent::valueChanged;
    }
    if (notification == QLatin1String("AXSelectedTextChanged")) {
        return AccessibilityEvent::selectionChanged;
    }
    if (notification == QLatin1String("AXMoved") || notification == QLatin1String("AXResized")) {
        return AccessibilityEvent::geometryChanged;
    }
    return AccessibilityEvent::other;
}

bool AXObservationBox::isActive() const {
    std::lock_guard guard(m_mutex);
    return m_active;
}

void AXObservationBox::deactivate() {
    std::lock_guard guard(m_mutex);
    m_active = false;
}

void AXObservationBox::deliver(const QString &notification) {
    if (!isActive()) {
        return;
    }
    auto *application = QCoreApplication::instance();
    if (!application) {
        return;
    }
    // The handler runs after the callback has returned; the queued call keeps the box, so its
    // last reference may die there too, on the main thread. Whether the box is still active is
    // not asked again: a stop that came after this point lets this one event through.
    QMetaObject::invokeMethod(
        application, [box = shared_from_this(), event = accessibilityEvent(notification)] { box->m_handler(event); },
        Qt::QueuedConnection);
}

void *AXObservationBox::retain(const std::shared_ptr<AXObservationBox> &box) {
    return new std::shared_ptr<AXObservationBox>(box);
}

std::shared_ptr<AXObservationBox> AXObservationBox::fromContext(void *context) {
    if (!context) {
        return nullptr;
    }
    return *static_cast<std::shared_ptr<AXObservationBox> *>(context);
}

void AXObservationBox::release(void *context) {
    if (!context) {
        return;
    }
    auto *held = static_cast<std::shared_ptr<AXObservationBox> *>(context);
    auto *application = QCoreApplication::instance();
    if (!application) {
        delete held;
        return;
    }
    // The holder lives in the queued call: it dies when the call has run, or with the queue at
    // the application's end, on the main thread either way.
    QMetaObject::invokeMethod(
        application, [holder = std::shared_ptr<std::shared_ptr<AXObservationBox>>(held)] { (void)holder; },
        Qt::QueuedConnection);
}

} // namespace dz
