/*
 * Checks how GoogleOrigin reads an origin and, from the environment variable, points the Google
 * API hosts at it. Those hosts are one process-wide value in GoogleHosts, so the fixture saves it
 * before each test and restores it after, and the tests compare against the saved copy.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "DoredizAgent/Google/GoogleHosts.h"
#include "dorediz/Program/GoogleOrigin.h"

namespace dorediz::program {
namespace {

class GoogleOriginTest : public ::testing::Test {
  protected:
    void SetUp() override { saved = agent::GoogleHosts::current(); }
    void TearDown() override {
        ::unsetenv(GoogleOrigin::environmentName);
        agent::GoogleHosts::setCurrent(saved);
    }
    agent::GoogleHosts saved;
};

// An accepted origin comes back in one form: the host in lower case and a lone final slash
// dropped. A user name, path, query or fragment makes the whole text refused rather than trimmed.
TEST_F(GoogleOriginTest, TakesOnlyHttpsOrigins) {
    const struct {
        const char* text;
        std::optional<std::string> origin;
    } cases[] = {
        {"https://127.0.0.1:41234", "https://127.0.0.1:41234"},
        {"https://127.0.0.1:41234/", "https://127.0.0.1:41234"},
        {"https://Google.Example", "https://google.example"},
        {"http://127.0.0.1:41234", std::nullopt},  // tokens never go in the clear
        {"https://user@127.0.0.1:41234", std::nullopt},
        {"https://127.0.0.1:41234/calendar/v3", std::nullopt},
        {"https://127.0.0.1:41234?x=1", std::nullopt},
        {"https://127.0.0.1:41234#top", std::nullopt},
        {"127.0.0.1:41234", std::nullopt},
        {"https://", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GoogleOrigin::parse(c.text), c.origin) << c.text;
    }
}

TEST_F(GoogleOriginTest, TheEnvironmentPointsEveryApiClientAtTheOrigin) {
    ::setenv(GoogleOrigin::environmentName, "https://127.0.0.1:41234", 1);
    // An ASSERT, as the hosts compared below mean nothing if the origin was not taken.
    ASSERT_TRUE(GoogleOrigin::useFromEnvironment());
    const agent::GoogleHosts hosts = agent::GoogleHosts::current();
    for (const std::string& origin : {hosts.calendar, hosts.drive, hosts.slides, hosts.sheets}) {
        EXPECT_EQ(origin, "https://127.0.0.1:41234");
    }
    // The web hosts of links stay Google's.
    EXPECT_EQ(hosts.docsWeb, saved.docsWeb);
    EXPECT_EQ(hosts.driveWeb, saved.driveWeb);
}

// Tells two cases apart that both leave the hosts alone: a refused origin returns false, while an
// unset variable returns true because nothing was asked for.
TEST_F(GoogleOriginTest, ARefusedOriginChangesNothing) {
    ::setenv(GoogleOrigin::environmentName, "http://127.0.0.1:41234", 1);
    EXPECT_FALSE(GoogleOrigin::useFromEnvironment());
    EXPECT_EQ(agent::GoogleHosts::current().calendar, saved.calendar);
    EXPECT_EQ(agent::GoogleHosts::current().drive, saved.drive);
    ::unsetenv(GoogleOrigin::environmentName);
    EXPECT_TRUE(GoogleOrigin::useFromEnvironment());
    EXPECT_EQ(agent::GoogleHosts::current().calendar, saved.calendar);
}

}  // namespace
}  // namespace dorediz::program
