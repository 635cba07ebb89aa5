#pragma once

// The stage selection over a real session and workspace in a scratch folder, a manual clock
// and a real input ring read back by the core's reader. The cards' rendered sizes come from a
// table standing in for the renderer.

#include <gtest/gtest.h>

#include <QKeyEvent>

#include <cmath>
#include <map>

#include "DoredizAgent/Chat/ChangeLog.h"
#include "DoredizCore/Channels/OverlayInputReader.h"
#include "dorediz/Stage/StageSelection.h"
#include "dorediz/Session/SessionStageAgent.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::session::testing {

using Measurement = agent::CanvasRender::Measurement;
using model::CanvasPoint;
using model::StageKey;
using model::StageSelection;

// The session's stage adapter with the renderer's answers from a table.
class TableAgent final : public SessionStageAgent {
  public:
    using SessionStageAgent::SessionStageAgent;

    platform::Task<std::vector<Measurement>> measure(std::vector<std::string> ids) override {
        ++measures;
        asked = ids;
        std::vector<Measurement> out;
        for (const std::string& id : ids) {
            if (const auto found = sizes.find(id); found != sizes.end()) {
                Measurement m = found->second;
                m.id = id;
                out.push_back(m);
            }
        }
        co_return out;
    }
    std::optional<double> refreshRate() const override { return rate; }
    KeyMonitor monitorKeys(std::function<bool(const StageKey&)> handler) override {
        keys = handler;
        auto token = std::make_shared<int>(0);
        monitor = token;
        return token;
    }

    std::map<std::string, Measurement> sizes;
    int measures = 0;
    std::vector<std::string> asked;
    std::optional<double> rate = 60;
    std::function<bool(const StageKey&)> keys;
    std::weak_ptr<int> monitor;
};

inline Measurement sized(std::int64_t width, std::int64_t height, double floor = 0.5) {
    Measurement m;
    m.width = width;
    m.height = height;
    m.floor = floor;
    m.radius = 12;
    return m;
}

inline StageKey key(int qtKey, std::string text, bool control = false, bool shift = false, bool alt = false) {
    StageKey k;
    k.key = qtKey;
    k.text = std::move(text);
    k.control = control;
    k.shift = shift;
    k.alt = alt;
    return k;
}

class StageTest : public SessionTest {
  protected:
    StageTest() : ringPath(root / "run" / "overlay.input") {}
    ~StageTest() override {
        stage.reset();
        agent.reset();
        // A quick turn still running would outlive the session's renderer.
        if (session) {
            platform::testing::spinUntil([&] { return !session->quickEditsRunning(); }, std::chrono::seconds(60));
        }
    }

    // A card on camera at (x, y); the table's size is what the stage measures.
    void card(const std::string& id, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
              bool visible = true, std::optional<double> scale = std::nullopt,
              std::optional<std::string> html = std::nullopt) {
        agent::CueRecord record(id, "Card " + id, "", x, y, visible, std::nullopt, std::nullopt, {}, {});
        record.scale = scale;
        workspace().writeCue(record, html.value_or("<div class=\"card\"><h1 style=\"font-size:64px\">" + id +
                                                   "</h1></div>"),
                             std::nullopt);
        sizes[id] = sized(width, height);
        if (agent) {
            agent->sizes[id] = sizes[id];
        }
    }

    StageSelection& open() {
        AgentSession& s = make();
        s.start();
        agent = std::make_unique<TableAgent>(s);
        agent->sizes = sizes;
        bridge = std::make_unique<model::OverlayInputBridge>(ringPath);
        reader = std::make_unique<core::OverlayInputReader>(ringPath);
        stage = std::make_unique<StageSelection>(*agent, bridge.get());
        stage->start();
        measureNow();
        bridge->open();  // the reader keeps what the writer sends after it first saw it
        reader->drain(clock.now());
        return *stage;
    }
    void measureNow() {
        clock.advance(StageSelection::measureQuiet);
        platform::testing::settle();
    }
    void select(const std::string& id) {
        const auto b = stage->box(id);
        ASSERT_TRUE(b) << id;
        stage->stageClicked(CanvasPoint{b->x + 1, b->y + 1});
        ASSERT_EQ(stage->selectedID(), id);
    }
    // The preview and clear commands that reached the ring since the last look.
    std::vector<std::string> ring() {
        std::vector<std::string> lines;
        using Command = core::OverlayInputEvent::DrawCommand;
        for (const core::OverlayInputEvent& e : reader->drain(clock.now())) {
            const auto command = e.drawCommand();
            if (command == Command::previewCue) {
                lines.push_back(e.x == core::OverlayInputEvent::previewKey("agenda") ? "cue agenda" : "cue other");
            } else if (command == Command::previewOrigin) {
                const auto packed = static_cast<std::int64_t>(e.x);
                lines.push_back("origin " + std::to_string(packed / 2048) + "," + std::to_string(packed % 2048));
            } else if (command == Command::previewScale) {
                lines.push_back("scale " + std::to_string(std::lround(e.x)));
            } else if (command == Command::previewClear) {
                lines.push_back("clear");
            }
        }
        return lines;
    }
    std::vector<agent::ConversationEntry> changes() const {
        return agent::ChangeLog::changes(session->published.entries());
    }
    std::vector<nlohmann::json> edits() const { return telemetry.named("cue_quick_edit"); }
    double recordScale(const std::string& id) const {
        const auto cue = session->workspace().cue(id);
        return cue ? cue->scale.value_or(1) : -1;
    }
    // The pointer move along the diagonal of a 400 × 200 box dragged by its bottom-right
    // corner that asks for `scale` from 1.
    static std::pair<double, double> towards(double scale) {
        const double diagonal = std::sqrt(400.0 * 400 + 200 * 200);
        const double along = (scale - 1) * diagonal;
        return {along * 400 / diagonal, along * 200 / diagonal};
    }

    fs::path ringPath;
    std::map<std::string, Measurement> sizes;
    std::unique_ptr<TableAgent> agent;
    std::unique_ptr<model::OverlayInputBridge> bridge;
    std::unique_ptr<core::OverlayInputReader> reader;
    std::unique_ptr<StageSelection> stage;
};

}  // namespace dorediz::session::testing
