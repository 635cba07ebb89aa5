// The telemetry tests' child process: "queue ROOT TOKEN N" queues N events and waits to be
// killed; "crash ROOT TOKEN" arms crash capture and dies of SIGSEGV.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "dorediz/Telemetry/AnalyticsClient.h"
#include "dorediz/Telemetry/CrashRecorder.h"

using dorediz::Telemetry::AnalyticsClient;
using dorediz::Telemetry::AnalyticsConfig;

int main(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    const std::string mode = argv[1];
    AnalyticsConfig config;
    config.storageRoot = argv[2];
    config.projectToken = argv[3];
    config.host = "https://127.0.0.1:9";
    AnalyticsClient client(config);
    if (mode == "queue" && argc == 5) {
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            client.capture("child_event", {{"index", i}});
        }
        client.waitForWrites();
        for (;;) {
            ::pause();
        }
    }
    if (mode == "crash") {
        dorediz::Telemetry::CrashRecorder::install(client.queueFolder());
        // A real fault: a write to a page nothing may touch.
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) {
            return 3;
        }
        *static_cast<volatile int*>(page) = 1;
    }
    return 2;
}
