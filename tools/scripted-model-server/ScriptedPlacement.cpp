/*
 * Reads the boxes of cues out of two kinds of text, a snapshot list and a render check, and finds
 * places on the canvas where a new box overlaps no visible one. The small parsers take what they
 * recognise off the front of a string_view, and the compound ones work on a copy so that a failed
 * match leaves the caller's text as it was. Both readers produce CueBox values, the form in which
 * freeSpot() takes the boxes to avoid. Nothing is kept between calls.
 */
#include "tools/scripted-model-server/ScriptedPlacement.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace dorediz::tools {

namespace {

constexpr std::string_view separator = " \u00b7 ";
constexpr std::string_view times = "\u00d7";
constexpr std::string_view renderOpening = "From the app, not the user: the render after your changes";

// The pieces are views into `text`, which must outlive them. An empty text gives no lines, and a
// newline at the end adds no empty one.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// Gives at least one field, even for an empty line, so rendered() may call front() on the result.
std::vector<std::string_view> parts(std::string_view line) {
    std::vector<std::string_view> out;
    while (true) {
        const auto at = line.find(separator);
        out.push_back(line.substr(0, at));
        if (at == std::string_view::npos) return out;
        line.remove_prefix(at + separator.size());
    }
}

// A whole number at the start of `text`, taken off it.
std::optional<int> number(std::string_view& text) {
    int value = 0;
    // from_chars accepts a minus sign but no plus or leading space. A value too large for int is
    // an error, and `text` then stays untouched.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

bool take(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// "560×240" taken off the text.
std::optional<std::pair<int, int>> size(std::string_view& text) {
    // Parsing a copy means "560 wide" fails without losing its "560"; `text` moves on only after
    // both numbers are read.
    std::string_view rest = text;
    const auto w = number(rest);
    if (!w || !take(rest, times)) return std::nullopt;
    const auto h = number(rest);
    if (!h) return std::nullopt;
    text = rest;
    return std::make_pair(*w, *h);
}

// "at 64,80" taken off the text.
std::optional<std::pair<int, int>> at(std::string_view& text) {
    std::string_view rest = text;
    if (!take(rest, "at ")) return std::nullopt;
    const auto x = number(rest);
    if (!x || !take(rest, ",")) return std::nullopt;
    const auto y = number(rest);
    if (!y) return std::nullopt;
    text = rest;
    return std::make_pair(*x, *y);
}

// "id 560×240 at 64,80", as the render check opens a cue's line and names a cue it overlaps.
std::optional<CueBox> measured(std::string_view text) {
    // The first space ends the id, so an id cannot hold one. Text after the position is ignored.
    const auto space = text.find(' ');
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    CueBox box;
    box.id = std::string(text.substr(0, space));
    text.remove_prefix(space + 1);
    const auto wh = size(text);
    if (!wh || !take(text, " ")) return std::nullopt;
    const auto xy = at(text);
    if (!xy) return std::nullopt;
    box.width = wh->first;
    box.height = wh->second;
    box.x = xy->first;
    box.y = xy->second;
    return box;
}

bool overlap(int ax, int ay, int aw, int ah, const CueBox& b) {
    const int bw = b.width.value_or(ScriptedPlacement::unmeasuredWidth);
    const int bh = b.height.value_or(ScriptedPlacement::unmeasuredHeight);
    return ax < b.x + bw && b.x < ax + aw && ay < b.y + bh && b.y < ay + ah;
}

}  // namespace

std::vector<CueBox> ScriptedPlacement::snapshot(std::string_view text) {
    std::vector<CueBox> out;
    for (std::string_view line : lines(text)) {
        if (!take(line, "- ")) continue;
        const auto quote = line.find(" \"");
        if (quote == std::string_view::npos || quote == 0) continue;
        // The closing quote counts only with a separator right after it, so quotes inside the
        // cue's text do not end it early. For `- note "Say "hi" now" · visible · at 64,80` the
        // fields start at "visible".
        const auto close = line.find(std::string("\"") + std::string(separator), quote + 2);
        if (close == std::string_view::npos) continue;
        CueBox box;
        box.id = std::string(line.substr(0, quote));
        if (box.id.find(' ') != std::string::npos) continue;
        const auto fields = parts(line.substr(close + 1 + separator.size()));
        if (fields.empty() || (fields[0] != "visible" && fields[0] != "hidden")) continue;
        box.visible = fields[0] == "visible";
        bool placed = false;
        for (std::string_view field : fields) {
            // The field must be used up by the match, so "at 64,80 or so" is not taken as a
            // position.
            if (auto xy = at(field); xy && field.empty()) {
                box.x = xy->first;
                box.y = xy->second;
                placed = true;
            } else if (auto wh = size(field); wh && field.empty()) {
                box.width = wh->first;
                box.height = wh->second;
            }
        }
        if (placed) out.push_back(std::move(box));
    }
    return out;
}

bool ScriptedPlacement::isRenderCheck(std::string_view text) {
    return text.starts_with(renderOpening);
}

std::optional<RenderedCue> ScriptedPlacement::rendered(std::string_view text, std::string_view id,
                                                       std::vector<CueBox>* seen) {
    // Nothing is returned both for a text that is no render check and for an id it does not list;
    // in the second case `seen` is still filled. If the id has several lines, the last one wins.
    if (!isRenderCheck(text)) return std::nullopt;
    std::optional<RenderedCue> out;
    for (std::string_view line : lines(text)) {
        if (!take(line, "- ")) continue;
        const auto fields = parts(line);
        auto box = measured(fields.front());
        if (!box) continue;
        RenderedCue cue;
        for (std::string_view field : fields) {
            if (field == "hidden, drawn where it would sit") box->visible = false;
            if (field.starts_with("runs ") &&
                (field.ends_with("past the bottom of the canvas") || field.ends_with("past the right edge"))) {
                cue.offCanvas = true;
            }
            if (take(field, "overlaps ")) {
                // "other (500×180 at 64,64) by 40×20 px"
                const auto open = field.find(" (");
                const auto shut = field.find(')');
                // " (" is two characters long, so a ")" found after `open` is at least two further
                // on and the length below cannot wrap around. The `continue` skips this field, not
                // the line.
                if (open == std::string_view::npos || shut == std::string_view::npos || shut < open) continue;
                // Rebuilds the form measured() reads: "other (500×180 at 64,64)" becomes "other
                // 500×180 at 64,64".
                const std::string inner =
                    std::string(field.substr(0, open)) + " " + std::string(field.substr(open + 2, shut - open - 2));
                if (auto other = measured(inner)) cue.overlapped.push_back(std::move(*other));
            }
        }
        // Copies must be made before the moves below empty `box` and `cue`. Boxes are added to
        // what `seen` already holds, and a cue may appear more than once.
        if (seen) {
            for (const CueBox& other : cue.overlapped) seen->push_back(other);
            seen->push_back(*box);
        }
        if (box->id == id) {
            cue.box = std::move(*box);
            out = std::move(cue);
        }
    }
    return out;
}

ScriptedPlacement::Spot ScriptedPlacement::spotAt(int width, int height, int across, int down) {
    auto along = [](int length, int whole, int side) {
        // A negative side keeps the margin at the start, a positive one at the end, and 0 centres:
        // 200 in 1000 starts at 400. A length too big for the canvas would give a negative start;
        // it becomes 0, and freeSpot() then rejects it by size.
        const int placed = side < 0 ? margin : side > 0 ? whole - margin - length : (whole - length) / 2;
        return std::max(0, placed);
    };
    return Spot{along(width, canvasWidth, across), along(height, canvasHeight, down), across, down};
}

std::optional<ScriptedPlacement::Spot> ScriptedPlacement::freeSpot(int width, int height, int across,
                                                                   int down, const std::vector<CueBox>& others,
                                                                   std::string_view self) {
    // Corners come first, then the middles of top and bottom, then those of the sides. The centre
    // is not tried.
    static constexpr std::array<std::pair<int, int>, 8> order{{
        {-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {0, -1}, {0, 1}, {-1, 0}, {1, 0},
    }};
    std::vector<std::pair<int, int>> wishes;
    // 0,0 means no wish. A wished place goes first and is simply met again in the fixed order if
    // it was taken.
    if (across != 0 || down != 0) wishes.emplace_back(across, down);
    wishes.insert(wishes.end(), order.begin(), order.end());
    for (const auto& [a, d] : wishes) {
        const Spot spot = spotAt(width, height, a, d);
        if (spot.x + width > canvasWidth || spot.y + height > canvasHeight) continue;
        // Hidden cues do not block a place, nor does the cue being moved, which would otherwise
        // collide with its own old box.
        const bool taken = std::any_of(others.begin(), others.end(), [&](const CueBox& other) {
            return other.visible && other.id != self && overlap(spot.x, spot.y, width, height, other);
        });
        if (!taken) return spot;
    }
    return std::nullopt;
}

}  // namespace dorediz::tools
