// Update archives checked, unpacked by the real tar and made current.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include "dorediz/Upkeep/UpdateArchive.h"
#include "dorediz/Upkeep/tests/UpdateTesting.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/update-standin/UpdateStandin.h"

namespace dorediz::upkeep {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;

// Each test works under its own root_. Archives lie directly in it as `<version>.tar`, which lets
// tests name them without keeping the result of archiveOf. apps() only forms a path; the fixture
// does not create that folder, so the first install starts without it.
class UpdateArchiveTest : public ::testing::Test {
  protected:
    fs::path apps() const { return root_ / "app"; }
    fs::path archiveOf(const std::string& version, const std::string& camera, std::size_t padding = 0) {
        return testing::makeArchive(root_.path(), version, camera, padding);
    }

    platform::testing::TestFolder root_;
};

TEST_F(UpdateArchiveTest, AnArchiveOfAnAppTreeGoesInBesideThePreviousVersionAndBecomesCurrent) {
    ASSERT_EQ(UpdateArchive::refusal(archiveOf("1.0.0", "41")), std::nullopt);
    // Names and links that pax headers carry, when they stay inside, are fine.
    const fs::path pax = root_ / "pax.tar";
    // An 'x' entry's records apply to the entry after it. The folder stored as "d" is thus really
    // 150 letters long, past the 100 bytes of a tar header's name field, and the link stored with
    // target "d" points at that folder.
    testing::writeTar(pax, {{"PaxHeader/d", 'x', "", testing::paxRecord("path", "./" + std::string(150, 'd'))},
                            {"d", '5'},
                            {"PaxHeader/l", 'x', "", testing::paxRecord("linkpath", std::string(150, 'd'))},
                            {"link", '2', "d"}});
    EXPECT_EQ(UpdateArchive::refusal(pax), std::nullopt);
    ASSERT_EQ(UpdateArchive::install(root_ / "1.0.0.tar", apps(), "1.0.0"), std::nullopt);
    // The link holds the bare folder name, so it is resolved beside itself in apps().
    EXPECT_EQ(fs::read_symlink(apps() / "current"), "1.0.0");

    // tar writes names over 100 bytes as GNU long-name entries.
    const std::string longName = std::string(120, 'n') + "/" + std::string(120, 'm');
    testing::makeAppTree(root_ / "tree-2.0.0", "2.0.0", "42");
    fs::create_directories(root_ / "tree-2.0.0" / "share" / longName);
    // The path share/<120>/<120>/file comes to 6 + 241 + 5 = 252 characters, far over the 100 that
    // fit in a header.
    std::ofstream(root_ / "tree-2.0.0" / "share" / longName / "file") << "long";
    testing::packTree(root_ / "tree-2.0.0", root_ / "2.0.0.tar");
    ASSERT_EQ(UpdateArchive::install(root_ / "2.0.0.tar", apps(), "2.0.0"), std::nullopt);
    EXPECT_TRUE(fs::exists(apps() / "2.0.0" / "share" / longName / "file"));
    EXPECT_EQ(fs::read_symlink(apps() / "current"), "2.0.0");
    EXPECT_TRUE(fs::exists(apps() / "1.0.0" / "bin" / "dorediz")) << "the previous version stays";
    EXPECT_TRUE(fs::exists(apps() / "current" / "bin" / "camera-service.json")) << "links inside the tree stay";
    // Running the program through `current` shows more than that the file exists: the link leads
    // to the new tree and the file can still be executed after unpacking.
    const platform::ChildProcess::Result ran =
        platform::ChildProcess::run({(apps() / "current" / "bin" / "dorediz").string()});
    EXPECT_EQ(ran.output, "2.0.0\n");
    // Nothing half-made is left beside the versions.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(apps())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives names in no set order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1.0.0", "2.0.0", "current"}));
}

TEST_F(UpdateArchiveTest, EntriesThatLeaveTheirFolderAreRefusedBeforeAnythingIsUnpacked) {
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
    };
    // Several targets look harmless as text. With n -> ".", the target
    // n/n/n/n/../../../../etc/passwd shortens to etc/passwd, yet followed on disk it climbs four
    // folders above the top. With n -> a/b, n/../../x is x at the top, but once n is a plain
    // folder the same target is ../x. And ../../x is inside when read from d/e, but outside when a
    // hard link puts it at the top as h. The check therefore has to follow links as the disk
    // would, with the whole archive in view.
    const std::vector<Case> cases = {
        {"a name that climbs", {{"bin/", '5'}, {"../escaped", '0', "", "x"}}},
        {"a name that climbs in the middle", {{"bin/../../escaped", '0', "", "x"}}},
        {"an absolute name", {{"/tmp/escaped", '0', "", "x"}}},
        {"a link to an absolute path", {{"bin/", '5'}, {"bin/etc", '2', "/etc"}}},
        {"a link that climbs", {{"bin/", '5'}, {"bin/up", '2', "../../.."}}},
        {"a file written through a link", {{"inside", '2', "."}, {"inside/file", '0', "", "x"}}},
        {"a link behind a link that looks inside",
         {{"x/", '5'}, {"x/s", '2', ".."}, {"x/s/t", '2', ".."}}},
        {"a hard link that climbs", {{"bin/", '5'}, {"bin/passwd", '1', "../../etc/passwd"}}},
        {"a link that climbs through a link to its own folder",
         {{"n", '2', "."}, {"evil", '2', "n/n/n/n/../../../../etc/passwd"}}},
        {"a link that climbs through a link made after it",
         {{"evil", '2', "n/n/../../etc/passwd"}, {"n", '2', "."}}},
        {"a link that climbs through a chain of links",
         {{"a", '2', "."}, {"b", '2', "a/a"}, {"c", '2', "b/b/.."}}},
        {"a folder in place of a link that was climbed through",
         {{"a/b/", '5'}, {"n", '2', "a/b"}, {"evil", '2', "n/../../x"}, {"n/", '5'}}},
        {"a hard link that moves a link to another folder",
         {{"d/e/", '5'}, {"d/e/s", '2', "../../x"}, {"h", '1', "d/e/s"}}},
        {"a device", {{"bin/", '5'}, {"bin/null", '3'}}},
        {"a fifo", {{"bin/pipe", '6'}}},
        {"an extended header's path that climbs",
         {{"PaxHeader/x", 'x', "", testing::paxRecord("path", "../escaped")},
          {"harmless", '0', "", "x"}}},
        {"an extended header's link target that climbs",
         {{"PaxHeader/l", 'x', "", testing::paxRecord("linkpath", "../../etc")},
          {"bin", '2', "share"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = root_ / "hostile.tar";
        // The second field is the tar type: '0' a file, '1' a hard link, '2' a symbolic link, '3'
        // a character device, '5' a folder, '6' a fifo and 'x' an extended header.
        testing::writeTar(archive, c.entries);
        EXPECT_NE(UpdateArchive::refusal(archive), std::nullopt);
        // Clearing the folder keeps one case's leftovers from deciding the next one's result.
        fs::remove_all(apps());
        // install has to refuse by itself; a caller need not have asked refusal first.
        EXPECT_NE(UpdateArchive::install(archive, apps(), "6.6.6"), std::nullopt);
        EXPECT_FALSE(fs::exists(apps() / "6.6.6"));
        EXPECT_FALSE(fs::exists(root_ / "escaped"));
        // symlink_status looks at the link itself. A plain exists would follow it, and a `current`
        // pointing at nothing would pass as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(apps() / "current")));
    }
}

TEST_F(UpdateArchiveTest, ALinkThatClimbsThroughAnotherLinkIsRefusedInTheRealTarsOrder) {
    // "n -> ." makes "n/n/…/n" the top folder itself, so the "..": below it leave the tree.
    const fs::path tree = root_ / "tree";
    fs::create_directories(tree);
    fs::create_symlink(".", tree / "n");
    // Creating a link does not look at its target, so this one can be made although it leads out
    // of the tree.
    fs::create_symlink("n/n/n/n/n/n/n/n/../../../../../../../../etc/passwd", tree / "evil");
    // tar stores its arguments in the order given. With "evil" first, its target passes through an
    // "n" that has not been met yet, so checking each entry only against those before it would not
    // be enough.
    for (const std::vector<std::string>& order :
         {std::vector<std::string>{"n", "evil"}, std::vector<std::string>{"evil", "n"}}) {
        SCOPED_TRACE(order.front());
        const fs::path archive = root_ / "links.tar";
        std::vector<std::string> command{"/usr/bin/tar",   "--create",    "--file",
                                         archive.string(), "--directory", tree.string()};
        command.insert(command.end(), order.begin(), order.end());
        ASSERT_TRUE(platform::ChildProcess::run(command).exitedCleanly());
        EXPECT_NE(UpdateArchive::refusal(archive), std::nullopt);
        fs::remove_all(apps());
        EXPECT_NE(UpdateArchive::install(archive, apps(), "6.6.6"), std::nullopt);
        EXPECT_FALSE(fs::exists(fs::symlink_status(apps() / "6.6.6")));
    }
    // Links that climb and stay inside, through links or not, still go in.
    fs::create_directories(root_ / "fine" / "share" / "lib");
    std::ofstream(root_ / "fine" / "share" / "lib" / "data") << "data";
    // Followed step by step, all three stay inside. `lib` is share/lib. `share/up` goes from share
    // to the top and through `lib` to share/lib/data. `through` enters share/lib, steps back to
    // share, and then finds lib/data there. Refusing every target with ".." would turn such trees
    // away.
    fs::create_symlink("share/lib", root_ / "fine" / "lib");
    fs::create_symlink("../lib/data", root_ / "fine" / "share" / "up");
    fs::create_symlink("lib/../lib/data", root_ / "fine" / "through");
    testing::packTree(root_ / "fine", root_ / "fine.tar");
    EXPECT_EQ(UpdateArchive::refusal(root_ / "fine.tar"), std::nullopt);
}

TEST_F(UpdateArchiveTest, DamagedArchivesAreRefused) {
    // The padding gives the archive a long run of file data, so that a cut at half its size falls
    // inside a file.
    const fs::path good = archiveOf("2.0.0", "42", 40000);
    const std::uintmax_t size = fs::file_size(good);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
    };
    const std::vector<Case> cases = {
        {"cut in the middle of a file", [&](const fs::path& file) { fs::resize_file(file, size / 2); }},
        {"cut before its end blocks", [&](const fs::path& file) {
             // The last argument leaves off the zero blocks that close a tar archive; the entries
             // themselves are whole.
             testing::writeTar(file, {{"bin/", '5'}, {"bin/dorediz", '0', "", "x"}}, false);
         }},
        {"empty", [](const fs::path& file) { fs::resize_file(file, 0); }},
        {"a header with a wrong checksum", [](const fs::path& file) {
             // Opening for both reading and writing keeps the content. Byte 10 lies in the first
             // header's name field, so the stored checksum no longer fits the header.
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(10);
             f.put('Z');
         }},
        {"a size beyond the file", [](const fs::path& file) {
             // The size field starts at byte 124 and holds octal digits; eleven sevens are 8 GiB
             // less one byte. The header is sealed again after the change, so that the size and
             // not the checksum is what gets the archive refused.
             std::string block = testing::tarBlock({"big", '0', "", ""});
             const std::string size = "77777777777";
             std::memcpy(block.data() + 124, size.data(), 11);
             testing::sealHeader(block);
             std::ofstream(file, std::ios::binary | std::ios::trunc) << block << std::string(1024, '\0');
         }},
        {"an extended header that is no list of records", [](const fs::path& file) {
             // A record starts with its own length in bytes. This one claims 99 but has 14,
             // counting the space and the line break.
             testing::writeTar(file, {{"PaxHeader/x", 'x', "", "99 path=short\n"}, {"x", '0', "", ""}});
         }},
                {"a long name longer than any name", [](const fs::path& file) {
             // An 'L' entry carries the name of the entry after it as data. 8000 bytes is more
             // than the 4096 that Linux allows for a path.
             testing::writeTar(file, {{"././@LongLink", 'L', "", std::string(8000, 'a')}, {"x", '0', "", ""}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = root_ / "damaged.tar";
        // Each case starts from a fresh copy, since the damage is done in place.
        fs::copy_file(good, archive, fs::copy_options::overwrite_existing);
        c.damage(archive);
        EXPECT_NE(UpdateArchive::refusal(archive), std::nullopt);
    }
}

TEST_F(UpdateArchiveTest, VersionsThatAreNoFolderNamesAreNeverUnpacked) {
    // The archive is a good one, so only the version string can be the reason for a refusal.
    const fs::path archive = archiveOf("2.0.0", "42");
    for (const char* version : {"", "..", ".hidden", "2.0/../../x", "a b", "2.0.0\n"}) {
        SCOPED_TRACE(version);
        EXPECT_NE(UpdateArchive::install(archive, apps(), version), std::nullopt);
    }
    // "2.0/../../x" joined to apps() comes out at root_/x, so a folder there would show that the
    // version had been used as a path.
    EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(UpdateArchiveTest, AFullDiskDuringUnpackingRemovesTheHalfMadeVersionAndKeepsCurrent) {
    const fs::path small = root_ / "small";
    fs::create_directories(small);
    // Mounting needs privileges that a test run may not have, so the test is skipped without them.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    // A failed ASSERT returns from the test early, and the destructor unmounts on that way out
    // too. It runs before root_ is destroyed. MNT_DETACH takes the mount away even while something
    // in it is still in use.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    const fs::path smallApps = small / "app";
    ASSERT_EQ(UpdateArchive::install(archiveOf("1.0.0", "41"), smallApps, "1.0.0"), std::nullopt);
    // Both archives lie in root_, outside the small mount, so only unpacking uses up its 512 KiB.
    // The first tree fits; 2 << 20 bytes of padding is 2 MiB, four times the room, so the second
    // runs out partway.
    const std::optional<std::string> failure =
        UpdateArchive::install(archiveOf("2.0.0", "42", 2 << 20), smallApps, "2.0.0");
    ASSERT_NE(failure, std::nullopt);
    EXPECT_FALSE(fs::exists(smallApps / "2.0.0"));
    // The leading dot keeps this name apart from any version, since install refuses versions that
    // start with one.
    EXPECT_FALSE(fs::exists(smallApps / ".2.0.0.partial"));
    EXPECT_EQ(fs::read_symlink(smallApps / "current"), "1.0.0");
    // This follows the link, so the old version's files must still be there, not just the link to
    // them.
    EXPECT_TRUE(fs::exists(smallApps / "current" / "bin" / "dorediz"));
}

TEST_F(UpdateArchiveTest, OnlyTheMatchingKeyAndDigestVouchForAnArchive) {
    const fs::path archive = archiveOf("2.0.0", "42");
    std::ifstream in(archive, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto [privateKey, publicKey] = tools::UpdateStandin::makeSigningKey();
    const auto [otherPrivate, otherPublic] = tools::UpdateStandin::makeSigningKey();
    const std::string signature = tools::UpdateStandin::sign(bytes, privateKey);
    EXPECT_TRUE(UpdateArchive::signatureMatches(archive, signature, publicKey));
    EXPECT_FALSE(UpdateArchive::signatureMatches(archive, signature, otherPublic));
    EXPECT_FALSE(UpdateArchive::signatureMatches(archive, tools::UpdateStandin::sign(bytes, otherPrivate), publicKey));
    // Text that cannot be decoded, as a signature or as a key, has to come back as false like any
    // other mismatch.
    EXPECT_FALSE(UpdateArchive::signatureMatches(archive, "not base64!", publicKey));
    EXPECT_FALSE(UpdateArchive::signatureMatches(archive, signature, "not a key"));
    // The signature was made over the earlier bytes, so a single added byte must undo the match.
    // The digest below is taken from the longer file too, and so is the tool's.
    std::ofstream(archive, std::ios::app) << "x";
    EXPECT_FALSE(UpdateArchive::signatureMatches(archive, signature, publicKey)) << "one byte more";
    // The digest over the same bytes as the stand-in and the tar's own.
    const std::optional<std::string> digest = UpdateArchive::sha256(archive);
    ASSERT_TRUE(digest);
    const platform::ChildProcess::Result tool = platform::ChildProcess::run({"/usr/bin/sha256sum", archive.string()});
    // sha256sum prints 64 lower-case hex digits and then the file name, so only the first 64
    // characters are compared, and the digest has to be lower case as well.
    EXPECT_EQ(*digest, tool.output.substr(0, 64));
}

}  // namespace
}  // namespace dorediz::upkeep
