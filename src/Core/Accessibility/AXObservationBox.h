// What one registration for a field's notifications hands to the observer: the handler that
// receives its events on the main thread and whether the registration is still active. A new box
// is made for every registration and never reactivated, so events of an old registration are
// dropped by its own inactive box even while a new one runs.
//
//   auto box = std::make_shared<AXObservationBox>(handler);
//   void *context = AXObservationBox::retain(box);        // the observer's context pointer
//   ...                                                    // callbacks: AXObservationBox::fromContext(context)->deliver(name)
//   box->deactivate();                                     // on the executor, when the registration stops
//   AXObservationBox::release(context);                    // the context's reference dies on the main thread
//
// Contract: deliver() runs on the main thread (observer callbacks) and queues the handler to a
// later turn of the main thread, never calling it inside the callback; the active flag is read
// and written under a mutex. A box handed to an observer is freed only on the main thread.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace dz {

// What happened to the observed field; the receiver reads the field again for more.
enum class AccessibilityEvent { focusChanged, valueChanged, selectionChanged, geometryChanged, other };

// "focusChanged", "valueChanged", "selectionChanged", "geometryChanged", "other".
[[nodiscard]] QString diagnosticName(AccessibilityEvent event);
// By exact notification name; any name outside the table is `other`.
[[nodiscard]] AccessibilityEvent accessibilityEvent(const QString &notification);

class AXObservationBox : public std::enable_shared_from_this<AXObservationBox> {
public:
    using Handler = std::function<void(AccessibilityEvent)>;

    explicit AXObservationBox(Handler handler) : m_handler(std::move(handler)) {}

    [[nodiscard]] bool isActive() const;
    // Once; a box never becomes active again.
    void deactivate();
    // Drops the notification once the box is inactive; else queues the handler to the main thread.
    void deliver(const QString &notification);

    // A separately owned reference to the box, as an observer's context pointer.
    [[nodiscard]] static void *retain(const std::shared_ptr<AXObservationBox> &box);
    // The box behind a context pointer (which stays valid until its release has run).
    [[nodiscard]] static std::shared_ptr<AXObservationBox> fromContext(void *context);
    // Gives back the context's reference on the main thread's next turn, so no callback running
    // there can see the box freed. Without an application object it is given back at once.
    static void release(void *context);

private:
    const Handler m_handler;
    mutable std::mutex m_mutex;
    bool m_active = true;
};

} // namespace dz
