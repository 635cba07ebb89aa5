#pragma once

#include <filesystem>
#include <string>

namespace dorediz::agent {

// A write refused because an entry on its way below the workspace root is a symbolic link,
// which the workspace never follows. Still a filesystem_error with ELOOP for the path, so
// whoever catches the platform's errors sees what it saw; what() names the entry in a
// sentence instead of the library's wording.
class LinkedEntryError : public std::filesystem::filesystem_error {
  public:
    // `entry` is the link's path relative to the root ("cues/agenda").
    LinkedEntryError(const std::string& what, std::string entry,
                     const std::filesystem::path& path);

    const std::string& entry() const noexcept { return entry_; }
    const char* what() const noexcept override { return sentence_.c_str(); }

  private:
    std::string entry_;
    std::string sentence_;
};

}  // namespace dorediz::agent
