// The service's observation of the current field: one observer, one box per registration.
#include "Core/Accessibility/AccessibilityService.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// The application element first, then the field, in this order.
const QString kFocusChanged = u"AXFocusedUIElementChanged"_s;
const QStringList kFieldNotifications = {u"AXValueChanged"_s, u"AXSelectedTextChanged"_s, u"AXMoved"_s,
                                         u"AXResized"_s};

} // namespace

// Static and handed over as a plain function, so it has no service to work on: the box behind the
// context is all it reaches, and no member is touched here.
void AccessibilityService::accessibilityObserverCallback(const AXElement &, const QString &notification,
                                                         void *context) {
    // The copy keeps the box alive for the whole call.
    if (const auto box = AXObservationBox::fromContext(context)) {
        box->deliver(notification);
    }
}

void AccessibilityService::startObserving(std::int32_t processID, const AXElement &element,
                                          AXObservationBox::Handler handler) {
    m_actor.assertIsolated();
    const std::int64_t identity = element.identity();
    // An empty optional equals no number, so after stopObserving() or a failed creation this test
    // fails and registration goes ahead, even for process 0.
    if (m_observedProcessID == processID && m_observedElementIdentity == identity) {
        return;
    }
    // Has to run before the members below are filled, since it clears all five and gives back the
    // old context.
    stopObserving();

    auto box = std::make_shared<AXObservationBox>(std::move(handler));
    auto created = m_ax.createObserver(processID, &AccessibilityService::accessibilityObserverCallback);
    // Creation can also succeed with a null observer; that case is logged as a plain failure.
    if (!created || !*created) {
        const AXError error = created ? AXError::failure : created.error();
        if (m_log) {
            logCallEvent(u"observer.create_failed"_s, DiagnosticLogLevel::info,
                         {{u"processID"_s, QString::number(processID)},
                          {u"elementIdentity"_s, QString::number(identity)},
                          {u"axError"_s, axErrorName(error)}});
        }
        return;
    }
    std::shared_ptr<AXObserver> observer = std::move(*created);
    // Paired with the release() in stopObserving(). Retaining only once the observer exists leaves
    // the early return above with nothing to give back.
    void *context = AXObservationBox::retain(box);

    QStringList results;
    const AXElement application = m_ax.createApplication(processID);
    // A refused registration does not end the observation: its error name goes into the results
    // and the next notification is still tried.
    results.append(kFocusChanged + u'=' + axErrorName(observer->addNotification(application, kFocusChanged, context)));
    for (const QString &notification : kFieldNotifications) {
        results.append(notification + u'=' + axErrorName(observer->addNotification(element, notification, context)));
    }
    if (m_log) {
        logCallEvent(u"observer.registered"_s, DiagnosticLogLevel::info,
                     {{u"processID"_s, QString::number(processID)},
                      {u"elementIdentity"_s, QString::number(identity)},
                      {u"notifications"_s, results.join(u',')}});
    }
    observer->attachToMainThread();

    m_observer = std::move(observer);
    m_observationBox = std::move(box);
    m_observationContext = context;
    m_observedProcessID = processID;
    m_observedElementIdentity = identity;
}

// Takes the observation down from the outside in: the observer leaves the main thread first, the
// context goes last because a callback needs it to find the box.
void AccessibilityService::stopObserving() {
    m_actor.assertIsolated();
    if (m_observer) {
        if (m_log) {
            logCallEvent(u"observer.removed"_s, DiagnosticLogLevel::debug,
                         {{u"processID"_s, m_observedProcessID ? QString::number(*m_observedProcessID) : u"unknown"_s},
                          {u"elementIdentity"_s,
                           m_observedElementIdentity ? QString::number(*m_observedElementIdentity) : u"unknown"_s}});
        }
        m_observer->detachFromMainThread();
    }
    m_observer.reset();
    if (m_observationBox) {
        // A callback under way may hold its own copy of the box, so dropping the pointer alone
        // would not silence it.
        m_observationBox->deactivate();
        m_observationBox.reset();
    }
    if (m_observationContext) {
        // The exchange nulls the member first, so a second stop cannot release the same context
        // twice.
        AXObservationBox::release(std::exchange(m_observationContext, nullptr));
    }
    m_observedProcessID.reset();
    m_observedElementIdentity.reset();
}

} // namespace dz
