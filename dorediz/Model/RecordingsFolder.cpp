#include "dorediz/Model/RecordingsFolder.h"

#include <functional>
#include <system_error>

#include "platform/runtime/BlockingPool.h"

namespace dorediz::model {
namespace {

namespace fs = std::filesystem;

// The link's own type, never its target's.
fs::file_type typeOf(const fs::directory_entry& entry) {
    std::error_code error;
    const fs::file_status status = entry.symlink_status(error);
    return error ? fs::file_type::none : status.type();
}

std::int64_t bytesUnder(const fs::path& folder, const platform::CancelToken& cancel) {
    std::int64_t bytes = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (cancel.isCancelled()) {
            break;
        }
        if (typeOf(*it) == fs::file_type::regular) {
            std::error_code sizeError;
            const std::uintmax_t size = it->file_size(sizeError);
            if (!sizeError) {
                bytes += static_cast<std::int64_t>(size);
            }
        }
    }
    return bytes;
}

}  // namespace

CallRecorder::Kept RecordingsFolder::count(const fs::path& folder, const platform::CancelToken& cancel) {
    CallRecorder::Kept kept;
    std::error_code error;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        if (cancel.isCancelled()) {
            return {};
        }
        if (typeOf(*it) != fs::file_type::directory) {
            continue;
        }
        std::error_code recordError;
        if (fs::symlink_status(it->path() / "call.json", recordError).type() != fs::file_type::regular) {
            continue;
        }
        ++kept.calls;
        kept.bytes += bytesUnder(it->path(), cancel);
    }
    return kept;
}

platform::Task<CallRecorder::Kept> RecordingsFolder::kept(fs::path folder) {
    // Named locals: g++ 12 frees a capture moved inside an awaited expression twice.
    std::function<CallRecorder::Kept()> work = [folder] { return count(folder); };
    const CallRecorder::Kept kept = co_await platform::BlockingPool::shared().run(std::move(work));
    co_return kept;
}

}  // namespace dorediz::model
