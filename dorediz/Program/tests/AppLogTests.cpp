// What a new user's day without a user service manager, a camera or a call puts in the app's
// log: each situation through the real parts that log it, read at the log's default level.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QtGlobal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizCore/Background/BackgroundStage.h"
#include "DoredizCore/Control/BackgroundSetting.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "dorediz/Program/LibraryLog.h"
#include "dorediz/Upkeep/SystemctlRequests.h"
#include "platform/system/Defaults.h"
#include "platform/system/Log.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::program {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// QCoreApplication keeps references to argc and argv, so these must live as long as it does; hence
// the statics. A process may have only one such object, which all callers share.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "DoredizProgramTests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop on the calling thread until the condition holds, with the limit in real
// time, not on a ManualClock. The condition is tested before the time, so one that already holds
// succeeds whatever the limit.
template <typename Condition>
bool pumpUntil(Condition condition, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

std::string chromium() {
    const char* chosen = std::getenv("DOREDIZ_CHROMIUM");
    return chosen && *chosen ? chosen : "/usr/bin/chromium";
}

// The canvas renderer over the real browser; its limits on a clock no one moves.
struct Canvas {
    // Declared before the renderer, which gets a pointer to it through its options: members are
    // destroyed in reverse order, so the clock outlives the renderer.
    platform::ManualClock clock;
    std::unique_ptr<agent::CueRenderer> renderer;

    explicit Canvas(const fs::path& folder) {
        agent::CueRendererOptions options;
        options.clock = &clock;
        options.executable = chromium();
        options.logPath = (folder / "chromium.log").string();
        renderer = std::make_unique<agent::CueRenderer>(std::string(), agent::CueRenderer::PresetCSS{}, options);
    }
    // Asks for one picture, of the 40 by 40 area that the grey box covers, and returns without
    // waiting; the job moves on only while the event loop runs.
    platform::Task<std::optional<std::vector<agent::CueRenderer::PagePicture>>> draw() {
        return renderer->pagePictures("<html><body><div style=\"width:40px;height:40px;background:#888\">"
                                      "</div></body></html>",
                                      {"[0, 0, 40, 40]"}, 240);
    }
    // The event loop, with the settle after each load passing on the clock; the longer
    // limits do not.
    template <typename Done>
    bool drive(Done done, std::chrono::seconds limit = 60s) {
        return pumpUntil(
            [&] {
                // A deadline at most 250 ms ahead is jumped to: with one 200 ms away the clock
                // moves on 200 ms. One 30 s away stays where it is, so a slow browser does not run
                // into its time limits. The test for max() comes first, so the subtraction is not
                // done on it.
                const auto next = clock.nextDeadline();
                if (next != platform::Clock::TimePoint::max() && next - clock.uptime() <= 250ms) {
                    clock.advance(next - clock.uptime());
                }
                return done();
            },
            limit);
    }
    // Tells that the job finished within the limit; what it drew is not looked at.
    bool drawn() {
        auto job = draw();
        return drive([&] { return job.isReady(); });
    }
};

// Each text in `said` must appear exactly once in what `happen` writes to stderr, and no text in
// `unsaid` may appear at all.
struct Situation {
    const char* name;
    std::function<void(const fs::path& folder)> happen;
    std::vector<std::string> said;
    std::vector<std::string> unsaid;
};

TEST(AppLog, ANewUsersDaySaysEachThingOnceInTheAppsWordsAtItsLevel) {
    // Made first, since the situations pump its event loop.
    application();
    ::setenv("DOREDIZ_LOG_STDERR", "1", 1);
    // Kept so that the last line can put it back for other tests in this process.
    const platform::LogLevel level = platform::Log::level();
    platform::Log::setLevel(platform::LogLevel::info);
    LibraryLog::install();

    const std::vector<Situation> situations = {
        {"the camera service without a user service manager",
         [](const fs::path& folder) {
             // Debian's systemctl where no user manager runs.
             const fs::path tool = folder / "systemctl";
             // The temporary stream closes at the end of the statement, so the script is complete
             // on disk before it is made executable and run.
             std::ofstream(tool) << "#!/bin/sh\necho 'Failed to get properties: Process "
                                    "org.freedesktop.systemd1 exited with status 1' >&2\nexit 1\n";
             ::chmod(tool.c_str(), 0755);
             // All three paths lie in the test's folder, which keeps the user's real systemctl and
             // units out of it.
             upkeep::SystemctlRequests::Options options;
             options.systemctl = tool;
             options.unitFolder = folder / "units";
             options.controlFolder = folder / "control";
             upkeep::SystemctlRequests requests(std::move(options));
             requests.submit(upkeep::ServiceRequest::properties({}));
             // The request is answered through the event loop, so the host stays unknown until
             // that has run. An ASSERT that fails in one of these lambdas leaves just the lambda;
             // the loop below still ends the capture and goes on to the next situation.
             ASSERT_TRUE(pumpUntil([&] { return requests.host() != upkeep::CameraHost::unknown; }, 10s));
             EXPECT_EQ(requests.host(), upkeep::CameraHost::app);
         },
         {"info [com.revudizer.dorediz:camera-service] no user service manager: the camera service runs as "
          "dorediz's own child"},
         {"org.freedesktop.systemd1", "Failed to get properties"}},
        {"a camera stream starts with no background effect ever used",
         [](const fs::path& folder) {
             // Stored in the test's folder, so no strikes from an earlier run or situation count
             // here.
             platform::Defaults defaults("com.revudizer.dorediz.test", folder);
             core::BackgroundStage stage{core::BackgroundStrikes(defaults, "build-1")};
             stage.reset();
             stage.reset();
         },
         {},
         {"predictions since the load"}},
        {"a camera stream starts again after the background effect ran",
         [](const fs::path& folder) {
             platform::Defaults defaults("com.revudizer.dorediz.test", folder);
             core::BackgroundStage stage{core::BackgroundStrikes(defaults, "build-1")};
             const core::BackgroundSetting blur{core::BackgroundMode::blur, std::nullopt, core::BlurStyle::soft,
                                                0.5};
             // The model must be loaded before the frames are applied, or there would be no
             // predictions to count; the check of modelKind ends the situation early if none was
             // loaded.
             stage.prepare(blur);
             stage.waitUntilIdle();
             ASSERT_TRUE(stage.modelKind());
             // Two frames make the "2 predictions" of the expected line, so the two change
             // together. The fill covers 64 * 4 = 256 bytes from the first row's start, with 0 in
             // the first frame and 90 in the second.
             for (int frame = 0; frame < 2; ++frame) {
                 const core::PixelBufferRef buffer = core::PixelBuffer::create(64, 36);
                 std::fill_n(buffer->row(0), 64 * 4, static_cast<std::uint8_t>(frame * 90));
                 stage.apply(buffer, blur);
             }
             stage.reset();
         },
         {"info [com.revudizer.dorediz.background:timing] Reset (same call), 2 predictions since the load."},
         {}},
        {"Qt converts video frames on the CPU",
         [](const fs::path&) {
             // The function's name before the note is part of the test: the note has to be found
             // inside a longer text. As a plain warning this would be a notice and show up at
             // info.
             qWarning("QRhi* initializeRHI(QRhi*) : No RHI backend. Using CPU conversion.");
         },
         {},
         {"No RHI backend"}},
        {"a canvas job's browser starts, and closes once idle",
         [](const fs::path& folder) {
             Canvas canvas(folder);
             ASSERT_TRUE(canvas.drawn());
             // Without a running browser here, the wait below for a pid of 0 would succeed at once
             // and prove nothing.
             ASSERT_NE(canvas.renderer->browserPid(), 0);
             // Canvas leaves idleClose at its default, so a default-made options object gives the
             // very time to pass. It is moved by hand because drive does not jump to distant
             // deadlines.
             canvas.clock.advance(agent::CueRendererOptions{}.idleClose);
             ASSERT_TRUE(canvas.drive([&] { return canvas.renderer->browserPid() == 0; }));
         },
         {},
         {"started (pid", "the browser closes until the next one"}},
        {"the app quits while a canvas job makes its page blank",
         [](const fs::path& folder) {
             Canvas canvas(folder);
             ASSERT_TRUE(canvas.drawn());
             // A browser that does not answer holds the next job at its blank page.
             const pid_t browser = canvas.renderer->browserPid();
             // kill takes 0 and negative numbers for groups of processes, so a missing pid must
             // not reach it: 0 would stop the test itself.
             ASSERT_GT(browser, 0);
             ASSERT_EQ(::kill(browser, SIGSTOP), 0);
             auto job = canvas.draw();
             // The condition never holds, so this pumps events for the full second to let the job
             // get as far as the stopped browser; its false result is expected.
             canvas.drive([] { return false; }, 1s);
             ASSERT_FALSE(job.isReady());
             // The renderer goes while its job is still pending, as when the app quits. The job
             // must finish all the same, which the last check waits for.
             canvas.renderer.reset();
             ::kill(browser, SIGCONT);
             ASSERT_TRUE(canvas.drive([&] { return job.isReady(); }));
         },
         {},
         {"could not be made blank"}},
    };
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.name);
        // A new folder for each situation, so no settings or files carry over. It outlives
        // everything `happen` creates, and what those objects log as they are destroyed is
        // captured too.
        platform::testing::TestFolder folder;
        ::testing::internal::CaptureStderr();
        s.happen(folder.path());
        const std::string logged = ::testing::internal::GetCapturedStderr();
        for (const std::string& line : s.said) {
            std::size_t times = 0;
            // Counts every occurrence, so a line logged twice fails just as a missing one does.
            for (auto at = logged.find(line); at != std::string::npos; at = logged.find(line, at + 1)) {
                ++times;
            }
            EXPECT_EQ(times, 1u) << "said once: " << line << "\n" << logged;
        }
        for (const std::string& text : s.unsaid) {
            EXPECT_EQ(logged.find(text), std::string::npos) << "not at info: " << text << "\n" << logged;
        }
    }
    platform::Log::setLevel(level);
}

}  // namespace
}  // namespace dorediz::program
