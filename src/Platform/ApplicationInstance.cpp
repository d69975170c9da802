#include "Platform/ApplicationInstance.h"

namespace dz {

std::optional<QUrl> ApplicationInstance::applicationURL(const QString &text) {
    const QUrl url(text, QUrl::StrictMode);
    // QUrl lower-cases the scheme; compare the text as written too, so a URL counts only in the
    // form the desktop's handler registration names.
    if (!url.isValid() || url.isRelative() || url.scheme() != applicationScheme ||
        !text.startsWith(applicationScheme + u':')) {
        return std::nullopt;
    }
    return url;
}

QList<QUrl> ApplicationInstance::applicationURLs(const QStringList &argumentsAfterProgram) {
    QList<QUrl> urls;
    for (const QString &argument : argumentsAfterProgram) {
        if (auto url = applicationURL(argument)) {
            urls.append(std::move(*url));
        }
    }
    return urls;
}

} // namespace dz
