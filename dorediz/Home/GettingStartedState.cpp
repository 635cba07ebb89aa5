/*
 * Turns the set of done steps and two flags into one plain value that says what the checklist
 * shows, and supplies the wording that goes with each step. make() works in a fixed order: the
 * count of done path steps settles whether the path is done, and that result then shapes the rows,
 * the open flag and the look. The text functions keep no state; each maps its arguments to a
 * symbol name or a string, with a fallback for values that no case handles.
 */
#include "dorediz/Home/GettingStartedState.h"

#include <QTextBoundaryFinder>

#include <algorithm>

#include "dorediz/Onboarding/CallApps.h"

namespace dorediz::home {

namespace Steps = agent::GettingStartedSteps;
using model::CallApp;

QString GettingStartedState::rowsLabel() const {
    return pathDone ? QStringLiteral("Next") : QStringLiteral("Any time");
}

// The text starts with a space and a dot so that it can follow other text directly: count 2 and
// total 4 give " · 2 of 4".
QString GettingStartedState::countText() const {
    return QStringLiteral(" · %1 of %2").arg(count).arg(total);
}

GettingStartedState GettingStartedState::make(const Input& input) {
    GettingStartedState state;
    auto done = [&](Step step) { return input.done.count(step) > 0; };
    state.total = static_cast<int>(Steps::path.size());
    // Counts over the path, not over the done set, so a done step outside the path never raises
    // the count or completes the path.
    state.count = static_cast<int>(std::count_if(Steps::path.begin(), Steps::path.end(), done));
    state.pathDone = state.count == state.total;
    // Searches the cards in their own order, not the path, so a next step can remain after the
    // path is done if a card outside the path is still undone.
    for (Step step : Steps::cards) {
        if (!done(step)) {
            state.next = step;
            break;
        }
    }
    std::vector<Step> rows;
    // Optional cards join the rows only once the path is done, and go in ahead of the extras, so
    // they come first in the list.
    if (state.pathDone) {
        std::copy_if(Steps::cards.begin(), Steps::cards.end(), std::back_inserter(rows), Steps::isOptional);
    }
    rows.insert(rows.end(), Steps::extras.begin(), Steps::extras.end());
    // Filtering comes last so that one test covers optional cards and extras alike; copy_if keeps
    // their order.
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(state.rows), [&](Step step) { return !done(step); });
    state.folded = input.folded;
    // A done path overrides the fold: with folded true and the path done, open is true while
    // state.folded still carries the flag as given.
    state.open = state.pathDone || !state.folded;
    // The order of the tests is the precedence: a list that is not shown is hidden even when its
    // path is done, and a done path reads as finished even when folded.
    state.look = !input.shown       ? Look::hidden
                 : state.pathDone   ? Look::finished
                 : state.folded     ? Look::folded
                                    : Look::inProgress;
    return state;
}

namespace GettingStartedTexts {

std::string_view symbol(Step step) {
    switch (step) {
        case Step::callApp: return "video";
        case Step::background: return "person.and.background.dotted";
        case Step::check: return "viewfinder";
        case Step::ready: return "sparkles";
        case Step::call: return "person.2";
        case Step::assistant: return "link";
        case Step::live: return "waveform";
    }
    return "video";
}

QString title(Step step) {
    switch (step) {
        case Step::callApp: return QStringLiteral("Pick Dorediz Camera");
        case Step::background: return QStringLiteral("Your background");
        case Step::check: return QStringLiteral("Check your call app");
        case Step::ready: return QStringLiteral("Something to show");
        case Step::call: return QStringLiteral("Show it on a call");
        case Step::assistant: return QStringLiteral("Connect Claude or ChatGPT");
        case Step::live: return QStringLiteral("Let a live cue follow a call");
    }
    return {};
}

QString description(Step step) {
    switch (step) {
        case Step::callApp: return QStringLiteral("Choose it once as your camera in Zoom, Meet or Teams.");
        case Step::background: return QStringLiteral("Blur, a picture or none. Cues stay sharp.");
        case Step::check: return QStringLiteral("Check it shows your cues whole: a test card and one question.");
        case Step::ready: return QStringLiteral("A cue from one sentence, or your slides as a deck.");
        case Step::call: return QStringLiteral("One click in the widget. Ticks five minutes into a call.");
        case Step::assistant: return QStringLiteral("Your assistant puts things on your camera.");
        case Step::live: return QStringLiteral("An agenda that follows the call while dorediz listens.");
    }
    return {};
}

std::optional<int> number(Step step) {
    const auto at = std::find(Steps::path.begin(), Steps::path.end(), step);
    if (at == Steps::path.end()) {
        return std::nullopt;
    }
    // The offset from the start is zero-based, so the first path step gives 0 + 1 = 1.
    return static_cast<int>(at - Steps::path.begin()) + 1;
}

// Cuts at a grapheme boundary, so a letter with combining marks or a surrogate pair is not split.
// "zoom" has its first boundary at 1 and becomes "Z" + "oom"; empty text has no next boundary and
// comes back unchanged.
QString capitalisedFirst(const QString& text) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = graphemes.toNextBoundary();
    if (end <= 0) {
        return text;
    }
    return text.left(end).toUpper() + text.mid(end);
}

QString doneLine(Step step, const std::optional<std::string>& pickedIn, core::BackgroundMode mode) {
    switch (step) {
        case Step::callApp:
            // A missing name and an empty one get the same general sentence; testing for the
            // missing one first keeps the dereference valid.
            if (!pickedIn || pickedIn->empty()) {
                return QStringLiteral("A call app picked Dorediz Camera.");
            }
            return QString::fromStdString(onboarding::CallApps::sentenceStart(*pickedIn)) +
                   QStringLiteral(" picked Dorediz Camera.");
        case Step::background:
            switch (mode) {
                case core::BackgroundMode::none: return QStringLiteral("None: your room as it is.");
                case core::BackgroundMode::blur: return QStringLiteral("dorediz’s blur. Cues stay sharp.");
                case core::BackgroundMode::image: return QStringLiteral("Your picture. Cues stay sharp.");
            }
            // Without this return, a mode outside the three cases would fall through into the
            // check step's line.
            return {};
        case Step::check: return QStringLiteral("It shows your cues whole and sharp.");
        case Step::ready: return QStringLiteral("Yours is ready to show.");
        case Step::call: return QStringLiteral("You showed it on a call.");
        case Step::assistant: return QStringLiteral("Your assistant can write cues.");
        case Step::live: return QStringLiteral("A live cue followed your call.");
    }
    return {};
}

QString checkName(CallApp app) {
    switch (app) {
        case CallApp::zoom: return QStringLiteral("Zoom");
        case CallApp::meet: return QStringLiteral("Meet");
        case CallApp::teams: return QStringLiteral("Teams");
        case CallApp::other: break;
    }
    return QStringLiteral("your call app");
}

QString pickerName(CallApp app) {
    const std::string_view name = onboarding::CallApps::title(app);
    // A string_view need not end in a null character, so the length is passed along; fromUtf8
    // copies the bytes into the QString.
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QString blurLine(std::optional<CallApp> app) {
    // No known app is treated as CallApp::other, so both reach the general advice after the
    // switch.
    switch (app.value_or(CallApp::other)) {
        case CallApp::zoom: return QStringLiteral("Use dorediz’s blur: Zoom’s blurs your cues too.");
        case CallApp::meet: return QStringLiteral("Use dorediz’s blur: Meet’s blurs your cues too.");
        case CallApp::teams: return QStringLiteral("Use dorediz’s blur: Teams’ blurs your cues too.");
        case CallApp::other: break;
    }
    return QStringLiteral("Use dorediz’s blur: your call app’s blurs your cues too.");
}

}  // namespace GettingStartedTexts

}  // namespace dorediz::home
