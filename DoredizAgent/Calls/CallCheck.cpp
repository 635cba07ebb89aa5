/*
 * Converts check answers to and from their stored text and builds the HTML of the two test cards.
 * `cards` calls `card` twice with opposite outer sides, and the layout of a card follows from that
 * side.
 */
#include "DoredizAgent/Calls/CallCheck.h"

#include <array>

namespace dorediz::agent::CallCheck {

std::string_view rawValue(Answer answer) {
    switch (answer) {
        case Answer::whole: return "whole";
        case Answer::blurred: return "blurred";
        case Answer::cut: return "cut";
    }
    return "whole";
}

std::optional<Answer> answerNamed(std::string_view raw) {
    // An answer added to the enum has to be added here too, or its stored text reads back as
    // nothing.
    for (const Answer answer : {Answer::whole, Answer::blurred, Answer::cut}) {
        if (rawValue(answer) == raw) {
            return answer;
        }
    }
    return std::nullopt;
}

std::vector<OverlayComposer::Extra> cards() {
    // The margins match: the left card starts at 60, and the right one ends at 1560 + 300 = 1860,
    // 60 short of 1920.
    return {card("dorediz-check-left", 60, "left"), card("dorediz-check-right", 1560, "right")};
}

OverlayComposer::Extra card(std::string_view id, std::int64_t x, std::string_view outer) {
    const std::string i(id);
    const std::string o(outer);
    const std::string inner = outer == "left" ? "right" : "left";
    // The selectors start with the card's own id, so the two cards can sit on one page with
    // opposite sides and not restyle each other.
    std::string html = "<div class=\"t\">\n  <style>\n    #cue-" + i;
    html += " .t { position: relative; width: " + std::to_string(cardWidth) +
            "px; height: " + std::to_string(cardHeight);
    html += "px; border-radius: 18px; background: #0d0f10; overflow: hidden; box-shadow: 0 18px "
            "48px rgba(0, 0, 0, 0.4); }\n    #cue-" + i;
    html += " .edge { position: absolute; top: 0; bottom: 0; " + o +
            ": 0; width: 26px; background: #c6e64a; }\n    #cue-" + i;
    // 54 px is the 26 px strip plus a 28 px gap. The bars end at 28 + 150 = 178, so the
    // checkerboard at 206 leaves another 28.
    html += " .fine { position: absolute; " + o + ": 54px; " + inner +
            ": 28px; top: 28px; height: 150px; border-radius: 6px; background: "
            "repeating-linear-gradient(90deg, #ffffff 0 3px, #0d0f10 3px 6px); }\n    #cue-" + i;
    html += " .squares { position: absolute; " + o + ": 54px; " + inner +
            ": 28px; top: 206px; bottom: 28px; border-radius: 6px; background: "
            "repeating-conic-gradient(#ffffff 0 25%, #0d0f10 0 50%) 0 0 / 36px 36px; }\n  "
            "</style>\n  <div class=\"edge\"></div>\n  <div class=\"fine\"></div>\n  <div "
            "class=\"squares\"></div>\n</div>";
    return OverlayComposer::Extra{i, std::move(html), x, 64};
}

}  // namespace dorediz::agent::CallCheck
