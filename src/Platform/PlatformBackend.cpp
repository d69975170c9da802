/*
 * Settles which backend a run uses. The one-argument chooseBackend() reads the environment, warns
 * about an unknown name and logs the outcome; the other overload decides from its arguments alone,
 * which lets it be tried without touching the environment. Both parse names with
 * backendFromName().
 */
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
    // Reached only by a value outside the enumeration.
    return QStringLiteral("simulated");
}

std::optional<Backend> backendFromName(const QString &name) {
    // Case and surrounding blanks are ignored, so " Linux " becomes "linux".
    const QString folded = name.trimmed().toLower();
    if (folded == QLatin1String("simulated")) {
        return Backend::simulated;
    }
    if (folded == QLatin1String("linux")) {
        return Backend::linuxDesktop;
    }
    return std::nullopt;
}

BackendChoice chooseBackend(const std::optional<QString> &requested, const QString &display, bool demo) {
    if (requested) {
        if (const auto backend = backendFromName(*requested)) {
            return {*backend, QStringLiteral("from DAZEVIZA_PLATFORM")};
        }
    }
    if (demo) {
        return {Backend::simulated, QStringLiteral("the demo")};
    }
    // A Wayland session without Xwayland names no X11 display: the real backend could see
    // nothing there.
    if (!display.trimmed().isEmpty()) {
        return {Backend::linuxDesktop, QStringLiteral("an X11 display is there")};
    }
    return {Backend::simulated, QStringLiteral("no X11 display")};
}

Backend chooseBackend(bool demo) {
    std::optional<QString> requested;
    if (qEnvironmentVariableIsSet("DAZEVIZA_PLATFORM")) {
        requested = qEnvironmentVariable("DAZEVIZA_PLATFORM");
        // An empty value passes silently, but one of blanks alone is not empty here and is warned
        // about.
        if (!backendFromName(*requested) && !requested->isEmpty()) {
            qCWarning(lcPlatform).noquote() << "DAZEVIZA_PLATFORM has an unknown value" << *requested
                                            << "- expected 'simulated' or 'linux'";
        }
    }
    // An unset DISPLAY reads as an empty string, which the decision treats as no display.
    const BackendChoice choice = chooseBackend(requested, qEnvironmentVariable("DISPLAY"), demo);
    qCInfo(lcPlatform).noquote() << "platform backend:" << backendName(choice.backend)
                                 << QLatin1Char('(') + choice.reason + QLatin1Char(')');
    return choice.backend;
}

} // namespace dz::platform
