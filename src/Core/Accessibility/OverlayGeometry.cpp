// The overlay measurement: the field's frame, its visible container, every correction and the
// end of the text, under one read budget, with the static-text fallback computed at most once.
#include "Core/Accessibility/AccessibilityService.h"

#include "Core/Accessibility/EditableFieldPolicy.h"
#include "DazEvizaCore/Geometry/RectRules.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// Counts every element taken off the stack, containers as well as static text, because each one
// costs at least a role request to the other application.
constexpr int kMaximumLeafVisits = 512;

QString boolText(bool value) { return value ? u"true"_s : u"false"_s; }

} // namespace

// Measures in order of dependence: the field's frame comes first because the leaf fallback later
// uses it to drop text outside the field. Offsets are UTF-16 units of the whole field value;
// `text` may be only a part of it that starts at textBaseUTF16Offset, while the correction ranges
// are passed on without adding that base.
FieldOverlayGeometry AccessibilityService::overlayGeometry(const AXElement &element, const QString &text,
                                                           qsizetype textBaseUTF16Offset,
                                                           const AppCompatibility &compatibility,
                                                           const QList<Correction> &corrections) {
    m_actor.assertIsolated();
    // A budget set by a caller is shared and left in place; only the call that created one clears
    // it at the end. The tally below follows the same ownership rule.
    const bool ownsBudget = !pollingBudget;
    if (ownsBudget) {
        pollingBudget = makePollingBudget();
    }
    const bool ownsTally = !isTallying() && m_log;
    if (ownsTally) {
        startTally();
    }

    FieldOverlayGeometry geometry;
    const std::optional<QRectF> elementFrame = frame(element);
    const std::optional<QRectF> elementWindowFrame = windowFrame(element);
    if (elementFrame) {
        geometry.fieldFrame = AXCoordinateNormalizer::elementGeometry(*elementFrame, elementWindowFrame).frame;
    } else if (!text.isEmpty()) {
        // Without an element frame, the last character stands in for the field: with base 100 and
        // five characters the range asked for is {104, 1}. The test for empty text keeps the
        // offset from falling before the base.
        geometry.fieldFrame = bounds({textBaseUTF16Offset + text.size() - 1, 1}, element);
    }
    geometry.visibleContainerFrame = visibleContainerFrame(element, compatibility);

    // Unset means the walk has not been made; an empty vector means it was made and found nothing.
    // The difference keeps a fruitless walk from being repeated for each correction.
    std::optional<std::vector<TextLeaf>> leaves;
    // Text of nothing but whitespace gets neither correction frames nor an end frame.
    if (!text.trimmed().isEmpty()) {
        for (const Correction &correction : corrections) {
            const UTF16Range range{correction.rangeUTF16.location, correction.rangeUTF16.length};
            std::optional<QRectF> correctionFrame = bounds(range, element);
            if (!correctionFrame) {
                if (!leaves) {
                    QString fieldText = text;
                    // The leaves are located by searching the whole field value, so a partial text
                    // would give offsets short by the base. If the value cannot be read, the empty
                    // string matches no leaf and the corrections simply stay without frames.
                    if (textBaseUTF16Offset != 0) {
                        fieldText = copyString(element, u"AXValue"_s).value_or(QString());
                    }
                    qint64 through = 0;
                    // One walk serves all corrections, so it has to reach the furthest end,
                    // whatever their order: {20, 5} and {3, 4} give 25.
                    for (const Correction &each : corrections) {
                        through = std::max(through, each.rangeUTF16.location + each.rangeUTF16.length);
                    }
                    leaves = staticTextLeaves(element, fieldText, through);
                }
                correctionFrame = leafBounds(range, *leaves, geometry.fieldFrame);
            }
            // A correction that neither way could place is left out of the map, so a reader must
            // expect ids to be absent.
            if (correctionFrame) {
                geometry.correctionFrames.insert(correction.id, *correctionFrame);
            }
        }
        const qsizetype end = textBaseUTF16Offset + text.size();
        // Tries the last character first, then the empty range behind it: five characters at base
        // 0 ask for {4, 1} and then {5, 0}. Each fallback runs only if the one before gave
        // nothing, which spares requests.
        geometry.textEndFrame = bounds({end - 1, 1}, element);
        if (!geometry.textEndFrame) {
            geometry.textEndFrame = bounds({end, 0}, element);
        }
        if (!geometry.textEndFrame) {
            geometry.textEndFrame = selectedTextMarkerBounds(element);
        }
    }

    // Only the measurement that started the tally reports it; another caller's tally counts
    // these calls in its own event.
    if (ownsTally) {
        const std::optional<AXCallTally> tally = takeTally();
        if (m_log && tally) {
            QMap<QString, QString> metadata = tally->metadata(uptimeNanoseconds());
            metadata.insert(u"bundleIdentifier"_s, compatibility.bundleIdentifier);
            metadata.insert(u"fieldFrameAvailable"_s, boolText(geometry.fieldFrame.has_value()));
            // False here while fieldFrameAvailable is true means the frame came from the last
            // character.
            metadata.insert(u"fieldFrameFromElement"_s, boolText(elementFrame.has_value()));
            metadata.insert(u"visibleContainerAvailable"_s, boolText(geometry.visibleContainerFrame.has_value()));
            metadata.insert(u"correctionCount"_s, QString::number(corrections.size()));
            metadata.insert(u"correctionFrameCount"_s, QString::number(geometry.correctionFrames.size()));
            // "unused" says that no correction needed the fallback, whereas "0" says that the walk
            // ran and matched nothing.
            metadata.insert(u"textLeafCount"_s, leaves ? QString::number(leaves->size()) : u"unused"_s);
            metadata.insert(u"textEndFrameAvailable"_s, boolText(geometry.textEndFrame.has_value()));
            m_log->record(DiagnosticLogLevel::debug, u"accessibility"_s, u"geometry.measured"_s, std::nullopt,
                          std::nullopt, std::nullopt, DiagnosticFields(std::move(metadata)));
        }
    }
    if (ownsBudget) {
        pollingBudget.reset();
    }
    return geometry;
}

// Walks the element's descendants depth first and gives each static text its range in fieldText by
// searching on from the end of the previous match. The result is therefore sorted and free of
// overlaps, which leafBounds needs for its binary search. It covers the text up to throughUTF16 at
// most as far as the visit limit allows.
std::vector<AccessibilityService::TextLeaf> AccessibilityService::staticTextLeaves(const AXElement &element,
                                                                                   const QString &fieldText,
                                                                                   qint64 throughUTF16) {
    std::vector<TextLeaf> leaves;
    if (throughUTF16 < 1) {
        return leaves;
    }
    std::vector<AXElement> stack = copyElements(element, u"AXChildren"_s);
    // The stack is popped from the back, so the children go in reversed to come out in their own
    // order. The forward search depends on that order.
    std::reverse(stack.begin(), stack.end());
    qsizetype position = 0;
    for (int visited = 0; visited < kMaximumLeafVisits && !stack.empty(); ++visited) {
        const AXElement current = std::move(stack.back());
        stack.pop_back();
        const auto roleValue = copyValue(current, u"AXRole"_s);
        const std::optional<QString> role = roleValue ? roleValue->plainText() : std::nullopt;
        // An element whose role cannot be read fails this comparison and is searched as a
        // container, so text below it can still be found.
        if (role == QLatin1String("AXStaticText")) {
            const auto value = copyValue(current, u"AXValue"_s);
            const std::optional<QString> leafText = value ? value->plainText() : std::nullopt;
            if (!leafText || leafText->isEmpty() || position >= fieldText.size()) {
                continue;
            }
            // Literal UTF-16 comparison, forward only.
            const qsizetype found = fieldText.indexOf(*leafText, position, Qt::CaseSensitive);
            // Text that is not in the rest of the value is passed over without moving the
            // position, so a stray label does not disturb the leaves after it.
            if (found < 0) {
                continue;
            }
            leaves.push_back({current, UTF16Range{found, leafText->size()}});
            // Moving past the match keeps repeated words apart: in "the cat the" with leaves "the
            // ", "cat " and "the", the last search starts at 8 and finds 8, not 0.
            position = found + leafText->size();
            // Leaves beyond the last correction are of no use, so the walk ends without asking
            // about the remaining elements.
            if (position >= throughUTF16) {
                break;
            }
            continue;
        }
        std::vector<AXElement> children = copyElements(current, u"AXChildren"_s);
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            stack.push_back(std::move(*it));
        }
    }
    return leaves;
}

// Joins the bounds of the pieces of `range` that lie in separate leaves into one rectangle. Pieces
// that have no bounds or fall outside visibleIn are left out, so the result may cover part of the
// range, and it is empty when no piece remains.
std::optional<QRectF> AccessibilityService::leafBounds(UTF16Range range, const std::vector<TextLeaf> &leaves,
                                                       const std::optional<QRectF> &visibleIn) {
    // The leaves follow the text without overlapping (each is found after the one before), so
    // only the run of them that meets the range is aligned, not every leaf for every correction.
    const auto first = std::partition_point(leaves.begin(), leaves.end(),
                                            [&](const TextLeaf &leaf) { return leaf.range.end() <= range.location; });
    // Ranges are half open. For {5, 6} and leaves covering 0 to 4, 4 to 9 and 9 to 15, the first
    // leaf ends before 5 and is skipped, and the other two start before 11 and form the run.
    auto last = first;
    while (last != leaves.end() && last->range.location < range.end()) {
        ++last;
    }
    std::vector<UTF16Range> leafRanges;
    leafRanges.reserve(static_cast<std::size_t>(last - first));
    for (auto leaf = first; leaf != last; ++leaf) {
        leafRanges.push_back(leaf->range);
    }
    const auto skipped = static_cast<std::size_t>(first - leaves.begin());
    std::optional<QRectF> result;
    for (const auto &[index, relative] : AXTextLeafAligner::leafRanges(range, leafRanges)) {
        // The index counts within the run, so the skipped leaves are added back: index 0 with one
        // leaf skipped is leaves[1]. The bounds are asked of the leaf itself, with a range
        // relative to its own text.
        const auto rect = bounds(relative, leaves[skipped + static_cast<std::size_t>(index)].element);
        if (!rect) {
            continue;
        }
        // Without a field frame there is nothing to compare with, and every piece that has bounds
        // counts.
        if (visibleIn && rects::isNull(rects::intersection(*rect, *visibleIn))) {
            continue;
        }
        result = result ? rects::unionOf(*result, *rect) : *rect;
    }
    return result;
}

// Locates the current selection through text markers, for elements that give no bounds for
// character ranges. The marker range is handed back to the element as it came, without being
// interpreted here.
std::optional<QRectF> AccessibilityService::selectedTextMarkerBounds(const AXElement &element) {
    const auto markers = copyValue(element, u"AXSelectedTextMarkerRange"_s);
    if (!markers) {
        return std::nullopt;
    }
    const QString label = u"AXBoundsForTextMarkerRange"_s;
    std::optional<AXValue> answer;
    // The lambda passes errors out as its return value and the rectangle through `answer`, so both
    // have to be checked afterwards; an answer of another type counts as none.
    const AXError result = pollingRequest(element, label, [&] {
        auto value = m_ax.copyParameterizedAttributeValue(element, label, *markers);
        if (!value) {
            return value.error();
        }
        answer = std::move(*value);
        return AXError::success;
    });
    if (result != AXError::success || !answer || !answer->rectValue()) {
        return std::nullopt;
    }
    std::optional<AXNormalizedElementGeometry> geometry;
    // The element's frame is optional context for the conversion to screen coordinates; without it
    // the conversion gets an empty geometry.
    if (const auto elementFrame = frame(element)) {
        geometry = AXCoordinateNormalizer::elementGeometry(*elementFrame, windowFrame(element));
    }
    return AXTextBoundsPolicy::usableFrame(AXCoordinateNormalizer::screenTextFrame(*answer->rectValue(), geometry),
                                           true);
}

// Reads the field's value and returns it only if it is more than a placeholder. Nothing is
// returned both for an unreadable field and for one that merely shows its placeholder, so a caller
// cannot tell these apart.
std::optional<QString> AccessibilityService::currentActualText(const AXElement &element,
                                                               const AppCompatibility &compatibility) {
    m_actor.assertIsolated();
    std::optional<QString> text = copyString(element, u"AXValue"_s);
    if (!text) {
        // A missing value passes as empty text only when the element reports exactly zero
        // characters. An unreadable count is an empty optional, which is unequal to 0, and so ends
        // here too.
        if (copyInt(element, u"AXNumberOfCharacters"_s) != 0) {
            return std::nullopt;
        }
        text = QString();
    }
    const QStringList candidates =
        placeholderCandidates(element, compatibility.bundleIdentifier, compatibility.engine);
    const auto placeholder = EditableFieldPolicy::matchingPlaceholder(text, candidates);
    if (!EditableFieldPolicy::containsActualText(*text, placeholder)) {
        return std::nullopt;
    }
    return text;
}

// All or nothing: one entry that is not an element discards the whole list. A failed read also
// gives an empty list, so callers see it as an element without children.
std::vector<AXElement> AccessibilityService::copyElements(const AXElement &element, const QString &attribute) {
    std::vector<AXElement> elements;
    const auto value = copyValue(element, attribute);
    if (!value || !value->arrayValue()) {
        return elements;
    }
    for (const AXValue &entry : *value->arrayValue()) {
        if (!entry.elementValue()) {
            return {}; // not an array of elements
        }
        elements.push_back(*entry.elementValue());
    }
    return elements;
}

} // namespace dz
