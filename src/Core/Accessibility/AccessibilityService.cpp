/*
 * Carries out single Accessibility calls on other applications' elements and keeps account of how
 * each one went. A read or a setter wraps its call in a lambda that leaves the value in a local
 * and returns the error; pollingRequest() runs it between beginGate() and endGate(). endGate()
 * passes the outcome to recordCall(), which feeds the tally, the set of unresponsive processes and
 * the log. Most single-attribute reads go through copyValue() and differ only in how they convert
 * its result. The budget and the tally are shared state that a caller sets up before its reads and
 * takes away afterwards; activation requests use the same gate.
 */
#include "Core/Accessibility/AccessibilityService.h"

#include "DazEvizaCore/Geometry/RectRules.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

const QString kSubsystem = u"accessibility"_s;

// Clamps at 0 because casting a negative count to unsigned would wrap: -1 would become
// 18446744073709551615.
std::uint64_t toNanoseconds(Duration duration) {
    return duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
}

// Answers that say the element simply has no such value. The tally counts them apart from
// failures.
bool isMissing(AXError result) {
    return result == AXError::attributeUnsupported || result == AXError::noValue ||
           result == AXError::parameterizedAttributeUnsupported;
}

// Decides which results stay out of "ax_call.failed". It is wider than isMissing(): notImplemented
// writes no failure line, yet recordCall() still counts it as a failure in the tally.
bool isExpected(AXError result) {
    return result == AXError::success || isMissing(result) || result == AXError::notImplemented;
}

// Shortest form that reads back as the same number, never in the C locale's hands.
QString shortestNumber(double value) {
    // Negative zero also compares equal to 0, so this keeps "-0" out of the text.
    if (value == 0) {
        return u"0"_s;
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QMap<QString, QString> AccessibilityService::AXCallTally::metadata(std::uint64_t nowNanoseconds) const {
    QMap<QString, QString> result;
    // The difference is unsigned, so a reading before startedAt would wrap to a huge duration
    // without this test. This is the whole time since the tally began; "axTotalMs" is only the
    // part spent inside calls.
    result.insert(u"durationMs"_s, durationMs(nowNanoseconds >= startedAt ? nowNanoseconds - startedAt : 0));
    result.insert(u"axCallCount"_s, QString::number(callCount));
    result.insert(u"axSkippedCount"_s, QString::number(skippedCount));
    result.insert(u"axFailureCount"_s, QString::number(failureCount));
    result.insert(u"axMissingCount"_s, QString::number(missingCount));
    result.insert(u"axTotalMs"_s, durationMs(totalNanoseconds));
    result.insert(u"axSlowestMs"_s, durationMs(slowestNanoseconds));
    result.insert(u"axSlowestAttribute"_s, slowestAttribute);
    result.insert(u"axFailures"_s, failures.join(u','));
    return result;
}

AccessibilityService::AccessibilityService(Dependencies dependencies)
    : m_actor(dependencies.actor),
      m_ax(dependencies.accessibility),
      m_applications(dependencies.runningApplications),
      m_keyboard(dependencies.keyboard),
      m_uptime(dependencies.uptime),
      m_log(std::move(dependencies.diagnosticLog)),
      m_geometryDiagnostics(std::move(dependencies.geometryDiagnostics)) {
    m_systemWide = m_ax.createSystemWide();
    m_ax.setMessagingTimeout(m_systemWide, systemWideTimeout);
    // The factory captures this, so it must not be called once the service is gone. The budgets it
    // makes hold a reference to the uptime clock, which has to outlive them too.
    makePollingBudget = [this] { return std::make_shared<AccessibilityPollingBudget>(defaultBudget, m_uptime); };
}

AccessibilityService::AccessibilityService(Dependencies dependencies, PasteDependencies paste)
    : AccessibilityService(std::move(dependencies)) {
    // The parameter is a copy, but its members are references, so these addresses are those of the
    // caller's objects and stay valid after the constructor returns.
    m_clock = &paste.clock;
    m_temporaryPasteboard = &paste.temporaryPasteboard;
    m_keyboardLayout = &paste.keyboardLayout;
}

std::uint64_t AccessibilityService::uptimeNanoseconds() const { return toNanoseconds(m_uptime.monotonic()); }

// MARK: the gate

AccessibilityService::GateStart AccessibilityService::beginGate(const AXElement &element) {
    GateStart start;
    // Decided once and carried in the result, so a budget that runs out during the call does not
    // turn a call that was made into a skipped one.
    start.skipped = pollingBudget && pollingBudget->isSpent();
    start.startNanoseconds = uptimeNanoseconds();
    if (pollingBudget && !start.skipped) {
        start.budgeted = true;
        // The system-wide element's time-out is every element's default: put back its own 1.0 s
        // there, and the default (0) everywhere else.
        start.restoreTimeout = element == m_systemWide ? systemWideTimeout : 0.0f;
        // The call may take no longer than what remains of the read: with 320 ms left, the element
        // gets a time-out of 0.32 s.
        const double secondsLeft = std::chrono::duration<double>(pollingBudget->timeLeft()).count();
        m_ax.setMessagingTimeout(element, static_cast<float>(secondsLeft));
    }
    return start;
}

void AccessibilityService::endGate(const AXElement &element, const QString &label, const GateStart &start,
                                   AXError result) {
    if (start.budgeted) {
        // Only a budgeted call that was really made can set this; a skipped one also reports
        // cannotComplete but has budgeted false. Once set, the budget counts as spent, so a host
        // that hangs costs a read one time-out and not one per attribute.
        if (result == AXError::cannotComplete && pollingBudget) {
            pollingBudget->timedOut = true;
        }
        // Otherwise the shortened time-out would stay on the element and cut short later calls
        // that have more time.
        m_ax.setMessagingTimeout(element, start.restoreTimeout);
    }
    const std::uint64_t end = uptimeNanoseconds();
    recordCall(element, label, result, start.skipped, end >= start.startNanoseconds ? end - start.startNanoseconds : 0);
}

// MARK: typed reads

std::optional<AXValue> AccessibilityService::copyValue(const AXElement &element, const QString &attribute) {
    std::optional<AXValue> value;
    const AXError result = pollingRequest(element, attribute, [&] {
        auto answer = m_ax.copyAttributeValue(element, attribute);
        if (!answer) {
            return answer.error();
        }
        value = std::move(*answer);
        return AXError::success;
    });
    // A host can answer success and still hand over an empty value; callers see that as no value,
    // the same as an error.
    if (result != AXError::success || !value || value->isNone()) {
        return std::nullopt;
    }
    return value;
}

std::optional<AXElement> AccessibilityService::copyElement(const AXElement &element, const QString &attribute) {
    const auto value = copyValue(element, attribute);
    if (!value || !value->elementValue()) {
        return std::nullopt;
    }
    return *value->elementValue();
}

std::optional<bool> AccessibilityService::copyBool(const AXElement &element, const QString &attribute) {
    const auto value = copyValue(element, attribute);
    return value ? value->booleanValue() : std::nullopt;
}

std::optional<QString> AccessibilityService::copyString(const AXElement &element, const QString &attribute) {
    const auto value = copyValue(element, attribute);
    return value ? value->plainText() : std::nullopt;
}

std::optional<UTF16Range> AccessibilityService::copyRange(const AXElement &element, const QString &attribute) {
    const auto value = copyValue(element, attribute);
    return value ? value->rangeValue() : std::nullopt;
}

std::optional<qint64> AccessibilityService::copyInt(const AXElement &element, const QString &attribute) {
    const auto value = copyValue(element, attribute);
    if (!value) {
        return std::nullopt;
    }
    if (const auto integer = value->integerValue()) {
        return integer;
    }
    // The upper limit is 2^63, one more than qint64 can hold, hence >= there; -2^63 itself fits,
    // hence < at the lower end. Casting a number outside the range would be undefined. Within it
    // 3.9 gives 3 and -3.9 gives -3.
    if (const auto real = value->realValue()) {
        // A number's integer value: truncated, and nothing for what no integer can hold.
        if (!std::isfinite(*real) || *real >= 9.2233720368547758e18 || *real < -9.2233720368547758e18) {
            return std::nullopt;
        }
        return static_cast<qint64>(*real);
    }
    if (const auto boolean = value->booleanValue()) {
        return *boolean ? 1 : 0;
    }
    return std::nullopt;
}

bool AccessibilityService::isSettable(const AXElement &element, const QString &attribute) {
    bool settable = false;
    // The prefix keeps this question apart from a read of the same attribute in the tally and the
    // log; the setters use "set:" in the same way.
    const AXError result = pollingRequest(element, u"settable:"_s + attribute, [&] {
        auto answer = m_ax.isAttributeSettable(element, attribute);
        if (!answer) {
            return answer.error();
        }
        settable = *answer;
        return AXError::success;
    });
    return result == AXError::success && settable;
}

QStringList AccessibilityService::parameterizedAttributes(const AXElement &element) {
    QStringList names;
    const AXError result = pollingRequest(element, u"parameterizedAttributeNames"_s, [&] {
        auto answer = m_ax.copyParameterizedAttributeNames(element);
        if (!answer) {
            return answer.error();
        }
        names = std::move(*answer);
        return AXError::success;
    });
    return result == AXError::success ? names : QStringList();
}

std::optional<QString> AccessibilityService::textForRange(UTF16Range range, const AXElement &element) {
    const QString label = u"AXStringForRange"_s;
    std::optional<AXValue> value;
    const AXError result = pollingRequest(element, label, [&] {
        auto answer = m_ax.copyParameterizedAttributeValue(element, label, AXValue::range(range));
        if (!answer) {
            return answer.error();
        }
        value = std::move(*answer);
        return AXError::success;
    });
    // A success whose value is not a string also falls through to the whole text. That is a second
    // call through the gate, so with the budget spent it is skipped as well and the result is
    // nothing.
    if (result == AXError::success && value && value->stringValue()) {
        return *value->stringValue();
    }
    const auto whole = copyString(element, u"AXValue"_s);
    if (!whole) {
        return std::nullopt;
    }
    return substring(*whole, range);
}

bool AccessibilityService::setSelectedRange(UTF16Range range, const AXElement &element) {
    const QString attribute = u"AXSelectedTextRange"_s;
    const AXError result = pollingRequest(element, u"set:"_s + attribute, [&] {
        return m_ax.setAttributeValue(element, attribute, AXValue::range(range));
    });
    // True means the host accepted the request; the selection is not read back to see whether it
    // took effect.
    return result == AXError::success;
}

bool AccessibilityService::setSelectedText(const QString &text, const AXElement &element) {
    const QString attribute = u"AXSelectedText"_s;
    const AXError result = pollingRequest(element, u"set:"_s + attribute, [&] {
        return m_ax.setAttributeValue(element, attribute, AXValue::string(text));
    });
    return result == AXError::success;
}

// MARK: tally and hosts

void AccessibilityService::startTally() {
    m_actor.assertIsolated();
    if (!m_log) {
        return;
    }
    m_tally = AXCallTally{};
    m_tally->startedAt = uptimeNanoseconds();
}

std::optional<AccessibilityService::AXCallTally> AccessibilityService::takeTally() {
    m_actor.assertIsolated();
    // Moving the tally out leaves the member empty, so later calls are no longer counted and
    // isTallying() turns false.
    return std::exchange(m_tally, std::nullopt);
}

// Does two separate jobs: it adds the call to the running tally, if there is one, then follows the
// host's state and logs failed or slow calls whether or not a tally runs.
void AccessibilityService::recordCall(const AXElement &element, const QString &label, AXError result, bool skipped,
                                      std::uint64_t nanoseconds) {
    if (!m_log) {
        return;
    }
    const bool duringRead = m_tally.has_value();
    if (m_tally) {
        AXCallTally &tally = *m_tally;
        // Counts skipped calls too: 10 calls with 3 skipped means 7 reached the API.
        ++tally.callCount;
        if (skipped) {
            ++tally.skippedCount;
        } else {
            tally.totalNanoseconds += nanoseconds;
            // Strictly greater, so of two equally slow calls the first keeps its label.
            if (nanoseconds > tally.slowestNanoseconds) {
                tally.slowestNanoseconds = nanoseconds;
                tally.slowestAttribute = label;
            }
            if (isMissing(result)) {
                ++tally.missingCount;
            } else if (result != AXError::success) {
                ++tally.failureCount;
                // Only the list is capped, to keep the log event small. With 60 failures the count
                // says 60 and the list holds the first 48.
                if (tally.failures.size() < AXCallTally::maximumFailures) {
                    tally.failures.append(label + u'=' + axErrorName(result));
                }
            }
        }
    }
    // A skipped call carries cannotComplete although nobody was asked. Going on would mark its
    // host as unresponsive and log a failure that did not happen.
    if (skipped) {
        return;
    }
    const bool expected = isExpected(result);
    const bool slow = nanoseconds > slowCallNanoseconds;
    // Elements whose process cannot be told share the number 0, and so share one entry in the
    // unresponsive set.
    const std::int32_t processID = m_ax.processID(element).value_or(0);

    // A lambda, so the bundle identifier is looked up only when a host changes state and not on
    // each call.
    auto hostMetadata = [&] {
        return QMap<QString, QString>{
            {u"processID"_s, QString::number(processID)},
            {u"attribute"_s, label},
            {u"durationMs"_s, durationMs(nanoseconds)},
            {u"bundleIdentifier"_s, m_applications.bundleIdentifier(processID).value_or(u"unknown"_s)},
        };
    };
    // Logs the change and not each time-out: a process already in the set adds no further event.
    // Only a later success takes it out again; other errors leave it there.
    if (result == AXError::cannotComplete) {
        if (!m_unresponsiveProcessIDs.contains(processID)) {
            m_unresponsiveProcessIDs.insert(processID);
            logCallEvent(u"host.unresponsive"_s, DiagnosticLogLevel::info, hostMetadata());
        }
    } else if (result == AXError::success && !m_unresponsiveProcessIDs.isEmpty()) {
        if (m_unresponsiveProcessIDs.remove(processID)) {
            logCallEvent(u"host.responsive"_s, DiagnosticLogLevel::info, hostMetadata());
        }
    }

    if (!expected || slow) {
        // A failure takes precedence over slowness: a call that fails after 80 ms is logged as
        // "ax_call.failed", with its duration beside it.
        logCallEvent(expected ? u"ax_call.slow"_s : u"ax_call.failed"_s, DiagnosticLogLevel::debug,
                     {
                         {u"attribute"_s, label},
                         {u"axError"_s, axErrorName(result)},
                         {u"processID"_s, QString::number(processID)},
                         {u"durationMs"_s, durationMs(nanoseconds)},
                         {u"duringRead"_s, duringRead ? u"true"_s : u"false"_s},
                     });
    }
}

// Uses the log without testing it, so callers must check m_log first.
void AccessibilityService::logCallEvent(const QString &name, DiagnosticLogLevel level, QMap<QString, QString> metadata) {
    m_log->record(level, kSubsystem, name, std::nullopt, std::nullopt, std::nullopt, DiagnosticFields(std::move(metadata)));
}

// MARK: diagnostic helpers

QString AccessibilityService::axErrorName(AXError error) { return axErrorName(axErrorCode(error)); }

// Works on the raw number so that a code outside the table still shows up in the log, as its
// digits.
QString AccessibilityService::axErrorName(std::int32_t code) {
    switch (code) {
    case 0:
        return u"success"_s;
    case -25200:
        return u"failure"_s;
    case -25201:
        return u"illegalArgument"_s;
    case -25202:
        return u"invalidUIElement"_s;
    case -25203:
        return u"invalidUIElementObserver"_s;
    case -25204:
        return u"cannotComplete"_s;
    case -25205:
        return u"attributeUnsupported"_s;
    case -25206:
        return u"actionUnsupported"_s;
    case -25207:
        return u"notificationUnsupported"_s;
    case -25208:
        return u"notImplemented"_s;
    case -25209:
        return u"notificationAlreadyRegistered"_s;
    case -25210:
        return u"notificationNotRegistered"_s;
    case -25211:
        return u"apiDisabled"_s;
    case -25212:
        return u"noValue"_s;
    case -25213:
        return u"parameterizedAttributeUnsupported"_s;
    case -25214:
        return u"notEnoughPrecision"_s;
    default:
        return QString::number(code);
    }
}

QString AccessibilityService::durationMs(std::uint64_t nanoseconds) {
    // Integer division drops the rest, so nothing is rounded up: 7,280,000 ns is 72 tenths and
    // gives "7.2", and 99,999 ns gives "0.0".
    const std::uint64_t tenths = nanoseconds / 100'000;
    return QString::number(tenths / 10) + u'.' + QString::number(tenths % 10);
}

// Turns a value into one line of text for the log, or nothing for kinds without a useful text
// form, such as elements. Each accessor is dereferenced only under its own kind, so a new kind
// needs its own case.
std::optional<QString> AccessibilityService::diagnosticDescription(const AXValue &value) {
    using Kind = AXValue::Kind;
    switch (value.kind()) {
    case Kind::string:
    case Kind::attributedString:
        return value.plainText();
    case Kind::url: {
        const QString text = value.urlValue()->toString(QUrl::FullyEncoded);
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    case Kind::integer:
        return QString::number(*value.integerValue());
    case Kind::real:
        return shortestNumber(*value.realValue());
    case Kind::boolean:
        return *value.booleanValue() ? u"1"_s : u"0"_s;
    case Kind::array: {
        const auto &entries = *value.arrayValue();
        // Also true for an empty array, which therefore gives an empty text and not nothing.
        const bool allStrings = std::all_of(entries.begin(), entries.end(),
                                            [](const AXValue &entry) { return entry.kind() == Kind::string; });
        if (allStrings) {
            QStringList parts;
            for (const auto &entry : entries) {
                parts.append(*entry.stringValue());
            }
            return parts.join(u" | "_s);
        }
        QStringList parts;
        for (const auto &entry : entries) {
            // One entry of another kind, a string among numbers included, drops the whole array.
            // The test also guarantees that the recursive call below has a text to dereference.
            // Integer 1, real 2.5 and true give "1 | 2.5 | 1".
            if (entry.kind() != Kind::integer && entry.kind() != Kind::real && entry.kind() != Kind::boolean) {
                return std::nullopt;
            }
            parts.append(*diagnosticDescription(entry));
        }
        return parts.join(u" | "_s);
    }
    case Kind::point: {
        const QPointF point = *value.pointValue();
        return u"{%1, %2}"_s.arg(shortestNumber(point.x()), shortestNumber(point.y()));
    }
    case Kind::size: {
        const QSizeF size = *value.sizeValue();
        return u"{%1, %2}"_s.arg(shortestNumber(size.width()), shortestNumber(size.height()));
    }
    case Kind::rect: {
        const QRectF rect = *value.rectValue();
        return u"{{%1, %2}, {%3, %4}}"_s.arg(shortestNumber(rect.x()), shortestNumber(rect.y()),
                                              shortestNumber(rect.width()), shortestNumber(rect.height()));
    }
    case Kind::range: {
        const UTF16Range range = *value.rangeValue();
        // Location and length, not start and end: 3 units from offset 5 give "5:3".
        return QString::number(range.location) + u':' + QString::number(range.length);
    }
    case Kind::error:
        return QString::number(axErrorCode(*value.errorValue()));
    case Kind::none:
    case Kind::element:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> AccessibilityService::diagnosticURL(const AXElement &element) {
    // Asked in this order, and the first usable answer ends the loop, so the later attributes cost
    // a call only when the earlier ones are missing, empty or of another kind.
    for (const QString &attribute : {u"AXURL"_s, u"AXDocument"_s, u"AXDocumentURL"_s}) {
        const auto value = copyValue(element, attribute);
        if (!value) {
            continue;
        }
        if (const QUrl *url = value->urlValue()) {
            const QString text = url->toString(QUrl::FullyEncoded);
            if (!text.isEmpty()) {
                return text;
            }
            continue;
        }
        if (const QString *text = value->stringValue(); text && !text->isEmpty()) {
            return *text;
        }
    }
    return std::nullopt;
}

QMap<QString, QString> AccessibilityService::diagnosticAttributes(const AXElement &element) {
    QStringList names;
    const AXError result = pollingRequest(element, u"attributeNames"_s, [&] {
        auto answer = m_ax.copyAttributeNames(element);
        if (!answer) {
            return answer.error();
        }
        names = std::move(*answer);
        return AXError::success;
    });
    QMap<QString, QString> attributes;
    if (result != AXError::success) {
        return attributes;
    }
    // The map sorts its keys anyway; sorting here fixes the order of the calls. If the budget runs
    // out halfway, it is the names late in the order that go missing.
    std::sort(names.begin(), names.end());
    for (const QString &name : names) {
        const auto value = copyValue(element, name);
        if (!value) {
            continue;
        }
        if (auto description = diagnosticDescription(*value)) {
            attributes.insert(name, *description);
        }
    }
    return attributes;
}

// Asks for all attributes in one call, so a batch costs one round trip to the host. The result
// does not line up with the names asked for: entries without text are left out and arrays of
// strings are flattened. Answers "a", an error and ["b", "c"] give a, b, c.
QStringList AccessibilityService::copyStringValues(const AXElement &element, const QStringList &attributes) {
    std::optional<std::vector<AXValue>> batch;
    const AXError result = pollingRequest(element, u"multiple:"_s + QString::number(attributes.size()), [&] {
        auto answer = m_ax.copyMultipleAttributeValues(element, attributes);
        if (!answer) {
            return answer.error();
        }
        batch = std::move(*answer);
        return AXError::success;
    });
    QStringList strings;
    if (result == AXError::success && batch) {
        for (const AXValue &entry : *batch) {
            if (const QString *text = entry.stringValue()) {
                strings.append(*text);
            } else if (const auto *array = entry.arrayValue()) {
                const bool allStrings = std::all_of(array->begin(), array->end(),
                                                    [](const AXValue &item) { return item.stringValue() != nullptr; });
                // An array with any item that is not a string is left out whole, not in part.
                if (allStrings) {
                    for (const AXValue &item : *array) {
                        strings.append(*item.stringValue());
                    }
                }
            }
        }
        // A batch that succeeded is final even if it held no strings; the single reads below are
        // only for a batch call that failed.
        return strings;
    }
    for (const QString &attribute : attributes) {
        if (auto text = copyString(element, attribute)) {
            strings.append(*text);
        }
    }
    return strings;
}

std::optional<QRectF> AccessibilityService::frame(const AXElement &element) {
    const auto position = copyValue(element, u"AXPosition"_s);
    if (!position || !position->pointValue()) {
        return std::nullopt;
    }
    // Asked only once a position is known, which saves a call on elements that have none.
    const auto size = copyValue(element, u"AXSize"_s);
    if (!size || !size->sizeValue()) {
        return std::nullopt;
    }
    return QRectF(*position->pointValue(), *size->sizeValue());
}

std::optional<QRectF> AccessibilityService::visibleContainerFrame(const AXElement &element,
                                                                  const AppCompatibility &compatibility) {
    if (compatibility.engine != TextEngine::web) {
        return std::nullopt;
    }
    // Bounds the walk, since a host could report parents that form a loop. Each step costs at
    // least two calls to the host.
    static constexpr int maximumAncestors = 64;
    std::optional<QRectF> container;
    AXElement current = element;
    for (int step = 0; step < maximumAncestors; ++step) {
        const auto parent = copyElement(current, u"AXParent"_s);
        if (!parent || parent->isEmpty()) {
            break;
        }
        // A parent whose role cannot be read does not end the walk; it is passed over and its own
        // parent comes next.
        const QString role = copyString(*parent, u"AXRole"_s).value_or(QString());
        if (role == QLatin1String("AXWindow")) {
            break;
        }
        if (role == QLatin1String("AXWebArea")) {
            if (const auto area = frame(*parent)) {
                // Nested web areas clip one another: an inner one at (100, 500) sized 400 by 300
                // inside an outer one at (0, 0) sized 800 by 600 leaves 400 by 100. An area
                // without a frame does not narrow the result.
                container = container ? rects::intersection(*container, *area) : *area;
            }
        }
        current = *parent;
    }
    // Covers both a field with no measurable web area above it and areas that leave nothing
    // visible between them.
    if (!container || rects::isNull(*container) || rects::isEmpty(*container)) {
        return std::nullopt;
    }
    return container;
}

// MARK: activation

void AccessibilityService::requestActivation(std::int32_t processID, const QString &bundleIdentifier,
                                             const AXElement &application,
                                             const std::function<AccessibilityHost()> &host) {
    m_actor.assertIsolated();
    // Runs ahead of the early returns below, so switches left on elsewhere are dealt with even
    // when this application needs none. It is given the API directly and does not pass through the
    // gate.
    AccessibilityActivationLedger::switchOff(
        m_activationLedger->takeLeftBehind(processID, m_applications.ownProcessID()), m_ax);

    const AccessibilityHost kind = host();
    const QStringList attributes = AppCompatibility::activationAttributes(bundleIdentifier, kind);
    if (attributes.isEmpty()) {
        return;
    }
    // The monotonic reading: a wall clock set back must not hold requests off for hours.
    if (!accessibilityActivation.shouldRequest(processID, m_uptime.monotonic())) {
        return;
    }
    // All switches are read before any is set, since one that is already on makes the request
    // needless. An unreadable switch is not equal to true, so it does not stop the attempt.
    for (const QString &attribute : attributes) {
        if (copyBool(application, attribute) == true) {
            return;
        }
    }
    QStringList results;
    for (const QString &attribute : attributes) {
        const AXError result = pollingRequest(application, u"set:"_s + attribute, [&] {
            return m_ax.setAttributeValue(application, attribute, AXValue::boolean(true));
        });
        results.append(attribute + u'=' + axErrorName(result));
        if (result == AXError::success) {
            // Only switches set here enter the ledger; one found already on returned above and is
            // not recorded as the service's own. Stopping at the first success leaves the
            // remaining attributes untouched.
            m_activationLedger->insert({processID, attribute});
            break;
        }
    }
    if (m_log) {
        logCallEvent(u"activation.requested"_s, DiagnosticLogLevel::debug,
                     {
                         {u"bundleIdentifier"_s, bundleIdentifier},
                         {u"processID"_s, QString::number(processID)},
                         {u"host"_s, QString(rawValue(kind))},
                         {u"results"_s, results.join(u',')},
                     });
    }
}

// Goes straight to the keyboard and not through the gate, so a key press is neither limited by the
// read budget nor counted in the tally.
bool AccessibilityService::postKey(std::uint16_t virtualKeyCode, std::uint64_t flags) {
    m_actor.assertIsolated();
    return m_keyboard.postKey(virtualKeyCode, flags);
}

} // namespace dz
