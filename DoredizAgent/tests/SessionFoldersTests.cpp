/*
 * Sweeps real folders under the test's temporary directory and compares the returned pair, removed
 * and failed, with what is left on disk. The helpers build a tree first, then the sweep runs, then
 * both results are checked. The failure case pins one file and must call the returned undo
 * afterwards, or the next run could not clear the folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "DoredizAgent/Live/SessionFolders.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

// Starts from an empty folder by deleting what an earlier run left under the same name. The
// removal error is dropped, so leftovers that cannot be deleted would stay and show up in the
// counts.
fs::path scratch(const std::string& name) {
    const auto folder = fs::path(::testing::TempDir()) / ("sweep-" + name);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    return folder;
}

// The nested folder forces a recursive removal, yet the whole session counts as one entry.
void session(const fs::path& folder) {
    fs::create_directories(folder / "nested");
    spit(folder / "audio.pcm", "pcm");
    spit(folder / "transcript.jsonl", "{}\n");
    spit(folder / "nested" / "results.jsonl", "{}\n");
}

// Makes `file` impossible to delete: read-only parent for a user, the immutable flag for root.
// Returns the undo, or nothing when this machine allows neither.
std::function<void()> pin(const fs::path& file) {
    if (::geteuid() != 0) {
        // Deleting a name needs write permission on its parent folder, not on the file. Root
        // passes such permission bits, hence the flag used further down.
        fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        return [folder = file.parent_path()] { fs::permissions(folder, fs::perms::owner_all); };
    }
    const int fd = ::open(file.c_str(), O_RDONLY);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return {};
    }
    // The flag is added to those already set, and the undo writes the old set back unchanged.
    const int pinned = flags | FS_IMMUTABLE_FL;
    const bool ok = ::ioctl(fd, FS_IOC_SETFLAGS, &pinned) == 0;
    ::close(fd);
    if (!ok) {
        return {};
    }
    // Captured by value because the undo runs after this function has returned. It opens the file
    // again, as the descriptor above is closed by then.
    return [file, flags] {
        const int f = ::open(file.c_str(), O_RDONLY);
        ::ioctl(f, FS_IOC_SETFLAGS, &flags);
        ::close(f);
    };
}

TEST(SessionFolders, SweepingRemovesEveryEntryAndCountsEach) {
    const auto root = scratch("cases");
    const auto outside = root / "outside";
    fs::create_directories(outside);
    spit(outside / "keep.txt", "keep");

    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;  // the folder to sweep
        SessionFolders::Swept swept;
        std::size_t left;  // entries still in the folder afterwards
    } cases[] = {
        {"a missing folder", [](const fs::path& f) { return f / "missing"; }, {0, 0}, 0},
        {"three sessions and a loose file",
         [&](const fs::path& f) {
             // Three sessions and the loose file make the expected four. The dot in .s3 shows that
             // hidden entries are swept and counted too.
             for (const char* s : {"s1", "s2", ".s3"}) {
                 session(f / s);
             }
             spit(f / "loose.log", "x");
             // Links inside go as links; what they point to stays.
             fs::create_directory_symlink(outside, f / "s1" / "link-to-outside");
             return f;
         },
         {4, 0},
         0},
        {"a file is not a folder",
         [](const fs::path& f) {
             spit(f / "plain", "x");
             return f / "plain";
         },
         {0, 0},
         0},
        {"a link to a folder is refused",
         [](const fs::path& f) {
             session(f / "real" / "s1");
             fs::create_directory_symlink(f / "real", f / "link");
             return f / "link";
         },
         {0, 0},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = c.make(scratch(std::string("case-") + c.name));
        EXPECT_EQ(SessionFolders::sweep(folder), c.swept);
        std::error_code error;
        // This check follows links, so the refused link is entered and its one session is counted.
        // For a missing folder or a plain file it is false and `left` goes unused.
        if (fs::is_directory(folder, error)) {
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}),
                      static_cast<std::ptrdiff_t>(c.left));
        }
    }
    EXPECT_EQ(slurp(outside / "keep.txt"), "keep");
}

TEST(SessionFolders, AnEntryThatCannotBeRemovedCountsAsFailedAndTheOthersGo) {
    const auto folder = scratch("stuck");
    session(folder / "stuck");
    session(folder / "s2");
    spit(folder / "loose", "x");
    // The pinned file lies two levels down, but the failure is counted once for the top entry: s2
    // and loose are removed, stuck fails, giving {2, 1}.
    const auto undo = pin(folder / "stuck" / "nested" / "results.jsonl");
    if (!undo) {
        GTEST_SKIP() << "no way to make a file undeletable here";
    }
    const auto swept = SessionFolders::sweep(folder);
    undo();
    EXPECT_EQ(swept, (SessionFolders::Swept{2, 1}));
    EXPECT_TRUE(fs::exists(folder / "stuck" / "nested" / "results.jsonl"));
    EXPECT_FALSE(fs::exists(folder / "s2"));
    EXPECT_FALSE(fs::exists(folder / "loose"));
}

TEST(SessionFolders, TheHomeFolderAndAnotherUsersFolderAreRefused) {
    const auto home = scratch("home");
    session(home / "s1");
    // The second argument names the folder to treat as home, so the test never touches the real
    // one.
    EXPECT_EQ(SessionFolders::sweep(home, home), (SessionFolders::Swept{0, 0}));
    EXPECT_TRUE(fs::exists(home / "s1" / "audio.pcm"));

    // Giving a folder to another user needs root, so this half runs for root alone.
    if (::geteuid() == 0) {
        const auto theirs = scratch("theirs");
        session(theirs / "s1");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_EQ(SessionFolders::sweep(theirs), (SessionFolders::Swept{0, 0}));
        EXPECT_TRUE(fs::exists(theirs / "s1" / "audio.pcm"));
    }
}

}  // namespace
}  // namespace dorediz::agent
