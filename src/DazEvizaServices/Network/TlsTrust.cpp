#include "DazEvizaServices/Network/TlsTrust.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslConfiguration>

Q_LOGGING_CATEGORY(lcTls, "dz.services.tls")

namespace dz {

TlsTrustResult installTrustedCertificates() {
    TlsTrustResult result;
    result.caFile = qEnvironmentVariable("SSL_CERT_FILE");
    if (result.caFile.isEmpty()) {
        return result;
    }
    QFile file(result.caFile);
    if (!file.open(QIODevice::ReadOnly)) {
        result.fileUnreadable = true;
        qCWarning(lcTls) << "SSL_CERT_FILE is not readable; using the system CAs only:" << result.caFile;
        return result;
    }
    const auto certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        qCWarning(lcTls) << "SSL_CERT_FILE holds no PEM certificate:" << result.caFile;
        return result;
    }
    auto configuration = QSslConfiguration::defaultConfiguration();
    // Start from the full system store: an explicit CA list switches off Qt's on-demand loading
    // of system roots, so the default configuration's (possibly still empty) list is not enough.
    auto authorities = QSslConfiguration::systemCaCertificates();
    for (const auto &certificate : configuration.caCertificates()) {
        if (!authorities.contains(certificate)) {
            authorities.append(certificate);
        }
    }
    for (const auto &certificate : certificates) {
        if (!authorities.contains(certificate)) {
            authorities.append(certificate);
            ++result.addedCertificates;
        }
    }
    configuration.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    qCInfo(lcTls) << "trusting" << result.addedCertificates << "certificate(s) from" << result.caFile;
    return result;
}

} // namespace dz
