#pragma once

// The off-screen look at one web page: it opens the address in headless Chromium (a browser
// context and a target of its own, 1440 × 900 at scale 1, no pop-ups, nothing that plays by
// itself), waits until the document is parsed, reads the page's facts with the page-reading
// script and pictures the top of the page (at most four screens, stitched into one JPEG).
//
// Every request of the page (the page itself, its redirects, its sub-requests and what it
// would download) is kept off this machine and the local network, names resolved first, by
// the request guard and the browser's proxy; only tests let 127.0.0.1 through.
//
// Life cycle: one inspection, one run: set up, load, fonts, settle, warm-up, facts, picture,
// then always torn down (the target closed, a browser started for it closed). A watchdog on
// the injectable clock ends the whole inspection after 30 s by closing the target (a page
// that never yields is recovered that way). The first abort (time limit, cancellation, the
// page's process stopping, tear-down) wins; every later step fails with its error.
//
// Threads: runs on the main thread; the browser's replies and events hop there. Blocking
// browser work (starting it, opening the target) runs on the blocking pool.

#include <QImage>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DoredizAgent/Website/Facts.h"
#include "platform/browser/Browser.h"
#include "platform/browser/RequestGuard.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

struct WebsiteInspectorOptions {
    // The settle, the picture waits and the watchdog run on this clock.
    platform::Clock* clock = &platform::Clock::system();
    std::string executable;  // empty: Debian's chromium
    std::string logPath;     // the browser's output; empty: discarded
    // A running browser made with browserOptions() to open the inspection's context in; none:
    // one is started for this inspection and closed after it.
    platform::Browser* browser = nullptr;
    platform::CancelToken cancel;
    // Tests only: the page may reach 127.0.0.1 (their fixture server), and names resolve
    // through `resolveHost` instead of the system's resolver.
    bool reachLoopbackForTests = false;
    platform::HostResolver resolveHost;
};

class WebsiteInspector {
  public:
    class Failure : public std::runtime_error {
      public:
        enum class Kind { load, notAPage, script, timeout };

        static Failure load(std::string message);
        static Failure notAPage(std::string mimeType);
        static Failure script(std::string message);
        static Failure timeout();

        Kind kind() const { return kind_; }
        const std::string& detail() const { return detail_; }

      private:
        Failure(Kind kind, std::string detail, const std::string& description)
            : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}
        Kind kind_;
        std::string detail_;
    };

    static constexpr int viewportWidth = 1440;
    static constexpr int viewportHeight = 900;
    static constexpr int maxTiles = 4;
    static constexpr std::chrono::seconds timeout{30};
    static constexpr double jpegQuality = 0.8;
    // Why a page on this machine or the local network is not opened.
    static constexpr std::string_view refusedAddressText =
        "the address is on this computer or its local network, which inspections do not open.";

    // Throws Failure, or platform::CancelledError when `options.cancel` is cancelled.
    static platform::Task<WebsiteInspection> inspect(QUrl url, WebsiteInspectorOptions options = {});

    // The browser an inspection runs in.
    static platform::BrowserOptions browserOptions(const WebsiteInspectorOptions& options);
    // The guard's rules for an inspection's page.
    static platform::RequestRules requestRules(const WebsiteInspectorOptions& options);

    // ---- Steps, public for their tests
    // A readable text for one of the browser's network errors ("net::ERR_NAME_NOT_RESOLVED").
    static std::string loadErrorText(std::string_view netError);
    // Whether the browser shows a main document of this MIME type (else it downloads it).
    static bool showable(std::string_view mimeType);
    // A desktop user agent from the headless browser's own ("HeadlessChrome/…" → "Chrome/…").
    static std::string desktopUserAgent(std::string_view headless);

    struct Tile {
        QImage image;
        double y = 0;  // scroll offset of the tile, in CSS pixels
    };
    struct Picture {
        std::vector<std::uint8_t> jpeg;
        std::int64_t width = 0;
        std::int64_t height = 0;
    };
    // The tiles drawn in order on white, each scaled to `width`, at its offset; cut at the
    // height (rounded up). None when either size is not positive or encoding fails.
    static std::optional<Picture> stitch(const std::vector<Tile>& tiles, int width, double height);

  private:
    struct Run;
};

}  // namespace dorediz::agent
