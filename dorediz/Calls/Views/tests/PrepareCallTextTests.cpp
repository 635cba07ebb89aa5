// What the prepare-call flow shows, as plain values: the page for the picked call and source,
// the back link, the intro, the start heading, the calls to pick from and the assistant start.
#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/CallList.h"
#include "DoredizAgent/Calls/UpcomingCall.h"
#include "dorediz/Calls/Views/AssistantStart.h"
#include "dorediz/Calls/Views/PrepareCallView.h"
#include "dorediz/Calls/Views/tests/PrepareCallTesting.h"
#include "dorediz/Connect/ConnectionsModel.h"
#include "platform/system/Clock.h"

namespace dorediz::calls {
namespace {

using namespace std::chrono_literals;
using agent::NextCallSource;
using agent::UpcomingCall;
using Kind = PrepareCallScreen::Kind;
using LinkKind = PrepareCallText::Link::Kind;
using ConnectionState = model::ConnectionsModel::State;

using testing::callNamed;
using testing::u;

// ---- What shows, as plain values

TEST(PrepareCallScreen, ThePageFollowsThePickedCallAndSourceAndComparesBySource) {
    struct Case {
        const char* name;
        bool picked;
        std::optional<NextCallSource> source;
        PrepareCallScreen screen;
    };
    const Case cases[] = {
        {"nothing picked", false, std::nullopt, PrepareCallScreen::call()},
        {"a source before the call", false, NextCallSource::assistant, PrepareCallScreen::call()},
        {"a call", true, std::nullopt, PrepareCallScreen::start()},
        {"a file over the start page", true, NextCallSource::powerpoint, PrepareCallScreen::start()},
        {"slides", true, NextCallSource::googleSlides, PrepareCallScreen::detail(NextCallSource::googleSlides)},
        {"interview", true, NextCallSource::interview, PrepareCallScreen::detail(NextCallSource::interview)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(PrepareCallScreen::of(c.picked, c.source) == c.screen);
    }
    EXPECT_FALSE(PrepareCallScreen::detail(NextCallSource::assistant) == PrepareCallScreen::detail(NextCallSource::write));
    EXPECT_TRUE((PrepareCallScreen{Kind::start, NextCallSource::assistant}) == PrepareCallScreen::start())
        << "the source counts only for a source page";
    EXPECT_EQ((PrepareCallScreen{Kind::call, NextCallSource::assistant}).hash(), PrepareCallScreen::call().hash());
    EXPECT_NE(PrepareCallScreen::detail(NextCallSource::assistant).hash(),
              PrepareCallScreen::detail(NextCallSource::write).hash());
    EXPECT_NE(PrepareCallScreen::call().hash(), PrepareCallScreen::start().hash());
}

TEST(PrepareCallText, TheBackLinkIsHomeOnTheFirstPageOrOnceAnsweredAndNoneInTheTour) {
    struct Case {
        const char* name;
        PrepareCallScreen screen;
        bool asks;
        int answered;
        bool inTour;
        LinkKind kind;
        QString help;
    };
    const QString kept = u(PrepareCallText::keptHelp);
    const auto interview = PrepareCallScreen::detail(NextCallSource::interview);
    const Case cases[] = {
        {"call page that asks", PrepareCallScreen::call(), true, 0, false, LinkKind::home, {}},
        {"call page in the tour", PrepareCallScreen::call(), true, 0, true, LinkKind::none, {}},
        {"start page after the call page", PrepareCallScreen::start(), true, 0, false, LinkKind::back, {}},
        {"start page first", PrepareCallScreen::start(), false, 0, false, LinkKind::home, {}},
        {"start page first in the tour", PrepareCallScreen::start(), false, 0, true, LinkKind::none, {}},
        {"call page after the start page", PrepareCallScreen::call(), false, 0, false, LinkKind::back, {}},
        {"interview unanswered", interview, true, 0, false, LinkKind::back, {}},
        {"interview answered", interview, true, 1, false, LinkKind::home, kept},
        {"interview answered in the tour", interview, true, 2, true, LinkKind::none, {}},
        {"slides", PrepareCallScreen::detail(NextCallSource::googleSlides), false, 0, true, LinkKind::back, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareCallText::Inputs in;
        in.asksWhichCall = c.asks;
        in.answered = c.answered;
        in.inTour = c.inTour;
        const PrepareCallText::Link link = PrepareCallText::backLink(c.screen, in);
        EXPECT_EQ(link.kind, c.kind);
        EXPECT_EQ(link.help, c.help);
        EXPECT_EQ(link.title, c.kind == LinkKind::back ? "Back" : c.kind == LinkKind::home ? "Home" : "");
    }
}

TEST(PrepareCallText, TheIntroSaysWhatTheUserListensOnOrToldVudaBeforeTheBase) {
    const QString base = u(": a team update, a demo, a pitch. Skip interviews, catch-ups and calls where they do the "
                           "talking.");
    const auto at = platform::Clock::WallTime{} + 100h;
    struct Case {
        const char* name;
        bool neededNothing;
        std::vector<UpcomingCall> listenOnly;
        std::optional<std::string> answer;
        bool inTour;
        QString before;
    };
    const Case cases[] = {
        {"plain", false, {}, std::nullopt, false, ""},
        {"answer outside the tour", false, {}, "Our Q3 numbers", false, ""},
        {"answer in the tour", false, {}, "Our Q3 numbers", true,
         u("You told Vuda \u201cOur Q3 numbers\u201d Now let\u2019s get a real one ready. ")},
        {"needed nothing, no call", true, {}, "Our Q3 numbers", true, "Then just listen on that one. "},
        {"needed nothing on calls", true, {callNamed("a", "Standup", at), callNamed("b", "Board", at)}, std::nullopt,
         false, u("Then just listen on \u201cBoard\u201d. ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareCallText::Inputs in;
        in.neededNothing = c.neededNothing;
        in.listenOnly = c.listenOnly;
        in.practiceAnswer = c.answer;
        in.inTour = c.inTour;
        EXPECT_EQ(PrepareCallText::intro("Pick one", in), c.before + "Pick one" + base);
    }
}

TEST(PrepareCallText, TheStartHeadingFollowsTheQuestionAskedAndTheCallLineLowercasesOnlyRelativeDays) {
    struct Case {
        const char* name;
        bool asks;
        bool withCall;
        bool neededNothing;
        QString title;
        bool introSubtitle;
    };
    const Case cases[] = {
        {"asked, no call", true, false, false, "Do you already have something to show?", false},
        {"asked, a call", true, true, false, "Do you already have something for this call?", false},
        {"not asked", false, false, false, "Do you already have something for your next call?", true},
        {"not asked, needed nothing", false, true, true, "Do you have something for another call?", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareCallText::Inputs in;
        in.asksWhichCall = c.asks;
        in.neededNothing = c.neededNothing;
        if (c.withCall) {
            in.call = callNamed("a", "Standup", {});
        }
        const PrepareCallText::Heading heading = PrepareCallText::startHeading(in);
        EXPECT_EQ(heading.title, c.title);
        EXPECT_EQ(heading.subtitle, c.introSubtitle
                                        ? PrepareCallText::intro("Think of one where you explain something", in)
                                        : "If not, dorediz asks you a few questions and makes it with you.");
    }
    const auto call = callNamed("a", "Standup", {});
    EXPECT_EQ(PrepareCallText::callLine(call, "Today at 3:00 PM"), QString("Standup, today at 3:00 PM"));
    EXPECT_EQ(PrepareCallText::callLine(call, "Now"), QString("Standup, now"));
    EXPECT_EQ(PrepareCallText::callLine(call, "Friday at 9:00 AM"), QString("Standup, Friday at 9:00 AM"));
    EXPECT_EQ(PrepareCallText::callLine(std::nullopt, "Now"), std::nullopt);

    EXPECT_FALSE(PrepareCallText::showsExamples(PrepareCallScreen::call(), 0));
    EXPECT_TRUE(PrepareCallText::showsExamples(PrepareCallScreen::start(), 0));
    EXPECT_FALSE(PrepareCallText::showsExamples(PrepareCallScreen::detail(NextCallSource::interview), 1));
}

TEST(PrepareCallText, TheCallsAreTheRowsWithACallWithoutTheListenOnlyOnes) {
    const auto at = platform::Clock::WallTime{} + 100h;
    std::vector<agent::CallList::Row> rows(4);
    rows[0].call = callNamed("a", "A", at);
    rows[2].call = callNamed("b", "B", at + 1h);
    rows[3].call = callNamed("c", "C", at + 2h);
    std::vector<std::string> ids;
    for (const UpcomingCall& call : PrepareCallText::calls(rows, {callNamed("b", "renamed", at)})) {
        ids.push_back(call.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
}

TEST(AssistantStartState, StepOneNamesTheFirstConnectionOnlyOnceListedAndTheAskNamesTheCall) {
    using Connection = model::ConnectionsModel::Connection;
    struct Case {
        const char* name;
        ConnectionState state;
        std::optional<std::string> connected;
    };
    const Case cases[] = {
        {"loading", ConnectionState::loading(), std::nullopt},
        {"failed", ConnectionState::failed("offline"), std::nullopt},
        {"none", ConnectionState::loaded({}), std::nullopt},
        {"two", ConnectionState::loaded({Connection{"1", "Claude", {}}, Connection{"2", "ChatGPT", {}}}), "Claude"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AssistantStartState state = AssistantStartState::of(c.state, std::nullopt, false);
        EXPECT_EQ(state.connected, c.connected);
        EXPECT_EQ(state.connectButtons, !c.connected);
        EXPECT_EQ(state.connectTitle,
                  c.connected ? QString::fromStdString(*c.connected) + " is connected." : "Connect it to dorediz once.");
    }
    const QString none = AssistantStartState::of(ConnectionState::loading(), std::nullopt, false).ask;
    EXPECT_TRUE(none.contains("three short slides for my next call, so I can show them")) << none.toStdString();
    const AssistantStartState named =
        AssistantStartState::of(ConnectionState::loading(), callNamed("a", "Board review", {}), true);
    EXPECT_TRUE(named.ask.contains(u("for \u201cBoard review\u201d, so I can"))) << named.ask.toStdString();
    EXPECT_EQ(named.copyTitle, "Copied");
    EXPECT_TRUE(named.waiting);
}

}  // namespace
}  // namespace dorediz::calls
