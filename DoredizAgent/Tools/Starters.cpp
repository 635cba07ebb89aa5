/*
 * Supplies the fixed starter requests, each with its prompt and a preview card in HTML, along with
 * a sample CSV and a sample name tag. makeAll puts the cards together from the small HTML helpers,
 * and the starter that asks for a chart takes the CSV as its attachment. The list and the samples
 * are function-local statics: each is built once, on first use, and the references handed out stay
 * valid until the program ends. Lookups by id search that same list.
 */
#include "DoredizAgent/Tools/Starters.h"

#include "DoredizAgent/Calls/NameTagCue.h"

namespace dorediz::agent {

namespace {

// Each pair is the item's classes, then its text. Both are inserted without escaping, so they must
// already be valid HTML.
std::string list(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string out = "  <ul class=\"list\">\n";
    for (const auto& [classes, text] : items) {
        out += "    <li class=\"" + classes + "\"><i class=\"ring\"></i>" + text + "</li>\n";
    }
    return out + "  </ul>\n";
}

// Puts the style element inside the card, ahead of the label, so a preview carries its own rules;
// left out, it adds nothing. The body should end in a newline, as list's does, to keep the closing
// tag on its own line.
std::string card(const std::string& label, const std::string& body, const std::string& style = {}) {
    return "<div class=\"card enter\">\n" + style + "  <div class=\"label\">" + label +
           "</div>\n" + body + "</div>";
}

// Rules in a style element reach the whole document around it, so the callers start each selector
// with their cue's id, such as "#cue-numbers".
std::string styleElement(const std::vector<std::string>& rules) {
    std::string out = "  <style>\n";
    for (const std::string& rule : rules) {
        out += "    " + rule + "\n";
    }
    return out + "  </style>\n";
}

// The heights are fixed sample values, not computed from sampleData. They are shares of the 96px
// row: 28% is about 27px and 100% fills it.
std::string numbersExample() {
    std::string bars = "  <div class=\"bars\">\n";
    for (const char* height : {"28%", "36%", "42%", "47%", "55%", "64%", "72%", "84%", "100%"}) {
        bars += std::string("    <div class=\"bar\" style=\"height: ") + height + "\"></div>\n";
    }
    bars += "  </div>\n  <div class=\"accent\">+18% this month</div>\n";
    return card("MRR", bars,
                styleElement({"#cue-numbers .bars { display: flex; align-items: flex-end; gap: "
                              "6px; height: 96px; margin: 14px 0 12px; }",
                              "#cue-numbers .bar { flex: 1; background: var(--accent); "
                              "border-radius: 3px 3px 0 0; }"}));
}

// The swatches take theme variables instead of fixed colors, so the preview follows the theme of
// the page it is shown in.
std::string websiteExample() {
    std::string swatches = "  <div class=\"swatches\">\n";
    for (const char* fill : {"var(--accent)", "var(--ink)", "var(--ink-2)", "var(--fill)"}) {
        swatches += std::string("    <div class=\"swatch\" style=\"background: ") + fill +
                    "\"></div>\n";
    }
    swatches += "  </div>\n  <div class=\"title\">Aa</div>\n";
    return card("Your site", swatches,
                styleElement({"#cue-website .swatches { display: flex; gap: 10px; margin: 12px "
                              "0 14px; }",
                              "#cue-website .swatch { width: 44px; height: 44px; border-radius: "
                              "var(--radius-inner); }"}));
}

// The order here is the order all() returns. Fields are filled by position, so two swapped strings
// would still compile: id, name, pill, description, prompt, live, attachment, example. Ids must
// differ, because starter() stops at the first match and equality compares nothing else.
std::vector<Starter> makeAll() {
    std::vector<Starter> out;
    out.push_back({"agenda", "Agenda for this call", "Agenda", "Your points, on camera all call",
                   "Add an agenda for this call, titled \u201CAgenda\u201D: Intro, Product update, "
                   "Pricing, Next steps.",
                   false, std::nullopt,
                   card("Agenda", list({{"item", "Intro"},
                                        {"item", "Product update"},
                                        {"item", "Pricing"},
                                        {"item", "Next steps"}}))});
    out.push_back({"living-agenda", "Living agenda", "Live agenda",
                   "Checks itself off while you talk",
                   "Add a live agenda titled \u201CAgenda\u201D with Intro, Project updates, "
                   "Blockers, Next steps. While I\u2019m on a call with Listen on, keep it current "
                   "from the conversation: mark the item we\u2019re on as active and check items "
                   "off as we move on.",
                   true, std::nullopt,
                   card("Agenda", list({{"item done", "Intro"},
                                        {"item active", "Project updates"},
                                        {"item", "Blockers"},
                                        {"item", "Next steps"}}))});
    // The preview shows the cue as it might look during a call, while the prompt asks for one that
    // starts empty; the decisions starter does the same.
    out.push_back({"questions", "Q&A queue", "Questions", "Questions as they\u2019re asked",
                   "Add a live cue titled \u201CQuestions\u201D that starts empty. While I\u2019m on "
                   "a call with Listen on, add each question people raise as it comes up, and mark "
                   "it answered once we\u2019ve addressed it.",
                   true, std::nullopt,
                   card("Questions", list({{"item done", "Is there an API?"},
                                           {"item active", "How does pricing scale?"},
                                           {"item", "Does it work in Zoom?"}}))});
    out.push_back({"decisions", "Decision log", "Decisions", "Who does what, as it\u2019s decided",
                   "Add a live cue titled \u201CDecisions\u201D that starts empty. While I\u2019m on "
                   "a call with Listen on, log every decision we make, and every commitment as "
                   "\u201Cname \u2014 what they took on\u201D, the moment it happens.",
                   true, std::nullopt,
                   card("Decisions", list({{"item done", "Ship the beta on Friday"},
                                           {"item done", "Dana \u2014 send the security doc"},
                                           {"item done", "Sam \u2014 draft the pricing page"}}))});
    // The only starter with an attachment. Its prompt speaks of "the attached CSV", so the two
    // belong together.
    out.push_back({"numbers", "Numbers from a CSV", "Numbers", "Attach data, get an on-camera chart",
                   "From the attached CSV, add a compact metrics cue: a bar chart of MRR by month "
                   "with the latest month\u2019s growth called out. Keep labels minimal and "
                   "everything legible at on-camera size.",
                   false, std::pair{std::string(Starters::sampleCSV), Starters::sampleData()},
                   numbersExample()});
    // The prompt breaks off where the site's address belongs, so it is not complete until one is
    // added.
    out.push_back({"website", "Match my website", "Website",
                   "Colors and type from your site, on every cue",
                   "Match the look to my website: https://", false, std::nullopt,
                   websiteExample()});
    return out;
}

}  // namespace

const std::vector<Starter>& Starters::all() {
    static const std::vector<Starter> starters = makeAll();
    return starters;
}

// Returns a copy of the starter whose id matches exactly, case included, or nullopt for an unknown
// id.
std::optional<Starter> Starters::starter(std::string_view id) {
    for (const Starter& s : all()) {
        if (s.id == id) {
            return s;
        }
    }
    return std::nullopt;
}

// A header and twelve monthly rows. The adjacent literals join into one string, so each row needs
// its own newline; the last has none.
const std::string& Starters::sampleData() {
    static const std::string data =
        "month,mrr_usd,active_users\n"
        "2025-08,4180,312\n"
        "2025-09,5260,398\n"
        "2025-10,6480,463\n"
        "2025-11,7350,540\n"
        "2025-12,7120,585\n"
        "2026-01,8940,672\n"
        "2026-02,10630,748\n"
        "2026-03,12210,861\n"
        "2026-04,13890,957\n"
        "2026-05,15420,1104\n"
        "2026-06,17260,1231\n"
        "2026-07,19840,1387";
    return data;
}

// Renders the name tag once and moves its selectors to the look sample's id. The leading "#"
// limits the change to selectors, so the bare id elsewhere in the HTML stays as it is.
const std::string& Starters::lookSample() {
    static const std::string sample = [] {
        std::string html = NameTagCue::html("Zari Dava", std::string("Founder, Northwind"));
        const std::string from = "#cue-" + std::string(NameTagCue::id);
        const std::string to = "#cue-" + std::string(lookSampleID);
        // The search goes on after the inserted text, so the loop ends even if the new selector
        // contained the old one.
        for (auto at = html.find(from); at != std::string::npos; at = html.find(from, at + to.size())) {
            html.replace(at, from.size(), to);
        }
        return html;
    }();
    return sample;
}

// Id "agenda" with preset "glass" gives "starter-agenda-glass".
std::string Starters::thumbnailName(std::string_view id, std::string_view preset) {
    return "starter-" + std::string(id) + "-" + std::string(preset);
}

}  // namespace dorediz::agent
