#pragma once

#include <filesystem>

#include "dorediz/Model/Services.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"

namespace dorediz::model {

// What a call-recordings folder keeps, for the recorder's kept(): the entries that are
// folders holding a "call.json" file, and the bytes of the regular files under them. Links
// are never followed (a link that loops counts nothing); entries that cannot be read are
// skipped, and a folder that cannot be read counts as empty. Linear in the folder's size.
struct RecordingsFolder {
    static CallRecorder::Kept count(const std::filesystem::path& folder, const platform::CancelToken& cancel = {});
    // The same on the blocking pool; the result comes back on the main thread.
    static platform::Task<CallRecorder::Kept> kept(std::filesystem::path folder);
};

}  // namespace dorediz::model
