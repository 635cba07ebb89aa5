/*
 * Assembles the HTML document that draws the cues: the style sheets first, then the cue list as a
 * script value, then the runtime script. The sheets go in as base, preset, theme and fixed page
 * rules, so at equal weight a later one wins. The list is assigned to window.__CUES__ before the
 * runtime, so it is there when the runtime starts.
 */
#include "DoredizAgent/Presentation/CanvasRender.h"

namespace dorediz::agent {

namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string CanvasRender::page(std::string_view baseCSS, std::string_view presetCSS,
                               std::string_view themeCSS, const std::vector<PageCue>& cues,
                               const std::map<std::string, double>& scales) {
    JSONValue::Array list;
    for (const PageCue& cue : cues) {
        JSONValue::Object entry{{"id", cue.id}, {"x", cue.x}, {"y", cue.y}, {"html", cue.html}};
        if (cue.data) {
            entry.emplace("data", *cue.data);
        }
        // A scale of 1 is left out of the entry, like a missing one.
        if (const auto scale = scales.find(cue.id); scale != scales.end() && scale->second != 1) {
            entry.emplace("scale", scale->second);
        }
        list.emplace_back(std::move(entry));
    }
    std::string cueList = JSONValue(std::move(list)).text(false);
    if (cueList.empty()) {
        cueList = "[]";  // a value JSON cannot hold (NaN); nothing to draw rather than a broken page
    }
    // A "</script>" in a cue's html would otherwise end the script element early. Inside a
    // JavaScript string "<\/" still reads as "</", so the html arrives unchanged.
    replaceAll(cueList, "</", "<\\/");

    std::string out;
    out.reserve(baseCSS.size() + presetCSS.size() + themeCSS.size() + cueList.size() +
                runtime().size() + 512);
    out += "<!doctype html><html><head><meta charset=\"utf-8\">\n<style>";
    out += baseCSS;
    out += "</style>\n<style>";
    out += presetCSS;
    out += "</style>\n<style>";
    out += themeCSS;
    out += "</style>\n<style>";
    out += "html, body { margin: 0; width: 1920px; height: 1080px; overflow: hidden; }\n"
           "body { position: relative; background: radial-gradient(ellipse at 50% 40%, #26262b 0, "
           "#141417 60%, #0a0a0c 100%); }";
    out += "</style>\n</head><body>\n<script>window.__CUES__ = ";
    out += cueList;
    out += ";</script>\n<script>";
    out += runtime();
    out += "</script>\n</body></html>";
    return out;
}

}  // namespace dorediz::agent
