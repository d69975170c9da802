/*
 * Cuts the short stretch of one line around a planned edit and reorders candidate locations.
 * context() narrows in steps: the line's bounds, then past a list marker, then the maximum on each
 * side, then off half surrogate pairs; it gives nothing for a range outside the text.
 */
#include "Core/Editing/SelectionOffsetMapper.h"

#include "DazEvizaCore/Text/LineRange.h"
#include "DazEvizaCore/Text/ListSafeEditPolicy.h"

#include <algorithm>
#include <utility>

namespace dz::SelectionOffsetMapper {

std::optional<Context> context(UTF16Range range, const QString &text, std::int64_t maximum) {
    const std::int64_t location = range.location;
    const std::int64_t end = range.location + range.length;
    const std::int64_t count = text.size();
    if (location < 0 || range.length < 0 || count < end) {
        return std::nullopt;
    }
    std::int64_t lineStart = 0;
    for (std::int64_t i = location - 1; i >= 0; --i) {
        if (isNewlineCharacter(text.at(i).unicode())) {
            lineStart = i + 1;
            break;
        }
    }
    std::int64_t lineEnd = count;
    for (std::int64_t i = end; i < count; ++i) {
        if (isNewlineCharacter(text.at(i).unicode())) {
            lineEnd = i;
            break;
        }
    }
    // A bullet, check box or number at the line's start is never part of the context.
    for (const UTF16Range &marker : ListSafeEditPolicy::listMarkerRanges(text)) {
        if (marker.location == lineStart) {
            lineStart = marker.end();
            break;
        }
    }
    // The inner min matters when the edit starts inside the marker: with a marker ending at 2 and
    // an edit at 0, the stretch starts at 0, not behind the edit.
    std::int64_t start = std::max(std::min(lineStart, location), location - maximum);
    // A low surrogate here would be the second half of a pair cut by the maximum, so the stretch
    // gives up that unit.
    if (start < location && text.at(start).isLowSurrogate()) {
        ++start;
    }
    std::int64_t stop = std::min(end + maximum, lineEnd);
    if (end < stop && text.at(stop - 1).isHighSurrogate()) {
        --stop;
    }
    // Without text on either side, the stretch would confirm nothing beyond the edit's own
    // original.
    if (start >= location && end >= stop) {
        return std::nullopt;
    }
    auto stretch = substring(text, {start, stop - start});
    if (!stretch) {
        return std::nullopt;
    }
    return Context{std::move(*stretch), location - start};
}

std::vector<std::int64_t> uncheckedOrder(std::vector<std::int64_t> locations) {
    if (locations.size() >= 2) {
        std::swap(locations[0], locations[1]);
    }
    return locations;
}

} // namespace dz::SelectionOffsetMapper
