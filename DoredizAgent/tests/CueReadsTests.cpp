#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "DoredizAgent/Live/CueReads.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "platform/system/ManualClock.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;

// Whatever happens to the files, the remembered reads give what the workspace reads now.
TEST(CueReads, ReadsGiveWhatTheWorkspaceGivesWhateverHappensToTheFiles) {
    testing::TempFolder folder;
    platform::ManualClock clock;
    Workspace workspace(folder.path() / "workspace", clock);
    workspace.prepare();
    const auto add = [&](const std::string& id, const char* data) {
        CueRecord record(id, "Cue " + id, "A cue", 64, 64, true, std::nullopt,
                         std::optional<std::string>("Follow"), clock.now(), clock.now());
        workspace.writeCue(record, "<div>" + id + "</div>", JSONValue::parse(data));
    };
    const auto inPlace = [&](const std::string& id, const char* name, const std::string& bytes) {
        std::ofstream(workspace.cueFolderURL(id) / name, std::ios::trunc) << bytes;
    };
    add("one", R"({"state": "open"})");
    add("two", R"({"state": "open"})");
    CueReads reads(workspace);
    const auto progress = [&](const std::string& id, const char* data) {
        Workspace::StoredProgress stored;
        std::vector<fs::path> unsynced;
        workspace.snapshotAndWriteCueProgress(id, JSONValue::parse(data), unsynced, &stored);
        reads.wrote(id, stored);
    };
    const struct {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"as written", [] {}},
        {"read again unchanged", [] {}},
        {"data replaced, same size", [&] { workspace.writeCueData("one", JSONValue::parse(R"({"state": "done"})")); }},
        {"data rewritten in place, same size", [&] { inPlace("one", "data.json", R"({"state": "gone"})"); }},
        {"progress written here", [&] { progress("two", R"({"state": "done"})"); }},
        {"data rewritten in place right after", [&] { inPlace("two", "data.json", R"({"state": "halfway"})"); }},
        {"progress written here, then replaced before it was told", [&] {
             Workspace::StoredProgress stored;
             std::vector<fs::path> unsynced;
             workspace.snapshotAndWriteCueProgress("two", JSONValue::parse(R"({"state": "late"})"),
                                                   unsynced, &stored);
             workspace.writeCueProgress("two", JSONValue::parse(R"({"state": "else"})"));
             reads.wrote("two", stored);
         }},
        {"record rewritten in place", [&] {
             auto record = *workspace.cue("two");
             record.name = "Cue 2!";
             inPlace("two", "cue.json", Workspace::encodeRecord(record));
         }},
        {"record malformed", [&] { inPlace("two", "cue.json", "{"); }},
        {"data a link", [&] {
             fs::remove(workspace.cueFolderURL("one") / "data.json");
             fs::create_symlink(workspace.cueFolderURL("two") / "data.json",
                                workspace.cueFolderURL("one") / "data.json");
         }},
        {"a cue added", [&] { add("three", R"({"items": [1, 2]})"); }},
        {"a cue removed", [&] { fs::remove_all(workspace.cueFolderURL("one")); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(reads.cues(), workspace.cues());
        for (const char* id : {"one", "two", "three"}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(reads.cue(id), workspace.cue(id));
            EXPECT_EQ(reads.cueData(id), workspace.cueData(id));
        }
    }
    EXPECT_FALSE(reads.cue("../one"));
}

}  // namespace
}  // namespace dorediz::agent
