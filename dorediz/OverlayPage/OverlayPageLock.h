#pragma once

// One owner of the overlay page folder and its frame channel per user: an exclusive lock on
// "overlay.lock" in that folder, held for as long as the owner writes them (the app's overlay
// engine, or scripts/run-cues for its whole job). Two owners would each compose their own cards
// into the one page and take the channel from each other's renderer. The file holds the
// holder's process id and name, one a line, so that the second can say who has it; a holder
// that dies lets the lock go with its last descriptor.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/system/FileDescriptor.h"

namespace dorediz::overlay {

class OverlayPageLock {
  public:
    static constexpr const char* fileName = "overlay.lock";

    // Takes the lock in `folder` for `holder` (a name for people: "the dorediz app"). None
    // when another process holds it or it cannot be taken; `problem` then says which, naming
    // the holder when known: "another dorediz overlay is already running (pid N): NAME".
    static std::optional<OverlayPageLock> acquire(const std::filesystem::path& folder,
                                                  const std::string& holder,
                                                  std::string& problem);

    // Whether this process may write the page folder and take moves from it: false only once
    // it tried to take the folder's lock and does not hold it now (the app whose engine found
    // another overlay there); a process that never tries, such as a tool, always may.
    static bool mayWrite(const std::filesystem::path& folder);

    // For a tool that writes the page folder without owning it: the owner's line, as
    // acquire() gives it, while another process holds the folder's lock; none while nobody
    // does or this process is the holder's part (the headless job's follower inherits the
    // job's lock).
    static std::optional<std::string> heldByAnother(const std::filesystem::path& folder);

    OverlayPageLock(OverlayPageLock&& other) noexcept;
    OverlayPageLock& operator=(OverlayPageLock&& other) noexcept;
    ~OverlayPageLock();

  private:
    OverlayPageLock(platform::FileDescriptor file, std::filesystem::path folder);

    platform::FileDescriptor file_;
    std::filesystem::path folder_;
};

}  // namespace dorediz::overlay
