// Where an edit's original text may start in a field whose offsets do not match the text the
// edit was planned against (web text areas whose offsets leave out line feeds), and the short
// stretch of the same line around the edit that confirms a shifted location before the edit's
// own range is selected. Pure helpers of the field writer's selection step.
//
//   auto context = dz::SelectionOffsetMapper::context({6, 3}, u"Hello teh world"_s, 16);
//   // context->text == "Hello teh world", context->offset == 6
//   auto order = dz::SelectionOffsetMapper::uncheckedOrder({10, 7, 8, 9});   // {7, 10, 8, 9}
//
// Contract: pure, any thread. A context never reaches across a line break, never includes a
// list marker at the start of its line, and never cuts a composed character; there is none when
// it would add nothing on either side of the edit.
#pragma once

#include "DazEvizaCore/Text/StringHelpers.h"

#include <QString>

#include <optional>
#include <vector>

namespace dz {

namespace SelectionOffsetMapper {

struct Context {
    // The edit's original with up to `maximum` UTF-16 units of its line on each side.
    QString text;
    // From the start of `text` to the edit's location.
    std::int64_t offset = 0;
    friend bool operator==(const Context &, const Context &) = default;
};

[[nodiscard]] std::optional<Context> context(UTF16Range range, const QString &text, std::int64_t maximum);

// The first two locations swapped; a list of fewer than two is returned as it is.
[[nodiscard]] std::vector<std::int64_t> uncheckedOrder(std::vector<std::int64_t> locations);

} // namespace SelectionOffsetMapper

} // namespace dz
