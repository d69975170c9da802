// Explicit cancellation: a source that cancels once and tokens that observe it.
//
// Work that may be cut short takes a CancellationToken and checks it where the system says
// (or registers a callback); cancellation is quiet and never travels as an exception.
//
// Coroutine lifetimes, the one rule: an object that starts coroutines owns a
// CancellationSource that its destructor cancels; every sleep and wait it starts takes that
// source's token, and the code after each co_await checks the token (and re-checks any other
// state it needs) before it touches the object. No raw `this` survives a suspension unguarded,
// and no other guard (a shared `alive` flag, a QPointer held across a co_await) stands in.
//
//   class Poller {
//       ~Poller() { m_lifetime.cancel(); }          // ends every wait below at once
//       QCoro::Task<> poll() {
//           const CancellationToken alive = m_lifetime.token();
//           auto waiting = m_clock.sleep(interval, alive);
//           co_await waiting;
//           if (alive.isCancelled()) co_return;     // the Poller is gone: touch nothing of it
//           refresh();
//       }
//       CancellationSource m_lifetime;
//   };
//
// A cancel on the thread that started a wait resumes the waiter before cancel() returns; from
// another thread the waiter resumes later on its own thread. Either way it sees the token
// cancelled, so the check after the co_await is the guard.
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
