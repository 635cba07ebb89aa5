#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Overlay/OverlayLayoutSync.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/Iso8601.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using testing::slurp;
using testing::spit;

const std::string empty(OverlayLayoutSync::emptyPayload);

class LayoutSync : public ::testing::Test {
  protected:
    LayoutSync() : w(folder / "workspace", clock), layout(folder / "overlay-layout.json") {
        w.prepare();
        for (const char* id : {"intro", "a", "b"}) {
            const auto created = *platform::parseInternetDateTime("2026-03-01T09:30:00Z");
            w.writeCue(CueRecord(id, std::string("Card ") + id, "s", 50, 60, true, std::nullopt,
                                 std::nullopt, created, created),
                       "<h1 style=\"font-size:32px\">Hi</h1>", std::nullopt);
        }
    }
    std::vector<OverlayLayoutSync::Move> absorb() const {
        return OverlayLayoutSync::absorb(layout, w);
    }
    std::string report(const std::string& components) const {
        return "{\"v\":1,\"components\":{" + components + "}}";
    }
    // Files of the layout's folder other than the layout itself: claims and temporaries
    // must never be left behind.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "overlay-layout.json" && name != "workspace") {
                out.push_back(name);
            }
        }
        return out;
    }

    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
    fs::path layout;
};

TEST_F(LayoutSync, MovesACueAndLeavesTheEmptyReport) {
    spit(layout, report(R"("cue-intro":{"x":100.5,"y":-4,"w":300})"));
    const auto moves = absorb();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].id, "intro");
    EXPECT_EQ(moves[0].name, "Card intro");
    EXPECT_EQ(moves[0].x, 101);
    EXPECT_EQ(moves[0].y, 0);
    ASSERT_TRUE(moves[0].undo);
    EXPECT_TRUE(w.canRestore(*moves[0].undo));
    EXPECT_EQ(w.cue("intro")->x, 101);
    EXPECT_EQ(w.cue("intro")->y, 0);
    EXPECT_EQ(slurp(layout), empty);
    EXPECT_EQ(empty.size(), 23u);
    EXPECT_TRUE(leftovers().empty());

    // The move can be undone like any edit.
    w.restore(*moves[0].undo);
    EXPECT_EQ(w.cue("intro")->x, 50);
}

// A process that dies between claiming the report and putting the empty one back leaves
// its claim; the next absorb adopts it, so the drag is not lost. A live process's claim is
// its own business.
TEST_F(LayoutSync, AClaimLeftByADeadProcessIsAdoptedByTheNextAbsorb) {
    spit(layout, report(R"("cue-a":{"x":700,"y":300})"));
    const pid_t child = ::fork();
    if (child == 0) {
        OverlayLayoutSync::absorb(layout, w, [] { ::_exit(9); });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 9);
    ASSERT_FALSE(fs::exists(layout));
    const std::string live = ".overlay-layout.json.1.claim";  // pid 1 never ends
    spit(folder / live, report(R"("cue-b":{"x":10,"y":10})"));

    spit(layout, report(R"("cue-intro":{"x":5,"y":6})"));  // a newer drag meanwhile
    const auto moves = absorb();
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].id, "a");
    EXPECT_EQ(moves[1].id, "intro");
    EXPECT_EQ(w.cue("a")->x, 700);
    EXPECT_EQ(w.cue("a")->y, 300);
    EXPECT_EQ(w.cue("b")->x, 50);
    EXPECT_EQ(leftovers(), (std::vector<std::string>{live}));
}

TEST_F(LayoutSync, CoordinatesRoundAndClampToTheCanvas) {
    struct Case {
        const char* x;
        const char* y;
        std::int64_t wantX;
        std::int64_t wantY;
    };
    const std::vector<Case> cases{
        {"-0.5", "1079.5", 0, 1080}, {"2000", "5", 1920, 5},      {"1e300", "-1e300", 1920, 0},
        {"0.49", "2.5", 0, 3},       {"1919.5", "-3.5", 1920, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + "," + c.y);
        spit(layout, report(std::string("\"cue-a\":{\"x\":") + c.x + ",\"y\":" + c.y + "}"));
        absorb();
        EXPECT_EQ(w.cue("a")->x, c.wantX);
        EXPECT_EQ(w.cue("a")->y, c.wantY);
    }
}

TEST_F(LayoutSync, IgnoredComponentsAndValues) {
    const std::vector<std::string> components{
        R"("cue-":{"x":1,"y":1})",
        R"("cue--intro":{"x":1,"y":1})",
        R"("cue-Intro":{"x":1,"y":1})",
        R"("card-intro":{"x":1,"y":1})",
        "\"cue-" + std::string(49, 'a') + "\":{\"x\":1,\"y\":1}",
        R"("cue-missing":{"x":1,"y":1})",
        R"("cue-intro":{"x":"1","y":1})",
        R"("cue-intro":{"x":true,"y":1})",
        R"("cue-intro":{"x":1})",
        R"("cue-intro":[1,1])",
        R"("cue-intro":null)",
    };
    for (const std::string& c : components) {
        SCOPED_TRACE(c);
        spit(layout, report(c));
        EXPECT_TRUE(absorb().empty());
        EXPECT_EQ(w.cue("intro")->x, 50);
        // Reached the end, so the report is emptied all the same.
        EXPECT_EQ(slurp(layout), empty);
    }
    EXPECT_TRUE(w.snapshotIDs().empty());
}

TEST_F(LayoutSync, MovesComeInNameOrderAndAnyVersionReads) {
    spit(layout, R"({"v":2,"components":{"cue-b":{"x":7,"y":8},"cue-a":{"x":5,"y":6}}})");
    const auto moves = absorb();
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].id, "a");
    EXPECT_EQ(moves[1].id, "b");
    EXPECT_EQ(w.snapshotIDs().size(), 2u);

    spit(layout, R"({"components":{"cue-a":{"x":9,"y":9}}})");
    EXPECT_EQ(absorb().size(), 1u);
}

TEST_F(LayoutSync, AMoveTheStoreRefusesTakesNoSnapshotHoweverOftenItIsReported) {
    // A live cue whose data went missing: the store refuses to change its record.
    auto live = *w.cue("a");
    live.liveTask = "Track";
    testing::spit(w.cueFolderURL("a") / "cue.json", Workspace::encodeRecord(live));
    for (std::size_t i = 0; i <= Workspace::historyLimit; ++i) {
        spit(layout, report(R"("cue-a":{"x":5,"y":6})"));
        EXPECT_TRUE(absorb().empty());
    }
    EXPECT_EQ(w.cue("a")->x, 50);
    EXPECT_TRUE(w.snapshotIDs().empty());
}

TEST_F(LayoutSync, ConfirmingReportEmptiedWithoutSnapshots) {
    spit(layout, report(R"("cue-a":{"x":50,"y":60},"cue-b":{"x":50.2,"y":59.6})"));
    EXPECT_TRUE(absorb().empty());
    EXPECT_TRUE(w.snapshotIDs().empty());
    EXPECT_EQ(slurp(layout), empty);
}

TEST_F(LayoutSync, UnusableReportsStayUntouched) {
    const std::vector<std::string> reports{
        "",  "not json", R"({"v":1,"components":[]})",  R"({"v":1})", "[1,2]",
        "3", empty,      R"({"v":1,"components":{}} )",
    };
    for (const std::string& r : reports) {
        SCOPED_TRACE(r);
        spit(layout, r);
        const auto before = fs::last_write_time(layout);
        EXPECT_TRUE(absorb().empty());
        EXPECT_EQ(slurp(layout), r);
        EXPECT_EQ(fs::last_write_time(layout), before);
    }
    fs::remove(layout);
    EXPECT_TRUE(absorb().empty());
    EXPECT_FALSE(fs::exists(layout));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(LayoutSync, ReportArrivingMeanwhileIsKeptForNextTime) {
    spit(layout, report(R"("cue-a":{"x":1,"y":2})"));
    const std::string newer = report(R"("cue-b":{"x":3,"y":4})");
    // The renderer writes the way it always does: a temporary, renamed over the layout.
    const auto moves = OverlayLayoutSync::absorb(layout, w, [&] {
        spit(folder / "layout.tmp", newer);
        fs::rename(folder / "layout.tmp", layout);
    });
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].id, "a");
    EXPECT_EQ(slurp(layout), newer);
    EXPECT_TRUE(leftovers().empty());

    const auto next = absorb();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].id, "b");
    EXPECT_EQ(slurp(layout), empty);
}

}  // namespace
}  // namespace dorediz::agent
