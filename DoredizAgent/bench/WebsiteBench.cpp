// Figures for website inspection in real headless Chromium against the fixture site on
// 127.0.0.1: one whole inspection of the fixture page (its 800 ms settle, warm-up, four
// screens and their waits included) in a running browser and with the browser's start, the
// page-reading script on a 5,000-element page and on a hostile one (60,000 elements, 20,000
// custom properties, a 2 MB text), and the report and colour helpers on hostile facts.
// Goals: an inspection ≤ 5 s, the page-reading script ≤ 1 s.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Website/Chromium.h"
#include "platform/browser/BrowserPage.h"
#include "tools/website-fixture/WebsiteFixture.h"

namespace {

using dorediz::agent::JSONValue;
using dorediz::agent::WebsiteInspection;
using dorediz::agent::WebsiteInspector;
using dorediz::agent::WebsiteInspectorOptions;
using dorediz::tools::WebsiteFixture;

std::vector<sockaddr_storage> literalOnly(const std::string& host) {
    sockaddr_storage storage{};
    auto& four = reinterpret_cast<sockaddr_in&>(storage);
    if (::inet_pton(AF_INET, host.c_str(), &four.sin_addr) != 1) {
        return {};
    }
    four.sin_family = AF_INET;
    return {storage};
}

// The settings that the browser cases share. DOREDIZ_CHROMIUM chooses another browser program, and
// an empty value counts as unset. Loopback has to be allowed because the fixture site is served
// from 127.0.0.1.
WebsiteInspectorOptions options() {
    WebsiteInspectorOptions o;
    if (const char* chosen = std::getenv("DOREDIZ_CHROMIUM"); chosen && *chosen) {
        o.executable = chosen;
    }
    o.reachLoopbackForTests = true;
    o.resolveHost = literalOnly;
    return o;
}

// The properties are --p0:0px, --p1:1px and so on. Every tenth element is a heading and the others
// are bordered boxes: a count of 5,000 gives 500 headings and 4,500 boxes. The closing paragraph
// comes on top of the count and is one unbroken word of textBytes letters.
std::string elementsPage(int count, int properties, std::size_t textBytes) {
    std::string page = "<!doctype html><html><head><title>Many</title><style>:root{";
    for (int i = 0; i < properties; ++i) {
        page += "--p" + std::to_string(i) + ":" + std::to_string(i) + "px;";
    }
    page += "} .c{border:1px solid rgb(200,200,200);border-radius:4px;padding:2px}</style></head><body>";
    for (int i = 0; i < count; ++i) {
        page += i % 10 == 0 ? "<h2>Heading " + std::to_string(i) + "</h2>"
                            : "<div class=\"c\">Item " + std::to_string(i) + "</div>";
    }
    page += "<p>" + std::string(textBytes, 'w') + "</p></body></html>";
    return page;
}

// Runs one inspection to its end and returns true only if it produced a screenshot of exactly 1440
// × 3600. An inspection that throws, or has no result after a minute, counts as failed.
bool inspectOnce(WebsiteFixture& site, WebsiteInspectorOptions o) {
    std::optional<WebsiteInspection> out;
    bool done = false;
    // The wait blocks in the event loop until the inspection ends (or a minute passes), so the
    // CPU column counts the work, not a loop spinning on events.
    QEventLoop loop;
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    // The coroutine works through the lambda's captures, which live in the lambda object and not
    // in the coroutine's frame. The lambda therefore has a name and stays in scope while the task
    // runs.
    auto run = [&]() -> dorediz::platform::Task<void> {
        try {
            auto pending = WebsiteInspector::inspect(QUrl(QString::fromStdString(site.url("/"))), o);
            out.emplace(co_await std::move(pending));
        } catch (const std::exception&) {
        }
        // Reached after an exception too, because the handler above swallows it. Otherwise a
        // failed inspection would hold the loop until the timer fires.
        done = true;
        loop.quit();
    };
    auto task = run();
    // If the task has already finished, its quit came before exec and had no effect, and entering
    // the loop now would wait out the full minute.
    if (!done) {
        loop.exec();
    }
    return out && out->screenshotSize &&
           *out->screenshotSize == std::pair<std::int64_t, std::int64_t>(1440, 3600);
}

void BM_InspectionInARunningBrowser(benchmark::State& state) {
    WebsiteFixture site;
    dorediz::platform::Browser browser(WebsiteInspector::browserOptions(options()));
    if (!browser.launch()) {
        state.SkipWithError("no browser");
        return;
    }
    WebsiteInspectorOptions o = options();
    // The options only point to the browser, so it has to outlive every inspection. It is launched
    // above, outside the timed loop.
    o.browser = &browser;
    for (auto _ : state) {
        if (!inspectOnce(site, o)) {
            state.SkipWithError("an inspection failed");
            return;
        }
    }
}
BENCHMARK(BM_InspectionInARunningBrowser)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_InspectionWithTheBrowsersStart(benchmark::State& state) {
    WebsiteFixture site;
    for (auto _ : state) {
        // Fresh options name no running browser, so the start falls within each timed iteration.
        if (!inspectOnce(site, options())) {
            state.SkipWithError("an inspection failed");
            return;
        }
    }
}
BENCHMARK(BM_InspectionWithTheBrowsersStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The page-reading script alone on a loaded page.
void readPage(benchmark::State& state, const std::string& html) {
    WebsiteFixture site;
    // The page has to be registered before the browser asks for it below.
    site.serve("/many", {200, "text/html", html, {}});
    dorediz::platform::Browser browser(WebsiteInspector::browserOptions(options()));
    if (!browser.launch()) {
        state.SkipWithError("no browser");
        return;
    }
    dorediz::platform::BrowserPageOptions pageOptions;
    // The same viewport as a real inspection, so that the page is laid out as the script would
    // find it there.
    pageOptions.width = WebsiteInspector::viewportWidth;
    pageOptions.height = WebsiteInspector::viewportHeight;
    auto page = dorediz::platform::BrowserPage::open(browser, pageOptions);
    // The page is opened and loaded once, and the loop then runs the script on it again and again.
    // Loading is therefore not part of the time.
    if (!page || !page->navigate(site.url("/many"), std::chrono::seconds(30)).ok) {
        state.SkipWithError("the page did not load");
        return;
    }
    const std::string script(WebsiteInspection::extractionScript());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto result = page->evaluate(script, true, std::chrono::seconds(30));
        // The script hands back its facts as one string. Anything else is treated as a failure, so
        // that an error is not timed as a quick success.
        if (!result.ok || !result.value.is_string()) {
            state.SkipWithError(("the script failed: " + result.error).c_str());
            return;
        }
        bytes = result.value.get<std::string>().size();
    }
    state.counters["factsBytes"] = static_cast<double>(bytes);
}

void BM_PageReadingScriptOn5000Elements(benchmark::State& state) {
    readPage(state, elementsPage(5000, 40, 2000));
}
BENCHMARK(BM_PageReadingScriptOn5000Elements)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PageReadingScriptOnAHostilePage(benchmark::State& state) {
    // 6,000 headings and 54,000 boxes; the text is 2u << 20, that is 2,097,152 bytes.
    readPage(state, elementsPage(60000, 20000, 2u << 20));
}
BENCHMARK(BM_PageReadingScriptOnAHostilePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The report on facts far beyond what the script gives: its time grows with their size.
void BM_ReportOfHostileFacts(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    JSONValue::Array tokens;
    JSONValue::Array elements;
    JSONValue::Array colours;
    // Only the three lists grow with n; the title and the long text keep their size. The
    // inspection is built once, before the loop, so the time is that of report alone.
    for (int i = 0; i < n; ++i) {
        tokens.push_back(JSONValue::Object{{"name", "--t" + std::to_string(i)},
                                           {"computed", "rgb(1, 2, 3)"}});
        elements.push_back(JSONValue::Object{{"selector", "div"},
                                             {"color", "rgba(1, 2, 3, 0.5)"},
                                             {"shadow", "0 0 1px rgb(1,1,1), 0 0 2px rgb(2,2,2)"}});
        colours.push_back(JSONValue::Object{{"value", "rgb(9, 9, 9)"}, {"weight", i}});
    }
    const JSONValue facts(JSONValue::Object{
        {"title", std::string(100000, 't')},
        {"tokens", std::move(tokens)},
        {"elements", std::move(elements)},
        {"colors", JSONValue::Object{{"text", std::move(colours)}}},
        {"text", std::string(1u << 20, 'x')}});
    const WebsiteInspection inspection(QUrl("https://example.com/"), facts);
    std::size_t length = 0;
    for (auto _ : state) {
        length = inspection.report().size();
        benchmark::DoNotOptimize(length);
    }
    // Gives the library the size for each run, from which Complexity() fits a growth curve over
    // 1,000, 10,000 and 100,000 entries.
    state.SetComplexityN(n);
    state.counters["reportBytes"] = static_cast<double>(length);
}
BENCHMARK(BM_ReportOfHostileFacts)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity();

// Colour texts that almost match, over and over: the colour pattern stays linear.
void BM_HexInlineOnAHostileText(benchmark::State& state) {
    std::string text;
    // The piece is 22 bytes and never reaches its closing bracket, so each copy begins like a
    // colour and then breaks off. Whole pieces are added until the size is reached: for 100,000
    // that is 4,546 pieces, or 100,012 bytes.
    while (text.size() < static_cast<std::size_t>(state.range(0))) {
        text += "rgba(255, 255, 255, 0.";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(WebsiteInspection::hexInline(text));
    }
    // Uses the real length, not the argument. With linear matching the bytes per second stay about
    // level between the two sizes.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_HexInlineOnAHostileText)->Unit(benchmark::kMillisecond)->Arg(100000)->Arg(1000000);

}  // namespace
