/*
 * Runs the support code against real sockets on the loopback address and checks the text helpers
 * with tables of cases. The holding tests change a flag shared by the whole process, so each one
 * that calls holdConnections() also calls acceptAll(); otherwise servers made by later tests would
 * never answer.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tools/standin-support/FormText.h"
#include "tools/standin-support/ServeOptions.h"
#include "tools/standin-support/ServingThread.h"

namespace dorediz::tools {
namespace {

TEST(ServingThreadTest, AServerStoppedRightAfterItStartsStillStopsAndAnswersWhileItRuns) {
    // Each round destroys the server right after making it. Whether stop() could overtake the
    // listen loop is a matter of timing, hence 50 tries; without the wait in start() a round could
    // hang in the join.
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
    // port() still returns the old number after stop(), but nothing listens there, so the result
    // holds no response.
    EXPECT_FALSE(httplib::Client("127.0.0.1", serving.port()).Get("/ping"));
}

// A client that comes while its stand-in is being set up is taken into the queue, not refused,
// and answered once the stand-in takes connections; servers made after that serve at once.
TEST(ServingThreadTest, HeldConnectionsWaitUntilTheStandinTakesThem) {
    // This has to come before the server is made, because the constructor reads the flag to decide
    // whether to start.
    ServingThread::holdConnections();
    httplib::Server server;
    server.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("pong", "text/plain");
    });
    ServingThread serving(server, "held server");
    // A plain socket lets this one thread send the request, see that no answer is there and only
    // then call acceptAll(). A blocking Get() would wait here for an answer that cannot come yet.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(serving.port()));
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    // "Connection: close" makes the server end the connection after its answer, which is what ends
    // the recv loop below.
    const std::string request = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    char buffer[512];
    // Nothing serves it yet: no answer is there.
    EXPECT_EQ(::recv(client, buffer, sizeof buffer, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    ServingThread::acceptAll();
    std::string answer;
    for (ssize_t got; (got = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(client);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("pong"), std::string::npos);

    // acceptAll() cleared the flag, so this server starts in its constructor.
    httplib::Server later;
    later.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("pong", "text/plain");
    });
    ServingThread laterServing(later, "later server");
    const auto again = httplib::Client("127.0.0.1", laterServing.port()).Get("/ping");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "pong");
}

// A held server stopped before it took any connection ends at once.
TEST(ServingThreadTest, AHeldServerStoppedBeforeItServedEnds) {
    ServingThread::holdConnections();
    {
        httplib::Server server;
        ServingThread serving(server, "held server");
        // Takes the server out of the held list, so the acceptAll() below does not start an object
        // that is already destroyed.
        serving.stop();
    }
    ServingThread::acceptAll();
}

TEST(ServeOptionsTest, PortsAreDecimalUpTo65535) {
    EXPECT_EQ(portOption("0"), 0);
    EXPECT_EQ(portOption("8080"), 8080);
    EXPECT_EQ(portOption("65535"), 65535);
    // "123456" fails on length, "65536" and "99999" on range, and the sign, letter and space on
    // the digit check.
    for (const char* wrong : {"", "65536", "99999", "-1", "80a", " 80", "123456"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(portOption(wrong));
    }
    EXPECT_THROW(authorityFrom("/nonexistent/authority.pem"), std::runtime_error);
}

TEST(FormTextTest, EscapesDecodeLeniently) {
    struct Case {
        const char* text;
        bool plusIsSpace;
        const char* decoded;
    };
    // "%zz%4" has a pair that is not hex and an escape cut short; both stay. "a+b%2B" shows that
    // only a literal plus becomes a space. The last case mixes upper and lower case digits.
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
    // "é" is two bytes in UTF-8, 0xC3 and 0xA9, and so becomes two escapes.
    EXPECT_EQ(percentEncoded("a b/é~-._Z9"), "a%20b%2F%C3%A9~-._Z9");
    EXPECT_EQ(percentDecoded(percentEncoded("x=1&y=%")), "x=1&y=%");
}

}  // namespace
}  // namespace dorediz::tools
