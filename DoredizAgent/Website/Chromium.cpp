// Before any Qt header: Qt defines "emit" as a macro, and Log has a member of that name.
#include "platform/system/Log.h"

#include "DoredizAgent/Website/Chromium.h"

#include <arpa/inet.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "DoredizAgent/Text/Base64.h"
#include "platform/browser/BrowserPage.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/MainThreadOnce.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::agent {

namespace {

using platform::BrowserEvent;
using platform::BrowserReply;
using platform::Clock;
using platform::MainThread;
using Failure = WebsiteInspector::Failure;

// Built on first use; the language makes the initialisation of a local static thread-safe, so the
// pool and the main thread may both call this.
const platform::Log& log() {
    static const platform::Log instance("com.revudizer.dorediz", "website");
    return instance;
}

// The browser's own wait for a reply: only a guard against a lost connection; the watchdog
// decides first.
constexpr Clock::Duration replyGuard = std::chrono::seconds(60);
// Wait between the end of the load and the warm-up scroll, for scripts that still build the page
// after its events.
constexpr auto settleTime = std::chrono::milliseconds(800);
// Wait after each scroll before the screenshot, so that the new position is painted.
constexpr auto tileWait = std::chrono::milliseconds(250);
// Longest facts text taken in; the reading script's own caps keep real pages far below it.
constexpr std::size_t maxFactsCharacters = 4u << 20;
// How long the page's own document may take to answer.
constexpr auto requestLimit = std::chrono::seconds(20);

// The race caps the wait at two seconds, as a font that never arrives would keep
// document.fonts.ready pending.
constexpr const char* fontsScript =
    "await Promise.race([document.fonts.ready, new Promise(r => setTimeout(r, 2000))]); "
    "return true;";
// Scrolls down screen by screen so that content loaded on scrolling appears before the capture. It
// expects the arguments step and limit. Counting starts at 1, so a limit of 12 allows at most 11
// scrolls, about 1.6 seconds with the waits. The height is measured once, before scrolling, so a
// page that grows endlessly cannot prolong the loop.
constexpr const char* warmUpScript =
    "const height = Math.max(document.documentElement.scrollHeight, document.body ? "
    "document.body.scrollHeight : 0);\n"
    "for (let y = step, screens = 1; y < height && screens < limit; y += step, screens++) {\n"
    "  window.scrollTo(0, y);\n"
    "  await new Promise((r) => setTimeout(r, 120));\n"
    "}\n"
    "window.scrollTo(0, 0);\n"
    "await new Promise((r) => setTimeout(r, 300));\n"
    "return height;";
// An expression, not a function body: evaluate() takes its value directly. The body may be
// missing, in a bare SVG document for instance, hence the test.
constexpr const char* heightExpression =
    "Math.max(document.documentElement.scrollHeight, document.body ? "
    "document.body.scrollHeight : 0)";

// What a browser operation ends with: the command's result, or an error.
struct Outcome {
    // Meaningful only while error is null; a finished load leaves it empty.
    nlohmann::json result;
    // Null means success; otherwise the waiting coroutine rethrows it.
    std::exception_ptr error;
};

using Once = platform::MainThreadOnce<Outcome>;

bool isLoopbackHost(const sockaddr_storage& address) {
    return address.ss_family == AF_INET &&
           ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) == 0x7F000001;
}

// The length is passed along, so a null character inside the text does not cut it short.
std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Bytes are changed one by one, which suits the ASCII schemes and MIME types it is used for.
    return text;
}

// The exception's text, for a failed page function.
std::string exceptionText(const nlohmann::json& details) {
    // Each level is checked because a script can throw any value, not only an Error object with a
    // description.
    if (const auto thrown = details.find("exception");
        thrown != details.end() && thrown->is_object() && thrown->contains("description") &&
        (*thrown)["description"].is_string()) {
        return (*thrown)["description"].get<std::string>();
    }
    // The general text of the exception details, or a fixed sentence when that is absent too.
    return details.value("text", std::string("the page's script failed"));
}

}  // namespace

// ---- Failures

Failure Failure::load(std::string message) {
    // Copied before message is moved from: arguments are evaluated in no fixed order, so reading
    // message inside the call could find it emptied.
    const std::string description = message;
    return Failure(Kind::load, std::move(message), description);
}

// The failure carries the bare MIME type, while the description holds the sentence. For
// "application/pdf" that reads "the address serves application/pdf, not a web page."
Failure Failure::notAPage(std::string mimeType) {
    const std::string description = "the address serves " + mimeType + ", not a web page.";
    return Failure(Kind::notAPage, std::move(mimeType), description);
}

// Also used for failed browser commands and missing screenshots, not just for exceptions thrown in
// the page.
Failure Failure::script(std::string message) {
    const std::string description = "reading the page failed: " + message;
    return Failure(Kind::script, std::move(message), description);
}

// Carries no detail of its own; the sentence takes its seconds from the same constant that sets
// the watchdog in inspect(), so the two cannot drift apart.
Failure Failure::timeout() {
    return Failure(Kind::timeout, {},
                   fmt::format("the website inspection did not finish in {} seconds.",
                               WebsiteInspector::timeout.count()));
}

// ---- Pure steps

std::string WebsiteInspector::loadErrorText(std::string_view netError) {
    // Maps one exact Chromium error name to the sentence that is shown.
    struct Row {
        std::string_view code;
        std::string_view text;
    };
    // Rows are compared as whole strings, so their order does not matter. ERR_TIMED_OUT is also
    // looked up by the request timer in load(), not only for errors the browser reports.
    static constexpr Row rows[] = {
        {"net::ERR_NAME_NOT_RESOLVED", "no server with that name was found."},
        {"net::ERR_NAME_RESOLUTION_FAILED", "no server with that name was found."},
        {"net::ERR_SOCKS_CONNECTION_HOST_UNREACHABLE",
         "no server with that name could be reached."},
        {"net::ERR_CONNECTION_REFUSED", "the server refused the connection."},
        {"net::ERR_CONNECTION_RESET", "the connection to the server was reset."},
        {"net::ERR_CONNECTION_CLOSED", "the server closed the connection without an answer."},
        {"net::ERR_EMPTY_RESPONSE", "the server closed the connection without an answer."},
        {"net::ERR_CONNECTION_FAILED", "the connection to the server failed."},
        {"net::ERR_CONNECTION_TIMED_OUT", "the server did not answer in time."},
        {"net::ERR_TIMED_OUT", "the server did not answer in time."},
        {"net::ERR_ADDRESS_UNREACHABLE", "the server's address cannot be reached."},
        {"net::ERR_INTERNET_DISCONNECTED", "this computer is not connected to the internet."},
        {"net::ERR_NETWORK_CHANGED", "the network changed while the page loaded."},
        {"net::ERR_PROXY_CONNECTION_FAILED", "the server could not be reached."},
        {"net::ERR_SOCKS_CONNECTION_FAILED", "the server could not be reached."},
        {"net::ERR_TUNNEL_CONNECTION_FAILED", "the server could not be reached."},
        {"net::ERR_SSL_PROTOCOL_ERROR", "no secure connection to the server could be made."},
        {"net::ERR_SSL_VERSION_OR_CIPHER_MISMATCH",
         "no secure connection to the server could be made."},
        {"net::ERR_BAD_SSL_CLIENT_AUTH_CERT", "the server asks for a client certificate."},
        {"net::ERR_TOO_MANY_REDIRECTS", "the address redirects too many times."},
        {"net::ERR_UNSAFE_REDIRECT", "the address redirects to one the browser refuses."},
        {"net::ERR_UNSAFE_PORT", "the browser refuses that port."},
        {"net::ERR_INVALID_URL", "the address is not valid."},
        {"net::ERR_INVALID_RESPONSE", "the server's answer could not be read."},
        {"net::ERR_INVALID_REDIRECT", "the server's redirect could not be read."},
        {"net::ERR_CONTENT_DECODING_FAILED", "the server's answer could not be decoded."},
        {"net::ERR_HTTP_RESPONSE_CODE_FAILURE", "the server answered with an error and no page."},
        {"net::ERR_BLOCKED_BY_CLIENT", "the page was blocked."},
        {"net::ERR_BLOCKED_BY_RESPONSE", "the server does not let the page be shown."},
        {"net::ERR_ACCESS_DENIED", "access to the page was refused."},
        {"net::ERR_FAILED", "the page could not be loaded."},
    };
    for (const Row& row : rows) {
        if (row.code == netError) {
            return std::string(row.text);
        }
    }
    // Certificate errors are a family with one prefix, so they share a sentence and keep the name:
    // net::ERR_CERT_DATE_INVALID appears in the brackets. This runs after the table, so a row for
    // a single certificate error would take precedence.
    if (netError.rfind("net::ERR_CERT_", 0) == 0) {
        return "the server's security certificate is not valid (" + std::string(netError) + ").";
    }
    // A name without a row still reaches the reader unchanged, which shows what to add to the
    // table.
    return "the page could not be loaded (" + std::string(netError) + ").";
}

// Tells whether the browser displays this type as a document instead of downloading it.
// pageEvent() and navigated() use it to end a load early with notAPage.
bool WebsiteInspector::showable(std::string_view mimeType) {
    // Parameters are cut off and case is ignored: "Text/HTML; charset=utf-8" becomes "text/html".
    // Without a semicolon, find() gives npos and substr() keeps the whole text.
    const std::string mime = lower(std::string(mimeType.substr(0, mimeType.find(';'))));
    if (mime.empty()) {
        return true;  // sniffed by the browser
    }
    // Types outside the four families below must match one of these in full; "application/pdf" is
    // not listed and so is not showable.
    static constexpr std::string_view documents[] = {
        "application/xhtml+xml", "application/xml", "application/json", "application/javascript",
        "application/ecmascript", "application/x-javascript", "application/rss+xml",
        "application/atom+xml", "application/ld+json", "application/manifest+json",
        "multipart/x-mixed-replace"};
    if (mime.rfind("text/", 0) == 0 || mime.rfind("image/", 0) == 0 ||
        mime.rfind("video/", 0) == 0 || mime.rfind("audio/", 0) == 0) {
        // Members of the displayed families that the browser downloads all the same.
        return mime != "text/csv" && mime != "text/calendar" && mime != "text/vcard" &&
               mime != "image/tiff" && mime != "image/vnd.adobe.photoshop";
    }
    return std::find(std::begin(documents), std::end(documents), mime) != std::end(documents);
}

// Removes the mark of headless mode from the browser's own user agent, leaving the version and the
// rest as they were.
std::string WebsiteInspector::desktopUserAgent(std::string_view headless) {
    std::string agent(headless);
    if (const auto at = agent.find("HeadlessChrome/"); at != std::string::npos) {
        // Eight characters are the length of "Headless", so "HeadlessChrome/120" becomes
        // "Chrome/120".
        agent.replace(at, 8, "");
    }
    return agent;
}

// Paints the tiles onto one canvas at their scroll positions and encodes it as JPEG. Returns
// nothing for an unusable size or when the canvas or the encoding fails. Tiles are painted in
// order, so where two overlap the later one covers the earlier.
std::optional<WebsiteInspector::Picture> WebsiteInspector::stitch(const std::vector<Tile>& tiles,
                                                                  int width, double height) {
    // Written as !(height > 0) so that NaN is refused too; infinity needs the second test.
    if (width <= 0 || !(height > 0) || !std::isfinite(height)) {
        return std::nullopt;
    }
    // A fractional height gets a full last row: 2000.4 gives 2001.
    const double rows = std::ceil(height);
    // Checked while still a double, because converting a value too large for int is undefined; it
    // also bounds the memory the canvas takes.
    if (rows > 1e6) {
        return std::nullopt;
    }
    QImage canvas(width, static_cast<int>(rows), QImage::Format_RGB32);
    // QImage reports a failed allocation as a null image, not by an exception.
    if (canvas.isNull()) {
        return std::nullopt;
    }
    // A new QImage holds uninitialised pixels, and tiles that were skipped or end early leave
    // parts of it uncovered.
    canvas.fill(Qt::white);
    {
        // The inner block ends the painter before the canvas is encoded; a QImage should not be
        // read while a painter is still active on it.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        for (const Tile& tile : tiles) {
            // Also keeps the division below from a zero width.
            if (tile.image.isNull() || tile.image.width() <= 0) {
                continue;
            }
            // Scales by width and keeps the proportions: a tile of 2560 by 1600 on a canvas 1280
            // wide is drawn 800 high. Tiles may therefore have another pixel density than the
            // canvas.
            const double drawn = static_cast<double>(width) / tile.image.width() *
                                 tile.image.height();
            painter.drawImage(QRectF(0, tile.y, width, drawn), tile.image);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // jpegQuality is a fraction while Qt expects 0 to 100, so 0.8 would become 80; lround avoids a
    // truncated 79.
    writer.setQuality(static_cast<int>(std::lround(jpegQuality * 100)));
    if (!writer.write(canvas)) {
        return std::nullopt;
    }
    // The picture reports the canvas size, with the height rounded up, so it matches the encoded
    // pixels.
    return Picture{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), width,
                   static_cast<std::int64_t>(rows)};
}

// Used only for a browser that the inspection starts itself; one handed in through the options
// keeps its own switches.
platform::BrowserOptions WebsiteInspector::browserOptions(const WebsiteInspectorOptions& options) {
    platform::BrowserOptions browser;
    browser.executable = options.executable;
    browser.logPath = options.logPath;
    browser.switches = {"--block-new-web-contents",
                        "--autoplay-policy=user-gesture-required",
                        "--mute-audio",
                        "--hide-scrollbars",
                        "--disable-extensions",
                        "--no-pings",
                        "--disable-gpu-shader-disk-cache",
                        "--disable-features=BackForwardCache,OptimizationGuideOnDeviceModel,"
                        "NetworkTimeServiceQuerying,PreconnectToSearch",
                        // The discard port: background services that still try reach nothing.
                        "--gcm-checkin-url=http://127.0.0.1:9/",
                        "--gcm-registration-url=http://127.0.0.1:9/",
                        "--gaia-url=http://127.0.0.1:9/"};
    browser.blockLocalNetwork = true;
    if (options.reachLoopbackForTests) {
        // Refuses what isLocalAddress() reports, except 127.0.0.1. requestRules() makes the same
        // exception for the request guard; both have to agree, or a test server stays out of
        // reach.
        browser.refuseAddress = [](const sockaddr_storage& address) {
            return platform::RequestGuard::isLocalAddress(address) && !isLoopbackHost(address);
        };
    }
    if (options.resolveHost) {
        // open() and addressAllowed() hand the same resolver to the guard, so a name gets its
        // addresses from one source in all three places.
        browser.resolveHost = options.resolveHost;
    }
    return browser;
}

// Used both for the live guard and for judging the address beforehand, so the two apply the same
// rules.
platform::RequestRules WebsiteInspector::requestRules(const WebsiteInspectorOptions& options) {
    platform::RequestRules rules;
    if (options.reachLoopbackForTests) {
        rules.reachableLocal = isLoopbackHost;
    }
    return rules;
}

// ---- One inspection

struct WebsiteInspector::Run : std::enable_shared_from_this<Run> {
    // The address as requested. It stays unchanged; the result shows finalURL instead once a web
    // document has committed.
    QUrl url;
    WebsiteInspectorOptions options;

    // Main thread.
    std::uint64_t nextID = 0;
    // One operation at a time: command() and load() overwrite this, so neither may start while the
    // other is awaited.
    std::uint64_t pendingID = 0;  // the browser operation awaited now; 0: none
    std::uint64_t loadID = 0;     // the load, while it is awaited
    // Set exactly while pendingID is not 0. The waiting coroutine holds its own reference, so
    // settle() can take this one out before answering.
    std::shared_ptr<Once> pending;
    std::exception_ptr terminal;  // the first abort's error
    // Type of the newest main document response; empty until one arrives, and when the response
    // names none.
    std::string mainMime;
    // Follows redirects and later navigations of the main frame; empty until the first http or
    // https commit.
    std::string finalURL;
    platform::MainTimer requestTimer;  // until the document answers
    int refusalsBeforeLoad = 0;

    // Made on the pool during set-up, then used on the main thread only.
    std::shared_ptr<platform::Browser> ownBrowser;
    // Not owning: points at ownBrowser or at the caller's browser, which must then outlive the
    // inspection.
    platform::Browser* browser = nullptr;
    // Null until open() succeeds in making it, and again after tearDown().
    std::unique_ptr<platform::BrowserPage> page;
    // Built on *page, so it has to go first; tearDown() and the reverse order of member
    // destruction both see to that.
    std::unique_ptr<platform::RequestGuard> guard;
    // 0 means not subscribed.
    int subscription = 0;

    // Objects must be made with std::make_shared, as open() and the operations rely on
    // weak_from_this() and run() on shared_from_this().
    Run(QUrl url, WebsiteInspectorOptions options)
        : url(std::move(url)), options(std::move(options)) {}

    // Blocking, on the pool: the browser, the target, its guard and settings. Empty when it
    // worked, else why not.
    std::string open() {
        // A browser from the options is used as it is and stays running afterwards; only one
        // started here is closed by tearDown().
        if (!options.browser) {
            ownBrowser = std::make_shared<platform::Browser>(browserOptions(options));
            if (!ownBrowser->launch()) {
                return "the browser did not start: " + ownBrowser->error();
            }
            browser = ownBrowser.get();
        } else {
            browser = options.browser;
        }
        platform::BrowserPageOptions pageOptions;
        pageOptions.width = viewportWidth;
        pageOptions.height = viewportHeight;
        // One device pixel per CSS pixel, so a tile is as wide as the viewport and stitch() need
        // not scale it.
        pageOptions.deviceScaleFactor = 1.0;
        // A context of its own keeps cookies and storage apart from other pages in a shared
        // browser, and gives the download rule below something to be limited to.
        pageOptions.isolatedContext = true;
        std::string why;
        page = platform::BrowserPage::open(*browser, pageOptions, &why);
        if (!page) {
            return "no page: " + why;
        }
        // This, the guard and the download rule must all be in force before load() navigates, as
        // the page's scripts may run from then on. A failure in any of them therefore ends the
        // set-up.
        if (!page->closeOpenedWindows()) {
            return "pop-ups cannot be kept closed";
        }
        guard = std::make_unique<platform::RequestGuard>(*page, requestRules(options),
                                                         options.resolveHost);
        if (!guard->enable()) {
            return "the page's requests cannot be guarded";
        }
        // Nothing the page offers is saved anywhere.
        if (const auto reply = browser->call(
                "Browser.setDownloadBehavior",
                {{"behavior", "deny"}, {"browserContextId", page->contextId()}});
            !reply.ok()) {
            return "downloads cannot be refused: " + reply.error;
        }
        // A failure here is tolerated: the agent is then empty and the browser keeps its default
        // one.
        const auto version = browser->call("Browser.getVersion");
        const std::string agent =
            desktopUserAgent(version.ok() ? version.result.value("userAgent", std::string()) : "");
        if (!agent.empty()) {
            page->call("Emulation.setUserAgentOverride", {{"userAgent", agent}});
        }
        // Without this the browser sends no Network.responseReceived, and pageEvent() would never
        // learn the document's MIME type.
        if (const auto reply = page->call("Network.enable"); !reply.ok()) {
            return "no network events: " + reply.error;
        }
        // The page keeps this callback and the Run keeps the page; a shared pointer here would
        // form a cycle and neither would be freed.
        std::weak_ptr<Run> weak = weak_from_this();
        subscription = page->subscribe([weak](const BrowserEvent& event) {
            // Filtering comes first, so the many other events are neither copied nor posted.
            static constexpr std::string_view wanted[] = {
                "Page.domContentEventFired", "Page.loadEventFired", "Page.frameNavigated",
                "Network.responseReceived", "Inspector.targetCrashed"};
            if (std::find(std::begin(wanted), std::end(wanted), event.method) == std::end(wanted)) {
                return;
            }
            // The state that pageEvent() changes belongs to the main thread. The event is copied
            // because it must outlast this callback.
            MainThread::post([weak, event] {
                if (const auto run = weak.lock()) {
                    run->pageEvent(event);
                }
            });
        });
        return {};
    }

    // Whether the address itself may be opened (names resolved); blocking.
    bool addressAllowed() const {
        // Describes the request as the guard would see the page's own navigation: a document in
        // the main frame.
        platform::RequestSource source;
        source.resourceType = "Document";
        source.mainFrame = true;
        // The same encoded form that load() sends to the browser, so the address that is judged is
        // the address that is opened.
        return platform::RequestGuard::judge(utf8(url.toString(QUrl::FullyEncoded)), source,
                                             requestRules(options), options.resolveHost) ==
               platform::RequestVerdict::allow;
    }

    // The one place where an awaited operation ends. Replies, events, timers and aborts all come
    // here, and the first to arrive with the current id wins. Main thread only.
    void settle(std::uint64_t id, Outcome outcome) {
        // The test for 0 matters: finishLoad() passes a loadID of 0 when no load is awaited, which
        // would equal an idle pendingID and lead to a null pending.
        if (id == 0 || pendingID != id) {
            return;  // late, or a second answer
        }
        // All state is cleared before set(), so that the coroutine it wakes can start the next
        // operation without having its ids wiped afterwards.
        pendingID = 0;
        if (loadID == id) {
            loadID = 0;
        }
        std::exchange(pending, nullptr)->set(std::move(outcome));
    }

    // A null error means the page has loaded. Without an awaited load this does nothing, so events
    // and timers may call it at any time.
    void finishLoad(std::exception_ptr error) { settle(loadID, Outcome{{}, std::move(error)}); }

    // Runs on the main thread, for the events that the subscription in open() lets through.
    void pageEvent(const BrowserEvent& event) {
        if (event.method == "Inspector.targetCrashed") {
            abort(std::make_exception_ptr(Failure::load("the page's process stopped.")));
        } else if (event.method == "Page.domContentEventFired" ||
                   event.method == "Page.loadEventFired") {
            // Whichever of the two comes first ends the load; the other finds loadID at 0. A page
            // with slow images is thus read from its DOMContentLoaded on.
            finishLoad(nullptr);
        } else if (event.method == "Page.frameNavigated") {
            const auto frame = event.params.find("frame");
            // Frames inside the page carry a parentId, so only the main frame passes.
            if (frame != event.params.end() && frame->is_object() && !frame->contains("parentId")) {
                // Only a web document counts as the page's address (not an error page).
                const std::string shown = frame->value("url", std::string());
                const std::string scheme = lower(shown.substr(0, shown.find(':')));
                if (scheme == "http" || scheme == "https") {
                    // The browser reports the fragment apart from the address, so it is added
                    // again.
                    finalURL = shown + frame->value("urlFragment", std::string());
                }
            }
        } else if (event.method == "Network.responseReceived" && page &&
                   event.params.value("type", std::string()) == "Document" &&
                   event.params.value("frameId", std::string()) == page->targetId()) {
            // The main frame's id equals the target's id, so documents of embedded frames were
            // already left out.
            const auto response = event.params.find("response");
            mainMime = response != event.params.end() && response->is_object()
                           ? response->value("mimeType", std::string())
                           : std::string();
            // The request limit covers only the wait for an answer; a slow body is bounded by the
            // watchdog.
            requestTimer.cancel();
            // Once the load is over, a later document may still change mainMime but no longer
            // fails the inspection here.
            if (loadID != 0 && !showable(mainMime)) {
                page->send("Page.stopLoading");
                finishLoad(std::make_exception_ptr(Failure::notAPage(mainMime)));
            }
        }
    }

    // Handles the reply to Page.navigate. Success only means that the navigation was committed;
    // failures end the load here, except for cancellations that leave it waiting.
    void navigated(std::uint64_t id, const BrowserReply& reply) {
        // The events may have ended the load before this reply arrives, or an abort may have done
        // so.
        if (id != loadID) {
            return;
        }
        // The command itself failed, for example through a lost connection or replyGuard; a failed
        // page load instead comes as errorText in a good reply.
        if (!reply.ok()) {
            finishLoad(std::make_exception_ptr(Failure::load("the page could not be loaded (" +
                                                             reply.error + ").")));
            return;
        }
        // Stands in when no response was seen, giving "the address serves a download, not a web
        // page."
        const std::string mime = mainMime.empty() ? std::string("a download") : mainMime;
        if (reply.result.value("isDownload", false)) {
            finishLoad(std::make_exception_ptr(Failure::notAPage(mime)));
            return;
        }
        const std::string error = reply.result.value("errorText", std::string());
        if (error.empty()) {
            requestTimer.cancel();  // the document answered
            return;                 // committed: its events end the load
        }
        // The browser gives this one code for several causes. A request refused by the guard since
        // load() began is tested first, then a type it would not show.
        if (error == "net::ERR_ABORTED") {
            if (guard && guard->refusedCount() > refusalsBeforeLoad) {
                finishLoad(std::make_exception_ptr(Failure::load(std::string(refusedAddressText))));
            } else if (!mainMime.empty() && !showable(mainMime)) {
                finishLoad(std::make_exception_ptr(Failure::notAPage(mainMime)));
            }
            return;  // a load the browser cancelled itself: still awaited
        }
        finishLoad(std::make_exception_ptr(Failure::load(loadErrorText(error))));
    }

    // Ends the inspection from outside the coroutine: by the watchdog, a cancellation, a crash or
    // tearDown(). The error reaches the coroutine through the awaited operation or, if none is
    // awaited, through the next checkGoingOn().
    void abort(std::exception_ptr error) {
        if (terminal) {
            return;  // the first abort wins
        }
        // Set before settle() wakes the coroutine, so that code which swallows the operation's
        // error still finds it.
        terminal = error;
        loadID = 0;
        settle(pendingID, Outcome{{}, error});
        if (page) {
            // A page that never yields (an endless script) ends with its target.
            page->browser().send("Target.closeTarget", {{"targetId", page->targetId()}});
        }
    }

    // Called before each operation and after long steps. Cancellation comes first, then the first
    // abort's error, and a missing page last, since that may merely follow from the others.
    void checkGoingOn() const {
        options.cancel.throwIfCancelled();
        if (terminal) {
            std::rethrow_exception(terminal);
        }
        if (!page) {
            throw Failure::load("the page is gone.");
        }
    }

    // One command as a browser operation.
    platform::Task<nlohmann::json> command(std::string method, nlohmann::json params) {
        checkGoingOn();
        // Ids are never reused within a Run, which lets settle() recognise a late reply to an
        // earlier command.
        const std::uint64_t id = ++nextID;
        auto once = std::make_shared<Once>();
        // Registered before sending, so that a quick reply or an abort finds the operation in
        // place.
        pendingID = id;
        pending = once;
        std::weak_ptr<Run> weak = weak_from_this();
        // The reply may arrive on another thread, so it is posted to the main thread, and the weak
        // pointer lets it be dropped if the Run is gone by then.
        page->browser().send(
            method, params, page->sessionId(),
            [weak, id](const BrowserReply& reply) {
                MainThread::post([weak, id, reply] {
                    const auto run = weak.lock();
                    if (!run) {
                        return;
                    }
                    if (reply.ok()) {
                        run->settle(id, Outcome{reply.result, nullptr});
                    } else {
                        run->settle(id, Outcome{{}, std::make_exception_ptr(
                                                        Failure::script(reply.error))});
                    }
                });
            },
            replyGuard);
        // The local reference keeps the Once alive here after settle() has emptied pending.
        const Outcome outcome = co_await *once;
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        co_return outcome.result;
    }

    // Navigates and waits for the page's events. It does not use command(), because the reply to
    // Page.navigate alone does not mean the document is ready.
    platform::Task<void> load() {
        checkGoingOn();
        const std::uint64_t id = ++nextID;
        auto once = std::make_shared<Once>();
        pendingID = id;
        loadID = id;
        pending = once;
        // Cleared before sending: navigated() reads a type found here as belonging to this load.
        mainMime.clear();
        // Refusals are counted over the whole page, so only an increase from here on explains a
        // cancelled load.
        refusalsBeforeLoad = guard->refusedCount();
        std::weak_ptr<Run> weak = weak_from_this();
        // Ends the load if the document does not answer in time. It runs on the options' clock,
        // like the waits and the watchdog, so one clock governs them all.
        requestTimer = platform::MainTimer::after(
            requestLimit,
            [weak] {
                if (const auto run = weak.lock()) {
                    run->finishLoad(std::make_exception_ptr(
                        Failure::load(loadErrorText("net::ERR_TIMED_OUT"))));
                }
            },
            *options.clock);
        page->browser().send(
            "Page.navigate", {{"url", utf8(url.toString(QUrl::FullyEncoded))}}, page->sessionId(),
            [weak, id](const BrowserReply& reply) {
                MainThread::post([weak, id, reply] {
                    if (const auto run = weak.lock()) {
                        run->navigated(id, reply);
                    }
                });
            },
            replyGuard);
        const Outcome outcome = co_await *once;
        // Also needed when an abort or a failure ended the load, as neither stops the timer.
        requestTimer.cancel();
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
    }

    // Unwraps a Runtime.evaluate result. A script that throws still gives a successful reply, with
    // exceptionDetails in it, so that has to be looked at first.
    static nlohmann::json valueOf(const nlohmann::json& result) {
        if (const auto details = result.find("exceptionDetails"); details != result.end()) {
            throw Failure::script(exceptionText(*details));
        }
        const auto value = result.find("result");
        if (value == result.end() || !value->is_object() || !value->contains("value")) {
            // An undefined result carries no value; callers see null and check the type
            // themselves.
            return nullptr;
        }
        return (*value)["value"];
    }

    // An asynchronous page function: `body` with the named arguments.
    platform::Task<nlohmann::json> script(std::string body, nlohmann::json arguments) {
        // Names and values are gathered in one pass, so they stay paired whatever order the object
        // has. Its keys come sorted: step 800 and limit 12 give "(async (limit, step) =>
        // {...})(12, 800)".
        std::string names;
        std::string values;
        for (const auto& [name, value] : arguments.items()) {
            names += (names.empty() ? "" : ", ") + name;
            values += (values.empty() ? "" : ", ") + value.dump();
        }
        // awaitPromise makes the browser answer with what the async function returns, not with its
        // promise; returnByValue asks for JSON in place of an object handle.
        nlohmann::json params = {
            {"expression", "(async (" + names + ") => {\n" + body + "\n})(" + values + ")"},
            {"awaitPromise", true},
            {"returnByValue", true}};
        auto pendingCommand = command("Runtime.evaluate", std::move(params));
        const nlohmann::json result = co_await std::move(pendingCommand);
        co_return valueOf(result);
    }

    // For synchronous code, which may be several statements: the value is that of the last one. A
    // promise would not be awaited.
    platform::Task<nlohmann::json> evaluate(std::string expression) {
        nlohmann::json params = {{"expression", std::move(expression)}, {"returnByValue", true}};
        auto pendingCommand = command("Runtime.evaluate", std::move(params));
        const nlohmann::json result = co_await std::move(pendingCommand);
        co_return valueOf(result);
    }

    // Evaluations whose failure changes nothing.
    platform::Task<void> evaluateIgnoring(std::string expression) {
        // An abort swallowed here is not lost: terminal stays set and the next command throws it.
        try {
            auto pendingValue = evaluate(std::move(expression));
            co_await std::move(pendingValue);
        } catch (const std::exception&) {
        }
    }

    // Takes the visible viewport only, which is why capture() scrolls and collects tiles.
    platform::Task<QImage> snapshot() {
        nlohmann::json params = {{"format", "png"}, {"fromSurface", true}};
        auto pendingCommand = command("Page.captureScreenshot", std::move(params));
        const nlohmann::json result = co_await std::move(pendingCommand);
        const auto data = result.find("data");
        if (data == result.end() || !data->is_string()) {
            throw Failure::script("no screenshot");
        }
        const auto png = text::decodeBase64(data->get<std::string>());
        // Bad base64 and data that is no PNG count the same as a missing screenshot.
        QImage image;
        if (!png || !image.loadFromData(png->data(), static_cast<int>(png->size()), "PNG")) {
            throw Failure::script("no screenshot");
        }
        co_return image;
    }

    // Photographs the page tile by tile and stitches the result. Failing steps shorten the picture
    // or leave it out instead of ending the inspection, so run() has to check for an abort
    // afterwards.
    platform::Task<std::optional<Picture>> capture() {
        // One screen is assumed if the page's height cannot be read.
        double height = viewportHeight;
        try {
            auto pendingHeight = evaluate(heightExpression);
            const nlohmann::json value = co_await std::move(pendingHeight);
            if (value.is_number() && std::isfinite(value.get<double>())) {
                height = value.get<double>();
            }
        } catch (const std::exception&) {
        }
        // With a viewport 900 high, a page of 2000 gives ceil(2.22) = 3 screens.
        const double screens = std::ceil(height / viewportHeight);
        // Clamped as a double, since a page can report a height too large for int; a height of 0
        // still gives one tile.
        const int planned = static_cast<int>(std::clamp(screens, 1.0, double(maxTiles)));
        std::vector<Tile> tiles;
        for (int i = 0; i < planned; ++i) {
            double y = double(i) * viewportHeight;
            try {
                auto pendingScroll =
                    evaluate(fmt::format("window.scrollTo(0, {:.1f}); window.scrollY", y));
                const nlohmann::json value = co_await std::move(pendingScroll);
                // The browser stops at the end of the page: with a viewport of 900 and a height of
                // 2000, the third tile asks for 1800 but lands at 1100. The real position is the
                // one stitch() needs.
                if (value.is_number()) {
                    y = value.get<double>();
                }
            } catch (const std::exception&) {
            }
            if (i > 0 && !tiles.empty() && y <= tiles.back().y) {
                break;  // the page scrolls no further
            }
            auto wait = platform::sleepFor(tileWait, {}, *options.clock);
            co_await std::move(wait);
            QImage image;
            try {
                auto pendingImage = snapshot();
                image = co_await std::move(pendingImage);
            } catch (const std::exception&) {
                // The tiles taken so far are kept and make a shorter picture.
                break;
            }
            tiles.push_back({std::move(image), y});
            // Runs after the first tile, so that tile shows the page before the script touches it,
            // and only if more tiles follow.
            if (tiles.size() == 1 && planned > 1) {
                auto hide = evaluateIgnoring("(" + std::string(WebsiteInspection::hideFixedScript()) + ")");
                co_await std::move(hide);
            }
        }
        if (screens >= 2) {
            auto restore =
                evaluateIgnoring("(" + std::string(WebsiteInspection::restoreFixedScript()) + ")");
            co_await std::move(restore);
        }
        // Leaves the page at its top again, however many tiles were taken.
        auto top = evaluateIgnoring("window.scrollTo(0, 0); true");
        co_await std::move(top);
        if (tiles.empty()) {
            co_return std::nullopt;
        }
        // The lower bound of the last tile or the page's height, whichever is less: 1100 + 900 =
        // 2000 in full, but fewer rows if the tiles ended early, so no blank strip is added below.
        co_return stitch(tiles, viewportWidth,
                         std::min(tiles.back().y + viewportHeight, height));
    }

    // The whole sequence on the main thread: open, load, settle, warm up, read the facts, take the
    // picture. It leaves cleaning up to inspect(), which calls tearDown() however this ends.
    platform::Task<WebsiteInspection> run() {
        // Starting a browser and resolving names both block, so they run on the pool. The shared
        // pointer keeps the Run alive until that work is done.
        auto opening = platform::BlockingPool::shared().run([self = shared_from_this()] {
            const std::string why = self->open();
            if (!why.empty()) {
                return why;
            }
            // An empty text means that the page is ready and its address allowed.
            return self->addressAllowed() ? std::string() : std::string(refusedAddressText);
        });
        const std::string why = co_await std::move(opening);
        checkGoingOn();
        if (!why.empty()) {
            if (why != refusedAddressText) {
                log().error("WebsiteInspector: {}", why);
            }
            throw Failure::load(why == refusedAddressText ? why
                                                          : "the browser could not open the page.");
        }
        auto loading = load();
        co_await std::move(loading);

        // Fonts only affect the picture, so a failure here does not stop the inspection.
        try {
            auto fonts = script(fontsScript, nlohmann::json::object());
            co_await std::move(fonts);
        } catch (const std::exception&) {
        }
        auto settled = platform::sleep(settleTime, options.cancel, *options.clock);
        co_await std::move(settled);
        try {
            // Sees to it that late content exists before both the facts and the picture are taken.
            // Its failure is ignored as well.
            auto warmUp = script(warmUpScript, {{"step", double(viewportHeight)}, {"limit", 12}});
            co_await std::move(warmUp);
        } catch (const std::exception&) {
        }

        JSONValue facts;
        std::exception_ptr factsError;
        try {
            // The page's own script may have changed what the reading script calls: an
            // answer too long to take in is not handed over at all.
            auto reading = script(fmt::format("const facts = await ({});\n"
                                              "return typeof facts === 'string' && facts.length > "
                                              "{} ? {{ tooLong: facts.length }} : facts;",
                                              WebsiteInspection::extractionScript(),
                                              maxFactsCharacters),
                                  nlohmann::json::object());
            // Three outcomes: a string holds the facts as JSON, an object with tooLong reports an
            // answer over the limit, and anything else counts as no result.
            const nlohmann::json value = co_await std::move(reading);
            if (value.is_object() && value.contains("tooLong")) {
                throw Failure::script("the page's facts are too long");
            }
            if (!value.is_string()) {
                throw Failure::script("no result");
            }
            // Text that does not parse throws here and becomes a script failure in the last
            // handler below.
            facts = JSONValue::parse(value.get<std::string>());
        } catch (const Failure&) {
            factsError = std::current_exception();
        } catch (const platform::CancelledError&) {
            factsError = std::current_exception();
        } catch (const std::exception& e) {
            factsError = std::make_exception_ptr(Failure::script(e.what()));
        }
        if (factsError) {
            // An abort or a cancellation explains the failure better than its symptom.
            if (terminal) {
                // An abort closes the target, so the reading fails as a consequence; the timeout
                // or crash behind it is what the caller should see.
                std::rethrow_exception(terminal);
            }
            options.cancel.throwIfCancelled();
            std::rethrow_exception(factsError);
        }

        auto capturing = capture();
        std::optional<Picture> picture = co_await std::move(capturing);
        // capture() swallows errors, so an abort during it would otherwise pass as a finished
        // inspection with a partial picture.
        checkGoingOn();

        QUrl shown = url;
        if (!finalURL.empty()) {
            shown = QUrl(QString::fromStdString(finalURL));
        }
        // The facts alone are a valid result; a missing picture is no failure.
        if (!picture) {
            co_return WebsiteInspection(shown, std::move(facts));
        }
        co_return WebsiteInspection(shown, std::move(facts), std::move(picture->jpeg),
                                    std::make_pair(picture->width, picture->height));
    }

    // Releases everything in dependency order: the page's target while the page exists, then the
    // subscription, the guard, the page and last the browser. It also works after a set-up that
    // failed halfway, since each part may be missing.
    platform::Task<void> tearDown() {
        requestTimer.cancel();
        // Does nothing if an abort came before; otherwise it closes the target and turns away any
        // further operation.
        abort(std::make_exception_ptr(platform::CancelledError()));
        if (page && subscription != 0) {
            page->unsubscribe(subscription);
        }
        subscription = 0;
        guard.reset();
        page.reset();
        if (ownBrowser) {
            // Closing may block, so the pool does it. The exchange hands the browser over to the
            // job, and awaiting it means the browser is closed before inspect() returns.
            auto closing = platform::BlockingPool::shared().run(
                [browser = std::exchange(ownBrowser, nullptr)] { browser->close(); });
            co_await std::move(closing);
        }
    }
};

// Runs one inspection from start to clean-up: it moves to the main thread, arms the watchdog and
// the cancellation, awaits run(), tears down and only then returns the result or rethrows the
// error.
platform::Task<WebsiteInspection> WebsiteInspector::inspect(QUrl url,
                                                            WebsiteInspectorOptions options) {
    co_await platform::toMainThread();
    // The clock and the token are taken out before options is moved into the Run. The clock is
    // held by reference and must outlive the inspection.
    platform::Clock& clock = *options.clock;
    const platform::CancelToken cancel = options.cancel;
    auto run = std::make_shared<Run>(std::move(url), std::move(options));
    // The timer and the cancel callback may fire late, so they hold the Run weakly.
    const std::weak_ptr<Run> weak = run;
    // Started before the browser is opened, so the time limit includes the set-up.
    platform::MainTimer watchdog = platform::MainTimer::after(
        timeout,
        [weak] {
            if (const auto r = weak.lock()) {
                r->abort(std::make_exception_ptr(Failure::timeout()));
            }
        },
        clock);
    // A cancellation can come from any thread, so the abort is posted to the main thread, where
    // the Run's state lives.
    platform::CancelRegistration registration = cancel.onCancel([weak] {
        MainThread::post([weak] {
            if (const auto r = weak.lock()) {
                r->abort(std::make_exception_ptr(platform::CancelledError()));
            }
        });
    });
    std::optional<WebsiteInspection> inspection;
    std::exception_ptr error;
    try {
        // Already cancelled: no browser is started at all.
        cancel.throwIfCancelled();
        auto running = run->run();
        inspection.emplace(co_await std::move(running));
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch handler, and tearDown()
        // has to be awaited.
        error = std::current_exception();
    }
    // Both are switched off first, as the outcome is settled and the clean-up should not be
    // interrupted by a late timeout or cancellation.
    watchdog.cancel();
    registration.reset();
    auto down = run->tearDown();
    co_await std::move(down);
    if (error) {
        std::rethrow_exception(error);
    }
    co_return std::move(*inspection);
}

}  // namespace dorediz::agent
