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

struct Scratch {
    fs::path root;
    Scratch() {
        std::random_device seed;
        root = fs::temp_directory_path() / ("live-replay-" + std::to_string(seed()));
        fs::create_directories(root);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

inline agent::Workspace callWorkspace(const fs::path& root) {
    agent::Workspace w(root);
    w.prepare();
    const auto add = [&](const char* id, const char* name, const char* task, std::string html,
                         const char* data) {
        const std::int64_t y = 64 + 360 * static_cast<std::int64_t>(w.cues().size());
        agent::CueRecord record(id, name, name, 64, y, true, std::nullopt, std::string(task),
                                w.now(), w.now());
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

struct CallRun {
    Scratch scratch;
    ReplayScript script = ReplayScript::read(fs::path(LIVE_REPLAY_SAMPLES) / "standup.jsonl");
    std::unique_ptr<LiveStandin> standin;
    std::vector<std::string> printed;
    std::vector<agent::LiveChange> changes;

    explicit CallRun(std::optional<nlohmann::json> config = std::nullopt) {
        if (config) {
            (*script.standin)["config"] = *config;
        }
        standin = std::make_unique<LiveStandin>("replay-token", (*script.standin)["config"]);
        standin->load(*script.standin);
    }
    agent::Workspace workspace() const { return agent::Workspace(scratch.root / "workspace"); }
    fs::path page() const { return pageFolder ? *pageFolder : scratch.root / "page"; }
    std::optional<fs::path> pageFolder;

    void play() {
        const agent::Workspace w = callWorkspace(scratch.root / "workspace");
        auto transport = std::make_shared<agent::BackendLive>(
            agent::BackendLive::endpoint(QUrl(QString::fromStdString(standin->origin()))),
            [](platform::CancelToken) -> platform::Task<std::string> { co_return "replay-token"; });
        LiveReplay replay(w, transport, page(),
                          [this](const std::string& line) { printed.push_back(line); });
        replay.run(script);
        changes = replay.changes();
    }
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
