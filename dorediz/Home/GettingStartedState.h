#pragma once

#include <QString>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Calls/GettingStartedStep.h"
#include "DoredizCore/Control/BackgroundSetting.h"
#include "dorediz/Model/Services.h"

namespace dorediz::home {

using Step = agent::GettingStartedStep;

// What the getting-started list shows, derived from the done set and the fold flag in one
// pass. Pure: no widgets, no models.
struct GettingStartedState {
    enum class Look { inProgress, folded, finished, hidden };
    struct Input {
        const std::set<Step>& done;
        bool folded = false;
        // The onboarding model's `showsGettingStarted`: the tour is done and the list not hidden.
        bool shown = true;
    };

    // Every step of the main path is done.
    bool pathDone = false;
    // The first card not done; none once all are.
    std::optional<Step> next;
    // The optional rows still to do, in order.
    std::vector<Step> rows;
    // Done steps of the main path, of `total`.
    int count = 0;
    int total = 0;
    bool folded = false;
    // The path is done or the list is not folded: the panel and the rows may show.
    bool open = false;
    Look look = Look::inProgress;

    // "Next" with the path done, else "Any time".
    QString rowsLabel() const;
    // " · N of 4".
    QString countText() const;
    static GettingStartedState make(const Input& input);
};

// The steps' texts and symbols, the done lines and the call applications' names, as shown.
namespace GettingStartedTexts {
std::string_view symbol(Step step);
QString title(Step step);
QString description(Step step);
// The step's one-based place in the main path; none outside it.
std::optional<int> number(Step step);
// The line a done card shows instead of its description. `pickedIn` is the recorded name of
// the call application that picked the camera; `mode` the camera's background mode.
QString doneLine(Step step, const std::optional<std::string>& pickedIn, core::BackgroundMode mode);
// The name after "Check ", and the one in the "Which app are your calls in?" popover.
QString checkName(model::CallApp app);
QString pickerName(model::CallApp app);
// The blur advice for the call application (`lastCallApp`, else `callApp`).
QString blurLine(std::optional<model::CallApp> app);
// The text with its first grapheme upper-cased and the rest unchanged.
QString capitalisedFirst(const QString& text);
}  // namespace GettingStartedTexts

}  // namespace dorediz::home
