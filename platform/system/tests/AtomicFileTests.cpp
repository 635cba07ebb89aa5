/*
 * Runs AtomicFile on real files in scratch folders: replacing one file and reading within a limit,
 * then replacing groups of files while keeping the old ones or reusing spares, and last removing
 * the temporaries of dead writers. Writes report a std::error_code, so EXPECT_FALSE means success,
 * while reads return an optional that is empty on failure. Whether a file was replaced, kept or
 * copied is judged from outside, by inode numbers and folder listings. The later tests add a
 * second process that writes while this one reads or sweeps, or that is killed mid-write.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include "AtomicPayload.h"
#include "Spawn.h"
#include "TestFolder.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/FileDescriptor.h"

using namespace dorediz::platform;
using dorediz::platform::testing::TestFolder;
namespace fs = std::filesystem;

TEST(AtomicFile, WritesReplacesAndReads) {
    TestFolder folder;
    const fs::path file = folder / "doc.json";
    ASSERT_FALSE(AtomicFile::write(file, "first"));
    EXPECT_EQ(AtomicFile::read(file, 100), "first");
    ASSERT_FALSE(AtomicFile::write(file, std::string(5000, 'x')));
    // The limit is inclusive: 5000 bytes pass a limit of 5000, and below an empty file passes a
    // limit of 0.
    EXPECT_EQ(AtomicFile::read(file, 5000), std::string(5000, 'x'));
    ASSERT_FALSE(AtomicFile::write(file, ""));
    // An empty file gives an optional holding "", which differs from the empty optional of a
    // failed read.
    EXPECT_EQ(AtomicFile::read(file, 0), "");

    // Nothing but the document is left behind.
    std::size_t entries = 0;
    // The iterator skips "." and ".." but lists other names that start with a dot, so a forgotten
    // hidden temporary would raise the count to 2.
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST(AtomicFile, ModeIsExactlyAsAsked) {
    TestFolder folder;
    // With this mask, a mode merely passed to open() would come out as 0644 & ~077 = 0600. Getting
    // 0644 needs a mode set regardless of the mask. The mask belongs to the whole process, so it
    // is put back right after the write.
    const mode_t oldMask = ::umask(077);
    EXPECT_FALSE(AtomicFile::write(folder / "shared", "x", 0644));
    ::umask(oldMask);
    EXPECT_FALSE(AtomicFile::write(folder / "private", "x"));
    struct stat info {};
    ASSERT_EQ(::stat((folder / "shared").c_str(), &info), 0);
    // 07777 drops the file type from st_mode and keeps the permission, set-id and sticky bits, so
    // a stray special bit would fail the test too.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat((folder / "private").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(AtomicFile, ReplacesALinkInsteadOfWritingThroughIt) {
    TestFolder folder;
    ASSERT_FALSE(AtomicFile::write(folder / "target", "keep"));
    fs::create_symlink(folder / "target", folder / "doc");
    ASSERT_FALSE(AtomicFile::write(folder / "doc", "new"));
    // Writing through the link would have put "new" here. The rename takes over the name "doc" and
    // leaves the file it pointed to alone.
    EXPECT_EQ(AtomicFile::read(folder / "target", 100), "keep");
    EXPECT_FALSE(fs::is_symlink(folder / "doc"));
    EXPECT_EQ(AtomicFile::read(folder / "doc", 100), "new");
}

TEST(AtomicFile, ReadErrors) {
    TestFolder folder;
    std::error_code error;
    EXPECT_FALSE(AtomicFile::read(folder / "missing", 100, &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    ASSERT_FALSE(AtomicFile::write(folder / "big", std::string(101, 'b')));
    EXPECT_FALSE(AtomicFile::read(folder / "big", 100, &error));
    EXPECT_EQ(error, std::errc::file_too_large);
    // One byte more of limit and the same file is read. The error still holds file_too_large from
    // the call before, so the next line also shows that success clears it.
    EXPECT_TRUE(AtomicFile::read(folder / "big", 101, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(AtomicFile::read(folder.path(), 100, &error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    // This device never reaches an end of file, so a read that waited for one would not return.
    EXPECT_FALSE(AtomicFile::read("/dev/zero", 100, &error));
}

TEST(AtomicFile, AnUnlinkedReadNeverFollowsALink) {
    TestFolder folder;
    ASSERT_FALSE(AtomicFile::write(folder / "target", "elsewhere"));
    fs::create_symlink(folder / "target", folder / "doc");
    std::error_code error;
    // The last part of the path is a link here, which this variant refuses, while plain read()
    // follows the same link at the end of the test.
    EXPECT_FALSE(AtomicFile::readUnlinked(folder / "doc", 100, &error));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(AtomicFile::readUnlinked(folder / "target", 100), "elsewhere");
    EXPECT_EQ(AtomicFile::read(folder / "doc", 100), "elsewhere");
}

TEST(AtomicFile, WriteIntoMissingFolderFails) {
    TestFolder folder;
    EXPECT_EQ(AtomicFile::write(folder / "no/such/doc", "x"), std::errc::no_such_file_or_directory);
    // Appending "" leaves a path that ends in a slash and has no file name, so there is nothing to
    // replace.
    EXPECT_EQ(AtomicFile::write(folder.path() / "", "x"), std::errc::invalid_argument);
}

TEST(AtomicFile, AFileLongerThanItsSizeSaysIsReadWholeWithinTheLimit) {
    // Files under /proc say they are empty and hold text: the read goes on past the size.
    const auto status = AtomicFile::read("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Name:"), std::string::npos);
    std::error_code error;
    // The reported size of 0 passes any check made up front, so the limit also has to hold for the
    // bytes actually read.
    EXPECT_FALSE(AtomicFile::read("/proc/self/status", 10, &error));
    EXPECT_EQ(error, std::errc::file_too_large);
}

TEST(AtomicFile, SeveralFilesAreReplacedTogetherOrNotAtAll) {
    TestFolder folder;
    ASSERT_FALSE(AtomicFile::write(folder / "a", "old a"));
    ASSERT_FALSE(AtomicFile::write(folder / "b", "old b"));
    ASSERT_FALSE(AtomicFile::write({{folder / "a", "new a"}, {folder / "b", "new b"}}));
    EXPECT_EQ(AtomicFile::read(folder / "a", 100), "new a");
    EXPECT_EQ(AtomicFile::read(folder / "b", 100), "new b");

    // The second cannot be written: the first stays as it was, and no temporary is left.
    EXPECT_EQ(AtomicFile::write({{folder / "a", "newer a"}, {folder / "no/such/b", "b"}}),
              std::errc::no_such_file_or_directory);
    // "a" comes first in the list, so it would hold "newer a" if each file were put in place
    // before the next one was prepared.
    EXPECT_EQ(AtomicFile::read(folder / "a", 100), "new a");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));
}

TEST(AtomicFile, AWriteCanLeaveItsFoldersForOneLaterSync) {
    TestFolder folder;
    fs::create_directory(folder / "one");
    fs::create_directory(folder / "two");
    // Filled across both writes below. The caller owns the list and decides when the folders are
    // synced.
    std::vector<fs::path> unsynced;
    ASSERT_FALSE(AtomicFile::write({{folder / "one/a", "a"}, {folder / "one/b", "b"}}, unsynced));
    ASSERT_FALSE(AtomicFile::write({{folder / "two/c", "c"}, {folder / "one/a", "new a"}},
                                   unsynced));
    // In place at once; each folder listed once for the caller's sync.
    EXPECT_EQ(AtomicFile::read(folder / "one/a", 100), "new a");
    EXPECT_EQ(AtomicFile::read(folder / "two/c", 100), "c");
    // The second write touches "one" again, but the folder keeps its single entry, and the order
    // is that of first use: "one", then "two".
    EXPECT_EQ(unsynced, (std::vector<fs::path>{folder / "one", folder / "two"}));
    EXPECT_FALSE(AtomicFile::syncFolders(unsynced));

    // A write that fails adds nothing; a folder gone since is reported, the others still synced.
    std::vector<fs::path> failed;
    EXPECT_EQ(AtomicFile::write({{folder / "no/such/d", "d"}}, failed),
              std::errc::no_such_file_or_directory);
    EXPECT_TRUE(failed.empty());
    fs::remove_all(folder / "one");
    EXPECT_EQ(AtomicFile::syncFolders(unsynced), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(AtomicFile::syncFolders({}));
}

namespace {
// Tells whether two names are the same file, which equal contents can't show. lstat() looks at a
// link itself rather than its target, and 0 stands for a name that doesn't exist.
ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}
// Returns the names directly in the folder, hidden ones included. Comparing sets makes a failure
// print the leftover name, and the order of the listing doesn't matter.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}
}  // namespace

TEST(AtomicFile, AWriteCanKeepTheFilesItReplacesWithoutCopyingThem) {
    TestFolder folder;
    fs::create_directory(folder / "live");
    fs::create_directory(folder / "kept");
    ASSERT_FALSE(AtomicFile::write(folder / "live/a", "old a"));
    // The target doesn't exist, so keeping this entry works only if the link itself is handled and
    // never followed.
    fs::create_symlink(folder / "elsewhere", folder / "live/link");
    // Taken before the write: finding this number under "kept" afterwards proves that the old file
    // was given that name, not copied to it.
    const ino_t oldA = inodeOf(folder / "live/a");
    std::vector<fs::path> unsynced;
    std::vector<struct stat> placed;
    // Three kinds of name in one write: an existing file, a link, and a name not there yet. The
    // empty braces pass no spares, 0600 is the mode, and placed receives one status per file in
    // the order of the list.
    ASSERT_FALSE(AtomicFile::write(
        {{folder / "live/a", "new a"}, {folder / "live/link", "file"}, {folder / "live/c", "c"}},
        unsynced, folder / "kept", {}, 0600, &placed));
    // Each file's status as the names hold it now, the rename's change time included.
    ASSERT_EQ(placed.size(), 3u);
    const char* const names[] = {"a", "link", "c"};
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const fs::path path = folder / "live" / names[i];
        SCOPED_TRACE(path);
        struct stat now {};
        ASSERT_EQ(::lstat(path.c_str(), &now), 0);
        EXPECT_EQ(placed[i].st_ino, now.st_ino);
        EXPECT_EQ(placed[i].st_size, now.st_size);
        EXPECT_EQ(placed[i].st_ctim.tv_sec, now.st_ctim.tv_sec);
        EXPECT_EQ(placed[i].st_ctim.tv_nsec, now.st_ctim.tv_nsec);
    }
    // The old file lives on under "kept", so the new contents must sit in a file of their own.
    EXPECT_NE(placed[0].st_ino, oldA);
    EXPECT_EQ(AtomicFile::read(folder / "live/a", 100), "new a");
    EXPECT_EQ(AtomicFile::read(folder / "live/link", 100), "file");
    EXPECT_FALSE(fs::is_symlink(folder / "live/link"));
    // The replaced file itself, the link as a link; nothing for the file that was missing.
    EXPECT_EQ(inodeOf(folder / "kept/a"), oldA);
    EXPECT_EQ(AtomicFile::read(folder / "kept/a", 100), "old a");
    EXPECT_EQ(fs::read_symlink(folder / "kept/link"), folder / "elsewhere");
    EXPECT_EQ(namesIn(folder / "kept"), (std::set<std::string>{"a", "link"}));
    EXPECT_EQ(unsynced, (std::vector<fs::path>{folder / "live"}));

    // A name that cannot be kept stops the write before anything is replaced.
    EXPECT_EQ(AtomicFile::write({{folder / "live/c", "newer c"}, {folder / "live/a", "newer a"}},
                                unsynced, folder / "kept"),
              std::errc::file_exists);
    EXPECT_EQ(AtomicFile::read(folder / "live/a", 100), "new a");
    EXPECT_EQ(AtomicFile::read(folder / "live/c", 100), "c");
    EXPECT_EQ(namesIn(folder / "kept"), (std::set<std::string>{"a", "link"}));
    EXPECT_EQ(namesIn(folder / "live"), (std::set<std::string>{"a", "c", "link"}));
}

// A spare of any length becomes the new file with nothing of its old bytes; one that is not
// the caller's alone is never written into.
TEST(AtomicFile, ASpareBecomesTheNewFileWithNothingOfItsOldBytes) {
    const struct {
        const char* name;
        std::string spare;  // empty: no spare file
        // Gives the spare a second hard link, so writing into it would change the contents seen
        // under the other name.
        bool otherName;
        // Whether the new file should have the spare's inode, that is, whether its storage was
        // taken over.
        bool reused;
    } cases[] = {
        {"longer spare", std::string(5000, 'x'), false, true},
        {"shorter spare", "xy", false, true},
        {"same length", "0123456789", false, true},
        {"spare with another name", "shared bytes", true, false},
        {"missing spare", "", false, false},
    };
    // Ten bytes, against spares of 5000, 2 and 10. The long one must be cut to ten, or 4990 old
    // bytes would follow the new text.
    const std::string contents = "new 012345";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        fs::create_directory(folder / "live");
        fs::create_directory(folder / "kept");
        fs::create_directory(folder / "old");
        const fs::path spare = folder / "old/spare";
        // Stays 0 for the missing spare. The new file's inode is not 0, so the comparison below
        // gives false, as that case expects.
        ino_t spareInode = 0;
        if (!c.spare.empty()) {
            ASSERT_FALSE(AtomicFile::write(spare, c.spare));
            spareInode = inodeOf(spare);
            if (c.otherName) {
                fs::create_hard_link(spare, folder / "other");
            }
        }
        std::vector<fs::path> unsynced;
        ASSERT_FALSE(AtomicFile::write({{folder / "live/a", contents}}, unsynced, folder / "kept",
                                       {spare}));
        EXPECT_EQ(AtomicFile::read(folder / "live/a", 10000), contents);
        EXPECT_EQ(fs::file_size(folder / "live/a"), contents.size());
        EXPECT_EQ(inodeOf(folder / "live/a") == spareInode, c.reused);
        // Holds in each case: a reused spare has moved to its new name, a shared one has lost this
        // name, and a missing one never had it.
        EXPECT_FALSE(fs::exists(spare));
        EXPECT_EQ(namesIn(folder / "live"), (std::set<std::string>{"a"}));
        if (c.otherName) {
            // The second name must still show the old text, which proves that the shared file was
            // replaced and not written into.
            EXPECT_EQ(AtomicFile::read(folder / "other", 100), c.spare);
        }
    }
}

TEST(AtomicFile, AReplacementThatFailsBetweenFilesLeavesEachOldOrNewAndWhole) {
    TestFolder folder;
    fs::create_directories(folder / "live/b/inside");
    fs::create_directory(folder / "kept");
    ASSERT_FALSE(AtomicFile::write(folder / "live/a", "old a"));
    ASSERT_FALSE(AtomicFile::write(folder / "live/c", "old c"));
    // "b" is a folder with content: its rename fails after "a" took its new version.
    std::vector<fs::path> unsynced;
    // Asks for some error without naming which. The files are renamed in list order, so "a" is
    // done, "b" fails and "c" is not reached; the group as a whole is not rolled back.
    EXPECT_TRUE(AtomicFile::write(
        {{folder / "live/a", "new a"}, {folder / "live/b", "b"}, {folder / "live/c", "new c"}},
        unsynced, folder / "kept"));
    EXPECT_EQ(AtomicFile::read(folder / "live/a", 100), "new a");
    EXPECT_TRUE(fs::is_directory(folder / "live/b/inside"));
    EXPECT_EQ(AtomicFile::read(folder / "live/c", 100), "old c");
    // Only what was replaced is kept: no second name of a file still live.
    EXPECT_EQ(AtomicFile::read(folder / "kept/a", 100), "old a");
    // "b" and "c" were not replaced, so neither may be left here, even if it had been given a name
    // in "kept" beforehand.
    EXPECT_EQ(namesIn(folder / "kept"), (std::set<std::string>{"a"}));
    EXPECT_EQ(namesIn(folder / "live"), (std::set<std::string>{"a", "b", "c"}));
}

TEST(AtomicFile, ReaderInAnotherProcessNeverSeesAPartialFile) {
    TestFolder folder;
    const fs::path file = folder / "doc";
    ASSERT_FALSE(AtomicFile::write(file, dorediz::platform::testing::atomicPayload(0)));
    // Starts a separate process that rewrites the file 1000 times. The payloads are numbered from
    // 0, so the last one is 999, which the end of the test looks for.
    dorediz::platform::testing::Child writer({"atomic-writer", file.string(), "1000"});
    ASSERT_TRUE(writer.started());
    int reads = 0;
    int torn = 0;
    std::set<int> seen;
    while (!writer.exited()) {
        auto text = AtomicFile::read(file, 1 << 20);
        ASSERT_TRUE(text.has_value());  // the name always points at a whole file
        // The check gives the payload's number if the text is whole and nothing if it is torn, for
        // instance when it mixes two versions.
        if (auto sequence = dorediz::platform::testing::checkAtomicPayload(*text)) {
            seen.insert(*sequence);
        } else {
            ++torn;
        }
        ++reads;
    }
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    // Guards the test itself: with a single number seen, the reads never fell between two writes
    // and zero torn reads would prove nothing.
    EXPECT_GT(seen.size(), 1u) << "the reader never overlapped the writer";
    EXPECT_EQ(AtomicFile::read(file, 1 << 20), dorediz::platform::testing::atomicPayload(999));
    // No temporary file is left behind.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

namespace {

// Sets the access and modification times of a path; the inode's change time can't be set this way.
// The moment is split into whole seconds and the rest in nanoseconds, so 12.5 s becomes 12 and
// 500000000. It returns void because ASSERT_EQ needs that, and a failure there leaves just this
// helper, not the calling test.
void setChanged(const fs::path& path, std::chrono::system_clock::time_point when) {
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec times[2] = {
        {seconds.count(), static_cast<long>((since - seconds) / std::chrono::nanoseconds(1))},
        {seconds.count(), static_cast<long>((since - seconds) / std::chrono::nanoseconds(1))}};
    // NOFOLLOW stamps a link itself. The link case below needs it, because its target "cue.json"
    // is not created until the case after it.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace

TEST(AtomicFile, OnlyOldTemporariesNoWriterHoldsAreRemoved) {
    TestFolder folder;
    const auto now = std::chrono::system_clock::now();
    const auto old = now - std::chrono::hours(1);
    // The defaults describe an old, ordinary file that nobody holds and that has to stay, so a
    // name alone is enough for the cases where the name decides.
    struct Case {
        const char* name;
        bool link = false;
        bool fresh = false;
        bool held = false;
        bool removed = false;
    };
    // A temporary's name is a dot, the document's name, ".tmp-" and ten lowercase letters or
    // digits. The last five names each miss one part: the whole pattern, the length, the
    // lowercase, the document's name, and the leading dot.
    const Case cases[] = {
        {".cue.json.tmp-a1b2c3d4e5", false, false, false, true},
        {".data.json.tmp-0000000000", false, false, false, true},
        {".cue.json.tmp-f6g7h8i9j0", false, true},         // being written this very minute
        {".cue.json.tmp-k1l2m3n4o5", false, false, true},  // a live writer holds it
        {".cue.json.tmp-p6q7r8s9t0", true},                // a link is nobody's temporary
        {"cue.json"},
        {".cue.json.tmp-short"},
        {".cue.json.tmp-UPPERCASE0"},
        {".tmp-a1b2c3d4e5"},
        {"cue.json.tmp-a1b2c3d4e5"},
    };
    // Declared outside the loop because closing a descriptor drops its flock, and the locks have
    // to last through the sweep. They work within one process too, since a flock belongs to the
    // open file, not to the process.
    std::vector<FileDescriptor> holders;  // shared flocks, as writers hold their temporaries
    for (const Case& c : cases) {
        const fs::path path = folder / c.name;
        if (c.link) {
            fs::create_symlink(folder / "cue.json", path);
        } else {
            std::ofstream(path) << "x";
        }
        // Comes after the file is written, since writing would set the time to the present again.
        setChanged(path, c.fresh ? now : old);
        if (c.held) {
            holders.emplace_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(holders.back().get(), LOCK_SH), 0);
        }
    }
    // The cutoff is a minute ago: files stamped an hour back are old enough, the one stamped now
    // is not. Of the old ones, two have a right name, are no link and are not held.
    EXPECT_EQ(AtomicFile::removeAbandoned(folder.path(), now - std::chrono::minutes(1)), 2u);
    std::set<std::string> expected;
    for (const Case& c : cases) {
        if (!c.removed) {
            expected.insert(c.name);
        }
    }
    EXPECT_EQ(namesIn(folder.path()), expected);
    // A folder that isn't there counts as nothing removed, not as a failure.
    EXPECT_EQ(AtomicFile::removeAbandoned(folder / "missing", now), 0u);
}

TEST(AtomicFile, TheTemporariesOfAWriterKilledMidWriteAreRemovedAndNoOthers) {
    TestFolder folder;
    const fs::path file = folder / "cue.json";
    ASSERT_FALSE(AtomicFile::write(file, "first"));
    // Each round lets the child run half a millisecond longer, from 2 ms up to 11.5 ms, so the
    // kills land at different points of a write.
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                AtomicFile::write(file, std::string(1 << 16, 'x'));
            }
        }
        ::usleep(2000 + 500 * round);
        ::kill(child, SIGKILL);
        // Waiting makes sure the child is gone, and its locks with it, before the next round
        // starts or the sweep looks at what it left.
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    // Whatever the kills left, the sweep leaves only the document, still whole.
    AtomicFile::removeAbandoned(folder.path(),
                                std::chrono::system_clock::now() + std::chrono::minutes(1));
    // The sweep's cutoff lies a minute ahead, so even temporaries made a moment ago count as old.
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"cue.json"});
    const auto bytes = AtomicFile::read(file, 1 << 20);
    ASSERT_TRUE(bytes);
    // Both are allowed: "first" if no child got as far as a rename, otherwise 65536 times 'x'.
    // Anything shorter would be a partial file under the real name.
    EXPECT_TRUE(*bytes == "first" || *bytes == std::string(1 << 16, 'x'));
}

TEST(AtomicFile, ASweepNeverTakesTheTemporaryOfAWriteUnderWay) {
    TestFolder folder;
    const fs::path file = folder / "cue.json";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 300; ++i) {
            // A write returns an error if its temporary is taken away before the rename, and the
            // child turns that into exit status 1. It leaves through _exit so that it runs none of
            // the exit handlers inherited from the test program.
            if (AtomicFile::write(file, std::string(1 << 14, static_cast<char>('a' + i % 26)))) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    // Every temporary counts as old here: only the writer's hold keeps it.
    int status = 0;
    // With WNOHANG the call returns 0 while the child still runs, so the sweeps go on for as long
    // as it writes. The call that ends the loop has also reaped the child and filled in its
    // status, so no second wait is needed.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        AtomicFile::removeAbandoned(folder.path(),
                                    std::chrono::system_clock::now() + std::chrono::hours(1));
    }
    // The exit status has a meaning only after a normal exit, so a child ended by a signal has to
    // fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a write lost its temporary to the sweep";
}
