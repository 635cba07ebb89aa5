#include "tools/google-standin/SlidesSheetsStandin.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "tools/standin-support/FormText.h"

namespace dorediz::tools {

namespace {

using Json = nlohmann::json;

// Every query item named `name`, decoded, in order.
std::vector<std::string> queryAll(const StandinRequest& request, std::string_view name) {
    // Works like StandinRequest::query() but keeps repeats: "?ranges=A&ranges=B" gives both, where
    // query() would stop at "A".
    std::vector<std::string> out;
    const std::size_t mark = request.target.find('?');
    if (mark == std::string::npos) {
        return out;
    }
    std::string_view rest = std::string_view(request.target).substr(mark + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        const std::size_t eq = item.find('=');
        if (percentDecoded(item.substr(0, eq)) == name) {
            out.push_back(eq == std::string_view::npos ? std::string() : percentDecoded(item.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(amp + 1);
    }
    return out;
}

// A field mask as a tree: name → the mask inside it (empty: the whole member).
struct Mask {
    std::map<std::string, Mask> fields;
};

// "a,b(c,d(e))" from `at`; stops at an unmatched ")".
Mask parseMask(std::string_view text, std::size_t& at) {
    // `at` is shared with the nested calls, so the caller goes on right after the ")" they
    // consumed. In "a,b(c)" the comma stores "a", the "(" hands "c)" to a nested call whose result
    // goes under "b", and the end finds no name left to store.
    Mask mask;
    std::string name;
    // Stores a finished plain name. After ")" the name is empty, so the comma in "b(c),d" adds
    // nothing.
    auto flush = [&] {
        if (!name.empty()) {
            mask.fields.emplace(name, Mask{});
            name.clear();
        }
    };
    while (at < text.size()) {
        const char c = text[at++];
        if (c == ',') {
            flush();
        } else if (c == '(') {
            const std::string key = name;
            name.clear();
            mask.fields[key] = parseMask(text, at);
        } else if (c == ')') {
            break;
        } else if (c != ' ') {
            name += c;
        }
    }
    flush();
    return mask;
}

// Keeps just the members the mask names. Arrays are passed through and the mask applies to their
// elements: "slides(objectId)" on {"slides":[{"objectId":"p1","x":1}]} gives
// {"slides":[{"objectId":"p1"}]}. Members that do not exist are left out, not set to null.
Json cut(const Json& value, const Mask& mask) {
    if (mask.fields.empty()) {
        return value;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) {
            out.push_back(cut(item, mask));
        }
        return out;
    }
    // A mask that reaches into a plain value has nothing to select, so the value is kept.
    if (!value.is_object()) {
        return value;
    }
    Json out = Json::object();
    for (const auto& [name, inner] : mask.fields) {
        if (auto member = value.find(name); member != value.end()) {
            out[name] = cut(*member, inner);
        }
    }
    return out;
}

StandinAnswer jsonAnswer(const Json& value) {
    StandinAnswer answer;
    answer.body = value.dump();
    return answer;
}

StandinAnswer badRequest(std::string_view message) {
    return StandinAnswer::googleError(400, message, {"badRequest"});
}

StandinAnswer masked(const std::string& resource, const StandinRequest& request) {
    // Parsed again for each request, and parse() throws on malformed text, so the stored resource
    // must be valid JSON.
    const Json whole = Json::parse(resource);
    const auto fields = request.query("fields");
    if (!fields) {
        return jsonAnswer(whole);
    }
    std::size_t at = 0;
    return jsonAnswer(cut(whole, parseMask(*fields, at)));
}

// Rows and columns count from 1 and both ends are included. parseR1C1() returns ranges whose
// second corner is not before the first.
struct R1C1 {
    std::string sheet;
    long long row1 = 0, column1 = 0, row2 = 0, column2 = 0;
};

// "'It''s'!R1C1:R300C30" or "Sheet1!R1C1:R2C2".
std::optional<R1C1> parseR1C1(std::string_view text) {
    R1C1 out;
    std::size_t at = 0;
    if (!text.empty() && text[0] == '\'') {
        // Inside quotes a doubled quote stands for one, and a single one ends the name. The loop
        // stops on the closing quote; reaching the end of the text means it was never closed.
        for (at = 1; at < text.size(); ++at) {
            if (text[at] == '\'') {
                if (at + 1 < text.size() && text[at + 1] == '\'') {
                    out.sheet += '\'';
                    ++at;
                    continue;
                }
                break;
            }
            out.sheet += text[at];
        }
        if (at >= text.size()) {
            return std::nullopt;
        }
        ++at;
    } else {
        at = text.find('!');
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        out.sheet = std::string(text.substr(0, at));
    }
    // Both branches leave `at` where the "!" must be, so the rest is read the same way for quoted
    // and plain names.
    if (at >= text.size() || text[at] != '!') {
        return std::nullopt;
    }
    ++at;
    auto number = [&](char letter, long long& into) {
        if (at >= text.size() || text[at] != letter) {
            return false;
        }
        ++at;
        const std::size_t begin = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        // At most 12 digits, which long long holds easily, so stoll() cannot throw for overflow.
        if (at == begin || at - begin > 12) {
            return false;
        }
        into = std::stoll(std::string(text.substr(begin, at - begin)));
        return true;
    };
    // The order matters: each part moves `at` forward, and || stops at the first mismatch.
    // "Sheet1!A1:B2" fails at once because "R" is expected, and text after the second corner fails
    // the size check.
    if (!number('R', out.row1) || !number('C', out.column1) || at >= text.size() ||
        text[at++] != ':' || !number('R', out.row2) || !number('C', out.column2) ||
        at != text.size() || out.row1 < 1 || out.column1 < 1 || out.row2 < out.row1 ||
        out.column2 < out.column1) {
        return std::nullopt;
    }
    return out;
}

// Zero and false are values, not empty cells.
bool emptyCell(const Json& cell) {
    return cell.is_null() || (cell.is_string() && cell.get_ref<const std::string&>().empty());
}

// The cells of `grid` inside the range, without trailing empty cells and rows, as Google
// leaves them out.
Json slice(const Json& grid, const R1C1& range) {
    // Bounded by the grid as well as the range: R1C1:R300C30 on a grid of two rows visits two.
    // Rows 2 to 3 of the range are indexes 1 and 2.
    Json rows = Json::array();
    for (long long r = range.row1 - 1; r < range.row2 && r < static_cast<long long>(grid.size()); ++r) {
        const Json& source = grid[static_cast<std::size_t>(r)];
        Json row = Json::array();
        if (source.is_array()) {
            for (long long c = range.column1 - 1;
                 c < range.column2 && c < static_cast<long long>(source.size()); ++c) {
                row.push_back(source[static_cast<std::size_t>(c)]);
            }
        }
        // Cells are trimmed before rows, so a row of empty strings becomes [] and can be dropped
        // below. Gaps in the middle stay, keeping later rows in place: [["a",""],[],["b"],[""]]
        // becomes [["a"],[],["b"]].
        while (!row.empty() && emptyCell(row.back())) {
            row.erase(row.size() - 1);
        }
        rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty()) {
        rows.erase(rows.size() - 1);
    }
    return rows;
}

}  // namespace

// Shared because server threads may still be inside pass() when the SlidesSheetsStandin is
// destroyed; the pointer they lock there keeps the mutex and gates alive.
struct SlidesSheetsStandin::State : std::enable_shared_from_this<State> {
    struct Gate {
        bool shut = false;
        // Answers that may pass while the gate is shut. An open gate does not use them up.
        std::size_t permits = 0;
        std::size_t waiting = 0;
        // Answers between through() and the end of pass(), including those waiting at the gate or
        // sleeping.
        std::size_t inFlight = 0;
        std::size_t maxInFlight = 0;
        std::size_t answered = 0;
        std::chrono::milliseconds latency{0};
    };

    std::string contentOrigin;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, std::string> presentations;
    // Keyed by presentation and page, both decoded, as are the scripts.
    std::map<std::pair<std::string, std::string>, std::string> thumbnails;
    std::map<std::pair<std::string, std::string>, std::deque<StandinAnswer>> scripts;
    // A position in the running count `thumbnailAnswers`, not a number still to go.
    std::size_t refuseAt = 0;  // 0: none
    std::size_t thumbnailAnswers = 0;
    std::map<std::string, std::string> spreadsheets;
    // Keyed by spreadsheet and sheet title, and kept apart from the spreadsheet's JSON, which
    // alone decides whether a sheet exists.
    std::map<std::pair<std::string, std::string>, Json> values;
    std::map<Route, Gate> gates;
    bool stopping = false;

    // Called by the stand-in with its lock held; takes only ours.
    std::optional<StandinAnswer> answer(const StandinRequest& request) {
        std::lock_guard lock(mutex);
        if (request.origin == "content") {
            return content(request);
        }
        const std::string slidesPrefix = "/v1/presentations/";
        const std::string sheetsPrefix = "/v4/spreadsheets/";
        if (request.path.rfind(slidesPrefix, 0) == 0) {
            return slides(request, std::string_view(request.path).substr(slidesPrefix.size()));
        }
        if (request.path.rfind(sheetsPrefix, 0) == 0) {
            return sheets(request, std::string_view(request.path).substr(sheetsPrefix.size()));
        }
        // Leaves the request to the next route; it passes no gate and is not counted here.
        return std::nullopt;
    }

    // Handles the presentation itself and its page thumbnails. An unknown presentation is answered
    // through the presentation gate even when a thumbnail was asked for.
    std::optional<StandinAnswer> slides(const StandinRequest& request, std::string_view rest) {
        const std::size_t slash = rest.find('/');
        const std::string id = percentDecoded(rest.substr(0, slash));
        const auto deck = presentations.find(id);
        if (deck == presentations.end()) {
            return through(Route::presentation,
                           StandinAnswer::googleError(404, "Requested entity was not found.",
                                                      {"notFound"}));
        }
        if (slash == std::string_view::npos) {
            return through(Route::presentation, masked(deck->second, request));
        }
        // "/pages/<page>/thumbnail"
        std::string_view page = rest.substr(slash);
        const std::string pagesPrefix = "/pages/";
        const std::string suffix = "/thumbnail";
        // The length check keeps prefix and suffix from sharing a slash. "/pages/thumbnail" has 16
        // characters and matches both, but they need 17, and the length computed below would wrap
        // around.
        if (page.rfind(pagesPrefix, 0) != 0 || page.size() < pagesPrefix.size() + suffix.size() ||
            page.substr(page.size() - suffix.size()) != suffix) {
            return std::nullopt;
        }
        const std::string pageID =
            percentDecoded(page.substr(pagesPrefix.size(), page.size() - pagesPrefix.size() - suffix.size()));
        const auto key = std::make_pair(id, pageID);
        // Scripted answers come before the checks of properties and stored pictures, so a page can
        // be scripted without addThumbnail(). A used-up script leaves an empty queue, and the
        // normal answer returns.
        if (auto script = scripts.find(key); script != scripts.end() && !script->second.empty()) {
            StandinAnswer next = std::move(script->second.front());
            script->second.pop_front();
            return through(Route::thumbnail, std::move(next));
        }
        if (request.query("thumbnailProperties.mimeType") != std::optional<std::string>("PNG") ||
            request.query("thumbnailProperties.thumbnailSize") != std::optional<std::string>("LARGE")) {
            return through(Route::thumbnail, badRequest("Invalid thumbnail properties."));
        }
        if (!thumbnails.count(key)) {
            return through(Route::thumbnail,
                           StandinAnswer::googleError(404, "Page not found: " + pageID + ".",
                                                      {"notFound"}));
        }
        // The URL is what content() takes apart again. Id and page are encoded so that a slash
        // inside them is not taken for the separator. Width and height are fixed and do not depend
        // on the stored bytes.
        return through(Route::thumbnail,
                       jsonAnswer({{"width", 1600},
                                   {"height", 900},
                                   {"contentUrl", contentOrigin + "/thumbnails/" + percentEncoded(id) +
                                                      "/" + percentEncoded(pageID) + "=s1600"}}));
    }

    std::optional<StandinAnswer> content(const StandinRequest& request) {
        const std::string prefix = "/thumbnails/";
        if (request.path.rfind(prefix, 0) != 0) {
            return std::nullopt;
        }
        if (request.header("Authorization")) {
            // Content URLs are signed already; a token sent along is refused.
            return through(Route::content,
                           StandinAnswer::googleError(403, "Authorization is not accepted here.",
                                                      {"forbidden"}));
        }
        std::string_view rest = std::string_view(request.path).substr(prefix.size());
        const std::size_t slash = rest.find('/');
        const std::size_t size = rest.rfind("=s1600");
        // The marker must come after the slash, or the page length below would wrap around. In
        // "deck/p1=s1600" the slash is at 4 and the marker at 7, so the page is the 2 characters
        // from 5: "p1".
        if (slash == std::string_view::npos || size == std::string_view::npos || size < slash) {
            return through(Route::content, StandinAnswer::googleError(404, "Not Found", {"notFound"}));
        }
        const auto picture = thumbnails.find(
            {percentDecoded(rest.substr(0, slash)), percentDecoded(rest.substr(slash + 1, size - slash - 1))});
        if (picture == thumbnails.end()) {
            return through(Route::content, StandinAnswer::googleError(404, "Not Found", {"notFound"}));
        }
        StandinAnswer answer;
        answer.body = picture->second;
        answer.contentType = "image/png";
        return through(Route::content, std::move(answer));
    }

    std::optional<StandinAnswer> sheets(const StandinRequest& request, std::string_view rest) {
        const std::size_t slash = rest.find('/');
        const std::string id = percentDecoded(rest.substr(0, slash));
        const auto book = spreadsheets.find(id);
        const bool valuesRoute = slash != std::string_view::npos;
        // The gate is chosen by the shape of the path before the spreadsheet is looked up, so a
        // 404 is held and counted like a good answer.
        const Route route = valuesRoute ? Route::values : Route::spreadsheet;
        if (book == spreadsheets.end()) {
            return through(route, StandinAnswer::googleError(404, "Requested entity was not found.",
                                                             {"notFound"}));
        }
        if (!valuesRoute) {
            return through(route, masked(book->second, request));
        }
        // Decoded first, so that a client sending the colon as "%3A" is matched too.
        if (percentDecoded(rest.substr(slash)) != "/values:batchGet") {
            return std::nullopt;
        }
        if (request.query("valueRenderOption") != std::optional<std::string>("FORMATTED_VALUE")) {
            return through(route, badRequest("This stand-in serves formatted values only."));
        }
        const Json whole = Json::parse(book->second);
        Json ranges = Json::array();
        for (const std::string& text : queryAll(request, "ranges")) {
            const auto range = parseR1C1(text);
            // True when the range parsed and its sheet title occurs in the spreadsheet's JSON. One
            // range that fails refuses the whole batch.
            bool known = false;
            if (range && whole.contains("sheets")) {
                for (const Json& sheet : whole["sheets"]) {
                    known = known || sheet.value("/properties/title"_json_pointer, std::string()) ==
                                         range->sheet;
                }
            }
            if (!known) {
                return through(route, badRequest("Unable to parse range: " + text));
            }
            Json entry = {{"range", text}, {"majorDimension", "ROWS"}};
            if (auto grid = values.find({id, range->sheet}); grid != values.end()) {
                Json rows = slice(grid->second, *range);
                // A known sheet with no cells in the range gets an entry without "values", not an
                // empty array.
                if (!rows.empty()) {
                    entry["values"] = std::move(rows);
                }
            }
            ranges.push_back(std::move(entry));
        }
        return through(route, jsonAnswer({{"spreadsheetId", id}, {"valueRanges", ranges}}));
    }

    // mutex held.
    StandinAnswer through(Route route, StandinAnswer answer) {
        // Counted here, while the request is being handled, so that inFlight() already includes an
        // answer that has not reached its gate.
        Gate& gate = gates[route];
        ++gate.inFlight;
        gate.maxInFlight = std::max(gate.maxInFlight, gate.inFlight);
        std::weak_ptr<State> weak = weak_from_this();
        answer.beforeWrite = [weak, route](StandinAnswer& out) {
            // When the State is gone the answer is written as it was built.
            if (auto self = weak.lock()) {
                self->pass(route, out);
            }
        };
        return answer;
    }

    void pass(Route route, StandinAnswer& answer) {
        std::unique_lock lock(mutex);
        // The reference stays valid while the lock is given up below, because inserting into a
        // std::map does not move its other elements.
        Gate& gate = gates[route];
        if (gate.shut && gate.permits == 0) {
            ++gate.waiting;
            // Tells waitForWaiting() that another answer has arrived at the gate.
            changed.notify_all();
            // After a release all waiters wake and test again one by one under the lock; those
            // that find no permit left go back to sleep. `stopping` lets them through without one.
            changed.wait(lock, [&] { return !gate.shut || gate.permits > 0 || stopping; });
            --gate.waiting;
        }
        // Both parts are tested again: open() may have ended the wait, and shutdown may have ended
        // it with no permits, where subtracting would wrap around.
        if (gate.shut && gate.permits > 0) {
            --gate.permits;
        }
        if (gate.latency.count() > 0) {
            // Copied before unlocking, since setLatency() may change it. Sleeping without the lock
            // lets several answers be delayed at the same time, which maxInFlight then shows.
            const auto latency = gate.latency;
            lock.unlock();
            std::this_thread::sleep_for(latency);
            lock.lock();
        }
        // Counts answers in the order they leave the gate, not the order of the requests, and
        // includes scripted and failed ones. The count is at least 1 when compared, so a
        // `refuseAt` of 0 never matches.
        if (route == Route::thumbnail && ++thumbnailAnswers == refuseAt) {
            answer = StandinAnswer::googleError(
                401, "Request had invalid authentication credentials.", {"authError"});
        }
        --gate.inFlight;
        ++gate.answered;
        changed.notify_all();
    }
};

SlidesSheetsStandin::SlidesSheetsStandin(GoogleStandin& standin)
    : state_(std::make_shared<State>()) {
    state_->contentOrigin = standin.contentOrigin();
    std::weak_ptr<State> weak = state_;
    // Once the state is gone the route stays registered but answers nothing, and requests go on to
    // later routes or the 404.
    standin.route([weak](const StandinRequest& request) -> std::optional<StandinAnswer> {
        if (auto state = weak.lock()) {
            return state->answer(request);
        }
        return std::nullopt;
    });
}

SlidesSheetsStandin::~SlidesSheetsStandin() {
    {
        std::lock_guard lock(state_->mutex);
        // Frees answers still waiting at a shut gate; after this object is gone nobody could open
        // it for them.
        state_->stopping = true;
    }
    state_->changed.notify_all();
}

void SlidesSheetsStandin::addPresentation(std::string id, std::string json) {
    // The text is stored unparsed and read when requested, so malformed JSON shows up then and not
    // here.
    std::lock_guard lock(state_->mutex);
    state_->presentations.insert_or_assign(std::move(id), std::move(json));
}

void SlidesSheetsStandin::addThumbnail(std::string presentation, std::string page,
                                       std::string bytes) {
    std::lock_guard lock(state_->mutex);
    state_->thumbnails.insert_or_assign({std::move(presentation), std::move(page)}, std::move(bytes));
}

void SlidesSheetsStandin::scriptThumbnail(std::string presentation, std::string page,
                                          std::vector<StandinAnswer> answers) {
    std::lock_guard lock(state_->mutex);
    auto& script = state_->scripts[{std::move(presentation), std::move(page)}];
    for (auto& answer : answers) {
        script.push_back(std::move(answer));
    }
}

void SlidesSheetsStandin::refuseThumbnailAnswer(std::size_t n) {
    std::lock_guard lock(state_->mutex);
    // Turned into a position in the running count: after 3 answers, n = 2 gives 5, so the fourth
    // passes and the fifth becomes a 401. A later call replaces the earlier one, and 0 cancels it.
    state_->refuseAt = n == 0 ? 0 : state_->thumbnailAnswers + n;
}

void SlidesSheetsStandin::addSpreadsheet(std::string id, std::string json) {
    std::lock_guard lock(state_->mutex);
    state_->spreadsheets.insert_or_assign(std::move(id), std::move(json));
}

void SlidesSheetsStandin::setValues(std::string spreadsheet, std::string sheet, std::string rows) {
    // `rows` is a JSON array of row arrays, such as [["a","b"],["c"]]. It is parsed before
    // locking, so bad text throws without changing anything.
    Json grid = Json::parse(rows);
    std::lock_guard lock(state_->mutex);
    state_->values.insert_or_assign({std::move(spreadsheet), std::move(sheet)}, std::move(grid));
}

void SlidesSheetsStandin::hold(Route route) {
    std::lock_guard lock(state_->mutex);
    // Affects answers that reach the gate from now on; those already past it go on. Permits left
    // from earlier releases still count.
    state_->gates[route].shut = true;
}

void SlidesSheetsStandin::release(Route route, std::size_t count) {
    {
        std::lock_guard lock(state_->mutex);
        // Permits add up and may be given before the answers arrive.
        state_->gates[route].permits += count;
    }
    state_->changed.notify_all();
}

void SlidesSheetsStandin::open(Route route) {
    {
        std::lock_guard lock(state_->mutex);
        auto& gate = state_->gates[route];
        gate.shut = false;
        // Leftover permits are dropped, so that a later hold() starts with none.
        gate.permits = 0;
    }
    state_->changed.notify_all();
}

void SlidesSheetsStandin::setLatency(Route route, std::chrono::milliseconds latency) {
    std::lock_guard lock(state_->mutex);
    state_->gates[route].latency = latency;
}

std::size_t SlidesSheetsStandin::inFlight(Route route) const {
    std::lock_guard lock(state_->mutex);
    // Asking about a route not used yet creates its gate with zero counts, which is why even this
    // const member needs the lock.
    return state_->gates[route].inFlight;
}

std::size_t SlidesSheetsStandin::maxInFlight(Route route) const {
    std::lock_guard lock(state_->mutex);
    return state_->gates[route].maxInFlight;
}

std::size_t SlidesSheetsStandin::waiting(Route route) const {
    std::lock_guard lock(state_->mutex);
    return state_->gates[route].waiting;
}

bool SlidesSheetsStandin::waitForWaiting(Route route, std::size_t count,
                                         std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // Compares the number waiting at this moment, not a total over time. False means the limit ran
    // out first.
    return state_->changed.wait_for(lock, limit,
                                    [&] { return state_->gates[route].waiting >= count; });
}

std::size_t SlidesSheetsStandin::answered(Route route) const {
    std::lock_guard lock(state_->mutex);
    return state_->gates[route].answered;
}

void SlidesSheetsStandin::resetCounts() {
    std::lock_guard lock(state_->mutex);
    for (auto& [route, gate] : state_->gates) {
        gate.answered = 0;
        // Starts from the answers still under way, not from 0, because they already overlap with
        // whatever comes next. The thumbnail count is left alone, so a pending refusal keeps its
        // place.
        gate.maxInFlight = gate.inFlight;
    }
}

}  // namespace dorediz::tools
