/*
 * Holds nothing but the document's path, so every call goes to the file system afresh. Reading and
 * decoding failures both come back as no value.
 */
#include "DoredizCore/Control/ControlConfigWriter.h"

#include <sys/stat.h>

#include "platform/system/AtomicFile.h"
#include "platform/system/Folders.h"

namespace dorediz::core {

bool ControlConfigWriter::exists() const {
    // stat follows links, so a link to nothing counts as absent.
    struct stat status {};
    return ::stat(url_.c_str(), &status) == 0;
}

std::optional<ControlConfig> ControlConfigWriter::read() const {
    const auto bytes = platform::AtomicFile::read(url_, maxControlConfigBytes);
    if (!bytes) {
        return std::nullopt;
    }
    return ControlConfig::decode(*bytes);
}

std::error_code ControlConfigWriter::save(const ControlConfig& config,
                                          platform::Clock::WallTime updatedAt) const {
    // An error code tests true on failure; the write needs the folder in place, so it is not tried
    // then.
    if (const auto error = platform::Folders::ensurePrivate(url_.parent_path())) {
        return error;
    }
    return platform::AtomicFile::write(url_, config.encoded(updatedAt));
}

}  // namespace dorediz::core
