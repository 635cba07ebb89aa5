/*
 * Turns the measurements a page reports as JSON, together with its pictures, into a text check of
 * the cues and a message that carries both. The constructor keeps the entries it can read, and
 * reported() then writes one line per cue in focus and counts the problems. report() and
 * problems() each return one half of that result, and inputItem() puts the text before the
 * pictures. The hidden and unmeasured cues also shape the report, but the constructor does not
 * fill them from the JSON.
 */
#include "DoredizAgent/Presentation/CanvasRender.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "DoredizAgent/Text/Base64.h"

namespace dorediz::agent {

namespace {

// A missing member and one that is not an integer both read as 0, so a partial measurement is
// still usable.
std::int64_t integerOf(const JSONValue* value) {
    return value ? value->integer().value_or(0) : 0;
}

double numberOf(const JSONValue* value) {
    return value ? value->number().value_or(0) : 0;
}

// An index past the end and an entry that is not a string both give an empty text.
std::string textAt(const JSONValue::Array& list, std::size_t index) {
    if (index >= list.size()) {
        return {};
    }
    const std::string* text = list[index].string();
    return text ? *text : std::string();
}

// Without a focus every cue counts. A focus that is set but empty matches none.
bool inFocus(const CanvasRender::Focus& focus, const std::string& id) {
    return !focus || focus->count(id) > 0;
}

}  // namespace

// Only an object with a string "id" is required. Other members fall back to 0, and a malformed
// text run is skipped without losing the measurement.
std::optional<CanvasRender::Measurement> CanvasRender::Measurement::from(const JSONValue& json) {
    if (!json.object()) {
        return std::nullopt;
    }
    const std::string* id = json.stringMember("id");
    if (!id) {
        return std::nullopt;
    }
    Measurement m;
    m.id = *id;
    m.x = integerOf(json.member("x"));
    m.y = integerOf(json.member("y"));
    m.width = integerOf(json.member("w"));
    m.height = integerOf(json.member("h"));
    m.spillBottom = integerOf(json.member("sb"));
    m.spillRight = integerOf(json.member("sr"));
    m.floor = numberOf(json.member("fs"));
    m.radius = integerOf(json.member("rad"));
    if (const JSONValue* texts = json.member("tx"); texts && texts->array()) {
        for (const JSONValue& entry : *texts->array()) {
            const JSONValue::Array* run = entry.array();
            if (!run || run->empty()) {
                continue;
            }
            const auto px = (*run)[0].number();
            // Written as a negation so that NaN is turned away along with zero and negative sizes.
            if (!px || !(*px > 0)) {
                continue;
            }
            m.texts.push_back({*px, textAt(*run, 1), textAt(*run, 2)});
        }
    }
    return m;
}

// Inside the initializer `pictures` in the parentheses is the parameter, which is moved into the
// member of the same name. Entries of the wrong kind are skipped one by one, so one bad cue does
// not cost the others.
CanvasRender::CanvasRender(const JSONValue& json, std::vector<Picture> pictures)
    : pictures(std::move(pictures)) {
    if (const JSONValue* cues = json.member("cues"); cues && cues->array()) {
        for (const JSONValue& cue : *cues->array()) {
            if (auto m = Measurement::from(cue)) {
                measurements.push_back(std::move(*m));
            }
        }
    }
    if (const JSONValue* errors = json.member("errors"); errors && errors->array()) {
        for (const JSONValue& error : *errors->array()) {
            if (const std::string* text = error.string()) {
                scriptErrors.push_back(*text);
            }
        }
    }
}

std::vector<CanvasRender::Measurement> CanvasRender::focused(const Focus& focus) const {
    std::vector<Measurement> out;
    for (const Measurement& m : measurements) {
        if (inFocus(focus, m.id)) {
            out.push_back(m);
        }
    }
    return out;
}

// The cue's box with a margin around it, cut to the canvas. A box without area gives none, and
// neither does one that lies off the canvas even with its margin.
std::optional<CanvasRender::Rect> CanvasRender::pictureRect(const Measurement& m) {
    if (m.width < 1 || m.height < 1) {
        return std::nullopt;
    }
    const std::int64_t left = std::max<std::int64_t>(0, m.x - pictureMargin);
    const std::int64_t top = std::max<std::int64_t>(0, m.y - pictureMargin);
    const std::int64_t right = std::min(canvasWidth, m.x + m.width + pictureMargin);
    const std::int64_t bottom = std::min(canvasHeight, m.y + m.height + pictureMargin);
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    // The size comes from the clipped edges, so a cue near an edge gets a smaller picture and not
    // a shifted one.
    return Rect{left, top, right - left, bottom - top};
}

std::string CanvasRender::closingProblems(int count) {
    return fmt::format("{} problem{} to fix once, then reply to the user, who has not seen this "
                       "check.",
                       count, count == 1 ? "" : "s");
}

std::string CanvasRender::unmeasuredLine(std::string_view id) {
    return fmt::format("- {} could not be measured: its script leaves or wipes the page, so it "
                       "is left out of this check; make its script only change the cue itself",
                       id);
}

// Builds the text and the problem count in one pass, so the closing line and the number cannot
// disagree. Order: the opening with the pictures, the measured cues, the unmeasured ones, the
// script errors, the closing line.
CanvasRender::Reported CanvasRender::reported(const Focus& focus) const {
    const std::vector<Measurement> shown = focused(focus);
    std::vector<std::string> lines;

    std::string first(opening);
    std::string pictureLine;
    if (pictures.size() == 1) {
        pictureLine = "The picture of " + pictures.front().id + " follows, at full size.";
    } else if (pictures.empty()) {
        // With no cue shown, the missing picture goes unmentioned, and a line further down may say
        // that nothing is visible.
        if (!shown.empty()) {
            pictureLine = "No picture this time.";
        }
    } else {
        std::string ids;
        for (const Picture& p : pictures) {
            ids += (ids.empty() ? "" : ", ") + p.id;
        }
        pictureLine = "Pictures of " + ids + " follow, at full size";
        // Says that some cues have no picture: 3 pictures for 5 shown cues add "(the first 3 of
        // 5)".
        if (pictures.size() < shown.size()) {
            pictureLine += fmt::format(" (the first {} of {})", pictures.size(), shown.size());
        }
        pictureLine += ".";
    }
    if (!pictureLine.empty()) {
        first += " " + pictureLine;
    }
    lines.push_back(std::move(first));

    int problems = 0;
    for (const Measurement& m : shown) {
        std::vector<std::string> parts;
        parts.push_back(fmt::format("- {} {}×{} at {},{}", m.id, m.width, m.height, m.x, m.y));
        if (m.y + m.height > canvasHeight) {
            parts.push_back(
                fmt::format("runs {} px past the bottom of the canvas", m.y + m.height - canvasHeight));
        }
        if (m.x + m.width > canvasWidth) {
            parts.push_back(
                fmt::format("runs {} px past the right edge", m.x + m.width - canvasWidth));
        }
        if (m.spillBottom > 0) {
            parts.push_back(fmt::format(
                "its content runs {} px below its own box: the box is shorter than what is in it",
                m.spillBottom));
        }
        if (m.spillRight > 0) {
            parts.push_back(
                fmt::format("its content runs {} px past the right of its own box", m.spillRight));
        }
        // Compares against every measurement and not just the shown ones, so an overlap with a cue
        // outside the focus is reported too. Two shown, visible cues that overlap each get the
        // remark and so count as two problems.
        for (const Measurement& o : measurements) {
            if (o.id == m.id || hidden.count(o.id) > 0 || o.width < 1 || o.height < 1) {
                continue;
            }
            // The shared width is the nearer right edge minus the farther left edge. A cue at 100
            // with width 200 and another at 250 with width 100 share 300 - 250 = 50 px. Boxes that
            // merely touch give 0, and boxes apart give a negative number.
            const std::int64_t w = std::min(o.x + o.width, m.x + m.width) - std::max(m.x, o.x);
            const std::int64_t h = std::min(o.y + o.height, m.y + m.height) - std::max(m.y, o.y);
            if (w >= 1 && h >= 1) {
                parts.push_back(fmt::format("overlaps {} ({}×{} at {},{}) by {}×{} px", o.id,
                                            o.width, o.height, o.x, o.y, w, h));
            }
        }
        // The first part is just the cue's size and place, so a second one means a problem. A cue
        // counts once however many it has. This must run before the hidden remark is inserted,
        // which is no problem in itself.
        if (parts.size() > 1) {
            ++problems;
        }
        if (hidden.count(m.id) > 0) {
            parts.insert(parts.begin() + 1, "hidden, drawn where it would sit");
        }
        std::string line;
        for (const std::string& part : parts) {
            line += (line.empty() ? "" : " · ") + part;
        }
        lines.push_back(std::move(line));
    }
    bool unmeasuredShown = false;
    for (const std::string& id : unmeasured) {
        if (inFocus(focus, id)) {
            lines.push_back(unmeasuredLine(id));
            ++problems;
            unmeasuredShown = true;
        }
    }
    // An unmeasured cue in focus already has its own line, so nothing is said here about
    // visibility.
    if (shown.empty() && !unmeasuredShown) {
        lines.emplace_back("- none of the cues you changed is visible");
    }
    // Script errors carry no cue id, so they are listed and counted whatever the focus is.
    for (const std::string& error : scriptErrors) {
        lines.push_back("- script error: " + error);
        ++problems;
    }
    lines.push_back(problems > 0 ? closingProblems(problems) : std::string(closingClean));

    Reported out;
    out.problems = problems;
    for (const std::string& line : lines) {
        out.text += (out.text.empty() ? "" : "\n") + line;
    }
    return out;
}

std::string CanvasRender::report(const Focus& focus) const {
    return reported(focus).text;
}

// Builds the whole report again to count, so a caller that needs both the text and the number can
// call reported() once.
int CanvasRender::problems(const Focus& focus) const {
    return reported(focus).problems;
}

// The pictures are not filtered by the focus. With several, each is preceded by its cue's id as a
// label. A single one needs none, because the report's first line already names it.
JSONValue CanvasRender::inputItem(const Focus& focus) const {
    JSONValue::Array content;
    content.push_back(JSONValue::Object{{"type", "input_text"}, {"text", report(focus)}});
    for (const Picture& p : pictures) {
        if (pictures.size() > 1) {
            content.push_back(JSONValue::Object{{"type", "input_text"}, {"text", p.id + ":"}});
        }
        content.push_back(
            JSONValue::Object{{"type", "input_image"},
                              {"detail", "high"},
                              {"image_url", "data:image/jpeg;base64," + text::encodeBase64(std::span<const std::uint8_t>(p.jpeg))}});
    }
    return JSONValue::Object{{"role", "user"}, {"content", std::move(content)}};
}

}  // namespace dorediz::agent
