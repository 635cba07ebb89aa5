// The oracle: valid deck-stage answers made from the request alone, so that a whole staged
// build runs without hand-written scripts.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::tools {

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The number at the start of `text`, when it has digits there (at most 9 of them).
std::optional<long long> number(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && n < 9 && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    return std::stoll(std::string(text.substr(0, n)));
}

void eraseAll(std::string& text, std::string_view mark) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.erase(at, mark.size());
    }
}

// The words of one brief line: "- text  (40px)  · icon s1e2" gives "text".
std::string words(std::string line) {
    line = line.substr(2);
    for (std::string_view cut : {"  (", "  \u00b7 icon"}) {
        if (auto at = line.find(cut); at != std::string::npos) line.erase(at);
    }
    eraseAll(line, "[[");
    eraseAll(line, "]]");
    eraseAll(line, "__");
    return line;
}

// Slide number -> the text lines of its "## Slide N" section, from every text of the request.
std::map<long long, std::vector<std::string>> slideSections(const std::vector<std::string>& texts) {
    std::map<long long, std::vector<std::string>> out;
    for (const auto& text : texts) {
        std::optional<long long> current;
        bool inText = false;
        for (const auto& line : lines(text)) {
            if (startsWith(line, "## Slide ")) {
                current = number(std::string_view(line).substr(9));
                inText = true;
                if (current) out[*current];
                continue;
            }
            if (!current) continue;
            if (line.empty() || !startsWith(line, "- ")) {
                inText = inText && line.empty();
                continue;
            }
            if (inText && !startsWith(line, "- \u2026")) out[*current].push_back(words(line));
        }
    }
    return out;
}

ScriptedAnswer answer(const nlohmann::json& value) {
    return ScriptedAnswer::responsesText(value.dump());
}

ScriptedAnswer read(const std::vector<std::string>& texts) {
    nlohmann::json slides = nlohmann::json::array();
    for (const auto& [n, said] : slideSections(texts)) {
        slides.push_back({{"slide", n},
                          {"says", said.empty() ? "(no text)" : said.front()},
                          {"kind", "statement"},
                          {"numbers", nlohmann::json::array()},
                          {"pictures", nlohmann::json::array()},
                          {"continues_previous", false}});
    }
    return answer({{"slides", slides}});
}

ScriptedAnswer outline(const std::vector<std::string>& texts) {
    nlohmann::json cards = nlohmann::json::array();
    nlohmann::json backups = nlohmann::json::array();
    for (const auto& text : texts) {
        const auto at = text.find("\nThe slides:\n");
        if (at == std::string::npos) continue;
        for (const auto& line : lines(text.substr(at + 13))) {
            const auto n = number(line);
            if (!n) continue;
            const auto dot = line.find(" \u00b7 ");
            const std::string head = line.substr(0, dot);
            const std::string says = dot == std::string::npos ? "" : line.substr(dot + 4);
            nlohmann::json entry = {{"from", {*n}},
                                    {"type", "statement"},
                                    {"point", says.substr(0, says.find(" \u00b7 "))},
                                    {"handoff", "then the next point"}};
            if (head.find("(hidden in the file)") != std::string::npos) {
                entry["section"] = "backups";
                if (backups.size() < 4) backups.push_back(entry);
            } else {
                entry["section"] = "Part " + std::to_string(cards.size() / 5 + 1);
                cards.push_back(entry);
            }
        }
        break;
    }
    return answer({{"cards", cards}, {"backups", backups}, {"gaps", {"a closing ask"}}});
}

ScriptedAnswer build(const std::vector<std::string>& texts) {
    const auto sections = slideSections(texts);
    std::string notes = "Draft.";
    for (int i = 0; i < 45; ++i) notes += " word";
    nlohmann::json slides = nlohmann::json::array();
    for (const auto& text : texts) {
        const auto at = text.find("Your cards, in order:\n");
        if (at == std::string::npos) continue;
        for (const auto& line : lines(text.substr(at + 22))) {
            if (!number(line)) continue;
            const bool hidden = line.find(". backup B") != std::string::npos;
            const auto open = line.find(", from [");
            if (open == std::string::npos) continue;
            const auto close = line.find(']', open);
            std::vector<long long> from;
            std::stringstream list(line.substr(open + 8, close - open - 8));
            for (std::string piece; std::getline(list, piece, ',');) {
                const auto first = piece.find_first_not_of(' ');
                if (first == std::string::npos) continue;
                if (auto n = number(std::string_view(piece).substr(first))) from.push_back(*n);
            }
            std::vector<std::string> said;
            for (auto n : from) {
                if (auto s = sections.find(n); s != sections.end()) {
                    said.insert(said.end(), s->second.begin(), s->second.end());
                }
            }
            const std::string title = said.empty() ? "" : said.front();
            const std::string body = said.size() > 1 ? said[1] : title;
            const nlohmann::json card = {{"type", "statement"}, {"title", title}, {"line", body}};
            slides.push_back({{"from", from},
                              {"title", title},
                              {"hidden", hidden},
                              {"notes", hidden ? "" : notes},
                              {"card", card.dump()}});
        }
        break;
    }
    return answer({{"slides", slides}});
}

}  // namespace

std::vector<std::string> ScriptedModelServer::inputTexts(const nlohmann::json& body) {
    std::vector<std::string> out;
    const auto input = body.find("input");
    if (input == body.end() || !input->is_array()) return out;
    for (const auto& item : *input) {
        if (!item.is_object()) continue;
        const auto content = item.find("content");
        if (content == item.end()) continue;
        if (content->is_string()) {
            out.push_back(content->get<std::string>());
            continue;
        }
        if (!content->is_array()) continue;
        for (const auto& part : *content) {
            if (!part.is_object()) continue;
            const auto text = part.find("text");
            if (text != part.end() && text->is_string()) out.push_back(text->get<std::string>());
        }
    }
    return out;
}

ScriptedAnswer ScriptedModelServer::oracleAnswer(const nlohmann::json& body) {
    const auto agent = body.is_object() ? body.find("agent") : body.end();
    if (agent == body.end() || !agent->is_string()) {
        return ScriptedAnswer::text("the oracle answers deck stages only", 400);
    }
    const auto texts = inputTexts(body);
    const std::string kind = agent->get<std::string>();
    if (kind == "deck_read") return read(texts);
    if (kind == "deck_outline") return outline(texts);
    if (kind == "deck_build") return build(texts);
    return ScriptedAnswer::text("the oracle answers deck stages only", 400);
}

}  // namespace dorediz::tools
