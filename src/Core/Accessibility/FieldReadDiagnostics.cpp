// What the focused-field read tells the diagnostic log: the field's surroundings, the focus
// events and the bookkeeping that ends every read.
#include "Core/Accessibility/AccessibilityService.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

const QString kSubsystem = u"accessibility"_s;
// That is 50 ms. A read at least this long is logged even when recordFieldRead would otherwise
// hold it back as a repeat.
constexpr std::uint64_t kSlowReadNanoseconds = 50'000'000;

} // namespace

// Climbs from the element through its parents to build the path and find the web area, then asks
// for URL, titles and attributes. Without capturesAllAttributes it returns an empty context before
// the first accessibility call, so an ordinary read spends none of its budget here.
FieldDiagnosticContext AccessibilityService::fieldDiagnosticContext(const AXElement &element,
                                                                    bool capturesAllAttributes) {
    FieldDiagnosticContext context;
    if (!capturesAllAttributes) {
        return context;
    }
    QStringList entries;
    std::optional<AXElement> webArea;
    AXElement current = element;
    // The bound is inclusive: the element is level 0, so the path holds up to ancestorLimit + 1
    // entries. The break at the limit spares a request for a parent that would not be visited.
    for (int level = 0; level <= ancestorLimit; ++level) {
        const QString role = copyString(current, u"AXRole"_s).value_or(u"unknown"_s);
        std::optional<QString> identifier = copyString(current, u"AXIdentifier"_s);
        if (!identifier) {
            identifier = copyString(current, u"AXDOMIdentifier"_s);
        }
        const std::optional<QString> title = copyString(current, u"AXTitle"_s);
        // A text area with identifier "body" and title "Message" becomes
        // "0:AXTextArea#body[Message]"; empty or absent parts are left out.
        QString entry = QString::number(level) + u':' + role;
        if (identifier && !identifier->isEmpty()) {
            entry += u'#' + *identifier;
        }
        if (title && !title->isEmpty()) {
            entry += u'[' + *title + u']';
        }
        entries.append(entry);
        // The climb runs from the inside out and keeps the first match, so nested web areas yield
        // the innermost one.
        if (!webArea && role == QLatin1String("AXWebArea")) {
            webArea = current;
        }
        if (level == ancestorLimit) {
            break;
        }
        const auto parent = copyElement(current, u"AXParent"_s);
        if (!parent || parent->isEmpty()) {
            break;
        }
        current = *parent;
    }

    std::optional<AXElement> window = copyElement(element, u"AXWindow"_s);
    if (window && window->isEmpty()) {
        window.reset();
    }
    // The order is the preference: the web area knows the page best, then the element, then the
    // window. The first URL found ends the search.
    for (const std::optional<AXElement> &candidate : {webArea, std::optional<AXElement>(element), window}) {
        if (!candidate) {
            continue;
        }
        if (auto url = diagnosticURL(*candidate)) {
            context.pageURL = std::move(url);
            break;
        }
    }
    if (webArea) {
        context.pageTitle = copyString(*webArea, u"AXTitle"_s);
        // The fallback is for an absent title; one that is present but empty is kept.
        if (!context.pageTitle) {
            context.pageTitle = copyString(*webArea, u"AXDescription"_s);
        }
    }
    if (window) {
        context.windowTitle = copyString(*window, u"AXTitle"_s);
    }
    context.ancestorPath = entries.join(u" > "_s);
    context.focusedElementAttributes = diagnosticAttributes(element);
    if (webArea) {
        context.webAreaAttributes = diagnosticAttributes(*webArea);
    }
    if (window) {
        context.windowAttributes = diagnosticAttributes(*window);
    }
    return context;
}

// The window title is requested only when the context summary does not already hold one, which
// spares two calls on a read with a full context.
QMap<QString, QString> AccessibilityService::focusContent(const AXElement &element, const QStringList &semanticHints,
                                                          const std::optional<FieldDiagnosticContext> &context) {
    QMap<QString, QString> content = context ? context->summaryContent() : QMap<QString, QString>();
    content.insert(u"fieldHints"_s, semanticHints.join(u" | "_s));
    if (!content.contains(u"windowTitle"_s)) {
        if (const auto window = copyElement(element, u"AXWindow"_s); window && !window->isEmpty()) {
            if (auto title = copyString(*window, u"AXTitle"_s)) {
                content.insert(u"windowTitle"_s, *title);
            }
        }
    }
    return content;
}

// focusedEditableField calls this last, once the failure metadata is final. It may write two
// entries: one when a known focus has gone, and one for the read itself, unless the repeat filter
// holds that back.
void AccessibilityService::recordFieldRead(const std::optional<CapabilityCacheKey> &focusedKey, bool forceFullText) {
    m_actor.assertIsolated();
    // Taken before the log check, so the tally started for this read is collected even when there
    // is no log.
    const std::optional<AXCallTally> tally = takeTally();
    if (!m_log) {
        return;
    }
    // An accepted read clears the failure metadata, so an absent reason means success and gives
    // the outcome "snapshot" below.
    const std::optional<QString> reason = focusedFieldFailureMetadata.contains(u"reason"_s)
                                              ? std::optional<QString>(focusedFieldFailureMetadata.value(u"reason"_s))
                                              : std::nullopt;
    // An application that does not answer has not lost its focus.
    if (!focusedKey && lastFocusedFieldKey && reason != QLatin1String("applicationUnresponsive")) {
        lastFocusedFieldKey.reset();
        m_log->record(DiagnosticLogLevel::info, kSubsystem, u"focus.lost"_s, std::nullopt, std::nullopt, std::nullopt,
                      DiagnosticFields(focusedFieldFailureMetadata));
    }
    // Emptying the member keeps this application's name out of a later read that ends before it
    // finds an application.
    const std::optional<QString> bundleIdentifier = std::exchange(readBundleIdentifier, std::nullopt);
    if (!tally) {
        return;
    }
    const QString outcome = reason.value_or(u"snapshot"_s);
    const std::uint64_t now = uptimeNanoseconds();
    // The tally's own entries take precedence; the steps below only fill in keys it lacks.
    QMap<QString, QString> metadata = tally->metadata(now);
    for (auto it = focusedFieldFailureMetadata.cbegin(); it != focusedFieldFailureMetadata.cend(); ++it) {
        if (!metadata.contains(it.key())) {
            metadata.insert(it.key(), it.value());
        }
    }
    if (!metadata.contains(u"outcome"_s)) {
        metadata.insert(u"outcome"_s, outcome);
    }
    if (!metadata.contains(u"forceFullText"_s)) {
        metadata.insert(u"forceFullText"_s, forceFullText ? u"true"_s : u"false"_s);
    }
    if (bundleIdentifier && !metadata.contains(u"bundleIdentifier"_s)) {
        metadata.insert(u"bundleIdentifier"_s, *bundleIdentifier);
    }

    // The values are unsigned, so without the test a start later than `now` would wrap to a huge
    // duration and count as slow.
    const std::uint64_t elapsed = now >= tally->startedAt ? now - tally->startedAt : 0;
    // Slow reads and reads with failed calls are logged each time, and they reset the filter's
    // memory of earlier reads.
    if (elapsed >= kSlowReadNanoseconds || tally->failureCount > 0) {
        fieldReadFilter.reset();
    } else {
        QStringList pairs;
        for (auto it = focusedFieldFailureMetadata.cbegin(); it != focusedFieldFailureMetadata.cend(); ++it) {
            pairs.append(it.key() + u'=' + it.value());
        }
        // Reads count as repeats only if outcome, application, element and failure details all
        // agree. A successful read of element 7 in process 412 of "app" gives
        // "snapshot|app|412:7|".
        const QString key = QStringList{
            outcome,
            bundleIdentifier.value_or(QString()),
            focusedKey ? QString::number(focusedKey->processID) + u':' + QString::number(focusedKey->elementIdentity)
                       : QString(),
            pairs.join(u','),
        }.join(u'|');
        const auto summary = fieldReadFilter.admit(key, m_uptime);
        if (!summary) {
            return;
        }
        // Unlike the merges above, the filter's summary replaces entries of the same name.
        for (auto it = summary->cbegin(); it != summary->cend(); ++it) {
            metadata.insert(it.key(), it.value());
        }
    }
    m_log->record(DiagnosticLogLevel::debug, kSubsystem, u"field_read.completed"_s, std::nullopt, std::nullopt,
                  std::nullopt, DiagnosticFields(std::move(metadata)));
}

} // namespace dz
