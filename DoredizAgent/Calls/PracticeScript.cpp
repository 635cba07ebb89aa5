/*
 * Holds the practice call as a table of steps, with lookups over it. makeSteps() lays the steps
 * out in playing order, and clips() is derived from them, so a clip added to the script joins the
 * list by itself. File paths are formed from the same clip names. Coach lines may still contain
 * the cue token and go through coach() before they are shown.
 */
#include "DoredizAgent/Calls/PracticeScript.h"

#include "platform/system/Folders.h"

namespace dorediz::agent {

namespace {

using Beat = PracticeScript::Beat;
using Look = PracticeScript::Look;
using Wait = PracticeScript::Wait;
using Item = PracticeScript::Item;
using Move = PracticeScript::Move;
using Step = PracticeScript::Step;
using Clip = PracticeScript::Clip;

// Indexed by the enumerator's value, so the order must be that of Beat: showCue is 3 and gives
// "show_cue". Reordering only one of the two would silently give beats each other's names.
constexpr std::array<std::string_view, 6> beatNames{"camera",   "small_talk", "intros",
                                                    "show_cue", "talk",       "close"};

// The fields are filled by position: beat, clip or wait, coach, coach after a skip, look, move.
// The two coach lines have the same type, so swapping them would still compile.
std::vector<Step> makeSteps() {
    std::vector<Step> steps;
    steps.push_back({Beat::camera, Wait::switchCamera,
                     "Vuda sees your plain camera. Click ⌃ next to Stop Video and pick Dorediz "
                     "Camera.",
                     std::nullopt, Look::cameraMenu, std::nullopt});
    // The second line belongs to the camera wait just before, and replaces the first when that
    // wait was skipped. The clips after the other two waits follow the same pattern, so a wait and
    // the clip behind it should move together.
    steps.push_back({Beat::smallTalk, Clip{"vuda-1-smalltalk"},
                     "That’s you on Dorediz Camera, cues and all. It’s what everyone on your "
                     "calls will see.",
                     "Switched for you. In your call app it’s the same: pick Dorediz Camera, once.",
                     Look::camera, std::nullopt});
    // The phrase times the move through this clip's captions, so a new recording or caption text
    // needs this phrase checked too.
    steps.push_back({Beat::intros, Clip{"vuda-2-intros"}, std::nullopt, std::nullopt,
                     std::nullopt,
                     Move{Item::intros(), "quick intros",
                          "Look at your agenda. It moved to Intros on its own: dorediz follows "
                          "the call."}});
    steps.push_back({Beat::showCue, Clip{"vuda-3-ask"}, std::nullopt, std::nullopt, std::nullopt,
                     Move{Item::firstCue(), std::nullopt, std::nullopt}});
    // The line still holds the token; coach() has to put the cue's name in.
    steps.push_back({Beat::showCue, Wait::showCue,
                     "Vuda wants to see it. Click the eye next to {cue} in the dorediz widget.",
                     std::nullopt, Look::widget, std::nullopt});
    steps.push_back({Beat::showCue, Clip{"vuda-3-like"},
                     "One click, and it’s on your camera. No screen to share, and your face "
                     "stays on the call.",
                     "Shown for you this time. On a real call it’s one click on the eye.",
                     Look::camera, std::nullopt});
    steps.push_back({Beat::talk, Clip{"vuda-4-ask"}, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt});
    // The move has no phrase because a wait has no clip whose captions could time it.
    steps.push_back({Beat::talk, Wait::speak,
                     "Answer Vuda out loud. A sentence about your next call will do.",
                     std::nullopt, std::nullopt, Move{Item::nextCall(), std::nullopt, std::nullopt}});
    // The coach line reports the move made in the speaking step before; this step's own move then
    // takes the agenda to its last item.
    steps.push_back({Beat::close, Clip{"vuda-5-close"},
                     "dorediz heard you, and your agenda moved to Your next call.",
                     "On a real call, what you say moves the agenda on.", Look::camera,
                     Move{Item::nextSteps(), "that’s it", std::nullopt}});
    return steps;
}

}  // namespace

std::string_view PracticeScript::rawValue(Beat beat) {
    return beatNames[static_cast<std::size_t>(beat)];
}

// Compares through rawValue(), so both directions use one table. The match is exact: "small_talk"
// is found, "smallTalk" is not.
std::optional<PracticeScript::Beat> PracticeScript::beat(std::string_view raw) {
    for (Beat b : allBeats) {
        if (rawValue(b) == raw) {
            return b;
        }
    }
    return std::nullopt;
}

int PracticeScript::number(Beat beat) {
    return static_cast<int>(beat) + 1;
}

const Item& Item::intros() {
    static const Item item{{"intro"}, 0};
    return item;
}

// The fuller phrase stands first because the words are tried in order; the single word is the
// fallback. Position 1 is "Your first cue" in the practice agenda.
const Item& Item::firstCue() {
    static const Item item{{"first cue", "cue"}, 1};
    return item;
}

const Item& Item::nextCall() {
    static const Item item{{"next call", "call"}, 2};
    return item;
}

const Item& Item::nextSteps() {
    static const Item item{{"next step", "step"}, 3};
    return item;
}

// A step holds either a clip or a wait, so when this is empty, wait() has the value, and the other
// way round.
std::optional<std::string> Step::clip() const {
    if (const auto* c = std::get_if<Clip>(&kind)) {
        return c->name;
    }
    return std::nullopt;
}

std::optional<PracticeScript::Wait> Step::wait() const {
    if (const auto* w = std::get_if<Wait>(&kind)) {
        return *w;
    }
    return std::nullopt;
}

const std::vector<Step>& PracticeScript::steps() {
    static const std::vector<Step> steps = makeSteps();
    return steps;
}

const std::vector<std::string>& PracticeScript::clips() {
    // The nine steps yield six clip names, as the three waits are passed over; with the listening
    // clip the list has seven.
    static const std::vector<std::string> clips = [] {
        std::vector<std::string> names;
        for (const Step& step : steps()) {
            if (auto name = step.clip()) {
                names.push_back(std::move(*name));
            }
        }
        // No step plays this clip, so the loop above cannot find it and it is added by hand.
        names.emplace_back(listeningClip);
        return names;
    }();
    return clips;
}

std::filesystem::path PracticeScript::folder() {
    return platform::Folders::resources() / "practice";
}

// The extension is appended to the name as it stands, so "vuda-3-ask" gives "vuda-3-ask.mp4";
// whether the file exists is not checked.
std::filesystem::path PracticeScript::clipFile(std::string_view clip) {
    return folder() / (std::string(clip) + ".mp4");
}

std::filesystem::path PracticeScript::captionFile(std::string_view clip) {
    return folder() / (std::string(clip) + ".vtt");
}

std::string PracticeScript::coach(std::string_view text, std::string_view cueName) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // The search resumes behind the token in the source text and never looks at what was inserted,
    // so a cue that is itself named "{cue}" is not replaced again. For the name Agenda, "next to
    // {cue} in" becomes "next to “Agenda” in".
    for (std::size_t at = text.find(cueToken); at != std::string_view::npos;
         at = text.find(cueToken, from)) {
        out.append(text.substr(from, at - from));
        out.append("“");
        out.append(cueName);
        out.append("”");
        from = at + cueToken.size();
    }
    // Adds what follows the last token. Without a token `from` is still 0 and this is the whole
    // text; with a token at the very end it is an empty piece.
    out.append(text.substr(from));
    return out;
}

}  // namespace dorediz::agent
