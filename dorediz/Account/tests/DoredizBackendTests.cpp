/*
 * Checks how the backend settings table is parsed, loaded from disk and turned into addresses.
 * Tests start from a complete JSON text in which a field or two can be varied, parse it, and look
 * at the addresses derived from it or at the error text that comes with a refusal. The tests that
 * write files use the temporary folder, under names that carry the process id so that parallel
 * runs stay apart, and remove what they wrote at the end. One test loads the settings file of the
 * source tree, so a bad edit there fails here.
 */
#include <gtest/gtest.h>

#include <QUrlQuery>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dorediz/Account/DoredizBackend.h"

namespace dorediz::account {
namespace {

// The sign-in origin and the key vary; the other fields hold fixed https addresses, so a refusal
// can be traced to the field a test changed. Two tests edit the result as text: one finds the
// agent address by its exact spelling, the other inserts a field right after the opening brace.
std::string table(const std::string& signIn, const std::string& key = "test-key") {
    return R"({"signInOrigin": ")" + signIn + R"(", "agentTurnURL": "https://agent.example",
      "productSite": "https://site.example", "mcpOrigin": "https://mcp.example",
      "assistantWebApp": "https://assistant.example", "grokWebApp": "https://grok.example",
      "analyticsHost": "https://analytics.example",
      "identityToolkitOrigin": "https://idt.example", "secureTokenOrigin": "https://st.example",
      "identityAPIKey": ")" + key + R"("})";
}

TEST(DoredizBackend, TheConnectorPageCarriesItsThreeItemsInOrder) {
    const auto backend = DoredizBackend::parse(table("https://signin.example"));
    ASSERT_TRUE(backend);
    const QUrl url = backend->claudeConnectURL();
    EXPECT_EQ(url.host().toStdString(), "assistant.example");
    EXPECT_EQ(url.path().toStdString(), "/customize/connectors");
    // Full decoding turns the percent-encoded connector address back into plain text, so it can be
    // parsed as a URL of its own below. queryItems keeps the order of the query, which is why the
    // checks go by index.
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].first.toStdString(), "modal");
    EXPECT_EQ(items[0].second.toStdString(), "add-custom-connector");
    EXPECT_EQ(items[1].first.toStdString(), "connectorName");
    EXPECT_EQ(items[1].second.toStdString(), "dorediz");
    EXPECT_EQ(items[2].first.toStdString(), "connectorUrl");
    const QUrl connector(items[2].second);
    EXPECT_EQ(connector.scheme().toStdString(), "https");
    EXPECT_EQ(connector.host().toStdString(), "mcp.example");
    EXPECT_EQ(connector.path().toStdString(), "/mcp");
    EXPECT_EQ(backend->connectPageURL().toString().toStdString(), "https://site.example/connect");
    EXPECT_EQ(backend->termsPageURL().toString().toStdString(), "https://site.example/terms");
    EXPECT_EQ(backend->privacyPageURL().toString().toStdString(), "https://site.example/privacy");
    EXPECT_EQ(backend->mcpServerURL().toString().toStdString(), "https://mcp.example/mcp");
    EXPECT_EQ(connector, backend->mcpServerURL());
    EXPECT_EQ(backend->grokWebApp().host().toStdString(), "grok.example");
}

TEST(DoredizBackend, BackendPathsFollowTheOriginAfterExactlyOneSlash) {
    struct Case {
        const char* origin;
        const char* path;
    };
    for (const Case& c : {Case{"https://signin.example", "api/deleteAccount"},
                          Case{"https://signin.example/", "api/deleteAccount"},
                          Case{"https://signin.example", "/api/deleteAccount"},
                          Case{"https://signin.example/", "//api/deleteAccount"}}) {
        SCOPED_TRACE(std::string(c.origin) + " + " + c.path);
        const auto backend = DoredizBackend::parse(table(c.origin));
        ASSERT_TRUE(backend);
        EXPECT_EQ(backend->backendURL(c.path).toString().toStdString(),
                  "https://signin.example/api/deleteAccount");
    }
}

TEST(DoredizBackend, AnAgentAtALoopbackAddressRunsOnThisComputer) {
    struct Case {
        const char* agent;
        bool here;
    };
    // The first is the local backend's table (scripts/local-backend), the last the maker's.
    const Case cases[] = {{"http://127.0.0.1:40123", true}, {"http://localhost:8080", true},
                          {"http://[::1]:9000", true},      {"https://127.0.0.1", true},
                          {"https://agent.example", false}, {"https://agent.dorediz.com", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent);
        std::string text = table("https://signin.example");
        const std::string maker = "https://agent.example";
        // Swaps the agent address alone. If its spelling in the helper changes, find gives npos
        // and replace throws std::out_of_range, so the two must be edited together.
        text.replace(text.find(maker), maker.size(), c.agent);
        std::string error;
        const auto backend = DoredizBackend::parse(text, &error);
        ASSERT_TRUE(backend) << error;
        EXPECT_EQ(backend->agentOnThisComputer(), c.here);
    }
}

TEST(DoredizBackend, ASignInOriginAtALoopbackAddressKeepsTheSpeechServiceOnThisComputer) {
    struct Case {
        const char* signIn;
        bool here;
    };
    const Case cases[] = {{"http://127.0.0.1:40111", true}, {"http://localhost:8080", true},
                          {"https://[::1]:9000", true},     {"https://signin.example", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signIn);
        std::string error;
        const auto backend = DoredizBackend::parse(table(c.signIn), &error);
        ASSERT_TRUE(backend) << error;
        EXPECT_EQ(backend->speechOnThisComputer(), c.here);
    }
}

// The "+" in the key matters: servers that decode a query as form data read a bare "+" as a space,
// so it must go out as %2B. A key of letters alone would pass even with the encoding missing.
TEST(DoredizBackend, TheKeyRidesOnlyInTheIdentityRequests) {
    const auto backend = DoredizBackend::parse(table("https://signin.example", "Qb7+key"));
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->identityToolkitURL("v1/accounts:lookup").toString(QUrl::FullyEncoded).toStdString(),
              "https://idt.example/v1/accounts:lookup?key=Qb7%2Bkey");
    EXPECT_EQ(backend->secureTokenURL("v1/token").toString(QUrl::FullyEncoded).toStdString(),
              "https://st.example/v1/token?key=Qb7%2Bkey");
    EXPECT_FALSE(backend->backendURL("desktop-login").hasQuery());
    // Redaction looks for the raw key and replaces each occurrence, whether it stands in an
    // address or in loose text.
    EXPECT_EQ(backend->redacted("failed: https://idt.example/v1/token?key=Qb7+key and Qb7+key"),
              "failed: https://idt.example/v1/token?key=<key> and <key>");
}

TEST(DoredizBackend, OriginsThatCouldLeakTokensAreRefused) {
    struct Case {
        const char* origin;
        bool accepted;
    };
    for (const Case& c : {Case{"https://signin.example", true},
                          Case{"http://127.0.0.1:8080", true},
                          Case{"http://localhost:8080", true},
                          Case{"http://[::1]:8080", true},
                          Case{"http://signin.example", false},
                          Case{"http://10.0.0.1", false},
                          Case{"ftp://signin.example", false},
                          Case{"https://signin.example/sub", false},
                          Case{"https://signin.example?x=1", false},
                          Case{"https://user@signin.example", false},
                          Case{"signin.example", false},
                          Case{"", false}}) {
        SCOPED_TRACE(c.origin);
        std::string error;
        const auto backend = DoredizBackend::parse(table(c.origin), &error);
        EXPECT_EQ(backend.has_value(), c.accepted) << error;
        if (!c.accepted) {
            // The message has to name the field, so that whoever edits the settings can tell which
            // of the many addresses was refused.
            EXPECT_NE(error.find("signInOrigin"), std::string::npos) << error;
        }
    }
}

TEST(DoredizBackend, TheUpdateFeedIsOptionalAndOnlyHttpsOrThisMachine) {
    EXPECT_TRUE(DoredizBackend::parse(table("https://signin.example"))->updateFeed().isEmpty());
    struct Case {
        const char* feed;
        bool accepted;
    };
    // Unlike an origin, the feed may have a path, but the rules for schemes and user names are the
    // same.
    for (const Case& c : {Case{"https://updates.example/feed.json", true}, Case{"http://127.0.0.1:9/feed.json", true},
                          Case{"http://updates.example/feed.json", false}, Case{"file:///etc/feed.json", false},
                          Case{"https://user@updates.example/feed.json", false}, Case{"feed.json", false}}) {
        SCOPED_TRACE(c.feed);
        std::string text = table("https://signin.example");
        // Index 1 is right after the opening brace, so the new field becomes the first one and
        // needs the trailing comma.
        text.insert(1, std::string(R"("updateFeed": ")") + c.feed + "\", ");
        std::string error;
        const auto backend = DoredizBackend::parse(text, &error);
        ASSERT_EQ(backend.has_value(), c.accepted) << error;
        if (backend) {
            EXPECT_EQ(backend->updateFeed().toString().toStdString(), c.feed);
        }
    }
}

TEST(DoredizBackend, ASettingsFileWithoutTheKeyOrTooLargeIsRefused) {
    std::string error;
    EXPECT_FALSE(DoredizBackend::parse(table("https://signin.example", ""), &error));
    EXPECT_NE(error.find("identityAPIKey"), std::string::npos);
    // "[1, 2]" is valid JSON but not an object. The 100000 open brackets must come back as a
    // refusal too, not as a crash from deep nesting.
    EXPECT_FALSE(DoredizBackend::parse("[1, 2]", &error));
    EXPECT_FALSE(DoredizBackend::parse(std::string(100000, '['), &error));

    const auto file = std::filesystem::temp_directory_path() /
                      ("dorediz-backend-" + std::to_string(::getpid()) + ".json");
    {
        std::ofstream out(file);
        // The padding is 70 * 1024 = 71680 spaces, which JSON ignores, so the content stays valid
        // and size alone can be the reason for the refusal. The same table without padding loads
        // below.
        out << table("https://signin.example") << std::string(70 * 1024, ' ');
    }
    EXPECT_FALSE(DoredizBackend::load(file, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    {
        // Opening the stream again truncates the file, and the inner scope closes it, which
        // flushes the text before load reads it.
        std::ofstream out(file);
        out << table("https://signin.example");
    }
    EXPECT_TRUE(DoredizBackend::load(file, &error)) << error;
    std::filesystem::remove(file);
}

TEST(DoredizBackend, OnlyARegularFileIsReadAsASettingsFile) {
    // A FIFO nobody writes to, a device without end and a folder are refused without a wait.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("dorediz-backend-kinds-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "folder.json");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, so a load
    // that opened first and checked the kind later would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
    const struct {
        std::filesystem::path file;
        const char* said;
    } cases[] = {
        {folder / "fifo.json", " is not a regular file"},
        {"/dev/zero", " is not a regular file"},
        {folder / "folder.json", " is not a regular file"},
        {folder / "missing.json", " does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        std::string error;
        EXPECT_FALSE(DoredizBackend::load(c.file, &error));
        // The whole message is compared: the path as given, then the reason. A missing file has a
        // reason of its own, apart from files of the wrong kind.
        EXPECT_EQ(error, c.file.string() + c.said);
    }
    std::filesystem::remove_all(folder);
}

TEST(DoredizBackend, TheShippedSettingsFileIsUsableAndTheVariableNamesAnother) {
    const auto shipped = std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "resources/backend.json";
    std::string error;
    const auto backend = DoredizBackend::load(shipped, &error);
    ASSERT_TRUE(backend) << error;
    EXPECT_EQ(backend->signInOrigin().scheme().toStdString(), "https");

    ::setenv("DOREDIZ_BACKEND", "/some/where/backend.json", 1);
    // The variable's value is returned as it stands; the path need not exist.
    EXPECT_EQ(DoredizBackend::settingsPath(), std::filesystem::path("/some/where/backend.json"));
    ::unsetenv("DOREDIZ_BACKEND");
    // Without the variable only the file name is pinned here, not the folder.
    EXPECT_EQ(DoredizBackend::settingsPath().filename(), "backend.json");
}

}  // namespace
}  // namespace dorediz::account
