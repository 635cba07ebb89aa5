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

// Empty lines are kept: an empty text gives one empty line, and "a\n" gives "a" and "". The
// callers skip lines that lack the opening they look for, so the extra piece at the end does no
// harm.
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

// compare() clamps its count to the text's length, so a text shorter than the prefix is unequal
// rather than out of range. Callers can then cut the prefix off by its length.
bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The number at the start of `text`, when it has digits there (at most 9 of them).
std::optional<long long> number(std::string_view text) {
    // The cap of nine digits keeps stoll from overflowing and throwing. A longer run is cut:
    // "1234567890" gives 123456789. No sign or leading space is taken, so " 4" gives nothing and
    // build() steps over spaces first.
    std::size_t n = 0;
    while (n < text.size() && n < 9 && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    return std::stoll(std::string(text.substr(0, n)));
}

// The search resumes where the text was erased, so back-to-back marks such as "[[[[" both go.
// `mark` must not be empty: it would match at once, erase nothing, and the loop would not end.
void eraseAll(std::string& text, std::string_view mark) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.erase(at, mark.size());
    }
}

// The words of one brief line: "- text  (40px)  · icon s1e2" gives "text".
std::string words(std::string line) {
    // substr throws on a line shorter than two characters, so the caller checks for "- " first.
    // The cuts need two spaces before the bracket, which keeps a bracket of the text itself: "-
    // Sales (net)  (40px)" gives "Sales (net)".
    line = line.substr(2);
    for (std::string_view cut : {"  (", "  \u00b7 icon"}) {
        if (auto at = line.find(cut); at != std::string::npos) line.erase(at);
    }
    eraseAll(line, "[[");
    eraseAll(line, "]]");
    eraseAll(line, "__");
    return line;
}

// What the brief says of one slide: its text lines, the rows of its tables, whether it holds a
// chart (or SmartArt) and the pictures it shows.
struct SlideBrief {
    std::vector<std::string> text;
    std::vector<std::vector<std::string>> rows;
    bool chart = false;
    bool pictures = false;
    bool cut = false;  // the brief left lines out
};

// "| North | 4.2M |" as its cells.
std::vector<std::string> cells(const std::string& line) {
    // The start at 1 steps over the opening bar, so the line must begin with one. Each later bar
    // closes a cell, and text after the last bar is dropped.
    std::vector<std::string> out;
    std::size_t at = 1;
    while (at < line.size()) {
        const auto end = line.find('|', at);
        if (end == std::string::npos) break;
        std::string cell = line.substr(at, end - at);
        const auto first = cell.find_first_not_of(' ');
        // A blank cell stays as an empty string, so the cells after it keep their column and the
        // row keeps the cell count that cardFor() checks.
        cell = first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1);
        out.push_back(std::move(cell));
        at = end + 1;
    }
    return out;
}

// A table's rule between its head and body ("|---|---|").
bool ruleRow(const std::vector<std::string>& row) {
    // all_of also holds for a row without cells, so a lone "|" is dropped like a rule. An empty
    // cell fails the test, so a row of blank cells counts as data.
    return std::all_of(row.begin(), row.end(), [](const std::string& cell) {
        return !cell.empty() && cell.find_first_not_of("-: ") == std::string::npos;
    });
}

// Slide number -> what its "## Slide N" section says, from every text of the request.
std::map<long long, SlideBrief> slideSections(const std::vector<std::string>& texts) {
    // Sections are merged by slide number: when two texts both describe slide 3, their lines add
    // up in one brief. The ordered map makes read() list slides by number, whatever their order in
    // the request.
    std::map<long long, SlideBrief> out;
    for (const auto& text : texts) {
        // Starts empty for each text, so lines before a text's first slide heading belong to no
        // slide.
        std::optional<long long> current;
        enum class Part { text, tables, pictures, other } part = Part::other;
        for (const auto& line : lines(text)) {
            if (startsWith(line, "## Slide ")) {
                // 9 is the length of "## Slide ". A heading without a number empties `current`, so
                // the lines under it are skipped instead of landing on the slide before.
                current = number(std::string_view(line).substr(9));
                part = Part::text;
                // The lookup alone creates the entry, so a slide with nothing under its heading is
                // still reported.
                if (current) out[*current];
                continue;
            }
            if (!current) continue;
            SlideBrief& slide = out[*current];
            if (line.empty()) continue;
            if (line == "Tables and charts:") {
                part = Part::tables;
                continue;
            }
            if (line == "Pictures:") {
                part = Part::pictures;
                continue;
            }
            if (part == Part::tables) {
                if (startsWith(line, "|")) {
                    auto row = cells(line);
                    if (!ruleRow(row)) slide.rows.push_back(std::move(row));
                } else if (startsWith(line, "Chart") || startsWith(line, "SmartArt")) {
                    slide.chart = true;
                }
                continue;
            }
            if (part == Part::pictures) {
                // A picture marked as beside text does not make this a picture slide, so the slide
                // can still get a card made of its words.
                if (startsWith(line, "- ") && line.find(", beside text above") == std::string::npos) slide.pictures = true;
                continue;
            }
            if (part != Part::text) continue;
            // The first non-empty line without "- " ends the slide's text. Later "- " lines are
            // then ignored, unless a tables or pictures heading or a new slide sets the part
            // again.
            if (!startsWith(line, "- ")) {
                part = Part::other;
                continue;
            }
            // This line stands for what was left out and must not become slide text. cardFor()
            // refuses a slide marked so, because its card could not hold everything.
            if (startsWith(line, "- \u2026")) {
                slide.cut = true;
            } else {
                slide.text.push_back(words(line));
            }
        }
    }
    return out;
}

// How the reader sums a slide up, and so which card holds it.
std::string kindOf(const SlideBrief& slide) {
    // The order decides mixed slides: a chart with a table beside it is a "chart". A list needs
    // three text lines, a title and two more, so two lines give a "statement".
    if (slide.chart) return "chart";
    if (slide.pictures) return "picture";
    if (!slide.rows.empty()) return "table";
    if (slide.text.size() >= 3) return "list";
    return "statement";
}

// The stage's JSON travels as text: it is dumped to a string, which becomes the message of a
// Responses-shaped answer.
ScriptedAnswer answer(const nlohmann::json& value) {
    return ScriptedAnswer::responsesText(value.dump());
}

ScriptedAnswer read(const std::vector<std::string>& texts) {
    nlohmann::json slides = nlohmann::json::array();
    for (const auto& [n, said] : slideSections(texts)) {
        slides.push_back({{"slide", n},
                          {"says", said.text.empty() ? "(no text)" : said.text.front()},
                          {"kind", kindOf(said)},
                          {"numbers", nlohmann::json::array()},
                          {"pictures", nlohmann::json::array()},
                          {"continues_previous", false}});
    }
    return answer({{"slides", slides}});
}

// The card type for a reader's kind; a chart or a picture is a card of the slide's own picture.
std::string typeOf(const std::string& head) {
    // Looks at the head alone, which outline() cuts off before the first separator, so a "[table]"
    // in the slide's summary does not choose the type.
    if (head.find("[list]") != std::string::npos) return "rows";
    if (head.find("[table]") != std::string::npos) return "numbers";
    if (head.find("[chart]") != std::string::npos || head.find("[picture]") != std::string::npos) return "picture";
    return "statement";
}

ScriptedAnswer outline(const std::vector<std::string>& texts, bool whole) {
    nlohmann::json cards = nlohmann::json::array();
    nlohmann::json backups = nlohmann::json::array();
    for (const auto& text : texts) {
        const auto at = text.find("\nThe slides:\n");
        if (at == std::string::npos) continue;
        // 13 is the length of the marker with both its newlines. Lines that do not start with a
        // digit, blank ones included, are no slides.
        for (const auto& line : lines(text.substr(at + 13))) {
            const auto n = number(line);
            if (!n) continue;
            const auto dot = line.find(" \u00b7 ");
            // "4 [table] · Sales by region · more" gives the head "4 [table]" and the point "Sales
            // by region"; the 4 below is the separator's length in UTF-8 bytes. Without a
            // separator the whole line is the head and the point is empty.
            const std::string head = line.substr(0, dot);
            const std::string says = dot == std::string::npos ? "" : line.substr(dot + 4);
            nlohmann::json entry = {{"from", {*n}},
                                    {"type", whole ? typeOf(head) : "statement"},
                                    {"point", says.substr(0, says.find(" \u00b7 "))},
                                    {"handoff", "then the next point"}};
            if (head.find("(hidden in the file)") != std::string::npos) {
                entry["section"] = "backups";
                // Hidden slides after the fourth are left out of the plan.
                if (backups.size() < 4) backups.push_back(entry);
            } else {
                // The size is read before this card is added: the first five cards see 0 to 4 and
                // go to "Part 1", the sixth sees 5 and opens "Part 2".
                entry["section"] = "Part " + std::to_string(cards.size() / 5 + 1);
                cards.push_back(entry);
            }
        }
        break;
    }
    return answer({{"cards", cards}, {"backups", backups}, {"gaps", {"a closing ask"}}});
}

// The limit counts bytes, so an accented letter in UTF-8 takes two or more. Empty text is refused
// too, which keeps blank titles, rows and figures off the cards.
bool fits(const std::string& text, std::size_t most) {
    return !text.empty() && text.size() <= most;
}

// The card of a slide as planned, when the card can hold all it says; nothing when it cannot
// (a chart, a picture, more rows than the card has): the slide then keeps its own picture.
std::optional<nlohmann::json> cardFor(const std::string& type, const std::vector<const SlideBrief*>& slides) {
    // The lines of all the card's slides are pooled in the given order and the first becomes the
    // title. The limits below therefore apply to the slides together, and one slide that is cut or
    // shows a chart or picture refuses the card for all.
    std::vector<std::string> said;
    std::vector<std::vector<std::string>> rows;
    bool whole = true;
    for (const SlideBrief* slide : slides) {
        said.insert(said.end(), slide->text.begin(), slide->text.end());
        rows.insert(rows.end(), slide->rows.begin(), slide->rows.end());
        whole = whole && !slide->cut && !slide->chart && !slide->pictures;
    }
    if (!whole || type == "picture" || said.empty() || !fits(said.front(), 70)) return std::nullopt;
    const std::string& title = said.front();
    const std::vector<std::string> rest(said.begin() + 1, said.end());
    if (type == "rows") {
        // A title and one to three lines: four text lines fit, five do not. Table rows refuse the
        // card, as it has no place for them.
        if (rest.empty() || rest.size() > 3 || !rows.empty()) return std::nullopt;
        nlohmann::json items = nlohmann::json::array();
        for (const auto& line : rest) {
            if (!fits(line, 90)) return std::nullopt;
            items.push_back({{"text", line}});
        }
        return nlohmann::json{{"type", "rows"}, {"title", title}, {"rows", items}};
    }
    if (type == "numbers") {
        // A head row and up to three rows of a label and a figure.
        if (!rest.empty() || rows.size() < 2 || rows.size() > 4) return std::nullopt;
        nlohmann::json items = nlohmann::json::array();
        // Row 0 is the head and is skipped. With "Region | Sales" above "North | 4.2M", the card
        // gets one item with the value "4.2M" and the label "North".
        for (std::size_t i = 1; i < rows.size(); ++i) {
            if (rows[i].size() != 2 || !fits(rows[i][0], 40) || !fits(rows[i][1], 14)) return std::nullopt;
            items.push_back({{"value", rows[i][1]}, {"label", rows[i][0]}});
        }
        return nlohmann::json{{"type", "numbers"}, {"title", title}, {"numbers", items}};
    }
    // Any type not handled above ends here as a statement: a title and at most one line, without
    // table rows.
    if (!rows.empty() || rest.size() > 1) return std::nullopt;
    nlohmann::json card = {{"type", "statement"}, {"title", title}};
    if (!rest.empty()) {
        if (!fits(rest.front(), 110)) return std::nullopt;
        card["line"] = rest.front();
    }
    return card;
}

// A statement of the slides' first two lines, whatever else they hold.
nlohmann::json roughCard(const std::vector<const SlideBrief*>& slides) {
    std::vector<std::string> said;
    for (const SlideBrief* slide : slides) said.insert(said.end(), slide->text.begin(), slide->text.end());
    const std::string title = said.empty() ? "" : said.front();
    // A single line serves as both title and line; without text both are empty.
    return {{"type", "statement"}, {"title", title}, {"line", said.size() > 1 ? said[1] : title}};
}

ScriptedAnswer build(const std::vector<std::string>& texts, bool whole) {
    const auto sections = slideSections(texts);
    std::string notes = "Draft.";
    for (int i = 0; i < 45; ++i) notes += " word";
    nlohmann::json slides = nlohmann::json::array();
    for (const auto& text : texts) {
        const auto at = text.find("Your cards, in order:\n");
        if (at == std::string::npos) continue;
        // 22 is the length of the marker with its newline. Only the first text holding the marker
        // is used.
        for (const auto& line : lines(text.substr(at + 22))) {
            if (!number(line)) continue;
            const bool hidden = line.find(". backup B") != std::string::npos;
            const auto open = line.find(", from [");
            if (open == std::string::npos) continue;
            const auto close = line.find(']', open);
            if (close == std::string::npos) continue;
            std::vector<long long> from;
            // 8 is the length of ", from [". For ", from [3, 4], rows: the point" the list is "3,
            // 4", read as 3 and 4; a piece without a leading number is ignored.
            std::stringstream list(line.substr(open + 8, close - open - 8));
            for (std::string piece; std::getline(list, piece, ',');) {
                const auto first = piece.find_first_not_of(' ');
                if (first == std::string::npos) continue;
                if (auto n = number(std::string_view(piece).substr(first))) from.push_back(*n);
            }
            // "…, from [3], rows: the point"
            std::string type = line.substr(close + 1);
            if (startsWith(type, ", ")) type = type.substr(2);
            type = type.substr(0, type.find(':'));
            // These point into `sections`, which must outlive them and stay unchanged. A slide the
            // request does not describe adds no brief but stays in "from"; with no briefs,
            // cardFor() gives nothing and roughCard() gives empty texts.
            std::vector<const SlideBrief*> briefs;
            for (auto n : from) {
                if (auto s = sections.find(n); s != sections.end()) briefs.push_back(&s->second);
            }
            auto card = cardFor(type, briefs);
            if (!card && whole) continue;  // left out, the slide falls back to the file's own page
            if (!card) card = roughCard(briefs);
            // The card is stored as a string of JSON, not as a nested object, while its title is
            // repeated beside it.
            slides.push_back({{"from", from},
                              {"title", (*card)["title"]},
                              {"hidden", hidden},
                              {"notes", hidden ? "" : notes},
                              {"card", card->dump()}});
        }
        break;
    }
    return answer({{"slides", slides}});
}

}  // namespace

std::vector<std::string> ScriptedModelServer::inputTexts(const nlohmann::json& body) {
    std::vector<std::string> out;
    const auto input = body.find("input");
    // A body of another shape gives an empty list rather than an error. The loop likewise skips
    // items and parts it cannot read, so the rest still count.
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

ScriptedAnswer ScriptedModelServer::oracleAnswer(const nlohmann::json& body, bool whole) {
    const auto agent = body.is_object() ? body.find("agent") : body.end();
    // A body that is no object takes this path too, since `agent` is then end(); the type check
    // must pass before get<std::string>(), which throws on other types.
    if (agent == body.end() || !agent->is_string()) {
        return ScriptedAnswer::text("the oracle answers deck stages only", 400);
    }
    const auto texts = inputTexts(body);
    const std::string kind = agent->get<std::string>();
    if (kind == "deck_read") return read(texts);
    if (kind == "deck_outline") return outline(texts, whole);
    if (kind == "deck_build") return build(texts, whole);
    return ScriptedAnswer::text("the oracle answers deck stages only", 400);
}

}  // namespace dorediz::tools
