#pragma once

// A call workspace (a live agenda, a live checklist and a free-form live cue) and the sample
// call played into it against the live stand-in.
#include <gtest/gtest.h>

#include <QUrl>

#include <filesystem>
#include <optional>
#include <random>

#include "DoredizAgent/Live/BackendLive.h"
#include "tools/live-replay/LiveReplay.h"
#include "tools/live-standin/LiveStandin.h"

namespace dorediz::tools::testing {

namespace fs = std::filesystem;
using agent::JSONValue;

inline JSONValue json(const char* text) {
    return JSONValue::parse(text);
}

// The active item paints the whole card in its own colour: red, green, then blue.
inline const char* const agendaHTML = R"(<div class="card" style="width: 320px; height: 160px">
  <div class="row" style="width: 320px; height: 160px"></div>
  <script>
    const root = document.currentScript.closest('.cue');
    dorediz.onData(root, (data) => {
      const colours = ['#ff0000', '#00ff00', '#0000ff'];
      const at = (data.items || []).findIndex((item) => item.state === 'active');
      root.querySelector('.row').style.background = at < 0 ? 'transparent' : colours[at];
    });
  </script>
</div>)";

// Owns a temporary folder for as long as it lives. A copy would share the path, and the first of
// the two destroyed would delete the folder under the other.
struct Scratch {
    fs::path root;
    Scratch() {
        std::random_device seed;
        // The random number keeps test processes running side by side out of each other's folders.
        root = fs::temp_directory_path() / ("live-replay-" + std::to_string(seed()));
        fs::create_directories(root);
    }
    ~Scratch() {
        // The error_code overload is used so that a failed removal does not throw out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

inline agent::Workspace callWorkspace(const fs::path& root) {
    agent::Workspace w(root);
    w.prepare();
    const auto add = [&](const char* id, const char* name, const char* task, std::string html,
                         const char* data) {
        // Cues are stacked by how many exist already: the first lands at y 64, the second at 424,
        // the third at 784.
        const std::int64_t y = 64 + 360 * static_cast<std::int64_t>(w.cues().size());
        agent::CueRecord record(id, name, name, 64, y, true, std::nullopt, std::string(task),
                                w.now(), w.now());
        // An empty html argument asks for a plain card with the cue's name; the agenda brings its
        // own page.
        if (html.empty()) {
            html = std::string("<div class=\"card\">") + name + "</div>";
        }
        w.writeCue(record, html, json(data));
        w.setOnCamera(id, true);
    };
    add("agenda", "Agenda", "Keep the active item on what is being discussed", agendaHTML,
        R"({"items": [{"text": "Budget review", "state": "todo"},
                      {"text": "Hiring plan", "state": "todo"},
                      {"text": "Launch date", "state": "todo"}]})");
    add("checklist", "Before the offsite", "Tick what gets done", "",
        R"({"tasks": [{"text": "Send the invoice", "state": "open"},
                      {"text": "Book the venue", "state": "open"},
                      {"text": "Print the badges", "state": "open"}]})");
    add("notes", "Decision", "Keep the decision summary current", "",
        R"({"decision": "none yet"})");
    return w;
}

// The call workspace with two empty collectors beside the others, and two hidden cues.
inline agent::Workspace questionsWorkspace(const fs::path& root) {
    agent::Workspace w = callWorkspace(root);
    const auto add = [&](const char* id, const char* name, const char* task, const char* data) {
        // The three cues of callWorkspace are already there, so subtracting 3 starts this column
        // at 64 again, with the second collector at 424. The cast to a signed type comes first
        // because the subtraction would otherwise be done unsigned.
        const std::int64_t y = 64 + 360 * (static_cast<std::int64_t>(w.cues().size()) - 3);
        agent::CueRecord record(id, name, name, 1200, y, true, std::nullopt, std::string(task),
                                w.now(), w.now());
        w.writeCue(record, std::string("<div class=\"card\">") + name + "</div>", json(data));
        w.setOnCamera(id, true);
    };
    add("questions", "Questions", "Collect the questions the client asks", R"({"questions": []})");
    add("commitments", "Commitments", "Collect what people promise to do",
        R"({"commitments": []})");
    // The hidden cards the call may offer.
    for (const char* id : {"pricing", "roadmap"}) {
        agent::CueRecord hidden(id, id, id, 64, 600, false, std::nullopt, std::nullopt, w.now(),
                                w.now());
        // Hidden cards are written with no data and without being put on camera, so they can be
        // offered but do not show from the start.
        w.writeCue(hidden, std::string("<div class=\"card\">") + id + "</div>", std::nullopt);
    }
    return w;
}

// The requests of one record of the call (a line, with the held answers and the pause that
// follow it), each as "op body".
struct RequestGroup {
    std::string record;
    std::vector<std::string> requests;
};

// A request body with the context every question carries shortened: the transcript window
// to its first and last line numbers, the rolling memory to its line count (the memory
// writer's own requests keep theirs whole).
inline nlohmann::json compact(nlohmann::json body) {
    // Bodies without a state object, such as those for config, pass through unchanged.
    if (!body.contains("state") || !body["state"].is_object()) {
        return body;
    }
    auto& state = body["state"];
    // Takes everything before the first space, so a line starting "#14 " gives "#14". A line with
    // no space is returned whole, and one that is not a string gives an empty number.
    const auto number = [](const nlohmann::json& line) {
        const std::string text = line.is_string() ? line.get<std::string>() : std::string();
        return text.substr(0, text.find(' '));
    };
    if (state.contains("transcript") && state["transcript"].is_array() &&
        !state["transcript"].empty()) {
        const auto& lines = state["transcript"];
        // The new text is built completely before the assignment replaces the array that lines
        // refers to; lines must not be used as an array after this. Twelve lines from #0 read "#0
        // to #11, 12 lines".
        state["transcript"] = number(lines.front()) + " to " + number(lines.back()) + ", " +
                              std::to_string(lines.size()) + " lines";
    }
    if (state.contains("memory_of_earlier_lines") && state["memory_of_earlier_lines"].is_string()) {
        const std::string memory = state["memory_of_earlier_lines"].get<std::string>();
        // Lines are newlines plus one, so an empty memory reads as "1 lines".
        state["memory_of_earlier_lines"] =
            std::to_string(std::count(memory.begin(), memory.end(), '\n') + 1) + " lines";
    }
    return body;
}

struct CallRun {
    Scratch scratch;
    ReplayScript script;
    std::unique_ptr<LiveStandin> standin;
    std::vector<std::string> printed;
    std::vector<agent::LiveChange> changes;
    std::vector<agent::LiveSuggestion> suggestions;
    std::vector<RequestGroup> groups;
    // Called after each record with its position and the call's workspace.
    std::function<void(std::size_t, const agent::Workspace&)> afterEvent;
    std::function<agent::Workspace(const fs::path&)> makeWorkspace = callWorkspace;

    explicit CallRun(std::optional<nlohmann::json> config = std::nullopt,
                     const char* sample = "standup.jsonl")
        : script(ReplayScript::read(fs::path(LIVE_REPLAY_SAMPLES) / sample)) {
        // Written into the script rather than only passed on, because load() below sets the
        // configuration from the script again and would undo it.
        if (config) {
            (*script.standin)["config"] = *config;
        }
        standin = std::make_unique<LiveStandin>("replay-token", (*script.standin)["config"]);
        standin->load(*script.standin);
    }
    explicit CallRun(ReplayScript played) : script(std::move(played)) {
        standin = std::make_unique<LiveStandin>("replay-token", (*script.standin)["config"]);
        standin->load(*script.standin);
    }
    // Opened anew from the folder on every call, so it shows what was written to disk. It is of
    // use only after play() has filled the folder.
    agent::Workspace workspace() const { return agent::Workspace(scratch.root / "workspace"); }
    fs::path page() const { return pageFolder ? *pageFolder : scratch.root / "page"; }
    std::optional<fs::path> pageFolder;

    void play() {
        const agent::Workspace w = makeWorkspace(scratch.root / "workspace");
        auto transport = std::make_shared<agent::BackendLive>(
            agent::BackendLive::endpoint(QUrl(QString::fromStdString(standin->origin()))),
            [](platform::CancelToken) -> platform::Task<std::string> { co_return "replay-token"; });
        LiveReplay replay(w, transport, page(),
                          [this](const std::string& line) { printed.push_back(line); });
        replay.heldAnswers = [this] { return standin->held(); };
        replay.releaseAnswers = [this] { standin->release(); };
        std::size_t taken = 0;
        // Runs on each record and files the requests that arrived since the last one. The
        // workspace is captured by value, the local counter by reference, which holds because
        // replay.run() returns before play() does.
        replay.afterEvent = [&, w](std::size_t at) {
            const ReplayEvent& event = script.events[at];
            using Kind = ReplayEvent::Kind;
            // A held or pause record adds to the group of the record before it, so late requests
            // are listed with the line that caused them. The first record opens a group whatever
            // its kind.
            if (groups.empty() || (event.kind != Kind::held && event.kind != Kind::pause)) {
                // Indexed by the numeric value of the event's kind, so the order of these names
                // has to follow the enum.
                const char* kinds[] = {"line",  "revise", "echo",  "pause",
                                       "held", "end",    "cards", "dismiss"};
                groups.push_back({event.kind == Kind::line ? event.line.id
                                                           : kinds[static_cast<int>(event.kind)],
                                  {}});
            }
            // A snapshot of the full list each time; only the part from taken onwards is new.
            const auto all = standin->requests();
            for (; taken < all.size(); ++taken) {
                const auto& r = all[taken];
                groups.back().requests.push_back(r.op + " " +
                                                 (r.json ? compact(*r.json).dump() : r.body));
            }
            if (afterEvent) {
                afterEvent(at, w);
            }
        };
        replay.run(script);
        changes = replay.changes();
        suggestions = replay.suggestions();
    }
    // The cue, the array under key and a state in every item must exist, since each is
    // dereferenced unchecked.
    std::vector<std::string> states(const char* id, const char* key) const {
        std::vector<std::string> out;
        const JSONValue data = *workspace().cueData(id);
        for (const auto& item : *data.member(key)->array()) {
            out.push_back(*item.stringMember("state"));
        }
        return out;
    }
};

}  // namespace dorediz::tools::testing
