/*
 * Answers the live endpoint's requests from scripted answers or, failing those, from simple
 * word-matching rules, so a call can be replayed without a model. Tests queue answers for an op,
 * set a standing one or load both from JSON; answer() then records each request, picks its answer
 * and falls back to the rule for the op. Requests arrive through the server's callback while tests
 * read and change the settings, so the shared state is guarded by one mutex. The rules themselves
 * work on copies and hold no lock.
 */
#include "tools/live-standin/LiveStandin.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace dorediz::tools {

namespace {

using nlohmann::json;

// The pointer refers into object and lasts only as long as it does. It is null for a missing key
// or when object is not an object, but not for a member whose value is JSON null.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Accepts a null pointer, so it can wrap member() directly; a value of another type gives the
// fallback too instead of throwing.
std::string stringOr(const json* value, std::string fallback = {}) {
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

ScriptedAnswer jsonAnswer(const json& body) {
    return ScriptedAnswer::json(body.dump());
}

ScriptedAnswer problem(int status, const std::string& message) {
    return ScriptedAnswer::json(json{{"error", message}}.dump(), status);
}

// All the strings inside `value`, joined with spaces (an object's in key order).
void collectText(const json& value, std::string& out) {
    // Numbers, booleans and nulls add nothing. The space after each string keeps neighbouring
    // words from running together.
    if (value.is_string()) {
        out += value.get<std::string>();
        out += ' ';
    } else if (value.is_array() || value.is_object()) {
        for (const auto& element : value) {
            collectText(element, out);
        }
    }
}

// The share of text's words that also occur in line, from 0 to 1. It is not symmetric: {budget,
// review} against a long line with only "budget" gives 0.5, however many other words the line has.
double overlap(const std::set<std::string>& text, const std::set<std::string>& line) {
    if (text.empty()) {
        // Text made only of fillers or short words has no words left; it scores 0 here instead of
        // dividing by zero.
        return 0;
    }
    const auto shared = std::count_if(text.begin(), text.end(),
                                      [&](const std::string& w) { return line.count(w) > 0; });
    return static_cast<double>(shared) / static_cast<double>(text.size());
}

}  // namespace

LiveStandin::LiveStandin(std::string token, nlohmann::json config)
    : token_(std::move(token)), config_(std::move(config)) {
    // The callback keeps this, so the object has to stay at its address while the server can still
    // call it.
    server_.respondWith([this](const RecordedRequest& r) { return answer(r); });
}

LiveStandin::~LiveStandin() = default;

std::string LiveStandin::origin() const {
    return server_.url("/");
}

// Affects requests answered from now on; one already being answered works with the copy it took.
void LiveStandin::setConfig(nlohmann::json config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
}

// Answers for an op queue up and are used once each, in the order they were added.
void LiveStandin::script(const std::string& op, ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    scripts_[op].emplace_back(std::move(answer));
}

void LiveStandin::byRule(const std::string& op) {
    std::lock_guard lock(mutex_);
    // The empty optional is a marker that takes one turn in the queue: that request is answered by
    // rule, even when a standing answer exists for the op.
    scripts_[op].emplace_back(std::nullopt);
}

std::size_t LiveStandin::held() const {
    std::lock_guard lock(mutex_);
    // Raised in answer() when a queued answer marked hold is picked, not when it is scripted.
    return held_;
}

void LiveStandin::always(const std::string& op, ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    // A second call for the same op replaces the first. The answer is copied for each request, so
    // it does not run out, and it is used only when the queue has nothing for that turn.
    always_[op] = std::move(answer);
}

void LiveStandin::clearAlways(const std::string& op) {
    std::lock_guard lock(mutex_);
    always_.erase(op);
}

void LiveStandin::recordTo(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    recordFile_ = std::move(file);
}

std::vector<LiveRequest> LiveStandin::requests() const {
    std::lock_guard lock(mutex_);
    // Returned as a copy, so a caller can walk the list while new requests are being added.
    return requests_;
}

std::vector<LiveRequest> LiveStandin::requests(std::string_view op) const {
    std::vector<LiveRequest> out;
    // Works on the copy made by requests(), so moving elements out of it leaves the record intact,
    // and the lock is already released.
    for (auto& r : requests()) {
        if (r.op == op) {
            out.push_back(std::move(r));
        }
    }
    return out;
}

// Turns one script entry into an answer. An entry with "html" stands for a server's error page:
// {"html": 502} gives that page with status 502, and any value that is not an integer gives 500.
// Other entries are left to ScriptedAnswer::fromJSON.
ScriptedAnswer LiveStandin::entry(const nlohmann::json& e) {
    if (const json* html = member(e, "html")) {
        ScriptedAnswer a = ScriptedAnswer::text(
            "<!DOCTYPE html><html><body><h1>Internal Server Error</h1></body></html>",
            html->is_number_integer() ? html->get<int>() : 500, "text/html");
        // Replaces the page with one whose filler has the given number of bytes, for trying large
        // bodies. A negative or fractional size is ignored.
        if (const json* size = member(e, "html_bytes"); size && size->is_number_unsigned()) {
            a.body = "<html><body>" + std::string(size->get<std::size_t>(), 'x') + "</body></html>";
        }
        if (const json* delay = member(e, "delay_ms")) {
            a.delay = std::chrono::milliseconds(delay->get<long long>());
        }
        return a;
    }
    return ScriptedAnswer::fromJSON(e);
}

// Sets the configuration, adds to the queues and replaces standing answers, so loading twice
// doubles the queued answers but not the rest. Each setter takes the lock for itself; if an entry
// throws, what was loaded before it stays.
void LiveStandin::load(const nlohmann::json& file) {
    if (!file.is_object()) {
        throw std::runtime_error("a live stand-in script is a JSON object");
    }
    if (const json* config = member(file, "config")) {
        setConfig(*config);
    }
    if (const json* answers = member(file, "answers")) {
        for (const auto& [op, list] : answers->items()) {
            if (!list.is_array()) {
                throw std::runtime_error("answers for \"" + op + "\" must be an array");
            }
            for (const auto& e : list) {
                // Only a literal true makes a rule turn; {"rule": false} is read as an ordinary
                // entry.
                if (const json* rule = member(e, "rule"); rule && *rule == true) {
                    byRule(op);
                } else {
                    script(op, entry(e));
                }
            }
        }
    }
    if (const json* each = member(file, "always")) {
        for (const auto& [op, e] : each->items()) {
            always(op, entry(e));
        }
    }
}

// Every request is recorded first, whatever becomes of it. After that the order is path, method,
// token, scripted answer, body and at last the rule for the op, so a scripted answer can also
// reply to a body that is not JSON.
ScriptedAnswer LiveStandin::answer(const RecordedRequest& request) {
    LiveRequest seen;
    seen.path = request.path;
    seen.body = request.body;
    seen.json = request.json;
    const std::string authorization = request.header("Authorization").value_or("");
    // An empty token authorises nobody, and the header has to occur exactly once, so a doubled
    // Authorization is refused even with the right value.
    const bool authorised = !token_.empty() && authorization == "Bearer " + token_ &&
                            request.headerCount("Authorization") == 1;
    // Never the token itself, not even a wrong one: the record may be shared.
    if (authorised) {
        seen.authorization = "Bearer <hidden>";
    } else if (!authorization.empty()) {
        seen.authorization = authorization.rfind("Bearer ", 0) == 0 ? "Bearer <wrong>" : "<wrong>";
    }
    if (request.json) {
        // A body that is not JSON, or has no string op, is filed under the empty op.
        seen.op = stringOr(member(*request.json, "op"));
    }

    std::optional<ScriptedAnswer> scripted;
    bool byRule = false;
    json config;
    {
        // Recording, appending to the file and taking the answer share one lock, so simultaneous
        // requests keep one order in both records and no queued answer is given twice.
        std::lock_guard lock(mutex_);
        requests_.push_back(seen);
        if (recordFile_) {
            json line = {
                {"op", seen.op}, {"path", seen.path}, {"authorization", seen.authorization}};
            // A body that did not parse is kept as a JSON string, so each line of the file is
            // still valid JSON.
            line["body"] = seen.json ? *seen.json : json(seen.body);
            std::ofstream(*recordFile_, std::ios::app) << line.dump() << '\n';
        }
        // Copied under the lock, because the config reply is built after it is released.
        config = config_;
        // Only a request that passes these checks may take from the queue; one refused with 401,
        // 404 or 405 leaves the script where it was.
        if (authorised && request.method == "POST" && request.path == path) {
            auto& queue = scripts_[seen.op];
            if (!queue.empty()) {
                scripted = std::move(queue.front());
                queue.pop_front();
                // An entry was there but empty: the marker from byRule(). Without this flag it
                // would look the same as an empty queue and the standing answer would be used.
                byRule = !scripted.has_value();
                if (scripted && scripted->hold) {
                    ++held_;
                }
            }
            if (!scripted && !byRule) {
                if (auto it = always_.find(seen.op); it != always_.end()) {
                    scripted = it->second;
                }
            }
        }
    }
    if (request.path != path) {
        return problem(404, "no such endpoint");
    }
    if (request.method != "POST") {
        return problem(405, "POST only");
    }
    if (!authorised) {
        return problem(401, "unauthorized");
    }
    if (scripted) {
        return *scripted;
    }
    // Has to come before the body.value() calls below, which throw on anything but an object.
    if (!request.json || !request.json->is_object()) {
        return problem(400, "the body must be a JSON object");
    }
    const json& body = *request.json;
    // Null when missing. The rules cope with that, since member() finds nothing in a value that is
    // not an object.
    const json content = body.value("content", json());
    if (seen.op == "config") {
        return jsonAnswer(config);
    }
    if (seen.op == "ask") {
        return jsonAnswer(json{{"answers", decide(body.value("state", json::object()),
                                                  body.value("questions", json::object()))}});
    }
    if (seen.op == "shape") {
        return jsonAnswer(shapeRule(content));
    }
    if (seen.op == "item") {
        // The item fields the caller wants filled; names that are not strings are dropped.
        std::vector<std::string> fields;
        if (const json* f = member(body, "fields"); f && f->is_array()) {
            for (const auto& name : *f) {
                if (name.is_string()) {
                    fields.push_back(name.get<std::string>());
                }
            }
        }
        return jsonAnswer(itemRule(content, fields));
    }
    if (seen.op == "data") {
        return jsonAnswer(dataRule(content));
    }
    if (seen.op == "memory") {
        return jsonAnswer(memoryRule(content));
    }
    return problem(400, "unknown op");
}

// Splits text into a set of lower-case words for overlap(). Words under three bytes and common
// fillers are left out, so "Let's now review the Q3 budget" becomes {budget, review}.
std::set<std::string> LiveStandin::words(std::string_view text) {
    static const std::set<std::string> fillers = {
        "the",  "and", "for", "with", "that", "this", "you",  "are", "was",  "were", "let",
        "lets", "now", "our", "its",  "then", "what", "will", "has", "have", "not",  "but"};
    std::set<std::string> out;
    std::string word;
    auto flush = [&] {
        if (word.size() >= 3 && !fillers.count(word)) {
            out.insert(word);
        }
        word.clear();
    };
    for (char c : text) {
        // The character functions need a value in unsigned char range. Bytes from 0x80 up count as
        // parts of a word, so letters outside ASCII do not split it.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || u >= 0x80) {
            word += static_cast<char>(std::tolower(u));
        } else {
            flush();
        }
    }
    // Text that ends in a letter has no separator after its last word, which would be lost without
    // this.
    flush();
    return out;
}

// Answers each question from the latest transcript line, as a number from 0 to 1 for "noul" or a
// key with scores for "choice". A question of another type gets no entry in the result.
nlohmann::json LiveStandin::decide(const nlohmann::json& state, const nlohmann::json& questions) {
    // Taken from the whole line, speaker and number included. The extra words cannot lower a
    // score, as overlap() divides by the other side's words.
    const auto line = words(stringOr(member(state, "latest_line")));
    json answers = json::object();
    if (!questions.is_object()) {
        return answers;
    }
    // A collector's new-item questions go by rule: a question mark makes a question, "I'll"
    // a commitment; a line holding a listed text whole is a duplicate.
    std::string latest = stringOr(member(state, "latest_line"));
    if (const auto colon = latest.find(": "); colon != std::string::npos) {
        latest.erase(0, colon + 2);
    }
    const bool collectable = latest.find('?') != std::string::npos ||
                             latest.rfind("I'll ", 0) == 0 ||
                             latest.find(" I'll ") != std::string::npos;
    double duplicate = 0;
    if (const json* listed = member(state, "already_in_the_list"); listed && listed->is_array()) {
        for (const auto& text : *listed) {
            // Empty texts are skipped because find() would report them in every line. The
            // comparison is exact, so a difference in case is not a duplicate.
            if (text.is_string() && !text.get<std::string>().empty() &&
                latest.find(text.get<std::string>()) != std::string::npos) {
                duplicate = 1;
            }
        }
    }
    const bool asks = latest.find('?') != std::string::npos;
    const bool promises = latest.rfind("I'll ", 0) == 0 || latest.find(" I'll ") != std::string::npos;
    for (const auto& [id, question] : questions.items()) {
        const std::string type = stringOr(member(question, "type"));
        // The three ids handled by rule are tested before the general "noul" branch, which would
        // otherwise score them by word overlap.
        if (id == "kind" && type == "noul") {
            // The instructions name what the cue collects: only that kind of sentence fits.
            std::string instructions;
            if (const json* i = member(question, "instructions")) {
                collectText(*i, instructions);
            }
            std::transform(instructions.begin(), instructions.end(), instructions.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            const bool questionKind = instructions.find("question") != std::string::npos;
            const bool commitmentKind = instructions.find("commitment") != std::string::npos;
            const bool fits = questionKind || commitmentKind
                                  ? (questionKind && asks) || (commitmentKind && promises)
                                  : collectable;
            answers[id] = {{"noul", fits ? 1.0 : 0.0}};
        } else if (id == "add" && type == "noul") {
            answers[id] = {{"noul", collectable ? 1.0 : 0.0}};
        } else if (id == "dup" && type == "noul") {
            answers[id] = {{"noul", duplicate}};
        } else if (type == "choice") {
            json probabilities = json::object();
            std::string best;
            double bestScore = 0;
            const json* criteria = member(question, "criteria");
            if (criteria && criteria->is_object()) {
                for (const auto& [key, description] : criteria->items()) {
                    // A criterion described by something other than a string is matched by its key
                    // instead.
                    const std::string text =
                        description.is_string() ? description.get<std::string>() : key;
                    // "none" is held at 0 here so that it cannot win against a real match; it is
                    // considered only after the loop.
                    const double p = key == "none" ? 0 : overlap(words(text), line);
                    probabilities[key] = p;
                    // Strictly greater, so a score of 0 never wins and a tie goes to the key that
                    // comes first in the object's sorted order.
                    if (p > bestScore) {
                        best = key;
                        bestScore = p;
                    }
                }
                // Nothing matched, so "none" is chosen with full probability if it is offered.
                // Otherwise the choice stays an empty string.
                if (best.empty() && criteria->contains("none")) {
                    best = "none";
                    probabilities["none"] = 1;
                }
            }
            answers[id] = {{"choice", best}, {"probabilities", probabilities}};
        } else if (type == "noul") {
            const json* instructions = member(question, "instructions");
            std::string text;
            // Instructions may name the text to match as "agenda_item" or, failing that, "item".
            // Without either, all their strings are used, so the wording around the item counts
            // towards the score as well.
            if (const json* item = instructions ? member(*instructions, "agenda_item") : nullptr;
                item && item->is_string()) {
                text = item->get<std::string>();
            } else if (const json* item2 = instructions ? member(*instructions, "item") : nullptr;
                       item2 && item2->is_string()) {
                text = item2->get<std::string>();
            } else if (instructions) {
                collectText(*instructions, text);
            }
            answers[id] = {{"noul", overlap(words(text), line)}};
        }
    }
    return answers;
}

// Guesses each cue's shape from the first array in its data, in key order. An empty array makes a
// collector, items with a state an agenda, other items a checklist, and data without an array
// "other".
nlohmann::json LiveStandin::shapeRule(const nlohmann::json& content) {
    json cues = json::array();
    const json* list = member(content, "cues");
    if (list && list->is_array()) {
        for (const auto& cue : *list) {
            json shape = {{"id", stringOr(member(cue, "id"))}, {"shape", "other"}};
            const json* data = member(cue, "data");
            const json* items = nullptr;
            if (data && data->is_object()) {
                for (const auto& [key, value] : data->items()) {
                    if (value.is_array()) {
                        items = &value;
                        break;
                    }
                }
            }
            // Tested first, since an empty list has no items whose state could be looked at.
            if (items && items->empty()) {
                shape["shape"] = "collector";
                shape["collects"] = "points";
            } else if (items) {
                // One item with a state member is enough, and its value is not read; the states
                // reported below are fixed.
                const bool stated = std::any_of(items->begin(), items->end(), [](const json& i) {
                    return i.is_object() && i.contains("state");
                });
                if (stated) {
                    shape["shape"] = "agenda";
                    shape["states"] = {"todo", "active", "done"};
                    shape["active_state"] = "active";
                    shape["done_state"] = "done";
                    shape["initial_state"] = "todo";
                } else {
                    shape["shape"] = "checklist";
                }
            }
            cues.push_back(std::move(shape));
        }
    }
    return json{{"cues", cues}};
}

nlohmann::json LiveStandin::itemRule(const nlohmann::json& content,
                                     const std::vector<std::string>& fields) {
    // The flagged line is "speaker (label): text"; the one who spoke is the label, else the
    // speaker.
    const std::string flagged = stringOr(member(content, "flagged"));
    // Stays empty when the line has no ": ", and then no name is added to the wording.
    std::string who;
    std::string text = flagged;
    if (const auto colon = flagged.find(": "); colon != std::string::npos) {
        who = flagged.substr(0, colon);
        text = flagged.substr(colon + 2);
        const auto open = who.find(" (");
        if (open != std::string::npos && who.back() == ')') {
            // Takes what is between the brackets: in "them (Ana)" the " (" is at 4 and the size is
            // 10, so 3 characters from position 6 give "Ana".
            who = who.substr(open + 2, who.size() - open - 3);
        }
    }
    // The first sentence that asks something or promises something, worded with who said it;
    // a line with neither, or one worded as an item already listed, is declined.
    std::string worded;
    std::size_t start = 0;
    while (start < text.size() && worded.empty()) {
        std::size_t end = text.find_first_of(".?!", start);
        // The end mark stays with its sentence, which is how the question mark is still there to
        // be found below. A line without one is taken to its end.
        end = end == std::string::npos ? text.size() : end + 1;
        std::string sentence = text.substr(start, end - start);
        start = end;
        // A sentence of spaces only gives npos, which min() turns into its size, so it is emptied
        // rather than erase() being handed an odd length.
        sentence.erase(0, std::min(sentence.find_first_not_of(' '), sentence.size()));
        // A question is tested before a promise, so a sentence with both is kept whole as a
        // question.
        if (sentence.find('?') != std::string::npos) {
            worded = sentence;
        } else if (const auto promise = sentence.find("I'll ");
                   promise != std::string::npos &&
                   (promise == 0 || sentence[promise - 1] == ' ')) {
            worded = sentence.substr(promise + 5);
            if (!worded.empty() && (worded.back() == '.' || worded.back() == '!')) {
                worded.pop_back();
            }
            if (!worded.empty()) {
                worded[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(worded[0])));
            }
        }
    }
    // Added before the comparison below, because listed items carry the name too, as in "Can the
    // venue host forty people? (Ana)".
    if (!worded.empty() && !who.empty()) {
        worded += " (" + who + ")";
    }
    if (const json* items = member(content, "items"); items && items->is_array()) {
        for (const auto& listed : *items) {
            // The whole wording has to be equal, unlike the duplicate test in decide(), which
            // looks for a listed text inside the line.
            if (listed.is_string() && listed.get<std::string>() == worded) {
                worded.clear();
            }
        }
    }
    if (worded.empty()) {
        return json{{"add", false}};
    }
    json item = json::object();
    // Only requested fields are filled. "state" is left out of the item, and a field this rule
    // does not know is sent as an empty string.
    for (const auto& field : fields) {
        if (field == "text") {
            item[field] = worded;
        } else if (field == "owner") {
            item[field] = who;
        } else if (field != "state") {
            item[field] = "";
        }
    }
    return json{{"add", true}, {"item", item}};
}

// By rule a free-form cue is never changed; a test that wants new data has to script the answer.
nlohmann::json LiveStandin::dataRule(const nlohmann::json&) {
    return json{{"change", false}, {"data", ""}};
}

nlohmann::json LiveStandin::memoryRule(const nlohmann::json& content) {
    // Each line kept as its first words: the number and time, the speaker and three words.
    std::string memory = stringOr(member(content, "memory"));
    if (const json* lines = member(content, "new_lines"); lines && lines->is_array()) {
        for (const auto& line : *lines) {
            if (line.is_string()) {
                const std::string text = line.get<std::string>();
                std::size_t cut = 0;
                // Finds the seventh space and keeps the seven pieces before it. A shorter line
                // ends the search with npos, and substr() then keeps all of it.
                for (int words = 0; words < 7 && cut != std::string::npos; ++words) {
                    cut = text.find(' ', cut == 0 ? 0 : cut + 1);
                }
                memory += (memory.empty() ? "" : "\n") + text.substr(0, cut);
            }
        }
    }
    // A bounded summary: the newest 2000 bytes, cut at a line start.
    if (memory.size() > 2000) {
        memory.erase(0, memory.size() - 2000);
        // The cut by bytes can fall inside a line, so the rest up to the first newline goes as
        // well: 2100 bytes lose the first 100 and then that partial line. With no newline left,
        // the tail is kept as it is.
        if (const auto cut = memory.find('\n'); cut != std::string::npos) {
            memory.erase(0, cut + 1);
        }
    }
    return json{{"memory", memory}};
}

}  // namespace dorediz::tools
