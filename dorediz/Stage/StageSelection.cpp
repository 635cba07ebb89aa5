// Selecting, measuring, hit-testing, the context menu, the keys and the card actions. The
// resize, the compact offer and the undo offer are in StageResize.cpp.

#include "dorediz/Stage/StageSelection.h"

#include <Qt>

#include <algorithm>
#include <cmath>

#include "platform/runtime/MainThread.h"

namespace dorediz::model {

namespace {

using agent::CueScale;

// A record's scale as the stage draws it: absent, non-finite or non-positive count as 1, the
// rest is held to the range the workspace allows.
double usableScale(const std::optional<double>& scale) {
    if (!scale || !std::isfinite(*scale) || *scale <= 0) {
        return 1;
    }
    return std::clamp(*scale, CueScale::range.lower, CueScale::range.upper);
}

std::string trimmed(const std::string& text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

StageSelection::StageSelection(StageAgent& agent, OverlayInputBridge* bridge) : agent_(agent), bridge_(bridge) {
    const auto restart = [this, guard = lifetime_.guard()](const auto&) {
        if (guard && active_) {
            scheduleMeasure();
        }
    };
    const auto moved = [this, restart](const auto& value) {
        hitDirty_ = true;
        restart(value);
    };
    subscriptions_.push_back(agent_.cues().subscribe(moved));
    subscriptions_.push_back(agent_.onCamera().subscribe(moved));
    subscriptions_.push_back(measured.subscribe([this](const auto&) { hitDirty_ = true; }));
    subscriptions_.push_back(agent_.themeCSS().subscribe(restart));
    subscriptions_.push_back(agent_.styleBase().subscribe(restart));
    subscriptions_.push_back(agent_.quickEdits().subscribe([this, guard = lifetime_.guard()](const auto&) {
        if (guard) {
            changed.set(changed() + 1);
        }
    }));
}

StageSelection::~StageSelection() {
    lifetime_.end();
    keyMonitor_.reset();
}

// ---- Derived

const agent::CueRecord* StageSelection::record(const std::string& id) const {
    const std::vector<agent::CueRecord>& cues = agent_.cues()();
    const auto found = std::find_if(cues.begin(), cues.end(), [&](const agent::CueRecord& c) { return c.id == id; });
    return found == cues.end() ? nullptr : &*found;
}

std::optional<std::string> StageSelection::selectedID() const {
    const std::optional<std::string>& id = agent_.selectedCueID()();
    if (!id || agent_.onCamera()().count(*id) == 0 || measured().count(*id) == 0) {
        return std::nullopt;
    }
    return id;
}

bool StageSelection::slideUp() const {
    return agent_.slide()().has_value();
}

std::optional<StageSelection::Box> StageSelection::box(const std::string& id) const {
    const agent::CueRecord* cue = record(id);
    return cue ? boxOf(*cue) : std::nullopt;
}

std::optional<StageSelection::Box> StageSelection::boxOf(const agent::CueRecord& cue) const {
    const auto found = measured().find(cue.id);
    if (found == measured().end()) {
        return std::nullopt;
    }
    const double s = usableScale(cue.scale);
    const double f = s / std::max(found->second.scale, 0.01);
    return Box{static_cast<double>(cue.x), static_cast<double>(cue.y), found->second.width * f,
               found->second.height * f, s};
}

std::optional<StageSelection::Box> StageSelection::shownBox(const std::string& id) const {
    if (resize() && resize()->id == id) {
        return resize()->drag.box;
    }
    return box(id);
}

double StageSelection::floor(const std::string& id) const {
    const auto found = measured().find(id);
    const double measuredFloor = found == measured().end() ? 1 : found->second.floor;
    return CueScale::floor(measuredFloor, agent_.cueHTML(id).value_or(std::string()));
}

bool StageSelection::working(const std::string& id) const {
    return agent_.quickEdits()().count(id) > 0;
}

std::optional<std::pair<std::string, StageSelection::Box>> StageSelection::selectedBox() const {
    const std::optional<std::string> id = selectedID();
    if (!id) {
        return std::nullopt;
    }
    const std::optional<Box> b = box(*id);
    if (!b) {
        return std::nullopt;
    }
    return std::pair{*id, *b};
}

bool StageSelection::canResize() const {
    const auto selected = selectedBox();
    return selected && !working(selected->first);
}

bool StageSelection::canSmaller() const {
    const auto selected = selectedBox();
    return selected && (CueScale::smaller(selected->second.scale, floor(selected->first)) ||
                        !working(selected->first));
}

bool StageSelection::canBigger() const {
    const auto selected = selectedBox();
    return selected &&
           CueScale::bigger(selected->second.scale, CueScale::maximum(selected->second, std::nullopt)).has_value();
}

// ---- Lifecycle

void StageSelection::start() {
    platform::MainThread::assertCurrent("StageSelection");
    if (active_) {
        return;
    }
    active_ = true;
    scheduleMeasure();
    keyMonitor_ = agent_.monitorKeys([this, guard = lifetime_.guard()](const StageKey& key) {
        return guard && handle(key);
    });
}

void StageSelection::stop() {
    cancelResize();
    active_ = false;
    cancelMeasure();
    keyMonitor_.reset();
}

// ---- Measuring

void StageSelection::cancelMeasure() {
    measureTask_.cancel();
    ++measureGeneration_;
}

void StageSelection::scheduleMeasure() {
    if (!active_) {
        return;
    }
    cancelMeasure();
    measureTask_ = platform::MainTimer::after(
        measureQuiet,
        [this, guard = lifetime_.guard()] {
            if (!guard) {
                return;
            }
            std::vector<std::string> ids;
            std::map<std::string, double> scales;
            const std::set<std::string>& onCamera = agent_.onCamera()();
            for (const agent::CueRecord& cue : agent_.cues()()) {
                if (onCamera.count(cue.id) > 0 && scales.emplace(cue.id, usableScale(cue.scale)).second) {
                    ids.push_back(cue.id);
                }
            }
            measuring_ = measureRun(this, guard, measureGeneration_, std::move(ids), std::move(scales));
        },
        agent_.clock());
}

platform::Task<void> StageSelection::measureRun(StageSelection* self, platform::Lifetime::Guard guard,
                                                std::uint64_t generation, std::vector<std::string> ids,
                                                std::map<std::string, double> scales) {
    std::vector<agent::CanvasRender::Measurement> measurements;
    try {
        platform::Task<std::vector<agent::CanvasRender::Measurement>> task = self->agent_.measure(std::move(ids));
        measurements = co_await std::move(task);
    } catch (...) {
        // A failed render measures nothing; the cards stay as they were until the next one.
        co_return;
    }
    if (!guard || self->measureGeneration_ != generation) {
        co_return;
    }
    std::map<std::string, Measured> next;
    for (const agent::CanvasRender::Measurement& m : measurements) {
        if (m.width <= 0 || m.height <= 0) {
            continue;
        }
        const auto scale = scales.find(m.id);
        const double floor = std::isfinite(m.floor) ? m.floor : 1;
        next.emplace(m.id, Measured{static_cast<double>(m.width), static_cast<double>(m.height),
                                    scale == scales.end() ? 1 : scale->second, floor, m.radius});
    }
    if (next != self->measured()) {
        self->measured.set(std::move(next));
    }
}

// ---- Hit testing, clicks and the menu

std::optional<std::string> StageSelection::cue(CanvasPoint at) const {
    if (hitDirty_) {
        // The boxes in cue order, each id's taken from its first record; rebuilt after a change.
        hitBoxes_.clear();
        std::map<std::string_view, std::optional<Box>> first;
        const std::set<std::string>& onCamera = agent_.onCamera()();
        for (const agent::CueRecord& cue : agent_.cues()()) {
            if (onCamera.count(cue.id) == 0) {
                continue;
            }
            const auto [entry, added] = first.emplace(cue.id, std::nullopt);
            if (added) {
                entry->second = boxOf(cue);
            }
            if (entry->second) {
                hitBoxes_.emplace_back(cue.id, *entry->second);
            }
        }
        hitDirty_ = false;
    }
    for (auto it = hitBoxes_.rbegin(); it != hitBoxes_.rend(); ++it) {
        const Box& b = it->second;
        if (at.x >= b.x && at.x < b.x + b.width && at.y >= b.y && at.y < b.y + b.height) {
            return it->first;
        }
    }
    return std::nullopt;
}

void StageSelection::clearGhostOffer() {
    if (ghost()) {
        clearUndo();
    }
}

void StageSelection::stageClicked(std::optional<CanvasPoint> at) {
    clearGhostOffer();
    agent_.selectCue(at ? cue(*at) : std::nullopt);
}

std::optional<std::vector<ActionMenuItem>> StageSelection::stageMenu(CanvasPoint at) {
    const std::optional<std::string> id = cue(at);
    if (!id) {
        return std::nullopt;
    }
    clearGhostOffer();
    agent_.selectCue(id);
    const bool busy = working(*id);
    const platform::Lifetime::Guard guard = lifetime_.guard();
    std::vector<ActionMenuItem> items;
    items.push_back({"Ask dorediz…", "sparkles", "", !busy, std::nullopt, [this, guard] {
                         if (guard) {
                             asking.set(true);
                         }
                     }});
    items.push_back(ActionMenuItem::line());
    for (ActionMenuItem& item : cardItems(id, false)) {
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<ActionMenuItem> StageSelection::moreMenu() {
    return cardItems(selectedID(), true);
}

std::vector<ActionMenuItem> StageSelection::cardItems(const std::optional<std::string>& id, bool deleteApart) {
    const bool busy = id && working(*id);
    const platform::Lifetime::Guard guard = lifetime_.guard();
    const auto action = [this, guard](void (StageSelection::*act)()) {
        return [this, guard, act] {
            if (guard) {
                (this->*act)();
            }
        };
    };
    std::vector<ActionMenuItem> items;
    items.push_back({"Bigger", "arrow.up.left.and.arrow.down.right", "Ctrl++", canBigger(), std::nullopt,
                     action(&StageSelection::bigger)});
    items.push_back({"Smaller", "arrow.down.right.and.arrow.up.left", "Ctrl+-", canSmaller(), std::nullopt,
                     action(&StageSelection::smaller)});
    items.push_back({"More compact", "rectangle.compress.vertical", "", selectedID().has_value() && !busy,
                     std::nullopt, [this, guard] {
                         if (!guard) {
                             return;
                         }
                         if (const std::optional<std::string> selected = selectedID()) {
                             compact(*selected, "menu");
                         }
                     }});
    if (!slideUp()) {
        const std::optional<std::string> held = id ? agent_.deleteHeld(*id) : std::nullopt;
        items.push_back(ActionMenuItem::line());
        items.push_back({"Duplicate", "plus.square.on.square", "", id.has_value(), std::nullopt,
                         action(&StageSelection::duplicate)});
        items.push_back({"Hide", "eye.slash", "", id.has_value(), std::nullopt, action(&StageSelection::hide)});
        if (deleteApart) {
            items.push_back(ActionMenuItem::line());
        }
        items.push_back({"Delete", "trash", "", id && !held, held, action(&StageSelection::remove)});
    }
    return items;
}

void StageSelection::stageDragging(bool flag) {
    if (dragging() != flag) {
        dragging.set(flag);
    }
    if (!flag) {
        scheduleMeasure();
    }
}

// ---- Keys

bool StageSelection::handle(const StageKey& key) {
    if (!active_ || (!selectedID() && !ghost()) || !key.activeWindow) {
        return false;
    }
    if (resize()) {
        if (key.key == Qt::Key_Escape) {
            cancelResize();
            return true;
        }
        return false;
    }
    if (key.control && !key.alt && !key.meta) {
        if (key.text == "+" || key.text == "=") {
            bigger();
        } else if (key.text == "-" || key.text == "_") {
            smaller();
        } else {
            return false;
        }
        return selectedID().has_value();
    }
    if (key.key == Qt::Key_Escape && !key.control && !key.alt && !key.meta && !key.shift) {
        if (key.textFocus) {
            return false;
        }
        deselect();
        return true;
    }
    return false;
}

// ---- Card actions

void StageSelection::bigger() {
    const auto selected = selectedBox();
    if (resize() || !selected) {
        return;
    }
    const Box& b = selected->second;
    const double maximum = CueScale::maximum(b, std::nullopt);
    const std::optional<double> next = CueScale::bigger(b.scale, maximum);
    if (!next) {
        return;
    }
    rescale(StageAgent::ScaleChange::bigger, b, *next,
            maximum <= *next ? CueScale::Drag::Limit::max : CueScale::Drag::Limit::none);
}

void StageSelection::smaller() {
    const auto selected = selectedBox();
    if (resize() || !selected) {
        return;
    }
    const Box& b = selected->second;
    const double f = floor(selected->first);
    const std::optional<double> next = CueScale::smaller(b.scale, f);
    if (!next) {
        compact(selected->first, "smaller");
        return;
    }
    rescale(StageAgent::ScaleChange::smaller, b, *next,
            f >= *next ? CueScale::Drag::Limit::floor : CueScale::Drag::Limit::none);
}

void StageSelection::duplicate() {
    const std::optional<std::string> id = selectedID();
    if (!id || slideUp()) {
        return;
    }
    const platform::Clock::TimePoint started = agent_.clock().uptime();
    const std::optional<std::string> copy = agent_.duplicateCue(*id);
    if (!copy || agent_.entries()().empty()) {
        return;
    }
    const agent::ConversationEntry entry = agent_.entries()().back();
    agent_.selectCue(copy);
    showUndo(entry, id, std::nullopt);
    reportEdit("duplicate", "app", millisecondsSince(started));
}

void StageSelection::hide() {
    hideOrDelete(false);
}

void StageSelection::remove() {
    hideOrDelete(true);
}

void StageSelection::hideOrDelete(bool deleting) {
    const std::optional<std::string> id = selectedID();
    if (!id || slideUp() || (deleting && agent_.deleteHeld(*id))) {
        return;
    }
    const platform::Clock::TimePoint started = agent_.clock().uptime();
    const std::optional<Box> before = box(*id);
    if (deleting) {
        agent_.deleteCue(*id);
    } else {
        agent_.setVisible(*id, false);
    }
    const std::vector<agent::ConversationEntry>& entries = agent_.entries()();
    if (entries.empty() || entries.back().cueID != id) {
        return;
    }
    showUndo(entries.back(), id, before);
    reportEdit(deleting ? "delete" : "hide", "app", millisecondsSince(started));
}

void StageSelection::ask(const std::string& text) {
    const std::string instruction = trimmed(text);
    if (asking()) {
        asking.set(false);
    }
    const std::optional<std::string> id = selectedID();
    if (instruction.empty() || !id || working(*id)) {
        return;
    }
    agent_.quickEdit(instruction, *id, false, box(*id), [this, guard = lifetime_.guard()](std::int64_t ms) {
        if (guard) {
            reportEdit("ask", "agent", ms);
        }
    });
}

// ---- Reports

std::int64_t StageSelection::millisecondsSince(platform::Clock::TimePoint since) const {
    return std::llround(std::chrono::duration<double, std::milli>(agent_.clock().uptime() - since).count());
}

void StageSelection::reportEdit(std::string action, std::string path, std::int64_t ms, std::optional<double> from,
                                std::optional<double> to, std::optional<std::string> limit,
                                std::optional<std::string> source) {
    ::dorediz::Telemetry::CueQuickEdit event;
    event.action = std::move(action);
    event.path = std::move(path);
    event.ms = ms;
    event.from = from;
    event.to = to;
    event.limit = std::move(limit);
    event.source = std::move(source);
    agent_.report(event);
}

}  // namespace dorediz::model
