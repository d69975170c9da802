// Counts the live instances of some short-lived object and how many of them were released
// without ever being used, and tells a callback about every release. Each counted instance
// holds a Token; the token's last reference going away is the release.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>

namespace dz {

class LiveInstanceCounter : public std::enable_shared_from_this<LiveInstanceCounter> {
public:
    struct Release {
        bool wasUsed = false;
        double ageSeconds = 0; // uptime at release minus uptime at creation
        qint64 live = 0;       // counts just after this release
        qint64 unused = 0;
    };
    using ReleaseCallback = std::function<void(const Release &)>;

    class Token {
    public:
        ~Token();
        Token(const Token &) = delete;
        Token &operator=(const Token &) = delete;
        // Marks the instance used; later calls change nothing.
        void markUsed();

    private:
        friend class LiveInstanceCounter;
        Token(std::shared_ptr<LiveInstanceCounter> counter, Duration createdAt)
            : m_counter(std::move(counter)), m_createdAt(createdAt) {}
        std::shared_ptr<LiveInstanceCounter> m_counter; // keeps the counter alive
        Duration m_createdAt;
        std::mutex m_lock;
        bool m_used = false;
    };

    // Uptime is read from `clock` (its monotonic reading), which must outlive the counter.
    static std::shared_ptr<LiveInstanceCounter> create(ReleaseCallback onRelease, const Clock &clock);

    [[nodiscard]] qint64 current() const;
    [[nodiscard]] qint64 unused() const;
    [[nodiscard]] std::shared_ptr<Token> token();

private:
    LiveInstanceCounter(ReleaseCallback onRelease, const Clock &clock)
        : m_onRelease(std::move(onRelease)), m_clock(clock) {}

    ReleaseCallback m_onRelease;
    const Clock &m_clock;
    mutable std::mutex m_lock;
    qint64 m_live = 0;
    qint64 m_unused = 0;
};

} // namespace dz
