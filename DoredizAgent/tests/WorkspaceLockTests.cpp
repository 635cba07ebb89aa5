// The workspace's lock against a holder that keeps it: a descriptor of its own in this
// process stands in for another program, since flock locks belong to the open file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "DoredizAgent/Workspace/WorkspaceLock.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;

platform::FileDescriptor holdElsewhere(const std::filesystem::path& root) {
    platform::FileDescriptor held(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(held.valid());
    EXPECT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    return held;
}

TEST(WorkspaceLock, AHolderThatKeepsItFailsTheWaiterPastItsWaitNamingTheWorkspace) {
    platform::testing::TestFolder folder;
    const std::filesystem::path root = folder.path() / "workspace";
    { const WorkspaceLock make(root); }  // makes the missing root
    platform::FileDescriptor held = holdElsewhere(root);
    try {
        const WorkspaceLock hold(root, 0ms);
        ADD_FAILURE() << "taken while another holds it";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::device_or_resource_busy);
        EXPECT_EQ(error.path1(), root);
        EXPECT_NE(std::string(error.what()).find("another program kept the workspace locked for 0 ms"),
                  std::string::npos)
            << error.what();
    }
    // Once the holder lets go it is taken at once, and the thread that holds it takes it again.
    held = platform::FileDescriptor();
    const WorkspaceLock hold(root, 0ms);
    const WorkspaceLock again(root, 0ms);
}

TEST(WorkspaceLock, AWaiterTakesItOnceTheHolderLetsGoWithinItsWait) {
    platform::testing::TestFolder folder;
    const std::filesystem::path root = folder.path();
    platform::FileDescriptor held = holdElsewhere(root);
    bool taken = false;
    std::thread waiter([&] {
        const WorkspaceLock hold(root);
        taken = true;
    });
    held = platform::FileDescriptor();
    waiter.join();
    EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace dorediz::agent
