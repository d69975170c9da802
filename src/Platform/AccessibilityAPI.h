// The Accessibility API of the desktop: how the system reads, watches and changes the elements
// of other applications. The calls keep the original API's shape and vocabulary (attribute
// names such as "AXValue", parameterized attributes such as "AXBoundsForRange", notifications
// such as "AXValueChanged", the AXError codes, per-element messaging time-outs), so the rules
// written against that API are built and tested as they stand.
//
//   AXElement app = ax.createApplication(pid);
//   ax.setMessagingTimeout(app, 0.25f);
//   auto focused = ax.copyAttributeValue(app, u"AXFocusedUIElement"_s);
//   if (!focused) return focused.error();               // AXError::cannotComplete, ...
//
// Contract, for every backend:
// - every call may be made from any thread and blocks at most the element's messaging
//   time-out (0 = the default, which is the system-wide element's time-out), then answers
//   cannotComplete;
// - an element of an application that has quit answers invalidUIElement;
// - a successful read may give an AXValue of kind none (the attribute holds nothing);
// - copyMultipleAttributeValues answers one entry per name, an error value where a name could
//   not be read;
// - observer callbacks run on the main thread, and only while the observer is attached to it.
#pragma once

#include "Platform/AXError.h"
#include "Platform/AXValue.h"

#include <QString>
#include <QStringList>

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace dz {

template <typename T>
using AXResult = tl::expected<T, AXError>;

// Runs on the main thread: the element that posted, the notification name and the context
// given when the notification was added.
using AXObserverCallback = std::function<void(const AXElement &element, const QString &notification, void *context)>;

// Watches the notifications of one process.
class AXObserver {
public:
    virtual ~AXObserver() = default;
    virtual AXError addNotification(const AXElement &element, const QString &notification, void *context) = 0;
    virtual AXError removeNotification(const AXElement &element, const QString &notification) = 0;
    // Between attach and detach the callback receives the notifications on the main thread;
    // notifications posted while detached are not delivered.
    virtual void attachToMainThread() = 0;
    virtual void detachFromMainThread() = 0;
};

class AccessibilityAPI {
public:
    virtual ~AccessibilityAPI() = default;

    // Whether this process may use the API at all (the user granted the permission).
    [[nodiscard]] virtual bool isProcessTrusted() const = 0;

    [[nodiscard]] virtual AXElement createSystemWide() = 0;
    [[nodiscard]] virtual AXElement createApplication(std::int32_t processID) = 0;
    [[nodiscard]] virtual AXResult<std::int32_t> processID(const AXElement &element) = 0;

    // Seconds as a 32-bit float, as the original API takes it; 0 returns the element to the
    // default (the system-wide element's time-out).
    virtual AXError setMessagingTimeout(const AXElement &element, float seconds) = 0;

    virtual AXResult<AXValue> copyAttributeValue(const AXElement &element, const QString &attribute) = 0;
    virtual AXResult<QStringList> copyAttributeNames(const AXElement &element) = 0;
    virtual AXResult<std::vector<AXValue>> copyMultipleAttributeValues(const AXElement &element,
                                                                       const QStringList &attributes) = 0;
    virtual AXResult<bool> isAttributeSettable(const AXElement &element, const QString &attribute) = 0;
    virtual AXError setAttributeValue(const AXElement &element, const QString &attribute, const AXValue &value) = 0;
    virtual AXResult<QStringList> copyParameterizedAttributeNames(const AXElement &element) = 0;
    virtual AXResult<AXValue> copyParameterizedAttributeValue(const AXElement &element, const QString &attribute,
                                                              const AXValue &parameter) = 0;
    virtual AXError performAction(const AXElement &element, const QString &action) = 0;

    virtual AXResult<std::shared_ptr<AXObserver>> createObserver(std::int32_t processID,
                                                                 AXObserverCallback callback) = 0;
};

} // namespace dz
