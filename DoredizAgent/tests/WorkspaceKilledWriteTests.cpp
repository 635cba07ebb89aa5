// The reviewer's tool as a real process: new cues written by a dorediz-workspace that is killed
// at random points, the leftovers a kill leaves swept when the workspace opens, and writes
// through a linked cue refused in a sentence.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Workspace/LinkedEntryError.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using testing::slurp;
using testing::spit;

// The macro and the path are joined as string literals, so the macro must expand to one. The tool
// has to be built there before these tests run.
const std::string tool = DOREDIZ_TEST_BINARY_DIR "/bin/dorediz-workspace";

// Builds the argument list for one whole write: the page, live data through "--data" and a name,
// so a finished cue has every part expectWholeCues looks for. For id "card-7" the name is "Card
// card-7".
std::vector<std::string> writeCueCommand(const fs::path& root, const std::string& id,
                                         const fs::path& html, const fs::path& data) {
    return {tool,          "write-cue", root.string(), id,          html.string(), "--live",
            "count",       "--data",    data.string(), "--name",    "Card " + id};
}

// Every entry of "cues" that is not hidden is a whole cue: its record decodes and names it,
// its page and its live data read.
void expectWholeCues(const Workspace& w, const std::string& when) {
    // The listing gives hidden entries too, which is why both this helper and hidden() test the
    // first character. An entry's name is never empty, so front() is valid.
    for (const std::string& name : Workspace::folderNames(w.cuesURL())) {
        if (name.front() == '.') {
            continue;
        }
        SCOPED_TRACE(when + ", cue folder " + name);
        const auto record = w.cue(name);
        // A failed ASSERT leaves only this helper, not the test that called it. The kill loop
        // therefore asks HasFailure() after each call.
        ASSERT_TRUE(record) << "cue.json is missing or does not decode";
        EXPECT_EQ(record->id, name);
        EXPECT_TRUE(w.cueHTML(name));
        EXPECT_TRUE(w.cueData(name));
        EXPECT_TRUE(w.cueBaseline(name));
    }
}

// The hidden folders "cues" holds.
std::vector<std::string> hidden(const Workspace& w) {
    std::vector<std::string> out;
    for (const std::string& name : Workspace::folderNames(w.cuesURL())) {
        if (name.front() == '.') {
            out.push_back(name);
        }
    }
    // Sorted so that the result can be compared with a literal list whatever order the folder is
    // read in.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(KilledCueWrites, ANewCueAppearsWholeOrNotAtAllWhereverItsWriterIsKilled) {
    TestFolder folder;
    const Workspace w(folder / "workspace");
    w.prepare();
    spit(folder / "card.html", "<h1 style=\"font-size:40px\">Counting</h1>");
    spit(folder / "data.json", R"({"n": 1})");

    // How long a whole write takes, so the kills land all over one.
    std::chrono::nanoseconds longest{0};
    // Three unhurried writes must succeed first, which shows the command itself works, and the
    // slowest of them sets the range of the delays below.
    for (int i = 0; i < 3; ++i) {
        const auto started = std::chrono::steady_clock::now();
        core::testing::PeerProcess whole(
            writeCueCommand(w.root(), "whole-" + std::to_string(i), folder / "card.html",
                            folder / "data.json"));
        const auto status = whole.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        longest = std::max(longest, std::chrono::steady_clock::now() - started);
    }
    // The seed is shown with any failure. Reusing it repeats the delays, though not the exact
    // instruction a kill lands on, which still depends on scheduling.
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The range runs a fifth past the slowest write, so kills can fall anywhere from process start
    // to just after the end. A longest run of 50 ms gives 0 to 60000 microseconds. Multiplying
    // before dividing keeps the integer arithmetic from rounding 6 / 5 down to 1.
    std::uniform_int_distribution<std::int64_t> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(longest).count() * 6 / 5);
    int killed = 0;
    for (int i = 0; i < 100; ++i) {
        core::testing::PeerProcess writer(writeCueCommand(
            w.root(), "card-" + std::to_string(i), folder / "card.html", folder / "data.json"));
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        // SIGKILL cannot be caught, so the writer gets no chance to tidy up. Waiting for its
        // status before looking at the folder means nothing is still being written during the
        // check.
        writer.kill(SIGKILL);
        const auto status = writer.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status);
        // A writer that finished before the signal reports a normal exit and is not counted.
        killed += WIFSIGNALED(*status) ? 1 : 0;
        // Looks at every visible cue so far, not just the latest, so damage done to an earlier cue
        // by a later write shows as well.
        expectWholeCues(w, "kill " + std::to_string(i));
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    // If each writer had finished before its signal, the loop would have shown nothing about
    // kills.
    EXPECT_GT(killed, 0);

    // The reviewer's check passes over the leftovers, which the next opening sweeps once they
    // are a minute old.
    QProcess check;
    // Puts the tool's error output into readAll() as well, so a failed check prints all it said.
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QString::fromStdString(tool),
                QStringList{"check", QString::fromStdString(w.root().string())});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
    // A clock two minutes ahead makes even the leftover of the last kill more than a minute old
    // without any waiting.
    platform::ManualClock later(platform::Clock::system().now() + std::chrono::minutes(2));
    Workspace(w.root(), later).prepare();
    EXPECT_EQ(hidden(w), std::vector<std::string>{});
    expectWholeCues(w, "after the sweep");
}

// The sweep compares a folder's modification time on disk with the workspace's own clock. The test
// sets the first by hand and moves the second, starting the clock at the system's time so the two
// agree.
TEST(KilledCueWrites, LeftoversOlderThanAMinuteAreSweptOnOpeningAndOthersKept) {
    TestFolder folder;
    platform::ManualClock clock(platform::Clock::system().now());
    const Workspace w(folder / "workspace", clock);
    w.prepare();
    w.writeCue(CueRecord("agenda", "Agenda", "", 0, 0, false, std::nullopt, std::nullopt,
                         clock.now(), clock.now()),
               "<h1 style=\"font-size:40px\">Agenda</h1>", std::nullopt);
    const auto leftover = [&](const std::string& name, std::chrono::seconds age) {
        const fs::path at = w.cuesURL() / name;
        fs::create_directories(at);
        spit(at / "cue.html", "<h1>half made</h1>");
        // Dated last, because creating cue.html inside the folder sets the folder's modification
        // time to the present.
        fs::last_write_time(at, fs::file_time_type::clock::now() - age);
        return at;
    };
    leftover(".new-plan-0000aaaa", std::chrono::seconds(90));
    leftover(".new-intro-0000bbbb", std::chrono::seconds(5));
    // One a live writer holds, however old it looks.
    const platform::FileDescriptor held(::open(
        leftover(".new-notes-0000cccc", std::chrono::seconds(600)).c_str(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The lock lasts as long as the descriptor, which lives to the end of the test, so both sweeps
    // below meet it. A shared lock is enough to keep the folder.
    ASSERT_EQ(::flock(held.get(), LOCK_SH), 0);
    // A cue's own folder is no leftover, however old.
    fs::last_write_time(w.cueFolderURL("agenda"),
                        fs::file_time_type::clock::now() - std::chrono::hours(1));

    // At this point the plan folder is 90 seconds old and goes, the intro folder is 5 seconds old
    // and stays, and the notes folder is 600 seconds old but locked.
    w.prepare();
    EXPECT_EQ(hidden(w), (std::vector<std::string>{".new-intro-0000bbbb", ".new-notes-0000cccc"}));
    EXPECT_TRUE(w.cue("agenda"));
    // Brings the intro folder to about 125 seconds, past the minute, so the second sweep takes it
    // and leaves just the locked one.
    clock.advance(std::chrono::minutes(2));
    w.prepare();
    EXPECT_EQ(hidden(w), std::vector<std::string>{".new-notes-0000cccc"});
    EXPECT_EQ(w.cueHTML("agenda"), "<h1 style=\"font-size:40px\">Agenda</h1>");
}

// A write through a linked entry says which entry is the link; nothing behind it changes.
TEST(KilledCueWrites, AWriteThroughALinkedCueNamesTheLink) {
    TestFolder folder;
    const fs::path outside = folder / "outside";
    fs::create_directories(outside);
    spit(outside / "cue.html", "outside");
    spit(folder / "card.html", "<h1 style=\"font-size:40px\">Agenda</h1>");
    const struct {
        const char* workspace;
        // Path of the entry to replace by a link, relative to the workspace root. The refusal must
        // name it in this same form.
        const char* link;
    } cases[] = {{"linked-cue", "cues/agenda"}, {"linked-cues", "cues"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const Workspace w(folder / c.workspace);
        w.prepare();
        // A link cannot be made where an entry already stands, and prepare() has made "cues". For
        // "cues/agenda" there is nothing to remove, which remove_all accepts.
        fs::remove_all(w.root() / c.link);
        fs::create_directory_symlink(outside, w.root() / c.link);
        const std::string sentence =
            std::string(c.link) + " is a symbolic link; dorediz does not follow links in the workspace";
        try {
            w.writeCue(CueRecord("agenda", "Agenda", "", 0, 0, false, std::nullopt, std::nullopt,
                                 platform::Clock::system().now(), platform::Clock::system().now()),
                       slurp(folder / "card.html"), std::nullopt);
            ADD_FAILURE() << "wrote through the link";
        } catch (const LinkedEntryError& e) {
            EXPECT_EQ(std::string(e.what()), sentence);
            EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
        }

        // The same write again through the tool, which must turn the exception into exit code 1
        // and the same sentence on its error output, after its own name.
        QProcess write;
        write.start(QString::fromStdString(tool),
                    QStringList{"write-cue", QString::fromStdString(w.root().string()), "agenda",
                                QString::fromStdString((folder / "card.html").string())});
        ASSERT_TRUE(write.waitForFinished(60000));
        EXPECT_EQ(write.exitCode(), 1);
        EXPECT_EQ(write.readAllStandardError().toStdString(),
                  "dorediz-workspace: " + sentence + "\n");
        EXPECT_EQ(slurp(outside / "cue.html"), "outside");
        // Comparing the whole listing also catches a new or half-made entry left behind the link,
        // which reading cue.html alone would miss.
        EXPECT_EQ(Workspace::folderNames(outside), std::vector<std::string>{"cue.html"});
    }
}

}  // namespace
}  // namespace dorediz::agent
