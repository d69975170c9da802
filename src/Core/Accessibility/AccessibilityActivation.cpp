/*
 * Remembers which switches were turned on, hands them out once for turning off, and limits how
 * often a process is asked. The take methods remove flags under the mutex and return their own
 * list, which switchOff then works through without the lock, so a slow application cannot hold up
 * another thread's insert or take. The policy has no lock of its own.
 */
#include "Core/Accessibility/AccessibilityActivation.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// QSet iterates in no fixed order; sorting makes the order of the switch-off calls predictable.
QList<AccessibilityActivationFlag> sorted(QList<AccessibilityActivationFlag> flags) {
    std::sort(flags.begin(), flags.end());
    return flags;
}

} // namespace

QList<AccessibilityActivationFlag> AccessibilityActivationLedger::takeLeftBehind(std::int32_t frontmost,
                                                                               std::int32_t ownProcessID) {
    if (frontmost == ownProcessID) {
        return {};
    }
    std::lock_guard guard(m_mutex);
    QList<AccessibilityActivationFlag> taken;
    for (auto it = m_flags.begin(); it != m_flags.end();) {
        if (it->processID != frontmost && it->attribute == QLatin1String("AXEnhancedUserInterface")) {
            taken.append(*it);
            // erase returns the next valid iterator, so only the other branch advances.
            it = m_flags.erase(it);
        } else {
            ++it;
        }
    }
    return sorted(std::move(taken));
}

QList<AccessibilityActivationFlag> AccessibilityActivationLedger::takeAll() {
    std::lock_guard guard(m_mutex);
    QList<AccessibilityActivationFlag> taken(m_flags.begin(), m_flags.end());
    m_flags.clear();
    return sorted(std::move(taken));
}

void AccessibilityActivationLedger::insert(const AccessibilityActivationFlag &flag) {
    std::lock_guard guard(m_mutex);
    m_flags.insert(flag);
}

void AccessibilityActivationLedger::switchOff(const QList<AccessibilityActivationFlag> &flags,
                                              AccessibilityAPI &accessibility) {
    for (const AccessibilityActivationFlag &flag : flags) {
        const AXElement application = accessibility.createApplication(flag.processID);
        // Set before the write, so that an application that does not answer holds the caller only
        // briefly.
        accessibility.setMessagingTimeout(application, switchOffTimeout);
        (void)accessibility.setAttributeValue(application, flag.attribute, AXValue::boolean(false));
    }
}

bool AccessibilityActivationPolicy::shouldRequest(std::int32_t processID, Duration now) {
    const auto next = nextRequestByProcessID.constFind(processID);
    // The recorded reading itself is already due: a request at 10 s records 13 s, so 12.9 s is
    // refused and 13 s is allowed.
    if (next != nextRequestByProcessID.cend() && now < *next) {
        return false;
    }
    if (nextRequestByProcessID.size() >= maximumEntries) {
        // Keeps the table bounded at the price of forgetting every process's wait, so one asked a
        // moment ago may be asked again early.
        nextRequestByProcessID.clear();
    }
    nextRequestByProcessID.insert(processID, now + requestInterval);
    return true;
}

} // namespace dz
