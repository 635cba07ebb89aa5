#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Google/GoogleDownload.h"

namespace dorediz::model {

// What the Drive import hands to the agent session that owns it: a fetched deck as a message
// with its files, the pictures lifted out of fetched documents, and the names already taken
// in the workspace (so downloads avoid them). The agent session implements it.
class DriveImportAgent {
  public:
    virtual ~DriveImportAgent() = default;
    // The session copies the files into its workspace before it returns.
    virtual void send(const std::string& text, const std::vector<std::filesystem::path>& files,
                      bool needsFile, const std::optional<std::string>& interview) = 0;
    virtual void addPictures(const std::vector<agent::GoogleDownload::Picture>& pictures) = 0;
    virtual std::set<std::string> workspaceFileNames() const = 0;
};

}  // namespace dorediz::model
