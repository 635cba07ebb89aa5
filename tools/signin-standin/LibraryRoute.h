#pragma once

#include <filesystem>
#include <memory>

#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::tools {

class CueLibrary;

// The backend's cue library under the sign-in stand-in's origin, as the app reaches it:
// "api/cues" requests from callers with one of this stand-in's ID tokens run on a cue library
// (tools/cue-library-server) kept in a state file; the others get 401. One library for every
// account: the local backend has one person.
class LibraryRoute {
  public:
    // Throws std::runtime_error when the state file exists but cannot be read.
    explicit LibraryRoute(std::filesystem::path stateFile);
    ~LibraryRoute();
    LibraryRoute(const LibraryRoute&) = delete;
    LibraryRoute& operator=(const LibraryRoute&) = delete;

    SigninStandin::Route route() const;
    // Lets every held long poll answer now (before the stand-in stops serving).
    void stop();

  private:
    std::shared_ptr<CueLibrary> library_;
};

}  // namespace dorediz::tools
