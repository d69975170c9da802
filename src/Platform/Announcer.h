// Speaks a short line to the user of a screen reader (found or fixed typos).
//
//   platform.announcer->announce(u"Fixed 1 typo"_s);
//
// Contract: main thread; returns at once; speaks nothing while no screen reader runs. The
// simulated desktop records what it was asked to speak.
#pragma once

#include <QString>

namespace dz {

class Announcer {
public:
    virtual ~Announcer() = default;
    virtual void announce(const QString &text) = 0;
};

// For a desktop without speech: every line is dropped.
class SilentAnnouncer final : public Announcer {
public:
    void announce(const QString &) override {}
};

} // namespace dz
