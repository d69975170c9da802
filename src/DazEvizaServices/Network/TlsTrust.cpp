/*
 * Extends the process-wide default TLS configuration with the certificates of the file named by
 * SSL_CERT_FILE. Each exit fills in a TlsTrustResult and logs the sentence trustSummary() builds
 * from it. If the variable is empty, or the file cannot be read or holds no certificate, the
 * default configuration is left as it was.
 */
#include "DazEvizaServices/Network/TlsTrust.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslConfiguration>

Q_LOGGING_CATEGORY(lcTls, "dz.services.tls")

namespace dz {

QString trustSummary(const TlsTrustResult &result) {
    if (result.caFile.isEmpty()) {
        return QStringLiteral("trusting the system's CA certificates (SSL_CERT_FILE is not set)");
    }
    if (result.fileUnreadable) {
        return QStringLiteral("trusting the system's CA certificates only: SSL_CERT_FILE is not readable: %1")
            .arg(result.caFile);
    }
    if (result.fileCertificates == 0) {
        return QStringLiteral("trusting the system's CA certificates only: SSL_CERT_FILE holds no PEM certificate: %1")
            .arg(result.caFile);
    }
    const QString system = QStringLiteral("trusting the system's %1 CA certificate(s)").arg(result.systemCertificates);
    // For a file of 3 certificates of which 2 were added, known is 1.
    const int known = result.fileCertificates - result.addedCertificates;
    if (result.addedCertificates == 0) {
        return system + QStringLiteral("; all %1 certificate(s) in %2 are among them").arg(known).arg(result.caFile);
    }
    QString summary = system + QStringLiteral(" and %1 more from %2").arg(result.addedCertificates).arg(result.caFile);
    if (known > 0) {
        summary += QStringLiteral(" (%1 more of its certificate(s) were among them already)").arg(known);
    }
    return summary;
}

TlsTrustResult installTrustedCertificates() {
    TlsTrustResult result;
    result.caFile = qEnvironmentVariable("SSL_CERT_FILE");
    if (result.caFile.isEmpty()) {
        qCInfo(lcTls).noquote() << trustSummary(result);
        return result;
    }
    QFile file(result.caFile);
    if (!file.open(QIODevice::ReadOnly)) {
        result.fileUnreadable = true;
        qCWarning(lcTls).noquote() << trustSummary(result);
        return result;
    }
    const auto certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    result.fileCertificates = static_cast<int>(certificates.size());
    if (certificates.isEmpty()) {
        qCWarning(lcTls).noquote() << trustSummary(result);
        return result;
    }
    auto configuration = QSslConfiguration::defaultConfiguration();
    // Start from the full system store: an explicit CA list switches off Qt's on-demand loading
    // of system roots, so the default configuration's (possibly still empty) list is not enough.
    auto authorities = QSslConfiguration::systemCaCertificates();
    // Setting a list replaces the old one, so authorities already in the default configuration are
    // carried over. They count as system certificates in the result.
    for (const auto &certificate : configuration.caCertificates()) {
        if (!authorities.contains(certificate)) {
            authorities.append(certificate);
        }
    }
    result.systemCertificates = static_cast<int>(authorities.size());
    for (const auto &certificate : certificates) {
        // The list grows during the loop, so a certificate that appears twice in the file is added
        // and counted once.
        if (!authorities.contains(certificate)) {
            authorities.append(certificate);
            ++result.addedCertificates;
        }
    }
    configuration.setCaCertificates(authorities);
    // Connections take the default configuration when they are set up, so this has to happen
    // before the first request.
    QSslConfiguration::setDefaultConfiguration(configuration);
    qCInfo(lcTls).noquote() << trustSummary(result);
    return result;
}

} // namespace dz
