#include "Core/Persistence/AIConfigurationStore.h"

namespace dz {

AIConfigurationStore::AIConfigurationStore(std::shared_ptr<UserDefaults> defaults, AIConfiguration configuration,
                                           const Clock &clock, QObject *parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_defaults(std::move(defaults)) {
    // A stored back-off that is missing, not data or unreadable gives way to the default in
    // memory; the stored value stays until the next write-back.
    if (const auto bytes = m_defaults->data(requestBackoffKey)) {
        if (auto stored = AIRequestBackoff::decode(*bytes)) {
            m_requestBackoff = std::move(*stored);
            boundBackoff(clock.wallTime());
        }
    }
    m_defaults->removeObject(retiredConfigurationKey);
}

void AIConfigurationStore::setSignedIn(bool value) {
    const bool old = std::exchange(m_isSignedIn, value);
    Q_EMIT isSignedInChanged();
    if (old == value) {
        return;
    }
    ++m_requestGeneration;
    if (configurationChanged) {
        configurationChanged();
    }
}

void AIConfigurationStore::setRequestBackoff(const AIRequestBackoff &value) {
    m_requestBackoff = value;
    writeBackoff();
}

void AIConfigurationStore::modifyRequestBackoff(const std::function<void(AIRequestBackoff &)> &change) {
    change(m_requestBackoff);
    writeBackoff();
}

void AIConfigurationStore::writeBackoff() {
    Q_EMIT requestBackoffChanged();
    // A back-off that cannot be written (a delay JSON cannot hold) leaves the stored one.
    if (const auto bytes = m_requestBackoff.encode()) {
        m_defaults->set(requestBackoffKey, DefaultsValue(*bytes));
    }
}

void AIConfigurationStore::boundBackoff(WallTime date) {
    if (m_requestBackoff.boundRetryAfter(date)) {
        writeBackoff();
    }
}

std::optional<AIRequestSuppressedError> AIConfigurationStore::requestSuppression(WallTime date) {
    boundBackoff(date);
    if (const auto retryAfter = m_requestBackoff.activeRetryAfter(date)) {
        return AIRequestSuppressedError{*retryAfter};
    }
    return std::nullopt;
}

} // namespace dz
