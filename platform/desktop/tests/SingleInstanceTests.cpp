/*
 * Exercises the hand-off of an address from a later launch to the primary instance over a Unix
 * socket. The primary holds a lock and a socket in one folder; a peer sends a length-prefixed
 * address and gets a one-byte answer. Each test works in a temporary folder of its own with short
 * time limits, and reads what the primary received from a shared, locked record. Beyond the normal
 * path the tests cover a primary that died, malformed peers, other users and a linked folder.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/SingleInstance.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::platform {
namespace {

using testing::eventually;
using namespace std::chrono_literals;

// Every address the primary took, in order.
struct Taken {
    // The receiver runs on another thread than the test: a hand-off blocks the test's thread and
    // is answered all the same.
    std::mutex mutex;
    std::vector<std::string> urls;
    // The returned function keeps a pointer to this object, which must therefore outlive the
    // primary. The fixture's member does, since each primary is local to a test body.
    SingleInstance::Receiver receiver() {
        return [this](std::string url) {
            std::lock_guard lock(mutex);
            urls.push_back(std::move(url));
        };
    }
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return urls;
    }
};

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Short: a socket's path has room for 107 bytes.
        std::string pattern = (std::filesystem::temp_directory_path() / "dorediz-si.XXXXXX").string();
        // mkdtemp replaces the X's in the buffer itself, so pattern holds the real path
        // afterwards.
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        root = pattern;
        // Only the parent exists at this point; creating this folder with the right permissions is
        // left to the primary.
        options.folder = root / "dorediz";
        // Short enough for the stalling peers to be dropped quickly, and well below the five
        // seconds answerOf waits.
        options.peerLimit = 300ms;
        options.connectLimit = 300ms;
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::filesystem::path socketPath() const { return options.folder / SingleInstance::socketName; }

    // A raw peer that speaks to the primary's socket as a hostile process would.
    FileDescriptor connectRaw() const {
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath().c_str());
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    // The length as four bytes, highest first: 100 becomes 00 00 00 64 and 1 MB becomes 00 10 00
    // 00 in hex. Each cast keeps just the low eight bits of its shifted value.
    static std::string prefixed(std::uint32_t size) {
        return std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                           static_cast<char>(size >> 8), static_cast<char>(size)};
    }

    // The primary's one-byte answer, or none when it closed without one.
    static std::optional<char> answerOf(int fd) {
        // Keeps a silent primary from hanging the test. Running into this limit also reads as no
        // answer.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char word = 0;
        return ::recv(fd, &word, 1, 0) == 1 ? std::optional<char>(word) : std::nullopt;
    }

    std::filesystem::path root;
    SingleInstance::Options options;
    Taken taken;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsAddressToThePrimaryAndDoesNotBecomeOne) {
    InstanceLaunch first = InstanceLaunch::decide(options, std::nullopt);
    ASSERT_TRUE(first.primary) << first.error;
    first.primary->start(taken.receiver());

    const std::string url = "dorediz://auth?token=one-time&state=ABC";
    InstanceLaunch second = InstanceLaunch::decide(options, url);
    EXPECT_FALSE(second.primary);
    EXPECT_EQ(second.handOff, SingleInstance::HandOff::taken);
    // Without an address a later launch only asks the primary to come forward.
    EXPECT_EQ(InstanceLaunch::decide(options, std::nullopt).handOff, SingleInstance::HandOff::taken);
    // The empty text is how the receiver sees a launch without an address. Nothing waits here, so
    // the test relies on the receiver having run before the answer goes out.
    EXPECT_EQ(taken.copy(), (std::vector<std::string>{url, ""}));

    EXPECT_EQ(std::filesystem::status(options.folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    struct stat info {};
    ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
    // The mask strips the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SingleInstanceTest, StoppingRemovesTheSocketAndFreesTheLockForTheNextPrimary) {
    auto primary = SingleInstance::becomePrimary(options);
    ASSERT_TRUE(primary);
    // Both attempts come from this one process, so the lock has to exclude its own holder too; a
    // lock owned per process, as fcntl's is, would let the second one through.
    EXPECT_FALSE(SingleInstance::becomePrimary(options));
    primary->start(taken.receiver());
    primary->stop();
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
    EXPECT_EQ(SingleInstance::handOff(options, "dorediz://calendar"), SingleInstance::HandOff::noPrimary);
    EXPECT_TRUE(SingleInstance::becomePrimary(options));
}

TEST_F(SingleInstanceTest, TheSocketOfAKilledPrimaryIsReplacedByTheNextLaunch) {
    // A real process has to die here: the kernel then releases its lock, while the socket file
    // stays on disk.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto primary = SingleInstance::becomePrimary(options);
        ::_exit(primary ? 0 : 1);  // dies holding everything: no clean-up runs
    }
    int status = 0;
    // Waiting for the child makes sure that it is gone, and its lock with it, before the next
    // launch tries.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(std::filesystem::exists(socketPath()));  // left behind
    // A socket file nobody listens on counts as no primary, just like a missing one.
    EXPECT_EQ(SingleInstance::handOff(options, "dorediz://slides"), SingleInstance::HandOff::noPrimary);

    InstanceLaunch launch = InstanceLaunch::decide(options, "dorediz://slides");
    ASSERT_TRUE(launch.primary) << launch.error;
    launch.primary->start(taken.receiver());
    EXPECT_EQ(SingleInstance::handOff(options, "dorediz://calendar"), SingleInstance::HandOff::taken);
    // The launch that became primary keeps its own address, slides; the receiver sees only what
    // others hand over.
    EXPECT_EQ(taken.copy(), std::vector<std::string>{"dorediz://calendar"});
}

TEST_F(SingleInstanceTest, HostilePeersAreRefusedOrDroppedAndTheNextPeerIsStillServed) {
    auto primary = SingleInstance::becomePrimary(options);
    ASSERT_TRUE(primary);
    primary->start(taken.receiver());

    struct Case {
        const char* name;
        std::string bytes;
        std::optional<char> answer;
    };
    const std::string megabyte(1 << 20, 'a');
    // The first two are refused on the announced length alone; the second never sends a body. The
    // last two stop short, with two of four length bytes and 21 of 100 body bytes, and are closed
    // without an answer once the peer limit runs out.
    const std::vector<Case> cases{
        {"a 1 MB address", prefixed(megabyte.size()) + megabyte, SingleInstance::refused},
        {"one byte over the limit", prefixed(SingleInstance::maxURLBytes + 1), SingleInstance::refused},
        {"a length that never comes whole", std::string("\0\0", 2), std::nullopt},
        {"a body that stalls", prefixed(100) + "dorediz://auth?token=", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer stays open while the answer is awaited, so an ending comes from the primary.
        // The send must not block on a megabyte nobody reads, nor raise SIGPIPE if the primary has
        // already closed.
        FileDescriptor peer = connectRaw();
        ::send(peer.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        EXPECT_EQ(answerOf(peer.get()), c.answer);
    }
    EXPECT_TRUE(taken.copy().empty());

    // The text before the filler is 21 bytes long, so the whole address is exactly at the limit
    // and the next one is a single byte over.
    const std::string longest = "dorediz://auth?token=" + std::string(SingleInstance::maxURLBytes - 21, 'x');
    EXPECT_EQ(SingleInstance::handOff(options, longest), SingleInstance::HandOff::taken);
    EXPECT_EQ(SingleInstance::handOff(options, longest + "x"), SingleInstance::HandOff::refused);
    EXPECT_EQ(taken.copy(), std::vector<std::string>{longest});
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserGetsNothingThroughInEitherDirection) {
    // The primary serves only "another" user: this process's own peer counts as a stranger.
    SingleInstance::Options strict = options;
    strict.owner = ::getuid() + 1;
    auto primary = SingleInstance::becomePrimary(strict);
    ASSERT_TRUE(primary);
    primary->start(taken.receiver());
    // Here the primary answers and turns the peer away, hence refused; below, the launch itself
    // gives up on the primary, hence failed.
    EXPECT_EQ(SingleInstance::handOff(options, "dorediz://auth?token=t&state=s"),
              SingleInstance::HandOff::refused);
    // And a launch that expects another user's primary sends nothing to this one.
    EXPECT_EQ(SingleInstance::handOff(strict, "dorediz://auth?token=t&state=s"),
              SingleInstance::HandOff::failed);
    EXPECT_TRUE(taken.copy().empty());
}

TEST_F(SingleInstanceTest, AnotherRealUserCannotEvenReachTheSocket) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    auto primary = SingleInstance::becomePrimary(options);
    ASSERT_TRUE(primary);
    primary->start(taken.receiver());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, since a process that has given up root may no longer
        // change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        SingleInstance::Options stranger = options;
        stranger.owner = 65534;
        // The child reports through its exit status, as its memory is a copy: 1 if the address was
        // taken, 3 if it could not change user, 0 for every other outcome.
        const auto outcome = SingleInstance::handOff(stranger, "dorediz://auth?token=t&state=s");
        ::_exit(outcome == SingleInstance::HandOff::taken ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(taken.copy().empty());
}

TEST_F(SingleInstanceTest, ALinkInPlaceOfTheRuntimeFolderIsRefused) {
    std::filesystem::create_directories(root / "elsewhere");
    std::filesystem::create_directory_symlink(root / "elsewhere", options.folder);
    std::string error;
    EXPECT_FALSE(SingleInstance::becomePrimary(options, &error));
    EXPECT_FALSE(error.empty());
    InstanceLaunch launch = InstanceLaunch::decide(options, "dorediz://auth");
    EXPECT_FALSE(launch.primary);
    // Failed and not noPrimary, so the launch neither becomes primary nor believes that its
    // address was delivered.
    EXPECT_EQ(launch.handOff, SingleInstance::HandOff::failed);
    // Nothing may be written through the link, so the folder it points to has no lock file.
    EXPECT_FALSE(std::filesystem::exists(root / "elsewhere" / SingleInstance::lockName));
}

}  // namespace
}  // namespace dorediz::platform
