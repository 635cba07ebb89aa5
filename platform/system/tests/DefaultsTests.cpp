/*
 * Checks a key-value store that keeps one JSON document per identifier in a folder: typed values,
 * several writers, damaged files, and the file's place and permissions. Each test works in its own
 * temporary folder, but the list of files set aside belongs to the process and outlives a test.
 * Opening a second instance on the same folder is how the tests tell what reached the file from
 * what an instance merely remembers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "Spawn.h"
#include "TestFolder.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Defaults.h"

using namespace dorediz::platform;
using dorediz::platform::testing::ScopedEnv;
using dorediz::platform::testing::TestFolder;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* bundle = "com.revudizer.dorediz.test";

// Keep this in step with expectEveryType(), which reads back each key written here, both from the
// writing instance and from a reopened one.
void writeEveryType(Defaults& d) {
    d.set("bool", true);
    // This is -(2^53 + 1), which a double cannot hold: it would round to -9007199254740992. An
    // integer that passed through floating point on its way to or from the file would show.
    d.set("int", std::int64_t{-9007199254740993});
    d.set("smallInt", 42);
    d.set("unsigned", 7u);
    d.set("real", 2.5);
    // 0.25 is exact in binary, so widening the float to double keeps it and the equality check
    // holds.
    d.set("float", 0.25f);
    d.set("string", "héllo \"quoted\"\n");
    d.set("stdString", std::string("text"));
    d.set("data", Defaults::Data{0, 1, 2, 0xfe, 0xff});
    d.set("emptyData", Defaults::Data{});
    d.set("array", json::array({1, "two", 3.5, false, json::array({"nested"})}));
    d.set("dictionary", json{{"a", 1}, {"b", json{{"c", "deep"}}}, {"d", json::array()}});
}

void expectEveryType(const Defaults& d) {
    EXPECT_EQ(d.getBool("bool"), true);
    EXPECT_EQ(d.getInt("int"), -9007199254740993);
    EXPECT_EQ(d.getInt("smallInt"), 42);
    EXPECT_EQ(d.getInt("unsigned"), 7);
    EXPECT_EQ(d.getDouble("real"), 2.5);
    EXPECT_EQ(d.getDouble("float"), 0.25);
    // An integer can be read as a real number. The reverse is refused: reading 2.5 as an integer
    // gives no value.
    EXPECT_EQ(d.getDouble("smallInt"), 42.0);
    EXPECT_EQ(d.getString("string"), "héllo \"quoted\"\n");
    EXPECT_EQ(d.getString("stdString"), "text");
    EXPECT_EQ(d.getData("data"), (Defaults::Data{0, 1, 2, 0xfe, 0xff}));
    // Empty data must come back as a present, empty value, which differs from a missing key.
    EXPECT_EQ(d.getData("emptyData"), Defaults::Data{});
    EXPECT_EQ(d.getJson("array"), json::array({1, "two", 3.5, false, json::array({"nested"})}));
    EXPECT_EQ(d.getJson("dictionary"),
              (json{{"a", 1}, {"b", json{{"c", "deep"}}}, {"d", json::array()}}));
}

}  // namespace

TEST(Defaults, EveryTypeRoundTripsThroughTheFile) {
    TestFolder folder;
    {
        Defaults d(bundle, folder.path());
        writeEveryType(d);
        expectEveryType(d);
    }
    // The writing instance is gone by now, so these values can only come from the file.
    Defaults reopened(bundle, folder.path());
    expectEveryType(reopened);
    // Data is Base64 text in the document.
    EXPECT_EQ(reopened.getJson("data"), "AAEC/v8=");
}

TEST(Defaults, WrongTypeOrMissingGivesNoValue) {
    TestFolder folder;
    Defaults d(bundle, folder.path());
    writeEveryType(d);
    // These test whether a value came back at all, not what it is; a key of the wrong type reads
    // like a missing one.
    EXPECT_FALSE(d.getBool("int"));
    EXPECT_FALSE(d.getInt("real"));
    EXPECT_FALSE(d.getInt("bool"));
    EXPECT_FALSE(d.getDouble("string"));
    EXPECT_FALSE(d.getString("int"));
    EXPECT_FALSE(d.getData("int"));
    EXPECT_FALSE(d.getData("string"));  // not Base64
    EXPECT_FALSE(d.getBool("missing"));
    EXPECT_FALSE(d.contains("missing"));
    EXPECT_TRUE(d.contains("bool"));
    // The largest unsigned 64-bit number does not fit a signed one. A plain cast would turn it
    // into -1, so the read must give no value instead.
    d.set("huge", json(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_FALSE(d.getInt("huge"));
}

TEST(Defaults, RemoveAndOverwrite) {
    TestFolder folder;
    Defaults d(bundle, folder.path());
    d.set("key", 1);
    // Overwriting may change the type, and the old number must not linger.
    d.set("key", "now text");
    EXPECT_EQ(d.getString("key"), "now text");
    d.remove("key");
    EXPECT_FALSE(d.contains("key"));
    d.remove("never there");
    EXPECT_EQ(d.snapshot(), json::object());
}

TEST(Defaults, SeesChangesOfAnotherWriter) {
    TestFolder folder;
    Defaults a(bundle, folder.path());
    Defaults b(bundle, folder.path());
    a.set("fromA", 1);
    EXPECT_EQ(b.getInt("fromA"), 1);
    b.set("fromB", 2);
    // a writes again after b has added its key. If a wrote back the document as it last knew it,
    // fromB would be lost.
    a.set("fromA", 3);
    EXPECT_EQ(b.snapshot(), (json{{"fromA", 3}, {"fromB", 2}}));
}

TEST(Defaults, DamagedFileIsKeptAsideAndDefaultsStartEmpty) {
    TestFolder folder;
    const fs::path file = folder / (std::string(bundle) + ".json");
    const std::string damaged = "{\"half\": tru";
    // The write returns an error that tests false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(AtomicFile::write(file, damaged));

    Defaults d(bundle, folder.path());
    EXPECT_FALSE(d.getBool("half"));
    EXPECT_EQ(d.snapshot(), json::object());
    const fs::path aside = folder / (std::string(bundle) + ".json.damaged");
    EXPECT_EQ(AtomicFile::read(aside, 1000), damaged);

    // The first write after the damage starts a new document with this key alone, and the copy set
    // aside must keep its content.
    d.set("fresh", true);
    Defaults reopened(bundle, folder.path());
    EXPECT_EQ(reopened.snapshot(), (json{{"fresh", true}}));
    EXPECT_EQ(AtomicFile::read(aside, 1000), damaged);
}

// Each damage gets its own copy (an earlier copy may be all that is left of the user's
// settings), and the process can list what it set aside to say so.
TEST(Defaults, EachDamagedFileGetsItsOwnCopyAndIsListed) {
    TestFolder folder;
    const fs::path file = folder / (std::string(bundle) + ".json");
    // Earlier tests in this process may have added to the list, so the expectation starts from
    // what is there now.
    const std::vector<fs::path> before = Defaults::movedAside();
    // An object cut short, plain text, an empty file, and sound JSON that is not an object.
    const std::vector<std::string> damages = {"{\"half\": tru", "not json at all", "", "[\"an\", \"array\"]"};
    std::vector<fs::path> expected = before;
    for (std::size_t i = 0; i < damages.size(); ++i) {
        SCOPED_TRACE(damages[i]);
        ASSERT_FALSE(AtomicFile::write(file, damages[i]));
        Defaults d(bundle, folder.path());
        EXPECT_EQ(d.snapshot(), json::object());
        d.set("fresh", static_cast<int>(i));
        fs::path aside = file;
        // The first copy has no number and later ones count from 2: i = 1 gives .damaged-2 and i =
        // 3 gives .damaged-4.
        aside += i == 0 ? std::string(".damaged") : ".damaged-" + std::to_string(i + 1);
        expected.push_back(aside);
        EXPECT_EQ(Defaults::movedAside(), expected);
    }
    // Read only after all rounds, so that a later copy replacing an earlier one would show.
    for (std::size_t i = 0; i < damages.size(); ++i) {
        EXPECT_EQ(AtomicFile::read(expected[before.size() + i], 1000), damages[i]);
    }
    // A sound document is read as it is and nothing more is set aside.
    Defaults sound(bundle, folder.path());
    // The last round ran with i = 3 and left this value.
    EXPECT_EQ(sound.getInt("fresh"), 3);
    EXPECT_EQ(Defaults::movedAside(), expected);
}

TEST(Defaults, NonObjectDocumentCountsAsDamaged) {
    TestFolder folder;
    const fs::path file = folder / (std::string(bundle) + ".json");
    ASSERT_FALSE(AtomicFile::write(file, "[1, 2, 3]"));
    Defaults d(bundle, folder.path());
    d.set("k", 1);  // a write over a damaged file also keeps the copy
    EXPECT_EQ(d.snapshot(), (json{{"k", 1}}));
    EXPECT_EQ(AtomicFile::read(folder / (std::string(bundle) + ".json.damaged"), 100), "[1, 2, 3]");
}

TEST(Defaults, LivesInConfigFolderAndRefusesPathLikeIdentifiers) {
    TestFolder folder;
    ScopedEnv config("DOREDIZ_CONFIG_FOLDER", (folder / "cfg").string());
    Defaults d(bundle);
    // Without a folder argument the store uses the configured folder, which does not exist until
    // the first set().
    EXPECT_EQ(d.path(), folder / "cfg" / (std::string(bundle) + ".json"));
    d.set("x", 1);
    EXPECT_TRUE(fs::exists(d.path()));
    EXPECT_EQ(fs::status(folder / "cfg").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(d.path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // The identifier becomes the file's name, so a slash could lead out of the folder: "../escape"
    // would land beside it. The constructor throws for these.
    for (const char* bad : {"", "../escape", "a/b", ".hidden"}) {
        EXPECT_THROW(Defaults(bad, folder.path()), std::invalid_argument) << bad;
    }
}

TEST(Defaults, TwoProcessesWritingDifferentKeysLoseNothing) {
    TestFolder folder;
    constexpr int perProcess = 150;
    {
        // Each child is told the folder, the identifier, a key prefix and how many keys to write.
        // The prefixes differ, so no key is written twice.
        dorediz::platform::testing::Child a(
            {"defaults-writer", folder.path().string(), bundle, "a.", std::to_string(perProcess)});
        dorediz::platform::testing::Child b(
            {"defaults-writer", folder.path().string(), bundle, "b.", std::to_string(perProcess)});
        ASSERT_TRUE(a.started() && b.started());
        // This process writes a third set of keys at the same time.
        Defaults here(bundle, folder.path());
        for (int i = 0; i < perProcess; ++i) {
            here.set("c." + std::to_string(i), i);
        }
        // Both children must have ended before the document is reopened, or the count below could
        // miss late writes.
        EXPECT_EQ(a.wait(), 0);
        EXPECT_EQ(b.wait(), 0);
    }
    Defaults reopened(bundle, folder.path());
    const json all = reopened.snapshot();
    // 3 * 150 = 450 keys. A writer that put back a document read before another's change would
    // leave fewer.
    EXPECT_EQ(all.size(), 3u * perProcess);
    for (const char* prefix : {"a.", "b.", "c."}) {
        for (int i = 0; i < perProcess; ++i) {
            EXPECT_EQ(reopened.getInt(prefix + std::to_string(i)), i) << prefix << i;
        }
    }
    // A copy set aside here would mean that some process read a document it took for damaged while
    // others were writing.
    EXPECT_FALSE(fs::exists(folder / (std::string(bundle) + ".json.damaged")));
}
