/*
 * Checks which files ExtraAuthorities adds to the authorities Qt trusts, first by a path and then
 * by the environment variable. The outcome is read from Qt's default SSL configuration, which the
 * whole process shares. The fixture removes its folder and the variable after each test but does
 * not take added authorities out again, so the tests create new ones instead of sharing them.
 */
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dorediz/Program/ExtraAuthorities.h"
#include "tools/google-standin/TestAuthority.h"

namespace dorediz::program {
namespace {

namespace fs = std::filesystem;

// Looks for the first certificate in the text. A text without any gives false, and the check for
// it must come first, as front() needs a non-empty list.
bool trusted(const std::string& pem) {
    const QList<QSslCertificate> wanted = QSslCertificate::fromData(QByteArray::fromStdString(pem));
    const QList<QSslCertificate> all = QSslConfiguration::defaultConfiguration().caCertificates();
    return !wanted.isEmpty() && all.contains(wanted.front());
}

class ExtraAuthoritiesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folder.
        folder = fs::temp_directory_path() / ("extra-authorities-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        ::unsetenv(ExtraAuthorities::environmentName);
        fs::remove_all(folder);
    }
    fs::path write(const std::string& name, const std::string& text) {
        // The stream is a temporary and closes with this statement, so the file is complete when
        // its path is returned.
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    }
    fs::path folder;
};

TEST_F(ExtraAuthoritiesTest, AFileOfCertificatesIsTrustedAndAnythingElseIsRefused) {
    struct Case {
        const char* name;
        std::string text;  // empty with `missing`
        bool missing;
        bool trusts;
        int authority = -1;  // whose certificate the text holds
    };
    // Each case its own authority, so one trusted earlier cannot pass for a later one.
    std::vector<tools::TestAuthority> authorities(3);
    const std::vector<Case> cases = {
        {"one certificate", authorities[0].caPEM(), false, true, 0},
        {"a certificate after other text", "notes\n" + authorities[1].caPEM(), false, true, 1},
        {"no such file", "", true, false},
        {"an empty file", "", false, false},
        {"text that is no certificate", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n", false,
         false},
        // A huge file is refused whole rather than read: nothing in it is trusted.
        {"more than 1 MiB", authorities[2].caPEM() + std::string(ExtraAuthorities::maxBytes, '\n'), false, false,
         2},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path file = c.missing ? folder / "missing.pem" : write("case" + std::to_string(i) + ".pem", c.text);
        EXPECT_EQ(ExtraAuthorities::trust(file), c.trusts);
        // Cases with no certificate keep -1 and check the result alone. The oversized file starts
        // with a valid certificate and passes the limit by that certificate's length, so this also
        // shows that a refusal left it out of Qt's list.
        if (c.authority >= 0) {
            EXPECT_EQ(trusted(authorities[static_cast<std::size_t>(c.authority)].caPEM()), c.trusts);
        }
    }
}

TEST_F(ExtraAuthoritiesTest, TheEnvironmentNamesTheFileAndUnsetTrustsNothingMore) {
    tools::TestAuthority authority;
    // An unset variable and an empty one both count as success with nothing to do, which the
    // unchanged number of authorities confirms.
    const qsizetype before = QSslConfiguration::defaultConfiguration().caCertificates().size();
    EXPECT_TRUE(ExtraAuthorities::trustFromEnvironment());
    ::setenv(ExtraAuthorities::environmentName, "", 1);
    EXPECT_TRUE(ExtraAuthorities::trustFromEnvironment());
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates().size(), before);

    ::setenv(ExtraAuthorities::environmentName, (folder / "missing.pem").c_str(), 1);
    // A file that is named but cannot be found is a failure, unlike no name at all.
    EXPECT_FALSE(ExtraAuthorities::trustFromEnvironment());
    ::setenv(ExtraAuthorities::environmentName, write("ca.pem", authority.caPEM()).c_str(), 1);
    EXPECT_TRUE(ExtraAuthorities::trustFromEnvironment());
    EXPECT_TRUE(trusted(authority.caPEM()));
}

}  // namespace
}  // namespace dorediz::program
