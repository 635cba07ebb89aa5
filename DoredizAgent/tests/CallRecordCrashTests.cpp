/*
 * Starts a separate writer process that records a call, kills it midway and checks that recovery
 * turns what is left on disk into a closed record. Three audio sessions take different routes: one
 * is moved in from another filesystem, one from a folder beside the record, and one is still
 * outside when the writer dies. Recovery has to bring in the last one, close the record and build
 * a single transcript on the record's own clock. The files are then read back and compared, and a
 * second recovery must find nothing to do.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/CallRecord.h"
#include "DoredizAgent/Calls/CallRecordFiles.h"
#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/tests/CallRecordTesting.h"
#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::decodePNG;
using testing::readJSON;
using testing::readLines;
using testing::readText;
using testing::writeText;

// A temporary folder under /dev/shm (tmpfs), removed at the end.
class TmpfsFolder {
  public:
    // mkdtemp replaces the X characters inside the string itself, so the path is copied only after
    // it succeeds. On failure path_ stays empty, the destructor removes nothing and the test stops
    // at its own check.
    TmpfsFolder() {
        std::string pattern = "/dev/shm/dorediz-test-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            path_ = pattern;
        }
    }
    ~TmpfsFolder() {
        std::error_code ignored;
        if (!path_.empty()) {
            // The error_code overload reports a failure through its argument, where the other one
            // would throw out of a destructor.
            fs::remove_all(path_, ignored);
        }
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A rename cannot cross filesystems, so comparing device numbers proves that moving the first
// session really needs a copy followed by a removal.
dev_t deviceOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_dev;
}

// Echoes are marked before any line is appended, so the store has to remember an id it has not
// seen yet. The revision of "l1" runs for each session although only the first has such a line;
// the transcript expected below shows that it adds nothing to the others.
void writeSession(const fs::path& folder, const std::vector<TranscriptLine>& lines,
                  const std::vector<std::string>& echoes = {}) {
    fs::create_directories(folder);
    writeText(folder / "audio.pcm", std::string(3200, '\0'));
    writeText(folder / "results.jsonl", "{\"final\":true}\n");
    TranscriptStore store(folder / "transcript.jsonl");
    for (const std::string& id : echoes) {
        store.markEcho(id);
    }
    for (const TranscriptLine& line : lines) {
        store.append(line);
    }
    store.revise("l1", "Hello there, everyone", std::nullopt);
    store.close();
}

// What the writer's pictures hold: 3 × 2 opaque pixels from a seed, as straight RGBA.
std::vector<std::uint8_t> writtenPixels(int seed) {
    // The three colour channels grow at different rates, so swapped channels or mixed-up pixels
    // would show. Seed 1 starts with 30, 20, 10 and seed 2 with 60, 40, 20, each with alpha 255,
    // and the last pixel adds 5 to each colour. The values must match what the writer process
    // draws.
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 6; ++i) {
        rgba.push_back(static_cast<std::uint8_t>(seed * 30 + i));
        rgba.push_back(static_cast<std::uint8_t>(seed * 20 + i));
        rgba.push_back(static_cast<std::uint8_t>(seed * 10 + i));
        rgba.push_back(0xFF);
    }
    return rgba;
}

TEST(CallRecordCrash, ARecordKilledMidCallIsClosedWithItsSessionsAndTranscriptOnTheRecordClock) {
    platform::testing::TestFolder folder;
    TmpfsFolder tmpfs;
    ASSERT_FALSE(tmpfs.path().empty()) << "no /dev/shm";
    const fs::path root = folder / "dorediz-calls";
    const fs::path sessions = folder / "sessions";
    const fs::path page = folder / "page";
    fs::create_directories(root);
    ASSERT_NE(deviceOf(tmpfs.path()), deviceOf(root)) << "the sessions must cross devices";

    for (const char* sheet : {"base.css", "preset.css", "theme.css"}) {
        writeText(page / sheet, sheet);
    }
    writeText(page / "files" / "p.png", "page picture");

    // A: on tmpfs, one line revised and one echo marked before its line arrives.
    writeSession(tmpfs.path() / "a",
                 {{"l1", 1, 2, Speaker::you, "Hello"},
                  {"l2", 3, 4.5, Speaker::them, "Hi", std::string("Speaker 1")},
                  {"l3", 3.5, 4, Speaker::you, "Hi"}},
                 {"l3"});
    writeSession(sessions / "b", {{"b1", 0.5, 1.25, Speaker::them, "Shall we start?"}});
    // C: still being written when the app died; its last line is torn.
    writeSession(sessions / "c",
                 {{"c0", 2, 3, Speaker::you, "Early"}, {"c1", 6, 8.5, Speaker::you, "Yes"}});
    {
        // Appending half an object without a newline imitates a write cut short. "c2" must not
        // reach the transcript, while the two whole lines before it must.
        std::ofstream torn(sessions / "c" / "transcript.jsonl", std::ios::app);
        torn << "{\"end\":9,\"id\":\"c2\",\"spea";
    }

    // The first two sessions are passed as full paths, the third only by its folder name, which
    // recovery later looks up under the sessions folder.
    core::testing::PeerProcess writer({CALL_RECORD_WRITER, root.string(), page.string(),
                                       (tmpfs.path() / "a").string(), (sessions / "b").string(),
                                       "c"});
    const auto directory = writer.readLine(30s);
    ASSERT_TRUE(directory);
    // Waiting for this line before the kill makes the state on disk predictable; killing earlier
    // could catch the writer with a session half moved.
    ASSERT_EQ(writer.readLine(30s), std::optional<std::string>("ready"));
    // SIGKILL cannot be caught, so the writer runs no destructors or exit handlers and nothing
    // gets a chance to close the record.
    writer.kill(SIGKILL);
    const auto status = writer.wait(10s);
    ASSERT_TRUE(status);
    // Makes sure the writer died from a signal; had it exited by itself, the record might have
    // been closed normally and the test would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(*status));
    const fs::path record = *directory;
    EXPECT_EQ(record.parent_path(), root);

    EXPECT_FALSE(fs::exists(tmpfs.path() / "a")) << "moved, not copied and left";
    EXPECT_FALSE(fs::exists(sessions / "b"));
    EXPECT_TRUE(fs::exists(sessions / "c"));
    // A call.json without "endedAt" marks the record as still open, and that is what recovery acts
    // on.
    EXPECT_EQ(readJSON(record / "call.json").member("endedAt"), nullptr);

    EXPECT_EQ(CallRecord::recover(root, sessions), 1);

    const JSONValue info = readJSON(record / "call.json");
    EXPECT_EQ(*info.member("cutOff"), JSONValue(true));
    EXPECT_EQ(*info.member("seconds"), JSONValue(41));
    EXPECT_EQ(*info.member("app"), JSONValue("org.example.Meet"));
    const auto started = callrecord::parseMilliseconds(*info.stringMember("startedAt"));
    ASSERT_TRUE(started);
    // The end is worked out from the recorded start plus the record's length, not from the time at
    // which recovery happens to run.
    EXPECT_EQ(*info.stringMember("endedAt"), callrecord::formatMilliseconds(*started + 41s));

    const fs::path audio = record / "audio";
    // Each numbered folder carries the id of its session in a small file, which ties its lines to
    // the clock events in the timeline. Number 3 exists only because recovery moved "c" in.
    EXPECT_EQ(readText(audio / "1" / "session"), "S-A");
    EXPECT_EQ(readText(audio / "2" / "session"), "S-B");
    EXPECT_EQ(readText(audio / "3" / "session"), "S-C");
    EXPECT_EQ(readText(audio / "1" / "audio.pcm"), std::string(3200, '\0'));
    EXPECT_EQ(readText(audio / "1" / "results.jsonl"), "{\"final\":true}\n");
    EXPECT_FALSE(fs::exists(sessions / "c"));

    // Each session is shifted by its own offset: 2 seconds for the first (1 becomes 3), 20 for the
    // second (0.5 becomes 20.5) and 26 for the third (2 becomes 28). "l1" has its revised text,
    // and the echo "l3" is gone.
    EXPECT_EQ(readText(record / "transcript.jsonl"),
              "{\"audio\":\"1\",\"end\":4,\"id\":\"l1\",\"speaker\":\"you\",\"t\":3,"
              "\"text\":\"Hello there, everyone\"}\n"
              "{\"audio\":\"1\",\"end\":6.5,\"id\":\"l2\",\"label\":\"Speaker 1\","
              "\"speaker\":\"them\",\"t\":5,\"text\":\"Hi\"}\n"
              "{\"audio\":\"2\",\"end\":21.25,\"id\":\"b1\",\"speaker\":\"them\",\"t\":20.5,"
              "\"text\":\"Shall we start?\"}\n"
              "{\"audio\":\"3\",\"end\":29,\"id\":\"c0\",\"speaker\":\"you\",\"t\":28,"
              "\"text\":\"Early\"}\n"
              "{\"audio\":\"3\",\"end\":34.5,\"id\":\"c1\",\"speaker\":\"you\",\"t\":32,"
              "\"text\":\"Yes\"}\n");

    const auto timeline = readLines(record / "timeline.jsonl");
    std::vector<std::string> states;
    std::vector<std::string> pictures;
    for (const JSONValue& event : timeline) {
        const std::string type = *event.stringMember("type");
        // Recovery closes the record in call.json alone and does not invent an end event in the
        // timeline.
        EXPECT_NE(type, "end");
        if (type == "canvas") {
            states.push_back(*event.stringMember("state"));
        } else if (type == "shown") {
            pictures.push_back(*event.stringMember("file"));
        }
    }
    EXPECT_EQ(states.size(), 3u);
    for (const std::string& state : states) {
        // A state named by the timeline must already be on disk, or the record could not be
        // replayed up to the moment of the kill.
        EXPECT_TRUE(fs::exists(record / "states" / (state + ".json"))) << state;
    }
    for (int version : {1, 2, 3}) {
        EXPECT_EQ(readText(record / "page" / "files" / (std::to_string(version) + "-p.png")),
                  "page picture");
    }
    std::sort(pictures.begin(), pictures.end());
    ASSERT_EQ(pictures, (std::vector<std::string>{"shown/0001.png", "shown/0002.png"}));
    std::vector<std::vector<std::uint8_t>> decoded;
    for (const std::string& file : pictures) {
        const auto picture = decodePNG(readText(record / file));
        ASSERT_TRUE(picture) << file;
        EXPECT_EQ(picture->width, 3u);
        EXPECT_EQ(picture->height, 2u);
        decoded.push_back(picture->rgba);
    }
    // The two pictures may be saved in either order; each holds the pixels written.
    std::sort(decoded.begin(), decoded.end());
    std::vector<std::vector<std::uint8_t>> expected{writtenPixels(1), writtenPixels(2)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(decoded, expected);

    // The record now has an "endedAt", so running recovery again leaves it alone.
    EXPECT_EQ(CallRecord::recover(root, sessions), 0);
}

}  // namespace
}  // namespace dorediz::agent
