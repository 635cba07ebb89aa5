// The pipeline's value types, its creation and its stage requests.
#include "DoredizAgent/DeckPipeline/DeckPipeline.h"

#include <chrono>
#include <exception>

#include "platform/runtime/MainThread.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {

namespace {

JSONValue numbers(const std::vector<std::int64_t>& list) {
    JSONValue::Array out;
    out.reserve(list.size());
    for (auto n : list) out.emplace_back(n);
    return JSONValue(std::move(out));
}

// Returns a view into the caller's buffer, not a copy, so the text behind it must outlive the
// result. Text that is all blanks comes back empty.
std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// With minutes 20, audience "investors" and no asks this gives "20 minutes to investors."; the
// second sentence is added only when asks has text.
std::string DeckPipeline::Talk::line() const {
    std::string out = std::to_string(minutes) + " minutes to " + audience + ".";
    if (!asks.empty()) out += " What the presenter asked of the deck: " + asks;
    return out;
}

JSONValue DeckPipeline::Talk::json() const {
    return JSONValue(JSONValue::Object{
        {"minutes", JSONValue(minutes)}, {"audience", audience}, {"asks", asks}});
}

JSONValue DeckPipeline::Entry::json() const {
    return JSONValue(JSONValue::Object{{"from", numbers(from)},
                                       {"type", type},
                                       {"point", point},
                                       {"section", section},
                                       {"handoff", handoff},
                                       {"hidden", hidden}});
}

// All three keys are written even when a list is empty, so a reader finds an empty array and not a
// missing member.
JSONValue DeckPipeline::Outline::json() const {
    JSONValue::Array c, b, g;
    for (const auto& e : cards) c.push_back(e.json());
    for (const auto& e : backups) b.push_back(e.json());
    for (const auto& gap : gaps) g.emplace_back(gap);
    return JSONValue(JSONValue::Object{{"cards", JSONValue(std::move(c))},
                                       {"backups", JSONValue(std::move(b))},
                                       {"gaps", JSONValue(std::move(g))}});
}

// The uuid is made once here, and request() sends a copy of meta each time. The clock is kept as a
// pointer, so it must outlive the pipeline.
DeckPipeline::DeckPipeline(Workspace workspace, std::shared_ptr<const AgentTransport> transport,
                           ToolServices services, RequestMeta::Context metaContext,
                           platform::Clock& clock)
    : workspace(std::move(workspace)),
      transport(std::move(transport)),
      services(std::move(services)),
      meta(platform::makeUuid(), 0, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt,
           std::move(metaContext)),
      clock_(&clock) {}

// False only for an object that has a "slides" member, whatever its value. Empty arguments and
// ones that are not an object count as handled.
bool DeckPipeline::handles(const JSONValue& arguments) {
    const auto* object = arguments.object();
    return !(object && !object->empty() && object->count("slides"));
}

// Gives nothing unless the card is an object whose "from" holds at least one whole number. The
// other members are optional: a missing one, or a title, hidden or notes of the wrong type, leaves
// that field at its default.
std::optional<DeckCards::Slide> DeckPipeline::slide(const JSONValue& card) {
    if (!card.object()) return std::nullopt;
    DeckCards::Slide out;
    if (const auto* from = card.member("from"); from && from->array())
        for (const auto& n : *from->array())
            // A number beyond 64 bits names no slide.
            if (auto whole = n.integer()) out.from.push_back(*whole);
    if (out.from.empty()) return std::nullopt;
    // Stays null when there is no "card" member; the slide is still returned, with whatever
    // pruned() makes of null.
    JSONValue content;
    if (const auto* c = card.member("card")) {
        if (const auto* text = c->string()) {
            // The card may arrive as JSON written inside a string. If it does not parse, the
            // string itself goes on as the content.
            auto parsed = JSONValue::tryParse(*text);
            content = parsed ? std::move(*parsed) : *c;
        } else {
            content = *c;
        }
    }
    out.card = DeckCards::pruned(content);
    if (const auto* title = card.stringMember("title")) {
        std::string t = *title;
        // The search resumes at the cut, so runs are used up in pairs: "[[Big]] win" becomes "Big
        // win", and "___" keeps one underscore.
        for (const std::string_view mark : {"[[", "]]", "__"})
            for (auto at = t.find(mark); at != std::string::npos; at = t.find(mark, at))
                t.erase(at, mark.size());
        out.title = std::move(t);
    }
    if (const auto* hidden = card.member("hidden"))
        if (auto b = hidden->boolean()) out.hidden = *b;
    if (const auto* notes = card.stringMember("notes")) out.notes = *notes;
    return out;
}

// ---- Stage requests

JSONValue DeckPipeline::textPart(std::string text) {
    return JSONValue(JSONValue::Object{{"type", "input_text"}, {"text", std::move(text)}});
}

// Accepts only a JSON object; an array, a bare number or broken text gives nothing.
std::optional<JSONValue> DeckPipeline::json(std::string_view text) {
    text = trimmed(text);
    // A reply in a code fence is cut from its first "{" to its last "}", which drops the fence and
    // its language tag. Without a fence the text must parse as it stands.
    if (text.substr(0, 3) == "```") {
        const auto first = text.find('{');
        const auto last = text.rfind('}');
        if (first != std::string_view::npos && last != std::string_view::npos && last > first)
            text = text.substr(first, last - first + 1);
    }
    auto value = JSONValue::tryParse(text);
    if (!value || !value->object()) return std::nullopt;
    return value;
}

// The input is held by reference across suspension, so the caller must keep it alive until the
// task ends; ask() does so with its local vector.
platform::Task<AgentResponse> DeckPipeline::request(AgentKind kind,
                                                    const std::vector<JSONValue>& input,
                                                    bool retry) {
    co_await limiter->acquire();
    // Checked after the wait, since the deck may be lost while this request stands in the queue.
    // The permit is handed back here too, or later waiters would hang.
    if (lost_) {
        // Another writer's deck stands: nothing more is asked.
        platform::MainThread::post([permits = limiter] { permits->release(); });
        throw WorkspaceError::badDeck(*lost_);
    }
    // Other requests can raise the number while this one is suspended, so the transport gets its
    // own copy.
    meta.seq += 1;
    const RequestMeta sent = meta;
    // Taken after the permit is granted, so time in the queue does not count towards
    // slowestRequest.
    const auto start = clock_->uptime();
    // A failure is held until the figures are updated and the permit release is posted, then
    // thrown on; failed requests are therefore counted as well.
    std::exception_ptr failure;
    AgentResponse response;
    try {
        auto step = transport->runStage(kind, input, sent, retry);
        response = co_await std::move(step);
    } catch (...) {
        failure = std::current_exception();
    }
    const double seconds = std::chrono::duration<double>(clock_->uptime() - start).count();
    summary.requests += 1;
    summary.slowestRequest = std::max(summary.slowestRequest, seconds);
    // The next waiter starts only once this request has returned to its caller.
    platform::MainThread::post([permits = limiter] { permits->release(); });
    if (failure) std::rethrow_exception(failure);
    co_return response;
}

// Sends the content as a user message after the history and returns either a parsed object or the
// reason there is none, with the response's items in both cases. Exceptions from request() pass
// through to the caller.
platform::Task<DeckPipeline::Asked> DeckPipeline::ask(AgentKind kind,
                                                      std::vector<JSONValue> content,
                                                      std::vector<JSONValue> history) {
    std::vector<JSONValue> input = std::move(history);
    input.emplace_back(JSONValue::Object{{"role", "user"},
                                         {"content", JSONValue(std::move(content))}});
    auto first = request(kind, input, false);
    AgentResponse response = co_await std::move(first);
    if (response.incompleteReason) {
        const std::string reason = *response.incompleteReason;
        // A refusal is final. Any other early stop gets one more try with the same input and the
        // retry flag set, so at most two requests are made.
        if (reason == "refusal")
            co_return Asked{std::nullopt, std::move(response.items),
                            "the answer stopped early (refusal)"};
        auto again = request(kind, input, true);
        response = co_await std::move(again);
        // The reason reported is that of the second try, which may differ from the first.
        if (response.incompleteReason)
            co_return Asked{std::nullopt, std::move(response.items),
                            "the answer stopped early (" + *response.incompleteReason + ")"};
    }
    // A complete answer that does not parse is reported without another request.
    auto answer = json(response.text);
    if (!answer)
        co_return Asked{std::nullopt, std::move(response.items),
                        std::string("the answer was not JSON")};
    co_return Asked{std::move(answer), std::move(response.items), std::nullopt};
}

}  // namespace dorediz::agent
