// The getting-started list's derived values and texts, by table.
#include <gtest/gtest.h>

#include "dorediz/Home/GettingStartedState.h"

namespace dorediz::home {
namespace {

using Look = GettingStartedState::Look;
using model::CallApp;
namespace Texts = GettingStartedTexts;

TEST(GettingStartedState, FollowsTheDoneSetAndTheFoldFlagThroughEveryState) {
    struct Case {
        const char* name;
        std::set<Step> done;
        bool folded;
        bool shown;
        bool pathDone;
        std::optional<Step> next;
        std::vector<Step> rows;
        int count;
        bool open;
        Look look;
        const char* label;
    };
    const Case cases[] = {
        {"nothing done", {}, false, true, false, Step::callApp, {Step::assistant, Step::live}, 0, true,
         Look::inProgress, "Any time"},
        {"nothing done, folded", {}, true, true, false, Step::callApp, {Step::assistant, Step::live}, 0, false,
         Look::folded, "Any time"},
        {"the first card done: the optional background is next",
         {Step::callApp}, false, true, false, Step::background, {Step::assistant, Step::live}, 1, true,
         Look::inProgress, "Any time"},
        {"an extra done before the path", {Step::live}, false, true, false, Step::callApp, {Step::assistant}, 0, true,
         Look::inProgress, "Any time"},
        {"the path done without the background",
         {Step::callApp, Step::check, Step::ready, Step::call, Step::live}, false, true, true, Step::background,
         {Step::background, Step::assistant}, 4, true, Look::finished, "Next"},
        {"the path done and folded: open anyway", {Step::callApp, Step::check, Step::ready, Step::call}, true, true,
         true, Step::background, {Step::background, Step::assistant, Step::live}, 4, true, Look::finished, "Next"},
        {"everything done",
         {Step::callApp, Step::background, Step::check, Step::ready, Step::call, Step::assistant, Step::live}, false,
         true, true, std::nullopt, {}, 4, true, Look::finished, "Next"},
        {"three of four", {Step::callApp, Step::background, Step::check, Step::call}, false, true, false, Step::ready,
         {Step::assistant, Step::live}, 3, true, Look::inProgress, "Any time"},
        {"hidden by the onboarding model", {Step::callApp}, true, false, false, Step::background,
         {Step::assistant, Step::live}, 1, false, Look::hidden, "Any time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GettingStartedState state = GettingStartedState::make({c.done, c.folded, c.shown});
        EXPECT_EQ(state.pathDone, c.pathDone);
        EXPECT_EQ(state.next, c.next);
        EXPECT_EQ(state.rows, c.rows);
        EXPECT_EQ(state.count, c.count);
        EXPECT_EQ(state.total, 4);
        EXPECT_EQ(state.open, c.open);
        EXPECT_EQ(state.look, c.look);
        EXPECT_EQ(state.rowsLabel(), QString::fromUtf8(c.label));
        EXPECT_EQ(state.countText(), QStringLiteral(" · %1 of 4").arg(c.count));
    }
}

TEST(GettingStartedTexts, GiveEachStepItsSymbolPlaceAndDoneLine) {
    struct Case {
        Step step;
        const char* symbol;
        std::optional<int> number;
        const char* title;
        const char* doneLine;
    };
    const Case cases[] = {
        {Step::callApp, "video", 1, "Pick Dorediz Camera", "A call app picked Dorediz Camera."},
        {Step::background, "person.and.background.dotted", std::nullopt, "Your background",
         "dorediz’s blur. Cues stay sharp."},
        {Step::check, "viewfinder", 2, "Check your call app", "It shows your cues whole and sharp."},
        {Step::ready, "sparkles", 3, "Something to show", "Yours is ready to show."},
        {Step::call, "person.2", 4, "Show it on a call", "You showed it on a call."},
        {Step::assistant, "link", std::nullopt, "Connect Claude or ChatGPT", "Your assistant can write cues."},
        {Step::live, "waveform", std::nullopt, "Let a live cue follow a call", "A live cue followed your call."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(Texts::symbol(c.step), c.symbol);
        EXPECT_EQ(Texts::number(c.step), c.number);
        EXPECT_EQ(Texts::title(c.step), QString::fromUtf8(c.title));
        EXPECT_FALSE(Texts::description(c.step).isEmpty());
        EXPECT_EQ(Texts::doneLine(c.step, std::nullopt, core::BackgroundMode::blur), QString::fromUtf8(c.doneLine));
    }
}

TEST(GettingStartedTexts, NameTheCallAppThatPickedTheCameraWithItsFirstLetterUpperCased) {
    const std::string longName(200, 'z');
    struct Case {
        std::optional<std::string> pickedIn;
        QString line;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("A call app picked Dorediz Camera.")},
        {std::string(), QStringLiteral("A call app picked Dorediz Camera.")},
        {std::string("zoom"), QStringLiteral("Zoom picked Dorediz Camera.")},
        {std::string("Microsoft Teams"), QStringLiteral("Microsoft Teams picked Dorediz Camera.")},
        {std::string("Élan"), QStringLiteral("Élan picked Dorediz Camera.")},
        {std::string("élan"), QStringLiteral("Élan picked Dorediz Camera.")},
        // A base letter and its combining accent are one grapheme: both stay together.
        {std::string("e\u0301lan"), QString::fromUtf8("E\u0301lan picked Dorediz Camera.")},
        {std::string("google chrome"), QStringLiteral("Google chrome picked Dorediz Camera.")},
        // A program's own name, as it is.
        {std::string("gst-launch-1.0"), QStringLiteral("gst-launch-1.0 picked Dorediz Camera.")},
        {longName, QStringLiteral("Z") + QString(199, 'z') + QStringLiteral(" picked Dorediz Camera.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pickedIn.value_or("(none)"));
        EXPECT_EQ(Texts::doneLine(Step::callApp, c.pickedIn, core::BackgroundMode::none), c.line);
    }
}

TEST(GettingStartedTexts, ReadTheBackgroundModeTheCallAppsAndTheBlurAdvice) {
    EXPECT_EQ(Texts::doneLine(Step::background, std::nullopt, core::BackgroundMode::none),
              QStringLiteral("None: your room as it is."));
    EXPECT_EQ(Texts::doneLine(Step::background, std::nullopt, core::BackgroundMode::image),
              QStringLiteral("Your picture. Cues stay sharp."));
    struct Case {
        std::optional<CallApp> app;
        const char* check;
        const char* picker;
        const char* blur;
    };
    const Case cases[] = {
        {CallApp::zoom, "Zoom", "Zoom", "Use dorediz’s blur: Zoom’s blurs your cues too."},
        {CallApp::meet, "Meet", "Google Meet", "Use dorediz’s blur: Meet’s blurs your cues too."},
        {CallApp::teams, "Teams", "Microsoft Teams", "Use dorediz’s blur: Teams’ blurs your cues too."},
        {CallApp::other, "your call app", "Something else", "Use dorediz’s blur: your call app’s blurs your cues too."},
        {std::nullopt, nullptr, nullptr, "Use dorediz’s blur: your call app’s blurs your cues too."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blur);
        if (c.app) {
            EXPECT_EQ(Texts::checkName(*c.app), QString::fromUtf8(c.check));
            EXPECT_EQ(Texts::pickerName(*c.app), QString::fromUtf8(c.picker));
        }
        EXPECT_EQ(Texts::blurLine(c.app), QString::fromUtf8(c.blur));
    }
}

}  // namespace
}  // namespace dorediz::home
