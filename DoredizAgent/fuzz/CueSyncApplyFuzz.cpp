// libFuzzer target: any JSON as a cue library's changes answer, applied to a fresh workspace.
// Whatever the answer holds, the pass ends, and nothing appears outside the workspace.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "DoredizAgent/Sync/CueSync.h"

namespace dorediz::agent {
// The apply pass is private; the fuzzer reaches it as the tests do.
class CueSyncTestAccess {
  public:
    static platform::Task<bool> apply(CueSync& sync, JSONValue answer) {
        return sync.apply(std::move(answer));
    }
};
}  // namespace dorediz::agent

namespace {

using namespace dorediz::agent;

// Every fetch fails at once, so no pass ever waits.
class NoTransport final : public CueSyncTransport {
  public:
    dorediz::platform::Task<Answer> send(JSONValue, dorediz::platform::CancelToken) const override {
        co_return Answer{};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto answer = JSONValue::tryParse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!answer) {
        return 0;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "dorediz-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        return 0;
    }
    const std::filesystem::path folder = pattern;
    {
        Workspace workspace(folder / "ws");
        workspace.prepare();
        CueSync sync(workspace, std::make_shared<NoTransport>(), "macos");
        bool done = false;
        [&]() -> dorediz::platform::Task<void> {
            co_await CueSyncTestAccess::apply(sync, *answer);
            done = true;
        }();
        if (!done) {
            __builtin_trap();
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() != "ws") {
            __builtin_trap();
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
