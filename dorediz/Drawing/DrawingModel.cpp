#include "dorediz/Drawing/DrawingModel.h"
#include "dorediz/Model/AreaServices.h"

#include <Qt>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "dorediz/Drawing/DrawInkText.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::model {

namespace {

constexpr std::string_view inkKey = "drawing.ink";

using Command = core::OverlayInputEvent::DrawCommand;

// The digit keys 1 to 5 pick the tools in their order; the text must be a whole decimal number.
std::optional<Drawing::Tool> toolForText(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    if (value < 1 || value > 5) {
        return std::nullopt;
    }
    return core::OverlayInputEvent::allDrawTools[static_cast<std::size_t>(value - 1)];
}

}  // namespace

DrawingModel::DrawingModel(Environment environment)
    : defaults_(*environment.defaults),
      clock_(environment.clock ? *environment.clock : platform::Clock::system()),
      bridge_(environment.bridge ? *environment.bridge : OverlayInputBridge::shared()),
      report_(std::move(environment.report)) {
    ink.set(inkFromStored(defaults_.getString(inkKey)).value_or(Ink::accent()));
}

void DrawingModel::publish(const core::OverlayInputEvent& event) {
    bridge_.publish(event);
}

void DrawingModel::arm() {
    publish(core::OverlayInputEvent::draw(Command::begin, tool(), clock_));
    publish(core::OverlayInputEvent::draw(ink(), clock_));
}

void DrawingModel::enter() {
    platform::MainThread::assertCurrent("DrawingModel");
    if (isActive()) {
        return;
    }
    enteredAt_ = clock_.now();
    toolsUsed_.clear();
    strokesThisSession_ = 0;
    active.set(true);
    arm();
}

void DrawingModel::leave() {
    platform::MainThread::assertCurrent("DrawingModel");
    if (!isActive()) {
        return;
    }
    active.set(false);
    publish(core::OverlayInputEvent::draw(Command::end, std::nullopt, clock_));
    const platform::Clock::WallTime now = clock_.now();
    const auto since = now - enteredAt_.value_or(now);
    ::dorediz::Telemetry::DrawingUsed used;
    used.strokes = strokesThisSession_;
    used.seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    for (const Tool t : toolsUsed_) {
        used.tools.emplace_back(drawToolName(t));
    }
    std::sort(used.tools.begin(), used.tools.end());
    if (report_) {
        report_(used);
    }
}

void DrawingModel::clear() {
    publish(core::OverlayInputEvent::draw(Command::clear, std::nullopt, clock_));
    strokeCount.set(0);
}

void DrawingModel::willPress() {
    if (!isActive()) {
        return;
    }
    arm();
    strokeCount.set(strokeCount() + 1);
    ++strokesThisSession_;
    toolsUsed_.insert(tool());
}

void DrawingModel::undo() {
    if (strokeCount() < 1) {
        return;
    }
    publish(core::OverlayInputEvent::draw(Command::undo, std::nullopt, clock_));
    strokeCount.set(strokeCount() - 1);
}

bool DrawingModel::handle(const DrawingKey& key) {
    if (!isActive()) {
        return false;
    }
    if (key.key == Qt::Key_Backspace || key.key == Qt::Key_Delete) {
        undo();
        return true;
    }
    if (key.key == Qt::Key_Escape) {
        leave();
        return true;
    }
    if (key.control || key.alt || key.meta) {
        return false;
    }
    const std::optional<Tool> picked = toolForText(key.text);
    if (!picked) {
        return false;
    }
    setTool(*picked);
    return true;
}

void DrawingModel::setTool(Tool next) {
    if (next == tool()) {
        return;
    }
    tool.set(next);
    if (isActive()) {
        publish(core::OverlayInputEvent::draw(Command::begin, next, clock_));
    }
}

void DrawingModel::setInk(Ink next) {
    if (next == ink()) {
        return;
    }
    defaults_.set(inkKey, storedInkText(next));
    ink.set(next);
    if (isActive()) {
        publish(core::OverlayInputEvent::draw(next, clock_));
    }
}

}  // namespace dorediz::model

namespace dorediz::model {

std::unique_ptr<Drawing> makeDrawing(platform::Defaults& defaults, const platform::Clock& clock,
                                     std::function<void(const ::dorediz::Telemetry::Event&)> report) {
    DrawingModel::Environment environment;
    environment.defaults = &defaults;
    environment.clock = &clock;
    environment.report = std::move(report);
    return std::make_unique<DrawingModel>(std::move(environment));
}

}  // namespace dorediz::model
