/*
 * Runs registered callbacks once when a shared flag is set. The source, its tokens and their
 * registrations share one state, whose mutex guards the callback list and orders registering
 * against cancelling. A token adds an entry, the end of the registration removes it, and
 * cancelling takes the whole list and runs it unlocked.
 */
#include "DazEvizaCore/Concurrency/Cancellation.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace dz {

namespace detail {
struct CancellationState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    // Starts at 1, so the 0 left in an emptied registration matches no entry.
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};
} // namespace detail

CancellationRegistration::CancellationRegistration(std::shared_ptr<detail::CancellationState> state,
                                                   std::uint64_t id)
    : m_state(std::move(state)), m_id(id) {}

CancellationRegistration::CancellationRegistration(CancellationRegistration &&other) noexcept
    : m_state(std::move(other.m_state)), m_id(std::exchange(other.m_id, 0)) {}

CancellationRegistration &CancellationRegistration::operator=(CancellationRegistration &&other) noexcept {
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration() { reset(); }

void CancellationRegistration::reset() {
    if (!m_state) {
        return;
    }
    std::lock_guard lock(m_state->mutex);
    auto &callbacks = m_state->callbacks;
    // Once cancel() has taken the list nothing matches here, and the callback still runs.
    std::erase_if(callbacks, [this](const auto &entry) { return entry.first == m_id; });
    m_state.reset();
    m_id = 0;
}

bool CancellationToken::isCancelled() const noexcept {
    return m_state && m_state->cancelled.load(std::memory_order_acquire);
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const {
    if (!m_state) {
        return {};
    }
    {
        // The flag is tested under the lock that cancel() sets it under, so a callback either
        // lands in the list cancel() takes or runs below; none falls between the two.
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled.load(std::memory_order_acquire)) {
            const auto id = m_state->nextId++;
            m_state->callbacks.emplace_back(id, std::move(callback));
            return CancellationRegistration(m_state, id);
        }
    }
    callback();
    return {};
}

CancellationSource::CancellationSource() : m_state(std::make_shared<detail::CancellationState>()) {}

bool CancellationSource::isCancelled() const noexcept {
    return m_state->cancelled.load(std::memory_order_acquire);
}

bool CancellationSource::cancel() {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        // The exchange picks one winner: a second cancel() sees true and returns before touching
        // the list.
        if (m_state->cancelled.exchange(true, std::memory_order_acq_rel)) {
            return false;
        }
        callbacks.swap(m_state->callbacks);
    }
    // Outside the lock: a callback may resume a coroutine that registers or resets others.
    for (auto &entry : callbacks) {
        entry.second();
    }
    return true;
}

} // namespace dz
