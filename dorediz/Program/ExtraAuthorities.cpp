/*
 * Adds the certificates of a PEM file to the process's default TLS configuration; a file that
 * fails a check leaves that configuration as it was.
 */
#include "dorediz/Program/ExtraAuthorities.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdlib>

namespace dorediz::program {

bool ExtraAuthorities::trust(const std::filesystem::path& file) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly) || in.size() > maxBytes) {
        return false;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(in.read(maxBytes + 1));
    if (certificates.isEmpty()) {
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Extends a copy, so the authorities already there stay and nothing takes effect until the
    // copy is set back.
    config.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

bool ExtraAuthorities::trustFromEnvironment() {
    const char* named = std::getenv(environmentName);
    return !named || !*named || trust(named);
}

}  // namespace dorediz::program
