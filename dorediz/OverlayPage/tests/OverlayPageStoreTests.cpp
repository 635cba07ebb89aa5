#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "dorediz/OverlayPage/OverlayPageStore.h"
#include "dorediz/OverlayPage/tests/WatcherTesting.h"
#include "platform/system/AtomicFile.h"

namespace dorediz::overlay {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using platform::testing::TestFolder;
using testing::LogCapture;
using testing::write;

class OverlayPageStoreTest : public ::testing::Test {
  protected:
    OverlayPageStoreTest() : resources_("DOREDIZ_RESOURCES", (folder / "resources").string()) {
        fs::create_directories(folder / "resources" / "overlay");
        write(folder / "resources" / "overlay" / "overlay-runtime.js", script);
    }
    std::optional<std::string> copy() const {
        return platform::AtomicFile::read(page() / "overlay-runtime.js", 1 << 20);
    }
    fs::path page() const { return folder / "run" / "page"; }

    const std::string script = "window.dorediz = { version: 1 };\n";
    TestFolder folder;
    ScopedEnv resources_;
    OverlayPageStore store{page()};
};

TEST_F(OverlayPageStoreTest, InstallingTwiceWithAnUnchangedResourceWritesNothingTheSecondTime) {
    ASSERT_EQ(store.installRuntime(), OverlayPageStore::Outcome::installed);
    EXPECT_EQ(copy(), script);
    // An old stamp shows any rewrite, with no wait.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(page() / "overlay-runtime.js", old);
    struct stat before {};
    ::stat((page() / "overlay-runtime.js").c_str(), &before);

    EXPECT_EQ(store.installRuntime(), OverlayPageStore::Outcome::upToDate);
    EXPECT_EQ(fs::last_write_time(page() / "overlay-runtime.js"), old);
    struct stat after {};
    ::stat((page() / "overlay-runtime.js").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(OverlayPageStoreTest, TheCopyIsTheUsersAloneAndAnOlderOpenOneIsTightened) {
    const auto mode = [&] {
        struct stat info {};
        ::stat((page() / "overlay-runtime.js").c_str(), &info);
        return info.st_mode & 07777;
    };
    ASSERT_EQ(store.installRuntime(), OverlayPageStore::Outcome::installed);
    EXPECT_EQ(mode(), 0600u);
    ::chmod((page() / "overlay-runtime.js").c_str(), 0644);
    EXPECT_EQ(store.installRuntime(), OverlayPageStore::Outcome::upToDate);
    EXPECT_EQ(mode(), 0600u);
}

TEST_F(OverlayPageStoreTest, ACopyThatIsNotTheResourcesIsReplacedWhole) {
    std::string oneByte = script;
    oneByte[3] = 'X';
    const struct Case {
        const char* name;
        std::string copy;
    } cases[] = {{"one byte differs", oneByte},
                 {"one byte short", script.substr(0, script.size() - 1)},
                 {"one byte more", script + "\n"},
                 {"empty", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(page());
        write(page() / "overlay-runtime.js", c.copy);
        EXPECT_EQ(store.installRuntime(), OverlayPageStore::Outcome::installed);
        EXPECT_EQ(copy(), script);
    }
}

TEST_F(OverlayPageStoreTest, ALinkInPlaceOfTheCopyIsReplacedAndItsTargetLeftAlone) {
    fs::create_directories(page());
    write(folder / "elsewhere.js", script);
    fs::create_symlink(folder / "elsewhere.js", page() / "overlay-runtime.js");
    EXPECT_EQ(store.installRuntime(), OverlayPageStore::Outcome::installed);
    EXPECT_FALSE(fs::is_symlink(page() / "overlay-runtime.js"));
    EXPECT_EQ(copy(), script);
}

TEST_F(OverlayPageStoreTest, AMissingResourceIsOneLogLineAndNothingElse) {
    fs::remove(folder / "resources" / "overlay" / "overlay-runtime.js");
    LogCapture log;
    EXPECT_EQ(store.installRuntime(), OverlayPageStore::Outcome::notBundled);
    const std::string said = log.text();
    EXPECT_NE(said.find("OverlayPageStore: overlay-runtime.js is not bundled; pages cannot be "
                        "dragged\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_FALSE(fs::exists(page()));
}

TEST_F(OverlayPageStoreTest, AFolderThatCannotBeMadeIsAQuietFailure) {
    write(folder / "run", "a file where the folder should be");
    LogCapture log;
    std::error_code error;
    EXPECT_EQ(store.installRuntime(&error), OverlayPageStore::Outcome::notWritten);
    EXPECT_TRUE(error);
    EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace dorediz::overlay
