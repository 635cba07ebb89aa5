// The website inspector against real headless Chromium and the fixture site on 127.0.0.1:
// facts, the stitched picture, redirects, failures with readable texts, the 30 s watchdog on
// the manual clock, and the refusal of this machine and the local network.
#include <arpa/inet.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Website/Chromium.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/website-fixture/WebsiteFixture.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using platform::ManualClock;
using Failure = WebsiteInspector::Failure;

// An empty variable counts as unset, so the default path is used then too.
std::string chromium() {
    const char* chosen = std::getenv("DOREDIZ_CHROMIUM");
    return chosen && *chosen ? chosen : "/usr/bin/chromium";
}

// Only literal addresses resolve: no test asks a real name server.
std::vector<sockaddr_storage> noNames(const std::string& host) {
    // Zeroed first, because inet_pton fills in the address alone; the port stays 0 and the family
    // is set below.
    sockaddr_storage storage{};
    auto& four = reinterpret_cast<sockaddr_in&>(storage);
    if (::inet_pton(AF_INET, host.c_str(), &four.sin_addr) != 1) {
        return {};
    }
    four.sin_family = AF_INET;
    return {storage};
}

// Without a screenshot, or with bytes that do not decode, the image stays null and its size is 0 x
// 0. Compare the size before reading pixels.
QImage pictureOf(const WebsiteInspection& inspection) {
    QImage image;
    if (inspection.screenshot) {
        image.loadFromData(inspection.screenshot->data(),
                           static_cast<int>(inspection.screenshot->size()), "JPEG");
    }
    return image;
}

// The bounds leave room for JPEG loss around the fixture's #e4572e, which is 228, 87, 46. White
// fails on green and blue, and the dark #111827 fails on red.
bool reddish(QRgb pixel) {
    return qRed(pixel) > 200 && qGreen(pixel) < 130 && qBlue(pixel) < 100;
}

// One browser process serves the whole suite, while each test has its own clock and its own site.
// A test therefore has to leave the browser usable for the next one, even after a stuck or crashed
// page.
class WebsiteInspectorTest : public ::testing::Test {
  protected:
    // Runs before any test object exists, so there is no manual clock to hand over and testOptions
    // gets null.
    static void SetUpTestSuite() {
        browser_ = new platform::Browser(WebsiteInspector::browserOptions(testOptions(nullptr)));
        ASSERT_TRUE(browser_->launch()) << browser_->error();
    }
    static void TearDownTestSuite() {
        delete browser_;
        browser_ = nullptr;
    }
    static WebsiteInspectorOptions testOptions(platform::Clock* clock) {
        WebsiteInspectorOptions options;
        if (clock) {
            options.clock = clock;
        }
        options.executable = chromium();
        options.reachLoopbackForTests = true;
        options.resolveHost = noNames;
        return options;
    }
    // Called anew for each inspection, so a test can change its copy, for example to set a cancel
    // token, without affecting others.
    WebsiteInspectorOptions options() {
        WebsiteInspectorOptions o = testOptions(&clock_);
        o.browser = browser_;
        return o;
    }

    // Runs the event loop; the inspector's short waits pass on the manual clock, the
    // watchdog does not.
    template <typename Done>
    bool driveUntil(Done done, std::chrono::seconds limit = 60s) {
        // The limit is real time, apart from the manual clock, so a test that hangs still ends.
        // The condition is looked at before the limit and again in each round, so it should be
        // cheap and may run many times.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The page paints in real time: a short wait passes on the clock only after a
            // moment of real time, so a picture taken after it shows the page as it is.
            const auto next = clock_.nextDeadline();
            // max() means that nothing is waiting. A wait with more than 1 s left, such as the 20
            // s or 30 s limit, is not passed here. The remaining time is what counts: once a test
            // has moved the clock close to such a limit, this loop would carry it over the edge.
            if (next != platform::Clock::TimePoint::max() && next - clock_.uptime() <= 1s &&
                std::chrono::steady_clock::now() - lastAdvance_ >= 100ms) {
                clock_.advance(next - clock_.uptime());
                lastAdvance_ = std::chrono::steady_clock::now();
            }
        }
        return true;
    }
    std::shared_ptr<testing::Outcome<WebsiteInspection>> inspect(const std::string& url,
                                                                 WebsiteInspectorOptions o) {
        // The outcome is shared with the running inspection and filled in while the event loop
        // turns, so it can be read as soon as done is set.
        auto out = testing::launch(
            WebsiteInspector::inspect(QUrl(QString::fromStdString(url)), std::move(o)));
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value. The caller still gets the unfinished outcome and has to check it.
        EXPECT_TRUE(driveUntil([&] { return out->done; })) << "the inspection did not end";
        return out;
    }
    std::shared_ptr<testing::Outcome<WebsiteInspection>> inspect(const std::string& url) {
        return inspect(url, options());
    }

    // Static because the suite's set-up and tear-down are static and have no test object.
    static platform::Browser* browser_;
    ManualClock clock_;
    // Starts at the steady clock's epoch, so the first short wait normally passes without the 100
    // ms pause.
    std::chrono::steady_clock::time_point lastAdvance_;
    tools::WebsiteFixture site_;
};

platform::Browser* WebsiteInspectorTest::browser_ = nullptr;

TEST_F(WebsiteInspectorTest, TheFixturePageGivesItsFactsAndFourScreensWithTheHeaderOnce) {
    const auto out = inspect(site_.url("/"));
    ASSERT_TRUE(out->value) << out->errorText();
    const WebsiteInspection& inspection = *out->value;
    EXPECT_EQ(inspection.url.toString().toStdString(), site_.url("/"));
    EXPECT_TRUE(inspection.saved.empty());

    const JSONValue& facts = inspection.facts;
    // stringMember gives a pointer, so a missing fact would be dereferenced as null here instead
    // of failing as a comparison.
    EXPECT_EQ(*facts.stringMember("title"), "Fixture Home");
    EXPECT_EQ(*facts.stringMember("lang"), "en");
    EXPECT_EQ(facts.member("viewport")->member("width")->integer(), 1440);
    EXPECT_EQ(facts.member("viewport")->member("pageHeight")->integer(), 5000);
    const std::string report = inspection.report();
    // Each part is looked for on its own, so the order and the exact layout of the report may
    // change without breaking this.
    for (const char* part :
         {"Website: " /* then the address */, "  \"Fixture Home\"",
          "Description: A page for the inspector's tests.", "theme-color #e4572e",
          "laid out at 1440 px wide, 5000 px tall", "@font-face: Fixture Sans (700)",
          "Font links in <head>: ", "--brand: #e4572e", "--ink: #111827", "--gap: 12px",
          "- h1 \"Make it yours\": Fixture Sans 48px/700", "Headings: h1 Make it yours \u00b7 h2 A card",
          "Borders: #e5e7eb \u00d71", "Corner radii: ", "Shadows: #000000/5% 0px 1px 2px 0px \u00d71",
          "Page text (first "}) {
        EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
    }
    // A property only used in a non-root rule, with no value on the body, is left out.
    EXPECT_EQ(report.find("--local-only"), std::string::npos);
    // Text filled by its background's gradient, and that gradient.
    EXPECT_NE(report.find("gradient text "), std::string::npos) << report;
    EXPECT_NE(report.find("Gradients: linear-gradient(90deg, #e4572e, #111827) "), std::string::npos)
        << report;
    // Two buttons of one style are one representative element.
    std::size_t buttons = 0;
    // The search starts at the line break, so it counts list entries and not other mentions of a
    // button. It goes on one character after each match.
    for (auto at = report.find("\n- button "); at != std::string::npos;
         at = report.find("\n- button ", at + 1)) {
        ++buttons;
    }
    EXPECT_EQ(buttons, 1u) << report;

    ASSERT_TRUE(inspection.screenshotSize);
    // Four screens of 900 px make 3600 px: the picture stops there although the page is 5000 px
    // tall.
    EXPECT_EQ(*inspection.screenshotSize, (std::pair<std::int64_t, std::int64_t>(1440, 3600)));
    const QImage picture = pictureOf(inspection);
    ASSERT_EQ(picture.size(), QSize(1440, 3600));
    // The sticky header at the top of the first screen only.
    EXPECT_TRUE(reddish(picture.pixel(700, 40)));
    // Each row lies 40 px into a later screen, as in 900 + 40 = 940, the place where the first
    // screen shows the header. A header that stuck to the top of each tile would be red here.
    for (int y : {940, 1840, 2740}) {
        SCOPED_TRACE(y);
        EXPECT_FALSE(reddish(picture.pixel(700, y)));
    }
    // The pop-up the page opened never loaded; its jumps to a mail address changed nothing.
    EXPECT_EQ(site_.requestCount("/popup"), 0u);
}

TEST_F(WebsiteInspectorTest, ARedirectGivesTheFinalAddressAndShortPagesOneTile) {
    // The page is 600 px tall, less than one screen, and the redirect to it uses a relative
    // address. The inspection must report where it ended, not what it was asked for.
    site_.serve("/short", {200, "text/html", tools::WebsiteFixture::plainPage(600, "Short"), {}});
    site_.serve("/to-short", {302, "text/plain", "", {{"Location", "/short"}}});
    const auto out = inspect(site_.url("/to-short"));
    ASSERT_TRUE(out->value) << out->errorText();
    EXPECT_EQ(out->value->url.toString().toStdString(), site_.url("/short"));
    // The layout is at least one screen tall, so the picture is the one screen.
    ASSERT_TRUE(out->value->screenshotSize);
    EXPECT_EQ(*out->value->screenshotSize, (std::pair<std::int64_t, std::int64_t>(1440, 900)));
    EXPECT_EQ(*out->value->facts.stringMember("title"), "Short");
}

TEST_F(WebsiteInspectorTest, PagesThatCannotBeShownFailWithReadableTexts) {
    // The type alone is enough to refuse this one. The next page is plain text/html and is turned
    // away because its header makes it a download.
    site_.serve("/report.bin", {200, "application/octet-stream", std::string(4000, 'x'), {}});
    site_.serve("/attached", {200, "text/html", "<p>hi</p>",
                             {{"Content-Disposition", "attachment; filename=a.html"}}});
    // A page that makes the reading script's answer enormous.
    site_.serve("/bloated", {200, "text/html",
                             "<title>Big</title><script>JSON.stringify = () => "
                             "'x'.repeat(5 * 1024 * 1024);</script><p>text</p>",
                             {}});
    // Loopback is allowed in these tests by its literal address, yet the same server under the
    // name localhost is refused, and so is the private address 10.1.2.3. An empty description
    // marks the case whose exact text is left open.
    const struct {
        std::string url;
        Failure::Kind kind;
        std::string description;
    } cases[] = {
        {site_.url("/archive.zip"), Failure::Kind::notAPage,
         "the address serves application/zip, not a web page."},
        {site_.url("/report.bin"), Failure::Kind::notAPage,
         "the address serves application/octet-stream, not a web page."},
        {site_.url("/attached"), Failure::Kind::notAPage,
         "the address serves text/html, not a web page."},
        {"http://no-such-host.example/", Failure::Kind::load, ""},
        {site_.url("/bloated"), Failure::Kind::script,
         "reading the page failed: the page's facts are too long"},
        {site_.url("/to-local"), Failure::Kind::load,
         std::string(WebsiteInspector::refusedAddressText)},
        {"http://localhost:" + std::to_string(site_.port()) + "/", Failure::Kind::load,
         std::string(WebsiteInspector::refusedAddressText)},
        {"http://10.1.2.3/", Failure::Kind::load,
         std::string(WebsiteInspector::refusedAddressText)},
    };
    // All cases run one after the other in the shared browser, so each also shows that the failure
    // before it left the browser working.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto out = inspect(c.url);
        const auto failure = out->errorAs<Failure>();
        ASSERT_TRUE(failure) << out->errorText();
        EXPECT_EQ(failure->kind(), c.kind);
        if (!c.description.empty()) {
            EXPECT_EQ(std::string(failure->what()), c.description);
        } else {
            // The wording is free, but the browser's raw "net::" code must not reach the reader.
            EXPECT_FALSE(std::string(failure->what()).empty());
            EXPECT_EQ(std::string(failure->what()).find("net::"), std::string::npos)
                << failure->what();
        }
    }
    // The server counts what arrived, so this shows that a refused address was never requested,
    // not merely that its content was dropped.
    EXPECT_EQ(site_.requestCount("/secret"), 0u);
}

TEST_F(WebsiteInspectorTest, APageThatNeverYieldsEndsAfterThirtySecondsOfTheClock) {
    // Launched directly rather than through inspect(), which would drive the loop to the end and
    // leave no chance to move the clock by hand.
    auto out = testing::launch(
        WebsiteInspector::inspect(QUrl(QString::fromStdString(site_.url("/loop"))), options()));
    // Until the page is stuck in its script (its document was served), nothing ends it.
    ASSERT_TRUE(driveUntil([&] { return site_.requestCount("/loop") > 0 || out->done; }));
    // The wait above also stops when the inspection ends early. Such an end is reported here with
    // its error text instead of as a wait that ran out.
    ASSERT_FALSE(out->done) << out->errorText();
    // The inspection began at or before this moment of the clock, so its limits can't lie further
    // off than 20 s and 30 s from here.
    const auto started = clock_.uptime();
    // The document itself answered (its 20 s limit no longer runs) once its response event
    // came: a moment of real time, the clock held.
    clock_.advance(19s);
    // A plain event loop instead of driveUntil: after 19 s the 20 s limit has at most 1 s left,
    // which driveUntil would take for a short wait and pass.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_FALSE(out->done) << out->errorText();
    // Brings the total to 29.999 s, just inside the limit; the last millisecond follows below.
    clock_.advance(WebsiteInspector::timeout - 19s - 1ms);
    // Lets pending work run with the clock held, for the same reason as above: driveUntil would
    // pass the remaining millisecond.
    testing::settle();
    EXPECT_FALSE(out->done);
    clock_.advance(1ms);
    const auto realStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(driveUntil([&] { return out->done; }, 20s));
    // The page is still busy in its script, so ending the inspection must not wait for it to
    // answer. This bound is in real time.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 10s);
    EXPECT_GE(clock_.uptime() - started, WebsiteInspector::timeout);
    const auto failure = out->errorAs<Failure>();
    ASSERT_TRUE(failure) << out->errorText();
    EXPECT_EQ(failure->kind(), Failure::Kind::timeout);
    EXPECT_EQ(std::string(failure->what()),
              "the website inspection did not finish in 30 seconds.");
    // The browser is still usable for the next inspection.
    const auto next = inspect(site_.url("/moved"));
    EXPECT_TRUE(next->value) << next->errorText();
}

TEST_F(WebsiteInspectorTest, ADocumentThatDoesNotAnswerEndsAfterTwentySeconds) {
    // The answer comes late in real time, while the 20 s pass on the manual clock in one step, so
    // the limit is reached first.
    site_.serve("/slow", {200, "text/html", "<p>late</p>", {}, 3000});
    auto out = testing::launch(
        WebsiteInspector::inspect(QUrl(QString::fromStdString(site_.url("/slow"))), options()));
    ASSERT_TRUE(driveUntil([&] { return site_.requestCount("/slow") > 0 || out->done; }));
    ASSERT_FALSE(out->done) << out->errorText();
    // Moved by hand, as driveUntil does not pass waits this long. The 30 s watchdog is not due
    // yet, which is why the failure below is of kind load and not timeout.
    clock_.advance(20s);
    ASSERT_TRUE(driveUntil([&] { return out->done; }, 20s));
    const auto failure = out->errorAs<Failure>();
    ASSERT_TRUE(failure) << out->errorText();
    EXPECT_EQ(failure->kind(), Failure::Kind::load);
    EXPECT_EQ(std::string(failure->what()), "the server did not answer in time.");
}

TEST_F(WebsiteInspectorTest, ADocumentWithoutABodyStillGivesFacts) {
    // The root element is svg, so a script that relied on document.body would fail on it. The
    // facts must come out empty, with white as the background, and the picture must still be
    // taken.
    site_.serve("/drawing.svg",
                {200, "image/svg+xml",
                 R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">)"
                 R"(<title>Drawing</title><rect width="300" height="200" fill="red"/></svg>)",
                 {}});
    const auto out = inspect(site_.url("/drawing.svg"));
    ASSERT_TRUE(out->value) << out->errorText();
    const JSONValue& facts = out->value->facts;
    EXPECT_EQ(*facts.stringMember("text"), "");
    EXPECT_EQ(*facts.stringMember("pageBackground"), "rgb(255, 255, 255)");
    EXPECT_EQ(facts.member("headings")->array()->size(), 0u);
    EXPECT_EQ(facts.member("fontUsage")->array()->size(), 0u);
    EXPECT_TRUE(out->value->screenshot);
}

TEST_F(WebsiteInspectorTest, APageWhoseProcessStopsFailsWithThatText) {
    // The document waits for a late script: the page is loading, its process idle.
    site_.serve("/waits", {200, "text/html", "<title>Waits</title><script src=\"/late.js\"></script>", {}});
    // Held back long enough for the target to be found and crashed while the page still waits for
    // it.
    site_.serve("/late.js", {200, "text/javascript", "1;", {}, 4000});
    auto out = testing::launch(
        WebsiteInspector::inspect(QUrl(QString::fromStdString(site_.url("/waits"))), options()));
    ASSERT_TRUE(driveUntil([&] { return site_.requestCount("/late.js") > 0 || out->done; }));
    // The inspection's target, found from outside and crashed through a session of its own.
    std::string target;
    // The condition itself asks the browser for its targets in each round and keeps the matching
    // ID. If a call fails, the missing list reads as empty and the next round asks again.
    ASSERT_TRUE(driveUntil([&] {
        const auto targets = browser_->call("Target.getTargets");
        for (const auto& info : targets.result.value("targetInfos", nlohmann::json::array())) {
            if (info.value("url", std::string()).find("/waits") != std::string::npos) {
                target = info.value("targetId", std::string());
            }
        }
        return !target.empty() || out->done;
    }, 20s));
    // Also catches an inspection that ended before its target was found.
    ASSERT_FALSE(target.empty());
    // With flatten, the new session shares the browser's connection and its messages are told
    // apart by the session ID, which the crash command below needs.
    const auto attached =
        browser_->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
    ASSERT_TRUE(attached.ok()) << attached.error;
    // Sent without waiting for an answer, because the process that would give it is the one being
    // stopped. The inspection has to learn of the crash through its own session.
    browser_->send("Page.crash", nlohmann::json::object(),
                   attached.result.value("sessionId", std::string()));
    ASSERT_TRUE(driveUntil([&] { return out->done; }, 20s));
    const auto failure = out->errorAs<Failure>();
    ASSERT_TRUE(failure) << out->errorText();
    EXPECT_EQ(failure->kind(), Failure::Kind::load);
    EXPECT_EQ(std::string(failure->what()), "the page's process stopped.");
}

TEST_F(WebsiteInspectorTest, CancellingDuringTheLoadThrowsACancellation) {
    platform::CancelSource source;
    WebsiteInspectorOptions o = options();
    // The token has to be in place before the launch, since the inspection gets its own copy of
    // the options.
    o.cancel = source.token();
    auto out = testing::launch(
        WebsiteInspector::inspect(QUrl(QString::fromStdString(site_.url("/loop"))), o));
    ASSERT_TRUE(driveUntil([&] { return site_.requestCount("/loop") > 0 || out->done; }));
    // The page is stuck in its script at this point, so the cancellation has to work without its
    // help. It must arrive as CancelledError, not as one of the Failure kinds, so callers can tell
    // it from a page that failed.
    source.cancel();
    ASSERT_TRUE(driveUntil([&] { return out->done; }, 20s));
    EXPECT_TRUE(out->errorAs<platform::CancelledError>()) << out->errorText();
}

TEST_F(WebsiteInspectorTest, WithoutTheTestsOptionThisMachineIsNeverOpened) {
    WebsiteInspectorOptions o = options();
    // The shared browser was started from options that allow loopback, so it would not show how
    // the inspection behaves with the switch off.
    o.browser = nullptr;  // a browser of the inspection's own, as in the app
    o.reachLoopbackForTests = false;
    const auto out = inspect(site_.url("/"), o);
    const auto failure = out->errorAs<Failure>();
    ASSERT_TRUE(failure) << out->errorText();
    EXPECT_EQ(std::string(failure->what()), WebsiteInspector::refusedAddressText);
    // Not one request reached the server, so the refusal came before the page was opened.
    EXPECT_TRUE(site_.requests().empty());
}

TEST(WebsiteInspectorSteps, TilesAreStitchedOnWhiteAndCutAtThePageHeight) {
    QImage blue(1440, 900, QImage::Format_RGB32);
    blue.fill(QColor(0, 0, 255));
    // Half the width and half the height of a screen: stretched to 1440 px wide, its 450 rows
    // become 900.
    QImage halfWidth(720, 450, QImage::Format_RGB32);  // drawn twice as large
    halfWidth.fill(QColor(0, 255, 0));
    // Each tile carries the row at which it starts. The page height decides the size of the
    // picture, so a tile of 900 rows is cut for a page of 600, and 600.2 gives 601 so that the
    // last partial row is kept.
    const struct {
        const char* name;
        std::vector<WebsiteInspector::Tile> tiles;
        double height;
        std::optional<QSize> size;
    } cases[] = {
        {"one short page", {{blue, 0}}, 600, QSize(1440, 600)},
        {"four screens", {{blue, 0}, {blue, 900}, {blue, 1800}, {blue, 2700}}, 3600,
         QSize(1440, 3600)},
        {"a fractional height rounds up", {{blue, 0}}, 600.2, QSize(1440, 601)},
        {"a scaled tile", {{halfWidth, 0}}, 900, QSize(1440, 900)},
        {"no height", {{blue, 0}}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = WebsiteInspector::stitch(c.tiles, 1440, c.height);
        // A height of 0 must give no picture at all, and there is nothing to decode then.
        ASSERT_EQ(picture.has_value(), c.size.has_value());
        if (!picture) {
            continue;
        }
        QImage image;
        ASSERT_TRUE(image.loadFromData(picture->jpeg.data(), static_cast<int>(picture->jpeg.size()),
                                       "JPEG"));
        EXPECT_EQ(image.size(), *c.size);
        // The reported size must agree with that of the encoded image, as callers may use it
        // without decoding.
        EXPECT_EQ(QSize(int(picture->width), int(picture->height)), *c.size);
        // Looks near the bottom right corner, where blue or green gives about 255 and an unpainted
        // black area gives 0.
        EXPECT_GT(qGreen(image.pixel(1400, image.height() - 2)) + qBlue(image.pixel(1400, image.height() - 2)), 200);
    }
    // Where no tile reaches, the picture is white.
    const auto gap = WebsiteInspector::stitch({{blue, 0}}, 1440, 1800);
    ASSERT_TRUE(gap);
    QImage image;
    ASSERT_TRUE(image.loadFromData(gap->jpeg.data(), static_cast<int>(gap->jpeg.size()), "JPEG"));
    // The tile covers rows 0 to 899, so row 1500 lies below it and row 400 inside. Red tells the
    // two apart, 255 in white against 0 in blue, and the bounds allow for JPEG loss.
    EXPECT_GT(qRed(image.pixel(700, 1500)), 240);
    EXPECT_LT(qRed(image.pixel(700, 400)), 30);
}

TEST(WebsiteInspectorSteps, BrowserAnswersBecomeTheTextsTheModelReads) {
    // A known code becomes a plain sentence. Certificate errors share one sentence and keep their
    // code in brackets, and an unknown code falls back to a general text that still names it.
    EXPECT_EQ(WebsiteInspector::loadErrorText("net::ERR_NAME_NOT_RESOLVED"),
              "no server with that name was found.");
    EXPECT_EQ(WebsiteInspector::loadErrorText("net::ERR_CERT_DATE_INVALID"),
              "the server's security certificate is not valid (net::ERR_CERT_DATE_INVALID).");
    EXPECT_EQ(WebsiteInspector::loadErrorText("net::ERR_SOMETHING_NEW"),
              "the page could not be loaded (net::ERR_SOMETHING_NEW).");
    // The type is compared without regard to case and without what follows the semicolon. An empty
    // type counts as showable, so a server that sends none is not turned away, and an image is
    // shown because the browser can draw it by itself.
    const struct {
        const char* mime;
        bool shown;
    } types[] = {{"text/html", true},        {"TEXT/HTML; charset=utf-8", true},
                 {"image/png", true},        {"application/xhtml+xml", true},
                 {"", true},                 {"application/zip", false},
                 {"application/pdf", false}, {"text/csv", false},
                 {"application/octet-stream", false}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.mime);
        EXPECT_EQ(WebsiteInspector::showable(t.mime), t.shown);
    }
    // Just the product name changes, from HeadlessChrome to Chrome; the version and the rest of
    // the string stay as the browser gave them.
    EXPECT_EQ(WebsiteInspector::desktopUserAgent(
                  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                  "HeadlessChrome/156.0.0.0 Safari/537.36"),
              "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/156.0.0.0 Safari/537.36");
}

}  // namespace
}  // namespace dorediz::agent
