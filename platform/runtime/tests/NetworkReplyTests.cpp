/*
 * Checks that a coroutine waiting on a Qt network reply ends when the reply finishes, when its
 * token is cancelled before or during the wait, and when the reply is destroyed under it. Each
 * test runs a local HTTP server on a second thread and starts fetch(), which records how it ended
 * in a Result shared with the test. Tests that have to wait spin the event loop until the Result
 * or the server reports progress.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/runtime/NetworkReply.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::platform {
namespace {

using namespace std::chrono_literals;

// A local server whose "/slow" answer waits until the test lets it go (or tears down).
class SlowServer {
  public:
    SlowServer() {
        // Runs on a server thread. The flag goes up before the handler blocks, so a test can tell
        // that the request is in flight, and the 30 s cap ends the handler even if nothing
        // releases it.
        server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            arrived_ = true;
            std::unique_lock lock(mutex_);
            release_.wait_for(lock, 30s, [this] { return released_; });
            res.set_content("late", "text/plain");
        });
        server_.Get("/fast", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the listen loop runs is lost and the join would hang.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    // The release comes before stop() and join(): a handler still blocked would otherwise hold up
    // the shutdown until its 30 s wait ran out.
    ~SlowServer() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        release_.notify_all();
        server_.stop();
        thread_.join();
    }
    QUrl url(const char* path) const {
        return QUrl(QString("http://127.0.0.1:%1%2").arg(port_).arg(path));
    }
    bool arrived() const { return arrived_; }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> arrived_{false};
    std::mutex mutex_;
    std::condition_variable release_;
    bool released_ = false;
};

struct Result {
    bool finished = false;
    bool cancelled = false;
    QByteArray body;
    std::chrono::steady_clock::time_point at;
};

// The manager is used only before the first suspension, so a test may destroy it during the wait.
// The parameters taken by value live in the coroutine frame and outlast the caller's temporaries.
Task<void> fetch(QNetworkAccessManager& nam, QUrl url, CancelToken token,
                 std::shared_ptr<Result> out) {
    const OwnedReply reply(nam.get(QNetworkRequest(url)));
    try {
        co_await awaitReply(reply.get(), token);
        out->body = reply->readAll();
    } catch (const CancelledError&) {
        out->cancelled = true;
    }
    // Taken inside the coroutine, so the cancel test measures the wait itself and not the delay
    // until the polling loop notices.
    out->at = std::chrono::steady_clock::now();
    out->finished = true;
}

TEST(RuntimeNetworkReply, FinishedReplyReturns) {
    SlowServer server;
    QNetworkAccessManager nam;
    auto out = std::make_shared<Result>();
    fetch(nam, server.url("/fast"), {}, out);
    ASSERT_TRUE(testing::spinUntil([&] { return out->finished; }));
    EXPECT_FALSE(out->cancelled);
    EXPECT_EQ(out->body, "hello");
}

TEST(RuntimeNetworkReply, CancelAbortsWithinAHundredMilliseconds) {
    SlowServer server;
    QNetworkAccessManager nam;
    CancelSource source;
    auto out = std::make_shared<Result>();
    fetch(nam, server.url("/slow"), source.token(), out);
    ASSERT_TRUE(testing::spinUntil([&] { return server.arrived(); }));
    const auto cancelledAt = std::chrono::steady_clock::now();
    source.cancel();
    ASSERT_TRUE(testing::spinUntil([&] { return out->finished; }, 2s));
    EXPECT_TRUE(out->cancelled);
    EXPECT_LT(out->at - cancelledAt, 100ms);
}

// No event loop is spun after fetch(): with a token cancelled beforehand, the coroutine has to
// reach its end within the call.
TEST(RuntimeNetworkReply, CancelledTokenAbortsBeforeWaiting) {
    SlowServer server;
    QNetworkAccessManager nam;
    CancelSource source;
    source.cancel();
    auto out = std::make_shared<Result>();
    fetch(nam, server.url("/slow"), source.token(), out);
    EXPECT_TRUE(out->finished);
    EXPECT_TRUE(out->cancelled);
}

TEST(RuntimeNetworkReply, AReplyDeletedWithItsManagerEndsTheWait) {
    SlowServer server;
    auto nam = std::make_unique<QNetworkAccessManager>();
    auto out = std::make_shared<Result>();
    fetch(*nam, server.url("/slow"), {}, out);
    ASSERT_TRUE(testing::spinUntil([&] { return server.arrived(); }));
    nam.reset();  // deletes the reply, which never finishes
    ASSERT_TRUE(testing::spinUntil([&] { return out->finished; }, 2s)) << "the wait was left suspended";
    EXPECT_TRUE(out->cancelled);
}

}  // namespace
}  // namespace dorediz::platform
