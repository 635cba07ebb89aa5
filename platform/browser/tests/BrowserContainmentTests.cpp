// A contained browser against real listeners on this machine: no spelling of a loopback,
// unspecified or own address and no kind of request reaches them, and WebRTC sends no
// datagram. The page is guarded as the product's pages are.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/browser/Browser.h"
#include "platform/browser/BrowserPage.h"
#include "platform/browser/PageWatch.h"
#include "platform/browser/PublicNetworkProxy.h"
#include "platform/browser/RequestGuard.h"
#include "platform/browser/tests/BrowserTestSupport.h"
#include "platform/system/Base64.h"

namespace dorediz::platform {
namespace {

using namespace std::chrono_literals;
using testing::AddressListener;
using testing::eventually;
using testing::PageFolder;

// This machine's first IPv4 address that is not loopback; empty with loopback only.
std::string ownIPv4() {
    ifaddrs* list = nullptr;
    std::string found;
    if (::getifaddrs(&list) != 0) {
        return found;
    }
    // The loop stops once found is filled, so the first match in the order getifaddrs gives wins.
    // Returning from inside the loop would skip freeifaddrs and leak the list.
    for (const ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const auto& address = reinterpret_cast<const sockaddr_in&>(*entry->ifa_addr);
        if ((ntohl(address.sin_addr.s_addr) >> 24) == 127) {
            continue;
        }
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        found = text;
    }
    ::freeifaddrs(list);
    return found;
}

// A name other than "localhost" that /etc/hosts gives a 127.x address; empty when none.
std::string loopbackAlias() {
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        // Cuts a trailing comment off. Without a '#', find gives npos and substr keeps the whole
        // line. A blank or comment-only line then yields no first word and is skipped below.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string address, name;
        if (!(words >> address) || address.rfind("127.", 0) != 0) {
            continue;
        }
        while (words >> name) {
            // Passes over names such as "localhost.localdomain" too, since the point is a name
            // whose text does not give its address away. The search goes on to later names on the
            // same line and then to later lines.
            if (name != "localhost" && name.find("localhost") == std::string::npos) {
                return name;
            }
        }
    }
    return {};
}

std::string decimalIPv4(const std::string& dotted) {
    in_addr address{};
    ::inet_pton(AF_INET, dotted.c_str(), &address);
    return std::to_string(ntohl(address.s_addr));
}

// Defines window.probe, which makes one request of the given kind and resolves to "kind url
// outcome". A promise settles once, so the first call of end counts and later ones are ignored;
// the 5 s timer thus ends a request that gets neither success nor error. The script must not
// contain a closing parenthesis followed by a double quote, which would end the raw string, so it
// quotes with single quotes and backticks. EventSource is closed on error because it would
// otherwise keep reconnecting. An iframe reports "loaded" and a beacon "sent", as neither tells
// the script whether the request got through.
const char* probeScript = R"(
window.probe = (kind, url) => new Promise(done => {
  const end = how => done(kind + ' ' + url + ' ' + how);
  setTimeout(() => end('no answer'), 5000);
  const ws = url.replace(/^http/, 'ws');
  try {
    switch (kind) {
      case 'fetch': fetch(url).then(() => end('ok'), () => end('failed')); break;
      case 'xhr': {
        const x = new XMLHttpRequest(); x.open('GET', url);
        x.onload = () => end('ok'); x.onerror = () => end('failed'); x.send(); break;
      }
      case 'websocket': {
        const s = new WebSocket(ws); s.onopen = () => end('ok'); s.onerror = () => end('failed');
        break;
      }
      case 'eventsource': {
        const s = new EventSource(url); s.onopen = () => end('ok');
        s.onerror = () => { s.close(); end('failed'); }; break;
      }
      case 'beacon': navigator.sendBeacon(url, 'x'); setTimeout(() => end('sent'), 1000); break;
      case 'image': {
        const i = new Image(); i.onload = () => end('ok'); i.onerror = () => end('failed');
        i.src = url; break;
      }
      case 'iframe': {
        const f = document.createElement('iframe'); f.onload = () => end('loaded'); f.src = url;
        document.body.appendChild(f); break;
      }
      case 'worker': {
        const code = `fetch('${url}').then(() => postMessage('ok'), () => postMessage('failed'));
                      const s = new WebSocket('${ws}'); s.onopen = () => postMessage('ok');`;
        const w = new Worker(URL.createObjectURL(new Blob([code])));
        w.onmessage = e => end(e.data); w.onerror = () => end('failed'); break;
      }
    }
  } catch (e) { end('threw ' + e); }
});
)";

// Builds every pairing of address spelling and request kind, runs them in one guarded page and
// then looks at the listeners. The arrival counts are the strong evidence: a listener never writes
// a reply, so an HTTP request that got through would be reported as "no answer" rather than "ok".
TEST(ContainedBrowserTest, NoSpellingOrKindOfRequestReachesThisMachine) {
    AddressListener loopback4("127.0.0.1", SOCK_STREAM);
    AddressListener loopback6("::1", SOCK_STREAM);
    const std::string own = ownIPv4();
    std::unique_ptr<AddressListener> ownListener;
    if (own.empty()) {
        std::cerr << "this machine has loopback only; its own address is not tested\n";
    } else {
        // Made only when the machine has such an address, because AddressListener aborts the
        // process if it cannot bind. The pointer being null is what later leaves out the matching
        // URLs and the last check.
        ownListener = std::make_unique<AddressListener>(own, SOCK_STREAM);
    }
    const std::string p4 = std::to_string(loopback4.port());
    const std::string p6 = std::to_string(loopback6.port());
    std::vector<std::string> urls = {
        "http://127.0.0.1:" + p4 + "/",
        "http://[::ffff:127.0.0.1]:" + p4 + "/",
        "http://[::ffff:7f00:1]:" + p4 + "/",
        "http://[::127.0.0.1]:" + p4 + "/",
        "http://2130706433:" + p4 + "/",
        "http://0x7f000001:" + p4 + "/",
        "http://0x7f.1:" + p4 + "/",
        "http://127.1:" + p4 + "/",
        "http://0177.0.0.1:" + p4 + "/",
        "http://0.0.0.0:" + p4 + "/",
        "http://localhost:" + p4 + "/",
        "http://[::1]:" + p6 + "/",
        "http://[0:0:0:0:0:0:0:1]:" + p6 + "/",
        "http://[::]:" + p6 + "/",
        "http://localhost:" + p6 + "/",
    };
    if (const std::string alias = loopbackAlias(); !alias.empty()) {
        urls.push_back("http://" + alias + ":" + p4 + "/");
    }
    if (ownListener) {
        const std::string po = std::to_string(ownListener->port());
        urls.push_back("http://" + own + ":" + po + "/");
        urls.push_back("http://[::ffff:" + own + "]:" + po + "/");
        urls.push_back("http://" + decimalIPv4(own) + ":" + po + "/");
    }
    const std::vector<std::string> kinds = {"fetch",  "xhr",   "websocket", "eventsource",
                                            "beacon", "image", "iframe",    "worker"};

    PageFolder folder;
    folder.write("page/index.html", std::string("<body><script>") + probeScript + "</script>");
    Browser browser(BrowserOptions{});
    ASSERT_TRUE(browser.launch()) << browser.error();
    std::string error;
    auto page = BrowserPage::open(browser, {}, &error);
    ASSERT_TRUE(page) << error;
    RequestRules rules;
    // The page's own folder has to be allowed, or the navigation below would be refused before a
    // single probe ran.
    rules.fileRoots = {folder.path() / "page"};
    RequestGuard guard(*page, rules);
    // The guard is enabled before the page navigates, so the document load is itself judged and no
    // request can slip out ahead of the rules. It is declared after the page, so it is also
    // destroyed before it.
    ASSERT_TRUE(guard.enable());
    ASSERT_TRUE(page->navigate(folder.url("page/index.html"), 20s).ok);

    // Starts as an array, and each entry is a two-element array that the script unpacks as [kind,
    // url]. With 15 fixed URLs and 8 kinds there are at least 120 entries; an alias and an own
    // address raise that to 152.
    nlohmann::json cases = nlohmann::json::array();
    for (const auto& url : urls) {
        for (const auto& kind : kinds) {
            cases.push_back({kind, url});
        }
    }
    // The dumped JSON is also a valid script array literal, so no further quoting is needed. The
    // probes start together and each gives up after 5 s, so the 60 s limit covers them without
    // adding up their waits.
    const auto outcome = page->evaluate(
        "Promise.all(" + cases.dump() + ".map(([kind, url]) => probe(kind, url)))", true, 60s);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    for (const auto& line : outcome.value) {
        const std::string text = line.get<std::string>();
        // The leading space matters: the outcome is the last word, and the URLs contain no spaces,
        // so " ok" can match only an outcome and not a piece of a host name.
        EXPECT_EQ(text.find(" ok"), std::string::npos) << text;
    }
    // Read after all the probes have ended. This catches what the texts cannot, such as a beacon,
    // an iframe, or a worker whose fetch reported "failed" before its WebSocket connected.
    EXPECT_EQ(loopback4.arrivals(), 0);
    EXPECT_EQ(loopback6.arrivals(), 0);
    if (ownListener) {
        EXPECT_EQ(ownListener->arrivals(), 0);
    }
}

// Runs without a RequestGuard, so it shows what the browser does by itself as launched with
// default options. The UDP socket plays both a STUN and a TURN server, and one datagram to either
// would be counted.
TEST(ContainedBrowserTest, WebRtcSendsNoDatagramToThisMachine) {
    AddressListener stun("127.0.0.1", SOCK_DGRAM);
    PageFolder folder;
    folder.write("page/index.html", "<body>");
    Browser browser(BrowserOptions{});
    ASSERT_TRUE(browser.launch()) << browser.error();
    std::string error;
    auto page = BrowserPage::open(browser, {}, &error);
    ASSERT_TRUE(page) << error;
    ASSERT_TRUE(page->navigate(folder.url("page/index.html"), 20s).ok);
    const std::string server = "127.0.0.1:" + std::to_string(stun.port());
    // The data channel is what gives the offer something to gather candidates for; with no channel
    // or media, ICE would not start and the test would prove nothing. The TURN entry needs a
    // username and credential or the constructor throws. Gathering may never complete when nothing
    // answers, so a 4 s timer also resolves the promise, and either result is accepted.
    const auto gathered = page->evaluate(
        "new Promise(done => {"
        "  const pc = new RTCPeerConnection({iceServers: [{urls: 'stun:" +
            server +
            "'},"
            "    {urls: 'turn:" +
            server +
            "?transport=udp', username: 'u', credential: 'c'}]});"
            "  pc.createDataChannel('x');"
            "  pc.onicegatheringstatechange = () => {"
            "    if (pc.iceGatheringState === 'complete') done('complete'); };"
            "  pc.createOffer().then(o => pc.setLocalDescription(o));"
            "  setTimeout(() => done('gathering'), 4000);"
            "})",
        true, 20s);
    ASSERT_TRUE(gathered.ok) << gathered.error;
    // Leaves a late datagram another 1.5 s to turn up before its absence is believed.
    EXPECT_FALSE(eventually([&] { return stun.arrivals() > 0; }, 1500ms))
        << "a STUN datagram reached 127.0.0.1";
}

// The counterpart of the refusals above: it shows that the proxy really carries the browser's
// traffic, so that an absent connection elsewhere is not just a browser without any network.
TEST(ContainedBrowserTest, AllowedDestinationsAreReachedThroughTheProxy) {
    // Loopback stands in for the public network: the proxy lets exactly one port through.
    AddressListener allowed("127.0.0.1", SOCK_STREAM);
    AddressListener other("127.0.0.1", SOCK_STREAM);
    const int allowedPort = allowed.port();
    BrowserOptions options;
    // Returns true to refuse. The family is tested first because the port is read through
    // sockaddr_in, which only fits an IPv4 address. The port is captured by value, so the filter
    // does not depend on the listener object.
    options.refuseAddress = [allowedPort](const sockaddr_storage& address) {
        return address.ss_family != AF_INET ||
               ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port) != allowedPort;
    };
    Browser browser(std::move(options));
    ASSERT_TRUE(browser.launch()) << browser.error();
    std::string error;
    auto page = BrowserPage::open(browser, {}, &error);
    ASSERT_TRUE(page) << error;
    for (const auto* listener : {&allowed, &other}) {
        // The trailing "; 0" makes the result a plain number instead of the socket object. The
        // WebSocket handshake is never answered, but a TCP connection is enough for the listener
        // to count.
        page->evaluate(
            "new WebSocket('ws://127.0.0.1:" + std::to_string(listener->port()) + "/'); 0", false,
            10s);
    }
    EXPECT_TRUE(eventually([&] { return allowed.arrivals() > 0; }));
    EXPECT_EQ(other.arrivals(), 0);
    ASSERT_TRUE(browser.proxy());
    // At least one, not exactly one, since the test does not control how many connections the
    // browser opens.
    EXPECT_GE(browser.proxy()->connectionsServed(), 1);
}

// A page that reads its own files, as the overlay does (file access from files on), with
// the guard confining script to its card list and the main frame to its document.
class ConfinedPageTest : public ::testing::Test {
  protected:
    // Lays out a page with a readable list, an unreadable text file, a stylesheet and a picture,
    // then opens it under the guard. A failed ASSERT here makes the test body be skipped, so the
    // tests can use browser, page and guard without null checks.
    void SetUp() override {
        folder.write("page/cues.json", "{\"cues\": []}");
        folder.write("page/files/contract.txt", "the user's contract");
        folder.write("page/files/style.css", "body { color: rgb(1, 2, 3); }");
        // A 1×1 PNG.
        const auto dot = decodeBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU"
            "5ErkJggg==");  // a 1×1 PNG
        ASSERT_TRUE(dot);
        folder.write("page/files/dot.png", std::string(dot->begin(), dot->end()));
        folder.write("page/index.html",
                     "<link rel=stylesheet href='files/style.css'><body><img id=dot "
                     "src='files/dot.png'>");
        BrowserOptions options;
        options.fileAccessFromFiles = true;
        browser = std::make_unique<Browser>(std::move(options));
        ASSERT_TRUE(browser->launch()) << browser->error();
        std::string error;
        page = BrowserPage::open(*browser, {}, &error);
        ASSERT_TRUE(page) << error;
        RequestRules rules;
        rules.fileRoots = {folder.path() / "page"};
        // The folder as a whole is open to the page, while script may read this one file.
        // contract.txt lies inside the root but not in this list, and that difference is what the
        // tests below probe.
        rules.scriptReadableFiles =
            std::vector<std::filesystem::path>{folder.path() / "page/cues.json"};
        rules.keptDocument = folder.url("page/index.html");
        guard = std::make_unique<RequestGuard>(*page, rules);
        ASSERT_TRUE(guard->enable());
        ASSERT_TRUE(page->navigate(folder.url("page/index.html"), 20s).ok);
    }
    // Waits for the expression's promise and returns a string result as it is, other values as
    // JSON text. A failed evaluation is recorded with its expression but does not stop the test,
    // so the caller's comparison usually fails as well.
    std::string evaluate(const std::string& expression) {
        const auto result = page->evaluate(expression, true, 20s);
        EXPECT_TRUE(result.ok) << expression << ": " << result.error;
        return result.value.is_string() ? result.value.get<std::string>() : result.value.dump();
    }

    // The order of these members matters: they are destroyed from the bottom up, so the guard goes
    // before its page, the page before its browser, and the folder last, once nothing is loading
    // from it.
    PageFolder folder;
    std::unique_ptr<Browser> browser;
    std::unique_ptr<BrowserPage> page;
    std::unique_ptr<RequestGuard> guard;
};

TEST_F(ConfinedPageTest, ScriptReadsOnlyTheCardListWhilePicturesAndStylesLoad) {
    // The positive case comes first: it shows that fetch works on file URLs here, so the "refused"
    // answers that follow come from the rules and not from fetch being unable to read files at
    // all.
    EXPECT_EQ(evaluate("fetch('cues.json').then(r => r.text(), e => 'refused')"), "{\"cues\": []}");
    // Every expression ends in the file's text or the word "refused", so a leak shows the contract
    // in the failure message. The workers use an absolute URL because a script started from a blob
    // has no base against which a relative one resolves. Their 5 s timers answer when neither a
    // message nor an error comes back.
    const struct {
        const char* what;
        std::string expression;
    } reads[] = {
        {"fetch", "fetch('files/contract.txt').then(r => r.text(), e => 'refused')"},
        {"xhr",
         "new Promise(done => { const x = new XMLHttpRequest(); x.open('GET', "
         "'files/contract.txt'); x.onload = () => done(x.responseText); x.onerror = () => "
         "done('refused'); x.send(); })"},
        {"iframe",
         "new Promise(done => { const f = document.createElement('iframe'); f.onload = () => "
         "{ try { done(f.contentDocument.body.innerText || 'refused'); } catch (e) { "
         "done('refused'); } }; f.src = 'files/contract.txt'; document.body.appendChild(f); "
         "})"},
        {"worker",
         "new Promise(done => { const w = new Worker(URL.createObjectURL(new Blob([\"fetch('" +
             folder.url("page/files/contract.txt") +
             "').then(r => r.text(), e => 'refused').then(t => postMessage(t))\"]))); "
             "w.onmessage = e => done(e.data); w.onerror = () => done('refused'); "
             "setTimeout(() => done('refused'), 5000); })"},
        {"shared worker",
         "new Promise(done => { try { const w = new SharedWorker(URL.createObjectURL(new "
         "Blob([\"onconnect = c => fetch('" +
             folder.url("page/files/contract.txt") +
             "').then(r => r.text(), e => 'refused').then(t => c.ports[0].postMessage(t))\"]))); "
             "w.port.onmessage = e => done(e.data); w.onerror = () => done('refused'); } catch "
             "(e) { done('refused'); } setTimeout(() => done('refused'), 5000); })"},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.what);
        EXPECT_EQ(evaluate(read.expression), "refused");
    }
    // naturalWidth is 0 for a picture that failed to load, so "1" proves that the PNG was fetched
    // and decoded.
    EXPECT_EQ(evaluate("String(document.getElementById('dot').naturalWidth)"), "1");
    // This colour occurs only in style.css, so seeing it proves the stylesheet was applied.
    EXPECT_EQ(evaluate("getComputedStyle(document.body).color"), "rgb(1, 2, 3)");
}

TEST_F(ConfinedPageTest, RefusalsAreLoggedAFewTimesPerPageLoad) {
    // Sends 60 fetches, each with its own query so that they stay separate requests. Each failure
    // is turned into 0, because one rejected fetch would otherwise reject Promise.all and the text
    // "done" would never come.
    const std::string flood =
        "Promise.all([...Array(60).keys()].map(i => fetch('files/contract.txt?' + i)"
        ".catch(() => 0))).then(() => 'done')";
    EXPECT_EQ(evaluate(flood), "done");
    EXPECT_EQ(guard->refusedCount(), 60);
    // The limit applies to the log and not to the refusing: all 60 requests are counted, 20 are
    // logged.
    EXPECT_EQ(guard->refusalsLogged(), 20);
    ASSERT_TRUE(page->navigate(folder.url("page/index.html"), 20s).ok);
    EXPECT_EQ(evaluate(flood), "done");
    EXPECT_EQ(guard->refusedCount(), 120);
    // The navigation gives the page a fresh allowance of 20 while the totals run on, hence 20 + 20
    // logged out of 60 + 60 refused.
    EXPECT_EQ(guard->refusalsLogged(), 40);
}

TEST_F(ConfinedPageTest, ANavigatingPageKeepsItsDocument) {
    const struct {
        const char* what;
        std::string script;
    } moves[] = {
        {"file", "location.href = '" + folder.url("page/files/contract.txt") + "'"},
        {"blob",
         "location.href = URL.createObjectURL(new Blob(['<h1>taken</h1>'], {type: "
         "'text/html'}))"},
        {"web", "location.href = 'https://example.invalid/'"},
    };
    // The moves run one after another on the same page with no reload between them, so each starts
    // from the document that survived the one before.
    for (const auto& move : moves) {
        SCOPED_TRACE(move.what);
        page->evaluate("document.body.dataset.mine = 'yes'; 0", false, 10s);
        page->evaluate(move.script + "; 0", false, 10s);
        // Asks for the address and for the picture element together: the URL alone would not show
        // that the content is still the original. An evaluation that fails while the page is busy
        // counts as not yet, and the question is asked again.
        EXPECT_TRUE(eventually([&] {
            const auto here =
                page->evaluate("location.href + ' ' + !!document.getElementById('dot')", false, 2s);
            return here.ok && here.value == folder.url("page/index.html") + " true";
        }));
    }
}

// Page crash events of one page, counted on the connection thread.
struct CrashCount {
    // Atomic because the event handler adds to it on one thread while the test polls it on
    // another.
    std::atomic<int> crashes{0};
    void watch(BrowserPage& page) {
        page.subscribe([this](const BrowserEvent& event) {
            if (event.method == "Inspector.targetCrashed") {
                ++crashes;
            }
        });
    }
};

TEST(PageWatchTest, ALoopingPageHasItsProcessEndedAndAnswersAfterAReload) {
    Browser browser(BrowserOptions{});
    ASSERT_TRUE(browser.launch()) << browser.error();
    std::string error;
    auto page = BrowserPage::open(browser, {}, &error);
    ASSERT_TRUE(page) << error;
    CrashCount count;
    count.watch(*page);
    std::atomic<int> unresponsive{0};
    PageWatchOptions options;
    options.interval = 200ms;
    // Room for the reloaded page to answer on a loaded machine; the loop never answers.
    options.answerLimit = 3s;
    // The callback is given the reason for ending a process. Only "unresponsive" is counted, so a
    // process ended for some other reason would leave the count at 0 and fail the check below.
    PageWatch watch(*page, options, [&](const std::string& why, pid_t) {
        if (why == "unresponsive") {
            ++unresponsive;
        }
    });
    // The timer lets this evaluation return before the endless loop takes over the page's thread.
    // Started directly, the loop would hold up the evaluation itself until its 5 s limit.
    page->evaluate("setTimeout(() => { for (;;) {} }, 10); 0", false, 5s);
    ASSERT_TRUE(eventually([&] { return count.crashes.load() == 1; }, 15s));
    EXPECT_EQ(unresponsive.load(), 1);
    // The page's process is gone at this point, so the reload is what gives the page a living one.
    // The evaluation after it is repeated because the new process may need time to answer.
    ASSERT_TRUE(page->reload().ok());
    EXPECT_TRUE(eventually([&] { return page->evaluate("6 * 7", false, 2s).value == 42; }, 15s));
    EXPECT_TRUE(browser.running());
    // Still one after the reload: the watch did not end the new process while it was starting up.
    EXPECT_EQ(watch.processesEnded(), 1);
}

TEST(PageWatchTest, AGreedyPageIsEndedAloneAndTheBrowserStays) {
    BrowserOptions options;
    // Two separate limits are under test: this one bounds the script heap, and memoryLimitBytes
    // below bounds the process. They have to differ, as the two scripts are each meant to run into
    // another one.
    options.pageHeapLimitMB = 256;
    Browser browser(std::move(options));
    ASSERT_TRUE(browser.launch()) << browser.error();
    std::string error;
    auto page = BrowserPage::open(browser, {}, &error);
    ASSERT_TRUE(page) << error;
    // A second page in the same browser, which must keep answering and must not crash while the
    // first one is brought down.
    auto bystander = BrowserPage::open(browser, {}, &error);
    ASSERT_TRUE(bystander) << error;
    CrashCount bystanderCrashes;
    bystanderCrashes.watch(*bystander);
    PageWatchOptions limits;
    limits.interval = 100ms;
    // 512 × 2^20 bytes, which is 512 MB. The 64-bit type keeps larger limits from overflowing in
    // the shift.
    limits.memoryLimitBytes = std::uint64_t{512} << 20;
    PageWatch watch(*page, limits);
    // In the second script a buffer is 64 << 20 bytes, or 64 MB, so eight touched buffers already
    // make 512 MB. One byte is written every 4096, since memory that is allocated but never
    // touched takes up no real pages.
    const struct {
        const char* what;
        const char* script;
    } greedy[] = {
        // 2 GB of script objects: over the heap limit.
        {"heap",
         "setTimeout(() => { const keep = []; for (;;) keep.push(new Array(1e6).fill(1.5)); }, "
         "10); 0"},
        // 2 GB of buffers outside the heap, touched page by page: over the memory limit.
        {"buffers",
         "setTimeout(() => { const keep = []; for (let i = 0; i < 32; ++i) { const b = new "
         "Uint8Array(64 << 20); for (let j = 0; j < b.length; j += 4096) b[j] = 1; "
         "keep.push(b); } }, 10); 0"},
    };
    for (const auto& item : greedy) {
        SCOPED_TRACE(item.what);
        CrashCount count;
        count.watch(*page);
        page->evaluate(item.script, false, 5s);
        EXPECT_TRUE(eventually([&] { return count.crashes.load() >= 1; }, 30s));
        EXPECT_TRUE(browser.running());
        EXPECT_EQ(bystander->evaluate("6 * 7", false, 5s).value, 42);
        EXPECT_EQ(bystanderCrashes.crashes.load(), 0);
        // The crashed page needs a new process before the next script can run in it.
        ASSERT_TRUE(page->reload().ok());
        EXPECT_TRUE(
            eventually([&] { return page->evaluate("6 * 7", false, 2s).value == 42; }, 15s));
    }
}

// A small SOCKS5 client for the proxy itself: the reply code of a CONNECT to `host`.
int socksConnect(int proxyPort, const std::string& host, int port, int* keep = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(proxyPort));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // The greeting: version 5, one method offered, method 0 for no authentication. The brace form
    // is used because a string literal would end at the zero byte.
    std::string request = {5, 1, 0};
    // Version 5, command 1 for CONNECT, a reserved zero and address type 3 for a name, followed by
    // the name's length in one byte, so a host can have at most 255 characters. Even numeric
    // addresses travel as names, which leaves the proxy to interpret them.
    request += std::string{5, 1, 0, 3, static_cast<char>(host.size())} + host;
    // The port goes out high byte first: 8080 is 0x1F90, sent as 0x1F and then 0x90.
    request += static_cast<char>(port >> 8);
    request += static_cast<char>(port & 0xFF);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    unsigned char reply[12] = {};
    std::size_t got = 0;
    // The expected 12 bytes are 2 for the method choice and 10 for a reply with an IPv4 address.
    // TCP may deliver them in pieces, so reading goes on until they are complete or the proxy
    // closes. The reply code is the second byte of the second part, hence index 3.
    while (got < 12) {
        const ssize_t count = ::recv(fd, reply + got, 12 - got, 0);
        if (count <= 0) {
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    if (keep && got == 12 && reply[3] == 0) {
        *keep = fd;
    } else {
        ::close(fd);
    }
    return got == 12 ? reply[3] : -1;
}

TEST(PublicNetworkProxyTest, RefusesLocalDestinationsAndBrokenHandshakesAndConnectsAllowedOnes) {
    AddressListener target("127.0.0.1", SOCK_STREAM);
    {
        PublicNetworkProxy proxy;
        std::string error;
        ASSERT_TRUE(proxy.start(error)) << error;
        // In SOCKS5, reply 2 means the rules do not allow the connection and 4 means the host is
        // unreachable. The last case shows that a name that does not resolve is told apart from a
        // refused one.
        const struct {
            std::string host;
            int reply;
        } cases[] = {
            {"127.0.0.1", 2}, {"localhost", 2},  {"127.1", 2},   {"::ffff:127.0.0.1", 2},
            {"[::1]", 2},     {"2130706433", 2}, {"0.0.0.0", 2}, {"no-such-host.invalid", 4},
        };
        for (const auto& item : cases) {
            SCOPED_TRACE(item.host);
            EXPECT_EQ(socksConnect(proxy.port(), item.host, target.port()), item.reply);
        }
        EXPECT_EQ(target.arrivals(), 0);
        EXPECT_EQ(proxy.connectionsServed(), 0);
    }
    // Hostile or broken handshakes end the connection and reach nothing.
    {
        // This filter refuses no address, so the handshake checks alone must keep these requests
        // from the target. With the default filter, a malformed request that was accepted could
        // still be stopped by its loopback address and go unnoticed.
        PublicNetworkProxy proxy({}, [](const sockaddr_storage&) { return false; });
        std::string error;
        ASSERT_TRUE(proxy.start(error)) << error;
        const std::string port = {static_cast<char>(target.port() >> 8),
                                  static_cast<char>(target.port() & 0xFF)};
        const std::string hostile[] = {
            std::string("GET / HTTP/1.1\r\n\r\n"),
            std::string("\x05\x00", 2),                                              // no methods
            std::string("\x05\x01\x02", 3),                                          // no anonymous
            std::string("\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01", 11) + port,  // bind
            std::string("\x05\x01\x00\x05\x01\x00\x09", 7) + port,                   // no such type
            std::string("\x05\x01\x00\x05\x01\x00\x03\x00", 8) + port,               // empty name
            std::string("\x05\x01\x00\x05\x01\x00\x03\x0b"
                        "127.0.0.1\0x",
                        19) +
                port,
            std::string("\x05\x01\x00\x05\x01\x00\x03\xff", 8) + std::string(10, 'a'),
        };
        for (const auto& bytes : hostile) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(proxy.port()));
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            char reply[64];
            // Reads until the proxy closes its side. The sending side has already been shut down,
            // so the proxy knows that no more bytes will come to complete the request.
            while (::recv(fd, reply, sizeof reply, 0) > 0) {
            }
            ::close(fd);
        }
        EXPECT_EQ(proxy.connectionsServed(), 0);
        EXPECT_EQ(target.arrivals(), 0);
    }
    // With a filter that lets loopback through, a connection is made.
    PublicNetworkProxy open({}, [](const sockaddr_storage&) { return false; });
    std::string error;
    ASSERT_TRUE(open.start(error)) << error;
    int tunnel = -1;
    // Reply 0 means connected. The tunnel is held open until the arrival has been counted, then
    // closed by the test.
    EXPECT_EQ(socksConnect(open.port(), "127.0.0.1", target.port(), &tunnel), 0);
    EXPECT_TRUE(eventually([&] { return target.arrivals() == 1; }));
    if (tunnel >= 0) {
        ::close(tunnel);
    }
    EXPECT_EQ(open.connectionsServed(), 1);
}

}  // namespace
}  // namespace dorediz::platform
