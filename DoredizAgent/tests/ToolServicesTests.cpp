/*
 * Exercises the set of closures through which chat tools reach the app: an empty set, one set
 * replacing another inside an executor, and closures lent by an owner that may be gone. In the
 * last case a worker thread calls the closures while the test thread drives the event loop,
 * because lent closures run on the main thread. The same calls are then repeated after the owner
 * is released, and must end with empty results instead of hanging or touching it.
 */
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "DoredizAgent/Services/ServiceHops.h"
#include "DoredizAgent/Services/ToolServices.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::agent {
namespace {

// Stands for the app object whose state the closures reach.
struct App {
    std::string look = "glass";
    int deckReports = 0;
    // Lets a closure report the thread it really ran on, which the caller could not learn from the
    // result alone.
    bool onMain() const { return platform::MainThread::isCurrent(); }
};

TEST(ToolServicesTest, NoneGivesNothingAndLeavesEveryOptionalClosureAbsent) {
    const ToolServices none = ToolServices::none();
    // These two are called without a check first, so even the empty set must hold something
    // callable for them; the closures below are only tested for presence.
    EXPECT_EQ(none.transcript(0.0, std::nullopt), std::nullopt);
    EXPECT_EQ(none.presetCSS("glass"), std::nullopt);
    EXPECT_FALSE(none.inspectWebsite || none.renderCanvas || none.renderPDFPage ||
                 none.renderSlide || none.deckMade || none.pdfText || none.renderOriginal ||
                 none.renderOnly || none.themeWritten || none.themeRefused ||
                 none.styleRestored || none.deckRebuilt || none.deckBuilt ||
                 none.offerGoogleFile);
    EXPECT_FALSE(none.deckPipeline);
}

TEST(ToolServicesTest, TheSecondValueReplacesTheFirstAndCopiesShareTheClosures) {
    // The count sits behind a shared_ptr, so copies of the closure that captures it all raise the
    // same integer.
    auto calls = std::make_shared<int>(0);
    // The transcript closure is given as nullptr, yet calling it further down must yield nullopt
    // and not throw.
    ToolServices first(nullptr, [](std::string_view look) -> std::optional<std::string> {
        return "/* " + std::string(look) + " */";
    });
    ChatToolExecutor tools(Workspace("/nonexistent"), first);
    EXPECT_EQ(tools.services.presetCSS("dark"), "/* dark */");
    EXPECT_EQ(tools.services.transcript(std::nullopt, std::nullopt), std::nullopt);

    ToolServices full(
        [](std::optional<double> from, std::optional<double>) {
            // The lower bound comes back as the line's start, so the call with 1.5 proves that the
            // argument got through.
            return std::optional<std::vector<TranscriptLine>>(
                {TranscriptLine("l1", from.value_or(0), 2, Speaker::you, "Hello")});
        },
        first.presetCSS);
    full.deckMade = [calls](std::string, std::string) { ++*calls; };
    full.deckPipeline = true;
    // Swaps the services of an executor that already exists. The copy is taken afterwards, so it
    // carries the second value too.
    tools.services = full;
    const ChatToolExecutor copy = tools;
    copy.services.deckMade("talk", "import");
    tools.services.deckMade("talk", "agent");
    EXPECT_EQ(*calls, 2);
    EXPECT_TRUE(copy.services.deckPipeline);
    EXPECT_EQ(copy.services.transcript(1.5, std::nullopt)->at(0).start, 1.5);
}

TEST(ToolServicesTest, LentClosuresRunOnTheMainThreadAndGiveNothingOnceTheOwnerIsGone) {
    auto app = std::make_shared<App>();
    // The closures hold the owner by weak_ptr, so services does not keep it alive and the reset
    // further down really destroys it.
    ToolServices services(nullptr, Lent<std::optional<std::string>(std::string_view)>::by(
                                       std::weak_ptr<App>(app),
                                       [](App& a, std::string_view look) -> std::optional<std::string> {
                                           // This text differs from both "ok" and nullopt, so a
                                           // wrong thread cannot be mistaken for a look that does
                                           // not match.
                                           if (!a.onMain()) return "off the main thread";
                                           return look == a.look ? std::optional<std::string>("ok")
                                                                 : std::nullopt;
                                       }));
    services.deckMade = Lent<void(std::string, std::string)>::by(
        std::weak_ptr<App>(app), [](App& a, std::string, std::string) {
            // A call off the main thread leaves the count at 0, so the expected 1 checks the
            // thread as well as the call.
            if (a.onMain()) ++a.deckReports;
        });
    services.renderCanvas = Lent<platform::Task<std::optional<CanvasRender>>(
        std::optional<std::set<std::string>>)>::by(std::weak_ptr<App>(app),
                                                   [](App& a, std::optional<std::set<std::string>>)
                                                       -> platform::Task<std::optional<CanvasRender>> {
                                                       CanvasRender render;
                                                       render.scriptErrors = {a.onMain() ? "main" : "off"};
                                                       co_return render;
                                                   });
    services.offerGoogleFile = Lent<platform::Task<bool>(GoogleFileLink)>::by(
        std::weak_ptr<App>(app),
        [](App& a, GoogleFileLink) -> platform::Task<bool> { co_return a.onMain(); });

    // From a pool thread, as the tools call them.
    std::optional<std::string> preset;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        preset = services.presetCSS("glass");
        services.deckMade("talk", "import");
        done = true;
    });
    // The event loop must turn before the join: joining at once would block the main thread that
    // the worker's calls are waiting for.
    EXPECT_TRUE(platform::testing::spinUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(preset, "ok");
    EXPECT_EQ(app->deckReports, 1);

    std::optional<std::optional<CanvasRender>> render;
    std::optional<bool> offered;
    // The coroutine reaches its captures through this closure object, so the lambda is kept in a
    // variable that outlives the tasks it makes.
    auto awaitBoth = [&]() -> platform::Task<void> {
        render = co_await services.renderCanvas(std::nullopt);
        // Made before the co_await: g++ 12 destroys temporaries made inside one twice.
        const GoogleFileLink link{GoogleFileLink::Kind::slides, "1abcdefghijklmnopqrstuvwxyz"};
        auto offer = services.offerGoogleFile(link);
        offered = co_await std::move(offer);
    };
    {
        auto task = awaitBoth();
        // offered is assigned last, so once it has a value render has been assigned too.
        EXPECT_TRUE(platform::testing::spinUntil([&] { return offered.has_value(); }));
    }
    // The outer optional tells that the await finished, the inner one that it produced a render.
    ASSERT_TRUE(render && *render);
    EXPECT_EQ((*render)->scriptErrors, std::vector<std::string>{"main"});
    EXPECT_EQ(offered, true);

    // The app goes: none, false and nothing, from any thread.
    app.reset();
    // Without this the second wait would end at once on the flag left from the first worker.
    done = false;
    std::thread late([&] {
        preset = services.presetCSS("glass");
        services.deckMade("talk", "import");
        done = true;
    });
    EXPECT_TRUE(platform::testing::spinUntil([&] { return done.load(); }));
    late.join();
    EXPECT_EQ(preset, std::nullopt);
    render.reset();
    offered.reset();
    {
        auto task = awaitBoth();
        EXPECT_TRUE(platform::testing::spinUntil([&] { return offered.has_value(); }));
    }
    // The task still ends when the owner is gone: the outer optional is set and only the inner one
    // is empty.
    ASSERT_TRUE(render);
    EXPECT_FALSE(render->has_value());
    EXPECT_EQ(offered, false);
}

}  // namespace
}  // namespace dorediz::agent
