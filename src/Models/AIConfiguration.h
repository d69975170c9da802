// What the correction pipeline needs to know about the service for the whole run.
#pragma once

#include <QUrl>

namespace dz {

struct AIConfiguration {
    QUrl serviceBaseURL;
    qint64 requestTimeoutSeconds = 30;

    // The service base URL of the application's configuration and a 30 s time-out; made once,
    // on first use, and shared.
    static const AIConfiguration &standard();

    bool operator==(const AIConfiguration &) const = default;
};

} // namespace dz
