#pragma once

#include <filesystem>
#include <optional>

namespace dorediz::agent {

// The folder that holds the listening sessions' working folders (each with its "audio.pcm",
// "transcript.jsonl" and "results.jsonl").
struct SessionFolders {
    struct Swept {
        int removed = 0;
        int failed = 0;
        friend bool operator==(const Swept&, const Swept&) = default;
    };

    // Removes every direct entry of `folder`, hidden ones included, with everything under it.
    // Each entry that goes counts `removed`, each that does not (wholly) `failed`; the sweep
    // goes on either way and never throws. A folder that cannot be listed gives 0 and 0.
    //
    // Because it deletes whatever it finds, it refuses (0 and 0, logged) a folder that is a
    // symbolic link, "/", the home folder (`home`, by default $HOME and the user's password
    // entry) or one the user does not own; and it removes links as links, never what they
    // point to, walking the tree by descriptors so nothing swapped in meanwhile is followed.
    static Swept sweep(const std::filesystem::path& folder,
                       const std::optional<std::filesystem::path>& home = std::nullopt);
};

}  // namespace dorediz::agent
