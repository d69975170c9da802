// A token that cancels as soon as either of two others does (a caller's token and an owner's
// lifetime, say); it stops listening to both when destroyed.
//
//   const dz::EitherCancellation cancellation(alive, callerToken);
//   co_await transport.send(exchange, cancellation.token());
#pragma once

#include "DazEvizaCore/Concurrency/Cancellation.h"

namespace dz {

class EitherCancellation {
public:
    EitherCancellation(const CancellationToken &first, const CancellationToken &second) {
        CancellationSource source = m_source;
        m_first = first.onCancel([source]() mutable { source.cancel(); });
        m_second = second.onCancel([source]() mutable { source.cancel(); });
    }
    EitherCancellation(const EitherCancellation &) = delete;
    EitherCancellation &operator=(const EitherCancellation &) = delete;

    [[nodiscard]] CancellationToken token() const { return m_source.token(); }

private:
    CancellationSource m_source;
    CancellationRegistration m_first;
    CancellationRegistration m_second;
};

} // namespace dz
