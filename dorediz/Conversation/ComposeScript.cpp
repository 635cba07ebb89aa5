/*
 * Turns a message into a typing timeline that is the same on every run. The constructor splits the
 * text into characters and records where each ends in bytes and when it lands; frame then maps
 * elapsed time to a character count, and prefix maps a count back to text. Nothing changes after
 * construction, so frames can be asked for in any order.
 */
#include "dorediz/Conversation/ComposeScript.h"

#include <algorithm>
#include <cmath>

#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::conversation {

namespace {

constexpr double kFirstGap = 0.55;
constexpr double kSpaceFactor = 1.3;
constexpr double kPauseAfterPunctuation = 4;

double jitter(std::size_t i) {
    // The fractional part of a scaled sine scatters over 0 to 1 yet depends on the index alone,
    // which keeps the rhythm repeatable.
    const double x = std::sin(12.9898 * static_cast<double>(i)) * 43758.5453;
    return x - std::floor(x);
}

bool endsClause(std::string_view c) {
    return c == "," || c == ":" || c == ".";
}

}  // namespace

ComposeScript::ComposeScript(std::string text, std::optional<std::string> attachment,
                             std::optional<std::string> link)
    : text_(std::move(text)), attachment_(std::move(attachment)), link_(std::move(link)) {
    const std::vector<std::string_view> characters = text::characters(text_);
    ends_.reserve(characters.size());
    landings_.reserve(characters.size());
    double at = 0;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string_view c = characters[i];
        // Offsets stay valid when the script is copied or moved, where views into the text might
        // not.
        ends_.push_back(static_cast<std::size_t>(c.data() + c.size() - text_.data()));
        // A space after a comma with jitter 0.5 takes (0.55 + 0.45) * 1.3 + 4 = 5.3 units.
        double gap = i == 0 ? kFirstGap : kFirstGap + 0.9 * jitter(i);
        if (c == " ") {
            gap *= kSpaceFactor;
            if (i > 0 && endsClause(characters[i - 1])) {
                gap += kPauseAfterPunctuation;
            }
        }
        at += gap;
        landings_.push_back(at);
    }
    // Dividing by the total makes the last landing 1. A single letter totals 0.55 and is left
    // unscaled, so it lands just past halfway.
    const double scale = landings_.empty() || landings_.back() < 1 ? 1 : landings_.back();
    for (double& landing : landings_) {
        landing /= scale;
    }
}

std::string_view ComposeScript::prefix(std::size_t count) const {
    if (count == 0) {
        return {};
    }
    return std::string_view(text_).substr(0, ends_[std::min(count, ends_.size()) - 1]);
}

double ComposeScript::typingDuration() const {
    // 20 characters are held up to 0.7 s, 50 take 1 s, and 100 are held down to 1.5 s.
    return std::clamp(0.02 * static_cast<double>(ends_.size()), 0.7, 1.5);
}

ComposeScript::Frame ComposeScript::frame(double at, bool reduceMotion) const {
    const bool attaching = attachment_.has_value();
    if (reduceMotion) {
        return {false, attaching, ends_.size(), false};
    }
    Frame f;
    const double start = typingStart();
    const double duration = typingDuration();
    const double progress = (at - start) / duration;
    if (progress > 0) {
        // The landings only grow, so the characters at or below the progress are a prefix.
        f.typed = static_cast<std::size_t>(std::upper_bound(landings_.begin(), landings_.end(), progress) -
                                           landings_.begin());
    }
    f.attachPressed = attaching && at >= attachPressFrom && at < attachPressUntil;
    f.attached = attaching && at >= attachedFrom;
    // With an attachment and 50 characters, typing runs from 1.1 to 2.1 s and the message is sent
    // at 2.4 s.
    f.sent = at >= start + duration + sendAfterTyping;
    return f;
}

}  // namespace dorediz::conversation
