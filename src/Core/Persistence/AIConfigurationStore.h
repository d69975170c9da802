// The service configuration for the run, whether the user is signed in (with a generation
// counter that moves on every change of it, so work begun under the old state can tell), and
// the check requests' failure back-off, written back to "ai.requestBackoff" after every
// change. A back-off whose retry time lies more than an hour after the date it is read at (on
// load, or when asked about a date) is lowered to that hour and written back once, so neither a
// service's far date nor a wall clock put back can stop checks for longer. Main thread only.
#pragma once

#include "Models/AIConfiguration.h"
#include "DazEvizaCore/Models/AIRequestBackoff.h"
#include "DazEvizaCore/Files/UserDefaults.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace dz {

class AIConfigurationStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn WRITE setSignedIn NOTIFY isSignedInChanged)

public:
    static inline const QString requestBackoffKey = QStringLiteral("ai.requestBackoff");
    static inline const QString retiredConfigurationKey = QStringLiteral("ai.configuration");

    // `clock` gives the date a loaded back-off is measured against; it must outlive the store.
    AIConfigurationStore(std::shared_ptr<UserDefaults> defaults, AIConfiguration configuration,
                         const Clock &clock, QObject *parent = nullptr);

    [[nodiscard]] const AIConfiguration &configuration() const { return m_configuration; }

    [[nodiscard]] bool isSignedIn() const { return m_isSignedIn; }
    // Observers hear every assignment; a real change moves the generation and calls
    // `configurationChanged`.
    void setSignedIn(bool value);
    [[nodiscard]] qint64 requestGeneration() const { return m_requestGeneration; }
    std::function<void()> configurationChanged;

    [[nodiscard]] const AIRequestBackoff &requestBackoff() const { return m_requestBackoff; }
    void setRequestBackoff(const AIRequestBackoff &value);
    // Changes the back-off in place and writes it back once, when `change` returns.
    void modifyRequestBackoff(const std::function<void(AIRequestBackoff &)> &change);

    // The error a check gets while the back-off holds checks back at `date`. Bounds the
    // retry time against `date` first (see above).
    [[nodiscard]] std::optional<AIRequestSuppressedError> requestSuppression(WallTime date);

Q_SIGNALS:
    void isSignedInChanged();
    void requestBackoffChanged();

private:
    void writeBackoff();
    void boundBackoff(WallTime date);

    AIConfiguration m_configuration;
    bool m_isSignedIn = false;
    std::shared_ptr<UserDefaults> m_defaults;
    AIRequestBackoff m_requestBackoff;
    qint64 m_requestGeneration = 0;
};

} // namespace dz
