#pragma once

#include <stdexcept>
#include <string>

namespace dorediz::agent {

// An item of the cue library's answer that this client cannot take as sent: a revision or
// position outside the range it reads, a file larger than it fetches. The item is left out
// (or, for a file, held back) and the app is told in one sentence.
class SyncItemError : public std::runtime_error {
  public:
    explicit SyncItemError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace dorediz::agent
