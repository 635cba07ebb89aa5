/*
 * Fills in a refused link's error: the base class keeps ELOOP and the path, while the sentence is
 * composed up front.
 */
#include "DoredizAgent/Workspace/LinkedEntryError.h"

#include <cerrno>
#include <system_error>

namespace dorediz::agent {

// sentence_ reads entry_, which is declared first and so already holds its moved-in value.
LinkedEntryError::LinkedEntryError(const std::string& what, std::string entry,
                                   const std::filesystem::path& path)
    : std::filesystem::filesystem_error(what, path,
                                        std::error_code(ELOOP, std::system_category())),
      entry_(std::move(entry)),
      sentence_(entry_ + " is a symbolic link; dorediz does not follow links in the workspace") {}

}  // namespace dorediz::agent
