#pragma once

#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QSslConfiguration>

#include <string>

#include "dorediz/Account/DoredizBackend.h"
#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::model::testing {

// Trusts the sign-in stand-in's test authority in this process and gives its backend table.
inline account::DoredizBackend standinBackend(const tools::SigninStandin& standin) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(standin.caPEM())));
    QSslConfiguration::setDefaultConfiguration(config);
    std::string error;
    auto table = account::DoredizBackend::parse(standin.backendSettings(), &error);
    EXPECT_TRUE(table) << error;
    return table ? std::move(*table) : account::DoredizBackend{};
}

}  // namespace dorediz::model::testing
