// The rules: a chat agent that answers from the message alone, so that the app works on this
// machine without the maker's agent service. A message becomes a card of its words (a live
// checklist or agenda when it asks for one and lists the items), placed where it says; a
// presentation sent to make a deck is imported and built in stages, which the oracle answers.
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Text/HTML.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"
#include "tools/scripted-model-server/ScriptedPlacement.h"

namespace dorediz::tools {

namespace {

using nlohmann::json;

// The width of a card the rules write.
constexpr int cardWidth = 560;
// Words a card holds at most (the workspace refuses more than 150).
constexpr std::size_t maxCardWords = 60;
constexpr std::size_t maxItems = 8;
constexpr std::size_t maxCardBytes = 400;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view between = " ") {
    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty()) out += between;
        out += piece;
    }
    return out;
}

std::string trimmed(std::string_view text, std::string_view cut = " \t\r\n") {
    const auto first = text.find_first_not_of(cut);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(cut) - first + 1));
}

// A word without the punctuation around it, lower-cased.
std::string bare(std::string_view word) {
    return lower(trimmed(word, ".,;:!?\"'()[]"));
}

// Where on the canvas the message puts the card: a corner or an edge it names.
struct Place {
    int across = 0;  // -1 left, 0 none, 1 right
    int down = 0;    // -1 top, 0 none, 1 bottom
    bool named() const { return across != 0 || down != 0; }
    std::string words() const {
        const std::string v = down < 0 ? "top" : down > 0 ? "bottom" : "";
        const std::string h = across < 0 ? "left" : across > 0 ? "right" : "";
        if (!v.empty() && !h.empty()) return "the " + v + " " + h + " corner";
        return "the " + (v.empty() ? h : v) + " edge";
    }
};

bool placeWord(const std::string& word, Place& place) {
    static const std::array<std::pair<std::string_view, std::pair<int, int>>, 12> table{{
        {"top", {0, -1}}, {"upper", {0, -1}}, {"bottom", {0, 1}}, {"lower", {0, 1}},
        {"left", {-1, 0}}, {"right", {1, 0}}, {"top-left", {-1, -1}}, {"top-right", {1, -1}},
        {"bottom-left", {-1, 1}}, {"bottom-right", {1, 1}}, {"upper-left", {-1, -1}}, {"upper-right", {1, -1}},
    }};
    for (const auto& [name, where] : table) {
        if (word == name) {
            if (where.first) place.across = where.first;
            if (where.second) place.down = where.second;
            return true;
        }
    }
    return false;
}

// Takes a phrase such as "in the top right corner" or "at the bottom of the screen" out of
// the words and says which place it names.
Place takePlace(std::vector<std::string>& text) {
    static const std::array<std::string_view, 5> leads{"in", "at", "on", "to", "into"};
    static const std::array<std::string_view, 4> nouns{"corner", "edge", "side", "hand"};
    static const std::array<std::string_view, 6> wholes{"screen", "picture", "camera", "canvas", "frame", "video"};
    auto is = [](const auto& list, const std::string& word) { return std::find(list.begin(), list.end(), word) != list.end(); };
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (!is(leads, bare(text[i]))) continue;
        std::size_t end = i + 1;
        if (bare(text[end]) == "the") ++end;
        Place place;
        bool any = false;
        // The phrase ends at a word that ends a clause ("…corner, please").
        bool closed = false;
        for (; end < text.size() && !closed; ++end) {
            const std::string word = bare(text[end]);
            if (!placeWord(word, place) && !(any && is(nouns, word))) break;
            any = true;
            closed = text[end].find_first_of(".,;:!?") != std::string::npos;
        }
        if (!any) continue;
        if (!closed && end + 2 < text.size() && bare(text[end]) == "of" && bare(text[end + 1]) == "the" &&
            is(wholes, bare(text[end + 2]))) {
            end += 3;
        }
        text.erase(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(end));
        return place;
    }
    return {};
}

// The items a message lists after a colon (or after "with"), or one a line ("- milk").
std::vector<std::string> listedItems(const std::string& message, std::size_t after) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= message.size(); ++at) {
        if (at == message.size() || message[at] == '\n') {
            const std::string line = trimmed(std::string_view(message).substr(start, at - start));
            if (line.size() > 1 && (line[0] == '-' || line[0] == '*')) items.push_back(trimmed(line.substr(1)));
            start = at + 1;
        }
    }
    if (items.size() >= 2) return items;
    items.clear();
    std::string list;
    if (const auto colon = message.find(':', after); colon != std::string::npos) {
        list = message.substr(colon + 1);
    } else {
        const std::string tail = lower(message.substr(after));
        for (std::string_view lead : {" with ", " of ", " for "}) {
            if (const auto at = tail.find(lead); at != std::string::npos) {
                list = message.substr(after + at + lead.size());
                break;
            }
        }
    }
    std::string item;
    auto take = [&] {
        std::string piece = trimmed(item, " \t\r\n.");
        if (lower(piece).rfind("and ", 0) == 0) piece = trimmed(piece.substr(4));
        if (!piece.empty()) items.push_back(piece);
        item.clear();
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == ',' || list[i] == ';' || list[i] == '\n') {
            take();
        } else if (lower(list.substr(i, 5)) == " and ") {
            take();
            i += 4;
        } else {
            item += list[i];
        }
    }
    take();
    if (items.size() < 2) items.clear();
    if (items.size() > maxItems) items.resize(maxItems);
    return items;
}

std::string slug(const std::vector<std::string>& text, std::string_view fallback) {
    std::string out;
    std::size_t taken = 0;
    for (const auto& word : text) {
        std::string piece;
        for (char c : lower(word)) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) piece += c;
        }
        if (piece.empty()) continue;
        if (!out.empty()) out += '-';
        out += piece;
        if (++taken == 4 || out.size() >= 32) break;
    }
    out = out.substr(0, 40);
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? std::string(fallback) : out;
}

json call(std::string id, std::string_view name, const json& arguments) {
    return {{"type", "function_call"}, {"call_id", std::move(id)}, {"name", name}, {"arguments", arguments.dump()}};
}

// x and y of a card of that height: the place asked for when it is free, else the first
// corner or edge free of the visible cues (the card itself excluded, when it is rewritten).
void placed(json& arguments, const Place& place, int height, const std::vector<CueBox>& known) {
    const std::string id = arguments.value("id", "");
    const auto free = ScriptedPlacement::freeSpot(cardWidth, height, place.across, place.down, known, id);
    const auto spot = free ? *free
                           : ScriptedPlacement::spotAt(cardWidth, height, place.named() ? place.across : -1,
                                                       place.named() ? place.down : -1);
    arguments["x"] = spot.x;
    arguments["y"] = spot.y;
}

// A live list: the items in its data, drawn by its script as they change state.
json listCard(std::string_view kind, const std::vector<std::string>& items, const Place& place,
              const std::vector<CueBox>& known) {
    const bool agenda = kind == "agenda";
    json data = {{"items", json::array()}};
    std::string rows;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string state = agenda && i == 0 ? "active" : "todo";
        data["items"].push_back({{"text", items[i]}, {"state", state}});
        rows += "<li class=\"" + state + "\">" + text::htmlEscaped(items[i]) + "</li>";
    }
    const std::string title = agenda ? "Agenda" : "Checklist";
    const std::string html =
        "<div class=\"card\" style=\"width:" + std::to_string(cardWidth) + "px\">"
        "<style>li{font:600 32px sans-serif;margin:6px 0}li.active{color:#c6e64a}"
        "li.done{text-decoration:line-through;opacity:.6}</style>"
        "<div style=\"font:700 36px sans-serif;margin-bottom:8px\">" + title + "</div><ul>" + rows + "</ul>"
        "<script>const root = document.currentScript.closest(\".cue\");"
        "dorediz.onData(root, (data) => { const list = root.querySelector(\"ul\"); list.textContent = \"\";"
        "for (const item of data.items || []) { const row = document.createElement(\"li\");"
        "row.className = item.state; row.textContent = item.text; list.appendChild(row); } });</script></div>";
    json arguments = {{"id", kind}, {"name", title}, {"html", html}, {"data", data}, {"visible", true},
                      {"live_task", agenda ? "Keep the active item on what is being discussed"
                                           : "Tick each item off once someone says it is done"}};
    placed(arguments, place, 120 + 52 * static_cast<int>(items.size()), known);
    return arguments;
}

// Words that open a phrase: a name cut just before one ends on a whole phrase.
bool opensPhrase(const std::string& word) {
    static const std::array<std::string_view, 46> words{
        "a", "an", "the", "of", "to", "about", "and", "or", "for", "with", "in", "on", "at", "from", "by",
        "into", "is", "are", "was", "my", "our", "your", "their", "his", "her", "its", "this", "that", "but",
        "so", "than", "as", "if", "&", "before", "after", "until", "while", "because", "when", "where",
        "which", "who", "during", "over", "under"};
    return std::find(words.begin(), words.end(), bare(word)) != words.end();
}

// A name for the card that reads whole: the message when it is short, else its first clause,
// else its first words up to where a phrase begins.
std::string cueName(const std::vector<std::string>& text) {
    constexpr std::size_t most = 6, longest = 48;
    auto named = [&](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            if (!out.empty() && out.size() + 1 + text[i].size() > longest) break;
            out += (out.empty() ? "" : " ") + text[i];
        }
        return trimmed(out, " .,;:!?-");
    };
    if (text.size() <= most && joined(text).size() <= longest) return named(text.size());
    for (std::size_t i = 2; i < text.size() && i < most + 2; ++i) {
        if (text[i].find_last_of(".;:!?,") == text[i].size() - 1) return named(i + 1);
    }
    for (std::size_t j = std::min(most, text.size() - 1); j >= 2; --j) {
        if (opensPhrase(text[j]) && !opensPhrase(text[j - 1])) return named(j);
    }
    std::size_t count = std::min(most, text.size());
    while (count > 1 && opensPhrase(text[count - 1])) --count;
    return named(count);
}

json wordsCard(const std::vector<std::string>& text, const Place& place, const std::vector<CueBox>& known) {
    std::vector<std::string> kept(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), maxCardWords)));
    std::string said = joined(kept);
    bool cut = text.size() > maxCardWords;
    if (said.size() > maxCardBytes) {
        std::size_t end = maxCardBytes;
        // Not inside a UTF-8 sequence.
        while (end > 0 && (static_cast<unsigned char>(said[end]) & 0xc0) == 0x80) --end;
        said.resize(end);
        cut = true;
    }
    if (cut) said += "\u2026";
    const std::string html = "<div class=\"card\" style=\"width:" + std::to_string(cardWidth) +
                             "px\"><div style=\"font:600 36px sans-serif\">" + text::htmlEscaped(said) + "</div></div>";
    const std::string id = slug(text, "card");
    json arguments = {{"id", id}, {"name", cueName(kept)},
                      {"html", html}, {"visible", true}};
    // About a line of 30 characters each.
    placed(arguments, place, 80 + 48 * static_cast<int>(said.size() / 30 + 1), known);
    return arguments;
}

// The presentation sent with the message: the name of a PowerPoint or PDF attachment.
std::optional<std::string> attachedPresentation(const json& content) {
    if (!content.is_array()) return std::nullopt;
    for (const auto& part : content) {
        if (!part.is_object()) continue;
        std::string name;
        if (part.value("type", "") == "input_file" && part.contains("filename") && part["filename"].is_string()) {
            name = part["filename"].get<std::string>();
        } else if (part.value("type", "") == "input_text" && part.contains("text") && part["text"].is_string()) {
            const std::string& text = part["text"].get_ref<const std::string&>();
            if (text.rfind("File ", 0) == 0) name = text.substr(5, text.find(":\n") == std::string::npos ? 0 : text.find(":\n") - 5);
        }
        const std::string l = lower(name);
        if (l.size() > 5 && (l.ends_with(".pptx") || l.ends_with(".pdf"))) return name;
    }
    return std::nullopt;
}

std::string messageText(const json& item) {
    const auto content = item.find("content");
    if (content == item.end()) return {};
    if (content->is_string()) return content->get<std::string>();
    if (!content->is_array()) return {};
    for (const auto& part : *content) {
        if (part.is_object() && part.value("type", "") == "input_text" && part.contains("text") && part["text"].is_string()) {
            return part["text"].get<std::string>();
        }
    }
    return {};
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The first step of a turn: what the message asks for, placed among the cues `known`.
ScriptedAnswer firstStep(const json& message, std::size_t turn, const std::vector<CueBox>& known) {
    const std::string text = messageText(message);
    const std::string tag = std::to_string(turn);
    if (const auto file = attachedPresentation(message.value("content", json()))) {
        const std::string stem = file->substr(0, file->rfind('.'));
        std::string name = trimmed(stem);
        std::replace(name.begin(), name.end(), '_', ' ');
        std::replace(name.begin(), name.end(), '-', ' ');
        if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        const json arguments = {{"file", *file}, {"id", slug(words(name), "deck")}, {"name", name.empty() ? "Deck" : name}};
        return ScriptedAnswer::responses(json::array({call("rule-import-" + tag, "import_deck", arguments)}));
    }
    const std::string l = lower(text);
    for (std::string_view kind : {"agenda", "checklist"}) {
        if (l.find(kind) == std::string::npos) continue;
        // The place is taken out first, so that it does not end up among the items.
        std::vector<std::string> all = words(text);
        const Place place = takePlace(all);
        const std::string rest = text.find('\n') == std::string::npos ? joined(all) : text;
        const std::size_t named = lower(rest).find(kind);
        const auto items = listedItems(rest, named == std::string::npos ? 0 : named + kind.size());
        if (!items.empty()) {
            return ScriptedAnswer::responses(
                json::array({call("rule-card-" + tag, "write_cue", listCard(kind, items, place, known))}));
        }
    }
    std::vector<std::string> all = words(text);
    const Place place = takePlace(all);
    if (all.empty()) return ScriptedAnswer::responsesText("Tell me what the card should say.");
    return ScriptedAnswer::responses(json::array({call("rule-card-" + tag, "write_cue", wordsCard(all, place, known))}));
}

// The place the message asks for, as the first step read it.
Place askedPlace(const json& message) {
    std::vector<std::string> all = words(messageText(message));
    return takePlace(all);
}

// Which corner or edge a box at x, y of that size is nearest to.
Place placeOf(int x, int y, int width, int height) {
    auto side = [](int start, int length, int whole) {
        const int centre = start + length / 2;
        return centre < whole / 3 ? -1 : centre > whole * 2 / 3 ? 1 : 0;
    };
    return Place{side(x, width, ScriptedPlacement::canvasWidth), side(y, height, ScriptedPlacement::canvasHeight)};
}

bool samePlace(const Place& a, const Place& b) {
    return a.across == b.across && a.down == b.down;
}

struct RuleCall {
    json called;
    json arguments;
    std::string output;
};

// The reply once a card is written and, where the render check found it off the picture or
// over another cue, moved. `still` is what the last render check said of it.
std::string cardReply(const RuleCall& written, const std::vector<RuleCall>& moves, const Place& asked,
                      const std::vector<CueBox>& known, const std::optional<RenderedCue>& still) {
    const json& arguments = written.arguments;
    const std::string id = arguments.value("id", "");
    const bool rewrote = std::any_of(known.begin(), known.end(), [&](const CueBox& box) { return box.id == id; });
    int x = arguments.value("x", ScriptedPlacement::margin), y = arguments.value("y", ScriptedPlacement::margin);
    for (const RuleCall& move : moves) {
        x = move.arguments.value("x", x);
        y = move.arguments.value("y", y);
    }
    std::string reply;
    if (arguments.contains("data")) {
        const bool agenda = id == "agenda";
        const auto count = arguments["data"].value("items", json::array()).size();
        reply = std::string(rewrote ? (agenda ? "Updated the agenda" : "Updated the checklist")
                                    : (agenda ? "Added an agenda" : "Added a checklist")) +
                " with " + std::to_string(count) + " items.";
    } else {
        const int width = still ? still->box.width.value_or(cardWidth) : cardWidth;
        const int height = still ? still->box.height.value_or(ScriptedPlacement::unmeasuredHeight) : 160;
        const Place at = placeOf(x, y, width, height);
        const bool corner = at.across < 0 && at.down < 0;
        const std::string where = asked.named() || !corner ? " at " + at.words() : "";
        reply = std::string(rewrote ? "Updated your card" : "Put your words on a card") + where + ".";
        if (asked.named() && !samePlace(asked, at)) {
            std::string taken = asked.words() + " was taken.";
            taken[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(taken[0])));
            reply += " " + taken;
        }
    }
    if (still && still->problem()) {
        std::string over;
        for (const CueBox& other : still->overlapped) over += (over.empty() ? "" : ", ") + other.id;
        reply += over.empty() ? " It runs off the picture: there is no free place for it on camera."
                              : " It lies over " + over + ": there is no free place for it on camera.";
    }
    return reply;
}

}  // namespace

ScriptedAnswer ScriptedModelServer::ruleAnswer(const nlohmann::json& body) {
    const auto agent = body.is_object() ? body.find("agent") : body.end();
    if (agent == body.end() || !agent->is_string()) return ScriptedAnswer::text("no agent named", 400);
    if (agent->get<std::string>() != "chat") {
        if (agent->get<std::string>() == "watcher") return ScriptedAnswer::responses(json::array());
        return oracleAnswer(body, true);
    }
    const auto input = body.find("input");
    if (input == body.end() || !input->is_array()) return ScriptedAnswer::text("no input", 400);
    // The turn's message is the user's last before this turn's first step: the app's own
    // notes after a call (the render of the changes) come as user items too.
    std::size_t steps = input->size();
    for (std::size_t i = 0; i < input->size(); ++i) {
        const std::string type = (*input)[i].is_object() ? (*input)[i].value("type", "") : "";
        if (type == "function_call" || type == "function_call_output") {
            steps = i;
            break;
        }
    }
    std::optional<std::size_t> message;
    for (std::size_t i = steps; i-- > 0;) {
        const json& item = (*input)[i];
        if (item.is_object() && item.value("role", "") == "user") {
            message = i;
            break;
        }
    }
    if (!message) return ScriptedAnswer::responsesText("Tell me what the card should say.");
    if (body.value("quick", false)) return ScriptedAnswer::responsesText("The local agent makes new cards; send it as a message.");
    // The workspace as the turn began: the app's snapshot, a developer note before the message.
    std::vector<CueBox> known;
    for (std::size_t i = *message; i-- > 0;) {
        const json& item = (*input)[i];
        if (!item.is_object() || item.value("role", "") != "developer") continue;
        const auto content = item.find("content");
        if (content == item.end() || !content->is_string()) continue;
        known = ScriptedPlacement::snapshot(content->get_ref<const std::string&>());
        if (!known.empty()) break;
    }

    // This turn's calls of the rules with their outputs, in order, and the render check that
    // came after the last of them.
    std::vector<RuleCall> calls;
    bool others = false;
    std::optional<std::string> render;
    for (std::size_t i = *message + 1; i < input->size(); ++i) {
        const json& item = (*input)[i];
        if (!item.is_object()) continue;
        const std::string type = item.value("type", "");
        if (type == "function_call") {
            if (item.value("call_id", "").rfind("rule-", 0) != 0) {
                others = true;
                continue;
            }
            RuleCall one{item, json::parse(item.value("arguments", "{}"), nullptr, false), {}};
            if (!one.arguments.is_object()) one.arguments = json::object();
            calls.push_back(std::move(one));
            render.reset();
        } else if (type == "function_call_output") {
            const std::string id = item.value("call_id", "");
            for (RuleCall& one : calls) {
                if (one.called.value("call_id", "") != id) continue;
                const json& output = item.contains("output") ? item["output"] : json();
                one.output = output.is_string() ? output.get<std::string>() : output.dump();
            }
            if (id.rfind("rule-", 0) != 0) others = true;
            render.reset();
        } else if (item.value("role", "") == "user") {
            const std::string text = messageText(item);
            if (ScriptedPlacement::isRenderCheck(text)) render = text;
        }
    }
    // A step after anything else (a question answered, calls of another's) ends the turn.
    if (others) return ScriptedAnswer::responsesText("Done.");
    if (calls.empty()) return firstStep((*input)[*message], *message, known);

    const RuleCall& first = calls.front();
    const RuleCall& last = calls.back();
    const std::string name = last.called.value("name", "");
    const bool failed = last.output.rfind("Error", 0) == 0;
    if (name == "import_deck" && !failed) {
        const json build = {{"id", last.arguments.value("id", "deck")}, {"minutes", 10}, {"audience", "the people on the call"}};
        return ScriptedAnswer::responses(json::array({call("rule-build-" + std::to_string(*message), "build_deck", build)}));
    }
    if (failed) return ScriptedAnswer::responsesText("That did not work: " + firstLine(last.output));
    if (name == "import_deck" || name == "build_deck") {
        return ScriptedAnswer::responsesText("Built the deck " + last.arguments.value("id", "") + ".");
    }

    // A card: moved while the render check finds it off the picture or over another cue.
    const std::string id = first.arguments.value("id", "");
    const std::vector<RuleCall> moves(calls.begin() + 1, calls.end());
    std::optional<RenderedCue> still;
    if (render) {
        std::vector<CueBox> seen;
        still = ScriptedPlacement::rendered(*render, id, &seen);
        // The render check may draw a hidden cue where it would sit: only cues on camera count.
        if (still) {
            std::erase_if(still->overlapped, [&](const CueBox& other) {
                return std::any_of(known.begin(), known.end(),
                                   [&](const CueBox& box) { return box.id == other.id && !box.visible; });
            });
        }
        if (still && still->problem() && moves.size() < 2) {
            std::vector<CueBox> boxes = known;
            for (const CueBox& box : seen) {
                const auto same = std::find_if(boxes.begin(), boxes.end(), [&](const CueBox& b) { return b.id == box.id; });
                if (same == boxes.end()) {
                    boxes.push_back(box);
                } else {
                    const bool visible = same->visible;
                    *same = box;
                    same->visible = visible && box.visible;
                }
            }
            const Place asked = askedPlace((*input)[*message]);
            const int width = still->box.width.value_or(cardWidth);
            const int height = still->box.height.value_or(ScriptedPlacement::unmeasuredHeight);
            const auto spot = ScriptedPlacement::freeSpot(width, height, asked.across, asked.down, boxes, id);
            if (spot && (spot->x != still->box.x || spot->y != still->box.y)) {
                const json arguments = {{"id", id}, {"x", spot->x}, {"y", spot->y}};
                return ScriptedAnswer::responses(json::array(
                    {call("rule-move-" + std::to_string(*message) + "-" + std::to_string(moves.size()), "set_cue", arguments)}));
            }
        }
    }
    return ScriptedAnswer::responsesText(cardReply(first, moves, askedPlace((*input)[*message]), known, still));
}

}  // namespace dorediz::tools
