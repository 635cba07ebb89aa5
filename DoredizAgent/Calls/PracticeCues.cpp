/*
 * Builds the two practice cues as plain values and turns them into records. agenda() derives both
 * its summary and its data from agendaItems(); its markup starts with an empty list that the
 * script fills, so item texts and states live in the data alone. nameTag() has neither data nor
 * live task, so the name goes straight into the markup and must be escaped first. position() picks
 * a corner from the agenda's record, and record() then stamps a cue with that place and the time.
 */
#include "DoredizAgent/Calls/PracticeCues.h"

#include "DoredizAgent/Text/HTML.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

namespace {

constexpr std::string_view agendaTask =
    "Items are in data.items with state todo, active or done. When the conversation clearly "
    "moves onto an item, set it active and the previous active one done. Only one active at a "
    "time. Do not reorder, rename or add items. Wait until a topic is clearly under way; a "
    "passing mention is not a move.";

// The script empties the list and rebuilds it at each data update, so no row outlives its item.
// Texts go in as text nodes and need no escaping. The style selector contains the id
// "practice-agenda" and its width repeats the 440 in agenda(): change them together.
constexpr std::string_view agendaHTML =
    "<div class=\"card enter\">\n"
    "  <style>\n"
    "    #cue-practice-agenda .card { width: 440px; }\n"
    "    #cue-practice-agenda .label { margin-bottom: 10px; }\n"
    "  </style>\n"
    "  <div class=\"label\">Agenda</div>\n"
    "  <ul class=\"list\"></ul>\n"
    "  <script>\n"
    "    const root = document.currentScript.closest('.cue');\n"
    "    dorediz.onData(root, (data) => {\n"
    "      const list = root.querySelector('.list');\n"
    "      list.textContent = '';\n"
    "      for (const item of data.items || []) {\n"
    "        const row = document.createElement('li');\n"
    "        row.className = 'item' + (item.state === 'active' ? ' active' : item.state === "
    "'done' ? ' done' : '');\n"
    "        row.appendChild(document.createElement('i')).className = 'ring';\n"
    "        row.appendChild(document.createTextNode(item.text));\n"
    "        list.appendChild(row);\n"
    "      }\n"
    "    });\n"
    "  </script>\n"
    "</div>";

// Ends inside the open title element; nameTag() appends the name and closes both the title and the
// card.
constexpr std::string_view nameTagOpening =
    "<div class=\"card pill enter\">\n"
    "  <style>\n"
    "    #cue-practice-name-tag .card { width: 420px; }\n"
    "  </style>\n"
    "  <div class=\"title\">";

// Half the width of an agenda whose size was never measured.
constexpr std::int64_t unmeasuredHalfWidth = 240;

}  // namespace

CueRecord PracticeCues::Canned::record(std::int64_t x, std::int64_t y,
                                       const platform::Clock& clock) const {
    // Read once, so the created and updated times are equal.
    const auto now = clock.now();
    // The markup and data are not part of the record; whoever writes the cue takes them from the
    // canned value.
    return CueRecord(id, name, summary, x, y, /*visible=*/true, std::string(source), liveTask,
                     now, now);
}

// The order matters beyond display: the positions 0 to 3 of PracticeScript's items count places in
// this list.
const std::vector<std::string>& PracticeCues::agendaItems() {
    static const std::vector<std::string> items{"Intros", "Your first cue", "Your next call",
                                                "Next steps"};
    return items;
}

const PracticeCues::Canned& PracticeCues::agenda() {
    static const Canned agenda = [] {
        std::string summary = "Live agenda for the setup call with Vuda: ";
        JSONValue::Array items;
        for (std::size_t i = 0; i < agendaItems().size(); ++i) {
            summary += (i > 0 ? ", " : "") + agendaItems()[i];
            items.emplace_back(JSONValue::Object{{"text", agendaItems()[i]}, {"state", "todo"}});
        }
        summary += ".";
        return Canned{"practice-agenda",
                      "Agenda",
                      std::move(summary),
                      440,
                      std::string(agendaHTML),
                      JSONValue(JSONValue::Object{{"items", std::move(items)}}),
                      std::string(agendaTask)};
    }();
    return agenda;
}

PracticeCues::Canned PracticeCues::nameTag(std::string_view name) {
    std::string html(nameTagOpening);
    // A name such as "A<B" becomes "A&lt;B" here, while the summary below keeps it as typed
    // because it is not markup.
    html += escapedHTML(name);
    html += "</div>\n</div>";
    return Canned{"practice-name-tag", "Name tag", "Name tag: " + std::string(name), 420,
                  std::move(html), std::nullopt, std::nullopt};
}

std::pair<std::int64_t, std::int64_t> PracticeCues::position(
    const Canned& cue, const std::optional<CueRecord>& agenda) {
    constexpr std::pair<std::int64_t, std::int64_t> topLeft{60, 64};
    if (!agenda) {
        return topLeft;
    }
    // A measured agenda at x 60 and 440 wide has its centre at 60 + 220 = 280, left of the middle
    // at 960, so a 420-wide name tag goes to x 1860 - 420 = 1440. Unmeasured, the centre is taken
    // as 300. A centre exactly on the middle counts as the right half and gives the top-left
    // corner.
    const std::int64_t centre =
        agenda->x + (agenda->width ? *agenda->width / 2 : unmeasuredHalfWidth);
    if (centre < Workspace::canvasWidth / 2) {
        return {1860 - cue.width, 64};  // the right edge 60 pixels in from the canvas's
    }
    return topLeft;
}

std::string PracticeCues::escapedHTML(std::string_view text) {
    return text::htmlEscaped(text);
}

}  // namespace dorediz::agent
