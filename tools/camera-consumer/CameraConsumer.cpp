// camera-consumer [--target NODE] [--size WxH] [--frames N] [--timeout SECONDS]
//
// Reads N frames of BGRA WxH from a PipeWire video source (by default the virtual camera
// "dorediz-camera") and prints one line: the negotiated size and rate, the frames received,
// how many differed from the one before, and the bytes. Exits 0 when all N arrived in time.
#include <fmt/format.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/CommandLine.h"

namespace {

// State shared between main and the stream callbacks, which receive it as their data pointer. The
// stream is connected without the real-time flag, so the callbacks run on the main loop's thread
// and need no lock.
struct Consumer {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    // Stays zero until a format is negotiated, so a run that never got one prints size=0x0
    // rate=0/0.
    spa_video_info_raw format{};
    bool negotiated = false;
    long wanted = 60;
    long frames = 0;
    // The first frame counts too, because previous is still empty: frames A, A, B give 2.
    long changed = 0;
    std::uint64_t bytes = 0;
    std::vector<std::uint8_t> previous;
};

// Parameters other than the format arrive here as well, and a null param means the format was
// cleared. Both are passed over, so the last parsed format is kept for the printed line.
void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Consumer*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) {
        return;
    }
    if (spa_format_video_raw_parse(param, &self->format) >= 0) {
        self->negotiated = true;
    }
}

void onProcess(void* data) {
    auto* self = static_cast<Consumer*>(data);
    // Null means no buffer is ready now; there is then nothing to give back.
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
    if (buffer == nullptr) {
        return;
    }
    const spa_data& plane = buffer->buffer->datas[0];
    // Buffers can still arrive between the quit request and the loop's end. They are not counted,
    // so frames never goes past wanted. BGRA is packed, so the first plane holds the whole
    // picture.
    if (plane.data != nullptr && plane.chunk->size > 0 && self->frames < self->wanted) {
        const auto* start = static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset;
        const std::size_t size = plane.chunk->size;
        // The size is compared first, so memcmp never reads past the end of previous.
        if (self->previous.size() != size || std::memcmp(self->previous.data(), start, size) != 0) {
            ++self->changed;
        }
        self->previous.assign(start, start + size);
        self->bytes += size;
        if (++self->frames == self->wanted) {
            pw_main_loop_quit(self->loop);
        }
    }
    // Reached for skipped buffers too: one that is not queued again is lost to the stream, which
    // would run out of them.
    pw_stream_queue_buffer(self->stream, buffer);
}

void onTimeout(void* data, std::uint64_t) {
    pw_main_loop_quit(static_cast<Consumer*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "camera-consumer",
        "usage: camera-consumer [--target NODE] [--size WxH] [--frames N] [--timeout SECONDS]\n");
    commandLine.answerStandardOptions(argc, argv);
    // argc includes the program name, so complete option and value pairs make it odd: "--frames
    // 10" gives 3.
    if (argc % 2 == 0) {
        return commandLine.wrong("an option needs a value");
    }
    std::string target = "dorediz-camera";
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    long timeout = 20;
    Consumer consumer;
    // The --size branch has an empty body because sscanf stores both numbers inside the condition.
    // A value that does not yield two numbers falls through to the usage error.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--target") {
            target = value;
        } else if (option == "--size" && std::sscanf(value, "%ux%u", &width, &height) == 2) {
        } else if (option == "--frames") {
            // Zero, negative numbers and text without digits, which strtol reads as 0, all become
            // 1.
            consumer.wanted = std::max(1L, std::strtol(value, nullptr, 10));
        } else if (option == "--timeout") {
            timeout = std::max(1L, std::strtol(value, nullptr, 10));
        } else {
            return commandLine.wrong();
        }
    }

    pw_init(&argc, &argv);
    consumer.loop = pw_main_loop_new(nullptr);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                             PW_KEY_TARGET_OBJECT, target.c_str(), nullptr);
    // Static because the stream keeps a pointer to this table rather than a copy of it.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.param_changed = onParamChanged;
        e.process = onProcess;
        return e;
    }();
    // The stream takes over props, so they are not freed here.
    consumer.stream = pw_stream_new_simple(pw_main_loop_get_loop(consumer.loop), "camera-consumer",
                                           props, &events, &consumer);
    if (consumer.stream == nullptr) {
        fmt::print(stderr, "camera-consumer: cannot create a stream\n");
        return 1;
    }

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // The size is offered as one fixed value, so the source must deliver exactly that, while the
    // rate may settle anywhere from 1 to 30 with 30 preferred.
    spa_rectangle size = SPA_RECTANGLE(width, height);
    spa_fraction rate = SPA_FRACTION(30, 1);
    spa_fraction minimum = SPA_FRACTION(1, 1);
    spa_fraction maximum = SPA_FRACTION(30, 1);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRA), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minimum, &maximum)))};
    // Mapping the buffers is what gives onProcess a readable plane.data. The params point into the
    // stack buffer above, which must still exist during this call.
    if (pw_stream_connect(
            consumer.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
            params, 1) < 0) {
        fmt::print(stderr, "camera-consumer: cannot connect to PipeWire\n");
        return 1;
    }
    spa_source* timer =
        pw_loop_add_timer(pw_main_loop_get_loop(consumer.loop), onTimeout, &consumer);
    timespec after{timeout, 0};
    // The time is relative and there is no interval, so the timer fires once.
    pw_loop_update_timer(pw_main_loop_get_loop(consumer.loop), timer, &after, nullptr, false);
    pw_main_loop_run(consumer.loop);

    fmt::print("size={}x{} rate={}/{} frames={} changed={} bytes={}\n", consumer.format.size.width,
               consumer.format.size.height, consumer.format.framerate.num,
               consumer.format.framerate.denom, consumer.frames, consumer.changed, consumer.bytes);
    // The stream is attached to the loop, so it has to go first.
    pw_stream_destroy(consumer.stream);
    pw_main_loop_destroy(consumer.loop);
    pw_deinit();
    return consumer.frames == consumer.wanted ? 0 : 1;
}
