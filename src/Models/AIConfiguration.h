// What the correction pipeline needs to know about the service for the whole run.
#pragma once

#include <QUrl>

namespace dz {

struct AIConfiguration {
    QUrl serviceBaseURL;
    qint64 requestTimeoutSeconds = 30;

    bool operator==(const AIConfiguration &) const = default;
};

} // namespace dz
