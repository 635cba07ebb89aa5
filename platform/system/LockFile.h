#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system/FileDescriptor.h"

namespace dorediz::platform {

// One holder at a time: an exclusive flock on a regular file of this user's, held while its
// descriptor stays open, so a holder that dies lets it go. The holder writes a record in the
// file (its process id, say) for whoever finds the lock taken.
struct LockFile {
    struct Taken {
        FileDescriptor file;   // valid: the lock is ours
        bool held = false;     // another process holds it; `record` is what it wrote
        std::string record;    // at most the bytes asked for
        std::string problem;   // why the lock could not be taken otherwise
    };
    // Opens `path` without following a link, made 0600 when missing, and takes the lock
    // without waiting; on success `record` replaces the file's content.
    static Taken take(const std::filesystem::path& path, std::string_view record, std::size_t recordLimit);
    // What the holder wrote (at most `recordLimit` bytes) when another process holds the lock
    // on `path` now; none when nobody does, when a descriptor of this process holds it (one
    // inherited from the holder, whose part this process is), or when `path` is no regular
    // file (it is opened without following a link). Looking takes the lock for a moment when
    // it is free.
    static std::optional<std::string> heldElsewhere(const std::filesystem::path& path,
                                                    std::size_t recordLimit);
};

}  // namespace dorediz::platform
