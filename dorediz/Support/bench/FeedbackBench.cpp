// One reload of a 500-message conversation that did not change, and of an admin inbox of 500
// threads, against the feedback stand-in over TLS on loopback: the whole exchange, and the
// main thread's part of it alone (parse, decode and compare; goal under 5 ms).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <filesystem>
#include <memory>
#include <string>

#include "dorediz/Support/FeedbackModel.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/ManualClock.h"
#include "tools/signin-standin/FeedbackStandin.h"
#include "tools/signin-standin/SigninStandin.h"

namespace {

using namespace dorediz;
using support::FeedbackModel;
using Json = nlohmann::json;

// Qt allows one application object at a time and keeps referring to argc and argv, so all of them
// are statics that outlive every Setup. The first call creates the application and later ones
// return the same object.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "FeedbackBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

Json context(int i) {
    return {{"app_version", "0.1.0"}, {"app_build", "42"}, {"channel", "release"},
            {"os_version", "12.5.0"}, {"camera_in_use", i % 2 == 0}, {"cues", i % 17},
            {"extension_health", "active"}, {"source", "toolbar"}};
}

// A stand-in with 500 messages for one user, or 500 users with one each, and a model signed
// in as the user or as the admin, loaded once.
struct Setup {
    QCoreApplication& app = application();  // before any QObject
    tools::SigninStandin standin;
    tools::FeedbackStandin service;
    platform::ManualClock clock;
    QNetworkAccessManager network;
    std::filesystem::path root;
    std::unique_ptr<platform::Defaults> defaults;
    // Declared last because its environment holds plain pointers to the clock, the defaults and
    // the network above, which must outlive it.
    std::unique_ptr<FeedbackModel> model;

    explicit Setup(bool admin) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(standin.caPEM())));
        QSslConfiguration::setDefaultConfiguration(config);
        standin.route(service.route());
        const std::string text(160, 'w');
        for (int i = 0; i < 500; ++i) {
            // The inbox has one thread per user, so the admin case spreads the 500 messages over
            // 500 ids, while the other case puts them all into one conversation.
            if (admin) {
                service.add("uid-" + std::to_string(i), "user", text, context(i));
            } else {
                // Every third message, i = 0, 3, ... 498, is a reply without a context: 167
                // replies against 333 messages from the user.
                service.add("uid-ada", i % 3 ? "user" : "vuda", text, i % 3 ? context(i) : Json());
            }
        }
        const std::string uid = admin ? "uid-root" : "uid-ada";
        if (admin) {
            service.addAdmin(uid);
        }
        root = std::filesystem::temp_directory_path() / ("feedback-bench-" + std::to_string(::getpid()));
        defaults = std::make_unique<platform::Defaults>("com.revudizer.dorediz", root);
        FeedbackModel::Environment env;
        env.signInOrigin = QUrl(QString::fromStdString(standin.origin()));
        env.clock = &clock;
        env.defaults = defaults.get();
        env.network = &network;
        env.log = [](const std::string&) {};
        model = std::make_unique<FeedbackModel>(std::move(env));
        const std::string token = standin.issueIDToken(uid);
        // Set before signing in, because the requests that follow need a token. The lambda owns a
        // copy of it, and each call hands out that same one.
        model->identityToken = [token](platform::CancelToken) -> platform::Task<std::string> { co_return token; };
        model->setSignedIn(true);
        // Signing in makes a status request of its own. It is awaited and its aftermath settled
        // here, so that it does not run into the first reload or into the timed ones.
        platform::testing::spinUntil([&] { return service.received("status").size() == 1; });
        platform::testing::settle();
        reload();
    }
    ~Setup() {
        // The model goes first, while the network, clock and defaults it points to still exist;
        // settling then lets the event loop finish what the model left queued before the folder is
        // removed.
        model.reset();
        platform::testing::settle();
        std::filesystem::remove_all(root);
    }
    // Drives the event loop until the task is done, for at most 30 seconds. It reports no failure
    // itself, which is why the benchmarks check the number of messages or threads before they
    // start timing.
    void reload() {
        platform::Task<void> task = model->reload();
        platform::testing::spinUntil([&] { return task.isReady(); }, std::chrono::seconds(30));
    }
};

void ReloadOfAnUnchangedConversation(benchmark::State& state) {
    Setup setup(false);
    if (setup.model->messages().size() != 500) {
        state.SkipWithError("the conversation did not load");
        return;
    }
    for (auto _ : state) {
        setup.reload();
    }
    state.counters["messages"] = static_cast<double>(setup.model->messages().size());
}

// The main thread's share: the answer's text parsed, its messages decoded and compared.
void DecodeAndCompareAnUnchangedConversation(benchmark::State& state) {
    Setup setup(false);
    // The text is made once, outside the loop, so that only parsing, decoding and comparing are
    // timed.
    const std::string body = Json{{"messages", setup.service.conversation("uid-ada")}}.dump();
    for (auto _ : state) {
        // Equal lists are the costliest to compare, since no difference ends the comparison early.
        benchmark::DoNotOptimize(FeedbackModel::messagesIn(Json::parse(body)) == setup.model->messages());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void ReloadOfAnInboxOf500Threads(benchmark::State& state) {
    Setup setup(true);
    if (setup.model->inbox().size() != 500) {
        state.SkipWithError("the inbox did not load");
        return;
    }
    for (auto _ : state) {
        setup.reload();
    }
    state.counters["threads"] = static_cast<double>(setup.model->inbox().size());
}

void DecodeAnInboxOf500Threads(benchmark::State& state) {
    Setup setup(true);
    Json threads = Json::array();
    for (const FeedbackModel::Thread& t : setup.model->inbox()) {
        // The service's answer is rebuilt from the decoded threads. The sender of the last message
        // is fixed, and a thread without a date gets an empty text.
        threads.push_back({{"uid", t.id}, {"internal", t.internalAccount}, {"last", t.last},
                           {"lastFrom", "user"}, {"unread", t.unread},
                           {"updated", t.updated ? FeedbackModel::dateText(*t.updated) : ""}});
    }
    const std::string body = Json{{"threads", threads}}.dump();
    for (auto _ : state) {
        benchmark::DoNotOptimize(FeedbackModel::threadsIn(Json::parse(body)).size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

}  // namespace

// Wall time is reported because a reload mostly waits for the exchange, which the main thread's
// CPU time would leave out. The decoding benchmarks never wait and keep CPU time.
BENCHMARK(ReloadOfAnUnchangedConversation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeAndCompareAnUnchangedConversation)->Unit(benchmark::kMillisecond);
BENCHMARK(ReloadOfAnInboxOf500Threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeAnInboxOf500Threads)->Unit(benchmark::kMillisecond);
