// The exhibit capture against the fixture site and real headless Chromium: direct pictures
// stored as they are, HTML and oversized answers at picture addresses, Google Slides
// exports, the page's first screen, and downloads kept off this machine.
#include <arpa/inet.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Canvas/ExhibitCapture.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/runtime/CancelToken.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/website-fixture/WebsiteFixture.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using platform::ManualClock;
using platform::testing::TestFolder;

std::vector<sockaddr_storage> literalOnly(const std::string& host) {
    sockaddr_storage storage{};
    auto& four = reinterpret_cast<sockaddr_in&>(storage);
    if (::inet_pton(AF_INET, host.c_str(), &four.sin_addr) != 1) {
        return {};
    }
    // The storage starts zeroed, so without this the family would not say IPv4 and a reader could
    // not tell which address type it holds. The port stays 0 here.
    four.sin_family = AF_INET;
    return {storage};
}

// Encodes a real one-colour PNG in memory. The requested width and height are what the tests later
// compare with the reported and the stored size.
std::string png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Decodes the file instead of trusting its name. A file that Qt cannot read gives a null image of
// size 0 by 0, so the comparison fails cleanly.
QSize sizeOf(const std::filesystem::path& file) {
    return QImage(QString::fromStdString(file.string())).size();
}

// One Chromium serves the whole suite, while googletest builds a new fixture object for each test,
// so folder, clock, workspace and site start fresh each time. Tests go through capture(), which
// drives both the Qt event loop and the manual clock.
class ExhibitCaptureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        browser_ = new platform::Browser(WebsiteInspector::browserOptions(baseOptions()));
        ASSERT_TRUE(browser_->launch()) << browser_->error();
    }
    static void TearDownTestSuite() {
        delete browser_;
        browser_ = nullptr;
    }
    // Static because SetUpTestSuite needs these options before a fixture object exists. The clock
    // and the shared browser belong to a running test and are added in options().
    static WebsiteInspectorOptions baseOptions() {
        WebsiteInspectorOptions options;
        const char* chosen = std::getenv("DOREDIZ_CHROMIUM");
        // A variable that is set but empty counts as not set, so the default path is used for it
        // too.
        options.executable = chosen && *chosen ? chosen : "/usr/bin/chromium";
        // The fixture site answers on 127.0.0.1. With this off, its addresses are refused, as the
        // last browser test shows.
        options.reachLoopbackForTests = true;
        options.resolveHost = literalOnly;
        return options;
    }

    // Members are built in the order they are declared, not in the order written here. folder_ and
    // clock_ must stay above workspace_ in the class, or it would be built from objects that do
    // not exist yet.
    ExhibitCaptureTest() : workspace_(folder_.path() / "workspace", clock_) {
        workspace_.prepare();
    }
    ExhibitCaptureOptions options() {
        ExhibitCaptureOptions o;
        o.inspector = baseOptions();
        // Limits inside the capture run on the manual clock, so they pass when the test advances
        // it and not through a slow machine.
        o.inspector.clock = &clock_;
        o.inspector.browser = browser_;
        // The fixture plays the slides service: its own address is the host to recognise, and its
        // origin is where exports are fetched from.
        o.slidesHost = "127.0.0.1";
        o.slidesExportOrigin = site_.url("");
        return o;
    }
    // `each` runs between rounds of events (a test's own moves while the capture waits).
    std::shared_ptr<testing::Outcome<WebsiteInspection>> capture(
        const std::string& url, ExhibitCaptureOptions o, const std::function<void()>& each = {}) {
        auto out = testing::launch(
            ExhibitCapture::inspect(QUrl(QString::fromStdString(url)), workspace_, std::move(o)));
        // Measured in real time, unlike the capture's own limits, so a capture that hangs fails
        // the test instead of blocking the run.
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!out->done && std::chrono::steady_clock::now() < end) {
            // The work goes on in Qt events, so nothing moves unless this loop runs. The 5 ms cap
            // keeps `each` and the clock check below coming round.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (each) {
                each();
            }
            // The page paints in real time: a short wait passes on the clock only after a
            // moment of real time, so a picture taken after it shows the page as it is.
            const auto next = clock_.nextDeadline();
            // TimePoint::max() means that nothing waits on the clock. A deadline more than a
            // second away is not jumped to: a 300 ms settling wait would pass, but a 30 s limit
            // would not. The trickling test needs this, since it moves the clock past the limit
            // itself.
            if (next != platform::Clock::TimePoint::max() && next - clock_.uptime() <= 1s &&
                std::chrono::steady_clock::now() - lastAdvance_ >= 100ms) {
                // Advances exactly to the deadline, so that a later one is not passed along with
                // it.
                clock_.advance(next - clock_.uptime());
                lastAdvance_ = std::chrono::steady_clock::now();
            }
        }
        // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and
        // this function returns one. An unfinished outcome is handed back too, so callers check it
        // before reading.
        EXPECT_TRUE(out->done) << "the capture did not end";
        return out;
    }
    std::shared_ptr<testing::Outcome<WebsiteInspection>> capture(const std::string& url) {
        return capture(url, options());
    }
    std::vector<std::string> fileNames() const {
        std::vector<std::string> names;
        for (const auto& file : workspace_.files()) {
            names.push_back(file.name);
        }
        return names;
    }

    // Shared by the whole suite and owned by SetUpTestSuite and TearDownTestSuite. A test borrows
    // the pointer through options() and must not delete it.
    static platform::Browser* browser_;
    TestFolder folder_;
    ManualClock clock_;
    std::chrono::steady_clock::time_point lastAdvance_;
    Workspace workspace_;
    tools::WebsiteFixture site_;
};

platform::Browser* ExhibitCaptureTest::browser_ = nullptr;

// A missing screenshot shows that the picture took the direct path, without a page. The second
// round repeats the address in the same workspace to check that the file is replaced.
TEST_F(ExhibitCaptureTest, APictureAddressIsSavedAsItIsWithoutLoadingAPage) {
    site_.serve("/brand/Logo.PNG", {200, "image/png", png(64, 32), {}});
    const std::string url = site_.url("/brand/Logo.PNG");
    const std::string name = WebsiteInspection::imageFileName(QUrl(QString::fromStdString(url)));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto out = capture(url);
        ASSERT_TRUE(out->value) << out->errorText();
        EXPECT_EQ(out->value->facts, JSONValue::parse(R"({"title": "Logo.PNG"})"));
        EXPECT_FALSE(out->value->screenshot);
        EXPECT_FALSE(out->value->screenshotSize);
        ASSERT_EQ(out->value->saved.size(), 1u);
        EXPECT_EQ(out->value->saved.front(),
                  (WebsiteInspection::SavedImage{name, 64, 32,
                                                 std::string(ExhibitCapture::imageDescription)}));
        // Saved again under the same name, not as a numbered copy.
        EXPECT_EQ(fileNames(), std::vector<std::string>{name});
    }
    // One request for each round: loading the address as a page as well would have asked for it
    // again.
    EXPECT_EQ(site_.requests(), (std::vector<std::string>{"/brand/Logo.PNG", "/brand/Logo.PNG"}));
    const auto stored = workspace_.fileURL(name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(sizeOf(*stored), QSize(64, 32));
}

// Three answers at .png addresses that are turned down for different reasons: the content type,
// the length and the status. Each must end in a normal page inspection, not in an error.
TEST_F(ExhibitCaptureTest, PictureAddressesThatGiveNoPictureAreInspectedAsPages) {
    site_.serve("/photo.png", {200, "text/html",
                               tools::WebsiteFixture::plainPage(400, "Sign in"), {}});
    // 10u << 20 is 10,485,760 zero bytes, so with the PNG in front the body is a little over 10
    // MiB. The picture at its head is valid, which leaves the length as the reason to turn it
    // down.
    site_.serve("/huge.png", {200, "image/png", png(8, 8) + std::string(10u << 20, '\0'), {}});
    // The body is a proper picture, so here the 404 alone decides.
    site_.serve("/gone.png", {404, "image/png", png(8, 8), {}});
    const struct {
        const char* path;
        bool titled;
    } cases[] = {{"/photo.png", true}, {"/huge.png", false}, {"/gone.png", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto out = capture(site_.url(c.path));
        ASSERT_TRUE(out->value) << out->errorText();
        // Unlike the ordinary page in the next test, a page reached through a picture address
        // leaves no first-screen file, although its screenshot was taken.
        EXPECT_TRUE(out->value->saved.empty());
        EXPECT_TRUE(out->value->screenshot);
        // The other two addresses give no HTML of the fixture's, so their titles are left
        // unchecked.
        if (c.titled) {
            EXPECT_EQ(*out->value->facts.stringMember("title"), "Sign in");
        }
        EXPECT_TRUE(fileNames().empty());
    }
}

TEST_F(ExhibitCaptureTest, APageKeepsItsFirstScreenAsAPicture) {
    const auto out = capture(site_.url("/"));
    ASSERT_TRUE(out->value) << out->errorText();
    ASSERT_EQ(out->value->saved.size(), 1u);
    const auto& saved = out->value->saved.front();
    EXPECT_EQ(saved, (WebsiteInspection::SavedImage{"127-0-0-1-page.jpg", 1440, 900,
                                                    std::string(ExhibitCapture::pageDescription)}));
    const auto stored = workspace_.fileURL(saved.name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(sizeOf(*stored), QSize(1440, 900));
    // The saved picture is cut to one screen while the screenshot's size covers the whole page:
    // 3600 pixels of height are four screens of 900.
    EXPECT_EQ(*out->value->screenshotSize, (std::pair<std::int64_t, std::int64_t>(1440, 3600)));
}

TEST_F(ExhibitCaptureTest, ASlideLinkGetsTheExportedSlideAndOtherwiseTheFirstScreen) {
    // A browser does not send the part after '#' to the server, so the editor page is registered
    // under the bare path.
    site_.serve("/presentation/d/1AbCdEfGhIjK/edit",
                {200, "text/html", tools::WebsiteFixture::plainPage(900, "Deck editor"), {}});
    site_.serve("/presentation/d/1AbCdEfGhIjK/export/png", {200, "image/png", png(160, 90), {}});
    const auto out = capture(site_.url("/presentation/d/1AbCdEfGhIjK/edit#slide=id.p12"));
    ASSERT_TRUE(out->value) << out->errorText();
    // The name takes the first eight characters of the deck id in lower case, 1AbCdEfG to
    // 1abcdefg, and then the slide id p12. The size is that of the export, 160 by 90, not of a
    // screen.
    EXPECT_EQ(out->value->saved,
              (std::vector<WebsiteInspection::SavedImage>{
                  {"deck-slide-1abcdefg-p12.png", 160, 90,
                   std::string(ExhibitCapture::slideDescription)}}));

    // No slide named, or an export that fails: the page's first screen.
    site_.serve("/presentation/d/1AbCdEfGhIjK/export/png", {500, "image/png", png(8, 8), {}});
    // The first address has no slide id to export. The second has one, but its export now answers
    // 500, and the valid PNG in that body must not be kept.
    for (const char* path : {"/presentation/d/1AbCdEfGhIjK/edit",
                             "/presentation/d/1AbCdEfGhIjK/edit#slide=id.p12"}) {
        SCOPED_TRACE(path);
        const auto page = capture(site_.url(path));
        ASSERT_TRUE(page->value) << page->errorText();
        ASSERT_EQ(page->value->saved.size(), 1u);
        // Built from host and path in lower case with hyphens for slashes. The fragment is not
        // part of it, so both addresses give the same name.
        EXPECT_EQ(page->value->saved.front().name,
                  "127-0-0-1-presentation-d-1abcdefghijk-edit-page.jpg");
    }
}

// A download that keeps receiving bytes does not run into an idle limit, so it needs another end.
// The two cases differ in how they go on: the limit falls back to inspecting a page, while Stop
// ends the whole capture with CancelledError.
TEST_F(ExhibitCaptureTest, APictureThatTricklesInEndsAtTheOverallLimitOrAtStop) {
    struct Case {
        const char* name;
        bool stop;  // the turn's Stop, else the limit passes on the clock
    } cases[] = {{"the overall limit", false}, {"Stop", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Never idle long enough for the idle limit.
        site_.serve("/slow.png", {200, "image/png", png(64, 64) + std::string(100000, '\0'), {},
                                  0, 20});
        // The site's count runs on through both cases, so progress is measured from here and not
        // from zero.
        const std::size_t before = site_.trickled();
        platform::CancelSource stop;
        ExhibitCaptureOptions o = options();
        o.inspector.cancel = stop.token();
        // Read from the options, so the test follows the limit if its default changes.
        const auto limit = o.downloadLimit;
        bool moved = false;
        const auto started = std::chrono::steady_clock::now();
        const auto out = capture(site_.url("/slow.png"), o, [&] {
            // Bytes keep coming: only the clock or the token ends the download.
            if (!moved && site_.trickled() >= before + 5) {
                // The callback runs on each turn of the loop; the flag makes the route change and
                // the stop or clock move happen once.
                moved = true;
                // The page the address is then inspected as comes at once.
                site_.serve("/slow.png", {200, "text/html",
                                          tools::WebsiteFixture::plainPage(300, "Slow"), {}});
                // Comes after the route is changed. If the download ended first, the page load
                // could meet the trickling answer again.
                if (c.stop) {
                    stop.cancel();
                } else {
                    // A full limit counted from now is certain to pass a deadline that was set
                    // when the download began.
                    clock_.advance(limit);
                }
            }
        });
        ASSERT_TRUE(out->done);
        EXPECT_TRUE(moved);
        // Real time, because the manual clock has just been moved and would say nothing about how
        // long the capture took.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s)
            << "ended by the idle limit, not by the overall one";
        if (c.stop) {
            EXPECT_TRUE(out->errorAs<platform::CancelledError>()) << out->errorText();
        } else {
            // The address is then looked at as a page.
            ASSERT_TRUE(out->value) << out->errorText();
            EXPECT_TRUE(out->value->saved.empty());
        }
        EXPECT_TRUE(fileNames().empty());
    }
}

// With loopback refused, the capture must fail before a connection is made. The empty request list
// proves that; the error text alone would not.
TEST_F(ExhibitCaptureTest, WithoutTheTestsOptionNothingIsFetchedFromThisMachine) {
    site_.serve("/logo.png", {200, "image/png", png(8, 8), {}});
    ExhibitCaptureOptions o = options();
    o.inspector.reachLoopbackForTests = false;
    // The shared browser was started with loopback reachable, so this capture is not given it.
    o.inspector.browser = nullptr;
    const auto out = capture(site_.url("/logo.png"), o);
    const auto failure = out->errorAs<WebsiteInspector::Failure>();
    ASSERT_TRUE(failure) << out->errorText();
    EXPECT_EQ(std::string(failure->what()), WebsiteInspector::refusedAddressText);
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_TRUE(fileNames().empty());
}

// Checks address parsing on its own, with no browser, site or event loop.
TEST(ExhibitCaptureSteps, AddressesAreToldApartByExtensionAndSlidesHost) {
    const struct {
        const char* url;
        bool picture;
    } pictures[] = {{"https://a.example/x/LOGO.PNG", true}, {"https://a.example/a.webp?x=1", true},
                    {"https://a.example/a.jpeg", true},     {"https://a.example/a.svg", false},
                    {"https://a.example/png", false},       {"https://a.example/", false}};
    // The extension counts in either case and a query after it does no harm. SVG is not taken as a
    // picture, and a path that merely ends in "png" without a dot has no extension.
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.url);
        EXPECT_EQ(ExhibitCapture::isPictureAddress(QUrl(p.url)), p.picture);
    }
    using IDs = ExhibitCapture::SlideIDs;
    const struct {
        const char* url;
        std::optional<IDs> ids;
    } slides[] = {
        {"https://docs.google.com/presentation/d/1AbC_d-E/edit#slide=id.p12", IDs{"1AbC_d-E", "p12"}},
        {"https://docs.google.com/presentation/d/1AbC/edit?slide=id.g2_0", IDs{"1AbC", "g2_0"}},
        {"https://docs.google.com/presentation/d/1AbC/edit", std::nullopt},
        {"https://evil.example/presentation/d/1AbC/edit#slide=id.p1", std::nullopt},
    };
    // The slide id may stand in the fragment or in the query. A missing slide id or a host other
    // than the one given yields no ids, even when the path looks right.
    for (const auto& s : slides) {
        SCOPED_TRACE(s.url);
        EXPECT_EQ(ExhibitCapture::slideIDs(QUrl(s.url), "docs.google.com"), s.ids);
    }
    ExhibitCaptureOptions options;
    options.slidesHost = "docs.google.com";
    // The deck id appears twice in the export address, in the path and as `id`, and the slide id
    // becomes `pageid`.
    EXPECT_EQ(ExhibitCapture::slideExportURL(
                  QUrl("https://docs.google.com/presentation/d/1AbC/edit#slide=id.p12"), options)
                  ->toString()
                  .toStdString(),
              "https://docs.google.com/presentation/d/1AbC/export/png?id=1AbC&pageid=p12");
}

// The screen is 1440 by 900 scaled to the picture's width: 2880 is twice 1440, so the height
// becomes 1800. A picture shorter than that, such as 600 at width 1440, keeps its own height.
TEST(ExhibitCaptureSteps, TheFirstScreenFollowsTheScreenshotsWidth) {
    const struct {
        QSize screenshot;
        QSize screen;
    } cases[] = {{{1440, 5000}, {1440, 900}}, {{2880, 5000}, {2880, 1800}}, {{1440, 600}, {1440, 600}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screenshot.height());
        QImage shot(c.screenshot, QImage::Format_RGB32);
        shot.fill(Qt::white);
        EXPECT_EQ(ExhibitCapture::firstScreen(shot).size(), c.screen);
    }
}

}  // namespace
}  // namespace dorediz::agent
