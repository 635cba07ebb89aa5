// The browser layer against Debian's real Chromium, headless, on pages in a temporary
// folder. Each test has a short-lived browser of its own; every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "platform/browser/Browser.h"
#include "platform/browser/BrowserPage.h"
#include "platform/browser/BrowserProcesses.h"
#include "platform/browser/RequestGuard.h"
#include "platform/browser/tests/BrowserTestSupport.h"
#include "platform/system/Base64.h"
#include "platform/system/ManualClock.h"

namespace dorediz::platform {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::PageFolder;

// A handler's subscription, ended with its scope; `Source` is a Browser or a BrowserPage.
template <typename Source>
class Subscription {
  public:
    // Takes over an id that subscribe() already returned; it does not subscribe by itself. The
    // source is held by reference, so it must outlive this object: declare it earlier in the same
    // scope.
    Subscription(Source& source, int id) : source_(source), id_(id) {}
    ~Subscription() { source_.unsubscribe(id_); }
    // A copy would end the same id a second time when it goes out of scope.
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

  private:
    Source& source_;
    int id_;
};

// Filters browserProcesses() down to those marked as page renderers, as a snapshot of this moment.
// It can be empty just after a page opens, so a caller that needs one waits with eventually() or
// loads a page first.
std::vector<pid_t> pageProcesses(pid_t browser) {
    std::vector<pid_t> found;
    for (const auto& process : browserProcesses(browser)) {
        if (process.pageRenderer) {
            found.push_back(process.pid);
        }
    }
    return found;
}

// googletest builds a new fixture for each test, so no test sees another's browser, profile or
// files. Members are destroyed in reverse order: the browser goes before the folder its pages were
// loaded from.
class ChromiumTest : public ::testing::Test {
  protected:
    void SetUp() override {
        browser = std::make_unique<Browser>(BrowserOptions{});
        // A fatal failure in SetUp() keeps the test body from running, which is why the bodies use
        // `browser` without checking it.
        ASSERT_TRUE(browser->launch()) << browser->error();
    }

    // Uses EXPECT because the ASSERT macros return nothing and cannot stand in a function that
    // returns a value. A failed open therefore comes back as null, and each caller asserts on the
    // page before using it.
    std::unique_ptr<BrowserPage> openPage(BrowserPageOptions options = {}) {
        std::string error;
        auto page = BrowserPage::open(*browser, options, &error);
        EXPECT_TRUE(page) << error;
        return page;
    }

    // Console lines of `page`, collected on the connection thread.
    struct Console {
        // Guards `lines`, which the connection thread appends to while the test thread searches or
        // clears it.
        std::mutex mutex;
        std::vector<std::string> lines;
        // Matches a whole line exactly, not a part of one.
        bool has(const std::string& line) {
            std::lock_guard lock(mutex);
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        }
    };
    // Call this before navigating, or lines logged during the load are missed. The handler is
    // never unsubscribed; it shares ownership of the Console, so an event that arrives after the
    // test has dropped its own pointer still writes to live memory.
    std::shared_ptr<Console> collectConsole(BrowserPage& page) {
        auto console = std::make_shared<Console>();
        page.subscribe([console](const BrowserEvent& event) {
            if (event.method == "Runtime.consoleAPICalled") {
                std::lock_guard lock(console->mutex);
                console->lines.push_back(BrowserPage::consoleText(event.params));
            }
        });
        return console;
    }

    PageFolder folder;
    std::unique_ptr<Browser> browser;
};

TEST_F(ChromiumTest, LaunchesWithAFreshProfileThatCloseRemoves) {
    const std::string profile = browser->userDataDir();
    ASSERT_FALSE(profile.empty());
    struct stat status {};
    ASSERT_EQ(::stat(profile.c_str(), &status), 0);
    // st_mode also holds the file type, so the mask keeps just the permission bits. 0700 means no
    // other user can look into the profile.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_GT(browser->pid(), 0);
    browser->close();
    EXPECT_FALSE(browser->running());
    EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST_F(ChromiumTest, NavigatesEvaluatesAndReportsLoadErrors) {
    folder.write("page.html",
                 "<title>t</title><script>window.answer = 6 * 7;"
                 "console.log('ready', 1, true)</script>");
    auto page = openPage();
    ASSERT_TRUE(page);
    // Subscribed before the load because the page logs while it is being parsed. The three console
    // arguments arrive as one line joined by spaces, "ready 1 true".
    auto console = collectConsole(*page);

    const PageLoad load = page->navigate(folder.url("page.html"), 20s);
    EXPECT_TRUE(load.ok) << load.errorText;
    EXPECT_EQ(page->evaluate("window.answer", false, 10s).value, 42);
    // With the third argument true the reply waits for the promise: after 50 ms it yields the
    // title "t" plus "!", that is "t!". The other calls pass false and take the value at once.
    const auto later = page->evaluate(
        "new Promise(resolve => setTimeout(() => resolve(document.title + '!'), 50))", true, 10s);
    EXPECT_TRUE(later.ok) << later.error;
    EXPECT_EQ(later.value, "t!");
    const auto thrown = page->evaluate("(() => { throw new Error('boom') })()", false, 10s);
    EXPECT_FALSE(thrown.ok);
    EXPECT_NE(thrown.error.find("boom"), std::string::npos) << thrown.error;
    EXPECT_TRUE(eventually([&] { return console->has("ready 1 true"); }));

    // Never written to the folder, so the load itself fails and the network error name must come
    // through in errorText.
    const PageLoad missing = page->navigate(folder.url("missing.html"), 20s);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.errorText, "net::ERR_FILE_NOT_FOUND");
}

// The arguments of every process now running, by pid.
std::map<pid_t, std::string> commandLines() {
    std::map<pid_t, std::string> lines;
    for (const auto& item : std::filesystem::directory_iterator("/proc")) {
        const std::string name = item.path().filename();
        // In /proc the folders named by digits alone are processes; entries such as "self" or
        // "meminfo" are skipped, which also keeps std::stol below from throwing on them.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process can end between the listing and this read. The stream then yields nothing and
        // the entry is dropped below, as are kernel threads, whose command line is empty.
        std::ifstream in(item.path() / "cmdline");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The kernel separates arguments with null bytes; as spaces they make one line that can be
        // searched and printed.
        std::replace(text.begin(), text.end(), '\0', ' ');
        if (!text.empty()) {
            lines[static_cast<pid_t>(std::stol(name))] = text;
        }
    }
    return lines;
}

// A browser runs only what its page needs and keeps everything to its own profile: Chromium's
// crash handlers kept their database in the user's own ~/.config/chromium, and its hidden
// window's omnibox held a renderer of its own. The headless shell starts no crash handler, and
// every other process of the browser stays in its tree. Closed, it leaves no process behind,
// crash handlers that left its tree included.
TEST(ChromiumProcessTest, ABrowserKeepsToItsProfileAndLeavesNoProcessBehind) {
    // Serves both as the user's home and as the folder the page is loaded from. Declared before
    // the browser, so it is removed after it.
    PageFolder home;
    // The user's folders, for the browser to start in.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    // XDG_CONFIG_HOME is set as well because, where it is defined, it takes precedence over the
    // .config folder below HOME.
    for (const auto& [name, value] :
         {std::pair{"HOME", home.path().string()},
          std::pair{"XDG_CONFIG_HOME", (home.path() / ".config").string()}}) {
        const char* given = std::getenv(name);
        // Copied into a string because the setenv() that follows may invalidate the pointer from
        // getenv(). An empty optional records that the variable was not set, which differs from
        // being set to an empty string.
        saved.emplace_back(name, given ? std::optional<std::string>(given) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    Browser browser(BrowserOptions{});
    // The result is only kept here and asserted after the variables are restored. A failing ASSERT
    // returns at once and would leave the changed HOME to every later test in this process.
    const bool launched = browser.launch();
    for (const auto& [name, value] : saved) {
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ASSERT_TRUE(launched) << browser.error();
    std::string error;
    auto page = BrowserPage::open(browser, {}, &error);
    ASSERT_TRUE(page) << error;
    home.write("page.html", "<p>card</p>");
    const PageLoad load = page->navigate(home.url("page.html"), 20s);
    EXPECT_TRUE(load.ok) << load.errorText;
    ASSERT_TRUE(eventually([&] { return !pageProcesses(browser.pid()).empty(); }));

    const BrowserReply targets = browser.call("Target.getTargets");
    ASSERT_TRUE(targets.ok()) << targets.error;
    for (const auto& target : targets.result.at("targetInfos")) {
        EXPECT_NE(target.value("type", ""), "browser_ui") << target.dump();
    }
    const std::string profile = browser.userDataDir();
    std::set<pid_t> tree;
    for (const auto& process : browserProcesses(browser.pid())) {
        tree.insert(process.pid);
    }
    std::vector<int> seen;
    int handlers = 0;
    // Looks at all processes of the system, not just the tree: one that left the tree is still
    // recognised by the profile or home path on its command line. Processes matching neither
    // belong to something else and are skipped.
    for (const auto& [pid, line] : commandLines()) {
        if (!tree.count(pid) && line.find(profile) == std::string::npos &&
            line.find(home.path().string()) == std::string::npos) {
            continue;
        }
        // A pidfd keeps referring to this very process. A bare pid could be given to a new process
        // after close(), and the check at the end would then look at the wrong one.
        seen.push_back(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        EXPECT_EQ(line.find("--no-zygote-sandbox"), std::string::npos) << "a zygote it never uses";
        if (line.find("chrome_crashpad_handler") != std::string::npos) {
            ++handlers;
            // The slash after the profile path demands a folder inside it: for a profile /tmp/p, a
            // database in /tmp/p2 does not match.
            EXPECT_NE(line.find("--database=" + profile + "/"), std::string::npos) << line;
        } else {
            EXPECT_TRUE(tree.count(pid)) << "left the browser's tree: " << line;
        }
    }
    // A lower bound, because the loop above would also pass if it had matched no process at all.
    EXPECT_GT(seen.size(), 2u);  // the browser, its zygote and the page's renderer at least
    if (std::filesystem::path(browser.executable()).filename() == "chromium-headless-shell") {
        EXPECT_EQ(handlers, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config" / "chromium"));
    page.reset();
    browser.close();
    for (const int pidfd : seen) {
        // A pidfd becomes readable once its process has ended. With a timeout of 0 poll() does not
        // wait: it returns 1 for an ended process and 0 for a running one, so close() itself must
        // have waited for them all.
        pollfd ended{pidfd, POLLIN, 0};
        EXPECT_EQ(::poll(&ended, 1, 0), 1) << "a process of the browser outlived close()";
        ::close(pidfd);
    }
}

// Time limits run on the manual clock, which moves when advance() is called, so the five-second
// limit is tested without five seconds passing.
TEST(ChromiumClockTest, EveryWaitEndsAtItsTimeLimitOnTheInjectedClock) {
    ManualClock clock;
    Browser browser(BrowserOptions{}, clock);
    ASSERT_TRUE(browser.launch()) << browser.error();
    std::string error;
    auto page = BrowserPage::open(browser, {}, &error);
    ASSERT_TRUE(page) << error;

    std::atomic<int> status{-1};
    // The promise never settles, so the time limit is what ends this call. The -1 in `status`
    // means that no reply has come yet.
    browser.send(
        "Runtime.evaluate", {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}},
        page->sessionId(),
        [&](const BrowserReply& reply) { status = static_cast<int>(reply.status); }, 5s);
    // At 4 s of 5 the call must still be open; one more second reaches the limit exactly, and that
    // already counts as timed out. The status is read without waiting, so the handler must have
    // run by the time advance() returns.
    clock.advance(4s);
    EXPECT_EQ(status.load(), -1);
    clock.advance(1s);
    EXPECT_EQ(status.load(), static_cast<int>(BrowserReply::Status::timedOut));
}

TEST_F(ChromiumTest, ScreencastFramesKeepTransparencyAndFollowTheScale) {
    folder.write("card.html",
                 "<style>html,body{margin:0;background:transparent}"
                 "#c{position:absolute;left:100px;top:50px;width:200px;height:100px;"
                 "background:#ff0000}</style><div id=c></div>");
    BrowserPageOptions options;
    options.width = 640;
    options.height = 360;
    options.transparentBackground = true;
    auto page = openPage(options);
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->navigate(folder.url("card.html"), 20s).ok);

    // Shared with the handler for the same reason as the Console: frames can still arrive while
    // the test is finishing.
    struct Frames {
        std::mutex mutex;
        std::vector<std::string> png;
    };
    auto frames = std::make_shared<Frames>();
    BrowserPage* raw = page.get();
    page->subscribe([frames, raw](const BrowserEvent& event) {
        if (event.method == "Page.screencastFrame") {
            {
                std::lock_guard lock(frames->mutex);
                frames->png.push_back(event.params.value("data", std::string()));
            }
            // Chromium holds back further frames until earlier ones are acknowledged. The
            // "sessionId" in this event is the frame's number, unrelated to the text id of a
            // page's session. The lock is released first, so the call is made without holding it.
            raw->acknowledgeFrame(event.params.value("sessionId", 0));
        }
    });
    // Half of the 640 by 360 page in both directions, so the proportions stay the same and the
    // frame must be exactly 320 by 180.
    ASSERT_TRUE(page->startScreencast(320, 180).ok());
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(frames->mutex);
        return !frames->png.empty();
    }));
    std::string first;
    {
        std::lock_guard lock(frames->mutex);
        // Copied under the lock, since a new frame may make the vector move its strings.
        first = frames->png.front();
    }
    const auto png = decodeBase64(first);
    // A PNG starts with an 8-byte signature and the 25-byte IHDR chunk, 33 bytes together. Within
    // IHDR, 4 bytes of length and 4 of type come first, which puts the width at 16, the height at
    // 20, the bit depth at 24 and the colour type at 25.
    ASSERT_TRUE(png && png->size() > 33);
    // IHDR: width, height, bit depth 8, colour type 6 (RGBA).
    const auto be32 = [&](std::size_t at) {
        // PNG numbers are big-endian. A width of 320 is stored as 0, 0, 1, 64, giving 256 + 64.
        // Each byte is widened before it is shifted, as a shift by 24 could overflow a signed int.
        return (std::uint32_t{(*png)[at]} << 24) | (std::uint32_t{(*png)[at + 1]} << 16) |
               (std::uint32_t{(*png)[at + 2]} << 8) | (*png)[at + 3];
    };
    EXPECT_EQ(be32(16), 320u);
    EXPECT_EQ(be32(20), 180u);
    EXPECT_EQ((*png)[24], 8);
    EXPECT_EQ((*png)[25], 6);
    page->stopScreencast();

    const auto shot = page->screenshot(20s);
    ASSERT_TRUE(shot && shot->size() > 24);
}

TEST_F(ChromiumTest, MouseInputReachesThePage) {
    folder.write("click.html",
                 "<style>html,body{margin:0;width:100%;height:100%}</style><script>"
                 "addEventListener('click', e => console.log('click ' + e.clientX + ' ' + "
                 "e.clientY + ' ' + e.shiftKey))</script>");
    auto page = openPage();
    ASSERT_TRUE(page);
    auto console = collectConsole(*page);
    ASSERT_TRUE(page->navigate(folder.url("click.html"), 20s).ok);
    // One object is reused for the three events, so the position set here holds for all of them.
    // The page sees a click only when press and release follow each other on the same spot.
    MouseInput input;
    input.x = 30;
    input.y = 40;
    input.type = MouseInput::Type::moved;
    page->dispatchMouse(input);
    input.button = "left";
    input.clickCount = 1;
    // Bit 8 is Shift in the DevTools protocol, and the page prints e.shiftKey to prove that it
    // arrived: "click 30 40 true".
    input.modifiers = 8;
    input.type = MouseInput::Type::pressed;
    page->dispatchMouse(input);
    input.type = MouseInput::Type::released;
    page->dispatchMouse(input);
    EXPECT_TRUE(eventually([&] { return console->has("click 30 40 true"); }));
}

TEST_F(ChromiumTest, ReportsAPageProcessCrashAndReloadsAfterIt) {
    folder.write("alive.html", "<script>console.log('loaded')</script>");
    auto page = openPage();
    ASSERT_TRUE(page);
    std::atomic<int> crashes{0};
    // The handler refers to `crashes` on the stack. This object is declared after both the page
    // and the counter, so the subscription ends before either of them is gone.
    const Subscription subscription(*page, page->subscribe([&](const BrowserEvent& event) {
        if (event.method == "Inspector.targetCrashed") {
            ++crashes;
        }
    }));
    auto console = collectConsole(*page);
    ASSERT_TRUE(page->navigate(folder.url("alive.html"), 20s).ok);
    const auto renderers = pageProcesses(browser->pid());
    ASSERT_FALSE(renderers.empty());
    // The list does not tell which renderer shows this page, so all of them are killed; the page
    // must still report a single crash.
    for (const pid_t renderer : renderers) {
        ::kill(renderer, SIGKILL);
    }
    ASSERT_TRUE(eventually([&] { return crashes.load() == 1; }));
    {
        std::lock_guard lock(console->mutex);
        // The first load already logged "loaded"; left in place, it would satisfy the check below
        // even if the reload did nothing.
        console->lines.clear();
    }
    EXPECT_TRUE(page->reload().ok());
    EXPECT_TRUE(eventually([&] { return console->has("loaded"); }));
}

TEST_F(ChromiumTest, ReportsTheBrowserDyingAndRestarts) {
    std::atomic<int> signal{0};
    browser->setExitHandler([&](const BrowserExit& exit) { signal = exit.signal; });
    const pid_t first = browser->pid();
    ::kill(first, SIGKILL);
    // Zero means that no exit was reported yet; the handler must pass on the signal that ended the
    // process.
    ASSERT_TRUE(eventually([&] { return signal.load() == SIGKILL; }));
    EXPECT_FALSE(browser->running());
    // A call to a browser that is gone must answer with its own status, which a caller can tell
    // from a timeout.
    EXPECT_EQ(browser->call("Browser.getVersion").status, BrowserReply::Status::disconnected);

    ASSERT_TRUE(browser->restart()) << browser->error();
    EXPECT_EQ(browser->restarts(), 1);
    EXPECT_NE(browser->pid(), first);
    EXPECT_TRUE(browser->call("Browser.getVersion").ok());
}

// A stand-in for chromium that crashes on its first `crashes` starts and then runs the
// real one; each start leaves a line in "starts".
std::string flakyChromium(const PageFolder& folder, int crashes) {
    // Quoted for the shell, so a folder path with spaces stays one word.
    const std::string starts = "'" + (folder.path() / "starts").string() + "'";
    // Each start adds its line before the count is taken. With `crashes` at 2, starts 1 and 2 kill
    // themselves; the third counts 3 lines, 3 is not at most 2, and it goes on. The exec replaces
    // the shell within the same process, so the pid that was launched is the browser's own.
    const auto script =
        folder.write("flaky-chromium", "#!/bin/sh\necho start >> " + starts + "\n[ $(wc -l < " +
                                           starts + ") -le " + std::to_string(crashes) +
                                           " ] && kill -SEGV $$\nexec chromium \"$@\"\n");
    ::chmod(script.c_str(), 0700);
    return script.string();
}

TEST(ChromiumLaunchTest, ABrowserDyingWhileItStartsIsStartedAgainWithoutNews) {
    struct Case {
        int crashes;
        bool launches;
        int starts;
    };
    // The cases mark out launch()'s limit of three starts: two crashes leave one start that
    // succeeds, and a third crash makes it give up without a fourth.
    for (const Case c : {Case{0, true, 1}, Case{2, true, 3}, Case{3, false, 3}}) {
        PageFolder folder;
        BrowserOptions options;
        options.executable = flakyChromium(folder, c.crashes);
        Browser browser(options);
        std::atomic<int> exits{0};
        // Counts only exits nobody asked for; the one caused by close() below is flagged as
        // requested.
        browser.setExitHandler([&](const BrowserExit& exit) { exits += exit.requested ? 0 : 1; });
        EXPECT_EQ(browser.launch(), c.launches) << c.crashes << " crashes: " << browser.error();
        std::ifstream starts(folder.path() / "starts");
        int lines = 0;
        for (std::string line; std::getline(starts, line);) {
            ++lines;
        }
        EXPECT_EQ(lines, c.starts) << c.crashes << " crashes";
        if (c.launches) {
            EXPECT_TRUE(browser.call("Browser.getVersion").ok());
        } else {
            EXPECT_NE(browser.error().find("the browser is gone"), std::string::npos)
                << browser.error();
        }
        // Closed here by hand because `exits`, which the handler refers to, is declared after the
        // browser and would be destroyed before it.
        browser.close();
        // Deaths before the browser answered are launch()'s to report, not the handler's.
        EXPECT_EQ(exits.load(), 0) << c.crashes << " crashes";
    }
}

TEST_F(ChromiumTest, WindowsThePageOpensAreClosedAtOnce) {
    // The window is opened from a click handler because Chromium blocks pop-ups that do not follow
    // a user's action.
    folder.write("opener.html",
                 "<style>html,body{margin:0;width:100%;height:100%}</style><script>"
                 "addEventListener('click', () => window.open('opened.html'))</script>");
    folder.write("opened.html", "<p>opened");
    auto page = openPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->closeOpenedWindows());
    ASSERT_TRUE(page->navigate(folder.url("opener.html"), 20s).ok);
    // Counted on the connection thread, which goes on delivering events after the test ends
    // (the page's own close among them).
    auto opened = std::make_shared<std::atomic<int>>(0);
    auto closed = std::make_shared<std::atomic<int>>(0);
    // The opener's id is copied into the handler, which may run after the page object is gone.
    // Created windows are matched by that id, while any destroyed target counts as closed, hence
    // the exact 1 for one and "at least 1" for the other below.
    browser->subscribe([opened, closed, opener = page->targetId()](const BrowserEvent& event) {
        if (event.method == "Target.targetCreated" &&
            event.params["targetInfo"].value("openerId", "") == opener) {
            ++*opened;
        }
        if (event.method == "Target.targetDestroyed") {
            ++*closed;
        }
    });
    MouseInput input;
    input.x = 10;
    input.y = 10;
    input.button = "left";
    input.clickCount = 1;
    input.type = MouseInput::Type::pressed;
    page->dispatchMouse(input);
    input.type = MouseInput::Type::released;
    page->dispatchMouse(input);
    // Without proof that a window did open, the search for leftovers at the end would pass with
    // nothing tested.
    ASSERT_TRUE(eventually([&] { return opened->load() == 1; }));
    EXPECT_TRUE(eventually([&] { return closed->load() >= 1; }));
    const auto targets = browser->call("Target.getTargets");
    ASSERT_TRUE(targets.ok());
    for (const auto& info : targets.result["targetInfos"]) {
        EXPECT_NE(info.value("openerId", ""), page->targetId()) << info.dump();
    }
}

TEST_F(ChromiumTest, GuardRefusesFilesOutsideTheFolderAndLocalAddresses) {
    folder.write("secret.txt", "do not read");
    folder.write("page/data.txt", "inside");
    folder.write("page/index.html", R"(<script>
      const report = (name, promise) => promise.then(
          r => r.text().then(t => console.log(name + ' ok ' + t)),
          e => console.log(name + ' refused'));
      const frame = document.createElement('iframe');
      frame.onload = () => console.log('frame loaded');
      frame.src = '../secret.txt';
      document.documentElement.appendChild(frame);
      const img = new Image();
      img.onerror = () => console.log('image refused');
      img.src = 'file:///etc/hostname';
      report('loopback', fetch('http://127.0.0.1:9/'));
    </script>)");
    auto page = openPage();
    ASSERT_TRUE(page);
    RequestRules rules;
    // The root is the subfolder, so secret.txt beside it is out of bounds although it lies in the
    // same temporary folder. `reachableLocal` stays empty, so no loopback address is let through.
    rules.fileRoots = {folder.path() / "page"};
    RequestGuard guard(*page, rules);
    // Turned on before the navigation, so index.html and everything it asks for is judged from the
    // first request on.
    ASSERT_TRUE(guard.enable());
    auto console = collectConsole(*page);
    ASSERT_TRUE(page->navigate(folder.url("page/index.html"), 20s).ok);
    EXPECT_TRUE(eventually([&] { return console->has("image refused"); }));
    EXPECT_TRUE(eventually([&] { return console->has("loopback refused"); }));
    // The page logs nothing when a frame is refused, so this refusal is read from the guard's own
    // list, which holds the resolved address rather than "../secret.txt".
    EXPECT_TRUE(eventually([&] {
        const auto refused = guard.refused();
        return std::find(refused.begin(), refused.end(), folder.url("secret.txt")) != refused.end();
    }));
    // What interception cannot see: a WebSocket to this machine never connects.
    const testing::LoopbackListener listener;
    // The first call of done() decides and later ones have no effect. The 5-second timer settles
    // the promise even if the socket never reports, well within the 20 seconds evaluate() may
    // take.
    const auto socket = page->evaluate(
        "new Promise(done => { const ws = new WebSocket('ws://127.0.0.1:" +
            std::to_string(listener.port()) +
            "/'); ws.onopen = () => done('open'); ws.onerror = () => done('refused'); "
            "setTimeout(() => done('no answer'), 5000); })",
        true, 20s);
    EXPECT_EQ(socket.value, "refused");
    // Something really listens on that port, so "refused" cannot merely mean that nobody was
    // there; the listener confirms that no connection came in.
    EXPECT_FALSE(listener.reached()) << "the page reached loopback";

    // Web security stays on: a file page cannot read even its own folder with fetch.
    const auto read =
        page->evaluate("fetch('data.txt').then(r => r.text(), e => 'refused')", true, 10s);
    EXPECT_EQ(read.value, "refused");
}

}  // namespace
}  // namespace dorediz::platform
