// The state the guide controller fills for its card: the reopen hint's sentence and the
// published scene and hint.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dorediz/Guide/CallAppGuideState.h"

namespace dorediz::guide {
namespace {

TEST(ReopenHintTest, TheLineNamesTheAppAndHowToStartItAgain) {
    struct Case {
        ReopenHint hint;
        std::string line;
    };
    const std::vector<Case> cases{
        {{"Zoom", std::nullopt},
         "Not in the list? Zoom was open before Dorediz Camera arrived. Quit it (Ctrl+Q) and open it again."},
        {{"Google Chrome", "chrome://restart"},
         "Not in the list? Google Chrome was open before Dorediz Camera arrived. Type chrome://restart in its "
         "address bar; your tabs come back."},
        // A page that is there but empty is still a page: the text says so rather than guess.
        {{"Firefox", ""},
         "Not in the list? Firefox was open before Dorediz Camera arrived. Type  in its address bar; your tabs "
         "come back."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint.app);
        EXPECT_EQ(c.hint.line(), c.line);
    }
}

TEST(CallAppGuideStateTest, StartsWithNoSceneAndNoHintAndAnnouncesChanges) {
    CallAppGuideState state;
    EXPECT_EQ(state.scene(), std::nullopt);
    EXPECT_EQ(state.reopen(), std::nullopt);

    std::vector<std::optional<GuideScene>> seen;
    auto subscription = state.scene.subscribe([&](const std::optional<GuideScene>& scene) { seen.push_back(scene); });
    GuideScene scene;
    scene.step = 1;
    scene.ring = GuideRing::step(2);
    state.scene.set(scene);
    state.reopen.set(ReopenHint{"Teams", std::nullopt});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::nullopt);
    EXPECT_EQ(seen[1], scene);
    EXPECT_EQ(state.reopen()->app, "Teams");
}

TEST(GuideSceneTest, ScenesAreEqualFieldByField) {
    GuideScene base;
    base.step = 0;
    base.target = QRectF(10, 20, 30, 40);
    base.ring = GuideRing::step(1);
    base.anchor = QRectF(0, 0, 800, 600);
    struct Case {
        const char* name;
        void (*change)(GuideScene&);
    };
    const std::vector<Case> cases{
        {"step", [](GuideScene& s) { s.step = 1; }},
        {"no step", [](GuideScene& s) { s.step.reset(); }},
        {"target", [](GuideScene& s) { s.target = QRectF(11, 20, 30, 40); }},
        {"ring", [](GuideScene& s) { s.ring = GuideRing::mirror(); }},
        {"ring number", [](GuideScene& s) { s.ring = GuideRing::step(2); }},
        {"anchor", [](GuideScene& s) { s.anchor.reset(); }},
        {"in meeting", [](GuideScene& s) { s.inMeeting = true; }},
    };
    EXPECT_EQ(base, GuideScene(base));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuideScene other = base;
        c.change(other);
        EXPECT_NE(base, other);
    }
}

}  // namespace
}  // namespace dorediz::guide
