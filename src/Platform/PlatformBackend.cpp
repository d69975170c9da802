#include "Platform/PlatformBackend.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPlatform, "dz.platform.backend")

namespace dz::platform {

QString backendName(Backend backend) {
    switch (backend) {
    case Backend::simulated:
        return QStringLiteral("simulated");
    case Backend::linuxDesktop:
        return QStringLiteral("linux");
    }
    return QStringLiteral("simulated");
}

std::optional<Backend> backendFromName(const QString &name) {
    const QString folded = name.trimmed().toLower();
    if (folded == QLatin1String("simulated")) {
        return Backend::simulated;
    }
    if (folded == QLatin1String("linux")) {
        return Backend::linuxDesktop;
    }
    return std::nullopt;
}

Backend chooseBackend() {
    const QString requested = qEnvironmentVariable("DAZEVIZA_PLATFORM");
    if (!requested.isEmpty()) {
        if (const auto backend = backendFromName(requested)) {
            qCInfo(lcPlatform).noquote() << "platform backend:" << backendName(*backend)
                                         << "(from DAZEVIZA_PLATFORM)";
            return *backend;
        }
        qCWarning(lcPlatform).noquote() << "DAZEVIZA_PLATFORM has an unknown value" << requested
                                        << "- expected 'simulated' or 'linux'";
    }
    qCInfo(lcPlatform).noquote() << "platform backend:" << backendName(Backend::simulated) << "(default)";
    return Backend::simulated;
}

} // namespace dz::platform
