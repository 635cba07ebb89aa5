#include <gtest/gtest.h>

#include <httplib.h>

#include "tools/standin-support/FormText.h"
#include "tools/standin-support/ServingThread.h"

namespace dorediz::tools {
namespace {

TEST(ServingThreadTest, AServerStoppedRightAfterItStartsStillStopsAndAnswersWhileItRuns) {
    for (int round = 0; round < 50; ++round) {
        httplib::Server server;
        ServingThread serving(server, "test server");
        EXPECT_GT(serving.port(), 0);
    }
    httplib::Server server;
    server.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("pong", "text/plain");
    });
    ServingThread serving(server, "test server");
    httplib::Client client("127.0.0.1", serving.port());
    const auto answer = client.Get("/ping");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "pong");
    serving.stop();
    serving.stop();
    EXPECT_FALSE(httplib::Client("127.0.0.1", serving.port()).Get("/ping"));
}

TEST(FormTextTest, EscapesDecodeLeniently) {
    struct Case {
        const char* text;
        bool plusIsSpace;
        const char* decoded;
    };
    const Case cases[] = {
        {"a%20b", false, "a b"},
        {"a+b", false, "a+b"},
        {"a+b%2B", true, "a b+"},
        {"%zz%4", false, "%zz%4"},
        {"%41%", false, "A%"},
        {"%e2%82%AC", false, "\xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percentDecoded(c.text, c.plusIsSpace), c.decoded);
    }
    EXPECT_EQ(percentEncoded("a b/é~-._Z9"), "a%20b%2F%C3%A9~-._Z9");
    EXPECT_EQ(percentDecoded(percentEncoded("x=1&y=%")), "x=1&y=%");
}

}  // namespace
}  // namespace dorediz::tools
