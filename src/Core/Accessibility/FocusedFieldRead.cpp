// The focused-field read: one job on the accessibility executor that never suspends, under one
// read budget, with its four caches and the small reads it is made of.
#include "Core/Accessibility/AccessibilityService.h"

#include "Core/Accessibility/EditableFieldPolicy.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

const QString kSubsystem = u"accessibility"_s;

QString boolText(bool value) { return value ? u"true"_s : u"false"_s; }

QString pasteDeliveryName(PasteDelivery delivery) {
    switch (delivery) {
    case PasteDelivery::editMenu:
        return u"editMenu"_s;
    // Leaving the switch instead of returning gives a value outside the enumeration the same name
    // as keyboardShortcut.
    case PasteDelivery::keyboardShortcut:
        break;
    }
    return u"keyboardShortcut"_s;
}

QString engineName(TextEngine engine) { return engine == TextEngine::web ? u"web"_s : u"native"_s; }

} // namespace

// What one read found so far; lives for the read only.
struct AccessibilityService::FieldRead {
    // When absent, the read asks the system-wide element which application has the focus.
    std::optional<std::int32_t> frontmostProcessID;
    bool includeGeometry = false;
    // Reads the whole value instead of a window, and looks past a remembered rejection.
    bool forceFullText = false;
    bool allowsEmptyText = false;
    bool capturesAll = false;

    // Stays empty until a focused element of another process is found; recordFieldRead takes an
    // empty key as a sign that focus may be lost.
    std::optional<CapabilityCacheKey> key;
    AXElement element;
    CachedCapabilities capabilities;
    bool capabilitiesCached = false;
    // Stays false for cached capabilities, because a cache entry is used only after
    // AXProtectedContent has been asked again and was not true.
    bool isProtected = false;
    std::optional<UTF16Range> selection;
    std::optional<qint64> reportedLength;
    std::optional<QString> text;
    // Where `text` begins in the document, in UTF-16 units. It is above zero only for a window
    // that starts past the beginning.
    qsizetype baseOffset = 0;
    // Length of the whole document, not of `text`, when only a window was read.
    qsizetype documentLength = 0;
    std::optional<QString> placeholder;
    std::optional<UTF16Range> visibleRange;
    bool secure = false;
    // Whether the previous recorded focus was this same element; if so, no further focus.changed
    // entry is written.
    bool sameField = false;
};

// Wraps readFocusedField so that its many early returns share one ending. The budget and the tally
// must exist before the first request, and the failure metadata must be final before
// recordFieldRead looks at it.
std::optional<FocusedFieldSnapshot> AccessibilityService::focusedEditableField(
    std::optional<std::int32_t> frontmostProcessID, bool includeGeometry, bool forceFullText, bool allowsEmptyText,
    bool capturesAllDiagnosticAttributes) {
    m_actor.assertIsolated();
    pollingBudget = makePollingBudget();
    // This second owner keeps the budget alive after the member is reset, so it can still be asked
    // below whether it ran out.
    const std::shared_ptr<AccessibilityPollingBudget> budget = pollingBudget;
    startTally();

    FieldRead read;
    read.frontmostProcessID = frontmostProcessID;
    read.includeGeometry = includeGeometry;
    read.forceFullText = forceFullText;
    read.allowsEmptyText = allowsEmptyText;
    read.capturesAll = capturesAllDiagnosticAttributes;
    std::optional<FocusedFieldSnapshot> result = readFocusedField(read);

    // The closing steps, after every ending.
    pollingBudget.reset();
    // A spent budget overrides whatever reason the read left, since missing answers then say
    // nothing about the field. It also stops recordFieldRead from reporting a slow application as
    // lost focus.
    if (budget && budget->isSpent()) {
        focusedFieldFailureMetadata.insert(u"reason"_s, u"applicationUnresponsive"_s);
    }
    recordFieldRead(read.key, forceFullText);
    return result;
}

// Each stage stores its failure reason before it starts, so a plain return leaves the right
// explanation behind. The order is permission, application, element, capabilities, text, decision,
// snapshot; each stage relies on the ones before it.
std::optional<FocusedFieldSnapshot> AccessibilityService::readFocusedField(FieldRead &read) {
    const auto spent = [this] { return pollingBudget && pollingBudget->isSpent(); };
    focusedFieldFailureMetadata = {{u"reason"_s, u"accessibilityPermissionMissing"_s}};
    if (!m_ax.isProcessTrusted()) {
        return std::nullopt;
    }
    focusedFieldFailureMetadata = {{u"reason"_s, u"focusedApplicationUnavailable"_s}};

    // The application.
    AXElement application;
    if (read.frontmostProcessID) {
        application = m_ax.createApplication(*read.frontmostProcessID);
    } else {
        const auto focusedApplication = copyElement(m_systemWide, u"AXFocusedApplication"_s);
        if (!focusedApplication || focusedApplication->isEmpty()) {
            return std::nullopt;
        }
        application = *focusedApplication;
    }
    const std::int32_t applicationProcessID = m_ax.processID(application).value_or(0);
    const QString applicationBundle = m_applications.bundleIdentifier(applicationProcessID).value_or(u"unknown"_s);
    readBundleIdentifier = applicationBundle;
    // The host is passed as a callable, so looking up the bundle location and probing for the host
    // happen only if requestActivation calls it.
    requestActivation(applicationProcessID, applicationBundle, application, [&] {
        return accessibilityHost(applicationBundle, m_applications.bundleLocation(applicationProcessID));
    });

    // The focused element.
    std::optional<AXValue> focusedValue;
    const QString focusedAttribute = u"AXFocusedUIElement"_s;
    // The callback returns only a status for pollingRequest; the value itself leaves through
    // focusedValue, which stays empty on an error.
    const AXError focusedResult = pollingRequest(application, focusedAttribute, [&] {
        auto answer = m_ax.copyAttributeValue(application, focusedAttribute);
        if (!answer) {
            return answer.error();
        }
        focusedValue = std::move(*answer);
        return AXError::success;
    });
    // An application that cannot answer ends the read here. Falling through to the system-wide
    // element would put more questions while it is stuck, and would lose the distinction from
    // having no focused element.
    if (focusedResult == AXError::cannotComplete) {
        focusedFieldFailureMetadata = {{u"reason"_s, u"applicationUnresponsive"_s},
                                       {u"bundleIdentifier"_s, applicationBundle}};
        return std::nullopt;
    }
    focusedFieldFailureMetadata = {{u"reason"_s, u"focusedElementUnavailable"_s},
                                   {u"bundleIdentifier"_s, applicationBundle}};
    AXElement element;
    if (focusedResult == AXError::success && focusedValue && focusedValue->elementValue()) {
        element = *focusedValue->elementValue();
    }
    // The application answered without a usable element, so the system-wide element is asked the
    // same question before giving up.
    if (element.isEmpty()) {
        if (const auto systemFocused = copyElement(m_systemWide, focusedAttribute)) {
            element = *systemFocused;
        }
    }
    if (element.isEmpty()) {
        return std::nullopt;
    }
    const std::int32_t processID = m_ax.processID(element).value_or(0);
    // This process's own fields are never read. The key is still unset here, so moving into one of
    // our windows is recorded as losing the previous field.
    if (processID == m_applications.ownProcessID()) {
        return std::nullopt;
    }
    const CapabilityCacheKey key{processID, element.identity()};
    read.key = key;
    read.element = element;

    // A remembered rejection.
    if (rejectedField && rejectedField->key == key && !read.forceFullText &&
        m_uptime.continuous() - rejectedField->rejectedAt < rejectionMemory) {
        focusedFieldFailureMetadata = rejectedField->failure;
        return std::nullopt;
    }
    // Reached for another element, an expired memory or a forced read; only one rejection is
    // remembered at a time.
    rejectedField.reset();

    // What the field can do. A cached field's secure status is asked again: a web form may turn
    // a field back into a password input, or hand its identity to another element.
    CachedCapabilities &capabilities = read.capabilities;
    if (const auto found = capabilitiesByElementIdentity.constFind(key); found != capabilitiesByElementIdentity.cend()) {
        CachedCapabilities entry = *found;
        // An identifier missing when the entry was made may exist by now. The answer goes into
        // this read's copy; the stored entry is not changed.
        if (!entry.identifier) {
            entry.identifier = copyString(element, u"AXIdentifier"_s);
        }
        const QString subrole = copyString(element, u"AXSubrole"_s).value_or(QString());
        const bool nowProtected = copyBool(element, u"AXProtectedContent"_s).value_or(false);
        // Any change of subrole, or content that has become protected, drops the entry, and
        // everything is then asked afresh below.
        if (subrole == entry.subrole && !nowProtected) {
            capabilities = std::move(entry);
            read.capabilitiesCached = true;
        } else {
            capabilitiesByElementIdentity.remove(key);
        }
    }
    if (!read.capabilitiesCached) {
        // Uses the process of the element, which can differ from that of the application. If
        // process 412 has no bundle identifier, the name becomes "unknown.412", which keeps such
        // processes apart.
        capabilities.bundleIdentifier =
            m_applications.bundleIdentifier(processID).value_or(u"unknown."_s + QString::number(processID));
        capabilities.role = copyString(element, u"AXRole"_s).value_or(QString());
        capabilities.subrole = copyString(element, u"AXSubrole"_s).value_or(QString());
        read.isProtected = copyBool(element, u"AXProtectedContent"_s).value_or(false);
        capabilities.identifier = copyString(element, u"AXIdentifier"_s);
        capabilities.semanticHints = fieldSemanticHints(element, capabilities.identifier);
        const QStringList parameterized = parameterizedAttributes(element);
        const bool rangeSettable = isSettable(element, u"AXSelectedTextRange"_s);
        const bool valueSettable = isSettable(element, u"AXValue"_s);
        const bool selectedTextSettable = isSettable(element, u"AXSelectedText"_s);
        capabilities.engine = textEngine(element);
        MutationCapabilities mutation;
        // One settable attribute grants two abilities: a paste replaces the current selection, so
        // it can be aimed only where the selection can be set.
        if (rangeSettable) {
            mutation.insert(MutationCapabilities::selectedRange()).insert(MutationCapabilities::pasteFallback());
        }
        if (selectedTextSettable) {
            mutation.insert(MutationCapabilities::selectedText());
        }
        if (valueSettable) {
            mutation.insert(MutationCapabilities::fullValue());
        }
        capabilities.mutation = mutation;
        capabilities.canSetSelectedRange = rangeSettable;
        capabilities.supportsRangeText = parameterized.contains(u"AXStringForRange"_s);
        capabilities.supportsRangeBounds = parameterized.contains(u"AXBoundsForRange"_s);
    }
    const QString loweredSubrole = capabilities.subrole.toLower();
    // This flag serves the log: it labels the field and keeps its hints and titles out of the
    // content. Whether the field is turned away is decided by EditableFieldPolicy from the inputs
    // it is given.
    read.secure = read.isProtected || capabilities.subrole == QLatin1String("AXSecureTextField") ||
                  loweredSubrole.contains(u"password"_s);
    // Must be compared here, because both the accepting and the rejecting path overwrite
    // lastFocusedFieldKey later.
    read.sameField = lastFocusedFieldKey == key;

    // A field turned away whatever its text (a password or card number among them) is turned
    // away before any of its text, its selection or its length crosses into this process.
    if (EditableFieldPolicy::rejectsRegardlessOfText(capabilities.role, capabilities.subrole, read.isProtected,
                                                     capabilities.semanticHints, capabilities.mutation)) {
        // Selection and length are "unknown" rather than "false" or "0" because neither has been
        // requested yet.
        focusedFieldFailureMetadata = {
            {u"reason"_s, u"fieldRejected"_s},
            {u"bundleIdentifier"_s, capabilities.bundleIdentifier},
            {u"fieldRole"_s, capabilities.role},
            {u"fieldSubrole"_s, capabilities.subrole},
            {u"mutationCapabilities"_s, capabilities.mutation.diagnosticName()},
            {u"hasSelection"_s, u"unknown"_s},
            {u"reportedDocumentUTF16Count"_s, u"unknown"_s},
        };
        return rejectField(read);
    }

    read.selection = copyRange(element, u"AXSelectedTextRange"_s);
    read.reportedLength = copyInt(element, u"AXNumberOfCharacters"_s);
    if (read.reportedLength && *read.reportedLength < 0) {
        read.reportedLength.reset(); // no length is negative: a broken answer counts as none
    }

    // The text: a window around the caret of a long document, else the whole value.
    bool windowed = false;
    // A window needs a reported length above textWindowLength and an element that can return text
    // for a range. If the range request fails, the whole value is read instead.
    if (!read.forceFullText && capabilities.supportsRangeText && read.reportedLength &&
        *read.reportedLength > textWindowLength) {
        const qint64 length = *read.reportedLength;
        // A selection location outside the document is brought into range first. With no selection
        // the window starts at the beginning.
        const qint64 anchor = read.selection ? std::clamp<qint64>(read.selection->location, 0, length) : 0;
        // Centres the window on the caret and then shifts it to stay inside the document. With a
        // window of 1000 and a length of 5000, a caret at 2500 gives start 2000, one at 200 gives
        // 0, and one at 4800 gives 4000 instead of 4300.
        const qint64 start = std::min<qint64>(length - textWindowLength, std::max<qint64>(0, anchor - textWindowLength / 2));
        if (auto window = textForRange({start, textWindowLength}, element)) {
            QString text = std::move(*window);
            qsizetype base = start;
            // The window's edges may cut a surrogate pair: a half character is no text.
            if (!text.isEmpty() && text.front().isLowSurrogate()) {
                text.remove(0, 1);
                // The base moves with the removed unit, so index 0 of the text still names the
                // right document position. Trimming the far end needs no such step.
                base += 1;
            }
            if (!text.isEmpty() && text.back().isHighSurrogate()) {
                text.chop(1);
            }
            read.text = std::move(text);
            read.baseOffset = base;
            read.documentLength = length;
            windowed = true;
        }
    }
    if (!windowed) {
        const auto value = copyString(element, u"AXValue"_s);
        read.baseOffset = 0;
        if (read.reportedLength) {
            if (value) {
                read.text = *value;
            } else if (*read.reportedLength == 0) {
                read.text = QString();
            }
            // The reported length is kept even if the value's size differs; the placeholder step
            // below uses that difference.
            read.documentLength = *read.reportedLength;
        } else {
            read.text = value;
            read.documentLength = value ? value->size() : 0;
        }
    }

    QStringList candidates;
    // Only text known to be the whole document can be the placeholder. For a window, or a value
    // that disagrees with the reported length, the candidate requests are skipped.
    if (read.text && read.baseOffset == 0 && read.text->size() == read.documentLength) {
        candidates = placeholderCandidates(element, capabilities.bundleIdentifier, capabilities.engine);
    }
    read.placeholder = EditableFieldPolicy::matchingPlaceholder(read.text, candidates);
    read.visibleRange = copyRange(element, u"AXVisibleCharacterRange"_s);

    // Written as a rejection before the decision is made, so rejectField and the log find it
    // ready; acceptance clears it.
    focusedFieldFailureMetadata = {
        {u"reason"_s, read.text ? u"fieldRejected"_s : u"textUnavailable"_s},
        {u"bundleIdentifier"_s, capabilities.bundleIdentifier},
        {u"fieldRole"_s, capabilities.role},
        {u"fieldSubrole"_s, capabilities.subrole},
        {u"mutationCapabilities"_s, capabilities.mutation.diagnosticName()},
        {u"hasSelection"_s, boolText(read.selection.has_value())},
        {u"reportedDocumentUTF16Count"_s,
         read.reportedLength ? QString::number(*read.reportedLength) : u"unknown"_s},
    };

    // The decision.
    if (!read.text ||
        !EditableFieldPolicy::accepts(capabilities.role, capabilities.subrole, read.isProtected, *read.text,
                                      read.placeholder, capabilities.semanticHints, capabilities.mutation,
                                      read.allowsEmptyText)) {
        return rejectField(read);
    }

    // An accepted field.
    focusedFieldFailureMetadata.clear();
    QString text = *read.text;
    qsizetype documentLength = read.documentLength;
    UTF16Range selection{};
    UTF16Range visibleRange{};
    // A field that shows only its placeholder is passed on as empty, with zero length and empty
    // ranges. The reported selection and visible range refer to the hint text and would point
    // outside the empty string.
    if (read.placeholder) {
        text = QString();
        documentLength = 0;
    } else {
        selection = read.selection.value_or(UTF16Range{});
        visibleRange = read.visibleRange.value_or(UTF16Range{0, documentLength});
    }
    // Once the budget is spent, some answers may be missing, so the capabilities must not enter
    // the cache. focusedEditableField supplies the reason.
    if (spent()) {
        return std::nullopt;
    }
    if (!read.capabilitiesCached) {
        // A full cache is emptied whole instead of evicting single entries; the only cost is that
        // fields are asked again.
        if (capabilitiesByElementIdentity.size() >= capabilityCacheLimit) {
            capabilitiesByElementIdentity.clear();
        }
        capabilitiesByElementIdentity.insert(key, capabilities);
    }
    const AppCompatibility compatibility = AppCompatibility::resolve(capabilities.bundleIdentifier, capabilities.engine);

    std::optional<QRectF> elementFrame;
    std::optional<QRectF> elementWindowFrame;
    std::optional<AXNormalizedElementGeometry> geometry;
    // Without an element frame, `geometry` stays empty, and the snapshot falls back to the
    // rectangle of the last character.
    if (read.includeGeometry) {
        elementFrame = frame(element);
        elementWindowFrame = windowFrame(element);
        if (elementFrame) {
            geometry = AXCoordinateNormalizer::elementGeometry(*elementFrame, elementWindowFrame);
        }
    }
    // Checked before the line is built, so reads without geometry logging do not pay for the
    // string.
    if (geometryLinesWanted()) {
        geometryLine(u"FIELD bundle="_s + capabilities.bundleIdentifier + u" pid="_s + QString::number(processID) +
                     u" role="_s + capabilities.role + u" identity="_s + QString::number(key.elementIdentity) +
                     u" rawElement="_s + GeometryDiagnostics::rect(elementFrame) + u" rawWindow="_s +
                     GeometryDiagnostics::rect(elementWindowFrame) + u" space="_s +
                     diagnosticName(geometry ? std::optional<AXCoordinateSpace>(geometry->space) : std::nullopt) +
                     u" normalizedElement="_s +
                     GeometryDiagnostics::rect(geometry ? std::optional<QRectF>(geometry->frame) : std::nullopt));
    }

    std::optional<std::int64_t> windowIdentity;
    if (const auto window = copyElement(element, u"AXWindow"_s); window && !window->isEmpty()) {
        windowIdentity = window->identity();
    }

    FieldDiagnosticContext context;
    // The full context takes many requests, so the last one is reused while the same element keeps
    // the focus. A context gathered on a spent budget may have gaps and is not kept, and a read
    // that does not capture everything discards the stored one.
    if (read.capturesAll && diagnosticContextCache && diagnosticContextCache->first == key) {
        context = diagnosticContextCache->second;
    } else {
        context = fieldDiagnosticContext(element, read.capturesAll);
        if (read.capturesAll && !spent()) {
            diagnosticContextCache = std::make_pair(key, context);
        } else {
            diagnosticContextCache.reset();
        }
    }

    FocusedFieldSnapshot snapshot;
    snapshot.processID = processID;
    snapshot.bundleIdentifier = capabilities.bundleIdentifier;
    snapshot.compatibility = compatibility;
    snapshot.fieldHandle = FieldHandle{processID, windowIdentity, key.elementIdentity, capabilities.role,
                                       capabilities.subrole, capabilities.identifier};
    snapshot.elementIdentity = key.elementIdentity;
    snapshot.role = capabilities.role;
    snapshot.element = element;
    // The digest covers the text as handed out: the window if only that was read, or the empty
    // string for a placeholder.
    snapshot.textDigest = sha256(text);
    snapshot.textBaseUTF16Offset = read.baseOffset;
    snapshot.documentUTF16Length = documentLength;
    snapshot.selectedRange = selection;
    snapshot.visibleRange = visibleRange;
    if (read.includeGeometry) {
        // The frame in screen space is preferred. The fallback needs text, so an empty field
        // without an element frame gets no frame.
        snapshot.frame = geometry ? std::optional<QRectF>(geometry->frame) : textFrame(text, read.baseOffset, element);
        snapshot.visibleContainerFrame = visibleContainerFrame(element, compatibility);
    }
    snapshot.supportsRangeBounds = capabilities.supportsRangeBounds;
    snapshot.canSetSelectedRange = capabilities.canSetSelectedRange;
    snapshot.mutationCapabilities = capabilities.mutation;
    snapshot.diagnosticContext = context;
    // Moved last, because the digest and the fallback frame above still read `text`.
    snapshot.text = std::move(text);

    // A read that ran out of budget does not claim the focus, so the next complete read still
    // reports the change.
    if (!read.sameField && !spent()) {
        lastFocusedFieldKey = key;
        if (m_log) {
            QMap<QString, QString> metadata = fieldMetadata(read, true);
            const QMap<QString, QString> contextMetadata = context.metadata();
            for (auto it = contextMetadata.cbegin(); it != contextMetadata.cend(); ++it) {
                // The field's own entries win over context entries of the same name.
                if (!metadata.contains(it.key())) {
                    metadata.insert(it.key(), it.value());
                }
            }
            m_log->record(DiagnosticLogLevel::info, kSubsystem, u"focus.changed"_s, std::nullopt, std::nullopt,
                          std::nullopt, DiagnosticFields(std::move(metadata)),
                          [&] { return focusContent(element, read.capabilities.semanticHints, context); });
        }
    }
    // The geometry, window and context requests above also draw on the budget. If they used it up,
    // the snapshot may have gaps and is dropped.
    if (spent()) {
        return std::nullopt;
    }
    return snapshot;
}

// The shared exit for rejected fields; it always returns nothing. Callers must already have set
// read.key, which is dereferenced here, and the failure metadata, which is both remembered and
// logged.
std::optional<FocusedFieldSnapshot> AccessibilityService::rejectField(FieldRead &read) {
    const CachedCapabilities &capabilities = read.capabilities;
    // Only a rejection that does not depend on the text is remembered, since the next keystroke
    // can change the others. With a spent budget, missing answers may have caused the rejection,
    // so it is not remembered either.
    if (!(pollingBudget && pollingBudget->isSpent()) &&
        EditableFieldPolicy::rejectsRegardlessOfText(capabilities.role, capabilities.subrole, read.isProtected,
                                                     capabilities.semanticHints, capabilities.mutation)) {
        rejectedField = RejectedField{*read.key, focusedFieldFailureMetadata, m_uptime.continuous()};
    }
    if (!read.sameField) {
        // Rejected fields count as the current focus too; otherwise each poll of the same field
        // would log another focus.changed.
        lastFocusedFieldKey = read.key;
        if (m_log) {
            QMap<QString, QString> metadata = fieldMetadata(read, false);
            for (auto it = focusedFieldFailureMetadata.cbegin(); it != focusedFieldFailureMetadata.cend(); ++it) {
                if (!metadata.contains(it.key())) {
                    metadata.insert(it.key(), it.value());
                }
            }
            m_log->record(DiagnosticLogLevel::info, kSubsystem, u"focus.changed"_s, std::nullopt, std::nullopt,
                          std::nullopt, DiagnosticFields(std::move(metadata)), [&]() -> DiagnosticFields {
                              // For a secure field the entry carries no content, and no window
                              // title is requested.
                              if (read.secure) {
                                  return {};
                              }
                              return focusContent(read.element, read.capabilities.semanticHints, std::nullopt);
                          });
        }
    }
    return std::nullopt;
}

// Describes the field for focus.changed on both paths, so read.key must be set. On an early
// rejection the length and placeholder were never asked for, and show as "unknown" and "false".
QMap<QString, QString> AccessibilityService::fieldMetadata(const FieldRead &read, bool accepted) const {
    const CachedCapabilities &capabilities = read.capabilities;
    const AppCompatibility compatibility = AppCompatibility::resolve(capabilities.bundleIdentifier, capabilities.engine);
    return {
        {u"bundleIdentifier"_s, capabilities.bundleIdentifier},
        {u"processID"_s, QString::number(read.key->processID)},
        {u"elementIdentity"_s, QString::number(read.key->elementIdentity)},
        {u"fieldRole"_s, capabilities.role},
        {u"fieldSubrole"_s, capabilities.subrole},
        {u"fieldIdentifier"_s, capabilities.identifier.value_or(u"none"_s)},
        {u"engine"_s, engineName(capabilities.engine)},
        {u"webArea"_s, boolText(capabilities.engine == TextEngine::web)},
        {u"secure"_s, boolText(read.secure)},
        {u"editable"_s, boolText(!capabilities.mutation.isEmpty())},
        {u"mutationCapabilities"_s, capabilities.mutation.diagnosticName()},
        {u"canSetSelectedRange"_s, boolText(capabilities.canSetSelectedRange)},
        {u"supportsRangeText"_s, boolText(capabilities.supportsRangeText)},
        {u"reportedDocumentUTF16Count"_s,
         read.reportedLength ? QString::number(*read.reportedLength) : u"unknown"_s},
        {u"hasPlaceholder"_s, boolText(read.placeholder.has_value())},
        {u"accepted"_s, boolText(accepted)},
        {u"capabilitiesCached"_s, boolText(read.capabilitiesCached)},
        {u"reviewOnly"_s, boolText(compatibility.isReviewOnly)},
        {u"pasteDelivery"_s, pasteDeliveryName(compatibility.pasteDelivery)},
        {u"hasSendKey"_s, boolText(compatibility.sendKey(capabilities.identifier).has_value())},
    };
}

void AccessibilityService::geometryLine(const QString &line) {
    if (m_geometryDiagnostics) {
        m_geometryDiagnostics->logOnce(line);
    }
}

bool AccessibilityService::geometryLinesWanted() const {
    return m_geometryDiagnostics && m_geometryDiagnostics->isEnabled();
}

// MARK: the small reads

TextEngine AccessibilityService::textEngine(const AXElement &element) {
    // Looks for a web area at the element itself and then upwards. A level whose role cannot be
    // read is passed over, and running out of parents means native.
    AXElement current = element;
    for (int examined = 1;; ++examined) {
        if (const auto role = copyValue(current, u"AXRole"_s)) {
            if (role->plainText() == QLatin1String("AXWebArea")) {
                return TextEngine::web;
            }
        }
        // `examined` starts at 1, so the element and up to ancestorLimit ancestors are checked:
        // with a limit of 3, four elements.
        if (examined >= ancestorLimit + 1) {
            return TextEngine::native;
        }
        const auto parent = copyElement(current, u"AXParent"_s);
        if (!parent || parent->isEmpty()) {
            return TextEngine::native;
        }
        current = *parent;
    }
}

// Collects the words by which a field names its purpose, for the policy to judge. The identifier
// is passed in because the caller has already read it.
QStringList AccessibilityService::fieldSemanticHints(const AXElement &element, const std::optional<QString> &identifier) {
    static const QStringList attributes = {
        u"AXPlaceholderValue"_s, u"AXDescription"_s,         u"AXHelp"_s,           u"AXTitle"_s,
        u"AXRoleDescription"_s,  u"AXARIAPlaceholderValue"_s, u"AXAutocompleteValue"_s, u"AXDOMClassList"_s,
        u"AXDOMIdentifier"_s,    u"AXDOMInputType"_s,         u"AXARIARole"_s,
    };
    QStringList hints = copyStringValues(element, attributes);
    if (identifier) {
        hints.append(*identifier);
    }
    // A field is often labelled by a separate element, whose visible text may be in its value
    // rather than its title.
    if (const auto title = copyElement(element, u"AXTitleUIElement"_s); title && !title->isEmpty()) {
        hints.append(copyStringValues(*title, {u"AXTitle"_s, u"AXDescription"_s, u"AXValue"_s}));
    }
    return hints;
}

// These are candidates only: a description or title counts as placeholder solely when it equals
// the field's text. Order matters, because matchingPlaceholder returns the first match; the
// entries from AppCompatibility come last.
QStringList AccessibilityService::placeholderCandidates(const AXElement &element, const QString &bundleIdentifier,
                                                        TextEngine engine) {
    QStringList candidates;
    for (const QString &attribute : {u"AXPlaceholderValue"_s, u"AXARIAPlaceholderValue"_s, u"AXDescription"_s,
                                     u"AXHelp"_s, u"AXTitle"_s}) {
        if (const auto value = copyValue(element, attribute)) {
            if (auto text = value->plainText(); text && !text->isEmpty()) {
                candidates.append(*text);
            }
        }
    }
    const auto domIdentifier = copyString(element, u"AXDOMIdentifier"_s);
    const auto selection = copyRange(element, u"AXSelectedTextRange"_s);
    candidates.append(AppCompatibility::placeholderCandidates(bundleIdentifier, engine, domIdentifier, selection));
    return candidates;
}

// Asks for the window directly first. If there is none, or it gives no frame, the parents are
// climbed until one has the window role, for at most ancestorLimit steps.
std::optional<QRectF> AccessibilityService::windowFrame(const AXElement &element) {
    if (const auto window = copyElement(element, u"AXWindow"_s); window && !window->isEmpty()) {
        if (auto windowRect = frame(*window)) {
            return windowRect;
        }
    }
    AXElement current = element;
    for (int step = 0; step < ancestorLimit; ++step) {
        const auto parent = copyElement(current, u"AXParent"_s);
        if (!parent || parent->isEmpty()) {
            return std::nullopt;
        }
        if (copyString(*parent, u"AXRole"_s) == QLatin1String("AXWindow")) {
            return frame(*parent);
        }
        current = *parent;
    }
    return std::nullopt;
}

// Measures the last UTF-16 unit of the text in document coordinates: a base of 4000 and 1000 units
// of text ask for position 4999, length 1. Empty text has no last unit, hence the early return.
std::optional<QRectF> AccessibilityService::textFrame(const QString &text, qsizetype baseUTF16Offset,
                                                      const AXElement &element) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return bounds({baseUTF16Offset + text.size() - 1, 1}, element);
}

// Requests the rectangle of a range, brings it into screen space and discards it if
// AXTextBoundsPolicy finds it unusable. An empty result therefore means either no answer or an
// unusable one.
std::optional<QRectF> AccessibilityService::bounds(UTF16Range range, const AXElement &element) {
    const QString label = u"AXBoundsForRange"_s;
    std::optional<AXValue> answer;
    const AXError result = pollingRequest(element, label, [&] {
        auto value = m_ax.copyParameterizedAttributeValue(element, label, AXValue::range(range));
        if (!value) {
            return value.error();
        }
        answer = std::move(*value);
        return AXError::success;
    });
    // A successful call may still return something other than a rectangle; that counts as no
    // answer.
    if (result != AXError::success || !answer || !answer->rectValue()) {
        return std::nullopt;
    }
    const QRectF raw = *answer->rectValue();
    std::optional<AXNormalizedElementGeometry> geometry;
    // The element's frame set against its window's shows which coordinate space the host uses, and
    // the raw text rectangle is converted accordingly. Without an element frame, the normalizer
    // gets no geometry to work from.
    if (const auto elementFrame = frame(element)) {
        geometry = AXCoordinateNormalizer::elementGeometry(*elementFrame, windowFrame(element));
    }
    // The last argument marks a caret: an empty range has no characters to give it width, so it is
    // judged differently from text.
    const std::optional<QRectF> usable = AXTextBoundsPolicy::usableFrame(
        AXCoordinateNormalizer::screenTextFrame(raw, geometry), range.length == 0);
    if (geometryLinesWanted()) {
        geometryLine(u"BOUNDS identity="_s + QString::number(element.identity()) + u" range="_s +
                     QString::number(range.location) + u':' + QString::number(range.length) + u' ' +
                     u"rawBounds="_s + GeometryDiagnostics::rect(raw) + u' ' + u"space="_s +
                     diagnosticName(geometry ? std::optional<AXCoordinateSpace>(geometry->space) : std::nullopt) +
                     u' ' + u"usable="_s + boolText(usable.has_value()) + u" normalizedBounds="_s +
                     GeometryDiagnostics::rect(usable));
    }
    return usable;
}

// The answer is cached by bundle identifier alone, so on a hit bundleLocation is not looked at and
// no folder is probed.
AccessibilityHost AccessibilityService::accessibilityHost(const QString &bundleIdentifier,
                                                          const std::optional<QString> &bundleLocation) {
    if (const auto found = hostsByBundleIdentifier.constFind(bundleIdentifier); found != hostsByBundleIdentifier.cend()) {
        return *found;
    }
    const AccessibilityHost host = detectAccessibilityHost(bundleIdentifier, bundleLocation, *folderProbe);
    // Emptied before the insertion, so the new entry survives and the cache stays within its
    // limit.
    if (hostsByBundleIdentifier.size() >= hostCacheLimit) {
        hostsByBundleIdentifier.clear();
    }
    hostsByBundleIdentifier.insert(bundleIdentifier, host);
    return host;
}

} // namespace dz
