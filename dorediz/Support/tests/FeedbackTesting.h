/*
 * Gives tests a model that makes real network requests to a local service, while its loops wait on
 * a clock moved by hand. make() builds the model and ties its callbacks to lists and counters in
 * the fixture; signIn() must follow it, and returns once the first status answer is in. run() and
 * until() turn the event loop until a task ends or a condition holds, which is what lets requests
 * make progress. Stored data lives in a directory of the test's own that goes with the fixture.
 */
#pragma once

// The feedback model against the feedback route of the sign-in stand-in over TLS, with ID
// tokens the stand-in issued, on virtual time for the loops.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dorediz/Account/AccountError.h"
#include "dorediz/Support/FeedbackModel.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/ManualClock.h"
#include "tools/signin-standin/FeedbackStandin.h"
#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::support::testing {

using tools::FeedbackStandin;
using tools::SigninStandin;
using Json = nlohmann::json;

// The stand-in's test authority trusted by this process, and its feedback route installed.
inline void serveFeedback(SigninStandin& standin, const FeedbackStandin& service) {
    // The default configuration holds for the whole process, so this has to run before the first
    // request. The authority is added to those already there and replaces none.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(standin.caPEM())));
    QSslConfiguration::setDefaultConfiguration(config);
    standin.route(service.route());
}

class FeedbackFixture : public ::testing::Test {
  protected:
    FeedbackFixture() {
        serveFeedback(standin, service);
        // Process id and test name keep tests that run side by side out of each other's defaults.
        root = std::filesystem::temp_directory_path() /
               ("feedback-tests-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run with the same id and name may have left, so that the defaults start
        // out empty.
        std::filesystem::remove_all(root);
        defaults = std::make_unique<platform::Defaults>("com.revudizer.dorediz", root / "defaults");
    }
    ~FeedbackFixture() override {
        // The model goes first, while the clock, network and defaults it points to still exist;
        // the loop then turns once more before the directory is deleted.
        model.reset();
        platform::testing::settle();
        std::filesystem::remove_all(root);
    }

    // The status poll of the models made from now on.
    platform::Clock::Duration statusInterval = FeedbackModel::statusInterval;

    // A model for `uid`, not yet signed in.
    FeedbackModel& make(std::string as = "uid-ada") {
        uid = std::move(as);
        FeedbackModel::Environment env;
        env.signInOrigin = QUrl(QString::fromStdString(standin.origin()));
        env.clock = &clock;
        env.defaults = defaults.get();
        env.network = &network;
        env.log = [this](const std::string& line) { logLines.push_back(line); };
        env.statusInterval = statusInterval;
        model = std::make_unique<FeedbackModel>(std::move(env));
        // signedIn and uid are read when a token is asked for, so a test can change them under a
        // living model.
        model->identityToken = [this](platform::CancelToken) { return token(signedIn, uid); };
        model->context = [this] { return snapshot; };
        model->onReply = [this](const std::string& text, const std::string& at) {
            replies.push_back(text + " @ " + at);
        };
        model->report = [this](const ::dorediz::Telemetry::Event& event) {
            events.push_back(event.name() + " " + event.properties().plainJson().dump());
        };
        // A status answer is counted by isAdmin being set, so this relies on a repeated false
        // being reported too.
        statusAnswers_ = model->isAdmin.subscribe([this](const bool&) { ++statusAnswers; });
        loads_ = model->loaded.subscribe([this](const bool& done) { loads += done ? 1 : 0; });
        // Subscribing may itself call the handlers, so the counters start from zero only after it.
        statusAnswers = 0;
        loads = 0;
        return *model;
    }
    // A coroutine, so the throw does not leave this call but is met where the model awaits the
    // token. The name is taken by value because the body may run after the caller's string is
    // gone.
    platform::Task<std::string> token(bool on, std::string who) {
        if (!on) {
            throw account::AccountError::notSignedIn();
        }
        co_return standin.issueIDToken(who);
    }

    // Signs in and waits for the first status answer.
    void signIn() {
        // Comes before the model is told, since its first request asks for a token at once.
        signedIn = true;
        model->setSignedIn(true);
        // The counter is reset only by make(), so a second call on the same model would not wait
        // here.
        ASSERT_TRUE(platform::testing::spinUntil([&] { return statusAnswers >= 1; }));
        platform::testing::settle();
    }
    template <typename Done>
    bool until(Done done) {
        return platform::testing::spinUntil(done);
    }
    template <typename T>
    T run(platform::Task<T> task) {
        std::optional<T> out;
        // The lambda captures nothing and takes the task and its target as parameters, because a
        // coroutine's frame keeps parameters but not the captures of a temporary closure.
        auto keep = [](platform::Task<T> t, std::optional<T>& into) -> platform::Task<void> {
            into = co_await std::move(t);
        }(std::move(task), out);
        EXPECT_TRUE(until([&] { return out.has_value(); }));
        // If the wait gave up, the check above has already failed and the test goes on with a
        // default value.
        return out.value_or(T{});
    }
    void run(platform::Task<void> task) {
        EXPECT_TRUE(until([&] { return task.isReady(); }));
        platform::testing::settle();
    }
    std::size_t count(const std::string& op) const { return service.received(op).size(); }
    // The next answer of the stand-in, whatever is asked.
    void scriptNext(Json body, int status = 200) { standin.script({{status, body.dump()}}); }

    SigninStandin standin;
    FeedbackStandin service;
    platform::ManualClock clock;
    QNetworkAccessManager network;
    std::filesystem::path root;
    std::unique_ptr<platform::Defaults> defaults;
    // Declared after the clock, network and defaults, so it is also destroyed before them.
    std::unique_ptr<FeedbackModel> model;
    std::string uid;
    bool signedIn = false;
    Json snapshot = {{"app_version", "0.1.0"}, {"channel", "release"}, {"cues", 2}};
    std::vector<std::string> logLines;
    std::vector<std::string> replies;
    std::vector<std::string> events;
    int statusAnswers = 0;
    int loads = 0;

  private:
    // Held so that the counters keep counting; each make() replaces them with subscriptions to the
    // new model.
    model::Subscription statusAnswers_;
    model::Subscription loads_;
};

}  // namespace dorediz::support::testing
