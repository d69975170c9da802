// The one error alternative of an operation that stopped because its caller (or its owner's
// destructor) cancelled it. It is never dressed up as a network or service failure: callers
// match it and stay quiet.
//
//   if (std::holds_alternative<dz::Cancelled>(result.error())) co_return;
#pragma once

namespace dz {

struct Cancelled {
    bool operator==(const Cancelled &) const = default;
};

} // namespace dz
