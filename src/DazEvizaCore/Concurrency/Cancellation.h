// Explicit cancellation: a source that cancels once and tokens that observe it.
//
// Work that may be cut short takes a CancellationToken and checks it where the system says
// (or registers a callback); cancellation is quiet and never travels as an exception.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace dz {

namespace detail {
struct CancellationState;
}

class CancellationToken;

// Keeps a callback registered on a token; unregisters it when destroyed.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration &&other) noexcept;
    CancellationRegistration &operator=(CancellationRegistration &&other) noexcept;
    CancellationRegistration(const CancellationRegistration &) = delete;
    CancellationRegistration &operator=(const CancellationRegistration &) = delete;
    ~CancellationRegistration();

    // Drops the callback unless the source has already started calling it.
    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::shared_ptr<detail::CancellationState> state, std::uint64_t id);
    std::shared_ptr<detail::CancellationState> m_state;
    std::uint64_t m_id = 0;
};

// A cheap, copyable view of a CancellationSource. A default token never cancels.
class CancellationToken {
public:
    CancellationToken() = default;

    [[nodiscard]] bool isCancelled() const noexcept;
    [[nodiscard]] bool canBeCancelled() const noexcept { return static_cast<bool>(m_state); }

    // Calls `callback` once when the source cancels, on the thread that cancels. When the
    // token is already cancelled the callback runs at once, before this returns.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

    // A token that never cancels.
    static CancellationToken none() { return {}; }

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state)
        : m_state(std::move(state)) {}
    std::shared_ptr<detail::CancellationState> m_state;
};

class CancellationSource {
public:
    CancellationSource();

    [[nodiscard]] CancellationToken token() const { return CancellationToken(m_state); }
    [[nodiscard]] bool isCancelled() const noexcept;

    // Cancels once; later calls do nothing. Returns whether this call cancelled.
    bool cancel();

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

} // namespace dz
