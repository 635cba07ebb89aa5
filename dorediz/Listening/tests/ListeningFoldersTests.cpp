#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "dorediz/Listening/tests/ListeningRunTesting.h"
#include "dorediz/Listening/tests/ListeningSessionTesting.h"

namespace dorediz::listening {
namespace {

using namespace std::chrono_literals;
using testing::RunRig;
using Status = ListeningSession::Status;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ListeningFolders, ARunsFolderIsHandedOverKeptOrDeletedAtClose) {
    struct Case {
        const char* name;
        bool recorded;
        bool keep;
        bool claims;
        bool results;           // "results.jsonl" written
        const char* line;       // logged at close; empty: none
        bool stays;             // in the sessions folder after close
        bool taken;             // moved into the record
    };
    const std::vector<Case> cases{
        {"neither recorded nor kept", false, false, false, false, "", false, false},
        {"recorded and taken by its record", true, false, true, true,
         "Listening: the call's record took the session", false, true},
        {"recorded, not claimed", true, false, false, true, "", false, false},
        {"kept and recorded: the record still takes it", true, true, true, true,
         "Listening: the call's record took the session", false, true},
        {"kept", false, true, false, true, "Listening: kept the session at ", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRig rig;
        // Set before start(), because the setting already shows while the run is live:
        // results.jsonl is looked for before stop().
        rig.defaults().set("dev.keepSessions", c.keep);
        int asked = 0;
        rig.session->isRecorded = [&] { return c.recorded; };
        const fs::path record = rig.records() / "record-1";
        std::optional<std::string> claimedID;
        // The return value tells the session whether the folder was taken. After false the session
        // still decides its fate, which in the unclaimed case means deletion.
        rig.session->onClosed = [&](const std::string& id, const fs::path& folder) {
            ++asked;
            claimedID = id;
            if (!c.claims) {
                return false;
            }
            // rename() does not create the target's parent, so the record's folder has to exist
            // first. Sessions and records lie under one scratch folder, which keeps the move
            // within a single file system; across two it would throw.
            fs::create_directories(record);
            fs::rename(folder, record / folder.filename());
            return true;
        };
        ::testing::internal::CaptureStderr();
        rig.session->start(std::nullopt, false);
        rig.pump(10ms);
        ASSERT_TRUE(rig.session->status().isListening());
        // Read while the run is live. After the close the folder may be deleted or moved, and
        // at(0) would throw on an empty list.
        const fs::path folder = rig.sessionFolders().at(0);
        const std::string transcriptID = rig.session->transcript()->id();
        // The file is expected when the run is recorded or kept. Of the five cases only the first
        // has both flags false, and only that one expects no file.
        EXPECT_EQ(fs::exists(folder / "results.jsonl"), c.results);
        EXPECT_EQ(rig.source().hasTracks, false) << "this build's recorder gives no tracks";
        rig.session->stop();
        rig.pump();
        const std::string logged = ::testing::internal::GetCapturedStderr();
        // The hand-over is offered once for a recorded run and not at all otherwise, so a run that
        // is merely kept does not reach onClosed.
        EXPECT_EQ(asked, c.recorded ? 1 : 0);
        if (c.recorded) {
            EXPECT_EQ(claimedID, transcriptID);
        }
        // An empty string is found in any text, so without this guard the cases that expect no
        // line would seem to check one.
        if (*c.line) {
            EXPECT_TRUE(contains(logged, c.line)) << logged;
        }
        // This line depends on the setting alone. It is expected in the fourth case too, although
        // the record takes the folder there and nothing stays behind.
        if (c.keep) {
            EXPECT_TRUE(contains(logged, "Listening: keeping this session at " + folder.string()));
        }
        EXPECT_EQ(fs::exists(folder), c.stays);
        EXPECT_EQ(fs::exists(record / folder.filename() / "audio.pcm"), c.taken);
    }
}

TEST(ListeningFolders, ARecordedRunGetsTheCallsTracksWhenTheRecorderGivesThem) {
    RunRig rig;
    rig.session->isRecorded = [] { return true; };
    // The session's parts are fixed at construction; a session with a tracks maker of its own.
    struct NoTracks final : CallAudioTrackSink {
        void append(const AudioBuffer&, AudioChannel, double) override {}
        void finish(double) override {}
    };
    ListeningParts parts;
    fs::path given;
    parts.tracks = [&](const fs::path& folder) {
        given = folder;
        return std::make_shared<NoTracks>();
    };
    bool hadTracks = false;
    parts.capture = [&](bool, std::shared_ptr<CallAudioTrackSink> tracks) {
        hadTracks = tracks != nullptr;
        // The source fails its start with "stop here", so the run gets no further than the capture
        // and these parts can do without transcriber makers.
        return std::make_shared<testing::StandInSource>(rig.clock, testing::Behaviour{{}, {}, "stop here"});
    };
    parts.sessionsFolder = rig.sessions();
    // Declared after the rig and the locals that the lambdas in its parts refer to, so it is
    // destroyed before them.
    ListeningSession session(rig.clock, parts);
    // A cloud start without a credential function fails before it makes a source, and then the
    // capture lambda with its check would not run.
    session.cloudCredential = []() -> platform::Task<ListeningCredential> { co_return ListeningCredential{}; };
    session.isRecorded = [] { return true; };
    session.start(std::nullopt, false);
    rig.pump();
    EXPECT_TRUE(hadTracks);
    // The tracks maker gets the run's own folder, a direct child of the sessions folder, not the
    // sessions folder itself.
    EXPECT_EQ(given.parent_path(), rig.sessions());
}

TEST(ListeningFolders, TwoRunsInOneSecondGetDifferentFolders) {
    RunRig rig;
    // One time is used for both calls, so the stamps in the two names are equal and only the part
    // after them can keep the folders apart.
    const auto now = rig.clock.now();
    const fs::path a = ListeningSession::makeSessionDirectory(rig.sessions(), now);
    const fs::path b = ListeningSession::makeSessionDirectory(rig.sessions(), now);
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::is_directory(a));
    EXPECT_TRUE(fs::is_directory(b));
    // The first 21 characters are the stamp and its closing dash: 10 for the date, 1 for the T, 8
    // for the time, 1 for the Z and 1 for the dash.
    EXPECT_EQ(a.filename().string().substr(0, 21), "2026-01-01T00-00-00Z-");
    // The mask drops the set-id and sticky bits, leaving the nine access bits. They must equal
    // 0700: the owner may do everything, group and others nothing.
    EXPECT_EQ(fs::status(rig.sessions()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(ListeningFolders, ASessionsFolderThatIsALinkIsNotUsed) {
    RunRig rig;
    fs::create_directories(rig.folder() / "elsewhere");
    // The link needs an existing parent, but the sessions path itself must still be free or
    // creating the link would fail.
    fs::create_directories(rig.sessions().parent_path());
    fs::create_directory_symlink(rig.folder() / "elsewhere", rig.sessions());
    ::testing::internal::CaptureStderr();
    rig.session->start(std::nullopt, false);
    rig.pump();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.session->status().kind, Status::Kind::failed);
    EXPECT_TRUE(contains(rig.session->status().message, "sessions folder")) << rig.session->status().message;
    // The log puts the error number before the text. ELOOP is the POSIX error for a symbolic link
    // met where none may be followed.
    EXPECT_TRUE(contains(logged, " " + std::to_string(ELOOP) + ": filesystem error: cannot use the sessions folder"))
        << logged;
    // An empty target shows that nothing was created through the link, and the empty list of
    // sources shows that the folder is checked before any capture is made.
    EXPECT_TRUE(fs::is_empty(rig.folder() / "elsewhere"));
    EXPECT_TRUE(rig.sources.empty());
}

TEST(ListeningFolders, AFolderDeletedByHandDuringARunStillLetsTheRunEnd) {
    RunRig rig;
    std::vector<std::string> lines;
    rig.session->onLine = [&](const agent::TranscriptLine& line) { lines.push_back(line.text); };
    rig.session->start(std::nullopt, false);
    rig.pump(10ms);
    ASSERT_TRUE(rig.session->status().isListening());
    fs::remove_all(rig.sessionFolders().at(0));
    // The transcript cannot be written any more; the lines still flow.
    LiveAudioCaptureStats stats;
    stats.separated = true;
    rig.source().onStats(stats);
    rig.transcriber(AudioChannel::mic).onResult({0, 1, "Still heard.", true, rig.clock.now(), std::nullopt});
    rig.pump(1s);
    EXPECT_EQ(lines, std::vector<std::string>{"Still heard."});
    rig.session->stop();
    rig.pump();
    EXPECT_EQ(rig.session->status(), Status::idle());
    // Closing must cope with the missing folder and must not create it again.
    EXPECT_TRUE(rig.sessionFolders().empty());
}

TEST(ListeningFolders, AKeepSettingThatIsNotABoolMeansOff) {
    RunRig rig;
    // A string is stored where a bool is expected. The run is not recorded either, so
    // results.jsonl could only appear if the setting counted as on.
    rig.defaults().set("dev.keepSessions", "yes");
    rig.session->start(std::nullopt, false);
    rig.pump(10ms);
    ASSERT_TRUE(rig.session->status().isListening());
    EXPECT_FALSE(fs::exists(rig.sessionFolders().at(0) / "results.jsonl"));
    rig.session->stop();
    rig.pump();
    EXPECT_TRUE(rig.sessionFolders().empty());
}

// Puts on disk what earlier runs would have left, before the idle session of the rig is told to
// sweep. Tests call leave() and openRecord() first, then sweepLeftovers().
class SweepTest : public ::testing::Test {
  protected:
    void leave(const std::string& name) {
        fs::create_directories(rig.sessions() / name);
        // The unnamed stream is closed at the end of the statement, so the bytes are written
        // before a sweep can look at them.
        std::ofstream(rig.sessions() / name / "audio.pcm") << "pcm";
    }
    void openRecord(const std::string& name) {
        fs::create_directories(rig.records() / name);
        // The record counts as open because it has no "endedAt"; recovery adds that key, and a
        // test below waits for it.
        std::ofstream(rig.records() / name / "call.json") << "{\"id\":\"" << name << "\"}";
    }
    RunRig rig;
};

TEST_F(SweepTest, LeftoversAreRemovedAfterOpenRecordsAreRecovered) {
    leave("2026-01-01T00-00-00Z-A");
    leave("2026-01-01T00-00-01Z-B");
    openRecord("call-1");
    ::testing::internal::CaptureStderr();
    rig.session->sweepLeftovers();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return rig.sessionFolders().empty(); }));
    // This condition does not come true, so the call just spends 50 ms more. The last folder can
    // be gone before the summary line with the counts is logged.
    platform::testing::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(logged, "Recording: closed 1 call(s) an earlier run left open")) << logged;
    EXPECT_TRUE(contains(logged, "Listening: removed 2 leftover session(s), 0 could not be")) << logged;
}

TEST_F(SweepTest, WithSessionsKeptRecordsAreStillRecoveredAndNothingIsRemoved) {
    rig.defaults().set("dev.keepSessions", true);
    leave("2026-01-01T00-00-00Z-A");
    openRecord("call-1");
    ::testing::internal::CaptureStderr();
    rig.session->sweepLeftovers();
    // With sessions kept no folder disappears, so the sign to wait for is the end time written
    // into the record.
    ASSERT_TRUE(platform::testing::spinUntil(
        [&] { return contains(readText(rig.records() / "call-1" / "call.json"), "endedAt"); }));
    platform::testing::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(logged, "Recording: closed 1 call(s)")) << logged;
    EXPECT_FALSE(contains(logged, "leftover session"));
    EXPECT_EQ(rig.sessionFolders().size(), 1u);
}

TEST_F(SweepTest, AnEmptySessionsFolderLogsNothingAndAStartWaitsForTheSweep) {
    fs::create_directories(rig.sessions());
    ::testing::internal::CaptureStderr();
    rig.session->sweepLeftovers();
    // Called straight after the sweep, with no turn of the event loop between. A start that did
    // not wait could have its new folder removed as a leftover.
    rig.session->start(std::nullopt, false);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return rig.session->status().isListening(); }));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(contains(logged, "Recording:"));
    EXPECT_FALSE(contains(logged, "leftover"));
    EXPECT_EQ(rig.sessionFolders().size(), 1u) << "the new run's folder survives the sweep";
}

}  // namespace
}  // namespace dorediz::listening
