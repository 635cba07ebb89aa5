#include <gtest/gtest.h>
#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "camera-extension/tests/CameraTestSupport.h"
#include "camera-extension/tests/PipeWireRig.h"
#include "platform/audio/PipeWireCore.h"
#include "platform/video/PipeWireCamera.h"

namespace dorediz::camera {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t width = 320;
constexpr std::int32_t height = 180;
constexpr const char* nodeName = "dorediz-camera";

class LoopLock {
  public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pw_thread_loop* loop_;
};

// A PipeWire client of the test's own, on a thread of its own: consumers the session manager
// links to a node by name, and nodes nothing links by itself, for links of the test's making.
class TestClient {
  public:
    struct Stream {
        pw_stream* stream = nullptr;
        spa_hook listener{};
        std::atomic<long> frames{0};
        std::atomic<std::uint32_t> node{SPA_ID_INVALID};
    };

    TestClient() {
        platform::pipewire::initialise();
        loop_ = pw_thread_loop_new("test-client", nullptr);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        pw_thread_loop_start(loop_);
        LoopLock lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_ != nullptr) {
            static const pw_core_events events = [] {
                pw_core_events e{};
                e.version = PW_VERSION_CORE_EVENTS;
                e.done = onDone;
                return e;
            }();
            pw_core_add_listener(core_, &coreListener_, &events, this);
        }
    }
    ~TestClient() {
        {
            LoopLock lock(loop_);
            for (auto& stream : streams_) {
                spa_hook_remove(&stream->listener);
                pw_stream_destroy(stream->stream);
            }
            streams_.clear();
            if (core_ != nullptr) {
                spa_hook_remove(&coreListener_);
                pw_core_disconnect(core_);
            }
        }
        pw_thread_loop_stop(loop_);
        pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool connected() const { return core_ != nullptr; }

    // A consumer of `target`, linked by the session manager, counting the frames it gets.
    Stream* addConsumer(const std::string& target) {
        return add(PW_DIRECTION_INPUT, target, PW_STREAM_FLAG_AUTOCONNECT);
    }
    Stream* addUnlinked(pw_direction direction) { return add(direction, "", PW_STREAM_FLAG_NONE); }

    void remove(Stream* stream) {
        LoopLock lock(loop_);
        for (auto at = streams_.begin(); at != streams_.end(); ++at) {
            if (at->get() == stream) {
                spa_hook_remove(&stream->listener);
                pw_stream_destroy(stream->stream);
                streams_.erase(at);
                return;
            }
        }
    }

    // Makes a link between two nodes and destroys it in the same batch of messages: the
    // daemon announces the link to every client and takes it away again before any of them
    // can answer the announcement. True once the daemon has handled both.
    bool flashLink(const Stream& output, const Stream& input) {
        {
            LoopLock lock(loop_);
            pw_properties* props = pw_properties_new(nullptr, nullptr);
            pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", output.node.load());
            pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", input.node.load());
            auto* link = static_cast<pw_proxy*>(pw_core_create_object(
                core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
            pw_properties_free(props);
            if (link == nullptr) {
                return false;
            }
            pw_proxy_destroy(link);
        }
        return roundTrip();
    }

    // True once the daemon answered everything sent before.
    bool roundTrip() {
        int seq;
        {
            LoopLock lock(loop_);
            seq = pw_core_sync(core_, PW_ID_CORE, 0);
        }
        return testing::eventually([&] { return done_.load() == seq; }, 10s);
    }

  private:
    Stream* add(pw_direction direction, const std::string& target, pw_stream_flags flags) {
        LoopLock lock(loop_);
        auto stream = std::make_unique<Stream>();
        pw_properties* props =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                              direction == PW_DIRECTION_INPUT ? "Capture" : "Playback", nullptr);
        if (!target.empty()) {
            pw_properties_set(props, PW_KEY_MEDIA_ROLE, "Camera");
            pw_properties_set(props, PW_KEY_TARGET_OBJECT, target.c_str());
        }
        stream->stream = pw_stream_new(core_, "test-stream", props);
        if (stream->stream == nullptr) {
            return nullptr;
        }
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = onState;
            e.process = onProcess;
            return e;
        }();
        pw_stream_add_listener(stream->stream, &stream->listener, &events, stream.get());
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_rectangle size = SPA_RECTANGLE(width, height);
        spa_fraction rate = SPA_FRACTION(30, 1);
        spa_fraction minimum = SPA_FRACTION(1, 1);
        spa_fraction maximum = SPA_FRACTION(30, 1);
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_Id(SPA_VIDEO_FORMAT_BGRA), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&rate, &minimum, &maximum)))};
        pw_stream_connect(stream->stream, direction, PW_ID_ANY,
                          static_cast<pw_stream_flags>(flags | PW_STREAM_FLAG_MAP_BUFFERS), params,
                          1);
        streams_.push_back(std::move(stream));
        return streams_.back().get();
    }

    static void onState(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* stream = static_cast<Stream*>(data);
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
            stream->node = pw_stream_get_node_id(stream->stream);
        }
    }

    static void onProcess(void* data) {
        auto* stream = static_cast<Stream*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream->stream);
        if (buffer == nullptr) {
            return;
        }
        if (buffer->buffer->datas[0].chunk->size > 0) {
            ++stream->frames;
        }
        pw_stream_queue_buffer(stream->stream, buffer);
    }

    static void onDone(void* data, std::uint32_t id, int seq) {
        if (id == PW_ID_CORE) {
            static_cast<TestClient*>(data)->done_ = seq;
        }
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    spa_hook coreListener_{};
    std::atomic<int> done_{-1};
    std::vector<std::unique_ptr<Stream>> streams_;
};

// The virtual camera on a private daemon, with a client of the test's own beside it.
class PipeWireCameraErrorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::PipeWireRig::available()) {
            GTEST_SKIP() << "pipewire, wireplumber or pw-cli is not installed";
        }
        rig_ = std::make_unique<testing::PipeWireRig>(folder_.path() / "pw");
        ASSERT_TRUE(rig_->start());
        ::setenv("PIPEWIRE_RUNTIME_DIR", rig_->folder().c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");

        platform::PipeWireCamera::Description description;
        description.nodeName = nodeName;
        description.description = "Dorediz Camera";
        description.vendor = "Revudizer";
        description.deviceID = "7C1E2B3A-4F5D-4E6A-9B8C-0D1E2F3A4B5C";
        description.streamID = "error-test";
        description.sizes = {{width, height}};
        platform::PipeWireCamera::Events events;
        events.disconnected = [this](const std::string& reason) {
            std::lock_guard lock(mutex_);
            losses_.push_back(reason);
        };
        events.warning = [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            warnings_.push_back(text);
        };
        camera_ = std::make_unique<platform::PipeWireCamera>(description, events);
        ASSERT_FALSE(camera_->connect());
        ASSERT_FALSE(camera_->addStream());
        client_ = std::make_unique<TestClient>();
        ASSERT_TRUE(client_->connected());
    }
    void TearDown() override {
        client_.reset();
        camera_.reset();
        if (rig_) {
            rig_->stop();
        }
    }

    // Sends frames to the camera's consumers until `condition` holds (false after 20 s).
    template <typename Condition>
    bool sendUntil(Condition condition) {
        return testing::eventually(
            [&] {
                pixels_[0] = static_cast<std::uint8_t>(++sent_);
                camera_->publish(pixels_.data(), width * 4, width, height,
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
                return condition();
            },
            20s);
    }

    std::vector<std::string> losses() {
        std::lock_guard lock(mutex_);
        return losses_;
    }
    std::vector<std::string> warnings() {
        std::lock_guard lock(mutex_);
        return warnings_;
    }

    // Two nodes of the client's own that nothing links by itself, once the daemon knows them.
    std::pair<TestClient::Stream*, TestClient::Stream*> unlinkedPair() {
        auto* output = client_->addUnlinked(PW_DIRECTION_OUTPUT);
        auto* input = client_->addUnlinked(PW_DIRECTION_INPUT);
        const bool known = testing::eventually(
            [&] { return output->node != SPA_ID_INVALID && input->node != SPA_ID_INVALID; }, 10s);
        return known ? std::pair{output, input} : std::pair{nullptr, nullptr};
    }

    testing::TempFolder folder_;
    std::unique_ptr<testing::PipeWireRig> rig_;
    std::unique_ptr<platform::PipeWireCamera> camera_;
    std::unique_ptr<TestClient> client_;
    std::vector<std::uint8_t> pixels_ = std::vector<std::uint8_t>(width * height * 4, 0x40);
    std::uint64_t sent_ = 0;
    std::mutex mutex_;
    std::vector<std::string> losses_;
    std::vector<std::string> warnings_;
};

// A link that is gone before the camera's bind reaches the daemon: the daemon refuses the
// bind, and a destroy of that proxy would name an id it no longer knows. Neither ends the
// connection, so the consumer streams on and the refusal is only a warning.
TEST_F(PipeWireCameraErrorTest, AConsumerStreamsOnAcrossALinkRemovedBeforeTheCameraBoundIt) {
    auto* consumer = client_->addConsumer(nodeName);
    ASSERT_TRUE(sendUntil([&] { return consumer->frames >= 10; }));
    auto [output, input] = unlinkedPair();
    ASSERT_NE(output, nullptr);

    ASSERT_TRUE(client_->flashLink(*output, *input));
    ASSERT_TRUE(sendUntil([&] { return !warnings().empty() || !losses().empty(); }))
        << "the camera never heard of the refused bind";
    const long before = consumer->frames;
    EXPECT_TRUE(sendUntil([&] { return consumer->frames >= before + 30; }))
        << consumer->frames << " frames";

    EXPECT_TRUE(losses().empty()) << losses().front();
    EXPECT_TRUE(camera_->isConnected());
    EXPECT_EQ(camera_->streamingClients().size(), 1u);
    // Each warning names the object and the sequence; none is about the core itself, which
    // would mean the camera sent the daemon a message for an object already gone.
    const auto said = warnings();
    ASSERT_FALSE(said.empty());
    for (const std::string& text : said) {
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(object [1-9]\d* \(seq -?\d+\): .+)")))
            << text;
    }
}

// "12 0 7 3": which of them got frames, for a failure to tell an unlinked consumer from a
// linked one the camera does not feed.
std::string framesOf(const std::vector<TestClient::Stream*>& streams) {
    std::string text;
    for (const auto* stream : streams) {
        text += (text.empty() ? "" : " ") + std::to_string(stream->frames.load());
    }
    return text;
}

// Twenty consumers come and go, four at a time, one more leaving before it is linked at
// all and a link flashing by in every round, while one consumer stays: it gets frames in
// every round, and the camera ends with it alone on its list.
TEST_F(PipeWireCameraErrorTest, AConsumerStreamsOnWhileTwentyOthersLinkAndLeave) {
    auto* steady = client_->addConsumer(nodeName);
    ASSERT_TRUE(sendUntil([&] { return steady->frames >= 10; }));
    auto [output, input] = unlinkedPair();
    ASSERT_NE(output, nullptr);

    for (int round = 0; round < 4; ++round) {
        const long start = steady->frames;
        std::vector<TestClient::Stream*> joined;
        for (int i = 0; i < 4; ++i) {
            joined.push_back(client_->addConsumer(nodeName));
        }
        client_->remove(client_->addConsumer(nodeName));
        ASSERT_TRUE(sendUntil([&] {
            return std::all_of(joined.begin(), joined.end(),
                               [](const auto* stream) { return stream->frames > 0; });
        })) << "round " << round << ": frames " << framesOf(joined) << ", the camera streams to "
            << camera_->streamingClients().size() << " clients";
        EXPECT_GT(steady->frames, start) << "round " << round;

        ASSERT_TRUE(client_->flashLink(*output, *input));
        const long crowded = steady->frames;
        for (auto* stream : joined) {
            client_->remove(stream);
        }
        ASSERT_TRUE(sendUntil([&] {
            return camera_->streamingClients().size() == 1 && steady->frames > crowded + 10;
        })) << "round " << round << ": " << camera_->streamingClients().size() << " clients";
    }

    EXPECT_TRUE(losses().empty()) << losses().front();
    EXPECT_TRUE(camera_->isConnected());
    for (const std::string& text : warnings()) {
        EXPECT_EQ(text.find("object 0 "), std::string::npos) << text;
    }
}

// Where a daemon would listen, a socket that takes one connection and sends it one error
// event on the core, as the client library hands its own socket's failures on, then holds
// the connection open until dropped.
class CoreErrorDaemon {
  public:
    CoreErrorDaemon(const std::filesystem::path& path, int res, std::string message)
        : res_(res), message_(std::move(message)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 4) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
            return;
        }
        listening_ = true;
        thread_ = std::thread([this] {
            const int taken =
                ready(listener_) ? ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            if (taken < 0) {
                return;
            }
            const std::vector<std::uint8_t> event = errorEvent();
            if (::send(taken, event.data(), event.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(event.size())) {
                ready(stop_[0]);
            }
            ::close(taken);
        });
    }
    ~CoreErrorDaemon() {
        if (thread_.joinable()) {
            ::close(stop_[1]);
            thread_.join();
            ::close(stop_[0]);
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    CoreErrorDaemon(const CoreErrorDaemon&) = delete;
    CoreErrorDaemon& operator=(const CoreErrorDaemon&) = delete;

    bool listening() const { return listening_; }

  private:
    // The core's error event in the native protocol: a 16-byte header (object, opcode and
    // size, sequence, descriptors) and a struct of the object, sequence, result and text.
    std::vector<std::uint8_t> errorEvent() const {
        std::uint8_t body[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(body, sizeof(body));
        spa_pod_frame frame;
        spa_pod_builder_push_struct(&builder, &frame);
        spa_pod_builder_int(&builder, PW_ID_CORE);
        spa_pod_builder_int(&builder, 0);
        spa_pod_builder_int(&builder, res_);
        spa_pod_builder_string(&builder, message_.c_str());
        spa_pod_builder_pop(&builder, &frame);
        const std::uint32_t size = builder.state.offset;
        const std::uint32_t header[4] = {PW_ID_CORE, (PW_CORE_EVENT_ERROR << 24) | size, 0, 0};
        std::vector<std::uint8_t> event(sizeof(header) + size);
        std::memcpy(event.data(), header, sizeof(header));
        std::memcpy(event.data() + sizeof(header), body, size);
        return event;
    }

    // True once `fd` can be read, false when the daemon is dropped first.
    bool ready(int fd) const {
        pollfd waiting[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        return ::poll(waiting, 2, -1) > 0 && (waiting[0].revents & POLLIN) &&
               (fd == stop_[0] || !waiting[1].revents);
    }

    int res_;
    std::string message_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    bool listening_ = false;
    std::thread thread_;
};

// An error on the core that closed the connection loses the camera, whatever errno the
// socket gave, so its owner connects again; one that leaves it open is a warning. A daemon
// that exits before reading what it was sent resets the socket rather than hanging up, and
// the camera used to take that for an error about one object and stay on a dead socket.
TEST(PipeWireCameraConnectionTest, OnlyACoreErrorThatClosedTheConnectionLosesTheCamera) {
    struct Case {
        int res;
        const char* message;
        bool lost;
    };
    const Case cases[] = {
        {-ECONNRESET, "connection error", true},
        {-EPIPE, "connection error", true},
        {-ENOENT, "unknown resource 8 op:7", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + std::string(": ") + std::strerror(-c.res));
        testing::TempFolder folder;
        CoreErrorDaemon daemon(folder.path() / "pipewire-0", c.res, c.message);
        ASSERT_TRUE(daemon.listening());
        ::setenv("PIPEWIRE_RUNTIME_DIR", folder.path().c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");

        std::mutex mutex;
        std::vector<std::string> losses;
        std::vector<std::string> warnings;
        platform::PipeWireCamera::Description description;
        description.nodeName = nodeName;
        description.description = "Dorediz Camera";
        description.streamID = "core-error-test";
        description.sizes = {{width, height}};
        platform::PipeWireCamera::Events events;
        events.disconnected = [&](const std::string& reason) {
            std::lock_guard lock(mutex);
            losses.push_back(reason);
        };
        events.warning = [&](const std::string& text) {
            std::lock_guard lock(mutex);
            warnings.push_back(text);
        };
        platform::PipeWireCamera camera(description, events);
        ASSERT_FALSE(camera.connect());
        const bool heard = testing::eventually(
            [&] {
                std::lock_guard lock(mutex);
                return !losses.empty() || !warnings.empty();
            },
            10s);
        ASSERT_TRUE(heard) << "the camera never heard of the error";
        std::lock_guard lock(mutex);
        const std::string said = std::string(c.message) + ": " + std::strerror(-c.res);
        if (c.lost) {
            ASSERT_EQ(losses.size(), 1u) << (warnings.empty() ? "" : warnings.front());
            EXPECT_EQ(losses.front(), said);
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        } else {
            EXPECT_TRUE(losses.empty()) << losses.front();
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings.front(), "PipeWire error on object 0 (seq 0): " + said);
        }
        EXPECT_EQ(camera.isConnected(), !c.lost);
    }
}

}  // namespace
}  // namespace dorediz::camera
