/*
 * Answers HTTP requests on the loopback interface from a table of canned answers that tests can
 * change while it runs. A single catch-all GET handler records the path, copies the answer out of
 * the table and sends it, optionally late or byte by byte. The mutex guards the table, the
 * recorded paths, the trickle count and the stop flag, which test threads and server threads
 * share. The destructor raises the stop flag and wakes trickling answers before it stops the
 * serving thread.
 */
#include "tools/website-fixture/WebsiteFixture.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "tools/standin-support/ServingThread.h"

namespace dorediz::tools {

// The heights add up to 5,000 px: the header takes 80 in the flow though it is sticky, and main
// takes 4,920 with its padding inside, because of border-box. A change to either number changes
// the page height that tests can expect. The font has no answer of its own from the constructor,
// so it gets a 404 until a test serves one.
std::string WebsiteFixture::homePage() {
    return R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Fixture   Home</title>
<meta name="description" content="A page for the inspector's tests.">
<meta name="theme-color" content="rgb(228, 87, 46)">
<link rel="preload" as="font" href="/fonts/fixture.woff2" crossorigin>
<style>
@font-face { font-family: "Fixture Sans"; font-weight: 700; src: url(/fonts/fixture.woff2) format("woff2"); }
:root { --brand: #e4572e; --ink: rgb(17, 24, 39); --gap: 12px; }
.note { --local-only: 3px; margin: var(--gap); }
body { margin: 0; font-family: "Fixture Sans", Inter, sans-serif; color: var(--ink);
       background: rgb(250, 250, 250); }
header { position: sticky; top: 0; height: 80px; background: var(--brand); color: white; }
main { box-sizing: border-box; height: 4920px; padding: 16px; }
h1 { font-size: 48px; font-weight: 700; }
.card { border: 1px solid rgb(229, 231, 235); border-radius: 8px;
        box-shadow: 0 1px 2px rgba(0, 0, 0, 0.05); background: white; padding: 12px; }
.shine { background: linear-gradient(90deg, rgb(228, 87, 46), rgb(17, 24, 39));
         -webkit-background-clip: text; -webkit-text-fill-color: transparent; }
.btn { display: inline-block; background: var(--brand); color: white; border-radius: 6px;
       padding: 8px 16px; }
</style></head>
<body><header><nav>Fixture <a href="/moved">Home</a></nav></header>
<main><h1>Make it yours</h1><p class="note">Some words for the page text.</p>
<p class="shine">Shiny words</p>
<a class="btn" role="button" href="#start">Start</a> <a class="btn" role="button" href="#go">Go</a>
<div class="card"><h2>A card</h2><p>Inside the card.</p></div>
<a href="mailto:someone@example.com" id="mail">Write</a>
<script>window.open('/popup', '_blank');
setTimeout(() => { location.href = 'mailto:someone@example.com'; }, 10);
setTimeout(() => { document.getElementById('mail').click(); }, 20);</script>
</main></body></html>)html";
}

// With no body margin the div alone sets the height. The title goes into the markup twice as it
// stands, so it must hold no characters that HTML would read as markup.
std::string WebsiteFixture::plainPage(int height, const std::string& title) {
    return "<!doctype html><html><head><title>" + title +
           "</title><style>body{margin:0;background:rgb(40,90,200)}div{height:" +
           std::to_string(height) + "px}</style></head><body><div>" + title +
           "</div></body></html>";
}

WebsiteFixture::WebsiteFixture() : server_(std::make_unique<httplib::Server>()) {
    serve("/", {200, "text/html; charset=utf-8", homePage(), {}});
    serve("/moved", {302, "text/plain", "", {{"Location", "/"}}});
    serve("/archive.zip", {200, "application/zip", std::string("PK\x03\x04", 4) +
                                                       std::string(2000, 'z'), {}});
    // The script never gives control back, so the page never finishes loading.
    serve("/loop", {200, "text/html",
                    "<!doctype html><html><body><script>while (true) {}</script></body></html>",
                    {}});
    serve("/to-local", {302, "text/plain", "", {{"Location", "http://10.255.0.1/secret"}}});
    serve("/popup", {200, "text/html", plainPage(100, "Pop-up"), {}});
    // The pattern matches any path and the table is looked up per request, so answers added after
    // the start are found too.
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Answer answer;
        bool found = false;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the lookup, so paths that end in a 404 count as well.
            requests_.push_back(request.path);
            const auto it = answers_.find(request.path);
            if (it != answers_.end()) {
                // Copied, so the lock can go before the delay below: a slow answer holds up
                // neither serve() nor other requests.
                answer = it->second;
                found = true;
            }
        }
        if (!found) {
            response.status = 404;
            response.set_content("not here", "text/plain");
            return;
        }
        if (answer.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
        }
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            response.set_header(name, value);
        }
        if (answer.trickleMs > 0) {
            // The provider runs after this handler has returned and its locals are gone, so the
            // body moves into shared storage that the provider keeps alive.
            const auto body = std::make_shared<std::string>(std::move(answer.body));
            const auto gap = std::chrono::milliseconds(answer.trickleMs);
            response.set_chunked_content_provider(
                answer.contentType, [this, body, gap](std::size_t offset, httplib::DataSink& sink) {
                    // One call sends one byte: a 3-byte body with a gap of 10 ms is written at
                    // offsets 0, 1 and 2 with a wait after each, and the call at offset 3 ends it
                    // after about 30 ms.
                    std::unique_lock lock(mutex_);
                    if (stopping_ || offset >= body->size()) {
                        sink.done();
                        return !stopping_;
                    }
                    sink.write(body->data() + offset, 1);
                    ++trickled_;
                    // Waiting on the condition gives up the lock during the gap and lets the
                    // destructor end the wait at once, which a plain sleep would not.
                    stopped_.wait_for(lock, gap, [this] { return stopping_; });
                    return !stopping_;
                });
            return;
        }
        response.set_content(answer.body, answer.contentType);
    });
    // Comes last, so the answers and the handler are in place before the first request can arrive.
    serving_ = std::make_unique<ServingThread>(*server_, "website fixture");
    port_ = serving_->port();
}

WebsiteFixture::~WebsiteFixture() {
    {
        // The flag changes under the lock so that a trickling answer cannot miss it between
        // testing it and starting to wait.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    serving_->stop();
}

std::string WebsiteFixture::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void WebsiteFixture::serve(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    // A request that has already copied the former answer still finishes with it.
    answers_[path] = std::move(answer);
}

std::vector<std::string> WebsiteFixture::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t WebsiteFixture::trickled() const {
    std::lock_guard lock(mutex_);
    return trickled_;
}

std::size_t WebsiteFixture::requestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(requests_.begin(), requests_.end(), path));
}

}  // namespace dorediz::tools
