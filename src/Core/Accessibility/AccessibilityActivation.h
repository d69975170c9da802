// The Accessibility switches the system turns on in Chromium and Electron applications, and
// the bookkeeping that turns each of them off again: a Chromium switch as soon as the system
// reads another application, every switch when the system quits.
//
//   // on the AXActor, inside a read:
//   AccessibilityActivationLedger::switchOff(ledger.takeLeftBehind(frontmost, own), accessibility);
//   if (policy.shouldRequest(processID, uptime.monotonic())) { ... set; ledger.insert({processID, attribute}); }
//   // on the main thread, at quit:
//   AccessibilityActivationLedger::switchOff(ledger.takeAll(), accessibility);
//
// Contract:
// - the ledger holds exactly the switches that were set successfully and not yet handed out
//   for turning off; taking a flag removes it, so no switch is turned off twice;
// - the ledger is shared between the AXActor (reads) and the main thread (quit): each operation
//   holds its mutex for the set operation and the sorting only, never during an Accessibility
//   call;
// - the policy belongs to the accessibility service and is touched only on the AXActor. It
//   measures its 3 s on the monotonic clock, so a wall clock set back does not block requests.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/AccessibilityAPI.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <mutex>

namespace dz {

// One switch the system turned on. Sorted by process, then attribute.
struct AccessibilityActivationFlag {
    std::int32_t processID = 0;
    QString attribute;

    friend bool operator==(const AccessibilityActivationFlag &, const AccessibilityActivationFlag &) = default;
    friend bool operator<(const AccessibilityActivationFlag &a, const AccessibilityActivationFlag &b) {
        if (a.processID != b.processID) {
            return a.processID < b.processID;
        }
        return a.attribute < b.attribute;
    }
    // A hidden friend: a namespace-level qHash would hide Qt's own from code in this namespace.
    friend size_t qHash(const AccessibilityActivationFlag &flag, size_t seed = 0) noexcept {
        QtPrivate::QHashCombine combine;
        seed = combine(seed, flag.processID);
        return combine(seed, flag.attribute);
    }
};

class AccessibilityActivationLedger {
public:
    static constexpr float switchOffTimeout = 0.25f;

    AccessibilityActivationLedger() = default;
    AccessibilityActivationLedger(const AccessibilityActivationLedger &) = delete;
    AccessibilityActivationLedger &operator=(const AccessibilityActivationLedger &) = delete;

    // The enhanced-user-interface switches of processes other than `frontmost`, removed and
    // sorted; nothing while the system reads its own window (`frontmost` == `ownProcessID`).
    // Manual-accessibility switches stay until quit.
    [[nodiscard]] QList<AccessibilityActivationFlag> takeLeftBehind(std::int32_t frontmost, std::int32_t ownProcessID);
    // Every flag, sorted; the ledger is empty afterwards.
    [[nodiscard]] QList<AccessibilityActivationFlag> takeAll();
    void insert(const AccessibilityActivationFlag &flag);

    // For each flag in order: the application element of its process, a 0.25 s messaging
    // time-out, the attribute set to false. Failures (the process has gone) are ignored; no retry.
    // Runs on the caller's thread.
    static void switchOff(const QList<AccessibilityActivationFlag> &flags, AccessibilityAPI &accessibility);

private:
    std::mutex m_mutex;
    QSet<AccessibilityActivationFlag> m_flags;
};

// The throttle of activation requests: at most one per process every 3 s.
struct AccessibilityActivationPolicy {
    static constexpr Duration requestInterval = std::chrono::seconds(3);
    static constexpr qsizetype maximumEntries = 128;

    // Process identifier to the monotonic reading before which no new request may be made.
    QHash<std::int32_t, Duration> nextRequestByProcessID;

    // Whether a request for the process is due at `now` (a monotonic reading); when it is, the
    // next allowed reading is recorded at once (after emptying the table when it holds 128 or
    // more entries), whatever the request then finds.
    [[nodiscard]] bool shouldRequest(std::int32_t processID, Duration now);
};

} // namespace dz
