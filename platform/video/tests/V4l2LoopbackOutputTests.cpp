/*
 * Checks a loopback video output against a scripted V4L2 device, then the system's own video I/O
 * on pipes and the lookup of processes that hold a file. The output tests build a device from a
 * script, construct the output on it, and read back through the same device what was written and
 * which descriptors stay open. Reader counts and the end of the output arrive on another thread,
 * so those tests wait on a shared recorder before they compare. The recorder and the device are
 * declared before the output, so that they outlive it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "platform/video/ProcessFiles.h"
#include "platform/video/ScriptedV4l2Device.h"
#include "platform/video/V4l2LoopbackOutput.h"

namespace dorediz::platform {
namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
struct Scratch {
    Scratch() {
        std::random_device random;
        // The process id and a random number keep test processes that run side by side out of each
        // other's folders.
        path = fs::path(::testing::TempDir()) /
               ("dorediz-loopback-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        fs::create_directories(path);
    }
    ~Scratch() {
        // The overload with an error code is used because an exception leaving a destructor would
        // end the test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // A sysfs class folder listing video devices by number and name.
    fs::path sysfs(const std::vector<std::pair<std::string, std::string>>& devices) const {
        // The root is created even for an empty list, so "no video devices" means an existing
        // folder without entries, not a missing one.
        const fs::path root = path / "video4linux";
        fs::create_directories(root);
        for (const auto& [node, name] : devices) {
            fs::create_directories(root / node);
            std::ofstream(root / node / "name") << name << "\n";
        }
        return root;
    }
    fs::path path;
};

// What the output's thread reports.
struct Usage {
    // The callbacks keep a pointer to this object, so it must stay in place and live until the
    // output that received them is gone.
    V4l2LoopbackOutput::Events events() {
        V4l2LoopbackOutput::Events events;
        events.usageChanged = [this](std::uint32_t readers) {
            std::lock_guard lock(mutex);
            counts.push_back(readers);
            changed.notify_all();
        };
        events.ended = [this](const VideoError& error) {
            std::lock_guard lock(mutex);
            ended = error.kind();
            changed.notify_all();
        };
        return events;
    }
    // The limit only guards against a hang: the news comes from another thread.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so news that came before the call is not
        // missed. Comparing with >= also accepts several reports that arrived together.
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return counts.size() >= count; });
    }
    bool waitForEnd() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return ended.has_value(); });
    }
    // Taken by the callbacks and by both waits, since the lists below are filled on the output's
    // thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> counts;
    std::optional<VideoError::Kind> ended;
};

TEST(V4l2LoopbackFindTest, OnlyALoopbackWithTheLabelIsChosenAndCamerasAreNotOpened) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> sysfs;
        ScriptedV4l2Device::Script script;
        std::optional<std::string> found;
    };
    auto webcamAt = [](const char* path, const char* card) {
        auto script = ScriptedV4l2Device::webcam();
        script.path = path;
        script.card = card;
        return script;
    };
    // Differs from the matching device in the driver alone, so its case shows that path and label
    // are not enough.
    auto notLoopback = ScriptedV4l2Device::loopbackDevice();
    notLoopback.driver = "uvcvideo";
    const Case cases[] = {
        {"labelled loopback",
         {{"video0", "Integrated Camera"}, {"video7", "Dorediz Camera"}},
         ScriptedV4l2Device::loopbackDevice(),
         "/dev/video7"},
        {"no video devices", {}, ScriptedV4l2Device::loopbackDevice(), std::nullopt},
        {"another program's loopback",
         {{"video7", "OBS Virtual Camera"}},
         ScriptedV4l2Device::loopbackDevice(),
         std::nullopt},
        {"a camera that calls itself so",
         {{"video7", "Dorediz Camera"}},
         notLoopback,
         std::nullopt},
        {"capture-only device with the label",
         {{"video0", "Dorediz Camera"}},
         webcamAt("/dev/video0", "Dorediz Camera"),
         std::nullopt},
        {"not a video node",
         {{"vbi7", "Dorediz Camera"}},
         ScriptedV4l2Device::loopbackDevice(),
         std::nullopt},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        ScriptedV4l2Device io(c.script);
        EXPECT_EQ(V4l2LoopbackOutput::find(io, "Dorediz Camera", scratch.sysfs(c.sysfs)), c.found)
            << c.what;
        // Holds for a match as well: the search returns a path, not an open descriptor.
        EXPECT_EQ(io.openDescriptors(), 0u) << c.what;
    }

    // A camera whose name is not the label is never even opened.
    Scratch scratch;
    ScriptedV4l2Device webcam(webcamAt("/dev/video0", "Integrated Camera"));
    EXPECT_FALSE(V4l2LoopbackOutput::find(webcam, "Dorediz Camera",
                                          scratch.sysfs({{"video0", "Integrated Camera"}})));
    // No calls at all means that the name in sysfs rules the node out before the device is
    // touched.
    EXPECT_TRUE(webcam.calls().empty());
}

TEST(V4l2LoopbackOutputTest, SetsTheFixedFormatAndStartsBlack) {
    ScriptedV4l2Device io(ScriptedV4l2Device::loopbackDevice());
    Usage usage;
    V4l2LoopbackOutput output(io, "/dev/video7", {}, usage.events());
    // Nothing has been written by the test yet, so the one frame seen here is the constructor's
    // own.
    const auto written = io.output();
    EXPECT_EQ(written.pixelFormat, std::uint32_t(V4L2_PIX_FMT_YUV420));
    EXPECT_EQ(written.width, 1280u);
    EXPECT_EQ(written.height, 720u);
    ASSERT_EQ(written.writes, 1u);
    // One luma byte per pixel plus two chroma planes of a quarter each: 921600 + 2 * 230400 =
    // 1382400 bytes.
    ASSERT_EQ(written.lastFrame.size(), 1280u * 720u * 3u / 2u);
    EXPECT_EQ(written.lastFrame.front(), 16);  // black luma
    EXPECT_EQ(written.lastFrame.back(), 128);  // neutral chroma
    EXPECT_TRUE(output.usageEvents());
    // The initial state comes with the subscription: nobody reads yet.
    ASSERT_TRUE(usage.waitFor(1));
    EXPECT_EQ(usage.counts.front(), 0u);
}

TEST(V4l2LoopbackOutputTest, FramesOfAnySizeAreScaledAndConverted) {
    ScriptedV4l2Device io(ScriptedV4l2Device::loopbackDevice());
    V4l2LoopbackOutput output(io, "/dev/video7", {640, 360, 30}, {});
    struct Case {
        int width, height;
        std::uint8_t b, g, r;
        int luma;  // BT.601 studio range
    };
    // One input of the output's own size, one three times as large and one half as large. White
    // gives 16 + 219 = 235 and black 16; pure red gives 16 + 0.299 * 219, about 81.5, which the
    // tolerance of 1 covers.
    const Case cases[] = {
        {640, 360, 255, 255, 255, 235}, {1920, 1080, 0, 0, 255, 82}, {320, 180, 0, 0, 0, 16}};
    for (const Case& c : cases) {
        // For a width of 640 this is 2624 bytes, of which 2560 are pixels. A converter that took
        // the width for the row length would drift further with each row.
        const std::size_t stride = std::size_t(c.width) * 4 + 64;  // rows may be padded
        std::vector<std::uint8_t> pixels(stride * std::size_t(c.height));
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                std::uint8_t* p = pixels.data() + std::size_t(y) * stride + std::size_t(x) * 4;
                p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
            }
        }
        ASSERT_FALSE(output.write(pixels.data(), stride, c.width, c.height)) << c.width;
        const auto frame = io.output().lastFrame;
        ASSERT_EQ(frame.size(), 640u * 360u * 3u / 2u);
        // The luma plane comes first with 640 bytes a row, so this is row 180, column 320: the
        // middle of the picture, away from any scaling effects at the edges.
        EXPECT_NEAR(frame[640 * 180 + 320], c.luma, 1) << c.width << "x" << c.height;
    }
    EXPECT_EQ(output.write(nullptr, 0, 640, 360), std::errc::invalid_argument);
}

TEST(V4l2LoopbackOutputTest, ReadersComeFromTheDriversEvents) {
    ScriptedV4l2Device io(ScriptedV4l2Device::loopbackDevice());
    Usage usage;
    V4l2LoopbackOutput output(io, "/dev/video7", {}, usage.events());
    // The initial 0 has to be recorded before the readers change, or the sequence below would not
    // be certain.
    ASSERT_TRUE(usage.waitFor(1));
    io.setReaders(1);
    io.setReaders(2);
    io.setReaders(0);
    // The initial report and three changes: each one is passed on, in order, not merged into the
    // latest count.
    ASSERT_TRUE(usage.waitFor(4));
    EXPECT_EQ(usage.counts, (std::vector<std::uint32_t>{0, 1, 2, 0}));
}

TEST(V4l2LoopbackOutputTest, AnOlderDriverWithoutTheEventIsStillWrittenTo) {
    auto script = ScriptedV4l2Device::loopbackDevice();
    script.usageEvents = false;
    ScriptedV4l2Device io(script);
    V4l2LoopbackOutput output(io, "/dev/video7", {}, {});
    EXPECT_FALSE(output.usageEvents());
    EXPECT_FALSE(output.writeBlack());
    // The black frame from construction and the one just requested.
    EXPECT_EQ(io.output().writes, 2u);
}

TEST(V4l2LoopbackOutputTest, UnpluggingEndsTheOutput) {
    ScriptedV4l2Device io(ScriptedV4l2Device::loopbackDevice());
    Usage usage;
    V4l2LoopbackOutput output(io, "/dev/video7", {}, usage.events());
    io.unplug();
    ASSERT_TRUE(usage.waitForEnd());
    EXPECT_EQ(usage.ended, VideoError::Kind::noCamera);
    // Writing after the end gives an error code instead of throwing.
    EXPECT_EQ(output.writeBlack().value(), ENODEV);
}

TEST(V4l2LoopbackOutputTest, RefusalsThrowAndLeaveTheDeviceClosed) {
    struct Case {
        unsigned long request;
        int error;
        VideoError::Kind kind;
    };
    const Case cases[] = {{VIDIOC_S_FMT, EBUSY, VideoError::Kind::cameraBusy},
                          {VIDIOC_S_FMT, EINVAL, VideoError::Kind::captureFailure}};
    for (const Case& c : cases) {
        ScriptedV4l2Device io(ScriptedV4l2Device::loopbackDevice());
        // Set before construction because the format is requested in the constructor.
        io.setError(c.request, c.error);
        try {
            V4l2LoopbackOutput output(io, "/dev/video7", {}, {});
            ADD_FAILURE() << "opened despite " << c.error;
        } catch (const VideoError& error) {
            EXPECT_EQ(error.kind(), c.kind);
        }
        // A constructor that throws gets no destructor call, so it has to close the descriptor
        // itself.
        EXPECT_EQ(io.openDescriptors(), 0u);
    }
    ScriptedV4l2Device denied(ScriptedV4l2Device::loopbackDevice());
    denied.setOpenError(EACCES);
    EXPECT_THROW(V4l2LoopbackOutput(denied, "/dev/video7", {}, {}), VideoError);
}

TEST(KernelVideoIoTest, AnEventWaitEndsOnHangUpOrWakeAndWritesGoThrough) {
    VideoIo& io = VideoIo::system();
    int data[2];
    int wake[2];
    ASSERT_EQ(::pipe(data), 0);
    ASSERT_EQ(::pipe(wake), 0);
    EXPECT_EQ(io.write(data[1], "abc", 3), 3);
    char byte = 1;
    ASSERT_EQ(::write(wake[1], &byte, 1), 1);
    // The three bytes in the data pipe are still unread, yet the result is 0: plain readable input
    // does not count as an event, and the wake byte ends the wait.
    EXPECT_EQ(io.waitEvent(data[0], wake[0]), 0);
    // The wait leaves the wake byte in the pipe. It is drained here so that the next wait can end
    // only through the hang-up.
    ASSERT_EQ(::read(wake[0], &byte, 1), 1);
    // A descriptor that only hangs up has no event to give: the wait ends instead of spinning.
    ::close(data[1]);
    EXPECT_EQ(io.waitEvent(data[0], wake[0]), -ENODEV);
    // Failures come back as the negated error number, not as -1 with errno.
    EXPECT_EQ(io.write(-1, "x", 1), -EBADF);
    for (int fd : {data[0], wake[0], wake[1]}) {
        ::close(fd);
    }
}

// A process that holds `file` open on descriptor 3 until it is killed.
struct Holder {
    explicit Holder(const fs::path& file) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file is opened in the child, so the test process never holds it and cannot show up
        // among the holders.
        posix_spawn_file_actions_addopen(&actions, 3, file.c_str(), O_RDONLY, 0);
        char sleep[] = "sleep";
        char seconds[] = "600";
        char* argv[] = {sleep, seconds, nullptr};
        char* envp[] = {nullptr};
        // The call returns an error number on failure and may leave the pid unspecified, hence the
        // reset.
        if (posix_spawnp(&pid, "sleep", &actions, nullptr, argv, envp) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Holder() {
        // The check matters: kill with -1 would signal every process this user may signal. Waiting
        // afterwards reaps the child, so no zombie remains.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

TEST(ProcessFilesTest, FindsTheProcessesHoldingAFileAndWhatTheyRun) {
    Scratch scratch;
    const fs::path file = scratch.path / "device";
    // The temporary stream closes at the end of the statement, so the test's own descriptor is
    // gone before the search.
    std::ofstream(file) << "x";
    const fs::path other = scratch.path / "other";
    std::ofstream(other) << "y";
    // Declared after the scratch folder, so the child is killed before the folder is removed.
    Holder holder(file);
    ASSERT_GT(holder.pid, 0);
    // The spawn returns once the child has run its file actions.
    const std::vector<std::int32_t> holders = processesHolding(file);
    EXPECT_EQ(holders, (std::vector<std::int32_t>{holder.pid}));
    EXPECT_TRUE(processesHolding(other).empty());
    EXPECT_TRUE(processesHolding(scratch.path / "missing").empty());
    const auto executable = executableOf(holder.pid);
    ASSERT_TRUE(executable);
    EXPECT_EQ(fs::path(*executable).filename(), "sleep");
    EXPECT_FALSE(executableOf(0));
    EXPECT_FALSE(executableOf(-5));
}

}  // namespace
}  // namespace dorediz::platform
