/*
 * Tracks live and unused instances through tokens. Creating a token raises both counts, its first
 * use lowers the unused count, and its destruction lowers the live count and reports to the
 * callback. The counter's lock guards the counts and each token's own lock guards its used flag;
 * the two are taken one after the other, not nested.
 */
#include "DazEvizaDiagnostics/Health/LiveInstanceCounter.h"

namespace dz {

std::shared_ptr<LiveInstanceCounter> LiveInstanceCounter::create(ReleaseCallback onRelease, const Clock &clock) {
    return std::shared_ptr<LiveInstanceCounter>(new LiveInstanceCounter(std::move(onRelease), clock));
}

qint64 LiveInstanceCounter::current() const {
    std::lock_guard lock(m_lock);
    return m_live;
}

qint64 LiveInstanceCounter::unused() const {
    std::lock_guard lock(m_lock);
    return m_unused;
}

std::shared_ptr<LiveInstanceCounter::Token> LiveInstanceCounter::token() {
    const Duration createdAt = m_clock.monotonic();
    {
        std::lock_guard lock(m_lock);
        ++m_live;
        ++m_unused;
    }
    return std::shared_ptr<Token>(new Token(shared_from_this(), createdAt));
}

void LiveInstanceCounter::Token::markUsed() {
    bool wasUsed = false;
    {
        std::lock_guard lock(m_lock);
        wasUsed = std::exchange(m_used, true);
    }
    if (!wasUsed) {
        std::lock_guard lock(m_counter->m_lock);
        --m_counter->m_unused;
    }
}

LiveInstanceCounter::Token::~Token() {
    bool used = false;
    {
        std::lock_guard lock(m_lock);
        used = m_used;
    }
    Release release;
    release.wasUsed = used;
    {
        // Both counts are changed and read under one lock, so the release carries a consistent
        // pair.
        std::lock_guard lock(m_counter->m_lock);
        --m_counter->m_live;
        if (!used) {
            --m_counter->m_unused;
        }
        release.live = m_counter->m_live;
        release.unused = m_counter->m_unused;
    }
    release.ageSeconds = std::chrono::duration<double>(m_counter->m_clock.monotonic() - m_createdAt).count();
    // Runs with no lock held, so the callback may read the counts without deadlocking.
    if (m_counter->m_onRelease) {
        m_counter->m_onRelease(release);
    }
}

} // namespace dz
