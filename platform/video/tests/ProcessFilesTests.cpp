// Who holds a device open, read from the real /proc.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/system/tests/TestFolder.h"
#include "platform/video/ProcessFiles.h"

namespace dorediz::platform {
namespace {

bool has(const std::vector<std::int32_t>& pids, std::int32_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// The process looks for itself: it holds /dev/zero open and must turn up among its holders. Other
// processes may hold it too, so the lists are searched for one pid and not compared whole.
TEST(ProcessFiles, FindsTheHoldersOfSeveralDevicesInOnePass) {
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    testing::TestFolder folder;
    // A device reached through a link is the same device.
    std::filesystem::create_symlink("/dev/zero", folder.path() / "camera");
    const std::int32_t self = std::int32_t(::getpid());
    const auto holders = processesHoldingEach(
        {"/dev/full", folder.path() / "camera", folder.path() / "missing", "/dev/zero"});
    // One list for each path asked about, in the same order; a missing path keeps its place with
    // an empty list.
    ASSERT_EQ(holders.size(), 4u);
    EXPECT_FALSE(has(holders[0], self));
    EXPECT_TRUE(has(holders[1], self));
    EXPECT_TRUE(holders[2].empty());
    EXPECT_TRUE(has(holders[3], self));
    EXPECT_TRUE(std::is_sorted(holders[3].begin(), holders[3].end()));
    ::close(zero);
    EXPECT_FALSE(has(processesHoldingEach({"/dev/zero"}).front(), self));
    // The second argument stands in for /proc. A folder that does not exist gives empty lists, not
    // an exception.
    EXPECT_TRUE(processesHoldingEach({"/dev/zero"}, folder.path() / "no-proc").front().empty());
}

}  // namespace
}  // namespace dorediz::platform
